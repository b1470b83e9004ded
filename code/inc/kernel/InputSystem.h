// The input system keeps the state of every key, mouse button and gamepad button as one
// set of key codes (kernel/KeyBindings.h), turns each change into a key transition for the
// key bindings, posts messages 112 and 113 for gamepad and joystick buttons, and holds the
// gamepad and joystick records that Gamepad (kernel/Input_Gamepad.h) fills each frame.
//
// Keyboard and mouse events arrive as kernel messages from the main window (105 and 106
// key down and up with the virtual-key code, 107 and 108 mouse button 0 left, 1 right,
// 2 middle). Readers (application, user interface, console) test key bits and read the
// pad and joystick records directly:
//
//     InputSystem::Init();                       // after the render device
//     InputSystem::Get()->SetControlMode(CONTROL_MODE_GAME);
//     if (InputSystem::Get()->IsKeyDown(KEY_SHIFT)) ...
//
// One per process, main thread only.
#pragma once

#include "kernel/InputDevices.h"
#include "kernel/KeyBindings.h"
#include "kernel/Message.h"

namespace zel {

class FileHandle;

class InputSystem final : public IMessageListener {
public:
    // Creates the input system, registers it as a listener of messages 105 to 110 and
    // registers the binding commands. True (also when it exists already).
    static bool Init();
    // Releases the pads, unregisters the listener and destroys the bindings.
    static void Shutdown();
    // Null before Init and after Shutdown.
    static InputSystem* Get() { return s_instance; }

    static const char* GetKeyName(u32 code) { return KeyBindings::GetKeyName(code); }
    static u32 GetKeyCode(const char* name) { return KeyBindings::GetKeyCode(name); }

    // Sets the control mode and returns the previous one; a change switches bindings.
    u32 SetControlMode(u32 mask);
    u32 GetControlMode() const { return m_controlMode; }
    // The binding switch of a mode change; the caller stores the new mask.
    void SwitchBindings(u32 oldMask, u32 newMask) { m_bindings->SwitchBindings(oldMask, newMask); }

    // A key changed (messages, polls). Codes outside 0..295 and repeated states are
    // ignored; gamepad and joystick codes 227..272 post message 112 or 113.
    void SetKeyDown(i32 key, bool down);
    // Releases every key that is down, as if its up event had arrived (focus loss).
    void ResetKeys();
    bool IsKeyDown(u32 key) const { return m_keyState.IsDown(key); }
    const KeyState& GetKeyState() const { return m_keyState; }

    // The character the virtual key types with the current shift and caps-lock keys;
    // false when it types none.
    bool KeyToChar(u32 virtualKey, char& out) const;

    // Gamepad slots 0..3 (all zero while disconnected) and the joystick.
    const XInputGamepad& GetPad(u32 index) const { return m_xinputPads[index < XINPUT_MAX_PADS ? index : 0]; }
    const JoystickState& GetJoystickState() const { return m_joystickState; }

    KeyBindings& GetBindings() { return *m_bindings; }
    bool WriteBindings(FileHandle& file) const { return m_bindings->WriteBindings(file); }
    void GetKeysBoundTo(const char* command, u32 modeMask, BoundKeys& result) const
    {
        m_bindings->GetKeysBoundTo(command, modeMask, result);
    }

    void HandleMessage(const KernelMessage& msg) override;

private:
    friend class Gamepad;
    InputSystem();
    ~InputSystem() override;

    bool m_registered = false;
    i32 m_listenerId = -1;
    u32 m_controlMode = 0; // nothing fires before the application sets a mode
    KeyState m_keyState;
    XInputGamepad m_xinputPads[XINPUT_MAX_PADS];
    JoystickState m_joystickState;
    KeyBindings* m_bindings = nullptr;

    static InputSystem* s_instance;
};

} // namespace zel
