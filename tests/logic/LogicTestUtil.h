// Shared by the game logic tests: a process-wide environment (scratch root, system paths,
// class registry, XML library, physics world) and fixtures that start the file server on
// a data root the test writes (optionally followed by the shipped game data) and a fresh
// script state, and tear the game logic down after each test.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "game/logic/GameLogic.h"
#include "support/TestUtil.h"

namespace zel::ai::test {

using zel::test::LogCapture;

// The scratch root (the process's working folder while the tests run).
const std::string& LogicRoot();
std::string ShippedGameData();
std::string GeneratedData();

// The data files a boot needs, in their smallest working form.
extern const char* const MINIMAL_SYSTEM_SCRIPTS[][2];
const char* MinimalMaterials();
const char* MinimalPhysics();
const char* MinimalDefs();

class LogicTest : public ::testing::Test {
protected:
    // withShipped: the shipped and generated game data follow the test's folder.
    explicit LogicTest(bool withShipped = false) : m_withShipped(withShipped) {}
    void SetUp() override;
    void TearDown() override;

    // Writes a file below the test's data folder and registers it with the file server.
    void Write(const std::string& name, const std::string& text);
    void Remove(const std::string& name);
    // The minimal boot files (system scripts, materials, physics materials, definitions).
    void WriteBootFiles();
    // A level folder "levels/<name>/" with the given files (empty text: not written).
    std::string WriteLevel(const std::string& name, const std::string& mission, const std::string& scene,
                           const std::string& triggers = "", const std::string& missionClient = "");
    // Creates and boots the game logic; fails the test when Init fails.
    GameLogic* Boot();
    // The player's menu as the UI's scripts have it: "UI/Scripts/TestProfileMenu.lua"
    // defines MenuCreateProfile(name) and MenuDeleteProfile(name), which call the natives.
    void WriteProfileMenu();
    // Calls the menu's function with the name as the UI does for a click of the player
    // (inside a PlayerInputScope unless playerInput is false); tostring of its answer.
    std::string MenuCall(const char* function, const char* name, bool playerInput = true);

    std::string m_folder; // the test's data folder, absolute
    bool m_withShipped;
    GameLogic* logic = nullptr;
};

class ShippedLogicTest : public LogicTest {
protected:
    ShippedLogicTest() : LogicTest(true) {}
};

// A UDP port of the system's ephemeral range that was free a moment ago (0 when none).
u16 FreeUdpPort();

// Console commands the application owns (cameras, the editor) stand in as recorders for
// one test: the command registry lives for the process, so a name registered earlier (by
// the application's commands or another fixture) gets the recorder as its handler until
// LogicTest::TearDown gives its own back. Each command's line ("name arg ...") lands in
// the list this returns; the call empties it.
std::vector<std::string>& RecordConsoleCommands(std::initializer_list<const char*> names);
void RestoreConsoleCommands();
// The lines recorded since the last RecordConsoleCommands.
std::vector<std::string>& RecordedConsoleLines();

// tostring of a script expression ("error: ..." when it fails).
std::string Eval(const std::string& expression);
// Runs a line of script; false with the error in the test output.
bool RunScript(const std::string& text);

} // namespace zel::ai::test
