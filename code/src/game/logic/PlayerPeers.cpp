// The game's own peers of the player: the real vehicles with their guns, the turrets, the
// guided missiles and the network system; HUD portraits are not in the game yet and read
// as absent. The hot start is the game logic's HotStart object.
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/logic/HotStart.h"
#include "game/logic/NetworkSystem.h"
#include "game/logic/Player.h"
#include "game/vehicles/Cabin.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleCrew.h"
#include "game/weapons/Shell.h"
#include "game/weapons/Turret.h"

namespace zel::ai {

namespace {

// Gives null for an entity of another class; the vehicle methods below then do nothing or return a
// neutral value.
Vehicle* AsVehicle(BaseEntity* e)
{
    return DynamicCast<Vehicle>(e);
}

// Holds no data of its own: each method casts the entity to its concrete class and forwards the
// call. Player therefore never needs the vehicle, turret or missile types, and another PlayerPeers
// can be put in place through SetPlayerPeers.
class GamePlayerPeers : public PlayerPeers {
public:
    bool IsVehicle(BaseEntity* e) override { return AsVehicle(e) != nullptr; }
    bool IsPlayerControlled(BaseEntity* v) override
    {
        Vehicle* vehicle = AsVehicle(v);
        return vehicle && vehicle->IsPlayerControlled();
    }
    // False may mean that the entity is no vehicle or be the vehicle's own answer; the result does
    // not tell which.
    bool SetPlayerControlled(BaseEntity* v, bool on) override
    {
        Vehicle* vehicle = AsVehicle(v);
        return vehicle && vehicle->SetPlayerControlled(on);
    }
    // For a vehicle, belonging to the local player changes only its equipment shadows here.
    void SetLocalPlayers(BaseEntity* v, bool on) override
    {
        if (Vehicle* vehicle = AsVehicle(v))
            vehicle->SetEquipmentShadows(on);
    }
    void SetControl(BaseEntity* v, int control, bool held, float value) override
    {
        // Vehicle takes the held state before the control number, the reverse of this interface.
        // Bool and int convert into each other silently, so swapped arguments would still compile.
        if (Vehicle* vehicle = AsVehicle(v))
            vehicle->SetControl(held, control, value);
    }
    void SetFiring(BaseEntity* v, int group, bool on) override
    {
        // The order is reversed here as well: on comes first, then the group.
        if (Vehicle* vehicle = AsVehicle(v))
            vehicle->SetFiring(on, group);
    }
    void SetBoosting(BaseEntity* v, bool on) override
    {
        if (Vehicle* vehicle = AsVehicle(v))
            vehicle->SetBoosting(on);
    }
    // Player::Update takes 0 as a boost that has run out and starts it again while the button is
    // held.
    float GetBoostForce(BaseEntity* v) override
    {
        Vehicle* vehicle = AsVehicle(v);
        return vehicle ? vehicle->GetBoostForce() : 0.0f;
    }
    void TriggerSpecialFire(BaseEntity* v) override
    {
        if (Vehicle* vehicle = AsVehicle(v))
            vehicle->TriggerSpecialFire();
    }
    bool IsInFightMode(BaseEntity* v) override
    {
        Vehicle* vehicle = AsVehicle(v);
        return vehicle && vehicle->IsInFightMode();
    }
    bool IsTransforming(BaseEntity* v) override
    {
        Vehicle* vehicle = AsVehicle(v);
        return vehicle && vehicle->IsTransforming();
    }
    bool ChangeFightMode(BaseEntity* v, bool fight) override
    {
        Vehicle* vehicle = AsVehicle(v);
        return vehicle && vehicle->ChangeFightMode(fight);
    }
    bool IsHeadlightOn(BaseEntity* v) override
    {
        Vehicle* vehicle = AsVehicle(v);
        return vehicle && vehicle->m_headlight;
    }
    void SwitchHeadlight(BaseEntity* v, bool on) override
    {
        if (Vehicle* vehicle = AsVehicle(v))
            vehicle->SwitchHeadlight(on);
    }
    void Suicide(BaseEntity* v) override
    {
        if (Vehicle* vehicle = AsVehicle(v))
            vehicle->Suicide();
    }
    bool IsHudPortrait(BaseEntity* e) override { return DynamicCast<HudPortrait>(e) != nullptr; }
    // Links both sides: the portrait stores the vehicle's id and the vehicle stores the
    // portrait's. If the id does not lead to a vehicle, only the portrait's side is set.
    void SetPortraitVehicle(BaseEntity* p, EntityId vehicle) override
    {
        HudPortrait* portrait = DynamicCast<HudPortrait>(p);
        if (!portrait)
            return;
        portrait->SetVehicle(vehicle);
        if (Vehicle* v = AsVehicle(vehicle.GetEntity()))
            v->m_hudPortrait = portrait->GetId();
    }
    void SetPortraitBits(BaseEntity* p, u32 bits, bool on) override
    {
        // Touches only the bits passed in: clearing 0010 from 0110 leaves 0100.
        if (HudPortrait* portrait = DynamicCast<HudPortrait>(p))
            portrait->m_bits = on ? (portrait->m_bits | bits) : (portrait->m_bits & ~bits);
    }
    int GetPortraitActivity(BaseEntity* p) override
    {
        HudPortrait* portrait = DynamicCast<HudPortrait>(p);
        // The fallback 0 never matches the activity 16 that Player::Update looks for.
        return portrait ? portrait->m_currentActivity : 0;
    }
    void StartPortraitActivity(BaseEntity* p, int activity) override
    {
        if (HudPortrait* portrait = DynamicCast<HudPortrait>(p))
            portrait->SetActivity(activity, true, true);
    }
    void EnablePortraitAnim(BaseEntity* p, bool enable) override
    {
        if (HudPortrait* portrait = DynamicCast<HudPortrait>(p))
            portrait->m_animOn = enable;
    }
    void AttachBossPanel(BaseEntity* v) override
    {
        Vehicle* vehicle = DynamicCast<Vehicle>(v);
        // The panel hangs on the cabin, so a vehicle without one is skipped.
        if (Cabin* cabin = vehicle ? vehicle->GetCabinEntity() : nullptr)
            cabin->AttachBossPanel();
    }
    bool IsTurret(BaseEntity* e) override { return DynamicCast<Turret>(e) != nullptr; }
    void SetTurretFiring(BaseEntity* t, bool on) override
    {
        if (Turret* turret = DynamicCast<Turret>(t))
            turret->SetFiring(on);
    }
    void SetTurretOperator(BaseEntity* t, BaseEntity* player) override
    {
        if (Turret* turret = DynamicCast<Turret>(t))
            turret->SetOperator(player);
    }
    Matrix4 ApplyTurretAim(BaseEntity* t, float yaw, float pitch) override
    {
        Turret* turret = DynamicCast<Turret>(t);
        // Identity is also what Player::UpdateTurretAim returns when there is no turret, so
        // callers see one neutral result.
        return turret ? turret->ApplyAimInput(yaw, pitch) : Matrix4::Identity();
    }
    int GetTurretQuadrant(BaseEntity* t) override
    {
        Turret* turret = DynamicCast<Turret>(t);
        return turret ? turret->m_quadrant : 0;
    }
    void SetTurretQuadrant(BaseEntity* t, int quadrant) override
    {
        if (Turret* turret = DynamicCast<Turret>(t))
            turret->SetQuadrant(quadrant);
    }
    void ResetTurretYaw(BaseEntity* t, int quadrant) override
    {
        if (Turret* turret = DynamicCast<Turret>(t))
            turret->ResetYaw(quadrant);
    }
    // Decided by the registered game class, where the other kind tests here cast to a C++ type.
    bool IsHuman(BaseEntity* e) override { return IsGameClass(e, GameClass::HumanEntity); }
    bool IsGuidedMissile(BaseEntity* e) override { return DynamicCast<GuidedMissile>(e) != nullptr; }
    void SetMissileSteering(BaseEntity* m, float input) override
    {
        // Stored as given, with no range check; Player::SetControlParam has already clamped it to
        // -1..1.
        if (GuidedMissile* missile = DynamicCast<GuidedMissile>(m))
            missile->m_steering = input;
    }
    float GetMissileAltitude(BaseEntity* m) override
    {
        GuidedMissile* missile = DynamicCast<GuidedMissile>(m);
        // LaunchGuidedMissile uses this as its height offset, after checking the kind, so the 2.0
        // serves only callers that pass something else.
        return missile ? missile->m_altitude : 2.0f;
    }
    void SetMissileOwner(BaseEntity* m, BaseEntity* vehicle) override
    {
        if (GuidedMissile* missile = DynamicCast<GuidedMissile>(m))
            missile->SetOwner(vehicle);
    }
    bool IsHotStartActive() override
    {
        const HotStart* hs = HotStart::Get();
        // A hot start that exists but is not active counts as none, and the two input methods
        // below apply the same test.
        return hs && hs->IsActive();
    }
    void SetHotStartInput(int input, float value) override
    {
        if (HotStart* hs = HotStart::Get(); hs && hs->IsActive())
            hs->SetInput(input, value);
    }
    void HotStartButtonPress() override
    {
        if (HotStart* hs = HotStart::Get(); hs && hs->IsActive())
            hs->OnButtonPress();
    }
    // Any one of the three roles is enough. Player uses the answer to skip claiming the local
    // slot, to refuse turrets and to restore the camera mode.
    bool IsNetworkGame() override { return GetGameHooks().IsMultiplayer() || GetGameHooks().IsServer() || GetGameHooks().IsClient(); }
    void WriteControlState(BaseEntity* v, NetDeltaContext& ctx) override
    {
        // Writes nothing for an entity that is not a vehicle. The reading side must have a vehicle
        // in the same case, or the flags that follow would be read from the wrong position.
        if (Vehicle* vehicle = AsVehicle(v))
            vehicle->WriteControlState(ctx);
    }
    void ReadControlState(BaseEntity* v, NetDeltaContext& ctx, float blend) override
    {
        // The blend goes to the vehicle unchanged; Player::ReadControls passes 1.0.
        if (Vehicle* vehicle = AsVehicle(v))
            vehicle->ReadControlState(ctx, blend);
    }
    // A game message to the server (the client's only connection), reliably on channel 0.
    void SendToServer(const BitStream& message) override
    {
        // Without a network system, or when it is not a client, the message is dropped without
        // notice.
        if (NetworkSystem* net = NetworkSystem::Get(); net && net->IsClient())
            net->SendToServer(message, 0);
    }
};

// One shared instance is enough, since it has no state.
GamePlayerPeers g_gamePeers;

} // namespace

// Reached through GetPlayerPeers whenever no other peers have been set.
PlayerPeers& GetGamePlayerPeers()
{
    return g_gamePeers;
}

} // namespace zel::ai
