// The platform input layer: keyboard, mouse, gamepads and the joystick over the system's
// input library. The kernel's input system and the main window use only these functions
// and the engine's own records (kernel/InputDevices.h, kernel/Message.h); nothing above
// this layer sees the library.
//
// Devices: up to four gamepads come from the game-controller API and take the first free
// slot 0..3 when they appear (a slot stays with its pad until it is unplugged); the
// joystick is the first device that is not a game controller, opened by OpenJoystick.
// Gamepads are polled, not event driven: UpdatePads refreshes the library's device state,
// notices pads that came or went and keeps rumble running.
//
// Window events: the main window's pump hands each library event to TranslateEvent, which
// turns keys into virtual-key codes (messages 105 and 106), mouse buttons, motion and the
// wheel into messages 107 to 110, and remembers the character that text input produced
// for each key-down, in order, which TypedChar gives back while the input system handles
// that key-down's message (TakeKeyDown). Motion is also counted as a relative sum
// for the view (TakeRelativeMotion), which the relative mode carries past the window's
// edges.
//
// Main thread only.
#pragma once

#include "kernel/InputDevices.h"
#include "kernel/Message.h"

union SDL_Event;

namespace zel::input {

constexpr u32 VIRTUAL_SCREEN_WIDTH = 1024; // mouse positions of message 109
constexpr u32 VIRTUAL_SCREEN_HEIGHT = 768;
constexpr u32 VIRTUAL_KEY_COUNT = 256;

// Starts the library's game-controller and joystick services (reference counted, so the
// window may start other services of the library too). False with the library's reason
// in error (which may be null).
bool Startup(char* error, u32 errorSize);

// The engine's 8-bit text holds ASCII and the Cyrillic letters of windows-1251. The one
// mapping between it and Unicode serves typed characters and the clipboard alike: false
// (or 0) for what the other side has no character of.
bool CodePointToChar(u32 codePoint, char& out);
u32 CharToCodePoint(char c);
// Closes every device and stops the services started by Startup.
void Shutdown();
bool IsStarted();

// Opens every attached game controller that has no slot yet; returns the number of pads
// connected afterwards.
u32 OpenPads();
// Refreshes device state, closes unplugged pads, opens new ones, refreshes rumble.
void UpdatePads();
// The pad's state; false (and a zero record) when no pad is connected in that slot.
bool ReadPad(u32 slot, XInputGamepad& out);
bool IsPadConnected(u32 slot);
// Motor speeds 0..65535 (left: low frequency, right: high frequency); kept while the
// pad is connected. False when the slot has no pad or the pad cannot rumble.
bool SetPadVibration(u32 slot, u16 leftMotor, u16 rightMotor);
// Disabled pads read as connected but neutral and do not rumble (window deactivated).
void EnablePads(bool enable);
void ClosePads();

// Opens the first attached device that is not a game controller, with the dead zone and
// saturation in 1/10000 of the axis half range. False when there is none.
bool OpenJoystick(i32 deadZone, i32 saturation);
bool IsJoystickOpen();
// False (out untouched) when the device is gone or cannot be read this frame.
bool ReadJoystick(JoystickState& out);
void CloseJoystick();
// A raw axis value -32768..32767 as -1000..1000 after dead zone and saturation.
i32 ScaleJoystickAxis(i32 raw, i32 deadZone, i32 saturation);
// The number of attached game controllers (opened or not).
u32 CountGameControllers();

// Turns one library event into at most capacity kernel messages; returns the count
// (0 for events that carry no input message). Key auto-repeat gives a key-down again.
u32 TranslateEvent(const SDL_Event& event, KernelMessage* out, u32 capacity);
// The virtual-key code of a library scancode, or 0 when the key has none here.
u32 ScancodeToVirtualKey(i32 scancode);
// The input system is handling a key-down message of the key: the oldest key-down of that
// key the pump made and nobody handled yet (earlier ones of other keys, whose messages were
// lost, are forgotten). Its character is TypedChar's until the next call, so every
// key-down of a frame keeps the character text input gave for it, also when one key was
// pressed twice in the frame (a digit, then its shifted sign).
void TakeKeyDown(u32 virtualKey);
// The character the key types: the one text input delivered after the key-down being
// handled (TakeKeyDown; asked outside its handling, after the key's latest key-down), else
// the US layout with shift (and caps lock for letters). False when it types none.
bool TypedChar(u32 virtualKey, bool shift, bool capsLock, char& out);
// Forgets the characters remembered from text input.
void ClearTypedChars();

// The pointer held by the game: while relative mode is on, the system hides the pointer
// and keeps it in the focused window, and motion goes on being reported past the window's
// edges (the game turns its view by it). The caller turns it off wherever a pointer is to
// be seen or used (menus, the console) and when it ends. Returns whether it is on now:
// false when the system refuses it (no video service, no such mode), and the caller falls
// back to the pointer's positions.
bool SetRelativeMouse(bool on);
bool IsRelativeMouse();
// The pointer's motion in virtual-screen units (1024 x 768 for the window) counted from
// the motion events since the last call, past the window's edges too; then zero. Counted
// in either mode.
void TakeRelativeMotion(float& dx, float& dy);

} // namespace zel::input
