// The shipped post-effect script on the OpenGL backend: a white square on black bleeds
// light into the black around it through the bloom, and with g_drawPostEffects 0 the
// frame around it stays black. A colour-remap bake writes the script's grade as a volume
// below the user folder, which then loads by its name and grades the frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/PostEffects.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/SystemPaths.h"
#include "platform/gfx/ImageFile.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderState.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

namespace zel::test {

namespace {

class PostEffectsGl : public GlRenderTest {
protected:
    void TearDown() override
    {
        PostEffectsManager::Shutdown();
        rend::HelperDraw::Destroy();
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        CVar::Find("g_drawPostEffects")->SetText("1");
        GlRenderTest::TearDown();
    }
    void DrawFrame()
    {
        rend::ResetMatrixStacks();
        rend::MeshRenderer::SetupFrameConstants();
        // Identity view and projection: clip space, pixels 56 to 72 of the 128 x 128 frame.
        rend::HelperDraw::SolidBox(Vec3(-0.125f, -0.125f, 0.4f), Vec3(0.125f, 0.125f, 0.6f), Matrix4(), 0xFFFFFFFFu,
                                   1.0f);
        if (PostEffectsManager::IsEnabled())
            PostEffectsManager::Apply();
        rend::MeshRenderer::SwapCommandLists();
        std::thread job([] { rend::MeshRenderer::DrawAndPresent(); });
        job.join();
    }
    static u32 Red(u32 p) { return (p >> 16) & 0xFF; }

    TempDir m_dir;
};

} // namespace

TEST_F(PostEffectsGl, ABrightSquareBleedsIntoItsSurroundings)
{
    WriteFile(m_dir.File("DataSources.txt"), ShippedDataSources());
    ASSERT_TRUE(FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()));
    StartGl(128, 128);
    if (IsSkipped())
        return;
    ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
    ASSERT_TRUE(ScriptServer::Get()->Initialize());
    ASSERT_TRUE(rend::HelperDraw::Create());
    {
        LogCapture log(LOG_MASK_PROBLEMS);
        PostEffectsManager::Init();
        for (const LogCapture::Line& line : log.Lines())
            ADD_FAILURE() << line.text;
    }
    ASSERT_TRUE(PostEffectsManager::IsInitialized());

    DrawFrame();
    DrawFrame(); // the targets hold a drawn frame
    EXPECT_GT(Red(Pixel(64, 64)), 200u) << "the square";
    const u32 near = Red(Pixel(64, 74));
    EXPECT_GT(near, 8u) << "the bloom two pixels below the square";
    // The identity colour remap returns a colour within the filter's rounding.
    EXPECT_LE(Red(Pixel(8, 8)), 2u) << "far away";

    CVar::Find("g_drawPostEffects")->SetText("0");
    DrawFrame();
    EXPECT_GT(Red(Pixel(64, 64)), 200u);
    EXPECT_EQ(Red(Pixel(64, 74)), 0u) << "no bloom without the post effects";
}

namespace {

// The A8R8G8B8 texel (x, y, z) of a 32 x 32 x 32 volume image.
u32 PostFxVolumeTexel(const gfx::DdsImage& image, u32 x, u32 y, u32 z)
{
    const u8* p = image.surfaces[0].data() + ((size_t(z) * 32 + y) * 32 + x) * 4;
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

} // namespace

TEST_F(PostEffectsGl, TheRemapBakeWritesTheGradeAsAVolumeThatLoadsByName)
{
    ::setenv("XDG_DOCUMENTS_DIR", m_dir.File("docs").c_str(), 1);
    InitSystemPaths();
    std::filesystem::create_directories(GetSystemPaths().userFolder.CStr());
    // The user folder is a data source here, as for a modder baking a level's remap.
    WriteFile(m_dir.File("DataSources.txt"), std::string(GetSystemPaths().userFolder.CStr()) + "\n" + ShippedDataSources());
    ASSERT_TRUE(FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()));
    StartGl(256, 192); // the table takes the back buffer's top 256 x 160 pixels
    if (IsSkipped())
        return;
    ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
    ASSERT_TRUE(ScriptServer::Get()->Initialize());
    ASSERT_TRUE(rend::HelperDraw::Create());
    PostEffectsManager::Init();
    ASSERT_TRUE(PostEffectsManager::IsInitialized());
    ASSERT_TRUE(ScriptServer::Get()->RunString("PostEffects.gradeTint = { 1.0, 0.5, 0.25 }", "test"));

    {
        LogCapture log;
        PostEffectsManager::RequestRemapTexture("baked_remap.dds");
        EXPECT_TRUE(PostEffectsManager::IsRemapRequested());
        DrawFrame();
        EXPECT_FALSE(PostEffectsManager::IsRemapRequested());
        EXPECT_TRUE(log.Contains(LOG_INFO, "Remap texture successfully write to")) << "the bake's line";
    }
    const std::string written = std::string(GetSystemPaths().userFolder.CStr()) + "/baked_remap.dds";
    const std::string bytes = ReadFile(written);
    gfx::DdsImage image;
    ASSERT_TRUE(gfx::ReadDds(bytes.data(), bytes.size(), image));
    EXPECT_EQ(image.info.type, gfx::ResourceType::VolumeTexture);
    ASSERT_EQ(image.info.width, 32u);
    ASSERT_EQ(image.info.depth, 32u);
    // The table's colour (x, y, z) / 31 times the tint.
    struct Case {
        u32 x, y, z;
        u32 r, g, b;
    };
    const Case cases[] = {{0, 0, 0, 0, 0, 0}, {31, 31, 31, 255, 128, 64}, {16, 0, 0, 132, 0, 0}, {0, 31, 8, 0, 128, 16}};
    for (const Case& c : cases) {
        const u32 t = PostFxVolumeTexel(image, c.x, c.y, c.z);
        EXPECT_NEAR(double((t >> 16) & 0xFF), double(c.r), 3.0) << c.x << " " << c.y << " " << c.z;
        EXPECT_NEAR(double((t >> 8) & 0xFF), double(c.g), 3.0) << c.x << " " << c.y << " " << c.z;
        EXPECT_NEAR(double(t & 0xFF), double(c.b), 3.0) << c.x << " " << c.y << " " << c.z;
    }

    // The level loads it by its name: the white square takes the baked grade.
    ASSERT_TRUE(ScriptServer::Get()->RunString("PostEffects.SetRemapTexture('baked_remap')", "test"));
    DrawFrame();
    DrawFrame();
    const u32 square = Pixel(128, 96);
    EXPECT_GT((square >> 16) & 0xFF, 230u);
    EXPECT_NEAR(double((square >> 8) & 0xFF), 128.0, 16.0);
    EXPECT_NEAR(double(square & 0xFF), 64.0, 16.0);

    // Names that leave the user folder write nothing.
    {
        LogCapture log;
        PostEffectsManager::RequestRemapTexture("../escaped_remap.dds");
        DrawFrame();
        EXPECT_TRUE(log.Contains(LOG_ERROR, "")) << "the refusal";
    }
    EXPECT_FALSE(std::filesystem::exists(std::string(GetSystemPaths().userFolder.CStr()) + "/../escaped_remap.dds"));
    unsetenv("XDG_DOCUMENTS_DIR");
    InitSystemPaths();
}

} // namespace zel::test
