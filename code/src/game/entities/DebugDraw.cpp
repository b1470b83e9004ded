/*
 * Projects world points to the screen, keeps the tool textures and offers sweeps that can show
 * themselves. A debug sweep always runs the real query first and fills the caller's result; only
 * the drawing depends on ai_visualizeSweeps. The drawing goes into the DebugPrimitives queue and
 * appears when that queue is drawn. The textures sit in one static table that is filled and
 * emptied as a whole.
 */
#include "game/entities/DebugDraw.h"

#include "game/entities/DebugPrimitives.h"
#include "kernel/CVar.h"
#include "kernel/MathMatrix.h"
#include "physics/PhysicsEvents.h"
#include "physics/TraceHelpers.h"
#include "rendersystem/Camera.h"
#include "rendersystem/Device.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"

namespace zel::ai {

CVar ai_visualizeSweeps("ai_visualizeSweeps", CVAR_INT, "0", CVAR_NONE, 0, 1);

namespace {

constexpr u32 TOOL_TEXTURE_LOAD_FLAGS = 2;
constexpr u32 BOX_SWEEP_FLAGS = TRACE_SWEEP_STATIC | TRACE_SWEEP_DYNAMIC | TRACE_SWEEP_ALL_HITS;

const char* const TOOL_TEXTURE_NAMES[TOOL_TEXTURE_COUNT] = {
    "textures/misc/Toolstrigger.dds",    "textures/misc/Toolstriggerhurt.dds", "textures/misc/Toolsclip.dds",
    "textures/misc/Toolsplayerclip.dds", "textures/misc/Toolsnpcclip.dds",
};

rend::Texture* s_toolTextures[TOOL_TEXTURE_COUNT] = {};

float ScreenSize(const char* name)
{
    // A console variable that is not registered counts as a size of zero.
    const CVar* var = CVar::Find(name);
    return var ? var->GetFloat() : 0.0f;
}

// The sweep's arrow from start to where it stopped (the whole motion without a hit),
// then the shape there, both for one frame.
template <class AddShape>
void DrawSweep(const Vec3& start, const Vec3& motion, const TraceResult& result, AddShape addShape)
{
    if (ai_visualizeSweeps.GetInt() == 0)
        return;
    const bool hit = result.hitCount != 0;
    // The fraction scales the motion: a motion of (10, 0, 0) stopped at 0.25 ends 2.5 units along
    // x from the start.
    const Vec3 end = hit ? start + motion * result.fraction : start + motion;
    const u32 colour = hit ? SWEEP_HIT_COLOUR : SWEEP_MISS_COLOUR;
    // The pointer is null when the queue is full. A line and an arrow use the same two end points,
    // so changing the kind is enough.
    if (DebugPrimitive* arrow = DebugPrimitives::AddLine(start, end, 0.0f, colour))
        arrow->kind = DEBUG_ARROW;
    addShape(end, colour);
}

} // namespace

Vec3 DebugDraw::WorldToScreen(const Vec3& world)
{
    rend::Camera* camera = rend::Camera::GetCurrent();
    if (!camera)
        return Vec3(0.0f, 0.0f, 0.0f);
    const Matrix4 projection = camera->GetProjectionMatrix();
    return ProjectToScreen(world, camera->GetViewMatrix(), projection.At(0, 0), projection.At(1, 1),
                           ScreenSize("r_width"), ScreenSize("r_height"));
}

void DebugDraw::LoadToolTextures()
{
    if (!rend::GetGfxDevice())
        return;
    // Dropping the old references first lets this be called again without losing track of textures
    // already held.
    FreeToolTextures();
    for (u32 i = 0; i < TOOL_TEXTURE_COUNT; ++i) {
        rend::Texture* texture = rend::TextureManager::LoadTexture(TOOL_TEXTURE_NAMES[i], TOOL_TEXTURE_LOAD_FLAGS);
        // The table takes a reference of its own, which FreeToolTextures gives back. A texture
        // that fails to load leaves a null entry.
        if (texture)
            texture->AddRef();
        s_toolTextures[i] = texture;
    }
}

void DebugDraw::FreeToolTextures()
{
    for (rend::Texture*& texture : s_toolTextures) {
        if (texture)
            texture->Release();
        texture = nullptr;
    }
}

rend::Texture* DebugDraw::GetToolTexture(u32 index)
{
    // An index past the end gives null, the same answer as a texture that is not loaded.
    return index < TOOL_TEXTURE_COUNT ? s_toolTextures[index] : nullptr;
}

const char* DebugDraw::GetToolTextureName(u32 index)
{
    return index < TOOL_TEXTURE_COUNT ? TOOL_TEXTURE_NAMES[index] : nullptr;
}

void SweepBoxDebug(const TraceFilter* filter, const OrientedBox& box, const Vec3& motion, TraceResult& result,
                   u32 groups)
{
    TraceHelpers::SweepBox(box, motion, result, BOX_SWEEP_FLAGS, groups, filter);
    // The shape is drawn on a copy of the box moved to the end point, so the caller's box stays at
    // the start.
    DrawSweep(box.center, motion, result, [&box](const Vec3& end, u32 colour) {
        OrientedBox moved = box;
        moved.center = end;
        DebugPrimitives::AddBox(moved, 0.0f, colour);
    });
}

void SweepSphereDebug(const TraceFilter* filter, const Vec3& centre, float radius, const Vec3& motion,
                      TraceResult& result, u32 groups, u32 flags)
{
    TraceHelpers::SweepSphere(centre, radius, motion, result, flags, groups, filter);
    DrawSweep(centre, motion, result, [radius](const Vec3& end, u32 colour) {
        if (DebugPrimitive* sphere = DebugPrimitives::AddSphere(end, radius, colour))
            sphere->kind = DEBUG_SPHERE_CIRCLES;
    });
}

} // namespace zel::ai
