// The menus' settings and the profile page under a player's mouse and keys
// (support/PlayedGame.h), drawn by OpenGL, every control found on the captured frame
// (support/OnScreen.h): the shipped defaults are what a first run saves; an option unticked
// with the mouse and the volume set by the arrows and by dragging its thumb are kept at
// the next start; the game ends by Quit and Yes with exit 0; and the profile page lists
// by name the profiles a player made there by typing their names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/OnScreen.h"
#include "support/PlayedGame.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

// F11 logs "menus: fps <g_showFpsStats> volume <s_masterVolume> profiles <names> current
// <name>" in every mode the menus show in.
const char* const MENUS_PROBE =
    "local ok, names = pcall(GetProfiles)\n"
    "local list = ok and type(names) == 'table' and table.concat(names, ',') or '?'\n"
    "SystemLog('menus: fps ' .. tostring(GetCvarValue('g_showFpsStats')) .. ' volume ' ..\n"
    "  tostring(GetCvarValue('s_masterVolume')) .. ' profiles ' .. list .. ' current ' .. tostring(GetCurProfileName()))\n";
const char* const MENUS_PROBE_BINDING = "bind f11 \"scriptRunFile menus_probe.lua\" 115; ";

// Frames for a menu to fade in, and for the game to end after Yes.
constexpr int SETTINGS_MENU_FRAMES = 30;
// Frames a button has to light under the pointer, and the Quit box to show after the click.
constexpr int SETTINGS_BOX_FRAMES = 150;
constexpr int SETTINGS_QUIT_FRAMES = 200;

struct MenuState {
    int fps = -1;
    int volume = -1;
    std::string profiles;
    std::string current;
    std::string line;
};

MenuState ProbeMenus(PlayedGame& game)
{
    MenuState state;
    const size_t mark = game.LogMark();
    if (!game.Tap("F11") || !game.WaitForLog("menus: fps", mark, 30) || !game.WaitFrames(1))
        return state;
    const std::string log = game.LogSince(mark);
    const size_t at = log.find("menus: fps");
    state.line = log.substr(at, log.find('\n', at) - at);
    char profiles[256] = {}, current[64] = {};
    std::sscanf(state.line.c_str(), "menus: fps %d volume %d profiles %255s current %63s", &state.fps, &state.volume,
                profiles, current);
    state.profiles = profiles;
    state.current = current;
    return state;
}

// The dark back of the lists and the name box on a menu's panel.
bool IsListBack(const Rgb& c)
{
    return c.r < 40 && c.g < 40 && c.b < 48 && c.b >= c.r;
}

PlayOptions MenuOptions(PlayedGame& game)
{
    game.Copy().AddDataFile("menus_probe.lua", MENUS_PROBE);
    PlayOptions options;
    options.picture = true;
    options.width = 640;
    options.height = 480;
    options.commands = MENUS_PROBE_BINDING;
    return options;
}

class MenuSettingsPlay : public ::testing::Test {
protected:
    Picture Look(PlayedGame& game, const std::string& moment)
    {
        Picture picture;
        EXPECT_TRUE(game.Capture(picture)) << moment;
        PlayedGame::Keep(picture, std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                                      moment);
        return picture;
    }
    // The buttons of the menu on the screen once it has faded in.
    std::vector<ScreenButton> MenuButtons(PlayedGame& game, const std::string& moment)
    {
        EXPECT_TRUE(game.WaitFrames(SETTINGS_MENU_FRAMES)) << game.Report();
        return FindButtons(Look(game, moment));
    }
    // A click in the middle of what the frame shows.
    static bool ClickOn(PlayedGame& game, const Region& r)
    {
        return game.MoveToPixel(r.CentreX(), r.CentreY()) && game.Click(1);
    }
    // The pointer onto the button, then the click once the frame shows it lit (within a
    // bound of frames): a button takes the click it is lit for.
    bool ClickWhenLit(PlayedGame& game, const Region& r, const std::string& moment)
    {
        if (!game.MoveToPixel(r.CentreX(), r.CentreY()))
            return false;
        const int last = game.Frame() + SETTINGS_BOX_FRAMES;
        bool lit = false;
        while (!lit && game.Frame() < last)
            for (const ScreenButton& b : MenuButtons(game, moment))
                lit = lit || (b.lit && b.region.left <= r.CentreX() && r.CentreX() < b.region.right &&
                              b.region.top <= r.CentreY() && r.CentreY() < b.region.bottom);
        EXPECT_TRUE(lit) << moment << ": the button under the pointer is not lit";
        return game.Click(1);
    }
    // Main menu: Quit (its last button), then Yes (the first of the box's row of two): the
    // game ends by itself, exit 0, and writes the user's settings.
    void QuitByTheMenu(PlayedGame& game)
    {
        const std::vector<ScreenButton> menu = MenuButtons(game, "quit_menu");
        ASSERT_GE(menu.size(), 4u) << Describe(menu);
        ASSERT_TRUE(ClickWhenLit(game, menu.back().region, "quit_menu_lit")) << game.Report();
        // The box is looked for until it shows, within a bound of frames.
        std::vector<ScreenButton> asked = MenuButtons(game, "quit_box");
        std::vector<ScreenButton> row = ButtonRow(asked);
        const int last = game.Frame() + SETTINGS_BOX_FRAMES;
        while (row.size() < 2 && game.Frame() < last) {
            asked = MenuButtons(game, "quit_box");
            row = ButtonRow(asked);
        }
        ASSERT_GE(row.size(), 2u) << "no row of Yes and No: " << Describe(asked);
        // The game may end before the click's last frames: the exit tells.
        ClickWhenLit(game, row[0].region, "quit_box_yes");
        EXPECT_EQ(game.WaitForExit(SETTINGS_QUIT_FRAMES), 0) << game.Report();
    }
    std::string SavedSettings(PlayedGame& game)
    {
        return ReadFile(game.Copy().Root() + "/docs/My Games/Brakmor/user_config.cfg");
    }
};

// The shipped default shows the frame rate, and a first run quit by the menu saves it as
// the player's setting. The player then opens Options and unticks "Show frame rate" with
// the mouse, where the frame shows its tick; quit by the menu, the next start has it off.
TEST_F(MenuSettingsPlay, AnOptionUntickedByMouseIsOffAtTheNextStart)
{
    PlayedGame game(BRAKMOR_EXE);
    const PlayOptions options = MenuOptions(game);
    ASSERT_TRUE(game.Start(options)) << game.Report();
    EXPECT_EQ(ProbeMenus(game).fps, 1) << "the shipped default";
    QuitByTheMenu(game);
    EXPECT_NE(SavedSettings(game).find("seta g_showFpsStats \"1\""), std::string::npos)
        << "nothing unticked: the shipped default is saved\n"
        << SavedSettings(game);

    ASSERT_TRUE(game.Restart(options)) << game.Report();
    std::vector<ScreenButton> menu = MenuButtons(game, "main");
    ASSERT_GE(menu.size(), 4u) << Describe(menu);
    ASSERT_TRUE(ClickOn(game, menu[menu.size() - 2].region)) << "Options: " << game.Report();
    ASSERT_TRUE(game.Probe().Shows("Options")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(SETTINGS_MENU_FRAMES)) << game.Report();
    const std::vector<Region> ticks = FindRegions(Look(game, "ticked"), &IsCheckTick, 4);
    ASSERT_EQ(ticks.size(), 1u) << "the tick of \"Show frame rate\"";
    ASSERT_TRUE(ClickOn(game, ticks[0])) << game.Report();
    EXPECT_EQ(FindRegions(Look(game, "unticked"), &IsCheckTick, 4).size(), 0u) << "the tick is gone";
    EXPECT_EQ(ProbeMenus(game).fps, 0) << "unticked";
    ASSERT_TRUE(game.Tap("Escape")) << game.Report(); // back to the main menu
    QuitByTheMenu(game);
    EXPECT_NE(SavedSettings(game).find("seta g_showFpsStats \"0\""), std::string::npos) << SavedSettings(game);

    ASSERT_TRUE(game.Restart(options)) << game.Report();
    EXPECT_EQ(ProbeMenus(game).fps, 0) << "off again";
    QuitByTheMenu(game);
}

// The volume slider: Down from "Show frame rate" reaches it, Right moves its thumb right
// and raises the volume, Left back; the thumb dragged by the mouse to the left end turns
// it down. Quit by the menu, the next start has the same volume with the thumb where it
// was left.
TEST_F(MenuSettingsPlay, TheVolumeSetByArrowsAndDragIsKeptOverARestart)
{
    PlayedGame game(BRAKMOR_EXE);
    const PlayOptions options = MenuOptions(game);
    ASSERT_TRUE(game.Start(options)) << game.Report();
    const MenuState first = ProbeMenus(game);
    ASSERT_GE(first.volume, 0) << first.line;
    std::vector<ScreenButton> menu = MenuButtons(game, "main");
    ASSERT_GE(menu.size(), 4u) << Describe(menu);
    ASSERT_TRUE(ClickOn(game, menu[menu.size() - 2].region)) << "Options: " << game.Report();
    ASSERT_TRUE(game.WaitFrames(SETTINGS_MENU_FRAMES)) << game.Report();
    const auto thumb = [&](const std::string& moment) {
        const std::vector<Region> found = FindRegions(Look(game, moment), &IsSliderThumb, 8);
        EXPECT_EQ(found.size(), 1u) << moment;
        return found.empty() ? Region{} : found[0];
    };
    const Region start = thumb("volume_start");

    // The keyboard: "Show frame rate" has it; Down to the slider, Right twice, Left once.
    ASSERT_TRUE(game.Tap("Down")) << game.Report();
    ASSERT_TRUE(game.Tap("Right")) << game.Report();
    ASSERT_TRUE(game.Tap("Right")) << game.Report();
    const Region right = thumb("volume_right");
    const MenuState raised = ProbeMenus(game);
    ASSERT_TRUE(game.Tap("Left")) << game.Report();
    const Region left = thumb("volume_left");
    const MenuState lowered = ProbeMenus(game);
    if (first.volume < 255) {
        EXPECT_GT(right.left, start.left) << "Right moves the thumb right";
        EXPECT_GT(raised.volume, first.volume) << raised.line;
        EXPECT_LT(left.left, right.left) << "Left moves it back";
        EXPECT_LT(lowered.volume, raised.volume) << lowered.line;
    }

    // The mouse: the thumb dragged far left, past the track's end.
    ASSERT_TRUE(game.MoveToPixel(left.CentreX(), left.CentreY())) << game.Report();
    ASSERT_TRUE(game.ButtonDown(1)) << game.Report();
    for (int x = left.CentreX(); x > left.CentreX() - 300; x -= 50)
        ASSERT_TRUE(game.MoveToPixel(std::max(0, x), left.CentreY())) << game.Report();
    ASSERT_TRUE(game.ButtonUp(1)) << game.Report();
    const Region dragged = thumb("volume_dragged");
    const MenuState down = ProbeMenus(game);
    EXPECT_LT(dragged.left, left.left) << "the thumb followed the mouse";
    EXPECT_EQ(down.volume, 0) << down.line;
    // And back up a little by the keys, so what is kept is neither end.
    ASSERT_TRUE(game.Tap("Right")) << game.Report();
    const Region kept = thumb("volume_kept");
    const MenuState set = ProbeMenus(game);
    EXPECT_GT(set.volume, 0) << set.line;
    ASSERT_TRUE(game.Tap("Escape")) << game.Report();
    QuitByTheMenu(game);
    EXPECT_NE(SavedSettings(game).find("seta s_masterVolume \"" + std::to_string(set.volume) + "\""),
              std::string::npos)
        << SavedSettings(game);

    ASSERT_TRUE(game.Restart(options)) << game.Report();
    EXPECT_EQ(ProbeMenus(game).volume, set.volume) << "kept over the restart";
    menu = MenuButtons(game, "main_again");
    ASSERT_GE(menu.size(), 4u) << Describe(menu);
    ASSERT_TRUE(ClickOn(game, menu[menu.size() - 2].region)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(SETTINGS_MENU_FRAMES)) << game.Report();
    const Region again = thumb("volume_again");
    EXPECT_LE(std::abs(again.left - kept.left), 1) << "the thumb where it was left";
    ASSERT_TRUE(game.Tap("Escape")) << game.Report();
    QuitByTheMenu(game);
}

// The player types a name on the profile page and clicks Create, twice, on a later start
// than the first (the default profile "player" was saved at the first exit): the first
// Create names the default profile, the second makes a new one. The page lists the two
// names, one line each on the frame, and no "player".
TEST_F(MenuSettingsPlay, TheProfilePageListsTheProfilesThePlayerMade)
{
    PlayedGame game(BRAKMOR_EXE);
    const PlayOptions options = MenuOptions(game);
    ASSERT_TRUE(game.Start(options)) << game.Report();
    EXPECT_EQ(ProbeMenus(game).profiles, "player");
    QuitByTheMenu(game);

    ASSERT_TRUE(game.Restart(options)) << game.Report();
    EXPECT_EQ(ProbeMenus(game).profiles, "player") << "the default profile, loaded from its file";
    std::vector<ScreenButton> menu = MenuButtons(game, "main");
    ASSERT_GE(menu.size(), 4u) << Describe(menu);
    ASSERT_TRUE(ClickOn(game, menu[menu.size() - 2].region)) << "Options: " << game.Report();
    // Options: Profile and Back.
    std::vector<ScreenButton> options2 = MenuButtons(game, "options");
    ASSERT_EQ(options2.size(), 2u) << Describe(options2);
    ASSERT_TRUE(ClickOn(game, options2[0].region)) << "Profile: " << game.Report();
    ASSERT_TRUE(game.Probe().Shows("ProfilePage")) << game.Report();
    // The page: Create, Delete and Back; the name box is the dark box just above Create.
    const std::vector<ScreenButton> page = MenuButtons(game, "profile_page");
    ASSERT_EQ(page.size(), 3u) << Describe(page);
    const Region& create = page[0].region;
    const Picture first = Look(game, "profile_first");
    // The list: the largest dark box above Create (the name box is the smaller one); its
    // lines of text.
    Region listBox;
    for (const Region& r : FindRegions(first, &IsListBack, create.Width()))
        if (r.bottom < create.top && r.Width() * r.Height() > listBox.Width() * listBox.Height())
            listBox = r;
    ASSERT_GT(listBox.Height(), create.Height()) << "no list on the page";
    const Box list = BoxAround(first, listBox);
    EXPECT_EQ(FindTextLines(first, &IsListText, list).size(), 1u) << "the default profile's line";

    for (const char* name : {"Bob", "Amy"}) {
        // The name box lies between the list and Create.
        ASSERT_TRUE(game.MoveToPixel(create.CentreX() + create.Width() / 4, create.top - create.Height())) << game.Report();
        ASSERT_TRUE(game.Click(1)) << game.Report();
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(game.Tap("BackSpace")) << game.Report();
        ASSERT_TRUE(game.Type(name)) << game.Report();
        ASSERT_TRUE(ClickOn(game, create)) << game.Report();
    }
    const MenuState made = ProbeMenus(game);
    EXPECT_EQ(made.profiles, "Bob,Amy") << "the first Create named the default profile: " << made.line;
    EXPECT_EQ(made.current, "Amy") << made.line;
    ASSERT_TRUE(game.WaitFrames(5)) << game.Report();
    EXPECT_EQ(FindTextLines(Look(game, "profile_made"), &IsListText, list).size(), 2u) << "Bob and Amy";
    const std::string listed = ReadFile(game.Copy().Root() + "/docs/My Games/Brakmor/profiles/list.dat");
    EXPECT_NE(listed.find("Bob"), std::string::npos) << "the clicks made the profiles";
    EXPECT_NE(listed.find("Amy"), std::string::npos);
    EXPECT_EQ(listed.find("player"), std::string::npos);
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

} // namespace
} // namespace zel::test
