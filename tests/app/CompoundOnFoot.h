// The compound as the game plays it on foot, for the application's in-process tests: the
// game's script commands (g runs "scriptRun"), the getting-out script and any others the
// test names, and the application finishing a frame's drawing when asked, as in the game
// (the hero's look changes models while he walks). StepOut starts the level and presses g:
//
//     CompoundOnFoot onFoot(m_app);
//     ai::PlayerCharacter* hero = onFoot.StepOut();   // beside onFoot.truck, or null
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "app/Application.h"
#include "app/AppListens.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "kernel/Kernel.h"
#include "kernel/Message.h"
#include "script/ScriptServer.h"

#include "GameInProcess.h"

namespace zel::test {

class CompoundOnFoot {
public:
    static constexpr i32 KEY_CODE_G = 71;

    explicit CompoundOnFoot(Application& app) : m_app(app), m_hears(app, {MSG_WAIT_DRAW_JOB}) {}
    CompoundOnFoot(const CompoundOnFoot&) = delete;
    CompoundOnFoot& operator=(const CompoundOnFoot&) = delete;

    // The level started up to its mission's start, the scripts run, half a second in the
    // truck; then g and half a second on foot. The hero, or null when he did not come.
    ai::PlayerCharacter* StepOut(std::initializer_list<const char*> scripts = {})
    {
        ScriptServer::RegisterCommands();
        EXPECT_TRUE(StartGameLevel(m_app, "levels/compound/compound"));
        EXPECT_TRUE(ScriptServer::Get()->RunDataFile("scripts/OnFoot.lua"));
        for (const char* script : scripts)
            EXPECT_TRUE(ScriptServer::Get()->RunDataFile(script)) << script;
        ai::Player* player = ai::GameLogic::Get() ? ai::GameLogic::Get()->GetLocalPlayer() : nullptr;
        EXPECT_NE(player, nullptr);
        truck = player ? player->GetVehicle() : nullptr;
        EXPECT_NE(truck, nullptr);
        Frames(30);
        EXPECT_EQ(ai::PlayerCharacter::GetCurrentCharacter(), nullptr) << "nobody on foot while he drives";
        SendKey(KEY_CODE_G, true);
        SendKey(KEY_CODE_G, false);
        Frames(30);
        return ai::PlayerCharacter::GetCurrentCharacter();
    }

    void Frames(int count) { AppFrames(m_app, count); }

    ai::BaseEntity* truck = nullptr; // the player's, which he left

private:
    Application& m_app;
    AppListens m_hears;
};

} // namespace zel::test
