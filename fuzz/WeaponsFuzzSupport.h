// The start every weapons fuzz target shares: the kernel, a temporary data folder that
// reads the shipped definitions and the generated models, the script server, the game
// and vehicle classes, the null render device, the models and the definitions, with the
// shared physics materials (the truck's tires on the metal one).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "FuzzSupport.h"
#include "PhysicsFuzzSupport.h"
#include "engine/ModelManager.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/vehicles/Wheeled.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "physics/PhysicsShared.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"

namespace zel::fuzz {

struct WeaponsMaterials : IGameMaterialLookup {
    FuzzPhysicsMaterials* base = nullptr;
    bool GetPhysMaterialIndex(const char* name, u16& index) override
    {
        if (name && std::string(name) == "tire") {
            index = base->metalIndex;
            return true;
        }
        return base->GetPhysMaterialIndex(name, index);
    }
};

inline bool WeaponsWriteText(const std::string& path, const std::string& text)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// A temporary folder (removed at exit) whose data sources are its own "data", the
// shipped data and the generated content, opened by the file server. A missing probe
// file means data_gen/ is not made: the target says so and stops. `root` is a mkdtemp
// template that lives as long as the process.
inline bool OpenShippedDataFolder(const char* target, char* root, const char* probe)
{
    if (!MakeTempFolder(root))
        return false;
    static char* removed = nullptr;
    removed = root;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(removed, ec);
    });
    const std::string source = ZEL_SOURCE_DIR;
    const std::string list = std::string(root) + "/DataSources.txt";
    if (!WeaponsWriteText(std::string(root) + "/data/readme.txt", "fuzz data\n") ||
        !WeaponsWriteText(list, "data\n" + source + "/data/gamedata\n" + source + "/data_gen\n"))
        return false;
    char previous[4096];
    if (!::getcwd(previous, sizeof(previous)) || ::chdir(root) != 0)
        return false;
    const bool files = FileServer::Get()->Initialize("DataSources.txt");
    if (::chdir(previous) != 0 || !files || !FileServer::Get()->FileExists(probe)) {
        std::fprintf(stderr, "%s: the generated models are not found (is data_gen/ made?)\n", target);
        std::abort();
    }
    return true;
}

// Once a process; `target` names the fuzz target in its temporary folder and messages.
inline bool StartWeaponsWorld(const char* target)
{
    static bool ready = false;
    if (!StartKernelOnce())
        return ready;
    static char root[] = "/tmp/brakmor_fuzz_weapons_XXXXXX";
    if (!OpenShippedDataFolder(target, root, "models/weapons/machinegun.mdl"))
        return false;
    ClassRegistry::Init();
    if (!ScriptServer::Get()->Initialize() || !ai::RegisterVehicleClasses() || !ai::RegisterGameClasses())
        return false;
    if (!rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) ||
        !rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false))
        return false;
    rend::MaterialManager::Get()->LoadPatterns();
    ModelManager::Create();
    ai::EntityDefs::Create();
    static WeaponsMaterials materials;
    materials.base = StartPhysicsOnce();
    if (!materials.base || !ai::EntityDefs::Get()->Load("GameData/def/main.lua"))
        return false;
    PhysicsShared::SetGameMaterialLookup(&materials);
    ready = true;
    return ready;
}

} // namespace zel::fuzz
