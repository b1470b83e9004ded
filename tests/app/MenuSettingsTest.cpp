// What a player changes in the menus is there again at the next start: the game binary
// with the shipped data and configuration, headless, in a user folder of its own. The
// first start is on a fresh folder (the shipped defaults apply), its menus' own handlers
// take the player's choices, and it quits; the second start reads them back.
#include <gtest/gtest.h>

#include <string>

#include "support/GameCopy.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

// Logs the settings the menus change, one line: "menus: <tag> fps volume nickname set".
std::string Probe(const std::string& tag)
{
    return R"(
function MenuSettings(tag)
    local function value(name)
        local ok, v = pcall(GetCvarValue, name)
        return ok and tostring(v) or "?"
    end
    local set = type(network) == "table" and type(network.PickedEquipmentSet) == "function" and
        network.PickedEquipmentSet() or network.equipmentSet
    SystemLog("menus: " .. tag .. " " .. value("g_showFpsStats") .. " " .. value("s_masterVolume") .. " " ..
        value("net_nickname") .. " " .. tostring(set))
end
MenuSettings(")" + tag + R"(")
)";
}

// The player's choices through the pages' handlers, as a click, a drag and typing reach
// them: "Show frame rate" unticked, the volume dragged to 100, the name "Rider" typed on
// the multiplayer page and its equipment button clicked once (the first set, "Laser").
const char* const MENU_SETTINGS_CHOICES = R"(
UI.MainMenu:Activate("Options")
local options = UI.Options.w
UI.Options:F_OnEventBtnCheck(options:GetChildByName("ShowFps"):GetUiHandle(), 0, false)
UI.Options:F_OnEventSliderChange(options:GetChildByName("Volume"):GetUiHandle(), 0, 100, 255)
UI.Options:Back()
UI.MainMenu:Activate("Multiplayer")
UI.Multiplayer.w:GetChildByName("Name"):SetEditText("Rider", -1)
UI.Multiplayer:Activate("Equipment")
UI.Multiplayer:Back()
-- The options' console lines run after the commands already waiting: the values are
-- logged a few frames on.
local frames = 0
local update = UI.Update
function UI:Update(frameTime, gameFrameTime)
    update(self, frameTime, gameFrameTime)
    frames = frames + 1
    if frames == 5 then
        MenuSettings("chosen")
    end
end
)";

TEST(MenuSettings, WhatTheMenusChangeIsThereAtTheNextStart)
{
    GameCopy game(BRAKMOR_EXE);
    for (const char* tag : {"fresh", "again"})
        game.AddDataFile(std::string(tag) + ".lua", Probe(tag));
    game.AddDataFile("menu_choices.lua", MENU_SETTINGS_CHOICES);
    const std::string settings = game.Root() + "/docs/My Games/Brakmor/user_config.cfg";

    // SIGTERM ends each run as closing the window does: the settings are written at exit.
    ASSERT_TRUE(game.Start({"-skiplogos", "-logFull", "-concmd",
                            "set r_device null; wait 10; scriptRunFile fresh.lua; scriptRunFile menu_choices.lua"}));
    ASSERT_TRUE(game.WaitForLog("menus: chosen")) << game.Report();
    EXPECT_NE(game.Log().find("menus: fresh 1 255  nil"), std::string::npos)
        << "the shipped defaults on a fresh user folder\n" << game.Log();
    EXPECT_NE(game.Log().find("menus: chosen 0 100 Rider Laser"), std::string::npos) << game.Log();
    EXPECT_EQ(game.Terminate(), 0);
    const std::string saved = ReadFile(settings);
    for (const char* line : {"seta g_showFpsStats \"0\"", "seta s_masterVolume \"100\"", "seta net_nickname \"Rider\""})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;

    ASSERT_TRUE(game.Start({"-skiplogos", "-logFull", "-concmd", "set r_device null; wait 10; scriptRunFile again.lua"}));
    ASSERT_TRUE(game.WaitForLog("menus: again")) << game.Report();
    EXPECT_NE(game.Log().find("menus: again 0 100 Rider Laser"), std::string::npos) << game.Log();
    EXPECT_EQ(game.Terminate(), 0);
    EXPECT_EQ(game.ErrorLines(), "");
}

} // namespace
} // namespace zel::test
