// The application object's message table and the order of one frame, with recording
// stand-ins for the subsystems a frame drives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Application.h"
#include "kernel/CVar.h"
#include "kernel/InputSystem.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

class RecordingSubsystems final : public AppSubsystems {
public:
    // A question, not a step of the frame, so it leaves no entry in the list; the expected lists
    // hold actions only.
    bool IsSlideShowRunning() override { return slideShow; }
    void WaitForDrawJob() override { calls.push_back("wait"); }
    void SlideShowFrame(float) override { calls.push_back("slides"); }
    void ResetQueryCounters() override { calls.push_back("counters"); }
    void NetworkUpdate() override { calls.push_back("network"); }
    void GameLogicUpdate(float) override { calls.push_back("logic"); }
    void ExecuteConsoleCommands() override { calls.push_back("console"); }
    void PollInput() override { calls.push_back("input"); }
    void PhysicsUpdate(float) override { calls.push_back("physics"); }
    void CameraUpdate(float) override { calls.push_back("cameras"); }
    void UiEvents() override { calls.push_back("ui-events"); }
    void UiUpdate(float, float) override { calls.push_back("ui-update"); }
    void Render(float) override { calls.push_back("render"); }
    void SoundUpdate(float) override { calls.push_back("sound"); }
    void DrawProfilers() override { calls.push_back("profilers"); }
    bool StartGame(bool host, bool multiplayer) override
    {
        // Both flags go into the entry: host without multiplayer is recorded as "start host sp",
        // so swapped message parameters would show up as a different text.
        calls.push_back(std::string("start ") + (host ? "host" : "client") + (multiplayer ? " mp" : " sp"));
        return startSucceeds;
    }
    void StartLevel() override { calls.push_back("start-level"); }

    bool slideShow = false;
    bool startSucceeds = true;
    std::vector<std::string> calls;
};

class Recorder final : public IMessageListener {
public:
    void HandleMessage(const KernelMessage& msg) override { ids.push_back(msg.id); }
    std::vector<i32> ids;
};

class ApplicationMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_app.SetSubsystems(&m_subsystems);
        // Nothing posted by an earlier test may leak into this one.
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
    }
    void TearDown() override
    {
        // Console variables outlive the fixture. Other tests count on physics running and on no
        // "profilers" entry at the end of a frame, so both are put back here, where a failed
        // assertion cannot skip it.
        CVar::Find("ed_physicsUpdate")->SetInt(1);
        CVar::Find("ed_drawProfilers")->SetInt(0);
    }

    // Calls the handler directly instead of posting, so its direct effects can be checked as soon
    // as this returns.
    void Send(i32 id, i32 param1 = 0, i32 param2 = 0)
    {
        KernelMessage msg;
        msg.id = id;
        msg.param1 = param1;
        msg.param2 = param2;
        m_app.HandleMessage(msg);
    }

    // Declared before the application that holds a pointer to it: members are destroyed in reverse
    // order, so the subsystems outlive their user.
    RecordingSubsystems m_subsystems;
    Application m_app{nullptr, nullptr};
};

TEST_F(ApplicationMessages, FrameCallsTheSubsystemsInOrder)
{
    // With a value other than 0 the frame ends with "profilers"; the physics test below runs with
    // 0 and expects the list to end at "sound".
    CVar::Find("ed_drawProfilers")->SetInt(3);
    m_app.Frame(0.016f, 0.016f);
    const std::vector<std::string> want = {"counters", "network", "logic",     "console", "input",
                                           "physics",  "cameras", "ui-events", "ui-update", "render",
                                           "sound",    "profilers"};
    EXPECT_EQ(m_subsystems.calls, want);
}

TEST_F(ApplicationMessages, PhysicsSwitchedOffFreezesOnlyPhysics)
{
    CVar::Find("ed_physicsUpdate")->SetInt(0);
    m_app.Frame(0.016f, 0.016f);
    const std::vector<std::string> want = {"counters",  "network",   "logic",  "console", "input",
                                           "cameras",   "ui-events", "ui-update", "render", "sound"};
    EXPECT_EQ(m_subsystems.calls, want);
}

TEST_F(ApplicationMessages, SlideShowFrameRunsNothingElse)
{
    // The slide show's frame waits for the draw job first and still runs the UI, but polls no
    // input and advances no logic, physics or sound.
    m_subsystems.slideShow = true;
    m_app.Frame(0.016f, 0.016f);
    const std::vector<std::string> want = {"wait", "ui-events", "ui-update", "slides"};
    EXPECT_EQ(m_subsystems.calls, want);
}

TEST_F(ApplicationMessages, MessageBoxAnswerQuitsOnlyForTheQuitRequestAndYes)
{
    struct Case {
        const char* name;
        i32 answer, requestId;
        bool quits;
    };
    // No quit request was made, so the application's current id is QUIT_REQUEST_NONE. An answer
    // counts only if its id matches that and it is 1: id 7 with yes and the right id with no are
    // both ignored.
    const Case cases[] = {{"other request, yes", 1, 7, false},
                          {"quit request, no", 0, QUIT_REQUEST_NONE, false},
                          {"quit request, yes", 1, QUIT_REQUEST_NONE, true}};
    for (const Case& c : cases) {
        m_subsystems.calls.clear();
        Send(MSG_MESSAGEBOX_ANSWER, c.answer, c.requestId);
        // The result of the delivery pass is the quit signal here: true only after the matching
        // yes.
        EXPECT_EQ(Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f), c.quits) << c.name;
        // The wait for the draw job comes before the answer is judged, so it is recorded for
        // ignored answers too.
        EXPECT_EQ(m_subsystems.calls, std::vector<std::string>{"wait"}) << c.name;
    }
    EXPECT_EQ(Application::GetQuitRequestId(), QUIT_REQUEST_NONE);
}

TEST_F(ApplicationMessages, LevelLoadedStartsTheLevelByLoadState)
{
    Recorder recorder;
    Kernel* kernel = Kernel::Get();
    const i32 id = kernel->RegisterListener(&recorder);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(kernel->Subscribe(id, MSG_LEVEL_STARTED));

    struct Case {
        int loadState;
        std::vector<std::string> calls;
        size_t started;
    };
    // State 0 starts nothing and announces nothing, 1 calls StartLevel and announces the start, 2
    // only announces it.
    const Case cases[] = {{0, {"wait"}, 0}, {1, {"wait", "start-level"}, 1}, {2, {"wait"}, 1}};
    for (const Case& c : cases) {
        m_subsystems.calls.clear();
        recorder.ids.clear();
        // Set anew for each case, since handling the message puts the state back to 0, as the last
        // check of the loop confirms.
        m_app.SetLoadState(c.loadState);
        Send(MSG_LEVEL_LOADED);
        EXPECT_EQ(m_subsystems.calls, c.calls) << "load state " << c.loadState;
        // Read without a DeliverDue in between: the announcement reaches the listener while the
        // message is being handled.
        EXPECT_EQ(recorder.ids.size(), c.started) << "load state " << c.loadState;
        EXPECT_EQ(m_app.GetLoadState(), 0);
    }
    // The recorder lives on this function's stack, so the kernel must let go of it before the
    // function returns.
    kernel->UnregisterListener(id);
}

TEST_F(ApplicationMessages, FailedStartRequestTellsTheUserInterface)
{
    Recorder recorder;
    Kernel* kernel = Kernel::Get();
    const i32 id = kernel->RegisterListener(&recorder);
    ASSERT_TRUE(kernel->Subscribe(id, MSG_GAME_START_FAILED));
    m_subsystems.startSucceeds = false;
    // The first parameter is the host flag and the second the multiplayer flag, hence "start host
    // sp" below.
    Send(MSG_START_GAME, 1, 0);
    kernel->GetMessageSystem()->DeliverDue(0.0f);
    EXPECT_EQ(m_subsystems.calls, (std::vector<std::string>{"wait", "start host sp"}));
    EXPECT_EQ(recorder.ids, std::vector<i32>{MSG_GAME_START_FAILED});
    // Without an application the test save fails the same way, with its line.
    {
        test::LogCapture log;
        Send(MSG_LOAD_TEST_SAVE);
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, "^1Failed to load game from 'Saves/test.sav'"));
    }
    kernel->GetMessageSystem()->DeliverDue(0.0f);
    // The list was not cleared in between, so the second id is the one from the test save.
    EXPECT_EQ(recorder.ids, (std::vector<i32>{MSG_GAME_START_FAILED, MSG_GAME_START_FAILED}));
    kernel->UnregisterListener(id);
}

// Escape (or a pad's Start) going down while the game has the input asks the UI scripts
// for the pause menu (UI:OnGameEscape); not while the UI, the console or a slide show has it.
TEST_F(ApplicationMessages, EscapeWhileTheGameHasTheInputAsksTheUiForThePauseMenu)
{
    ScriptServer* scripts = ScriptServer::Get();
    ASSERT_TRUE(scripts->Initialize());
    ASSERT_TRUE(scripts->RunString("UI = UI or {}; escapes = 0; function UI:OnGameEscape() escapes = escapes + 1 end",
                                   "escape_probe"));
    InputSystem* input = InputSystem::Get();
    // An input system may already be there; it is created only if missing, and only then shut down
    // at the end.
    const bool ownInput = input == nullptr;
    if (ownInput) {
        ASSERT_TRUE(InputSystem::Init());
        input = InputSystem::Get();
    }
    const u32 previous = input->GetControlMode();
    const auto escapes = [scripts] {
        // Starts at -1, so a missing counter cannot pass for a count of 0.
        int n = -1;
        scripts->Globals().GetInt("escapes", n);
        return n;
    };
    constexpr i32 KEY_ESCAPE = 27;
    constexpr i32 KEY_PAD_START = 231;
    input->SetControlMode(CONTROL_MODE_GAME);
    Send(MSG_KEY_DOWN, KEY_ESCAPE);
    Send(MSG_KEY_UP, KEY_ESCAPE);
    EXPECT_EQ(escapes(), 1) << "once, on the key going down";
    Send(MSG_INPUT_BUTTON_DOWN, KEY_PAD_START);
    EXPECT_EQ(escapes(), 2);
    for (u32 mode : {CONTROL_MODE_UI, CONTROL_MODE_CONSOLE}) {
        input->SetControlMode(mode);
        Send(MSG_KEY_DOWN, KEY_ESCAPE);
        EXPECT_EQ(escapes(), 2) << mode;
    }
    input->SetControlMode(CONTROL_MODE_GAME);
    scripts->RunString("UI.OnGameEscape = nil", "escape_probe");
    Send(MSG_KEY_DOWN, KEY_ESCAPE); // no handler: nothing happens
    EXPECT_EQ(escapes(), 2);
    // Put back before a possible shutdown, because an input system that was already there stays in
    // use after this test.
    input->SetControlMode(previous);
    if (ownInput)
        InputSystem::Shutdown();
    scripts->Shutdown();
}

} // namespace
} // namespace zel
