// The gamepad script callbacks: the values the script gets from a virtual controller and
// a virtual wheel, pad 0 taking precedence, and a script without the functions.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/GamepadCallbacks.h"
#include "kernel/ClassRegistry.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/InputSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Input_Gamepad.h"
#include "kernel/MessageSystem.h"
#include "kernel/VirtualDevices.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

using test::LogCapture;
using test::VirtualDevices;

// The script records how often each callback ran and the last table it got.
constexpr const char* RECORDING_SCRIPT = R"(
calls = { xinput = 0, gamepad = 0 }
function XInputCallback(t) calls.xinput = calls.xinput + 1; lastXInput = t end
function GamepadCallback(t) calls.gamepad = calls.gamepad + 1; lastGamepad = t end
)";

// Each test attaches its virtual devices first and then calls Gamepad::Init itself, so the fixture
// stops short of opening any controller. After a poll, Calls, Field and FloatField read back the
// globals that RECORDING_SCRIPT leaves in the script server.
class GamepadCallbacksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClassRegistry::Init();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
        InputSystem::Init();
        // The mode PadZeroWinsOverTheJoystick later expects in the script's controlMode field.
        InputSystem::Get()->SetControlMode(CONTROL_MODE_GAME);
        m_devices = std::make_unique<VirtualDevices>();
    }
    void TearDown() override
    {
        // The gamepad is released while the virtual devices still exist; only then are they
        // destroyed, and the input system goes after both.
        Gamepad::Release();
        m_devices.reset();
        InputSystem::Shutdown();
        ConCmdSystem::ClearBuffer();
        // Messages still due are delivered here, with the script server still up, instead of in
        // the next test.
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        ScriptServer::Get()->Shutdown();
    }
    // A failed ASSERT leaves only this helper: the test is marked failed but runs on.
    static void RunScript(const char* text) { ASSERT_TRUE(ScriptServer::Get()->RunString(text, GAMEPAD_SCRIPT_NAME)); }
    static int Calls(const char* which)
    {
        ScriptDict calls;
        // Stays -1 when the table or the counter is missing, so an expected 0 also proves that the
        // recording script was loaded.
        int n = -1;
        if (ScriptServer::Get()->Globals().GetDict("calls", calls))
            calls.GetInt(which, n);
        return n;
    }
    static int Field(const char* table, const char* name)
    {
        ScriptDict t;
        // Lies outside the 16-bit stick range, so a missing field can't pass for a real value, nor
        // for the 0 of a resting axis.
        int value = -99999;
        if (ScriptServer::Get()->Globals().GetDict(table, t))
            t.GetInt(name, value);
        return value;
    }
    static float FloatField(const char* table, const char* name)
    {
        ScriptDict t;
        float value = -1.0f;
        if (ScriptServer::Get()->Globals().GetDict(table, t))
            t.GetFloat(name, value);
        return value;
    }

    std::unique_ptr<VirtualDevices> m_devices;
};

TEST_F(GamepadCallbacksTest, PadValuesReachTheScriptInTheirFullRanges)
{
    const SDL_JoystickID pad = m_devices->AttachPad();
    ASSERT_TRUE(Gamepad::Init());
    RunScript(RECORDING_SCRIPT);
    // Differs from the fixture's mode, so the controlMode check below can't pass on the value from
    // SetUp.
    InputSystem::Get()->SetControlMode(CONTROL_MODE_UI);

    // The first five values go in as SDL axis positions; the last five are what the script's table
    // must hold.
    struct Case {
        Sint16 leftX, leftY, rightX, leftTrigger, rightTrigger;
        int thumbLX, thumbLY, thumbRX, triggerL, triggerR;
    };
    // The left stick's Y is turned over: SDL's up, -32768, arrives as 32767, since 32768 would not
    // fit 16 bits. Triggers go from SDL's full range to a byte: -32768 gives 0 and 32767 gives
    // 255. The second row puts every axis at its other end, so a value kept from the first poll
    // fails.
    const Case cases[] = {
        // Left stick fully left and up, triggers released and fully pressed.
        {-32768, -32768, 32767, -32768, 32767, -32768, 32767, 32767, 0, 255},
        {32767, 32767, -32768, 32767, -32768, 32767, -32768, -32768, 255, 0},
    };
    int frames = 0;
    for (const Case& c : cases) {
        VirtualDevices::SetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, c.leftX);
        VirtualDevices::SetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, c.leftY);
        VirtualDevices::SetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX, c.rightX);
        VirtualDevices::SetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, c.leftTrigger);
        VirtualDevices::SetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, c.rightTrigger);
        GamepadCallbacks::PollGamepads();
        // One poll makes exactly one call.
        EXPECT_EQ(Calls("xinput"), ++frames);
        EXPECT_EQ(Field("lastXInput", "thumbLX"), c.thumbLX);
        EXPECT_EQ(Field("lastXInput", "thumbLY"), c.thumbLY);
        EXPECT_EQ(Field("lastXInput", "thumbRX"), c.thumbRX);
        // This axis is never moved. A stick at rest must give exactly 0, which a flip computed as
        // -1 - y would miss by one.
        EXPECT_EQ(Field("lastXInput", "thumbRY"), 0);
        EXPECT_EQ(Field("lastXInput", "leftTrigger"), c.triggerL);
        EXPECT_EQ(Field("lastXInput", "rightTrigger"), c.triggerR);
    }
    EXPECT_FLOAT_EQ(FloatField("lastXInput", "sensitive"), 2.0f);
    EXPECT_EQ(Field("lastXInput", "controlMode"), static_cast<int>(CONTROL_MODE_UI));
    EXPECT_EQ(Calls("gamepad"), 0);
}

TEST_F(GamepadCallbacksTest, PadZeroWinsOverTheJoystick)
{
    const SDL_JoystickID pad = m_devices->AttachPad();
    const SDL_JoystickID wheel = m_devices->AttachWheel();
    ASSERT_TRUE(Gamepad::Init());
    // Shows that the wheel was found, so the zero calls below come from pad 0's precedence and not
    // from a missing device.
    ASSERT_TRUE(Gamepad::HasDirectInputDevice());
    RunScript(RECORDING_SCRIPT);

    VirtualDevices::SetAxis(wheel, 0, -32768);
    VirtualDevices::SetButton(wheel, 0, true);
    GamepadCallbacks::PollGamepads();
    EXPECT_EQ(Calls("xinput"), 1);
    EXPECT_EQ(Calls("gamepad"), 0);
    // The wheel was not read at all: its button is not down and its record is untouched.
    EXPECT_FALSE(InputSystem::Get()->IsKeyDown(KEY_JOY_FIRST));
    EXPECT_EQ(InputSystem::Get()->GetJoystickState().lX, 0);

    // Pad 0 unplugged: from this frame on the wheel is read.
    m_devices->Detach(pad);
    GamepadCallbacks::PollGamepads();
    // Still 1: the unplugged pad gets no further call.
    EXPECT_EQ(Calls("xinput"), 1);
    EXPECT_EQ(Calls("gamepad"), 1);
    // The wheel's axis was set before the pad went and is read only now: full left, -32768,
    // becomes -1000. The axes not moved stay 0.
    EXPECT_EQ(Field("lastGamepad", "lX"), -1000);
    EXPECT_EQ(Field("lastGamepad", "rglSlider0"), 0);
    EXPECT_EQ(Field("lastGamepad", "lFRz"), 0);
    EXPECT_FLOAT_EQ(FloatField("lastGamepad", "sensitive"), 1.5f);
    EXPECT_EQ(Field("lastGamepad", "controlMode"), static_cast<int>(CONTROL_MODE_GAME));
    EXPECT_TRUE(InputSystem::Get()->IsKeyDown(KEY_JOY_FIRST));
}

TEST_F(GamepadCallbacksTest, MissingFunctionsAreSilentAndErrorsAreLogged)
{
    m_devices->AttachPad();
    ASSERT_TRUE(Gamepad::Init());
    {
        // No script has run yet, so the first poll finds no callback at all; the second finds a
        // number where the function should be. Neither may log a warning or an error.
        LogCapture log(LOG_WARNING | LOG_ERROR);
        GamepadCallbacks::PollGamepads();
        RunScript("XInputCallback = 5");
        GamepadCallbacks::PollGamepads();
        EXPECT_TRUE(log.Lines().empty());
    }
    RunScript("function XInputCallback(t) error('broken pad script') end");
    LogCapture log(LOG_ERROR);
    GamepadCallbacks::PollGamepads();
    // A second poll after the script error shows that a failing callback doesn't stop later
    // polling.
    GamepadCallbacks::PollGamepads();
    EXPECT_TRUE(log.ContainsAny("broken pad script"));
}

TEST_F(GamepadCallbacksTest, NoControllerCallsNothing)
{
    // Init succeeds with no device attached.
    ASSERT_TRUE(Gamepad::Init());
    RunScript(RECORDING_SCRIPT);
    GamepadCallbacks::PollGamepads();
    EXPECT_EQ(Calls("xinput"), 0);
    EXPECT_EQ(Calls("gamepad"), 0);
}

// Needs no fixture: the variables are found without the input system or the script server being
// started. It reads their current text, so a test that changes one must put it back.
TEST(GamepadCallbackVariablesTest, Defaults)
{
    struct Case {
        const char* name;
        const char* text;
        u32 flags;
    };
    const Case cases[] = {
        {"xinput_sensitive", "2.000000", CVAR_ARCHIVE}, {"joy_sensitive", "1.500000", CVAR_ARCHIVE},
        {"joy_axisThrottle", "rglSlider0", CVAR_ARCHIVE}, {"joy_axisSteer", "lX", CVAR_ARCHIVE},
        {"joy_axisTurretY", "lY", CVAR_ARCHIVE},        {"joy_showState", "0", CVAR_NOSAVE},
        {"joy_deadZone", "250", CVAR_ARCHIVE},           {"joy_saturation", "9500", CVAR_ARCHIVE},
    };
    for (const Case& c : cases) {
        CVar* var = CVar::Find(c.name);
        // Fatal, because the next lines use the pointer; a wrong text or flag is only noted and
        // the loop goes on.
        ASSERT_NE(var, nullptr) << c.name;
        // Compares the text itself, not the number: "2" would fail against "2.000000".
        EXPECT_STREQ(var->GetText(), c.text) << c.name;
        EXPECT_EQ(var->GetFlags(), c.flags) << c.name;
    }
}

} // namespace
} // namespace zel
