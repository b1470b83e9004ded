// Render to texture: render target 0 switched to level 0 of a texture, optionally with a
// depth buffer of its own, and everything switched back afterwards. One at a time for the
// whole process, on the thread that draws.
//
//     if (rend::RenderToTexStart(texture, true, false)) {
//         ...draw...
//         rend::RenderToTexFinish();
//     }
//
// Depth surfaces are kept per width class (the bit length of the width minus 6: class 0
// is 32-63 pixels wide, class 5 is 1024-2047, class 8 is 8192-16383) and made again, at
// least as large in each dimension as before, when a larger target of the class needs
// one. They go with a device loss and are made again on demand.
#pragma once

#include "kernel/Types.h"

namespace zel::gfx {
class ISurface;
}

namespace zel::rend {

class Texture;

constexpr u32 RT_DEPTH_CLASS_COUNT = 9;
constexpr u32 RT_MIN_WIDTH = 32;

bool RenderToTexStart(Texture* texture, bool withDepth, bool keepDepth);
// Does nothing when no render to texture is active.
void RenderToTexFinish();
// Finishes, then releases the depth surfaces.
void ShutdownRenderTargets();
bool IsRenderToTexActive();
// The width class of a width; -1 for widths outside every class.
int GetRenderTargetSizeClass(u32 width);
// The depth surface kept for a class (no reference added), null when none.
gfx::ISurface* GetRenderTargetDepthSurface(u32 sizeClass);

} // namespace zel::rend
