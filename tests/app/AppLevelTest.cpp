// From start-up to a level without a device: the first level chosen by the command line,
// the game start's order and its failure, the level load's camera settings, and the
// loading bar on a fake clock.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Application.h"
#include "kernel/CVar.h"
#include "kernel/KeyBindings.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

using test::LogCapture;

// Adds message ids to a list it does not own. The fixture hands it the list of RecordingLoad, so
// messages and subsystem steps land in one sequence and their relative order can be compared.
class Recorder final : public IMessageListener {
public:
    explicit Recorder(std::vector<std::string>& out) : calls(out) {}
    void HandleMessage(const KernelMessage& msg) override { calls.push_back(std::to_string(msg.id)); }
    std::vector<std::string>& calls;
};

class RecordingLoad final : public AppSubsystems {
public:
    // Nothing is drawn here, so there is no job to wait for.
    void WaitForDrawJob() override {}
    bool InitPhysicsScene() override
    {
        // Noted before the result is returned, so a failed attempt shows in the list too.
        calls.push_back("physics-scene");
        return physicsSceneSucceeds;
    }
    bool CreateAllPhysics() override
    {
        calls.push_back("create-physics");
        return true;
    }
    void SettleFrozen() override { calls.push_back("settle"); }
    void StartLevel() override { calls.push_back("start-level"); }
    bool physicsSceneSucceeds = true;
    std::vector<std::string> calls;
};

class AppLevel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Delivers what earlier tests left due before the recorder is registered, so that their
        // messages do not get into its list.
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        m_app.SetSubsystems(&m_load);
        SetApplication(&m_app);
        m_app.CreateCameras();
        m_listener = Kernel::Get()->RegisterListener(&m_recorder);
        // Only these three ids reach the recorder; the expected lists below leave out other
        // messages for that reason.
        for (i32 id : {MSG_LEVEL_LOADING, MSG_LOADING_SCREEN_END, MSG_LEVEL_LOADED})
            Kernel::Get()->Subscribe(m_listener, id);
        CVar::Find("ed_showLoadingScreen")->SetInt(0);
    }
    void TearDown() override
    {
        // The recorder is a member of the fixture while the kernel lives on, so the kernel must
        // let go of it before it is destroyed.
        Kernel::Get()->UnregisterListener(m_listener);
        for (const char* name : {"ed_showLoadingScreen", "ed_camMode", "cam_nearPlane", "cam_farPlane", "ed_showGrid",
                                 "ed_levelName"})
            CVar::Find(name)->SetText(CVar::Find(name)->GetDefaultText());
        // The application pointer and the clock are global and would otherwise refer to this
        // test's objects in the next one.
        SetApplication(nullptr);
        SetLoadingClock(nullptr);
    }

    // Declared before the application and the recorder, which both refer to it: members are built
    // in this order and destroyed in reverse.
    RecordingLoad m_load;
    AppHost m_host;
    Application m_app{nullptr, &m_host};
    Recorder m_recorder{m_load.calls};
    i32 m_listener = -1;
};

TEST_F(AppLevel, TheCommandLineChoosesTheFirstLevelOrAPreview)
{
    struct Case {
        const char* commandLine;
        const char* level; // ed_levelName afterwards; "" for a preview
    };
    // The extension is cut off, so foo.map becomes foo, and a path without one stays as it is. An
    // empty command line gives the main menu, and the last two rows load no level.
    const Case cases[] = {
        {"", "levels/mainmenu/mainmenu"},
        {"-s foo.map", "foo"},
        {"--scene levels/a/b", "levels/a/b"},
        {"-noMenu", ""},
        {"-t tree.mdl", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        // Emptied for every case, so that an empty name after a preview is not mistaken for one
        // left by the previous row.
        CVar::Find("ed_levelName")->SetText("");
        m_host.SetCommandLine(c.commandLine);
        LogCapture log; // the levels do not exist here
        m_app.StartFirstLevel();
        // A level that cannot start brings back the main-menu level, naming the level.
        const bool fallback = *c.level != 0 && std::string(c.level) != "levels/mainmenu/mainmenu";
        // True for foo and levels/a/b. For the main-menu level the name would be the same with or
        // without falling back, so only the name is checked there.
        if (fallback) {
            EXPECT_TRUE(log.Contains(LOG_ERROR, std::string("The level '") + c.level + "' could not be started"));
            EXPECT_STREQ(CVar::Find("ed_levelName")->GetText(), "levels/mainmenu/mainmenu");
        } else {
            EXPECT_STREQ(CVar::Find("ed_levelName")->GetText(), c.level);
        }
        if (*c.level == 0) {
            // An empty preview scene: the grid under the orbiting camera, close planes.
            EXPECT_EQ(CVar::Find("ed_showGrid")->GetInt(), 1);
            EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_ORBIT);
            EXPECT_FLOAT_EQ(CVar::Find("cam_nearPlane")->GetFloat(), 0.01f);
            EXPECT_FLOAT_EQ(CVar::Find("cam_farPlane")->GetFloat(), 100.0f);
        } else {
            // A level load leaves free flight and the level's planes.
            EXPECT_EQ(CVar::Find("ed_showGrid")->GetInt(), 0);
            EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_FREE);
            EXPECT_FLOAT_EQ(CVar::Find("cam_nearPlane")->GetFloat(), 0.3f);
            EXPECT_FLOAT_EQ(CVar::Find("cam_farPlane")->GetFloat(), 1500.0f);
        }
    }
    // With both options given, -a wins: the preview shows crate and is not a physics preview. On
    // its own, -ph names the model and sets the physics flag.
    m_host.SetCommandLine("-a crate.mdl -ph crate_phys.mdl");
    m_app.StartFirstLevel();
    EXPECT_STREQ(m_app.GetPreviewModel(), "crate");
    EXPECT_FALSE(m_app.IsPhysicsPreview());
    m_host.SetCommandLine("-ph crate_phys.mdl");
    m_app.StartFirstLevel();
    EXPECT_STREQ(m_app.GetPreviewModel(), "crate_phys");
    EXPECT_TRUE(m_app.IsPhysicsPreview());
}

TEST_F(AppLevel, StartGameLoadsThenPreparesPhysicsInsideTheLoadingScreen)
{
    LogCapture log;
    // Drops whatever has been recorded so far, so that the comparison covers this one call.
    m_load.calls.clear();
    // The level does not exist. The load failure is logged, yet the physics steps and the closing
    // messages still follow.
    m_app.StartGame("levels/none/none", false, false);
    // Numbers are message ids from the recorder, words are steps of RecordingLoad. The absence of
    // "start-level" is part of the check: StartGame itself does not make that call.
    const std::vector<std::string> order = {"50003", "physics-scene", "create-physics", "settle", "50014", "50013"};
    EXPECT_EQ(m_load.calls, order);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to load and initialize scene!!!!!"));
    EXPECT_NE(GetLoadingHook(), &LoadingBarPainter) << "the empty hook is back";
    m_load.calls.clear();

    // Now the physics scene fails as well: creating and settling are left out, but the two closing
    // messages are still sent.
    m_load.physicsSceneSucceeds = false;
    log.Clear();
    EXPECT_FALSE(m_app.StartGame("levels/none/none", false, false));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to initialize physics !"));
    // With load state 0 a later loading-finished message starts nothing.
    EXPECT_EQ(m_app.GetLoadState(), 0);
    EXPECT_EQ(m_load.calls, (std::vector<std::string>{"50003", "physics-scene", "50014", "50013"}));
}

// Global because the loading clock is set as a plain function pointer, which cannot carry any
// state of the test.
double g_fakeNow = 0.0;
double FakeClock()
{
    return g_fakeNow;
}

TEST_F(AppLevel, TheLoadingBarPaintsAtMostEveryTwentiethAndWrapsEveryTenSeconds)
{
    SetLoadingClock(&FakeClock);
    // The expected ends are fractions of the configured width, so the test does not depend on a
    // certain resolution.
    const float width = float(CVar::Find("r_width")->GetInt());
    g_fakeNow = 100.0;
    // The argument selects the phase: 0 begins at the current clock time, 2 is a progress call
    // that may paint, and 1 finishes with a message.
    LoadingBarPainter(0);
    struct Step {
        double at;
        float end; // -1: nothing painted since the last step
    };
    // The bar crosses the full width in ten seconds: 0.06 s gives 0.006 of it and 5.06 s gives
    // 0.506. At 10.56 s the fraction 1.056 loses its whole part and leaves 0.056.
    const Step steps[] = {
        {100.03, -1.0f},                           // under 0.05 s: nothing
        {100.06, width * 0.006f},                  // 0.06 s accumulated
        {100.08, width * 0.006f},                  // too soon again
        {105.06, width * 0.506f},                  // 5.06 s
        {110.56, width * float(1.056 - 1.0)},      // 10.56 s: wrapped
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        g_fakeNow = s.at;
        // A call that comes too soon leaves the last end untouched. At 100.03 that is still -1, as
        // nothing has been painted since the start; at 100.08, 0.02 s after the last painting, it
        // is the end from 100.06.
        LoadingBarPainter(2);
        EXPECT_NEAR(GetLastLoadingBarEnd(), s.end, 0.01f);
    }
    m_load.calls.clear();
    LoadingBarPainter(1);
    EXPECT_EQ(m_load.calls, std::vector<std::string>{"50013"});
}

// Stands in for the four sources that can claim the input, each switched by a plain flag.
class InputSources final : public AppSubsystems {
public:
    bool IsConsoleOpen() override { return console; }
    bool IsCinematicPlaying() override { return cinematic; }
    bool IsSlideShowRunning() override { return slides; }
    bool UiNeedsInput() override { return ui; }
    bool console = false, cinematic = false, slides = false, ui = false;
};

TEST(AppRenderPass, TheApplicationsPassesSkipWhatTheyCannotDraw)
{
    Application app(nullptr, nullptr);
    CVar* heatHaze = CVar::Find("pe_heatHazeInt");
    ASSERT_NE(heatHaze, nullptr);
    // Starts at 1 so that the 0 at the end can only come from the skipped pass.
    heatHaze->SetInt(1);
    struct Case {
        int pass;
        u32 items;
        bool goesOn;
    };
    const Case cases[] = {
        {13, 5, false}, // no heat-haze target: skipped
        {0, 0, false},  // no 3-D item of the user interface
        {0, 2, true},
        {6, 0, true},   // not the application's
    };
    // The return value says whether the pass goes on. The item count decides for pass 0, but five
    // items do not save pass 13 and none do not stop pass 6.
    for (const Case& c : cases)
        EXPECT_EQ(app.OnRenderPass(c.pass, 0, true, c.items), c.goesOn) << c.pass << " " << c.items;
    EXPECT_EQ(heatHaze->GetInt(), 0) << "nothing was drawn into the heat haze";
}

TEST(AppInputMode, TheMostUrgentSourceChoosesTheBindings)
{
    struct Case {
        bool console, cinematic, slides, ui;
        int camMode;
        u32 mode;
    };
    // The first four rows leave less urgent sources on, so each shows who wins: console, then a
    // sequence or slide show, then the user interface. Only with all flags off does the camera
    // count, where the turret has bindings of its own and the free and ortho cameras share the
    // game's.
    const Case cases[] = {
        {true, true, true, true, CAMERA_MODE_TURRET, CONTROL_MODE_CONSOLE},
        {false, true, false, true, CAMERA_MODE_FREE, CONTROL_MODE_CINEMATIC},
        {false, false, true, true, CAMERA_MODE_FREE, CONTROL_MODE_CINEMATIC},
        {false, false, false, true, CAMERA_MODE_TURRET, CONTROL_MODE_UI},
        {false, false, false, false, CAMERA_MODE_TURRET, CONTROL_MODE_CAMERA8},
        {false, false, false, false, CAMERA_MODE_FREE, CONTROL_MODE_GAME},
        {false, false, false, false, CAMERA_MODE_ORTHO, CONTROL_MODE_GAME},
    };
    InputSources sources;
    Application app(nullptr, nullptr);
    app.SetSubsystems(&sources);
    app.CreateCameras();
    for (const Case& c : cases) {
        sources.console = c.console;
        sources.cinematic = c.cinematic;
        sources.slides = c.slides;
        sources.ui = c.ui;
        ASSERT_TRUE(app.SetCameraMode(c.camMode));
        EXPECT_EQ(app.ChooseInputMode(), c.mode) << c.camMode;
    }
    // There is no fixture here to restore the camera mode, which the loop has changed.
    CVar::Find("ed_camMode")->SetText(CVar::Find("ed_camMode")->GetDefaultText());
}

} // namespace
} // namespace zel
