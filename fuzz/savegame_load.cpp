// Fuzz target: a save game of the test track that is the input, loaded as the game loads
// one (the application's LoadGame: the level path from the file, the level, then the
// game logic's LoadGame of the entities' records, the base, animated-entity, effect,
// render-entity and particle records among them, and the sections behind them). The
// fixture runs on the shipped data and the generated models with the null device,
// particles and physics. Checks:
//   - no file is opened outside the fixture and the data sources (data names are relative
//     without "..", the only absolute names lie in the fixture, where the user folder is),
//   - the container never holds more than it can,
// and that nothing crashes, hangs or grows without bound. A broken invariant traps.
//
// The corpus (saves of every shipped level after some play, and hostile files made from
// the test track's) is made by tools/savegame-seeds.sh; the app tests fail when a seed no
// longer loads. With ZEL_FUZZ_WRITE_SEED set to a path, the first run saves the freshly
// started test track (or the level ZEL_FUZZ_SEED_LEVEL names) there before it fuzzes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "app/AppServices.h"
#include "app/Application.h"
#include "engine/ModelManager.h"
#include "engine/ParticlesStorage.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/SaveGame.h"
#include "game/logic/GameLogic.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "kernel/SystemPaths.h"
#include "kernel/XmlFile.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"

using namespace zel;

namespace {

std::string g_root;
std::string g_save; // the user folder's "Saves/test.sav"
Application* g_app = nullptr;

class SaveLoadOpenWatch : public IFileOpenListener {
public:
    void OnFileOpen(const char* name, FileOpenMode) override
    {
        if (!name)
            return;
        if (FileServer::IsAbsolutePath(name))
            fuzz::Check(std::strncmp(name, g_root.c_str(), g_root.size()) == 0);
        else
            fuzz::Check(!FileServer::IsUnsafeName(name));
    }
};

class SaveLoadSubsystems final : public AppSubsystems {
public:
    bool HasGameLogic() override { return true; }
};

[[noreturn]] void SaveLoadSetUpFailed(const char* what)
{
    std::fprintf(stderr, "savegame_load: %s did not start\n", what);
    std::abort();
}

void StartOnce()
{
    if (!fuzz::StartKernelOnce())
        return;
    std::string templ = (std::filesystem::temp_directory_path() / "zel_fuzz_savegame.XXXXXX").string();
    if (!zel::fuzz::MakeTempFolder(templ.data()))
        return;
    g_root = templ;
    const std::filesystem::path dir = templ;
    std::filesystem::create_directories(dir / "data");
    const std::string source = ZEL_SOURCE_DIR;
    std::ofstream(dir / "DataSources.txt") << (dir / "data").string() << "\n"
                                           << source << "/data/gamedata\n"
                                           << source << "/data_gen\n";
    FileServer::Get()->Initialize((dir / "DataSources.txt").string().c_str());
    if (!FileServer::Get()->FileExists("models/vehicles/truck.mdl")) {
        std::fprintf(stderr, "savegame_load: the generated truck is not found (is data_gen/ made?)\n");
        std::abort();
    }
    setenv("XDG_DOCUMENTS_DIR", (dir / "documents").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "local").c_str(), 1);
    InitSystemPaths();
    CreateUserFolders();
    rend::InitWith(std::make_unique<gfx::NullGfxSystem>());
    rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false);
    rend::MaterialManager::Get()->LoadPatterns();
    ClassRegistry::Init();
    ScriptServer::Get()->Initialize();
    if (!XmlFile::IsLibraryInitialized())
        XmlFile::InitLibrary();
    InputSystem::Init();
    ModelManager::Create();
    ParticlesStorage::Create();
    ai::GameLogic* logic = StartPhysicsWithSoundTrace() ? ai::GameLogic::Create() : nullptr;
    if (!logic || !logic->Init())
        SaveLoadSetUpFailed("physics or the game logic");
    static SaveLoadSubsystems subsystems;
    static Application app(nullptr, nullptr);
    app.SetSubsystems(&subsystems);
    SetApplication(&app);
    app.CreateCameras();
    // ZEL_FUZZ_SEED_LEVEL names another shipped level (its folder name) to start and save.
    const char* seedLevel = std::getenv("ZEL_FUZZ_SEED_LEVEL");
    const std::string folder = seedLevel && *seedLevel && !std::strpbrk(seedLevel, "./\\") ? seedLevel : "testtrack";
    const std::string level = "levels/" + folder + "/" + folder;
    if (!app.StartGame(level.c_str(), false, false))
        SaveLoadSetUpFailed(level.c_str());
    logic->StartLevel();
    FixedPath path;
    if (!GetUserFilePath("savegame_load", ai::SAVE_TEST_FILE, path, ai::SAVE_FOLDER))
        SaveLoadSetUpFailed("the user folder");
    g_save = path.CStr();
    if (const char* seed = std::getenv("ZEL_FUZZ_WRITE_SEED")) {
        for (int i = 0; i < 30; ++i)
            logic->Update(1.0f / 60.0f);
        if (!logic->SaveGame())
            SaveLoadSetUpFailed("the seed's save");
        std::filesystem::copy_file(g_save, seed, std::filesystem::copy_options::overwrite_existing);
    }
    g_app = &app;
    static SaveLoadOpenWatch opens;
    FileServer::Get()->SetOpenListener(&opens);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    StartOnce();
    // A save of the test track is some tens of kilobytes.
    if (!g_app || size > (1u << 20))
        return 0;
    zel::fuzz::Reached();
    {
        std::ofstream out(g_save, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    g_app->LoadGame("Saves/test.sav");
    fuzz::Check(ai::EntityContainer::Get()->GetEntityCount() <= i32(ai::ENTITY_MAX_OBJECTS));
    // A loaded world runs a few frames.
    if (ai::GameLogic::Get()->IsStarted())
        for (int i = 0; i < 3; ++i)
            ai::GameLogic::Get()->Update(1.0f / 60.0f);
    Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
    return 0;
}
