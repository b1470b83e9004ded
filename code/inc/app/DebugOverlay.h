// The developers' statistics page, printed with the debug text in screen pixels by the
// application's 2-D debug pass each frame. It keeps the smoothed frame rate and, while
// g_showFpsStats is on, prints it at the top left (with timing lines above 1):
//
//     fps      : 59.8
//
// The glyph quads of the page are submitted with the debug text's material instance
// inside one push and pop of the blending state. Main thread only.
#pragma once

#include "kernel/Types.h"

namespace zel {

class DebugOverlay {
public:
    static void DrawStats();
    // Green from 50 frames a second, red at 35 or less, yellow between.
    static u32 GetFpsColour();
    // Folds one frame time (seconds) into the smoothed rate; DrawStats does it each frame.
    static void SmoothFps(float frameTime);
    static float GetSmoothedFps();
    static void SetSmoothedFps(float fps);
};

} // namespace zel
