// Gamepads and the joystick: opens them at start-up, polls them once per frame into the
// input system's records (kernel/InputSystem.h) and turns their buttons into key changes:
// pad 0's buttons become key codes 227..240, the joystick's first 32 buttons 241..272.
//
//     Gamepad::Init(window);        // after the control mode is set
//     Gamepad::PollXInput();        // each frame: the four pads
//     Gamepad::PollDirectInput();   // each frame, when pad 0 is not connected
//     Gamepad::Release();           // at shutdown
//
// Up to four gamepads come and go while the game runs; the joystick is the first device
// that is not a gamepad, found by Init, with the dead zone and saturation of
// joy_deadZone and joy_saturation. Main thread only.
#pragma once

#include "kernel/Types.h"

namespace zel {

class Gamepad {
public:
    // Starts the device services and opens the pads and the joystick. False when the
    // services cannot start (a WARNING); having no device is not a failure. The window
    // is not needed on this platform and may be null.
    static bool Init(void* window = nullptr);
    // Reads pads 0..3 into the input system's records (zero when disconnected) and turns
    // pad 0's buttons into key changes.
    static void PollXInput();
    // Reads the joystick into the input system's record and turns its buttons into key
    // changes; nothing when no joystick was opened or it cannot be read this frame.
    static void PollDirectInput();
    // Closes the devices and stops the services.
    static void Release();

    static bool HasDirectInputDevice();
    // True when a pad is connected in the slot (0..3).
    static bool IsPadConnected(u32 slot);
    // Motor speeds 0..65535; false when the slot has no pad that can rumble.
    static bool SetVibration(u32 slot, u16 leftMotor, u16 rightMotor);
};

} // namespace zel
