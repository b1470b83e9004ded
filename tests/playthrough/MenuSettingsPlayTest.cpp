// The menus' settings and the profile page under a player's mouse and keys (support/PlayedGame.h):
// an option unticked with the mouse is unticked at the next start, and the profile page
// shows the profiles a player made there by typing their names.
#include <gtest/gtest.h>

#include <string>

#include "support/PlayedGame.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

// The menus' rectangles are written for a 1280x960 screen; the pointer goes to the
// 1024x768 virtual screen, four fifths of them.
int SettingsVirtual(int menuUnits)
{
    return menuUnits * 4 / 5;
}

// Middles of the controls, in the menus' units: a window's place in its menu plus the
// menu's place (main menu at 400,200; Options at 400,160; the profile page at 400,150).
constexpr int MAIN_OPTIONS_X = 400 + 80 + 160, MAIN_OPTIONS_Y = 200 + 290 + 32;
constexpr int SHOW_FPS_X = 400 + 40 + 200, SHOW_FPS_Y = 160 + 100 + 24;
constexpr int OPTIONS_PROFILE_X = 400 + 80 + 160, OPTIONS_PROFILE_Y = 160 + 440 + 32;
constexpr int PROFILE_NAME_X = 400 + 160 + 140, PROFILE_NAME_Y = 150 + 330 + 24;
constexpr int PROFILE_CREATE_X = 400 + 80 + 160, PROFILE_CREATE_Y = 150 + 400 + 32;

// F11 logs "menus: fps <g_showFpsStats>" in every mode the menus show in.
const char* const FPS_PROBE = "SystemLog('menus: fps ' .. tostring(GetCvarValue('g_showFpsStats')))\n";
const char* const FPS_PROBE_BINDING = "bind f11 \"scriptRunFile menus_fps.lua\" 115; ";

bool ClickMenuAt(PlayedGame& game, int menuX, int menuY)
{
    return game.MoveTo(SettingsVirtual(menuX), SettingsVirtual(menuY)) && game.Click(1);
}

// On a fresh user folder the frame rate shows (the shipped default); the player opens
// Options and unticks "Show frame rate" with the mouse, and closes the game; at the next
// start it is still off.
TEST(MenuSettingsPlay, AnOptionUntickedByMouseIsOffAtTheNextStart)
{
    PlayedGame game(BRAKMOR_EXE);
    game.Copy().AddDataFile("menus_fps.lua", FPS_PROBE);
    PlayOptions options;
    options.commands = FPS_PROBE_BINDING;
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    size_t mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F11")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("menus: fps", mark, 30)) << game.Report();
    EXPECT_NE(game.LogSince(mark).find("menus: fps 1"), std::string::npos) << "the shipped default\n"
                                                                            << game.LogSince(mark);

    ASSERT_TRUE(ClickMenuAt(game, MAIN_OPTIONS_X, MAIN_OPTIONS_Y)) << game.Report();
    ASSERT_TRUE(game.Probe().Shows("Options")) << game.Report();
    ASSERT_TRUE(ClickMenuAt(game, SHOW_FPS_X, SHOW_FPS_Y)) << game.Report();
    mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F11")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("menus: fps", mark, 30)) << game.Report();
    ASSERT_NE(game.LogSince(mark).find("menus: fps 0"), std::string::npos) << "unticked\n" << game.LogSince(mark);
    EXPECT_EQ(game.Terminate(), 0) << game.Report(); // as closing the window: the settings are written
    const std::string saved = ReadFile(game.Copy().Root() + "/docs/My Games/Brakmor/user_config.cfg");
    EXPECT_NE(saved.find("seta g_showFpsStats \"0\""), std::string::npos) << saved;

    // The next start, in the same user folder.
    ASSERT_TRUE(game.Restart(options)) << game.Report();
    mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F11")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("menus: fps", mark, 30)) << game.Report();
    EXPECT_NE(game.LogSince(mark).find("menus: fps 0"), std::string::npos) << "off again\n" << game.LogSince(mark);
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

// A line's text on the list's dark box: light grey, or blue on the current line's lit
// band (the box is about 1B1D24 and the band 44464C; the small glyphs' blue lies well
// above theirs).
bool IsProfileListText(const Rgb& c)
{
    return c.b > 120;
}

// The lines of text in the box: runs of pixel rows that hold text pixels, apart from the
// next run by at least one row without any; a run counts when one of its rows has two.
int ProfileTextLinesIn(const Picture& p, const Box& box)
{
    int lines = 0;
    int runMost = 0;
    for (int y = static_cast<int>(box.top * p.height); y <= static_cast<int>(box.bottom * p.height); ++y) {
        int lit = 0;
        if (y < static_cast<int>(box.bottom * p.height))
            for (int x = static_cast<int>(box.left * p.width); x < static_cast<int>(box.right * p.width); ++x)
                lit += IsProfileListText(p.At(x, y)) ? 1 : 0;
        if (lit == 0) {
            lines += runMost >= 2 ? 1 : 0;
            runMost = 0;
        } else if (lit > runMost) {
            runMost = lit;
        }
    }
    return lines;
}

// The player types a name on the profile page and clicks Create, twice: the first names
// the default profile, the second makes a new one. The page's list then shows both names,
// one line each, as a captured frame of its box shows; a list whose lines had no font
// showed an empty box under "Current: ...".
TEST(MenuSettingsPlay, TheProfilePageListsTheProfilesThePlayerMade)
{
    PlayedGame game(BRAKMOR_EXE);
    PlayOptions options;
    options.picture = true;
    options.width = 640;
    options.height = 480;
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    ASSERT_TRUE(ClickMenuAt(game, MAIN_OPTIONS_X, MAIN_OPTIONS_Y)) << game.Report();
    ASSERT_TRUE(ClickMenuAt(game, OPTIONS_PROFILE_X, OPTIONS_PROFILE_Y)) << game.Report();
    ASSERT_TRUE(game.Probe().Shows("ProfilePage")) << game.Report();

    // The list's box inside its border: the page at 400,150, the list at 40,130 in it,
    // 400x180.
    const Box list{(400.0f + 44.0f) / 1280.0f, (150.0f + 132.0f) / 960.0f, (400.0f + 436.0f) / 1280.0f,
                   (150.0f + 308.0f) / 960.0f};
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report(); // the page has faded in
    Picture first;
    ASSERT_TRUE(game.Capture(first)) << game.Report();
    PlayedGame::Keep(first, "profile_page_first_start");
    EXPECT_EQ(ProfileTextLinesIn(first, list), 1) << "the first start's profile";

    for (const char* name : {"Bob", "Amy"}) {
        ASSERT_TRUE(ClickMenuAt(game, PROFILE_NAME_X, PROFILE_NAME_Y)) << game.Report();
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(game.Tap("BackSpace")) << game.Report();
        ASSERT_TRUE(game.Type(name)) << game.Report();
        ASSERT_TRUE(ClickMenuAt(game, PROFILE_CREATE_X, PROFILE_CREATE_Y)) << game.Report();
    }
    ASSERT_TRUE(game.WaitFrames(5)) << game.Report();
    Picture made;
    ASSERT_TRUE(game.Capture(made)) << game.Report();
    PlayedGame::Keep(made, "profile_page_two_made");
    EXPECT_EQ(ProfileTextLinesIn(made, list), 2) << "Bob and Amy";
    const std::string listed = ReadFile(game.Copy().Root() + "/docs/My Games/Brakmor/profiles/list.dat");
    EXPECT_NE(listed.find("Bob"), std::string::npos) << "the clicks made the profiles";
    EXPECT_NE(listed.find("Amy"), std::string::npos);
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

} // namespace
} // namespace zel::test
