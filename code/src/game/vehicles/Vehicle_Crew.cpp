// The vehicle's side of its crew: the cabin's action bits and steering, the HUD portrait's
// reaction bits and the driver's flags.
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/vehicles/Cabin.h"
#include "game/vehicles/Vehicle.h"

namespace zel::ai {

Cabin* Vehicle::GetCabinEntity() const
{
    BaseEntity* e = m_cabin.GetEntity();
    return e && IsGameClass(e, GameClass::Cabin) ? static_cast<Cabin*>(e) : nullptr;
}

void Vehicle::RequestCabin(u32 bit)
{
    if (Cabin* cabin = GetCabinEntity())
        cabin->m_actionBits |= bit;
}

void Vehicle::CabinStep()
{
    Cabin* cabin = GetCabinEntity();
    if (!cabin)
        return;
    constexpr u32 held = VEHICLE_CABIN_PRIMARY_FIRING | VEHICLE_CABIN_SPECIAL_FIRING | VEHICLE_CABIN_BACK_FIRING |
                         VEHICLE_CABIN_BOOSTING | VEHICLE_CABIN_HANDBRAKE;
    u32 bits = m_cabinState & (held & ~VEHICLE_CABIN_HANDBRAKE);
    if (m_playerHandBrake || m_scriptHandBrake)
        bits |= VEHICLE_CABIN_HANDBRAKE;
    cabin->m_actionBits = (cabin->m_actionBits & ~held) | bits;
    cabin->m_steering = m_steerAngle;
}

void Vehicle::CrewModeChange(bool fight)
{
    if (Cabin* cabin = GetCabinEntity())
        cabin->SetFightMode(fight);
    CrewPortraitBits(fight ? PORTRAIT_BIT_FIGHT : PORTRAIT_BIT_PEACE);
}

void Vehicle::CrewPortraitBits(u32 bit)
{
    (void)bit;
}

void Vehicle::CrewDriverPain() {}

} // namespace zel::ai
