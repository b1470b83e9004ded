// The mounted turret: operator, aim, quadrants, heat, shots from the firing animation.
#include "game/weapons/Turret.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/DebugPrimitives.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/FeedbackManager.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "game/entities/PlayerCharacter.h"
#include "game/entities/SaveRecord.h"
#include "game/weapons/BlastWave.h"
#include "game/weapons/Gun.h"
#include "game/weapons/Tracer.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkActor.h"
#include "rendersystem/Pins.h"
#include "script/ScriptObject.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

// Gates the drawing alone. DebugDrawAim still runs its trace at 0, because m_looksAtEnemy comes
// from that trace.
CVar cl_debugTurretAim("cl_debugTurretAim", CVAR_INT, "0", CVAR_NOSAVE, 0, 1);

namespace {

constexpr float TURRET_DEG_TO_RAD = 0.017453292f;
constexpr float TURRET_PI = 3.14159265f;
constexpr u32 TURRET_MAX_DEBUG_LINES = 300;
// Base of a run of activities, one per barrel: SetFiring adds the current barrel index, so barrels
// 0 to 3 map to 20 to 23.
constexpr i32 TURRET_ACTIVITY_STAND_ATTACK = 20;
// Sequence event kinds ai_attack1..ai_attack4.
constexpr i32 TURRET_EVENT_FIRST_BARREL = 7;

zelUnk* CreateTurretObject()
{
    return new (std::nothrow) Turret();
}

// Argument 0 is the script object itself. The result can be null, so each binding below tests it
// before use.
Turret* TurretSelf(IScriptCall& call)
{
    return static_cast<Turret*>(call.GetObject(0, &Turret::s_classDesc));
}

// The quadrant is not checked here because SetQuadrant clamps it: a script passing 7 gets quadrant
// 3. The number returned by these bindings matches the results they push, 0 for the void ones and
// 1 for the getters.
int Script_TurretSetQuadrant(IScriptCall& call)
{
    Turret* t = TurretSelf(call);
    const int q = call.GetInt(1);
    if (t)
        t->SetQuadrant(q);
    return 0;
}

int Script_TurretTurnRight(IScriptCall& call)
{
    if (Turret* t = TurretSelf(call))
        t->TurnRight();
    return 0;
}

int Script_TurretTurnLeft(IScriptCall& call)
{
    if (Turret* t = TurretSelf(call))
        t->TurnLeft();
    return 0;
}

// Pushes false for a null turret, so the script still receives the one result that the return
// value announces.
int Script_TurretIsOverHeat(IScriptCall& call)
{
    Turret* t = TurretSelf(call);
    call.PushBool(t && t->m_overheated);
    return 1;
}

int Script_TurretGetHeatValue(IScriptCall& call)
{
    Turret* t = TurretSelf(call);
    call.PushFloat(t ? t->m_heat : 0.0f);
    return 1;
}

// Reports what the last DebugDrawAim call stored. No trace is made here, so the answer is as old
// as that call.
int Script_TurretIsLookAtEnemy(IScriptCall& call)
{
    Turret* t = TurretSelf(call);
    call.PushBool(t && t->m_looksAtEnemy);
    return 1;
}

// ClassDesc takes this table without a length, so the row of nulls must stay last. TURRET_MEMBERS
// below has no such row, as its count is passed along with it.
const ScriptMethodRecord TURRET_METHODS[] = {
    {"SetQuadrant", &Script_TurretSetQuadrant, "void", "int SectorId", "Turns the turret to the view quadrant 0..3"},
    {"TurnRight", &Script_TurretTurnRight, "void", "", "Turns the turret one quadrant right"},
    {"TurnLeft", &Script_TurretTurnLeft, "void", "", "Turns the turret one quadrant left"},
    {"IsOverHeat", &Script_TurretIsOverHeat, "bool", "", "True while the turret is overheated"},
    {"GetHeatValue", &Script_TurretGetHeatValue, "float", "", "Returns the heat, 0 to 1"},
    {"IsLookAtEnemy", &Script_TurretIsLookAtEnemy, "bool", "", "True when the turret aims at an enemy"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const MemberInfo TURRET_MEMBERS[] = {
    ZEL_MEMBER_OUTPUT(Turret, m_equipEvent, "OnEquip"),
};

// Turns a null name into an empty string, since the result is passed to %s in the log messages.
const char* TurretDefName(const BaseEntity* e)
{
    return e->GetDefName() ? e->GetDefName() : "";
}

// Brings an angle back into -pi..pi with a single correction, which is enough while the input lies
// within three pi of zero. For example 3.5 becomes 3.5 - 6.283 = -2.783.
float TurretWrapAngle(float a)
{
    if (a > TURRET_PI)
        a -= 2.0f * TURRET_PI;
    else if (a < -TURRET_PI)
        a += 2.0f * TURRET_PI;
    return a;
}

// Moves v towards zero by step and lands exactly on zero instead of swinging past it: with step
// 0.02, 0.05 goes to 0.03, 0.01, then 0.
float TurretToward(float v, float step)
{
    if (v > step)
        return v - step;
    if (v < -step)
        return v + step;
    return 0.0f;
}

BaseEntity* TurretEntityOf(IPhysicsOwner* owner)
{
    return EntityOfOwner(owner);
}

// Decides by class alone. Relationship groups play no part, so a friendly human counts here too,
// while FireFromJoint does its own friend test before dealing damage.
bool TurretIsEnemyKind(const BaseEntity* e)
{
    return e && (IsGameClass(e, GameClass::Wheeled) || IsGameClass(e, GameClass::Helicopter) ||
                 IsGameClass(e, GameClass::HumanEntity));
}

// Sets both motors to one constant level, which stays until it is written again; SetFiring(false)
// and Remove rely on a call with 0 to end the rumble.
void SetTurretMotors(float force)
{
    if (FeedbackManager* f = FeedbackManager::Get()) {
        // The clamp comes before the cast because a float outside the u16 range has no defined
        // conversion. A force of 0.5 gives 32767.
        const u16 speed = u16(std::clamp(force, 0.0f, 1.0f) * 65535.0f);
        f->constantLeft = speed;
        f->constantRight = speed;
    }
}

} // namespace

ClassDesc Turret::s_classDesc = {"Turret", sizeof(Turret), &CreateTurretObject, &zelUnk::Destroy,
                                 &AnimatedEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, TURRET_METHODS};

const MemberList Turret::s_members = {TURRET_MEMBERS, sizeof(TURRET_MEMBERS) / sizeof(TURRET_MEMBERS[0]), "Turret",
                                      &AnimatedEntity::s_members};

BaseEntity* Turret::Create()
{
    return new (std::nothrow) Turret();
}

// The angle defaults are written in degrees and stored in radians. Spawn replaces just those whose
// keys are present in the definition.
Turret::Turret()
    : m_shotDispersion(5.0f * TURRET_DEG_TO_RAD), m_minPitch(-45.0f * TURRET_DEG_TO_RAD),
      m_maxPitch(45.0f * TURRET_DEG_TO_RAD), m_maxYaw(180.0f * TURRET_DEG_TO_RAD)
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_UPDATING;
}

// Switches the muzzle light off here as well as in Remove, which covers a turret destroyed without
// Remove being called.
Turret::~Turret()
{
    ActionList::Clear(m_equipEvent);
    EnableMuzzleLight(m_muzzleLight, false);
}

const MemberList* Turret::GetMembers() const
{
    return &s_members;
}

// Finds the joints, reads the definition, then builds one shot effect per barrel. The order
// matters: without a model there are no joints to look up, so it returns early with the
// constructor's tuning values, and the effects need the joint list to be complete.
void Turret::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    const char* name = TurretDefName(this);
    if (!GetModelData()) {
        ZEL_LOG_ERROR("%s: model not set", name);
        return;
    }
    static const char* const JOINTS[TURRET_MAX_FIRE_JOINTS] = {"Fire01", "Fire02", "Fire03", "Fire04"};
    m_fireJointCount = 0;
    // Stops at the first missing name, so the list has no gaps and index k is always barrel k + 1.
    // A model with Fire01 and Fire03 but no Fire02 ends up with one barrel.
    for (const char* joint : JOINTS) {
        const int bone = FindBone(joint);
        if (bone < 0)
            break;
        m_fireJoints[m_fireJointCount++] = bone;
    }
    if (m_fireJointCount == 0)
        ZEL_LOG_ERROR("%s: Can't find fire joints ('%s'), turret can't fire", name, JOINTS[0]);
    else
        m_currentFireJoint = m_fireJointCount - 1;
    m_rotJoint = FindBone("Rot");
    if (m_rotJoint < 0)
        ZEL_LOG_ERROR("%s: Can't find rot joint ('%s'), turret can't turn", name, "Rot");
    // A model without a separate Aim joint pitches and yaws on Rot. UpdateJoints recognises this
    // by the two indices being equal.
    m_aimJoint = FindBone("Aim");
    if (m_aimJoint < 0)
        m_aimJoint = m_rotJoint;

    float v = 0.0f;
    if (WeaponReadFloat(def, "max_pitch", v))
        m_maxPitch = v * TURRET_DEG_TO_RAD;
    if (WeaponReadFloat(def, "min_pitch", v))
        m_minPitch = v * TURRET_DEG_TO_RAD;
    // std::clamp requires its low bound not to exceed the high one, hence the std::min. With
    // min_pitch 30 and max_pitch 10 both bounds become 10 and the pitch is held there. Clamping
    // now also moves the starting pitch into a range that excludes it.
    m_pitch = std::clamp(m_pitch, std::min(m_minPitch, m_maxPitch), m_maxPitch);
    // The limit is applied as -m_maxYaw..m_maxYaw, so a negative value would turn the bounds
    // round; fabs prevents that.
    if (WeaponReadFloat(def, "max_yaw", v))
        m_maxYaw = std::fabs(v) * TURRET_DEG_TO_RAD;
    // "firing_rate" is read by the definition only: the firing animation sets the cadence.
    if (WeaponReadFloat(def, "shot_dispersion", v))
        m_shotDispersion = v * TURRET_DEG_TO_RAD;
    WeaponReadFloat(def, "firing_range", m_firingRange);
    m_firingRange = std::clamp(m_firingRange, 0.0f, 10000.0f);
    WeaponReadFloat(def, "shell_speed", m_shellSpeed);
    WeaponReadFloat(def, "shell_mass", m_shellMass);
    WeaponReadFloat(def, "shell_damage", m_shellDamage);
    WeaponReadFloat(def, "quadrant_change_speed", m_quadrantChangeSpeed);
    // Heat runs from 0 to 1, so this is the share gained per second: 0.25 overheats after four
    // seconds of steady fire. A negative value would cool the gun while firing, hence the lower
    // bound.
    if (WeaponReadFloat(def, "heat_speed", v))
        m_heatSpeed = std::clamp(v, 0.0f, 10.0f);
    if (WeaponReadFloat(def, "cool_speed", v))
        m_coolSpeed = std::clamp(v, 0.0f, 10.0f);
    // The heat level at which an overheated turret may fire again: with 0.3 it has to cool from 1
    // to 0.3 first.
    if (WeaponReadFloat(def, "cool_percent", v))
        m_coolPercent = std::clamp(v, 0.0f, 1.0f);
    if (WeaponReadFloat(def, "feedback_force", v))
        m_feedbackForce = std::clamp(v, 0.0f, 1.0f);

    const char* effect = WeaponDefString(this, "shot_effect");
    if (m_fireJointCount == 0 || !effect)
        return;
    effects::LoadEffect(effect);
    // Effect k belongs to fire joint k, and FireFromJoint indexes both arrays with the same
    // number. Leaving the loop at the first failure keeps that pairing, as skipping one would
    // shift the later effects.
    for (u32 k = 0; k < m_fireJointCount; ++k) {
        EffectEntity* fx = SpawnEffectEntity("EffectEntity");
        if (!fx) {
            // A save being restored brings its own entities and lets no spawn make more:
            // the shot effects come back through the record (LoadBinary).
            if (!EntityContainer::RestoringSave())
                ZEL_LOG_ERROR("'%s' Can't spawn shot effects", name);
            break;
        }
        fx->SetFlags(ENTITY_GUN_PART);
        fx->CreateEffect(effect);
        // The effect waits, stopped, on its bone until FireFromJoint starts it, so no effect
        // entity has to be spawned per shot.
        fx->Stop();
        BindChildToBone(this, fx, m_fireJoints[k]);
        // An id is kept, not a pointer, so FireFromJoint can notice that the effect entity has
        // gone.
        m_shotEffects[m_shotEffectCount++] = fx->GetId();
    }
}

// Sounds are precached by their definition key, effects by the name found under the key. Keys
// absent from the definition are passed over.
void Turret::Precache()
{
    AnimatedEntity::Precache();
    for (const char* key : {"loop_sound", "tail_sound", "overheat_sound"})
        if (WeaponDefString(this, key))
            PrecacheGlobalDefSound(key);
    for (const char* key : {"shot_effect", "overheat_effect"})
        if (const char* effect = WeaponDefString(this, key))
            effects::LoadEffect(effect);
}

// Widens the bounds to a square centred on the origin, using the largest x or z extent, so a
// quarter turn to another quadrant leaves the footprint unchanged. A box with x -1..2 and z
// -0.5..3 becomes -3..3 on both axes; the height stays as it was.
bool Turret::PostSpawn()
{
    const bool ok = AnimatedEntity::PostSpawn();
    const Vec3* box = GetBoundingBox();
    const float m = std::max({std::fabs(box[0].x), std::fabs(box[1].x), std::fabs(box[0].z), std::fabs(box[1].z)});
    SetLocalBounds(Vec3(-m, box[0].y, -m), Vec3(m, box[1].y, m));
    return ok;
}

// Takes a null operator as leaving: firing stops and OnEquip does not fire, while the relationship
// group taken from the last operator stays in place. The operator is held by id, so Update can
// tell when that entity no longer exists.
void Turret::SetOperator(BaseEntity* op)
{
    m_operator = op ? op->GetId() : EntityId();
    if (!op) {
        SetFiring(false);
        return;
    }
    SetRelationshipGroup(op->m_relationshipGroup);
    ActionList::FireForEntity(m_equipEvent, op, this);
}

// Starts or stops firing, but makes no shot itself. Pressing is refused while overheated and until
// TURRET_SHOT_GAP has passed since the last shot, so quick tapping cannot beat the animation's
// rate; releasing is never refused.
void Turret::SetFiring(bool pressed)
{
    if (pressed && (m_overheated || (!m_firing && EntityContainer::s_time <= m_lastShotTime + TURRET_SHOT_GAP)))
        return;
    // The trigger state may be reported repeatedly. Returning when nothing changes keeps the
    // activity from being restarted by each call.
    if (pressed == m_firing)
        return;
    m_firing = pressed;
    if (pressed) {
        SetTurretMotors(m_feedbackForce);
        // The events of this animation reach HandleSequenceEvent, and that is where the shots are
        // made.
        ChangeActivity(ANIM_ACTIVITY_FIRE, true, false);
        return;
    }
    SetTurretMotors(0.0f);
    // Picks the idle pose that belongs to the next barrel: m_currentFireJoint 2 asks for activity
    // 22. A model without that activity falls back to 20.
    i32 idle = TURRET_ACTIVITY_STAND_ATTACK + i32(std::min(m_currentFireJoint, TURRET_MAX_FIRE_JOINTS - 1));
    if (RenderModel* model = GetModelData(); model && !model->HasActivity(idle))
        idle = TURRET_ACTIVITY_STAND_ATTACK;
    ChangeActivity(idle, true, false);
}

// Adds yaw and pitch offsets in radians and returns the aim joint's matrix, whether or not the
// input was used. Input is ignored when the frame time is zero. Non-finite values are kept out
// because a NaN passes through std::clamp and would stay in the stored angles for good.
Matrix4 Turret::ApplyAimInput(float yaw, float pitch)
{
    if (m_rotJoint < 0)
        return GetWorldMatrix();
    if (EntityContainer::s_frameTime != 0.0f && (yaw != 0.0f || pitch != 0.0f) && std::isfinite(yaw) &&
        std::isfinite(pitch)) {
        // Wrapping before clamping lets a turret with a 180 degree limit go all the way round: 3.1
        // + 0.1 wraps to about -3.083. With a 90 degree limit, 1.5 + 0.2 simply stops at 1.571.
        m_yaw = std::clamp(TurretWrapAngle(m_yaw + yaw), -m_maxYaw, m_maxYaw);
        m_pitch = std::clamp(m_pitch + pitch, std::min(m_minPitch, m_maxPitch), m_maxPitch);
        UpdateJoints();
    }
    return GetBoneMatrix(m_aimJoint);
}

// Shared by the aim check and the shots, so both see the same collision groups and range. The
// direction must have unit length, or the trace would not end at m_firingRange. The filter is
// built with this turret so that the trace can leave the shooter out.
bool Turret::TraceAim(const Vec3& from, const Vec3& d, TraceResult& out)
{
    TraceFilterShooter filter(this);
    TraceHelpers::TraceLine(from, from + d * m_firingRange, out, 3u, TURRET_TRACE_GROUPS, &filter);
    return out.hitCount > 0;
}

// Does more than draw: it refreshes m_looksAtEnemy, which scripts read, before the debug variable
// is tested. A miss gives a null entity and so clears the flag.
void Turret::DebugDrawAim(const Matrix4& aim)
{
    const Vec3 from = aim.GetTranslation();
    // Forward is the negated third row of the matrix, the same convention FireFromJoint uses.
    const Vec3 d = -aim.GetRow(2);
    TraceResult r;
    BaseEntity* hit = TraceAim(from, d, r) ? TurretEntityOf(r.entity) : nullptr;
    m_looksAtEnemy = TurretIsEnemyKind(hit);
    if (cl_debugTurretAim.GetInt() == 0 || r.hitCount == 0)
        return;
    const u32 colour = m_looksAtEnemy ? 0xFFFF0000u : 0xFFFFFFFFu;
    if (hit) {
        const Vec3* box = hit->GetBoundingBox();
        DebugPrimitives::AddAabb(box[0], box[1], hit->GetWorldMatrix(), colour, 0.0f);
    }
    if (DebugPrimitives::GetCount() < TURRET_MAX_DEBUG_LINES)
        DebugPrimitives::AddLine(from, r.point, 0.0f, colour);
}

// Stores the goal only; Update then blends m_quadrantRotation towards it. Values are clamped and
// do not wrap, so -1 gives 0, not 3.
void Turret::SetQuadrant(i32 quadrant)
{
    m_quadrant = std::clamp(quadrant, 0, 3);
}

// Yaw drops to zero at once, but the quadrant still turns gradually, since m_quadrantRotation is
// left to Update. Pitch is untouched.
void Turret::ResetYaw(i32 quadrant)
{
    m_yaw = 0.0f;
    SetQuadrant(quadrant);
    if (m_rotJoint >= 0)
        UpdateJoints();
}

// Rows are the axes here, so the leftmost factor applies first: pitch, then yaw, then quadrant.
// With one joint all three go into it. With two, Rot gets yaw and quadrant and Aim gets pitch,
// which combines to the same result when Aim hangs below Rot.
void Turret::UpdateJoints()
{
    if (m_rotJoint < 0)
        return;
    const Matrix4 y = Matrix4::RotationY(m_yaw);
    const Matrix4 x = Matrix4::RotationX(m_pitch);
    const Matrix4 q = m_quadrantRotation.ToMatrix();
    if (m_aimJoint == m_rotJoint) {
        Matrix4 m = x * y * q;
        // Only the rotation is replaced. The bone's own offset is put back, or the joint would
        // jump to its parent's origin.
        m.SetTranslation(GetBoneLocalMatrix(m_rotJoint).GetTranslation());
        SetBoneMatrixAndUpdate(m_rotJoint, m);
        return;
    }
    Matrix4 rot = y * q;
    rot.SetTranslation(GetBoneLocalMatrix(m_rotJoint).GetTranslation());
    SetBoneMatrixAndUpdate(m_rotJoint, rot);
    Matrix4 aim = x;
    aim.SetTranslation(GetBoneLocalMatrix(m_aimJoint).GetTranslation());
    SetBoneMatrixAndUpdate(m_aimJoint, aim);
}

// Heats while firing and cools otherwise, once the shot gap has passed. The overheated flag is set
// at 1 and cleared only at m_coolPercent, so the turret cannot flicker between firing and locked
// around a single limit.
void Turret::UpdateHeat(float dt)
{
    if (m_firing) {
        m_heat += m_heatSpeed * dt;
        if (m_heat >= 1.0f) {
            m_heat = 1.0f;
            m_overheated = true;
            // Clears m_firing, so the next frame takes the cooling branch and the sound and
            // effects below are started once per overheating.
            SetFiring(false);
            if (const char* sound = WeaponDefString(this, "overheat_sound"); sound && SoundSystem::Get())
                PlaySoundScript(sound, GetPosition(), false, 1.0f, 1.0f, GetLinearVelocity());
            if (const char* effect = WeaponDefString(this, "overheat_effect"))
                for (u32 k = 0; k < m_fireJointCount; ++k)
                    if (EffectEntity* fx = SpawnStartedEffectEntity("EffectEntity", effect, true))
                        BindChildToBone(this, fx, m_fireJoints[k]);
        }
    } else if (EntityContainer::s_time >= m_lastShotTime + TURRET_SHOT_GAP) {
        m_heat -= m_coolSpeed * dt;
        // Spawn limits cool_percent to at least 0, so heat that drops below zero always gets here
        // and is set back to 0.
        if (m_heat <= m_coolPercent) {
            m_heat = std::max(m_heat, 0.0f);
            m_overheated = false;
        }
    }
    if (m_renderEntity) {
        // The pin and the user value hand the heat to the renderer; the pin is on for as long as
        // any heat is left.
        m_renderEntity->SetPin(rend::PIN_USER0, m_heat > 0.0f ? 1 : 0);
        m_renderEntity->SetUserFloat(0, m_heat);
    }
}

// The base update comes first because it may pose the joints or remove the entity. Then come the
// quadrant blend, heat, the return to rest and the joints, and last the firing sound and light,
// which depend on whether UpdateHeat has just stopped the fire.
void Turret::Update()
{
    const float dt = EntityContainer::s_frameTime;
    AnimatedEntity::Update();
    if (HasFlags(ENTITY_REMOVED))
        return;
    if (m_rotJoint >= 0) {
        // A share of the remaining turn, not a fixed angle, so the movement slows near its goal.
        // The clamp keeps a long frame from overshooting.
        const float t = std::clamp(m_quadrantChangeSpeed * dt, 0.0f, 1.0f);
        // A quaternion holds half the angle: quadrant 1 is a 90 degree turn, so half is 45 degrees
        // and w is 0.7071.
        const float half = float(m_quadrant) * 0.25f * TURRET_PI;
        const Quaternion target(0.0f, std::sin(half), 0.0f, std::cos(half));
        // Comparing w is enough to tell the goals apart: for quadrants 0 to 3 it is 1, 0.7071, 0
        // and -0.7071.
        if (std::fabs(m_quadrantRotation.w - target.w) > 0.0001f)
            m_quadrantRotation = Quaternion::Slerp(m_quadrantRotation, target, t);
    }
    UpdateHeat(dt);
    // An unmanned turret goes back to quadrant 0 and level aim. The step is dt, so the angles
    // shrink by one radian a second and a yaw of 0.5 takes half a second.
    if (!m_operator.GetEntity() &&
        (m_quadrant != 0 || std::fabs(m_pitch) > 0.01f || std::fabs(m_yaw) > 0.01f)) {
        m_quadrant = 0;
        m_pitch = TurretToward(m_pitch, dt);
        m_yaw = TurretToward(m_yaw, dt);
    }
    // The animation may have posed the joints: the aim is laid over it every frame.
    UpdateJoints();
    if (m_firing) {
        // Also restarts the loop if its channel has ended while firing goes on. Once it plays,
        // only position and velocity are updated.
        if (!m_loopChannel.IsPlaying()) {
            if (const char* sound = WeaponDefString(this, "loop_sound"); sound && SoundSystem::Get()) {
                m_loopChannel = PlaySoundScript(sound, GetPosition(), true, 1.0f, 1.0f, GetLinearVelocity());
                m_loopPlaying = true;
            }
        } else {
            m_loopChannel.Set3DAttributes(GetPosition(), GetLinearVelocity());
        }
        return;
    }
    // m_loopPlaying remembers that a loop was started, so the tail sound plays once after a burst
    // and not on each idle frame.
    if (m_loopPlaying) {
        m_loopChannel.Stop();
        m_loopChannel = SoundChannel();
        if (const char* sound = WeaponDefString(this, "tail_sound"); sound && SoundSystem::Get())
            PlaySoundScript(sound, GetPosition(), false, 1.0f, 1.0f, GetLinearVelocity());
        m_loopPlaying = false;
    }
    EnableMuzzleLight(m_muzzleLight, false);
}

// Firing is stopped before the entity goes, as this is what sets the motors back to zero; Update
// would no longer get the chance.
void Turret::Remove()
{
    m_loopChannel.Stop();
    SetFiring(false);
    m_animSound.Stop();
    EnableMuzzleLight(m_muzzleLight, false);
    BaseEntity::Remove();
}

// Reacts only to the current player's character, and only if that player is not already at a
// turret.
void Turret::Use(BaseEntity* activator, BaseEntity*, int)
{
    IPlayerCharacter* pc = IPlayerCharacter::GetCurrent();
    if (pc && activator && pc->GetCharacterEntity() == activator && !pc->GetTurretEntity())
        pc->EnterTurret(this);
}

// The turret has no damage of its own: everything goes to the operator, scaled by armour. With
// armour 0.5, a hit of 40 reaches him as 20; without the key it passes in full. An unmanned turret
// ignores hits, and the op == this test prevents endless recursion.
void Turret::TakeDamage(const DamageInfo& info)
{
    BaseEntity* op = m_operator.GetEntity();
    if (!op || op == this)
        return;
    float armour = 1.0f;
    if (const EntityDef* def = GetDef())
        WeaponReadFloat(def->table, "armour", armour);
    DamageInfo passed = info;
    passed.value = info.value * armour;
    op->TakeDamage(passed);
}

// Event types 7 to 10 fire barrels 0 to 3, and other types go to the base class. An event for a
// barrel the model lacks is dropped without being passed on.
void Turret::HandleSequenceEvent(const FrameCommand& event, const char* text)
{
    const i32 k = event.type - TURRET_EVENT_FIRST_BARREL;
    if (k < 0 || k >= i32(TURRET_MAX_FIRE_JOINTS)) {
        AnimatedEntity::HandleSequenceEvent(event, text);
        return;
    }
    if (u32(k) >= m_fireJointCount)
        return;
    FireFromJoint(u32(k));
    // Remembers the next barrel for the idle pose chosen in SetFiring, going back to 0 after the
    // last: with two joints, barrel 1 is followed by 0.
    m_currentFireJoint = m_fireJointCount > u32(k) + 1 ? u32(k) + 1 : 0;
}

// The hit is settled by a trace at once, and the tracer only shows it. Hits push the struck body
// and leave an impact even on friends; damage is reserved for those who are not.
void Turret::FireFromJoint(u32 k)
{
    if (k >= m_fireJointCount)
        return;
    // Restarts the gap that SetFiring and the cooling in UpdateHeat both wait for.
    m_lastShotTime = EntityContainer::s_time;
    const Matrix4& bone = GetBoneMatrix(m_fireJoints[k]);
    const Vec3 muzzle = bone.GetTranslation();
    const Vec3 d = RandomConeDir(SafeNormalize(-bone.GetRow(2)), m_shotDispersion);
    // A miss keeps this full range, so the tracer flies to the end; a hit shortens it to the point
    // struck.
    float length = m_firingRange;
    TraceResult r;
    if (TraceAim(muzzle, d, r)) {
        BaseEntity* entity = TurretEntityOf(r.entity);
        // Momentum is mass times speed: a shell of 0.1 at speed 800 pushes with 80.
        ApplyWeaponImpulse(r.actor, d * (m_shellMass * m_shellSpeed), r.point, GetParent());
        const int hitBone = entity && r.actor ? entity->GetActorBone(r.actor) : 0;
        SpawnImpact(r.point, r.normal, r.shape ? r.shape->GetMaterial() : 0, entity, hitBone);
        if (entity && !BaseEntity::IsFriendOf(entity, this) && std::isfinite(m_shellDamage)) {
            DamageInfo info;
            info.InitWithDirection(this, m_operator.GetEntity(), Vec3(0.0f, 0.0f, 0.0f), d, m_shellDamage,
                                   DMG_BULLET | DMG_ALWAYSGIB | DMG_IGNORE_DAMAGE_SCALE);
            entity->TakeDamage(info);
        }
        length = r.distance;
    }
    Tracer::Launch(muzzle, d, m_shellSpeed, length, WeaponDefString(this, "tracer"));
    // The stored id may no longer lead to an effect entity, so both existence and class are
    // checked before the cast.
    if (k < m_shotEffectCount)
        if (BaseEntity* e = m_shotEffects[k].GetEntity(); e && e->IsA(&EffectEntity::s_classDesc))
            static_cast<EffectEntity*>(e)->Start(false);
    if (cl_muzzleFlash.GetInt() != 0)
        ShowMuzzleLight(m_muzzleLight, muzzle);
}

// A definition with a blastwave uses that in place of the material impact, even when spawning it
// fails. Only without one is impact_type needed.
void Turret::SpawnImpact(const Vec3& point, const Vec3& normal, u16 material, BaseEntity* hitEntity, int bone)
{
    const char* name = TurretDefName(this);
    if (const char* blastName = WeaponDefString(this, "blastwave")) {
        BlastWave* b = SpawnBlastWave(blastName);
        if (!b) {
            ZEL_LOG_ERROR("'%s': Can't spawn Blastwave '%s'", name, blastName);
            return;
        }
        Matrix4 m = GetWorldMatrix();
        m.SetTranslation(point);
        b->SetWorldMatrix(m);
        b->m_surfaceMaterial = material;
        // The trace already supplied the surface material, so the wave is told not to look for
        // one.
        b->m_surfaceSearch = false;
        b->SetOwner(m_operator.GetEntity(), true);
        return;
    }
    const char* impact = WeaponDefString(this, "impact_type");
    if (!impact) {
        ZEL_LOG_ERROR("'%s': no impact_type", name);
        return;
    }
    PlayMaterialImpact(impact, point, normal, material, hitEntity, bone);
}

// Writes the base part first and the shot effects after it. LoadBinary must read in the same
// order. The effects are saved because Spawn cannot make them while a save is being restored.
bool Turret::SaveBinary(FileHandle& out)
{
    if (!AnimatedEntity::SaveBinary(out))
        return false;
    SaveRecordWriter w(out);
    SaveShotEffects(w, m_shotEffects, m_shotEffectCount);
    return w.Ok();
}

bool Turret::LoadBinary(FileHandle& in)
{
    if (!AnimatedEntity::LoadBinary(in))
        return false;
    SaveRecordReader r(in, this, "Turret");
    // The array size is passed as the limit for the number of effects read.
    LoadShotEffects(r, m_shotEffects, m_shotEffectCount, TURRET_MAX_FIRE_JOINTS);
    return r.Ok();
}

} // namespace zel::ai
