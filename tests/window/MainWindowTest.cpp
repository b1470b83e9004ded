// Events pushed into the window system's queue come out of the main window's pump as
// kernel messages, under the dummy video driver.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "kernel/Kernel.h"
#include "kernel/SystemPaths.h"
#include "platform/window/MainWindow.h"

namespace zel {
namespace {

class MainWindowPump : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("SDL_VIDEODRIVER", "dummy", 1); }

    void SetUp() override
    {
        ASSERT_TRUE(m_window.Create(200, 200, false));
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    void Resize(int width, int height)
    {
        ASSERT_TRUE(m_window.ApplyDisplayMode(width, height, false));
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    Uint32 Id() { return SDL_GetWindowID(m_window.GetHandle().window); }

    void PushWindowEvent(Uint8 kind)
    {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = Id();
        e.window.event = kind;
        SDL_PushEvent(&e);
    }

    void PushMotion(int x, int y)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = Id();
        e.motion.x = x;
        e.motion.y = y;
        SDL_PushEvent(&e);
    }

    std::vector<KernelMessage> Pump()
    {
        KernelMessage out[64];
        const u32 n = m_window.Pump(out, 64);
        return std::vector<KernelMessage>(out, out + n);
    }

    MainWindow m_window;
};

TEST_F(MainWindowPump, EventsBecomeKernelMessagesInOrder)
{
    Resize(1024, 768);
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.windowID = Id();
    key.key.keysym.scancode = SDL_SCANCODE_A;
    SDL_PushEvent(&key);
    key.type = SDL_KEYUP;
    SDL_PushEvent(&key);
    SDL_Event button{};
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.windowID = Id();
    button.button.button = SDL_BUTTON_RIGHT;
    SDL_PushEvent(&button);
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    PushWindowEvent(SDL_WINDOWEVENT_CLOSE);

    const std::vector<KernelMessage> got = Pump();
    const std::vector<i32> want = {MSG_FOCUS_GAINED, MSG_KEY_DOWN, MSG_KEY_UP, MSG_MOUSE_DOWN, MSG_FOCUS_LOST, MSG_QUIT};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i].id, want[i]) << "message " << i;
    EXPECT_EQ(got[1].param1, 'A');
    EXPECT_EQ(got[3].param1, 1); // right button
    EXPECT_TRUE(m_window.Exists()); // closing asks to quit; the window stays
}

TEST_F(MainWindowPump, MousePositionsAreOnTheVirtualScreenForAnyWindowSize)
{
    struct Case {
        int width, height, x, y;
        float vx, vy;
    };
    const Case cases[] = {{1024, 768, 512, 384, 512.0f, 384.0f}, {800, 600, 400, 150, 512.0f, 192.0f},
                          {1920, 1080, 1920, 0, 1024.0f, 0.0f}};
    for (const Case& c : cases) {
        Resize(c.width, c.height);
        PushMotion(c.x, c.y);
        const std::vector<KernelMessage> got = Pump();
        ASSERT_EQ(got.size(), 1u) << c.width << "x" << c.height;
        EXPECT_EQ(got[0].id, MSG_MOUSE_MOVE);
        EXPECT_FLOAT_EQ(ParamToFloat(got[0].param1), c.vx) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(ParamToFloat(got[0].param2), c.vy) << c.width << "x" << c.height;
    }
}

TEST_F(MainWindowPump, EventsBeyondTheCapacityAreDropped)
{
    for (int i = 0; i < 5; ++i)
        PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    KernelMessage out[3];
    EXPECT_EQ(m_window.Pump(out, 3), 3u);
    KernelMessage more[8];
    EXPECT_EQ(m_window.Pump(more, 8), 0u); // the extra events were consumed, not kept
}

class Recorder final : public IMessageListener {
public:
    void HandleMessage(const KernelMessage& msg) override { ids.push_back(msg.id); }
    std::vector<i32> ids;
};

TEST_F(MainWindowPump, QuitEndsTheLoopAfterOneMoreFrame)
{
    Recorder recorder;
    Kernel* kernel = Kernel::Get();
    const i32 id = kernel->RegisterListener(&recorder);
    ASSERT_GE(id, 0);
    kernel->EnableListenerUpdates(id, true);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_EQ(kernel->Run(&m_window), 0);
    kernel->UnregisterListener(id);
    // The quit request resumes a suspended program first, so that the loop gets to end.
    EXPECT_EQ(recorder.ids, (std::vector<i32>{MSG_START, MSG_RESUME, MSG_FRAME, MSG_SHUTDOWN}));
}

TEST_F(MainWindowPump, SuspendBlocksThePumpUntilResumed)
{
    KernelMessage suspend;
    suspend.id = MSG_SUSPEND;
    m_window.HandleMessage(suspend);
    // While suspended the pump waits; a restore resumes the program and the pump returns.
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    PushWindowEvent(SDL_WINDOWEVENT_RESTORED);
    const std::vector<KernelMessage> got = Pump();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, MSG_FOCUS_GAINED);
}

} // namespace
} // namespace zel

namespace zel {
namespace {

// The clipboard through the window: the engine's 8-bit text out as UTF-8 and back, Cyrillic
// included; what the engine has no character of is dropped, and the caller's buffer bounds
// what comes back. Without a window the clipboard is empty.
TEST(MainWindowClipboard, CyrillicRoundTripsAndUnmappedCharactersAreDropped)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    char buffer[64] = "unchanged";
    {
        MainWindow window;
        ASSERT_TRUE(window.Create(200, 200, false));
        const char cyrillic[] = "Abc \xC0\xE1\xE2 \xA8\xB8"; // "Abc Абв Ёё" in windows-1251
        SetClipboardText(cyrillic);
        char* raw = SDL_GetClipboardText();
        ASSERT_NE(raw, nullptr);
        EXPECT_STREQ(raw, "Abc \xD0\x90\xD0\xB1\xD0\xB2 \xD0\x81\xD1\x91") << "UTF-8 on the clipboard";
        SDL_free(raw);
        GetClipboardText(buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, cyrillic);

        // A euro sign, a Chinese character, an emoji and a stray byte from elsewhere.
        SDL_SetClipboardText("a\xE2\x82\xAC" "b\xE4\xB8\xAD" "c\xF0\x9F\x98\x80" "d\xFF" "e");
        GetClipboardText(buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, "abcde");
        SetClipboardText("x\x98y"); // a byte the engine's text has no letter of
        GetClipboardText(buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, "xy");
        SDL_SetClipboardText("0123456789");
        char small[5];
        GetClipboardText(small, sizeof(small));
        EXPECT_STREQ(small, "0123");
    }
    std::strcpy(buffer, "kept");
    GetClipboardText(buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "kept") << "no window, no clipboard";
}

} // namespace
} // namespace zel
