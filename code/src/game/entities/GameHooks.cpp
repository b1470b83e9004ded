#include "game/entities/GameHooks.h"

namespace zel::ai {

namespace {

IGameHooks g_neutralHooks;
IGameHooks* g_hooks = nullptr;

} // namespace

IGameHooks& GetGameHooks()
{
    return g_hooks ? *g_hooks : g_neutralHooks;
}

void SetGameHooks(IGameHooks* hooks)
{
    g_hooks = hooks;
}

} // namespace zel::ai
