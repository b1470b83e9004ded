// The developers' overlays, recorded into the frame's command list by the application's
// debug passes; they keep no state between frames but the smoothed frame rate and the
// processor counts.
//
// 3-D (world space, through HelperDraw):
//   DrawGrid     a 40 x 40 grid around the camera's target in steps of 10 and the world
//                axes (ed_showGrid > 0; the grid stays at the origin while ed_camMode != 0)
//   DrawAxis     a small orientation axis in the lower-left corner (ed_showSmallAxis)
//   DrawPhysics  the physics world's debug points, lines and triangles, turned from the
//                physics coordinates (x, y, -z) back into ours; ph_visualizeZbEnable
//                decides whether walls hide them
// 2-D (screen pixels, through DebugText):
//   DrawStats          frame rate, script, view, render, render memory and structures
//   DrawPhysicsStats   the physics world's counts and the processor (ph_showStats)
//   DrawProfilerLegend the legend of the profiler lines (ph_showProfiler)
//   DrawProfilerZones  the profiler's zones as a tree (ed_drawProfilers 1) or a list (2)
//
// DrawPhysics hands the world's arrays to the renderer by reference: the world rebuilds
// them only inside its getters, which DrawPhysics alone calls, on the main thread after
// the previous frame's draw job was waited for. Main thread only.
#pragma once

#include "kernel/Types.h"

namespace zel {

class CVar;
class ICpuHost;
struct ProfilerNode;

// Receives every line a statistics page prints (tests record the pages with it); the
// debug text still prints the line unless the sink returns false.
using DebugOverlayTextSink = bool (*)(float x, float y, u32 colour, const char* text);
// The particles of the effects that entities own; false while there are no entities (the
// particles block then prints nothing).
using DebugOverlayEntityParticles = bool (*)(u32& count);
// Draws the memory pages of the developer tools after the statistics page.
using DebugOverlayMemoryPages = void (*)();

// The statistics page's cursor: lines 10 pixels apart, blocks one empty line apart, and
// new columns at the column top when a block would run off the bottom of the screen.
struct DebugPageLayout {
    float x = 0.0f;
    float y = 0.0f;
    float top = -10.0f;
    float width = 120.0f;

    // Moves to the next column when y is below screenHeight - reserve.
    void Column(float reserve, float screenHeight);
};

extern CVar ed_showSmallAxis;
extern CVar ed_drawProfilers;

class DebugOverlay {
public:
    static void DrawGrid();
    static void DrawAxis();
    static void DrawPhysics();

    static void DrawStats();
    // Green from 50 frames a second, red at 35 or less, yellow between.
    static u32 GetFpsColour();
    // The frame rate shown is the number of frames counted over the last full second
    // divided by that second's length (a frame longer than a second counts alone): one
    // frame near zero at a load cannot make it huge, and it matches "ms/frame".
    // CountFrame adds one frame of the given real time (seconds); DrawStats does it each
    // frame. SetFrameRate shows a rate and starts a new count.
    static void CountFrame(float frameTime);
    static float GetFrameRate();
    static void SetFrameRate(float fps);

    static void DrawPhysicsStats();
    // s_showInfo: the sound system's statistics.
    static void DrawSoundStats();
    static void DrawProfilerLegend();
    static void DrawProfilerZones(float x, float y);
    // One profiler line: "^2name ^7total/self calls", all red from ed_drawProfilersThreshold
    // milliseconds. Writes at most size bytes (terminated).
    static void FormatProfilerZone(const ProfilerNode& zone, char* out, u32 size);

    // One line of debug text in the colour given, through the text sink; the caller
    // submits the batched text.
    static void PrintText(float x, float y, u32 colour, const char* format, ...) __attribute__((format(printf, 4, 5)));
    // Draws the batched debug text.
    static void SubmitText();

    static void SetTextSink(DebugOverlayTextSink sink);
    // The developer tools' memory pages (null: none).
    static void SetMemoryPages(DebugOverlayMemoryPages pages);
    // Installed by the entity framework while an entity container exists; null for none.
    static void SetEntityParticleCounter(DebugOverlayEntityParticles counter);
    // The processor the physics page counts, once; null puts the real one back (and
    // counts again on the next page).
    static void SetCpuHost(ICpuHost* host);
};

} // namespace zel
