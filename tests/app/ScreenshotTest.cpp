// Screenshots on the null device, each frame's back buffer cleared to its own colour
// (with alpha 0, as a cleared back buffer has): tiled pictures, their names, where they
// go and what is refused, cube maps aimed by a stand-in free camera, an interrupted
// shot, and the video-mode switch with its fallbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Application.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "kernel/SystemPaths.h"
#include "platform/gfx/GfxFormats.h"
#include "platform/gfx/ImageFile.h"
#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/TextureManager.h"

namespace zel::test {
namespace {

// The free camera of a cube shot: where it was aimed.
class CameraStandIn final : public AppSubsystems {
public:
    Vec3 UseFreeCamera() override
    {
        // Counts how often a cube shot asks for the view. The answer is the current aim, so a
        // second call in mid-shot would hand back a face's direction instead of the one to
        // restore.
        ++uses;
        return direction;
    }
    void AimFreeCamera(const Vec3& d, const Vec3& u) override
    {
        direction = d;
        up = u;
    }
    // A unit vector off every axis, so a camera put back here can't be mistaken for one still
    // aimed along a face.
    Vec3 direction{0.6f, 0.0f, 0.8f};
    Vec3 up{0, 1, 0};
    int uses = 0;
};

// The colour a frame draws while the camera looks along a face's direction.
u32 FaceColour(const Vec3& d)
{
    // A face's direction has a single component of 1 or -1, so one test matches. The colours use
    // channels of 0 or 255, which DXT1's 5:6:5 endpoints hold exactly, so the cube test can
    // compare without a tolerance.
    if (d.x > 0.5f)
        return 0x00FF0000u;
    if (d.x < -0.5f)
        return 0x0000FF00u;
    if (d.y > 0.5f)
        return 0x000000FFu;
    if (d.y < -0.5f)
        return 0x00FFFF00u;
    if (d.z > 0.5f)
        return 0x00FF00FFu;
    if (d.z < -0.5f)
        return 0x0000FFFFu;
    return 0x00808080u;
}

struct Tga {
    u32 width = 0, height = 0;
    std::vector<u32> pixels; // A8R8G8B8
};

// Accepts one layout: an 18-byte header, uncompressed true colour, 32 bits a pixel and nothing
// after the pixels. Rows stay in file order, which is enough for pictures of one colour.
bool ReadTga(const std::string& path, Tga& out)
{
    if (!std::filesystem::exists(path))
        return false;
    const std::string b = ReadFile(path);
    if (b.size() < 18 || b[2] != 2 || static_cast<u8>(b[16]) != 32)
        return false;
    // Both bytes pass through u8 because a plain char may be signed: a width of 896 is stored as
    // 0x80 0x03, and a sign-extended 0x80 would spoil the sum.
    out.width = static_cast<u8>(b[12]) | static_cast<u8>(b[13]) << 8;
    out.height = static_cast<u8>(b[14]) | static_cast<u8>(b[15]) << 8;
    if (b.size() != 18 + size_t(out.width) * out.height * 4)
        return false;
    out.pixels.resize(size_t(out.width) * out.height);
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const u8* p = reinterpret_cast<const u8*>(b.data()) + 18 + i * 4;
        // The file stores blue, green, red, alpha; this packs them as A8R8G8B8 for comparison with
        // Drawn().
        out.pixels[i] = u32(p[3]) << 24 | u32(p[2]) << 16 | u32(p[1]) << 8 | p[0];
    }
    return true;
}

bool ThirdOfMarch(std::tm& t)
{
    t = {};
    // Months count from 0 in std::tm, so 2 is March. The one-digit minute and second make the name
    // test cover zero padding too.
    t.tm_mon = 2;
    t.tm_mday = 3;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    return true;
}

class ScreenshotTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        WriteFile(m_data.File("DataSources.txt"), m_data.Path() + "\n");
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull(1024, 768));
        m_app.SetSubsystems(&m_camera);
    }
    void TearDown() override
    {
        // GoogleTest runs this after a failed ASSERT as well, so a shot may still be pending here;
        // it is cancelled while the device is up. The clock is set through a free function, so it
        // would otherwise carry over into the next test.
        m_app.CancelScreenshot();
        SetScreenshotClock(nullptr);
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        NullDeviceTest::TearDown();
        FileServer::Get()->Shutdown();
    }
    std::string UserFile(const std::string& name) const
    {
        return std::string(GetSystemPaths().userFolder.CStr()) + "/" + name;
    }
    // One rendered frame: the screenshot step, then the frame's picture.
    void Frame()
    {
        // The step runs before the clear, so whatever it reads from the back buffer is the
        // previous frame's picture. Swapping the two would shift every expected Drawn() index by
        // one.
        m_app.UpdateScreenshot();
        // A new colour for each frame tells which one a file holds: frame 2 draws 0x00122232. No
        // channel carries into its neighbour before frame 208.
        m_colour = 0x00102030u + 0x00010101u * m_frame++;
        // Read after the update, so the colour follows the direction the camera has just been
        // given.
        if (m_app.GetScreenshotStep() >= SCREENSHOT_STEP_CUBE)
            m_colour = FaceColour(m_camera.direction);
        Device()->Clear(gfx::CLEAR_TARGET, m_colour, 1.0f, 0);
        m_colours.push_back(m_colour);
    }
    // The colour frame i drew, as the file holds it: opaque.
    u32 Drawn(size_t i) const { return 0xFF000000u | m_colours.at(i); }
    static void ExpectRect(const float* r, float x0, float y0, float x1, float y1, const char* what)
    {
        EXPECT_FLOAT_EQ(r[0], x0) << what;
        EXPECT_FLOAT_EQ(r[1], y0) << what;
        EXPECT_FLOAT_EQ(r[2], x1) << what;
        EXPECT_FLOAT_EQ(r[3], y1) << what;
    }
    static void ExpectSolid(const Tga& t, u32 colour, const std::string& what)
    {
        // Counting first gives one failure for a bad picture instead of one per pixel. An empty
        // picture counts as solid, so callers check the size themselves.
        size_t wrong = 0;
        for (u32 p : t.pixels)
            wrong += p != colour;
        EXPECT_EQ(wrong, 0u) << what << " should be 0x" << std::hex << colour << ", first pixel 0x" << t.pixels[0];
    }

    TempDir m_data;
    // Declared above m_app, which is given its address, so it is destroyed after the application.
    CameraStandIn m_camera;
    Application m_app{nullptr, nullptr};
    u32 m_frame = 0;
    u32 m_colour = 0;
    std::vector<u32> m_colours;
};

TEST_F(ScreenshotTest, OneTileIsTheScreenThreeFramesAfterTheRequest)
{
    ASSERT_TRUE(m_app.RequestScreenshot("shot", 1));
    const std::string file = UserFile("Screenshots/shot.tga");
    for (int i = 0; i < 3; ++i) {
        Frame();
        EXPECT_FALSE(std::filesystem::exists(file)) << "frame " << i;
    }
    Frame();
    Tga t;
    ASSERT_TRUE(ReadTga(file, t));
    EXPECT_EQ(t.width, 1024u);
    EXPECT_EQ(t.height, 768u);
    // The fourth frame's step saves what the third drew: 0x00122232 on screen, 0xFF122232 in the
    // file.
    ExpectSolid(t, Drawn(2), "the frame drawn after the setup, opaque");
    EXPECT_EQ(m_app.GetScreenshotStep(), 0u);
    ExpectRect(m_app.GetScreenshotTileRect(), -1, -1, 1, 1, "back to the whole screen");
}

TEST_F(ScreenshotTest, TwoTilesPerSideWithMarginsNumberedFromTheBottomRow)
{
    ASSERT_TRUE(m_app.RequestScreenshot("shot", 2));
    for (int i = 0; i < 3; ++i)
        Frame();
    // The 1024x768 screen keeps 896x640 a tile, a margin of 64 pixels on each side. A tile spans 1
    // unit of the -1..1 picture, so the margin is 64/896 across and 64/640 = 0.1 up.
    const float kx = 64.0f / 896.0f, ky = 0.1f;
    ExpectRect(m_app.GetScreenshotTileRect(), -1 - kx, -1 - ky, kx, ky, "tile 1: bottom left");
    struct Next {
        float x0, y0, x1, y1;
    };
    const Next next[] = {{-kx, -1 - ky, 1 + kx, ky}, {-1 - kx, -ky, kx, 1 + ky}, {-kx, -ky, 1 + kx, 1 + ky}};
    for (int tile = 1; tile <= 4; ++tile) {
        // One frame does two things: it saves the tile drawn before it and sets the rectangle of
        // the next. Tile 1 therefore holds frame 2's colour, tile 4 frame 5's.
        Frame();
        char name[32];
        std::snprintf(name, sizeof name, "Screenshots/shot-%02d.tga", tile);
        Tga t;
        ASSERT_TRUE(ReadTga(UserFile(name), t)) << name;
        EXPECT_EQ(t.width, 896u) << name;
        EXPECT_EQ(t.height, 640u) << name;
        ExpectSolid(t, Drawn(size_t(tile) + 1), name);
        if (tile < 4)
            ExpectRect(m_app.GetScreenshotTileRect(), next[tile - 1].x0, next[tile - 1].y0, next[tile - 1].x1,
                       next[tile - 1].y1, name);
    }
    EXPECT_EQ(m_app.GetScreenshotStep(), 0u);
    EXPECT_FALSE(std::filesystem::exists(UserFile("Screenshots/shot-05.tga")));
    EXPECT_EQ(rend::TextureManager::FindTexMap("Screenshot"), nullptr) << "the tile texture is released";
}

TEST_F(ScreenshotTest, NamesGoOnlyBelowTheUserFolder)
{
    ASSERT_TRUE(m_app.RequestScreenshot("a/b", 1));
    for (int i = 0; i < 4; ++i)
        Frame();
    Tga t;
    EXPECT_TRUE(ReadTga(UserFile("a/b.tga"), t)) << "a name with folders is relative to the user folder";

    struct Case {
        const char* name;
        int tiles;
        const char* says;
    };
    // The path is judged with its extension already added, as the messages show. The third name
    // starts inside the folder but climbs out: a/../../x comes to ../x.
    const Case refused[] = {{"/tmp/x", 1, "refused '/tmp/x.tga'"},
                            {"../x", 1, "refused '../x.tga'"},
                            {"a/../../x", 2, "refused"},
                            {"", 1, "no file name"},
                            {"x", 0, "0 tiles per side"},
                            {"x", 17, "17 tiles per side"}};
    for (const Case& c : refused) {
        // A fresh capture for each case, so an earlier refusal's line can't satisfy this one.
        LogCapture log;
        EXPECT_FALSE(m_app.RequestScreenshot(c.name, c.tiles)) << c.name;
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.says)) << c.name;
        EXPECT_EQ(m_app.GetScreenshotStep(), 0u) << c.name;
    }
    LogCapture log;
    EXPECT_FALSE(m_app.RequestCubeScreenshot("/tmp/x.dds"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "refused '/tmp/x.dds'"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/x.tga") && std::filesystem::exists("/tmp/x.dds"));
}

TEST_F(ScreenshotTest, DefaultNamesTakeTheLocalTime)
{
    SetScreenshotClock(&ThirdOfMarch);
    // A tiled name comes without an extension, since a tile number may still go before ".tga"; a
    // cube map's name is complete.
    EXPECT_STREQ(DefaultScreenshotName(false).CStr(), "screenshot-03.03-14.05.09");
    EXPECT_STREQ(DefaultScreenshotName(true).CStr(), "screenshot-03.03-14.05.09.dds");
}

TEST_F(ScreenshotTest, ACubeMapHasSixFacesInOrderAndPutsTheCameraBack)
{
    ASSERT_TRUE(m_app.RequestCubeScreenshot("cube.dds"));
    const Vec3 before = m_camera.direction;
    int frames = 0;
    // The limit of 20 ends the loop if the shot never returns to step 0.
    do {
        Frame();
        ++frames;
    } while (m_app.GetScreenshotStep() != 0 && frames < 20);
    EXPECT_EQ(frames, 13) << "steps 5 to 17";
    EXPECT_EQ(m_camera.uses, 1);
    EXPECT_FLOAT_EQ(m_camera.direction.x, before.x);
    EXPECT_FLOAT_EQ(m_camera.direction.z, before.z);

    const std::string bytes = ReadFile(UserFile("Screenshots/cube.dds"));
    gfx::DdsImage dds;
    ASSERT_TRUE(gfx::ReadDds(bytes.data(), bytes.size(), dds));
    EXPECT_EQ(dds.info.type, gfx::ResourceType::CubeTexture);
    EXPECT_EQ(dds.info.width, 256u);
    EXPECT_EQ(dds.info.format, gfx::Format::DXT1);
    // Surfaces run face by face, each with its whole mip chain, so face f starts at f * mipLevels.
    // The ASSERT also guards the indexing below.
    ASSERT_EQ(dds.surfaces.size(), 6u * dds.info.mipLevels);
    const Vec3 faces[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::vector<u32> pixels(256 * 256);
    for (u32 face = 0; face < 6; ++face) {
        const std::vector<u8>& level0 = dds.surfaces[face * dds.info.mipLevels];
        ASSERT_TRUE(gfx::DecodeImage(gfx::Format::DXT1, level0.data(), gfx::GetRowPitch(gfx::Format::DXT1, 256), 256,
                                     256, pixels.data()));
        EXPECT_EQ(pixels[0] & 0xFFFFFFu, FaceColour(faces[face])) << "face " << face;
        EXPECT_EQ(pixels[256 * 256 - 1] & 0xFFFFFFu, FaceColour(faces[face])) << "face " << face;
    }
    EXPECT_EQ(rend::TextureManager::FindTexMap("cubeScreenshot"), nullptr);
}

TEST_F(ScreenshotTest, ARequestDuringACubeShotPutsTheCameraBackAndStartsOver)
{
    ASSERT_TRUE(m_app.RequestCubeScreenshot("cube.dds"));
    const Vec3 before = m_camera.direction;
    for (int i = 0; i < 4; ++i)
        Frame();
    EXPECT_FLOAT_EQ(m_camera.direction.x, -1.0f) << "at the second face";
    // No frame runs between this request and the checks after it, so the camera and the texture
    // must be given back inside the call itself.
    ASSERT_TRUE(m_app.RequestScreenshot("shot", 1));
    EXPECT_FLOAT_EQ(m_camera.direction.x, before.x);
    EXPECT_FLOAT_EQ(m_camera.direction.z, before.z);
    EXPECT_EQ(m_app.GetScreenshotStep(), SCREENSHOT_STEP_TILES);
    EXPECT_EQ(rend::TextureManager::FindTexMap("cubeScreenshot"), nullptr) << "released at once";
    // Four frames again, as for a fresh request: the new shot inherits no progress from the cube
    // shot.
    for (int i = 0; i < 4; ++i)
        Frame();
    EXPECT_TRUE(std::filesystem::exists(UserFile("Screenshots/shot.tga")));
    EXPECT_FALSE(std::filesystem::exists(UserFile("Screenshots/cube.dds")));
}

TEST_F(ScreenshotTest, ARefusedVideoModeFallsBackAndReportsFailure)
{
    struct Case {
        u32 failures;
        bool ok;
        int width, height;
    };
    // Refused once: back to the previous mode. Refused three times: nothing worked.
    for (const Case& c : {Case{0, true, 800, 600}, Case{1, false, 1024, 768}, Case{3, false, 1024, 768}}) {
        // Every round starts from 1024x768, so the fallback mode is known. With one refusal,
        // 800x600 fails and 1024x768 is restored, yet the call still returns false.
        ASSERT_TRUE(m_app.SwitchVideoMode(1024, 768, false));
        Device()->FailResets(c.failures);
        LogCapture log;
        EXPECT_EQ(m_app.SwitchVideoMode(800, 600, false), c.ok) << c.failures;
        EXPECT_EQ(log.Contains(LOG_ERROR, "Switch fail"), !c.ok) << c.failures;
        // After three refusals no mode was set, so the size variables are left unchecked.
        if (c.failures < 3) {
            EXPECT_EQ(CVar::Find("r_width")->GetInt(), c.width) << c.failures;
            EXPECT_EQ(CVar::Find("r_height")->GetInt(), c.height) << c.failures;
        }
        // Clears refusals left unused, so the next round's first switch works and the bad sizes
        // below are refused for their own sake.
        Device()->FailResets(0);
    }
    EXPECT_FALSE(m_app.SwitchVideoMode(0, 600, false));
    EXPECT_FALSE(m_app.SwitchVideoMode(800, -1, false));
}

} // namespace
} // namespace zel::test
