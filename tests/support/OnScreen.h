// What a captured frame (support/Picture.h) shows of the user interface, found in the
// picture itself rather than taken from the game's own layout: the push buttons by their
// plates' colours (the lit one, hovered or holding the keyboard, by its own), a slider's
// thumb, and the lines of text of a colour inside a box.
//
//   Picture frame;
//   game.Capture(frame);
//   const std::vector<ScreenButton> buttons = FindButtons(frame);   // top-down, then left to right
//   ASSERT_EQ(buttons.size(), 3u) << Describe(buttons);
//   EXPECT_TRUE(buttons[0].lit);
//   game.MoveToPixel(buttons[1].region.CentreX(), buttons[1].region.CentreY());
//
// The colours are those the game's interface atlas draws ("ui/textures/ui_atlas"): a
// plate keeps its colour however the screen scales it, apart from a pixel or two at its
// edges and the label drawn over it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/Picture.h"

namespace zel::test {

// A connected part of the picture (4-neighbours): its bounding box in pixels (right and
// bottom exclusive) and how many pixels it holds.
struct Region {
    int left = 0, top = 0, right = 0, bottom = 0;
    int pixels = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    int CentreX() const { return (left + right) / 2; }
    int CentreY() const { return (top + bottom) / 2; }
};

using PixelTest = std::function<bool(const Rgb&)>;

// Within tolerance of a colour in every channel.
bool Near(const Rgb& c, const Rgb& colour, int tolerance);

// The connected regions of pixels passing the test inside the box (shares of the picture,
// support/Picture.h) of at least minPixels each, top-down then left to right (regions whose
// tops lie within a few rows of each other count as one row).
std::vector<Region> FindRegions(const Picture& p, const PixelTest& test, int minPixels, Box within = WHOLE);

// The push buttons' plates: normal, lit (hovered or focused), pressed.
bool IsButtonPlate(const Rgb& c);
bool IsLitButtonPlate(const Rgb& c);
bool IsPressedButtonPlate(const Rgb& c);
// The slider's thumb.
bool IsSliderThumb(const Rgb& c);
// The menus' frames' light border.
bool IsMenuFrame(const Rgb& c);
// A ticked check box's green tick.
bool IsCheckTick(const Rgb& c);
// The HUD's light text: near white.
bool IsLightText(const Rgb& c);
// The lines of the menus' lists: light grey, or pale blue on the selected line's band.
bool IsListText(const Rgb& c);

struct ScreenButton {
    Region region;
    bool lit = false;     // hovered or holding the keyboard
    bool pressed = false; // the mouse button is down on it
};
// The buttons inside the box: every region of plate colours at least a 500th of the
// picture large and wider than high, in reading order (rows top-down, each left to right).
std::vector<ScreenButton> FindButtons(const Picture& p, Box within = WHOLE);
// A box's buttons: the longest run of buttons side by side (tops within 2 px, each right of
// the one before), left to right; empty when no two stand so. Over a level the view itself
// may show a patch of a plate's colours: it does not make a row with the box's buttons.
std::vector<ScreenButton> ButtonRow(const std::vector<ScreenButton>& buttons);
// The index of the one lit button, -1 when none or several are lit.
int LitButton(const std::vector<ScreenButton>& buttons);
// "3 buttons: [12,40 60x14 lit] ...", for a failure's message.
std::string Describe(const std::vector<ScreenButton>& buttons);

// The lines of text inside the box: runs of pixel rows holding at least minPerRow pixels
// that pass the test, apart from the next run by more rows with fewer than a letter's own
// thin parts leave (a 160th of the picture's height, at least one); each line's region
// spans its text pixels.
std::vector<Region> FindTextLines(const Picture& p, const PixelTest& test, Box within, int minPerRow = 2);

// A box of the picture (shares) around a region found in it, grown by the given pixels.
Box BoxAround(const Picture& p, const Region& r, int margin = 0);

} // namespace zel::test
