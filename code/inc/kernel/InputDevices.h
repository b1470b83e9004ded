// The device records the input system keeps for gamepads and the joystick, shared by the
// kernel, the platform input layer that fills them and the application and user interface
// that read them:
//
//   XInputGamepad  one gamepad in the XInput layout (buttons as bits, triggers 0..255,
//                  thumb sticks -32768..32767 with up and right positive)
//   JoystickState  one joystick in the DirectInput extended layout (axes -1000..1000 after
//                  the dead zone and saturation, hats in hundredths of a degree, buttons with
//                  the high bit set while down)
#pragma once

#include "kernel/Types.h"

namespace zel {

constexpr u32 XINPUT_MAX_PADS = 4;

// Button bits of XInputGamepad::buttons.
enum XInputButton : u16 {
    XINPUT_BUTTON_DPAD_UP = 0x0001,
    XINPUT_BUTTON_DPAD_DOWN = 0x0002,
    XINPUT_BUTTON_DPAD_LEFT = 0x0004,
    XINPUT_BUTTON_DPAD_RIGHT = 0x0008,
    XINPUT_BUTTON_START = 0x0010,
    XINPUT_BUTTON_BACK = 0x0020,
    XINPUT_BUTTON_LEFT_THUMB = 0x0040,
    XINPUT_BUTTON_RIGHT_THUMB = 0x0080,
    XINPUT_BUTTON_LEFT_SHOULDER = 0x0100,
    XINPUT_BUTTON_RIGHT_SHOULDER = 0x0200,
    XINPUT_BUTTON_A = 0x1000,
    XINPUT_BUTTON_B = 0x2000,
    XINPUT_BUTTON_X = 0x4000,
    XINPUT_BUTTON_Y = 0x8000,
};

struct XInputGamepad {
    u16 buttons = 0;
    u8 leftTrigger = 0;  // 0 released .. 255 fully pressed
    u8 rightTrigger = 0;
    i16 thumbLX = 0; // -32768 left .. 32767 right
    i16 thumbLY = 0; // -32768 down .. 32767 up
    i16 thumbRX = 0;
    i16 thumbRY = 0;
};

constexpr i32 JOYSTICK_AXIS_RANGE = 1000;       // axes read -1000..1000
constexpr u32 JOYSTICK_MAX_BUTTONS = 128;
constexpr u32 JOYSTICK_MAX_POVS = 4;
constexpr u32 JOYSTICK_POV_CENTERED = 0xFFFFFFFFu;
constexpr u8 JOYSTICK_BUTTON_DOWN = 0x80;
constexpr i32 JOYSTICK_DEFAULT_DEAD_ZONE = 250;   // 1/10000 of the half range
constexpr i32 JOYSTICK_DEFAULT_SATURATION = 9500;
constexpr i32 JOYSTICK_RANGE_UNITS = 10000;       // dead zone and saturation units

// Position, rotation and slider axes, hats, buttons, then velocities, accelerations and
// forces of the same axes. This system fills the first four groups; the rest stay 0.
struct JoystickState {
    i32 lX = 0, lY = 0, lZ = 0;
    i32 lRx = 0, lRy = 0, lRz = 0;
    i32 rglSlider[2] = {};
    u32 rgdwPOV[JOYSTICK_MAX_POVS] = {JOYSTICK_POV_CENTERED, JOYSTICK_POV_CENTERED, JOYSTICK_POV_CENTERED,
                                      JOYSTICK_POV_CENTERED};
    u8 rgbButtons[JOYSTICK_MAX_BUTTONS] = {};
    i32 lVX = 0, lVY = 0, lVZ = 0;
    i32 lVRx = 0, lVRy = 0, lVRz = 0;
    i32 rglVSlider[2] = {};
    i32 lAX = 0, lAY = 0, lAZ = 0;
    i32 lARx = 0, lARy = 0, lARz = 0;
    i32 rglASlider[2] = {};
    i32 lFX = 0, lFY = 0, lFZ = 0;
    i32 lFRx = 0, lFRy = 0, lFRz = 0;
    i32 rglFSlider[2] = {};
};

} // namespace zel
