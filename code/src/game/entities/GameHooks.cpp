/*
 * Hands out the current game and vehicle hooks, with static neutral objects standing in while none
 * are set, so callers need no null check; setting null restores them.
 */
#include "game/entities/GameHooks.h"

namespace zel::ai {

namespace {

IGameHooks g_neutralHooks;
IGameHooks* g_hooks = nullptr;
IVehicleHooks g_neutralVehicleHooks;
IVehicleHooks* g_vehicleHooks = nullptr;

} // namespace

IGameHooks& GetGameHooks()
{
    return g_hooks ? *g_hooks : g_neutralHooks;
}

void SetGameHooks(IGameHooks* hooks)
{
    g_hooks = hooks;
}

IVehicleHooks& GetVehicleHooks()
{
    return g_vehicleHooks ? *g_vehicleHooks : g_neutralVehicleHooks;
}

void SetVehicleHooks(IVehicleHooks* hooks)
{
    g_vehicleHooks = hooks;
}

} // namespace zel::ai
