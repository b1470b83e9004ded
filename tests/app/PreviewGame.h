// The game services an in-process preview test runs over, once the renderer and the file
// server are up: classes, scripts, models and particles, physics, the game logic, the
// console commands and an application with its cameras driven by the given frame.
#pragma once

#include <gtest/gtest.h>

#include "app/AppServices.h"
#include "app/Application.h"
#include "game/logic/GameLogic.h"
#include "kernel/ClassRegistry.h"
#include "kernel/XmlFile.h"
#include "script/ScriptServer.h"

namespace zel::test {

// Use under ASSERT_NO_FATAL_FAILURE: a failed step ends the set-up.
inline void StartPreviewGame(Application& app, AppSubsystems& frame)
{
    ClassRegistry::Init();
    ASSERT_TRUE(ScriptServer::Get()->Initialize());
    if (!XmlFile::IsLibraryInitialized())
        XmlFile::InitLibrary();
    CreateModelsParticlesBeams();
    ASSERT_TRUE(StartPhysicsWithSoundTrace());
    ai::GameLogic* logic = ai::GameLogic::Create();
    ASSERT_TRUE(logic && logic->Init());
    Application::RegisterConsoleCommands();
    SetApplication(&app);
    app.SetSubsystems(&frame);
    app.CreateCameras();
}

} // namespace zel::test
