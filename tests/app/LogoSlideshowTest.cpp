// The logo and credits slide shows on a fake clock: fades, crossfades, slide times and
// their warnings, the clamp of a frame hitch, scaling to the screen, the configuration
// files (also the shipped ones over the generated pictures), and the application's side:
// starting, skipping with keys and pads, and what an ended show starts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/LogoSlideshow.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/KeyBindings.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "script/ScriptServer.h"

namespace zel::test {
namespace {

struct Drawn {
    u32 index;
    float opacity;
    bool textured;
    rend::TexMap* map;
};

class RecordingDrawer final : public ISlideshowDrawer {
public:
    void DrawBackground() override { ++backgrounds; }
    void DrawSlide(u32 index, rend::Texture* texture, float opacity) override
    {
        frame.push_back({index, opacity, texture != nullptr, texture ? texture->GetTexMap() : nullptr});
    }
    int backgrounds = 0;
    std::vector<Drawn> frame;
};

class RecordingListener final : public ISlideshowListener {
public:
    void OnSlideshowStarted(int kind) override { events.push_back("started " + std::to_string(kind)); }
    void OnSlideshowEnded(int kind, bool flag) override
    {
        events.push_back("ended " + std::to_string(kind) + (flag ? " skipped" : ""));
    }
    std::vector<std::string> events;
};

class Recorder final : public IMessageListener {
public:
    explicit Recorder(std::initializer_list<i32> ids)
    {
        m_id = Kernel::Get()->RegisterListener(this);
        for (i32 id : ids)
            Kernel::Get()->Subscribe(m_id, id);
    }
    ~Recorder() override { Kernel::Get()->UnregisterListener(m_id); }
    void HandleMessage(const KernelMessage& msg) override { got.push_back({msg.id, msg.param1}); }
    std::vector<std::pair<i32, i32>> got;

private:
    i32 m_id = -1;
};

class SlideshowTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        WriteFile(m_data.File("DataSources.txt"), m_data.Path() + "\n" + ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull(1024, 768));
        ClassRegistry::Init();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
        m_show.SetDrawer(&m_drawer);
        m_show.SetListener(&m_listener);
    }
    void TearDown() override
    {
        m_show.Finish();
        ScriptServer::Get()->Shutdown();
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        NullDeviceTest::TearDown();
        FileServer::Get()->Shutdown();
    }
    // A file of the test's own data folder, which the file server lists from now on.
    void WriteData(const std::string& name, const std::string& text)
    {
        WriteFile(m_data.File(name), text);
        FileServer::Get()->RegisterDiskFile(m_data.File(name).c_str());
    }
    // A show of slides with these times, fade or crossfade, started.
    void StartShow(const std::string& slides, bool crossfade)
    {
        WriteData("show.lua", "LogoSlideshow = {" + slides + "}");
        ASSERT_TRUE(m_show.LoadConfig("show.lua", crossfade ? SLIDESHOW_CREDITS : SLIDESHOW_LOGOS));
        m_show.Start(crossfade);
    }
    // Runs frames of 1/16 s (exact in binary) until the show's time is t; the drawer then
    // holds the frame drawn at t.
    void RunTo(float t)
    {
        while (m_show.IsRunning() && m_show.GetCurrentTime() < t) {
            m_drawer.frame.clear();
            m_show.Update(0.0625f);
        }
        m_drawer.frame.clear();
        ASSERT_FLOAT_EQ(m_show.GetCurrentTime(), t);
        m_show.Update(0.0f);
    }

    TempDir m_data;
    LogoSlideshow m_show;
    RecordingDrawer m_drawer;
    RecordingListener m_listener;
};

TEST_F(SlideshowTest, AFadeShowFadesInStaysFadesOutAndEnds)
{
    StartShow("{ pic = 'textures/slides/game_logo', time_to_show = 5 }", false);
    EXPECT_EQ(m_listener.events, std::vector<std::string>{"started 0"});
    struct At {
        float t, opacity;
    };
    for (const At& at : {At{0.375f, 0.5f}, At{0.75f, 1.0f}, At{2.5f, 1.0f}, At{4.625f, 0.5f}}) {
        RunTo(at.t);
        ASSERT_EQ(m_drawer.frame.size(), 1u) << at.t;
        EXPECT_FLOAT_EQ(m_drawer.frame[0].opacity, at.opacity) << at.t;
        EXPECT_TRUE(m_drawer.frame[0].textured) << "the generated picture loads";
    }
    while (m_show.IsRunning())
        m_show.Update(0.125f);
    EXPECT_FLOAT_EQ(m_show.GetCurrentTime(), -1.0f);
    EXPECT_TRUE(m_show.TakeFinished());
    EXPECT_FALSE(m_show.TakeFinished()) << "taken once";
    EXPECT_EQ(m_show.GetSlideCount(), 0u) << "released";
}

TEST_F(SlideshowTest, CreditsCrossfadeForOneAndAHalfSeconds)
{
    StartShow("{ pic = 'textures/slides/credits_01' }, { pic = 'textures/slides/credits_02' }", true);
    RunTo(0.375f);
    ASSERT_EQ(m_drawer.frame.size(), 1u);
    EXPECT_FLOAT_EQ(m_drawer.frame[0].opacity, 0.5f) << "the first rises from black";
    RunTo(4.125f);
    ASSERT_EQ(m_drawer.frame.size(), 1u) << "before the crossfade";
    struct At {
        float t, second;
    };
    for (const At& at : {At{4.25f, 0.0f}, At{5.0f, 0.5f}, At{5.625f, 11.0f / 12.0f}}) {
        RunTo(at.t);
        ASSERT_EQ(m_drawer.frame.size(), 2u) << at.t;
        EXPECT_EQ(m_drawer.frame[0].index, 0u);
        EXPECT_FLOAT_EQ(m_drawer.frame[0].opacity, 1.0f) << at.t;
        EXPECT_EQ(m_drawer.frame[1].index, 1u);
        EXPECT_FLOAT_EQ(m_drawer.frame[1].opacity, at.second) << at.t;
    }
    RunTo(5.75f);
    ASSERT_EQ(m_drawer.frame.size(), 1u) << "after 1.5 s the second stands alone";
    EXPECT_EQ(m_drawer.frame[0].index, 1u);
    RunTo(9.625f);
    ASSERT_EQ(m_drawer.frame.size(), 1u);
    EXPECT_FLOAT_EQ(m_drawer.frame[0].opacity, 0.5f) << "the last fades to black";
}

TEST_F(SlideshowTest, SlideTimesBelowTheMinimumOrNotFiniteAreRaisedWithTwoWarnings)
{
    struct Case {
        const char* time;
        float shown;
        bool warns;
    };
    const Case cases[] = {{"1", 1.875f, true},     {"-3", 1.875f, true}, {"0/0", 5.0f, true},
                          {"1/0", 5.0f, true},     {"nil", 5.0f, false}, {"1.875", 1.875f, false},
                          {"'7.5'", 7.5f, false}};
    for (const Case& c : cases) {
        LogCapture log;
        StartShow(std::string("{ pic = 'p', time_to_show = ") + c.time + " }", false);
        ASSERT_EQ(m_show.GetSlideCount(), 1u) << c.time;
        EXPECT_FLOAT_EQ(m_show.GetSlide(0).timeToShow, c.shown) << c.time;
        EXPECT_FLOAT_EQ(m_show.GetTotalTime(), c.shown) << c.time;
        EXPECT_EQ(log.Contains(LOG_WARNING, "Time to show for slide (pic: 'p', config: 'show.lua') is too small"),
                  c.warns)
            << c.time;
        char reset[64];
        std::snprintf(reset, sizeof reset, "Reseting it to: %.2f sec", static_cast<double>(c.shown));
        EXPECT_EQ(log.Contains(LOG_WARNING, reset), c.warns) << c.time;
        m_show.Finish();
    }
}

TEST_F(SlideshowTest, AFrameAdvancesTheShowByAtMostATenth)
{
    StartShow("{ pic = 'p' }", false);
    m_show.Update(2.0f);
    EXPECT_FLOAT_EQ(m_show.GetCurrentTime(), 0.1f);
    m_show.Update(-1.0f);
    m_show.Update(std::nanf(""));
    EXPECT_FLOAT_EQ(m_show.GetCurrentTime(), 0.1f) << "negative and NaN steps stand still";
    EXPECT_EQ(m_drawer.backgrounds, 3) << "every frame draws the black backdrop";
}

TEST_F(SlideshowTest, SkippingEndsTheShowAtTheNextFrame)
{
    StartShow("{ pic = 'p' }, { pic = 'q' }", false);
    m_show.Update(0.1f);
    m_show.RequestSkip();
    m_drawer.frame.clear();
    m_show.Update(0.1f);
    EXPECT_TRUE(m_drawer.frame.empty()) << "a skipped frame draws only the backdrop";
    EXPECT_FALSE(m_show.IsRunning());
    EXPECT_TRUE(m_show.TakeFinished());
    EXPECT_FALSE(m_show.IsSkipRequested()) << "finishing clears the request";
}

TEST_F(SlideshowTest, PicturesKeepTheirAspectCentredOnTheScreen)
{
    struct Case {
        float w, h, sw, sh;
        float rect[4];
    };
    const Case cases[] = {{512, 256, 1024, 768, {0, 128, 1024, 512}},
                          {256, 512, 1024, 768, {320, 0, 384, 768}},
                          {1024, 768, 1024, 768, {0, 0, 1024, 768}},
                          {64, 64, 800, 600, {100, 0, 600, 600}}};
    for (const Case& c : cases) {
        float r[4];
        ASSERT_TRUE(FitSlideRect(c.w, c.h, c.sw, c.sh, r));
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(r[i], c.rect[i]) << c.w << "x" << c.h << " [" << i << "]";
    }
    float r[4];
    EXPECT_FALSE(FitSlideRect(0, 256, 1024, 768, r));
    EXPECT_FALSE(FitSlideRect(512, 256, 1024, 0, r));
}

TEST_F(SlideshowTest, ConfigurationsThatDoNotLoadAreRefusedAndLogged)
{
    struct Case {
        const char* file;
        const char* text; // null: no file
        const char* says;
    };
    const Case cases[] = {{"missing.lua", nullptr, "Failed loading LogoSlideshow from 'missing.lua'"},
                          {"broken.lua", "LogoSlideshow = {", "Failed loading LogoSlideshow from 'broken.lua'"},
                          {"notable.lua", "Other = {}", "Failed to find LogoSlideshow table in 'notable.lua'"},
                          {"number.lua", "LogoSlideshow = 3", "Failed to find LogoSlideshow table in 'number.lua'"}};
    // A good show first: a file without the table must not bring it back.
    StartShow("{ pic = 'p' }", false);
    for (const Case& c : cases) {
        if (c.text)
            WriteData(c.file, c.text);
        LogCapture log;
        EXPECT_FALSE(m_show.LoadConfig(c.file, SLIDESHOW_LOGOS)) << c.file;
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.says)) << c.file;
        EXPECT_EQ(m_show.GetSlideCount(), 0u) << c.file;
    }
    EXPECT_FALSE(m_show.LoadConfig("", SLIDESHOW_LOGOS));
    EXPECT_FALSE(m_show.LoadConfig(nullptr, SLIDESHOW_LOGOS));
}

TEST_F(SlideshowTest, TheTableGivesItsSlidesInOrderWithDefaultsAndAtMost128)
{
    std::string many = "music = '', stop_prev_sound = false, 'not a slide', 7, { }, { snd = '' }";
    for (int i = 0; i < 140; ++i)
        many += ", { pic = 'p" + std::to_string(i) + "', time_to_show = 2 }";
    LogCapture log;
    StartShow(many, false);
    ASSERT_EQ(m_show.GetSlideCount(), SLIDESHOW_MAX_SLIDES);
    EXPECT_STREQ(m_show.GetSlide(0).pic.CStr(), SLIDESHOW_BAD_PIC);
    EXPECT_FLOAT_EQ(m_show.GetSlide(0).timeToShow, SLIDESHOW_DEFAULT_SLIDE_TIME);
    EXPECT_STREQ(m_show.GetSlide(3).pic.CStr(), "p1") << "array entries in index order";
    EXPECT_FLOAT_EQ(m_show.GetTotalTime(), 2 * 5.0f + 126 * 2.0f);
    EXPECT_FALSE(m_show.GetStopPrevSound());
    EXPECT_FALSE(m_show.GetMusic().HasSounds());
    size_t warnings = 0;
    for (const LogCapture::Line& line : log.Lines())
        warnings += line.level == LOG_WARNING && line.text.find("more than 128 slides") != std::string::npos;
    EXPECT_EQ(warnings, 1u);

    // A name too long for a path is left out, not cut into another file's name.
    StartShow("{ pic = '" + std::string(300, 'x') + "' }, { pic = 'ok' }", false);
    ASSERT_EQ(m_show.GetSlideCount(), 1u);
    EXPECT_STREQ(m_show.GetSlide(0).pic.CStr(), "ok");
}

TEST_F(SlideshowTest, TheShippedShowsLoadCleanWithTheirGeneratedPictures)
{
    rend::Texture* fallback = rend::TextureManager::LoadTexture(rend::FALLBACK_TEXTURE_NAME, 1);
    ASSERT_NE(fallback, nullptr);
    for (const char* file : {"gamedata/LogoSlides.lua", "gamedata/CreditsSlides.lua", "gamedata/FinalCreditsSlides.lua"}) {
        LogCapture log(LOG_MASK_ALL);
        ASSERT_TRUE(m_show.LoadConfig(file, SLIDESHOW_LOGOS)) << file;
        ASSERT_GE(m_show.GetSlideCount(), 2u) << file;
        m_show.Start(false);
        // Every slide's picture is a generated one, not the fallback.
        for (u32 i = 0; m_show.IsRunning(); ++i) {
            m_drawer.frame.clear();
            m_show.Update(0.1f);
            for (const Drawn& d : m_drawer.frame)
                EXPECT_NE(d.map, fallback->GetTexMap()) << file << " slide " << d.index;
        }
        for (const LogCapture::Line& line : log.Lines())
            EXPECT_LT(line.level, LOG_WARNING) << file << ": " << line.text;
    }
}

// ---------------------------------------------------------------------------------------
// The application's side.

class AppSlideshowTest : public SlideshowTest {
protected:
    void SetUp() override
    {
        SlideshowTest::SetUp();
        InputSystem::Init();
        SetApplication(&m_app);
        m_app.GetSlideshow().SetDrawer(&m_drawer);
    }
    void TearDown() override
    {
        m_app.GetSlideshow().SetDrawer(nullptr);
        // Ended logos start the first level, whose scene holds render targets, and the
        // frames leave a draw job queued: the application shuts down as the game does
        // (the draw job waited for, the level gone) before the renderer goes.
        Send(MSG_SHUTDOWN);
        // The level's start also set up its camera and hid the grid.
        for (const char* name : {"ed_camMode", "cam_nearPlane", "cam_farPlane", "ed_showGrid", "ed_levelName"})
            CVar::Find(name)->SetText(CVar::Find(name)->GetDefaultText());
        SetApplication(nullptr);
        InputSystem::Shutdown();
        SlideshowTest::TearDown();
    }
    void Send(i32 id, i32 param1 = 0)
    {
        KernelMessage msg;
        msg.id = id;
        msg.param1 = param1;
        m_app.HandleMessage(msg);
    }
    // A running show of one 10 s slide at time t.
    void ShowAt(float t)
    {
        LogoSlideshow& show = m_app.GetSlideshow();
        show.Finish();
        WriteData("ten.lua", "LogoSlideshow = { { pic = 'p', time_to_show = 10 } }");
        ASSERT_TRUE(m_app.StartSlideshow("ten.lua", SLIDESHOW_LOGOS, false));
        while (show.GetCurrentTime() < t - 1e-4f)
            show.Update(std::fmin(0.1f, t - show.GetCurrentTime()));
    }

    Application m_app{nullptr, nullptr};
};

TEST_F(AppSlideshowTest, EscapeSkipsOnKeyUpOnlyAndPadsAfterASecondOrATenth)
{
    struct Case {
        const char* name;
        float at;
        i32 message, key;
        bool skips;
    };
    const Case cases[] = {
        {"escape down", 0.5f, MSG_KEY_DOWN, 27, false},   {"escape up", 0.5f, MSG_KEY_UP, 27, true},
        {"space up", 0.5f, MSG_KEY_UP, 32, false},        {"pad A at 0.5 s", 0.5f, MSG_INPUT_BUTTON_DOWN, 237, false},
        {"pad A at 1.2 s", 1.2f, MSG_INPUT_BUTTON_DOWN, 237, true},
        {"pad A released", 1.2f, MSG_INPUT_BUTTON_UP, 237, false},
        {"pad start", 1.2f, MSG_INPUT_BUTTON_DOWN, 231, true}, {"pad back", 1.2f, MSG_INPUT_BUTTON_DOWN, 232, true},
        {"pad B", 1.2f, MSG_INPUT_BUTTON_DOWN, 238, true},     {"pad X", 5.0f, MSG_INPUT_BUTTON_DOWN, 239, false},
        {"pad Y", 5.0f, MSG_INPUT_BUTTON_DOWN, 240, false},    {"joystick 1", 1.2f, MSG_INPUT_BUTTON_DOWN, 241, true},
        {"joystick 32", 1.2f, MSG_INPUT_BUTTON_DOWN, 272, true}, {"mouse1", 5.0f, MSG_INPUT_BUTTON_DOWN, 224, false},
    };
    for (const Case& c : cases) {
        ShowAt(c.at);
        Send(c.message, c.key);
        EXPECT_EQ(m_app.GetSlideshow().IsSkipRequested(), c.skips) << c.name;
    }
    // A tenth of a short show comes before its first second.
    WriteData("short.lua", "LogoSlideshow = { { pic = 'p', time_to_show = 2 }, { pic = 'q', time_to_show = 2 } }");
    m_app.GetSlideshow().Finish();
    ASSERT_TRUE(m_app.StartSlideshow("short.lua", SLIDESHOW_LOGOS, false));
    for (int i = 0; i < 5; ++i)
        m_app.GetSlideshow().Update(0.1f);
    Send(MSG_INPUT_BUTTON_DOWN, 237);
    EXPECT_TRUE(m_app.GetSlideshow().IsSkipRequested()) << "0.5 s is a tenth of 4 s";
}

TEST_F(AppSlideshowTest, ARunningShowRefusesAnotherAndTakesTheInput)
{
    ShowAt(0.5f);
    EXPECT_EQ(InputSystem::Get()->GetControlMode(), static_cast<u32>(CONTROL_MODE_CINEMATIC));
    EXPECT_FALSE(m_app.StartSlideshow("gamedata/CreditsSlides.lua", SLIDESHOW_CREDITS, true));
    EXPECT_FLOAT_EQ(m_app.GetSlideshow().GetTotalTime(), 10.0f) << "the running show goes on";
    EXPECT_FALSE(m_app.StartSlideshow("missing.lua", SLIDESHOW_CREDITS, true));
}

TEST_F(AppSlideshowTest, TheLogosEndIntoTheFirstLevelAndCreditsTellTheInterface)
{
    // The logos end into the first level's load (50003 when it starts loading).
    Recorder recorder({MSG_LEVEL_LOADING, MSG_CREDITS_ENDED});
    struct Case {
        const char* file;
        int kind;
        std::pair<i32, i32> posted;
    };
    const Case cases[] = {{"gamedata/LogoSlides.lua", SLIDESHOW_LOGOS, {MSG_LEVEL_LOADING, 0}},
                          {"gamedata/CreditsSlides.lua", SLIDESHOW_CREDITS, {MSG_CREDITS_ENDED, 1}},
                          {"gamedata/FinalCreditsSlides.lua", SLIDESHOW_FINAL_CREDITS, {MSG_CREDITS_ENDED, 2}}};
    for (const Case& c : cases) {
        recorder.got.clear();
        ASSERT_TRUE(m_app.StartSlideshow(c.file, c.kind, c.kind != SLIDESHOW_LOGOS)) << c.file;
        int frames = 0;
        while (m_app.GetSlideshow().IsRunning() && frames < 1000) {
            m_app.Frame(0.1f, 0.1f);
            ++frames;
        }
        // The last frame is the one that passes the end.
        m_app.Frame(0.1f, 0.1f);
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        EXPECT_EQ(recorder.got, (std::vector<std::pair<i32, i32>>{c.posted})) << c.file;
        EXPECT_GT(Device()->presentCount, 0u);
    }
}

TEST_F(AppSlideshowTest, MouseButtonsAreTheGameViewsOutsideTheInterfaceModes)
{
    InputSystem::Get()->SetControlMode(CONTROL_MODE_GAME);
    for (int button = 0; button < 3; ++button) {
        Send(MSG_MOUSE_DOWN, button);
        EXPECT_TRUE(m_app.IsMouseButtonDown(button)) << button;
    }
    Send(MSG_MOUSE_DOWN, 3);
    EXPECT_FALSE(m_app.IsMouseButtonDown(3));
    Send(MSG_MOUSE_UP, 1);
    EXPECT_FALSE(m_app.IsMouseButtonDown(1));
    for (u32 mode : {CONTROL_MODE_UI, CONTROL_MODE_CONSOLE, CONTROL_MODE_CINEMATIC}) {
        InputSystem::Get()->SetControlMode(mode);
        Send(MSG_MOUSE_UP, 0);
        Send(MSG_MOUSE_DOWN, 1);
        EXPECT_TRUE(m_app.IsMouseButtonDown(0)) << mode;
        EXPECT_FALSE(m_app.IsMouseButtonDown(1)) << mode;
    }
}

TEST(AppWheel, OrthographicZoomAndDolly)
{
    struct Case {
        int notches;
        float factor;
    };
    for (const Case& c : {Case{1, 1.05f}, Case{-1, 1.0f / 1.05f}, Case{2, 2.1f}, Case{-2, 1.0f / 2.1f}, Case{0, 1.0f}})
        EXPECT_FLOAT_EQ(OrthoWheelFactor(c.notches), c.factor) << c.notches;
    EXPECT_FLOAT_EQ(20.0f - WheelDolly(20.0f, 1), 18.0f) << "a notch moves a tenth of the way";
}

} // namespace
} // namespace zel::test
