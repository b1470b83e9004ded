// Monsters from generated definitions: the bytes choose each monster definition's keys
// and the Lua type of every value (numbers, strings, booleans, tables, huge and negative
// numbers), the monsters spawn on a floor among each other in two hostile groups and run
// 60 frames of thinking, moving and physics. Checks that nothing crashes, that every
// position stays finite, and that the AI manager's list stays within its limit.
// Soldiers and ironclads join with their own keys (their weapon a rifle, a chain gun, a
// monster or nothing) and take their actions with random names while they run.
#include <cmath>
#include <string>

#include "FuzzSupport.h"
#include "PhysicsFuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "engine/ModelManager.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/Ironclad.h"
#include "game/Ondrava/Soldier.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/RelationshipTable.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Variant.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

struct SpawnBytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    u8 Next() { return at < size ? data[at++] : 0; }
    bool Done() const { return at >= size; }
};

constexpr u32 MONSTER_DEFS = 6;
const char* const MONSTER_KEYS[] = {
    "attack_dist", "flee_dist", "aware_dist", "ignore_height", "dist_to_feel", "damage_to_throw",
    "sector_to_face", "melee_evade", "range_evade", "range_evade_dist", "time_between_attacks",
    "dist_between_attacks", "time_between_pain", "time_to_notice_min", "time_to_notice_max",
    "time_to_lose_notice_min", "time_to_lose_notice_max", "hearing_sensitivity", "corpse_charge",
    "chest_bone", "eye_offset", "eye_bone", "view_segment", "relationship_group", "health",
    "char_material", "hit_boxes", "blood_splat", "death_sound", "corpse_mass", "corpse_physics",
    "dissolve_time", "model"};
constexpr u32 MONSTER_KEY_COUNT = sizeof(MONSTER_KEYS) / sizeof(MONSTER_KEYS[0]);

std::string SpawnValue(SpawnBytes& b)
{
    switch (b.Next() % 9) {
    case 0: return std::to_string(static_cast<int>(b.Next()) - 128);
    case 1: return std::to_string(float(b.Next()) * 0.25f);
    case 2: return "1e30";
    case 3: return "-1e30";
    case 4: return "0/0";
    case 5: return "\"t" + std::to_string(b.Next() % 4) + "\"";
    case 6: return b.Next() % 2 ? "true" : "false";
    case 7: return "{ { decal = \"d\", size = " + std::to_string(int(b.Next()) - 64) + " }, 3 }";
    default: return "{}";
    }
}

// The soldier's and the ironclad's keys; a weapon names one of the weapon definitions
// below, a monster's definition or nothing.
const char* const ARMED_MONSTER_KEYS[] = {
    "ranged_weapon", "sit_on_reload", "run_and_fire", "do_patrol", "max_explosion_impulse",
    "max_generic_impulse", "fixed_steam_impulse", "time_to_fire_min", "time_to_fire_max",
    "time_to_pause_fire_min", "time_to_pause_fire_max", "sector_to_aim", "sector_to_face"};
constexpr u32 ARMED_MONSTER_KEY_COUNT = sizeof(ARMED_MONSTER_KEYS) / sizeof(ARMED_MONSTER_KEYS[0]);
const char* const ARMED_MONSTER_CLASSES[] = {"Soldier", "Ironclad"};
const char* const ARMED_MONSTER_WEAPONS[] = {"\"W_rifle\"", "\"W_chain\"", "\"M0\"", "\"nothing\""};
const char* const ARMED_MONSTER_ACTIONS[] = {"AttackEntity", "MoveWhileAttack", "SitWhileAttack", "KnockDown"};
const char* const ARMED_MONSTER_WEAPON_DEFS =
    "  W_rifle = { class = \"WeaponRifle\", fire_rate = 600, clip_size = 30, max_ammo = 90 },\n"
    "  W_chain = { class = \"WeaponChainGun\", fire_rate = 1200, clip_size = 300, max_ammo = 300 },\n";

std::string ArmedMonsterKeys(SpawnBytes& b)
{
    std::string t;
    for (u32 i = 0, n = b.Next() % 6; i < n; ++i) {
        const char* key = ARMED_MONSTER_KEYS[b.Next() % ARMED_MONSTER_KEY_COUNT];
        const bool weapon = key == ARMED_MONSTER_KEYS[0] && b.Next() % 4 != 0;
        t += std::string(", ") + key + " = " + (weapon ? ARMED_MONSTER_WEAPONS[b.Next() % 4] : SpawnValue(b));
    }
    return t;
}

// One of the soldier's actions with a random name: a monster's, an unknown one or none.
void ArmedMonsterAction(SpawnBytes& b, BaseEntity* e)
{
    Variant v;
    switch (b.Next() % 4) {
    case 0: v.SetString(("m" + std::to_string(b.Next() % 14)).c_str()); break;
    case 1: v.SetString("nobody"); break;
    case 2: v.SetString(""); break;
    default: break;
    }
    e->AcceptEvent(ARMED_MONSTER_ACTIONS[b.Next() % 4], nullptr, nullptr, v);
}

std::string SpawnDef(SpawnBytes& b, u32 index)
{
    const u8 kind = b.Next() % 3;
    const char* cls = kind == 0 ? "BaseMonster" : ARMED_MONSTER_CLASSES[kind - 1];
    std::string t = std::string("{ class = \"") + cls + "\", relationship_group = " + std::to_string(4 + index % 2);
    for (u32 i = 0, n = b.Next() % 10; i < n; ++i)
        t += std::string(", ") + MONSTER_KEYS[b.Next() % MONSTER_KEY_COUNT] + " = " + SpawnValue(b);
    if (kind != 0)
        t += ArmedMonsterKeys(b);
    return t + " }";
}

bool SpawnStart()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    ClassRegistry::Init();
    RegisterCharacterClasses();
    RegisterGameClasses();
    ready = fuzz::StartScriptDataFolder() && ScriptServer::Get()->Initialize() && fuzz::StartPhysicsOnce();
    if (ready) {
        ModelManager::Create();
        // The floor, once.
        PhysicsShared::CreateBoxActor(nullptr, Vec3(100.0f, 0.5f, 100.0f), Matrix4::Translation(Vec3(0, -0.5f, 0)),
                                      nullptr, true);
    }
    return ready;
}

bool FiniteVec(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!SpawnStart() || size > 4096)
        return 0;
    zel::fuzz::Reached();
    SpawnBytes b{data, size};
    std::string lua = "Def = {\n";
    for (u32 i = 0; i < MONSTER_DEFS; ++i)
        lua += "  M" + std::to_string(i) + " = " + SpawnDef(b, i) + ",\n";
    lua += ARMED_MONSTER_WEAPON_DEFS;
    lua += "}\n";
    ScriptServer* scripts = ScriptServer::Get();
    fuzz::Check(scripts->RunString(lua.c_str(), "fuzz monster spawn"));
    EntityDefs* defs = EntityDefs::Create();
    fuzz::Check(defs != nullptr);
    defs->LoadDefsTable();
    RelationshipTable* table = RelationshipTable::Create();
    if (table) {
        table->Reset();
        table->Set(4, 5, 2);
        table->Set(5, 4, 2);
    }
    AIManager::Create();
    AIVisibilityCache::Create();
    AISoundPool::Create();
    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    EntityContainer::s_time = 0.0f;
    std::vector<BaseMonster*> monsters;
    for (u32 i = 0; i < MONSTER_DEFS * 2; ++i) {
        const std::string name = "M" + std::to_string(i % MONSTER_DEFS);
        BaseEntity* e = container->SpawnEntity(name.c_str(), ("m" + std::to_string(i)).c_str());
        if (!e || !IsGameClass(e, GameClass::BaseMonster))
            continue;
        auto* m = static_cast<BaseMonster*>(e);
        const u8 face = b.Next();
        m->SetPositionDirection(Vec3(float(i % 4) * 3.0f, 0.2f, float(i / 4) * 3.0f),
                                Vec3(std::sin(float(face)), (face & 1) ? 0.5f : 0.0f, std::cos(float(face))));
        m->CreatePhysics();
        monsters.push_back(m);
    }
    fuzz::Check(AIManager::Get()->GetMonsterCount() <= AI_MAX_MONSTERS);
    for (int frame = 0; frame < 60; ++frame) {
        EntityContainer::s_frameTime = 1.0f / 60.0f;
        EntityContainer::s_time += 1.0f / 60.0f;
        for (BaseMonster* m : monsters)
            if (!m->HasFlags(ENTITY_REMOVED))
                m->Update();
        if (frame % 20 == 0)
            AIManager::Get()->Update();
        if (frame % 6 == 0 && !monsters.empty()) {
            BaseMonster* m = monsters[b.Next() % monsters.size()];
            if (!m->HasFlags(ENTITY_REMOVED) && (m->IsA(&Soldier::s_classDesc) || m->IsA(&Ironclad::s_classDesc)))
                ArmedMonsterAction(b, m);
        }
        AISoundPool::Get()->Update(EntityContainer::s_time);
        PhysicsWorld::Simulate(1.0f / 60.0f, 1.0f / 60.0f, 1);
        for (BaseMonster* m : monsters)
            if (!m->HasFlags(ENTITY_REMOVED)) {
                m->SyncFromActor(nullptr);
                fuzz::Check(FiniteVec(m->GetPosition()));
            }
    }
    for (BaseMonster* m : monsters) {
        if (m->HasFlags(ENTITY_REMOVED) || !m->IsA(&Soldier::s_classDesc))
            continue;
        // A soldier's weapon is a weapon, and a dead soldier holds none.
        BaseEntity* w = container->GetEntity(static_cast<Soldier*>(m)->m_rangedWeapon);
        fuzz::Check(!w || w->IsA(&WeaponBase::s_classDesc));
        fuzz::Check(!(w && m->IsDead() && static_cast<Soldier*>(m)->m_corpse.count > 0));
    }
    DestroyEntityContainer();
    fuzz::Check(AIManager::Get()->GetMonsterCount() == 0);
    AISoundPool::Destroy();
    AIVisibilityCache::Destroy();
    AIManager::Destroy();
    RelationshipTable::Destroy();
    EntityDefs::Destroy(defs);
    scripts->RunString("Def = nil collectgarbage()", "fuzz monster spawn");
    return 0;
}
