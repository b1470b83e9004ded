// The input system over the platform layer: key and mouse messages, focus loss, typed
// characters, and gamepads and a joystick simulated by the library's virtual devices
// (no display and no real device is needed).
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kernel/InputTestUtil.h"
#include "kernel/VirtualDevices.h"
#include "kernel/Input_Gamepad.h"
#include "kernel/InputSystem.h"
#include "platform/input/PlatformInput.h"
#include "support/TestUtil.h"

// The input library's millisecond clock as the game's code reads it: the library's own,
// unless a test drives it (DrivenTicks). Defined here, it stands in for the library's
// entry point for the game's code linked into this program; the library itself keeps
// its own clock.
namespace {
bool g_ticksDriven = false;
Uint32 g_drivenTicks = 0;
} // namespace

extern "C" Uint32 SDL_GetTicks(void)
{
    if (g_ticksDriven)
        return g_drivenTicks;
    using Ticks = Uint32 (*)(void);
    static const Ticks library = reinterpret_cast<Ticks>(dlsym(RTLD_NEXT, "SDL_GetTicks"));
    return library ? library() : 0;
}

namespace zel {
namespace {

// Drives the clock for one test: it stands still until Advance.
class DrivenTicks {
public:
    explicit DrivenTicks(Uint32 start)
    {
        g_drivenTicks = start;
        g_ticksDriven = true;
    }
    ~DrivenTicks() { g_ticksDriven = false; }
    void Advance(Uint32 ms) { g_drivenTicks += ms; }
};

using test::Commands;
using test::InputFixture;
using test::KeyDown;
using test::KeyUp;
using test::LogCapture;
using test::MessageRecorder;
using test::RunBuffer;

constexpr i32 KEY_A = 'A';

class InputTest : public InputFixture {
protected:
    void SetUp() override
    {
        InputFixture::SetUp();
        test::RegisterProbeCommands({"+x", "-x", "+veh_throttleFwd", "-veh_throttleFwd", "+jump", "-jump",
                                     "+fire", "-fire"});
    }
};

TEST_F(InputTest, KeyMessagesChangeKeysOnce)
{
    Console("bind a +x");
    KeyDown(KEY_A);
    KeyDown(KEY_A); // auto-repeat
    EXPECT_TRUE(input->IsKeyDown(KEY_A));
    EXPECT_EQ(RunBuffer(), Commands{"+x"});
    KeyUp(KEY_A);
    KeyUp(KEY_A);
    EXPECT_FALSE(input->IsKeyDown(KEY_A));
    EXPECT_EQ(RunBuffer(), Commands{"-x"});

    // Codes outside 0..295 are ignored.
    KeyDown(-1);
    KeyDown(static_cast<i32>(KEY_COUNT));
    KeyDown(100000);
    for (u32 k = 0; k < KEY_COUNT; ++k)
        EXPECT_FALSE(input->IsKeyDown(k)) << k;
}

TEST_F(InputTest, MouseButtonsAreKeys224To226)
{
    Console("bind mouse2 +fire");
    struct Case {
        i32 button;
        u32 key;
    };
    for (const Case& c : {Case{0, KEY_MOUSE1}, Case{1, KEY_MOUSE2}, Case{2, KEY_MOUSE3}}) {
        test::SendKey(MSG_MOUSE_DOWN, c.button);
        EXPECT_TRUE(input->IsKeyDown(c.key)) << c.button;
        test::SendKey(MSG_MOUSE_UP, c.button);
        EXPECT_FALSE(input->IsKeyDown(c.key)) << c.button;
    }
    EXPECT_EQ(RunBuffer(), (Commands{"+fire", "-fire"}));
    test::SendKey(MSG_MOUSE_DOWN, 3);
    test::SendKey(MSG_MOUSE_DOWN, -1);
    for (u32 k = 0; k < KEY_COUNT; ++k)
        EXPECT_FALSE(input->IsKeyDown(k)) << k;
}

TEST_F(InputTest, FocusLossReleasesEveryHeldKey)
{
    MessageRecorder recorder({MSG_INPUT_BUTTON_DOWN, MSG_INPUT_BUTTON_UP});
    Console("bind a +veh_throttleFwd");
    KeyDown(KEY_A);
    KeyDown(KEY_CTRL);
    test::SendKey(MSG_MOUSE_DOWN, 0);
    // A keyboard message with a pad code is handled as that pad key: it posts 112.
    KeyDown(KEY_XINPUT_A);
    EXPECT_EQ(RunBuffer(), Commands{"+veh_throttleFwd"});

    input->ResetKeys();
    EXPECT_EQ(RunBuffer(), Commands{"-veh_throttleFwd"});
    for (u32 k = 0; k < KEY_COUNT; ++k)
        EXPECT_FALSE(input->IsKeyDown(k)) << k;
    recorder.Deliver();
    ASSERT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(recorder.messages[0].id, MSG_INPUT_BUTTON_DOWN);
    EXPECT_EQ(recorder.messages[1].id, MSG_INPUT_BUTTON_UP);
    EXPECT_EQ(recorder.messages[1].param1, static_cast<i32>(KEY_XINPUT_A));
}

TEST_F(InputTest, KeyToCharFollowsShift)
{
    input::ClearTypedChars();
    char c = 0;
    EXPECT_TRUE(input->KeyToChar('A', c));
    EXPECT_EQ(c, 'a');
    EXPECT_TRUE(input->KeyToChar('1', c));
    EXPECT_EQ(c, '1');
    EXPECT_FALSE(input->KeyToChar(KEY_SHIFT, c));
    EXPECT_FALSE(input->KeyToChar(112, c)); // f1
    KeyDown(KEY_SHIFT);
    EXPECT_TRUE(input->KeyToChar('A', c));
    EXPECT_EQ(c, 'A');
    EXPECT_TRUE(input->KeyToChar('1', c));
    EXPECT_EQ(c, '!');
    EXPECT_TRUE(input->KeyToChar(186, c));
    EXPECT_EQ(c, ':');
}

// Key, text and mouse events of the library as kernel messages.
TEST(InputEventsTest, TranslatesLibraryEvents)
{
    input::ClearTypedChars();
    KernelMessage out[4];
    SDL_Event e;

    SDL_zero(e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_A;
    ASSERT_EQ(input::TranslateEvent(e, out, 4), 1u);
    EXPECT_EQ(out[0].id, MSG_KEY_DOWN);
    EXPECT_EQ(out[0].param1, 'A');

    // Text input after the key-down tells what the key typed (a French layout here).
    SDL_zero(e);
    e.type = SDL_TEXTINPUT;
    std::strcpy(e.text.text, "q");
    EXPECT_EQ(input::TranslateEvent(e, out, 4), 0u);
    char c = 0;
    EXPECT_TRUE(input::TypedChar('A', false, false, c));
    EXPECT_EQ(c, 'q');
    // Cyrillic letters arrive as windows-1251 characters.
    std::strcpy(e.text.text, "\xD1\x84"); // U+0444
    input::TranslateEvent(e, out, 4);
    EXPECT_TRUE(input::TypedChar('A', false, false, c));
    EXPECT_EQ(static_cast<unsigned char>(c), 0xF4);

    SDL_zero(e);
    e.type = SDL_KEYUP;
    e.key.keysym.scancode = SDL_SCANCODE_RSHIFT;
    ASSERT_EQ(input::TranslateEvent(e, out, 4), 1u);
    EXPECT_EQ(out[0].id, MSG_KEY_UP);
    EXPECT_EQ(out[0].param1, static_cast<i32>(KEY_SHIFT));

    struct KeyCase {
        SDL_Scancode scancode;
        u32 vk;
    };
    const KeyCase keys[] = {
        {SDL_SCANCODE_0, '0'},       {SDL_SCANCODE_9, '9'},        {SDL_SCANCODE_F12, 123},
        {SDL_SCANCODE_KP_0, 96},     {SDL_SCANCODE_KP_9, 105},     {SDL_SCANCODE_KP_PLUS, 107},
        {SDL_SCANCODE_GRAVE, 192},   {SDL_SCANCODE_RCTRL, 17},     {SDL_SCANCODE_LALT, 18},
        {SDL_SCANCODE_UP, 38},       {SDL_SCANCODE_PAGEDOWN, 34},  {SDL_SCANCODE_ESCAPE, 27},
        {SDL_SCANCODE_NONUSBACKSLASH, 0},
    };
    for (const KeyCase& k : keys)
        EXPECT_EQ(input::ScancodeToVirtualKey(k.scancode), k.vk) << k.scancode;

    SDL_zero(e);
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.x = 10;
    e.button.y = 20;
    ASSERT_EQ(input::TranslateEvent(e, out, 4), 1u);
    EXPECT_EQ(out[0].id, MSG_MOUSE_DOWN);
    EXPECT_EQ(out[0].param1, 1);
    EXPECT_EQ(out[0].param2, 10 | (20 << 16));
    e.button.button = SDL_BUTTON_X1;
    EXPECT_EQ(input::TranslateEvent(e, out, 4), 0u);

    SDL_zero(e);
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = -2;
    ASSERT_EQ(input::TranslateEvent(e, out, 4), 1u);
    EXPECT_EQ(out[0].id, MSG_MOUSE_WHEEL);
    EXPECT_EQ(out[0].param1, -2);

    // Without a window the position is taken as already on the virtual screen.
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 512;
    e.motion.y = 300;
    ASSERT_EQ(input::TranslateEvent(e, out, 4), 1u);
    EXPECT_EQ(out[0].id, MSG_MOUSE_MOVE);
    EXPECT_FLOAT_EQ(ParamToFloat(out[0].param1), 512.0f);
    EXPECT_FLOAT_EQ(ParamToFloat(out[0].param2), 300.0f);
}

// The motion is counted past the window's edge, where the position stops (a pointer held
// in the window), and each take starts the count again; a flood of motion stays bounded.
TEST(InputEventsTest, MotionIsCountedPastTheEdgeWhereThePositionStops)
{
    float dx = 0.0f, dy = 0.0f;
    input::TakeRelativeMotion(dx, dy);
    EXPECT_FALSE(input::SetRelativeMouse(true)) << "no video service: no held pointer";
    EXPECT_FALSE(input::IsRelativeMouse());
    KernelMessage out[4];
    SDL_Event e;
    for (int i = 0; i < 3; ++i) {
        SDL_zero(e);
        e.type = SDL_MOUSEMOTION;
        e.motion.x = 0; // at the left edge
        e.motion.y = 300;
        e.motion.xrel = -200;
        e.motion.yrel = 10;
        ASSERT_EQ(input::TranslateEvent(e, out, 4), 1u);
        EXPECT_FLOAT_EQ(ParamToFloat(out[0].param1), 0.0f);
    }
    input::TakeRelativeMotion(dx, dy);
    EXPECT_FLOAT_EQ(dx, -600.0f);
    EXPECT_FLOAT_EQ(dy, 30.0f);
    input::TakeRelativeMotion(dx, dy);
    EXPECT_EQ(dx, 0.0f);
    EXPECT_EQ(dy, 0.0f);

    for (int i = 0; i < 1000; ++i) {
        SDL_zero(e);
        e.type = SDL_MOUSEMOTION;
        e.motion.xrel = 1000000;
        input::TranslateEvent(e, out, 4);
    }
    input::TakeRelativeMotion(dx, dy);
    EXPECT_TRUE(std::isfinite(dx));
    EXPECT_LE(dx, 100000.0f);
}

TEST(JoystickAxisTest, DeadZoneAndSaturation)
{
    struct Case {
        i32 raw, deadZone, saturation, expected;
    };
    const Case cases[] = {
        {0, 250, 9500, 0},
        {800, 250, 9500, 0},        // 244/10000: inside the dead zone
        {-32768, 250, 9500, -1000}, // beyond the saturation
        {32767, 250, 9500, 1000},
        {16384, 0, 10000, 500},
        {-16384, 0, 10000, -500},
        {16384, 2000, 8000, 500},   // (5000 - 2000) / (8000 - 2000)
        {16384, 6000, 5000, 0},     // inside a dead zone larger than the saturation
        {30000, 6000, 5000, 1000},
        {32767, 0, 0, 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(input::ScaleJoystickAxis(c.raw, c.deadZone, c.saturation), c.expected)
            << c.raw << " " << c.deadZone << " " << c.saturation;
}

// Gamepads and a joystick as virtual devices of the library.
class GamepadTest : public InputTest {
protected:
    void TearDown() override
    {
        Gamepad::Release();
        m_devices.reset();
        InputTest::TearDown();
    }
    SDL_JoystickID AttachPad() { return m_devices->AttachPad(); }
    SDL_JoystickID AttachWheel() { return m_devices->AttachWheel(); }
    void Detach(SDL_JoystickID id) { m_devices->Detach(id); }
    static SDL_Joystick* Device(SDL_JoystickID id) { return test::VirtualDevices::Device(id); }

    std::unique_ptr<test::VirtualDevices> m_devices = std::make_unique<test::VirtualDevices>();
};

TEST_F(GamepadTest, PadButtonPostsMessageAndFiresBinding)
{
    const SDL_JoystickID pad = AttachPad();
    LogCapture log;
    ASSERT_TRUE(Gamepad::Init());
    EXPECT_TRUE(log.Contains(LOG_INFO, "1 XInput controller(s) found"));
    EXPECT_FALSE(Gamepad::HasDirectInputDevice());
    ASSERT_TRUE(Gamepad::IsPadConnected(0));

    MessageRecorder recorder({MSG_INPUT_BUTTON_DOWN, MSG_INPUT_BUTTON_UP});
    Console("bind xinput_a +jump");
    SDL_JoystickSetVirtualButton(Device(pad), SDL_CONTROLLER_BUTTON_A, 1);
    Gamepad::PollXInput();
    Gamepad::PollXInput(); // still held: no second message
    EXPECT_EQ(input->GetPad(0).buttons, static_cast<u16>(XINPUT_BUTTON_A));
    EXPECT_EQ(RunBuffer(), Commands{"+jump"});
    recorder.Deliver();
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].id, MSG_INPUT_BUTTON_DOWN);
    EXPECT_EQ(recorder.messages[0].param1, static_cast<i32>(KEY_XINPUT_A));
    EXPECT_EQ(recorder.messages[0].param2, 0);

    SDL_JoystickSetVirtualButton(Device(pad), SDL_CONTROLLER_BUTTON_A, 0);
    SDL_JoystickSetVirtualButton(Device(pad), SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    Gamepad::PollXInput();
    EXPECT_EQ(RunBuffer(), Commands{"-jump"});
    recorder.Deliver();
    ASSERT_EQ(recorder.messages.size(), 3u);
    EXPECT_EQ(recorder.messages[1].id, MSG_INPUT_BUTTON_DOWN);
    EXPECT_EQ(recorder.messages[1].param1, static_cast<i32>(KEY_XINPUT_DPAD_LEFT));
    EXPECT_EQ(recorder.messages[2].id, MSG_INPUT_BUTTON_UP);
    EXPECT_EQ(recorder.messages[2].param1, static_cast<i32>(KEY_XINPUT_A));
}

TEST_F(GamepadTest, PadAxesUseTheFullRangesAndUpIsPositive)
{
    const SDL_JoystickID pad = AttachPad();
    ASSERT_TRUE(Gamepad::Init());
    SDL_Joystick* dev = Device(pad);
    struct Case {
        Sint16 leftX, leftY, rightY, leftTrigger, rightTrigger;
        i16 thumbLX, thumbLY, thumbRY;
        u8 triggerL, triggerR;
    };
    const Case cases[] = {
        {-32768, -32768, 32767, -32768, 32767, -32768, 32767, -32768, 0, 255},
        {32767, 32767, -32768, 32767, -32768, 32767, -32768, 32767, 255, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 127, 127},
    };
    for (const Case& c : cases) {
        SDL_JoystickSetVirtualAxis(dev, SDL_CONTROLLER_AXIS_LEFTX, c.leftX);
        SDL_JoystickSetVirtualAxis(dev, SDL_CONTROLLER_AXIS_LEFTY, c.leftY);
        SDL_JoystickSetVirtualAxis(dev, SDL_CONTROLLER_AXIS_RIGHTY, c.rightY);
        SDL_JoystickSetVirtualAxis(dev, SDL_CONTROLLER_AXIS_TRIGGERLEFT, c.leftTrigger);
        SDL_JoystickSetVirtualAxis(dev, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, c.rightTrigger);
        Gamepad::PollXInput();
        const XInputGamepad& p = input->GetPad(0);
        EXPECT_EQ(p.thumbLX, c.thumbLX);
        EXPECT_EQ(p.thumbLY, c.thumbLY);
        EXPECT_EQ(p.thumbRY, c.thumbRY);
        EXPECT_EQ(p.leftTrigger, c.triggerL);
        EXPECT_EQ(p.rightTrigger, c.triggerR);
    }
}

TEST_F(GamepadTest, PadsComeAndGoAndKeepTheirSlots)
{
    ASSERT_TRUE(Gamepad::Init());
    Gamepad::PollXInput();
    EXPECT_FALSE(Gamepad::IsPadConnected(0));

    const SDL_JoystickID first = AttachPad();
    const SDL_JoystickID second = AttachPad();
    Gamepad::PollXInput();
    ASSERT_TRUE(Gamepad::IsPadConnected(0));
    ASSERT_TRUE(Gamepad::IsPadConnected(1));
    SDL_JoystickSetVirtualButton(Device(first), SDL_CONTROLLER_BUTTON_B, 1);
    SDL_JoystickSetVirtualButton(Device(second), SDL_CONTROLLER_BUTTON_Y, 1);
    Gamepad::PollXInput();
    EXPECT_TRUE(input->IsKeyDown(KEY_XINPUT_B));
    EXPECT_EQ(input->GetPad(1).buttons, static_cast<u16>(XINPUT_BUTTON_Y));
    EXPECT_FALSE(input->IsKeyDown(KEY_XINPUT_Y)); // only pad 0 drives keys

    // Pad 0 unplugged: its record is zero and its held button is released; pad 1 stays.
    Detach(first);
    Gamepad::PollXInput();
    EXPECT_FALSE(Gamepad::IsPadConnected(0));
    EXPECT_TRUE(Gamepad::IsPadConnected(1));
    EXPECT_EQ(input->GetPad(0).buttons, 0u);
    EXPECT_FALSE(input->IsKeyDown(KEY_XINPUT_B));
    EXPECT_EQ(input->GetPad(1).buttons, static_cast<u16>(XINPUT_BUTTON_Y));
}

// Frames without a device look for new ones only now and then, yet a pad plugged in is
// found at the next poll, and once open it is read at every poll.
TEST_F(GamepadTest, APadPluggedInAfterFramesWithoutOneIsFoundAtTheNextPoll)
{
    ASSERT_TRUE(Gamepad::Init());
    for (int frame = 0; frame < 100; ++frame)
        Gamepad::PollXInput();
    EXPECT_FALSE(Gamepad::IsPadConnected(0));

    const SDL_JoystickID pad = AttachPad();
    Gamepad::PollXInput();
    ASSERT_TRUE(Gamepad::IsPadConnected(0));
    for (const bool down : {true, false, true}) {
        SDL_JoystickSetVirtualButton(Device(pad), SDL_CONTROLLER_BUTTON_A, down ? 1 : 0);
        Gamepad::PollXInput();
        EXPECT_EQ(input->GetPad(0).buttons, down ? static_cast<u16>(XINPUT_BUTTON_A) : 0u);
    }
}

// While no device is open the input library's devices are updated (the look for new ones)
// once every 100 ms of its clock, not every frame and not never: a device seen only through
// an update (here the wheel's button, read through a handle of the test's own) shows at the
// first poll 100 ms after the last look. The clock is driven; no frame waits on it.
TEST_F(GamepadTest, WithoutAnOpenDeviceTheDevicesAreLookedAtEvery100Ms)
{
    DrivenTicks ticks(5000);
    ASSERT_TRUE(Gamepad::Init());
    Gamepad::PollXInput(); // the first look
    const SDL_JoystickID wheel = AttachWheel();
    SDL_Joystick* handle = Device(wheel);
    ASSERT_NE(handle, nullptr);
    SDL_JoystickSetVirtualButton(handle, 0, 1);
    for (int frame = 0; frame < 99; ++frame) {
        ticks.Advance(1);
        Gamepad::PollXInput();
        ASSERT_EQ(SDL_JoystickGetButton(handle, 0), 0) << "looked again after " << frame + 1 << " ms";
    }
    ASSERT_FALSE(Gamepad::IsPadConnected(0));
    ticks.Advance(1);
    Gamepad::PollXInput();
    EXPECT_EQ(SDL_JoystickGetButton(handle, 0), 1) << "no look 100 ms after the last";
    SDL_JoystickSetVirtualButton(handle, 0, 0);
    for (int frame = 0; frame < 3; ++frame)
        Gamepad::PollXInput();
    EXPECT_EQ(SDL_JoystickGetButton(handle, 0), 1) << "the clock stood still: no look";
    ticks.Advance(100);
    Gamepad::PollXInput();
    EXPECT_EQ(SDL_JoystickGetButton(handle, 0), 0) << "the looks go on";
}

TEST_F(GamepadTest, JoystickAxesButtonsAndHat)
{
    AttachPad();
    const SDL_JoystickID wheel = AttachWheel();
    LogCapture log;
    ASSERT_TRUE(Gamepad::Init());
    EXPECT_TRUE(log.Contains(LOG_INFO, "DInput joystick/gamepad found"));
    ASSERT_TRUE(Gamepad::HasDirectInputDevice());

    MessageRecorder recorder({MSG_INPUT_BUTTON_DOWN});
    Console("bind joy33 +x"); // only 32 joystick buttons have names
    Console("bind joy32 +fire");
    SDL_Joystick* dev = Device(wheel);
    SDL_JoystickSetVirtualAxis(dev, 0, -32768);
    SDL_JoystickSetVirtualAxis(dev, 1, 600); // inside the default dead zone of 250
    SDL_JoystickSetVirtualAxis(dev, 2, 32767);
    SDL_JoystickSetVirtualButton(dev, 0, 1);
    SDL_JoystickSetVirtualButton(dev, 31, 1);
    SDL_JoystickSetVirtualButton(dev, 35, 1);
    SDL_JoystickSetVirtualHat(dev, 0, SDL_HAT_RIGHT);
    Gamepad::PollDirectInput();

    const JoystickState& s = input->GetJoystickState();
    EXPECT_EQ(s.lX, -1000);
    EXPECT_EQ(s.lY, 0);
    EXPECT_EQ(s.lZ, 1000);
    EXPECT_EQ(s.lRx, 0);
    EXPECT_EQ(s.rgdwPOV[0], 9000u);
    EXPECT_EQ(s.rgdwPOV[1], JOYSTICK_POV_CENTERED);
    EXPECT_EQ(s.rgbButtons[0], JOYSTICK_BUTTON_DOWN);
    EXPECT_EQ(s.rgbButtons[35], JOYSTICK_BUTTON_DOWN);
    EXPECT_TRUE(input->IsKeyDown(KEY_JOY_FIRST));
    EXPECT_TRUE(input->IsKeyDown(KEY_JOY_LAST));
    EXPECT_EQ(RunBuffer(), Commands{"+fire"});
    recorder.Deliver();
    ASSERT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(recorder.messages[0].param1, static_cast<i32>(KEY_JOY_FIRST));
    EXPECT_EQ(recorder.messages[1].param1, static_cast<i32>(KEY_JOY_LAST));

    // Unplugged: the poll skips and the last state stays.
    Detach(wheel);
    Gamepad::PollDirectInput();
    EXPECT_EQ(input->GetJoystickState().lX, -1000);
}

TEST_F(GamepadTest, NoDeviceMeansEmptyPolls)
{
    ASSERT_TRUE(Gamepad::Init());
    EXPECT_FALSE(Gamepad::HasDirectInputDevice());
    Gamepad::PollXInput();
    Gamepad::PollDirectInput();
    for (u32 i = 0; i < XINPUT_MAX_PADS; ++i)
        EXPECT_EQ(input->GetPad(i).buttons, 0u);
    EXPECT_FALSE(Gamepad::SetVibration(0, 100, 100));
}

} // namespace
} // namespace zel
