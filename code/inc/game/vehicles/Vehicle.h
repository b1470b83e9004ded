// Vehicle: the combat truck that a player or the AI drives. On top of the wheeled body it
// reads its definition (motor, damage tuning, signals, exhausts, alarm, crush and hit
// effects, cabin, driver, glass, trailer, headlight, panels, damage curve), turns the
// driver's five controls into drive, brake and steering on the wheels each frame, limits
// its speed, loads named parameter sets ("VehicleParams") and their modifiers, tells the
// mission about jumps and drifts, sweeps ahead for breakables, fades in and out of ghost
// mode and hides itself for scripts.
//
//     auto* truck = static_cast<Vehicle*>(EntityContainer::Get()->SpawnEntity("Truck", "t"));
//     truck->CreatePhysics();                 // loads the "Race" set
//     truck->SetPlayerControlled(true);
//     truck->SetControl(true, VEHICLE_CONTROL_THROTTLE, 1.0f);
//     ... EntityContainer::UpdateEntities, PhysicsWorld::Update ...
//
// Guns, gadgets and the jet booster sit on the model's slot bones in weapon groups: the
// player fires them by group, switches between peace mode (guns folded, booster usable)
// and fight mode (guns out), and boosts in peace mode:
//
//     truck->ChangeFightMode(true);          // body unfolds, then the guns
//     truck->SetFiring(true, VEHICLE_FIRE_PRIMARY);
//
// A vehicle whose health runs out dies, waits its "time_to_blow" and blows up: explosion,
// wreck parts, the blast of its "explosion_blast_wave".
//
#pragma once

#include "game/entities/ActionEvent.h"
#include "game/entities/GameClasses.h"
#include "game/vehicles/Motor.h"
#include "game/vehicles/Panel.h"
#include "game/vehicles/MotorSoundSet.h"
#include "game/vehicles/PathObject.h"
#include "game/vehicles/Wheeled.h"
#include "kernel/FixedString.h"

namespace zel {
class PhysicsJoint;
class CVar;
class Scene;
namespace rend {
class Texture;
}
namespace sdk {
class Shape;
}
} // namespace zel

namespace zel::ai {

class Gun;
class JetBooster;

enum VehicleControl : i32 {
    VEHICLE_CONTROL_LEFT = 0,
    VEHICLE_CONTROL_RIGHT = 1,
    VEHICLE_CONTROL_THROTTLE = 2,
    VEHICLE_CONTROL_BRAKE = 3,
    VEHICLE_CONTROL_HANDBRAKE = 4,
    VEHICLE_CONTROL_COUNT = 5,
};

enum VehicleRole : i32 {
    VEHICLE_ROLE_NONE = 0,
    VEHICLE_ROLE_RAM = 1,
    VEHICLE_ROLE_RACE = 2,
    VEHICLE_ROLE_TRAFFIC = 3,
};

constexpr u32 VEHICLE_MAX_SIGNALS = 2;
constexpr u32 VEHICLE_MAX_EXHAUSTS = 2;
constexpr u32 VEHICLE_EXHAUST_STATES = 4; // idle, accelerate, transition, work
constexpr u32 VEHICLE_MAX_PANELS = 8;
constexpr u32 VEHICLE_MAX_RAM_PATHS = 4;
constexpr u32 VEHICLE_MAX_NEIGHBOURS = 32;
constexpr float VEHICLE_MAX_RPM = 10000.0f;
constexpr float VEHICLE_IDLE_MIN_RPM = 1000.0f;
constexpr float VEHICLE_MAX_REVERSE_SPEED = 11.111111f; // 40 km/h
constexpr float VEHICLE_STOPPED_BRAKE = 100000000.0f;
constexpr float VEHICLE_HANDBRAKE_GRIP = 0.55f;
constexpr float VEHICLE_STANDING_SPEED = 0.1f; // m/s along the body; below it counts as standing
constexpr float VEHICLE_GHOST_TIME = 5.0f;
// A body that rests on itself rather than on all its wheels (high-centred on a wall's top,
// a crate or a ramp's edge, its nose up on a wall with only the rear wheels down) is
// stranded once it has stood this long below this speed with no wheel down, or with the
// drive keys held; the drive keys then move the body itself (Vehicle::StrandedStep) until
// all its wheels are down or it moves freely again.
constexpr float VEHICLE_STRANDED_TIME = 0.5f;
constexpr float VEHICLE_STRANDED_REST_SPEED = 1.0f; // m/s
constexpr float VEHICLE_STRANDED_PUSH_SPEED = 2.5f; // m/s along the heading
constexpr float VEHICLE_STRANDED_TURN_RATE = 0.5f;  // rad/s about the body's up axis
// The ground a stranded body is pushed towards must lie within this depth below it: a push
// never carries it off the level's edge into nothing.
constexpr float VEHICLE_STRANDED_GROUND_DEPTH = 30.0f;
// A stranded body whose up axis leans further than this from the vertical (its up's
// height below the value: on its roof, on a side, standing on its nose or tail) is turned
// back onto its wheels once the drive keys have been held this long: its heading kept,
// lifted clear of what it lies on, on ground found below.
constexpr float VEHICLE_RIGHTING_UP = 0.5f;
constexpr float VEHICLE_RIGHTING_TIME = 1.0f;
constexpr u16 VEHICLE_GHOST_GROUP = 6;
constexpr u16 VEHICLE_HIDDEN_GROUP = 8;
constexpr int VEHICLE_GROUP_PLAYER = 3;
constexpr int VEHICLE_GROUP_AI = 2;

// Weapon groups of the "weapon_groups" table, and the firing groups of SetFiring.
enum VehicleFireGroup : i32 {
    VEHICLE_FIRE_PRIMARY = 0,
    VEHICLE_FIRE_SECONDARY = 1,
    VEHICLE_FIRE_BACK = 2,
    VEHICLE_FIRE_ALL = 3,
    VEHICLE_FIRE_SPECIAL = 4,
};
constexpr u32 VEHICLE_WEAPON_GROUPS = 3;
// Cabin state bits that firing and boosting set.
constexpr u32 VEHICLE_CABIN_PRIMARY_FIRING = 0x1;
constexpr u32 VEHICLE_CABIN_SPECIAL_FIRING = 0x2;
constexpr u32 VEHICLE_CABIN_BACK_FIRING = 0x4;
constexpr u32 VEHICLE_CABIN_BOOSTING = 0x8;
// Posted when the local player's vehicle changes its fight mode {vehicle id, mode}.
constexpr i32 MSG_VEHICLE_FIGHT_MODE = 50001;
// The body's and the equipment's deployed (fight) and folded (peace) poses.
constexpr i32 VEHICLE_ACTIVITY_IN = 5;
constexpr i32 VEHICLE_ACTIVITY_OUT = 6;
// Collision groups of the equipment's boxes.
constexpr u16 VEHICLE_GUN_BOX_GROUP = 5;
constexpr u16 VEHICLE_GUN_BOX_WHEEL_GROUP = 4;

// A gun on the vehicle: the gun, its aim, the slot bone and its extra collision box.
struct VehicleGunRecord {
    EntityId id;
    float pitch = 0.0f;
    float yaw = 0.0f;
    bool sideRotation = false;
    i32 bone = -1;
    sdk::Shape* shape = nullptr;
    i32 group = 0;
};

// The steering table in engine units: angular speeds in rad/s, linear speeds in m/s and
// the largest wheel angle in radians.
struct SteeringParams {
    float minVelocity = 0.0f;
    float maxVelocity = 0.0f;
    float minLinear = 0.0f;
    float maxLinear = 0.0f;
    float maxAngle = 1.0f;
};

struct HeadlightParams {
    float minDist = 1.0f;
    float maxDist = 50.0f;
    float fovX = 1.1f;
    float fovY = 0.9f;
    float sideShift = 1.0f;
};

// How the local player's headlights are projected: the texture of both lamps or of one,
// the beam's width angle and its sideways shift.
struct HeadlightBeam {
    bool single = false;
    float width = 0.0f;
    float shift = 0.0f;
};
HeadlightBeam ChooseHeadlightBeam(bool left, bool right, const HeadlightParams& params);

constexpr const char* VEHICLE_HEADLIGHT_PAIR_TEXTURE = "textures/vehicles/headlight_pair.dds";
constexpr const char* VEHICLE_HEADLIGHT_SINGLE_TEXTURE = "textures/vehicles/headlight_single.dds";
constexpr u32 VEHICLE_MAX_TIMED_EFFECTS = 4;
constexpr u32 VEHICLE_TIMED_EFFECT_NAME = 127;
// Cabin requests (the cabin's action bits beside the firing and boosting ones).
constexpr u32 VEHICLE_CABIN_HORN = 0x10;
constexpr u32 VEHICLE_CABIN_HANDBRAKE = 0x20;
constexpr u32 VEHICLE_CABIN_HEADLIGHT = 0x40;
constexpr u32 VEHICLE_CABIN_PAIN = 0x80;
constexpr u32 VEHICLE_CABIN_TAUNT = 0x100;

struct DamageFunction {
    float minForce = 0.0f;
    float minDamage = 0.0f;
    float maxForce = 0.0f;
    float maxDamage = 0.0f;
};

struct RamPath {
    EntityId path;
    float value = 0.0f;
};

// One contact report as the vehicle weighs it: the forces on this vehicle and the
// strongest of its points that are not on a wheel.
struct VehicleContact {
    Vec3 force;     // summed normal force on the vehicle, newtons
    Vec3 direction; // the force's unit direction; zero without a force
    Vec3 point;     // the point with the largest force
    Vec3 normal;    // its normal, pointing out of the other body into the vehicle
    i32 pointCount = 0;
    bool startTouch = false;
    PhysicsActor* other = nullptr;             // the other body of the pair
    const sdk::Shape* otherShape = nullptr;    // its shape at the point
};

class Cabin;
class HudPortrait;
class VehicleDriver;
class EffectEntity;
class GameMaterial;

// Reaction bits of the HUD portrait that the vehicle sets.
constexpr u32 PORTRAIT_BIT_CRASH = 1u << 4;
constexpr u32 PORTRAIT_BIT_FIGHT = 1u << 5;
constexpr u32 PORTRAIT_BIT_PEACE = 1u << 6;
constexpr u32 PORTRAIT_BIT_DAMAGE_TAKEN = 1u << 7;
constexpr u32 PORTRAIT_BIT_CRIT_TAKEN = 1u << 8;

class Vehicle : public Wheeled {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    Vehicle();
    ~Vehicle() override;

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Update() override;
    void Remove() override;
    bool PostSpawn() override;
    void DebugDraw() override;
    // Wheels, then skid marks and the headlights' beam (the projector for the local
    // player's vehicle, plain beams for the others).
    void UpdateVisibility() override;
    // The network record: the wheeled body, the control record, fight and mode-changing
    // flags, skin, the owner's network id, the equipment lists (guns with their aim,
    // spikes, gadgets, each ended by 0xFFFF; the booster or 0xFFFF) and the ghost mode.
    // A client rebuilds its equipment from the lists. Every index it reads is checked
    // (definition of the list's class, bone of the model, weapon group); a bad one or a
    // record cut short logs a WARNING and sets ctx.rejected, and the snapshot's rest is
    // dropped. At most VEHICLE_NET_MAX_GUNS guns, VEHICLE_NET_MAX_SPIKES spikes and
    // VEHICLE_NET_MAX_GADGETS gadgets travel; the reader skips records past those.
    void WriteSnapshot(NetDeltaContext& ctx) override;
    void ReadSnapshot(NetDeltaContext& ctx, float blend) override;
    // The driving-control record (also the player's control message). A client never
    // applies it to its own local player's vehicle.
    void WriteControlState(NetDeltaContext& ctx);
    void ReadControlState(NetDeltaContext& ctx, float blend);
    // The save record (Vehicle_Save.cpp): links to the carried entities, motor, controls,
    // gadget modifiers, fight mode and the body's velocities after the animated record.
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    void OnSaveLoaded() override;
    bool CreatePhysics() override;
    void DestroyPhysics() override;
    void SyncFromActor(PhysicsActor* actor) override;
    // The pair's report: points on wheels are skipped, a report from one of the vehicle's
    // own children is ignored, and every report but an end of touch runs the contact
    // damage once with the strongest remaining point.
    void OnPhysicsContact(const ContactPairRecord& pair, int side) override;
    // What one contact does to the vehicle: the body-contact flag, the hit sparks, the
    // crush, decal and dents of a hard hit, the damage from the other body (none from a
    // friend), the rumble and shake of the local player's vehicle, the collision sound and
    // the collected forces. A report without a usable point (only wheels touched) does
    // nothing.
    void ContactDamage(const VehicleContact& contact);
    // Club damage (collisions, rams, spikes) is weighed by the side it lands on and, in
    // fight mode, by the armour of the spike on that side; other damage passes unchanged.
    void TakeDamage(const DamageInfo& info) override;
    void OnDamaged(const DamageInfo& info) override;
    // On the attacking vehicle: a player's ram tells the mission ("OnPlayerPushVehicle").
    void ModifyDamage(BaseEntity* target, const DamageInfo& info, float* value) override;
    // Death: controls and fire released, blow-up pending after the blow timeout.
    void Killed(const DamageInfo& info) override;
    // The side a blow from the direction lands on (1 front, 2 the +x side, 3 the -x side,
    // 4 rear) with its damage coefficient; the angle of the direction opposite the blow.
    int HitSide(const Vec3& blowDirection, float& coef, float& angle);
    // 0 straight ahead (-z), positive towards -x, 0 for a point exactly behind.
    float GetAngleToPoint(const Vec3& point);
    // The armour coefficient of the spike on that side in fight mode, else 1.
    float ArmourOfSide(int side) const;
    // Explosion, wreck, the vehicle's removal.
    void BlowUp();
    // Killed by itself; it blows up at its next update.
    void Suicide();
    // Stuns the vehicle for weakness x seconds; a running paralysis is never shortened.
    void Paralyze(float seconds);
    void ParalysisStep(float dt);
    bool IsParalyzed() const { return m_paralyseTime > 0.0f; }
    bool IsBlownUp() const { return m_blownUp; }

    // Definition readers used after the spawn.
    bool ReadSteering(const ScriptDict& table);
    void SpawnWheelSmoke(const ScriptDict& table);

    // Driver controls. SetControl ignores vehicles that are not player-driven, dead or
    // paralysed; an index outside 0..4 is refused with an ERROR.
    void SetControl(bool pressed, int control, float value);
    bool SetPlayerControlled(bool on); // the previous state
    void SetHandBrake(bool on);
    void SetIdleGear(bool on);
    void SetBrake(bool on);
    void EnableBrakes(bool on) { m_autoBrakes = on; }

    // Parameter sets and their modifiers.
    bool SetPhysParams(const char* name);
    bool SetParamModifier(const char* name, const ModValue& mod);
    void RestoreParam(const char* name);
    float GetSpeedLimit(float dt);
    // Radians per second for the current speed.
    float GetSteeringRate() const;

    // Roles and paths (Vehicle_AI.cpp). SetPath(null) stops following.
    void SetPath(PathObject* path);
    // Entering the ram role starts an attack; a new role empties the obstacle list.
    void SetRole(i32 role);
    // "race", "ram", "traffic" (any case) or empty for plain path following; they release
    // the script hand brake. Another name logs an ERROR and keeps the role.
    void SetRole(const char* name);
    void SetRamPhase(int phase);
    void SetRamParams(float attackSpeedKmh, float impulseKmh, float evadeDistance);
    void AddRamPath(const char* pathName, float timeBudget);
    void SetRaceState(int state);
    bool SetPathByName(const char* pathName);
    bool SetStartingPoint(int point);
    int GetCurPoint();
    float GetDistFromPathBegin();
    float GetPosOnPath(const char* pathName);
    void SetMaxSpeed(float kmh);
    bool RespawnNearPlayer(float distance, const char* supportPath);
    void EnableAi(bool on);
    PathObject* GetFollowedPath() const;

    // The AI step and what it calls (public for the tests that drive them one by one).
    void UpdateAi(float dt);
    void UpdateAiGuns(float dt);
    void ScanNeighbours(float dt, bool enemies, bool obstacles);
    void SteerTowards(const Vec3& target, float dt);
    void CheckStuck();
    float GetSteerToPoint(const Vec3& point);
    float GetBrakingDistance(float targetSpeed, float grip) const;
    bool HasPassedSegment();
    float GetCruiseThrottle();
    Vec3 GetLookAheadTarget(bool avoid);
    float GetAvoidanceOffset();
    float GetObstacleDistance(float length, bool forward);
    bool IsBlockedAhead();
    float GetBrakeDemand(bool obstacles, bool brakeAtTheEnd);
    void DrivePath(float dt, bool avoid);
    void DriveRace(float dt);
    void DriveTraffic(float dt);
    void DriveRam(float dt);
    // Event 9 to the subscribers and, with brake at the end, the hand brake.
    void ReachPathEnd(PathObject* path, bool brakeAtTheEnd);
    bool BrakeAtTheEnd() const;
    float BoundingRadius();
    void AiDebugDraw();

    void EnableInvariability(bool on);
    void SetMotorSoundDef(const char* tableName);
    void SetSteerAngle(float degrees);
    // Speed in km/h, negative when rolling backwards.
    float GetSignedSpeedKmh() const;
    bool SetSkin(const char* name);

    // Lights, sounds and effects (Vehicle_Lights.cpp). With a visible cabin the headlight
    // switch is the cabin's animation (its event toggles m_headlight); without, at once.
    void SwitchHeadlight(bool on);
    void Alarm(bool on);
    // Attaches the named effect for a time: the same name again only keeps the longer
    // time; a fifth effect removes the oldest.
    void AttachTimedEffect(const char* effectName, float time);
    void UpdateSignals();
    // Bit n: exhaust state n (idle, accelerate, transition, work) is on.
    u32 MotorEffectStates() const;
    void UpdateMotorEffects();
    void UpdateAlarmSound();
    void UpdateTimedEffects();
    void UpdateSkidSound(bool several, GameMaterial* material);
    void UpdateSkidMarks(Scene* scene);
    // Breaks the glass once, when the impulse reaches the definition's glass impulse.
    void BreakGlass(const Vec3& impulse);
    // The signals, exhausts, alarm, wheel smoke with the skid sound and timed effects.
    void LightsStep();
    // Detaches an attached effect, which then plays out where it is and goes.
    void ReleaseEffectInPlace(EffectEntity* fx);
    // A one-update request to the cabin (horn, headlight, pain, taunt).
    void RequestCabin(u32 bit);
    // The crew (Vehicle_Crew.cpp): the cabin's held bits and steering each update, the HUD
    // portrait's reaction bits and the driver's pain.
    Cabin* GetCabinEntity() const;
    void CabinStep();
    void CrewPortraitBits(u32 bit);
    // The cabin's mode, the portrait's fight or peace bit (or the driver's mode flag).
    void CrewModeChange(bool fight);
    void CrewDriverPain();
    HudPortrait* GetPortraitEntity() const;
    VehicleDriver* GetDriverEntity() const;
    // The driver's steering and, when the collected impulse along the vehicle reaches the
    // driver's "eject_impulse", its ejection; the 0.5 s in which the thrown driver and the
    // vehicle pass through each other.
    void DriverStep(float dt);
    void EjectDriver(VehicleDriver* driver);
    // After a load: a driver thrown out in the crash just before the save keeps clear of
    // the vehicle's body until its release time runs out.
    void ResumeDriverRelease();
    // Hangs the trailer's body on the vehicle's ("trailer" twist and swing, degrees).
    void AttachTrailer();

    // Hiding.
    void HideAttachments(bool cabinView);
    void SetVehicleHidden(bool hidden);

    // Equipment. AddGun puts the definition's gun, gadget or booster on the bone (what
    // sat there is taken off); the slot forms resolve the "guns" entry's joint and
    // weapon group.
    void AddGun(int group, int bone, const char* defName);
    void AddGunToSlot(const char* slot, const char* defName);
    void RemoveGun(int group, int bone);
    void RemoveGunFromSlot(const char* slot);
    // The local player's equipment throws the sun's shadow whatever its definitions say;
    // called when the vehicle becomes the local player's (true) or stops being it (false,
    // each piece back to its own setting).
    void SetEquipmentShadows(bool localPlayers);
    EntityId GetGunIdBySlot(const char* slot);
    // The slot's bone (-1 when the slot or its joint is missing) and weapon group (0 when
    // no list names it).
    int GetSlotBone(const char* slot) const;
    int GetSlotGroup(const char* slot) const;
    void SetFiring(bool pressed, int group);
    void TriggerSpecialFire();
    void SetBoosting(bool on);
    float GetBoostForce() const;
    // A multiplayer equipment set: the script's Profile:SetVehicleEquipment(vehicle,
    // Profile.MPSets[set].Wares) equips the vehicle; a missing table is logged. A null set
    // changes nothing.
    void SetMpEquipment(const char* setName);
    JetBooster* GetBooster() const;
    // The mode after the request.
    bool ChangeFightMode(bool fight);
    void ForceSetFightMode();
    void ForceSetPeaceMode();
    // The panels' shapes follow the settled mode, and hits wear them again.
    void SettlePanels();
    bool IsTransforming() const { return !HasFlags(ENTITY_DEAD) && m_modeChanging; }
    bool IsInFightMode() const { return m_fightMode; }
    void SetDamageCoef(float coef);
    void CheckEquipmentChanged();
    // Per-frame steps of the equipment.
    void TransformStep();
    void GunCollisionStep();
    void AimStep(float dt);
    void BoosterPushStep(float dt);
    u32 GetGunCount() const { return u32(m_guns.size()); }
    Gun* GetGunAt(u32 i) const;
    // The first gun of the primary weapon group (the one whose special the player
    // starts); null without one.
    Gun* GetFirstPrimaryGun() const;
    // The slot bone's pose from the record's pitch (and yaw with side rotation).
    void PoseGunMount(const VehicleGunRecord& r);
    // Every aimed gun's mount posed from its record (after a load).
    void PoseAimedGunMounts();
    BaseEntity* GetCabin() const { return m_cabin.GetEntity(); }
    BaseEntity* GetTrailer() const { return m_trailer.GetEntity(); }
    bool IsPlayerControlled() const { return m_playerControlled; }

    // Reflected actions.
    void ActionDieAndBlow(ActionCall* call);
    void ActionSetPath(ActionCall* call);
    void ActionSetRacePath(ActionCall* call);
    void ActionStartAlarm(ActionCall* call);
    void ActionEnableHeadlight(ActionCall* call);
    void ActionDisableHeadlight(ActionCall* call);
    void ActionEnableAI(ActionCall* call);
    void ActionDisableAI(ActionCall* call);
    void ActionSetRamRole(ActionCall* call);
    void ActionEnableBreaking(ActionCall* call);
    void ActionDisableBreaking(ActionCall* call);
    void ActionEnableDownforce(ActionCall* call);
    void ActionDisableDownforce(ActionCall* call);
    void ActionHideVehicle(ActionCall* call);
    void ActionShowVehicle(ActionCall* call);
    void ActionAddToMiniMap(ActionCall* call);

    // Per-frame steps (public for the tests that drive them one by one).
    void ApplyPlayerControls();
    void MotorStep(float dt);
    // Each wheel's smoke: starts at the contact point when the wheel slides on the ground,
    // follows it while it slides, stops when the slide ends.
    void UpdateWheelSmoke();
    void SteeringStep(float dt);
    void ApplyWheelTorques(float driveTorque, float brakeTorque);
    void JumpAndDrift();
    // A player's vehicle stranded on its body (see VEHICLE_STRANDED_TIME): the throttle and
    // reverse push the body along its heading (towards ground only) and the steering keys
    // turn it, until all its wheels are down or it moves freely again.
    void StrandedStep(float dt);
    // Turns a tipped body back onto its wheels (VEHICLE_RIGHTING_UP) at the nearest free
    // place near it; false when no place nearby is free.
    bool RightTipped();
    void BreakingSweep(float dt);
    void GhostStep();
    // Checks veh_wheelDebug against the wheel count (resetting it to 1); the wheel index
    // to show, -1 for none.
    int CheckWheelDebugIndex();

    // Identity and attachments
    bool m_playerControlled = false;
    // The vehicle of a multiplayer bot.
    bool m_bot = false;
    EntityId m_cabin;
    bool m_cabinShown = false;
    bool m_cabinView = false;
    EntityId m_driver;
    float m_driverReleaseTimer = 0.0f;
    EntityId m_hudPortrait;
    EntityId m_trailer;
    PhysicsJoint* m_trailerJoint = nullptr;
    EntityId m_crushEffect;
    EntityId m_hitEffect;
    EntityId m_stopSignals[VEHICLE_MAX_SIGNALS];
    EntityId m_rearSignals[VEHICLE_MAX_SIGNALS];
    EntityId m_lightSignals[VEHICLE_MAX_SIGNALS];
    EntityId m_exhausts[VEHICLE_MAX_EXHAUSTS][VEHICLE_EXHAUST_STATES];
    EntityId m_alarmEffect;
    PanelManager m_panelManager;

    // Driving and controls
    u8 m_controls = 0;
    float m_steering = 0.0f;
    i32 m_lastSteerSide = 5;
    float m_throttle = 0.0f;
    float m_brake = 0.0f;
    float m_drive = 0.0f;
    bool m_scriptHandBrake = false;
    bool m_autoBrakes = true;
    bool m_playerHandBrake = false;
    bool m_idleGear = false;
    float m_idleRpm = 0.0f;
    float m_speed = 0.0f;
    float m_prevSpeed = 0.0f;
    Motor m_motor;
    MotorSoundSet m_motorSounds;
    float m_maxVelocity = 3.402823466e+38f;
    float m_brakeCoeff = 150.0f;
    SteeringParams m_steer;
    float m_boostCoef = 1.0f;
    float m_paralyseTime = 0.0f;
    float m_paralyseWeakness = 1.0f;
    EntityId m_paralyseEffect;
    SoundChannel m_paralyseSound;
    bool m_jumping = false;
    float m_driftState = 0.0f;
    bool m_bodyContact = false;
    // Time the body has rested on itself; stranded from VEHICLE_STRANDED_TIME until all its
    // wheels are down or it moves freely.
    float m_strandedTime = 0.0f;
    bool m_stranded = false;
    // Time the drive keys have been held while stranded and tipped.
    float m_tippedTime = 0.0f;
    // Set by a player-controlled vehicle's touch on a vehicle no player drives; cleared
    // by each update.
    bool m_hitByPlayer = false;
    bool m_breaking = false;
    bool m_ghost = false;
    float m_ghostStart = 0.0f;
    bool m_engineSound = true;
    bool m_tireSound = true;
    float m_prevSpeedLimit = -1.0f;
    float m_aiSpeedCap = 3.402823466e+38f;
    ModValue m_maxVelocityMod;
    ModValue m_steerMinMod;
    ModValue m_steerMaxMod;
    ModValue m_brakeMod;
    // The normal forces the contact reports collected since the last update.
    Vec3 m_contactForce;
    // The same as impulses (force x step time): the glass and the driver's ejection.
    Vec3 m_contactImpulse;
    // The body's velocities at the last update: how it moved when the physics step whose
    // contacts arrive next began.
    Vec3 m_stepLinearVelocity;
    Vec3 m_stepAngularVelocity;
    float m_lastFrameTime = 0.0f;

    // AI and paths
    bool m_aiEnabled = false;
    bool m_aiMayTransform = true;
    i32 m_role = VEHICLE_ROLE_NONE;
    i32 m_raceState = 0;
    i32 m_ramPhase = 1;
    float m_ramAttackImpulse = 0.0f;
    float m_ramEvadeDistance = 0.0f;
    i32 m_ramPathChosen = -1;
    float m_evadeTime = 0.0f;
    bool m_rammed = false;
    Vec3 m_aiTarget;
    i32 m_driveState = 0;
    float m_stuckTimer = 1.0f;
    bool m_stuck = false;
    Vec3 m_stuckPosition;
    float m_enemyTimer = 0.0f;
    float m_obstacleTimer = 0.0f;
    bool m_blocked = false;
    bool m_goAround = false;
    float m_goAroundTimer = 0.0f;
    bool m_flash = false;
    float m_flashTimer = 0.0f;
    float m_forwardSpeed = 0.0f;
    bool m_onPath = false;
    i32 m_curPoint = -1;
    EntityId m_path;
    EntityId m_ramTarget;
    u32 m_ramPathCount = 0;
    RamPath m_ramPaths[VEHICLE_MAX_RAM_PATHS];
    u32 m_enemyCount = 0;
    EntityId m_enemies[VEHICLE_MAX_NEIGHBOURS];
    u32 m_obstacleCount = 0;
    EntityId m_obstacles[VEHICLE_MAX_NEIGHBOURS];
    float m_minAttackSpeed = 8.333334f;
    float m_mineTimer = 0.0f;

    // Equipment
    std::vector<VehicleGunRecord> m_guns;
    std::vector<VehicleGunRecord> m_spikes;
    std::vector<EntityId> m_groupGuns[VEHICLE_WEAPON_GROUPS];
    std::vector<EntityId> m_gadgets;
    EntityId m_booster;
    u32 m_lastGunCount = 0;
    u32 m_lastSpikeCount = 0;
    bool m_lastBoosterAlive = false;
    u32 m_cabinState = 0;
    float m_equipmentChangeTime = 0.0f;
    bool m_netLimitWarned = false;

    // Fight mode
    bool m_bodyTransformPending = false;
    bool m_attachTransformPending = false;
    SoundChannel m_modeSound;
    bool m_fightMode = false;
    bool m_modeChanging = false;
    bool m_modeSettled = false;
    bool m_inFightMode = false;

    // Death
    bool m_blowPending = false;
    float m_blowTimeout = 3.0f;
    float m_blowHealth = 50.0f;
    bool m_blownUp = false;
    ActionList m_diedEvent;
    float m_frontDamageCoef = 1.0f;
    float m_sideDamageCoef = 1.0f;
    float m_rearDamageCoef = 1.0f;
    float m_damageDeltaVelocity = 5.0f;
    float m_staticDamageCoef = 1.0f;
    float m_warpImpulseThreshold = 40.0f;
    float m_warpForceFactor = 1.0f;
    DamageFunction m_damageFunction;
    bool m_obstacleOverriding = true;
    bool m_disableGunBackRot = false;
    // Definition "static_camera": the chase camera behind this vehicle collides with static
    // geometry only (loose bodies around it do not push the camera in).
    bool m_staticCamera = false;
    float m_driverEjectImpulse = 3.402823466e+38f;
    float m_glassImpulse = 3.402823466e+38f;

    // Lights
    struct TimedEffect {
        EntityId id;
        FixedString<VEHICLE_TIMED_EFFECT_NAME> name;
        float time = 0.0f;
    };
    bool m_headlight = false;
    HeadlightParams m_headlightParams;
    rend::Texture* m_headlightTextures[2] = {nullptr, nullptr};
    bool m_headlightTexturesLoaded = false;
    HeadlightBeam m_lastHeadlight;
    bool m_alarmOn = false;
    SoundChannel m_alarmSound;
    SoundChannel m_skidSound;
    SoundChannel m_skidFadeSound;
    float m_skidVolume = 0.0f;
    float m_skidFadeVolume = 0.0f;
    GameMaterial* m_skidMaterial = nullptr;
    bool m_glassBroken = false;
    u32 m_timedEffectCount = 0;
    TimedEffect m_timedEffects[VEHICLE_MAX_TIMED_EFFECTS];
    bool m_hidden = false;

private:
    void PlayAlarmSound();
    float WheelTurnSpeed() const;
    void DropVanishedTimedEffects();
    void ReleaseHeadlightTextures();
    // Spawn steps.
    bool SpawnSignals(const ScriptDict& table, EntityId* slots);
    void SpawnExhaustEffects(const ScriptDict& table);
    bool SpawnAlarm(const ScriptDict& table);
    void SpawnCrushAndHitEffects(const ScriptDict& def);
    void SpawnCabin(const ScriptDict& def);
    void SpawnGuns(const ScriptDict& table);
    void SpawnDriver(const ScriptDict& def);
    void ReadGlass(const ScriptDict& def);
    void SpawnTrailer(const ScriptDict& table);
    void ReadHeadlight(const ScriptDict& table);
    void SpawnPanels(const ScriptDict& def);
    bool ReadDamageFunction(const ScriptDict& table);
    // An attachment the spawn made: owner-spawned, a child (on the joint when >= 0).
    void Attach(BaseEntity* child, int joint);
    // Contact damage steps.
    void StartHitSparks(const VehicleContact& contact);
    void StartCrush(const VehicleContact& contact);
    void Deform(const VehicleContact& contact, float strength, int bone);
    void SpikeContact(const ContactPointRecord& point, int side, PhysicsActor* other, BaseEntity* otherOwner,
                      bool startTouch);
    bool IsLocalGodVehicle() const;
    // "crash", "suicide" (a death by the vehicle's own hand), the inflictor's
    // "impact_type" or "unknown": the impact type the mission callbacks are told.
    const char* ImpactType(const DamageInfo& info, bool death) const;
    const char* DefString(const char* key) const;
    float ContactDamageValue(float impulse, float share, bool staticOther) const;
    void ShakeLocalPlayer(float deltaVelocity, bool dynamicOther);

    const char* DefText() const;
    const char* NameText() const;
    float DriveSign() const;
    void ReleaseAllFire();
    // Every gun, gadget with a model and the booster play the fight or peace pose
    // (jump: at once, without playing).
    void PlayAttachmentActivities(bool fight, bool jump);
    bool AttachmentsPlaying();
    void ForceMode(bool fight);
    bool ParentIsPlayer() const;
    void SetGhostGroup(bool ghost);
    u16 BodyGroup() const;
    // The equipment lists of the network record.
    void WriteEquipment(NetDeltaContext& ctx);
    bool ReadEquipment(NetDeltaContext& ctx, float blend);
    bool ReadGunList(NetDeltaContext& ctx, float blend);
    bool ReadMountList(NetDeltaContext& ctx, bool spikes);
    bool ReadBoosterRecord(NetDeltaContext& ctx, float blend);
    bool RejectRecord(NetDeltaContext& ctx, const char* what, u32 value);
};

// The equipment a vehicle's network record carries at most.
constexpr u32 VEHICLE_NET_MAX_GUNS = 6;
constexpr u32 VEHICLE_NET_MAX_SPIKES = 6;
constexpr u32 VEHICLE_NET_MAX_GADGETS = 17;
// Records a list may hold before its end marker before the reader gives up on it.
constexpr u32 VEHICLE_NET_LIST_CAP = 32;
// Game message of a vehicle that blew up on the server {10, network id}.
constexpr u8 GAME_MSG_VEHICLE_BLOWN = 10;

// The network forms of a value in [-1, 1] and of an angle in radians (16 bits each).
u16 EncodeUnit16(float x);
float DecodeUnit16(u16 q);
u16 EncodeAngle16(float radians);
float DecodeAngle16(u16 q);

// Spawns an unnamed entity of the definition and keeps it when it is of the class (or
// derives from it); otherwise it is removed and null returned.
BaseEntity* SpawnEntityAs(const char* defName, GameClass wanted);
bool PrecacheVehicleDef(const char* defName);
void PrecacheGunDef(const char* defName);

// The speed limit's largest change per second, m/s.
extern CVar veh_maxVelChangeSeed;
// Logs the weighing of hits and, by its value, contacts (1 all, 2 static, 3 dynamic, 4 with
// a player, 5 with damage).
extern CVar veh_damageDebug;
extern CVar veh_wheelDebug;

} // namespace zel::ai
