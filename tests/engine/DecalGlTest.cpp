// Static decals on the OpenGL backend: a white wall zone with decal geometry. A black
// decal 2 m across darkens the pixels inside its square and no others; a skid mark
// across the wall darkens the wall along its path.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "engine/DecalTestUtil.h"
#include "engine/ModelManager.h"
#include "engine/ModelTestUtil.h"
#include "engine/Scene.h"
#include "engine/SceneFileWriter.h"
#include "rendersystem/Camera.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "rendersystem/VertexFormat.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

namespace zel::test {

namespace {

// A 2 x 2 24-bit TGA of one grey level.
std::string GreyTga(char level)
{
    // An uncompressed true-colour TGA has image type 2 at byte 2, the low bytes of width and
    // height at 12 and 14, and the bits per pixel at 16. Four pixels of three bytes make the 12
    // bytes appended after the 18-byte header.
    std::string t(18, '\0');
    t[2] = 2;
    t[12] = 2;
    t[14] = 2;
    t[16] = 24;
    return t + std::string(12, level);
}

// The wall at z = 0 facing -z, 8 x 8 m, textured XNT1 for the zone pattern.
models::MeshDesc DecalWallMesh()
{
    models::MeshDesc m;
    m.name = "wall";
    m.format = rend::VertexFormat::FromName("XNT1");
    m.vertexSize = 28;
    m.vertexCount = 4;
    m.min = Vec3(-4, -4, 0);
    m.max = Vec3(4, 4, 0);
    models::MeshStreamDesc s;
    s.stride = 28;
    const float corners[4][2] = {{-4, 4}, {4, 4}, {-4, -4}, {4, -4}};
    for (const auto& c : corners) {
        const float p[3] = {c[0], c[1], 0.0f};
        const i16 normal[4] = {0, 0, -32767, 0};
        const float uv[2] = {c[0] < 0 ? 0.0f : 1.0f, c[1] > 0 ? 0.0f : 1.0f};
        // The three parts must be appended in this order and at these sizes, 12 + 8 + 8, to fill
        // the 28-byte stride declared above.
        const u8* b = reinterpret_cast<const u8*>(p);
        s.bytes.insert(s.bytes.end(), b, b + 12);
        b = reinterpret_cast<const u8*>(normal);
        s.bytes.insert(s.bytes.end(), b, b + 8);
        b = reinterpret_cast<const u8*>(uv);
        s.bytes.insert(s.bytes.end(), b, b + 8);
    }
    m.streams.push_back(s);
    // The same two triangles appear twice with opposite winding, so the wall shows whichever side
    // the renderer culls.
    m.indices = {0, 1, 2, 2, 1, 3, 0, 2, 1, 1, 2, 3};
    return m;
}

// Each test calls Start, returns at once if that gives false, and draws one frame as the
// undecalled reference before it adds anything to the scene. The files live in a temporary
// directory, and the pixel checks depend on the 128 x 128 target and on the camera set up in
// DrawFrame.
class DecalGl : public GlRenderTest {
protected:
    void TearDown() override
    {
        // This runs even when Start gave up halfway. The objects go roughly in reverse order of
        // creation, with the base class's teardown last.
        m_camera.reset();
        DecalsSystem::Destroy();
        Scene::Destroy();
        ModelManager::Destroy();
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        GlRenderTest::TearDown();
    }
    bool Start()
    {
        // The zone's box holds both the camera at z = -5 and the wall at z = 0. The leaf's
        // geometry box is narrowed to the wall below.
        const Aabb box(Vec3(-20, -20, -10), Vec3(20, 20, 20));
        WriteFile(m_dir.File("data/textures/gl/white.tga"), GreyTga('\xFF'));
        WriteFile(m_dir.File("data/textures/gl/black.tga"), GreyTga('\0'));
        // The wall's clip copy: two XNpTn triangles facing -z.
        TestDecalMesh clip;
        clip.AddTriangle(Vec3(-4, 4, 0), Vec3(4, 4, 0), Vec3(-4, -4, 0), Vec3(0, 0, -1));
        clip.AddTriangle(Vec3(-4, -4, 0), Vec3(4, 4, 0), Vec3(4, -4, 0), Vec3(0, 0, -1));
        models::DecalDesc decals;
        // The record must agree with the clip mesh: 20 bytes a vertex (position 12, packed normal
        // 4, lightmap coordinate 4) and two triangles. The squared radius comes to about 35.6,
        // from a centre such as (-4/3, 4/3) to the far corner (4, 4).
        decals.records.push_back({DECAL_FORMAT_XNPTN, 20, 2, clip.Get()->maxRadiusSq, 0, 0, 0});
        decals.vertices = clip.vertices;
        decals.indices = clip.indices;
        decals.centres = clip.centres;
        scenefile::QuadTreeDesc tree = scenefile::MakeBoxZone("w", 0, box, {0});
        tree.leaves[0].geometry = Aabb(Vec3(-4, -4, 0), Vec3(4, 4, 0));
        tree.hullPlanes = scenefile::MakeBoxHull(box);
        tree.lightmaps = {"textures/misc/white_lightmap"};
        tree.leaves[0].batches.push_back({0, 0, 0, 2, clip.Get()->maxRadiusSq, 0});
        // One model file carries the wall twice: the mesh that is drawn and the geometry that
        // decals are cut from. Both must describe the same square.
        const std::vector<std::pair<u32, std::vector<u8>>> chunks = {
            {MODEL_CHUNK_MESH, models::WriteMeshChunk(DecalWallMesh())},
            {MODEL_CHUNK_DECAL_GEOMETRY, models::WriteDecalChunk(decals)},
            {SCENE_CHUNK_QUAD_TREE, scenefile::WriteQuadTreeChunk(tree)}};
        WriteFile(m_dir.File("data/levels/gl/w.mdl"), Bytes(models::WriteModelFile(chunks)));
        WriteFile(m_dir.File("data/levels/gl/w.mdf"),
                  "materials {\n material levels\\zone { param DiffuseSampler { sampler { texture textures\\gl\\white } } }\n}\n");
        WriteFile(m_dir.File("data/levels/gl.map"), "zone levels/gl/w\n");
        // The shipped sources stay in the list because the patterns and decals.lua come from them;
        // the test's directory adds the level and its textures.
        WriteFile(m_dir.File("DataSources.txt"), ShippedDataSources() + m_dir.File("data") + "\n");
        if (!FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()))
            return false;
        StartGl(128, 128);
        if (IsSkipped())
            return false;
        EXPECT_GT(zel::test::LoadShippedPatterns(), 0u);
        EXPECT_TRUE(ScriptServer::Get()->Initialize());
        ModelManager::Create();
        Scene* scene = Scene::Create();
        if (!scene->Load("levels/gl") || scene->GetZoneCount() != 1)
            return false;
        EXPECT_TRUE(DecalsSystem::Create()->Init()); // the shipped decals.lua
        return true;
    }
    void DrawFrame()
    {
        rend::ResetMatrixStacks();
        if (!m_camera) {
            // A field of view of 1 radian from 5 m away spans 2 * 5 * tan(0.5) = 5.46 m of wall,
            // or about 23.4 pixels a metre. Changing the position or the angle moves every pixel
            // the tests look at.
            m_camera = std::make_unique<rend::Camera>(1.0f, 1.0f);
            m_camera->SetPosition({0, 0, -5});
            m_camera->SetTarget({0, 0, 10});
            m_camera->SetNearFar(0.1f, 100.0f);
        }
        m_camera->Apply();
        Scene::PrepareFrame();
        Scene::Render();
        DecalsSystem::Get()->Render();
        rend::MeshRenderer::SwapCommandLists();
        // Drawing happens on a second thread, after the swap has handed over what was queued
        // above. The join keeps DrawFrame from returning before that thread is done, so a test
        // reads pixels of a finished frame.
        std::thread job([] { rend::MeshRenderer::DrawAndPresent(); });
        job.join();
    }
    // The sum of red, green and blue, 0 to 765; alpha is ignored.
    static int Brightness(u32 argb) { return int((argb >> 16) & 0xFF) + int((argb >> 8) & 0xFF) + int(argb & 0xFF); }

    TempDir m_dir;
    std::unique_ptr<rend::Camera> m_camera;
};

} // namespace

TEST_F(DecalGl, ADecalDarkensItsSquareOnly)
{
    if (!Start())
        return;
    DrawFrame();
    const u32 plain = Pixel(64, 64);
    const int lit = Brightness(plain);
    ASSERT_GT(lit, 300) << std::hex << plain;
    // Black, 2 m across at the wall's centre; the screen's 128 pixels span 5.46 m.
    rend::Texture* black = rend::TextureManager::LoadTexture("textures/gl/black", 2);
    ASSERT_NE(black, nullptr);
    // The request holds a plain pointer, so the test keeps its own reference until the Release at
    // the end.
    black->AddRef();
    DecalRequest request;
    request.name = "no such type"; // the whole texture
    request.diffuseTexture = black;
    Scene::Get()->AddDecal(Vec3(0, 0, 0), Vec3(0, 0, -1), Vec3(1, 0, 0), 1.0f, &request);
    DrawFrame();
    DrawFrame();
    EXPECT_LT(Brightness(Pixel(64, 64)), lit / 4) << std::hex << Pixel(64, 64);
    // The decal reaches 23.4 pixels from the centre, columns and rows 41 to 87. This pixel is 14
    // off both ways, so inside; the four below are 44 off along one axis, about 1.9 m, and must
    // match the first frame exactly.
    EXPECT_LT(Brightness(Pixel(50, 78)), lit / 4);
    for (const auto& p : {std::pair{64, 20}, std::pair{20, 64}, std::pair{108, 64}, std::pair{64, 108}})
        EXPECT_EQ(Pixel(p.first, p.second), plain) << p.first << "," << p.second;
    DecalStats s;
    DecalsSystem::Get()->GetStats(s);
    // One decal on one zone makes one range, and the second frame adds no other.
    EXPECT_EQ(s.storedRanges, 1u);
    EXPECT_GE(s.rangesDrawn, 1u);
    black->Release();
}

TEST_F(DecalGl, ASkidMarkDarkensItsPath)
{
    if (!Start())
        return;
    DrawFrame();
    const int lit = Brightness(Pixel(64, 64));
    Scene* scene = Scene::Get();
    // Across the wall from left to right at y 0, 0.6 m wide; the mark fades in over its
    // first 3.3 m, so its right end is dark.
    const Vec3 normal(0, 0, -1), right(1, 0, 0);
    const i32 t = scene->BeginSkidMark(Vec3(-3, 0, 0), normal, right, 0.6f, "skidMark1");
    ASSERT_GE(t, 0);
    for (int i = 1; i <= 6; ++i)
        scene->AddSkidMarkPoint(t, Vec3(-3.0f + float(i), 0, 0), normal, right, false);
    scene->EndSkidMark(t);
    DrawFrame();
    DrawFrame();
    // Forty pixels right of the centre is x = 1.7, which is 4.7 m from the start and so past the
    // fade-in. The row 30 checked below lies about 1.45 m above a mark that reaches only 0.3 m
    // from its middle.
    const int onPath = Brightness(Pixel(64 + 40, 64));
    EXPECT_LT(onPath, lit - 60) << std::hex << Pixel(104, 64);
    EXPECT_EQ(Brightness(Pixel(104, 30)), lit); // above the mark
}

} // namespace zel::test
