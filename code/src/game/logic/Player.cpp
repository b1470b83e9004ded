/*
 * Turns player input into calls on the vehicle, turret, guided missile and HUD portrait, which it
 * reaches through the PlayerPeers interface. Input setters store the button or axis first and then
 * push it to the controlled vehicle, so the stored state can be replayed when the vehicle or its
 * fight mode changes. Update runs the per-frame part: statistics, held boost and special fire,
 * turret aim and portrait bits. Other entities are kept as ids and resolved again at each use, so
 * a null result has to be handled everywhere. WriteControls and ReadControls exchange the same
 * state as a delta against a stored baseline and must keep the same field order.
 */
#include "game/logic/Player.h"

#include "net/NetDeltaContext.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string_view>

#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/entities/SaveRecord.h"
#include "game/logic/GameLogic.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "game/vehicles/Vehicle.h"
#include "script/ScriptCallContext.h"
#include "script/ScriptServer.h"

namespace zel::ai {

namespace {

// While null, GetPlayerPeers falls back to the game's own peers.
PlayerPeers* g_peers = nullptr;

zelUnk* CreatePlayerObject()
{
    return Player::Create();
}

CVar turret_kbdSensitive("turret_kbdSensitive", CVAR_FLOAT, "1.0", CVAR_ARCHIVE);

float Clamp1(float v)
{
    return std::clamp(v, -1.0f, 1.0f);
}

// True only if the definition exists, has the key and the value is true; a missing definition or
// key reads as false.
bool DefBool(BaseEntity* e, const char* key)
{
    bool value = false;
    return e->GetDef() && e->GetDef()->table.GetBool(key, value) && value;
}

// Null stands for both a missing definition and a missing key, so callers test the result before
// comparing it.
const char* DefString(BaseEntity* e, const char* key)
{
    const char* value = nullptr;
    if (!e->GetDef() || !e->GetDef()->table.GetString(key, value))
        return nullptr;
    return value;
}

} // namespace

void SetPlayerPeers(PlayerPeers* peers)
{
    g_peers = peers;
}

// The game's own peers live beside the vehicle class (PlayerPeers.cpp).
PlayerPeers& GetGamePlayerPeers();

PlayerPeers& GetPlayerPeers()
{
    return g_peers ? *g_peers : GetGamePlayerPeers();
}

ClassDesc Player::s_classDesc = {"Player",        sizeof(Player), &CreatePlayerObject, &zelUnk::Destroy,
                                 &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, PLAYER_SCRIPT_METHODS};

// A failed allocation gives null instead of an exception, because of the nothrow form of new.
Player* Player::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) Player();
}

// Can be called repeatedly: once this descriptor is in place, later calls return true without
// registering again.
bool Player::RegisterClass()
{
    if (&GetGameClassDesc(GameClass::Player) == &s_classDesc)
        return true;
    return SetGameClassDesc(GameClass::Player, &s_classDesc);
}

Player* Player::Cast(BaseEntity* e)
{
    return DynamicCast<Player>(e);
}

Player::Player()
{
    SetClassDesc(&s_classDesc);
    // No body to draw, nothing for traces to hit.
    m_flags |= ENTITY_NOT_RENDERABLE | ENTITY_NOT_A_TARGET;
}

Player::~Player() = default;

// The test is a pointer to a PlayerPeers member, called on the current peers. An id that no longer
// resolves and an entity of the wrong kind both come back as null.
BaseEntity* Player::Resolve(EntityId id, KindTest test)
{
    BaseEntity* e = id.GetEntity();
    return e && (GetPlayerPeers().*test)(e) ? e : nullptr;
}

// Stricter than GetVehicle: a vehicle that is linked but not marked player-controlled counts as
// none. The input setters use this one, so such a vehicle gets no input from them.
BaseEntity* Player::GetControlledVehicle() const
{
    BaseEntity* v = GetVehicle();
    return v && GetPlayerPeers().IsPlayerControlled(v) ? v : nullptr;
}

bool Player::IsLocal() const
{
    GameLogic* logic = GameLogic::Get();
    return logic && logic->GetLocalPlayer() == this;
}

bool Player::InFightMode(BaseEntity* v) const
{
    return v && GetPlayerPeers().IsInFightMode(v);
}

void Player::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    GameLogic* logic = GameLogic::Get();
    // Outside network games the player claims the local slot by itself. If that slot already has a
    // player, the error is logged and the rest of the spawn still runs, but the existing player
    // stays the local one.
    if (logic && !GetPlayerPeers().IsNetworkGame()) {
        if (Player* existing = logic->GetLocalPlayer()) {
            ZEL_LOG_ERROR("Attempting to create a new Player object, but another (%s) already exists",
                          existing->GetName() ? existing->GetName() : "");
        } else if (logic->GetLocalSlot() != GAME_NO_LOCAL_SLOT) {
            logic->CreatePlayer(logic->GetLocalSlot(), this);
        }
    }
    m_stats.LoadDefinitions();
    m_flags |= ENTITY_UPDATING;
    // Joins the update list only with an id and only if not listed already; the flag above is set
    // in either case.
    if (m_id != ENTITY_ID_NONE && m_updateId == ENTITY_ID_NONE)
        SetUpdating(true);
    SetRelationshipGroup(3);
}

// Rebuilds after a load what the save holds only as links: the player slot, the portrait, the
// driven vehicle and the manned turret.
void Player::TakeOverFromSave(int slot, BaseEntity* portrait)
{
    GameLogic* logic = GameLogic::Get();
    if (!logic)
        return;
    logic->SetPlayerId(slot, m_id);
    if (portrait && GetPlayerPeers().IsHudPortrait(portrait))
        m_portrait = portrait->GetId();
    m_stats.LoadDefinitions();
    BaseEntity* vehicle = nullptr;
    // The step limit ends the walk even if the sibling links should form a loop.
    u32 steps = 0;
    for (BaseEntity* c = GetFirstChild(); c && !vehicle && steps < ENTITY_MAX_OBJECTS; c = c->GetNextSibling(), ++steps)
        if (GetPlayerPeers().IsVehicle(c))
            vehicle = c;
    // A vehicle the level handed to the player is not its child: the one the save marks as
    // player-driven.
    EntityContainer* container = EntityContainer::Get();
    if (!vehicle && container) {
        EntityInnerContainer& table = container->GetMainTable();
        steps = 0;
        for (i32 i = table.GetHead(); i >= 0 && !vehicle && steps < ENTITY_MAX_OBJECTS;
             i = table.GetNode(i).next, ++steps) {
            BaseEntity* e = table.GetNode(i).object;
            if (e && !e->HasFlags(ENTITY_REMOVED) && GetPlayerPeers().IsVehicle(e) &&
                GetPlayerPeers().IsPlayerControlled(e))
                vehicle = e;
        }
    }
    if (vehicle)
        SetVehicle(vehicle);
    // The saved turret is named but not yet manned: the player takes it again.
    if (BaseEntity* turret = GetTurret()) {
        // Cleared first because SetTurret returns at once when asked for the turret it already
        // holds; without this the turret would never get its operator back.
        m_turret = EntityId();
        SetTurret(turret);
    }
}

// The base record comes first and the turret link after it; LoadBinary reads in the same order.
bool Player::SaveBinary(FileHandle& out)
{
    if (!BaseEntity::SaveBinary(out))
        return false;
    SaveRecordWriter w(out);
    w.Link(m_turret);
    return w.Ok();
}

bool Player::LoadBinary(FileHandle& in)
{
    if (!BaseEntity::LoadBinary(in))
        return false;
    SaveRecordReader r(in, this, "Player");
    EntityId turret;
    r.Link(turret, GameClass::Turret);
    if (!r.Ok())
        return false;
    // Assigned only after the whole record has read correctly, so a failed load leaves the old
    // turret link in place.
    m_turret = turret;
    return true;
}

void Player::Update()
{
    PlayerPeers& peers = GetPlayerPeers();
    const float dt = EntityContainer::s_frameTime;
    if (BaseEntity* v = GetVehicle()) {
        // The vehicle faces against row 2 of its matrix, hence the minus. Driving backwards gives
        // a negative dot product, which the max turns into 0, so reversing adds neither speed nor
        // distance.
        const Vec3 forward = -v->GetWorldMatrix().GetRow(2);
        const float speed = std::max(0.0f, Vec3::Dot(peers.GetVelocity(v), forward));
        // With a forward speed of 20 and a frame time of 0.05, the maximum speed is offered 72 and
        // the path grows by 0.05 * 20 * 0.001 = 0.001.
        SetStatIfMax(PLAYER_STAT_MAX_SPEED, speed * 3.6f);
        IncStat(PLAYER_STAT_PATH_LENGTH, dt * speed * 0.001f);
        const bool transforming = peers.IsTransforming(v);
        // True only in the frame where a transformation ends. Buttons held through it now mean
        // something else, for example primary fire instead of boost, so the fire state is worked
        // out again.
        if (m_vehicleTransforming && !transforming && peers.IsPlayerControlled(v))
            RefreshVehicleFire();
        m_vehicleTransforming = transforming;
        if (peers.IsPlayerControlled(v)) {
            const bool fight = peers.IsInFightMode(v);
            // Starts the boost again while the button is held and the force has dropped to zero.
            // Outside fight mode primary fire counts as a boost button too.
            if ((m_boost || (!fight && m_primary)) && peers.GetBoostForce(v) == 0.0f)
                peers.SetBoosting(v, true);
            // Repeated every frame while held, unlike the setters, which act only when the input
            // changes.
            if (((m_flags5 >> PLAYER_FIRE_SPECIAL) & 1) || (fight && m_secondary))
                peers.TriggerSpecialFire(v);
        }
    }
    IncStat(PLAYER_STAT_TOTAL_GAME_TIME, dt);
    if (m_turret.IsValid()) {
        UpdateTurretFire();
        const float k = turret_kbdSensitive.GetFloat() * dt;
        // The stored yaw and pitch act as rates: a yaw of 2 with sensitivity 1.0 and a frame time
        // of 0.05 turns by 0.1.
        UpdateTurretAim(m_turretYaw * k, m_turretPitch * k);
    }
    if (BaseEntity* portrait = GetHudPortrait()) {
        if (m_missile.IsValid()) {
            peers.SetPortraitBits(portrait, PORTRAIT_MISSILE, true);
        } else {
            peers.SetPortraitBits(portrait, PORTRAIT_MISSILE, false);
            // Only a portrait still in activity 16 is moved on to 1 when no missile is set; other
            // activities play on undisturbed.
            if (peers.GetPortraitActivity(portrait) == 16)
                peers.StartPortraitActivity(portrait, 1);
        }
    }
}

// One kill can raise several statistics: a medium police vehicle that is an enemy counts as
// police, as medium and as an enemy. A victim that is neither vehicle nor human leaves bit at 0
// and changes nothing.
void Player::OnKilledOther(BaseEntity* victim, const DamageInfo&)
{
    if (!victim)
        return;
    PlayerPeers& peers = GetPlayerPeers();
    BaseEntity* portrait = GetHudPortrait();
    u32 bit = 0;
    if (peers.IsVehicle(victim)) {
        if (DefBool(victim, "isPolice"))
            IncStat(PLAYER_STAT_POLICE_KILLED, 1.0f);
        if (const char* size = DefString(victim, "sizeType")) {
            if (std::string_view(size) == "medium")
                IncStat(PLAYER_STAT_MEDIUM_VEHICLES_KILLED, 1.0f);
            else if (std::string_view(size) == "large")
                IncStat(PLAYER_STAT_LARGE_VEHICLES_KILLED, 1.0f);
        }
        // Hostility is judged from the player's vehicle, not from the player entity.
        if (BaseEntity::IsEnemyOf(GetVehicle(), victim)) {
            IncStat(PLAYER_STAT_ENEMIES_KILLED, 1.0f);
            bit = PORTRAIT_ENEMY_KILLED;
        } else {
            IncStat(PLAYER_STAT_PEACE_TRAFFIC_KILLED, 1.0f);
            bit = PORTRAIT_TRAFFIC_KILLED;
        }
    } else if (peers.IsHuman(victim)) {
        IncStat(PLAYER_STAT_PEOPLE_KILLED, 1.0f);
        bit = PORTRAIT_PERSON_KILLED;
    }
    if (bit && portrait)
        peers.SetPortraitBits(portrait, bit, true);
}

// Each failure returns without setting m_portrait; SetVehicle asks for the portrait again
// afterwards and logs the error there.
void Player::CreateHudPortrait()
{
    const char* def = m_def ? DefString(this, "hudPortrait") : nullptr;
    EntityContainer* container = EntityContainer::Get();
    if (!def || !*def || !container)
        return;
    BaseEntity* e = container->SpawnEntity(def, nullptr);
    if (!e)
        return;
    // The definition name may produce an entity of any class, so a wrong one is removed before its
    // id is stored.
    if (!GetPlayerPeers().IsHudPortrait(e)) {
        e->Remove();
        return;
    }
    e->UpdateRenderEntity(true);
    Matrix4 m = Matrix4::FromEulerAngles(DegToRad(-10.0f), DegToRad(15.5f), 0.0f);
    // Row 3 is the translation, so setting it after the angles leaves the rotation as it is.
    m.SetRow(3, Vec3(-0.1f, -1.9f, -0.5f), 1.0f);
    e->SetWorldMatrix(m);
    m_portrait = e->GetId();
}

// Hands the player from one vehicle to another; null means leaving. The old vehicle is fully
// released before the new one is taken, and asking for the current vehicle does nothing, not even
// the script call.
void Player::SetVehicle(BaseEntity* vehicle)
{
    PlayerPeers& peers = GetPlayerPeers();
    BaseEntity* old = GetVehicle();
    if (old == vehicle)
        return;
    // Only a vehicle attached as a child of this player is released; one that has since moved to
    // another parent is left alone.
    if (old && old->GetParent() == this) {
        RemoveChild(old);
        // Released before the hand-back: a vehicle ignores controls it no longer takes.
        ApplyControlsToVehicleOf(old, false);
        peers.SetPlayerControlled(old, false);
        if (IsLocal())
            peers.SetLocalPlayers(old, false);
    }
    if (vehicle) {
        if (IsLocal()) {
            // The portrait is created at the local player's first vehicle and reused for later
            // ones.
            if (!GetHudPortrait())
                CreateHudPortrait();
            if (BaseEntity* portrait = GetHudPortrait())
                peers.SetPortraitVehicle(portrait, vehicle->GetId());
            else
                ZEL_LOG_ERROR("Can't create hud portrait");
        }
        AddChild(vehicle);
        // Has to come before the stored controls are applied, since a vehicle ignores controls
        // while it is not player-controlled.
        peers.SetPlayerControlled(vehicle, true);
        if (IsLocal())
            peers.SetLocalPlayers(vehicle, true);
        ApplyControlsToVehicleOf(vehicle, true);
        m_vehicle = vehicle->GetId();
    } else {
        m_vehicle = EntityId();
    }
    if (peers.IsNetworkGame() && IsLocal())
        if (CVar* camMode = CVar::Find("ed_camMode"))
            camMode->SetInt(m_savedCamMode);
    // Called after m_vehicle has changed, so a script that asks the player for its vehicle gets
    // the new one. Either vehicle argument may be null.
    MissionArg args[] = {MissionArg::Object(this), MissionArg::Object(old), MissionArg::Object(vehicle)};
    CallMission("OnPlayerVehicleChanged", args, 3);
    // The baselines describe the previous vehicle's controls; a delta against them would make no
    // sense for the new one.
    m_controlBaseline.Rewind();
    m_newControlBaseline.Rewind();
}

// ---- Network ----------------------------------------------------------------------------

void Player::WriteSnapshot(NetDeltaContext& ctx)
{
    ctx.WriteBits(m_flags5 & 0x1Fu, PLAYER_FLAG_COUNT);
}

void Player::ReadSnapshot(NetDeltaContext& ctx, float blend)
{
    u32 flags = 0;
    if (!ctx.ReadBits(flags, PLAYER_FLAG_COUNT))
        return;
    // Tested only after the bits are read, so the stream position stays right even when the values
    // are dropped. A client keeps its own input for its local player.
    if (!(blend > 0.0f) || (GetGameHooks().IsClient() && IsLocal()))
        return;
    for (int flag = 0; flag < PLAYER_FLAG_COUNT; ++flag) {
        const bool on = (flags >> flag) & 1u;
        // Only flags that differ are passed on: with 00001 stored and 00101 received, just flag 2
        // is set.
        if (on != (((m_flags5 >> flag) & 1u) != 0))
            SetControlFlag(flag, on);
    }
}

// Returns false when there is no living vehicle or nothing differs from the baseline.
bool Player::WriteControls(BitStream& message)
{
    BaseEntity* v = GetVehicle();
    if (!v || v->HasFlags(ENTITY_DEAD))
        return false;
    NetDeltaContext ctx;
    if (m_controlBaseline.GetBitsUsed() > 0) {
        // The baseline is compared from its start each time, so its read position has to go back
        // to zero.
        m_controlBaseline.SetReadOffset(0);
        ctx.baseline = &m_controlBaseline;
    }
    m_newControlBaseline.Rewind();
    ctx.newBaseline = &m_newControlBaseline;
    ctx.deltaOut = &message;
    // The order is boost, primary, secondary, vehicle state, then the five flags; ReadControls
    // depends on it.
    ctx.WriteBool(m_boost) && ctx.WriteBool(m_primary) && ctx.WriteBool(m_secondary);
    GetPlayerPeers().WriteControlState(v, ctx);
    WriteSnapshot(ctx);
    // The baseline moves on only when something changed; otherwise the next delta is taken against
    // the same one.
    if (ctx.changed)
        m_controlBaseline = m_newControlBaseline;
    return ctx.changed;
}

void Player::ReadControls(BitStream& message)
{
    BaseEntity* v = GetVehicle();
    if (!v || v->HasFlags(ENTITY_DEAD))
        return;
    NetDeltaContext ctx;
    if (m_controlBaseline.GetBitsUsed() > 0) {
        m_controlBaseline.SetReadOffset(0);
        ctx.baseline = &m_controlBaseline;
    }
    m_newControlBaseline.Rewind();
    ctx.newBaseline = &m_newControlBaseline;
    ctx.deltaIn = &message;
    // Read into locals, so a message that breaks off here leaves the stored buttons and the
    // baseline untouched.
    bool boost = false, primary = false, secondary = false;
    if (!(ctx.ReadBool(boost) && ctx.ReadBool(primary) && ctx.ReadBool(secondary)))
        return;
    GetPlayerPeers().ReadControlState(v, ctx, 1.0f);
    ReadSnapshot(ctx, 1.0f);
    // Applied last and through the setters, which combine each button with the control flags that
    // ReadSnapshot has just updated.
    SetBoost(boost);
    SetPrimaryFire(primary);
    SetSecondaryFire(secondary);
    m_controlBaseline = m_newControlBaseline;
}

// Controls are zeroed while the vehicle still accepts them, then control is taken away. Unlike
// SetVehicle with null, this calls no mission script.
void Player::ReleaseVehicle()
{
    if (BaseEntity* v = GetVehicle()) {
        ApplyControlsToVehicleOf(v, false);
        GetPlayerPeers().SetPlayerControlled(v, false);
        RemoveChild(v);
    }
    m_vehicle = EntityId();
}

bool Player::SetControlParam(int control, bool held, float value)
{
    if (control < 0 || control >= PLAYER_CONTROL_COUNT) {
        ZEL_LOG_ERROR("Player::SetControlParam: driving control %d is not 0..4", control);
        return false;
    }
    PlayerPeers& peers = GetPlayerPeers();
    const u8 bit = static_cast<u8>(1u << control);
    // One bit per control, kept even without a vehicle, so ApplyControlsToVehicleOf can replay
    // what is held.
    m_held = held ? (m_held | bit) : (m_held & ~bit);
    if (control <= PLAYER_CONTROL_RIGHT) {
        if (BaseEntity* missile = GetGuidedMissile()) {
            const float sign = control == PLAYER_CONTROL_LEFT ? -1.0f : 1.0f;
            const int other = control == PLAYER_CONTROL_LEFT ? PLAYER_CONTROL_RIGHT : PLAYER_CONTROL_LEFT;
            // Releasing one side hands steering to the other if that is still held. Left pressed
            // with 1.0 gives -1; releasing it while right is held gives +1, from the 1.0 still in
            // m_steering.
            float input = 0.0f;
            if (held)
                input = Clamp1(sign * std::fabs(value));
            else if ((m_held >> other) & 1)
                input = Clamp1(-sign * std::fabs(m_steering));
            peers.SetMissileSteering(missile, input);
        }
        // Overwritten only now, because the missile branch above needs the previous value.
        m_steering = value;
    } else if (control == PLAYER_CONTROL_THROTTLE) {
        m_throttle = value;
    } else if (control == PLAYER_CONTROL_BRAKE) {
        m_brake = value;
    }
    if (BaseEntity* v = GetControlledVehicle())
        peers.SetControl(v, control, held, value);
    return true;
}

// The flag is stored even without a controlled vehicle, and that still counts as success; the next
// vehicle taken receives it.
bool Player::SetControlFlag(int flag, bool on)
{
    if (flag < 0 || flag >= PLAYER_FLAG_COUNT) {
        ZEL_LOG_ERROR("Player::SetControlFlag: control flag %d is not 0..4", flag);
        return false;
    }
    const u8 bit = static_cast<u8>(1u << flag);
    m_flags5 = on ? (m_flags5 | bit) : (m_flags5 & ~bit);
    BaseEntity* v = GetControlledVehicle();
    if (!v)
        return true;
    PlayerPeers& peers = GetPlayerPeers();
    const bool fight = InFightMode(v);
    const bool f0 = m_flags5 & 1, f1 = m_flags5 & 2, f3 = m_flags5 & 8;
    switch (flag) {
    case PLAYER_FIRE_PRIMARY:
    case PLAYER_FIRE_SECONDARY:
        // A gun group stops only when nothing else holds it: releasing flag 0 while flag 3 is set
        // keeps it firing.
        peers.SetFiring(v, flag, on || f3 || m_primary);
        break;
    case PLAYER_FIRE_GADGETS:
        peers.SetFiring(v, flag, on || (!fight && m_secondary));
        break;
    case PLAYER_FIRE_ALL_GUNS:
        if (on) {
            peers.SetFiring(v, PLAYER_FIRE_ALL_GUNS, true);
        } else {
            // Letting go of all guns returns each group to its own flag. From 01001, clearing flag
            // 3 leaves 00001, so outside fight mode the primary group fires on and the secondary
            // stops.
            peers.SetFiring(v, PLAYER_FIRE_PRIMARY, f0 || (fight && m_primary));
            peers.SetFiring(v, PLAYER_FIRE_SECONDARY, f1 || (fight && m_primary));
        }
        break;
    default:
        peers.SetFiring(v, PLAYER_FIRE_SPECIAL, on || (fight && m_secondary));
        break;
    }
    return true;
}

// In fight mode the button fires both gun groups, otherwise it boosts. A vehicle defined as
// suicide_car blows itself up on the press instead, and nothing after that runs.
void Player::SetPrimaryFire(bool pressed)
{
    m_primary = pressed;
    PlayerPeers& peers = GetPlayerPeers();
    if (BaseEntity* v = GetControlledVehicle()) {
        if (pressed && DefBool(v, "suicide_car")) {
            peers.Suicide(v);
            return;
        }
        if (InFightMode(v)) {
            peers.SetFiring(v, PLAYER_FIRE_PRIMARY, pressed || (m_flags5 & 1));
            peers.SetFiring(v, PLAYER_FIRE_SECONDARY, pressed || (m_flags5 & 2));
        } else if (!GetGameHooks().IsClient()) {
            peers.SetBoosting(v, pressed || m_boost);
        }
    }
    // Without a controlled vehicle the primary button fires the turret, so both press and release
    // must be passed on.
    UpdateTurretFire();
}

void Player::SetSecondaryFire(bool pressed)
{
    m_secondary = pressed;
    BaseEntity* v = GetControlledVehicle();
    if (!v)
        return;
    if (InFightMode(v))
        GetPlayerPeers().SetFiring(v, PLAYER_FIRE_SPECIAL, pressed || (m_flags5 & 0x10));
    else
        GetPlayerPeers().SetFiring(v, PLAYER_FIRE_GADGETS, pressed || (m_flags5 & 4));
}

void Player::SetBoost(bool pressed)
{
    m_boost = pressed;
    // Releasing boost does not stop it while primary fire is held outside fight mode.
    if (BaseEntity* v = GetControlledVehicle())
        GetPlayerPeers().SetBoosting(v, pressed || (!InFightMode(v) && m_primary));
}

// Recomputes only the groups that the current mode uses, from the stored flags and buttons.
void Player::RefreshVehicleFire()
{
    BaseEntity* v = GetControlledVehicle();
    if (!v)
        return;
    PlayerPeers& peers = GetPlayerPeers();
    const u8 f = m_flags5;
    if (InFightMode(v)) {
        peers.SetFiring(v, PLAYER_FIRE_PRIMARY, (f & 1) || (f & 8) || m_primary);
        peers.SetFiring(v, PLAYER_FIRE_SECONDARY, (f & 2) || (f & 8) || m_primary);
        peers.SetFiring(v, PLAYER_FIRE_SPECIAL, (f & 0x10) || m_secondary);
    } else {
        peers.SetFiring(v, PLAYER_FIRE_GADGETS, (f & 4) || m_secondary);
        peers.SetBoosting(v, m_boost || m_primary);
    }
}

void Player::ApplyControlsToVehicle(bool on)
{
    if (BaseEntity* v = GetVehicle())
        ApplyControlsToVehicleOf(v, on);
}

// Takes the vehicle as a parameter because SetVehicle calls it while m_vehicle still names the old
// one. Switching off clears the vehicle only, not the stored input, so buttons still held carry
// over to the next vehicle.
void Player::ApplyControlsToVehicleOf(BaseEntity* v, bool on)
{
    PlayerPeers& peers = GetPlayerPeers();
    if (!on) {
        for (int c : {PLAYER_CONTROL_THROTTLE, PLAYER_CONTROL_BRAKE, PLAYER_CONTROL_LEFT, PLAYER_CONTROL_RIGHT,
                      PLAYER_CONTROL_HANDBRAKE})
            peers.SetControl(v, c, false, 0.0f);
        peers.SetFiring(v, PLAYER_FIRE_ALL_GUNS, false);
        peers.SetFiring(v, PLAYER_FIRE_GADGETS, false);
        peers.SetFiring(v, PLAYER_FIRE_SPECIAL, false);
        peers.SetBoosting(v, false);
        return;
    }
    // Indexed by control number: left and right share the steering value, and the handbrake has
    // only its held bit.
    const float values[PLAYER_CONTROL_COUNT] = {m_steering, m_steering, m_throttle, m_brake, 0.0f};
    for (int c : {PLAYER_CONTROL_BRAKE, PLAYER_CONTROL_THROTTLE, PLAYER_CONTROL_LEFT, PLAYER_CONTROL_RIGHT,
                  PLAYER_CONTROL_HANDBRAKE})
        peers.SetControl(v, c, (m_held >> c) & 1, values[c]);
    const bool fight = InFightMode(v);
    const u8 f = m_flags5;
    peers.SetFiring(v, PLAYER_FIRE_PRIMARY, (f & 1) || (f & 8) || (fight && m_primary));
    peers.SetFiring(v, PLAYER_FIRE_SECONDARY, (f & 2) || (f & 8) || (fight && m_primary));
    peers.SetFiring(v, PLAYER_FIRE_GADGETS, (f & 4) || (!fight && m_secondary));
    peers.SetFiring(v, PLAYER_FIRE_SPECIAL, (f & 0x10) || (fight && m_secondary));
    peers.SetBoosting(v, m_boost || (!fight && m_primary));
}

// Allows one missile at a time and needs a vehicle to launch from.
bool Player::LaunchGuidedMissile(const char* defName)
{
    BaseEntity* v = GetVehicle();
    EntityContainer* container = EntityContainer::Get();
    if (!v || m_missile.IsValid() || !container)
        return false;
    // Called before the spawn, so scripts also hear of a launch that then fails.
    CallMission("OnLaunchGuidedMissile", nullptr, 0);
    PlayerPeers& peers = GetPlayerPeers();
    BaseEntity* missile = defName && *defName ? container->SpawnEntity(defName, nullptr) : nullptr;
    if (missile && !peers.IsGuidedMissile(missile)) {
        missile->Remove();
        missile = nullptr;
    }
    if (!missile) {
        ZEL_LOG_ERROR("Can't spawn Guided Missile '%s'", defName ? defName : "");
        return false;
    }
    m_missile = missile->GetId();
    peers.SetMissileOwner(missile, v);
    missile->SetRelationshipGroup(v->m_relationshipGroup);
    Matrix4 m = v->GetWorldMatrix();
    const float h = peers.GetMissileAltitude(missile);
    const float z = v->GetBoundingBox()[0].z;
    // Row 2 points backwards, so a negative box z places the missile ahead. With h = 2 and z = -3
    // it starts 2 along row 1 and 4.5 in front of the vehicle's origin.
    m.SetRow(3, m.GetRow(3) + m.GetRow(1) * h + m.GetRow(2) * (1.5f * z), 1.0f);
    missile->SetWorldMatrix(m);
    return true;
}

// Does nothing in network games. Null or an entity that is not a turret just leaves the current
// one, which loses its operator and stops firing first.
void Player::SetTurret(BaseEntity* turret)
{
    PlayerPeers& peers = GetPlayerPeers();
    if (peers.IsNetworkGame())
        return;
    BaseEntity* current = GetTurret();
    if (turret == current)
        return;
    if (current) {
        peers.SetTurretOperator(current, nullptr);
        peers.SetTurretFiring(current, false);
    }
    if (turret && peers.IsTurret(turret)) {
        peers.SetTurretOperator(turret, this);
        m_turret = turret->GetId();
    } else {
        m_turret = EntityId();
    }
}

void Player::UpdateTurretFire()
{
    // The turret button always counts; primary fire counts only while no controlled vehicle claims
    // it.
    if (BaseEntity* t = GetTurret())
        GetPlayerPeers().SetTurretFiring(t, m_turretButton || (m_primary && !GetControlledVehicle()));
}

Matrix4 Player::UpdateTurretAim(float yaw, float pitch)
{
    BaseEntity* t = GetTurret();
    if (!t)
        return Matrix4::Identity();
    // Zero input is still passed on, so the caller gets the turret's matrix without turning it.
    if (GetControlledVehicle())
        yaw = pitch = 0.0f;
    return GetPlayerPeers().ApplyTurretAim(t, yaw, pitch);
}

// Scales by frame time itself and does not use turret_kbdSensitive, unlike the aiming in Update.
void Player::TurretMoveForce(float dx, float dy)
{
    BaseEntity* t = GetTurret();
    if (t && !GetControlledVehicle()) {
        const float dt = EntityContainer::s_frameTime;
        GetPlayerPeers().ApplyTurretAim(t, dx * dt, dy * dt);
    }
}

void Player::AddMoney(int amount)
{
    // Added in 64 bits so the sum cannot overflow before the clamp: 2147483000 + 1000 becomes
    // 2147483647, and 50 - 80 becomes 0.
    const i64 sum = static_cast<i64>(m_money) + amount;
    m_money = static_cast<int>(std::clamp<i64>(sum, 0, 0x7fffffff));
}

bool Player::IsBot() const
{
    GameLogic* logic = GameLogic::Get();
    return logic && logic->IsBotPlayer(this);
}

void Player::AttachBossPanel()
{
    if (BaseEntity* v = GetVehicle())
        GetPlayerPeers().AttachBossPanel(v);
}

void Player::EnablePortraitAnim(bool enable)
{
    if (BaseEntity* portrait = GetHudPortrait())
        GetPlayerPeers().EnablePortraitAnim(portrait, enable);
}

} // namespace zel::ai
