/*
 * Polls XInput pads and one DirectInput joystick through the platform layer and feeds their
 * buttons to the InputSystem as key states. Init starts the services and opens the devices, the
 * two poll functions copy raw state into the InputSystem and then report each button through
 * SetKeyDown, and Release shuts the services down.
 */
#include "kernel/Input_Gamepad.h"

#include "kernel/CVar.h"
#include "kernel/InputSystem.h"
#include "kernel/Log.h"
#include "platform/input/PlatformInput.h"

namespace zel {

namespace {

// Init passes this and the saturation on when it opens the joystick; the polls do not read them
// again.
CVar joy_deadZone("joy_deadZone", CVAR_INT, "250", CVAR_ARCHIVE, 0, JOYSTICK_RANGE_UNITS);
CVar joy_saturation("joy_saturation", CVAR_INT, "9500", CVAR_ARCHIVE, 0, JOYSTICK_RANGE_UNITS);

// Both ends of the key range count, hence the + 1.
constexpr u32 JOYSTICK_KEY_BUTTONS = KEY_JOY_LAST - KEY_JOY_FIRST + 1; // 32

struct PadKey {
    u16 bit;
    u32 key;
};

// Pairs each pad button bit with the key it drives; a button without a row here would never reach
// the key table.
constexpr PadKey PAD0_KEYS[] = {
    {XINPUT_BUTTON_DPAD_UP, KEY_XINPUT_DPAD_UP},
    {XINPUT_BUTTON_DPAD_DOWN, KEY_XINPUT_DPAD_DOWN},
    {XINPUT_BUTTON_DPAD_LEFT, KEY_XINPUT_DPAD_LEFT},
    {XINPUT_BUTTON_DPAD_RIGHT, KEY_XINPUT_DPAD_RIGHT},
    {XINPUT_BUTTON_START, KEY_XINPUT_START},
    {XINPUT_BUTTON_BACK, KEY_XINPUT_BACK},
    {XINPUT_BUTTON_LEFT_THUMB, KEY_XINPUT_LEFT_THUMB},
    {XINPUT_BUTTON_RIGHT_THUMB, KEY_XINPUT_RIGHT_THUMB},
    {XINPUT_BUTTON_LEFT_SHOULDER, KEY_XINPUT_LEFT_SHOULDER},
    {XINPUT_BUTTON_RIGHT_SHOULDER, KEY_XINPUT_RIGHT_SHOULDER},
    {XINPUT_BUTTON_A, KEY_XINPUT_A},
    {XINPUT_BUTTON_B, KEY_XINPUT_B},
    {XINPUT_BUTTON_X, KEY_XINPUT_X},
    {XINPUT_BUTTON_Y, KEY_XINPUT_Y},
};

constexpr u32 ERROR_TEXT_SIZE = 256;

} // namespace

bool Gamepad::Init(void* /*window*/)
{
    // Zero filled, so the warning prints a valid string even if Startup writes no text.
    char error[ERROR_TEXT_SIZE] = {};
    if (!input::Startup(error, sizeof(error))) {
        ZEL_LOG_WARNING("Gamepad::Init: failed to start the game controller services: %s", error);
        return false;
    }
    const u32 controllers = input::CountGameControllers();
    // Pads are opened even when none was counted.
    input::OpenPads();
    if (controllers > 0) {
        ZEL_LOG_INFO("%d XInput controller(s) found", static_cast<int>(controllers));
        // Starts every slot with its motors at rest.
        for (u32 slot = 0; slot < XINPUT_MAX_PADS; ++slot)
            input::SetPadVibration(slot, 0, 0);
    }
    // A joystick is optional, so failing to open one still counts as success.
    if (!input::OpenJoystick(joy_deadZone.GetInt(), joy_saturation.GetInt()))
        return true;
    ZEL_LOG_INFO("DInput joystick/gamepad found");
    return true;
}

void Gamepad::PollXInput()
{
    InputSystem* in = InputSystem::Get();
    if (!in)
        return;
    // Refreshes the pads before the loop reads them.
    input::UpdatePads();
    for (u32 slot = 0; slot < XINPUT_MAX_PADS; ++slot)
        input::ReadPad(slot, in->m_xinputPads[slot]); // zero while disconnected
    // All slots are stored, but just the first drives keys. If that pad is unplugged its buttons
    // read as zero, so any keys it held are released here.
    const u16 buttons = in->m_xinputPads[0].buttons;
    for (const PadKey& pk : PAD0_KEYS)
        in->SetKeyDown(static_cast<i32>(pk.key), (buttons & pk.bit) != 0);
}

void Gamepad::PollDirectInput()
{
    InputSystem* in = InputSystem::Get();
    if (!in || !input::IsJoystickOpen())
        return;
    // Read into a local first, so a failed read leaves the stored state and the held keys as they
    // were.
    JoystickState state;
    if (!input::ReadJoystick(state))
        return; // gone or unreadable: skip this frame
    in->m_joystickState = state;
    // Button 0 maps to KEY_JOY_FIRST and button 31 to KEY_JOY_LAST.
    for (u32 i = 0; i < JOYSTICK_KEY_BUTTONS; ++i)
        in->SetKeyDown(static_cast<i32>(KEY_JOY_FIRST + i), (state.rgbButtons[i] & JOYSTICK_BUTTON_DOWN) != 0);
}

void Gamepad::Release()
{
    input::Shutdown();
}

bool Gamepad::HasDirectInputDevice()
{
    return input::IsJoystickOpen();
}

bool Gamepad::IsPadConnected(u32 slot)
{
    return input::IsPadConnected(slot);
}

bool Gamepad::SetVibration(u32 slot, u16 leftMotor, u16 rightMotor)
{
    return input::SetPadVibration(slot, leftMotor, rightMotor);
}

} // namespace zel
