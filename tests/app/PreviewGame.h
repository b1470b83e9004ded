// The game services an in-process preview test runs over, once the renderer and the file
// server are up: classes, scripts, models and particles, physics, the game logic, the
// console commands and an application with its cameras driven by the given frame.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "app/AppServices.h"
#include "app/Application.h"
#include "engine/ModelManager.h"
#include "engine/ParticlesStorage.h"
#include "engine/PostEffects.h"
#include "game/logic/GameLogic.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "kernel/SystemPaths.h"
#include "kernel/XmlFile.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/TextStartup.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

namespace zel::test {

// The effect services a game in process runs with: the game's own (models, the particle
// storage that the entities' effects reach, beams), or fewer, for the level tests that run
// without them: the models and a particle storage no entity effect reaches, or the models
// alone.
enum class GameEffects { Preview, ModelsAndParticles, ModelsOnly };

// Use under ASSERT_NO_FATAL_FAILURE: a failed step ends the set-up.
inline void StartPreviewGame(Application& app, AppSubsystems& frame, GameEffects effects = GameEffects::Preview)
{
    ClassRegistry::Init();
    ASSERT_TRUE(ScriptServer::Get()->Initialize());
    if (!XmlFile::IsLibraryInitialized())
        XmlFile::InitLibrary();
    if (effects == GameEffects::Preview) {
        CreateModelsParticlesBeams();
    } else {
        ModelManager::Create();
        if (effects == GameEffects::ModelsAndParticles) {
            ASSERT_TRUE(ParticlesStorage::Create());
        }
    }
    ASSERT_TRUE(StartPhysicsWithSoundTrace());
    ai::GameLogic* logic = ai::GameLogic::Create();
    ASSERT_TRUE(logic && logic->Init());
    Application::RegisterConsoleCommands();
    SetApplication(&app);
    app.SetSubsystems(&frame);
    app.CreateCameras();
}

// The counterpart of StartPreviewGame, after the last frame's drawing finished: the
// application and the game logic go, then the level's scene and decals, which hold models
// and materials of the device.
inline void StopPreviewGame(Application& app)
{
    SetApplication(nullptr);
    app.DestroyCameras();
    if (ai::GameLogic* logic = ai::GameLogic::Get()) {
        logic->Shutdown();
        logic->ReleaseScriptTables();
        ai::GameLogic::Destroy();
    }
    app.ReleaseLevelScene();
}

// The application's own frame on the OpenGL backend under the offscreen driver, over the
// shipped data and the preview game's services, at the size a fixture asks for.
class PreviewGlTest : public GlRenderTest {
protected:
    // From SetUp, under ASSERT_NO_FATAL_FAILURE; returns early when OpenGL is missing.
    void StartPreviewGl(int width, int height)
    {
        RenderTestBase::SetUp();
        m_width = width;
        m_height = height;
        StartGl(width, height);
        if (IsSkipped() || HasFatalFailure())
            return;
        ::setenv("XDG_DATA_HOME", m_root.File("localdata").c_str(), 1);
        InitSystemPaths();
        WriteFile(m_root.File("DataSources.txt"), ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_root.File("DataSources.txt").c_str()));
        ASSERT_GT(LoadShippedPatterns(), 0u);
        ASSERT_TRUE(rend::InitFontsAndText());
        rend::InitDeviceDependents();
        m_started = true;
        ASSERT_NO_FATAL_FAILURE(StartPreviewGame(m_app, m_frame));
    }

    // From TearDown, after what the fixture added itself; puts back the named console
    // variables a test changed.
    void StopPreviewGl(std::initializer_list<const char*> changedVars)
    {
        if (m_started) {
            m_frame.WaitForDrawJob();
            Application::InstallPassHooks(false);
            StopPreviewGame(m_app);
            ShutdownPrecacherModelsParticlesBeams();
            StopPhysicsWithSoundTrace();
            PostEffectsManager::Shutdown();
            ConCmdSystem::ClearBuffer();
            Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
            ScriptServer::Get()->Shutdown();
            rend::ShutdownFontsAndText();
            zel::test::UseProcessUserFolders();
        }
        for (const char* name : changedVars)
            if (CVar* var = CVar::Find(name))
                var->SetText(var->GetDefaultText());
        RenderTestBase::TearDown();
        FileServer::Get()->Shutdown();
    }

    // Frames of the given length through the application, then the drawing finished.
    void RunFrames(int frames, float frameTime)
    {
        for (int i = 0; i < frames; ++i)
            m_app.Frame(frameTime, frameTime);
        m_frame.WaitForDrawJob();
    }

    // The back buffer as A8R8G8B8, top row first.
    std::vector<u32> BackBuffer()
    {
        std::vector<u32> pixels(size_t(m_width) * m_height);
        dev->HoldContext();
        for (int y = 0; y < m_height; ++y)
            glReadPixels(0, y, m_width, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixels[size_t(y) * m_width]);
        dev->ReleaseContext();
        return pixels;
    }

    TempDir m_root;
    bool m_started = false;
    int m_width = 0;
    int m_height = 0;
    AppHost m_host;
    AppSubsystems m_frame;
    Application m_app{nullptr, &m_host};
};

} // namespace zel::test
