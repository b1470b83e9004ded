// The definitions loader over generated "Def" tables: the bytes choose each pair's key
// (names of every length around the limit, numbers, booleans, texts with odd
// characters) and value (definition tables with registered, unregistered, non-entity,
// missing or non-text classes, numbers, texts, booleans, nested tables). Checks after
// each load that
//   - the list is sorted by name and every record's index is its position,
//   - every name has at most 50 characters and FindDef finds a record of that name,
//   - every record's class is registered and an entity class,
// and that nothing crashes. Every input starts from an empty list.
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Str.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

const char* const CLASSES[] = {"BaseEntity", "Vehicle", "ScenePhysicsEntity", "EntityContainer",
                               "RelationshipTable", "zelUnk", "Spaceship", "", "baseentity"};
constexpr u32 CLASS_COUNT = sizeof(CLASSES) / sizeof(CLASSES[0]);

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    u8 Next() { return at < size ? data[at++] : 0; }
    bool Done() const { return at >= size; }
};

// A Lua string literal of generated text.
std::string Quoted(Bytes& b, u32 length)
{
    std::string s = "\"";
    for (u32 i = 0; i < length; ++i) {
        const u8 c = b.Next();
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\%u", static_cast<unsigned>(c % 4 == 0 ? 'a' + c % 26 : c));
        s += buf;
    }
    return s + "\"";
}

std::string Key(Bytes& b)
{
    const u8 kind = b.Next();
    switch (kind % 6) {
    case 0: return "[" + Quoted(b, 45 + b.Next() % 10) + "]"; // around the limit
    case 1: return "[" + Quoted(b, b.Next() % 8) + "]";
    case 2: return "[" + std::to_string(static_cast<int>(b.Next()) - 128) + "]";
    case 3: return "[" + std::to_string(b.Next()) + ".5]";
    case 4: return b.Next() % 2 ? "[true]" : "[1e300]";
    default: return "[\"n" + std::to_string(b.Next() % 16) + "\"]"; // duplicates across inputs and within
    }
}

std::string Value(Bytes& b, int depth)
{
    const u8 kind = b.Next();
    switch (kind % 6) {
    case 0:
    case 1:
    case 2: {
        std::string t = "{ class = \"" + std::string(CLASSES[b.Next() % CLASS_COUNT]) + "\"";
        if (kind % 3 == 1 && depth < 2)
            t += ", sub = " + Value(b, depth + 1);
        return t + " }";
    }
    case 3: return "{ class = " + std::to_string(b.Next()) + " }";
    case 4: return std::to_string(b.Next());
    default: return b.Next() % 2 ? Quoted(b, b.Next() % 5) : "false";
    }
}

bool Start()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    ClassRegistry::Init();
    RegisterGameClasses();
    ready = fuzz::StartScriptDataFolder() && ScriptServer::Get()->Initialize();
    return ready;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!Start() || size > 4096)
        return 0;
    zel::fuzz::Reached();
    Bytes b{data, size};
    std::string lua = "Def = {\n";
    for (int pairs = 0; pairs < 200 && !b.Done(); ++pairs)
        lua += "  " + Key(b) + " = " + Value(b, 0) + ",\n";
    lua += "}\n";
    ScriptServer* scripts = ScriptServer::Get();
    fuzz::Check(scripts->RunString(lua.c_str(), "fuzz defs"));

    EntityDefs defs;
    defs.LoadDefsTable();
    for (u32 i = 0; i < defs.GetCount(); ++i) {
        const EntityDef* d = defs.GetAt(i);
        fuzz::Check(d->index == static_cast<i32>(i));
        fuzz::Check(d->name.Length() <= ENTITY_DEF_NAME_MAX);
        if (i > 0)
            fuzz::Check(!EntityDefs::CompareNames(d, defs.GetAt(i - 1)));
        const EntityDef* found = defs.FindDef(d->name.CStr());
        fuzz::Check(found && found->name.EqualsCStr(d->name.CStr()));
        const char* cls = nullptr;
        fuzz::Check(d->table.GetString("class", cls) && cls);
        const ClassDesc* desc = ClassRegistry::FindByName(cls);
        fuzz::Check(desc && ClassRegistry::IsA(desc->typeIndex, &BaseEntity::s_classDesc));
    }
    defs.Clear();
    scripts->RunString("Def = nil collectgarbage()", "fuzz defs");
    return 0;
}
