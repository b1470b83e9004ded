// A zoned scene on the OpenGL backend: zone A (red) with a window into zone B (green).
// From A facing the window both colours read back; with an occluder over the window B is
// not entered and only A's colour is drawn. A white wall drawn with the zones' own
// pattern keeps its ambient and sun under dynamic lights, each of which brightens only
// its own colour near it.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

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
#include "support/TestUtil.h"

namespace zel::test {

namespace {

// A quad in the plane z = const, both windings: positions only, or with a normal
// towards -z and texture coordinates (XNT1).
models::MeshDesc QuadMesh(float z, float x0, float y0, float x1, float y1, bool textured = false)
{
    models::MeshDesc m;
    m.name = "wall";
    m.format = rend::VertexFormat::FromName(textured ? "XNT1" : "X");
    m.vertexSize = textured ? 28 : 12;
    m.vertexCount = 4;
    m.min = Vec3(x0, y0, z);
    m.max = Vec3(x1, y1, z);
    models::MeshStreamDesc s;
    s.stride = m.vertexSize;
    const float corners[4][2] = {{x0, y1}, {x1, y1}, {x0, y0}, {x1, y0}};
    auto append = [&s](const void* p, size_t n) {
        const u8* b = static_cast<const u8*>(p);
        s.bytes.insert(s.bytes.end(), b, b + n);
    };
    for (const auto& c : corners) {
        const float p[3] = {c[0], c[1], z};
        append(p, sizeof(p));
        if (textured) {
            const i16 normal[4] = {0, 0, -32767, 0};
            const float uv[2] = {c[0] == x0 ? 0.0f : 1.0f, c[1] == y1 ? 0.0f : 1.0f};
            append(normal, sizeof(normal));
            append(uv, sizeof(uv));
        }
    }
    m.streams.push_back(s);
    m.indices = {0, 1, 2, 2, 1, 3, 0, 2, 1, 1, 2, 3};
    return m;
}

// A skin of one helper-shape material of a colour ("r g b a").
std::string ColourSkin(const char* colour)
{
    return std::string("materials {\n material misc\\common3d {\n  param UserParam0_Float4 { default (") + colour +
           ") }\n }\n}\n";
}

// A 2 x 2 white 24-bit TGA.
std::string WhiteTga()
{
    std::string t(18, '\0');
    t[2] = 2;  // uncompressed true colour
    t[12] = 2; // width
    t[14] = 2; // height
    t[16] = 24;
    return t + std::string(12, '\xFF');
}

scenefile::QuadTreeDesc Zone(const char* name, u32 index, const Aabb& box, const Aabb& geometry)
{
    scenefile::QuadTreeDesc t = scenefile::MakeBoxZone(name, index, box, {0});
    t.leaves[0].geometry = geometry;
    t.hullPlanes = scenefile::MakeBoxHull(box);
    return t;
}

class SceneGl : public GlRenderTest {
protected:
    void TearDown() override
    {
        m_camera.reset();
        Scene::Destroy();
        ModelManager::Destroy();
        FileServer::Get()->Shutdown();
        GlRenderTest::TearDown();
    }
    void WriteZone(const char* name, const models::MeshDesc& mesh, const scenefile::QuadTreeDesc& tree,
                   const std::vector<scenefile::PortalDesc>& portals, const std::string& skin)
    {
        std::vector<std::pair<u32, std::vector<u8>>> chunks = {{MODEL_CHUNK_MESH, models::WriteMeshChunk(mesh)},
                                                               {SCENE_CHUNK_QUAD_TREE, scenefile::WriteQuadTreeChunk(tree)}};
        if (!portals.empty())
            chunks.push_back({SCENE_CHUNK_PORTALS, scenefile::WritePortalsChunk(portals)});
        const std::string base = m_dir.File(std::string("data/levels/gl/") + name);
        WriteFile(base + ".mdl", Bytes(models::WriteModelFile(chunks)));
        WriteFile(base + ".mdf", skin);
    }
    // Loads the level "levels/gl" of the zones the map text lists.
    bool LoadLevel(const char* map, u32 zones)
    {
        WriteFile(m_dir.File("data/levels/gl.map"), map);
        WriteFile(m_dir.File("DataSources.txt"), ShippedDataSources() + m_dir.File("data") + "\n");
        if (!FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()))
            return false;
        StartGl(128, 128);
        if (IsSkipped())
            return false;
        EXPECT_GT(zel::test::LoadShippedPatterns(), 0u);
        ModelManager::Create();
        Scene* scene = Scene::Create();
        LogCapture log(LOG_MASK_PROBLEMS);
        const bool loaded = scene->Load("levels/gl");
        for (const LogCapture::Line& line : log.Lines())
            ADD_FAILURE() << line.text;
        return loaded && scene->GetZoneCount() == zones;
    }
    // Zone A (z -10 to 0) holds a red wall on the left and a window to B on the right;
    // zone B (z 0 to 20) a green wall across the whole view.
    bool Start(bool occluder)
    {
        std::vector<scenefile::PortalDesc> portals = {scenefile::MakeQuadPortalZ(0, 1, 0.0f, 0.5f, -2, 4, 2)};
        if (occluder)
            portals.push_back(scenefile::MakeQuadPortalZ(0, 0, -0.2f, 0, -3, 5, 3, true, 1));
        const Aabb a(Vec3(-20, -20, -10), Vec3(20, 20, 0));
        const Aabb b(Vec3(-20, -20, 0), Vec3(20, 20, 20));
        WriteZone("a", QuadMesh(-0.5f, -4, -2, -0.5f, 2), Zone("a", 0, a, Aabb(Vec3(-4, -2, -0.5f), Vec3(-0.5f, 2, -0.5f))),
                  portals, ColourSkin("1 0 0 1"));
        WriteZone("b", QuadMesh(10, -20, -20, 20, 20), Zone("b", 1, b, Aabb(Vec3(-20, -20, 10), Vec3(20, 20, 10))), {},
                  ColourSkin("0 1 0 1"));
        return LoadLevel("zone levels/gl/a\nzone levels/gl/b\n", 2);
    }
    // One zone of one leaf: a white wall at z = 0 across the whole view, drawn with the
    // zones' pattern and its default ambient and sun.
    bool StartLitWall()
    {
        const Aabb box(Vec3(-20, -20, -10), Vec3(20, 20, 20));
        WriteFile(m_dir.File("data/textures/gl/white.tga"), WhiteTga());
        WriteZone("w", QuadMesh(0, -4, -4, 4, 4, true), Zone("w", 0, box, Aabb(Vec3(-4, -4, 0), Vec3(4, 4, 0))), {},
                  "materials {\n material levels\\zone { param DiffuseSampler { sampler { texture textures\\gl\\white } } }\n}\n");
        return LoadLevel("zone levels/gl/w\n", 1);
    }
    // A frame with the projector of the texture at a place, looking along +z.
    void DrawFrameWithProjector(rend::Texture* texture, const Vec3& at, float fov)
    {
        m_projector = {texture, at, fov};
        DrawFrame();
        m_projector.texture = nullptr;
    }
    void DrawFrame()
    {
        rend::ResetMatrixStacks();
        if (!m_camera) {
            m_camera = std::make_unique<rend::Camera>(1.0f, 1.0f);
            m_camera->SetPosition({0, 0, -5});
            m_camera->SetTarget({0, 0, 10});
            m_camera->SetNearFar(0.1f, 100.0f);
        }
        m_camera->Apply();
        Scene::PrepareFrame();
        if (m_projector.texture)
            Scene::Get()->AddProjector(Matrix4(), m_projector.at, m_projector.fov, 1.0f, 0.1f, 20.0f,
                                       m_projector.texture);
        Scene::Render();
        rend::MeshRenderer::SwapCommandLists();
        std::thread job([] { rend::MeshRenderer::DrawAndPresent(); });
        job.join();
    }

    TempDir m_dir;
    std::unique_ptr<rend::Camera> m_camera;
    struct {
        rend::Texture* texture = nullptr;
        Vec3 at;
        float fov = 0.0f;
    } m_projector;
};

constexpr u32 RED = 0xFFFF0000u;
constexpr u32 GREEN = 0xFF00FF00u;

} // namespace

TEST_F(SceneGl, ThroughTheWindowTheNextZoneShows)
{
    if (!Start(false))
        return;
    DrawFrame();
    EXPECT_EQ(Scene::Get()->GetCameraZone(), 0);
    EXPECT_EQ(Pixel(20, 64), RED) << std::hex << Pixel(20, 64);
    EXPECT_EQ(Pixel(110, 64), GREEN) << std::hex << Pixel(110, 64);
}

TEST_F(SceneGl, AnOccluderOverTheWindowHidesTheNextZone)
{
    if (!Start(true))
        return;
    DrawFrame();
    EXPECT_EQ(Pixel(20, 64), RED) << std::hex << Pixel(20, 64);
    const u32 behind = Pixel(110, 64);
    EXPECT_NE(behind, GREEN) << "zone B is not drawn";
    EXPECT_NE(behind, RED);
}

TEST_F(SceneGl, DynamicLightsBrightenALitLeafOverItsAmbientAndSun)
{
    if (!StartLitWall())
        return;
    auto channel = [](u32 argb, int c) { return int((argb >> (16 - 8 * c)) & 0xFF); };
    DrawFrame();
    // Ambient 0.4 and the sun's 0.6 from the default direction: 0.587 on a face toward -z.
    const u32 unlit = Pixel(64, 64);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(channel(unlit, c), (0.4 + 0.6 * 0.587) * 255.0, 4.0) << std::hex << unlit;
    EXPECT_EQ(Pixel(29, 29), unlit);

    // One light per quadrant, half a metre in front of the wall: red, green, blue, red
    // (one per slot of the leaf), each with a white second colour that must not show.
    // The screen's 128 pixels span 5.46 m of the wall, so 1.5 m lies 35 pixels off centre.
    const struct {
        Vec3 at;
        u32 colour;
        int x, y;
    } lights[] = {{{-1.5f, 1.5f, -0.5f}, 0xFFFF0000u, 29, 29},
                  {{1.5f, 1.5f, -0.5f}, 0xFF00FF00u, 99, 29},
                  {{-1.5f, -1.5f, -0.5f}, 0xFF0000FFu, 29, 99},
                  {{1.5f, -1.5f, -0.5f}, 0xFFFF0000u, 99, 99}};
    Scene* scene = Scene::Get();
    std::vector<u16> added;
    for (const auto& l : lights) {
        SceneLightDesc d;
        d.position = l.at;
        d.innerRadius = 0.6f;
        d.outerRadius = 1.2f;
        d.color = l.colour;
        d.color2 = 0xFFFFFFFFu;
        added.push_back(scene->AddLight(d));
    }
    DrawFrame();
    const u32 centre = Pixel(64, 64);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(channel(centre, c), channel(unlit, c), 1) << "beyond every light: ambient and sun only";
    for (size_t i = 0; i < std::size(lights); ++i) {
        const u32 lit = Pixel(lights[i].x, lights[i].y);
        for (int c = 0; c < 3; ++c) {
            if (channel(lights[i].colour, c) != 0)
                EXPECT_GT(channel(lit, c), channel(unlit, c) + 40) << "light " << i << std::hex << " " << lit;
            else
                EXPECT_NEAR(channel(lit, c), channel(unlit, c), 1) << "light " << i << std::hex << " " << lit;
        }
    }

    // Without its lights the leaf draws as before.
    for (u16 light : added)
        scene->RemoveLight(light);
    DrawFrame();
    EXPECT_EQ(Pixel(29, 29), unlit);
}

TEST_F(SceneGl, AProjectorLightsTheLeafInsideItsConeOnly)
{
    if (!StartLitWall())
        return;
    auto channel = [](u32 argb, int c) { return int((argb >> (16 - 8 * c)) & 0xFF); };
    DrawFrame();
    const u32 unlit = Pixel(64, 64);
    rend::Texture* white = rend::TextureManager::LoadTexture("textures/gl/white", 2);
    ASSERT_NE(white, nullptr);
    white->AddRef();
    // From 3 m in front of the wall, a cone of 0.4 rad: 0.6 m either side of the centre,
    // about 14 pixels.
    DrawFrameWithProjector(white, Vec3(0, 0, -3), 0.4f);
    const u32 inside = Pixel(64, 64);
    for (int c = 0; c < 3; ++c)
        EXPECT_GT(channel(inside, c), channel(unlit, c) + 40) << std::hex << inside;
    for (const auto& [x, y] : {std::pair{64, 100}, {29, 29}, {100, 64}})
        EXPECT_EQ(Pixel(x, y), unlit) << "outside the cone " << x << "," << y;
    // The next frame without it draws as before.
    DrawFrame();
    EXPECT_EQ(Pixel(64, 64), unlit);
    white->Release();
}

} // namespace zel::test
