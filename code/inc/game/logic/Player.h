// Player: the entity of one participant (the human at this machine, a remote human or a
// bot). It drives nothing itself: input commands, scripts and (later) network messages
// write its held controls, and it passes them to the vehicle it drives, to the turret it
// operates and to the guided missile it steers. The game logic keeps the players in its
// eight slots; a single-player "Player" spawned from a level takes the local slot.
//
//     Player* p = GameLogic::Get()->GetLocalPlayer();
//     p->SetVehicle(truck);                               // a player-controlled child now
//     p->SetControlParam(PLAYER_CONTROL_THROTTLE, true, 1.0f);
//
// The player reaches the parts around it (vehicles, turrets, missiles, the HUD portrait,
// the hot start, the network) through PlayerPeers; the installed peers drive the game's
// real vehicles, and the parts that are not in the game yet are absent. Tests install
// their own peers. Main thread only.
#pragma once

#include "game/entities/BaseEntity.h"
#include "game/logic/PlayerStats.h"
#include "kernel/FixedString.h"

#include "net/BitStream.h"

namespace zel {
class BitStream;
class NetDeltaContext;
}

namespace zel::ai {

// Driving controls: bit n of the held set.
constexpr int PLAYER_CONTROL_LEFT = 0;
constexpr int PLAYER_CONTROL_RIGHT = 1;
constexpr int PLAYER_CONTROL_THROTTLE = 2;
constexpr int PLAYER_CONTROL_BRAKE = 3;
constexpr int PLAYER_CONTROL_HANDBRAKE = 4;
constexpr int PLAYER_CONTROL_COUNT = 5;

// Fire groups and control flags.
constexpr int PLAYER_FIRE_PRIMARY = 0;
constexpr int PLAYER_FIRE_SECONDARY = 1;
constexpr int PLAYER_FIRE_GADGETS = 2;
constexpr int PLAYER_FIRE_ALL_GUNS = 3;
constexpr int PLAYER_FIRE_SPECIAL = 4;
constexpr int PLAYER_FLAG_COUNT = 5;

// Turret key bits.
constexpr u8 PLAYER_TURRET_UP = 0x1;
constexpr u8 PLAYER_TURRET_DOWN = 0x2;
constexpr u8 PLAYER_TURRET_LEFT = 0x4;
constexpr u8 PLAYER_TURRET_RIGHT = 0x8;

// HUD portrait reaction bits.
constexpr u32 PORTRAIT_ENEMY_KILLED = 0x400;
constexpr u32 PORTRAIT_PERSON_KILLED = 0x800;
constexpr u32 PORTRAIT_TRAFFIC_KILLED = 0x1000;
constexpr u32 PORTRAIT_MISSILE = 0x4000;

// Hot-start gauge inputs.
enum HotStartInput : int { HOTSTART_FORWARD, HOTSTART_BACK, HOTSTART_LEFT, HOTSTART_RIGHT };

// What the player and the driving commands use of the parts around them. Every operation
// takes the entity it acts on; an entity that is not of the kind asked about reads as
// absent (IsVehicle false, ...). The default answers "no such part": no turret, missile,
// portrait or hot start, a single-player game without a network.
class PlayerPeers {
public:
    virtual ~PlayerPeers() = default;

    // Vehicles.
    virtual bool IsVehicle(BaseEntity* e) { return false; }
    virtual bool IsPlayerControlled(BaseEntity* v) { return false; }
    virtual bool SetPlayerControlled(BaseEntity* v, bool on) { return false; }
    // The vehicle becomes (true) or stops being (false) the local player's.
    virtual void SetLocalPlayers(BaseEntity* v, bool on) {}
    virtual void SetControl(BaseEntity* v, int control, bool held, float value) {}
    virtual void SetFiring(BaseEntity* v, int group, bool on) {}
    virtual void SetBoosting(BaseEntity* v, bool on) {}
    virtual float GetBoostForce(BaseEntity* v) { return 0.0f; }
    virtual void TriggerSpecialFire(BaseEntity* v) {}
    virtual bool IsInFightMode(BaseEntity* v) { return false; }
    // The mode in force after the request.
    virtual bool ChangeFightMode(BaseEntity* v, bool fight) { return IsInFightMode(v); }
    // Between fight and peace mode (the guns folding or unfolding).
    virtual bool IsTransforming(BaseEntity* v) { return false; }
    virtual bool IsHeadlightOn(BaseEntity* v) { return false; }
    virtual void SwitchHeadlight(BaseEntity* v, bool on) {}
    virtual void Suicide(BaseEntity* v) {}
    virtual Vec3 GetVelocity(BaseEntity* v) { return v->GetLinearVelocity(); }

    // Turrets.
    virtual bool IsTurret(BaseEntity* e) { return false; }
    virtual void SetTurretFiring(BaseEntity* t, bool on) {}
    // Operator handle and relationship group; the turret's OnEquip event with a player.
    virtual void SetTurretOperator(BaseEntity* t, BaseEntity* player) {}
    // Turns the aim by the input; the turret's view matrix.
    virtual Matrix4 ApplyTurretAim(BaseEntity* t, float yaw, float pitch) { return Matrix4::Identity(); }
    virtual int GetTurretQuadrant(BaseEntity* t) { return 0; }
    virtual void SetTurretQuadrant(BaseEntity* t, int quadrant) {}
    // Base yaw += yaw offset, yaw offset = 0, then the quadrant.
    virtual void ResetTurretYaw(BaseEntity* t, int quadrant) {}

    // Guided missiles.
    virtual bool IsGuidedMissile(BaseEntity* e) { return false; }
    virtual void SetMissileSteering(BaseEntity* m, float input) {}
    virtual float GetMissileAltitude(BaseEntity* m) { return 2.0f; }
    // Owner and relationship group come from the vehicle.
    virtual void SetMissileOwner(BaseEntity* m, BaseEntity* vehicle) {}

    // HUD portraits.
    virtual bool IsHudPortrait(BaseEntity* e) { return false; }
    virtual void SetPortraitVehicle(BaseEntity* p, EntityId vehicle) {}
    virtual void SetPortraitBits(BaseEntity* p, u32 bits, bool on) {}
    virtual int GetPortraitActivity(BaseEntity* p) { return 0; }
    virtual void StartPortraitActivity(BaseEntity* p, int activity) {}
    virtual void EnablePortraitAnim(BaseEntity* p, bool enable) {}

    // The boss health panel of the vehicle's cabin.
    virtual void AttachBossPanel(BaseEntity* v) {}

    // Human characters (kill statistics).
    virtual bool IsHuman(BaseEntity* e) { return false; }

    // The hot start and the network.
    virtual bool IsHotStartActive() { return false; }
    virtual void SetHotStartInput(int input, float value) {}
    virtual void HotStartButtonPress() {}
    virtual bool IsNetworkGame() { return false; }
    virtual void SendToServer(const BitStream& message) {}
    // The vehicle's driving-control record (Vehicle::WriteControlState and
    // ReadControlState); nothing for an entity that is no vehicle.
    virtual void WriteControlState(BaseEntity* v, NetDeltaContext& ctx) {}
    virtual void ReadControlState(BaseEntity* v, NetDeltaContext& ctx, float blend) {}
};

// The installed peers (the game's own by default); null restores the game's own. The
// caller keeps them alive.
PlayerPeers& GetPlayerPeers();
void SetPlayerPeers(PlayerPeers* peers);

class Player : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static Player* Create();
    // Hands the class to the game's class list; before RegisterGameClasses.
    static bool RegisterClass();
    // The entity when it is a Player (or derived), else null.
    static Player* Cast(BaseEntity* e);

    Player();
    ~Player() override;

    void Spawn(const ScriptDict& def) override;
    void Update() override;
    void OnKilledOther(BaseEntity* victim, const DamageInfo& info) override;
    // The control flags (5 bits). A client's own player reads them and keeps its own.
    void WriteSnapshot(NetDeltaContext& ctx) override;
    void ReadSnapshot(NetDeltaContext& ctx, float blend) override;
    // The save record after the base's: the turret the player mans (a Turret or none).
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;

    // The control message of a network client: the three buttons, the vehicle's control
    // record and the control flags, delta-coded against the last message. WriteControls
    // is true when anything changed (the message is sent only then); both do nothing
    // without a living vehicle. A vehicle change makes the next message full.
    bool WriteControls(BitStream& message);
    void ReadControls(BitStream& message);

    // The vehicle, turret, missile and portrait; null for none or a stale handle.
    BaseEntity* GetVehicle() const { return Resolve(m_vehicle, &PlayerPeers::IsVehicle); }
    BaseEntity* GetTurret() const { return Resolve(m_turret, &PlayerPeers::IsTurret); }
    BaseEntity* GetGuidedMissile() const { return Resolve(m_missile, &PlayerPeers::IsGuidedMissile); }
    BaseEntity* GetHudPortrait() const { return Resolve(m_portrait, &PlayerPeers::IsHudPortrait); }
    // The vehicle when it resolves and is player-controlled, else null.
    BaseEntity* GetControlledVehicle() const;

    void SetVehicle(BaseEntity* vehicle);
    // After a save game loaded this player: it takes the slot (as Spawn does for a
    // single-player level), its statistics' definitions and the Vehicle among its children
    // as its vehicle, and the turret its record names back under its hands.
    // portrait: the HUD portrait loaded with the save, taken over instead of spawning another.
    void TakeOverFromSave(int slot, BaseEntity* portrait = nullptr);
    void ReleaseVehicle();

    // Held controls. Numbers outside 0..4 are refused with an ERROR (false).
    bool SetControlParam(int control, bool held, float value);
    bool SetControlFlag(int flag, bool on);
    void SetPrimaryFire(bool pressed);
    void SetSecondaryFire(bool pressed);
    void SetBoost(bool pressed);
    // What the vehicle asks for when it is given (on) or taken back (off), and after its
    // weapons or fight mode changed.
    void ApplyControlsToVehicle(bool on);
    void RefreshVehicleFire();

    bool LaunchGuidedMissile(const char* defName);
    // The vehicle's cabin shows the boss health panel.
    void AttachBossPanel();
    // Switches the HUD portrait's animation when there is a portrait.
    void EnablePortraitAnim(bool enable);

    void SetTurret(BaseEntity* turret);
    void UpdateTurretFire();
    Matrix4 UpdateTurretAim(float yaw, float pitch);
    void TurretMoveForce(float dx, float dy);

    // Held-state readers.
    u8 GetHeldControls() const { return m_held; }
    bool IsControlHeld(int control) const { return control >= 0 && control < PLAYER_CONTROL_COUNT && (m_held >> control) & 1; }
    u8 GetControlFlags() const { return m_flags5; }
    float GetSteeringValue() const { return m_steering; }
    float GetThrottleValue() const { return m_throttle; }
    float GetBrakeValue() const { return m_brake; }
    bool IsPrimaryHeld() const { return m_primary; }
    bool IsSecondaryHeld() const { return m_secondary; }
    bool IsBoostHeld() const { return m_boost; }

    // ed_camMode kept while the local player is without a vehicle in a network game.
    int m_savedCamMode = 2;

    // God mode (the console's "god"): damage does not kill the player.
    bool m_godMode = false;

    // The turret fields the application's turret commands write.
    bool m_turretButton = false;
    u8 m_turretKeys = 0;
    float m_turretPitch = 0.0f;
    float m_turretYaw = 0.0f;

    // Money (never below 0), nickname and statistics.
    int GetMoney() const { return m_money; }
    void AddMoney(int amount);
    const char* GetNickname() const { return m_nickname.CStr(); }
    void SetNickname(const char* name) { m_nickname.Assign(name ? name : ""); }
    PlayerStats& GetStats() { return m_stats; }
    const PlayerStats& GetStats() const { return m_stats; }
    // The current level's statistics (PlayerStats's checks and log lines).
    float GetStat(int id) const { return m_stats.GetStat(id); }
    void IncStat(int id, float delta) { m_stats.IncStat(id, delta); }
    void SetStatIfMax(int id, float value) { m_stats.SetStatIfMax(id, value); }
    // Whether the player's slot belongs to a bot.
    bool IsBot() const;

private:
    using KindTest = bool (PlayerPeers::*)(BaseEntity*);
    static BaseEntity* Resolve(EntityId id, KindTest test);
    bool IsLocal() const;
    bool InFightMode(BaseEntity* v) const;
    void ApplyControlsToVehicleOf(BaseEntity* v, bool on);
    void CreateHudPortrait();

    EntityId m_vehicle;
    PlayerStats m_stats;
    int m_money = 0;
    u8 m_held = 0;
    float m_throttle = 0.0f;
    float m_brake = 0.0f;
    float m_steering = 0.0f;
    u8 m_flags5 = 0;
    // The vehicle was changing its fight mode at the last update: the held fire buttons
    // are applied again once it has settled.
    bool m_vehicleTransforming = false;
    bool m_primary = false;
    bool m_secondary = false;
    bool m_boost = false;
    FixedString<40> m_nickname;
    EntityId m_portrait;
    EntityId m_missile;
    EntityId m_turret;
    BitStream m_controlBaseline;    // the last control state sent or received
    BitStream m_newControlBaseline; // the state being written or read
};

// The script methods of Player, in the order of its method table (PlayerScript.cpp).
extern const ScriptMethodRecord PLAYER_SCRIPT_METHODS[];
constexpr int PLAYER_SCRIPT_METHOD_COUNT = 41;

} // namespace zel::ai
