// Arbitrary bytes as the script debugger's settings file through ParseDebuggerSettings.
// Checks after every input that the script stack is as it was, no budget scope stays
// open, and what was taken keeps the file's bounds: counts, text lengths, file names
// without "..", lines in range. The text runs in an empty environment under the
// loader's own budgets; no global of the state may change.
#include <cstdint>
#include <cstring>
#include <string>

#include <lua.hpp>

#include "ScriptFuzzSupport.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"
#include "tools/DebuggerSettings.h"

using namespace zel;

namespace {

constexpr size_t INPUT_LIMIT = 16384;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void CheckPath(const std::string& path)
{
    Check(!path.empty() && path.size() < FixedPath::Capacity);
    const std::string wrapped = "/" + path + "/";
    Check(wrapped.find("/../") == std::string::npos && wrapped.find("\\..\\") == std::string::npos &&
          wrapped.find("/..\\") == std::string::npos && wrapped.find("\\../") == std::string::npos);
    for (unsigned char c : path)
        Check(c >= 32);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    static const bool files = fuzz::StartScriptDataFolder();
    Check(files);
    ScriptServer* server = ScriptServer::Get();
    Check(server->Initialize());
    RegisterGlobalScriptNatives();
    zel::fuzz::Reached();
    if (size > INPUT_LIMIT)
        size = INPUT_LIMIT;
    const std::string text(reinterpret_cast<const char*>(data), size);
    lua_State* L = server->GetState();
    const int top = lua_gettop(L);
    lua_getglobal(L, "print");
    const void* print = lua_topointer(L, -1);
    lua_pop(L, 1);

    DebuggerSettings s;
    ParseDebuggerSettings(*server, text.c_str(), text.size(), "fuzz", s);

    Check(lua_gettop(L) == top);
    Check(!server->IsBudgeted());
    lua_getglobal(L, "print");
    Check(lua_topointer(L, -1) == print);
    lua_pop(L, 1);
    lua_getglobal(L, "DebuggerSettings");
    Check(lua_isnil(L, -1));
    lua_pop(L, 1);
    if (!s.currentDir.empty())
        CheckPath(s.currentDir);
    Check(s.recentFiles.size() <= DEBUGGER_MAX_RECENT_FILES);
    for (const std::string& f : s.recentFiles)
        CheckPath(f);
    Check(s.breakpoints.size() <= DEBUGGER_MAX_BREAKPOINT_ROWS);
    for (const DebuggerBreakpointRow& b : s.breakpoints) {
        CheckPath(b.file);
        Check(b.line >= 0 && b.condition.size() <= DEBUGGER_MAX_EXPRESSION);
    }
    Check(s.watches.size() <= DEBUGGER_MAX_WATCHES);
    for (const std::string& w : s.watches)
        Check(!w.empty() && w.size() <= DEBUGGER_MAX_EXPRESSION);
    Check(s.docs.size() <= DEBUGGER_MAX_DOCS);
    for (const DebuggerDoc& d : s.docs) {
        CheckPath(d.file);
        Check(d.fold.size() <= DEBUGGER_MAX_FOLD && d.line >= 0);
    }
    Check(s.window.splitter >= 0.05 && s.window.splitter <= 0.95);

    server->Shutdown();
    return 0;
}
