// Ctrl+Tab on a Lua line: the game's script completes it through sys.autocomplete.
#include <lua.hpp>

#include "kernel/Str.h"
#include "script/ScriptServer.h"
#include "tools/Console.h"

namespace zel {

void Console::ScriptComplete()
{
    ScriptServer* scripts = ScriptServer::Get();
    lua_State* L = scripts ? scripts->GetState() : nullptr;
    if (!L)
        return;
    const int top = lua_gettop(L);
    lua_getglobal(L, "sys"); // [sys]
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "autocomplete"); // [sys, fn]
        if (lua_isfunction(L, -1)) {
            lua_pushstring(L, m_history[m_editSlot]); // [sys, fn, line]
            if (lua_pcall(L, 1, 1, 0) == 0) {         // [sys, result]
                if (lua_type(L, -1) == LUA_TSTRING) {
                    const char* text = lua_tostring(L, -1);
                    if (text && StrCmp(text, m_history[m_editSlot]) != 0) {
                        char copy[CONSOLE_LINE_SIZE];
                        // Control characters would act as keys: the result ends at the first.
                        u32 n = 0;
                        while (text[n] && n < CONSOLE_MAX_INPUT && static_cast<u8>(text[n]) >= 0x20 && text[n] != 0x7F)
                            copy[n] = text[n], ++n;
                        copy[n] = 0;
                        SetInput(copy);
                        ClearCompletion();
                    }
                }
            } else {
                Printf("^1Script error: %s\n", lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
            }
        }
    }
    lua_settop(L, top);
}

} // namespace zel
