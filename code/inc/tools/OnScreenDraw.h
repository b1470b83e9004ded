// What the on-screen developer tools (value adjuster, pick list, memory page, frame
// graphs) draw with: the debug text in screen pixels, filled rectangles and lines inside a
// pushed 2D state. A recorder may take the text and rectangles in place of the renderer
// (tests, and tools that read back what a page shows).
#pragma once

#include "kernel/Types.h"

namespace zel {

struct OnScreenRecorder {
    // Text as printed (colour codes kept), in the colour current at the call.
    void (*text)(void* user, float x, float y, u32 colour, const char* text) = nullptr;
    void (*rect)(void* user, float left, float top, float right, float bottom, u32 argb) = nullptr;
    void (*lines)(void* user, const float* points, u32 count, u32 argb) = nullptr;
    void* user = nullptr;
};

// Null restores drawing through the renderer.
void SetOnScreenRecorder(const OnScreenRecorder* recorder);

namespace onscreen {
// r_width and r_height.
void ScreenSize(float& width, float& height);
// The window's client size in pixels (the application keeps it current; 0 when unknown).
void SetClientSize(int width, int height);
// A client position of a mouse message (x in the low, y in the high 16 bits) in screen
// pixels: scaled from the client size to r_width x r_height, like the virtual position.
void UnpackClientPosition(i32 packed, float& x, float& y);
// The current debug font's character width and height (8 by 10 without one).
void CharSize(float& width, float& height);
void Begin(u32 textColour);
void End();
void SetColour(u32 argb);
u32 GetColour();
// Debug text with colour codes.
void Print(float x, float y, const char* format, ...) __attribute__((format(printf, 3, 4)));
// A filled rectangle; the colour's alpha byte is replaced by alpha × 255.
void Rect(float left, float top, float right, float bottom, u32 argb, float alpha);
// Screen-space line segments: count points, two floats each, taken in pairs.
void Lines(const float* points, u32 count, u32 argb);
} // namespace onscreen

} // namespace zel
