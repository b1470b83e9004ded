// Models on the OpenGL backend: the generated default model and a mesh file with an extra
// stream load into the driver's buffers as they do on the null device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "engine/ModelTestUtil.h"
#include "platform/gfx/GfxDevice.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "support/TestUtil.h"

namespace zel::test {

extern bool g_openGlStarted; // RenderEntityGlTest.cpp

namespace {

bool g_glStarted = false;

class ModelGlTest : public RenderTestBase {
protected:
    void TearDown() override
    {
        ModelManager::Destroy();
        FileServer::Get()->Shutdown();
        RenderTestBase::TearDown();
    }
    void StartGl()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        g_glStarted = true;
        std::unique_ptr<gfx::IGfxSystem> system = gfx::CreateSystem(gfx::Backend::OpenGL);
        if (!system)
            ZEL_SKIP_UNAVAILABLE() << "no OpenGL 4.5 core context with the offscreen video driver";
        ASSERT_TRUE(rend::InitWith(std::move(system)));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 64, 64, false));
    }
    TempDir m_dir;
};

} // namespace

TEST_F(ModelGlTest, ModelsLoadIntoTheDriversBuffers)
{
    models::MeshDesc mesh = models::MakeBoxMesh("box", Vec3(0, 0, 0), Vec3(1, 1, 1), 0);
    mesh.streams.push_back(mesh.streams[0]);
    WriteFile(m_dir.File("data/models/two.mdl"), Bytes(models::WriteModelFile({{MODEL_CHUNK_MESH, models::WriteMeshChunk(mesh)}})));
    WriteFile(m_dir.File("data/models/two.mdf"), "materials { material misc\\common3d { } }\n");
    WriteFile(m_dir.File("DataSources.txt"), ShippedDataSources() + m_dir.File("data") + "\n");
    ASSERT_TRUE(FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()));
    StartGl();
    if (IsSkipped())
        return;
    ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
    LogCapture log(LOG_MASK_PROBLEMS);
    ModelManager* manager = ModelManager::Create();
    RenderModel* fallback = manager->GetDefaultModel();
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->GetMesh(0).geometry->GetIndicesInUse(), 36u);
    RenderModel* two = manager->LoadModel("models/two");
    ASSERT_NE(two, fallback);
    EXPECT_EQ(two->GetMesh(0).geometry->GetRangeCount(), 2u);
    EXPECT_EQ(two->GetMesh(0).geometry->GetVerticesInUse(), 8u);
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
}

} // namespace zel::test

// The software OpenGL driver keeps blocks for the life of the process that its own
// generated code allocated: a process that started it skips the leak check (each test
// runs in a process of its own under ctest).
extern "C" int __lsan_is_turned_off()
{
    return zel::test::g_glStarted || zel::test::g_openGlStarted ? 1 : 0;
}
