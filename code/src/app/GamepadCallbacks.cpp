/*
 * Hands the state of one game controller to the Lua scripts on each poll. PollGamepads chooses the
 * source, an XInput pad or else a DirectInput joystick, and passes its state to the matching
 * callback. That callback copies the raw values into a new script table, adds the sensitivity and
 * the control mode, and calls the global script function of its own name through CallGlobal.
 */
#include "app/GamepadCallbacks.h"

#include "kernel/CVar.h"
#include "kernel/InputSystem.h"
#include "kernel/Input_Gamepad.h"
#include "script/ScriptServer.h"

namespace zel {

namespace {

CVar xinput_sensitive("xinput_sensitive", CVAR_FLOAT, "2.0", CVAR_ARCHIVE);
CVar joy_sensitive("joy_sensitive", CVAR_FLOAT, "1.5", CVAR_ARCHIVE);
// Names of the joystick table's fields that the scripts read for each control.
CVar joy_axisThrottle("joy_axisThrottle", CVAR_STRING, "rglSlider0", CVAR_ARCHIVE);
CVar joy_axisSteer("joy_axisSteer", CVAR_STRING, "lX", CVAR_ARCHIVE);
CVar joy_axisHotStartX("joy_axisHotStartX", CVAR_STRING, "lX", CVAR_ARCHIVE);
CVar joy_axisHotStartY("joy_axisHotStartY", CVAR_STRING, "lY", CVAR_ARCHIVE);
CVar joy_axisTurretX("joy_axisTurretX", CVAR_STRING, "lX", CVAR_ARCHIVE);
CVar joy_axisTurretY("joy_axisTurretY", CVAR_STRING, "lY", CVAR_ARCHIVE);
CVar joy_showState("joy_showState", CVAR_INT, "0", CVAR_NOSAVE, 0, 1);

// Falls back to mode 0 when there is no input system, so the scripts find a number in the table
// either way.
int CurrentControlMode()
{
    const InputSystem* input = InputSystem::Get();
    return input ? static_cast<int>(input->GetControlMode()) : 0;
}

// Calls the global function with the table as its only argument; a missing function is
// not called and not reported, a failing one is logged by the call.
void CallGlobal(const char* name, const ScriptDict& table)
{
    ScriptDict function;
    if (!ScriptServer::Get()->Globals().GetFunction(name, function))
        return;
    if (function.BeginCall()) {
        function.PushDict(table);
        function.CallVoid();
    }
}

} // namespace

void GamepadCallbacks::PollGamepads()
{
    // Polled before the connection test, so that the test and the pad state read below follow this
    // frame's poll.
    Gamepad::PollXInput();
    const InputSystem* input = InputSystem::Get();
    if (!input)
        return;
    // A connected pad 0 takes the whole frame: the joystick is not read at all.
    if (Gamepad::IsPadConnected(0)) {
        XInputCallback(input->GetPad(0));
        return;
    }
    if (!Gamepad::HasDirectInputDevice())
        return;
    // Reached only with no pad 0 and a DirectInput device present; the poll comes before the state
    // is read.
    Gamepad::PollDirectInput();
    GamepadCallback(input->GetJoystickState());
}

void GamepadCallbacks::XInputCallback(const XInputGamepad& pad)
{
    lua_State* L = ScriptServer::Get()->GetState();
    ScriptDict table;
    if (!L || !table.NewTable(L))
        return;
    table.SetInt("leftTrigger", pad.leftTrigger);
    table.SetInt("rightTrigger", pad.rightTrigger);
    table.SetInt("thumbLX", pad.thumbLX);
    table.SetInt("thumbLY", pad.thumbLY);
    table.SetInt("thumbRX", pad.thumbRX);
    table.SetInt("thumbRY", pad.thumbRY);
    // The sensitivity travels beside the axis values and is not multiplied into them here, so a
    // script that wants scaled input has to apply it.
    table.SetFloat("sensitive", xinput_sensitive.GetFloat());
    table.SetInt("controlMode", CurrentControlMode());
    CallGlobal("XInputCallback", table);
}

void GamepadCallbacks::GamepadCallback(const JoystickState& s)
{
    lua_State* L = ScriptServer::Get()->GetState();
    ScriptDict table;
    if (!L || !table.NewTable(L))
        return;
    struct Field {
        const char* name;
        i32 value;
    };
    // The keys are part of the script interface: the joy_axis variables hold such names, for
    // example "rglSlider0" for the throttle, so renaming a key here would break saved settings as
    // well as scripts. The slider array is flattened into two separate keys.
    const Field fields[] = {
        {"lX", s.lX},   {"lY", s.lY},   {"lZ", s.lZ},   {"lRx", s.lRx}, {"lRy", s.lRy}, {"lRz", s.lRz},
        {"rglSlider0", s.rglSlider[0]}, {"rglSlider1", s.rglSlider[1]},
        {"lVX", s.lVX}, {"lVY", s.lVY}, {"lVZ", s.lVZ}, {"lVRx", s.lVRx}, {"lVRy", s.lVRy}, {"lVRz", s.lVRz},
        {"lAX", s.lAX}, {"lAY", s.lAY}, {"lAZ", s.lAZ}, {"lARx", s.lARx}, {"lARy", s.lARy}, {"lARz", s.lARz},
        {"lFX", s.lFX}, {"lFY", s.lFY}, {"lFZ", s.lFZ}, {"lFRx", s.lFRx}, {"lFRy", s.lFRy}, {"lFRz", s.lFRz},
    };
    for (const Field& f : fields)
        table.SetInt(f.name, f.value);
    table.SetFloat("sensitive", joy_sensitive.GetFloat());
    table.SetInt("controlMode", CurrentControlMode());
    CallGlobal("GamepadCallback", table);
}

} // namespace zel
