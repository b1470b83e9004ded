// The truck's shadow on the test track, drawn by the application's own frame on the
// OpenGL backend under the offscreen driver with the shipped data and the game logic:
// from a free camera above the parked truck, a patch of ground beside it is at least a
// fifth darker than the same frame with g_drawShadows 0, and turning the light
// (g_lightDir 200) moves the patch to the other side. With the shipped post effects the
// frame keeps its picture: its mean colour stays within a tenth of the plain frame's.
// The depth pass leaves the distance from the camera in the depth texture; the heat vent
// draws offsets into the haze target; depth of field softens what lies off its focus.
#include <cmath>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/AppServices.h"
#include "app/Application.h"
#include "engine/ModelManager.h"
#include "engine/PostEffects.h"
#include "engine/Scene.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "game/entities/BaseEntity.h"
#include "kernel/Variant.h"
#include "game/entities/EntityContainer.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "kernel/SystemPaths.h"
#include "rendersystem/Camera.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextStartup.h"
#include "script/ScriptServer.h"

#include "PreviewGame.h"

namespace zel::test {
namespace {

constexpr int SHADOW_APP_WIDTH = 160;
constexpr int SHADOW_APP_HEIGHT = 120;
constexpr float SHADOW_APP_FRAME = 1.0f / 30.0f;

class AppShadowGlTest : public PreviewGlTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartPreviewGl(SHADOW_APP_WIDTH, SHADOW_APP_HEIGHT)); }
    void TearDown() override
    {
        StopPreviewGl({"ed_camMode", "cam_nearPlane", "cam_farPlane", "ed_showGrid", "g_drawShadows", "g_lightDir",
                       "g_lightDirVert", "g_backColor", "g_drawPostEffects", "pe_dof", "pe_dofFocusDist",
                       "pe_dofNearDist", "pe_dofFarDist", "pe_heatHaze"});
    }

    // One frame through the application; the back buffer's pixels, top row first.
    std::vector<u32> Frame()
    {
        RunFrames(1, SHADOW_APP_FRAME);
        return BackBuffer();
    }

    // The texels of a render target (A8R8G8B8), row by row; empty when it cannot be read.
    std::vector<u32> Texels(rend::Texture* t, u32& width, u32& height)
    {
        std::vector<u32> out;
        width = height = 0;
        if (!t || !t->GetTexMap())
            return out;
        width = t->GetTexMap()->GetLevelDesc().width;
        height = t->GetTexMap()->GetLevelDesc().height;
        u32 pitch = 0;
        const u8* bits = static_cast<const u8*>(t->LockLevel0(pitch));
        if (!bits)
            return out;
        out.resize(size_t(width) * height);
        for (u32 y = 0; y < height; ++y)
            std::memcpy(&out[size_t(y) * width], bits + size_t(y) * pitch, size_t(width) * 4);
        t->UnlockLevel0();
        return out;
    }
    // The distance a depth texel holds (the shaders' EncodeDepth: 1 - d / 1024 in red and
    // green).
    static float DepthOf(u32 texel)
    {
        const float high = float((texel >> 16) & 0xFF) / 255.0f;
        const float low = float((texel >> 8) & 0xFF) / 255.0f;
        return (1.0f - (high + low / 255.0f)) * 1024.0f;
    }
    // How much neighbouring pixels differ across the frame: a blurred frame has less.
    static double Sharpness(const std::vector<u32>& pixels)
    {
        double sum = 0.0;
        for (int y = 0; y < SHADOW_APP_HEIGHT; ++y)
            for (int x = 1; x < SHADOW_APP_WIDTH; ++x)
                sum += std::fabs(Luma(pixels[size_t(y) * SHADOW_APP_WIDTH + x]) -
                                 Luma(pixels[size_t(y) * SHADOW_APP_WIDTH + x - 1]));
        return sum;
    }
    static float Luma(u32 p) { return float((p >> 16) & 0xFF) + float((p >> 8) & 0xFF) + float(p & 0xFF); }

    // The pixels at least a fifth darker than in the plain frame: their count and centre.
    static u32 Darkened(const std::vector<u32>& plain, const std::vector<u32>& shadowed, float& cx, float& cy)
    {
        u32 n = 0;
        cx = cy = 0.0f;
        for (int y = 0; y < SHADOW_APP_HEIGHT; ++y)
            for (int x = 0; x < SHADOW_APP_WIDTH; ++x) {
                const size_t i = size_t(y) * SHADOW_APP_WIDTH + x;
                if (Luma(plain[i]) > 60.0f && Luma(shadowed[i]) < Luma(plain[i]) * 0.8f) {
                    ++n;
                    cx += float(x);
                    cy += float(y);
                }
            }
        if (n) {
            cx /= float(n);
            cy /= float(n);
        }
        return n;
    }

    // The sun's two shadow maps (1024 texels a side, sampled with anisotropic filtering)
    // are most of a frame's work on the software rasteriser; the tests of the other passes
    // draw without them (the shadow test draws them, and TearDown restores the setting).
    static void WithoutShadows() { CVar::Find("g_drawShadows")->SetText("0"); }

    // The test track started and settled; the free camera 14 m above the truck.
    void StartTrack()
    {
        ASSERT_TRUE(m_app.StartGame("levels/testtrack/testtrack", false, false));
        KernelMessage loaded;
        loaded.id = MSG_LEVEL_LOADED;
        m_app.HandleMessage(loaded);
        for (int i = 0; i < 10; ++i) // the truck settles on its wheels
            m_app.Frame(SHADOW_APP_FRAME, SHADOW_APP_FRAME);
        ai::Player* player = ai::GameLogic::Get()->GetLocalPlayer();
        ASSERT_NE(player, nullptr);
        ai::BaseEntity* truck = player->GetVehicle();
        ASSERT_NE(truck, nullptr);
        const Vec3 at = truck->GetPosition();
        CVar::Find("ed_camMode")->SetInt(CAMERA_MODE_FREE);
        rend::Camera* free = m_app.GetFreeCamera();
        ASSERT_NE(free, nullptr);
        free->SetPosition(at + Vec3(0, 14, -6));
        free->SetTarget(at);
    }
};

TEST_F(AppShadowGlTest, TheTruckThrowsAShadowThatTurnsWithTheLight)
{
    ASSERT_NO_FATAL_FAILURE(StartTrack());
    CVar* shadows = CVar::Find("g_drawShadows");
    CVar* azimuth = CVar::Find("g_lightDir");

    shadows->SetText("0");
    Frame();
    const std::vector<u32> plain = Frame();
    shadows->SetText("2");
    Frame();
    const std::vector<u32> lit40 = Frame();
    ASSERT_TRUE(Scene::Get()->AreShadowsDrawn());
    EXPECT_GT(Scene::Get()->GetCastPointCount(), 0u);
    float x40 = 0, y40 = 0;
    const u32 dark40 = Darkened(plain, lit40, x40, y40);
    EXPECT_GT(dark40, 30u) << "a patch of ground under the truck darkens";

    azimuth->SetText("200");
    shadows->SetText("0");
    const std::vector<u32> plain200 = Frame();
    shadows->SetText("2");
    Frame();
    const std::vector<u32> lit200 = Frame();
    float x200 = 0, y200 = 0;
    const u32 dark200 = Darkened(plain200, lit200, x200, y200);
    EXPECT_GT(dark200, 30u);
    EXPECT_GT(std::hypot(x200 - x40, y200 - y40), 4.0f) << "the patch moved with the light";
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

TEST_F(AppShadowGlTest, ThePostEffectsKeepTheTracksPicture)
{
    WithoutShadows();
    ASSERT_NO_FATAL_FAILURE(StartTrack());
    PostEffectsManager::Init();
    ASSERT_TRUE(PostEffectsManager::IsInitialized());
    CVar* post = CVar::Find("g_drawPostEffects");
    post->SetText("0");
    Frame();
    const std::vector<u32> plain = Frame();
    post->SetText("1");
    Frame();
    const std::vector<u32> graded = Frame();
    double sumPlain[3] = {}, sumGraded[3] = {};
    for (size_t i = 0; i < plain.size(); ++i)
        for (u32 c = 0; c < 3; ++c) {
            sumPlain[c] += double((plain[i] >> (8 * c)) & 0xFF);
            sumGraded[c] += double((graded[i] >> (8 * c)) & 0xFF);
        }
    for (u32 c = 0; c < 3; ++c)
        EXPECT_NEAR(sumGraded[c], sumPlain[c], sumPlain[c] * 0.1) << "channel " << c;
    EXPECT_NE(plain, graded) << "the grade and the bloom change the frame";
    // The ground still fills the lower half.
    u32 lit = 0;
    for (int y = SHADOW_APP_HEIGHT / 2; y < SHADOW_APP_HEIGHT; ++y)
        for (int x = 0; x < SHADOW_APP_WIDTH; ++x)
            lit += Luma(graded[size_t(y) * SHADOW_APP_WIDTH + x]) > 60.0f;
    EXPECT_GT(lit, u32(SHADOW_APP_WIDTH * SHADOW_APP_HEIGHT / 2) * 3 / 4);
}

TEST_F(AppShadowGlTest, TheDepthTextureHoldsEachPixelsDistanceFromTheCamera)
{
    WithoutShadows();
    // The patterns read the variable: the device's check runs their reload. The
    // application's pass routine fills the depth texture and the haze target.
    CVar::Find("g_drawDepthTex")->SetInt(1);
    rend::TestDevice();
    Application::InstallPassHooks(true);
    ASSERT_NO_FATAL_FAILURE(StartTrack());
    Frame();
    Frame();
    m_frame.WaitForDrawJob();
    u32 w = 0, h = 0;
    const std::vector<u32> depth =
        Texels(rend::MeshRenderer::GetDynamicTarget(rend::DYNAMIC_TARGET_DEPTH), w, h);
    ASSERT_FALSE(depth.empty());
    ASSERT_GT(w, 16u);
    ASSERT_GT(h, 16u);
    // The camera is 15.2 m from the truck it looks at, in the middle of the frame.
    EXPECT_NEAR(DepthOf(depth[size_t(h / 2) * w + w / 2]), 15.2f, 2.5f);
    // Looking down at the ground, the rows nearer the bottom of the frame are nearer; the
    // texture's rows run one way or the other, but the two ends differ by metres.
    const float first = DepthOf(depth[size_t(2) * w + w / 2]);
    const float last = DepthOf(depth[size_t(h - 3) * w + w / 2]);
    EXPECT_GT(std::fabs(first - last), 3.0f);
    EXPECT_LT(std::max(first, last), 60.0f);
    // The frame itself is the lit scene, not the depth colours.
    const std::vector<u32> pixels = Frame();
    u32 lit = 0;
    for (int y = SHADOW_APP_HEIGHT / 2; y < SHADOW_APP_HEIGHT; ++y)
        for (int x = 0; x < SHADOW_APP_WIDTH; ++x)
            lit += Luma(pixels[size_t(y) * SHADOW_APP_WIDTH + x]) > 60.0f;
    EXPECT_GT(lit, u32(SHADOW_APP_WIDTH * SHADOW_APP_HEIGHT / 2) * 3 / 4);
}

TEST_F(AppShadowGlTest, TheHeatVentDrawsIntoTheHazeTargetAndDepthOfFieldSoftensTheFrame)
{
    WithoutShadows();
    // The patterns read the variable: the device's check runs their reload. The
    // application's pass routine fills the depth texture and the haze target.
    CVar::Find("g_drawDepthTex")->SetInt(1);
    rend::TestDevice();
    Application::InstallPassHooks(true);
    ASSERT_NO_FATAL_FAILURE(StartTrack());
    PostEffectsManager::Init();
    ASSERT_TRUE(PostEffectsManager::IsInitialized());
    // Looking at the vent from 6 m, for 0.4 s of its shimmer.
    rend::Camera* free = m_app.GetFreeCamera();
    free->SetPosition(Vec3(5, 2, -2));
    free->SetTarget(Vec3(5, 1.5f, 4));
    CVar* haze = CVar::Find("pe_heatHaze");
    haze->SetInt(1);
    for (int i = 0; i < 12; ++i)
        Frame();
    EXPECT_EQ(CVar::Find("pe_heatHazeInt")->GetInt(), 1);
    u32 w = 0, h = 0;
    const std::vector<u32> target = Texels(rend::MeshRenderer::GetHeatHazeTarget(), w, h);
    ASSERT_FALSE(target.empty());
    u32 bent = 0;
    for (u32 t : target)
        bent += (t & 0x00FFFFFFu) != 0x007F7F7Fu;
    EXPECT_GT(bent, 20u) << "the shimmer's offsets";
    haze->SetInt(0);
    Frame();
    EXPECT_EQ(CVar::Find("pe_heatHazeInt")->GetInt(), 0);

    // Depth of field focused 3 m ahead with a narrow band: the frame around it softens.
    // The start line's beacon is switched off first, so that its blinking does not change
    // the picture between the two frames compared.
    if (ai::BaseEntity* beacon = ai::EntityContainer::Get()->FindEntityByName("start_beacon")) {
        Variant none;
        beacon->AcceptEvent("Disable", nullptr, nullptr, none);
    }
    for (int i = 0; i < 3; ++i)
        Frame();
    free->SetPosition(Vec3(0, 6, -12));
    free->SetTarget(Vec3(0, 0, 10));
    Frame();
    const std::vector<u32> plain = Frame();
    CVar::Find("pe_dofFocusDist")->SetText("3");
    CVar::Find("pe_dofNearDist")->SetText("2");
    CVar::Find("pe_dofFarDist")->SetText("4");
    CVar::Find("pe_dof")->SetInt(1);
    Frame();
    const std::vector<u32> soft = Frame();
    EXPECT_LT(Sharpness(soft), Sharpness(plain) * 0.8);
}

} // namespace
} // namespace zel::test
