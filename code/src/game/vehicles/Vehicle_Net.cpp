// The vehicle's network record and its driving-control record. The server writes them
// into every snapshot; a client reads them against its baseline and applies them by the
// snapshot's blend, except that its own local player's vehicle keeps the local controls.
// Every field is read even when it is not applied, so the stream stays in step.
#include <algorithm>
#include <cmath>

#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "game/entities/GameHooks.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/Wheeled.h"
#include "net/NetDeltaContext.h"

namespace zel::ai {

namespace {

constexpr float PI_F = 3.14159265358979f;
constexpr u16 LIST_END = 0xFFFF;
constexpr u8 NO_SKIN = 0xFF;

u16 EncodeFraction(float fraction)
{
    if (!(fraction > 0.0f))
        fraction = 0.0f;
    const float scaled = fraction * 65535.0f + 0.5f;
    return scaled >= 65535.0f ? u16(65535) : static_cast<u16>(scaled);
}

// Moves a value toward the read one by the blend; a non-finite read leaves it.
float Blend(float current, float read, float blend)
{
    if (!std::isfinite(read))
        return current;
    return blend >= 1.0f ? read : current + (read - current) * blend;
}

} // namespace

u16 EncodeUnit16(float x)
{
    return EncodeFraction((x + 1.0f) * 0.5f);
}

float DecodeUnit16(u16 q)
{
    return static_cast<float>(q) * 0.000030518044f - 1.0f;
}

u16 EncodeAngle16(float radians)
{
    return EncodeFraction((radians + PI_F) * (1.0f / PI_F) * 0.5f);
}

float DecodeAngle16(u16 q)
{
    return static_cast<float>(q) * 0.000095875264f - PI_F;
}

// ---- Wheeled ------------------------------------------------------------------------

void Wheeled::WriteSnapshot(NetDeltaContext& ctx)
{
    BaseEntity::WriteSnapshot(ctx);
    for (u32 i = 0; i < m_wheelCount; ++i) {
        const WheelRecord& w = m_wheels[i];
        ctx.WriteFloat(w.axleSpeed);
        if (w.flags & WHEEL_STEERABLE)
            ctx.WriteFloat(w.steerAngle);
    }
}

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
        if (!(blend > 0.0f))
            continue;
        w.axleSpeed = Blend(w.axleSpeed, axle, blend);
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
    ctx.WriteUInt16(EncodeUnit16(m_throttle)) && ctx.WriteUInt16(EncodeUnit16(m_brake)) &&
        ctx.WriteUInt16(EncodeUnit16(m_steering)) && ctx.WriteBool(m_playerHandBrake) &&
        ctx.WriteBits(m_controls & 0x1Fu, 5) && ctx.WriteBool(m_lastSteerSide == VEHICLE_CONTROL_LEFT);
}

void Vehicle::ReadControlState(NetDeltaContext& ctx, float blend)
{
    u16 throttle = 0, brake = 0, steering = 0;
    bool handBrake = false, leftLast = false;
    u32 controls = 0;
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
    const i32 ownerId = owner ? static_cast<i32>(owner->m_networkId) : -1;
    ctx.WriteBool(m_fightMode) && ctx.WriteBool(m_modeChanging) &&
        ctx.WriteUInt8(skin >= 0 && skin < NO_SKIN ? static_cast<u8>(skin) : NO_SKIN) &&
        ctx.WriteUInt32(static_cast<u32>(ownerId));
    // Guns, spikes, gadgets and the booster: the lists' ends until the vehicles'
    // multiplayer equipment writes their records.
    for (int list = 0; list < 4; ++list)
        ctx.WriteUInt16(LIST_END);
    ctx.WriteBool(m_ghost);
}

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
        if (changing && changing != m_modeChanging)
            ChangeFightMode(fight);
        if (!m_modeChanging && fight != m_fightMode) {
            if (fight)
                ForceSetFightMode();
            else
                ForceSetPeaceMode();
        }
    }
    if (skin != NO_SKIN && m_renderEntity && m_renderEntity->GetRequestedSkin() != skin) {
        RenderModel* model = GetModelData();
        if (model && skin < model->GetSkinCount())
            SetSkin(model->GetSkin(skin).name.CStr());
    }
    if (static_cast<i32>(ownerId) != -1)
        hooks.BindPlayerVehicle(static_cast<i32>(ownerId), this);
    for (int list = 0; list < 4; ++list) {
        u16 end = 0;
        if (!ctx.ReadUInt16(end))
            return;
        if (end != LIST_END)
            return; // equipment records this copy cannot read: the rest stays unread
    }
    bool ghost = false;
    if (!ctx.ReadBool(ghost))
        return;
    if (blend > 0.0f && ghost != m_ghost)
        EnableInvariability(ghost);
}

} // namespace zel::ai
