// Shared by the script fuzz targets: a budget that ends any chunk running too long, by
// instructions and by time (one instruction can be slow: concatenating a growing string
// copies it whole), and a small data folder that loadfile, dofile, SystemExecFile and
// ExecScriptFile can read.
#pragma once

#include "FuzzSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <lua.hpp>

#include "kernel/FileServer.h"

namespace zel::fuzz {

struct ScriptBudget {
    static constexpr int HOOK_STEP = 100;              // instructions between checks
    static constexpr int INSTRUCTION_CHECKS = SCRIPT_FUZZ_INSTRUCTIONS / HOOK_STEP;
    static constexpr std::chrono::milliseconds TIME_CAP{250};

    static int& Checks()
    {
        static int checks = 0;
        return checks;
    }
    static std::chrono::steady_clock::time_point& Start()
    {
        static std::chrono::steady_clock::time_point start;
        return start;
    }

    // Count hook: ends the running chunk once either budget is spent. A hook that raises
    // is an ordinary script error inside the protected call that runs the chunk.
    static void Hook(lua_State* L, lua_Debug*)
    {
        if (++Checks() > INSTRUCTION_CHECKS)
            luaL_error(L, "instruction budget exhausted");
        if (std::chrono::steady_clock::now() - Start() > TIME_CAP)
            luaL_error(L, "time budget exhausted");
    }

    // Installs the hook on the state and restarts both budgets.
    static void Arm(lua_State* L)
    {
        Checks() = 0;
        Start() = std::chrono::steady_clock::now();
        lua_sethook(L, &Hook, LUA_MASKCOUNT, HOOK_STEP);
    }
};

// Makes a temporary data folder with a few script files and points the file server at it,
// once per process. The files cover what a chunk may do with a file: run it, get its
// results, meet its runtime or syntax error, refuse a precompiled one, recurse into itself.
// extraSource: one more data folder after the small one (the generated models, for one).
inline bool StartScriptDataFolder(const char* extraSource = nullptr)
{
    static char root[] = "/tmp/brakmor_fuzz_scripts_XXXXXX";
    if (!zel::fuzz::MakeTempFolder(root))
        return false;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    const std::string data = std::string(root) + "/data";
    ::mkdir(data.c_str(), 0700);
    ::mkdir((data + "/scripts").c_str(), 0700);
    struct File {
        const char* name;
        const char* text;
    };
    const File files[] = {
        {"scripts/init.lua", "Loaded = (Loaded or 0) + 1\nreturn 'init', ...\n"},
        {"scripts/table.lua", "return { x = 1, y = { 'a', 'b' }, f = function(a) return a end }\n"},
        {"scripts/error.lua", "error('from a data file')\n"},
        {"scripts/syntax.lua", "local = 1\n"},
        {"scripts/nested.lua", "return dofile('scripts/init.lua')\n"},
        {"scripts/self.lua", "return dofile('scripts/self.lua')\n"},
        {"scripts/binary.lua", "\x1bLuaQ\x00\x01\x04\x08"},
        {"scripts/empty.lua", ""},
        {"levels/level.cfg", "name = test\n"},
    };
    ::mkdir((data + "/levels").c_str(), 0700);
    for (const File& f : files) {
        FILE* out = std::fopen((data + "/" + f.name).c_str(), "wb");
        if (!out)
            return false;
        std::fputs(f.text, out);
        std::fclose(out);
    }
    const std::string list = std::string(root) + "/DataSources.txt";
    FILE* out = std::fopen(list.c_str(), "wb");
    if (!out)
        return false;
    std::fprintf(out, "%s\n", data.c_str());
    if (extraSource)
        std::fprintf(out, "%s\n", extraSource);
    std::fclose(out);
    // The file server also scans the working directory: make that the small folder for
    // the scan, then go back (libFuzzer writes its findings relative to where it started).
    char previous[4096];
    if (!::getcwd(previous, sizeof(previous)) || ::chdir(root) != 0)
        return false;
    const bool ok = FileServer::Get()->Initialize(list.c_str());
    return ::chdir(previous) == 0 && ok;
}

} // namespace zel::fuzz
