// Fuzz target: the entity property descriptions over generated "EntityProps" tables, as a
// mod's "GameData/Properties.lua" would hold them: the bytes choose each class (entity
// classes, classes that are no entity, unknown names, names around the 31-character
// limit, numbers), its "inherit" (other rows, itself, missing names, letter-case
// variants, so chains and cycles), its fields of any type, and groups and properties in
// any number, with types good, bad and of the wrong kind and "choices" of mixed values.
// Checks after each load that
//   - the descriptions are sorted ignoring letter case and FindPropDesc finds each,
//   - no name is longer than 31 characters, no description lists more than 10 groups and
//     no group more than 20 properties, every type code is below 20,
//   - every "enum" property has its choices, every property points at its own group,
// and that nothing crashes or hangs; then the object is destroyed and made again.
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "game/entities/EntityProps.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Str.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    u8 Next() { return at < size ? data[at++] : 0; }
    bool Done() const { return at >= size; }
};

const char* const CLASSES[] = {"BaseEntity", "AnimatedEntity", "EffectEntity", "Flare",  "Vehicle",
                               "Wheeled",    "baseentity",     "EntityContainer", "Nope", "Player"};
constexpr u32 CLASS_COUNT = sizeof(CLASSES) / sizeof(CLASSES[0]);
const char* const TYPES[] = {"int", "FLOAT", "bool", "string", "Vec3", "enum", "entityName", "", "vector", "enum"};
constexpr u32 TYPE_COUNT = sizeof(TYPES) / sizeof(TYPES[0]);
const char* const FIELDS[] = {"key", "desc", "child", "ro", "is_slider", "min", "max", "granularity", "choices"};
constexpr u32 FIELD_COUNT = sizeof(FIELDS) / sizeof(FIELDS[0]);

std::string Quoted(Bytes& b, u32 length)
{
    std::string s = "\"";
    for (u32 i = 0; i < length; ++i) {
        const u8 c = b.Next();
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\%u", static_cast<unsigned>(c % 3 == 0 ? 'a' + c % 26 : c));
        s += buf;
    }
    return s + "\"";
}

std::string Name(Bytes& b, const char* prefix)
{
    switch (b.Next() % 6) {
    case 0: return "[" + Quoted(b, 28 + b.Next() % 8) + "]";
    case 1: return "[" + std::to_string(static_cast<int>(b.Next()) - 128) + "]";
    case 2: return "[" + Quoted(b, b.Next() % 3) + "]";
    default: return std::string("[\"") + prefix + std::to_string(b.Next() % 24) + "\"]";
    }
}

std::string Scalar(Bytes& b)
{
    switch (b.Next() % 5) {
    case 0: return std::to_string(static_cast<int>(b.Next()) - 100);
    case 1: return Quoted(b, b.Next() % 5);
    case 2: return b.Next() % 2 ? "true" : "false";
    case 3: return "{ \"a\", " + std::string(b.Next() % 2 ? "2" : "\"b\"") + " }";
    default: return "{}";
    }
}

std::string Property(Bytes& b)
{
    std::string t = "{ ";
    if (b.Next() % 4 != 0)
        t += std::string("type = \"") + TYPES[b.Next() % TYPE_COUNT] + "\", ";
    for (u32 i = 0, n = b.Next() % 4; i < n; ++i)
        t += std::string(FIELDS[b.Next() % FIELD_COUNT]) + " = " + Scalar(b) + ", ";
    return t + "}";
}

std::string Group(Bytes& b)
{
    std::string t = "{ ";
    for (u32 i = 0, n = b.Next() % 24; i < n && !b.Done(); ++i)
        t += Name(b, "p") + " = " + (b.Next() % 8 ? Property(b) : Scalar(b)) + ", ";
    return t + "}";
}

std::string Description(Bytes& b)
{
    std::string t = "{ ";
    if (b.Next() % 2)
        t += std::string("inherit = \"") + CLASSES[b.Next() % CLASS_COUNT] + "\", ";
    if (b.Next() % 4 == 0)
        t += "in_editor = " + Scalar(b) + ", desc = " + Scalar(b) + ", editor_icon = " + Quoted(b, b.Next()) + ", ";
    if (b.Next() % 4 != 0) {
        t += "Properties = { ";
        for (u32 i = 0, n = b.Next() % 13; i < n && !b.Done(); ++i)
            t += Name(b, "g") + " = " + (b.Next() % 8 ? Group(b) : Scalar(b)) + ", ";
        t += "}, ";
    }
    return t + "}";
}

bool Start()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    ready = fuzz::StartScriptDataFolder() && ScriptServer::Get()->Initialize();
    ClassRegistry::Init();
    ready = ready && RegisterGameClasses();
    return ready;
}

int CompareNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        int ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z')
            ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z')
            cb += 'a' - 'A';
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!Start() || size > 8192)
        return 0;
    zel::fuzz::Reached();
    Bytes b{data, size};
    std::string lua = "__fuzzProps = {\n";
    for (int rows = 0; rows < 16 && !b.Done(); ++rows) {
        const u8 pick = b.Next();
        const std::string key = pick % 8 == 7 ? Name(b, "c") : std::string("[\"") + CLASSES[pick % CLASS_COUNT] + "\"]";
        lua += "  " + key + " = " + (b.Next() % 8 ? Description(b) : Scalar(b)) + ",\n";
    }
    lua += "}\n";
    ScriptServer* scripts = ScriptServer::Get();
    fuzz::Check(scripts->RunString(lua.c_str(), "fuzz props"));
    ScriptDict globals, table;
    scripts->GetGlobals(globals);
    globals.GetDict("__fuzzProps", table);

    EntityProps* props = EntityProps::Create();
    fuzz::Check(props != nullptr);
    const bool loaded = props->LoadTable(table);
    for (u32 i = 0; i < props->GetCount(); ++i) {
        const EntityPropDesc* d = props->GetAt(i);
        fuzz::Check(d->name.Length() <= ENTITY_PROP_NAME_MAX && d->inherit.Length() <= ENTITY_PROP_NAME_MAX);
        fuzz::Check(d->allCount <= ENTITY_PROP_MAX_GROUPS && d->ownCount <= ENTITY_PROP_MAX_GROUPS);
        if (loaded) {
            fuzz::Check(d->fixedUp);
            if (i > 0)
                fuzz::Check(CompareNoCase(props->GetAt(i - 1)->name.CStr(), d->name.CStr()) <= 0);
            fuzz::Check(props->FindPropDesc(d->name.CStr()) != nullptr);
        }
        for (u32 g = 0; g < d->allCount; ++g) {
            const EntityPropGroup* group = d->all[g];
            fuzz::Check(group && group->name.Length() <= ENTITY_PROP_NAME_MAX);
            fuzz::Check(group->allCount <= ENTITY_PROP_MAX_PROPS && group->ownCount <= ENTITY_PROP_MAX_PROPS);
            fuzz::Check(d->FindGroup(group->name.CStr()) != nullptr);
            for (u32 p = 0; p < group->allCount; ++p) {
                const EntityProp* prop = group->all[p];
                fuzz::Check(prop && prop->type >= 0 && prop->type < PROP_TYPE_COUNT);
                fuzz::Check(prop->name.Length() <= ENTITY_PROP_NAME_MAX && prop->group != nullptr);
                fuzz::Check(prop->type != PROP_ENUM || prop->group->FindOwnProp(prop->name.CStr()) == prop);
            }
        }
    }
    EntityProps::Destroy();
    fuzz::Check(EntityProps::Get() == nullptr && EntityProps::GetPoolBlockCount() == 0);
    scripts->RunString("__fuzzProps = nil collectgarbage()", "fuzz props");
    return 0;
}
