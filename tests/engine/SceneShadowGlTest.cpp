// The sun's shadow on the OpenGL backend: a white ground zone (the zones' pattern) under a
// floating square drawn through a render entity (the models' pattern) that casts. The
// ground where the sun's ray through the square lands reads darker than with shadows
// off, and turning the light moves the dark patch.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "engine/ModelManager.h"
#include "engine/ModelTestUtil.h"
#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "engine/SceneFileWriter.h"
#include "kernel/CVar.h"
#include "rendersystem/Camera.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/VertexFormat.h"
#include "support/TestUtil.h"

namespace zel::test {

namespace {

// A horizontal square at height y, normal up, both windings (XNT1).
models::MeshDesc ShadowGlFloor(float y, float half)
{
    models::MeshDesc m;
    m.name = "floor";
    m.format = rend::VertexFormat::FromName("XNT1");
    // Each vertex takes 28 bytes: 12 for the float position, 8 for the four i16 of the normal and
    // 8 for the two float texture coordinates. The loop below must append them in that order, and
    // the stream's stride must match.
    m.vertexSize = 28;
    m.vertexCount = 4;
    m.min = Vec3(-half, y, -half);
    m.max = Vec3(half, y, half);
    models::MeshStreamDesc s;
    s.stride = 28;
    const float corners[4][2] = {{-half, half}, {half, half}, {-half, -half}, {half, -half}};
    for (const auto& c : corners) {
        const float p[3] = {c[0], y, c[1]};
        // 32767 is the largest i16, so the normal points straight up at full length.
        const i16 normal[4] = {0, 32767, 0, 0};
        const float uv[2] = {c[0] > 0 ? 1.0f : 0.0f, c[1] > 0 ? 0.0f : 1.0f};
        for (const auto& [ptr, n] : {std::pair<const void*, size_t>{p, sizeof(p)}, {normal, sizeof(normal)},
                                     {uv, sizeof(uv)}}) {
            const u8* b = static_cast<const u8*>(ptr);
            s.bytes.insert(s.bytes.end(), b, b + n);
        }
    }
    m.streams.push_back(s);
    // The last two triangles repeat the first two with two corners swapped, so the square has a
    // face in both directions whichever winding is culled.
    m.indices = {0, 1, 2, 2, 1, 3, 0, 2, 1, 1, 2, 3};
    return m;
}

// A 2 x 2 white 24-bit TGA.
std::string ShadowGlWhiteTga()
{
    // The 18 zero bytes are the TGA header. Only the image type (2, uncompressed true colour), the
    // low bytes of width and height and the bit depth need setting. The pixels are 2 * 2 * 3 = 12
    // bytes of 0xFF.
    std::string t(18, '\0');
    t[2] = 2;
    t[12] = 2;
    t[14] = 2;
    t[16] = 24;
    return t + std::string(12, '\xFF');
}

// Start builds the level and the caster, DrawFrame renders one frame, and Brightness reads that
// frame back. The square's height of 2 is repeated in the item bounds, the bone matrix, ShadowSpot
// and the test, so all of them must change together.
class SceneShadowGl : public GlRenderTest {
protected:
    void TearDown() override
    {
        // The entity goes before the model it was given. Release then gives back the reference
        // taken in Start, before the owning pointer deletes the model. The null check covers a
        // Start that returned before making one.
        m_entity.reset();
        if (m_model)
            m_model->Release();
        m_modelOwner.reset();
        m_camera.reset();
        Scene::Destroy();
        rend::HelperDraw::Destroy();
        ModelManager::Destroy();
        FileServer::Get()->Shutdown();
        // Console variables outlive the fixture, so their default texts are put back to keep this
        // test's light and shadow settings out of later tests.
        for (const char* name : {"g_drawShadows", "g_lightDir", "g_lightDirVert"})
            CVar::Find(name)->SetText(CVar::Find(name)->GetDefaultText());
        GlRenderTest::TearDown();
    }
    // Returns false both when the GL test is skipped and when loading fails; the caller tells the
    // two apart with IsSkipped.
    bool Start()
    {
        const std::string data = m_dir.File("data/");
        WriteFile(data + "textures/gl/white.tga", ShadowGlWhiteTga());
        const Aabb box(Vec3(-50, -10, -50), Vec3(50, 40, 50));
        scenefile::QuadTreeDesc zone = scenefile::MakeBoxZone("ground", 0, box, {0});
        // The flat bounds match the ground mesh, which has a half size of 20 at height 0.
        zone.leaves[0].geometry = Aabb(Vec3(-20, 0, -20), Vec3(20, 0, 20));
        WriteFile(data + "levels/gl/ground.mdl",
                  Bytes(models::WriteModelFile({{MODEL_CHUNK_MESH, models::WriteMeshChunk(ShadowGlFloor(0, 20))},
                                                {SCENE_CHUNK_QUAD_TREE, scenefile::WriteQuadTreeChunk(zone)}})));
        // Ground and square sample the same white texture, so brightness differences do not come
        // from the texture.
        const std::string white = "  param DiffuseSampler { sampler { texture textures\\gl\\white } }\n";
        WriteFile(data + "levels/gl/ground.mdf", "materials {\n material levels\\zone {\n" + white + " }\n}\n");
        WriteFile(data + "levels/gl.map", "zone levels/gl/ground\n");
        models::SkeletonDesc skeleton;
        skeleton.bones.push_back(models::MakeBone("root", -1));
        // The square is modelled at height 0; the bone matrix in DrawFrame lifts it to 2.
        WriteFile(data + "models/gl/square.mdl",
                  Bytes(models::WriteModelFile({{MODEL_CHUNK_MESH, models::WriteMeshChunk(ShadowGlFloor(0, 1))},
                                                {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}})));
        WriteFile(data + "models/gl/square.mdf", "materials {\n material models\\standard {\n" + white + " }\n}\n");
        WriteFile(m_dir.File("DataSources.txt"), ShippedDataSources() + m_dir.File("data") + "\n");
        if (!FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()))
            return false;
        StartGl(160, 120);
        if (IsSkipped())
            return false;
        EXPECT_GT(zel::test::LoadShippedPatterns(), 0u);
        rend::MeshRenderer::CreateDynamicTargets(false, true);
        EXPECT_TRUE(rend::HelperDraw::Create());
        ModelManager::Create();
        Scene* scene = Scene::Create();
        LogCapture log(LOG_MASK_PROBLEMS);
        const bool loaded = scene->Load("levels/gl");
        m_modelOwner = std::make_unique<RenderModel>();
        m_model = m_modelOwner.get();
        m_model->AddRef();
        const bool modelLoaded = m_model->Load("models/gl/square");
        // Any problem logged while the level or the model loads fails the test, even if both loads
        // report success.
        for (const LogCapture::Line& line : log.Lines())
            ADD_FAILURE() << line.text;
        if (!loaded || !modelLoaded)
            return false;
        m_entity = std::make_unique<RenderEntity>();
        m_entity->SetModel(m_model, 0);
        const i32 item = scene->AddItem(m_entity.get(), m_entity.get(), true);
        // The bounds enclose the square where it is drawn, at height 2, with 0.05 of slack above
        // and below because the mesh itself is flat.
        scene->UpdateItem(item, Aabb(Vec3(-1, 1.95f, -1), Vec3(1, 2.05f, 1)));
        // The 4:3 aspect matches the 160 x 120 target.
        m_camera = std::make_unique<rend::Camera>(4.0f / 3.0f, 0.9f);
        m_camera->SetPosition({0, 14, -9});
        m_camera->SetTarget({0, 0, 1});
        m_camera->SetNearFar(0.5f, 200.0f);
        return true;
    }
    void DrawFrame()
    {
        rend::ResetMatrixStacks();
        m_camera->Apply();
        Scene::PrepareFrame();
        Scene::Render();
        Matrix4 bone;
        bone.SetTranslation(Vec3(0, 2, 0));
        m_entity->Draw(&bone, 1, 1.0f);
        rend::HelperDraw::Upload();
        rend::MeshRenderer::SwapCommandLists();
        // The swap hands over the recorded commands before the thread draws them. Joining it
        // ensures the frame is finished before Brightness reads pixels.
        std::thread job([] { rend::MeshRenderer::DrawAndPresent(); });
        job.join();
    }
    // The mean brightness (r + g + b) of the 5 x 5 pixels around where the world point shows.
    float Brightness(const Vec3& world)
    {
        const Vec3 p = [&] {
            const Matrix4 m = m_camera->GetCachedViewMatrix() * m_camera->GetProjectionMatrix();
            // The point is multiplied as a row vector, so the translation sits in elements 12 to
            // 15. Dividing by w gives coordinates from -1 to 1 across the view.
            const float x = world.x * m.m[0] + world.y * m.m[4] + world.z * m.m[8] + m.m[12];
            const float y = world.x * m.m[1] + world.y * m.m[5] + world.z * m.m[9] + m.m[13];
            const float w = world.x * m.m[3] + world.y * m.m[7] + world.z * m.m[11] + m.m[15];
            return Vec3(x / w, y / w, 0);
        }();
        // The factors 160 and 120 must match the size given to StartGl. Pixel rows count
        // downwards, so y is flipped: (0.5, 0.5) lands on pixel (120, 30).
        const int px = int((p.x * 0.5f + 0.5f) * 160.0f);
        const int py = int((0.5f - p.y * 0.5f) * 120.0f);
        float sum = 0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const u32 c = Pixel(px + dx, py + dy);
                sum += float((c >> 16) & 0xFF) + float((c >> 8) & 0xFF) + float(c & 0xFF);
            }
        // The result runs from 0 to 765, the sum of three full channels.
        return sum / 25.0f;
    }
    // Where the sun's ray through the square's centre meets the ground.
    static Vec3 ShadowSpot()
    {
        // The light direction must point downwards. The ray is followed until it has dropped 2
        // units: a direction of (0.6, -0.8, 0) is scaled by 2.5 and reaches the ground at (1.5, 0,
        // 0).
        const Vec3 l = Scene::ComputeLightDirection();
        return Vec3(0, 2, 0) + l * (2.0f / -l.y);
    }

    TempDir m_dir;
    std::unique_ptr<RenderModel> m_modelOwner;
    RenderModel* m_model = nullptr;
    std::unique_ptr<RenderEntity> m_entity;
    std::unique_ptr<rend::Camera> m_camera;
};

} // namespace

// Three frames are compared: shadows off as the baseline, shadows on, and shadows on with the
// light turned. The limits are fractions of the baseline, so they do not depend on the exact light
// level.
TEST_F(SceneShadowGl, TheCasterDarkensTheGroundWhereTheSunFallsAndFollowsTheLight)
{
    if (!Start()) {
        if (!IsSkipped())
            FAIL() << "the level did not load";
        return;
    }
    CVar* shadows = CVar::Find("g_drawShadows");
    CVar* azimuth = CVar::Find("g_lightDir");
    shadows->SetText("0");
    DrawFrame();
    const Vec3 spot = ShadowSpot();
    const float plain = Brightness(spot);
    const Vec3 top(0, 2, 0);
    const float casterPlain = Brightness(top);
    // On a nearly black ground the ratios below would prove nothing, so the test stops here.
    ASSERT_GT(plain, 60.0f) << "the ground is lit";

    shadows->SetText("2");
    // Start created the targets before the shadow setting was changed, so they are created again
    // before the next frame.
    rend::MeshRenderer::CreateDynamicTargets(false, true);
    DrawFrame();
    ASSERT_TRUE(Scene::Get()->AreShadowsDrawn());
    const float shadowed = Brightness(spot);
    EXPECT_LT(shadowed, plain * 0.8f) << "the patch under the square";
    // Parallel rays cast a patch as large as the square, reaching 1 unit from its centre. An
    // offset of 3.5 on both axes is therefore well outside it.
    const float beside = Brightness(spot + Vec3(-3.5f, 0, 3.5f));
    EXPECT_GT(beside, plain * 0.9f) << "the ground beside the patch keeps its light";
    EXPECT_GT(Brightness(top), casterPlain * 0.9f) << "the lit face of the caster does not shadow itself";

    azimuth->SetText("200");
    DrawFrame();
    // ShadowSpot is computed again from the turned light, while spot still holds the old place for
    // the last check.
    const Vec3 moved = ShadowSpot();
    EXPECT_LT(Brightness(moved), plain * 0.8f) << "the patch moved with the light";
    EXPECT_GT(Brightness(spot), plain * 0.9f) << "and left its old place";
}

} // namespace zel::test
