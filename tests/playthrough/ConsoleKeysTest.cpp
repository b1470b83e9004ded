// The console under a player's keys: the game on an X server of the test's own, keys
// typed through XTest (support/PlayedGame.h). Nothing is drawn (the null render device).
#include <string>

#include <gtest/gtest.h>

#include "support/PlayedGame.h"

namespace zel::test {
namespace {

// With -dev the console's key opens it; a typed line ("/" and a command, shifted signs, a
// variable's value) runs on Return; while it is open the driving keys type rather than
// drive; closed, w drives.
TEST(ConsoleKeys, ALineTypedIntoTheConsoleRunsAndTheKeysDriveOnlyOnceItIsClosed)
{
    PlayedGame game(BRAKMOR_EXE);
    PlayOptions options;
    options.level = "testtrack";
    options.args = {"-dev"};
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    const PlayState before = game.Probe();
    ASSERT_TRUE(before.valid) << game.Report();

    ASSERT_TRUE(game.Tap("grave")) << game.Report();
    const size_t mark = game.LogMark();
    ASSERT_TRUE(game.Type("/echo Typed_wwww: $(ed_camMode)!")) << game.Report();
    ASSERT_TRUE(game.Tap("Return")) << game.Report();
    EXPECT_TRUE(game.WaitForLog("Typed_wwww: 2!", mark, 30)) << game.LogSince(mark);
    ASSERT_TRUE(game.Hold("w", 30)) << game.Report();
    ASSERT_TRUE(game.Tap("grave")) << game.Report();

    const PlayState typed = game.Probe();
    ASSERT_TRUE(typed.valid) << game.Report();
    EXPECT_LT(Distance(typed.vehicle, before.vehicle), 0.5f) << "w drove while the console was open:\n"
                                                             << before.line << "\n" << typed.line;

    ASSERT_TRUE(game.Hold("w", 30)) << game.Report();
    const PlayState driven = game.Probe();
    EXPECT_GT(Distance(driven.vehicle, typed.vehicle), 1.0f) << typed.line << "\n" << driven.line;
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

// The X key names of the characters the test below types at once: letters, digits and
// the signs of a coordinate list; shift where the sign needs it.
std::string KeyOf(char c, bool& shift)
{
    shift = (c >= 'A' && c <= 'Z') || c == '(' || c == ')';
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return std::string(1, c);
    if (c >= 'A' && c <= 'Z')
        return std::string(1, static_cast<char>(c - 'A' + 'a'));
    switch (c) {
    case ' ': return "space";
    case '/': return "slash";
    case ',': return "comma";
    case '.': return "period";
    case '-': return "minus";
    case '(': return "9";
    case ')': return "0";
    default: return "";
    }
}

// At a low frame rate (a quarter of a second of game time a frame, as a software renderer
// on a busy machine gives) a fast typist's keys fall several into one frame, one key twice
// among them ("0" and ")", "9" and "("): the line typed into the console runs as typed.
TEST(ConsoleKeys, ALineTypedFasterThanTheFramesRunsAsTyped)
{
    PlayedGame game(BRAKMOR_EXE);
    PlayOptions options;
    options.level = "testtrack";
    options.args = {"-dev"};
    options.commands = "set timer_fixedvalue 0.25; ";
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    ASSERT_TRUE(game.Tap("grave")) << game.Report();

    const std::string line = "/echo A(0,1.5,-20),B(0,0,-1) 9(0)";
    // Every key of the line and Return while the copy is held: they reach it in one frame.
    const size_t mark = game.LogMark();
    ASSERT_TRUE(game.KeyDown("Shift_L") && game.KeyUp("Shift_L")) << game.Report(); // the window focused
    for (const char c : line) {
        bool shift = false;
        const std::string key = KeyOf(c, shift);
        ASSERT_FALSE(key.empty()) << c;
        ASSERT_TRUE((!shift || game.KeyDown("Shift_L")) && game.KeyDown(key) && game.KeyUp(key) &&
                    (!shift || game.KeyUp("Shift_L")))
            << game.Report();
    }
    ASSERT_TRUE(game.KeyDown("Return") && game.KeyUp("Return")) << game.Report();
    EXPECT_TRUE(game.WaitForLog("A(0,1.5,-20),B(0,0,-1) 9(0)", mark, 30)) << game.LogSince(mark);
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

} // namespace
} // namespace zel::test
