// Monsters from generated definitions: the bytes choose each monster definition's keys
// and the Lua type of every value (numbers, strings, booleans, tables, huge and negative
// numbers), the monsters spawn on a floor among each other in two hostile groups and run
// 60 frames of thinking, moving and physics. Definitions may be of the melee kinds (hunter,
// explorer, fighter, berserk) with their keys, and their actions fire with names that may
// name nothing. Checks that nothing crashes, that every
// position stays finite, and that the AI manager's list stays within its limit.
// The yard kinds join them: a byte makes a definition a kamikaze or a marauder (with
// their own keys, among them real blade, trail and blast wave definitions), and a
// monster spawner of any "monsters" count takes every monster the bytes send to it.
#include <cmath>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PhysicsFuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "engine/ModelManager.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/Kamikadze.h"
#include "game/Ondrava/Marauder.h"
#include "game/Ondrava/MonsterSpawner.h"
#include "game/entities/Members.h"
#include "game/weapons/WeaponUtil.h"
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

// The melee kinds: a plain definition whose next byte is odd becomes one of them, on its
// model or none, with some of its own keys (bone names real or not) beside the base keys.
const char* const MELEE_KINDS[] = {"Hunter", "Explorer", "Fighter02Character", "Berserk"};
const char* const MELEE_MODELS[] = {"models/characters/hunter", "models/characters/explorer",
                                    "models/characters/fighter", "models/characters/berserk"};
const char* const MELEE_KEYS[] = {
    "right_claw", "left_claw", "tongue", "damage", "sense_dist", "bite_probability", "consume_dist",
    "can_blind", "dist_for_spec_attack", "time_between_blinds", "time_for_spec_attack", "time_to_dumb",
    "probability_attack", "probability_double_attack", "probability_move_around", "probability_super_attack",
    "probability_threat", "attack_damage", "super_attack_damage"};
const char* const MELEE_BONES[] = {"\"claw_l\"", "\"claw_r\"", "\"tonque\"", "\"Rfing31\"", "\"chest\""};
const char* const MELEE_ACTIONS[] = {"ConsumeMonster", "JumpAndAttack", "WatchEntity", "Die", "SetEnemy"};

std::string MeleeKeys(SpawnBytes& b, u8 kind)
{
    std::string t;
    const u32 k = (kind >> 1) % 4;
    t += std::string(", class = \"") + MELEE_KINDS[k] + "\"";
    if (kind & 0x40)
        t += std::string(", model = \"") + MELEE_MODELS[(kind & 0x80) ? (k + 1) % 4 : k] + "\"";
    if (kind & 0x20)
        t += ", chest_bone = \"chest\", corpse_charge = 10";
    for (u32 i = 0, n = b.Next() % 8; i < n; ++i) {
        const u8 pick = b.Next();
        const std::string value = (pick & 0x80) ? MELEE_BONES[pick % 5] : SpawnValue(b);
        t += std::string(", ") + MELEE_KEYS[pick % (sizeof(MELEE_KEYS) / sizeof(MELEE_KEYS[0]))] + " = " + value;
    }
    return t;
}

// The yard kinds: their classes, keys and the names their keys may take.
const char* const YARD_KINDS[] = {"Kamikadze", "Marauder"};
const char* const YARD_KEYS[] = {"death_effect", "death_effect_bone", "gibs_sound", "gibs_blastwave",
                                 "melee_weapon", "melee_weapon_lp", "model"};
const char* const YARD_NAMES[] = {"\"FuzzBlade\"", "\"FuzzBlast\"", "\"SlashTail\"", "\"LP_right\"",
                                  "\"models/characters/kamikaze\"", "\"models/characters/marauder\"",
                                  "\"FuzzNotABlade\"", "\"\""};
constexpr u32 YARD_KEY_COUNT = sizeof(YARD_KEYS) / sizeof(YARD_KEYS[0]);
constexpr u32 YARD_NAME_COUNT = sizeof(YARD_NAMES) / sizeof(YARD_NAMES[0]);
const char* const YARD_SUPPORT_DEFS =
    "  FuzzBlade = { class = \"MeleeWeaponBase\", damage = 40 },\n"
    "  FuzzNotABlade = { class = \"BaseEntity\" },\n"
    "  SlashTail = { class = \"SlashTail\" },\n"
    "  FuzzBlast = { class = \"BlastWave\", damaging = true, blast_radius = 6, damage_intensity = 40 },\n"
    "  FuzzSpawner = { class = \"MonsterSpawner\" },\n";

std::string SpawnDef(SpawnBytes& b, u32 index)
{
    const u8 kind = b.Next() % 4;
    const char* cls = kind < 2 ? YARD_KINDS[kind] : "BaseMonster";
    std::string t = std::string("{ class = \"") + cls + "\", relationship_group = " + std::to_string(4 + index % 2);
    // A plain one with an odd byte after becomes one of the melee kinds.
    if (kind >= 2)
        if (const u8 melee = b.Next(); melee & 1)
            t += MeleeKeys(b, melee);
    for (u32 i = 0, n = b.Next() % 10; i < n; ++i)
        t += std::string(", ") + MONSTER_KEYS[b.Next() % MONSTER_KEY_COUNT] + " = " + SpawnValue(b);
    if (kind < 2)
        for (u32 i = 0, n = b.Next() % 6; i < n; ++i) {
            const u8 v = b.Next();
            const char* key = YARD_KEYS[b.Next() % YARD_KEY_COUNT];
            const std::string value = v & 1 ? std::string(YARD_NAMES[(v >> 1) % YARD_NAME_COUNT]) : SpawnValue(b);
            t += std::string(", ") + key + " = " + value;
        }
    return t + " }";
}

// An action of the melee kinds (or the base's) with a name that may or may not exist.
void MeleeAction(SpawnBytes& b, const std::vector<BaseMonster*>& monsters)
{
    if (monsters.empty())
        return;
    BaseMonster* m = monsters[b.Next() % monsters.size()];
    if (m->HasFlags(ENTITY_REMOVED))
        return;
    const char* action = MELEE_ACTIONS[b.Next() % (sizeof(MELEE_ACTIONS) / sizeof(MELEE_ACTIONS[0]))];
    const u8 who = b.Next();
    Variant param;
    if (who % 3 != 0)
        param.SetString(("e" + std::to_string(who % 14)).c_str());
    m->AcceptEvent(action, nullptr, nullptr, param);
}

bool SpawnStart()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    ClassRegistry::Init();
    RegisterCharacterClasses();
    RegisterWeaponClasses();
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
    lua += YARD_SUPPORT_DEFS;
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
        const std::string entityName = "e" + std::to_string(i);
        BaseEntity* e = container->SpawnEntity(name.c_str(), entityName.c_str());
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
    // The spawner's count from the bytes, any sign.
    auto* spawner = static_cast<MonsterSpawner*>(container->SpawnEntity("FuzzSpawner", nullptr));
    if (spawner)
        spawner->m_monstersLeftToSpawn = static_cast<i32>(static_cast<i8>(b.Next()));
    for (int frame = 0; frame < 60; ++frame) {
        EntityContainer::s_frameTime = 1.0f / 60.0f;
        EntityContainer::s_time += 1.0f / 60.0f;
        for (BaseMonster* m : monsters)
            if (!m->HasFlags(ENTITY_REMOVED))
                m->Update();
        if (frame % 20 == 0)
            AIManager::Get()->Update();
        if (frame % 10 == 5)
            MeleeAction(b, monsters);
        // The bytes send a monster (or nobody) to the spawner, and hurt one.
        if (const u8 pick = b.Next(); spawner && pick < monsters.size() * 2) {
            ActionCall call;
            call.activator = pick < monsters.size() && !monsters[pick]->HasFlags(ENTITY_REMOVED) ? monsters[pick] : nullptr;
            spawner->ActionSpawnMonster(&call);
        }
        if (const u8 pick = b.Next(); pick < monsters.size() && !monsters[pick]->HasFlags(ENTITY_REMOVED)) {
            DamageInfo d;
            d.Init(nullptr, nullptr, float(b.Next()), DMG_BULLET);
            monsters[pick]->TakeDamage(d);
        }
        AISoundPool::Get()->Update(EntityContainer::s_time);
        PhysicsWorld::Simulate(1.0f / 60.0f, 1.0f / 60.0f, 1);
        for (BaseMonster* m : monsters)
            if (!m->HasFlags(ENTITY_REMOVED)) {
                m->SyncFromActor(nullptr);
                fuzz::Check(FiniteVec(m->GetPosition()));
            }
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
