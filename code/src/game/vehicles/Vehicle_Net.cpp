// The vehicle's network record and its driving-control record. The server writes them
// into every snapshot; a client reads them against its baseline and applies them by the
// snapshot's blend, except that its own local player's vehicle keeps the local controls.
// Every field is read even when it is not applied, so the stream stays in step.
#include <algorithm>
#include <cmath>

#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameHooks.h"
#include "game/vehicles/JetBooster.h"
#include "game/vehicles/SpikeGun.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/Wheeled.h"
#include "game/weapons/Gun.h"
#include "kernel/Log.h"
#include "net/NetDeltaContext.h"

namespace zel::ai {

namespace {

constexpr float PI_F = 3.14159265358979f;
// Closes each equipment list and also stands for "no definition", so NetDefIndex refuses any index
// that would collide with it.
constexpr u16 LIST_END = 0xFFFF;
// Skins 0 to 254 can be sent; anything else goes out as 255, which the reader takes as "leave the
// skin alone".
constexpr u8 NO_SKIN = 0xFF;

// Maps 0..1 onto the full 16-bit range, rounding to nearest: 0.5 gives 32767.5 + 0.5, so 32768.
// Values outside the range are clamped to its ends.
u16 EncodeFraction(float fraction)
{
    // Written as a negated test so that a NaN also becomes 0; it would fail a plain "less than"
    // test and reach the cast.
    if (!(fraction > 0.0f))
        fraction = 0.0f;
    const float scaled = fraction * 65535.0f + 0.5f;
    // The upper bound is checked before the cast because converting a float that does not fit in a
    // u16 is undefined.
    return scaled >= 65535.0f ? u16(65535) : static_cast<u16>(scaled);
}

// Moves a value toward the read one by the blend; a non-finite read leaves it.
float Blend(float current, float read, float blend)
{
    if (!std::isfinite(read))
        return current;
    // A full blend returns the read value itself, free of rounding. Otherwise it goes part of the
    // way: from 2 toward 4 with a blend of 0.25 gives 2.5.
    return blend >= 1.0f ? read : current + (read - current) * blend;
}

// The definition index a record names for an entity (LIST_END when it has none).
u16 NetDefIndex(const BaseEntity* e)
{
    const EntityDef* def = e ? e->GetDef() : nullptr;
    return def && def->index >= 0 && def->index < i32(LIST_END) ? u16(def->index) : LIST_END;
}

// The definition at a record's index; null past the table. Its class is checked where no
// entity of that definition already sits on the bone.
const EntityDef* NetDefAt(u16 index)
{
    const EntityDefs* defs = EntityDefs::Get();
    return defs ? defs->GetAt(index) : nullptr;
}

} // namespace

// Spreads -1..1 over 16 bits and clamps what lies outside. Zero has no exact code: it is sent as
// 32768 and decodes to about 0.000015, so a decoded control should not be compared with 0.
u16 EncodeUnit16(float x)
{
    return EncodeFraction((x + 1.0f) * 0.5f);
}

float DecodeUnit16(u16 q)
{
    // The factor is 2 / 65535, so 0 decodes to -1 and 65535 to about 1.
    return static_cast<float>(q) * 0.000030518044f - 1.0f;
}

// Covers -pi..pi. An angle beyond that is clamped, not wrapped: 1.5 pi arrives as pi.
u16 EncodeAngle16(float radians)
{
    return EncodeFraction((radians + PI_F) * (1.0f / PI_F) * 0.5f);
}

float DecodeAngle16(u16 q)
{
    // The factor is 2 pi / 65535, the inverse of the scaling in EncodeAngle16.
    return static_cast<float>(q) * 0.000095875264f - PI_F;
}

// ---- Wheeled ------------------------------------------------------------------------

void Wheeled::WriteSnapshot(NetDeltaContext& ctx)
{
    BaseEntity::WriteSnapshot(ctx);
    // Neither the wheel count nor the steerable flags are sent, so both ends must hold the same
    // wheels in the same order; otherwise everything after this point is read out of step.
    for (u32 i = 0; i < m_wheelCount; ++i) {
        const WheelRecord& w = m_wheels[i];
        ctx.WriteFloat(w.axleSpeed);
        if (w.flags & WHEEL_STEERABLE)
            ctx.WriteFloat(w.steerAngle);
    }
}

// Takes the wheels in the order WriteSnapshot sent them. A failed read ends the loop, and the
// wheels before it keep the values already applied.
void Wheeled::ReadSnapshot(NetDeltaContext& ctx, float blend)
{
    BaseEntity::ReadSnapshot(ctx, blend);
    for (u32 i = 0; i < m_wheelCount; ++i) {
        WheelRecord& w = m_wheels[i];
        float axle = 0.0f;
        if (!ctx.ReadFloat(axle))
            return;
        float steer = w.steerAngle;
        if ((w.flags & WHEEL_STEERABLE) && !ctx.ReadFloat(steer))
            return;
        // This comes after both reads, so a blend of zero consumes the wheel's fields and changes
        // nothing.
        if (!(blend > 0.0f))
            continue;
        w.axleSpeed = Blend(w.axleSpeed, axle, blend);
        // The wheel object holds its own axle speed, so the blended value goes to it as well as to
        // the record.
        w.wheel.SetAxleSpeed(w.axleSpeed);
        if (w.flags & WHEEL_STEERABLE) {
            w.steerAngle = Blend(w.steerAngle, steer, blend);
            w.wheel.SetSteerAngle(w.steerAngle);
        }
    }
}

// ---- Vehicle ------------------------------------------------------------------------

void Vehicle::WriteControlState(NetDeltaContext& ctx)
{
    // The chain stops at the first write that fails. Its order and widths must match
    // ReadControlState exactly.
    ctx.WriteUInt16(EncodeUnit16(m_throttle)) && ctx.WriteUInt16(EncodeUnit16(m_brake)) &&
        ctx.WriteUInt16(EncodeUnit16(m_steering)) && ctx.WriteBool(m_playerHandBrake) &&
        ctx.WriteBits(m_controls & 0x1Fu, 5) && ctx.WriteBool(m_lastSteerSide == VEHICLE_CONTROL_LEFT);
}

void Vehicle::ReadControlState(NetDeltaContext& ctx, float blend)
{
    u16 throttle = 0, brake = 0, steering = 0;
    bool handBrake = false, leftLast = false;
    u32 controls = 0;
    // Everything is read into locals first, so a record cut short leaves all the controls as they
    // were.
    if (!(ctx.ReadUInt16(throttle) && ctx.ReadUInt16(brake) && ctx.ReadUInt16(steering) &&
          ctx.ReadBool(handBrake) && ctx.ReadBits(controls, 5) && ctx.ReadBool(leftLast)))
        return;
    IGameHooks& hooks = GetGameHooks();
    if (hooks.IsClient() && hooks.GetLocalPlayerVehicle() == this)
        return; // the local player's own vehicle keeps the local controls
    if (!(blend > 0.0f))
        return;
    m_throttle = Blend(m_throttle, DecodeUnit16(throttle), blend);
    m_brake = Blend(m_brake, DecodeUnit16(brake), blend);
    m_steering = Blend(m_steering, DecodeUnit16(steering), blend);
    // Switches and control bits cannot be blended; any blend above zero takes them over whole.
    m_playerHandBrake = handBrake;
    m_controls = static_cast<u8>(controls & 0x1Fu);
    m_lastSteerSide = leftLast ? VEHICLE_CONTROL_LEFT : VEHICLE_CONTROL_RIGHT;
}

void Vehicle::WriteSnapshot(NetDeltaContext& ctx)
{
    Wheeled::WriteSnapshot(ctx);
    WriteControlState(ctx);
    const i32 skin = m_renderEntity ? m_renderEntity->GetRequestedSkin() : -1;
    const BaseEntity* owner = GetParent();
    // With no parent, -1 travels as 0xFFFFFFFF and turns back into -1 when the reader casts it to
    // i32.
    const i32 ownerId = owner ? static_cast<i32>(owner->m_networkId) : -1;
    ctx.WriteBool(m_fightMode) && ctx.WriteBool(m_modeChanging) &&
        ctx.WriteUInt8(skin >= 0 && skin < NO_SKIN ? static_cast<u8>(skin) : NO_SKIN) &&
        ctx.WriteUInt32(static_cast<u32>(ownerId));
    WriteEquipment(ctx);
    ctx.WriteBool(m_ghost);
}

// Reads in the order of WriteSnapshot: wheels, controls, mode, skin and owner, equipment, ghost
// flag. Mode and ghost wait for a blend above zero, while skin, owner binding and the choice of
// axle speed source are handled at any blend.
void Vehicle::ReadSnapshot(NetDeltaContext& ctx, float blend)
{
    Wheeled::ReadSnapshot(ctx, blend);
    IGameHooks& hooks = GetGameHooks();
    const bool ownVehicle = hooks.IsClient() && hooks.GetLocalPlayerVehicle() == this;
    ReadControlState(ctx, ownVehicle ? 0.0f : blend);
    bool fight = false, changing = false;
    u8 skin = NO_SKIN;
    u32 ownerId = 0xFFFFFFFFu;
    if (!(ctx.ReadBool(fight) && ctx.ReadBool(changing) && ctx.ReadUInt8(skin) && ctx.ReadUInt32(ownerId)))
        return;
    if (blend > 0.0f) {
        // Only the start of a change is passed on: once m_modeChanging is set here, later
        // snapshots that still report the change do not start it again.
        if (changing && changing != m_modeChanging)
            ChangeFightMode(fight);
        // The mode is forced only when no change is running locally, so a transition in progress
        // is not cut short by a snapshot that already shows its result.
        if (!m_modeChanging && fight != m_fightMode) {
            if (fight)
                ForceSetFightMode();
            else
                ForceSetPeaceMode();
        }
    }
    // The comparison with the requested skin avoids setting the same skin on every snapshot. An
    // index past the model's skin count is ignored.
    if (skin != NO_SKIN && m_renderEntity && m_renderEntity->GetRequestedSkin() != skin) {
        RenderModel* model = GetModelData();
        if (model && skin < model->GetSkinCount())
            SetSkin(model->GetSkin(skin).name.CStr());
    }
    if (static_cast<i32>(ownerId) != -1)
        hooks.BindPlayerVehicle(static_cast<i32>(ownerId), this);
    // The client's own truck drives on its own wheels: held at the axle speeds of the
    // server's snapshots, which it does not take, it could not move but by the prediction
    // check's corrections.
    if (hooks.IsClient())
        SetAxleSpeedsFromServer(hooks.GetLocalPlayerVehicle() != this);
    // After a rejected equipment record the position of the ghost flag is unknown, so reading
    // stops here.
    if (!ReadEquipment(ctx, blend))
        return;
    bool ghost = false;
    if (!ctx.ReadBool(ghost))
        return;
    if (blend > 0.0f && ghost != m_ghost)
        EnableInvariability(ghost);
}

// ---- Equipment ------------------------------------------------------------------------

void Vehicle::WriteEquipment(NetDeltaContext& ctx)
{
    // Writes three lists, guns, spikes and gadgets, each closed by LIST_END even when empty, then
    // one booster record or LIST_END in its place. ReadEquipment depends on this order.
    bool over = false;
    u32 written = 0;
    for (const VehicleGunRecord& r : m_guns) {
        BaseEntity* e = r.id.GetEntity();
        Gun* gun = e && IsGameClass(e, GameClass::Gun) ? static_cast<Gun*>(e) : nullptr;
        const u16 index = NetDefIndex(gun);
        // An entry without a live gun or a definition is skipped, and so is one without a bone: -1
        // cast to u8 would go out as bone 255.
        if (index == LIST_END || r.bone < 0)
            continue;
        // Tested after the skips, so the limit counts only records really sent, and "over" is set
        // only when a further sendable gun exists.
        if (written == VEHICLE_NET_MAX_GUNS) {
            over = true;
            break;
        }
        ctx.WriteUInt16(index);
        // The group has three bits and the reader rejects the whole snapshot for a group out of
        // range, so it is clamped here first.
        ctx.WriteBits(u32(std::clamp(r.group, 0, int(VEHICLE_WEAPON_GROUPS) - 1)), 3);
        ctx.WriteUInt8(u8(r.bone));
        gun->WriteSnapshot(ctx);
        ctx.WriteUInt16(EncodeAngle16(r.pitch));
        ctx.WriteBool(r.sideRotation);
        // The yaw field is sent even for a mount that does not turn sideways, as 0, so that every
        // gun record has the same fields.
        ctx.WriteUInt16(r.sideRotation ? EncodeAngle16(r.yaw) : u16(0));
        ++written;
    }
    ctx.WriteUInt16(LIST_END);
    written = 0;
    for (const VehicleGunRecord& r : m_spikes) {
        const u16 index = NetDefIndex(r.id.GetEntity());
        if (index == LIST_END || r.bone < 0)
            continue;
        if (written == VEHICLE_NET_MAX_SPIKES) {
            over = true;
            break;
        }
        ctx.WriteUInt16(index);
        ctx.WriteUInt8(u8(r.bone));
        ++written;
    }
    ctx.WriteUInt16(LIST_END);
    written = 0;
    for (EntityId id : m_gadgets) {
        const BaseEntity* e = id.GetEntity();
        const u16 index = NetDefIndex(e);
        // Reading m_parentBone is valid here because NetDefIndex gives LIST_END for a null entity,
        // which ends the test first.
        if (index == LIST_END || e->m_parentBone < 0)
            continue;
        if (written == VEHICLE_NET_MAX_GADGETS) {
            over = true;
            break;
        }
        ctx.WriteUInt16(index);
        ctx.WriteUInt8(u8(e->m_parentBone));
        ++written;
    }
    ctx.WriteUInt16(LIST_END);
    JetBooster* booster = GetBooster();
    const u16 boosterIndex = NetDefIndex(booster);
    if (boosterIndex != LIST_END && booster->m_parentBone >= 0) {
        ctx.WriteUInt16(boosterIndex);
        ctx.WriteUInt8(u8(booster->m_parentBone));
        booster->WriteSnapshot(ctx);
    } else {
        ctx.WriteUInt16(LIST_END);
    }
    // The flag limits the warning to once per vehicle; without it every snapshot written would log
    // it again.
    if (over && !m_netLimitWarned) {
        m_netLimitWarned = true;
        ZEL_LOG_WARNING("%s: carries more than %u guns, %u spikes or %u gadgets; the clients see the first ones",
                        DefText(), VEHICLE_NET_MAX_GUNS, VEHICLE_NET_MAX_SPIKES, VEHICLE_NET_MAX_GADGETS);
    }
}

// Logs the reason, marks the context as rejected and returns false, so a reader can return its
// result directly. Callers must then stop reading, since the place of the next field is no longer
// known.
bool Vehicle::RejectRecord(NetDeltaContext& ctx, const char* what, u32 value)
{
    ZEL_LOG_WARNING("%s: snapshot record with %s %u; the rest of the snapshot is dropped", DefText(), what, value);
    ctx.rejected = true;
    return false;
}

bool Vehicle::ReadEquipment(NetDeltaContext& ctx, float blend)
{
    // The order is that of the stream, and the first failure skips the rest. The true flag selects
    // spikes, false gadgets.
    return ReadGunList(ctx, blend) && ReadMountList(ctx, true) && ReadMountList(ctx, false) &&
           ReadBoosterRecord(ctx, blend);
}

// Matches each record to a gun by bone and definition, adds the missing ones, applies their state
// and aim, then removes guns on bones the list did not name. During a replay nothing is added or
// removed.
bool Vehicle::ReadGunList(NetDeltaContext& ctx, float blend)
{
    i32 listed[VEHICLE_NET_MAX_GUNS];
    u32 kept = 0;
    for (u32 n = 0;; ++n) {
        u16 index = LIST_END;
        if (!ctx.ReadUInt16(index))
            return RejectRecord(ctx, "a gun list cut short after record", n);
        if (index == LIST_END)
            break;
        // Counts every record, including those dropped past the gun limit, so a list that never
        // ends cannot keep the loop running.
        if (n >= VEHICLE_NET_LIST_CAP)
            return RejectRecord(ctx, "a gun list longer than", VEHICLE_NET_LIST_CAP);
        const EntityDef* def = NetDefAt(index);
        if (!def)
            return RejectRecord(ctx, "gun definition index", index);
        u32 group = 0;
        u8 bone = 0;
        if (!ctx.ReadBits(group, 3) || !ctx.ReadUInt8(bone))
            return RejectRecord(ctx, "a gun record cut short, definition", index);
        // Three bits can carry 0 to 7, so the group still has to be checked against the groups
        // that exist.
        if (group >= VEHICLE_WEAPON_GROUPS)
            return RejectRecord(ctx, "weapon group", group);
        if (bone >= m_boneCount)
            return RejectRecord(ctx, "gun bone", bone);
        // Records past the limit are read and dropped.
        const bool use = kept < VEHICLE_NET_MAX_GUNS;
        // Only the first entry on the bone counts: if its gun is gone or has another definition,
        // the answer is null.
        auto find = [&]() -> VehicleGunRecord* {
            for (VehicleGunRecord& r : m_guns)
                if (r.bone == i32(bone)) {
                    const BaseEntity* g = r.id.GetEntity();
                    return g && g->GetDef() == def ? &r : nullptr;
                }
            return nullptr;
        };
        VehicleGunRecord* record = find();
        // A gun of that definition on the bone already proves its class.
        if (!record && !DefMakes(def, &Gun::s_classDesc))
            return RejectRecord(ctx, "gun definition index", index);
        if (!use)
            record = nullptr;
        if (use && !record && !ctx.replay) {
            AddGun(i32(group), i32(bone), def->name.CStr());
            // The outcome of AddGun is taken from the list itself, so the record stays null if no
            // matching gun appeared on the bone.
            record = find();
        }
        BaseEntity* e = record ? record->id.GetEntity() : nullptr;
        Gun* gun = e && IsGameClass(e, GameClass::Gun) ? static_cast<Gun*>(e) : nullptr;
        // Called even with a null gun, because the stream must still move past the gun's state to
        // reach the aim fields.
        if (!Gun::ReadNetRecord(gun, ctx, blend))
            return RejectRecord(ctx, "a gun record cut short, definition", index);
        u16 pitch = 0, yaw = 0;
        bool side = false;
        if (!(ctx.ReadUInt16(pitch) && ctx.ReadBool(side) && ctx.ReadUInt16(yaw)))
            return RejectRecord(ctx, "a gun record cut short, definition", index);
        // A gun is set only when a record was found, so record can be used here without its own
        // null test.
        if (gun && blend > 0.0f) {
            const float pitchBefore = record->pitch, yawBefore = record->yaw;
            record->pitch = Blend(record->pitch, DecodeAngle16(pitch), blend);
            if (record->sideRotation)
                record->yaw = Blend(record->yaw, DecodeAngle16(yaw), blend);
            // The mount is posed again only if the aim really moved, which spares mounts at rest
            // the work.
            if (record->pitch != pitchBefore || record->yaw != yawBefore)
                PoseGunMount(*record);
        }
        if (use)
            listed[kept++] = bone;
    }
    if (ctx.replay)
        return true;
    // What the server no longer carries goes.
    for (size_t i = m_guns.size(); i-- > 0;) {
        // RemoveGun may take out more than one entry, so the index is checked again against the
        // current size.
        if (i >= m_guns.size())
            continue;
        // A copy, not a reference, since RemoveGun changes the list this entry lives in. With
        // bones 4 and 7 listed, a gun on bone 9 is removed.
        const VehicleGunRecord r = m_guns[i];
        if (std::find(listed, listed + kept, r.bone) == listed + kept)
            RemoveGun(r.group, r.bone);
    }
    return true;
}

// Spikes and gadgets share one record form, index and bone, so one reader serves both and the flag
// picks class, limit, list and messages.
bool Vehicle::ReadMountList(NetDeltaContext& ctx, bool spikes)
{
    const ClassDesc* desc = spikes ? &SpikeGun::s_classDesc : &Gadget::s_classDesc;
    const u32 limit = spikes ? VEHICLE_NET_MAX_SPIKES : VEHICLE_NET_MAX_GADGETS;
    // Serves both lists, so VEHICLE_NET_MAX_SPIKES must not exceed VEHICLE_NET_MAX_GADGETS, or the
    // spike list could run past its end.
    i32 listed[VEHICLE_NET_MAX_GADGETS];
    u32 kept = 0;
    // The mounted entity of the list on each bone, whatever its definition: the first one
    // in the list's order, resolved once per list rather than once per record (a truck
    // carries up to seventeen gadgets, and every snapshot reads them all).
    // A bone's entry counts only while its bit is set: no table of 256 to clear.
    BaseEntity* mounted[256];
    u64 filled[4];
    auto put = [&](i32 bone, BaseEntity* e) {
        if (bone < 0 || bone >= 256)
            return;
        mounted[bone] = e;
        // One bit per bone over four 64-bit words: bone 70 is bit 6 of word 1.
        filled[bone >> 6] |= u64(1) << (bone & 63);
    };
    auto resolve = [&]() {
        filled[0] = filled[1] = filled[2] = filled[3] = 0;
        if (spikes) {
            // Walks backwards so that the earliest entry on a bone is stored last and wins.
            for (size_t i = m_spikes.size(); i-- > 0;)
                put(m_spikes[i].bone, m_spikes[i].id.GetEntity());
            return;
        }
        for (size_t i = m_gadgets.size(); i-- > 0;)
            if (BaseEntity* e = m_gadgets[i].GetEntity())
                put(e->m_parentBone, e);
    };
    auto onBone = [&](u8 bone) -> BaseEntity* {
        return (filled[bone >> 6] >> (bone & 63)) & 1 ? mounted[bone] : nullptr;
    };
    resolve();
    for (u32 n = 0;; ++n) {
        u16 index = LIST_END;
        if (!ctx.ReadUInt16(index))
            return RejectRecord(ctx, spikes ? "a spike list cut short after record" : "a gadget list cut short after record",
                                n);
        if (index == LIST_END)
            break;
        if (n >= VEHICLE_NET_LIST_CAP)
            return RejectRecord(ctx, spikes ? "a spike list longer than" : "a gadget list longer than",
                                VEHICLE_NET_LIST_CAP);
        const EntityDef* def = NetDefAt(index);
        u8 bone = 0;
        // With an unknown definition the bone is not read; the record falls through to the
        // rejection below.
        if (def && !ctx.ReadUInt8(bone))
            return RejectRecord(ctx, spikes ? "a spike record cut short, definition" : "a gadget record cut short, definition",
                                index);
        if (def && bone >= m_boneCount)
            return RejectRecord(ctx, spikes ? "spike bone" : "gadget bone", bone);
        const BaseEntity* present = def ? onBone(bone) : nullptr;
        const bool matches = present && present->GetDef() == def;
        if (!def || (!matches && !DefMakes(def, desc)))
            return RejectRecord(ctx, spikes ? "spike definition index" : "gadget definition index", index);
        // Placed after the checks, so records past the limit and replayed ones are still validated
        // but change nothing.
        if (kept >= limit || ctx.replay)
            continue;
        if (!matches) {
            AddGun(0, bone, def->name.CStr());
            // AddGun changes the mounted entities, so the table is built again before the next
            // record looks at it.
            resolve();
        }
        listed[kept++] = bone;
    }
    // Must come before the removal: a replay lists no bones, so every spike or gadget would count
    // as gone.
    if (ctx.replay)
        return true;
    // The bones are collected first because RemoveGun changes the lists being walked.
    std::vector<i32> gone;
    if (spikes) {
        for (const VehicleGunRecord& r : m_spikes)
            if (std::find(listed, listed + kept, r.bone) == listed + kept)
                gone.push_back(r.bone);
    } else {
        for (EntityId id : m_gadgets)
            if (const BaseEntity* e = id.GetEntity();
                e && std::find(listed, listed + kept, e->m_parentBone) == listed + kept)
                gone.push_back(e->m_parentBone);
    }
    for (i32 bone : gone)
        RemoveGun(0, bone);
    return true;
}

// Reads the single booster record: LIST_END removes the current booster, and a different
// definition or bone replaces it.
bool Vehicle::ReadBoosterRecord(NetDeltaContext& ctx, float blend)
{
    u16 index = LIST_END;
    if (!ctx.ReadUInt16(index))
        return RejectRecord(ctx, "a booster record cut short at", 0);
    JetBooster* booster = GetBooster();
    if (index == LIST_END) {
        if (booster && !ctx.replay)
            RemoveGun(0, booster->m_parentBone);
        return true;
    }
    const EntityDef* def = NetDefAt(index);
    u8 bone = 0;
    if (def && !ctx.ReadUInt8(bone))
        return RejectRecord(ctx, "a booster record cut short, definition", index);
    if (def && bone >= m_boneCount)
        return RejectRecord(ctx, "booster bone", bone);
    const bool matches = booster && def && booster->GetDef() == def;
    if (!def || (!matches && !DefMakes(def, &JetBooster::s_classDesc)))
        return RejectRecord(ctx, "booster definition index", index);
    if (!ctx.replay && (!booster || booster->GetDef() != def || booster->m_parentBone != i32(bone))) {
        // The old booster goes before the new one is added, and the pointer is then fetched again
        // because the old one no longer applies.
        if (booster)
            RemoveGun(0, booster->m_parentBone);
        AddGun(0, bone, def->name.CStr());
        booster = GetBooster();
    }
    // In a replay, or if the new booster was not mounted, the one present may not be the one
    // described. It is dropped here so that it does not take another's state, while the fields are
    // still read.
    if (booster && (booster->GetDef() != def || booster->m_parentBone != i32(bone)))
        booster = nullptr;
    if (!JetBooster::ReadNetRecord(booster, ctx, blend))
        return RejectRecord(ctx, "a booster record cut short, definition", index);
    return true;
}

} // namespace zel::ai
