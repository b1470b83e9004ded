// The world-space overlays: the ground grid with the world axes, the small orientation
// axis and the physics world's debug geometry.
#include <cmath>
#include <cstring>

#include "engine/DebugOverlay.h"
#include "kernel/CVar.h"
#include "kernel/MathMatrix.h"
#include "kernel/MathQuaternion.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"
#include "rendersystem/Camera.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderCommand.h"
#include "rendersystem/RenderState.h"

namespace zel {

CVar ed_showGrid("ed_showGrid", CVAR_INT, "1", CVAR_NONE);
CVar ed_showSmallAxis("ed_showSmallAxis", CVAR_INT, "0", CVAR_NONE);
CVar ph_visualizeZbEnable("ph_visualizeZbEnable", CVAR_INT, "1", CVAR_NONE, 0, 1);

namespace {

using rend::HelperDraw;
using rend::MeshRenderer;

constexpr u32 GRID_POINTS = 160;
constexpr u32 GRID_COLOUR = 0x507F7F7Fu;
constexpr u32 AXIS_COLOUR = 0xFFFFFFFFu;
constexpr u32 BLEND_ALPHA = 2;
constexpr u32 DEPTH_OFF = 0;
constexpr u32 DEPTH_TEST_AND_WRITE = 1;
constexpr float PHYSICS_POINT_SIZE = 5.0f;

void Command(u32 type, u32 w0 = 0, u32 w1 = 0)
{
    rend::RenderCommand* c = MeshRenderer::AddCommand();
    c->type = type;
    c->w[0].u = w0;
    c->w[1].u = w1;
}

void BeginEvent(const char* name)
{
    rend::RenderCommand* c = MeshRenderer::AddCommand();
    c->type = rend::CMD_BEGIN_EVENT;
    c->w[0].p = name; // a literal: it outlives the frame
    c->w[1].u = 0;
}

// A matrix onto the view or projection stack (command 9 or 11); nothing when the
// parameter slots are full, and then the matching pop is left out by the caller.
bool PushMatrix(u32 type, const Matrix4& m)
{
    const u32 slot = MeshRenderer::AllocParams(4);
    float* slots = slot == rend::NO_PARAMS ? nullptr : MeshRenderer::GetParams(slot);
    if (!slots)
        return false;
    std::memcpy(slots, m.m, sizeof(m.m));
    Command(type, slot);
    return true;
}

// The grid follows the camera's target in steps of 10 while the editor camera is off.
Vec3 GridCentre()
{
    const CVar* camMode = CVar::Find("ed_camMode");
    rend::Camera* camera = rend::Camera::GetCurrent();
    if (!camMode || camMode->GetInt() != 0 || !camera)
        return Vec3(0.0f, 0.0f, 0.0f);
    const Vec3& target = camera->GetTarget();
    return Vec3(std::floor(target.x * 0.1f + 0.5f) * 10.0f, 0.0f, std::floor(target.z * 0.1f + 0.5f) * 10.0f);
}

// The strip of lines 1 apart at offsets -20..-1 and 1..20 both ways, joined along the
// border; the centre lines are the world axes' job.
void BuildGridStrip(const Vec3& c, Vec3 (&points)[GRID_POINTS])
{
    u32 n = 0;
    auto put = [&](float x, float z) { points[n++] = Vec3(c.x + x, 0.0f, c.z + z); };
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 20; ++i) {
            const float v = static_cast<float>(i < 10 ? -20 + 2 * i : 1 + 2 * (i - 10));
            if (pass == 0) {
                put(-20, v);
                put(20, v);
                put(20, v + 1);
                put(-20, v + 1);
            } else {
                put(v, -20);
                put(v, 20);
                put(v + 1, 20);
                put(v + 1, -20);
            }
        }
}

} // namespace

void DebugOverlay::DrawGrid()
{
    if (ed_showGrid.GetInt() <= 0)
        return;
    Vec3 points[GRID_POINTS];
    BuildGridStrip(GridCentre(), points);
    BeginEvent("Grid drawing");
    Command(rend::CMD_PUSH_STATE, rend::SK_BLEND, BLEND_ALPHA);
    HelperDraw::LineStrip(&points[0].x, GRID_POINTS, sizeof(Vec3), GRID_COLOUR);
    Command(rend::CMD_POP_STATE, rend::SK_BLEND);
    HelperDraw::Line(Vec3(-150, 0, 0), Vec3(0, 0, 0), AXIS_COLOUR);
    HelperDraw::Line(Vec3(1, 0, 0), Vec3(150, 0, 0), AXIS_COLOUR);
    HelperDraw::Line(Vec3(0, 0, -150), Vec3(0, 0, 0), AXIS_COLOUR);
    HelperDraw::Line(Vec3(0, 0, 1), Vec3(0, 0, 150), AXIS_COLOUR);
    HelperDraw::Line(Vec3(0, 1, 0), Vec3(0, 150, 0), AXIS_COLOUR);
    HelperDraw::Axes(Matrix4::Identity());
    Command(rend::CMD_END_EVENT);
}

void DebugOverlay::DrawAxis()
{
    BeginEvent("Small axis drawing");
    Command(rend::CMD_PUSH_STATE, rend::SK_DEPTH, DEPTH_OFF);
    // A view 50 units wide and 37.5 high centred on the screen.
    const Matrix4 ortho(0.04f, 0, 0, 0, 0, 0.0533333f, 0, 0, 0, 0, 0.001f, 0, 0, 0, -0.000001f, 1);
    const Matrix4 view = rend::GetViewMatrix();
    Matrix4 lookAt;
    lookAt.SetLookAt(Vec3(0, 0, -1), Vec3(0, 1, 0), Vec3(0, 0, 0));
    const bool projection = PushMatrix(rend::CMD_PUSH_PROJECTION, ortho);
    const bool viewPushed = PushMatrix(rend::CMD_PUSH_VIEW, lookAt);
    Command(rend::CMD_FRAME_CONSTANTS);
    // The lower-left corner; the axes turn as the camera turns.
    HelperDraw::AxesAt(view.ToQuaternion(), Vec3(-24, -18, 0));
    if (projection)
        Command(rend::CMD_POP_PROJECTION);
    if (viewPushed)
        Command(rend::CMD_POP_VIEW);
    Command(rend::CMD_FRAME_CONSTANTS);
    Command(rend::CMD_POP_STATE, rend::SK_DEPTH);
    Command(rend::CMD_END_EVENT);
}

void DebugOverlay::DrawPhysics()
{
    // The physics engine's (x, y, -z) back into ours.
    Matrix4 flip = Matrix4::Identity();
    flip.At(2, 2) = -1.0f;
    Command(rend::CMD_PUSH_STATE, rend::SK_DEPTH, ph_visualizeZbEnable.GetInt() != 0 ? DEPTH_TEST_AND_WRITE : DEPTH_OFF);
    static_assert(sizeof(sdk::DebugPoint) == 16 && sizeof(sdk::DebugLine) == 28 && sizeof(sdk::DebugTriangle) == 40);
    u32 count = 0;
    if (const sdk::DebugPoint* points = PhysicsWorld::GetDebugPoints(count); points && count > 0)
        HelperDraw::PointsRef(&points->p.x, &points->color, count, PHYSICS_POINT_SIZE, sizeof(sdk::DebugPoint),
                              sizeof(sdk::DebugPoint), flip);
    if (const sdk::DebugLine* lines = PhysicsWorld::GetDebugLines(count); lines && count > 0)
        HelperDraw::LinesRef(&lines->p0.x, &lines->color, count, sizeof(sdk::DebugLine), sizeof(sdk::DebugLine),
                             flip);
    if (const sdk::DebugTriangle* triangles = PhysicsWorld::GetDebugTriangles(count); triangles && count > 0)
        HelperDraw::Triangles(triangles, &triangles->color, count, flip);
    Command(rend::CMD_POP_STATE, rend::SK_DEPTH);
}

} // namespace zel
