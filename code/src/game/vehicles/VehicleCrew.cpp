// The vehicle's driver, the HUD portrait and the trailer.
#include "game/vehicles/VehicleCrew.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "physics/PhysicsActor.h"
#include "rendersystem/Camera.h"
#include "script/ScriptServer.h"
#include "CrewDefs.h"

namespace zel::ai {

// Chance that a portrait reaction with a voiced variant uses it. PickSpeech reads it at every
// pick, so a change applies from the next reaction.
CVar cl_headSpeechProbability("cl_headSpeechProbability", CVAR_FLOAT, "0.5", CVAR_NONE);

namespace {

constexpr float PORTRAIT_LEAN_SPEED = 5.555556f; // 20 km/h

zelUnk* CreateDriverObject()
{
    // The nothrow form yields null when memory runs out, so whoever creates objects through the
    // class descriptor has to check for it.
    return new (std::nothrow) VehicleDriver();
}

zelUnk* CreatePortraitObject()
{
    return new (std::nothrow) HudPortrait();
}

zelUnk* CreateTrailerObject()
{
    return new (std::nothrow) Trailer();
}

i32 CrewActivity(const char* name)
{
    return i32(activity::FromName(name));
}

// "UI":ShowInfoTextById(text); a missing table, method or text does nothing.
void CrewShowInfoText(const char* text)
{
    ScriptServer* server = ScriptServer::Get();
    if (!text || !*text || !server)
        return;
    ScriptDict globals, ui;
    server->GetGlobals(globals);
    // The checks run left to right: the type is tested before the table is fetched, and arguments
    // are pushed only once the method call has begun.
    if (globals.GetType("UI") != ScriptValueType::Table || !globals.GetDict("UI", ui) ||
        !ui.BeginMethodCall("ShowInfoTextById"))
        return;
    ui.PushString(text);
    ui.CallVoid();
}

// The active camera's position; false without one.
bool CrewCameraPosition(Vec3& out)
{
    Scene* scene = Scene::Get();
    const rend::Camera* camera = scene ? scene->FindCamera() : nullptr;
    if (!camera)
        return false;
    out = camera->GetPosition();
    return true;
}

} // namespace

ClassDesc VehicleDriver::s_classDesc = {"VehicleDriver", sizeof(VehicleDriver), &CreateDriverObject,
                                        &zelUnk::Destroy, &RagdollEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc HudPortrait::s_classDesc = {"HudPortrait", sizeof(HudPortrait), &CreatePortraitObject, &zelUnk::Destroy,
                                      &PhantomEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc Trailer::s_classDesc = {"Trailer", sizeof(Trailer), &CreateTrailerObject, &zelUnk::Destroy,
                                  &Wheeled::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

bool RegisterCrewClasses()
{
    // The driver's slot serves as the marker for earlier registration, so a repeated call returns
    // true without setting the descriptors again.
    if (&GetGameClassDesc(GameClass::VehicleDriver) == &VehicleDriver::s_classDesc)
        return true;
    return SetGameClassDesc(GameClass::VehicleDriver, &VehicleDriver::s_classDesc) &&
           SetGameClassDesc(GameClass::HudPortrait, &HudPortrait::s_classDesc) &&
           SetGameClassDesc(GameClass::Trailer, &Trailer::s_classDesc);
}

// ---- VehicleDriver ------------------------------------------------------------------

VehicleDriver::VehicleDriver()
{
    SetClassDesc(&s_classDesc);
}

void VehicleDriver::Spawn(const ScriptDict& def)
{
    RagdollEntity::Spawn(def);
    crew::Probability(def, "damage_taken_probability", m_damageTakenProbability);
    crew::Probability(def, "on_killed_probability", m_killedProbability);
    crew::Probability(def, "on_ejected_probability", m_ejectedProbability);
    crew::Flag(def, "draw_from_back", m_drawFromBack);
}

// Physics is created only after the driver has been thrown out, and only once. Until then the call
// reports success with nothing built, so a seated driver does not count as a failure.
bool VehicleDriver::CreatePhysics()
{
    if (!IsThrownOut() || HasRagdoll())
        return true;
    return RagdollEntity::CreatePhysics();
}

// Runs the animation, then picks the next activity from m_blocked, m_hit and m_modeChanged. It
// calls AnimatedEntity's update directly, bypassing any override in RagdollEntity.
void VehicleDriver::Update()
{
    AnimatedEntity::Update();
    if (HasRagdoll() || HasFlags(ENTITY_DEAD))
        return;
    Vec3 camera;
    // Having no camera counts as being far away. Squared distances are compared, which spares a
    // square root.
    const bool near = CrewCameraPosition(camera) &&
                      GetPosition().DistanceSquared(camera) <= DRIVER_ANIMATION_DISTANCE * DRIVER_ANIMATION_DISTANCE;
    // A distant driver drops to no activity, and once there the cycling flags are cleared so that
    // nothing restarts. Pending hits and mode changes are discarded, so they do not play late when
    // the camera returns.
    if (!near) {
        if (m_currentActivity != ANIM_ACTIVITY_NONE) {
            SetActivity(ANIM_ACTIVITY_NONE, false, true);
        } else {
            m_cycled = false;
            m_queuedCycleFlag = false;
        }
        m_hit = m_modeChanged = false;
        return;
    }
    // Idle can be interrupted at any update, while other activities must finish first. Being
    // blocked outranks a hit, and a hit outranks a mode change; a hit that fails its probability
    // roll still lets the mode change play.
    if (m_currentActivity == ANIM_ACTIVITY_IDLE || IsActivityFinished()) {
        i32 next = ANIM_ACTIVITY_IDLE;
        bool looped = true;
        if (m_blocked) {
            next = CrewActivity("BLOCK");
        } else if (m_hit && m_damageTakenProbability > crew::Random01()) {
            next = CrewActivity("PAIN");
            looped = false;
        } else if (m_modeChanged) {
            next = CrewActivity("EVIL");
            looped = false;
        }
        // Skipping an unchanged activity keeps a running idle from being restarted at every
        // update.
        if (next != m_currentActivity)
            ChangeActivity(next, looped, true);
    }
    // Both requests last for a single update. One that arrives while another activity is still
    // playing is lost, not queued.
    m_hit = m_modeChanged = false;
}

// Tells whether the driver should be drawn from this camera position. The dot product compares his
// facing with the view direction: facing the camera gives -1 and passes, while facing straight
// away gives 1 and fails. The limit of 0.5 hides him when he faces within 60 degrees of the view
// direction.
bool VehicleDriver::SeenFrom(const Vec3& camera)
{
    if (m_drawFromBack)
        return true;
    Vec3 d = GetPosition() - camera;
    // With the camera practically at the driver's position there is no usable direction to
    // normalize, so he counts as seen.
    if (d.LengthSquared() < 1e-8f)
        return true;
    d = d.GetNormalized();
    return GetDirection().Dot(d) < 0.5f;
}

void VehicleDriver::UpdateVisibility()
{
    Vec3 camera;
    // Returning early skips the base visibility update for a driver seen from behind. Without a
    // camera the test is passed over and the base class decides.
    if (!m_drawFromBack && CrewCameraPosition(camera) && !SeenFrom(camera))
        return;
    RagdollEntity::UpdateVisibility();
}

void VehicleDriver::HandleSequenceEvent(const FrameCommand& event, const char* text)
{
    AnimatedEntity::HandleSequenceEvent(event, text);
    if (event.type == PORTRAIT_INFO_TEXT_EVENT)
        CrewShowInfoText(text);
}

void VehicleDriver::PlayKilledSound()
{
    // The comparison is strict, so a probability of 0 does not play the sound even when the roll
    // is exactly 0.
    if (m_killedProbability > crew::Random01())
        PlayDefSound("killed_sound", GetPosition(), false, 1.0f, 1.0f, GetLinearVelocity());
}

void VehicleDriver::PlayEjectedSound()
{
    if (m_ejectedProbability > crew::Random01())
        PlayDefSound("ejected_sound", GetPosition(), false, 1.0f, 1.0f, GetLinearVelocity());
}

// ---- HudPortrait --------------------------------------------------------------------

HudPortrait::HudPortrait()
{
    SetClassDesc(&s_classDesc);
}

void HudPortrait::Spawn(const ScriptDict& def)
{
    PhantomEntity::Spawn(def);
    crew::Probability(def, "damage_taken_probability", m_damageTakenProbability);
    crew::Probability(def, "crit_taken_probability", m_critTakenProbability);
    crew::Probability(def, "crit_done_probability", m_critDoneProbability);
    crew::Probability(def, "kill_enemy_probability", m_killEnemyProbability);
    crew::Probability(def, "kill_human_probability", m_killHumanProbability);
    crew::Probability(def, "kill_traffic_probability", m_killTrafficProbability);
    crew::Probability(def, "bonus_probability", m_bonusProbability);
}

i32 HudPortrait::PickSpeech(i32 voiced, i32 plain)
{
    return crew::Random01() < cl_headSpeechProbability.GetFloat() ? voiced : plain;
}

// Table order is priority: the first set bit that passes its roll wins, and a failed roll moves on
// to the next entry. With bits 4 and 13 set (16 + 8192 = 8208) the crash is chosen and the bonus
// is ignored. Returns 0 when nothing applies, in which case looped is left untouched.
i32 HudPortrait::ChooseReaction(bool& looped) const
{
    struct Reaction {
        u32 bit;
        const float* probability;
        const char* voiced;
        const char* plain;
        bool looped;
    };
    const Reaction reactions[] = {
        {1, nullptr, nullptr, "ROT_LEFT", true},
        {2, nullptr, nullptr, "ROT_RIGHT", true},
        {4, nullptr, "CRASH_SOUND", "CRASH", false},
        {5, nullptr, "EVIL_SOUND", "EVIL", false},
        {6, nullptr, "PEACE_SOUND", "PEACE", false},
        {7, &m_damageTakenProbability, nullptr, "PAIN", false},
        {8, &m_critTakenProbability, "PAIN2", "PAIN1", false},
        {9, &m_critDoneProbability, "CRIT_DONE_SOUND", "CRIT_DONE", false},
        {10, &m_killEnemyProbability, "KILL_ENEMY_SOUND", "KILL_ENEMY", false},
        {11, &m_killHumanProbability, "KILL_HUMAN_SOUND", "KILL_HUMAN", false},
        {12, &m_killTrafficProbability, "KILL_TRAFFIC_SOUND", "KILL_TRAFFIC", false},
        {13, &m_bonusProbability, "BONUS_SOUND", "BONUS", false},
    };
    for (const Reaction& r : reactions) {
        if (!(m_bits & (1u << r.bit)))
            continue;
        // A null probability means the reaction needs no roll.
        if (r.probability && !(*r.probability > crew::Random01()))
            continue;
        looped = r.looped;
        const i32 plain = CrewActivity(r.plain);
        // Without a voiced variant the plain activity is used and no speech roll is made.
        return r.voiced ? PickSpeech(CrewActivity(r.voiced), plain) : plain;
    }
    return 0;
}

// While m_animOn is off the portrait just idles, and the early return leaves m_bits and the lean
// as they were. Otherwise bit 14 takes precedence over the reactions of ChooseReaction, and the
// lean is worked out from the source entity's change in speed.
void HudPortrait::Update()
{
    const float dt = EntityContainer::s_frameTime;
    if (!m_animOn) {
        if (m_currentActivity != ANIM_ACTIVITY_IDLE) {
            SetActivity(ANIM_ACTIVITY_IDLE, true, true);
        } else {
            // The idle keeps cycling; a transition sequence (played once) is left to end.
            m_queuedCycleFlag = true;
            if (!m_sequence || m_sequence->activity != ANIM_ACTIVITY_TRANSITION)
                m_cycled = true;
        }
        AnimatedEntity::Update();
        return;
    }
    const i32 special = CrewActivity("SPEC_ATTACK");
    // As long as bit 14 stays set the special activity is kept cycling through its flags; setting
    // it again would restart it at every update.
    if (m_bits & (1u << 14)) {
        if (m_currentActivity != special) {
            SetActivity(special, true, true);
        } else {
            m_queuedCycleFlag = true;
            m_cycled = true;
        }
    } else if (m_currentActivity == ANIM_ACTIVITY_NONE || m_currentActivity == ANIM_ACTIVITY_IDLE || m_lastFrame) {
        bool looped = false;
        const i32 next = ChooseReaction(looped);
        // Zero or less means no reaction. The current activity then runs on until it finishes, and
        // only then does idle return.
        if (next > 0)
            SetActivity(next, looped, true);
        else if (IsActivityFinished())
            SetActivity(ANIM_ACTIVITY_IDLE, true, true);
    }
    // Bits 1, 2 and 14 are states that persist until changed elsewhere. The rest are events for
    // one update and are cleared even if no reaction was chosen, so they do not pile up behind a
    // playing activity.
    m_bits &= (1u << 1) | (1u << 2) | (1u << 14);
    // A zero frame time would divide by zero below; the lean then simply keeps its value.
    if (dt != 0.0f) {
        BaseEntity* source = m_sourceEntity.GetEntity();
        // Without a source entity the speed is zero, so the lean eases back to neutral instead of
        // freezing.
        const Vec3 velocity = source ? source->GetLinearVelocity() : Vec3(0.0f, 0.0f, 0.0f);
        const Vec3 forward = source ? source->GetDirection() : Vec3(0.0f, 0.0f, -1.0f);
        // Only forward speed above the threshold counts; slow driving and reversing both give 0.
        const float excess = std::max(velocity.Dot(forward) - PORTRAIT_LEAN_SPEED, 0.0f);
        // Losing speed gives a positive target and gaining speed a negative one, with the full
        // value at a change of 10 units per second. If excess falls from 5 to 4.5 in 0.1 s, the
        // target is 0.5 / 1.0 = 0.5.
        const float a = std::clamp((m_prevExcess - excess) / (dt * 10.0f), -1.0f, 1.0f);
        // Moves a share of the way to the target: at 0.1 s that is 0.4, taking a lean of 0 to 0.2
        // for a target of 0.5. Capping the share at 1 prevents overshoot on long frames.
        m_lean += (a - m_lean) * std::min(dt * 4.0f, 1.0f);
        m_prevExcess = excess;
    }
    m_poseParameters[PORTRAIT_LEAN_CONTROLLER] = m_lean;
    AnimatedEntity::Update();
}

void HudPortrait::HandleSequenceEvent(const FrameCommand& event, const char* text)
{
    if (event.type == frame_command::SOUND) {
        // A sound event that comes too soon after the last accepted one is dropped, not delayed.
        // Dropped events do not renew the timestamp, so a dense stream still plays one sound per
        // interval.
        const float now = EntityContainer::s_time;
        if (m_lastSoundTime + PORTRAIT_SOUND_INTERVAL > now)
            return;
        m_lastSoundTime = now;
        AnimatedEntity::HandleSequenceEvent(event, text);
        return;
    }
    // Text events end here, whereas VehicleDriver also passes them to the base class.
    if (event.type == PORTRAIT_INFO_TEXT_EVENT) {
        CrewShowInfoText(text);
        return;
    }
    AnimatedEntity::HandleSequenceEvent(event, text);
}

// ---- Trailer ------------------------------------------------------------------------

Trailer::Trailer()
{
    SetClassDesc(&s_classDesc);
}

void Trailer::Spawn(const ScriptDict& def)
{
    Wheeled::Spawn(def);
    crew::Flag(def, "kill_vehicle_on_blow", m_killVehicleOnBlow);
}

// Wheels, down force and suspension sound need a physics actor and are skipped without one. The
// explosion requested by Killed is carried out here, in a later step than the death itself.
void Trailer::Update()
{
    AnimatedEntity::Update();
    if (m_actor) {
        RefreshWheels();
        ApplyDownForce(EntityContainer::s_frameTime);
        UpdateSuspensionSound();
    }
    // The explosion waits while the actor is flagged as multi-body; m_blowPending stays set, so
    // the test is repeated at each update. A trailer without an actor does not wait.
    const bool multiBody = m_actor && (m_actor->userFlags & PhysicsActor::USER_MULTIBODY);
    if (!multiBody && HasFlags(ENTITY_DEAD) && m_blowPending)
        BlowUp();
}

// Spawns the broken parts while the trailer has not yet been removed. The object is still used
// after Remove(), so that call must not free it at once. Clearing m_blowPending at the end stops
// Update from blowing it up again.
void Trailer::BlowUp()
{
    m_blown = true;
    SpawnBrokenParts(this);
    Remove();
    Blow(this);
    m_blowPending = false;
}

// Detaches the trailer from its towing vehicle, may take the vehicle down with it, and leaves the
// explosion to Update by setting m_blowPending.
void Trailer::Killed(const DamageInfo& info)
{
    Wheeled::Killed(info);
    BaseEntity* owner = m_owner.GetEntity();
    if (owner && IsGameClass(owner, GameClass::Vehicle)) {
        auto* v = static_cast<Vehicle*>(owner);
        // The link is cut before the vehicle may be killed below, so the vehicle's own death
        // handling no longer finds this trailer attached.
        if (BaseEntity* trailer = v->m_trailer.GetEntity()) {
            v->RemoveChild(trailer);
            v->m_trailer = EntityId();
        }
        // A vehicle that is already dead is skipped, so its death is not handled twice.
        if (m_killVehicleOnBlow && !v->HasFlags(ENTITY_DEAD)) {
            // The copy keeps the attacker and other details of the original damage; only the
            // amount changes, to the vehicle's entire remaining health.
            DamageInfo kill = info;
            kill.value = v->m_health;
            v->Killed(kill);
            v->m_blowTimeout = 0.0f;
        }
    }
    m_owner = EntityId();
    // On a client the flag is not raised here, so this death alone does not make Update call
    // BlowUp there.
    if (!GetGameHooks().IsClient())
        m_blowPending = true;
    m_health = 0.0f;
    // The mission is told last, when the trailer already has no owner and zero health.
    MissionArg args[] = {MissionArg::Object(this), MissionArg::Int(i32(info.GetAttackerId()))};
    CallMission("OnKillTrailer", args, 2);
}

} // namespace zel::ai
