/*
 * Gathers keyboard, mouse button and game controller input into one key table and passes changes
 * on to the key bindings. Kernel messages arrive in HandleMessage, while the controller polls call
 * SetKeyDown directly; both paths meet there. Init creates the single instance and registers it as
 * a kernel listener, and Shutdown deletes it, which undoes the registration.
 */
#include "kernel/InputSystem.h"

#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "platform/input/PlatformInput.h"

namespace zel {

InputSystem* InputSystem::s_instance = nullptr;

namespace {
constexpr u32 MOUSE_BUTTON_COUNT = 3;
} // namespace

InputSystem::InputSystem()
{
    // The scope makes the bindings' memory count against the "Input" tag.
    MemoryTagScope scope("Input");
    m_bindings = new KeyBindings(m_keyState);
    input::EnablePads(true);
}

InputSystem::~InputSystem()
{
    input::EnablePads(false);
    if (m_registered)
        Kernel::Get()->UnregisterListener(m_listenerId); // also drops the subscriptions
    m_registered = false;
    m_listenerId = -1;
    MemoryTagScope scope("Input");
    delete m_bindings;
    m_bindings = nullptr;
}

bool InputSystem::Init()
{
    if (s_instance)
        return true;
    {
        MemoryTagScope scope("Input");
        s_instance = new InputSystem;
    }
    // The tag scope has closed by now, so what the kernel allocates for the listener is not
    // charged to "Input".
    Kernel* kernel = Kernel::Get();
    const i32 id = kernel->RegisterListener(s_instance);
    if (id >= 0) {
        s_instance->m_listenerId = id;
        s_instance->m_registered = true;
        // Relies on the key and mouse message numbers being contiguous.
        for (i32 msg = MSG_KEY_DOWN; msg <= MSG_MOUSE_WHEEL; ++msg)
            kernel->Subscribe(id, msg);
    } else {
        ZEL_LOG_ERROR("InputSystem::Init: cannot register the input listener, keys and mouse buttons are not read");
    }
    // Reached even when registration failed: controller input does not come through the listener,
    // so the instance stays usable.
    KeyBindings::RegisterCommands();
    return true;
}

void InputSystem::Shutdown()
{
    if (!s_instance)
        return;
    MemoryTagScope scope("Input");
    delete s_instance;
    s_instance = nullptr;
}

u32 InputSystem::SetControlMode(u32 mask)
{
    const u32 previous = m_controlMode;
    // The switch runs before the new mask is stored and gets both masks. The old one is returned
    // so that a caller can restore it.
    if (mask != previous)
        SwitchBindings(previous, mask);
    m_controlMode = mask;
    return previous;
}

void InputSystem::SetKeyDown(i32 key, bool down)
{
    // The sign is checked before the cast, since a negative key would become a huge unsigned
    // index.
    if (key < 0 || static_cast<u32>(key) >= KEY_COUNT)
        return;
    const u32 k = static_cast<u32>(key);
    // Polls repeat the current state of every button, so the message and the bindings below are
    // reached only when Set returns true.
    if (!m_keyState.Set(k, down))
        return;
    // Keyboard and mouse changes already arrived as kernel messages; controller keys did not, so
    // they are announced here.
    if (k >= KEY_XINPUT_FIRST && k <= KEY_JOY_LAST) {
        KernelMessage msg;
        msg.id = down ? MSG_INPUT_BUTTON_DOWN : MSG_INPUT_BUTTON_UP;
        msg.time = 0.0f;
        msg.param1 = key;
        msg.param2 = 0;
        Kernel::Get()->PostMessage(msg); // a full queue drops it
    }
    m_bindings->KeyTransition(k, down, m_controlMode);
}

void InputSystem::ResetKeys()
{
    // Releases go through SetKeyDown instead of clearing the table, so the bindings see each key
    // come up.
    for (u32 k = 0; k < KEY_COUNT; ++k)
        if (m_keyState.IsDown(k))
            SetKeyDown(static_cast<i32>(k), false);
}

bool InputSystem::KeyToChar(u32 virtualKey, char& out) const
{
    return input::TypedChar(virtualKey, IsKeyDown(KEY_SHIFT), IsKeyDown(KEY_CAPSLOCK), out);
}

void InputSystem::HandleMessage(const KernelMessage& msg)
{
    switch (msg.id) {
    case MSG_KEY_DOWN:
        // The input system subscribes to key messages before any reader of typed
        // characters (the console, edit boxes), so they read this key-down's own.
        if (msg.param1 > 0 && msg.param1 < static_cast<i32>(input::VIRTUAL_KEY_COUNT))
            input::TakeKeyDown(static_cast<u32>(msg.param1));
        SetKeyDown(msg.param1, true);
        break;
    case MSG_KEY_UP:
        SetKeyDown(msg.param1, false);
        break;
    case MSG_MOUSE_DOWN:
    case MSG_MOUSE_UP:
        // Button 0 maps to KEY_MOUSE1 and button 2 to KEY_MOUSE1 + 2; other numbers are ignored.
        if (msg.param1 >= 0 && static_cast<u32>(msg.param1) < MOUSE_BUTTON_COUNT)
            SetKeyDown(static_cast<i32>(KEY_MOUSE1) + msg.param1, msg.id == MSG_MOUSE_DOWN);
        break;
    default:
        break; // mouse motion and the wheel belong to the application and the user interface
    }
}

} // namespace zel
