// Spawning entities from generated definitions: the bytes choose each definition's keys
// and their value types (shadowCaster, model, skin, damaging, damageable, health,
// physics with solid_type, static, wheel_collision and dbg_wakeup, children whose
// entries name other definitions, themselves, unknown names or nothing, with joints).
// Every definition is spawned and precached; checks that
//   - the solid type ends within 0..4 and the health is not negative,
//   - the maximum health is at least the health,
//   - every child is attached and flagged as a part,
// and that nothing crashes or runs away (a definition may list itself: nesting stops).
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "engine/ModelManager.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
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

constexpr u32 DEF_COUNT = 12;

std::string DefName(u32 i)
{
    return "D" + std::to_string(i % DEF_COUNT);
}

// A value of a type the bytes choose; the wanted type comes first.
std::string Any(Bytes& b, const std::string& wanted)
{
    switch (b.Next() % 6) {
    case 0: return std::to_string(static_cast<int>(b.Next()) - 128);
    case 1: return "\"t" + std::to_string(b.Next() % 4) + "\"";
    case 2: return b.Next() % 2 ? "true" : "false";
    case 3: return "{}";
    default: return wanted;
    }
}

std::string Children(Bytes& b, u32 self)
{
    std::string t = "{";
    // One entry that names a definition (possibly this one) keeps the spawn count linear.
    bool named = false;
    for (u32 i = 0, n = b.Next() % 4; i < n; ++i) {
        switch (b.Next() % 5) {
        case 0:
            if (!named) {
                named = true;
                const u32 target = b.Next() % 2 ? self : b.Next();
                t += "{ def = \"" + DefName(target) + "\", joint = " + Any(b, "\"bone1\"") + " }, ";
            }
            break;
        case 1: t += "{ def = \"Unknown\" }, "; break;
        case 2: t += "{ joint = \"bone0\" }, "; break;
        case 3: t += Any(b, "{ def = \"\" }") + ", "; break;
        default: t += "{ def = " + Any(b, "5") + " }, "; break;
        }
    }
    return t + "}";
}

std::string Def(Bytes& b, u32 self)
{
    std::string t = "{ class = \"BaseEntity\"";
    for (u32 i = 0, n = b.Next() % 8; i < n; ++i) {
        switch (b.Next() % 9) {
        case 0: t += ", shadowCaster = " + Any(b, "false"); break;
        case 1: t += ", model = " + Any(b, "\"models/none\""); break;
        case 2: t += ", skin = " + Any(b, "\"red\""); break;
        case 3: t += ", damaging = " + Any(b, "true"); break;
        case 4: t += ", damageable = " + Any(b, "true"); break;
        case 5: t += ", health = " + Any(b, std::to_string(static_cast<int>(b.Next()) - 128)); break;
        case 6:
            t += ", physics = " + Any(b, "{ solid_type = " + Any(b, std::to_string(static_cast<int>(b.Next() % 9) - 2)) +
                                             ", static = " + Any(b, "true") + ", wheel_collision = " + Any(b, "true") +
                                             ", dbg_wakeup = " + Any(b, "false") + " }");
            break;
        case 7: t += ", children = " + Any(b, Children(b, self)); break;
        default: t += ", effect = " + Any(b, "\"smoke\""); break;
        }
    }
    return t + " }";
}

bool Start()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    ClassRegistry::Init();
    RegisterGameClasses();
    ready = fuzz::StartScriptDataFolder() && ScriptServer::Get()->Initialize();
    if (ready)
        ModelManager::Create();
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
    for (u32 i = 0; i < DEF_COUNT && !b.Done(); ++i)
        lua += "  " + DefName(i) + " = " + Def(b, i) + ",\n";
    lua += "}\n";
    ScriptServer* scripts = ScriptServer::Get();
    fuzz::Check(scripts->RunString(lua.c_str(), "fuzz spawn"));

    EntityDefs* defs = EntityDefs::Create();
    fuzz::Check(defs != nullptr);
    defs->LoadDefsTable();
    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    for (u32 i = 0; i < DEF_COUNT; ++i) {
        const std::string name = DefName(i);
        PrecacheDef(name.c_str());
        BaseEntity* e = container->SpawnEntity(name.c_str(), nullptr);
        if (!e)
            continue;
        fuzz::Check(e->m_solidType >= 0 && e->m_solidType <= 4);
        fuzz::Check(e->m_health >= 0.0f && e->m_maxHealth >= e->m_health);
        for (BaseEntity* c = e->GetFirstChild(); c; c = c->GetNextSibling())
            fuzz::Check(c->HasFlags(ENTITY_ATTACHED_PART) && c->GetParent() == e);
        e->CreatePhysics();
        e->UpdateVisibility();
    }
    fuzz::Check(container->GetEntityCount() <= static_cast<i32>(DEF_COUNT * 18));
    DestroyEntityContainer();
    EntityDefs::Destroy(defs);
    scripts->RunString("Def = nil collectgarbage()", "fuzz spawn");
    return 0;
}
