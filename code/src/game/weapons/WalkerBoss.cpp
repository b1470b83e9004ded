// The walker boss: turning, walking, firing bursts, the claw's catch and throw, the head
// that follows the vehicle and the heavy barriers that knock it down.
#include "game/weapons/WalkerBoss.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "game/entities/DamageInfo.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/weapons/Shell.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/Log.h"
#include "kernel/Random.h"
#include "physics/PhysicsActor.h"
#include "platform/physics/SdkActor.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/HelperDraw.h"

namespace zel::ai {

namespace {

// Added to squared lengths before the root, so a zero vector does not cause a division by zero.
constexpr float WALKER_EPS = 1.1920929e-7f;
constexpr float WALKER_DEG = 0.017453292f;
constexpr i32 WALKER_ACT_IDLE = 1;
constexpr i32 WALKER_ACT_WALK = 9;
constexpr i32 WALKER_ACT_ROT_LEFT = 11;
constexpr i32 WALKER_ACT_ROT_RIGHT = 12;
constexpr i32 WALKER_ACT_ATTACK = 14;
constexpr i32 WALKER_ACT_FIRE = 15;
constexpr i32 WALKER_ACT_PAIN = 73;
constexpr i32 WALKER_ACT_PAIN1 = 74;
// The wait that follows the throw. It is stored when the catch begins, but UpdateCatch does not
// count it down until the attack activity has finished.
constexpr float WALKER_CATCH_TIME = 2.0f;
// Trigger shape flags: reports on enter and while staying.
constexpr u32 WALKER_TRIGGER_FLAGS = 5;

zelUnk* CreateWalkerObject()
{
    return new (std::nothrow) WalkerBoss();
}

// Script outputs: HitBarrier fires OnFall, OnTrigger fires OnCatchPlayer, UpdateCatch fires
// OnDropPlayer and Killed fires OnDie.
const MemberInfo WALKER_MEMBERS[] = {
    ZEL_MEMBER_OUTPUT(WalkerBoss, m_fallEvent, "OnFall"),
    ZEL_MEMBER_OUTPUT(WalkerBoss, m_catchEvent, "OnCatchPlayer"),
    ZEL_MEMBER_OUTPUT(WalkerBoss, m_dropEvent, "OnDropPlayer"),
    ZEL_MEMBER_OUTPUT(WalkerBoss, m_dieEvent, "OnDie"),
};

const char* WalkerDefName(const BaseEntity* e)
{
    return e->GetDefName() ? e->GetDefName() : "";
}

// A zero vector comes back as zero, not as NaN.
Vec3 WalkerNormalize(const Vec3& v)
{
    return v * (1.0f / std::sqrt(v.LengthSquared() + WALKER_EPS));
}

// Aims at the middle of the target's bounding box, carried into the world, instead of at its
// origin.
Vec3 WalkerAimPoint(BaseEntity* target)
{
    const Vec3* box = target->GetBoundingBox();
    return target->GetWorldMatrix().TransformPoint((box[0] + box[1]) * 0.5f);
}

} // namespace

ClassDesc WalkerBoss::s_classDesc = {"WalkerBoss", sizeof(WalkerBoss), &CreateWalkerObject, &zelUnk::Destroy,
                                     &AnimatedEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList WalkerBoss::s_members = {WALKER_MEMBERS, sizeof(WALKER_MEMBERS) / sizeof(WALKER_MEMBERS[0]),
                                          "WalkerBoss", &AnimatedEntity::s_members};

BaseEntity* WalkerBoss::Create()
{
    return new (std::nothrow) WalkerBoss();
}

WalkerBoss::WalkerBoss() : m_headTurnSpeed(90.0f * WALKER_DEG)
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_UPDATING;
}

WalkerBoss::~WalkerBoss()
{
    ActionList::Clear(m_fallEvent);
    ActionList::Clear(m_catchEvent);
    ActionList::Clear(m_dropEvent);
    ActionList::Clear(m_dieEvent);
}

const MemberList* WalkerBoss::GetMembers() const
{
    return &s_members;
}

// Reads health levels that must be positive and must not rise from one entry to the next. The
// first bad entry ends the reading but keeps those before it: 300, 200, 250 leaves 300 and 200.
// Without the table the present thresholds stay.
void WalkerBoss::ReadThresholds(const ScriptDict& def)
{
    ScriptDict table;
    if (!def.GetDict("health_to_shot", table))
        return;
    const char* name = WalkerDefName(this);
    const int count = table.GetLength();
    if (count <= 0) {
        ZEL_LOG_ERROR("'%s': Empty table 'health_to_shot'!", name);
        return;
    }
    if (count > int(WALKER_MAX_THRESHOLDS))
        ZEL_LOG_ERROR("'%s': Too many values in table 'health_to_shot'. %d is maximum!", name,
                      int(WALKER_MAX_THRESHOLDS));
    const int n = std::min(count, int(WALKER_MAX_THRESHOLDS));
    m_thresholdCount = 0;
    for (int i = 0; i < n; ++i) {
        float v = 0.0f;
        const bool read = table.GetFloatByIndex(i, v) && std::isfinite(v);
        if (!read || !(v > 0.0f) || (m_thresholdCount > 0 && v > m_thresholds[m_thresholdCount - 1])) {
            ZEL_LOG_ERROR("'%s': Can't get %d value from table 'health_to_shot'", name, i + 1);
            return;
        }
        m_thresholds[m_thresholdCount++] = v;
    }
}

// Converts units and limits the values that later serve as divisors, then finds the joints. A
// missing joint switches off one ability and is logged; the walker itself still spawns.
void WalkerBoss::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    float v = 0.0f;
    // The definition gives km/h and the code uses metres per second: 36 becomes 10.
    if (WeaponReadFloat(def, "drop_velocity", v))
        m_dropVelocity = v * 0.2777778f;
    if (WeaponReadFloat(def, "turret_turn_velocity", v))
        m_headTurnSpeed = v * WALKER_DEG;
    WeaponReadFloat(def, "firing_rate", m_firingRate);
    WeaponReadFloat(def, "shell_damage", m_shellDamage);
    WeaponReadFloat(def, "shell_speed", m_shellSpeed);
    WeaponReadFloat(def, "shell_mass", m_shellMass);
    WeaponReadFloat(def, "time_between_shots", m_timeBetweenShots);
    WeaponReadFloat(def, "knock_down_time", m_knockDownTime);
    WeaponReadFloat(def, "barrier_mass", m_barrierMass);
    WeaponReadFloat(def, "claw_damage", m_clawDamage);
    // A definition cannot make it fire faster than a hundred shots a second, nor shots
    // that crawl along for ever (a bunch lives 300 / speed seconds).
    m_firingRate = std::clamp(m_firingRate, WALKER_MIN_FIRING_RATE, WALKER_MAX_FIRING_RATE);
    m_shellSpeed = std::clamp(m_shellSpeed, WALKER_MIN_SHELL_SPEED, WALKER_MAX_SHELL_SPEED);
    m_timeBetweenShots = std::max(m_timeBetweenShots, 0.0f);
    ReadThresholds(def);

    const char* name = WalkerDefName(this);
    static const char* const BARRELS[WALKER_MAX_BARRELS] = {"Fire_01", "Fire_02", "Fire_03", "Fire_04",
                                                            "Fire_05", "Fire_06", "Fire_07", "Fire_08"};
    m_barrelCount = 0;
    // The search ends at the first missing name, so the barrels form an unbroken list that
    // FireShot can step through in turn.
    for (const char* barrel : BARRELS) {
        const int bone = FindBone(barrel);
        if (bone < 0)
            break;
        m_barrels[m_barrelCount++] = bone;
    }
    if (m_barrelCount == 0)
        ZEL_LOG_ERROR("'%s': Can't find barrels joints ('%s'). Walker wouldn't fire", name, BARRELS[0]);
    // Without Head_01 the function returns here, so Car_01 is not looked up either.
    m_headBone = FindBone("Head_01");
    if (m_headBone < 0) {
        ZEL_LOG_ERROR("'%s': Can't find '%s' joint. Walker wouldn't turn head", name, "Head_01");
        return;
    }
    m_catchBone = FindBone("Car_01");
    if (m_catchBone < 0)
        ZEL_LOG_ERROR("'%s': Can't find '%s' joint. Walker wouldn't catch", name, "Car_01");
}

// Adds a trigger box around the static body, and its reports arrive in OnTrigger. The box is a
// tenth larger than the bounds: a width of 4 gives a half size of 2.2, reaching 0.2 past each
// side, so things are noticed as they come up against the walker.
bool WalkerBoss::CreatePhysics()
{
    m_solidType = 1;
    m_physicsFlags |= ENTITY_PHYS_STATIC;
    if (!BaseEntity::CreatePhysics() || !m_actor)
        return false;
    m_actor->triggerListener = this;
    const Vec3* box = GetBoundingBox();
    const Vec3 half = (box[1] - box[0]) * (0.5f * 1.1f);
    const Vec3 centre = (box[1] + box[0]) * 0.5f;
    PhysicsActor::AddBoxShape(m_actor, half, Matrix4::Translation(centre), WALKER_TRIGGER_FLAGS,
                              WALKER_TRIGGER_GROUP, 0);
    return true;
}

// Has a side effect: with no player vehicle the walker becomes inactive. Callers must return on
// null without setting another state over it.
BaseEntity* WalkerBoss::FindTarget()
{
    BaseEntity* t = GetGameHooks().GetLocalPlayerVehicle();
    if (!t)
        m_state = WALKER_INACTIVE;
    return t;
}

// Signed angle in radians between the matrix's forward direction, the negated third row, and the
// point, measured in the plane of its first and third rows, so height is left out. With an
// identity matrix a point at (-10, 0, 0) gives +90 degrees and one at (10, 0, 0) gives -90. Points
// closer than 0.1 count as straight ahead.
float WalkerBoss::GetAngleToPoint(const Matrix4& m, const Vec3& point)
{
    const Vec3 d = point - m.GetTranslation();
    if (d.LengthSquared() < 0.01f)
        return 0.0f;
    const Vec3 n = WalkerNormalize(d);
    const float lx = n.Dot(m.GetRow(0));
    const float lz = n.Dot(m.GetRow(2));
    const float inv = 1.0f / std::sqrt(lx * lx + lz * lz + WALKER_EPS);
    const float a = -lx * inv;
    const float b = -lz * inv;
    // Rounding could push the cosine slightly past 1, where acos returns NaN.
    const float angle = std::acos(std::clamp(b, -0.999999f, 0.999999f));
    if (a > 0.0f)
        return angle;
    if (a < 0.0f)
        return -angle;
    return 0.0f;
}

// One shot, plus one for each threshold the health has fallen to or below. With thresholds 300,
// 200 and 100 and a health of 150, two of them match and the burst has three shots.
i32 WalkerBoss::BurstLength() const
{
    i32 n = 1;
    for (u32 i = 0; i < m_thresholdCount; ++i)
        if (m_thresholds[i] >= m_health)
            ++n;
    return n;
}

// Idle, firing and knocked-down states wait for a transition to finish, so blending between poses
// does not use up a decision, a shot or down time.
bool WalkerBoss::TransitionPlaying() const
{
    return m_sequence && m_sequence->activity == ANIM_ACTIVITY_TRANSITION;
}

// Chooses the turning animation by the sign of the angle. The matrix is not changed here;
// UpdateTurn watches the angle until the walker faces its target.
void WalkerBoss::Turn(BaseEntity* target)
{
    const float a = GetAngleToPoint(GetWorldMatrix(), target->GetPosition());
    SetActivity(a > 0.0f ? WALKER_ACT_ROT_RIGHT : WALKER_ACT_ROT_LEFT, true, true);
    m_state = WALKER_TURN;
}

// Facing comes first: beyond 15 degrees it turns. Otherwise it may fire once the pause between
// bursts is over, or walk if it is within 5 degrees and more than 30 units away. Between 5 and 15
// degrees with no shot ready it just waits.
void WalkerBoss::UpdateIdle()
{
    if (TransitionPlaying())
        return;
    BaseEntity* t = FindTarget();
    if (!t)
        return;
    const float a = std::fabs(GetAngleToPoint(GetWorldMatrix(), t->GetPosition()));
    if (a > 15.0f * WALKER_DEG) {
        Turn(t);
        return;
    }
    const bool shotReady = m_shotTimer > m_timeBetweenShots;
    const bool mayWalk = a < 5.0f * WALKER_DEG && (t->GetPosition() - GetPosition()).Length() > 30.0f;
    bool fire = shotReady;
    // When both are possible, a coin toss decides, so the walker does not always stop to shoot.
    if (shotReady && mayWalk)
        fire = (Rand() & 1) != 0;
    if (fire) {
        SetActivity(WALKER_ACT_FIRE, true, true);
        m_state = WALKER_FIRE;
        // The burst length is fixed at the start from the health at that moment.
        m_shotsLeft = BurstLength();
    } else if (mayWalk) {
        SetActivity(WALKER_ACT_WALK, true, true);
        m_state = WALKER_WALK;
    }
}

// Walking starts below 5 degrees and breaks off above 10. The gap keeps the walker from switching
// to and fro around one limit.
void WalkerBoss::UpdateWalk()
{
    BaseEntity* t = FindTarget();
    if (t && std::fabs(GetAngleToPoint(GetWorldMatrix(), t->GetPosition())) > 10.0f * WALKER_DEG)
        Turn(t);
}

// Chooses the side again each frame, so a vehicle that crosses over to the other side reverses the
// turn. Below 5 degrees it goes idle, which is also the limit for walking.
void WalkerBoss::UpdateTurn()
{
    BaseEntity* t = FindTarget();
    if (!t)
        return;
    const float a = GetAngleToPoint(GetWorldMatrix(), t->GetPosition());
    if (std::fabs(a) < 5.0f * WALKER_DEG) {
        SetActivity(WALKER_ACT_IDLE, true, true);
        m_state = WALKER_IDLE;
        return;
    }
    SetActivity(a > 0.0f ? WALKER_ACT_ROT_RIGHT : WALKER_ACT_ROT_LEFT, true, true);
}

// Fires one plasma bunch from the next barrel. False ends the burst: no target, no barrels, a
// target outside 15 degrees or a failed spawn. A definition without ammo returns true, so the
// burst runs its course with no shells.
bool WalkerBoss::FireShot()
{
    BaseEntity* t = FindTarget();
    if (!t || m_barrelCount == 0)
        return false;
    const Vec3 aim = WalkerAimPoint(t);
    const Vec3 b = GetBoneMatrix(m_barrels[m_currentBarrel]).GetTranslation();
    // Moves on before the angle test, so a refused shot also uses up its barrel's turn.
    m_currentBarrel = (m_currentBarrel + 1) % m_barrelCount;
    if (std::fabs(GetAngleToPoint(GetWorldMatrix(), aim)) > 15.0f * WALKER_DEG)
        return false;
    const Vec3 d = WalkerNormalize(aim - b);
    const char* ammo = WeaponDefString(this, "ammo");
    if (!ammo)
        return true;
    PlasmaBunch* bunch = SpawnPlasmaBunch(ammo);
    if (!bunch) {
        ZEL_LOG_ERROR("Can't spawn plasma bunch %s", ammo);
        return false;
    }
    bunch->SetOwner(this);
    bunch->m_mass = m_shellMass;
    bunch->SetDamage(1.0f, m_shellDamage);
    bunch->m_speed = m_shellSpeed;
    // Flight time follows from a fixed reach of 300 units: a speed of 100 gives 3 seconds. Spawn
    // keeps the speed above zero for this division.
    bunch->m_flightTime = 300.0f / m_shellSpeed;
    Matrix4 m = Matrix4::FromDirection(d);
    m.SetTranslation(b);
    bunch->SetWorldMatrix(m);
    return true;
}

// Spaces the shots by 60 / rate seconds: 120 a minute is one every half second. The same timer
// measures the pause between bursts, so that pause counts from the last shot fired.
void WalkerBoss::UpdateFiring()
{
    if (TransitionPlaying())
        return;
    if (!(m_shotTimer >= 60.0f / m_firingRate))
        return;
    --m_shotsLeft;
    m_shotTimer = 0.0f;
    const bool fired = FireShot();
    // FireShot can lose the target and set the walker inactive; going on would overwrite that with
    // idle.
    if (m_state != WALKER_FIRE)
        return;
    if (!fired || m_shotsLeft <= 0) {
        SetActivity(WALKER_ACT_IDLE, true, true);
        m_state = WALKER_IDLE;
    }
}

// Runs in three stages: while the attack activity plays, the vehicle is held and hurt; then it is
// thrown once; then the walker waits out m_countdown before OnDropPlayer fires and it goes idle.
void WalkerBoss::UpdateCatch(float dt)
{
    BaseEntity* t = FindTarget();
    if (!t)
        return;
    if (!IsActivityFinished()) {
        // Repeated each frame, so the vehicle follows the claw whatever its own physics does.
        t->SetWorldMatrix(GetBoneMatrix(m_catchBone));
        DamageInfo info;
        // Claw damage is per second: 50 with a frame of 0.02 seconds deals 1.
        info.InitWithDirection(nullptr, this, Vec3(0.0f, 0.0f, 0.0f),
                               WalkerNormalize(t->GetPosition() - GetPosition()), m_clawDamage * dt, DMG_GENERIC);
        t->TakeDamage(info);
        return;
    }
    if (!m_vehicleThrown) {
        if (PhysicsActor* body = t->m_actor) {
            Vec3 h = t->GetPosition() - GetPosition();
            // Height is dropped before normalizing, so a vehicle held high up is still thrown
            // outwards at full speed. With a drop velocity of 10 it leaves at 10 outwards and 2.5
            // upwards.
            h.y = 0.0f;
            h = WalkerNormalize(h);
            body->SetLinearVelocity(
                Vec3(h.x * m_dropVelocity, 0.25f * m_dropVelocity, h.z * m_dropVelocity));
            // Scales the random number to a spin between -1 and 1: 0 gives -1 and 32767 gives 1.
            const float r1 = float(Rand()) * 6.1037019e-05f - 1.0f;
            const float r2 = float(Rand()) * 6.1037019e-05f - 1.0f;
            const float r3 = float(Rand()) * 6.1037019e-05f - 1.0f;
            body->SetAngularVelocity(Vec3(r3, r2, r1));
        }
        // Set even when the vehicle has no body, so the throw is attempted once and the countdown
        // goes on.
        m_vehicleThrown = true;
    }
    m_countdown -= dt;
    if (m_countdown <= 0.0f) {
        ActionList::FireForEntity(m_dropEvent, nullptr, this);
        SetActivity(WALKER_ACT_IDLE, true, true);
        m_state = WALKER_IDLE;
    }
}

// The time on the ground starts counting after the transition into the fall. This is also the only
// state in which TakeDamage lets damage through.
void WalkerBoss::UpdateDown(float dt)
{
    if (TransitionPlaying())
        return;
    m_countdown -= dt;
    if (m_countdown < 0.0f) {
        SetActivity(WALKER_ACT_IDLE, true, true);
        m_state = WALKER_IDLE;
    }
}

// Turns the head by at most m_headTurnSpeed * dt. At 90 degrees a second and 0.02 seconds that is
// 1.8 degrees; if only 1 degree remains, the step is cut to 1 so the head does not swing past and
// tremble.
void WalkerBoss::UpdateHead(float dt)
{
    if (m_headBone < 0)
        return;
    BaseEntity* t = GetGameHooks().GetLocalPlayerVehicle();
    if (!t)
        return;
    const Matrix4 head = GetBoneMatrix(m_headBone);
    const float a = GetAngleToPoint(head, t->GetPosition());
    float step = m_headTurnSpeed * (a > 0.0f ? 1.0f : (a < 0.0f ? -1.0f : 0.0f)) * dt;
    if (std::fabs(step) > std::fabs(a))
        step = a;
    if (step == 0.0f || !std::isfinite(step))
        return;
    // The step stands on the left, so it turns the head about its own Y axis and leaves its
    // position alone.
    SetBodyBoneMatrix(m_headBone, Matrix4::RotationY(step) * head);
}

void WalkerBoss::Update()
{
    const float dt = EntityContainer::s_frameTime;
    AnimatedEntity::Update();
    if (HasFlags(ENTITY_REMOVED))
        return;
    // Counts in every state, so the pause between bursts also runs down while the walker turns or
    // walks.
    m_shotTimer += dt;
    switch (m_state) {
    // Wakes up when a player vehicle appears. The dead flag keeps a killed walker from getting up
    // again.
    case WALKER_INACTIVE:
        if (!HasFlags(ENTITY_DEAD) && GetGameHooks().GetLocalPlayerVehicle()) {
            SetActivity(WALKER_ACT_IDLE, true, true);
            m_state = WALKER_IDLE;
        }
        return;
    case WALKER_IDLE:
        UpdateIdle();
        break;
    case WALKER_WALK:
        UpdateWalk();
        break;
    case WALKER_TURN:
        UpdateTurn();
        break;
    case WALKER_FIRE:
        UpdateFiring();
        break;
    // Catching and lying down return before UpdateHead, which leaves the head to the animation.
    case WALKER_CATCH:
        UpdateCatch(dt);
        return;
    case WALKER_DOWN:
        UpdateDown(dt);
        return;
    default:
        return;
    }
    UpdateHead(dt);
}

// Hits are ignored unless the walker is down, so it must be knocked over by a barrier before it
// can be hurt.
void WalkerBoss::TakeDamage(const DamageInfo& info)
{
    if (m_state == WALKER_DOWN)
        BaseEntity::TakeDamage(info);
}

void WalkerBoss::Killed(const DamageInfo& info)
{
    BaseEntity::Killed(info);
    ActionList::FireForEntity(m_dieEvent, nullptr, this);
    // Set after the event, so the walker ends up inactive whatever state the event's actions left.
    m_state = WALKER_INACTIVE;
}

// Knocks the walker down if it is walking or turning and the body is heavy enough; a mass equal to
// the limit is not. The barrier is removed, so one barrier serves for one fall. Returns whether
// the walker fell.
bool WalkerBoss::HitBarrier(BaseEntity* barrier, PhysicsActor* body)
{
    if (m_state != WALKER_WALK && m_state != WALKER_TURN)
        return false;
    m_barrier = EntityId();
    // Only a body that moves freely can be shoved into the walker: the level's collision,
    // static props and kinematic doors never knock it down, nor are they removed.
    if (!body || !body->IsDynamic() || body->IsKinematic() || (body->userFlags & PhysicsActor::USER_SCENE) ||
        IsGameClass(barrier, GameClass::ScenePhysicsEntity) || !(body->GetMass() > m_barrierMass))
        return false;
    // Measured before Remove, while the barrier still has its place in the world.
    const float angle = GetAngleToPoint(GetWorldMatrix(), barrier->GetPosition());
    barrier->Remove();
    ActionList::FireForEntity(m_fallEvent, nullptr, this);
    m_countdown = m_knockDownTime;
    // Angles from 0 up to 90 degrees use PAIN1; all others, such as -30 or 120, use PAIN.
    SetActivity(angle >= 0.0f && angle < 90.0f * WALKER_DEG ? WALKER_ACT_PAIN1 : WALKER_ACT_PAIN, true, true);
    m_state = WALKER_DOWN;
    return true;
}

// Sorts what touches the trigger box: the player's vehicle is caught, anything else is tried as a
// barrier. Stay reports count as well as enter, so a vehicle already inside can be caught once the
// walker is free to do it.
void WalkerBoss::OnTrigger(sdk::Shape&, sdk::Shape& otherShape, u32 status)
{
    if (!(status & (TRIGGER_ENTER | TRIGGER_STAY)) || HasFlags(ENTITY_DEAD))
        return;
    auto* wrapper = static_cast<PhysicsActor*>(otherShape.GetActor().userData);
    BaseEntity* e = wrapper ? EntityOfOwner(wrapper->owner) : nullptr;
    if (!e || e == this)
        return;
    BaseEntity* target = GetGameHooks().GetLocalPlayerVehicle();
    // The hierarchy test also accepts an entity that the vehicle is attached to. The return below
    // keeps the vehicle from being taken for a barrier when it cannot be caught.
    if (target && IsInHierarchyOf(target, e)) {
        if ((m_state == WALKER_IDLE || m_state == WALKER_WALK || m_state == WALKER_TURN) && m_catchBone >= 0) {
            ActionList::FireForEntity(m_catchEvent, nullptr, this);
            SetActivity(WALKER_ACT_ATTACK, false, true);
            m_countdown = WALKER_CATCH_TIME;
            m_vehicleThrown = false;
            // Leaving the three states accepted above means further stay reports do not start the
            // catch again.
            m_state = WALKER_CATCH;
        }
        return;
    }
    m_barrier = e->GetId();
    HitBarrier(e, wrapper);
}

// Crosses the world bounds with two diagonals whose colour shows the state; inactive and knocked
// down share the black default.
void WalkerBoss::DebugDraw()
{
    BaseEntity::DebugDraw();
    rend::DebugText::Get().Printf(450.0f, 20.0f, "^1walker health: %f", double(m_health));
    u32 colour = 0xFF000000u;
    if (m_state == WALKER_IDLE)
        colour = 0xFF00FF00u;
    else if (m_state == WALKER_WALK || m_state == WALKER_TURN)
        colour = 0xFF0000FFu;
    else if (m_state == WALKER_FIRE || m_state == WALKER_CATCH)
        colour = 0xFFFF0000u;
    Vec3 mn, mx;
    GetWorldBounds(mn, mx);
    rend::HelperDraw::Line(mn, mx, colour);
    rend::HelperDraw::Line(Vec3(mn.x, mx.y, mn.z), Vec3(mx.x, mn.y, mx.z), colour);
}

} // namespace zel::ai
