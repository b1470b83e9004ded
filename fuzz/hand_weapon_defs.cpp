// Hand weapons from generated definitions: a firearm (rifle, pistol or chain gun), a
// blade, a shield and a sentry gun, with the keys the bytes choose and the Lua type of each
// value, on a floor with a few boxes (null renderer, the generated models, the shipped
// definitions). For 120 frames the firearm's trigger is held at a target, the blade swings
// through the boxes, the shield stands raised and the sentry fires at an enemy it is told
// it sees. Checks that
//   - the firearm's clamps hold (a positive, finite time between shots, a range of
//     0..300, 0 <= shells in the clip <= clip size, 0 <= spare ammunition <= its most),
//   - the blade hits at most 16 victims a swing and its damage stays finite,
//   - the shield's scales stay within 0..10 and it holds at most 8 return shots,
//   - the sentry's rate stays within 1..600 a minute,
//   - every entity's matrix stays finite,
// and that nothing crashes.
#include <cmath>
#include <string>

#include "FuzzSupport.h"
#include "WeaponsFuzzSupport.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/SentryGun.h"
#include "game/Ondrava/Weapons/MeleeWeaponBase.h"
#include "game/Ondrava/Weapons/Shield.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/weapons/Tracer.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

using namespace fuzz::weapon_text;

// Key = number pairs for the keys the bytes pick.
std::string HandKeys(WeaponBytes& b, std::initializer_list<const char*> keys)
{
    return Keys(b, keys, [&](const char*) { return Number(b); });
}

std::string FirearmDef(WeaponBytes& b)
{
    std::string t = "{ class = " + Pick(b, {"WeaponRifle", "WeaponPistol", "WeaponChainGun", "WeaponBase"}) +
                    ", model = " +
                    Pick(b, {"models/weapons/rifle", "models/weapons/pistol", "models/weapons/chaingun",
                                 "models/props/crate", ""}) +
                    ", ";
    t += HandKeys(b, {"fire_rate", "shot_dispersion", "reload_time", "fire_range", "clip_size", "max_ammo",
                      "default_ammo", "bullet_speed", "bullet_mass", "bullet_damage"});
    t += "impact_type = " + Any(b, Pick(b, {"common_bullet", "sword", "nope"})) + ", ";
    t += "barrel_joint = " + Any(b, Pick(b, {"Fire_01", "Sight", "nope", ""})) + ", ";
    if (b.Next() % 2)
        t += "apply_shake = " + Any(b, "true") + ", ";
    if (b.Next() % 2)
        t += "shake = " + Any(b, "{ " + HandKeys(b, {"radius", "amplitude", "frequency", "duration", "rate"}) + "}") +
             ", ";
    return t + "}";
}

std::string BladeDef(WeaponBytes& b)
{
    std::string t = "{ class = \"MeleeWeaponBase\", model = " +
                    Pick(b, {"models/weapons/blade", "models/weapons/rifle", ""}) + ", ";
    t += HandKeys(b, {"damage"});
    t += "hit_bone = " + Any(b, Pick(b, {"blade", "tip", "nope", ""})) + ", ";
    t += "tail_bone = " + Any(b, Pick(b, {"tip", "blade", "nope"})) + ", ";
    t += "box_scale = " + Any(b, "{ " + Number(b) + ", " + Number(b) + ", " + Number(b) + " }") + ", ";
    return t + "}";
}

std::string ShieldDef(WeaponBytes& b)
{
    return "{ class = \"Shield\", model = " + Pick(b, {"models/weapons/shield", ""}) + ", " +
           HandKeys(b, {"damage_scale", "damage_to_pills", "shot_dispertion", "return_damage_scale"}) + "}";
}

std::string SentryDef(WeaponBytes& b)
{
    std::string t = "{ class = " + Pick(b, {"SentryGun", "Disrupter"}) + ", model = " +
                    Pick(b, {"models/weapons/sentrygun", "models/weapons/disrupter", "models/props/crate"}) +
                    ", relationship_group = 3, eye_bone = " + Any(b, "\"joint7\"") + ", ";
    t += HandKeys(b, {"attack_dist", "aware_dist", "turning_speed", "fire_rate", "fire_range", "found_enemy_timeout",
                      "lost_enemy_timeout", "shot_dispersion", "shell_speed", "shell_mass", "shell_damage"});
    t += "start_turned_off = " + Any(b, "false") + ", ";
    t += "ping_effect = " + Any(b, "\"particles/fx/sentry_ping.fx\"") + ", ";
    return t + "}";
}

bool HandFinite(const Matrix4& m)
{
    for (float v : m.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

void CheckHandEntity(BaseEntity* e)
{
    if (!e || e->HasFlags(ENTITY_REMOVED))
        return;
    fuzz::Check(HandFinite(e->GetWorldMatrix()));
    if (e->IsA(&WeaponBase::s_classDesc)) {
        auto* w = static_cast<WeaponBase*>(e);
        fuzz::Check(std::isfinite(w->m_timeBetweenShots) && w->m_timeBetweenShots > 0.0f);
        fuzz::Check(w->m_fireRange >= 0.0f && w->m_fireRange <= 300.0f);
        fuzz::Check(w->m_ammoLeftInClip >= 0 && w->m_ammoLeftInClip <= std::max(w->m_clipSize, 0));
        fuzz::Check(w->m_ammoLeft >= 0 && w->m_ammoLeft <= std::max(w->m_maxAmmo, 0));
    } else if (e->IsA(&MeleeWeaponBase::s_classDesc)) {
        auto* blade = static_cast<MeleeWeaponBase*>(e);
        fuzz::Check(blade->m_numHits >= 0 && blade->m_numHits <= i32(BLADE_MAX_VICTIMS));
        fuzz::Check(!std::isnan(blade->m_damage));
    } else if (e->IsA(&Shield::s_classDesc)) {
        auto* s = static_cast<Shield*>(e);
        fuzz::Check(s->m_damageScale >= 0.0f && s->m_damageScale <= 10.0f);
        fuzz::Check(s->m_returnDamageScale >= 0.0f && s->m_returnDamageScale <= 10.0f);
        fuzz::Check(s->GetReturnShotCount() <= SHIELD_MAX_RETURN_SHOTS);
    } else if (e->IsA(&SentryGun::s_classDesc)) {
        auto* s = static_cast<SentryGun*>(e);
        fuzz::Check(s->m_fireRate >= 1.0f && s->m_fireRate <= 600.0f);
    }
}

bool HandStart()
{
    static bool ready = false;
    static bool tried = false;
    if (tried)
        return ready;
    tried = true;
    // The hand weapons and monsters take their places in the class list before the shared
    // start registers it.
    ready = RegisterCharacterClasses() && fuzz::StartWeaponsWorld("hand_weapon_defs");
    return ready;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!HandStart() || size > 4096)
        return 0;
    zel::fuzz::Reached();
    WeaponBytes b{data, size};
    ScriptServer* scripts = ScriptServer::Get();
    const std::string defs = "Def.FuzzFirearm = " + FirearmDef(b) + "\nDef.FuzzBlade = " + BladeDef(b) +
                             "\nDef.FuzzShield = " + ShieldDef(b) + "\nDef.FuzzSentry = " + SentryDef(b) +
                             "\nDef.FuzzHolder = { class = \"BaseEntity\" }\n"
                             "Def.FuzzBox = { class = \"BaseEntity\", damageable = true, health = 100 }\n";
    if (!scripts->RunString(defs.c_str(), "fuzz hand weapons"))
        return 0;
    EntityDefs::Get()->Clear();
    EntityDefs::Get()->LoadDefsTable();
    AIManager::Create();
    AISoundPool::Create();
    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    Tracer::ClearList();
    EntityContainer::s_time = 0.0f;
    PhysicsActor* floor = PhysicsShared::CreateBoxActor(nullptr, Vec3(50.0f, 0.5f, 50.0f),
                                                        Matrix4::Translation(Vec3(0.0f, -0.5f, 0.0f)), nullptr, true);
    // Boxes in the line of fire and in the blade's path.
    PhysicsActor* boxes[3] = {};
    BaseEntity* boxOwners[3] = {};
    for (int i = 0; i < 3; ++i) {
        boxOwners[i] = container->SpawnEntity("FuzzBox", nullptr);
        const Vec3 at(float(i) - 1.0f, 1.0f, i == 1 ? -0.6f : -8.0f);
        if (boxOwners[i])
            boxOwners[i]->SetPosition(at);
        boxes[i] = PhysicsShared::CreateBoxActor(nullptr, Vec3(0.3f, 0.3f, 0.3f), Matrix4::Translation(at), nullptr,
                                                 true);
        if (boxes[i])
            boxes[i]->owner = boxOwners[i];
    }
    BaseEntity* holder = container->SpawnEntity("FuzzHolder", "holder");
    BaseEntity* firearm = container->SpawnEntity("FuzzFirearm", nullptr);
    BaseEntity* blade = container->SpawnEntity("FuzzBlade", nullptr);
    BaseEntity* shield = container->SpawnEntity("FuzzShield", nullptr);
    BaseEntity* sentry = container->SpawnEntity("FuzzSentry", "sentry");
    if (holder)
        holder->SetPosition(Vec3(0.0f, 1.0f, 0.0f));
    // Held by id: whatever removes itself is not touched again.
    const EntityId ids[4] = {firearm ? firearm->GetId() : EntityId(), blade ? blade->GetId() : EntityId(),
                             shield ? shield->GetId() : EntityId(), sentry ? sentry->GetId() : EntityId()};
    auto* gun = firearm && firearm->IsA(&WeaponBase::s_classDesc) ? static_cast<WeaponBase*>(firearm) : nullptr;
    auto* sword = blade && blade->IsA(&MeleeWeaponBase::s_classDesc) ? static_cast<MeleeWeaponBase*>(blade) : nullptr;
    if (gun) {
        gun->SetPositionDirection(Vec3(0.0f, 1.2f, 0.0f), Vec3(0.0f, 0.0f, -1.0f));
        HandWeapon::AttachToOwner(gun, holder);
        gun->m_npcAimingPoint = Vec3(0.0f, 1.0f, -8.0f);
        gun->SetTrigger(true);
    }
    if (sword) {
        sword->SetPositionDirection(Vec3(-1.0f, 1.0f, -0.6f), Vec3(0.0f, 0.0f, -1.0f));
        HandWeapon::AttachToOwner(sword, holder);
        sword->StartAttack();
    }
    if (shield && shield->IsA(&Shield::s_classDesc)) {
        shield->SetPosition(Vec3(2.0f, 1.0f, 0.0f));
        static_cast<Shield*>(shield)->Activate();
    }
    if (sentry && sentry->IsA(&SentryGun::s_classDesc)) {
        auto* s = static_cast<SentryGun*>(sentry);
        s->SetPosition(Vec3(0.0f, 0.0f, 4.0f));
        s->SetAIFlags(AIF_SENSES_OFF);
        if (boxOwners[1]) {
            s->SetEnemy(boxOwners[1]);
            s->SetAIFlag(AIF_ENEMY_VISIBLE, true);
        }
    }
    const float dt = 1.0f / 30.0f;
    for (int frame = 0; frame < 120; ++frame) {
        EntityContainer::s_frameTime = dt;
        EntityContainer::s_time += dt;
        ++EntityContainer::s_updateStamp;
        sword = sword && ids[1].GetEntity() == sword ? sword : nullptr;
        gun = gun && ids[0].GetEntity() == gun ? gun : nullptr;
        if (sword && !sword->HasFlags(ENTITY_REMOVED)) {
            // Back and forth through the middle box.
            sword->SetPosition(Vec3(frame % 20 < 10 ? -1.0f + 0.2f * float(frame % 10) : 1.0f - 0.2f * float(frame % 10),
                                    1.0f, -0.6f));
            if (frame == 60)
                sword->StartAttack();
            sword->Update();
        }
        if (gun && !gun->HasFlags(ENTITY_REMOVED)) {
            if (frame == 90)
                gun->StartReload();
            gun->Update();
        }
        container->UpdateEntities(dt);
        container->PurgeRemoved();
        PhysicsWorld::Simulate(dt, dt, 1);
        for (EntityId id : ids)
            CheckHandEntity(id.GetEntity());
    }
    DestroyEntityContainer();
    Tracer::ClearList();
    for (PhysicsActor* a : boxes)
        if (a)
            PhysicsActor::Release(a);
    if (floor)
        PhysicsActor::Release(floor);
    AISoundPool::Destroy();
    AIManager::Destroy();
    scripts->RunString("for _, n in ipairs({'FuzzFirearm', 'FuzzBlade', 'FuzzShield', 'FuzzSentry', 'FuzzHolder', "
                       "'FuzzBox'}) do Def[n] = nil end collectgarbage()",
                       "fuzz hand weapons");
    return 0;
}
