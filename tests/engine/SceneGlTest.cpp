// A zoned scene on the OpenGL backend: zone A (red) with a window into zone B (green).
// From A facing the window both colours read back; with an occluder over the window B is
// not entered and only A's colour is drawn.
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
#include "rendersystem/VertexFormat.h"

namespace zel::test {

namespace {

// A quad in the plane z = const, positions only, both windings.
models::MeshDesc QuadMesh(float z, float x0, float y0, float x1, float y1)
{
    models::MeshDesc m;
    m.name = "wall";
    m.format = rend::VertexFormat::FromName("X");
    m.vertexSize = 12;
    m.vertexCount = 4;
    m.min = Vec3(x0, y0, z);
    m.max = Vec3(x1, y1, z);
    models::MeshStreamDesc s;
    s.stride = 12;
    const float corners[4][2] = {{x0, y1}, {x1, y1}, {x0, y0}, {x1, y0}};
    for (const auto& c : corners) {
        const float p[3] = {c[0], c[1], z};
        const u8* b = reinterpret_cast<const u8*>(p);
        s.bytes.insert(s.bytes.end(), b, b + sizeof(p));
    }
    m.streams.push_back(s);
    m.indices = {0, 1, 2, 2, 1, 3, 0, 2, 1, 1, 2, 3};
    return m;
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
                   const std::vector<scenefile::PortalDesc>& portals, const char* colour)
    {
        std::vector<std::pair<u32, std::vector<u8>>> chunks = {{MODEL_CHUNK_MESH, models::WriteMeshChunk(mesh)},
                                                               {SCENE_CHUNK_QUAD_TREE, scenefile::WriteQuadTreeChunk(tree)}};
        if (!portals.empty())
            chunks.push_back({SCENE_CHUNK_PORTALS, scenefile::WritePortalsChunk(portals)});
        const std::string base = m_dir.File(std::string("data/levels/gl/") + name);
        WriteFile(base + ".mdl", Bytes(models::WriteModelFile(chunks)));
        WriteFile(base + ".mdf", std::string("materials {\n material misc\\common3d {\n  param UserParam0_Float4 { default (") +
                                     colour + ") }\n }\n}\n");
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
                  portals, "1 0 0 1");
        WriteZone("b", QuadMesh(10, -20, -20, 20, 20), Zone("b", 1, b, Aabb(Vec3(-20, -20, 10), Vec3(20, 20, 10))), {},
                  "0 1 0 1");
        WriteFile(m_dir.File("data/levels/gl.map"), "zone levels/gl/a\nzone levels/gl/b\n");
        WriteFile(m_dir.File("DataSources.txt"), ShippedDataSources() + m_dir.File("data") + "\n");
        if (!FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()))
            return false;
        StartGl(128, 128);
        if (IsSkipped())
            return false;
        EXPECT_GT(rend::MaterialManager::Get()->LoadPatterns(), 0u);
        ModelManager::Create();
        Scene* scene = Scene::Create();
        LogCapture log(LOG_MASK_PROBLEMS);
        const bool loaded = scene->Load("levels/gl");
        for (const LogCapture::Line& line : log.Lines())
            ADD_FAILURE() << line.text;
        return loaded && scene->GetZoneCount() == 2;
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
        Scene::Render();
        rend::MeshRenderer::SwapCommandLists();
        std::thread job([] { rend::MeshRenderer::DrawAndPresent(); });
        job.join();
    }

    TempDir m_dir;
    std::unique_ptr<rend::Camera> m_camera;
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

} // namespace zel::test
