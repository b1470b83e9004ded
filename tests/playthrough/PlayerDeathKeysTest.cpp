// The player's death under a player's hands: the game on an X server of the test's own,
// drawn by OpenGL on Mesa's software driver, keys and clicks through XTest
// (support/PlayedGame.h). The death itself is the test's (a key bound to a script that
// destroys the truck or kills the hero, as the enemies would); the box that follows, and
// the way on from it, are the player's: its buttons are found on the captured frame
// (support/OnScreen.h), the lit one follows Left, Right and Tab, and Enter or a click on
// each of "Restart level", "Load last save" and "Main menu" goes its own way; the box
// shows once for the death, not again after it is answered.
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/OnScreen.h"
#include "support/PlayedGame.h"

namespace zel::test {
namespace {

// F11 runs it: the truck the player drives goes up in a big blast of a group hostile to
// it; on foot, the hero (whom blasts pass by) stands in a hurting volume at 1 health.
const char* const DEATH_KEYS = R"(
local entities = SystemGetGlobalObject('EntityContainer')
local truck = GetPlayer():GetVehicle()
if truck ~= nil then
  local foe = 31
  SystemGetGlobalObject('RelationshipTable'):SetRelationship(foe, truck:GetRelationshipGroup(), 2)
  truck:SetHealth(1)
  local blast = entities:SpawnEntity('BlastWave_Big', 'test_blast')
  blast:SetRelationshipGroup(foe)
  blast:SetPos(truck:GetPos())
else
  local hero = GetCharacter()
  hero:SetHealth(1)
  local hurt = entities:SpawnEntity('TriggerHurt', 'test_hurt')
  hurt:SetPos(hero:GetPos())
  hurt:CreatePhysics()
end
)";

// Frames within which a death shows its box (2 s of game time, then its fade), a save or
// a load is done, and a restart or the main menu's level is running again.
constexpr int DEATH_BOX_FRAMES = 200;
constexpr int DEATH_SAVE_LOAD_FRAMES = 60;
constexpr int DEATH_LEVEL_FRAMES = 300;
constexpr int DEATH_SETTLE_FRAMES = 30;

// The box's buttons, left to right, and where each leads.
enum Way { RESTART = 0, LOAD = 1, MAIN_MENU = 2 };

struct DeathRun {
    const char* name;
    const char* level;
    bool onFoot;         // g before the death: the hero dies, not the truck
    bool save;           // F5 before the death: the box offers the save
    bool loadFirst;      // F9 after the save, before the death
    bool saveDead;       // F5 and F9 after the death, before the box: the loaded level starts dead
    std::vector<const char*> keys; // pressed in the box before the choice
    std::vector<int> litAfter;     // the lit button after each key
    bool mouse;          // the choice is clicked; else Return on the lit button
    int choice;          // the button chosen (its place in the row)
    Way way;
};

void PrintTo(const DeathRun& run, std::ostream* out)
{
    *out << run.name;
}

const DeathRun DEATH_RUNS[] = {
    // Without a save: two buttons, the arrows move between them, Return restarts.
    {"RestartByArrowsAndReturn", "combat", false, false, false, false, {"Right", "Left"}, {1, 0}, false, 0, RESTART},
    // With a save: Right, Tab and Left each move the light; Return loads the save.
    {"LoadByArrowsAndTab", "combat", false, true, false, false, {"Right", "Tab", "Left"}, {1, 2, 1}, false, 1, LOAD},
    {"MainMenuByTab", "combat", false, true, false, false, {"Tab", "Tab"}, {1, 2}, false, 2, MAIN_MENU},
    // The mouse: each button found on the frame lights under the pointer and its click
    // goes its way.
    {"HeroRestartByMouse", "compound", true, false, false, false, {}, {}, true, 0, RESTART},
    {"HeroLoadByMouse", "compound", true, true, false, false, {}, {}, true, 1, LOAD},
    {"MainMenuByMouse", "combat", false, true, false, false, {}, {}, true, 2, MAIN_MENU},
    // Restart after a load: the restart frees what the loaded level gave the scene.
    {"RestartAfterALoad", "combat", false, true, true, false, {}, {}, false, 0, RESTART},
    // Killed, saved and loaded before the box: the box comes with the loaded level, and its
    // restart frees what the load gave the scene.
    {"RestartAfterALoadMadeDead", "combat", false, false, false, true, {}, {}, false, 0, RESTART},
};

class PlayerDeathKeys : public ::testing::TestWithParam<DeathRun> {
protected:
    // The window's picture, kept under the run's name with BRAKMOR_PLAYTHROUGH_PICTURES.
    Picture Look(PlayedGame& game, const std::string& moment)
    {
        Picture picture;
        EXPECT_TRUE(game.Capture(picture)) << moment;
        PlayedGame::Keep(picture, std::string(GetParam().name) + "_" + moment);
        return picture;
    }

    // The box's buttons as the frames show them, once count are drawn with the given one
    // lit (or the frames have passed: the last ones found).
    std::vector<ScreenButton> ButtonsShown(PlayedGame& game, size_t count, int lit, const std::string& moment)
    {
        std::vector<ScreenButton> buttons;
        const int last = game.Frame() + DEATH_SETTLE_FRAMES;
        do {
            buttons = FindButtons(Look(game, moment));
            if (buttons.size() == count && LitButton(buttons) == lit)
                break;
        } while (game.WaitFrames(1) && game.Frame() < last);
        return buttons;
    }

    // The player plays again: the truck (or the hero, when the save was made on foot) in
    // view, no box on the frame, and w moves it on.
    void ExpectPlayingAgain(PlayedGame& game, bool onFoot)
    {
        ASSERT_TRUE(game.WaitFrames(DEATH_SETTLE_FRAMES)) << game.Report();
        const PlayState back = game.Probe();
        ASSERT_TRUE(back.valid) << game.Report();
        EXPECT_EQ(back.camMode, onFoot ? 6 : 2) << back.line;
        EXPECT_FALSE(back.Shows("MainMenu")) << back.line;
        EXPECT_EQ(FindButtons(Look(game, "again")).size(), 0u) << "no box is left on the screen";
        // Long enough that the truck is well under way from a standstill, wherever in its
        // settling the key comes.
        ASSERT_TRUE(game.Hold("w", onFoot ? 40 : 120)) << game.Report();
        const PlayState moved = game.Probe();
        const Place& before = onFoot ? back.hero : back.vehicle;
        const Place& after = onFoot ? moved.hero : moved.vehicle;
        EXPECT_GT(Distance(after, before), onFoot ? 1.0f : 2.0f) << back.line << "\n" << moved.line;
    }
};

TEST_P(PlayerDeathKeys, TheBoxAnswersTheKeysAndTheMouseOnEachButton)
{
    const DeathRun& run = GetParam();
    PlayedGame game(BRAKMOR_EXE);
    game.Copy().AddDataFile("death_keys.lua", DEATH_KEYS);
    PlayOptions options;
    options.level = run.level;
    options.picture = true;
    // The buttons' labels fit their plates from 640 x 480 up.
    options.width = 640;
    options.height = 480;
    options.commands = "bind f11 \"scriptRunFile death_keys.lua\" 115; ";
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(DEATH_SETTLE_FRAMES)) << game.Report();
    if (run.onFoot) {
        ASSERT_TRUE(game.Tap("g")) << game.Report();
        ASSERT_TRUE(game.WaitFrames(DEATH_SETTLE_FRAMES)) << game.Report();
        ASSERT_TRUE(game.Probe().hero.known) << game.Report();
    }
    size_t mark = game.LogMark();
    if (run.save) {
        ASSERT_TRUE(game.Tap("F5")) << game.Report();
        ASSERT_TRUE(game.WaitForLog("Game saved", mark, DEATH_SAVE_LOAD_FRAMES)) << game.LogSince(mark);
    }
    if (run.loadFirst) {
        mark = game.LogMark();
        ASSERT_TRUE(game.Tap("F9")) << game.Report();
        ASSERT_TRUE(game.WaitForLog("Game loaded", mark, DEATH_SAVE_LOAD_FRAMES)) << game.LogSince(mark);
        ASSERT_TRUE(game.WaitFrames(DEATH_SETTLE_FRAMES)) << game.Report();
    }
    EXPECT_EQ(FindButtons(Look(game, "alive")).size(), 0u) << "no buttons before the death";

    mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F11")) << game.Report();
    if (run.saveDead) {
        // The truck goes up within a second; the box would come 2 s later.
        ASSERT_TRUE(game.WaitFrames(25)) << game.Report();
        size_t saved = game.LogMark();
        ASSERT_TRUE(game.Tap("F5")) << game.Report();
        ASSERT_TRUE(game.WaitForLog("Game saved", saved, DEATH_SAVE_LOAD_FRAMES)) << game.LogSince(saved);
        saved = game.LogMark();
        ASSERT_TRUE(game.Tap("F9")) << game.Report();
        ASSERT_TRUE(game.WaitForLog("Game loaded", saved, DEATH_SAVE_LOAD_FRAMES)) << game.LogSince(saved);
        mark = saved;
    }
    const std::string told = run.onFoot ? "DeathNotice: The hero has fallen." : "DeathNotice: Your truck was destroyed.";
    const size_t death = mark;
    ASSERT_TRUE(game.WaitForLog(told, mark, DEATH_BOX_FRAMES)) << game.LogSince(mark);
    // The pointer off the box: only the keyboard lights a button.
    ASSERT_TRUE(game.MoveToPixel(1, 1)) << game.Report();
    // The box as the player sees it: a row of its buttons, the first lit (it holds the keys).
    const size_t count = run.save || run.saveDead ? 3 : 2;
    std::vector<ScreenButton> buttons = ButtonsShown(game, count, 0, "box");
    ASSERT_EQ(buttons.size(), count) << Describe(buttons);
    ASSERT_EQ(LitButton(buttons), 0) << Describe(buttons);
    for (size_t i = 1; i < buttons.size(); ++i)
        EXPECT_LT(std::abs(buttons[i].region.top - buttons[0].region.top), 3) << "one row: " << Describe(buttons);

    for (size_t i = 0; i < run.keys.size(); ++i) {
        ASSERT_TRUE(game.Tap(run.keys[i])) << game.Report();
        buttons = ButtonsShown(game, count, run.litAfter[i], std::string("key") + std::to_string(i));
        EXPECT_EQ(LitButton(buttons), run.litAfter[i]) << run.keys[i] << ": " << Describe(buttons);
    }

    mark = game.LogMark();
    if (run.mouse) {
        // Chosen where the frame shows it; the pointer over it lights it.
        const ScreenButton& target = buttons[static_cast<size_t>(run.choice)];
        ASSERT_TRUE(game.MoveToPixel(target.region.CentreX(), target.region.CentreY())) << game.Report();
        // The one holding the keys stays lit beside it.
        const int last = game.Frame() + DEATH_SETTLE_FRAMES;
        do {
            buttons = FindButtons(Look(game, "hover"));
        } while ((buttons.size() != count || !buttons[static_cast<size_t>(run.choice)].lit) && game.WaitFrames(1) &&
                 game.Frame() < last);
        ASSERT_EQ(buttons.size(), count) << Describe(buttons);
        EXPECT_TRUE(buttons[static_cast<size_t>(run.choice)].lit) << "under the pointer: " << Describe(buttons);
        ASSERT_TRUE(game.Click(1)) << game.Report();
    } else {
        ASSERT_TRUE(game.Tap("Return")) << game.Report();
    }
    switch (run.way) {
    case RESTART:
        ASSERT_TRUE(game.WaitForLog("Reloaded map ok", mark, DEATH_LEVEL_FRAMES)) << game.LogSince(mark);
        ExpectPlayingAgain(game, false);
        break;
    case LOAD:
        ASSERT_TRUE(game.WaitForLog("Game loaded", mark, DEATH_LEVEL_FRAMES)) << game.LogSince(mark);
        EXPECT_EQ(game.CountInLog("Reloaded map ok", mark), 0) << game.LogSince(mark);
        ExpectPlayingAgain(game, run.onFoot);
        break;
    case MAIN_MENU: {
        const PlayState menu = game.ProbeUntil([](const PlayState& s) { return s.Shows("MainMenu"); }, DEATH_LEVEL_FRAMES);
        ASSERT_TRUE(menu.Shows("MainMenu")) << menu.line << game.LogSince(mark);
        ASSERT_TRUE(game.WaitFrames(DEATH_SETTLE_FRAMES)) << game.Report();
        // The main menu's column of buttons on the screen, the first lit.
        const std::vector<ScreenButton> shown = FindButtons(Look(game, "mainmenu"));
        EXPECT_GE(shown.size(), 4u) << Describe(shown);
        EXPECT_EQ(LitButton(shown), 0) << Describe(shown);
        break;
    }
    }
    // One box for the one death: answered, it does not open again before its way is taken.
    EXPECT_EQ(game.CountInLog(told, death), 1) << game.LogSince(death);
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

INSTANTIATE_TEST_SUITE_P(Deaths, PlayerDeathKeys, ::testing::ValuesIn(DEATH_RUNS),
                         [](const ::testing::TestParamInfo<DeathRun>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zel::test
