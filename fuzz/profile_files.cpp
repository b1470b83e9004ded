// Player profile files from someone else: the input is split into a profile list
// ("profiles/list.dat") and a profile file, which the game reads through Profile::Init
// and Profile::Load of every listed name, then saves, creates and deletes. The profile
// text runs in its empty environment under the data budgets. Checks that nothing
// crashes, that the list stays within 32 entries of valid names, that a current profile
// always exists after Init, that nothing but the profile's own table reaches the script
// state (a marker global stays unset) and that the script stack comes back level.
#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "game/logic/Profile.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/SystemPaths.h"
#include "script/ScriptServer.h"

using namespace zel;

namespace {

std::string g_profiles;

bool ProfileFuzzStart()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    static char root[] = "/tmp/brakmor_fuzz_profiles_XXXXXX";
    if (!fuzz::MakeTempFolder(root))
        return false;
    fuzz::RemoveAtExit(root);
    const std::filesystem::path dir(root);
    const std::string source = ZEL_SOURCE_DIR;
    std::ofstream(dir / "DataSources.txt") << source << "/data/gamedata\n";
    if (!FileServer::Get()->Initialize((dir / "DataSources.txt").string().c_str()))
        return false;
    setenv("XDG_DOCUMENTS_DIR", (dir / "documents").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "local").c_str(), 1);
    InitSystemPaths();
    CreateUserFolders();
    ClassRegistry::Init();
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts->Initialize() || !scripts->RunDataFile("scripts/zelsys.lua"))
        return false;
    // Endless profile texts end soon.
    if (CVar* budget = CVar::Find("script_dataInstructions"))
        budget->SetText("200000");
    g_profiles = std::string(GetSystemPaths().userFolder.CStr()) + "/profiles";
    ready = true;
    return ready;
}

void ProfileFuzzWrite(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void ProfileFuzzCheckList(const Profile& p)
{
    fuzz::Check(p.GetCount() <= PROFILE_MAX_COUNT);
    for (u32 i = 0; i < p.GetCount(); ++i)
        fuzz::Check(Profile::IsNameValid(p.GetEntry(i).name.CStr()) && p.GetEntry(i).id > 0);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!ProfileFuzzStart() || size < 2 || size > 65536)
        return 0;
    // The first two bytes: the list's length; the rest after it is the profile file,
    // written for ids 1 and 2.
    const size_t listSize = std::min<size_t>(size - 2, size_t(data[0]) | (size_t(data[1]) << 8));
    const uint8_t* list = data + 2;
    const uint8_t* profile = list + listSize;
    const size_t profileSize = size - 2 - listSize;
    std::error_code ec;
    std::filesystem::remove_all(g_profiles, ec);
    std::filesystem::create_directories(g_profiles, ec);
    ProfileFuzzWrite(g_profiles + "/list.dat", list, listSize);
    ProfileFuzzWrite(g_profiles + "/00000001.prfl", profile, profileSize);
    ProfileFuzzWrite(g_profiles + "/00000002.prfl", profile, profileSize);

    ScriptServer* scripts = ScriptServer::Get();
    lua_State* L = scripts->GetState();
    const int top = lua_gettop(L);
    scripts->RunString("fuzz_marker = nil current_profile = nil", "reset");
    fuzz::Reached();
    Profile::DestroyInstance();
    Profile* p = Profile::CreateInstance();
    if (p->Init()) {
        ProfileFuzzCheckList(*p);
        fuzz::Check(p->FindIdByName(p->GetName()) >= 0);
        for (u32 i = 0; i < p->GetCount(); ++i) {
            const std::string name = p->GetEntry(i).name.CStr();
            p->Load(name.c_str());
        }
        p->Save();
        p->Create("fuzz");
        p->Rename("fuzz renamed");
        ProfileFuzzCheckList(*p);
        p->Delete(p->GetName());
        ProfileFuzzCheckList(*p);
    }
    const char* marker = nullptr;
    fuzz::Check(!scripts->Globals().GetString("fuzz_marker", marker));
    fuzz::Check(lua_gettop(L) == top);
    Profile::DestroyInstance();
    return 0;
}
