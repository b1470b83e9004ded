// The screen size that text scales by: the console variables r_width and r_height
// (1024 x 768 when they are not registered).
#pragma once

namespace zel::rend {

constexpr float VIRTUAL_SCREEN_WIDTH = 1024.0f;
constexpr float VIRTUAL_SCREEN_HEIGHT = 768.0f;

float GetTextScreenWidth();
float GetTextScreenHeight();
// How much a font sized for the 1024 x 768 screen grows on a screen of this size: the
// smaller of the two sides' ratios, so that text laid out on the virtual screen fits its
// place on a screen of any shape (a wide one stretches the layout across, not down).
float TextScaleForScreen(float width, float height);

} // namespace zel::rend
