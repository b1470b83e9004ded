// Arbitrary bytes as a data script (run from a file, under a budget, so that its
// functions have a file source) that builds globals; then the function list's four
// operations: Rebuild, SelectFile, FindByLine and FindByName. Checks the caps (tables,
// entries, the selection inside the entries, only Lua functions of files) and that every
// selected entry is found again by its full name.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <lua.hpp>

#include "ScriptFuzzSupport.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"
#include "tools/FuncList.h"

using namespace zel;

namespace {

constexpr size_t INPUT_LIMIT = 8192;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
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

    FixedPath init;
    Check(FileServer::Get()->GetFullPath("scripts/init.lua", init));
    const std::string path = std::string(init.GetDirectory().CStr()) + "/fuzz_funclist.lua";
    FILE* out = std::fopen(path.c_str(), "wb");
    Check(out != nullptr);
    if (size > 0)
        std::fwrite(data, 1, size, out);
    std::fclose(out);
    FileServer::Get()->RegisterDiskFile(path.c_str());
    fuzz::ScriptBudget::Arm(server->GetState());
    server->RunFile("scripts/fuzz_funclist.lua");
    lua_sethook(server->GetState(), nullptr, 0, 0);
    FixedPath full;
    FileServer::Get()->GetFullPath("scripts/fuzz_funclist.lua", full);

    static FuncList list;
    const int top = lua_gettop(server->GetState());
    list.Rebuild(server->GetState());
    Check(lua_gettop(server->GetState()) == top);
    Check(list.GetTableCount() <= FUNCLIST_MAX_TABLES);
    Check(list.GetEntryCount() <= FUNCLIST_MAX_ENTRIES);
    for (u32 i = 0; i < list.GetEntryCount(); ++i) {
        const FuncListEntry& e = list.GetEntry(i);
        Check(std::strcmp(e.info.kind.CStr(), "Lua") == 0);
        Check(e.table < int(list.GetTableCount()));
        Check(e.info.firstLine <= e.info.lastLine || e.info.lastLine == -1);
    }
    list.SelectFile(full.CStr());
    const u32 selected = list.GetSelectedCount();
    Check(selected <= list.GetEntryCount());
    for (u32 i = 0; i < selected; ++i) {
        const FuncListEntry& e = list.GetSelected(i);
        Check(std::strcmp(e.info.source.CStr(), full.CStr()) == 0);
        // Names cut to their field still spell the entry's full name as stored.
        if (list.GetFullName(e).Length() < 200)
            Check(list.FindByName(list.GetFullName(e).CStr()) != nullptr);
        if (const FuncListEntry* at = list.FindByLine(e.info.firstLine))
            Check(at->info.firstLine <= e.info.firstLine && e.info.firstLine <= at->info.lastLine);
    }
    list.FindByName(nullptr);
    list.SelectFile(nullptr);
    Check(list.GetSelectedCount() == 0);

    server->Shutdown();
    std::remove(path.c_str());
    FileServer::Get()->RemoveFromIndex("scripts/fuzz_funclist.lua");
    return 0;
}
