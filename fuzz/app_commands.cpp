// Fuzz target: the application's console commands with random arguments, as a mod's
// configuration file, a key binding or a peer would hand them, on the test track (the
// shipped data and the generated models, the booted game logic, physics, the free camera
// over the track). The input is a list of lines; each line's first byte picks a command
// of the application's table and the rest are its arguments; a line's second byte may
// move the mouse pointer first. After each line a few frames run the screenshot steps
// and any slide show a command started. Checks:
//   - no file is opened outside the fixture (data names are relative without "..", the
//     only absolute names lie in the fixture, where the user folder is),
//   - no file appears outside the fixture's user folder,
// and that nothing crashes. A broken invariant traps.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "app/AppServices.h"
#include "app/Application.h"
#include "engine/ModelManager.h"
#include "game/logic/GameLogic.h"
#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "kernel/SystemPaths.h"
#include "kernel/XmlFile.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Camera.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"

using namespace zel;

namespace {

std::string g_root;
std::filesystem::path g_outside; // a folder beside the fixture that must stay empty
Application* g_app = nullptr;

class OpenWatch : public IFileOpenListener {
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

class NoQuit final : public AppSubsystems {
public:
    bool HasGameLogic() override { return true; }
};

// The target runs only on the test track; anything less would fuzz nothing.
[[noreturn]] void SetUpFailed(const char* what)
{
    std::fprintf(stderr, "app_commands: %s did not start\n", what);
    std::abort();
}

void StartOnce()
{
    if (!fuzz::StartKernelOnce())
        return;
    std::string templ = (std::filesystem::temp_directory_path() / "zel_fuzz_appcmd.XXXXXX").string();
    if (!zel::fuzz::MakeTempFolder(templ.data()))
        return;
    g_root = templ;
    const std::filesystem::path dir = templ;
    g_outside = dir.parent_path() / (dir.filename().string() + "_outside");
    std::filesystem::create_directories(dir / "data" / "levels" / "track");
    std::filesystem::create_directories(g_outside);
    zel::fuzz::RemoveAtExit(g_outside.string());
    std::ofstream(dir / "data" / "levels" / "track" / "track.map") << "";
    std::ofstream(dir / "data" / "CreditsSlides.lua") << "LogoSlideshow = { { pic = 'a', time_to_show = 2 } }";
    const std::string source = ZEL_SOURCE_DIR;
    std::ofstream(dir / "DataSources.txt") << (dir / "data").string() << "\n"
                                           << source << "/data/gamedata\n"
                                           << source << "/data_gen\n";
    FileServer::Get()->Initialize((dir / "DataSources.txt").string().c_str());
    if (!FileServer::Get()->FileExists("models/vehicles/truck.mdl")) {
        std::fprintf(stderr, "app_commands: the generated truck is not found (is data_gen/ made?)\n");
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
    ai::GameLogic* logic = StartPhysicsWithSoundTrace() ? ai::GameLogic::Create() : nullptr;
    if (!logic || !logic->Init())
        SetUpFailed("physics or the game logic");
    ConCmdSystem::RegisterBuiltins();
    Application::RegisterConsoleCommands();
    static NoQuit subsystems;
    static Application app(nullptr, nullptr);
    app.SetSubsystems(&subsystems);
    SetApplication(&app);
    app.CreateCameras();
    if (!app.StartGame("levels/testtrack/testtrack", false, false))
        SetUpFailed("the test track");
    // The free camera over the track, looking down the straight and at the truck.
    app.SetCameraMode(1);
    if (rend::Camera* camera = rend::Camera::GetCurrent()) {
        camera->SetPosition(Vec3(0.0f, 10.0f, 15.0f));
        camera->SetTarget(Vec3(0.0f, 0.0f, 0.0f));
    }
    g_app = &app;
    static OpenWatch opens;
    FileServer::Get()->SetOpenListener(&opens);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    StartOnce();
    if (!g_app)
        return 0;
    zel::fuzz::Reached();
    const u32 count = ConCmdSystem::GetCommandCount();
    size_t at = 0;
    for (int lines = 0; at < size && lines < 32; ++lines) {
        const ConCmd* cmd = ConCmdSystem::GetCommand(data[at++] % count);
        // A byte 0x01 after the command moves the pointer to the next two bytes' place.
        if (at + 2 < size && data[at] == 0x01) {
            g_app->SetMousePosition(data[at + 1] * 4.0f, data[at + 2] * 3.0f);
            at += 3;
        }
        size_t end = at;
        while (end < size && data[end] != '\n' && end - at < 200)
            ++end;
        std::string line = cmd->name;
        line += ' ';
        for (size_t i = at; i < end; ++i)
            line += data[i] == 0 ? ' ' : static_cast<char>(data[i]);
        at = end + 1;
        if (std::strcmp(cmd->name, "exec") == 0 || std::strcmp(cmd->name, "quit") == 0)
            continue; // files and the end of the process are other targets' business
        ConCmdSystem::ExecuteLine(line.c_str());
        for (int frame = 0; frame < 20 && (g_app->GetScreenshotStep() != 0 || g_app->GetSlideshow().IsRunning());
             ++frame) {
            g_app->UpdateScreenshot();
            if (g_app->GetSlideshow().IsRunning())
                g_app->GetSlideshow().Update(0.1f);
        }
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
    }
    g_app->CancelScreenshot();
    g_app->GetSlideshow().Finish();
    FileServer::SetFileLogEnabled(false);
    fuzz::Check(std::filesystem::is_empty(g_outside));
    return 0;
}
