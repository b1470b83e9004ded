// The debug hook: the script library's line, call and return events become calls of the
// debugger's ScriptDebugListener.
#include "script/ScriptDebug.h"

#include "script/ScriptInternal.h"
#include "script/ScriptServer.h"

namespace zel {

// [-0, +0]
int ScriptDebugEvent::GetStackDepth() const
{
    lua_Debug ar;
    int level = 0;
    while (lua_getstack(m_state, level, &ar))
        ++level;
    return level;
}

// [-0, +0]
bool ScriptDebugEvent::GetLevelInfo(int level)
{
    lua_Debug ar;
    if (level < 0 || !lua_getstack(m_state, level, &ar) || !lua_getinfo(m_state, "nSlu", &ar))
        return false;
    *m_record = ar;
    return true;
}

void ScriptServer::SetDebugListener(ScriptDebugListener* listener)
{
    m_debugListener = listener;
    ApplyHook(m_state, m_budget.step);
}

// [-0, +0]: the library restores the stack after a hook.
void ScriptServer::DebugHook(lua_State* L, lua_Debug* ar)
{
    ScriptServer* server = FromState(L);
    if (ar->event == LUA_HOOKCOUNT) {
        if (server)
            server->OnBudgetCount(L);
        return;
    }
    ScriptDebugListener* listener = server ? server->m_debugListener : nullptr;
    if (!listener || !lua_getinfo(L, "nSlu", ar))
        return;
    // The engine's protected calls go through C helpers of the binding; the debugger sees
    // scripts, not those. A hook has LUA_MINSTACK slots, so the function fits.
    if (ar->event != LUA_HOOKLINE && ar->what && ar->what[0] == 'C' && lua_getinfo(L, "f", ar)) {
        const bool internal = script::IsInternalFunction(lua_tocfunction(L, -1));
        lua_pop(L, 1);
        if (internal)
            return;
    }
    ScriptDebugEvent event(L, ar, nullptr);
    switch (ar->event) {
    case LUA_HOOKCALL:
        listener->OnCall(event);
        break;
    case LUA_HOOKRET:
    case LUA_HOOKTAILRET:
        listener->OnReturn(event);
        break;
    case LUA_HOOKLINE:
        listener->OnLine(event);
        break;
    default:
        break;
    }
}

} // namespace zel
