// The sun's shadow map. Each frame the scene gathers the corners of the visible casters
// that can throw a shadow into the first 100 m of the camera's view, fits a light-space
// perspective projection around them (near texels where the camera is close, so the
// shadow under the player keeps its detail), draws the casters into "shadowMap1" in the
// shadow pass and blurs the map through "shadowMap2" in the image_processing pass.
//
// What the map holds (see shaders/models/standard.fx and misc/shadowblur.fx): red is the
// caster coverage, green the coverage times (1 - depth), so a cleared texel (0, 0) means
// no caster and the blur turns edges into soft coverage. Receivers read ShadowMatrix and
// the depth scale in ViewerPos.w; a depth scale of 0 means there is no map this frame.
#include <algorithm>
#include <cmath>

#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "platform/gfx/GfxTypes.h"
#include "rendersystem/Camera.h"
#include "rendersystem/Device.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/Material.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/RenderTarget.h"
#include "rendersystem/Texture.h"

namespace zel {

namespace {

CVar scene_drawShadowsDebug("scene_drawShadowsDebug", CVAR_INT, "0", CVAR_NOSAVE);

constexpr float SHADOW_DEG_TO_RAD = 0.017453292f;
constexpr float SHADOW_NORMALISE_EPSILON = 1.1920929e-7f;
// Below this sine of the angle between the light and the view the warp has no defined
// centre: the projection is fitted without it.
constexpr float SHADOW_MIN_SIN_GAMMA = 1e-3f;
// The projection centre at this many times the caster depth keeps the map practically
// uniform (unwarped).
constexpr float SHADOW_UNWARPED_DISTANCE = 100.0f;
constexpr float SHADOW_EYE_OFFSET = 35.0f;
constexpr float SHADOW_MIN_EXTENT = 1e-6f;
constexpr float SHADOW_DEPTH_SCALE_BASE = 0.00002f;
constexpr float SHADOW_DEPTH_SCALE_EXP = 62.27f;
constexpr float SHADOW_TEXEL_OFFSET = 0.50048828125f;
constexpr u32 SHADOW_BORDER = 1;
constexpr u32 SHADOW_DEBUG_RED = 0xFFFF0000u;
constexpr const char* SHADOW_BLUR_PATTERN = "shadowblur";

// The four corner codes of each face of a box, in order around it.
constexpr u32 SHADOW_BOX_FACES[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                        {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};

// The eight edges of the receiving pyramid: the two planes that meet there and the
// pyramid points (0 apex, 1..4 far corners) at its ends.
struct ShadowPyramidEdge {
    u32 planeA, planeB, point0, point1;
};
constexpr ShadowPyramidEdge SHADOW_PYRAMID_EDGES[8] = {
    {FRUSTUM_LEFT, FRUSTUM_BOTTOM, 0, 1}, {FRUSTUM_BOTTOM, FRUSTUM_RIGHT, 0, 2}, {FRUSTUM_RIGHT, FRUSTUM_TOP, 0, 3},
    {FRUSTUM_TOP, FRUSTUM_LEFT, 0, 4},    {FRUSTUM_FAR, FRUSTUM_LEFT, 4, 1},     {FRUSTUM_FAR, FRUSTUM_RIGHT, 2, 3},
    {FRUSTUM_FAR, FRUSTUM_BOTTOM, 1, 2},  {FRUSTUM_FAR, FRUSTUM_TOP, 3, 4}};
// The pyramid points on each plane (planes 1..5; the far plane has the four corners).
constexpr u32 SHADOW_SIDE_POINTS[FRUSTUM_PLANE_COUNT][2] = {{0, 0}, {0, 0}, {4, 1}, {2, 3}, {1, 2}, {3, 4}};

int ShadowCVarInt(const char* name)
{
    const CVar* var = CVar::Find(name);
    return var ? var->GetInt() : 0;
}

float ShadowCVarFloat(const char* name, float fallback)
{
    const CVar* var = CVar::Find(name);
    return var ? var->GetFloat() : fallback;
}

Vec3 ShadowNormalise(const Vec3& v)
{
    return v * (1.0f / std::sqrt(v.Dot(v) + SHADOW_NORMALISE_EPSILON));
}

// p times the full 4 x 4 matrix, divided by w.
Vec3 ShadowProject(const Matrix4& m, const Vec3& p)
{
    const float x = p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12];
    const float y = p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13];
    const float z = p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14];
    const float w = p.x * m.m[3] + p.y * m.m[7] + p.z * m.m[11] + m.m[15];
    const float inv = w != 0.0f ? 1.0f / w : 0.0f;
    return Vec3(x * inv, y * inv, z * inv);
}

Plane ShadowReversed(const Plane& p)
{
    Plane r = p;
    r.normal = -p.normal;
    r.d = -p.d;
    return r;
}

bool ShadowFinite(const Matrix4& m)
{
    for (float v : m.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

} // namespace

Vec3 Scene::ComputeLightDirection()
{
    const float a = ShadowCVarFloat("g_lightDir", 40.0f) * SHADOW_DEG_TO_RAD;
    const float v = ShadowCVarFloat("g_lightDirVert", 130.0f) * SHADOW_DEG_TO_RAD;
    return Vec3(std::sin(a) * std::sin(v), std::cos(v), std::cos(a) * std::sin(v));
}

void Scene::SetCastPointCountForTest(u32 count)
{
    m_castPointCount = std::min(count, SHADOW_MAX_CAST_POINTS);
}

void Scene::BuildShadowVolumes(const Vec3& light)
{
    if (!m_castPoints) {
        m_castPoints = std::make_unique<Vec3[]>(SHADOW_CAST_POINT_STORE);
        m_castTurned = std::make_unique<Vec3[]>(SHADOW_CAST_POINT_STORE);
    }
    const rend::Camera& cam = *m_camera;
    m_shadowReceiver.SetPerspective(cam.GetPosition(), cam.GetCachedViewMatrix(), cam.GetFov(), cam.GetAspect(),
                                    SHADOW_RECEIVER_NEAR, SHADOW_RECEIVER_FAR);
    const Vec3* pyramid = m_shadowReceiver.GetPyramid();
    m_shadowCentroid = Vec3();
    for (u32 i = 0; i < FRUSTUM_PYRAMID_POINTS; ++i)
        m_shadowCentroid = m_shadowCentroid + pyramid[i];
    m_shadowCentroid = m_shadowCentroid * (1.0f / float(FRUSTUM_PYRAMID_POINTS));

    bool facing[FRUSTUM_PLANE_COUNT];
    for (u32 i = 0; i < FRUSTUM_PLANE_COUNT; ++i)
        facing[i] = m_shadowReceiver.GetPlane(i).normal.Dot(light) >= 0.0f;

    m_casterPlaneCount = 0;
    // The silhouette edges, extruded towards the light.
    for (const ShadowPyramidEdge& e : SHADOW_PYRAMID_EDGES) {
        if (facing[e.planeA] == facing[e.planeB])
            continue;
        const Vec3& p = pyramid[e.point0];
        Vec3 n = (pyramid[e.point1] - p).Cross(light);
        if (n.Dot(n) < 1e-12f)
            continue; // an edge along the light bounds nothing
        n = ShadowNormalise(n);
        if (n.Dot(p - m_shadowCentroid) < 0.0f)
            n = -n;
        Plane& plane = m_casterPlanes[m_casterPlaneCount++];
        plane = Plane();
        plane.normal = n;
        plane.d = n.Dot(p);
    }
    for (u32 i = FRUSTUM_FAR; i < FRUSTUM_PLANE_COUNT; ++i)
        if (facing[i])
            m_casterPlanes[m_casterPlaneCount++] = m_shadowReceiver.GetPlane(i);

    // The corners of the facing planes: far corners in order, then the apex.
    bool take[FRUSTUM_PYRAMID_POINTS] = {};
    for (u32 i = FRUSTUM_FAR; i < FRUSTUM_PLANE_COUNT; ++i) {
        if (!facing[i])
            continue;
        if (i == FRUSTUM_FAR) {
            for (u32 k = 1; k < FRUSTUM_PYRAMID_POINTS; ++k)
                take[k] = true;
        } else {
            take[0] = true;
            take[SHADOW_SIDE_POINTS[i][0]] = true;
            take[SHADOW_SIDE_POINTS[i][1]] = true;
        }
    }
    m_shadowExtraCount = 0;
    for (u32 k = 1; k < FRUSTUM_PYRAMID_POINTS; ++k)
        if (take[k])
            m_shadowExtra[m_shadowExtraCount++] = pyramid[k];
    if (take[0])
        m_shadowExtra[m_shadowExtraCount++] = pyramid[0];
    m_shadowLight = light;
}

u32 Scene::AddShadowCaster(const Aabb& bounds)
{
    if (!m_castPoints || m_castPointCount >= SHADOW_MAX_CAST_POINTS)
        return 0;
    Vec3* out = m_castPoints.get();
    const u32 start = m_castPointCount;
    u32& n = m_castPointCount;
    const int test = m_shadowReceiver.TestBox(bounds);
    if (test == FRUSTUM_INSIDE) {
        for (u32 c = 0; c < 8; ++c)
            out[n++] = bounds.GetCorner(c);
        return 8;
    }
    // The corners against each plane of the casting volume, once. A plane with every
    // corner outside leaves nothing of the box: the extra points lie on the volume, so
    // none is inside such a box either. A plane with every corner inside cuts no face.
    Vec3 corners[8];
    for (u32 c = 0; c < 8; ++c)
        corners[c] = bounds.GetCorner(c);
    u32 cutting[SHADOW_MAX_CASTER_PLANES];
    u32 cuttingCount = 0;
    u32 cornersOutside = 0; // bit c: corner c is outside some plane
    for (u32 p = 0; p < m_casterPlaneCount; ++p) {
        const Plane& plane = m_casterPlanes[p];
        u32 outside = 0;
        for (u32 c = 0; c < 8; ++c)
            outside |= u32(plane.Distance(corners[c]) > 0.0f) << c;
        if (outside == 0xFFu)
            return 0;
        if (outside != 0) {
            cutting[cuttingCount++] = p;
            cornersOutside |= outside;
        }
    }
    if (test == FRUSTUM_OUTSIDE &&
        !m_shadowReceiver.IntersectsMovingSphere(bounds.GetCenter(), m_shadowLight, bounds.GetRadius()))
        return 0;
    for (u32 i = 0; i < m_shadowExtraCount; ++i)
        if (bounds.Contains(m_shadowExtra[i]))
            out[n++] = m_shadowExtra[i];
    // One polygon emptied for each face: constructing it clears all its points.
    ConvexPolygon poly;
    for (const auto& face : SHADOW_BOX_FACES) {
        poly.Clear();
        bool inside = true;
        for (u32 k = 0; k < 4; ++k) {
            poly.AddPoint(corners[face[k]]);
            inside = inside && !((cornersOutside >> face[k]) & 1u);
        }
        if (!inside) {
            // Only the planes that cross the box can cut its faces.
            bool gone = false;
            for (u32 i = 0; i < cuttingCount && !gone; ++i)
                gone = poly.Clip(ShadowReversed(m_casterPlanes[cutting[i]]), 0.0f) == CLIP_ALL_BACK;
            if (gone)
                continue;
        }
        for (u32 k = 0; k < poly.count && k < CONVEX_POLYGON_CAPACITY; ++k)
            out[n++] = poly.points[k];
    }
    return n - start;
}

bool Scene::ComputeShadowProjection(const Vec3& light)
{
    if (m_castPointCount == 0 || !m_castPoints)
        return false;
    const Vec3* points = m_castPoints.get();
    const rend::Camera& cam = *m_camera;
    const Vec3 view = ShadowNormalise(cam.GetTarget() - cam.GetPosition());
    const float cosG = view.Dot(light);
    const float sinG = std::sqrt(std::max(0.0f, 1.0f - cosG * cosG));
    const Matrix4& camView = cam.GetCachedViewMatrix();

    // The light frame in view space: x across, y along the light, z forward.
    const Vec3 w = camView.TransformVector(light);
    Vec3 x = w.Cross(Vec3(0.0f, 0.0f, -1.0f));
    const bool alongView = sinG < SHADOW_MIN_SIN_GAMMA || x.Dot(x) < SHADOW_MIN_SIN_GAMMA * SHADOW_MIN_SIN_GAMMA;
    if (alongView) {
        // Forward is undefined: any axis across the light will do.
        x = w.Cross(Vec3(0.0f, 1.0f, 0.0f));
        if (x.Dot(x) < 0.25f)
            x = w.Cross(Vec3(1.0f, 0.0f, 0.0f));
    }
    x = ShadowNormalise(x);
    const Vec3 y = ShadowNormalise(w.Cross(x));
    Matrix4 r(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
    for (u32 i = 0; i < 3; ++i) {
        r.At(i, 0) = x[i];
        r.At(i, 1) = w[i];
        r.At(i, 2) = y[i];
    }
    const Matrix4 lightFrame = camView * r;
    // Each point is turned once; both frames below share the turn and differ in their
    // translation. A turned point plus a translation is, to the bit, what the frame's
    // TransformPoint gives, and since adding a constant keeps the order of floats, the
    // bounds of the moved points are the moved bounds of the turned ones.
    const float* f = lightFrame.m;
    Vec3* turned = m_castTurned.get();
    Aabb s = QuadTreeNode::EmptyBox();
    for (u32 i = 0; i < m_castPointCount; ++i) {
        const Vec3& p = points[i];
        const Vec3 q(p.x * f[0] + p.y * f[4] + p.z * f[8], p.x * f[1] + p.y * f[5] + p.z * f[9],
                     p.x * f[2] + p.y * f[6] + p.z * f[10]);
        turned[i] = q;
        s.min = Vec3(std::min(s.min.x, q.x), std::min(s.min.y, q.y), std::min(s.min.z, q.z));
        s.max = Vec3(std::max(s.max.x, q.x), std::max(s.max.y, q.y), std::max(s.max.z, q.z));
    }
    const Vec3 frameShift(f[12], f[13], f[14]);
    const Aabb b(s.min + frameShift, s.max + frameShift);
    m_shadowLightFrame = lightFrame;
    m_shadowLightBounds = b;

    // The distance of the projection centre before the nearest caster.
    const float depth = b.max.z - b.min.z;
    const float unwarped = SHADOW_UNWARPED_DISTANCE * std::max(depth, 1.0f);
    float n = unwarped;
    if (!alongView) {
        const float zn = cam.GetNear() / sinG;
        n = (zn + std::sqrt(zn * (zn + depth * sinG))) / sinG;
        if (!(n < unwarped))
            n = unwarped;
    }
    const Matrix4 t = Matrix4::Translation(Vec3(0.0f, -(b.min.y + b.max.y) * 0.5f, n + SHADOW_EYE_OFFSET - b.min.z));
    const Matrix4 m = lightFrame * t;
    const Matrix4 mInv = m.InverseAffine();

    // m turns as lightFrame does (t only moves).
    const Vec3 shift(m.m[12], m.m[13], m.m[14]);
    float xMin = 3.4e38f, xMax = -3.4e38f, yMin = 3.4e38f, yMax = -3.4e38f;
    for (u32 i = 0; i < m_castPointCount; ++i) {
        const Vec3 q = turned[i] + shift;
        const float inv = 1.0f / std::max(q.z, SHADOW_MIN_EXTENT);
        const float px = q.x * inv;
        const float py = q.y * inv;
        xMin = std::min(xMin, px);
        xMax = std::max(xMax, px);
        yMin = std::min(yMin, py);
        yMax = std::max(yMax, py);
    }
    const float zMin = s.min.z + shift.z;
    const float zMax = s.max.z + shift.z;
    const float ex = std::max(std::max(std::fabs(xMin), std::fabs(xMax)), SHADOW_MIN_EXTENT);
    const float ey = std::max(std::max(std::fabs(yMin), std::fabs(yMax)), SHADOW_MIN_EXTENT);
    const float fov = 2.0f * std::atan(ey);
    const float aspect = ex / ey;
    const float zNear = zMin;
    // All points at one depth would divide by zero.
    const float zFar = std::max(zMax, zNear + std::max(zNear, 1.0f) * 1e-4f);

    Matrix4 p(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    p.At(0, 0) = 1.0f / ex; // cot(fov / 2) / aspect
    p.At(1, 1) = 1.0f / ey;
    p.At(2, 2) = zFar / (zFar - zNear);
    p.At(2, 3) = 1.0f;
    p.At(3, 2) = -zNear * zFar / (zFar - zNear);

    // The crop onto -1..1; equal bounds keep the identity on that axis.
    Matrix4 c;
    if (xMax - xMin > SHADOW_MIN_EXTENT * SHADOW_MIN_EXTENT) {
        c.At(0, 0) = 2.0f * ex / (xMax - xMin);
        c.At(3, 0) = -2.0f * xMin / (xMax - xMin) - 1.0f;
    }
    if (yMax - yMin > SHADOW_MIN_EXTENT * SHADOW_MIN_EXTENT) {
        c.At(1, 1) = 2.0f * ey / (yMax - yMin);
        c.At(3, 1) = -2.0f * yMin / (yMax - yMin) - 1.0f;
    }
    // Perspective depth to the map's vertical axis, the cropped light axis to depth.
    const Matrix4 e(1, 0, 0, 0, 0, 0, 0.5f, 0, 0, 2, 0, 0, 0, -1, 0.5f, 1);
    const Matrix4 proj = m * p * c * e;
    if (!ShadowFinite(proj))
        return false;
    m_shadowProj = proj;
    m_shadowEye = mInv.GetTranslation();
    m_shadowFrustum.SetPerspective(m_shadowEye, m, fov, aspect, zNear, zFar);

    const Vec3 a = ShadowProject(proj, mInv.TransformPoint(Vec3(0.0f, 0.0f, zNear)));
    const Vec3 q = ShadowProject(proj, mInv.TransformPoint(Vec3(1.0f, 1.0f, zNear + 1.0f)));
    m_shadowBlur[0] = q.x - a.x;
    m_shadowBlur[1] = q.y - a.y;
    float scale = SHADOW_DEPTH_SCALE_BASE * std::exp(SHADOW_DEPTH_SCALE_EXP * (q.z - a.z));
    if (std::isnan(scale))
        scale = SHADOW_MAX_DEPTH_SCALE;
    m_shadowDepthScale = std::clamp(scale, SHADOW_MIN_DEPTH_SCALE, SHADOW_MAX_DEPTH_SCALE);

    const Matrix4 bias(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, SHADOW_TEXEL_OFFSET, SHADOW_TEXEL_OFFSET, 0, 1);
    m_shadowTexMatrix = proj * bias;
    return true;
}

void Scene::PrepareShadows()
{
    m_shadowsDrawn = false;
    m_castPointCount = 0;
    if (ShadowCVarInt("g_drawShadows") == 0) {
        // No map this frame: receivers skip their lookup.
        rend::MeshRenderer::SetShadowMatrix(m_shadowTexMatrix, 0.0f);
        return;
    }
    const Vec3 light = ComputeLightDirection();
    BuildShadowVolumes(light);
    for (size_t i = 0; i < m_items.size() && m_castPointCount < SHADOW_MAX_CAST_POINTS; ++i) {
        const SceneItem& item = m_items[i];
        if (item.inUse && item.shadowCast && i32(i) != m_ownItem && m_itemStamps[i] == m_frame)
            AddShadowCaster(item.bounds);
    }
    if (ComputeShadowProjection(light)) {
        m_shadowsDrawn = true;
        rend::MeshRenderer::SetShadowMatrix(m_shadowTexMatrix, m_shadowDepthScale);
    } else {
        rend::MeshRenderer::SetShadowMatrix(m_shadowTexMatrix, 0.0f);
    }
    if (const int mask = scene_drawShadowsDebug.GetInt(); mask != 0 && rend::HelperDraw::Get())
        DrawShadowDebug(mask, light);
}

void Scene::DrawShadowDebug(int mask, const Vec3&) const
{
    const Matrix4 identity;
    if (mask & 2) {
        for (u32 i = 0; i < m_casterPlaneCount; ++i) {
            const Plane& plane = m_casterPlanes[i];
            // The point of the plane nearest the receiving volume's centre.
            const Vec3 base = m_shadowCentroid - plane.normal * plane.Distance(m_shadowCentroid);
            rend::HelperDraw::Arrow(base, base + plane.normal * 5.0f, SHADOW_DEBUG_RED);
            rend::HelperDraw::Arrow(base, base + plane.normal * 10.0f, SHADOW_DEBUG_RED);
            rend::HelperDraw::Line(base, base + plane.normal * 50.0f, SHADOW_DEBUG_RED);
        }
    }
    if ((mask & 4) && m_shadowExtraCount > 0) {
        const u32 white = 0xFFFFFFFFu;
        rend::HelperDraw::Points(&m_shadowExtra[0].x, &white, m_shadowExtraCount, 10.0f, sizeof(Vec3), 0, identity);
    }
    if ((mask & 1) && m_castPointCount > 0) {
        const u32 white = 0xFFFFFFFFu;
        rend::HelperDraw::Points(&m_castPoints[0].x, &white, m_castPointCount, 5.0f, sizeof(Vec3), 0, identity);
        rend::HelperDraw::Box(m_shadowLightBounds.min, m_shadowLightBounds.max, m_shadowLightFrame.InverseAffine(),
                              white);
    }
}

bool Scene::OnShadowPass(u32 phase, u32 itemCount)
{
    rend::Texture* map = rend::MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_SHADOW_MAP1);
    const Vec3 eye = m_camera->GetPosition();
    if (phase == 1) {
        if (!m_shadowsDrawn || itemCount == 0 || ShadowCVarInt("g_drawShadows") == 0 || !map) {
            m_shadowsDrawn = false;
            return false;
        }
        // Relative to the camera, so that the view times the projection is the shadow
        // projection.
        rend::PushViewMatrix(Matrix4::Translation(-eye));
        rend::PushProjectionMatrix(Matrix4::Translation(eye) * m_shadowProj);
        if (!rend::RenderToTexStart(map, true, false)) {
            rend::PopProjectionMatrix();
            rend::PopViewMatrix();
            m_shadowsDrawn = false;
            return false;
        }
        rend::Clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0);
        gfx::Viewport vp;
        vp.x = SHADOW_BORDER;
        vp.y = SHADOW_BORDER;
        vp.width = SHADOW_MAP_TEXELS - 2 * SHADOW_BORDER;
        vp.height = SHADOW_MAP_TEXELS - 2 * SHADOW_BORDER;
        rend::SetViewport(vp);
        rend::MeshRenderer::SetupFrameConstants();
        return true;
    }
    rend::RenderToTexFinish();
    rend::PopProjectionMatrix();
    rend::PopViewMatrix();
    rend::MeshRenderer::SetupFrameConstants();
    return true;
}

bool Scene::OnShadowBlurPass(u32 phase)
{
    rend::Texture* map = rend::MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_SHADOW_MAP1);
    rend::Texture* blur = rend::MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_SHADOW_MAP2);
    const int mode = ShadowCVarInt("g_drawShadows");
    if (phase == 0) {
        // The receivers read the map bilinearly (see MeshRendererTargets.cpp).
        for (rend::Texture* t : {map, blur})
            if (t)
                t->SetSamplerState(rend::SamplerSetting::Filter, u32(rend::FilterMode::Linear));
        return true;
    }
    if (!m_shadowsDrawn || !map || !blur) {
        if (mode != 0 && map && rend::RenderToTexStart(map, false, false)) {
            rend::Clear(gfx::CLEAR_TARGET, 0);
            rend::RenderToTexFinish();
        }
        return false;
    }
    // The blur reads its source texel for texel (a full-target quad on a target of the
    // source's size): the footprint is never stretched, so an anisotropic filter gives
    // what a linear one does and only costs more (on a software rasteriser several times
    // the whole pass). The receivers read the map bilinearly, as the blur leaves it.
    const u32 blurFilter = u32(mode == 2 ? rend::FilterMode::Point : rend::FilterMode::Linear);
    for (rend::Texture* t : {map, blur})
        t->SetSamplerState(rend::SamplerSetting::Filter, blurFilter);
    if (!m_shadowBlurInst[0] && !m_shadowBlurMissing) {
        // Made at the first blur, once the patterns are loaded.
        rend::MaterialManager* materials = rend::MaterialManager::Get();
        rend::MaterialPattern* pattern = materials ? materials->FindPattern(SHADOW_BLUR_PATTERN) : nullptr;
        rend::Material* material = pattern ? pattern->CreateMaterial() : nullptr;
        if (material) {
            material->AddRef();
            for (rend::MaterialInst*& inst : m_shadowBlurInst) {
                inst = rend::MaterialInst::Create(material);
                if (inst)
                    inst->AddRef();
            }
            material->Release();
        }
        m_shadowBlurMissing = !m_shadowBlurInst[0] || !m_shadowBlurInst[1];
    }
    if (m_shadowBlurMissing)
        return true;
    for (u32 step = 0; step < 2; ++step) {
        rend::MaterialInst* inst = m_shadowBlurInst[step];
        rend::Texture* source = step == 0 ? map : blur;
        rend::Texture* target = step == 0 ? blur : map;
        if (!rend::RenderToTexStart(target, false, false))
            continue;
        if (step == 1) {
            gfx::Viewport vp;
            vp.x = SHADOW_BORDER;
            vp.y = SHADOW_BORDER;
            vp.width = SHADOW_MAP_TEXELS - 2 * SHADOW_BORDER;
            vp.height = SHADOW_MAP_TEXELS - 2 * SHADOW_BORDER;
            rend::SetViewport(vp);
        }
        float value[4] = {step == 0 ? 1.0f : 0.0f, step == 0 ? 0.0f : 1.0f, m_shadowBlur[step], 0.0f};
        if (rend::MaterialParam* param = inst->GetCommonParam(rend::COMMON_USER_PARAM0_FLOAT4))
            value[3] = param->GetFloat4()[3];
        inst->SetFloat4(rend::COMMON_USER_PARAM0_FLOAT4, value);
        inst->SetTexture(rend::COMMON_DIFFUSE_SAMPLER, source);
        rend::HelperDraw::Quad(inst);
        rend::RenderToTexFinish();
    }
    return true;
}

void Scene::ShutdownShadows()
{
    for (rend::MaterialInst*& inst : m_shadowBlurInst) {
        if (inst)
            inst->Release();
        inst = nullptr;
    }
    m_shadowBlurMissing = false;
}

} // namespace zel
