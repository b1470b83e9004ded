// Debug drawing services of the entity framework: the projection of a world point to
// screen pixels for debug labels, the five tool textures with which brush entities
// (triggers and clips) draw their volumes in debug views, and the box and sphere sweeps
// that draw themselves while ai_visualizeSweeps is set. Main thread only.
#pragma once

#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {
class TraceFilter;
struct TraceResult;
struct OrientedBox;
namespace rend {
class Texture;
}
} // namespace zel

namespace zel::ai {

enum ToolTexture : u32 {
    TOOL_TEXTURE_TRIGGER = 0,
    TOOL_TEXTURE_TRIGGER_HURT,
    TOOL_TEXTURE_CLIP,
    TOOL_TEXTURE_PLAYER_CLIP,
    TOOL_TEXTURE_NPC_CLIP,
    TOOL_TEXTURE_COUNT,
};

constexpr u32 SWEEP_HIT_COLOUR = 0xFF5555FFu;
constexpr u32 SWEEP_MISS_COLOUR = 0xFF0000AAu;

class DebugDraw {
public:
    // (x pixels, y pixels, view depth) through the current camera over r_width x r_height;
    // the position means nothing unless the depth is above 0 (and is 0 without a camera).
    static Vec3 WorldToScreen(const Vec3& world);

    // Loads the five tool textures with one reference each (nothing without a device);
    // a second load releases the first set.
    static void LoadToolTextures();
    static void FreeToolTextures();
    static rend::Texture* GetToolTexture(u32 index);
    static const char* GetToolTextureName(u32 index);
};

// The nearest hit of a box moving along motion, static and dynamic shapes, every hit
// weighed; result.distance is the distance travelled to it.
void SweepBoxDebug(const TraceFilter* filter, const OrientedBox& box, const Vec3& motion, TraceResult& result,
                   u32 groups);
// The same for a sphere, with the caller's sweep flags (TraceSweepFlags).
void SweepSphereDebug(const TraceFilter* filter, const Vec3& centre, float radius, const Vec3& motion,
                      TraceResult& result, u32 groups, u32 flags);

} // namespace zel::ai
