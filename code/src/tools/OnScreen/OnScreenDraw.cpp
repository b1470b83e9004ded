/*
 * Draws text, rectangles and lines for the on-screen tools, or passes them to a recorder when one
 * is installed. Begin and End bracket a panel, and a depth count lets inner pairs leave render
 * state to the outer one. Print, Rect and Lines prepare their data first, then choose between
 * recorder and renderer, so both get the same input. The text colour is kept here as well as in
 * the debug text, so it is known without a renderer.
 */
#include "tools/OnScreenDraw.h"

#include <cstdarg>
#include <cstdio>

#include "kernel/CVar.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/QuadBatch.h"

namespace zel {

namespace {

OnScreenRecorder s_onScreenRecorder;
bool s_onScreenRecording = false;
u32 s_onScreenColour = 0xFFFFFFFFu;
int s_onScreenDepth = 0;
int s_clientWidth = 0;
int s_clientHeight = 0;

bool OnScreenRenders()
{
    return !s_onScreenRecording && rend::MeshRenderer::IsInitialized();
}

} // namespace

// The struct is copied, so the caller's object may go away, but its user pointer is handed back on
// each recorded call. Null returns to normal drawing; a callback left null drops its calls.
void SetOnScreenRecorder(const OnScreenRecorder* recorder)
{
    s_onScreenRecorder = recorder ? *recorder : OnScreenRecorder();
    s_onScreenRecording = recorder != nullptr;
}

namespace onscreen {

void ScreenSize(float& width, float& height)
{
    const CVar* w = CVar::Find("r_width");
    const CVar* h = CVar::Find("r_height");
    width = w ? static_cast<float>(w->GetInt()) : 1024.0f;
    height = h ? static_cast<float>(h->GetInt()) : 768.0f;
}

void SetClientSize(int width, int height)
{
    s_clientWidth = width;
    s_clientHeight = height;
}

// Each half is sign-extended through i16, so a position left of or above the client area stays
// negative: 0xFFFF becomes -1. With a client width of 800 and a screen width of 1600, x 400
// becomes 800. Until a client size is set, pixels pass through unscaled.
void UnpackClientPosition(i32 packed, float& x, float& y)
{
    const u32 bits = static_cast<u32>(packed);
    x = static_cast<float>(static_cast<i16>(bits & 0xFFFFu));
    y = static_cast<float>(static_cast<i16>(bits >> 16));
    float w = 0.0f, h = 0.0f;
    ScreenSize(w, h);
    if (s_clientWidth > 0 && s_clientHeight > 0) {
        x = x * w / static_cast<float>(s_clientWidth);
        y = y * h / static_cast<float>(s_clientHeight);
    }
}

void CharSize(float& width, float& height)
{
    width = 8.0f;
    height = 10.0f;
    const rend::DebugText& text = rend::DebugText::Get();
    if (text.GetCurrentFont() >= 0 && text.GetCharAdvance() >= 1.0f && text.GetLineHeight() >= 1.0f) {
        width = text.GetCharAdvance();
        height = text.GetLineHeight();
    }
}

void Begin(u32 textColour)
{
    s_onScreenColour = textColour;
    if (s_onScreenDepth++ > 0 || !OnScreenRenders())
        return;
    rend::MeshRenderer::AddSetStateCmd();
    rend::DebugText& text = rend::DebugText::Get();
    if (text.GetNormalFont() >= 0)
        text.SetFont(text.GetNormalFont());
    text.textColour = textColour;
}

void End()
{
    if (s_onScreenDepth > 0 && --s_onScreenDepth > 0)
        return;
    if (!OnScreenRenders())
        return;
    // Submitted ahead of the restore command, so the batched text goes out under the state saved
    // and set up by Begin.
    rend::QuadBatch::Get().Submit(rend::DebugText::Get().GetMaterial());
    rend::MeshRenderer::AddRestoreStateCmd();
}

void SetColour(u32 argb)
{
    s_onScreenColour = argb;
    if (OnScreenRenders())
        rend::DebugText::Get().textColour = argb;
}

u32 GetColour()
{
    return s_onScreenColour;
}

void Print(float x, float y, const char* format, ...)
{
    char text[rend::DEBUG_TEXT_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (s_onScreenRecording) {
        if (s_onScreenRecorder.text)
            s_onScreenRecorder.text(s_onScreenRecorder.user, x, y, s_onScreenColour, text);
        return;
    }
    // The finished text goes through "%s" so that percent signs in it are not read as a format
    // again.
    if (OnScreenRenders())
        rend::DebugText::Get().Printf(x, y, "%s", text);
}

void Rect(float left, float top, float right, float bottom, u32 argb, float alpha)
{
    float a = alpha < 0.0f ? 0.0f : (alpha > 1.0f ? 1.0f : alpha);
    // The alpha argument replaces the top byte of argb: white with 0.3 gives 76, so 0x4CFFFFFF.
    const u32 colour = (argb & 0x00FFFFFFu) | (static_cast<u32>(a * 255.0f) << 24);
    if (s_onScreenRecording) {
        if (s_onScreenRecorder.rect)
            s_onScreenRecorder.rect(s_onScreenRecorder.user, left, top, right, bottom, colour);
        return;
    }
    if (OnScreenRenders())
        rend::HelperDraw::Rect2D(left, top, right, bottom, colour, true, a);
}

void Lines(const float* points, u32 count, u32 argb)
{
    if (!points || count < 2)
        return;
    if (s_onScreenRecording) {
        if (s_onScreenRecorder.lines)
            s_onScreenRecorder.lines(s_onScreenRecorder.user, points, count, argb);
        return;
    }
    if (OnScreenRenders())
        rend::HelperDraw::Lines2D(points, count, argb);
}

} // namespace onscreen

} // namespace zel
