// The screen size that text scales by: the console variables r_width and r_height
// (1024 x 768 when they are not registered).
#pragma once

namespace zel::rend {

constexpr float VIRTUAL_SCREEN_WIDTH = 1024.0f;
constexpr float VIRTUAL_SCREEN_HEIGHT = 768.0f;

float GetTextScreenWidth();
float GetTextScreenHeight();

} // namespace zel::rend
