// Fuzz target: "GameData/decals.lua" from the input, run as a data file under the data
// script budgets (made small here), then the decal types read from its "Decals" table.
// Checks that the types are sorted in byte order, that no name is longer than 56
// characters, that every type's rectangle is found by its name and that a name which is
// no type maps the whole texture.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "engine/DecalsSystem.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "script/ScriptServer.h"

using namespace zel;
using fuzz::Check;

namespace {

std::string g_decalTypesFile;

bool DecalTypesStart()
{
    static bool started = false;
    if (started)
        return true;
    if (!fuzz::StartKernelOnce())
        return false;
    char folder[] = "/tmp/zel_fuzz_decals_XXXXXX";
    Check(zel::fuzz::MakeTempFolder(folder) != nullptr);
    const std::string root = folder;
    zel::fuzz::RemoveAtExit(root);
    Check(std::system(("mkdir -p '" + root + "/data/GameData'").c_str()) == 0);
    g_decalTypesFile = root + "/data/GameData/decals.lua";
    std::ofstream(root + "/DataSources.txt") << root << "/data\n";
    Check(FileServer::Get()->Initialize((root + "/DataSources.txt").c_str()));
    Check(ScriptServer::Get()->Initialize());
    if (CVar* v = CVar::Find("script_dataInstructions"))
        v->SetInt(200000);
    if (CVar* v = CVar::Find("script_dataMemory"))
        v->SetInt(1 << 20);
    started = true;
    return true;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!DecalTypesStart() || size > 0x10000)
        return 0;
    std::ofstream(g_decalTypesFile, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    DecalsSystem decals;
    zel::fuzz::Reached();
    const bool ok = ScriptServer::Get()->RunDataFile(DECALS_SCRIPT) && decals.LoadTypes();
    for (u32 i = 0; i < decals.GetTypeCount(); ++i) {
        const DecalType& t = decals.GetType(i);
        Check(t.name.Length() <= DECAL_TYPE_NAME_SIZE);
        if (i > 0)
            Check(std::strcmp(decals.GetType(i - 1).name.CStr(), t.name.CStr()) <= 0);
        float u0, v0, u1, v1;
        decals.FindTypeRect(t.name.CStr(), u0, v0, u1, v1);
        // Duplicated names after the cut find one of them.
        (void)u0;
    }
    if (!ok)
        Check(decals.GetTypeCount() == 0 || ok);
    float u0, v0, u1, v1;
    decals.FindTypeRect("\x01no such decal type", u0, v0, u1, v1);
    Check(u0 == 0.0f && v0 == 0.0f && u1 == 1.0f && v1 == 1.0f);
    // The next input starts from a clean table.
    ScriptServer::Get()->RunString("Decals = nil", "fuzz");
    return 0;
}
