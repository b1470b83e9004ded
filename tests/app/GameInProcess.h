// The shipped game in process over the null render device, for the fixtures that start its
// levels and play them through the application's own frame (no window): a user folder of
// the test's own, a mod folder over the shipped data (AddModFile), the preview game's
// services with the effects the fixture asks for, the console's built-in commands and,
// where asked, the game's config with its key bindings.
//
// Nothing an earlier test left reaches the next: the game's random sequence starts from
// its beginning, as in a game just begun, and every console variable a test or a level
// changed goes back at the end.
//
//     class MyLevel : public GameInProcessTest {
//     protected:
//         MyLevel() : GameInProcessTest({.effects = GameEffects::ModelsAndParticles}) {}
//     };
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/AppServices.h"
#include "app/Application.h"
#include "app/GameConfig.h"
#include "game/entities/RelativeCameraContainer.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/Kernel.h"
#include "kernel/KeyBindings.h"
#include "kernel/Message.h"
#include "kernel/MessageSystem.h"
#include "kernel/Random.h"
#include "kernel/SystemPaths.h"
#include "rendersystem/RenderTestUtil.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

#include "PreviewGame.h"

namespace zel::test {

// The level started as the game starts one, up to its mission's start; whether the start
// took it.
inline bool StartGameLevel(Application& app, const std::string& level)
{
    const bool started = app.StartGame(level.c_str(), false, false);
    KernelMessage loaded;
    loaded.id = MSG_LEVEL_LOADED;
    app.HandleMessage(loaded);
    return started;
}

// Frames of a sixtieth of a second through the application.
inline void AppFrames(Application& app, int count)
{
    for (int i = 0; i < count; ++i)
        app.Frame(1.0f / 60.0f, 1.0f / 60.0f);
}

// A key's press or release as the window reports it.
inline void SendKey(i32 key, bool down)
{
    KernelMessage msg;
    msg.id = down ? MSG_KEY_DOWN : MSG_KEY_UP;
    msg.param1 = key;
    Kernel::Get()->SendMessage(msg);
}

struct GameInProcessSetup {
    GameEffects effects = GameEffects::ModelsOnly;
    // The config commands and the game's config.cfg beside its data (its key bindings),
    // the input in the game's control mode.
    bool shippedConfig = false;
};

class GameInProcessTest : public NullDeviceTest {
protected:
    explicit GameInProcessTest(GameInProcessSetup setup = {}) : m_setup(setup) {}

    void SetUp() override
    {
        for (u32 i = 0; i < CVarRegistry::GetCount(); ++i)
            m_savedVars.emplace_back(CVarRegistry::GetAt(i), CVarRegistry::GetAt(i)->GetText());
        // The figures' choices, the guns' spread and the effects draw on it.
        SeedRand(1);
        NullDeviceTest::SetUp();
        ::setenv("XDG_DATA_HOME", m_root.File("localdata").c_str(), 1);
        InitSystemPaths();
        std::filesystem::create_directories(m_root.File("mod"));
        WriteFile(m_root.File("DataSources.txt"), m_root.File("mod") + "\n" + ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_root.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull());
        ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
        ASSERT_TRUE(InputSystem::Init());
        ASSERT_NO_FATAL_FAILURE(StartPreviewGame(m_app, m_frame, m_setup.effects));
        ConCmdSystem::RegisterBuiltins();
        if (m_setup.shippedConfig) {
            InputSystem::Get()->SetControlMode(CONTROL_MODE_GAME);
            RegisterConfigCommands();
            LoadConfig(
                std::filesystem::absolute(ShippedGameDataFolder() + "/../config.cfg").lexically_normal().c_str());
            ASSERT_GT(InputSystem::Get()->GetBindings().GetCount(), 0u);
        }
        m_app.GetRelativeCameras()->Load("cameras/relative_cams.xml");
    }

    void TearDown() override
    {
        m_frame.WaitForDrawJob(); // the last frame's drawing reads the entities' materials
        StopPreviewGame(m_app);
        ShutdownPrecacherModelsParticlesBeams(); // after the entities and the scene that hold effects
        StopPhysicsWithSoundTrace();
        if (InputSystem::Get())
            InputSystem::Get()->GetBindings().UnbindAll();
        InputSystem::Shutdown();
        ConCmdSystem::ClearBuffer();
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        zel::test::UseProcessUserFolders();
        NullDeviceTest::TearDown();
        for (auto& [var, text] : m_savedVars)
            if (text != var->GetText())
                var->SetText(text.c_str());
    }

    bool StartLevelLoaded(const std::string& level) { return StartGameLevel(m_app, level); }

    void Send(i32 id)
    {
        KernelMessage msg;
        msg.id = id;
        m_app.HandleMessage(msg);
    }

    void Frames(int count) { AppFrames(m_app, count); }

    static void Key(i32 key, bool down) { SendKey(key, down); }

    // A data file in the mod folder, over the shipped data.
    void AddModFile(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_root.File("mod/" + name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFile(path, bytes);
        FileServer::Get()->RemoveFromIndex(name.c_str());
        ASSERT_TRUE(FileServer::Get()->RegisterDiskFile(path.c_str()));
    }

    TempDir m_root;
    std::vector<std::pair<CVar*, std::string>> m_savedVars;
    AppSubsystems m_frame; // the application's own
    Application m_app{nullptr, nullptr};

private:
    GameInProcessSetup m_setup;
};

} // namespace zel::test
