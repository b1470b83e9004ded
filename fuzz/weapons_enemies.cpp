// The enemies from generated definitions and level XML: the bytes make each kind's
// definition (the keys of its table and the Lua type of each value) and its Entity
// elements (how many, where, which map properties with which text), the container loads
// them as a level would (Load, then PostSpawn), and 300 frames run headless with the
// player's truck driving at them: the projectiles fly at it, the turret is manned and
// turned and fires by the bytes, the soldiers are sent along a path of the bytes, to
// points and at targets and take blows, the walker is shown the truck and other bodies. Checks that every enemy's world and bone matrices stay
// finite, that its lists stay within their limits, and that nothing crashes.
//
// The kinds are rows of ENEMY_KINDS: a row gives the definition's name, the Lua table
// the bytes make of it, the map properties its elements may carry, what a frame does to
// one entity of it and the invariants of one.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PhysicsFuzzSupport.h"
#include "WeaponsFuzzSupport.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/Members.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/PathObject.h"
#include "game/weapons/DisrupterProjectile.h"
#include "game/weapons/FootSoldiers.h"
#include "game/weapons/Helicopter.h"
#include "game/weapons/Tracer.h"
#include "game/weapons/Turret.h"
#include "game/weapons/WalkerBoss.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

using namespace fuzz::weapon_text;

// At 1/30 s a frame, 300 frames make ten simulated seconds. Each frame also draws bytes for the
// enemies alive in it, so changing the count changes how far into an input the run gets.
constexpr int ENEMY_FRAMES = 300;
constexpr float ENEMY_DT = 1.0f / 30.0f;
constexpr u32 ENEMY_MAX_ELEMENTS = 3;

// The truck is the local player's vehicle: what the enemies aim at.
struct EnemyFuzzHooks : IGameHooks {
    // A plain pointer that does not track the truck's life: refreshTruck in ZelFuzzOne rewrites it
    // from the truck's handle before the enemies act and again after removed entities are purged.
    // Null means there is no local player, and HasLocalPlayer follows from the same field, so the
    // two answers agree.
    BaseEntity* vehicle = nullptr;
    BaseEntity* GetLocalPlayerVehicle() override { return vehicle; }
    bool HasLocalPlayer() override { return vehicle != nullptr; }
};

bool EnemyFiniteMatrix(const Matrix4& m)
{
    // isfinite turns down NaN as well as both infinities, so one bad element anywhere in the
    // matrix is enough to fail.
    for (float v : m.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

// ---- the turret ----

std::string TurretDef(WeaponBytes& b)
{
    // An entry listed twice in a Pick list takes a larger share of the inputs. The BaseEntity
    // choice gives an entity under the turret's definition name that is no turret, which is why
    // TurretFrame and TurretCheck both test the class before they cast.
    std::string t = "{ class = " + Pick(b, {"Turret", "Turret", "BaseEntity"}) + ", model = " +
                    Pick(b, {"models/enemies/turret", "models/enemies/turret", "models/props/crate", ""}) + ", ";
    // The lambda ignores the key it is given: each value comes from Number, whatever the key
    // stands for, so ranges and signs are left to the loading code.
    t += Keys(b,
              {"max_pitch", "min_pitch", "max_yaw", "shot_dispersion", "firing_range", "shell_speed", "shell_mass",
               "shell_damage", "quadrant_change_speed", "heat_speed", "cool_speed", "cool_percent", "feedback_force",
               "armour", "firing_rate"},
              [&](const char*) { return Number(b); });
    t += "impact_type = " + Any(b, Pick(b, {"bullet", "nope"})) + ", ";
    // On an even byte the key is left out altogether, which is a different case from a key that is
    // present with a wrong type or an unknown name.
    if (b.Next() % 2)
        t += "blastwave = " + Any(b, Pick(b, {"BlastWave_Shell", "Missing"})) + ", ";
    t += "shot_effect = " + Any(b, Pick(b, {"particles/fx/muzzle_flash.fx", ""})) + ", ";
    t += "tracer = " + Any(b, Pick(b, {"tracer", ""})) + ", ";
    t += "loop_sound = " + Any(b, "\"turret_loop\"") + ", overheat_effect = " + Any(b, "\"\"") + ", ";
    return t + "}";
}

void TurretFrame(BaseEntity* e, WeaponBytes& b, BaseEntity* truck, int frame)
{
    if (!IsGameClass(e, GameClass::Turret))
        return;
    auto* t = static_cast<Turret*>(e);
    // One byte steers several independent tests, so a single value can trigger many of them. For
    // example 122 is a multiple of 61 and even, so the operator is cleared; its bit 4 is clear, so
    // firing stops; bits 8, 16, 32 and 64 are set, so the quadrant and yaw are changed, the yaw
    // input is NaN and a joint is fired.
    const u8 op = b.Next();
    if (frame == 0 || op % 61 == 0)
        t->SetOperator(op % 2 ? truck : nullptr);
    t->SetFiring(op & 4);
    // The argument runs from -3 to 5 while TurretCheck accepts only 0 to 3 in m_quadrant, so
    // SetQuadrant is given values on both sides of the range.
    if (op & 8)
        t->SetQuadrant(int(b.Next() % 9) - 3);
    if (op & 16)
        t->ResetYaw(int(b.Next() % 5) - 1);
    // A byte maps to -6.4 to 6.35. Both bytes are read even when NaN replaces the yaw below, so
    // the choice of NaN does not shift the bytes that follow.
    const float yaw = float(int(b.Next()) - 128) * 0.05f;
    const float pitch = float(int(b.Next()) - 128) * 0.05f;
    t->DebugDrawAim(t->ApplyAimInput(op & 32 ? NAN : yaw, pitch));
    // The joint index, 0 to 5, is not compared with m_fireJointCount first: a turret with fewer
    // joints, or none, gets an index past its list.
    if (op & 64)
        t->FireFromJoint(b.Next() % 6);
}

void TurretCheck(BaseEntity* e)
{
    if (!IsGameClass(e, GameClass::Turret))
        return;
    auto* t = static_cast<Turret*>(e);
    fuzz::Check(t->m_fireJointCount <= TURRET_MAX_FIRE_JOINTS);
    // Shot effects may be fewer than the fire joints but not more. The yaw, pitch and heat checks
    // further down are what a NaN from TurretFrame's aim input would trip if it were stored.
    fuzz::Check(t->m_shotEffectCount <= t->m_fireJointCount);
    fuzz::Check(t->m_quadrant >= 0 && t->m_quadrant <= 3);
    fuzz::Check(std::isfinite(t->m_yaw) && std::isfinite(t->m_pitch) && std::isfinite(t->m_heat));
}

// ---- the helicopter ----

std::string HelicopterDef(WeaponBytes& b)
{
    std::string t = "{ class = " + Pick(b, {"Helicopter", "Helicopter", "BaseEntity"}) + ", model = " +
                    Pick(b, {"models/enemies/helicopter", "models/enemies/helicopter", "models/props/crate", ""}) +
                    ", damageable = true, health = " + Number(b) + ", ";
    t += Keys(b,
              {"bombing_period", "firing_rate", "shot_dispersion", "shell_damage", "shell_speed", "shell_mass",
               "firing_range", "attack_distance"},
              [&](const char*) { return Number(b); });
    // The names cross kinds: FuzzBall is another generated definition of this same input, and
    // Bomb_Helicopter is offered both as the bomb and, on the next line, as the blast wave.
    t += "bomb_def = " + Any(b, Pick(b, {"Bomb_Helicopter", "FuzzBall", "Missing", "BlastWave_Mine"})) + ", ";
    t += "explosion_blast_wave = " + Any(b, Pick(b, {"BlastWave_Helicopter", "Missing", "Bomb_Helicopter"})) + ", ";
    t += "impact_type = " + Any(b, Pick(b, {"bullet", "nope"})) + ", ";
    t += "shot_effect = " + Any(b, Pick(b, {"particles/fx/muzzle_flash.fx", ""})) + ", ";
    t += "propeller_sound = " + Any(b, "\"helicopter_rotor\"") + ", shot_loop_sound = " +
         Any(b, "\"helicopter_gun_loop\"") + ", shot_end_sound = " + Any(b, "\"helicopter_gun_end\"") + ", ";
    t += "physics = " + Any(b, "{ solid_type = 1, static = true }") + ", ";
    return t + "}";
}

void HelicopterFrame(BaseEntity* e, WeaponBytes& b, BaseEntity*, int frame)
{
    if (!IsGameClass(e, GameClass::Helicopter))
        return;
    auto* h = static_cast<Helicopter*>(e);
    const u8 op = b.Next();
    // The low four bits set the flags once, directly in the fields, before the first update. With
    // op 5, bombing and the shooting sound start on while shooting and the propeller sound start
    // off.
    if (frame == 0) {
        h->m_bombing = op & 1;
        h->m_shooting = op & 2;
        h->m_shootingSound = op & 4;
        h->m_propellerSound = op & 8;
    }
    // The factor runs from -10 to 117.5, and HelicopterCheck wants the stored one between 0 and
    // HELICOPTER_MAX_SPEED_FACTOR. The bombing period below runs from -1 to 24.5, so it too can be
    // zero or negative. An op of 0 passes all three remainder tests in one frame.
    if (op % 23 == 0)
        h->SetSpeedFactor(float(int(b.Next()) - 20) * 0.5f);
    if (op % 29 == 0)
        h->SetBombingPeriod(float(int(b.Next()) - 10) * 0.1f);
    if (op % 31 == 0) {
        DamageInfo info;
        // A hit straight down, with damage from 0 to 1020 in steps of 4 and null for both leading
        // pointers, so TakeDamage has to cope without them.
        info.InitWithDirection(nullptr, nullptr, Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, -1.0f, 0.0f),
                               float(b.Next()) * 4.0f, DMG_BULLET);
        h->TakeDamage(info);
    }
}

void HelicopterCheck(BaseEntity* e)
{
    if (!IsGameClass(e, GameClass::Helicopter))
        return;
    auto* h = static_cast<Helicopter*>(e);
    fuzz::Check(h->m_barrelCount <= HELICOPTER_MAX_BARRELS && h->m_hatchCount <= HELICOPTER_MAX_HATCHES);
    fuzz::Check(h->m_shotEffectCount <= h->m_barrelCount);
    // The current indices are held against the array limits, not against the counts, so a model
    // with no barrel or hatch still passes with index 0.
    fuzz::Check(h->m_currentBarrel < HELICOPTER_MAX_BARRELS && h->m_currentHatch < HELICOPTER_MAX_HATCHES);
    // A comparison with NaN is false, so these range checks also turn down NaN without a separate
    // test.
    fuzz::Check(h->m_speedFactor >= 0.0f && h->m_speedFactor <= HELICOPTER_MAX_SPEED_FACTOR);
    fuzz::Check(h->m_firingRange >= 0.0f && h->m_firingRange <= HELICOPTER_MAX_FIRING_RANGE);
}

// ---- the disrupter's ball ----

std::string BallDef(WeaponBytes& b)
{
    std::string t = "{ class = " + Pick(b, {"DisrupterProjectile", "DisrupterProjectile", "BaseEntity"}) +
                    ", model = " + Pick(b, {"models/enemies/disrupter_ball", "", "models/props/crate"}) + ", ";
    t += Keys(b, {"speed", "range", "damage", "mass"}, [&](const char*) { return Number(b); });
    t += "effect = " + Any(b, Pick(b, {"particles/fx/plasma_glow.fx", "", "nope.fx"})) + ", ";
    t += "effect_joint = " + Any(b, Pick(b, {"glow", "nope", ""})) + ", ";
    t += "sound = " + Any(b, Pick(b, {"disrupter_ball", "nope"})) + ", ";
    return t + "}";
}

// Now and then a ball is sent at the truck (or anywhere) under the truck's or no owner.
void BallFrame(BaseEntity* e, WeaponBytes& b, BaseEntity* truck, int)
{
    if (!IsGameClass(e, GameClass::DisrupterProjectile))
        return;
    const u8 op = b.Next();
    // Multiples of 17 make up 16 of the 256 byte values. For example 102 is one and has bits 32
    // and 64 set, so that ball gets the truck as owner and is aimed at it, while 17 has neither
    // bit and sends the ball off with no owner.
    if (op % 17 != 0)
        return;
    auto* ball = static_cast<DisrupterProjectile*>(e);
    ball->SetProjectileOwner(op & 32 && truck ? truck->GetId() : EntityId());
    const Vec3 at = ball->GetPosition();
    // The direction is passed on unnormalised. In the fallback x runs from -128 to 127 and z stays
    // 1, so that vector is never zero; the offset to the truck has no such floor.
    const Vec3 aim = truck && (op & 64) ? truck->GetPosition() - at : Vec3(float(b.Next()) - 128.0f, 0.0f, 1.0f);
    ball->SetPositionDirection(at, aim);
}

void BallCheck(BaseEntity* e)
{
    if (!IsGameClass(e, GameClass::DisrupterProjectile))
        return;
    auto* ball = static_cast<DisrupterProjectile*>(e);
    fuzz::Check(ball->m_speed >= DISRUPTER_MIN_SPEED && ball->m_speed <= DISRUPTER_MAX_SPEED);
    // The remaining time is tested for NaN only, so an infinite one passes, while damage and
    // flight time have to be finite.
    fuzz::Check(!std::isnan(ball->m_ttl) && std::isfinite(ball->m_damageVal) && std::isfinite(ball->m_flyTime));
}

// ---- the foot soldiers ----

std::string SoldierDef(WeaponBytes& b)
{
    std::string t = "{ class = " + Pick(b, {"MachineGunner", "Rocketeer", "HumanEntity", "BaseEntity"}) +
                    ", model = " + Pick(b, {"models/enemies/soldier", "models/enemies/soldier", "models/props/crate", ""}) +
                    ", damageable = true, health = " + Number(b) + ", ";
    t += Keys(b, {"mass", "firing_range", "shot_dispersion", "shell_speed", "shell_mass", "shell_damage"},
              [&](const char*) { return Number(b); });
    t += "barrel_end_joint_name = " + Any(b, Pick(b, {"barrel_end", "nope", ""})) + ", ";
    // The ammo may be FuzzSoldier, the very definition being written, or FuzzBall from the same
    // input, so a shot can name something that is no ordinary shell.
    t += "ammo = " + Any(b, Pick(b, {"Rocket_Std", "Plasma_Std", "FuzzBall", "Missing", "FuzzSoldier"})) + ", ";
    t += "impact_type = " + Any(b, Pick(b, {"bullet", "nope"})) + ", ";
    t += "tracer = " + Any(b, Pick(b, {"Tracer", ""})) + ", ";
    return t + "}";
}

float SoldierNumber(WeaponBytes& b)
{
    // Half of the remainders give an extreme value. 1e30 is finite, yet its square overflows a
    // float, so it passes a plain finite test and can still turn a length infinite. The default
    // reads a second byte and gives -64 to 63.5.
    switch (b.Next() % 6) {
    case 0: return NAN;
    case 1: return INFINITY;
    case 2: return 1e30f;
    default: return float(int(b.Next()) - 128) * 0.5f;
    }
}

// The squad's path: up to six points from the bytes, some of them far out or not finite.
void SoldierPath(WeaponBytes& b)
{
    EntityContainer* c = EntityContainer::Get();
    // The squad shares one path found by name: the first soldier on frame 0 makes it, and later
    // ones return here without reading any bytes.
    if (!c || c->FindEntityByName("fuzzpath"))
        return;
    BaseEntity* e = c->SpawnEntity("PathObject", "fuzzpath");
    if (!e || !IsGameClass(e, GameClass::PathObject))
        return;
    auto* path = static_cast<PathObject*>(e);
    // The count runs from 0 to 6, so an empty path and one with a single point both occur. Four
    // remainders in five give a point within about 38 units of the origin, at height 0.5.
    for (u32 i = 0, n = b.Next() % 7; i < n; ++i) {
        PathPoint p;
        p.position = b.Next() % 5 ? Vec3(float(int(b.Next()) - 128) * 0.3f, 0.5f, float(int(b.Next()) - 128) * 0.3f)
                                  : Vec3(SoldierNumber(b), SoldierNumber(b), SoldierNumber(b));
        path->AddPoint(p);
    }
}

void SoldierFrame(BaseEntity* e, WeaponBytes& b, BaseEntity* truck, int frame)
{
    if (!IsGameClass(e, GameClass::HumanEntity))
        return;
    auto* h = static_cast<HumanEntity*>(e);
    if (frame == 0) {
        SoldierPath(b);
        // If there is no body yet, three remainders in four make one; otherwise the soldier goes
        // through the run as loaded, without an actor. The byte is read only when the actor is
        // missing.
        if (!h->m_actor && b.Next() % 4)
            h->CreatePhysics();
        // The truck is put in group 3, so soldiers and truck are in different groups.
        h->SetRelationshipGroup(2);
    }
    // The names are used both as path and as target. enemy0 and enemy1 are the first two elements
    // of any kind, so a soldier may be told to follow an entity that is no path, to attack the
    // path object, or to attack itself.
    static const char* const NAMES[] = {"fuzzpath", "enemy0", "enemy1", "", "nope"};
    const u8 op = b.Next();
    // Remainders 8 to 11 do nothing, which leaves the soldier to its own update for about a third
    // of the frames. The higher bits of op then pick within a case: 2 switches the AI off, while
    // 26 has the same remainder with bit 16 set and switches it on.
    switch (op % 12) {
    case 0: h->SetPathByName(NAMES[b.Next() % 5]); break;
    case 1: h->GoToPos(Vec3(SoldierNumber(b), 0.0f, SoldierNumber(b))); break;
    case 2: h->EnableAi(op & 16); break;
    case 3: h->Attack(NAMES[b.Next() % 5]); break;
    case 4:
        // The top bit makes dying rarer: 4 has the right remainder but does nothing, while 136
        // kills. The call lives on the stack for this one action only, and its activator may be
        // null.
        if (op & 128) {
            ActionCall call;
            call.activator = truck;
            h->ActionDie(&call);
        }
        break;
    case 5:
        // The blow may hold NaN, infinity or 1e30 on any axis. SoldierCheck later demands that the
        // stored death blow is finite and bounded, so OnImpact has to filter or clamp what it
        // keeps.
        if (op & 128)
            h->OnImpact(nullptr, Vec3(SoldierNumber(b), SoldierNumber(b), SoldierNumber(b)), Vec3(), truck);
        break;
    case 6: {
        FrameCommand event;
        // With bit 16 set the type is 7, otherwise anything from 0 to 11, so 7 comes up far more
        // often than the other types.
        event.type = op & 16 ? 7 : int(b.Next() % 12);
        h->HandleSequenceEvent(event, "");
        break;
    }
    case 7:
        if (truck)
            h->Fire(truck);
        break;
    default: break;
    }
}

void SoldierCheck(BaseEntity* e)
{
    if (!IsGameClass(e, GameClass::HumanEntity))
        return;
    auto* h = static_cast<HumanEntity*>(e);
    fuzz::Check(h->m_targetCount <= HUMAN_MAX_TARGETS);
    fuzz::Check(h->m_state >= HUMAN_INACTIVE && h->m_state <= HUMAN_ATTACK);
    fuzz::Check(h->m_firingRange >= 0.0f && h->m_firingRange <= 300.0f);
    const Vec3 blow = h->m_deathBlow.velocityChange;
    fuzz::Check(std::isfinite(blow.x) && std::isfinite(blow.y) && std::isfinite(blow.z));
    // The limit on the blow scales with mass, so the check works out the mass from the definition:
    // a missing, non-finite, zero or negative value falls back to HUMAN_DEFAULT_MASS. This has to
    // agree with the soldier's own fallback, or the limit below is wrong. The factor 1.001 leaves
    // room for rounding.
    float mass = HUMAN_DEFAULT_MASS;
    if (const EntityDef* def = h->GetDef())
        if (float m = -1.0f; def->table.GetFloat("mass", m) && std::isfinite(m) && m > 0.0f)
            mass = m;
    fuzz::Check(blow.Length() <= mass * HUMAN_MAX_BLOW_SPEED * 1.001f);
}

// ---- the walker ----

std::string WalkerThresholds(WeaponBytes& b)
{
    std::string t = "{";
    // Up to 19 entries, mostly multiples of 5 from 0 to 1275 in no order and with repeats.
    // WalkerCheck expects a positive, non-increasing list, so the walker has to drop and sort what
    // it reads.
    for (u32 i = 0, n = b.Next() % 20; i < n; ++i)
        t += (b.Next() % 4 ? std::to_string(int(b.Next()) * 5) : Number(b)) + ", ";
    return t + "}";
}

std::string WalkerDef(WeaponBytes& b)
{
    std::string t = "{ class = " + Pick(b, {"WalkerBoss", "WalkerBoss", "BaseEntity"}) + ", model = " +
                    Pick(b, {"models/enemies/walker", "models/enemies/walker", "models/enemies/soldier",
                             "models/props/crate", ""}) +
                    ", damageable = true, health = " + Number(b) + ", ";
    t += Keys(b,
              {"drop_velocity", "turret_turn_velocity", "firing_rate", "shell_damage", "shell_speed", "shell_mass",
               "time_between_shots", "knock_down_time", "barrier_mass", "claw_damage"},
              [&](const char*) { return Number(b); });
    t += "ammo = " + Any(b, Pick(b, {"Plasma_Std", "Rocket_Std", "Missing", ""})) + ", ";
    t += "health_to_shot = " + Any(b, WalkerThresholds(b)) + ", ";
    return t + "}";
}

// The truck or another enemy reported in the walker's box now and then; hits by the bytes.
void WalkerFrame(BaseEntity* e, WeaponBytes& b, BaseEntity* truck, int frame)
{
    if (!IsGameClass(e, GameClass::WalkerBoss))
        return;
    auto* w = static_cast<WalkerBoss*>(e);
    if (frame == 0 && !w->m_actor && b.Next() % 4)
        w->CreatePhysics();
    const u8 op = b.Next();
    // Multiples of 13 report a contact and multiples of 17 deal a hit, so 0 and 221 do both. With
    // 26 the truck is the other body, since bit 16 is set; with 13 it is enemy0, which may be the
    // walker itself.
    if (op % 13 == 0) {
        BaseEntity* other = op & 16 ? truck : EntityContainer::Get()->FindEntityByName("enemy0");
        // Either body may be missing, or have no shapes, when an entity was loaded without
        // physics. Each link is tested because the first shape of both actors is dereferenced for
        // the call.
        if (other && other->m_actor && other->m_actor->actor && other->m_actor->actor->GetShapeCount() > 0 &&
            w->m_actor && w->m_actor->actor && w->m_actor->actor->GetShapeCount() > 0)
            w->OnTrigger(*w->m_actor->actor->GetShapes()[0], *other->m_actor->actor->GetShapes()[0],
                         u32(b.Next() % 8));
    }
    if (op % 17 == 0) {
        DamageInfo info;
        // The damage may be NaN, infinite or negative, and the truck passed along may be null.
        info.Init(nullptr, truck, SoldierNumber(b), DMG_GENERIC);
        w->TakeDamage(info);
    }
}

void WalkerCheck(BaseEntity* e)
{
    if (!IsGameClass(e, GameClass::WalkerBoss))
        return;
    auto* w = static_cast<WalkerBoss*>(e);
    fuzz::Check(w->m_barrelCount <= WALKER_MAX_BARRELS && w->m_thresholdCount <= WALKER_MAX_THRESHOLDS);
    // An empty barrel list is exempt because no index can be below a count of zero.
    fuzz::Check(w->m_barrelCount == 0 || w->m_currentBarrel < w->m_barrelCount);
    for (u32 i = 0; i < w->m_thresholdCount; ++i)
        fuzz::Check(w->m_thresholds[i] > 0.0f && (i == 0 || w->m_thresholds[i] <= w->m_thresholds[i - 1]));
    fuzz::Check(w->m_state >= WALKER_INACTIVE && w->m_state <= WALKER_DOWN);
    fuzz::Check(w->m_firingRate >= WALKER_MIN_FIRING_RATE && w->m_shellSpeed >= WALKER_MIN_SHELL_SPEED);
}

// ---- the table ----

struct EnemyKind {
    const char* defName;
    std::string (*def)(WeaponBytes&);
    // The list does not own its strings. It works because the rows are initialised in place at
    // namespace scope, which keeps the backing arrays alive as long as the table; a row built in a
    // function and returned would leave it dangling.
    std::initializer_list<const char*> properties; // map properties its elements may carry
    // May be null, as the frame loop tests it before the call. The check below is called untested,
    // so each row has to supply one.
    void (*frame)(BaseEntity*, WeaponBytes&, BaseEntity* truck, int frame);
    void (*check)(BaseEntity*);
};

// Row order decides which bytes go where: the definitions and then the elements are drawn row by
// row from one stream, so moving or inserting a row gives stored inputs another meaning.
const EnemyKind ENEMY_KINDS[] = {
    {"FuzzTurret", &TurretDef, {"Relationship", "Model", "disabled"}, &TurretFrame, &TurretCheck},
    {"FuzzHelicopter", &HelicopterDef, {"Relationship", "isPlayed", "Model"}, &HelicopterFrame, &HelicopterCheck},
    {"FuzzBall", &BallDef, {"Relationship", "m_speed", "m_ttl"}, &BallFrame, &BallCheck},
    {"FuzzSoldier", &SoldierDef, {"Relationship", "Model", "OnDie"}, &SoldierFrame, &SoldierCheck},
    {"FuzzWalker", &WalkerDef, {"Relationship", "Model", "OnFall"}, &WalkerFrame, &WalkerCheck},
};

std::string EnemyAttribute(WeaponBytes& b)
{
    // These texts go between quotes in the XML unescaped, so a new one must not hold a quote, an
    // ampersand or an angle bracket.
    switch (b.Next() % 6) {
    case 0: return "";
    case 1: return "1";
    case 2: return std::to_string(int(b.Next()) - 100);
    case 3: return "1e30 nan 2";
    case 4: return "models/enemies/turret";
    default: return "0 0 0";
    }
}

// Entity elements of every kind, up to three each, round the origin where the truck starts.
std::string EnemyElements(WeaponBytes& b)
{
    std::string xml = "<EntityContainer>\n";
    // The number runs on across kinds, which keeps names unique. With counts 0, 2, 1 the
    // helicopters become enemy0 and enemy1 and the ball enemy2, so enemy0 has no fixed kind.
    u32 n = 0;
    for (const EnemyKind& k : ENEMY_KINDS) {
        for (u32 i = 0, count = b.Next() % (ENEMY_MAX_ELEMENTS + 1); i < count; ++i) {
            // x runs from -64 to 63.5, y from 0 to 63 and z from -10 to -89, so nothing starts on
            // top of the truck at the origin.
            const float x = float(int(b.Next()) - 128) * 0.5f;
            const float y = float(b.Next() % 64);
            const float z = -10.0f - float(b.Next() % 80);
            xml += "  <Entity Name=\"enemy" + std::to_string(n++) + "\" Def=\"" + k.defName + "\" Pos=\"" +
                   std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + "\" Rot=\"" +
                   (b.Next() % 2 ? "0 1 0 0" : "0 0.7071068 0 0.7071068") + "\"";
            // A value equal to the list's size means no property: with three properties, one
            // remainder in four leaves the element without. An element carries at most one.
            const size_t p = b.Next() % (k.properties.size() + 1);
            if (p < k.properties.size())
                xml += std::string(" ") + k.properties.begin()[p] + "=\"" + EnemyAttribute(b) + "\"";
            xml += "/>\n";
        }
    }
    return xml + "</EntityContainer>\n";
}

const EnemyKind* KindOf(const BaseEntity* e)
{
    // Matching goes by definition name, not class, so a FuzzTurret of class BaseEntity still
    // counts as an enemy, while the truck and the soldiers' path give null.
    const char* name = e->GetDefName();
    if (!name)
        return nullptr;
    for (const EnemyKind& k : ENEMY_KINDS)
        if (std::string(name) == k.defName)
            return &k;
    return nullptr;
}

void EnemyCheckAll(EntityContainer* container)
{
    EntityInnerContainer& table = container->GetMainTable();
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
        BaseEntity* e = table.GetNode(i).object;
        if (!e || e->HasFlags(ENTITY_REMOVED))
            continue;
        // The world matrix is checked for every live entity, including the truck and whatever the
        // enemies spawned. Bones and the kind's own invariants follow only for rows of
        // ENEMY_KINDS.
        fuzz::Check(EnemyFiniteMatrix(e->GetWorldMatrix()));
        if (const EnemyKind* k = KindOf(e)) {
            for (u32 bone = 0; bone < e->m_boneCount; ++bone)
                fuzz::Check(EnemyFiniteMatrix(e->GetBoneMatrix(int(bone))));
            k->check(e);
        }
    }
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!fuzz::StartWeaponsWorld("weapons_enemies") || size > 8192)
        return 0;
    zel::fuzz::Reached();
    // One reader serves the whole run: definitions first, then the elements, then the frames with
    // what is left. An extra read early on shifts everything after it.
    WeaponBytes b{data, size};
    ScriptServer* scripts = ScriptServer::Get();
    std::string defs;
    std::string clear;
    for (const EnemyKind& k : ENEMY_KINDS) {
        defs += std::string("Def.") + k.defName + " = " + k.def(b) + "\n";
        clear += std::string("Def.") + k.defName + " = nil ";
    }
    // Returning here needs no teardown, since the container, floor and hooks do not exist yet.
    if (!scripts->RunString(defs.c_str(), "fuzz enemies"))
        return 0;
    // The loaded definitions outlive a run, so they are dropped and read again from the Lua table;
    // this has to come before anything is spawned from them. The tracer list and the clock are
    // static too and are reset below, so an input does not depend on the one before.
    EntityDefs::Get()->Clear();
    EntityDefs::Get()->LoadDefsTable();
    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    Tracer::ClearList();
    EntityContainer::s_time = 0.0f;
    PhysicsActor* floor = PhysicsShared::CreateBoxActor(nullptr, Vec3(200.0f, 0.5f, 200.0f),
                                                        Matrix4::Translation(Vec3(0.0f, -0.5f, 0.0f)), nullptr, true);
    EnemyFuzzHooks hooks;
    BaseEntity* truck = container->SpawnEntity("Truck_Enemy", nullptr);
    // If the spawn fails or gives another class, the hooks stay without a vehicle and the enemies
    // run with no player to aim at.
    if (truck && IsGameClass(truck, GameClass::Vehicle)) {
        truck->SetPosition(Vec3(0.0f, 0.8f, 0.0f));
        truck->SetRelationshipGroup(3);
        truck->CreatePhysics();
        static_cast<Vehicle*>(truck)->SetPlayerControlled(true);
        hooks.vehicle = truck;
    }
    SetGameHooks(&hooks);
    const std::string xml = EnemyElements(b);
    XmlFile doc;
    if (doc.LoadFromMemory(xml.data(), u32(xml.size()))) {
        XmlFileNode::ConstIterT root = doc.FindChild("EntityContainer");
        if (root != doc.ChildrenEnd()) {
            container->LoadFromXmlNode(XmlFileNode(*root));
            EntityInnerContainer& table = container->GetMainTable();
            // PostSpawn waits until the whole document is loaded, so each enemy can already find
            // the others by name.
            for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
                if (BaseEntity* e = table.GetNode(i).object; e && KindOf(e))
                    e->PostSpawn();
        }
    }
    std::vector<EntityId> enemies;
    // The truck may be destroyed (a wreck removes it): it is held by its handle.
    const EntityId truckId = hooks.vehicle ? hooks.vehicle->GetId() : EntityId();
    auto refreshTruck = [&] {
        BaseEntity* t = truckId.GetEntity();
        hooks.vehicle = t && !t->HasFlags(ENTITY_REMOVED) ? t : nullptr;
    };
    for (int frame = 0; frame < ENEMY_FRAMES; ++frame) {
        refreshTruck();
        if (hooks.vehicle)
            static_cast<Vehicle*>(hooks.vehicle)->SetControl(true, VEHICLE_CONTROL_THROTTLE, 1.0f);
        // The ids are gathered before any handler runs, because handlers may add or remove
        // entities while the table is being walked. Each id is resolved and its flags tested again
        // at its turn, since an earlier enemy may have removed it. An enemy spawned later in the
        // run never sees frame 0, so it skips that setup.
        enemies.clear();
        EntityInnerContainer& table = container->GetMainTable();
        for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
            if (BaseEntity* e = table.GetNode(i).object; e && !e->HasFlags(ENTITY_REMOVED) && KindOf(e))
                enemies.push_back(e->GetId());
        for (EntityId id : enemies)
            if (BaseEntity* e = id.GetEntity(); e && !e->HasFlags(ENTITY_REMOVED))
                if (const EnemyKind* k = KindOf(e); k && k->frame)
                    k->frame(e, b, hooks.vehicle, frame);
        EntityContainer::s_frameTime = ENEMY_DT;
        EntityContainer::s_time += ENEMY_DT;
        container->UpdateEntities(ENEMY_DT);
        container->PurgeRemoved();
        // The purge may just have destroyed the truck, so the pointer is renewed before the
        // physics step and the checks, where the hooks could still be asked for it.
        refreshTruck();
        PhysicsWorld::Update(ENEMY_DT);
        EnemyCheckAll(container);
    }
    // The hooks object is local and points at an entity about to be destroyed, so it is detached
    // before the container goes.
    SetGameHooks(nullptr);
    DestroyEntityContainer();
    Tracer::ClearList();
    // The floor is a bare actor, not an entity, so destroying the container does not release it.
    if (floor)
        PhysicsActor::Release(floor);
    // Clearing the names first makes this input's tables collectable; the full collection then
    // keeps them from piling up from one input to the next.
    scripts->RunString((clear + "collectgarbage()").c_str(), "fuzz enemies");
    return 0;
}
