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
// Soldiers and ironclads join with their own keys (their weapon a rifle, a chain gun, a
// monster or nothing) and take their actions with random names while they run.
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
#include "game/Ondrava/BossBrigadier.h"
#include "game/Ondrava/BrigadierCharacter.h"
#include "game/Ondrava/Tentacles.h"
#include "game/entities/GameHooks.h"
#include "physics/PhysicsActor.h"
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
    // 0 a plain monster, 1 and 2 the yard kinds, 3 and 4 the armed kinds.
    const u8 kind = b.Next() % 5;
    const char* cls = kind == 0 ? "BaseMonster" : kind < 3 ? YARD_KINDS[kind - 1] : ARMED_MONSTER_CLASSES[kind - 3];
    std::string t = std::string("{ class = \"") + cls + "\", relationship_group = " + std::to_string(4 + index % 2);
    // A plain one with an odd byte after becomes one of the melee kinds.
    if (kind >= 2)
        if (const u8 melee = b.Next(); melee & 1)
            t += MeleeKeys(b, melee);
    for (u32 i = 0, n = b.Next() % 10; i < n; ++i)
        t += std::string(", ") + MONSTER_KEYS[b.Next() % MONSTER_KEY_COUNT] + " = " + SpawnValue(b);
    if (kind == 1 || kind == 2)
        for (u32 i = 0, n = b.Next() % 6; i < n; ++i) {
            const u8 v = b.Next();
            const char* key = YARD_KEYS[b.Next() % YARD_KEY_COUNT];
            const std::string value = v & 1 ? std::string(YARD_NAMES[(v >> 1) % YARD_NAME_COUNT]) : SpawnValue(b);
            t += std::string(", ") + key + " = " + value;
        }
    if (kind >= 3)
        t += ArmedMonsterKeys(b);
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

// The brigadier fight's kinds: a brigadier with tentacles (definition "BR"), the
// tentacles ("BT") and the boss ("BB"), each with keys the bytes choose; a tag prefix may
// be of any length. They fight a character around a hostile location and tag points.
const char* const BRIGADIER_KEYS[] = {
    "teleport_dist", "can_teleport", "can_explode", "explode_timeout", "time_before_attack",
    "time_between_attacks", "depth_to_burrow", "death_effect", "death_effect_bone", "gibs_sound",
    "gibs_blastwave", "tentacles", "flee_dist", "health", "model"};
const char* const BOSS_KEYS[] = {"dist_to_teleport", "time_before_attack", "apply_shake", "shake", "tentacles",
                                 "tag_prefix", "health", "damageable", "model"};
const char* const TENTACLES_KEYS[] = {"damage_value", "apply_impulse", "impulse_value", "physics", "model"};

std::string BrigadierFuzzKeys(SpawnBytes& b, const char* const* keys, u32 count)
{
    std::string t;
    for (u32 i = 0, n = b.Next() % 6; i < n; ++i) {
        const char* key = keys[b.Next() % count];
        std::string value = SpawnValue(b);
        if (b.Next() % 4 == 0)
            value = "string.rep(\"boss_tp\", " + std::to_string(b.Next()) + ")";
        t += std::string(", ") + key + " = " + value;
    }
    return t;
}

std::string BrigadierFuzzDefs(SpawnBytes& b)
{
    std::string t = "  BT = { class = \"Tentacles\", model = \"models/enemies/tentacles\", physics = { solid_type = 1 }" +
                    BrigadierFuzzKeys(b, TENTACLES_KEYS, 5) + " },\n";
    t += "  BR = { class = \"BrigadierCharacter\", model = \"models/enemies/brigadier\", relationship_group = 4, "
         "tentacles = \"BT\", can_teleport = true" +
         BrigadierFuzzKeys(b, BRIGADIER_KEYS, 15) + " },\n";
    t += "  BB = { class = \"BossBrigadier\", model = \"models/enemies/boss\", damageable = true, health = 30, "
         "tentacles = \"BT\", apply_shake = true" +
         BrigadierFuzzKeys(b, BOSS_KEYS, 9) + " },\n";
    t += "  BH = { class = \"BaseCharacter\", relationship_group = 5, damageable = true, health = 100 },\n";
    t += "  BP = { class = \"BaseEntity\" },\n";
    return t;
}

// The tag points of the fight's yard.
class BrigadierFuzzHooks : public IGameHooks {
public:
    int FindTagPoints(const Vec3&, float, float, const char*, BaseEntity** out, int capacity) override
    {
        int n = 0;
        for (EntityId id : points)
            if (BaseEntity* e = id.GetEntity(); e && n < capacity)
                out[n++] = e;
        return n;
    }
    std::vector<EntityId> points;
};

void BrigadierFightPhase(SpawnBytes& b, EntityContainer* container)
{
    BrigadierFuzzHooks hooks;
    SetGameHooks(&hooks);
    for (int i = 0; i < 4; ++i)
        if (BaseEntity* p = container->SpawnEntity("BP", nullptr)) {
            p->SetPosition(Vec3(float(b.Next() % 30) - 15.0f, 0.1f, float(b.Next() % 30) - 15.0f));
            hooks.points.push_back(p->GetId());
        }
    // A hostile location under the character.
    BaseEntity* place = container->SpawnEntity("BP", "BossBrigadierHostileLocation_1");
    PhysicsActor* volume = PhysicsShared::CreateBoxActor(nullptr, Vec3(1.5f, 0.5f, 1.5f),
                                                         Matrix4::Translation(Vec3(0.0f, 0.5f, 8.0f)), nullptr, true);
    if (volume) {
        volume->owner = place;
        PhysicsActor::SetShapesGroup(volume, TENTACLES_TRIGGER_GROUP);
    }
    BaseCharacter* hero = BaseCharacter::Cast(container->SpawnEntity("BH", "hero"));
    if (hero) {
        hero->SetPosition(Vec3(0.0f, 0.1f, 8.0f));
        hero->CreatePhysics();
        BaseCharacter::SetCurrentPlayer(hero);
    }
    std::vector<EntityId> fighters;
    for (const char* def : {"BR", "BB"}) {
        BaseEntity* e = container->SpawnEntity(def, nullptr);
        if (!e)
            continue;
        if (auto* brigadier = dynamic_cast<BrigadierCharacter*>(e))
            brigadier->m_startInactive = (b.Next() & 1) != 0;
        e->SetPositionDirection(Vec3(float(b.Next() % 8), 0.1f, 0.0f), Vec3(0.0f, 0.0f, 1.0f));
        e->CreatePhysics();
        e->PostSpawn();
        fighters.push_back(e->GetId());
    }
    const char* const actions[] = {"BossAppear", "DisableAttack", "EnableAttack", "ForceAttack", "ActivateMonster",
                                   "Die", "SetEnemy"};
    const char* const params[] = {"hero", "nobody", "", "BossBrigadierHostileLocation_1"};
    for (int frame = 0; frame < 240; ++frame) {
        if (frame % 30 == 0 && !fighters.empty()) {
            BaseEntity* e = fighters[b.Next() % fighters.size()].GetEntity();
            Variant v;
            v.SetString(params[b.Next() % 4]);
            if (e)
                e->AcceptEvent(actions[b.Next() % 7], nullptr, nullptr, v);
        }
        EntityContainer::s_frameTime = 1.0f / 60.0f;
        EntityContainer::s_time += 1.0f / 60.0f;
        for (EntityId id : fighters) {
            BaseEntity* e = id.GetEntity();
            if (!e || e->HasFlags(ENTITY_REMOVED))
                continue;
            e->Update();
            EntityId tentacles;
            if (auto* brigadier = dynamic_cast<BrigadierCharacter*>(e))
                tentacles = brigadier->m_tentacles;
            else if (auto* boss = dynamic_cast<BossBrigadier*>(e))
                tentacles = boss->m_tentacles;
            if (Tentacles* t = Tentacles::Of(tentacles))
                t->Update();
        }
        PhysicsWorld::Simulate(1.0f / 60.0f, 1.0f / 60.0f, 1);
        for (EntityId id : fighters)
            if (BaseEntity* e = id.GetEntity(); e && !e->HasFlags(ENTITY_REMOVED))
                fuzz::Check(FiniteVec(e->GetPosition()));
    }
    BaseCharacter::SetCurrentPlayer(nullptr);
    if (volume)
        PhysicsActor::Release(volume);
    SetGameHooks(nullptr);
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
    lua += BrigadierFuzzDefs(b);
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
    BrigadierFightPhase(b, container);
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
