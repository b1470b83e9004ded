// Packed colours: 32-bit words 0xAARRGGBB (alpha in the top byte), their text form
// "r g b [a]" and HSV conversion.
#pragma once

#include "kernel/Types.h"

namespace zel {

constexpr u32 MakeColor(u32 r, u32 g, u32 b, u32 a = 255)
{
    return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}
constexpr u32 ColorAlpha(u32 c) { return c >> 24; }
constexpr u32 ColorRed(u32 c) { return (c >> 16) & 0xFF; }
constexpr u32 ColorGreen(u32 c) { return (c >> 8) & 0xFF; }
constexpr u32 ColorBlue(u32 c) { return c & 0xFF; }

// "r g b" or "r g b a" as integers, each keeping its low 8 bits (alpha 255 when
// absent). False for fewer than three numbers; color is then unspecified.
bool ParseColor(const char* text, u32& color);
// Hue 0 to 6, saturation and value 0 to 1.
void RgbToHsv(u32 color, float& hue, float& saturation, float& value);
// Hue must be in [0, 6). The result is 0x00RRGGBB (alpha 0).
u32 HsvToRgb(float hue, float saturation, float value);

} // namespace zel
