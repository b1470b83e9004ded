// Developer overlays of the frame: the camera overlay (g_showCameras) and the material
// probe (ai_showGameMaterial) of the 3-D debug pass, and the profiler lines of
// ed_drawProfilers 3, gathered at the end of a frame and printed by the next one's 2-D
// pass.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <vector>

#include "app/Application.h"
#include "engine/DebugOverlay.h"
#include "game/entities/GameMaterial.h"
#include "kernel/CVar.h"
#include "kernel/Profiler.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkScene.h"
#include "rendersystem/AnimatedCamera.h"
#include "rendersystem/Camera.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/TextScreen.h"

namespace zel {

// Any value but 0 turns the camera overlay on; at 0 DrawCameraOverlay returns before it queues a
// render command.
CVar g_showCameras("g_showCameras", CVAR_INT, "0", CVAR_NOSAVE);
CVar ai_showGameMaterial("ai_showGameMaterial", CVAR_INT, "0", CVAR_NOSAVE);

namespace appcmd {
bool GetCursorRay(Vec3& origin, Vec3& direction);
}
using appcmd::GetCursorRay;

namespace {

constexpr float OVERLAY_CAMERA_NEAR = 1.0f;
constexpr float OVERLAY_CAMERA_FAR = 20.0f;
constexpr u32 OVERLAY_SET_FRUSTUM = 0xFF00FF00u;
constexpr u32 OVERLAY_SET_TARGET = 0xFF007000u;
constexpr u32 OVERLAY_APP_FRUSTUM = 0xFF00FFFFu;
constexpr u32 OVERLAY_WHITE = 0xFFFFFFFFu;
constexpr float OVERLAY_PROBE_LENGTH = 1000.0f;
constexpr u32 OVERLAY_PROBE_GROUPS = 0x40003u; // collision groups 0, 1 and 18
constexpr float PROFILER_LINES_X = 250.0f;
constexpr float PROFILER_LINES_Y = 80.0f;

// CollectProfilerLines appends to this list and DrawProfilerLines only reads it.
// ClearProfilerLines must therefore run before each new gathering, or the old lines stay and use
// up the PROFILER_MAX_NODES limit.
std::vector<ProfilerLine> g_profilerLines;

// The fallback stands in for a variable that is missing, zero or negative, so callers get a
// positive size to scale by.
float OverlayScreenSize(const char* name, float fallback)
{
    const CVar* v = CVar::Find(name);
    const float value = v ? v->GetFloat() : 0.0f;
    return value > 0.0f ? value : fallback;
}

// The camera's frustum between the near and far distance, from its basis, aspect and
// vertical field of view.
void OverlayFrustum(const rend::Camera& camera, u32 colour)
{
    const Matrix4 basis = camera.GetBasis();
    const Vec3 right = basis.GetRow(0), up = basis.GetRow(1), forward = basis.GetRow(2);
    // The tangent of half the field of view is the half height at distance 1. With a 90 degree
    // field, t is 1, so at the far distance of 20 the half height is 20 and, at aspect 1.5, the
    // half width is 30.
    const float t = std::tan(camera.GetFov() * 0.5f);
    // A camera without a usable aspect is drawn with a square section instead of one collapsed to
    // a line.
    const float aspect = camera.GetAspect() > 0.0f ? camera.GetAspect() : 1.0f;
    Vec3 corners[8];
    const float distances[2] = {OVERLAY_CAMERA_NEAR, OVERLAY_CAMERA_FAR};
    // Corners 0 to 3 lie on the near rectangle and 4 to 7 on the far one, both in the order
    // up-left, up-right, down-right, down-left, so that corner i and corner i + 4 share an edge of
    // the frustum.
    for (u32 k = 0; k < 2; ++k) {
        const float h = distances[k] * t, w = h * aspect;
        const Vec3 centre = camera.GetPosition() + forward * distances[k];
        corners[4 * k + 0] = centre - right * w + up * h;
        corners[4 * k + 1] = centre + right * w + up * h;
        corners[4 * k + 2] = centre + right * w - up * h;
        corners[4 * k + 3] = centre - right * w - up * h;
    }
    rend::HelperDraw::Frustum(corners, colour);
}

} // namespace

// Gives the pixel position of a world point, with y growing downwards. A point at or behind the
// camera's plane returns false with x and y untouched; a result that is not finite also returns
// false, but after they are written. Points beyond the screen's edges still return true.
bool ProjectToScreen(const rend::Camera& camera, const Vec3& point, float& x, float& y)
{
    const float w = OverlayScreenSize("r_width", 1024.0f), h = OverlayScreenSize("r_height", 768.0f);
    rend::Camera& view = const_cast<rend::Camera&>(camera);
    const Vec3 p = view.GetViewMatrix().TransformPoint(point);
    const Matrix4 projection = camera.GetProjectionMatrix();
    // Written as a negation so that a NaN depth is refused along with zero and negative ones.
    if (!(p.z > 0.0f))
        return false;
    // An orthographic view has no perspective division, so the depth is fixed at 1. In
    // perspective, with p.x = 1, p.z = 2, m[0] = 1 and a width of 1024, x is 1024 / 4 + 512 = 768.
    const float depth = camera.IsOrthographic() ? 1.0f : p.z;
    x = p.x * projection.m[0] * w / (2.0f * depth) + w * 0.5f;
    y = h * 0.5f - p.y * projection.m[5] * h / (2.0f * depth);
    return std::isfinite(x) && std::isfinite(y);
}

// Returns how many cameras were drawn, 0 when the overlay is off. A camera whose name cannot be
// placed on the screen still has its frustum and target line drawn and is counted.
u32 Application::DrawCameraOverlay()
{
    if (g_showCameras.GetInt() == 0)
        return 0;
    u32 drawn = 0;
    rend::MeshRenderer::AddSetStateCmd();
    for (rend::AnimatedCamera* c : m_cameraSet) {
        if (!c)
            continue;
        OverlayFrustum(*c, OVERLAY_SET_FRUSTUM);
        rend::HelperDraw::Line(c->GetPosition(), c->GetTarget(), OVERLAY_SET_TARGET);
        float x = 0.0f, y = 0.0f;
        if (m_currentCamera && ProjectToScreen(*m_currentCamera, c->GetPosition(), x, y))
            DebugOverlay::PrintText(x, y, OVERLAY_WHITE, "%s", c->GetName());
        ++drawn;
    }
    // These cameras may be null and get a frustum only, without the target line and name of the
    // set's cameras.
    for (rend::Camera* c : {m_freeCamera, m_followCamera, m_relativeCamera, m_characterCamera})
        if (c) {
            OverlayFrustum(*c, OVERLAY_APP_FRUSTUM);
            ++drawn;
        }
    // The names are submitted before the restore command, so they stay inside the state set at the
    // top.
    DebugOverlay::SubmitText();
    rend::MeshRenderer::AddRestoreStateCmd();
    return drawn;
}

// Returns null when the probe is off, there is no physics scene or cursor ray, or the ray hits
// nothing. A hit shape without a material gives an empty name instead, so callers can tell the two
// apart. The colour is written only on a hit.
const char* DrawMaterialProbe(u32* colourOut)
{
    if (ai_showGameMaterial.GetInt() == 0 || !PhysicsWorld::GetScene())
        return nullptr;
    Vec3 origin, direction;
    if (!GetCursorRay(origin, direction))
        return nullptr;
    sdk::RaycastHit hit;
    const sdk::Ray ray{PhysicsWorld::ToSdk(origin), PhysicsWorld::ToSdk(direction)};
    const sdk::Shape* shape =
        PhysicsWorld::RaycastClosestShape(ray, sdk::ALL_SHAPES, hit, OVERLAY_PROBE_GROUPS, OVERLAY_PROBE_LENGTH, 0);
    if (!shape)
        return nullptr;
    const ai::GameMaterial* material = PhysicsShared::GetShapeGameMaterial(*shape);
    const char* name = material ? material->GetName() : "";
    const u16 group = shape->GetGroup();
    // The ray is limited to groups 0, 1 and 18, so the last colour is the one for group 1.
    const u32 colour = group == 0 ? 0xFF00FF00u : group == 18 ? 0xFF0000FFu : 0xFFFF0000u;
    Application* app = GetApplication();
    rend::DebugText& text = rend::DebugText::Get();
    // Centred on the pointer, one and a half lines above it; the pointer moves on the
    // virtual screen.
    const float w = OverlayScreenSize("r_width", 1024.0f), h = OverlayScreenSize("r_height", 768.0f);
    // Rescales the pointer from virtual to real pixels: halfway across the virtual screen becomes
    // half of r_width. Without an application the middle of the screen is used.
    const float px = app ? app->GetMouseX() * w / rend::VIRTUAL_SCREEN_WIDTH : w * 0.5f;
    const float py = app ? app->GetMouseY() * h / rend::VIRTUAL_SCREEN_HEIGHT : h * 0.5f;
    // Half the text's width is taken off to centre it: 8 characters with an advance of 10 start 40
    // pixels left of the pointer.
    const float x = px - 0.5f * float(std::strlen(name)) * text.GetCharAdvance();
    const float y = py - 1.5f * text.GetLineHeight();
    rend::MeshRenderer::AddSetStateCmd();
    DebugOverlay::PrintText(x, y, colour, "%s", name);
    DebugOverlay::SubmitText();
    rend::MeshRenderer::AddRestoreStateCmd();
    if (colourOut)
        *colourOut = colour;
    return name;
}

void ClearProfilerLines()
{
    g_profilerLines.clear();
}

// Returns the length of the whole list, including lines that were there before the call. The root
// itself gets no line; its children have depth 0.
u32 CollectProfilerLines()
{
    // Depth first from the root's children: a node, then its children in order, then its
    // next sibling. The node table bounds the walk.
    struct Entry {
        const ProfilerNode* node;
        i32 depth;
    };
    std::vector<Entry> stack;
    const ProfilerNode* root = Profiler::GetRoot();
    if (!root)
        return 0;
    // Children are pushed in sibling order and then only that new tail is reversed, so the first
    // child is on top. For A, B, C the stack pops A first, and A's own children land above B,
    // which keeps a subtree together.
    auto pushChildren = [&stack](const ProfilerNode* parent, i32 depth) {
        const size_t first = stack.size();
        for (const ProfilerNode* c = parent->firstChild; c && stack.size() - first < PROFILER_MAX_NODES;
             c = c->nextSibling)
            stack.push_back({c, depth});
        std::reverse(stack.begin() + std::ptrdiff_t(first), stack.end());
    };
    pushChildren(root, 0);
    // The limit on lines ends the walk even if the node links should form a loop.
    while (!stack.empty() && g_profilerLines.size() < PROFILER_MAX_NODES) {
        const Entry e = stack.back();
        stack.pop_back();
        ProfilerLine line;
        DebugOverlay::FormatProfilerZone(*e.node, line.text, sizeof line.text);
        line.depth = e.depth;
        g_profilerLines.push_back(line);
        pushChildren(e.node, e.depth + 1);
    }
    return u32(g_profilerLines.size());
}

// This is the live list, not a copy: the next clear or collect changes what the reference shows.
const std::vector<ProfilerLine>& GetProfilerLines()
{
    return g_profilerLines;
}

// With no gathered lines it draws the profiler zones directly and returns 0, so 0 does not mean
// that nothing was drawn. The list is left as it is.
u32 DrawProfilerLines()
{
    if (g_profilerLines.empty()) {
        DebugOverlay::DrawProfilerZones(PROFILER_LINES_X, PROFILER_LINES_Y);
        return 0;
    }
    rend::DebugText& text = rend::DebugText::Get();
    const float indent = 2.0f * text.GetCharAdvance();
    const float lineHeight = text.GetLineHeight();
    rend::MeshRenderer::AddSetStateCmd();
    // Depth 0 is already indented by one step. With a character advance of 8 the step is 16, so
    // depth 0 starts at x = 266 and depth 2 at x = 298.
    for (size_t i = 0; i < g_profilerLines.size(); ++i)
        DebugOverlay::PrintText(PROFILER_LINES_X + float(g_profilerLines[i].depth + 1) * indent,
                                PROFILER_LINES_Y + float(i) * lineHeight, OVERLAY_WHITE, "%s",
                                g_profilerLines[i].text);
    DebugOverlay::SubmitText();
    rend::MeshRenderer::AddRestoreStateCmd();
    return u32(g_profilerLines.size());
}

} // namespace zel
