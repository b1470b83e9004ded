// The interface at the window sizes a player gives the game: the main menu's buttons with
// their labels keep the place and size on the picture that they have at 1024x768 when the
// window is made 800x600 and the smallest the game lets it be dragged to (640x480), the driving HUD's
// lines (the vehicle's bars) theirs at 640x480, and after a windowed game of another shape goes back
// to full screen the picture is not stretched and the HUD is where it was. Everything is
// found on the captured frames (OpenGL on Mesa's software driver), as shares of the
// picture, so that sizes compare across windows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/OnScreen.h"
#include "support/PlayedGame.h"

namespace zel::test {
namespace {

// The window sizes tried after the reference: a common smaller one and the smallest the
// game allows a window chosen larger (the size its text reads at, which the window system
// is asked to keep).
struct WindowSize {
    int width, height;
};
constexpr WindowSize REFERENCE{1024, 768};
constexpr WindowSize SMALLER[] = {{800, 600}, {640, 480}};

// Frames for the game to follow a new window size and draw at it.
constexpr int RESIZE_FRAMES = 10;

// A region of a picture in shares of its width and height.
struct Shares {
    float left, top, right, bottom;
    float Width() const { return right - left; }
    float Height() const { return bottom - top; }
};

Shares SharesOf(const Picture& p, const Region& r)
{
    const float w = static_cast<float>(p.width), h = static_cast<float>(p.height);
    return {r.left / w, r.top / h, r.right / w, r.bottom / h};
}

std::string Text(const Shares& s)
{
    char text[96];
    std::snprintf(text, sizeof(text), "[%.3f,%.3f .. %.3f,%.3f]", s.left, s.top, s.right, s.bottom);
    return text;
}

std::string Text(const std::vector<Shares>& lines)
{
    std::string text = std::to_string(lines.size()) + " lines:";
    for (const Shares& s : lines)
        text += " " + Text(s);
    return text;
}

// A label's pixels on a button: lighter than any plate.
bool IsLabel(const Rgb& c)
{
    return c.r + c.g + c.b >= 3 * 150;
}

// The lines of the HUD: the light grey to white pixels that showing the HUD makes lighter (the
// same view captured with the HUD shown and hidden: its light text over the world, not
// the blue-grey frame of its portrait), in the lower left, each at least a twentieth of
// the picture wide (what the view itself changed in between is not).
std::vector<Shares> HudLines(const Picture& shown, const Picture& hidden)
{
    std::vector<Shares> lines;
    if (shown.width != hidden.width || shown.height != hidden.height)
        return lines;
    Picture added = shown;
    for (size_t i = 0; i < added.pixels.size(); ++i) {
        const Rgb& a = shown.pixels[i];
        const Rgb& b = hidden.pixels[i];
        const bool lightGrey = std::abs(a.r - a.b) <= 16 && std::abs(a.g - a.b) <= 16 && a.r + a.g + a.b >= 3 * 150;
        added.pixels[i] =
            lightGrey && (a.r + a.g + a.b) - (b.r + b.g + b.b) >= 3 * 40 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    }
    for (const Region& r : FindTextLines(added, IsLightText, Box{0.0f, 0.6f, 0.7f, 1.0f}))
        if (r.Width() * 20 >= added.width)
            lines.push_back(SharesOf(added, r));
    return lines;
}

// The HUD's lines now: toggleHud (on its key) hides the HUD for a second picture.
std::vector<Shares> CaptureHud(PlayedGame& game, const std::string& name)
{
    Picture shown, hidden;
    if (!game.Capture(shown) || !game.Tap("F6") || !game.WaitFrames(2) || !game.Capture(hidden) || !game.Tap("F6"))
        return {};
    PlayedGame::Keep(shown, name);
    PlayedGame::Keep(hidden, name + "_hidden");
    return HudLines(shown, hidden);
}

// Each line where the reference has it, as large: the same number of lines (none run
// into another), each one's edges within a few hundredths of the picture of the
// reference's, and its height within a third of the reference's (a font that does not
// scale with the window is half again as tall on a 640x480 one).
std::string Differences(const std::vector<Shares>& reference, const std::vector<Shares>& lines)
{
    if (lines.size() != reference.size())
        return "reference " + Text(reference) + ", now " + Text(lines);
    constexpr float EDGE = 0.03f;
    std::string wrong;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Shares& a = reference[i];
        const Shares& b = lines[i];
        const bool edges = std::abs(a.left - b.left) <= EDGE && std::abs(a.right - b.right) <= EDGE &&
                           std::abs(a.top - b.top) <= EDGE && std::abs(a.bottom - b.bottom) <= EDGE;
        const float height = b.Height() / std::max(a.Height(), 1e-4f);
        if (!edges || height < 0.67f || height > 1.33f)
            wrong += "line " + std::to_string(i) + ": reference " + Text(a) + ", now " + Text(b) + "\n";
    }
    return wrong;
}

// The buttons' labels: for each button found, the box of its label's pixels inside the
// plate as a share of the plate (its height and width over the plate's), and whether it
// stays clear of the plate's edges (a label too large for its plate runs to them).
struct Label {
    float height = 0.0f, width = 0.0f;
    int pixelsHigh = 0; // the label's own height on the picture
    bool inside = false;
};

std::vector<Label> ButtonLabels(const Picture& p, std::string& described, bool boxRow = false)
{
    const std::vector<ScreenButton> found = FindButtons(p);
    const std::vector<ScreenButton> buttons = boxRow ? ButtonRow(found) : found;
    described = Describe(found);
    std::vector<Label> labels;
    for (const ScreenButton& b : buttons) {
        const Region& plate = b.region;
        int left = plate.right, top = plate.bottom, right = plate.left, bottom = plate.top;
        for (int y = plate.top; y < plate.bottom; ++y)
            for (int x = plate.left; x < plate.right; ++x)
                if (IsLabel(p.At(x, y))) {
                    left = std::min(left, x);
                    right = std::max(right, x + 1);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y + 1);
                }
        Label label;
        if (right > left) {
            label.pixelsHigh = bottom - top;
            label.height = static_cast<float>(bottom - top) / static_cast<float>(plate.Height());
            label.width = static_cast<float>(right - left) / static_cast<float>(plate.Width());
            constexpr int CLEAR = 2; // pixels between the label and the plate's edges
            label.inside = left >= plate.left + CLEAR && right <= plate.right - CLEAR && top >= plate.top + CLEAR &&
                           bottom <= plate.bottom - CLEAR;
        }
        labels.push_back(label);
    }
    return labels;
}

// The main menu keeps its buttons and their labels' share of them at every window size:
// at 800x600 and at the smallest size the game allows it (640x480) each label still lies inside its
// plate, as large a part of it as at 1024x768.
TEST(InterfaceFit, TheMainMenuKeepsItsLabelsInsideTheirButtonsAtEveryWindowSize)
{
    PlayedGame game(BRAKMOR_EXE);
    PlayOptions options;
    options.picture = true;
    options.width = REFERENCE.width;
    options.height = REFERENCE.height;
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.ResizeWindow(REFERENCE.width, REFERENCE.height)) << game.Report(); // all of it on the screen
    const PlayState menu = game.ProbeUntil([](const PlayState& s) { return s.Shows("MainMenu"); }, 100);
    ASSERT_TRUE(menu.Shows("MainMenu")) << menu.line;
    // The pointer away from the buttons: none lit by it.
    ASSERT_TRUE(game.MoveToPixel(2, 2)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(RESIZE_FRAMES)) << game.Report();

    Picture frame;
    ASSERT_TRUE(game.Capture(frame)) << game.Report();
    PlayedGame::Keep(frame, "menu_1024x768");
    std::string described;
    const std::vector<Label> reference = ButtonLabels(frame, described);
    ASSERT_GE(reference.size(), 4u) << described;
    for (const Label& label : reference)
        ASSERT_TRUE(label.inside) << described;

    for (const WindowSize& size : SMALLER) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        ASSERT_TRUE(game.ResizeWindow(size.width, size.height)) << game.Report();
        ASSERT_TRUE(game.WaitFrames(RESIZE_FRAMES)) << game.Report();
        ASSERT_TRUE(game.Capture(frame)) << game.Report();
        PlayedGame::Keep(frame, "menu_" + name);
        ASSERT_EQ(frame.width, size.width) << name;
        const std::vector<Label> labels = ButtonLabels(frame, described);
        ASSERT_EQ(labels.size(), reference.size()) << name << ": " << described;
        // No larger a part of its button than at 1024x768 (a font that does not scale is
        // half again as large on a 640x480 window); the thin strokes of the smallest text
        // may leave it a little smaller.
        for (size_t i = 0; i < labels.size(); ++i) {
            EXPECT_TRUE(labels[i].inside) << name << " button " << i << ": " << described;
            const float height = labels[i].height / reference[i].height;
            const float width = labels[i].width / reference[i].width;
            EXPECT_TRUE(height >= 0.5f && height <= 1.34f) << name << " button " << i << ": height " << height;
            EXPECT_TRUE(width >= 0.5f && width <= 1.2f) << name << " button " << i << ": width " << width;
        }
    }
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

// A window the player asks for that fits the screen opens wholly on it, whatever its
// size (the window's first, smallest place is grown by the minimum size, off the screen's
// middle): the screen's own size, one nearly as large, and a middle one. All of it shows
// on the captured frame.
TEST(InterfaceFit, AWindowThatFitsTheScreenOpensWhollyOnIt)
{
    constexpr WindowSize ASKED[] = {{960, 720}, {1024, 768}, {800, 600}};
    for (const WindowSize& size : ASKED) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        PlayedGame game(BRAKMOR_EXE);
        PlayOptions options;
        options.picture = true;
        options.width = size.width;
        options.height = size.height;
        ASSERT_TRUE(game.Start(options)) << name << ": " << game.Report();
        ASSERT_TRUE(game.WaitFrames(RESIZE_FRAMES)) << game.Report();
        int left = -1, top = -1, width = 0, height = 0;
        ASSERT_TRUE(game.WindowPlace(left, top, width, height)) << name;
        EXPECT_EQ(width, size.width) << name;
        EXPECT_EQ(height, size.height) << name;
        EXPECT_TRUE(left >= 0 && top >= 0 && left + width <= PlayedGame::SCREEN_WIDTH &&
                    top + height <= PlayedGame::SCREEN_HEIGHT)
            << name << " at " << left << "," << top;
        Picture frame;
        EXPECT_TRUE(game.Capture(frame)) << name << ": the whole window is on the screen";
        EXPECT_EQ(game.Terminate(), 0) << game.Report();
    }
}

// The video mode in force, logged by a key of the test's own.
const char* const FIT_MODE = R"(
ScriptPrint(string.format("fit mode %sx%s", tostring(GetCvarValue("r_width")), tostring(GetCvarValue("r_height"))))
)";

// The mode line the key logs now ("1024x768"), empty when none came.
std::string ModeNow(PlayedGame& game)
{
    const size_t mark = game.LogMark();
    if (!game.Tap("F11") || !game.WaitForLog("fit mode ", mark, 30))
        return "";
    const std::string log = game.Log();
    const size_t at = log.find("fit mode ", mark) + 9;
    return log.substr(at, log.find_first_of("\r\n", at) - at);
}

// The smallest text a player reads: the shortest label's height in pixels.
constexpr int READABLE_PIXELS = 7;

// A window the player drags smaller than the game allows grows back to the smallest it
// allows, where the menu's labels are still text to read; full screen after it comes back
// at the mode the player chose (1024x768), not the window manager's size, and so does the
// picture's text.
TEST(InterfaceFit, FullScreenAfterTheSmallestWindowComesBackAtTheChosenMode)
{
    PlayedGame game(BRAKMOR_EXE);
    game.Copy().AddDataFile("fit_mode.lua", FIT_MODE);
    PlayOptions options;
    options.picture = true;
    options.width = REFERENCE.width;
    options.height = REFERENCE.height;
    options.commands = "bind f10 \"toggle r_fullscreen\" 115; bind f11 \"scriptRunFile fit_mode.lua\" 115; ";
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.ResizeWindow(REFERENCE.width, REFERENCE.height)) << game.Report();
    ASSERT_TRUE(game.ProbeUntil([](const PlayState& s) { return s.Shows("MainMenu"); }, 100).Shows("MainMenu"));
    ASSERT_TRUE(game.MoveToPixel(2, 2)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(RESIZE_FRAMES)) << game.Report();
    Picture frame;
    ASSERT_TRUE(game.Capture(frame)) << game.Report();
    std::string described;
    const std::vector<Label> reference = ButtonLabels(frame, described);
    ASSERT_GE(reference.size(), 4u) << described;

    // Dragged to 320x240.
    ASSERT_TRUE(game.ResizeWindow(320, 240)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(RESIZE_FRAMES)) << game.Report();
    int width = 0, height = 0;
    ASSERT_TRUE(game.WindowSize(width, height));
    EXPECT_GE(width, 640) << "the window " << width << "x" << height;
    EXPECT_GE(height, 480) << "the window " << width << "x" << height;
    ASSERT_TRUE(game.Capture(frame)) << game.Report();
    PlayedGame::Keep(frame, "dragged_smallest");
    const std::vector<Label> small = ButtonLabels(frame, described);
    ASSERT_EQ(small.size(), reference.size()) << described;
    for (size_t i = 0; i < small.size(); ++i)
        EXPECT_GE(small[i].pixelsHigh, READABLE_PIXELS) << "button " << i << " at " << width << "x" << height;

    // Full screen: the chosen mode, its labels as large as at first.
    ASSERT_TRUE(game.Tap("F10")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(RESIZE_FRAMES)) << game.Report();
    EXPECT_EQ(ModeNow(game), "1024x768");
    ASSERT_TRUE(game.Capture(frame)) << game.Report();
    PlayedGame::Keep(frame, "fullscreen_after_smallest");
    ASSERT_EQ(frame.width, REFERENCE.width);
    const std::vector<Label> again = ButtonLabels(frame, described);
    ASSERT_EQ(again.size(), reference.size()) << described;
    for (size_t i = 0; i < again.size(); ++i)
        EXPECT_NEAR(again[i].pixelsHigh, reference[i].pixelsHigh, 2) << "button " << i;
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

// F11: the truck the player drives goes up in a big blast of a group hostile to it, as the
// enemies' would (PlayerDeathKeysTest's way to the death box).
const char* const FIT_DEATH = R"(
local truck = GetPlayer():GetVehicle()
local foe = 31
SystemGetGlobalObject('RelationshipTable'):SetRelationship(foe, truck:GetRelationshipGroup(), 2)
truck:SetHealth(1)
local blast = SystemGetGlobalObject('EntityContainer'):SpawnEntity('BlastWave_Big', 'fit_blast')
blast:SetRelationshipGroup(foe)
blast:SetPos(truck:GetPos())
)";

// Every label of the box's row of buttons inside its plate at 800x600 and at 640x480, the
// window made that size while the box shows. Empty when all are.
std::string LabelsOutside(PlayedGame& game, const std::string& moment, size_t buttons)
{
    std::string wrong;
    for (const WindowSize& size : SMALLER) {
        const std::string name = moment + "_" + std::to_string(size.width) + "x" + std::to_string(size.height);
        Picture frame;
        if (!game.ResizeWindow(size.width, size.height) || !game.WaitFrames(RESIZE_FRAMES) || !game.Capture(frame))
            return name + ": " + game.Report();
        PlayedGame::Keep(frame, name);
        std::string described;
        const std::vector<Label> labels = ButtonLabels(frame, described, true);
        if (labels.size() < buttons)
            wrong += name + ": " + described + "\n";
        for (size_t i = 0; i < labels.size(); ++i)
            if (!labels[i].inside)
                wrong += name + " button " + std::to_string(i) + ": " + described + "\n";
    }
    return wrong;
}

// The boxes that ask the player, at the small window sizes: Quit's "Leave the game?" (Yes,
// No, over the pause menu) and the death box with a save (Restart level, Load last save,
// Main menu) each keep every label inside its button.
TEST(InterfaceFit, TheQuitAndDeathBoxesKeepTheirLabelsInsideTheirButtons)
{
    PlayedGame game(BRAKMOR_EXE);
    game.Copy().AddDataFile("fit_death.lua", FIT_DEATH);
    PlayOptions options;
    options.picture = true;
    options.level = "combat";
    options.width = 640;
    options.height = 480;
    options.commands = "bind f11 \"scriptRunFile fit_death.lua\" 115; ";
    ASSERT_TRUE(game.Start(options)) << game.Report();
    const PlayState driving = game.ProbeUntil([](const PlayState& s) { return s.vehicle.known; }, 200);
    ASSERT_TRUE(driving.vehicle.known) << driving.line;
    ASSERT_TRUE(game.MoveToPixel(1, 1)) << game.Report();

    // Escape, Up to Quit, Enter: the box asks.
    ASSERT_TRUE(game.Tap("Escape")) << game.Report();
    ASSERT_TRUE(game.ProbeUntil([](const PlayState& s) { return s.Shows("PauseMenu"); }, 100).Shows("PauseMenu"));
    ASSERT_TRUE(game.Tap("Up") && game.Tap("Return")) << game.Report();
    EXPECT_EQ(LabelsOutside(game, "quit_box", 2), "");
    // No (the default) and Escape: back to the level.
    ASSERT_TRUE(game.Tap("Return") && game.Tap("Escape")) << game.Report();

    size_t mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F5")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("Game saved", mark, 60)) << game.LogSince(mark);
    mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F11")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("DeathNotice: Your truck was destroyed.", mark, 200)) << game.LogSince(mark);
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    EXPECT_EQ(LabelsOutside(game, "death_box", 3), "");
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

// The test track at 1024x768, in a window or full screen, the player driving and the
// fade-in over. F6 shows and hides the HUD (toggleHud), F10 switches full screen.
::testing::AssertionResult StartDriving(PlayedGame& game, bool fullscreen)
{
    PlayOptions options;
    options.picture = true;
    options.level = "testtrack";
    options.width = REFERENCE.width;
    options.height = REFERENCE.height;
    options.commands = "bind f6 toggleHud 115; bind f10 \"toggle r_fullscreen\" 115; ";
    if (fullscreen)
        options.commands += "set r_fullscreen 1; ";
    if (!game.Start(options))
        return ::testing::AssertionFailure() << game.Report();
    // A window all on the screen (a window's frame would push it past the screen's edge).
    if (!fullscreen && !game.ResizeWindow(REFERENCE.width, REFERENCE.height))
        return ::testing::AssertionFailure() << game.Report();
    const PlayState driving = game.ProbeUntil([](const PlayState& s) { return s.vehicle.known; }, 200);
    if (!driving.vehicle.known)
        return ::testing::AssertionFailure() << "not driving: " << driving.line;
    if (!game.WaitFrames(30))
        return ::testing::AssertionFailure() << game.Report();
    return ::testing::AssertionSuccess();
}

// The driving HUD's bars keep their place and size on the picture when the window is made
// smaller: at 640x480 they are as many separate lines, as long and as tall in the picture
// as at 1024x768 (none cut at its box's edge, none running into the next).
TEST(InterfaceFit, TheDrivingHudKeepsItsBarsWholeAndApartAtEveryWindowSize)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(StartDriving(game, false));

    const std::vector<Shares> reference = CaptureHud(game, "hud_1024x768");
    ASSERT_GE(reference.size(), 3u) << Text(reference);
    // At the smallest window the game allows.
    for (const WindowSize& size : {SMALLER[1]}) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        ASSERT_TRUE(game.ResizeWindow(size.width, size.height)) << game.Report();
        ASSERT_TRUE(game.WaitFrames(RESIZE_FRAMES)) << game.Report();
        EXPECT_EQ(Differences(reference, CaptureHud(game, "hud_" + name)), "") << name;
    }
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

// The player's truck on the picture: the bounding box of its red paint around the middle.
bool TruckBox(const Picture& p, Shares& out)
{
    const std::vector<Region> parts = FindRegions(p, IsTruckPaint, 20, CHASED_TRUCK);
    if (parts.empty())
        return false;
    Region box = parts.front();
    for (const Region& r : parts) {
        box.left = std::min(box.left, r.left);
        box.top = std::min(box.top, r.top);
        box.right = std::max(box.right, r.right);
        box.bottom = std::max(box.bottom, r.bottom);
    }
    out = SharesOf(p, box);
    return true;
}

// Full screen, then a window the player made 800x500 (another shape than the screen's),
// then full screen again (the key bound to `toggle r_fullscreen`): the picture covers
// the screen unstretched (the truck has the shape it had at first) and the HUD's lines
// are where and as large as they were.
TEST(InterfaceFit, BackToFullScreenAfterAResizeThePictureKeepsItsShapeAndTheHudItsPlace)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(StartDriving(game, true));

    Picture first;
    ASSERT_TRUE(game.Capture(first)) << game.Report();
    PlayedGame::Keep(first, "fullscreen_first");
    ASSERT_EQ(first.width, REFERENCE.width);
    ASSERT_EQ(first.height, REFERENCE.height);
    Shares truck{};
    ASSERT_TRUE(TruckBox(first, truck)) << "no truck on the first picture";
    const std::vector<Shares> hud = CaptureHud(game, "fullscreen_first_hud");
    ASSERT_GE(hud.size(), 3u) << Text(hud);

    // A window, which the player makes 800x500.
    ASSERT_TRUE(game.Tap("F10")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(RESIZE_FRAMES)) << game.Report();
    ASSERT_TRUE(game.ResizeWindow(800, 500)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(RESIZE_FRAMES)) << game.Report();
    Picture windowed;
    ASSERT_TRUE(game.Capture(windowed)) << game.Report();
    PlayedGame::Keep(windowed, "windowed_800x500");
    EXPECT_EQ(windowed.width, 800);
    EXPECT_EQ(windowed.height, 500);

    // Full screen again.
    ASSERT_TRUE(game.Tap("F10")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(RESIZE_FRAMES)) << game.Report();
    Picture again;
    ASSERT_TRUE(game.Capture(again)) << game.Report();
    PlayedGame::Keep(again, "fullscreen_again");
    ASSERT_EQ(again.width, REFERENCE.width);
    ASSERT_EQ(again.height, REFERENCE.height);
    Shares truckAgain{};
    ASSERT_TRUE(TruckBox(again, truckAgain)) << "no truck on the picture back in full screen";
    const float shape = truck.Width() / truck.Height();
    const float shapeAgain = truckAgain.Width() / truckAgain.Height();
    EXPECT_NEAR(shapeAgain / shape, 1.0f, 0.08f) << "truck at first " << Text(truck) << ", again " << Text(truckAgain);
    EXPECT_EQ(Differences(hud, CaptureHud(game, "fullscreen_again_hud")), "");
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

} // namespace
} // namespace zel::test
