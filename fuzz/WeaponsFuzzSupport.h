// The start every weapons fuzz target shares: the kernel, a temporary data folder that
// reads the shipped definitions and the generated models, the script server, the game
// and vehicle classes, the null render device, the models and the definitions, with the
// shared physics materials (the truck's tires on the metal one).
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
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

// The Lua text the weapons targets make of their input's bytes, read in turn (0 past the
// end): a number (zero, NaN, the infinities, a large value or a small fraction), a value
// of any type in place of the wanted one, a quoted name from a list, and key = value
// pairs for the keys a 24-bit mask picks. The targets take them in with
// "using namespace fuzz::weapon_text".
namespace weapon_text {

struct WeaponBytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    u8 Next() { return at < size ? data[at++] : 0; }
};

inline std::string Number(WeaponBytes& b)
{
    switch (b.Next() % 9) {
    case 0: return "0";
    case 1: return "0/0";
    case 2: return "1/0";
    case 3: return "-1/0";
    case 4: return std::to_string(int(b.Next()) * 40 - 5000);
    case 5: return "1e30";
    default: return std::to_string(float(b.Next()) / 8.0f);
    }
}

inline std::string Any(WeaponBytes& b, const std::string& wanted)
{
    switch (b.Next() % 8) {
    case 0: return Number(b);
    case 1: return "\"t" + std::to_string(b.Next() % 4) + "\"";
    case 2: return b.Next() % 2 ? "true" : "false";
    case 3: return "{}";
    default: return wanted;
    }
}

inline std::string Pick(WeaponBytes& b, std::initializer_list<const char*> names)
{
    const size_t i = b.Next() % names.size();
    return std::string("\"") + names.begin()[i] + "\"";
}

// Key = value pairs for keys the bytes pick (each at most once per pass).
template <typename Make>
std::string Keys(WeaponBytes& b, std::initializer_list<const char*> keys, Make value)
{
    std::string t;
    const u32 mask = u32(b.Next()) | u32(b.Next()) << 8 | u32(b.Next()) << 16;
    u32 bit = 0;
    for (const char* k : keys) {
        if (mask & (1u << (bit++ % 24)))
            t += std::string(k) + " = " + Any(b, value(k)) + ", ";
    }
    return t;
}

} // namespace weapon_text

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

// Once a process; `target` names the fuzz target in its temporary folder and messages.
inline bool StartWeaponsWorld(const char* target)
{
    static bool ready = false;
    if (!StartKernelOnce())
        return ready;
    static char root[] = "/tmp/brakmor_fuzz_weapons_XXXXXX";
    if (!MakeTempFolder(root))
        return false;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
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
    if (::chdir(previous) != 0 || !files || !FileServer::Get()->FileExists("models/weapons/machinegun.mdl")) {
        std::fprintf(stderr, "%s: the generated models are not found (is data_gen/ made?)\n", target);
        std::abort();
    }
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
