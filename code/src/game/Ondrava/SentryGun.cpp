// SentryGun and Disrupter: the emplacement's head, alarm, fire, pings, switching on and
// off, and the disrupter's projectiles.
#include "game/Ondrava/SentryGun.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "engine/RenderModel.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/Members.h"
#include "game/entities/ProjectileSeams.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
#include "game/weapons/Tracer.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Random.h"
#include "physics/PhysicsActor.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkActor.h"

namespace zel::ai {

namespace {

// Runs a fixed gun that searches, warns, fires and can be switched off, plus a variant that
// launches projectiles instead of tracing shots. The states Guard, Deactivate, Inactive and
// Activate form a cycle, and the actions move the gun through it by way of m_gunActive. In Guard,
// each pass takes the enemy's angles, turns the head towards them by a limited step, then warns,
// fires or pings, and last updates sound and light from m_shooting. Angles are kept in degrees
// relative to the gun's base, and Update writes them to the yaw bone after the base class has
// animated the model.
constexpr float SENTRY_PI = 3.14159265f;
// Radians per degree: multiply to get radians, divide to get degrees.
constexpr float SENTRY_DEG = SENTRY_PI / 180.0f;
// The firing cone in degrees: 45 to either side, 12 down and 25 up. The same limits bound the
// head's movement, so the head cannot point outside the cone.
constexpr float SENTRY_MAX_YAW = 45.0f;
constexpr float SENTRY_MIN_PITCH = -12.0f;
constexpr float SENTRY_MAX_PITCH = 25.0f;
constexpr i32 SENTRY_OPEN = 7;
constexpr i32 SENTRY_CLOSE = 8;
constexpr i32 SENTRY_FIRE = 15;
// Values returned by the state functions. Stage 0 does the setup and returns SENTRY_GO_STAGE1; the
// stage 1 branch then returns SENTRY_WAIT while it has more to do.
constexpr i32 SENTRY_GO_STAGE1 = 6;
constexpr i32 SENTRY_WAIT = 4;
constexpr i32 SENTRY_DONE = 2;
// Values of m_curActivityEffect, which remembers the effect last put on the activity entity; 0
// stands for none.
constexpr i32 SENTRY_EFFECT_PING = 1;
constexpr i32 SENTRY_EFFECT_ALARM = 2;

zelUnk* CreateSentryGunObject()
{
    return SentryGun::Create();
}

zelUnk* CreateDisrupterObject()
{
    return Disrupter::Create();
}

#define ZEL_SENTRY_SAVED(field, type) ZEL_MEMBER_FIELD(SentryGun, field, type, MEMBER_SAVED, #field)

// Fields, actions and states reachable by name, chained to those of BaseMonster. Bone indices, the
// bind matrix and the sound channels are not listed; Spawn finds the bone data anew from the
// model.
const MemberInfo SENTRY_MEMBERS[] = {
    ZEL_SENTRY_SAVED(m_shootEffect, MEMBER_ENTITY_HANDLE),
    ZEL_SENTRY_SAVED(m_activityEffect, MEMBER_ENTITY_HANDLE),
    ZEL_SENTRY_SAVED(m_curActivityEffect, MEMBER_INT),
    ZEL_MEMBER_FIELD(SentryGun, m_startTurnedOff, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "start_turned_off"),
    ZEL_SENTRY_SAVED(m_gunActive, MEMBER_BOOL),
    ZEL_SENTRY_SAVED(m_shooting, MEMBER_BOOL),
    ZEL_SENTRY_SAVED(m_playTailSound, MEMBER_BOOL),
    ZEL_SENTRY_SAVED(m_targetVisible, MEMBER_BOOL),
    ZEL_SENTRY_SAVED(m_idealYaw, MEMBER_FLOAT),
    ZEL_SENTRY_SAVED(m_idealPitch, MEMBER_FLOAT),
    ZEL_SENTRY_SAVED(m_curYaw, MEMBER_FLOAT),
    ZEL_SENTRY_SAVED(m_curPitch, MEMBER_FLOAT),
    ZEL_SENTRY_SAVED(m_curDir, MEMBER_VECTOR),
    ZEL_SENTRY_SAVED(m_turningSpeed, MEMBER_FLOAT),
    ZEL_SENTRY_SAVED(m_fireRate, MEMBER_FLOAT),
    ZEL_SENTRY_SAVED(m_shotDispersion, MEMBER_FLOAT),
    ZEL_SENTRY_SAVED(m_fireRange, MEMBER_FLOAT),
    ZEL_SENTRY_SAVED(m_timeoutFoundEnemy, MEMBER_FLOAT),
    ZEL_SENTRY_SAVED(m_timeoutLostEnemy, MEMBER_FLOAT),
    ZEL_SENTRY_SAVED(m_timeoutBeforeShoot, MEMBER_FLOAT),
    ZEL_SENTRY_SAVED(m_nextTimeToShoot, MEMBER_FLOAT),
    ZEL_SENTRY_SAVED(m_lastTimeSeenEnemy, MEMBER_FLOAT),
    ZEL_SENTRY_SAVED(m_nextPingTime, MEMBER_FLOAT),
    ZEL_SENTRY_SAVED(m_shellSpeed, MEMBER_FLOAT),
    ZEL_SENTRY_SAVED(m_shellMass, MEMBER_FLOAT),
    ZEL_SENTRY_SAVED(m_shellDamage, MEMBER_FLOAT),
    ZEL_MEMBER_ACTION(SentryGun, ActivateGun),
    ZEL_MEMBER_ACTION(SentryGun, DeactivateGun),
    ZEL_MEMBER_ACTION(SentryGun, ToggleGun),
    ZEL_MEMBER_STATE(SentryGun, Inactive, 0),
    ZEL_MEMBER_STATE(SentryGun, Deactivate, 1),
    ZEL_MEMBER_STATE(SentryGun, Activate, 2),
    ZEL_MEMBER_STATE(SentryGun, Guard, 3),
};

#undef ZEL_SENTRY_SAVED

// Reads a finite number into out and limits it to a billion either way. A missing key, a type
// other than Float or a non-finite value leaves out untouched, so the caller has to set the
// default first.
bool SentryDefFloat(const ScriptDict& def, const char* key, float& out)
{
    float v = 0.0f;
    if (def.GetType(key) != ScriptValueType::Float || !def.GetFloat(key, v) || !std::isfinite(v))
        return false;
    out = std::clamp(v, -1e9f, 1e9f);
    return true;
}

// An effect entity of the definition "EffectEntity" bound to the bone, stopped.
EffectEntity* SentryEffect(SentryGun* gun, const char* effect, i32 bone)
{
    EffectEntity* fx = SpawnEffectEntity("EffectEntity");
    if (!fx)
        return nullptr;
    fx->SetFlags(ENTITY_ATTACHED_PART);
    // Without a name the entity stays empty; StateGuard fills the activity entity later, according
    // to what the gun is doing.
    if (effect)
        fx->CreateEffect(effect);
    fx->Stop();
    // A bone that was not found has a negative index, and the effect is then bound to bone 0.
    BaseEntity::BindChildToBone(gun, fx, std::max(bone, 0));
    return fx;
}

// The head's rotation: a positive yaw looks towards +x, a positive pitch up.
Matrix4 SentryHeadRotation(float yaw, float pitch)
{
    return Matrix4::RotationX(pitch * SENTRY_DEG) * Matrix4::RotationY(-yaw * SENTRY_DEG);
}

// Moves current towards ideal by at most step; true while it has not arrived.
bool SentryApproach(float& current, float ideal, float step)
{
    // A remainder within one step counts as arrived and is left alone, so the head does not swing
    // back and forth around its goal. With a step of 1, going from 10 to 12.5 gives 11, then 12,
    // and stops there.
    if (std::fabs(ideal - current) > step) {
        current += ideal > current ? step : -step;
        return true;
    }
    return false;
}

} // namespace

ClassDesc SentryGun::s_classDesc = {"SentryGun", sizeof(SentryGun), &CreateSentryGunObject, &zelUnk::Destroy,
                                    &BaseMonster::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc Disrupter::s_classDesc = {"Disrupter", sizeof(Disrupter), &CreateDisrupterObject, &zelUnk::Destroy,
                                    &SentryGun::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList SentryGun::s_members = {SENTRY_MEMBERS, sizeof(SENTRY_MEMBERS) / sizeof(SENTRY_MEMBERS[0]),
                                         "SentryGun", &BaseMonster::s_members};

BaseEntity* SentryGun::Create()
{
    MemoryTagScope tag("AI/Entities");
    // The nothrow form returns null when memory runs out, so the creator has to check the result.
    return new (std::nothrow) SentryGun;
}

BaseEntity* Disrupter::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) Disrupter;
}

SentryGun::SentryGun()
{
    SetClassDesc(&s_classDesc);
    // ENTITY_USABLE is what lets the player's TryUse consider the gun and reach Use, which
    // switches it off.
    SetFlags(ENTITY_DAMAGING | ENTITY_USABLE);
    m_muzzleLight.minRadius = 2.5f;
    m_muzzleLight.maxRadius = 3.5f;
    m_muzzleLight.outerRadius = 5.0f;
    // An emplacement guards whether or not anyone is near.
    m_ignoreDormant = true;
}

Disrupter::Disrupter()
{
    // The SentryGun constructor has already set its own descriptor, so this has to replace it for
    // the object to be known as a Disrupter.
    SetClassDesc(&s_classDesc);
}

SentryGun::~SentryGun()
{
    // The light and the three sounds kept in channels are ended with the gun. Pings and tail
    // sounds are started without keeping a channel, so they are not stopped here.
    EnableMuzzleLight(m_muzzleLight, false);
    m_loopSound.Stop();
    m_alarmSound.Stop();
    m_turnSound.Stop();
}

const MemberList* SentryGun::GetMembers() const
{
    return &s_members;
}

// Each value gets its default before the definition is read, because SentryDefFloat leaves it
// alone when the key is unusable. After that come the bones, the two effect entities and the start
// in Guard.
void SentryGun::Spawn(const ScriptDict& def)
{
    BaseMonster::Spawn(def);
    m_turningSpeed = 50.0f;
    SentryDefFloat(def, "turning_speed", m_turningSpeed);
    m_fireRate = 120.0f;
    SentryDefFloat(def, "fire_rate", m_fireRate);
    // ShotDue divides 60 by this rate, so zero must not get through. The limits of 1 and 600 give
    // between 60 and 0.1 seconds per shot.
    m_fireRate = std::clamp(m_fireRate, 1.0f, 600.0f);
    m_fireRange = 35.0f;
    SentryDefFloat(def, "fire_range", m_fireRange);
    m_timeoutFoundEnemy = 1.0f;
    SentryDefFloat(def, "found_enemy_timeout", m_timeoutFoundEnemy);
    m_timeoutLostEnemy = 1.0f;
    SentryDefFloat(def, "lost_enemy_timeout", m_timeoutLostEnemy);
    float dispersion = 0.1f;
    SentryDefFloat(def, "shot_dispersion", dispersion);
    // The definition gives degrees and the member holds radians: 0.1 becomes about 0.00175.
    m_shotDispersion = dispersion * SENTRY_DEG;
    m_shellSpeed = 800.0f;
    SentryDefFloat(def, "shell_speed", m_shellSpeed);
    m_shellMass = 0.03f;
    SentryDefFloat(def, "shell_mass", m_shellMass);
    m_shellDamage = 1.0f;
    SentryDefFloat(def, "shell_damage", m_shellDamage);

    m_yawBone = FindBone("yaw");
    m_barrelBone = FindBone("joint7");
    // The bone's resting place is kept here because Update replaces its whole matrix and needs the
    // original offset.
    if (m_yawBone >= 0)
        m_yawBind = GetBoneLocalMatrix(m_yawBone);
    if (const char* effect = HandWeaponDefText(this, "shoot_effect")) {
        effects::LoadEffect(effect);
        if (EffectEntity* fx = SentryEffect(this, effect, m_barrelBone))
            m_shootEffect = fx->GetId();
    }
    // Without its activity effect the gun skips every use of it.
    if (EffectEntity* fx = SentryEffect(this, nullptr, FindBone("joint8")))
        m_activityEffect = fx->GetId();
    // A gun that starts switched off is moved from Guard to Inactive later, in Load.
    m_thread.ChangeState("Guard", 0.0f, 0.0f);
    SetActivity(ANIM_ACTIVITY_IDLE, true, true);
}

// Launches a projectile entity where SentryGun::Fire traces a ray, so no damage is dealt here.
// ShotDue has already used up the interval, so a failed spawn costs that shot.
void Disrupter::Fire()
{
    if (!ShotDue())
        return;
    BaseEntity* e = EntityContainer::Get() ? EntityContainer::Get()->SpawnEntity("DisrupterProjectile", nullptr) : nullptr;
    if (!e)
        return;
    // The definition may create another class; such an entity is removed and does not count as a
    // shot.
    if (!IsGameClass(e, GameClass::DisrupterProjectile)) {
        e->Remove();
        return;
    }
    const Vec3 dir = RandomConeDir(m_curDir, m_shotDispersion);
    // The projectile gets the gun as its owner and shares its relationship group before it is
    // placed in the world.
    if (auto* owned = dynamic_cast<IOwnedProjectile*>(e))
        owned->SetProjectileOwner(GetId());
    e->SetRelationshipGroup(m_relationshipGroup);
    e->SetPositionDirection(GetEyePos(), dir);
    ++m_shotsFired;
}

// Loads the effects and sounds that the definition names and passes over absent keys. The muzzle
// flash is not among them, as Spawn loads it.
void SentryGun::Precache()
{
    BaseMonster::Precache();
    for (const char* key : {"ping_effect", "shoot_alarm_effect"})
        if (const char* effect = HandWeaponDefText(this, key))
            effects::LoadEffect(effect);
    for (const char* key : {"shoot_loop_sound", "shoot_tail_sound", "ping_sound", "activate_sound", "deactivate_sound",
                            "alarm_sound", "deploy_sound"})
        if (HandWeaponDefText(this, key))
            PrecacheDefSound(key);
}

bool SentryGun::Load(const XmlFileNode& node)
{
    if (!BaseEntity::Load(node))
        return false;
    // Tested after the base has read the node, since start_turned_off is a property set in the
    // map.
    if (m_startTurnedOff) {
        m_gunActive = false;
        RenderModel* model = GetModelData();
        const Sequence* close = model ? model->SelectWeightedSequence(SENTRY_CLOSE) : nullptr;
        // Shows the gun already closed: the closing sequence is put on its last frame and held
        // there at zero speed. A model without that sequence still goes to Inactive.
        if (close) {
            SetActivity(SENTRY_CLOSE, false, true);
            m_localTime = ANIM_LAST_FRAME_TIME;
            m_speedFactor = 0.0f;
            m_playOneFrame = true;
        }
        m_thread.ChangeState("Inactive", 0.0f, 0.0f);
    }
    return true;
}

EffectEntity* SentryGun::GetActivityEffect() const
{
    BaseEntity* e = m_activityEffect.GetEntity();
    // The handle may be empty, or may resolve to an entity of another class; both give null, so
    // callers test the result.
    return e && e->IsA(&EffectEntity::s_classDesc) ? static_cast<EffectEntity*>(e) : nullptr;
}

void SentryGun::Update()
{
    BaseMonster::Update();
    // The base update can end with the gun dead or removed, and its pose is then left as it is.
    if (IsDead() || HasFlags(ENTITY_REMOVED))
        return;
    // The head: the yaw bone turns and tilts on its bind placement.
    if (m_yawBone >= 0 && u32(m_yawBone) < m_boneCount) {
        Matrix4 pose = SentryHeadRotation(m_curYaw, m_curPitch);
        // Only the offset comes from the bind matrix. The rotation is entirely that of the head,
        // so it replaces what the animation gave this bone.
        pose.SetTranslation(m_yawBind.GetTranslation());
        SetBoneMatrixAndUpdate(m_yawBone, pose);
    }
    m_poseParameters[1] = m_curYaw;
    m_poseParameters[2] = m_curPitch;
}

// Works out the yaw and pitch, relative to the gun's base, that point at enemy, which must not be
// null. Beyond m_distToAttack it returns false and leaves yaw and pitch unchanged. It says nothing
// about the cone, which InCone tests separately.
bool SentryGun::AimAt(BaseEntity* enemy, float& yaw, float& pitch)
{
    const Vec3 eye = GetEyePos();
    Vec3 target;
    if (BaseCharacter* c = BaseCharacter::Cast(enemy))
        target = c->GetAimPoint();
    else
        target = enemy->GetBoundsCenter();
    const Vec3 d = target - eye;
    if (d.Length() > m_distToAttack)
        return false;
    const Matrix4& w = GetWorldMatrix();
    // The rows of the world matrix are the gun's axes, so the dot products turn the offset into
    // local coordinates, where forward is -z.
    const Vec3 local = SafeNormalize(Vec3(d.Dot(w.GetRow(0)), d.Dot(w.GetRow(1)), d.Dot(w.GetRow(2))));
    // A target equally far to the right and ahead has x equal to -z, which gives 45 degrees, just
    // at the edge of the cone.
    yaw = std::atan2(local.x, -local.z) / SENTRY_DEG;
    // Rounding can push a unit vector's y slightly past 1, where asin has no result, hence the
    // clamp. A y of 0.5 gives 30 degrees, too high for the cone.
    pitch = std::asin(std::clamp(local.y, -1.0f, 1.0f)) / SENTRY_DEG;
    return true;
}

bool SentryGun::InCone(float yaw, float pitch)
{
    return yaw >= -SENTRY_MAX_YAW && yaw <= SENTRY_MAX_YAW && pitch >= SENTRY_MIN_PITCH && pitch <= SENTRY_MAX_PITCH;
}

// Updates the wanted angles and the time the enemy was last in the cone. Turn must follow to move
// the head, and StateGuard reads the time to choose between alarm and search.
void SentryGun::TrackTarget()
{
    BaseEntity* enemy = GetEnemy();
    float yaw = 0.0f, pitch = 0.0f;
    if (!enemy || !HasAIFlags(AIF_ENEMY_VISIBLE) || !AimAt(enemy, yaw, pitch)) {
        // The wanted angles stay as they were, so the head keeps pointing where the enemy was last
        // tracked.
        m_targetVisible = false;
        return;
    }
    const bool inside = InCone(yaw, pitch);
    // An enemy outside the cone is still followed up to the edge: at 60 degrees the head goes to
    // 45, but inside is false and the time is not renewed.
    m_idealYaw = std::clamp(yaw, -SENTRY_MAX_YAW, SENTRY_MAX_YAW);
    m_idealPitch = std::clamp(pitch, SENTRY_MIN_PITCH, SENTRY_MAX_PITCH);
    if (inside)
        m_lastTimeSeenEnemy = EntityContainer::s_time;
    // The warning delay starts over each time the enemy comes into the cone, not while it remains
    // there.
    if (inside && !m_targetVisible)
        m_timeoutBeforeShoot = m_timeoutFoundEnemy;
    m_targetVisible = inside;
}

void SentryGun::TakeEnemyInReach()
{
    // The gun cannot move nearer to an enemy outside its cone or reach, so keeping that
    // one would keep it from ever firing again: the nearest known enemy it can aim at
    // takes its place.
    BaseEntity* current = GetEnemy();
    float yaw = 0.0f, pitch = 0.0f;
    // Without a current enemy nothing is chosen here; this replaces one that cannot be hit and
    // does not find a first one.
    if (!current || (AimAt(current, yaw, pitch) && InCone(yaw, pitch)))
        return;
    const Vec3 own = GetPosition();
    BaseEntity* best = nullptr;
    float bestDistance = 0.0f;
    for (u32 i = 0; i < m_candidates.GetCount(); ++i) {
        const EnemyCandidate& r = m_candidates.At(i);
        BaseEntity* e = r.stale ? nullptr : r.entity.GetEntity();
        // The flags also rule out a player inside a turret, who is hidden, and a turret nobody is
        // using, which is marked as not a target.
        if (!e || e == current || e->HasFlags(ENTITY_DEAD | ENTITY_HIDDEN | ENTITY_NOT_A_TARGET) || IsFriendOf(this, e))
            continue;
        // The line of sight is tested last, after the angle checks have ruled out what they can.
        if (!AimAt(e, yaw, pitch) || !InCone(yaw, pitch) || !HasLineOfSight(e))
            continue;
        const float d2 = own.DistanceSquared(e->GetPosition());
        if (!best || d2 < bestDistance) {
            best = e;
            bestDistance = d2;
        }
    }
    if (!best)
        return;
    // TrackTarget ignores an enemy that is not flagged visible, so the flags are set along with
    // it. StateGuard calls TrackTarget earlier in the pass, so aiming at the new enemy begins on
    // the next one.
    SetEnemy(best);
    SetEnemyLastKnownPos(best->GetPosition());
    SetAIFlag(AIF_ENEMY_VISIBLE, true);
    SetAIFlag(AIF_ENEMY_HIDDEN, false);
}

// Moves both angles by at most m_turningSpeed degrees per second and refreshes m_curDir, the
// direction of the shots. Returns true while either angle is still on its way, which
// StateDeactivate waits on.
bool SentryGun::Turn()
{
    const float step = m_turningSpeed * EntityContainer::s_frameTime;
    // The two results are stored separately so that both axes move in the same frame; joining the
    // calls with || would hold back the pitch until the yaw had finished.
    const bool yawTurning = SentryApproach(m_curYaw, m_idealYaw, step);
    const bool pitchTurning = SentryApproach(m_curPitch, m_idealPitch, step);
    if (m_barrelBone >= 0 && u32(m_barrelBone) < m_boneCount) {
        // The barrel after this frame's turn.
        const Matrix4 world = GetWorldMatrix();
        const Matrix4 head = SentryHeadRotation(m_curYaw, m_curPitch);
        // Taken from the new angles rather than from the bone, whose matrix is not written until
        // Update. At zero yaw and pitch this is the gun's own forward direction.
        m_curDir = SafeNormalize(world.TransformVector(-head.GetRow(2)));
    } else {
        m_curDir = GetDirection();
    }
    const bool turning = yawTurning || pitchTurning;
    if (turning) {
        // Started again only when it has run out, so the sound lasts for the whole turn without
        // being restarted each frame.
        if (!m_turnSound.IsPlaying()) {
            m_turnSound = PlayDefSound("deploy_sound", GetPosition());
            ++m_deploySounds;
        }
    } else {
        m_turnSound.Stop();
        m_turnSound = SoundChannel();
    }
    return turning;
}

// Turns m_shooting into sound, flash and light, so it has to run after the state has set that
// flag, and again on later passes for the tail sound and the switching off.
void SentryGun::UpdateShootSounds()
{
    if (m_shooting) {
        if (!m_loopSound.IsPlaying())
            m_loopSound = PlayDefSound("shoot_loop_sound", GetPosition());
        m_playTailSound = true;
    }
    const bool looping = m_loopSound.IsPlaying();
    // The loop is not cut when shooting stops; the tail waits until it is no longer playing, and
    // clearing the flag keeps the tail from being repeated.
    if (m_playTailSound && !looping) {
        PlayDefSound("shoot_tail_sound", GetPosition());
        m_playTailSound = false;
    }
    BaseEntity* flash = m_shootEffect.GetEntity();
    EffectEntity* fx = flash && flash->IsA(&EffectEntity::s_classDesc) ? static_cast<EffectEntity*>(flash) : nullptr;
    // While the gun fires (its loop sound plays, or it shoots with sound off) the flash
    // runs and the light flickers.
    if (looping || m_shooting) {
        // Start is called only when the flash is not already running, as this code is reached on
        // each pass while firing.
        if (fx && !fx->IsPlayed())
            fx->Start(false);
        const Vec3 muzzle = m_barrelBone >= 0 ? GetBoneMatrix(m_barrelBone).GetTranslation() : GetPosition();
        ShowMuzzleLight(m_muzzleLight, muzzle + Vec3(0.0f, 0.1f, 0.0f));
    } else {
        if (fx && fx->IsPlayed())
            fx->Stop();
        EnableMuzzleLight(m_muzzleLight, false);
    }
}

// Keeps the firing animation going on each call and returns true when the next shot may leave. A
// true result also books the following shot, so it must be asked once per attempt.
bool SentryGun::ShotDue()
{
    if (m_currentActivity != SENTRY_FIRE) {
        SetActivity(SENTRY_FIRE, false, true);
    } else {
        m_cycled = false;
        m_queuedCycleFlag = false;
    }
    const float now = EntityContainer::s_time;
    if (now < m_nextTimeToShoot)
        return false;
    // At 120 shots a minute the gap is 0.5 seconds, counted from now rather than from the planned
    // time: a shot due at 10.0 but fired at 10.01 puts the next at 10.51.
    m_nextTimeToShoot = now + 60.0f / m_fireRate;
    return true;
}

// Hits at once along a ray of m_fireRange, with a random spread around m_curDir. The tracer that
// follows is for show: damage has been dealt before it is launched.
void SentryGun::Fire()
{
    if (!ShotDue())
        return;
    const Vec3 origin = GetEyePos();
    const Vec3 dir = RandomConeDir(m_curDir, m_shotDispersion);
    TraceFilterShooter filter(this);
    TraceResult r;
    TraceHelpers::TraceLine(origin, origin + dir * m_fireRange, r, 3u, HAND_WEAPON_TRACE_GROUPS, &filter);
    float length = m_fireRange;
    if (r.hitCount > 0) {
        BaseEntity* hit = r.entity ? dynamic_cast<BaseEntity*>(r.entity) : nullptr;
        // Mass times speed: the defaults of 0.03 and 800 give a push of 24 along the shot.
        const Vec3 impulse = dir * (m_shellMass * m_shellSpeed);
        PushShotActor(r.actor, hit, impulse, r.point, this);
        // The actor may belong to no entity, as with plain scenery; bone 0 is then used. The push
        // and the impact effect still apply, and only the damage needs an entity.
        const int bone = hit && r.actor ? hit->GetActorBone(r.actor) : 0;
        if (const char* impact = HandWeaponDefText(this, "impact_type")) {
            PlayMaterialImpact(r.shape ? r.shape->GetMaterial() : 0, r.point, r.normal, impact, hit, bone, 7u);
        } else {
            ZEL_LOG_ERROR("'%s': no impact_type", GetName() ? GetName() : (GetDefName() ? GetDefName() : ""));
        }
        if (hit) {
            DamageInfo info;
            info.InitWithDirection(this, this, r.point, dir, m_shellDamage, DMG_BULLET);
            hit->TakeDamage(info);
        }
        // Shortens the tracer so that it ends at the point of impact instead of flying the full
        // range.
        length = r.distance;
    }
    Tracer::Launch(origin, dir, m_shellSpeed, length);
    ++m_shotsFired;
}

// ---- states ------------------------------------------------------------------------------

i32 SentryGun::StateInactive(StateRecord*)
{
    // The state never ends by itself; ActionActivateGun takes the gun out of it.
    return SENTRY_WAIT;
}

// Opens the gun and holds fire until that animation is over, then hands over to Guard.
i32 SentryGun::StateActivate(StateRecord* s)
{
    m_shooting = false;
    if (s->stage == 0) {
        PlayDefSound("activate_sound", GetPosition());
        SetActivity(SENTRY_OPEN, false, true);
        return SENTRY_GO_STAGE1;
    }
    if (s->stage == 1) {
        // Having no activity counts as finished too, so a gun without a running opening animation
        // does not get stuck here.
        if (m_currentActivity == ANIM_ACTIVITY_NONE || m_lastFrame)
            m_thread.ChangeState("Guard", 0.0f, 0.0f);
        return SENTRY_WAIT;
    }
    return SENTRY_DONE;
}

// Brings the head back to the centre and lets the firing sound run out before closing. At the
// default 50 degrees per second, a head at 45 degrees needs about 0.9 seconds.
i32 SentryGun::StateDeactivate(StateRecord* s)
{
    if (s->stage == 0) {
        m_shooting = false;
        m_idealYaw = m_idealPitch = 0.0f;
        EnableMuzzleLight(m_muzzleLight, false);
        SetActivity(ANIM_ACTIVITY_IDLE, false, true);
        return SENTRY_GO_STAGE1;
    }
    if (s->stage == 1) {
        // Called on each waiting pass, so the tail sound still plays and the flash goes out when
        // the loop ends.
        UpdateShootSounds();
        const bool turning = Turn();
        if (turning || m_loopSound.IsPlaying())
            return SENTRY_WAIT;
        if (EffectEntity* fx = GetActivityEffect()) {
            fx->Stop();
            // Without this reset, StateGuard would take the ping effect to be running after the
            // next activation and would not start it.
            m_curActivityEffect = 0;
        }
        SetActivity(SENTRY_CLOSE, false, true);
        PlayDefSound("deactivate_sound", GetPosition());
        m_thread.ChangeState("Inactive", 0.0f, 0.0f);
        return SENTRY_DONE;
    }
    return SENTRY_DONE;
}

// The gun's working state. Tracking comes before turning, and turning before firing, so a shot
// uses this frame's direction. An enemy seen within m_timeoutLostEnemy keeps the alarm branch
// running, so firing goes on briefly after it is lost.
i32 SentryGun::StateGuard(StateRecord* s)
{
    EffectEntity* activity = GetActivityEffect();
    if (s->stage == 0) {
        if (activity && m_curActivityEffect != SENTRY_EFFECT_PING) {
            if (const char* ping = HandWeaponDefText(this, "ping_effect")) {
                activity->CreateEffect(ping);
                activity->Start(false);
            }
            // Recorded even when the definition names no effect, so the key is not looked up again
            // on each pass.
            m_curActivityEffect = SENTRY_EFFECT_PING;
        }
        return SENTRY_GO_STAGE1;
    }
    if (s->stage != 1)
        return SENTRY_DONE;
    const float now = EntityContainer::s_time;
    TrackTarget();
    Turn();
    if (now - m_lastTimeSeenEnemy < m_timeoutLostEnemy) {
        if (activity && m_curActivityEffect != SENTRY_EFFECT_ALARM) {
            if (const char* alarm = HandWeaponDefText(this, "shoot_alarm_effect")) {
                activity->CreateEffect(alarm);
                activity->Start(false);
            }
            m_curActivityEffect = SENTRY_EFFECT_ALARM;
        }
        // The delay set by TrackTarget runs down by frame time with the alarm sounding: at 0.02
        // seconds a frame, one second takes about 50 passes. Fire follows once it is used up.
        if (m_timeoutBeforeShoot > 0.0f) {
            m_timeoutBeforeShoot -= EntityContainer::s_frameTime;
            m_shooting = false;
            if (!m_alarmSound.IsPlaying())
                m_alarmSound = PlayDefSound("alarm_sound", GetPosition());
        } else {
            m_shooting = true;
            Fire();
        }
        // Moved forward on each alarmed pass, so the first ping comes 1.5 seconds after the last
        // of them.
        m_nextPingTime = now + 1.5f;
    } else {
        m_shooting = false;
        // Tried only once the current enemy has been out of the cone long enough, so a short loss
        // does not change the target.
        TakeEnemyInReach();
        if (activity && m_curActivityEffect != SENTRY_EFFECT_PING) {
            if (const char* ping = HandWeaponDefText(this, "ping_effect")) {
                activity->CreateEffect(ping);
                activity->Start(false);
            }
            m_curActivityEffect = SENTRY_EFFECT_PING;
        }
        if (now >= m_nextPingTime) {
            // The random part runs from 0 to about 0.2, so pings are 1.0 to 1.2 seconds apart and
            // several guns do not keep sounding in step.
            m_nextPingTime = now + 1.0f + float(Rand() % 32768) * 6.1037e-6f;
            PlayDefSound("ping_sound", GetPosition());
        }
        if (m_currentActivity != ANIM_ACTIVITY_IDLE) {
            SetActivity(ANIM_ACTIVITY_IDLE, false, true);
        } else {
            m_cycled = false;
            m_queuedCycleFlag = false;
        }
    }
    // Comes last because both branches above have by then settled m_shooting for this pass.
    UpdateShootSounds();
    return SENTRY_WAIT;
}

// ---- actions and use ---------------------------------------------------------------------

void SentryGun::ActionActivateGun(ActionCall*)
{
    // Ignored when the gun is already on or dead. The flag changes at once although opening takes
    // time, so a second call during the animation does not start it over.
    if (m_gunActive || IsDead())
        return;
    m_gunActive = true;
    m_thread.ChangeState("Activate", 0.0f, 0.0f);
}

void SentryGun::ActionDeactivateGun(ActionCall*)
{
    if (!m_gunActive || IsDead())
        return;
    // Cleared before the gun has closed, so it can be activated again while Deactivate is still
    // turning the head back.
    m_gunActive = false;
    m_thread.ChangeState("Deactivate", 0.0f, 0.0f);
}

void SentryGun::ActionToggleGun(ActionCall* call)
{
    if (m_gunActive)
        ActionDeactivateGun(call);
    else
        ActionActivateGun(call);
}

void SentryGun::Use(BaseEntity*, BaseEntity*, int)
{
    // Use only switches the gun off, and a repeated use has no effect; turning it on again takes
    // the activate or toggle action. The null argument is fine because the action does not read
    // it.
    ActionDeactivateGun(nullptr);
}

void SentryGun::OnDeath(const DamageInfo& damage)
{
    // The light and the firing loop are ended before the base class handles the death, as Update
    // returns early for a dead gun.
    EnableMuzzleLight(m_muzzleLight, false);
    m_loopSound.Stop();
    BaseMonster::OnDeath(damage);
}

// ---- a rigid body, not a character controller -----------------------------------------------

bool SentryGun::CreatePhysics()
{
    // This and the physics methods below name BaseEntity directly and so pass over BaseMonster.
    // They have to stay together: a body created by one class and moved or destroyed by the other
    // would not match.
    return BaseEntity::CreatePhysics();
}

void SentryGun::DestroyPhysics()
{
    BaseEntity::DestroyPhysics();
}

int SentryGun::GetActors(PhysicsActor** out, int capacity)
{
    return BaseEntity::GetActors(out, capacity);
}

// Fire asks the entity it hit for this bone in order to place the impact; for a gun that is hit,
// the answer comes from its rigid body.
int SentryGun::GetActorBone(PhysicsActor* actor)
{
    return BaseEntity::GetActorBone(actor);
}

void SentryGun::SyncFromActor(PhysicsActor* actor)
{
    BaseEntity::SyncFromActor(actor);
}

void SentryGun::UpdatePhysicsPose()
{
    BaseEntity::UpdatePhysicsPose();
}

void SentryGun::MovePhysicsPose()
{
    BaseEntity::MovePhysicsPose();
}

void SentryGun::MovePhysicsPoseIf(u32* flags)
{
    BaseEntity::MovePhysicsPoseIf(flags);
}

} // namespace zel::ai
