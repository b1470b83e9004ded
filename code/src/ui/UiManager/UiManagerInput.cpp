// The UI manager's input routing: targets, bubbling to the ancestors, focus, capture,
// hover, clicks, the tooltip timer, the gamepad poll and the cursor.
#include "kernel/CVar.h"
#include "kernel/InputSystem.h"
#include "kernel/Input_Gamepad.h"
#include "kernel/Log.h"
#include "rendersystem/Device.h"
#include "script/ScriptServer.h"
#include "ui/UiDrawer.h"
#include "ui/UiManager.h"
#include "ui/windows/Wnd.h"

namespace zel {

// Routes mouse, keyboard and pad input to windows. Mouse input starts at the capture window or
// else the topmost reacting window under the cursor, key and pad input at the focused window, and
// Bubble carries it up through the parents until something handles it. Windows are remembered as
// handles and looked up again at each use, so a window that has gone turns up as null. Presses arm
// a click detector that posts its results as events, and DeliverClick bubbles a click in the same
// way. OnWndHided clears the focus, capture, hover, click and tooltip state when a window goes
// away.
CVar ui_joy("ui_joy", CVAR_INT, "2", CVAR_NONE, 0, 2);
// A single click is reported only after this much frame time has passed without a second press, so
// a larger value also delays single clicks.
CVar ui_dblClickTimeOut("ui_dblClickTimeOut", CVAR_FLOAT, "0.3", CVAR_NONE);
// Values up to 0.001 make ResetTooltip show the tooltip at once instead of waiting for
// AdvanceTooltip.
CVar ui_tooltipDelay("ui_tooltipDelay", CVAR_FLOAT, "0.5", CVAR_NONE);
// A negative value switches the lifetime off: the tooltip then stays until the hover changes or
// its owner is hidden.
CVar ui_tooltipLifeTime("ui_tooltipLifeTime", CVAR_FLOAT, "3.0", CVAR_NONE);

namespace {

// What each input kind calls: the script callback and the window's own handler.
struct InputKind {
    i32 callback;
    // Passed to Wnd::OnInput only when no script callback ran for that window.
    i32 slot;
};
// Buttons 0 left, 1 right, 2 middle.
const InputKind BUTTON_DOWN[] = {{F_OnMouseLButtonDown, SLOT_LBUTTON_DOWN},
                                 {F_OnMouseRButtonDown, SLOT_RBUTTON_DOWN},
                                 {F_OnMouseMButtonDown, SLOT_MBUTTON_DOWN}};
const InputKind BUTTON_UP[] = {{F_OnMouseLButtonUp, SLOT_LBUTTON_UP},
                               {F_OnMouseRButtonUp, SLOT_RBUTTON_UP},
                               {F_OnMouseMButtonUp, SLOT_MBUTTON_UP}};
const InputKind CLICK[] = {{F_OnMouseLButtonClick, SLOT_LCLICK},
                           {F_OnMouseRButtonClick, SLOT_RCLICK},
                           {F_OnMouseMButtonClick, SLOT_MCLICK}};
const InputKind DBL_CLICK[] = {{F_OnMouseLButtonDblClick, SLOT_LDBLCLICK},
                               {F_OnMouseRButtonDblClick, SLOT_RDBLCLICK},
                               {F_OnMouseMButtonDblClick, SLOT_MDBLCLICK}};

// Hat directions in the order they become keys 273..276: up, down, left, right.
const u32 HAT_VALUES[4] = {0, 18000, 27000, 9000};

// False while there is no input system, which is why PollGamepad can use InputSystem::Get() after
// this check without a null test of its own.
bool ControlModeIsUi()
{
    const InputSystem* input = InputSystem::Get();
    return input && input->GetControlMode() == CONTROL_MODE_UI;
}

} // namespace

// Asks the UI script whether the UI wants input, and reuses the last answer while three counters
// stand still: window tree changes, script chunks run and the script generation. A call that
// cannot begin or that fails answers true and is not remembered, so the script is asked again next
// time. Without a UI table the answer is whether the root window has children.
bool UiManager::NeedInput()
{
    if (EnableStatus() != 3 || !m_initialised)
        return false;
    if (m_uiTable.IsValid()) {
        const ScriptServer* scripts = ScriptServer::Get();
        NeedInputAnswer now;
        now.treeChanges = Wnd::GetTreeChanges();
        now.chunksRun = scripts ? scripts->GetChunksRun() : 0;
        now.scriptState = scripts ? scripts->GetGeneration() : 0;
        if (m_needInput.known && m_needInput.treeChanges == now.treeChanges && m_needInput.chunksRun == now.chunksRun &&
            m_needInput.scriptState == now.scriptState)
            return m_needInput.value;
        // Cleared before the call, so that the early returns below cannot leave an outdated answer
        // marked as known.
        m_needInput.known = false;
        UiScriptCall call;
        if (!call.Begin(m_uiTable, "NeedInput"))
            return true;
        if (!call.Run(1)) {
            ZEL_LOG_ERROR("UiManager::NeedInput - script error \"%s\"", call.GetError());
            return true;
        }
        now.value = call.ResultBool();
        call.End();
        // The counters are those from before the call: a window the call showed asks again.
        // The promise is the function that keeps it: a script that replaces UI:NeedInput
        // with one that reads state of its own is asked every frame unless it promises too.
        ScriptDict promised;
        ScriptDict asked;
        now.known = m_uiTable.GetFunction("needInputFollowsWindows", promised) &&
                    m_uiTable.GetFunction("NeedInput", asked) && promised.IsSame(asked);
        m_needInput = now;
        return now.value;
    }
    const Wnd* root = GetWnd(UI_HANDLE_ROOT);
    return root && !root->GetChildren().empty();
}

// Searches depth first from the last child to the first, so the later of two overlapping siblings
// wins. Only children are tested against the point; the window passed in is taken to contain it. A
// child that sticks out of its parent is not found there, because the parent's rectangle is tested
// first.
Wnd* UiManager::FindWindowUnderMouse(Wnd* window, float x, float y, bool ignoreNotReacting) const
{
    if (!window)
        return nullptr;
    const std::vector<Wnd*>& children = window->GetChildren();
    for (size_t i = children.size(); i-- > 0;) {
        Wnd* child = children[i];
        if (!child->IsAlive())
            continue;
        const UiRect r = child->GetScreenRect();
        // Left and top edges count as inside, right and bottom as outside: x 10 and width 20 cover
        // 10 up to but not including 30, so neighbours sharing an edge do not both claim it.
        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h)
            if (Wnd* found = FindWindowUnderMouse(child, x, y, ignoreNotReacting))
                return found;
    }
    // Tested after the children, so a non-reacting panel can still hold reacting buttons. The null
    // sends the caller's loop on to the siblings behind this window.
    if (ignoreNotReacting && window->HasStyle(WS_NOT_MOUSE_REACT))
        return nullptr;
    return window;
}

// Capture beats position: its holder gets the mouse input wherever the cursor is. The result is
// null when there is no root or nothing under the cursor reacts, and Bubble accepts that null.
Wnd* UiManager::MouseTarget() const
{
    if (Wnd* capture = GetWnd(m_mouseCapture))
        return capture;
    Wnd* root = GetWnd(UI_HANDLE_ROOT);
    return root ? FindWindowUnderMouse(root, m_mouseX, m_mouseY, true) : nullptr;
}

// Calls the window's script function with the argument list that callbackId needs. The return
// value says whether the script ran, and handled says whether it took the input. On the early
// return handled is left as the caller set it, so callers set it to false first.
bool UiManager::RunInputCallback(Wnd* w, const UiCallbackInfo* info, i32 callbackId, const UiInputArgs& a,
                                 bool& handled)
{
    const ScriptDict& table = w->GetScriptTable();
    if (!info || !table.IsValid())
        return false;
    const ScriptDict self = table; // the callback may replace the window's table
    Variant result;
    result.SetBool(false);
    bool ran = false;
    switch (callbackId) {
    case F_OnKeyboardKeyDown:
    case F_OnKeyboardKeyUp:
        ran = UnsafeExecuteCallbackScriptFunction(info, &result, self, {UiCallArg::Int(a.key), UiCallArg::Int(a.target)});
        break;
    case F_OnJoystickKeyDown:
    case F_OnJoystickKeyUp:
        ran = UnsafeExecuteCallbackScriptFunction(
            info, &result, self, {UiCallArg::Int(a.key), UiCallArg::Int(a.target), UiCallArg::Bool(a.isXInput)});
        break;
    case F_OnJoystickMove:
        ran = UnsafeExecuteCallbackScriptFunction(
            info, &result, self,
            {UiCallArg::Float(a.x), UiCallArg::Float(a.y), UiCallArg::Float(a.dx), UiCallArg::Float(a.dy),
             UiCallArg::Int(a.key), UiCallArg::Int(a.target), UiCallArg::Bool(a.isXInput)});
        break;
    case F_OnMouseMove:
        ran = UnsafeExecuteCallbackScriptFunction(info, &result, self,
                                                  {UiCallArg::Float(a.x), UiCallArg::Float(a.y), UiCallArg::Float(a.dx),
                                                   UiCallArg::Float(a.dy), UiCallArg::Int(a.target)});
        break;
    case F_OnMouseWheel:
        ran = UnsafeExecuteCallbackScriptFunction(
            info, &result, self,
            {UiCallArg::Int(a.key), UiCallArg::Float(a.x), UiCallArg::Float(a.y), UiCallArg::Int(a.target)});
        break;
    case F_OnMouseOut:
        ran = UnsafeExecuteCallbackScriptFunction(info, &result, self, {UiCallArg::Int(a.target)});
        break;
    case F_OnObtainKeyboardFocus:
    case F_OnLostKeyboardFocus:
    case F_OnCaptureMouse:
    case F_OnReleaseMouseCapture:
        // These four take no arguments and their answer is not asked for, so result keeps its
        // false and handled comes out false.
        ran = UnsafeExecuteCallbackScriptFunction(info, nullptr, self, {});
        break;
    default: // the button, click and mouse-in callbacks: (x, y, target)
        ran = UnsafeExecuteCallbackScriptFunction(
            info, &result, self, {UiCallArg::Float(a.x), UiCallArg::Float(a.y), UiCallArg::Int(a.target)});
        break;
    }
    // A failed call leaves the result empty: the input counts as not handled.
    handled = result.GetType() == VALUE_BOOL && result.ToBool();
    return ran;
}

// Offers an input to target and then to each parent until one handles it or the root has had its
// turn. OnInput is only a fallback: a script that runs and returns false keeps the window's own
// handler from running, yet the input still climbs. args.target goes on naming the window where
// the input began.
bool UiManager::Bubble(Wnd* target, i32 callbackId, i32 slot, UiInputArgs args, bool hasPosition)
{
    if (!target)
        return false;
    // Handlers may remove windows during the walk; the pass keeps w and the saved parent usable
    // until it ends.
    UiEventPass pass(this);
    const UiCallbackInfo* info = FindCallbackInfo(callbackId);
    args.target = target->GetUiHandle();
    for (Wnd* w = target; w;) {
        Wnd* parent = w->GetParent(); // before the call: it may unlink w
        // A window that an earlier handler killed is skipped, but the walk still continues with
        // its parent.
        if (w->IsAlive()) {
            UiInputArgs local = args;
            if (hasPosition) {
                // Each window gets the cursor relative to its own corner: mouse x 150 is 50 for a
                // window at 100 and 110 for its parent at 40.
                const UiRect r = w->GetScreenRect();
                local.x = m_mouseX - r.x;
                local.y = m_mouseY - r.y;
            }
            bool handled = false;
            if (!RunInputCallback(w, info, callbackId, local, handled))
                handled = w->OnInput(slot, local);
            if (handled)
                return true;
        }
        if (w->GetUiHandle() == UI_HANDLE_ROOT)
            break;
        w = parent;
    }
    return false;
}

// Tells one window without bubbling, and drops the answer. As in Bubble, OnInput runs only if no
// script callback did.
void UiManager::Notify(Wnd* w, i32 callbackId, i32 slot)
{
    if (!w || !w->IsAlive())
        return;
    UiEventPass pass(this);
    bool handled = false;
    if (!RunInputCallback(w, FindCallbackInfo(callbackId), callbackId, UiInputArgs{}, handled))
        w->OnInput(slot, UiInputArgs{});
}

// Returns whether a window took the key. With no focus, or a focused window that is off screen,
// nothing is called and the answer is false.
bool UiManager::OnKeyboardKey(i32 key, bool down)
{
    Wnd* focus = GetWnd(m_keyboardFocus);
    if (!focus || !focus->IsOnScreen())
        return false;
    UiInputArgs a;
    a.key = key;
    return Bubble(focus, down ? F_OnKeyboardKeyDown : F_OnKeyboardKeyUp, down ? SLOT_KEY_DOWN : SLOT_KEY_UP, a, false);
}

// Pad keys follow the keyboard focus; there is no separate pad focus.
bool UiManager::OnJoystickKey(i32 key, bool down)
{
    Wnd* focus = GetWnd(m_keyboardFocus);
    if (!focus || !focus->IsOnScreen())
        return false;
    UiInputArgs a;
    a.key = key;
    a.isXInput = Gamepad::IsPadConnected(0);
    return Bubble(focus, down ? F_OnJoystickKeyDown : F_OnJoystickKeyUp, down ? SLOT_JOY_KEY_DOWN : SLOT_JOY_KEY_UP, a,
                  false);
}

void UiManager::OnJoystickMove(float x, float y, float dx, float dy, i32 hat)
{
    Wnd* focus = GetWnd(m_keyboardFocus);
    if (!focus || !focus->IsOnScreen())
        return;
    UiInputArgs a;
    a.x = x;
    a.y = y;
    a.dx = dx;
    a.dy = dy;
    // The hat shares the key field: PollGamepad passes -1 for an XInput pad and the raw hat value
    // otherwise.
    a.key = hat;
    a.isXInput = Gamepad::IsPadConnected(0);
    // hasPosition is false here, or Bubble would overwrite the stick's x and y with cursor
    // coordinates.
    Bubble(focus, F_OnJoystickMove, SLOT_JOY_MOVE, a, false);
}

// Delivers a press or release to the mouse target, then runs click detection on presses only. The
// first press arms the timer, and a second one before the timeout ends the wait: with the same
// button on the same window it posts a double click.
bool UiManager::OnMouseButton(i32 button, bool down)
{
    if (button < 0 || button > 2)
        return false;
    Wnd* target = MouseTarget();
    if (!target)
        return false;
    UiEventPass pass(this); // the target outlives its handlers until the click is recorded
    // Read before the handlers run, so the click is recorded against the window that was pressed,
    // whatever they do to the tree.
    const i32 targetHandle = target->GetUiHandle();
    // A left or right press outside an open drop-down closes it before the press is delivered. A
    // press on the combo or on a window under it leaves it open.
    if (down && button != UI_BUTTON_MIDDLE && m_openCombo != UI_HANDLE_NONE && m_openCombo != targetHandle) {
        Wnd* combo = GetWnd(m_openCombo);
        const ClassDesc* comboClass = ClassRegistry::FindByName("ComboBoxWnd");
        if (combo && comboClass && combo->IsA(comboClass) && !target->IsChildOf(combo)) {
            combo->CloseDropDown();
            m_openCombo = UI_HANDLE_NONE;
        }
    }
    const InputKind& kind = down ? BUTTON_DOWN[button] : BUTTON_UP[button];
    const bool handled = Bubble(target, kind.callback, kind.slot, UiInputArgs{}, true);
    if (down) {
        // Click detection.
        if (!m_clickPending) {
            m_clickButton = button;
            m_clickWindow = targetHandle;
            m_clickPending = true;
            m_clickTimer = 0.0f;
        } else {
            if (m_clickButton == button && m_clickWindow == targetHandle) {
                // p0 carries the window and p1 the button, the same layout that AdvanceClickTimer
                // uses for EV_CLICK.
                Variant p0;
                Variant p1;
                p0.SetInt(targetHandle);
                p1.SetInt(button);
                PostUiEvent(DELIVER_THIS_FRAME, EV_DBL_CLICK, UI_HANDLE_MANAGER, UI_HANDLE_MANAGER, p0, p1);
            }
            // Cleared after a double click too, so a third fast press starts a new first click.
            ForgetClick();
        }
    }
    return handled;
}

void UiManager::ForgetClick()
{
    m_clickPending = false;
    m_clickTimer = 0.0f;
    m_clickButton = 0;
    m_clickWindow = UI_HANDLE_NONE;
}

// Turns a lone press into a click when the timeout is reached. With a timeout of 0.3 and frames of
// 0.125 the timer reads 0.125, 0.25, 0.375, and the click is posted in the third frame.
void UiManager::AdvanceClickTimer(float frameTime)
{
    if (!m_clickPending)
        return;
    m_clickTimer += frameTime;
    if (m_clickTimer < ui_dblClickTimeOut.GetFloat())
        return;
    Variant p0;
    Variant p1;
    p0.SetInt(m_clickWindow);
    p1.SetInt(m_clickButton);
    // Resets the window and button, so both had to be copied into the parameters first.
    ForgetClick();
    PostUiEvent(DELIVER_THIS_FRAME, EV_CLICK, UI_HANDLE_MANAGER, UI_HANDLE_MANAGER, p0, p1);
}

// The handle is resolved again because the window may have gone since the press, in which case the
// click is dropped. Bubble takes the position from the cursor as it is now, not as it was at the
// press.
void UiManager::DeliverClick(i32 button, i32 handle, bool dbl)
{
    if (button < 0 || button > 2)
        return;
    Wnd* w = GetWnd(handle);
    if (!w)
        return;
    const InputKind& kind = dbl ? DBL_CLICK[button] : CLICK[button];
    Bubble(w, kind.callback, kind.slot, UiInputArgs{}, true);
}

// Works from m_mouseX and m_mouseY, which must already hold the new position. Hover is updated
// first, so out and in callbacks precede the move.
void UiManager::OnMouseMove(float x, float y, float dx, float dy)
{
    if (m_hardwareCursor && m_currentCursor != -1 && m_resources) {
        UiCursorInfo cursor;
        if (m_resources->GetCursor(m_currentCursor, cursor) && cursor.texture)
            rend::SetCursorPosition(m_mouseX, m_mouseY);
    }
    UpdateHover();
    UiInputArgs a;
    a.dx = dx;
    a.dy = dy;
    // The target is looked up after UpdateHover, because its callbacks may have changed the
    // capture or the tree.
    Bubble(MouseTarget(), F_OnMouseMove, SLOT_MOUSE_MOVE, a, true);
}

void UiManager::OnMouseWheel(i32 delta)
{
    UiInputArgs a;
    a.key = delta;
    // The wheel delta travels in the key field and becomes the script's first argument.
    Bubble(MouseTarget(), F_OnMouseWheel, SLOT_MOUSE_WHEEL, a, true);
}

// Hover ignores the capture: m_hoverWindow and the tooltip go on following the cursor, while the
// out and in callbacks are held back until the capture ends.
void UiManager::UpdateHover()
{
    Wnd* root = GetWnd(UI_HANDLE_ROOT);
    Wnd* now = root ? FindWindowUnderMouse(root, m_mouseX, m_mouseY, true) : nullptr;
    Wnd* old = GetWnd(m_hoverWindow);
    if (now == old)
        return;
    // Stored before the callbacks, so a nested call finds the new hover in place and does not
    // announce the same change twice.
    m_hoverWindow = now ? now->GetUiHandle() : UI_HANDLE_NONE;
    ResetTooltip(m_hoverWindow);
    if (GetWnd(m_mouseCapture))
        return; // the capture window hears no in or out
    UiEventPass pass(this);
    if (old && !old->HasStyle(WS_NOT_MOUSE_REACT))
        Bubble(old, F_OnMouseOut, SLOT_MOUSE_OUT, UiInputArgs{}, false);
    // The out handlers have run in between and may have killed this window, hence the second look.
    if (now && now->IsAlive())
        Bubble(now, F_OnMouseIn, SLOT_MOUSE_IN, UiInputArgs{}, true);
}

// Returns the previous handle on success and on refusal alike, so a caller that must know compares
// GetKeyboardFocus afterwards. A window that is gone, off screen or marked WS_NOT_KB_REACT is
// refused; UI_HANDLE_NONE simply drops the focus.
i32 UiManager::SetKeyboardFocus(i32 handle)
{
    const i32 previous = m_keyboardFocus;
    if (handle == previous)
        return previous;
    Wnd* w = nullptr;
    if (handle != UI_HANDLE_NONE) {
        w = GetWnd(handle);
        if (!w || !w->IsOnScreen() || w->HasStyle(WS_NOT_KB_REACT))
            return previous;
    }
    m_keyboardFocus = handle;
    UiEventPass pass(this);
    Notify(GetWnd(previous), F_OnLostKeyboardFocus, SLOT_LOST_FOCUS);
    // The lost-focus handler may have moved the focus on; then this window is not told that it
    // obtained it.
    if (w && m_keyboardFocus == handle)
        Notify(w, F_OnObtainKeyboardFocus, SLOT_OBTAIN_FOCUS);
    return previous;
}

// With no previous holder the hover window hears mouse-out; otherwise the old holder hears the
// release and then mouse-out. The new holder then hears mouse-in, unless it is the hover window,
// and last its capture callback.
i32 UiManager::CaptureMouse(i32 handle)
{
    const i32 previous = m_mouseCapture;
    if (handle == previous)
        return previous;
    Wnd* w = nullptr;
    if (handle != UI_HANDLE_NONE) {
        w = GetWnd(handle);
        if (!w || !w->IsOnScreen() || w->HasStyle(WS_NOT_MOUSE_REACT))
            return previous;
    }
    UiEventPass pass(this);
    Wnd* old = GetWnd(previous);
    if (!old) {
        Wnd* hover = GetWnd(m_hoverWindow);
        if (hover && hover != w && !hover->HasStyle(WS_NOT_MOUSE_REACT))
            Bubble(hover, F_OnMouseOut, SLOT_MOUSE_OUT, UiInputArgs{}, false);
    } else if (!old->HasStyle(WS_NOT_MOUSE_REACT)) {
        Notify(old, F_OnReleaseMouseCapture, SLOT_RELEASE_CAPTURE);
        Bubble(old, F_OnMouseOut, SLOT_MOUSE_OUT, UiInputArgs{}, false);
    }
    if (w && w->IsAlive()) {
        if (w->GetUiHandle() != m_hoverWindow)
            Bubble(w, F_OnMouseIn, SLOT_MOUSE_IN, UiInputArgs{}, true);
        Notify(w, F_OnCaptureMouse, SLOT_CAPTURE);
    }
    // Set last, unlike the focus: during the callbacks above the capture still names the previous
    // holder.
    m_mouseCapture = handle;
    return previous;
}

bool UiManager::IsInside(i32 handle, const Wnd* hidden) const
{
    if (handle == UI_HANDLE_NONE || !hidden)
        return false;
    if (handle == hidden->GetUiHandle())
        return true;
    const Wnd* w = GetWnd(handle);
    return w && w->IsChildOf(hidden);
}

// For a live window everything under it counts as well, so hiding a dialog also takes the focus
// from an edit box inside it. Focus and capture go through their setters there, which lets the
// windows hear the loss.
void UiManager::OnWndHided(i32 handle)
{
    if (handle < 0 || !m_objects)
        return;
    const UiObj* object = m_objects->Resolve(handle);
    const Wnd* hidden = DynamicCast<Wnd>(object);
    if (!hidden) {
        // Not a window (or gone): only the direct references can point at it.
        if (m_keyboardFocus == handle)
            m_keyboardFocus = UI_HANDLE_NONE;
        if (m_mouseCapture == handle)
            m_mouseCapture = UI_HANDLE_NONE;
        if (m_hoverWindow == handle)
            m_hoverWindow = UI_HANDLE_NONE;
        if (m_clickWindow == handle)
            ForgetClick();
        if (m_openCombo == handle)
            m_openCombo = UI_HANDLE_NONE;
        if (m_tooltipOwner == handle)
            ClearTooltip();
    } else {
        if (IsInside(m_keyboardFocus, hidden))
            SetKeyboardFocus(UI_HANDLE_NONE);
        if (IsInside(m_mouseCapture, hidden))
            CaptureMouse(UI_HANDLE_NONE);
        // The window is still linked while its hiding is announced: the hover window is
        // found again on the next update.
        if (IsInside(m_hoverWindow, hidden))
            m_hoverWindow = UI_HANDLE_NONE;
        if (IsInside(m_clickWindow, hidden))
            ForgetClick();
        if (IsInside(m_openCombo, hidden))
            m_openCombo = UI_HANDLE_NONE;
        if (handle == UI_HANDLE_TOOLTIP || IsInside(UI_HANDLE_TOOLTIP, hidden))
            ClearTooltip();
        if (IsInside(m_tooltipOwner, hidden)) {
            // The tooltip is a window of its own and need not lie under its owner, so it is hidden
            // explicitly.
            HideWindow(UI_HANDLE_TOOLTIP);
            ClearTooltip();
        }
    }
    for (size_t i = 0; i < m_messageBoxes.size(); ++i)
        if (m_messageBoxes[i] == handle) {
            // The last entry fills the gap, so order is not kept: removing 4 from 4, 9, 6 leaves
            // 6, 9.
            m_messageBoxes[i] = m_messageBoxes.back();
            m_messageBoxes.pop_back();
            break;
        }
}

// Resets the bookkeeping only; taking the tooltip off the screen is left to the caller.
void UiManager::ClearTooltip()
{
    m_tooltipOwner = UI_HANDLE_NONE;
    m_tooltipTimer = 0.0f;
    m_tooltipShown = false;
}

void UiManager::ResetTooltip(i32 newOwner)
{
    if (m_tooltipShown)
        HideWindow(UI_HANDLE_TOOLTIP);
    ClearTooltip();
    if (newOwner == UI_HANDLE_NONE)
        return;
    m_tooltipOwner = newOwner;
    if (ui_tooltipDelay.GetFloat() <= 0.001f)
        ShowTooltip();
}

// An owner that is gone or has no tooltip text is forgotten, so AdvanceTooltip stays idle until
// ResetTooltip names another.
void UiManager::ShowTooltip()
{
    Wnd* owner = GetWnd(m_tooltipOwner);
    TooltipWnd* tip = DynamicCast<TooltipWnd>(GetUiObj(UI_HANDLE_TOOLTIP));
    if (!owner || !owner->GetTooltip()[0] || !tip) {
        ClearTooltip();
        return;
    }
    tip->PrepareFor(owner, m_mouseX, m_mouseY);
    ShowWindow(UI_HANDLE_TOOLTIP);
    m_tooltipShown = true;
    // The same timer now measures how long the tooltip has been up.
    m_tooltipTimer = 0.0f;
}

// One timer serves both phases. With the default settings a tooltip appears about 0.5 after the
// hover began and leaves about 3.0 later, and clearing the owner keeps it from coming straight
// back.
void UiManager::AdvanceTooltip(float frameTime)
{
    if (m_tooltipOwner == UI_HANDLE_NONE)
        return;
    m_tooltipTimer += frameTime;
    if (!m_tooltipShown) {
        if (ui_tooltipDelay.GetFloat() <= m_tooltipTimer)
            ShowTooltip();
        return;
    }
    const float life = ui_tooltipLifeTime.GetFloat();
    if (life >= 0.0f && life <= m_tooltipTimer) {
        HideWindow(UI_HANDLE_TOOLTIP);
        ClearTooltip();
    }
}

// Polls one device per call: XInput pad 0 if connected, otherwise the DirectInput one. Both share
// m_joystickX and m_joystickY as the last position for the deltas, and a move is sent even when
// the stick has not moved.
void UiManager::PollGamepad()
{
    if (!ControlModeIsUi() || ui_joy.GetInt() == 0)
        return;
    const InputSystem* input = InputSystem::Get();
    if (Gamepad::IsPadConnected(0)) {
        const XInputGamepad& pad = input->GetPad(0);
        const i32 x = pad.thumbLX;
        const i32 y = pad.thumbLY;
        const i32 dx = x - m_joystickX;
        const i32 dy = y - m_joystickY;
        m_joystickX = x;
        m_joystickY = y;
        OnJoystickMove(static_cast<float>(x), static_cast<float>(y), static_cast<float>(dx), static_cast<float>(dy),
                       -1);
        return;
    }
    if (!Gamepad::HasDirectInputDevice())
        return;
    const JoystickState& joy = input->GetJoystickState();
    const i32 dx = joy.lX - m_joystickX;
    const i32 dy = joy.lY - m_joystickY;
    m_joystickX = joy.lX;
    m_joystickY = joy.lY;
    // A centred DirectInput hat normally reports 0xFFFFFFFF, which matches no direction and
    // reaches the callbacks as -1.
    const u32 hat = joy.rgdwPOV[0];
    // Only exact values count, so a diagonal such as 4500 releases whatever was held. Going from 0
    // to 9000 sends up released, then right pressed.
    for (i32 d = 0; d < 4; ++d) {
        const bool pressed = hat == HAT_VALUES[d];
        if (pressed != m_povState[d]) {
            m_povState[d] = pressed;
            OnJoystickKey(UI_KEY_HAT_UP + d, pressed);
        }
    }
    OnJoystickMove(static_cast<float>(joy.lX), static_cast<float>(joy.lY), static_cast<float>(dx),
                   static_cast<float>(dy), static_cast<i32>(hat));
}

// The manager holds one reference to its default cursor: the old one is released here, and the
// lookup returns the new one already referenced. A null or empty name leaves -1, no default.
void UiManager::SetDefaultCursor(const char* name)
{
    if (m_resources && m_defaultCursor != -1)
        m_resources->Release(m_defaultCursor);
    m_defaultCursor = -1;
    if (name && *name && m_resources)
        m_defaultCursor = m_resources->GetHandleByName(name, UIRES_CURSOR);
}

const char* UiManager::GetCursorName(i32 resourceHandle) const
{
    UiCursorInfo cursor;
    if (!m_resources || resourceHandle == -1 || !m_resources->GetCursor(resourceHandle, cursor))
        return nullptr;
    return cursor.name;
}

// Moves the manager's reference from the last cursor to the one wanted now. No target, or a target
// without a cursor of its own, gives the default; a target that disables the cursor gives -1,
// which hides it.
void UiManager::ChooseCursor()
{
    const i32 previous = m_currentCursor;
    if (m_resources && previous != -1)
        m_resources->Release(previous);
    m_currentCursor = -1;
    if (m_cursorEnabled) {
        Wnd* w = MouseTarget();
        if (!w)
            m_currentCursor = m_defaultCursor;
        else if (w->IsCursorEnabled())
            m_currentCursor = w->GetCursor() != -1 ? w->GetCursor() : m_defaultCursor;
        if (m_currentCursor != -1 && m_resources)
            m_resources->Reference(m_currentCursor);
    }
    if (!m_hardwareCursor)
        return;
    if (m_currentCursor == -1) {
        rend::ShowCursor(false);
        return;
    }
    rend::ShowCursor(true);
    UiCursorInfo cursor;
    // An unchanged cursor is not handed to the device again.
    if ((previous == -1 || previous != m_currentCursor) && m_resources &&
        m_resources->GetCursor(m_currentCursor, cursor))
        rend::SetCursorTexture(cursor.texture, static_cast<int>(cursor.hotX), static_cast<int>(cursor.hotY));
}

void UiManager::DrawSoftwareCursor()
{
    UiCursorInfo cursor;
    if (m_currentCursor == -1 || m_hardwareCursor || !m_resources || !m_resources->GetCursor(m_currentCursor, cursor))
        return;
    // The hot spot, not the corner, lies on the mouse: mouse 100, 80 with hot spot 4, 2 puts the
    // corner at 96, 78.
    const UiRect rect{m_mouseX - cursor.hotX, m_mouseY - cursor.hotY, cursor.width, cursor.height};
    const UiRect screen{0.0f, 0.0f, UI_SCREEN_WIDTH, UI_SCREEN_HEIGHT};
    if (m_cursorDrawer)
        m_cursorDrawer->DrawCursor(cursor, rect, screen);
    else if (m_drawer)
        m_drawer->DrawImagedRect(rect, screen, cursor.textureHandle, 0xFFFFFFFFu, 0.0f, 0.0f, 1.0f, 1.0f);
}

} // namespace zel
