// PlayerCharacter: the frame (update order, walking by root motion, turning to the
// camera, pose parameters), the point under the crosshair, accuracy, the crosshair and
// the sequence events.
#include <algorithm>
#include <cmath>

#include "engine/RenderModel.h"
#include "engine/Sequence.h"
#include "game/Ondrava/Mover.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/Ondrava/Weapons/MeleeWeaponBase.h"
#include "game/Ondrava/Weapons/Shield.h"
#include "game/Ondrava/Weapons/SlashTail.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/entities/GameMaterial.h"
#include "kernel/CVar.h"
#include "physics/PhysicsShared.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkActor.h"
#include "rendersystem/Camera.h"
#include "rendersystem/HelperDraw.h"

namespace zel::ai {

// Runs the player's frame: Update scales the frame time, sets the pose parameters, advances the
// animation, moves the body by the sequence's motion, runs the state thread, finds the aim point,
// then steps the weapons and powers. These steps share EntityContainer::s_frameTime, which holds
// the player's own scaled time until Update puts the old value back. Camera turning and air
// control leave values in members that Update consumes. The aim trace fills m_aimingEntity, which
// colours the crosshair, and hands its point to the gun and shield. Sequence events open and close
// the damage window of a swing that StartMeleeAttack or StartHeavyAttack asked for.
CVar char_timeToAim("char_timeToAim", CVAR_FLOAT, "1.5", CVAR_ARCHIVE);
CVar game_dofWhenAiming("game_dofWhenAiming", CVAR_INT, "0", CVAR_ARCHIVE);
CVar mover_debug("mover_debug", CVAR_INT, "0", CVAR_NOSAVE);
// Multiplies the player's frame time during slow motion in demon mode, so a step of 0.01 becomes
// 0.015 and he moves faster than the slowed frame time gives.
CVar game_playerSlomoScaleMonster("game_playerSlomoScaleMonster", CVAR_FLOAT, "1.5", CVAR_ARCHIVE);
CVar game_playerSlomoScaleHarvest("game_playerSlomoScaleHarvest", CVAR_FLOAT, "4.0", CVAR_ARCHIVE);

namespace {

constexpr float PCF_PI = 3.14159265f;
constexpr float PCF_RAD_TO_DEG = 57.2958f;
// Collision groups 0, 1, 17, 18, 21 and 22: what the aim ray stops at.
constexpr u32 PCF_AIM_GROUPS = (1u << 0) | (1u << 1) | (1u << 17) | (1u << 18) | (1u << 21) | (1u << 22);
constexpr u32 PCF_SHAPE_NO_AIM = 0x10;

// Brings an angle back into -pi..pi by at most one full turn, which is enough for the difference
// of two PcfYaw results. Yaws of 3.0 and -3.0 differ by 6.0, which becomes about -0.283, the short
// way round.
float PcfWrap(float a)
{
    if (a > PCF_PI)
        return a - 2.0f * PCF_PI;
    if (a < -PCF_PI)
        return a + 2.0f * PCF_PI;
    return a;
}

// Yaw in radians with 0 along -z and positive towards +x. That is the opposite sense to
// PcfTurnByMoveYaw, so a rotation built from this yaw needs its sign flipped.
float PcfYaw(const Vec3& v)
{
    return std::atan2(v.x, -v.z);
}

float PcfCVarFloat(const char* name, float fallback)
{
    const CVar* v = CVar::Find(name);
    return v ? v->GetFloat() : fallback;
}

// v turned about the vertical by the move yaw (degrees): ahead (-z) turns to the right
// (-x) at 90.
Vec3 PcfTurnByMoveYaw(float moveYawDegrees, const Vec3& v)
{
    const float a = moveYawDegrees * 0.0174533f;
    const Quaternion q(0.0f, std::sin(a * 0.5f), 0.0f, std::cos(a * 0.5f));
    return q.RotateVector(v);
}

// The smoothed crosshair accuracy: one value for the program's run.
float g_pcfCrosshairAccuracy = 0.0f;
bool g_pcfCrosshairKnown = false;

} // namespace

// The early returns come before s_frameTime is overwritten, so they have nothing to restore; a
// return added further down would leave the player's scaled time in place for other entities. The
// ring, the mutant change and the harvest sound fade come first, on the unscaled time, and go on
// while he is at a turret.
void PlayerCharacter::Update()
{
    const float saved = EntityContainer::s_frameTime;
    if (saved < 1e-6f)
        return;
    UpdateExplosionRing();
    UpdateMutantModel();
    UpdateHarvestLoopFade();
    if (m_turret.GetEntity())
        return;

    if (mover_debug.GetInt() != 0) {
        const MoveRequest request(static_cast<BaseCharacter*>(this));
        MoveResult result;
        Mover::TestMove(GetPosition(), GetPosition() + GetDirection() * 5.0f, request, result);
    }

    IGameHooks& hooks = GetGameHooks();
    float dt = saved;
    // Demon mode is tested first and the scales do not combine. While harvesting with the default
    // 4.0, a step of 0.01 becomes 0.04.
    if (hooks.IsSlowMotionActive()) {
        if (demonMode)
            dt *= game_playerSlomoScaleMonster.GetFloat();
        else if (m_isHarvesting)
            dt *= game_playerSlomoScaleHarvest.GetFloat();
    }
    // A bad console value could make the step negative or not finite, and everything below
    // integrates with it, so the unscaled time is used then.
    if (!std::isfinite(dt) || dt < 0.0f)
        dt = saved;
    EntityContainer::s_frameTime = dt;

    // The pose parameters must be set before the animation step for that step to blend with this
    // frame's values.
    UpdateMovementPose(dt);
    AnimatedEntity::Update();
    if (m_currentCamera) {
        m_currentCamera->Advance(dt);
        m_currentCamera->Update();
    }
    if (m_stateTimer > 0.0f)
        m_stateTimer -= dt;
    if (m_lastFireTimer > 0.0f)
        m_lastFireTimer -= dt;

    // d is in the body's own axes: the sequence's motion plus the air control gathered since the
    // last move. The rows of the world matrix are those axes, so the sum below turns d into a
    // world displacement.
    const Vec3 d = MoveMotion() + m_additionalDisplacement;
    const Matrix4& w = GetWorldMatrix();
    const Vec3 world = w.GetRow(0) * d.x + w.GetRow(1) * d.y + w.GetRow(2) * d.z;
    Move(world, dt);
    // The body stands where the controller went. The pose's step above moved it by the
    // sequence's own motion, which runs ahead of him while he runs back or to a side:
    // read before the scene's next sync, that place lies a frame's run the wrong way from
    // where he is (3 m at a few frames a second), for the monsters' eyes and the scripts.
    if (m_controller && m_collisionEnabled)
        BaseCharacter::SyncFromActor(nullptr);
    // Cleared once moved, so a displacement counts for one frame. What is added after this point
    // waits for the next Update.
    m_additionalDisplacement = Vec3(0.0f, 0.0f, 0.0f);

    m_thread.Run();
    // Downward motion in this frame's step turns jump stage 2 into 3. The small threshold keeps
    // rounding noise in a level step from counting as a fall.
    if (d.y < -0.001f && m_jumpStage == 2)
        m_jumpStage = 3;
    m_bMustJump = false;
    // Refilled on the ground and run down in the air, so it reaches zero after about one second
    // without footing.
    if (m_bIsStandingOnCollision)
        m_fallTime = 1.0f;
    else if (m_fallTime > 0.0f)
        m_fallTime -= dt;

    if (m_using && !m_isHarvesting && !m_isFiring && !demonMode)
        TryUse();
    // The aim point has to be found before the weapons update, because it is written into the gun
    // and shield they work with.
    UpdateAimTarget();
    if (WeaponBase* gun = GetRangedWeapon())
        gun->Update();
    if (MeleeWeaponBase* blade = GetMeleeWeapon())
        blade->Update();
    if (BaseEntity* fx = m_harvestLoopEffect.GetEntity())
        fx->Update();
    // Both run before the frame time is restored, so the demon timers count in the player's scaled
    // time.
    UpdateDemonMode();
    UpdateAlienView();
    EntityContainer::s_frameTime = saved;
}

Vec3 PlayerCharacter::MoveMotion() const
{
    // A sequence that blends its poses by the move yaw carries its motion the pressed way
    // itself; one that only runs ahead is turned there: back, to a side or aslant, relative
    // to the body (which faces the camera while he runs). The run still playing in the
    // frame its key is let go (the state turns to the stop after the step), and the run
    // fading out under the stop, go on the way he ran, not along his facing.
    const Vec3 m = m_moverDeltaPosition;
    const i32 run = i32(activity::FromName("RUN"));
    const bool running = m_moveInput.IsActive() || m_currentActivity == run ||
                         (m_blendSequence && m_blendSequence->activity == run);
    // While he is cast away the move yaw is not being updated, so the motion is taken as the
    // sequence gives it. In the turned case, a motion of (0, 0, -0.1) at a move yaw of 90 becomes
    // (-0.1, 0, 0).
    if (m_isCastedAway || !running || (m_sequence && m_sequence->UsesMoveYaw()))
        return m;
    return PcfTurnByMoveYaw(m_moveInput.moveYaw, m);
}

void PlayerCharacter::UpdateMovementPose(float dt)
{
    // CastAway stores the direction of the blow in parameter 0, and writing the move yaw here
    // would overwrite it while that state plays.
    if (!m_isCastedAway) {
        m_moveInput.UpdateMoveYaw(dt);
        m_poseParameters[0] = m_moveInput.moveYaw;
    }
    // The aim yaw follows its target at no more than pi radians a second: a frame of 0.02 allows
    // about 0.063. The pose parameter takes degrees, the members hold radians.
    float delta = m_desiredAimYaw - m_currentAimYaw;
    const float limit = PCF_PI * dt;
    if (std::fabs(delta) > limit)
        delta = delta > 0.0f ? limit : -limit;
    m_currentAimYaw += delta;
    m_poseParameters[1] = m_currentAimYaw * PCF_RAD_TO_DEG;
    // Without aiming, the parameter keeps its last pitch.
    if (IsAimingAny())
        m_poseParameters[2] = m_currentAimPitch;
    // Leans the body into a turn while running. The camera's yaw change over dt gives a turn rate,
    // which is smoothed into m_desiredMoveRoll, and m_currentMoveRoll then follows that by at most
    // 40 a second. The dt test guards the division.
    if (m_currentActivity == i32(activity::FromName("RUN")) && dt > 0.0f) {
        const float rate = m_cameraDeltaYaw / dt;
        // The target is approached more slowly during a real turn than when the rate is near zero,
        // so the lean builds up gently and goes quickly. At dt 0.02 a rate of 2 exceeds 0.2,
        // giving k = 0.14. The clamp stops a long frame from overshooting.
        const float k = std::clamp(std::fabs(rate) > 10.0f * dt ? 7.0f * dt : 30.0f * dt, 0.0f, 1.0f);
        m_desiredMoveRoll += (rate - m_desiredMoveRoll) * k;
        const float step = 40.0f * dt;
        const float diff = m_desiredMoveRoll - m_currentMoveRoll;
        m_currentMoveRoll = std::fabs(diff) <= step ? m_desiredMoveRoll : m_currentMoveRoll + (diff > 0 ? step : -step);
        // Both values feed on themselves from frame to frame, so a single bad number would
        // otherwise stay for good.
        if (!std::isfinite(m_currentMoveRoll) || !std::isfinite(m_desiredMoveRoll))
            m_currentMoveRoll = m_desiredMoveRoll = 0.0f;
        // Running backwards reverses the lean and halves it.
        m_poseParameters[3] = std::fabs(m_moveInput.moveYaw) > 90.0f ? -0.5f * m_currentMoveRoll : m_currentMoveRoll;
    } else {
        m_currentMoveRoll = 0.0f;
        m_poseParameters[3] = 0.0f;
    }
}

// Takes the view direction, which must be a unit vector for the pitch to be right. In activities
// other than IDLE and STAND_AG the body snaps to the camera's yaw at once. Standing, it stays put:
// the aim yaw grows instead, and m_rotDir tells which way to turn once that gets too large.
void PlayerCharacter::UpdateTurnFromCamera(const Vec3& v)
{
    if (m_isHarvesting || m_isCastedAway)
        return;
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
        return;
    const Vec3 f = GetDirection();
    const i32 idle = i32(activity::FromName("IDLE"));
    const i32 standAg = i32(activity::FromName("STAND_AG"));
    if (m_currentActivity != idle && m_currentActivity != standAg && !m_isRotating) {
        // Measured against the facing from before the snap below; afterwards the difference would
        // be zero and the running lean would have no turn rate.
        if (m_currentActivity == i32(activity::FromName("RUN")))
            m_cameraDeltaYaw = PcfWrap(PcfYaw(v) - PcfYaw(f));
        const Vec3 position = GetPosition();
        // Built from the yaw alone, so looking up or down does not tilt the body.
        Matrix4 m = Quaternion::FromAxisAngle(Vec3(0.0f, 1.0f, 0.0f), -PcfYaw(v)).ToMatrix();
        m.SetTranslation(position);
        SetPivotMatrices(m);
        Bitset256 all;
        for (u32 b = 0; b < m_boneCount && b < ENTITY_MAX_BONES; ++b)
            all.Set(b);
        // The pivot was set directly, so what hangs on the bones is brought along here, in the
        // same call.
        UpdateChildTransforms(all);
    } else {
        m_desiredAimYaw = PcfWrap(PcfYaw(v) - PcfYaw(f));
        // Two thresholds keep the turn from flickering: it starts beyond m_startRotationAngle and,
        // once m_isRotating is set, goes on until the yaw is within m_stopRotationAngle. Positive
        // yaw means the camera is to the left.
        if (!m_isRotating) {
            if (m_desiredAimYaw < -m_startRotationAngle)
                m_rotDir = CHAR_ROT_RIGHT;
            else if (m_desiredAimYaw > m_startRotationAngle)
                m_rotDir = CHAR_ROT_LEFT;
            else
                m_rotDir = CHAR_ROT_NONE;
        } else {
            // The side is chosen again on each call, so a camera swung past the body reverses the
            // turn.
            m_rotDir = std::fabs(m_desiredAimYaw) < m_stopRotationAngle
                           ? CHAR_ROT_NONE
                           : (m_desiredAimYaw > 0.0f ? CHAR_ROT_LEFT : CHAR_ROT_RIGHT);
        }
    }
    // Rounding can push a unit vector's y slightly past 1, where asin gives no number. A y of 0.5
    // gives 30 degrees.
    m_currentAimPitch = std::asin(std::clamp(v.y, -1.0f, 1.0f)) * PCF_RAD_TO_DEG;
}

// Adds a push in the body's own axes, which Update later turns to world space. It accumulates, so
// a second call in the same frame doubles the push.
void PlayerCharacter::ApplyAirControl()
{
    if (m_moveInput.GetMoveDirection() == 0)
        return;
    const Vec3 dir = PcfTurnByMoveYaw(m_moveInput.moveYaw, Vec3(0.0f, 0.0f, -1.0f));
    m_additionalDisplacement += dir * (m_airControlSpeed * EntityContainer::s_frameTime);
}

// Reaches a tenth past the gun's range but at least 100: a range of 50 gives 100, one of 200 gives
// 220.
float PlayerCharacter::GetAimRange()
{
    WeaponBase* gun = GetRangedWeapon();
    return gun ? std::max(gun->m_fireRange * 1.1f, 100.0f) : 300.0f;
}

void PlayerCharacter::UpdateAimTarget()
{
    rend::Camera* camera = rend::Camera::GetCurrent();
    if (!camera)
        return;
    // The centre pixel of a centred projection looks along the view direction.
    const Vec3 origin = camera->GetPosition();
    Vec3 dir = camera->GetTarget() - origin;
    if (dir.LengthSquared() < 1e-12f)
        return;
    dir = dir.GetNormalized();
    TraceResult hit;
    TraceFilterShooter filter(this);
    TraceHelpers::TraceLine(origin, origin + dir * GetAimRange(), hit, 3, PCF_AIM_GROUPS, &filter);
    // A miss still needs a point to shoot at, so one far along the view line is used, beyond the
    // length of the trace.
    Vec3 point = origin + dir * 1000.0f;
    m_aimingEntity = EntityId();
    if (hit.hitCount > 0) {
        point = hit.point;
        BaseEntity* e = hit.entity ? dynamic_cast<BaseEntity*>(hit.entity) : nullptr;
        // A shape with this flag stops the ray and sets the aim point, but its entity does not
        // become the target.
        if (e && !(hit.shape && hit.shape->GetFlag(PCF_SHAPE_NO_AIM)))
            m_aimingEntity = e->GetId();
    }
    if (WeaponBase* gun = GetRangedWeapon())
        gun->m_npcAimingPoint = point;
    if (Shield* shield = GetShield())
        shield->m_aimingPoint = point;
}

// Focuses where the shot would land rather than where the camera looks. The first trace finds the
// point under the crosshair; the second runs from the barrel towards it, so an obstacle close to
// the gun takes the focus.
void PlayerCharacter::UpdateDepthOfField()
{
    if (game_dofWhenAiming.GetInt() == 0)
        return;
    rend::Camera* camera = rend::Camera::GetCurrent();
    WeaponBase* gun = GetRangedWeapon();
    if (!camera || !gun)
        return;
    const Vec3 origin = camera->GetPosition();
    Vec3 dir = camera->GetTarget() - origin;
    if (dir.LengthSquared() < 1e-12f)
        return;
    dir = dir.GetNormalized();
    TraceResult first;
    TraceFilterIgnoreEntity skipSelf(this);
    TraceHelpers::TraceLine(origin, origin + dir * 100.0f, first, 3, PCF_AIM_GROUPS, &skipSelf);
    const Vec3 aim = first.hitCount > 0 ? first.point : origin + dir * 1000.0f;
    const Vec3 barrel = gun->GetBarrelPosition();
    TraceResult second;
    TraceFilterIgnoreEntity skipParent(gun->GetParent());
    // The line goes a tenth past the aim point, so that it crosses the surface instead of ending
    // just short of it.
    TraceHelpers::TraceLine(barrel, barrel + (aim - barrel) * 1.1f, second, 3, PCF_AIM_GROUPS, &skipParent);
    if (second.hitCount <= 0)
        return;
    const float d = (second.point - origin).Length();
    const float n = camera->GetNear();
    const float far = camera->GetFar();
    if (far - n <= 1e-6f)
        return;
    // Maps the near plane to 0 and the far plane to itself. With planes at 0.1 and 1000, a
    // distance of 10 gives about 9.90, and the sharp band runs from 8.40 to 11.40.
    const float focus = far * (d - n) / (far - n);
    if (CVar* nearVar = CVar::Find("pe_dofNearDist"))
        nearVar->SetFloat(std::max(focus - 1.5f, 0.5f));
    if (CVar* farVar = CVar::Find("pe_dofFarDist"))
        farVar->SetFloat(focus + 1.5f);
}

// Higher is more accurate. For one second after OnDamaged notes a hit, pain overrides aiming.
// Otherwise the defaults are 0.6 moving, 0.9 moving while aiming, 1.0 standing and 2.0 standing
// while aiming. A jump counts as moving except in stages 0 and 5.
float PlayerCharacter::GetAccuracy()
{
    const bool pain = EntityContainer::s_time < m_lastPainTime + 1.0f;
    const bool moving = m_moveInput.IsActive() || (m_jumpStage != 0 && m_jumpStage != 5);
    const float painAcc = DefFloat("pain_accuracy", 0.6f);
    const float walkAcc = DefFloat("walk_accuracy", 0.6f);
    if (pain && !moving)
        return painAcc;
    if (pain)
        return std::min(walkAcc, painAcc);
    if (moving)
        return m_cameraAim ? DefFloat("walk_aim_accuracy", 0.9f) : walkAcc;
    return m_cameraAim ? DefFloat("aim_accuracy", 2.0f) : 1.0f;
}

void PlayerCharacter::GetCrosshairAlphas(float s, float& outer, float& centre)
{
    outer = std::clamp((s - 0.2f) * 0.769231f, 0.4f, 1.0f);
    centre = std::clamp((s - 1.1f) * 2.5f, 0.01f, 1.0f);
}

bool PlayerCharacter::IsCrosshairShown()
{
    return (m_curWeaponIdx != 0 && (m_cameraAim || m_lastFireTimer >= 0.0f)) || m_isBlockActive;
}

void PlayerCharacter::DrawCrosshair(float realFrameTime)
{
    if (!IsCrosshairShown())
        return;
    const float acc = GetAccuracy();
    // The first drawing takes the accuracy as it is, so the crosshair does not open from zero. A
    // value that is not finite is replaced too, since smoothing could not recover from it.
    if (!g_pcfCrosshairKnown || !std::isfinite(g_pcfCrosshairAccuracy)) {
        g_pcfCrosshairAccuracy = acc;
        g_pcfCrosshairKnown = true;
    }
    // Closes a share of the gap per frame, a tenth at 0.02 seconds. The time comes from the
    // caller, so Update's scaling of s_frameTime has no effect here.
    g_pcfCrosshairAccuracy += (acc - g_pcfCrosshairAccuracy) * std::clamp(5.0f * realFrameTime, 0.0f, 1.0f);
    const float s = g_pcfCrosshairAccuracy;
    float a1 = 0.0f, a2 = 0.0f;
    GetCrosshairAlphas(s, a1, a2);
    u32 rgb = 0x00FFFFFFu;
    BaseEntity* aimed = m_aimingEntity.GetEntity();
    if (aimed && !aimed->HasFlags(ENTITY_REMOVED | ENTITY_DEAD) && IsGameClass(aimed, GameClass::BaseMonster) &&
        BaseEntity::IsEnemyOf(this, aimed))
        rgb = 0x00FF0000u;
    const u32 c1 = (u32(a1 * 255.0f) << 24) | rgb;
    const u32 c2 = (u32(a2 * 255.0f) << 24) | rgb;
    const float cx = PcfCVarFloat("r_width", 1024.0f) * 0.5f;
    const float cy = PcfCVarFloat("r_height", 768.0f) * 0.5f;
    rend::HelperDraw::Line2D(cx, cy - 1.0f, cx, cy + 1.0f, c2, true);
    rend::HelperDraw::Line2D(cx - 1.0f, cy, cx + 1.0f, cy, c2, true);
    // The gap narrows as accuracy rises: 20 pixels at 1.0, 10 at 2.0. The lower bound avoids a
    // division by zero and caps the gap at 200.
    const float g = 20.0f / std::max(s, 0.1f);
    rend::HelperDraw::Line2D(cx + g - 3.0f, cy, cx + g + 3.0f, cy, c1, true);
    rend::HelperDraw::Line2D(cx - g - 3.0f, cy, cx - g + 3.0f, cy, c1, true);
    rend::HelperDraw::Line2D(cx, cy + g - 3.0f, cx, cy + g + 3.0f, c1, true);
    rend::HelperDraw::Line2D(cx, cy - g - 3.0f, cx, cy - g + 3.0f, c1, true);
}

// Records a wish to strike; damage starts when the sequence sends event 23. Pressing again during
// the first or second step marks the combo to go on.
void PlayerCharacter::StartMeleeAttack()
{
    if (m_isFiring || m_jumpStage != 0 || m_isHarvesting || !GetMeleeWeapon())
        return;
    m_isHitting = true;
    m_bHitFrom3rdStep = false;
    const i32 a = m_currentActivity;
    if (a == i32(activity::FromName("ATTACK_STEP1")) || a == i32(activity::FromName("ATTACK_STEP2")) ||
        a == i32(activity::FromName("RUN_ATTACK_STEP1")) || a == i32(activity::FromName("RUN_ATTACK_STEP2")))
        m_isComboActivated = true;
}

void PlayerCharacter::StartHeavyAttack()
{
    if (m_isFiring || m_jumpStage != 0 || m_isHarvesting || !GetMeleeWeapon())
        return;
    m_isHitting = true;
    m_bHitFrom3rdStep = true;
}

// Event types without a case here go to the base class; 5 and 7 are swallowed on purpose of the
// empty return and do not reach it.
void PlayerCharacter::HandleSequenceEvent(const FrameCommand& event, const char* text)
{
    switch (event.type) {
    case 5:
    case 7: return;
    case 8:
        if (WeaponBase* gun = GetRangedWeapon())
            gun->SetTrigger(true);
        return;
    case 11:
    case 12: {
        const Vec3 p = GetPosition();
        TraceResult hit;
        // A short ray from just above the feet to just below them finds the floor's material. In
        // the air it meets nothing and no step sounds.
        TraceHelpers::TraceLineIgnoreEntity(p + Vec3(0.0f, 0.3f, 0.0f), p - Vec3(0.0f, 0.3f, 0.0f), hit, 3,
                                            u32(m_clipMask), this);
        if (hit.hitCount > 0 && hit.shape)
            if (GameMaterial* m = PhysicsShared::GetShapeGameMaterialByIndex(hit.shape->GetMaterial()))
                m->PlayFootstep(hit.point);
        return;
    }
    case 21:
        if (GetMeleeWeapon())
            if (SlashTail* tail = GetSlashTail())
                tail->Start();
        return;
    case 22:
        if (GetMeleeWeapon())
            if (SlashTail* tail = GetSlashTail())
                tail->Stop();
        return;
    case 23:
        // The window opens only if an attack was asked for, so the event in a sequence played for
        // another reason does no harm. Event 24 closes it without that test.
        if (m_isHitting) {
            m_isDamaging = true;
            if (MeleeWeaponBase* blade = GetMeleeWeapon())
                blade->StartAttack();
        }
        return;
    case 24:
        m_isDamaging = false;
        if (MeleeWeaponBase* blade = GetMeleeWeapon())
            blade->m_attacking = false;
        return;
    case 27:
        // The block takes effect at this point of the sequence and only if it is still wanted; a
        // repeated event does not activate it twice.
        if (m_isBlocking && !m_isBlockActive)
            ActivateBlock();
        return;
    default: AnimatedEntity::HandleSequenceEvent(event, text);
    }
}

} // namespace zel::ai
