// The game as the benches of the application's frame run it, in one process: a scratch
// working folder over the source tree's data, the kernel, the file server, the renderer
// on the game's own null device (what r_device "null" makes: it counts its calls and
// keeps neither their text nor shader constants), materials, fonts, scripts, input,
// physics, the game logic and the application with its frame subsystems and cameras,
// listening for the draw job as the game does. A row starts its level with StartLevel
// (outside its timing) and drives frames with app.Frame.
//
//     AppBenchGame game({640, 480, false});
//     if (!game.failure && game.StartLevel("levels/testtrack/testtrack"))
//         game.app.Frame(1.0f / 60.0f, 1.0f / 60.0f);
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ShippedDataRun.h"
#include "app/AppServices.h"
#include "app/Application.h"
#include "engine/ModelManager.h"
#include "engine/PostEffects.h"
#include "engine/Scene.h"
#include "game/logic/GameLogic.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "kernel/SystemPaths.h"
#include "kernel/XmlFile.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/TextStartup.h"
#include "script/ScriptServer.h"

namespace zel::bench {

class AppBenchGame {
public:
    struct Options {
        u32 width = 640;
        u32 height = 480;
        // With the precacher's particles and beams and the post effects' script (the whole
        // frame), or the models alone (the recording's own steps).
        bool effects = false;
    };

    explicit AppBenchGame(const Options& options)
        : m_effects(options.effects)
    {
        root = bench::EnterShippedData("bench_app_game");
        std::unique_ptr<gfx::IGfxSystem> backend = gfx::CreateSystem(gfx::Backend::Null);
        gfx = static_cast<gfx::NullGfxSystem*>(backend.get());
        rend::InitWith(std::move(backend));
        rend::CreateDevice(gfx::WindowHandle{}, options.width, options.height, false);
        rend::MaterialManager::Get()->LoadPatterns();
        rend::InitFontsAndText();
        rend::InitDeviceDependents();
        ClassRegistry::Init();
        ScriptServer::Get()->Initialize();
        if (!XmlFile::IsLibraryInitialized())
            XmlFile::InitLibrary();
        InputSystem::Init();
        InputSystem::Get()->SetControlMode(CONTROL_MODE_GAME);
        if (m_effects)
            CreateModelsParticlesBeams();
        else
            ModelManager::Create();
        StartPhysicsWithSoundTrace();
        ai::GameLogic* logic = ai::GameLogic::Create();
        if (!logic || !logic->Init()) {
            failure = "the game logic did not start";
            return;
        }
        Application::RegisterConsoleCommands();
        ConCmdSystem::RegisterBuiltins();
        SetApplication(&app);
        app.SetSubsystems(&frame);
        app.CreateCameras();
        if (m_effects)
            PostEffectsManager::Init();
        // As in the game, the application finishes a frame's drawing when asked (the hero
        // changes models while he stands up).
        listener = Kernel::Get()->RegisterListener(&app);
        if (listener < 0 || !Kernel::Get()->Subscribe(listener, MSG_WAIT_DRAW_JOB)) {
            failure = "the application does not listen";
            return;
        }
        failure = nullptr;
    }

    ~AppBenchGame()
    {
        if (listener >= 0)
            Kernel::Get()->UnregisterListener(listener);
        frame.WaitForDrawJob();
        SetApplication(nullptr);
        app.DestroyCameras();
        if (ai::GameLogic* logic = ai::GameLogic::Get()) {
            logic->Shutdown();
            logic->ReleaseScriptTables();
            ai::GameLogic::Destroy();
        }
        if (m_effects)
            PostEffectsManager::Shutdown();
        Scene::Destroy();
        if (m_effects)
            ShutdownPrecacherModelsParticlesBeams();
        else
            ModelManager::Destroy();
        StopPhysicsWithSoundTrace();
        InputSystem::Shutdown();
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        ScriptServer::Get()->Shutdown();
        rend::ShutdownFontsAndText();
        rend::Shutdown();
        FileServer::Get()->Shutdown();
        std::filesystem::current_path("/");
        std::filesystem::remove_all(root);
    }

    AppBenchGame(const AppBenchGame&) = delete;
    AppBenchGame& operator=(const AppBenchGame&) = delete;

    // The level started as the game starts one, up to its mission's start; false when it
    // did not load.
    bool StartLevel(const char* level)
    {
        frame.WaitForDrawJob();
        if (!app.StartGame(level, false, false))
            return false;
        KernelMessage loaded;
        loaded.id = MSG_LEVEL_LOADED;
        app.HandleMessage(loaded);
        return true;
    }

    std::filesystem::path root;
    Application app{nullptr, nullptr};
    AppSubsystems frame;
    gfx::NullGfxSystem* gfx = nullptr;
    i32 listener = -1;
    const char* failure = "the setup did not run"; // null once ready

private:
    bool m_effects;
};

} // namespace zel::bench
