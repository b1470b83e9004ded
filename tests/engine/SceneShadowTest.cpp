// The sun's shadow map on the null device: which casters give which points, the light
// direction, the fitted projection (its crop onto -1..1, its depth scale, finite along
// the view), the caster store's headroom, and what the shadow and blur passes ask of the
// device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "SceneTestUtil.h"
#include "engine/RenderEntity.h"
#include "kernel/CVar.h"
#include "rendersystem/Camera.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderCommand.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/Texture.h"

namespace zel::test {

namespace {

class ShadowCVar {
public:
    ShadowCVar(const char* name, const char* value) : m_var(CVar::Find(name))
    {
        EXPECT_NE(m_var, nullptr) << name;
        if (m_var) {
            m_old = m_var->GetText();
            m_var->SetText(value);
        }
    }
    ~ShadowCVar()
    {
        if (m_var)
            m_var->SetText(m_old.c_str());
    }
    void Set(float v) { m_var->SetFloat(v); }

private:
    CVar* m_var;
    std::string m_old;
};

// p times the matrix, divided by w.
Vec3 ShadowProjectPoint(const Matrix4& m, const Vec3& p)
{
    const float x = p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12];
    const float y = p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13];
    const float z = p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14];
    const float w = p.x * m.m[3] + p.y * m.m[7] + p.z * m.m[11] + m.m[15];
    return Vec3(x / w, y / w, z / w);
}

bool ShadowAllFinite(const Matrix4& m)
{
    for (float v : m.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

class SceneShadows : public SceneLoad {
protected:
    void SetUp() override
    {
        SceneLoad::SetUp();
        m_gameData = true;
    }
    void TearDown() override
    {
        m_camera.reset();
        SceneLoad::TearDown();
    }
    // One zone without hull, one leaf over the ground from -200 to 200.
    Scene* Load()
    {
        const Aabb box(Vec3(-200, -50, -200), Vec3(200, 50, 200));
        AddZoneFile("levels/g", {scenefile::MakeBoxZone("g", 0, box, {0})});
        AddFile("levels/g.mdf", "materials {\n material models\\standard { }\n}\n");
        AddMap("levels/t", "zone g\n");
        Scene* scene = Start();
        EXPECT_TRUE(scene->Load("levels/t"));
        return scene;
    }
    void Look(const Vec3& from, const Vec3& to)
    {
        m_camera = std::make_unique<rend::Camera>(rend::CAMERA_ASPECT_4_3, rend::CAMERA_FOV_QUARTER_PI);
        m_camera->SetPosition(from);
        m_camera->SetTarget(to);
        m_camera->SetNearFar(0.5f, 1000.0f);
        m_camera->Apply();
    }
    // A shadow-casting item over the box.
    i32 AddCaster(const Aabb& box)
    {
        m_entities.push_back(std::make_unique<RenderEntity>());
        Scene* scene = Scene::Get();
        const i32 item = scene->AddItem(m_entities.back().get(), m_entities.back().get(), true);
        scene->UpdateItem(item, box);
        return item;
    }
    void TearDownItems()
    {
        m_entities.clear();
    }

    std::unique_ptr<rend::Camera> m_camera;
    std::vector<std::unique_ptr<RenderEntity>> m_entities;
};

TEST_F(SceneShadows, TheLightDirectionFollowsTheConsoleVariables)
{
    ShadowCVar azimuth("g_lightDir", "0");
    ShadowCVar vertical("g_lightDirVert", "180");
    for (float a : {0.0f, 40.0f, 90.0f, 200.0f, 359.0f, -77.0f}) {
        azimuth.Set(a);
        const Vec3 l = Scene::ComputeLightDirection();
        EXPECT_NEAR(l.x, 0.0f, 1e-6f) << a;
        EXPECT_NEAR(l.y, -1.0f, 1e-6f) << a;
        EXPECT_NEAR(l.z, 0.0f, 1e-6f) << a;
    }
    azimuth.Set(90.0f);
    vertical.Set(90.0f);
    const Vec3 side = Scene::ComputeLightDirection();
    EXPECT_NEAR(side.x, 1.0f, 1e-6f);
    EXPECT_NEAR(side.y, 0.0f, 1e-6f);
}

TEST_F(SceneShadows, WithShadowsOffNothingIsComputedAndBothPassesAreSkipped)
{
    Scene* scene = Load();
    Look({0, 5, -20}, {0, 0, 10});
    AddCaster(Aabb(Vec3(-1, 0, 10), Vec3(1, 2, 12)));
    ShadowCVar off("g_drawShadows", "0");
    null->calls.clear();
    Scene::PrepareFrame();
    EXPECT_FALSE(scene->AreShadowsDrawn());
    EXPECT_EQ(scene->GetCastPointCount(), 0u);
    u32 rows = 0;
    EXPECT_EQ(rend::MeshRenderer::GetFrameConstant(rend::FC_VIEWER_POS, rows)[3], 0.0f)
        << "receivers are told there is no map";
    EXPECT_FALSE(Scene::PassHook(rend::PASS_SHADOW, 0, 1, 5, scene));
    EXPECT_FALSE(Scene::PassHook(rend::PASS_IMAGE_PROCESSING, 0, 1, 5, scene));
    EXPECT_EQ(null->CountCalls("Clear("), 0u) << "no map to clear";
    TearDownItems();
}

TEST_F(SceneShadows, WithoutAVisibleCasterTheMapIsClearedOnce)
{
    Scene* scene = Load();
    Look({0, 5, -20}, {0, 0, 10});
    // Behind the camera, and beyond every shadow into the view.
    AddCaster(Aabb(Vec3(-1, 0, -60), Vec3(1, 2, -58)));
    const i32 flat = AddCaster(Aabb(Vec3(-1, 0, 10), Vec3(1, 2, 12)));
    scene->SetItemShadowCast(flat, false);
    Scene::PrepareFrame();
    EXPECT_FALSE(scene->AreShadowsDrawn());
    EXPECT_EQ(scene->GetCastPointCount(), 0u);
    null->calls.clear();
    EXPECT_FALSE(Scene::PassHook(rend::PASS_SHADOW, 0, 1, 5, scene));
    EXPECT_FALSE(Scene::PassHook(rend::PASS_IMAGE_PROCESSING, 0, 1, 0, scene));
    EXPECT_EQ(null->CountCalls("Clear(1, 0x00000000"), 1u);
    EXPECT_EQ(null->CountCalls("Clear("), 1u);
    TearDownItems();
}

TEST_F(SceneShadows, AnItemInsideTheReceivingVolumeGivesItsEightCorners)
{
    Scene* scene = Load();
    Look({0, 5, -20}, {0, 0, 10});
    const Aabb box(Vec3(-1, 0, 10), Vec3(1, 2, 12));
    AddCaster(box);
    Scene::PrepareFrame();
    ASSERT_TRUE(scene->AreShadowsDrawn());
    ASSERT_EQ(scene->GetCastPointCount(), 8u);
    for (u32 c = 0; c < 8; ++c)
        EXPECT_EQ(scene->GetCastPoints()[c], box.GetCorner(c));
    // The crossing item above the view adds only what can shadow the volume.
    const i32 above = AddCaster(Aabb(Vec3(-40, 30, 20), Vec3(40, 32, 30)));
    Scene::PrepareFrame();
    EXPECT_GT(scene->GetCastPointCount(), 8u);
    scene->RemoveItem(above);
    TearDownItems();
}

// Boxes all around the view: every point a caster gives lies in its box and in the
// casting volume, a box with all its corners outside one of the volume's planes gives
// nothing, and a box that gives points (its shadow can reach the view) gives every
// corner it has inside the volume.
TEST_F(SceneShadows, CasterPointsAreTheBoxPartInsideTheCastingVolume)
{
    Scene* scene = Load();
    Look({0, 5, -20}, {0, 0, 10});
    scene->BuildShadowVolumes(Scene::ComputeLightDirection());
    const u32 planes = scene->GetCasterPlaneCount();
    ASSERT_GT(planes, 0u);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> x(-90, 90), y(-10, 40), z(-70, 130), half(0.2f, 15.0f);
    u32 none = 0, whole = 0, clipped = 0, cornersFound = 0;
    for (u32 round = 0; round < 400; ++round) {
        const Vec3 c(x(rng), y(rng), z(rng));
        const Vec3 h(half(rng), half(rng), half(rng));
        const Aabb box(c - h, c + h);
        scene->SetCastPointCountForTest(0);
        const u32 n = scene->AddShadowCaster(box);
        ASSERT_EQ(n, scene->GetCastPointCount());
        const Vec3* points = scene->GetCastPoints();
        const float tol = 1e-3f * (1.0f + std::fabs(c.x) + std::fabs(c.y) + std::fabs(c.z) + h.x + h.y + h.z);
        for (u32 i = 0; i < n; ++i) {
            const Vec3& p = points[i];
            EXPECT_TRUE(p.x >= box.min.x - tol && p.x <= box.max.x + tol && p.y >= box.min.y - tol &&
                        p.y <= box.max.y + tol && p.z >= box.min.z - tol && p.z <= box.max.z + tol)
                << "round " << round << " point " << i;
            for (u32 k = 0; k < planes; ++k)
                EXPECT_LE(scene->GetCasterPlane(k).Distance(p), tol) << "round " << round << " plane " << k;
        }
        bool wholeOutside = false;
        for (u32 k = 0; k < planes; ++k) {
            u32 outside = 0;
            for (u32 corner = 0; corner < 8; ++corner)
                outside += scene->GetCasterPlane(k).Distance(box.GetCorner(corner)) > 0.0f;
            wholeOutside = wholeOutside || outside == 8;
        }
        if (wholeOutside)
            EXPECT_EQ(n, 0u) << "round " << round;
        for (u32 corner = 0; corner < 8; ++corner) {
            const Vec3 q = box.GetCorner(corner);
            bool inside = true;
            for (u32 k = 0; k < planes; ++k)
                inside = inside && scene->GetCasterPlane(k).Distance(q) <= 0.0f;
            if (inside && n > 0) {
                EXPECT_NE(std::find(points, points + n, q), points + n) << "round " << round << " corner " << corner;
                ++cornersFound;
            }
        }
        none += n == 0;
        whole += n == 8;
        clipped += n != 0 && n != 8;
    }
    // The rounds cover the three ways a box goes.
    EXPECT_GT(none, 10u);
    EXPECT_GT(whole, 10u);
    EXPECT_GT(clipped, 10u);
    EXPECT_GT(cornersFound, 100u);
}

TEST_F(SceneShadows, TheStoreKeepsTheLastItemsPointsPastTheLimit)
{
    Scene* scene = Load();
    Look({0, 5, -20}, {0, 0, 10});
    const Vec3 light = Scene::ComputeLightDirection();
    scene->BuildShadowVolumes(light);
    // A slab across the view's near edge: clipped faces and extra points.
    const Aabb crossing(Vec3(-30, -1, -25), Vec3(30, 8, 15));
    const u32 alone = scene->AddShadowCaster(crossing);
    ASSERT_GT(alone, 8u);
    scene->SetCastPointCountForTest(SHADOW_MAX_CAST_POINTS - 1);
    EXPECT_EQ(scene->AddShadowCaster(crossing), alone);
    EXPECT_EQ(scene->GetCastPointCount(), SHADOW_MAX_CAST_POINTS - 1 + alone);
    EXPECT_EQ(scene->AddShadowCaster(crossing), 0u) << "full";
    const Vec3* points = scene->GetCastPoints();
    for (u32 i = SHADOW_MAX_CAST_POINTS - 1; i < scene->GetCastPointCount(); ++i)
        EXPECT_TRUE(std::isfinite(points[i].x + points[i].y + points[i].z));

    // Through the frame: items are taken while fewer than 4048 points are stored.
    for (u32 i = 0; i < 520; ++i)
        AddCaster(Aabb(Vec3(-5.0f + float(i % 10), 0, 10.0f + float(i / 10) * 0.5f),
                       Vec3(-4.5f + float(i % 10), 1, 10.4f + float(i / 10) * 0.5f)));
    Scene::PrepareFrame();
    EXPECT_EQ(scene->GetCastPointCount(), SHADOW_MAX_CAST_POINTS);
    TearDownItems();
}

TEST_F(SceneShadows, ALightAlongTheViewGivesFiniteMatrices)
{
    Scene* scene = Load();
    AddCaster(Aabb(Vec3(-1, 0, 10), Vec3(1, 2, 12)));
    AddCaster(Aabb(Vec3(3, 0, 20), Vec3(5, 3, 23)));
    for (const char* vertical : {"130", "180", "90"}) {
        ShadowCVar v("g_lightDirVert", vertical);
        const Vec3 l = Scene::ComputeLightDirection();
        const Vec3 eye = Vec3(0, 1, 11) - l * 30.0f;
        Look(eye, eye + l * 10.0f);
        Scene::PrepareFrame();
        ASSERT_GT(scene->GetCastPointCount(), 0u) << vertical;
        EXPECT_TRUE(scene->AreShadowsDrawn()) << vertical;
        EXPECT_TRUE(ShadowAllFinite(scene->GetShadowProjection())) << vertical;
        EXPECT_TRUE(ShadowAllFinite(scene->GetShadowTextureMatrix())) << vertical;
        EXPECT_TRUE(std::isfinite(scene->GetShadowBlurWidth(0)) && std::isfinite(scene->GetShadowBlurWidth(1)));
        for (u32 i = 0; i < scene->GetCastPointCount(); ++i) {
            const Vec3 p = ShadowProjectPoint(scene->GetShadowProjection(), scene->GetCastPoints()[i]);
            EXPECT_LE(std::fabs(p.x), 1.0f + 1e-3f);
            EXPECT_LE(std::fabs(p.y), 1.0f + 1e-3f);
        }
    }
    TearDownItems();
}

TEST_F(SceneShadows, RandomLightsAndCamerasCropOntoTheMapWithABoundedDepthScale)
{
    Scene* scene = Load();
    std::mt19937 rng(59);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (u32 i = 0; i < 12; ++i) {
        const Vec3 c(unit(rng) * 60.0f - 30.0f, unit(rng) * 3.0f, unit(rng) * 60.0f - 30.0f);
        const Vec3 size(0.5f + unit(rng) * 4.0f, 0.5f + unit(rng) * 3.0f, 0.5f + unit(rng) * 4.0f);
        AddCaster(Aabb(c, c + size));
    }
    ShadowCVar azimuth("g_lightDir", "0");
    ShadowCVar vertical("g_lightDirVert", "130");
    u32 drawn = 0;
    for (u32 round = 0; round < 500; ++round) {
        azimuth.Set(unit(rng) * 360.0f);
        vertical.Set(95.0f + unit(rng) * 85.0f);
        const Vec3 eye(unit(rng) * 80.0f - 40.0f, 1.0f + unit(rng) * 30.0f, unit(rng) * 80.0f - 40.0f);
        const Vec3 at(unit(rng) * 40.0f - 20.0f, unit(rng) * 2.0f, unit(rng) * 40.0f - 20.0f);
        Look(eye, at);
        Scene::PrepareFrame();
        if (!scene->AreShadowsDrawn())
            continue;
        ++drawn;
        const float scale = scene->GetShadowDepthScale();
        EXPECT_GE(scale, SHADOW_MIN_DEPTH_SCALE);
        EXPECT_LE(scale, SHADOW_MAX_DEPTH_SCALE);
        float lo[2] = {3e38f, 3e38f}, hi[2] = {-3e38f, -3e38f};
        for (u32 k = 0; k < scene->GetCastPointCount(); ++k) {
            const Vec3 p = ShadowProjectPoint(scene->GetShadowProjection(), scene->GetCastPoints()[k]);
            lo[0] = std::min(lo[0], p.x);
            hi[0] = std::max(hi[0], p.x);
            lo[1] = std::min(lo[1], p.y);
            hi[1] = std::max(hi[1], p.y);
        }
        for (u32 axis = 0; axis < 2; ++axis) {
            EXPECT_NEAR(lo[axis], -1.0f, 1e-4f) << "round " << round << " axis " << axis;
            EXPECT_NEAR(hi[axis], 1.0f, 1e-4f) << "round " << round << " axis " << axis;
        }
        if (HasFailure())
            break;
    }
    EXPECT_GT(drawn, 100u);
    TearDownItems();
}

TEST_F(SceneShadows, ThePassesDrawIntoTheMapAndBlurItBothWays)
{
    Scene* scene = Load();
    Look({0, 5, -20}, {0, 0, 10});
    AddCaster(Aabb(Vec3(-1, 0, 10), Vec3(1, 2, 12)));
    ShadowCVar mode("g_drawShadows", "2");
    rend::MeshRenderer::CreateDynamicTargets(false, true); // the full-size maps
    ASSERT_TRUE(rend::HelperDraw::Create());
    struct HelperEnd {
        ~HelperEnd() { rend::HelperDraw::Destroy(); }
    } helperEnd;
    Scene::PrepareFrame();
    ASSERT_TRUE(scene->AreShadowsDrawn());
    u32 rows = 0;
    EXPECT_EQ(rend::MeshRenderer::GetFrameConstant(rend::FC_VIEWER_POS, rows)[3], scene->GetShadowDepthScale());
    const float* texRows = rend::MeshRenderer::GetFrameConstant(rend::FC_SHADOW_MATRIX, rows);
    ASSERT_EQ(rows, 4u);
    for (u32 i = 0; i < 16; ++i)
        EXPECT_EQ(texRows[i], scene->GetShadowTextureMatrix().m[i]);

    EXPECT_FALSE(Scene::PassHook(rend::PASS_SHADOW, 0, 1, 0, scene)) << "a pass without items";
    EXPECT_FALSE(scene->AreShadowsDrawn());
    Scene::PrepareFrame();
    const u32 viewTop = rend::GetViewStackTop();
    const u32 projTop = rend::GetProjectionStackTop();
    null->calls.clear();
    ASSERT_TRUE(Scene::PassHook(rend::PASS_SHADOW, 0, 1, 3, scene));
    EXPECT_EQ(null->CountCalls("Clear(3, 0x00000000"), 1u);
    EXPECT_EQ(null->CountCalls("SetViewport(1, 1, 1022, 1022, 0, 1)"), 1u);
    const Matrix4& vp = rend::GetViewProjMatrix();
    const Matrix4& s = scene->GetShadowProjection();
    for (u32 i = 0; i < 16; ++i)
        EXPECT_NEAR(vp.m[i], s.m[i], 1e-3f * (1.0f + std::fabs(s.m[i]))) << i;
    EXPECT_TRUE(Scene::PassHook(rend::PASS_SHADOW, 0, 0, 3, scene));
    EXPECT_EQ(rend::GetViewStackTop(), viewTop);
    EXPECT_EQ(rend::GetProjectionStackTop(), projTop);

    rend::Texture* map = rend::MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_SHADOW_MAP1);
    rend::Texture* blur = rend::MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_SHADOW_MAP2);
    ASSERT_NE(map, nullptr);
    ASSERT_NE(blur, nullptr);
    null->calls.clear();
    ASSERT_TRUE(Scene::PassHook(rend::PASS_IMAGE_PROCESSING, 0, 1, 0, scene));
    EXPECT_EQ(map->GetSamplerState(rend::SamplerSetting::Filter), u32(rend::FilterMode::Point));
    EXPECT_EQ(blur->GetSamplerState(rend::SamplerSetting::Filter), u32(rend::FilterMode::Point));
    EXPECT_EQ(null->CountCalls("SetViewport(1, 1, 1022, 1022, 0, 1)"), 1u) << "the second blur, into the map";
    EXPECT_GE(null->CountCalls("DrawIndexedPrimitive"), 2u) << "two quads";
    for (u32 step = 0; step < 2; ++step) {
        rend::MaterialInst* inst = scene->GetShadowBlurInstance(step);
        ASSERT_NE(inst, nullptr);
        const float* v = inst->GetCommonParam(rend::COMMON_USER_PARAM0_FLOAT4)->GetFloat4();
        EXPECT_EQ(v[0], step == 0 ? 1.0f : 0.0f);
        EXPECT_EQ(v[1], step == 0 ? 0.0f : 1.0f);
        EXPECT_EQ(v[2], scene->GetShadowBlurWidth(step));
    }
    EXPECT_TRUE(Scene::PassHook(rend::PASS_IMAGE_PROCESSING, 0, 0, 0, scene));
    // The receivers read both bilinearly, never anisotropically.
    for (rend::Texture* t : {map, blur}) {
        EXPECT_EQ(t->GetSamplerState(rend::SamplerSetting::Filter), u32(rend::FilterMode::Linear));
        EXPECT_TRUE(t->GetFlags() & rend::TEXFLAG_FORCE_NO_ANISO);
    }
    TearDownItems();
}

// The blur reads its source texel for texel: it samples without the anisotropic filter
// (several times the cost on a software rasteriser for the same picture), and the map
// that the receivers read stays bilinear once the blur is done. The debug mode 2 keeps
// point sampling on both targets throughout.
TEST_F(SceneShadows, TheBlurSamplesWithoutAnisotropyAndLeavesTheMapBilinear)
{
    struct Case {
        const char* mode;
        u32 blurMinFilter; // the device's minification filter at each blur quad
        rend::FilterMode mapAfter;
        rend::FilterMode blurAfter;
    };
    const Case cases[] = {
        {"1", u32(gfx::TEXF_LINEAR), rend::FilterMode::Linear, rend::FilterMode::Linear},
        {"2", u32(gfx::TEXF_POINT), rend::FilterMode::Point, rend::FilterMode::Point},
    };
    Scene* scene = Load();
    Look({0, 5, -20}, {0, 0, 10});
    AddCaster(Aabb(Vec3(-1, 0, 10), Vec3(1, 2, 12)));
    rend::MeshRenderer::CreateDynamicTargets(false, true);
    ASSERT_TRUE(rend::HelperDraw::Create());
    struct HelperEnd {
        ~HelperEnd() { rend::HelperDraw::Destroy(); }
    } helperEnd;
    rend::Texture* map = rend::MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_SHADOW_MAP1);
    rend::Texture* blur = rend::MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_SHADOW_MAP2);
    ASSERT_NE(map, nullptr);
    ASSERT_NE(blur, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ShadowCVar mode("g_drawShadows", c.mode);
        Scene::PrepareFrame();
        ASSERT_TRUE(Scene::PassHook(rend::PASS_SHADOW, 0, 1, 3, scene));
        ASSERT_TRUE(Scene::PassHook(rend::PASS_SHADOW, 0, 0, 3, scene));
        ASSERT_TRUE(Scene::PassHook(rend::PASS_IMAGE_PROCESSING, 0, 0, 0, scene)); // the receivers' filter
        null->calls.clear();
        ASSERT_TRUE(Scene::PassHook(rend::PASS_IMAGE_PROCESSING, 0, 1, 0, scene));
        // Each quad samples with the last minification filter set on sampler 0 before it.
        const std::string minFilter = "SetSamplerState(0, " + std::to_string(gfx::SAMP_MINFILTER) + ", ";
        std::string filter;
        u32 quads = 0;
        for (const std::string& call : null->calls) {
            if (call.rfind(minFilter, 0) == 0)
                filter = call.substr(minFilter.size());
            if (call.rfind("DrawIndexedPrimitive", 0) == 0) {
                ++quads;
                EXPECT_EQ(filter, std::to_string(c.blurMinFilter) + ")") << "quad " << quads;
            }
        }
        EXPECT_EQ(quads, 2u);
        EXPECT_EQ(map->GetSamplerState(rend::SamplerSetting::Filter), u32(c.mapAfter));
        EXPECT_EQ(blur->GetSamplerState(rend::SamplerSetting::Filter), u32(c.blurAfter));
    }
    TearDownItems();
}

TEST_F(SceneShadows, TheDebugDrawingOpensWithItsStateAndShowsTheShadowFrustum)
{
    Scene* scene = Load();
    Look({0, 5, -20}, {0, 0, 10});
    AddCaster(Aabb(Vec3(-1, 0, 10), Vec3(1, 2, 12)));
    ASSERT_TRUE(rend::HelperDraw::Create());
    struct HelperEnd {
        ~HelperEnd() { rend::HelperDraw::Destroy(); }
    } helperEnd;
    Scene::PrepareFrame();
    ASSERT_TRUE(scene->AreShadowsDrawn());
    auto debugCommands = [] {
        const u32 before = rend::MeshRenderer::GetCommandCount();
        Scene::DrawDebug();
        return rend::MeshRenderer::GetCommandCount() - before;
    };
    const u32 before = rend::MeshRenderer::GetCommandCount();
    const u32 plain = debugCommands();
    ASSERT_GE(plain, 1u);
    const rend::RenderCommand& first = rend::MeshRenderer::GetCommands()[before];
    EXPECT_EQ(first.type, u32(rend::CMD_PUSH_STATE));
    EXPECT_EQ(first.w[0].u, u32(rend::SK_BLEND));
    EXPECT_EQ(first.w[1].u, 2u);
    ShadowCVar fix("scene_fixCamera", "1");
    // The camera's frustum and eye, then the shadow frustum and eye in red.
    EXPECT_EQ(debugCommands(), plain + 4);
    const Vec3 eye = scene->GetShadowEye();
    EXPECT_TRUE(std::isfinite(eye.x + eye.y + eye.z));
    TearDownItems();
}

} // namespace

} // namespace zel::test
