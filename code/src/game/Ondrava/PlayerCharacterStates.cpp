// PlayerCharacter: the fourteen states. The controls set requests; each state turns them
// into activities and the next state. "Go to" queues a state (FindState), "switch to"
// replaces every state (ChangeState); both end the handler with 2.
#include <cmath>

#include "engine/RenderModel.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/Ondrava/Weapons/MeleeWeaponBase.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
#include "game/entities/EntityContainer.h"
#include "kernel/CVar.h"

namespace zel::ai {

// Seconds put into m_lastFireTimer by StateAim after a reload and by StateAimFire on every run.
// While that timer is not below zero, the aim getters keep the raised pose.
extern CVar char_timeToAim;

namespace {

constexpr i32 PCS_FINISHED = STATE_RESULT_QUEUED;
constexpr i32 PCS_STAY = STATE_RESULT_WAIT;
// Packs the number of the next stage into a handler's return value. PcsStage(1) asks for case 1 of
// the same state, while PCS_STAY keeps the current stage.
constexpr i32 PcsStage(i32 n)
{
    return STATE_RESULT_CONTINUE + n;
}

// The activity numbers by name, looked up once.
struct PcsActivities {
    // The fields have no initial values, so a new one must also be assigned in the constructor
    // below or it stays indeterminate.
    i32 idle, run, fall, rotLeft, rotRight, rotLeftAg, rotRightAg, standJump, standLanding, runJump, runJumpFall,
        runLanding, runStopLanding, attack1, attack2, attack3, runAttack1, runAttack2, runAttack3, open, close,
        standBlock, walkBlock, harvestStart, harvestWait, harvestLeave, standAimLeave, runAimLeave, castedAway;
    PcsActivities()
    {
        const auto a = [](const char* n) { return i32(activity::FromName(n)); };
        idle = a("IDLE");
        run = a("RUN");
        fall = a("FALL");
        rotLeft = a("ROT_LEFT");
        rotRight = a("ROT_RIGHT");
        rotLeftAg = a("ROT_LEFT_AG");
        rotRightAg = a("ROT_RIGHT_AG");
        standJump = a("STAND_JUMP");
        standLanding = a("STAND_LANDING");
        runJump = a("RUN_JUMP");
        runJumpFall = a("RUN_JUMP_FALL");
        runLanding = a("RUN_LANDING");
        runStopLanding = a("RUN_STOP_LANDING");
        attack1 = a("ATTACK_STEP1");
        attack2 = a("ATTACK_STEP2");
        attack3 = a("ATTACK_STEP3");
        runAttack1 = a("RUN_ATTACK_STEP1");
        runAttack2 = a("RUN_ATTACK_STEP2");
        runAttack3 = a("RUN_ATTACK_STEP3");
        open = a("OPEN");
        close = a("CLOSE");
        standBlock = a("STAND_BLOCK");
        walkBlock = a("WALK_BLOCK");
        harvestStart = a("HARVEST_START");
        harvestWait = a("HARVEST_WAIT");
        harvestLeave = a("HARVEST_LEAVE");
        standAimLeave = a("STAND_AIM_LEAVE");
        runAimLeave = a("RUN_AIM_LEAVE");
        castedAway = a("CASTED_AWAY");
    }
};

// The table is built on the first call, not at program load, so the activity names must be
// resolvable by the time the first state handler runs.
const PcsActivities& Act()
{
    static const PcsActivities table;
    return table;
}

// Holder activity entries.
enum PcsHolder : int {
    H_STAND_AIM = 0,
    H_STAND_AIM_FIRE = 1,
    H_STAND_AIM_FIRE_CYCLE = 2,
    H_RUN_AIM = 3,
    H_RUN_AIM_FIRE = 4,
    H_RUN_AIM_FIRE_CYCLE = 5,
    H_STAND_JUMP = 6,
    H_FALL = 7,
    H_STAND_LANDING = 8,
    H_RUN_JUMP = 9,
    H_RUN_JUMP_FALL = 10,
    H_RUN_STOP_LANDING = 11,
    H_RUN_LANDING = 12,
    H_STAND = 13,
    H_RUN = 14,
    H_STAND_RELOAD = 15,
    H_STAND_RELOADED = 16,
    H_RUN_RELOAD = 17,
    H_RUN_RELOADED = 18,
};

} // namespace

// Takes the activity from the ranged weapon in hand, so each gun can bring its own poses. x is not
// range checked and must be 0 to 18.
i32 PlayerCharacter::HolderActivity(int x)
{
    if (WeaponBase* gun = GetRangedWeapon())
        return gun->GetHolderActivities()[x];
    // Used with no ranged weapon. Six of the nineteen entries are given and the rest are zero,
    // which GetStandAimActivity and GetRunAimActivity treat as "no such pose".
    static const i32 base[19] = {i32(activity::FromName("STAND_AIM")), i32(activity::FromName("STAND_AIM_FIRE")), 134,
                                 i32(activity::FromName("RUN_AIM")), i32(activity::FromName("RUN_AIM_FIRE")), 134};
    return base[x];
}

// Picks between the relaxed stand and the raised aim. The relaxed one needs four things at once:
// no camera aim, m_lastFireTimer below zero, a nonzero holder entry and a model that has that
// activity. If one is missing, the raised aim is used.
i32 PlayerCharacter::GetStandAimActivity()
{
    const i32 stand = HolderActivity(H_STAND);
    RenderModel* model = GetModelData();
    if (!m_cameraAim && m_lastFireTimer < 0.0f && stand != 0 && model && model->HasActivity(stand))
        return stand;
    return HolderActivity(H_STAND_AIM);
}

// Same choice as GetStandAimActivity, made with the running entries. StateAim swaps between the
// two as movement starts and stops.
i32 PlayerCharacter::GetRunAimActivity()
{
    const i32 run = HolderActivity(H_RUN);
    RenderModel* model = GetModelData();
    if (!m_cameraAim && m_lastFireTimer < 0.0f && run != 0 && model && model->HasActivity(run))
        return run;
    return HolderActivity(H_RUN_AIM);
}

i32 PlayerCharacter::GetStandJumpActivity()
{
    return IsAimingAny() ? HolderActivity(H_STAND_JUMP) : Act().standJump;
}

i32 PlayerCharacter::GetStandLandingActivity()
{
    return IsAimingAny() ? HolderActivity(H_STAND_LANDING) : Act().standLanding;
}

// Landing from a running jump: movement still held gives the landing that runs on, released
// movement gives the one that stops. Each has a holder version for aiming.
i32 PlayerCharacter::GetLandingActivity()
{
    if (m_moveInput.IsActive())
        return IsAimingAny() ? HolderActivity(H_RUN_LANDING) : Act().runLanding;
    return IsAimingAny() ? HolderActivity(H_RUN_STOP_LANDING) : Act().runStopLanding;
}

// Moving backwards counts as standing here: it gives "JumpUp", as does no movement at all.
const char* PlayerCharacter::GetJumpState()
{
    return m_moveInput.IsActive() && !m_moveInput.IsMovingBack() ? "Jump" : "JumpUp";
}

// Shared exit test of StateIdle and StateRotate. The first match wins, in the order fall, aim,
// move, jump, hit, block, harvest, pick-up. On true a state has already been queued or switched
// to, and the caller must return PCS_FINISHED. On false nothing was queued, though aiming may have
// been stopped or the mutant flag set.
bool PlayerCharacter::ChooseNextState()
{
    if (!m_wantAim && m_isAiming)
        StopAiming();
    if (!m_isMutant && !IsAimingAny() && !m_wantAim)
        SetMutant(true);
    // A negative m_fallTime means the character is falling. The jump speed is zeroed so that a
    // plain fall does not carry on with the speed of an earlier jump.
    if (m_fallTime < 0.0f) {
        m_jumpSpeed = Vec3(0.0f, 0.0f, 0.0f);
        m_thread.FindState("Fall", 0.0f, 0.0f);
        return true;
    }
    // Aiming needs a firearm: without one an aim request waits in Idle.
    if ((m_wantAim || IsAimingAny()) && !m_isRotating && GetRangedWeapon()) {
        if (!m_isAiming)
            StartAiming();
        m_thread.FindState("Aim", 0.0f, 0.0f);
        return true;
    }
    // Tested before the jump request. A jump asked for while moving therefore stays set, and
    // StateMove consumes it.
    if (m_moveInput.IsActive()) {
        m_thread.FindState("Move", 0.0f, 0.0f);
        return true;
    }
    if (m_bMustJump) {
        // Cleared before the switch, so one request gives one jump.
        m_bMustJump = false;
        m_thread.ChangeState(GetJumpState(), 0.0f, 0.0f);
        return true;
    }
    const char* next = m_isHitting ? "Hit"
                       : m_isBlocking ? "Block"
                       : m_isHarvesting ? "Harvest"
                       : (m_isPickingUpMelee || m_isPickingUpRanged) ? "PickingUpWeapon"
                                                                      : nullptr;
    if (!next)
        return false;
    m_thread.FindState(next, 0.0f, 0.0f);
    return true;
}

// Weapon changes that interrupt aiming, tested by StateAim. When the aim request has ended it
// calls StopAiming but still returns false, because StateAim itself swaps the weapons' visibility
// and queues Idle.
bool PlayerCharacter::ChooseWeaponState()
{
    if (m_isChangingRanged) {
        m_thread.FindState("ChangingRanged", 0.0f, 0.0f);
        return true;
    }
    if (m_isPickingUpMelee || m_isPickingUpRanged) {
        m_thread.FindState("PickingUpWeapon", 0.0f, 0.0f);
        return true;
    }
    if (!m_wantAim && !m_isAimOnly)
        StopAiming();
    return false;
}

// The hub state: most other states come back here, and ChooseNextState then decides from the
// current requests. Turning is tested last, so it starts only when no other request applies.
i32 PlayerCharacter::StateIdle(StateRecord*)
{
    MeleeWeaponBase* blade = GetMeleeWeapon();
    // Dripping is switched off before any exit is taken, so the blade does not keep dripping in
    // the next state. If the character stays idle, the rate is set again at the end.
    if (blade)
        blade->SetBloodDropsRate(0.0f);
    if (ChooseNextState())
        return PCS_FINISHED;
    if (m_rotDir != CHAR_ROT_NONE) {
        m_thread.FindState("Rotate", 0.0f, 0.0f);
        return PCS_FINISHED;
    }
    // The idle activity and its camera are set only on entry or after another activity, so the
    // loop is not restarted on every run.
    if (m_currentActivity != Act().idle) {
        SetActivity(Act().idle, true, true);
        SetCurrentCamera(&m_idleCamera, true);
    }
    if (blade) {
        const float now = EntityContainer::s_time;
        // The drip rate fades in a straight line from 1 to 0 over the 15 seconds after the last
        // hit on flesh. For example, 6 seconds after the hit it is 1 - 6 / 15 = 0.6, and from 15
        // seconds on it is 0.
        const float r = now < m_lastMeleeHitFleshTime + 15.0f ? 1.0f - (now - m_lastMeleeHitFleshTime) / 15.0f : 0.0f;
        blade->SetBloodDropsRate(r);
    }
    return PCS_STAY;
}

// Plays a turning loop for as long as a turn is requested, with separate activities for aiming.
// Each exit must clear m_isRotating, since ChooseNextState refuses to enter Aim while it is set.
i32 PlayerCharacter::StateRotate(StateRecord* s)
{
    const bool aiming = IsAimingAny();
    i32 turn = Act().idle;
    if (m_rotDir == CHAR_ROT_LEFT)
        turn = aiming ? Act().rotLeftAg : Act().rotLeft;
    else if (m_rotDir == CHAR_ROT_RIGHT)
        turn = aiming ? Act().rotRightAg : Act().rotRight;
    // The request is used up on each run, so turning goes on only while the controls keep setting
    // it. A run that finds no request has turn equal to idle, and stage 1 then ends the state.
    m_rotDir = CHAR_ROT_NONE;
    switch (s->stage) {
    case 0:
        SetActivity(turn, true, true);
        m_isRotating = true;
        return PcsStage(1);
    case 1:
        if (ChooseNextState()) {
            m_isRotating = false;
            return PCS_FINISHED;
        }
        if (turn == Act().idle) {
            m_isRotating = false;
            m_thread.FindState("Idle", 0.0f, 0.0f);
            return PCS_FINISHED;
        }
        // A different turn, from the other direction or from a change in aiming, goes back to
        // stage 0 to start its own activity.
        return turn != m_currentActivity ? PcsStage(0) : PCS_STAY;
    default: m_isRotating = false; return PCS_FINISHED;
    }
}

// Running loop. A jump wins over aiming, then come hit, block and fall, and the end of movement is
// looked at last. Harvest and pick-up requests are not read here; they wait until Idle.
i32 PlayerCharacter::StateMove(StateRecord* s)
{
    if (s->stage == 0) {
        ChangeActivity(Act().run, true, true);
        SetCurrentCamera(&m_runCamera, true);
        return PcsStage(1);
    }
    if (s->stage != 1)
        return PCS_STAY;
    if (m_bMustJump) {
        m_bMustJump = false;
        m_thread.ChangeState(GetJumpState(), 0.0f, 0.0f);
        return PCS_FINISHED;
    }
    if (m_wantAim) {
        StartAiming();
        m_thread.FindState("Aim", 0.0f, 0.0f);
        return PCS_FINISHED;
    }
    const char* next = m_isHitting ? "Hit" : m_isBlocking ? "Block" : nullptr;
    // Skipped when a hit or block was chosen, so those two take precedence over falling.
    if (!next && m_fallTime < 0.0f) {
        m_jumpSpeed = Vec3(0.0f, 0.0f, 0.0f);
        next = "Fall";
    }
    if (!next && !m_moveInput.IsActive())
        next = "Idle";
    if (!next)
        return PCS_STAY;
    m_thread.FindState(next, 0.0f, 0.0f);
    return PCS_FINISHED;
}

// Loops the fall activity until the character stands on something, then plays a landing.
i32 PlayerCharacter::StateFall(StateRecord* s)
{
    switch (s->stage) {
    case 0: ChangeActivity(Act().fall, true, true); return PcsStage(1);
    case 1:
        if (!m_bIsStandingOnCollision)
            return PCS_STAY;
        m_jumpStage = 0;
        // With movement held, the landing activity is skipped, so that Idle can pass straight on
        // to Move.
        if (m_moveInput.IsActive()) {
            m_thread.ChangeState("Idle", 0.0f, 0.0f);
            return PCS_FINISHED;
        }
        ChangeActivity(Act().standLanding, false, true);
        return PcsStage(2);
    case 2:
        if (!IsActivityFinished())
            return PCS_STAY;
        m_thread.ChangeState("Idle", 0.0f, 0.0f);
        return PCS_FINISHED;
    default: return PCS_FINISHED;
    }
}

namespace {

// The running jump and the standing jump share their stages.
i32 PcsJump(PlayerCharacter& pc, StateRecord* s, bool standing)
{
    const float dt = EntityContainer::s_frameTime;
    const bool aiming = pc.IsAimingAny();
    const auto landing = [&](bool fromDescent) {
        pc.m_jumpStage = 5;
        pc.SetActivity(standing ? pc.GetStandLandingActivity() : pc.GetLandingActivity(), false, true);
        // Landing during stage 2 comes before gravity was turned back on, so it is restored here
        // with no leftover vertical speed. From stage 3 gravity is already on.
        if (fromDescent) {
            pc.m_bGravityEnabled = true;
            pc.m_verticalSpeed = 0.0f;
        }
        return PcsStage(4);
    };
    switch (s->stage) {
    case 0:
        pc.m_jumpStage = 2;
        if (standing)
            pc.SetActivity(pc.GetStandJumpActivity(), false, true);
        else
            pc.SetActivity(aiming ? pc.HolderActivity(9) : Act().runJump, false, true);
        pc.m_bGravityEnabled = false;
        pc.m_verticalSpeed = 0.0f;
        pc.m_jumpSpeed.y = 0.0f;
        pc.SetCurrentCamera(&pc.m_jumpCamera, false);
        return PcsStage(1);
    case 1:
        if (standing)
            pc.ApplyAirControl();
        // Turns the displacement of this frame into a speed: 0.1 units in 0.02 seconds gives 5
        // units per second. The test on dt avoids dividing by zero on an empty frame.
        if (dt > 1e-6f)
            pc.m_jumpSpeed = pc.m_moverDeltaPosition * (1.0f / dt);
        // This function never sets m_jumpStage to 3. That value has to come from outside, and the
        // jump stays in stage 1 until it does.
        return pc.m_jumpStage == 3 ? PcsStage(2) : PCS_STAY;
    case 2:
        if (pc.m_bIsStandingOnCollision)
            return landing(true);
        if (standing)
            pc.ApplyAirControl();
        // Frames with almost no vertical displacement are left out, so m_jumpSpeed keeps the last
        // real speed for the handover below.
        if (dt > 1e-6f && !pc.IsActivityFinished() && std::fabs(pc.m_moverDeltaPosition.y) > 0.0001f)
            pc.m_jumpSpeed = pc.m_moverDeltaPosition * (1.0f / dt);
        if (pc.IsActivityFinished()) {
            // Gravity continues from the measured vertical speed instead of from zero, so the path
            // does not break where the activity ends.
            pc.m_verticalSpeed = pc.m_jumpSpeed.y;
            pc.m_bGravityEnabled = true;
            const i32 loop = standing ? (aiming ? pc.HolderActivity(7) : Act().fall)
                                      : (aiming ? pc.HolderActivity(10) : Act().runJumpFall);
            pc.SetActivity(loop, true, true);
            return PcsStage(3);
        }
        return PCS_STAY;
    case 3: return pc.m_bIsStandingOnCollision ? landing(false) : PCS_STAY;
    case 4:
        if (!pc.IsActivityFinished())
            return PCS_STAY;
        pc.m_jumpStage = 0;
        pc.m_bGravityEnabled = true;
        pc.m_thread.FindState("Idle", 0.0f, 0.0f);
        return PCS_FINISHED;
    default: pc.m_bGravityEnabled = true; return PCS_FINISHED;
    }
}

} // namespace

i32 PlayerCharacter::StateJump(StateRecord* s)
{
    return PcsJump(*this, s, false);
}

i32 PlayerCharacter::StateJumpUp(StateRecord* s)
{
    return PcsJump(*this, s, true);
}

i32 PlayerCharacter::StateAim(StateRecord* s)
{
    WeaponBase* gun = GetRangedWeapon();
    if (!gun) {
        // Nothing to aim with (the action "StartAim" without a firearm): back to Idle;
        // the request stays for when a firearm comes.
        m_isAiming = false;
        m_wantAim = false;
        UpdateWeaponVisibility();
        m_thread.ChangeState("Idle", 0.0f, 0.0f);
        return PCS_FINISHED;
    }
    const bool moving = m_moveInput.IsActive();
    const bool automatic = gun->m_fireMode == 1;
    switch (s->stage) {
    case 0:
        if (MeleeWeaponBase* blade = GetMeleeWeapon())
            blade->SetHidden(true);
        gun->ClearFlags(ENTITY_HIDDEN);
        // An empty clip is reloaded on entering the state. Stage 1 notices a running reload by
        // m_reloadState and plays its activities.
        if (gun->m_ammoLeftInClip <= 0)
            gun->StartReload();
        if (moving)
            SetActivity(GetRunAimActivity(), false, !automatic);
        else
            SetActivity(GetStandAimActivity(), false, true);
        return PcsStage(1);
    case 1: {
        // Chosen again on each run, so the pose follows movement, camera aim and the expiry of
        // m_lastFireTimer.
        ChangeActivity(moving ? GetRunAimActivity() : GetStandAimActivity(), true, true);
        if (ChooseWeaponState())
            return PCS_FINISHED;
        if (m_rotDir != CHAR_ROT_NONE) {
            m_thread.FindState("Rotate", 0.0f, 0.0f);
            return PCS_FINISHED;
        }
        if (!m_wantAim && !m_isAimOnly) {
            StopAiming();
            gun->SetFlags(ENTITY_HIDDEN);
            if (MeleeWeaponBase* blade = GetMeleeWeapon())
                blade->SetHidden(false);
            m_thread.FindState("Idle", 0.0f, 0.0f);
            return PCS_FINISHED;
        }
        // Goes by way of Idle, where ChooseNextState sees the same negative fall time and queues
        // Fall.
        if (m_fallTime < 0.0f) {
            m_thread.FindState("Idle", 0.0f, 0.0f);
            return PCS_FINISHED;
        }
        // In aim-only mode a hit request fires the gun as well, so either control works there.
        if (gun->CanFire() && (m_isFiring || (m_isAimOnly && m_isHitting))) {
            m_thread.FindState("AimFire", 0.0f, 0.0f);
            return PCS_FINISHED;
        }
        if (m_bMustJump) {
            // The request is dropped even when there is no standing jump activity. Aiming then
            // simply goes on, and the jump does not happen later.
            m_bMustJump = false;
            if (HasStandJumpActivity()) {
                m_thread.ChangeState(GetJumpState(), 0.0f, 0.0f);
                return PCS_FINISHED;
            }
        }
        if (m_isBlocking) {
            m_thread.FindState("Block", 0.0f, 0.0f);
            return PCS_FINISHED;
        }
        if (gun->m_reloadState != 0) {
            SetActivity(HolderActivity(moving ? H_RUN_RELOAD : H_STAND_RELOAD), false, true);
            return PcsStage(2);
        }
        UpdateDepthOfField();
        return PCS_STAY;
    }
    // Reloading takes two activities: the reload itself here, then the reloaded one in stage 4.
    // Both switch between standing and running versions with the movement, and the reload is
    // completed only after the second.
    case 2:
        if (IsActivityFinished()) {
            ChangeActivity(HolderActivity(moving ? H_RUN_RELOADED : H_STAND_RELOADED), false, true);
            m_lastFireTimer = char_timeToAim.GetFloat();
            return PcsStage(4);
        }
        ChangeActivity(HolderActivity(moving ? H_RUN_RELOAD : H_STAND_RELOAD), false, true);
        return PCS_STAY;
    case 4:
        if (!IsActivityFinished())
            return PCS_STAY;
        gun->FinishReload();
        // Back to stage 0, which tests the clip again and sets the aim pose anew.
        return PcsStage(0);
    default: return PCS_FINISHED;
    }
}

// An automatic gun pulls the trigger in stage 0 and loops in stage 2 until firing stops or the gun
// cannot fire. Any other fire mode plays one fire activity in stage 1 and returns to Aim. Stages 3
// and 5 reload without leaving the state.
i32 PlayerCharacter::StateAimFire(StateRecord* s)
{
    // Refreshed on every run, so the time before the pose relaxes counts from the end of firing,
    // not from its start.
    m_lastFireTimer = char_timeToAim.GetFloat();
    WeaponBase* gun = GetRangedWeapon();
    if (!gun) {
        m_isFiring = false;
        m_isHitting = false;
        m_thread.ChangeState("Idle", 0.0f, 0.0f);
        return PCS_FINISHED;
    }
    const bool moving = m_moveInput.IsActive();
    const bool automatic = gun->m_fireMode == 1;
    UpdateDepthOfField();
    const auto leave = [&]() {
        m_thread.ChangeState("Aim", 0.0f, 0.0f);
        gun->SetTrigger(false);
        m_isHitting = false;
        return PCS_FINISHED;
    };
    switch (s->stage) {
    case 0:
        SetActivity(HolderActivity(moving ? H_RUN_AIM_FIRE : H_STAND_AIM_FIRE), automatic, moving ? !automatic : true);
        if (automatic) {
            gun->SetTrigger(true);
            return PcsStage(2);
        }
        return PcsStage(1);
    case 1: return IsActivityFinished() ? leave() : PCS_STAY;
    case 2:
        if (!m_isFiring)
            return leave();
        if (gun->CanFire()) {
            ChangeActivity(HolderActivity(moving ? H_RUN_AIM_FIRE_CYCLE : H_STAND_AIM_FIRE_CYCLE), true, true);
            return PCS_STAY;
        }
        // With an empty clip and spare ammunition the gun reloads here. With no spare ammunition,
        // or when it cannot fire for another reason, control goes back to Aim.
        if (gun->m_ammoLeftInClip <= 0) {
            gun->PlayDryFire();
            if (gun->m_ammoLeft > 0) {
                gun->StartReload();
                // The trigger is released for the reload. If firing is still requested afterwards,
                // stage 0 pulls it again.
                gun->SetTrigger(false);
                SetActivity(HolderActivity(moving ? H_RUN_RELOAD : H_STAND_RELOAD), false, true);
                return PcsStage(3);
            }
        }
        return leave();
    case 3:
        if (IsActivityFinished()) {
            ChangeActivity(HolderActivity(moving ? H_RUN_RELOADED : H_STAND_RELOADED), false, true);
            return PcsStage(5);
        }
        ChangeActivity(HolderActivity(moving ? H_RUN_RELOAD : H_STAND_RELOAD), false, true);
        return PCS_STAY;
    case 5:
        if (!IsActivityFinished())
            return PCS_STAY;
        gun->FinishReload();
        if (m_isFiring)
            return PcsStage(0);
        m_thread.ChangeState("Aim", 0.0f, 0.0f);
        gun->SetTrigger(false);
        return PCS_FINISHED;
    default:
        gun->SetTrigger(false);
        m_isHitting = false;
        return PCS_FINISHED;
    }
}

// A combo of up to three strikes, in stages 2, 3 and 4. m_isComboActivated is read when a strike
// ends and cleared for the next one. Asked for once during the first strike, it leads from stage 2
// to 3; if it is not set again during the second, the state finishes there. Movement is sampled at
// the start of each strike, so running and standing versions can mix.
i32 PlayerCharacter::StateHit(StateRecord* s)
{
    const bool moving = m_moveInput.IsActive();
    MeleeWeaponBase* blade = GetMeleeWeapon();
    const auto finish = [&]() {
        m_isHitting = false;
        m_thread.ChangeState("Idle", 0.0f, 0.0f);
        if (blade)
            blade->SetActivity(Act().close, false, true);
        return PCS_FINISHED;
    };
    switch (s->stage) {
    case 0:
        m_isComboActivated = false;
        if (blade)
            blade->SetActivity(Act().open, false, true);
        // Starts directly with the third strike, after which no combo request is read.
        if (m_bHitFrom3rdStep) {
            SetActivity(moving ? Act().runAttack3 : Act().attack3, false, true);
            return PcsStage(4);
        }
        SetActivity(moving ? Act().runAttack1 : Act().attack1, false, true);
        return PcsStage(2);
    case 2:
    case 3:
        if (!IsActivityFinished())
            return PCS_STAY;
        if (!m_isComboActivated)
            return finish();
        m_isComboActivated = false;
        if (s->stage == 2) {
            SetActivity(moving ? Act().runAttack2 : Act().attack2, false, true);
            return PcsStage(3);
        }
        SetActivity(moving ? Act().runAttack3 : Act().attack3, false, true);
        return PcsStage(4);
    case 4: return IsActivityFinished() ? finish() : PCS_STAY;
    default: return PCS_FINISHED;
    }
}

// Holds the block for as long as m_isBlocking is set. The loop is chosen again on each run, so it
// changes between standing and walking. ActivateBlock on entry is matched by DeactivateBlock on
// release.
i32 PlayerCharacter::StateBlock(StateRecord* s)
{
    const i32 loop = m_moveInput.IsActive() ? Act().walkBlock : Act().standBlock;
    switch (s->stage) {
    case 0:
        ChangeActivity(loop, true, true);
        ActivateBlock();
        return PcsStage(2);
    case 2:
        if (!m_isBlocking) {
            SetActivity(Act().idle, false, true);
            DeactivateBlock();
            m_thread.ChangeState("Idle", 0.0f, 0.0f);
            return PCS_FINISHED;
        }
        ChangeActivity(loop, true, true);
        return PCS_STAY;
    default: return PCS_FINISHED;
    }
}

i32 PlayerCharacter::StateHarvest(StateRecord* s)
{
    // Letting go of the control cancels the harvest and plays the leaving activity. While it is
    // held, the current stage goes on.
    const auto releasedCheck = [&]() {
        if (m_isHarvesting)
            return PCS_STAY;
        CancelHarvest();
        SetActivity(Act().harvestLeave, false, true);
        return PcsStage(3);
    };
    switch (s->stage) {
    case 0:
        SetActivity(Act().harvestStart, false, true);
        StartHarvest();
        return PcsStage(1);
    case 1:
        if (IsActivityFinished()) {
            SetActivity(Act().harvestWait, true, true);
            const CVar* t = CVar::Find("game_timeToHarvest");
            // The waiting time comes from the console variable, or is 3 seconds if that variable
            // does not exist.
            m_stateTimer = t ? t->GetFloat() : 3.0f;
            return PcsStage(2);
        }
        return releasedCheck();
    case 2:
        // The timer is tested before the release, so letting go on the very run in which the time
        // is up still completes the harvest.
        if (m_stateTimer < 0.0f) {
            CompleteHarvest();
            SetActivity(Act().harvestLeave, false, true);
            return PcsStage(3);
        }
        UpdateHarvest();
        return releasedCheck();
    case 3:
        if (!IsActivityFinished())
            return PCS_STAY;
        // Must be cleared on the way out, or ChooseNextState would start another harvest from
        // Idle.
        m_isHarvesting = false;
        m_thread.ChangeState("Idle", 0.0f, 0.0f);
        return PCS_FINISHED;
    default: return PCS_FINISHED;
    }
}

i32 PlayerCharacter::StateChangingRanged(StateRecord* s)
{
    switch (s->stage) {
    case 0: SetActivity(m_moveInput.IsActive() ? Act().runAimLeave : Act().standAimLeave, false, true); return PcsStage(1);
    case 1:
        if (!IsActivityFinished())
            return PCS_STAY;
        // The swap waits until the leaving activity has ended, so the old weapon stays in hand
        // while it is played. Clearing the flag keeps ChooseWeaponState from sending Aim straight
        // back here.
        FinishWeaponSwap();
        m_isChangingRanged = false;
        m_thread.ChangeState("Aim", 0.0f, 0.0f);
        return PCS_FINISHED;
    default: return PCS_FINISHED;
    }
}

// Unlike StateChangingRanged, this swaps the weapon at once and waits afterwards: first for the
// leaving activity if aiming, then half a second.
i32 PlayerCharacter::StatePickingUpWeapon(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        FinishWeaponSwap();
        if (IsAimingAny()) {
            SetActivity(m_moveInput.IsActive() ? Act().runAimLeave : Act().standAimLeave, false, true);
            return PcsStage(1);
        }
        m_stateTimer = 0.5f;
        return PcsStage(2);
    case 1:
        if (!IsActivityFinished())
            return PCS_STAY;
        m_stateTimer = 0.5f;
        return PcsStage(2);
    case 2:
        // A ranged pick-up does not wait out the half second once GetNewRangedWeapon returns
        // nothing.
        if (m_stateTimer < 0.0f || (m_isPickingUpRanged && !GetNewRangedWeapon())) {
            m_thread.FindState(IsAimingAny() ? "Aim" : "Idle", 0.0f, 0.0f);
            // Both flags are cleared here because Idle and Aim test them and would otherwise queue
            // this state again.
            m_isPickingUpMelee = false;
            m_isPickingUpRanged = false;
            return PCS_FINISHED;
        }
        return PCS_STAY;
    default: return PCS_FINISHED;
    }
}

// Plays its activity to the end without reading any request, so the controls cannot interrupt it.
// m_isCastedAway is cleared only when it is over.
i32 PlayerCharacter::StateCastedAway(StateRecord* s)
{
    switch (s->stage) {
    case 0: SetActivity(Act().castedAway, false, true); return PcsStage(1);
    case 1:
        if (!IsActivityFinished())
            return PCS_STAY;
        m_thread.ChangeState("Idle", 0.0f, 0.0f);
        m_isCastedAway = false;
        return PCS_FINISHED;
    default: return PCS_FINISHED;
    }
}

} // namespace zel::ai
