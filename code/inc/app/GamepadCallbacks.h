// The gamepad script callbacks: once per frame the application polls the gamepads and
// hands the analogue state of one controller to "scripts/Gamepad.lua", which steers,
// throttles, aims or navigates menus with it. Pad 0 wins when it is connected; otherwise
// the joystick is read. Each callback gets one new table:
//
//     function XInputCallback(t)   -- t.leftTrigger, t.rightTrigger (0..255),
//                                  -- t.thumbLX .. t.thumbRY (-32768..32767, up and right
//                                  -- positive), t.sensitive, t.controlMode
//     function GamepadCallback(t)  -- t.lX .. t.lFRz (-1000..1000), t.sensitive, t.controlMode
//
// Buttons do not come here: they are keys of the key bindings. A script without these
// functions is not an error. Main thread only.
#pragma once

#include "kernel/InputDevices.h"

namespace zel {

constexpr const char* GAMEPAD_SCRIPT_NAME = "scripts/Gamepad.lua";

class GamepadCallbacks {
public:
    // Polls the pads (and their buttons), then calls "XInputCallback" with pad 0 when it is
    // connected, else polls the joystick and calls "GamepadCallback" when one is open.
    static void PollGamepads();
    static void XInputCallback(const XInputGamepad& pad);
    static void GamepadCallback(const JoystickState& state);
};

} // namespace zel
