/*
 * Reads a colour from text and converts between packed RGB and hue, saturation and value. Both
 * converters share one hue scale, [0, 6) with one unit per sixth of the colour circle, while
 * saturation and value run from 0 to 1. Alpha takes no part in them: RgbToHsv does not read it and
 * HsvToRgb leaves the top byte 0.
 */
#include "kernel/MathColor.h"

#include "kernel/MathScalar.h"
#include "kernel/Str.h"
#include "kernel/Tokenizer.h"

namespace zel {

bool ParseColor(const char* text, u32& color)
{
    Tokenizer<4, 256> tokens;
    tokens.SetDelimiters(" \t\n\r");
    tokens.Split(text);
    // Red, green and blue are required; on failure color keeps its old value.
    if (tokens.GetCount() < 3)
        return false;
    const u32 alpha = tokens.GetCount() > 3 ? static_cast<u32>(StrToInt(tokens[3])) : 255u;
    color = MakeColor(static_cast<u32>(StrToInt(tokens[0])), static_cast<u32>(StrToInt(tokens[1])),
                      static_cast<u32>(StrToInt(tokens[2])), alpha);
    return true;
}

void RgbToHsv(u32 color, float& hue, float& saturation, float& value)
{
    const float r = static_cast<float>(ColorRed(color));
    const float g = static_cast<float>(ColorGreen(color));
    const float b = static_cast<float>(ColorBlue(color));
    float largest, smallest;
    // Strict and loose comparisons are paired so that a colour with unequal channels fits exactly
    // one branch and no divisor is 0. For example 255, 128, 0 lands here with hue 128 / 255, about
    // 0.5.
    if (g >= b && r > g) {
        hue = (g - b) / (r - b);
        largest = r;
        smallest = b;
    } else if (r > b && g >= r) {
        hue = 1.0f + (g - r) / (g - b);
        largest = g;
        smallest = b;
    } else if (b >= r && g > b) {
        hue = 2.0f + (b - r) / (g - r);
        largest = g;
        smallest = r;
    } else if (g > r && b >= g) {
        hue = 3.0f + (b - g) / (b - r);
        largest = b;
        smallest = r;
    } else if (r >= g && b > r) {
        hue = 4.0f + (r - g) / (b - g);
        largest = b;
        smallest = g;
    } else if (b > g && r >= b) {
        hue = 5.0f + (r - b) / (r - g);
        largest = r;
        smallest = g;
    } else {
        // All three channels are equal. Black has to leave here, since the saturation below
        // divides by the largest channel.
        hue = 0.0f;
        saturation = 0.0f;
        value = r / 255.0f;
        return;
    }
    value = largest / 255.0f;
    saturation = (largest - smallest) / largest;
}

u32 HsvToRgb(float hue, float saturation, float value)
{
    const float v = value * 255.0f;
    // The lowest channel; v is the highest, and the third moves between them with the hue. Hue 0.5
    // at full saturation and value gives 255, 127, 0.
    const float p = (1.0f - saturation) * v;
    const float h = hue;
    float r, g, b;
    switch (static_cast<int>(Floor(h))) {
    case 0: r = v; g = p + (v - p) * h; b = p; break;
    case 1: r = p + (v - p) * (2.0f - h); g = v; b = p; break;
    case 2: r = p; g = v; b = p + (v - p) * (h - 2.0f); break;
    case 3: r = p; g = p + (v - p) * (4.0f - h); b = v; break;
    case 4: r = p + (v - p) * (h - 4.0f); g = p; b = v; break;
    case 5: r = v; g = p; b = p + (v - p) * (6.0f - h); break;
    default: return 0; // a hue outside [0, 6) is the caller's error
    }
    // Truncated; kept in the byte range so a bad saturation or value cannot spill into
    // the neighbouring channel.
    auto channel = [](float c) { return static_cast<u32>(Clamp(c, 0.0f, 255.0f)); };
    return (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

} // namespace zel
