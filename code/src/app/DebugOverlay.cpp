/*
 * Keeps a running average of the frame rate and draws it as text, with timing lines at higher
 * settings of the console variable. DrawStats updates the shared average first, then picks the
 * colour and prints from it.
 */
#include "app/DebugOverlay.h"

#include "kernel/CVar.h"
#include "kernel/Timer.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/QuadBatch.h"

namespace zel {

CVar g_showFpsStats("g_showFpsStats", CVAR_INT, "0", CVAR_NONE);

namespace {

constexpr float LINE_STEP = 10.0f;
constexpr u32 BLOCK_COLOUR = 0xFFFFFFFFu;

float s_fps = 0.000000001f;

} // namespace

void DebugOverlay::SmoothFps(float frameTime)
{
    // Each frame counts for a tenth: from 60, a frame of 0.05 s (20 fps) gives 2 + 54 = 56. The
    // tiny addend prevents division by zero.
    s_fps = 0.1f * (1.0f / (frameTime + 0.000000001f)) + 0.9f * s_fps;
}

float DebugOverlay::GetSmoothedFps() { return s_fps; }

void DebugOverlay::SetSmoothedFps(float fps) { s_fps = fps; }

u32 DebugOverlay::GetFpsColour()
{
    // Both limits belong to the outer bands; only values strictly between 35 and 50 reach the last
    // colour.
    if (s_fps >= 50.0f)
        return 0xFF00FF00u;
    if (s_fps <= 35.0f)
        return 0xFFFF0000u;
    return 0xFFFFFF00u;
}

void DebugOverlay::DrawStats()
{
    // Runs before the setting is read, so the average stays current while hidden.
    SmoothFps(Timer::GetRealFrameTime());
    rend::DebugText& text = rend::DebugText::Get();
    text.SetFont(text.GetNormalFont());
    text.textColour = BLOCK_COLOUR;
    rend::MeshRenderer::AddSetStateCmd();
    const int fpsStats = g_showFpsStats.GetInt();
    if (fpsStats != 0) {
        text.textColour = GetFpsColour();
        text.Printf(0.0f, 0.0f, "fps      : %4.1f ", static_cast<double>(s_fps));
        if (fpsStats > 1) {
            text.textColour = 0xFFFFFFFFu;
            text.Printf(0.0f, LINE_STEP, "ms/frame : %.0f", static_cast<double>(Timer::GetRealFrameTime() * 1000.0f));
            text.Printf(0.0f, 2 * LINE_STEP, "sys  time: %f", static_cast<double>(Timer::GetRealTime()));
            text.Printf(0.0f, 3 * LINE_STEP, "game time: %f", static_cast<double>(Timer::GetGameTime()));
        }
    }
    // The blocks of the script, view, render, particles, grass and decals statistics join
    // here with their subsystems.
    rend::QuadBatch::Get().Submit(text.GetMaterial());
    // Pairs with AddSetStateCmd above; the text must be submitted between them.
    rend::MeshRenderer::AddRestoreStateCmd();
}

} // namespace zel
