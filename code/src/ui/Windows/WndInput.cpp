// Window input and keyboard activation: the base handlers every control inherits, and how
// the focus moves among a window's children.
#include <cstring>

#include "kernel/InputSystem.h"
#include "kernel/KeyBindings.h"
#include "kernel/Log.h"
#include "ui/UiManager.h"
#include "ui/windows/Wnd.h"

namespace zel {

namespace {

// The navigation direction of a key: 1 forward, -1 backward, 0 not a navigation key for
// this style.
i32 NavigationDirection(i32 key, u32 style)
{
    const bool lr = (style & WS_CHANGE_ACTIVE_BY_LR) != 0;
    const bool ud = (style & WS_CHANGE_ACTIVE_BY_UD) != 0;
    switch (key) {
    // Tab navigates whatever the window style, and Shift turns it backward. Without an input
    // system it counts as forward.
    case KEY_TAB: {
        const InputSystem* input = InputSystem::Get();
        return input && input->IsKeyDown(KEY_SHIFT) ? -1 : 1;
    }
    case 37: return lr ? -1 : 0;  // left arrow
    case 38: return ud ? -1 : 0;  // up arrow
    case 39: return lr ? 1 : 0;   // right arrow
    case 40: return ud ? 1 : 0;   // down arrow
    case 227: return ud ? -1 : 0; // pad up
    case 228: return ud ? 1 : 0;  // pad down
    case 229: return lr ? -1 : 0; // pad left
    case 230: return lr ? 1 : 0;  // pad right
    case 273: return ud ? -1 : 0; // hat up
    case 274: return ud ? 1 : 0;  // hat down
    case 275: return lr ? -1 : 0; // hat left
    case 276: return lr ? 1 : 0;  // hat right
    default: return 0;
    }
}

// Gives the focused window only when its parent is exactly w. A focused grandchild yields null, so
// a window moves the focus among its own direct children and leaves deeper levels to the windows
// that hold them.
Wnd* FocusedDirectChild(const Wnd* w)
{
    const UiManager* ui = UiManager::Get();
    if (!ui)
        return nullptr;
    Wnd* focus = ui->GetWnd(ui->GetKeyboardFocus());
    return focus && focus->GetParent() == w ? focus : nullptr;
}

} // namespace

// The result is false on every path, also when the focus has moved, so a caller cannot read from
// it whether a key or click had an effect.
bool Wnd::OnInput(i32 slot, const UiInputArgs& args)
{
    switch (slot) {
    case SLOT_KEY_DOWN:
    case SLOT_JOY_KEY_DOWN: {
        Wnd* current = FocusedDirectChild(this);
        // With no focused direct child the direction stays 0, so navigation keys move an existing
        // focus but do not bring it into the window.
        const i32 dir = current ? NavigationDirection(args.key, m_style) : 0;
        if (dir != 0)
            if (Wnd* next = GetNextActivatableChild(current, dir > 0, HasStyle(WS_CHANGE_ACTIVE_CYCLED)))
                ActivateChild(next);
        return false;
    }
    case SLOT_LBUTTON_DOWN:
        if (HasStyle(WS_ACTIVATE_ON_LMOUSE_CLICK))
            ActivateSelf();
        return false;
    case SLOT_RBUTTON_DOWN:
        if (HasStyle(WS_ACTIVATE_ON_RMOUSE_CLICK))
            ActivateSelf();
        return false;
    case SLOT_MBUTTON_DOWN:
        if (HasStyle(WS_ACTIVATE_ON_MMOUSE_CLICK))
            ActivateSelf();
        return false;
    case SLOT_OBTAIN_FOCUS:
        // A redirecting window hands the focus on at once, which sets the keyboard focus again
        // from inside this handler. Its own appearance is not refreshed on this path, even when
        // there is no default child to take the focus.
        if (HasStyle(WS_REDIRECT_ACTIVATION_TO_CHILDREN)) {
            if (Wnd* child = GetDefaultActivatableChild())
                ActivateChild(child);
            return false;
        }
        // The built-in update runs only when no script override took the call.
        if (!RunScriptOverride(F_UpdateAppearance, nullptr, {}))
            UpdateAppearance();
        return false;
    case SLOT_LOST_FOCUS:
        if (!RunScriptOverride(F_UpdateAppearance, nullptr, {}))
            UpdateAppearance();
        return false;
    default: return false;
    }
}

// One pass over the children finds both the nearest neighbour of prev and the wrap target. With
// orders 10, 20 and 30 and prev at 20, going forward rejects 10 and returns 30. From 30 nothing
// qualifies, so the wrap target 10 is returned if cycled is set, otherwise null.
Wnd* Wnd::GetNextActivatableChild(const Wnd* prev, bool increment, bool cycled) const
{
    // A null prev, or one with a negative order, counts as order 0, so a forward search then
    // starts at the lowest order.
    const i32 r = prev && prev->m_activationOrder >= 0 ? prev->m_activationOrder : 0;
    Wnd* found = nullptr;
    Wnd* wrap = nullptr;
    for (Wnd* c : m_children) {
        // A negative activation order takes a child out of key navigation, but ActivateChild can
        // still focus it.
        if (c == prev || c->HasStyle(WS_NOT_KB_REACT) || c->m_activationOrder < 0)
            continue;
        const i32 o = c->m_activationOrder;
        if (increment ? o >= r : o <= r) {
            // Among equal orders the last in child order wins.
            if (!found || (increment ? o <= found->m_activationOrder : o >= found->m_activationOrder))
                found = c;
        }
        // Wrapping picks the first of the extreme order.
        if (!wrap || (increment ? o < wrap->m_activationOrder : o > wrap->m_activationOrder))
            wrap = c;
    }
    if (found)
        return found;
    return cycled ? wrap : nullptr;
}

// A null child means taking the focus back from a direct child; if none of them has it, nothing
// changes.
void Wnd::ActivateChild(Wnd* child)
{
    UiManager* ui = UiManager::Get();
    if (!ui)
        return;
    if (!child) {
        if (FocusedDirectChild(this))
            ActivateSelf();
        return;
    }
    if (child->m_parent != this) {
        ZEL_LOG_ERROR("Wnd::ActivateChild - the window is not child of this (wnd name: %s, child name: %s)", GetName(),
                      child->GetName());
        return;
    }
    if (child->HasStyle(WS_NOT_KB_REACT)) {
        ZEL_LOG_ERROR("Wnd::ActivateChild - the chid has style \"WS_NOT_KB_REACT\" (wnd name: %s, child name: %s)",
                      GetName(), child->GetName());
        return;
    }
    ui->SetKeyboardFocus(child->GetUiHandle());
}

// Climbs from this window to the nearest one that reacts to the keyboard. If the whole parent
// chain refuses, the focus is cleared.
void Wnd::ActivateSelf()
{
    UiManager* ui = UiManager::Get();
    if (!ui)
        return;
    const Wnd* w = this;
    while (w && w->HasStyle(WS_NOT_KB_REACT))
        w = w->m_parent;
    ui->SetKeyboardFocus(w ? w->GetUiHandle() : UI_HANDLE_NONE);
}

// The child is looked up by name at the time of the call, so the name may be set before the child
// exists.
Wnd* Wnd::GetDefaultActivatableChild() const
{
    if (m_defaultChildName.IsEmpty())
        return nullptr;
    Wnd* child = FindChildByName(m_defaultChildName.CStr());
    return child && !child->HasStyle(WS_NOT_KB_REACT) ? child : nullptr;
}

void Wnd::SetDefaultActivatableChild(const char* name)
{
    const char* n = name ? name : "";
    // Setting the same name again must stop here, or it would pull the focus back to the default
    // child.
    if (std::strcmp(n, m_defaultChildName.CStr()) == 0)
        return;
    // The name is stored before the focus test because GetDefaultActivatableChild reads it. A
    // window that already has the focus and redirects it passes it to the new child now, as no
    // further focus event would do so.
    m_defaultChildName.Assign(n);
    const UiManager* ui = UiManager::Get();
    if (!*n || !ui || ui->GetKeyboardFocus() != GetUiHandle() || !HasStyle(WS_REDIRECT_ACTIVATION_TO_CHILDREN))
        return;
    if (Wnd* child = GetDefaultActivatableChild())
        ActivateChild(child);
}

} // namespace zel
