// The application's handlers of key, mouse and pad messages: skipping a slide show and
// the mouse's buttons and wheel over the game view. Key bindings act on the same
// messages in the input system; these handlers only add what the application itself
// does with them.
#include "app/Application.h"
#include "app/AppDevTools.h"

#include "kernel/InputSystem.h"
#include "kernel/KeyBindings.h"
#include "script/ScriptServer.h"

namespace zel {

namespace {

constexpr i32 KEY_ESCAPE = 27;
constexpr i32 KEY_PAD_START = 231;
constexpr i32 KEY_PAD_BACK = 232;
constexpr i32 KEY_PAD_A = 237;
constexpr i32 KEY_PAD_B = 238;
constexpr i32 KEY_JOY_FIRST = 241;
constexpr i32 KEY_JOY_LAST = 272;

bool IsSkipButton(i32 key)
{
    return key == KEY_PAD_START || key == KEY_PAD_BACK || key == KEY_PAD_A || key == KEY_PAD_B ||
           (key >= KEY_JOY_FIRST && key <= KEY_JOY_LAST);
}

// Escape or the pad's Start while the game has the input: the UI scripts' UI:OnGameEscape
// opens the pause menu of a level.
void CallUiGameEscape()
{
    if (InputSystem* input = InputSystem::Get()) {
        const u32 mode = input->GetControlMode();
        if (mode == CONTROL_MODE_UI || mode == CONTROL_MODE_CONSOLE || mode == CONTROL_MODE_CINEMATIC)
            return;
    }
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts)
        return;
    ScriptDict ui;
    if (scripts->Globals().GetType("UI") != ScriptValueType::Table || !scripts->Globals().GetDict("UI", ui))
        return;
    if (ui.GetType("OnGameEscape") == ScriptValueType::Function && ui.BeginMethodCall("OnGameEscape"))
        ui.CallVoid();
}

} // namespace

float OrthoWheelFactor(int notches)
{
    if (notches == 0) // a wheel finer than a notch: the zoom must stay finite and positive
        return 1.0f;
    float f = static_cast<float>(notches) * 1.05f;
    if (f <= 0.0f)
        f = -1.0f / f;
    return f;
}

void Application::OnKeyMessage(const KernelMessage& msg)
{
    // The console's key (192) toggles it; while it is open it takes every key, and the
    // binding mode switches at once so the game sees none of them.
    if (devtools::ConsoleTakesInput(msg)) {
        UpdateInputMode();
        return;
    }
    if (msg.id == MSG_KEY_UP && msg.param1 == KEY_ESCAPE && m_slideshow.IsRunning())
        m_slideshow.RequestSkip();
    // The menus react to the key going down; a menu the key opens takes the input from
    // the next frame on, so the same press does not close it again.
    else if (msg.id == MSG_KEY_DOWN && msg.param1 == KEY_ESCAPE && !m_slideshow.IsRunning())
        CallUiGameEscape();
}

void Application::OnMouseMessage(const KernelMessage& msg)
{
    if (msg.id == MSG_MOUSE_WHEEL && devtools::ConsoleTakesInput(msg))
        return;
    if (InputSystem* input = InputSystem::Get()) {
        const u32 mode = input->GetControlMode();
        if (mode == CONTROL_MODE_UI || mode == CONTROL_MODE_CONSOLE || mode == CONTROL_MODE_CINEMATIC)
            return;
    }
    switch (msg.id) {
    case MSG_MOUSE_DOWN:
    case MSG_MOUSE_UP:
        if (msg.param1 >= 0 && msg.param1 < 3)
            m_mouseButtons[msg.param1] = msg.id == MSG_MOUSE_DOWN;
        break;
    case MSG_MOUSE_WHEEL:
        if (msg.param1 != 0)
            m_subsystems->CameraWheel(msg.param1);
        break;
    default: break;
    }
}

void Application::OnPadButtonMessage(const KernelMessage& msg)
{
    if (msg.id == MSG_INPUT_BUTTON_DOWN && msg.param1 == KEY_PAD_START && !m_slideshow.IsRunning()) {
        CallUiGameEscape();
        return;
    }
    if (msg.id != MSG_INPUT_BUTTON_DOWN || !m_slideshow.IsRunning())
        return;
    const float t = m_slideshow.GetCurrentTime();
    if ((t >= 0.1f * m_slideshow.GetTotalTime() || t >= 1.0f) && IsSkipButton(msg.param1))
        m_slideshow.RequestSkip();
}

} // namespace zel
