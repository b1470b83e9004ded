// The small crew classes of a combat vehicle:
//
// - VehicleDriver: the figure in the cab. Near the camera it reacts (pain, the fight
//   mode's grin, blocked traffic) and turns the wheel; far away it stands still. Seen
//   from behind it can be left undrawn. It says a line when its vehicle dies or when a
//   crash throws it out as a ragdoll.
// - HudPortrait: the player driver's face on the HUD (a phantom entity drawn into a
//   user-interface object): reaction bits set by the vehicle and the game become
//   animations, plain or voiced (cl_headSpeechProbability), and it leans with braking.
// - Trailer: a towed wheeled body; destroyed, it may take its vehicle with it, tells the
//   mission ("OnKillTrailer") and blows up.
//
//     Def.Driver_Truck = { class = "VehicleDriver", model = "models/vehicles/driver",
//                          killed_sound = "driver_killed", ejected_sound = "driver_ejected" }
//     Def.Truck.driver = { def = "Driver_Truck", eject_impulse = 25000 }
#pragma once

#include "game/entities/PhantomEntity.h"
#include "game/entities/RagdollEntity.h"
#include "game/vehicles/Wheeled.h"

namespace zel {
class CVar;
}

namespace zel::ai {

// Beyond this distance from the camera the driver does not animate.
constexpr float DRIVER_ANIMATION_DISTANCE = 50.0f;
// The driver's controller value that its steering goes to.
constexpr u32 DRIVER_STEERING_CONTROLLER = 1;
// The portrait's controller value for its lean.
constexpr u32 PORTRAIT_LEAN_CONTROLLER = 2;
// A sound from the portrait's animation at most this often, seconds.
constexpr float PORTRAIT_SOUND_INTERVAL = 5.0f;
constexpr i32 PORTRAIT_INFO_TEXT_EVENT = 31;

class VehicleDriver : public RagdollEntity {
public:
    static ClassDesc s_classDesc;

    VehicleDriver();
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    void UpdateVisibility() override;
    // The driver has no body of its own while seated; one thrown out (loaded from a save
    // made after the crash) lies as the ragdoll it became.
    bool CreatePhysics() override;
    // Thrown out of its vehicle: dead, on its own, no longer seated.
    bool IsThrownOut() const { return HasFlags(ENTITY_DEAD) && !GetParent(); }
    void HandleSequenceEvent(const FrameCommand& event, const char* text) override;

    void PlayKilledSound();
    void PlayEjectedSound();
    // Whether the camera at that point sees the driver (false from straight behind when
    // it is not drawn from the back).
    bool SeenFrom(const Vec3& camera);

    float m_damageTakenProbability = 0.2f;
    float m_killedProbability = 0.5f;
    float m_ejectedProbability = 0.5f;
    bool m_hit = false;
    bool m_modeChanged = false;
    bool m_blocked = false;
    bool m_drawFromBack = true;
};

class HudPortrait : public PhantomEntity {
public:
    static ClassDesc s_classDesc;

    HudPortrait();
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    void HandleSequenceEvent(const FrameCommand& event, const char* text) override;

    // The voiced activity with the probability cl_headSpeechProbability, else the plain one.
    static i32 PickSpeech(i32 voiced, i32 plain);
    // The reaction that the bits ask for now (bits 1 to 13 in order, each passing its
    // probability test); 0 for none.
    i32 ChooseReaction(bool& looped) const;
    void SetVehicle(EntityId vehicle) { m_sourceEntity = vehicle; }

    u32 m_bits = 0;
    float m_damageTakenProbability = 0.2f;
    float m_critTakenProbability = 1.0f;
    float m_critDoneProbability = 1.0f;
    float m_killEnemyProbability = 1.0f;
    float m_killHumanProbability = 0.5f;
    float m_killTrafficProbability = 0.5f;
    float m_bonusProbability = 0.5f;
    float m_prevExcess = 0.0f;
    float m_lean = 0.0f;
    float m_lastSoundTime = -1000.0f;
    bool m_animOn = true;
};

class Trailer : public Wheeled {
public:
    static ClassDesc s_classDesc;

    Trailer();
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    void Killed(const DamageInfo& info) override;
    void BlowUp();

    EntityId m_owner;
    bool m_blown = false;
    bool m_blowPending = false;
    bool m_killVehicleOnBlow = false;
};

bool RegisterCrewClasses();

extern CVar cl_headSpeechProbability;

} // namespace zel::ai
