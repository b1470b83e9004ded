// The scene's frame: which zones, leaves and items the camera sees (portals walked
// with screen rectangles, occluders cutting them down), the queueing of the visible
// static geometry, the pass hook with the water reflection, the developer drawing and
// the statistics block.
#include <algorithm>
#include <cmath>

#include "engine/Scene.h"

#include "engine/Grass.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Timer.h"
#include "platform/gfx/GfxTypes.h"
#include "rendersystem/Camera.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/Device.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/RenderTarget.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"

namespace zel {

namespace {

// Non-zero stops the copying of the current camera, so visibility stays as seen from the held
// position while the view itself can move away and inspect it.
CVar scene_fixCamera("scene_fixCamera", CVAR_INT, "0", CVAR_NOSAVE);
// Speed in units per second along the held camera's own z axis; it has an effect only while the
// camera is held.
CVar scene_camMoveFrwd("scene_camMoveFrwd", CVAR_FLOAT, "0", CVAR_NOSAVE);
// At 0 the portal walk is skipped and every zone is tested against the camera's frustum.
CVar scene_useZones("scene_useZones", CVAR_INT, "1", CVAR_NOSAVE);
// A zone index, not a slot; a negative value draws all zones.
CVar scene_drawOnlyZone("scene_drawOnlyZone", CVAR_INT, "-1", CVAR_NOSAVE);
CVar scene_drawBound("scene_drawBound", CVAR_INT, "0", CVAR_NOSAVE);
CVar scene_showZones("scene_showZones", CVAR_INT, "0", CVAR_NOSAVE);
CVar scene_showLights("scene_showLights", CVAR_INT, "0", CVAR_NOSAVE);
CVar scene_showItems("scene_showItems", CVAR_INT, "0", CVAR_NOSAVE);
CVar scene_showSkidmarks("scene_showSkidmarks", CVAR_INT, "0", CVAR_NOSAVE);
CVar scene_showStats("scene_showStats", CVAR_INT, "0", CVAR_NOSAVE);
CVar scene_showPortals("scene_showPortals", CVAR_INT, "0", CVAR_NOSAVE);
CVar g_drawStatic("g_drawStatic", CVAR_INT, "1", CVAR_NOSAVE);
CVar g_drawWater("g_drawWater", CVAR_INT, "1", CVAR_NOSAVE);

// InitFrame and ShutdownFrame both go through this list, so a pass added here is hooked and
// unhooked alike. OnPass lets those it has no case for run unchanged.
constexpr u32 PASS_HOOKED[] = {rend::PASS_SHADOW,           rend::PASS_WATER_REFLECTION, rend::PASS_WATER_REFRACTION,
                               rend::PASS_IMAGE_PROCESSING, rend::PASS_OPACITY,          rend::PASS_OCCLUSION};
constexpr const char* WATER_REFLECTION_NAME = "textures/water_reflection";
constexpr u32 WATER_REFLECTION_SIZE = 512;
constexpr u32 TEXTURE_ADDRESS_CLAMP = 3;
constexpr float PORTAL_CLIP_EPSILON = 0.001f;
constexpr float WATER_CLIP_OFFSET = 0.04f;
constexpr u32 ITEM_DEBUG_COLOUR = 0xFF7F7F22;
constexpr u32 SHADOW_FRUSTUM_COLOUR = 0xFFFF0000;

// The function through which visible meshes are queued can be exchanged; setting null brings the
// mesh renderer's own back.
Scene::QueueFn s_queue = &rend::MeshRenderer::QueueMesh;

// Both normal and distance change sign, so the plane covers the same points while its front and
// back change places.
Plane Reversed(const Plane& p)
{
    Plane r = p;
    r.normal = -p.normal;
    r.d = -p.d;
    return r;
}

// n . (p0 - eye) < 0: the polygon's front side looks at the eye.
bool FacesEye(const Portal& portal, const Vec3& eye)
{
    // For a plane at z = 10 with normal (0, 0, 1), an eye at z = 12 gives 10 - 12 = -2 and is
    // faced; an eye at z = 8 gives 2 and is not. An eye exactly in the plane gives 0 and counts as
    // not faced.
    return portal.polygon.plane.normal.Dot(portal.polygon.points[0] - eye) < 0.0f;
}

} // namespace

void Scene::SetQueueFunction(QueueFn fn)
{
    s_queue = fn ? fn : &rend::MeshRenderer::QueueMesh;
}

Scene::QueueFn Scene::GetQueueFunction()
{
    return s_queue;
}

// The hooks receive this scene as their user pointer, so they must be taken off before it is
// deleted.
void Scene::InitFrame()
{
    m_camera = new rend::Camera(rend::CAMERA_ASPECT_4_3, rend::CAMERA_FOV_QUARTER_PI);
    for (u32 pass : PASS_HOOKED)
        rend::MeshRenderer::SetPassHook(pass, &Scene::PassHook, this);
    // Without a device the scene still works; there is then no reflection texture, and OnPass
    // refuses the reflection pass.
    if (rend::GetGfxDevice()) {
        MemoryTagScope tag("Scene");
        rend::Texture* t = rend::TextureManager::CreateDynamicTexture(
            "WaterReflection", WATER_REFLECTION_SIZE, WATER_REFLECTION_SIZE, rend::DYNTEX_RT_COLOR, false);
        if (t) {
            // This reference belongs to the scene and is returned in ShutdownFrame.
            t->AddRef();
            t->SetSamplerState(rend::SamplerSetting::AddressU, TEXTURE_ADDRESS_CLAMP);
            t->SetSamplerState(rend::SamplerSetting::AddressV, TEXTURE_ADDRESS_CLAMP);
            rend::TextureManager::ReplaceTexture(WATER_REFLECTION_NAME, t);
            m_waterReflection = t;
        }
    }
}

// The hooks go first because they still point at this scene and would otherwise reach members that
// are being torn down.
void Scene::ShutdownFrame()
{
    for (u32 pass : PASS_HOOKED)
        rend::MeshRenderer::SetPassHook(pass, nullptr, nullptr);
    ShutdownShadows();
    if (m_waterReflection) {
        rend::TextureManager::ReplaceTexture(WATER_REFLECTION_NAME, nullptr);
        m_waterReflection->Release();
        m_waterReflection = nullptr;
    }
    delete m_camera;
    m_camera = nullptr;
}

// Zones with a hull are asked first, as a hull follows the zone's shape where a box may overlap
// its neighbours. Only zones without one fall back to their root cell box. If several contain the
// point the lowest slot wins, and -1 means the point is in no zone.
i32 Scene::FindCameraZone(const Vec3& point) const
{
    for (u32 slot = 0; slot < m_zones.size(); ++slot)
        if (m_zones[slot].hasHull && m_zones[slot].zone->IsInsideHull(point))
            return i32(slot);
    for (u32 slot = 0; slot < m_zones.size(); ++slot) {
        const QuadTreeNode* root = m_zones[slot].zone->GetRoot();
        if (m_zones[slot].hasHull || !root)
            continue;
        const Aabb& b = root->cellBox;
        if (point.x >= b.min.x && point.x <= b.max.x && point.y >= b.min.y && point.y <= b.max.y &&
            point.z >= b.min.z && point.z <= b.max.z)
            return i32(slot);
    }
    return -1;
}

void Scene::PrepareFrame()
{
    if (Scene::Get())
        Scene::Get()->PrepareOwnFrame();
}

// Decides what this frame sees and must run before the drawing, which compares stamps with
// m_frame. The camera is settled first, then the matrices derived from it, then zones are marked,
// and shadows are prepared last.
void Scene::PrepareOwnFrame()
{
    // A new number makes all stamps of earlier frames stale without clearing them. The value that
    // means unseen is stepped over, or items never seen would match the frame.
    if (++m_frame == SCENE_ITEM_UNSEEN)
        ++m_frame;
    // Starts again at the beginning of the arena and keeps its memory, so nothing taken from it
    // last frame may still be used.
    m_arenaCurrent = 0;
    if (!m_arena.empty())
        m_arena[0].used = 0;
    m_portalSteps = 0;

    rend::Camera& cam = *m_camera;
    // When the camera is not held, it follows the current one; if there is no current camera, the
    // last state remains.
    if (scene_fixCamera.GetInt() == 0) {
        if (rend::Camera* current = rend::Camera::GetCurrent())
            rend::Camera::CopyState(cam, *current);
    } else if (scene_camMoveFrwd.GetFloat() != 0.0f) {
        // The step is turned from camera space into world space and scaled by real time, so the
        // speed does not depend on the frame rate: 2 units per second over 0.016 s moves 0.032.
        const Vec3 offset = cam.GetBasisTransposed().TransformColumn(
            Vec3(0.0f, 0.0f, scene_camMoveFrwd.GetFloat() * Timer::GetRealFrameTime()));
        cam.SetPosition(cam.GetPosition() + offset);
        // The target moves by the same offset, which keeps the viewing direction.
        cam.SetTarget(cam.GetTarget() + offset);
        cam.SetUpVector(cam.GetUpVector());
        cam.UpdateFrustum();
    }

    const Matrix4 projection = cam.GetProjectionMatrix();
    // The inverse scale is half the width of the view at distance 1: a 90 degree angle gives 1.
    // TraversePortals uses it to turn screen coordinates back into a view rectangle. A zero entry
    // would divide by zero, hence the 1.
    m_halfWidth = projection.At(0, 0) != 0.0f ? 1.0f / projection.At(0, 0) : 1.0f;
    m_halfHeight = projection.At(1, 1) != 0.0f ? 1.0f / projection.At(1, 1) : 1.0f;
    m_viewProj = cam.GetCachedViewMatrix() * projection;

    Frustum& frustum = cam.GetFrustum();
    frustum.SetActiveMask(FRUSTUM_ALL_PLANES);
    const i32 slot = FindCameraZone(cam.GetPosition());
    // The portal walk needs an eye position inside a known zone, so an orthographic camera or one
    // outside all zones takes the other branch.
    if (!cam.IsOrthographic() && slot >= 0 && scene_useZones.GetInt() != 0) {
        const ZoneEntry& entry = m_zones[u32(slot)];
        m_cameraZone = i32(entry.index);
        // The walk starts with the whole screen, an empty occluder pool and the near plane,
        // reversed like the portal planes handed on later.
        TraversePortals(u32(slot), ScreenRect(), Reversed(frustum.GetPlane(FRUSTUM_NEAR)), 0, 0, 0);
        // The visibility list adds to what the portals found and does not limit it. Its zones are
        // tested against the full camera frustum, not against a portal's narrower one.
        if (entry.hasVisibilityList)
            for (u32 s = 0; s < m_zones.size(); ++s)
                if (entry.IsSlotVisible(s))
                    m_zones[s].zone->MarkVisible(frustum, m_frame);
        // Only the camera's own zone counts, because the reflection is mirrored at that zone's
        // water height.
        m_waterVisible = m_water.Contains(entry.index);
    } else {
        m_cameraZone = -1;
        // Without a starting zone there is nothing to walk from, so all zones are culled by the
        // frustum alone.
        for (ZoneEntry& entry : m_zones)
            entry.zone->MarkVisible(frustum, m_frame);
        m_waterVisible = false;
    }
    UpdateWind(Timer::GetGameTime());
    PrepareShadows();
}

// Finds the screen rectangle around a polygon, in projected coordinates after division by w. It is
// a bounding box and so may be larger than the polygon. Returns false only for a polygon without
// points.
bool Scene::ProjectRect(const ConvexPolygon& polygon, ScreenRect& out) const
{
    // Starts inside out so that the first point sets all four sides.
    out = ScreenRect{3.4e38f, 3.4e38f, -3.4e38f, -3.4e38f};
    for (u32 i = 0; i < polygon.count; ++i) {
        const Vec3& p = polygon.points[i];
        // The point is a row vector multiplied from the left, so the translation sits in elements
        // 12 to 15.
        const float x = p.x * m_viewProj.m[0] + p.y * m_viewProj.m[4] + p.z * m_viewProj.m[8] + m_viewProj.m[12];
        const float y = p.x * m_viewProj.m[1] + p.y * m_viewProj.m[5] + p.z * m_viewProj.m[9] + m_viewProj.m[13];
        const float w = p.x * m_viewProj.m[3] + p.y * m_viewProj.m[7] + p.z * m_viewProj.m[11] + m_viewProj.m[15];
        if (!(w > 1e-6f)) {
            // A point at the eye's plane projects to infinity: the whole screen.
            out = ScreenRect();
            return true;
        }
        // A point with x = 2 and w = 4 lands at 0.5, halfway from the centre to the edge.
        const float sx = x / w;
        const float sy = y / w;
        out.minX = std::min(out.minX, sx);
        out.minY = std::min(out.minY, sy);
        out.maxX = std::max(out.maxX, sx);
        out.maxY = std::max(out.maxY, sy);
    }
    return polygon.count > 0;
}

// Projects an occluder to a convex screen outline with the edge data CutByOccluder needs. On false
// the output may be partly filled; the caller does not advance its pool then, so the next occluder
// overwrites it.
bool Scene::AcceptOccluder(const Portal& occluder, const ScreenRect& rect, ScreenOccluder& out) const
{
    const rend::Camera& cam = *m_camera;
    const Vec3 eye = cam.GetPosition();
    if (!FacesEye(occluder, eye))
        return false;
    ConvexPolygon poly = occluder.polygon;
    // Cuts away what lies behind the eye or closer than the epsilon, because such points have no
    // usable place on the screen.
    Plane front;
    front.normal = cam.GetDirection();
    front.d = front.normal.Dot(eye) + PORTAL_CLIP_EPSILON;
    const int clip = poly.Clip(front, PORTAL_CLIP_EPSILON);
    if (clip == CLIP_ALL_BACK || clip == CLIP_ON_PLANE || poly.count < 3)
        return false;
    u32 count = 0;
    for (u32 i = 0; i < poly.count && i < CONVEX_POLYGON_CAPACITY; ++i) {
        const Vec3& p = poly.points[i];
        const float x = p.x * m_viewProj.m[0] + p.y * m_viewProj.m[4] + p.z * m_viewProj.m[8] + m_viewProj.m[12];
        const float y = p.x * m_viewProj.m[1] + p.y * m_viewProj.m[5] + p.z * m_viewProj.m[9] + m_viewProj.m[13];
        const float w = p.x * m_viewProj.m[3] + p.y * m_viewProj.m[7] + p.z * m_viewProj.m[11] + m_viewProj.m[15];
        if (!(w > 1e-6f))
            return false; // cannot be placed on the screen: it hides nothing
        out.px[count] = x / w;
        out.py[count] = y / w;
        ++count;
    }
    out.count = count;
    // The clip above left at least three points, so point 0 exists to start the rectangle from.
    out.rect = ScreenRect{out.px[0], out.py[0], out.px[0], out.py[0]};
    for (u32 i = 0; i < count; ++i) {
        out.rect.minX = std::min(out.rect.minX, out.px[i]);
        out.rect.minY = std::min(out.rect.minY, out.py[i]);
        out.rect.maxX = std::max(out.rect.maxX, out.px[i]);
        out.rect.maxY = std::max(out.rect.maxY, out.py[i]);
        const u32 n = (i + 1) % count;
        out.ex[i] = out.px[n] - out.px[i];
        out.ey[i] = out.py[n] - out.py[i];
        // For each edge this picks the rectangle corner that lies farthest outside. The edge
        // function grows with x when ey > 0, so bit 1 selects the larger x; it grows with y when
        // ex < 0, so bit 2 selects the larger y. An edge straight up has ex = 0 and ey > 0, code
        // 1: the corner at maxX and minY.
        out.codes[i] = u8((out.ey[i] > 0.0f ? 1u : 0u) + (out.ex[i] < 0.0f ? 2u : 0u));
    }
    // An occluder outside the part of the screen being looked at would only take up room in the
    // pool.
    return out.rect.Overlaps(rect);
}

namespace {

// The first point replaces whatever the rectangle held; later points widen it.
void Include(ScreenRect& r, bool& any, float x, float y)
{
    if (!any) {
        r = ScreenRect{x, y, x, y};
        any = true;
        return;
    }
    r.minX = std::min(r.minX, x);
    r.minY = std::min(r.minY, y);
    r.maxX = std::max(r.maxX, x);
    r.maxY = std::max(r.maxY, y);
}

// Cuts the rectangle down by one occluder: false when the occluder hides it whole.
bool CutByOccluder(ScreenRect& r, const ScreenOccluder& occ)
{
    // What stays visible is replaced by its bounding box, so the result may be too large but does
    // not lose a visible part. For a rectangle from 0 to 1 both ways and an occluder from -1 to
    // 0.6 in x and -1 to 2 in y, only the right edge leaves a corner outside. That corner (1, 0)
    // and the crossings (0.6, 0) and (0.6, 1) give x from 0.6 to 1 and y from 0 to 1.
    if (!r.Overlaps(occ.rect))
        return true;
    // Holds until one edge has a part of the rectangle on its outer side.
    bool covered = true;
    bool any = false;
    ScreenRect next;
    for (u32 i = 0; i < occ.count; ++i) {
        const float px = occ.px[i], py = occ.py[i], ex = occ.ex[i], ey = occ.ey[i];
        const u8 code = occ.codes[i];
        // Tells the side of the edge: above 0 is outside. The occluder's screen outline must run
        // counter-clockwise with y up for this to hold.
        auto k = [&](float cx, float cy) { return (cx - px) * ey - (cy - py) * ex; };
        // If even the farthest corner is not outside, no other point of the rectangle can be, so
        // one test settles the edge.
        const float cx = (code & 1) ? r.maxX : r.minX;
        const float cy = (code & 2) ? r.maxY : r.minY;
        if (!(k(cx, cy) > 0.0f))
            continue; // the whole rectangle is inside this edge
        // The opposite corner is the one deepest inside; when it is outside as well, the edge
        // separates the two shapes.
        const float ox = (code & 1) ? r.minX : r.maxX;
        const float oy = (code & 2) ? r.minY : r.maxY;
        if (k(ox, oy) > 0.0f)
            return true; // wholly outside one edge: this occluder hides nothing of it
        covered = false;
        Include(next, any, cx, cy);
        // Where the edge crosses the rectangle's borders, inside the rectangle.
        if (ex != 0.0f) {
            for (float bx : {r.minX, r.maxX}) {
                // Here t is the position along the edge, and the range 0 to 1 keeps to the edge
                // itself and leaves out the endless line through it.
                const float t = (bx - px) / ex;
                const float y = py + t * ey;
                if (t >= 0.0f && t <= 1.0f && y >= r.minY && y <= r.maxY)
                    Include(next, any, bx, y);
            }
        }
        if (ey != 0.0f) {
            for (float by : {r.minY, r.maxY}) {
                const float t = (by - py) / ey;
                const float x = px + t * ex;
                if (t >= 0.0f && t <= 1.0f && x >= r.minX && x <= r.maxX)
                    Include(next, any, x, by);
            }
        }
    }
    // No edge had anything of the rectangle outside, so it lies wholly behind the occluder.
    if (covered)
        return false;
    if (any)
        r = next;
    return true;
}

} // namespace

// Marks what is visible in one zone through the given screen rectangle, then follows each portal
// that faces the eye with the rectangle cut down to it. A zone may be entered several times
// through different portals, and each visit marks its own share. Slots must be linked, as
// portal.back is used directly as an index into m_zones.
void Scene::TraversePortals(u32 slot, const ScreenRect& rect, const Plane& clip, u32 view, u32 pool, u32 depth)
{
    const rend::Camera& cam = *m_camera;
    const Vec3 eye = cam.GetPosition();
    if (depth > SCENE_MAX_PORTAL_DEPTH) {
        // Logged once per level: a loop in the data would repeat it for every branch of
        // every frame. The data is at fault, not the program: an error, and the walk cut.
        if (!m_depthWarned) {
            const Vec3 dir = cam.GetDirection();
            ZEL_LOG_ERROR("Visibility determination of portals of zone %d cause infinity recursion. Coords: "
                          "%3.2f %3.2f %3.2f - %3.2f %3.2f %3.2f",
                          int(m_zones[slot].index), double(eye.x), double(eye.y), double(eye.z), double(dir.x),
                          double(dir.y), double(dir.z));
            m_depthWarned = true;
        }
        return;
    }
    // The depth limit bounds one path only; branches can multiply far below it. This counter
    // covers the whole frame and is reset in PrepareOwnFrame.
    if (++m_portalSteps > SCENE_MAX_PORTAL_STEPS) {
        if (!m_stepsWarned)
            ZEL_LOG_ERROR("Scene::TraversePortals: more than %u zone visits in one frame; the portals past them are "
                          "not followed",
                          SCENE_MAX_PORTAL_STEPS);
        m_stepsWarned = true;
        return;
    }
    const ZoneEntry& entry = m_zones[slot];
    // Occluders of this zone, while the pool has room.
    const u32 firstOccluder = pool;
    // The pool index is passed by value, so these entries stay valid for the portals below this
    // zone and are reused as soon as the walk returns. A refused occluder leaves the index where
    // it is.
    for (u32 i = 0; i < entry.occluderCount && pool < m_occluders.size(); ++i)
        if (AcceptOccluder(m_portals[entry.firstOccluder + i], rect, m_occluders[pool]))
            ++pool;

    Frustum frustum;
    // Screen coordinates times the half sizes give the rectangle at distance 1 from the eye: with
    // a half width of 0.4, a side at 0.5 becomes 0.2.
    const FrustumRect r{rect.minX * m_halfWidth, rect.minY * m_halfHeight, rect.maxX * m_halfWidth,
                        rect.maxY * m_halfHeight};
    Matrix4 view3 = cam.GetCachedViewMatrix();
    // The frustum runs from the eye through the rectangle. The clip plane is that of the portal
    // just passed, or the near plane for the first zone, so that what lies before the opening does
    // not count.
    frustum.SetFromPortal(r, eye, view3, cam.GetFar(), clip);
    entry.zone->MarkVisible(frustum, m_frame);

    for (u32 i = 0; i < entry.portalCount; ++i) {
        const Portal& portal = m_portals[entry.firstPortal + i];
        if (!FacesEye(portal, eye))
            continue;
        // Clipping changes the polygon, so it works on a copy and leaves the stored portal whole
        // for other visits and frames.
        ConvexPolygon poly = portal.polygon;
        bool gone = false;
        // Cuts the portal by the side planes in turn, reversed so that the inside of the frustum
        // is the side that is kept. Fewer than three points is no longer an opening.
        for (u32 p = FRUSTUM_LEFT; p <= FRUSTUM_TOP && !gone; ++p) {
            const int result = poly.Clip(Reversed(frustum.GetPlane(p)), PORTAL_CLIP_EPSILON);
            gone = result == CLIP_ALL_BACK || poly.count < 3;
        }
        if (gone)
            continue;
        ScreenRect b;
        if (!ProjectRect(poly, b) || !b.Overlaps(rect))
            continue;
        // The intersection with the current rectangle makes sure the view only narrows from zone
        // to zone: 0.2 to 0.9 seen through -1 to 0.5 leaves 0.2 to 0.5.
        ScreenRect next{std::max(b.minX, rect.minX), std::max(b.minY, rect.minY), std::min(b.maxX, rect.maxX),
                        std::min(b.maxY, rect.maxY)};
        bool hidden = false;
        // Each occluder works on what the one before it left over, so several together can hide a
        // portal that none of them hides alone.
        for (u32 o = firstOccluder; o < pool && !hidden; ++o)
            hidden = !CutByOccluder(next, m_occluders[o]);
        if (hidden)
            continue;
        // The portal's plane faces the eye; reversed, its front is the zone beyond, which is the
        // part the next frustum should cover.
        TraversePortals(portal.back, next, Reversed(portal.polygon.plane), view, pool, depth + 1);
    }
}

void Scene::Render()
{
    if (Scene::Get())
        Scene::Get()->RenderOwnFrame();
}

// Queues what PrepareOwnFrame has marked, so it has to run after it within the same frame.
void Scene::RenderOwnFrame()
{
    if (g_drawStatic.GetInt() != 0) {
        DrawProjectors();
        const int only = scene_drawOnlyZone.GetInt();
        if (only < 0) {
            for (ZoneEntry& entry : m_zones)
                entry.zone->QueueVisibleGeometry(m_frame);
        } else {
            // An index that is not loaded gives -1, and then no static geometry is queued at all.
            const i32 slot = FindSlot(u32(only));
            if (slot >= 0)
                m_zones[u32(slot)].zone->QueueVisibleGeometry(m_frame);
        }
    } else {
        // The projectors are not drawn in this branch, so their list is emptied here and none is
        // carried into the next frame.
        m_projectors.clear();
    }
    BuildSkidMarks();
    DrawGrass();
}

bool Scene::IsItemVisible(i32 index) const
{
    // The scene's own item counts as visible whatever its stamp says.
    if (index == m_ownItem)
        return true;
    return IsItemVisible(index, m_frame);
}

// The square spares a root: an offset of (3, 0, 4) gives 25, so callers must compare with squared
// distances.
float Scene::GetDistanceSqToCamera(const Vec3& point) const
{
    const Vec3 d = point - m_camera->GetPosition();
    return d.Dot(d);
}

void Scene::GetViewDirection(Vec3& out) const
{
    out = m_camera->GetDirection();
}

// The renderer calls a plain function; the user pointer set in InitFrame leads back to the scene.
// Without one the pass runs as usual.
bool Scene::PassHook(u32 pass, u32, u32 phase, u32 itemCount, void* user)
{
    return user ? static_cast<Scene*>(user)->OnPass(pass, phase, itemCount) : true;
}

// Phase 1 opens a pass and may refuse it with false; the other phase closes it. Whatever state a
// case sets when opening must be undone in its closing part.
bool Scene::OnPass(u32 pass, u32 phase, u32 itemCount)
{
    switch (pass) {
    case rend::PASS_WATER_REFLECTION: {
        if (phase == 1) {
            // The pass is refused when no item is queued for it, when water is off or the camera's
            // zone has none, or when there is no target to draw into.
            if (!m_waterVisible || g_drawWater.GetInt() == 0 || itemCount == 0 || !m_waterReflection ||
                m_cameraZone < 0)
                return false;
            const float h = GetWaterHeight(u32(m_cameraZone));
            Matrix4 reflection;
            // Mirrors the world at the water level: with h = 2 a point at y = 5 goes to y = -1.
            // The mirror stands before the view matrix because points are multiplied from the
            // left.
            reflection.SetReflection(Vec3(0.0f, 1.0f, 0.0f), h);
            rend::PushViewMatrix(reflection * rend::GetViewMatrix());
            Plane clip;
            clip.normal = Vec3(0.0f, 1.0f, 0.0f);
            // The plane faces up and keeps what is above it. It lies a little under the surface,
            // at 1.96 for water at 2, so geometry is not cut exactly at the waterline.
            clip.d = h - WATER_CLIP_OFFSET;
            rend::SetUserClipPlane(clip);
            rend::SetUserClipPlaneMask(1);
            rend::SetRenderState(gfx::RS_CLIPPLANEENABLE, 1);
            if (!rend::RenderToTexStart(m_waterReflection, true, false)) {
                // The closing phase does not run after a refusal, so the clip plane and the pushed
                // view matrix have to be taken back here.
                rend::SetUserClipPlaneMask(0);
                rend::SetRenderState(gfx::RS_CLIPPLANEENABLE, 0);
                rend::PopViewMatrix();
                return false;
            }
            CVar* back = CVar::Find("g_backColor");
            rend::Clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, back ? back->GetUInt() : 0u);
            // The view matrix has changed, so the constants derived from it are set up again; the
            // closing phase does the same after restoring it.
            rend::MeshRenderer::SetupFrameConstants();
            return true;
        }
        // The end runs only after a begin that returned true.
        rend::SetUserClipPlaneMask(0);
        rend::SetRenderState(gfx::RS_CLIPPLANEENABLE, 0);
        rend::PopViewMatrix();
        rend::RenderToTexFinish();
        rend::MeshRenderer::SetupFrameConstants();
        return true;
    }
    case rend::PASS_OCCLUSION:
        if (itemCount != 0) {
            // Push and pop depend on the same item count, which must not differ between the two
            // phases or the stack goes out of balance.
            if (phase == 1)
                rend::PushMultisampleOff();
            else
                rend::PopMultisample();
        }
        return true;
    case rend::PASS_SHADOW:
        return OnShadowPass(phase, itemCount);
    case rend::PASS_IMAGE_PROCESSING:
        return OnShadowBlurPass(phase);
    default:
        return true;
    }
}

// Counts by comparing stamps with the current frame, so the visible figures are meaningful only
// after PrepareOwnFrame. It walks all zones and items.
void Scene::GetStats(SceneStats& out) const
{
    out = SceneStats();
    out.cameraZone = m_cameraZone;
    out.zones = u32(m_zones.size());
    out.nodes = m_totalNodes;
    out.leaves = m_leafCounter;
    out.portals = u32(m_portals.size());
    for (const ZoneEntry& entry : m_zones) {
        const QuadTreeNode* root = entry.zone->GetRoot();
        // The root's stamp stands for the whole zone: if it was not marked this frame, its nodes
        // need not be counted.
        if (!root || root->visibleStamp != m_frame)
            continue;
        ++out.visZones;
        out.visNodes += entry.zone->CountVisibleNodes(m_frame);
        out.visLeaves += entry.zone->CountVisibleLeaves(m_frame);
    }
    // Free slots stay in m_items and are subtracted; the 1 is the scene's own item. Ten slots with
    // three free give 6.
    out.items = u32(m_items.size() - m_freeItems.size()) - 1;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const SceneItem& item = m_items[i];
        if (!item.inUse || i32(i) == m_ownItem || m_itemStamps[i] != m_frame)
            continue;
        ++out.visItems;
        out.visRenderItems += item.renderEntity != nullptr;
    }
    out.lights = GetLightsInUse();
    out.litArraysInUse = GetLitArraysInUse();
    out.projectorsTotal = m_projectorStats[0];
    out.projectorsVisible = m_projectorStats[1];
    out.projectorLeaves = m_projectorStats[2];
    out.projectorItems = m_projectorStats[3];
    out.castPoints = GetCastPointCount();
    out.skidmarks = GetSkidMarkCount();
}

void Scene::DrawGrass()
{
    if (!m_grass)
        return;
    const rend::Camera& cam = *m_camera;
    // The grass gets the frame number to compare with the leaf stamps it was given pointers to in
    // LoadGrass.
    m_grass->Render(m_frame, cam.GetPosition(), cam.GetDirection(), cam.GetNear());
}

void Scene::UpdateWind(float time)
{
    if (m_grass)
        m_grass->GetWind().Update(time);
}

void Scene::DrawStats(float& y)
{
    if (Scene::Get() && scene_showStats.GetInt() != 0)
        Scene::Get()->DrawStatsOf(y);
}

void Scene::DrawStatsOf(float& y) const
{
    SceneStats s;
    GetStats(s);
    rend::DebugText& dt = rend::DebugText::Get();
    // The debug text object is shared, so its colour is put back at the end for whoever prints
    // next.
    const u32 saved = dt.textColour;
    dt.textColour = 0xFF00FFFF;
    // Moves down before printing, so with y at 0 the title stands at 10. The caller's y is changed
    // through the reference, and the next block continues below.
    auto line = [&y]() {
        y += 10.0f;
        return y;
    };
    dt.Printf(0, line(), "^2Scene Stats");
    dt.Printf(0, line(), "camera zone %d", int(s.cameraZone));
    dt.Printf(0, line(), "zones       %d", int(s.zones));
    dt.Printf(0, line(), "nodes       %d", int(s.nodes));
    dt.Printf(0, line(), "leafs       %d", int(s.leaves));
    dt.Printf(0, line(), "portals     %d", int(s.portals));
    dt.Printf(0, line(), "visZones    %d", int(s.visZones));
    dt.Printf(0, line(), "visNodes    %d", int(s.visNodes));
    dt.Printf(0, line(), "visLeafs    %d", int(s.visLeaves));
    dt.Printf(0, line(), "visPortals  %d", 0);
    dt.Printf(0, line(), "items       %d", int(s.items));
    dt.Printf(0, line(), "visItems    %d", int(s.visItems));
    dt.Printf(0, line(), "visRendItems%d", int(s.visRenderItems));
    dt.Printf(0, line(), "lights      %d", int(s.lights));
    dt.Printf(0, line(), "useLitArrays%d", int(s.litArraysInUse));
    dt.Printf(0, line(), "prjTotal    %d", int(s.projectorsTotal));
    dt.Printf(0, line(), "prjVisible  %d", int(s.projectorsVisible));
    dt.Printf(0, line(), "prjLeafs    %d", int(s.projectorLeaves));
    dt.Printf(0, line(), "prjItems    %d", int(s.projectorItems));
    dt.Printf(0, line(), "maxCastPts  %d", int(s.castPoints));
    dt.Printf(0, line(), "skidmarks   %d", int(s.skidmarks));
    dt.textColour = saved;
}

void Scene::DrawDebug()
{
    if (Scene::Get())
        Scene::Get()->DrawDebugOwn();
}

// Draws helpers for the state the last PrepareOwnFrame left, each kind behind its own console
// variable.
void Scene::DrawDebugOwn()
{
    if (!rend::HelperDraw::Get())
        return;
    rend::MeshRenderer::AddSetStateCmd();
    const Matrix4 identity;
    // An index that is not loaded gives -1 here, and then all zones are drawn, unlike in
    // RenderOwnFrame.
    const i32 only = scene_drawOnlyZone.GetInt() >= 0 ? FindSlot(u32(scene_drawOnlyZone.GetInt())) : -1;
    for (u32 slot = 0; slot < m_zones.size(); ++slot)
        if (only < 0 || u32(only) == slot)
            m_zones[slot].zone->DrawDebug(m_frame, m_viewProj);
    if (scene_showSkidmarks.GetInt() != 0)
        DrawSkidMarksDebug();
    // Useful only with a held camera: otherwise the viewer would sit at the tip of the frustum
    // being drawn.
    if (scene_fixCamera.GetInt() != 0) {
        const Frustum& f = m_camera->GetFrustum();
        Vec3 corners[8];
        for (u32 i = 0; i < 4; ++i) {
            corners[i] = f.GetNearCorners()[i];
            // Entry 0 of the pyramid is skipped, and the four after it are used as the far
            // corners.
            corners[4 + i] = f.GetPyramid()[1 + i];
        }
        rend::HelperDraw::Frustum(corners, 0xFFFFFFFFu);
        const Vec3 p = m_camera->GetPosition();
        const float pos[3] = {p.x, p.y, p.z};
        const u32 white = 0xFFFFFFFFu;
        rend::HelperDraw::Points(pos, &white, 1, 5.0f, 12, 0, identity);
        if (m_shadowsDrawn) {
            const Frustum& s = m_shadowFrustum;
            for (u32 i = 0; i < 4; ++i) {
                corners[i] = s.GetNearCorners()[i];
                corners[4 + i] = s.GetPyramid()[1 + i];
            }
            rend::HelperDraw::Frustum(corners, SHADOW_FRUSTUM_COLOUR);
            const float eye[3] = {m_shadowEye.x, m_shadowEye.y, m_shadowEye.z};
            rend::HelperDraw::Points(eye, &SHADOW_FRUSTUM_COLOUR, 1, 5.0f, 12, 0, identity);
        }
    }
    if (scene_drawBound.GetInt() != 0) {
        const Aabb b = GetBounds();
        rend::HelperDraw::Box(b.min, b.max, identity, 0xFFFFFFFFu);
        // The filled box is added only when the transparency variable exists and is above 0; the
        // outline is drawn either way.
        if (const CVar* alpha = CVar::Find("scene_qtTransparency"); alpha && alpha->GetFloat() > 0.0f)
            rend::HelperDraw::SolidBox(b.min, b.max, identity, 0xFFFFFFFFu, alpha->GetFloat());
    }
    if (scene_showZones.GetInt() != 0) {
        for (const ZoneEntry& entry : m_zones) {
            const QuadTreeNode* root = entry.zone->GetRoot();
            const auto& points = entry.zone->GetHullPoints();
            // The test for an empty list also protects the address of points[0] below.
            if (!root || root->visibleStamp != m_frame || points.empty())
                continue;
            rend::HelperDraw::LineStrip(&points[0].x, u32(points.size()), sizeof(Vec3),
                                        SceneZone::GetDebugColour(entry.index));
        }
    }
    if (scene_showLights.GetInt() != 0) {
        // Slots from the high water mark on are left out; below it there can be gaps, hence the
        // test for use.
        for (u32 i = 0; i < m_lightHighWater; ++i) {
            if (!m_lights[i].inUse)
                continue;
            const SceneLightDesc& d = m_lights[i].desc;
            rend::HelperDraw::Sphere(d.position, d.outerRadius, d.color);
            rend::HelperDraw::Sphere(d.position, d.innerRadius, d.color);
        }
    }
    if (const int mode = scene_showItems.GetInt(); mode != 0) {
        for (size_t i = 0; i < m_items.size(); ++i) {
            const SceneItem& item = m_items[i];
            if (!item.inUse || item.leafCount == 0)
                continue;
            const bool visible = m_itemStamps[i] == m_frame;
            // Mode 1 shows visible items, mode 2 only those of them with a render entity, and
            // other non-zero values show all items that lie in at least one leaf.
            if ((mode == 1 && !visible) || (mode == 2 && (!visible || !item.renderEntity)))
                continue;
            rend::HelperDraw::Box(item.bounds.min, item.bounds.max, identity, ITEM_DEBUG_COLOUR);
        }
    }
}

} // namespace zel
