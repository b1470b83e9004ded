// The head tracker's developer overlay, drawn in the 2-D debug pass while rucap_debugDraw
// is on.
#include <cmath>

#include "app/Application.h"
#include "engine/DebugOverlay.h"
#include "kernel/CVar.h"
#include "platform/headtrack/HeadTracker.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MeshRenderer.h"

namespace zel {

namespace {

constexpr float HEAD_INFO_X = 10.0f;
constexpr u32 HEAD_INFO_GREEN = 0xFF00FF00u;
// Degrees per radian, 180 / pi, for the yaw and pitch rows.
constexpr float HEAD_RAD_TO_DEG = 57.29578f;

// Height over width, not the usual width over height: 1024 by 768 gives 0.75. The same 0.75 is
// used when either size is missing or not positive.
float HeadScreenAspect()
{
    const CVar* w = CVar::Find("r_width");
    const CVar* h = CVar::Find("r_height");
    const float width = w ? w->GetFloat() : 0.0f;
    const float height = h ? h->GetFloat() : 0.0f;
    return width > 0.0f && height > 0.0f ? height / width : 0.75f;
}

void HeadPrint(float y, const char* text)
{
    DebugOverlay::PrintText(HEAD_INFO_X, y, HEAD_INFO_GREEN, "%s", text);
}

} // namespace

// Both ways out submit the text and restore the render state, so a return added after the first
// line must do the same.
void DrawHeadTrackerInfo()
{
    rend::MeshRenderer::AddSetStateCmd();
    HeadPrint(410.0f, "^2 -- RuCap --");
    HeadTrackerReadout r;
    if (!HeadTracker::ReadDriverState(r)) {
        HeadPrint(420.0f, "^2not present");
        DebugOverlay::SubmitText();
        rend::MeshRenderer::AddRestoreStateCmd();
        return;
    }
    const Vec3& h = r.head;
    const Vec3& i = HeadTracker::GetIdealHeadPos();
    char line[160];
    // Each row reuses the one buffer, and text beyond 159 characters is cut.
    const auto row = [&line](float y, const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        HeadPrint(y, line);
    };
    row(420.0f, "^2Monitor width: %0.3f", double(r.monitorWidth));
    row(430.0f, "^2Screen center: %.3f %.3f %.3f", double(r.screenCentre.x), double(r.screenCentre.y),
        double(r.screenCentre.z));
    row(440.0f, "^2Eye mode     : %s", HeadTracker::GetEyeModelName());
    row(450.0f, "^2Eye offset   : %.3f %.3f %.3f", double(r.eyeOffset.x), double(r.eyeOffset.y),
        double(r.eyeOffset.z));
    row(460.0f, "^2Mask         : %u", r.mask);
    row(470.0f, "^2Filter       : %d %d %d", r.filter[0], r.filter[1], r.filter[2]);
    row(485.0f, "^2Head position: %.3f %.3f %.3f", double(h.x), double(h.y), double(h.z));
    row(495.0f, "^2Ideal pos    : %.3f %.3f %.3f", double(i.x), double(i.y), double(i.z));
    // The angle is 0 at the ideal position and its sign is opposite to the sideways offset: an
    // offset of 0.5 at h.z = 0.5 gives -45 degrees. The pitch below works the same way with y.
    row(505.0f, "^2Yaw          : %0.3f", double(std::atan2(-(h.x - i.x), h.z) * HEAD_RAD_TO_DEG));
    row(515.0f, "^2Pitch        : %0.3f", double(std::atan2(-(h.y - i.y), h.z) * HEAD_RAD_TO_DEG));
    DebugOverlay::SubmitText();

    // The unit square of the screen and the head marker over it.
    rend::HelperDraw::Line2D(-0.5f, -0.5f, 0.5f, -0.5f, 0xFF00AA00u, false);
    rend::HelperDraw::Line2D(0.5f, -0.5f, 0.5f, 0.5f, 0xFF00AA00u, false);
    rend::HelperDraw::Line2D(0.5f, 0.5f, -0.5f, 0.5f, 0xFF00AA00u, false);
    rend::HelperDraw::Line2D(-0.5f, 0.5f, -0.5f, -0.5f, 0xFF00AA00u, false);
    // A reported width of 0 becomes 1 to keep the divisions below finite.
    const float w = r.monitorWidth != 0.0f ? r.monitorWidth : 1.0f;
    const float px = (h.x - i.x) / w;
    // Offsets become fractions of the monitor's width and height, the height being the width times
    // the aspect. With a width of 0.5 and an aspect of 0.75, a y offset of 0.1875 gives 0.1875 /
    // 0.375 = 0.5, the edge of the square.
    const float py = (h.y - i.y) / (w * HeadScreenAspect());
    const float dz = h.z - i.z;
    rend::HelperDraw::Line2D(px, py, px, py + 0.5f, 0xFFFF0000u, false);
    rend::HelperDraw::Line2D(px, py, px + 0.5f, py, 0xFF00FF00u, false);
    // Depth is shown as a diagonal whose length follows dz: it shrinks to a point at the ideal
    // distance and flips direction with the sign.
    rend::HelperDraw::Line2D(px, py, px - 0.5f * dz, py - 0.5f * dz, 0xFF0000FFu, false);
    rend::MeshRenderer::AddRestoreStateCmd();
}

} // namespace zel
