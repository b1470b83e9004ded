// Gamepads and the joystick over the library's game-controller and joystick services.
#include <SDL.h>

#include <cstring>

#include "platform/input/PlatformInput.h"

namespace zel::input {

namespace {

constexpr u32 RUMBLE_DURATION_MS = 0xFFFF;   // the longest rumble the library runs
constexpr u32 RUMBLE_REFRESH_MS = 30000;     // re-issued well before it runs out
constexpr u32 DEVICE_LOOK_MS = 100;          // new devices looked for while none is open
constexpr u32 JOYSTICK_MAPPED_AXES = 8;      // lX, lY, lZ, lRx, lRy, lRz, two sliders
constexpr i32 RAW_AXIS_MAX = 32767;

// A slot is taken exactly while controller is non-null. The motor speeds are the ones last asked
// for, kept even while pads are disabled, so that EnablePads and UpdatePads can send them again.
struct PadSlot {
    SDL_GameController* controller = nullptr;
    SDL_JoystickID instance = -1;
    u16 leftMotor = 0;
    u16 rightMotor = 0;
    u32 rumbleIssuedAt = 0;
};

struct ButtonBit {
    SDL_GameControllerButton button;
    u16 bit;
};

// ReadPad walks this table, so a library button without an entry here, such as the guide button,
// is not reported.
constexpr ButtonBit PAD_BUTTONS[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, XINPUT_BUTTON_DPAD_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XINPUT_BUTTON_DPAD_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XINPUT_BUTTON_DPAD_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XINPUT_BUTTON_DPAD_RIGHT},
    {SDL_CONTROLLER_BUTTON_START, XINPUT_BUTTON_START},
    {SDL_CONTROLLER_BUTTON_BACK, XINPUT_BUTTON_BACK},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_BUTTON_LEFT_THUMB},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XINPUT_BUTTON_RIGHT_THUMB},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XINPUT_BUTTON_LEFT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XINPUT_BUTTON_RIGHT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_A, XINPUT_BUTTON_A},
    {SDL_CONTROLLER_BUTTON_B, XINPUT_BUTTON_B},
    {SDL_CONTROLLER_BUTTON_X, XINPUT_BUTTON_X},
    {SDL_CONTROLLER_BUTTON_Y, XINPUT_BUTTON_Y},
};

bool g_started = false;
bool g_padsEnabled = true;
PadSlot g_pads[XINPUT_MAX_PADS];
// The device count OpenPads last saw; -1 matches no real count and so makes the next UpdatePads
// call OpenPads.
int g_lastDeviceCount = -1;
// Kept apart from the time below because 0 is a valid tick: without the flag, a first update
// within 100 ms of tick 0 would skip its look.
bool g_lookedForDevices = false;
u32 g_devicesLookedAt = 0; // SDL_GetTicks

SDL_Joystick* g_joystick = nullptr;
i32 g_deadZone = JOYSTICK_DEFAULT_DEAD_ZONE;
i32 g_saturation = JOYSTICK_DEFAULT_SATURATION;

void CopyError(char* error, u32 errorSize)
{
    if (!error || errorSize == 0)
        return;
    const char* text = SDL_GetError();
    // strncpy adds no terminator when the text fills the space, so the last byte is set by hand: a
    // buffer of 8 holds at most 7 characters.
    std::strncpy(error, text ? text : "", errorSize - 1);
    error[errorSize - 1] = 0;
}

bool HasPad(SDL_JoystickID instance)
{
    for (const PadSlot& pad : g_pads)
        if (pad.controller && pad.instance == instance)
            return true;
    return false;
}

void ClosePad(PadSlot& pad)
{
    if (pad.controller)
        SDL_GameControllerClose(pad.controller);
    // Resetting the whole slot also drops the motor speeds, so the next pad to take it does not
    // inherit a rumble.
    pad = PadSlot();
}

bool Rumble(PadSlot& pad, u16 left, u16 right)
{
    // Stamped before the result is known, so a pad that fails to rumble is retried by UpdatePads
    // after the refresh interval and not on every frame.
    pad.rumbleIssuedAt = SDL_GetTicks();
    return SDL_GameControllerRumble(pad.controller, left, right, RUMBLE_DURATION_MS) == 0;
}

// Triggers read 0..32767 from the library; pads report 0..255.
u8 TriggerToByte(Sint16 value)
{
    if (value <= 0)
        return 0;
    // Adding half the divisor rounds to nearest: 16384 gives 128, 32767 gives 255, and values up
    // to 64 still give 0.
    return static_cast<u8>((static_cast<i32>(value) * 255 + RAW_AXIS_MAX / 2) / RAW_AXIS_MAX);
}

// The library counts stick Y positive downwards, pads upwards. The centre stays 0 and the
// two ends map onto the two ends of the 16-bit range.
i16 FlipStickY(Sint16 value)
{
    if (value >= RAW_AXIS_MAX)
        return -32768;
    // Negated in 32 bits because -32768 has no 16-bit opposite: it becomes 32768 and is capped at
    // 32767.
    const i32 flipped = -static_cast<i32>(value);
    return static_cast<i16>(flipped > RAW_AXIS_MAX ? RAW_AXIS_MAX : flipped);
}

// Hat position as the joystick's point-of-view angle in hundredths of a degree.
u32 HatToPov(Uint8 hat)
{
    switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return JOYSTICK_POV_CENTERED;
    }
}

} // namespace

bool Startup(char* error, u32 errorSize)
{
    if (g_started)
        return true;
    // UpdatePads brings the devices up to date once a frame; the window's event pump would
    // do it a second time (a poll of the device monitor each).
    SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        CopyError(error, errorSize);
        return false;
    }
    g_started = true;
    g_lookedForDevices = false;
    g_padsEnabled = true;
    g_lastDeviceCount = -1;
    return true;
}

void Shutdown()
{
    // Done before the started test, because relative mode can be switched on without Startup.
    SetRelativeMouse(false);
    if (!g_started)
        return;
    // Devices are closed while the library's service is still running.
    ClosePads();
    CloseJoystick();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    g_started = false;
}

bool IsStarted()
{
    return g_started;
}

u32 OpenPads()
{
    if (!g_started)
        return 0;
    const int count = SDL_NumJoysticks();
    // Recorded before any pad is opened, so a controller that fails to open, or finds no free
    // slot, does not make UpdatePads come back here every frame.
    g_lastDeviceCount = count;
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGameController(i))
            continue;
        // The index i shifts as devices come and go; the instance id stays with a device while it
        // is attached, so it is what tells whether a pad already has a slot.
        const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(i);
        if (instance < 0 || HasPad(instance))
            continue;
        PadSlot* slot = nullptr;
        for (PadSlot& pad : g_pads)
            if (!pad.controller) {
                slot = &pad;
                break;
            }
        if (!slot)
            break; // four pads at most
        SDL_GameController* controller = SDL_GameControllerOpen(i);
        if (!controller)
            continue;
        slot->controller = controller;
        slot->instance = instance;
        SDL_GameControllerSetPlayerIndex(controller, static_cast<int>(slot - g_pads));
    }
    u32 connected = 0;
    for (const PadSlot& pad : g_pads)
        if (pad.controller)
            ++connected;
    return connected;
}

void UpdatePads()
{
    if (!g_started)
        return;
    // An open device is read every frame. While none is, the update only looks for new
    // ones (a poll of the system's device monitor): a few times a second is enough, where
    // a headless game runs thousands of frames a second.
    const u32 now = SDL_GetTicks();
    bool open = g_joystick != nullptr;
    for (const PadSlot& pad : g_pads)
        open = open || pad.controller != nullptr;
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps round.
    if (open || !g_lookedForDevices || now - g_devicesLookedAt >= DEVICE_LOOK_MS) {
        SDL_JoystickUpdate();
        g_lookedForDevices = true;
        g_devicesLookedAt = now;
    }
    bool lost = false;
    for (PadSlot& pad : g_pads)
        if (pad.controller && !SDL_GameControllerGetAttached(pad.controller)) {
            ClosePad(pad);
            lost = true;
        }
    // The count alone would miss one pad unplugged and another plugged in between two updates. A
    // lost pad also frees a slot that a waiting fifth one can take.
    if (lost || SDL_NumJoysticks() != g_lastDeviceCount)
        OpenPads();

    for (PadSlot& pad : g_pads)
        if (pad.controller && g_padsEnabled && (pad.leftMotor || pad.rightMotor) &&
            now - pad.rumbleIssuedAt > RUMBLE_REFRESH_MS)
            Rumble(pad, pad.leftMotor, pad.rightMotor);
}

// Reads the state from the library's last refresh and does not refresh it, so UpdatePads has to
// run first in each frame.
bool ReadPad(u32 slot, XInputGamepad& out)
{
    out = XInputGamepad();
    if (slot >= XINPUT_MAX_PADS || !g_pads[slot].controller)
        return false;
    if (!g_padsEnabled)
        return true;
    SDL_GameController* c = g_pads[slot].controller;
    for (const ButtonBit& b : PAD_BUTTONS)
        if (SDL_GameControllerGetButton(c, b.button))
            out.buttons |= b.bit;
    out.leftTrigger = TriggerToByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    out.rightTrigger = TriggerToByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    out.thumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    out.thumbLY = FlipStickY(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    out.thumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    out.thumbRY = FlipStickY(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    return true;
}

bool IsPadConnected(u32 slot)
{
    return slot < XINPUT_MAX_PADS && g_pads[slot].controller != nullptr;
}

// The speeds are stored before they are sent, so they persist even when the pad refuses; 0 for
// both stops the rumble and its refreshing.
bool SetPadVibration(u32 slot, u16 leftMotor, u16 rightMotor)
{
    if (slot >= XINPUT_MAX_PADS || !g_pads[slot].controller)
        return false;
    PadSlot& pad = g_pads[slot];
    pad.leftMotor = leftMotor;
    pad.rightMotor = rightMotor;
    if (!g_padsEnabled)
        return true; // applied when the pads are enabled again
    return Rumble(pad, leftMotor, rightMotor);
}

void EnablePads(bool enable)
{
    g_padsEnabled = enable;
    // Disabling sends zeros but leaves the stored speeds alone, and enabling sends those again.
    // Pads with both speeds at 0 need neither.
    for (PadSlot& pad : g_pads)
        if (pad.controller && (pad.leftMotor || pad.rightMotor))
            Rumble(pad, enable ? pad.leftMotor : 0, enable ? pad.rightMotor : 0);
}

// Does not keep pads closed for good: while the layer is started, the next UpdatePads opens the
// attached ones again.
void ClosePads()
{
    for (PadSlot& pad : g_pads) {
        if (pad.controller && (pad.leftMotor || pad.rightMotor))
            SDL_GameControllerRumble(pad.controller, 0, 0, 0);
        ClosePad(pad);
    }
    g_lastDeviceCount = -1;
}

// Any joystick already open is closed first, even if no other is then found. A device that fails
// to open is passed over for the next one.
bool OpenJoystick(i32 deadZone, i32 saturation)
{
    CloseJoystick();
    if (!g_started)
        return false;
    g_deadZone = deadZone;
    g_saturation = saturation;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (SDL_IsGameController(i))
            continue;
        g_joystick = SDL_JoystickOpen(i);
        if (g_joystick)
            return true;
    }
    return false;
}

// Tells only that a handle is held. After unplugging it stays true until CloseJoystick or
// OpenJoystick; ReadJoystick is what notices the loss.
bool IsJoystickOpen()
{
    return g_joystick != nullptr;
}

bool ReadJoystick(JoystickState& out)
{
    if (!g_joystick)
        return false;
    // Refreshes the devices itself, so a joystick read does not depend on UpdatePads having run.
    SDL_JoystickUpdate();
    if (!SDL_JoystickGetAttached(g_joystick))
        return false;
    // Filled locally and copied at the end, which leaves out untouched on the failures above.
    JoystickState state;
    // Library axis number i goes to entry i. Axes beyond the table are ignored, and fields the
    // device has no axis for keep their initial values.
    i32* axes[JOYSTICK_MAPPED_AXES] = {&state.lX,  &state.lY,  &state.lZ,           &state.lRx,
                                       &state.lRy, &state.lRz, &state.rglSlider[0], &state.rglSlider[1]};
    const int axisCount = SDL_JoystickNumAxes(g_joystick);
    for (int i = 0; i < axisCount && i < static_cast<int>(JOYSTICK_MAPPED_AXES); ++i)
        *axes[i] = ScaleJoystickAxis(SDL_JoystickGetAxis(g_joystick, i), g_deadZone, g_saturation);
    const int hatCount = SDL_JoystickNumHats(g_joystick);
    for (int i = 0; i < hatCount && i < static_cast<int>(JOYSTICK_MAX_POVS); ++i)
        state.rgdwPOV[i] = HatToPov(SDL_JoystickGetHat(g_joystick, i));
    const int buttonCount = SDL_JoystickNumButtons(g_joystick);
    for (int i = 0; i < buttonCount && i < static_cast<int>(JOYSTICK_MAX_BUTTONS); ++i)
        state.rgbButtons[i] = SDL_JoystickGetButton(g_joystick, i) ? JOYSTICK_BUTTON_DOWN : 0;
    out = state;
    return true;
}

void CloseJoystick()
{
    if (g_joystick)
        SDL_JoystickClose(g_joystick);
    g_joystick = nullptr;
}

i32 ScaleJoystickAxis(i32 raw, i32 deadZone, i32 saturation)
{
    // The distance from the centre in 1/10000 of the half range.
    const i64 magnitude = raw < 0 ? -static_cast<i64>(raw) : raw;
    i64 fraction = magnitude * JOYSTICK_RANGE_UNITS / RAW_AXIS_MAX;
    if (fraction > JOYSTICK_RANGE_UNITS)
        fraction = JOYSTICK_RANGE_UNITS;
    i64 scaled;
    // The division is reached only when fraction lies strictly between the two bounds, so its
    // divisor is positive even if the caller passes equal or reversed bounds. With dead zone 2000
    // and saturation 8000, raw 16384 gives fraction 5000 and a result of 500; raw -16384 gives
    // -500.
    if (fraction <= deadZone)
        scaled = 0;
    else if (fraction >= saturation)
        scaled = JOYSTICK_AXIS_RANGE;
    else
        scaled = (fraction - deadZone) * JOYSTICK_AXIS_RANGE / (saturation - deadZone);
    return static_cast<i32>(raw < 0 ? -scaled : scaled);
}

u32 CountGameControllers()
{
    if (!g_started)
        return 0;
    u32 n = 0;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i)
        if (SDL_IsGameController(i))
            ++n;
    return n;
}

} // namespace zel::input
