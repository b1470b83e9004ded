// The developers' text over the game's picture: what `ai_drawDebugInfo 1` prints from the
// 3-D debug pass (the entity counts at the top, the entities' names over them) reads as
// lines of letters on the captured frame (OpenGL on Mesa's software driver), as the frame
// statistics do, not as blocks of another sheet's colours.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/OnScreen.h"
#include "support/PlayedGame.h"

namespace zel::test {
namespace {

// The block of entity counts: five lines at back-buffer pixels x 400, y 20 to 60.
constexpr Box COUNTS{400.0f / 1024.0f, 16.0f / 768.0f, 700.0f / 1024.0f, 76.0f / 768.0f};

// What printing the text changed: white where the two pictures differ, else black.
Picture Changed(const Picture& before, const Picture& after)
{
    Picture changed = after;
    for (size_t i = 0; i < changed.pixels.size() && i < before.pixels.size(); ++i) {
        const Rgb& a = after.pixels[i];
        const Rgb& b = before.pixels[i];
        const bool differs = std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) >= 60;
        changed.pixels[i] = differs ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    }
    return changed;
}

bool IsMarked(const Rgb& c)
{
    return c.r == 255;
}

// The marked pixels of the box: their share of it, and the median length of their
// horizontal runs. Letters are strokes a pixel or two across; a glyph drawn from another
// sheet is a solid block of its cell's width.
struct Marks {
    float coverage = 0.0f;
    int medianRun = 0;
};

Marks MarksIn(const Picture& p, const Box& box)
{
    const int left = int(box.left * p.width), right = int(box.right * p.width);
    const int top = int(box.top * p.height), bottom = int(box.bottom * p.height);
    std::vector<int> runs;
    int marked = 0;
    for (int y = top; y < bottom; ++y) {
        int run = 0;
        for (int x = left; x <= right; ++x) {
            if (x < right && IsMarked(p.At(x, y))) {
                ++run;
                ++marked;
            } else if (run > 0) {
                runs.push_back(run);
                run = 0;
            }
        }
    }
    Marks m;
    m.coverage = static_cast<float>(marked) / static_cast<float>(std::max(1, (right - left) * (bottom - top)));
    if (!runs.empty()) {
        std::nth_element(runs.begin(), runs.begin() + std::ptrdiff_t(runs.size() / 2), runs.end());
        m.medianRun = runs[runs.size() / 2];
    }
    return m;
}

TEST(DebugText, TheEntityCountsReadAsLetters)
{
    PlayedGame game(BRAKMOR_EXE);
    PlayOptions options;
    options.picture = true;
    options.level = "testtrack";
    options.width = 1024;
    options.height = 768;
    options.commands = "bind f6 toggleHud 115; bind f7 \"toggle ai_drawDebugInfo\" 115; ";
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.ResizeWindow(1024, 768)) << game.Report();
    ASSERT_TRUE(game.ProbeUntil([](const PlayState& s) { return s.vehicle.known; }, 200).vehicle.known);
    ASSERT_TRUE(game.Tap("F6")) << game.Report(); // no HUD
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    Picture plain;
    ASSERT_TRUE(game.Capture(plain)) << game.Report();
    PlayedGame::Keep(plain, "debug_info_off");

    ASSERT_TRUE(game.Tap("F7")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(5)) << game.Report();
    Picture shown;
    ASSERT_TRUE(game.Capture(shown)) << game.Report();
    PlayedGame::Keep(shown, "debug_info_on");
    ASSERT_EQ(shown.width, 1024);

    // The counts drawn as letters: some of the box marked, in thin strokes.
    const Picture changed = Changed(plain, shown);
    PlayedGame::Keep(changed, "debug_info_changed");
    const Marks marks = MarksIn(changed, COUNTS);
    const std::string described =
        "coverage " + std::to_string(marks.coverage) + ", median run " + std::to_string(marks.medianRun);
    EXPECT_GE(marks.coverage, 0.05f) << described;
    EXPECT_LE(marks.coverage, 0.4f) << described;
    EXPECT_LE(marks.medianRun, 3) << described;
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

} // namespace
} // namespace zel::test
