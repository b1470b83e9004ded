// The window tree and screen presence: the child list, the chain of hooks through which
// a parent, its child and their scripts accept or refuse a change, the show and hide
// cascades, the removal that waits for a hide animation, the rectangle's notices, device
// resets, the window's events and its shutdown.
//
// Every hook may run a script, and a script may add, remove or destroy windows: walks
// over children take a snapshot of handles and resolve each again, and a change is
// checked again after the hooks that precede it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "kernel/Log.h"
#include "ui/UiManager.h"
#include "ui/misc/Animation.h"
#include "ui/misc/UiSound.h"
#include "ui/windows/Wnd.h"

namespace zel {

// Raised when AddChild, RemoveChild or RemoveAllChildren changes a parent link; the MoveChild
// methods, which only reorder, leave it alone. Being unsigned it wraps to 0, so compare two
// readings for inequality, not for which is larger.
u32 Wnd::s_treeChanges = 0;

namespace {

// While the UI is switched off, only a tree that hangs off screen may change, so windows can still
// be put together before they are shown.
bool TreeChangesAllowed(const Wnd* parent)
{
    return UiManager::EnableStatus() != 0 || !parent->IsOnScreen();
}

void PostScreenChange(Wnd* w, i32 eventId)
{
    // Nothing is posted without a manager or while the UI is switched off, so listeners cannot
    // count on a notice for every change.
    UiManager* ui = UiManager::Get();
    if (!ui || UiManager::EnableStatus() == 0)
        return;
    // The manager reads the window from the first parameter.
    Variant p0;
    p0.SetInt(w->GetUiHandle());
    ui->PostUiEvent(DELIVER_IMMEDIATE, eventId, w->GetUiHandle(), UI_HANDLE_NONE, p0, Variant());
}

UiCallArg TableOf(Wnd* w)
{
    // A window without a valid script table, like a null window, is passed to the hook as a null
    // table.
    return UiCallArg::Table(w && w->GetScriptTable().IsValid() ? &w->GetScriptTable() : nullptr);
}

// The callers below all pass false, so an override that ends with an empty result refuses the
// change.
bool ResultOr(const Variant& v, bool fallback) { return v.IsNone() ? fallback : v.ToBool(); }

// Calls f on each child that is still a child of w when its turn comes.
template <class F>
void ForEachChild(Wnd* w, F&& f)
{
    // Handles are collected before the first call because f may run scripts that change the child
    // list, which would invalidate an iterator over it. A child added during the walk is not
    // visited.
    UiManager* ui = UiManager::Get();
    std::vector<i32> handles;
    handles.reserve(w->GetChildren().size());
    std::vector<Wnd*> unmanaged;
    for (Wnd* c : w->GetChildren()) {
        // Without a manager no handle can be resolved, so all children then go into the pointer
        // list. This is also why ui needs no test in the handle loop.
        if (c->GetUiHandle() == UI_HANDLE_NONE || !ui)
            unmanaged.push_back(c);
        else
            handles.push_back(c->GetUiHandle());
    }
    // Children without a handle come first, so in a mixed list the calls do not follow the order
    // of the child list.
    for (Wnd* c : unmanaged)
        if (c->GetParent() == w)
            f(c);
    for (i32 h : handles) {
        // The lookup drops a child that was destroyed by an earlier call, and the parent test
        // drops one that was moved elsewhere.
        Wnd* c = ui->GetWnd(h);
        if (c && c->GetParent() == w)
            f(c);
    }
}

} // namespace

// ---- links ----

bool Wnd::IsChildOf(const Wnd* ancestor) const
{
    if (!ancestor)
        return false;
    // Starts at the parent, so a window is not a child of itself. AddChild tests that case
    // separately.
    for (const Wnd* p = m_parent; p; p = p->m_parent)
        if (p == ancestor)
            return true;
    return false;
}

bool Wnd::IsOnScreen() const
{
    // Starts at the window itself, so the root counts as on screen. Only the links matter here; a
    // window can be on screen by this test whatever its style or rectangle.
    for (const Wnd* w = this; w; w = w->m_parent)
        if (w->GetUiHandle() == UI_HANDLE_ROOT)
            return true;
    return false;
}

Wnd* Wnd::GetNextSibling() const
{
    if (!m_parent)
        return nullptr;
    const auto& s = m_parent->m_children;
    auto it = std::find(s.begin(), s.end(), this);
    // The two end tests cover a window its parent does not list and the last child; both give
    // null.
    return it != s.end() && it + 1 != s.end() ? *(it + 1) : nullptr;
}

Wnd* Wnd::GetPrevSibling() const
{
    if (!m_parent)
        return nullptr;
    const auto& s = m_parent->m_children;
    auto it = std::find(s.begin(), s.end(), this);
    return it != s.end() && it != s.begin() ? *(it - 1) : nullptr;
}

Wnd* Wnd::GetChildByUiHandle(i32 handle) const
{
    UiManager* ui = UiManager::Get();
    // Asks the manager rather than searching the list, then checks the parent, so a window
    // elsewhere in the tree gives null.
    Wnd* w = ui ? ui->GetWnd(handle) : nullptr;
    return w && w->m_parent == this ? w : nullptr;
}

bool Wnd::MoveChildToFirstPosition(Wnd* child)
{
    if (m_locked || !IsDirectChild(child))
        return false;
    auto it = std::find(m_children.begin(), m_children.end(), child);
    // Rotating the range up to and including the child brings it to the front and keeps the order
    // of the rest: A B C D with C moved gives C A B D. The child must be in the list, since it + 1
    // is taken without a test.
    std::rotate(m_children.begin(), it, it + 1);
    return true;
}

bool Wnd::MoveChildToLastPosition(Wnd* child)
{
    if (m_locked || !IsDirectChild(child))
        return false;
    auto it = std::find(m_children.begin(), m_children.end(), child);
    // The mirror case: A B C D with B moved gives A C D B.
    std::rotate(it, it + 1, m_children.end());
    return true;
}

bool Wnd::MoveChildBefore(Wnd* child, Wnd* other)
{
    if (m_locked || !IsDirectChild(child) || !IsDirectChild(other) || child == other)
        return false;
    // The second search must come after the erase, which shifts the elements and invalidates
    // iterators. Moving D before B in A B C D gives A B C, then A D B C. With child equal to
    // other, that search would find nothing, hence the test above.
    m_children.erase(std::find(m_children.begin(), m_children.end(), child));
    m_children.insert(std::find(m_children.begin(), m_children.end(), other), child);
    return true;
}

bool Wnd::MoveChildAfter(Wnd* child, Wnd* other)
{
    if (m_locked || !IsDirectChild(child) || !IsDirectChild(other) || child == other)
        return false;
    m_children.erase(std::find(m_children.begin(), m_children.end(), child));
    // One past other is a valid place to insert even when other is last. Moving A after C in A B C
    // D gives B C A D.
    m_children.insert(std::find(m_children.begin(), m_children.end(), other) + 1, child);
    return true;
}

// ---- adding and removing ----

bool Wnd::AddChild(Wnd* child, bool force, bool linkAtTail)
{
    if (m_locked || !TreeChangesAllowed(this) || !child)
        return false;
    if (child->m_parent == this) {
        // Added back while it waited to leave: it stays, and shows again.
        if (child->m_delayedUnlink) {
            // Cleared before the animation is stopped, so that a RetryDelayedUnlink run in the
            // meantime finds nothing to do and the child stays.
            child->m_delayedUnlink = false;
            child->CancelHiding();
        }
        return true;
    }
    // Self, an ancestor or the root as a child would close a cycle that every walk up
    // the tree (on screen, drawing, hit tests) would follow forever.
    if (child == this || IsChildOf(child) || !child->IsAlive() || child->GetUiHandle() == UI_HANDLE_ROOT)
        return false;
    // Names are unique among siblings, since FindChildByName must have one answer; windows with an
    // empty name may repeat.
    if (child->GetName()[0] && FindChildByName(child->GetName()))
        return false;
    // A child is not taken over from another parent: the caller removes it there first.
    if (child->m_parent)
        return false;
    // The hooks run even with force, which only overrides their answer.
    if (!CallBeforeAddChild(child, force) && !force)
        return false;
    // The hooks ran scripts: the change must still make sense.
    if (m_locked || child->m_parent || !child->IsAlive() || IsChildOf(child) ||
        (child->GetName()[0] && FindChildByName(child->GetName())))
        return false;
    // Both sides are linked before the after hooks run, because those hooks ask IsOnScreen, which
    // climbs through m_parent.
    child->m_parent = this;
    ++s_treeChanges;
    if (linkAtTail)
        m_children.push_back(child);
    else
        m_children.insert(m_children.begin(), child);
    CallAfterAddChild(child);
    return true;
}

bool Wnd::RemoveChild(Wnd* child, bool force)
{
    // The lock is not tested here, because RemoveAllChildren holds it while it calls this method.
    if (!TreeChangesAllowed(this) || !child || child->m_parent != this)
        return false;
    // The question travels from this window to the child and, on screen, to the child's hide hook.
    // If a hide animation starts there, the answer is false, the child is marked as waiting, and
    // RetryDelayedUnlink later calls this method again with force.
    if (!CallBeforeRemoveChild(child, force) && !force)
        return false;
    // A script in the hooks may already have removed the child; going on would run the after hooks
    // a second time.
    if (child->m_parent != this)
        return false;
    m_children.erase(std::remove(m_children.begin(), m_children.end(), child), m_children.end());
    child->m_parent = nullptr;
    ++s_treeChanges;
    CallAfterRemoveChild(child);
    // This window may itself be waiting to leave, held back by the hide animation of the child
    // that has just gone.
    if (m_delayedUnlink)
        RetryDelayedUnlink();
    return true;
}

void Wnd::RemoveAllChildren(bool deleteChildren)
{
    if (UiManager::EnableStatus() == 0 || m_locked)
        return;
    UiManager* ui = UiManager::Get();
    m_locked = true; // no child comes in while the list empties
    while (!m_children.empty()) {
        Wnd* child = m_children.front();
        // Taken before the removal, because the hooks may destroy the child and its pointer must
        // not be read afterwards.
        const i32 handle = child->GetUiHandle();
        if (!RemoveChild(child, true)) {
            // Not removable (it left during the hooks, or is ours no longer): unlink.
            if (!m_children.empty() && m_children.front() == child) {
                // The loop ends only when the list is empty, so a child that stays in front must
                // be taken out here or the loop would never finish. Such a child is unlinked
                // without the after hooks and is not deleted.
                m_children.erase(m_children.begin());
                child->m_parent = nullptr;
                ++s_treeChanges;
            }
            continue;
        }
        if (deleteChildren && ui && handle != UI_HANDLE_NONE)
            ui->RemoveUiObj(handle);
    }
    m_locked = false;
}

void Wnd::UnlinkFromParent(bool force)
{
    if (m_parent)
        m_parent->RemoveChild(this, force);
}

// ---- default hooks ----

bool Wnd::OnBeforeAddChild(Wnd* child, bool force) { return child->CallBeforeAddToParent(this, force); }

bool Wnd::OnBeforeAddToParent(Wnd* parent, bool force)
{
    // Showing is only in question when the parent is on screen; joining a tree off screen is
    // accepted at once.
    return parent && parent->IsOnScreen() ? CallBeforeShowOnScreen(force) : true;
}

bool Wnd::OnBeforeShowOnScreen(bool force)
{
    bool r = true;
    // The call stands before "&& r" so that each child is asked even after another has refused. A
    // window without children accepts.
    ForEachChild(this, [&](Wnd* c) { r = c->CallBeforeShowOnScreen(force) && r; });
    return r;
}

void Wnd::OnAfterAddChild(Wnd* child)
{
    UiManager* ui = UiManager::Get();
    // When this window holds the keyboard focus and redirects it to its children, a default child
    // that arrives late takes the focus now, unless its style keeps it from the keyboard.
    if (ui && !m_defaultChildName.IsEmpty() && std::strcmp(child->GetName(), m_defaultChildName.CStr()) == 0 &&
        GetUiHandle() != UI_HANDLE_NONE && ui->GetKeyboardFocus() == GetUiHandle() &&
        HasStyle(WS_REDIRECT_ACTIVATION_TO_CHILDREN) && !child->HasStyle(WS_NOT_KB_REACT))
        ActivateChild(child);
    // ActivateChild can lead to scripts, so the link is tested again before the child hears that
    // it was added.
    if (child->m_parent == this)
        child->CallAfterAddToParent();
}

void Wnd::OnAfterAddToParent()
{
    if (!IsOnScreen())
        return;
    // The show cascade runs through the whole subtree first; the event is then posted once, for
    // the window that was added and not for its descendants.
    CallAfterShowOnScreen();
    PostScreenChange(this, EV_WND_SHOWN);
}

void Wnd::OnAfterShowOnScreen()
{
    UiManager* ui = UiManager::Get();
    // The per-frame event drives UpdateAnimations in HandleEvent. The subscription is undone in
    // OnAfterHideFromScreen under the same style.
    if (HasStyle(WS_UPDATE_IF_VISIBLE) && ui)
        ui->SubscribeUiObjOnEvent(GetUiHandle(), EV_NEW_FRAME);
    // A device reset that came while the window was off screen was only noted by OnResetDevice,
    // and is made up for here.
    if (m_resetDevicePending && !RunScriptOverride(F_OnResetDevice, nullptr, {}))
        OnResetDevice();
    if (Animation* show = GetAnimationByName(m_showAnimationName.CStr()); show && show->IsEnabled())
        StartAnimation(show, 0.0f);
    ForEachChild(this, [](Wnd* c) { c->CallAfterShowOnScreen(); });
}

bool Wnd::OnBeforeRemoveChild(Wnd* child, bool force) { return child->CallBeforeRemoveFromParent(force); }

bool Wnd::OnBeforeRemoveFromParent(bool force)
{
    if (!IsOnScreen())
        return true;
    const bool r = CallBeforeHideFromScreen(force);
    // Any refusal without force marks the window as waiting, whether it comes from a running hide
    // animation or from a script. The removal stops for now and is finished by RetryDelayedUnlink.
    if (!r && !force)
        m_delayedUnlink = true;
    return r;
}

bool Wnd::OnBeforeHideFromScreen(bool force)
{
    bool r = true;
    if (!force) {
        Animation* hide = GetAnimationByName(m_hideAnimationName.CStr());
        if (hide && hide->IsEnabled()) {
            // The show animation is stopped first so that the two do not run at the same time.
            if (Animation* show = GetAnimationByName(m_showAnimationName.CStr()); show && show->IsPlaying())
                StopAnimation(show);
            StartAnimation(hide, 0.0f);
            // Tested after the start, so an animation that is not playing at this point does not
            // hold up the removal. The id stored below is what CanUnlinkNow looks at.
            if (hide->IsPlaying()) {
                m_hidingAnimation = hide->GetId();
                r = false;
            }
        }
    }
    // The children are asked too, and may start hide animations of their own, even when this
    // window has already refused.
    ForEachChild(this, [&](Wnd* c) { r = c->CallBeforeHideFromScreen(force) && r; });
    return r;
}

void Wnd::OnAfterRemoveChild(Wnd* child)
{
    UiManager* ui = UiManager::Get();
    // The focus must not stay on a window that has left. Two searches with opposite flags look for
    // a sibling to take it, and failing both this window takes it itself.
    if (ui && child->GetUiHandle() != UI_HANDLE_NONE && ui->GetKeyboardFocus() == child->GetUiHandle()) {
        const bool cycled = HasStyle(WS_CHANGE_ACTIVE_CYCLED);
        Wnd* next = GetNextActivatableChild(child, true, cycled);
        if (!next)
            next = GetNextActivatableChild(child, false, cycled);
        if (next)
            ActivateChild(next);
        else
            ActivateSelf();
    }
    // Skipped if a script has given the child a new parent in the meantime, since it would then be
    // told of a removal that no longer holds.
    if (!child->m_parent)
        child->CallAfterRemoveFromParent(this);
}

void Wnd::OnAfterRemoveFromParent(Wnd* parent)
{
    m_delayedUnlink = false;
    // The window is already unlinked, so its own IsOnScreen would say no; the former parent tells
    // whether it was on screen.
    if (!parent || !parent->IsOnScreen())
        return;
    PostScreenChange(this, EV_WND_HIDED);
    CallAfterHideFromScreen();
}

void Wnd::OnAfterHideFromScreen()
{
    StopAllAnimations();
    StopAllSounds();
    UiManager* ui = UiManager::Get();
    // Unlike the subscribing side, this talks to the event object directly, so that is tested as
    // well as the manager.
    if (HasStyle(WS_UPDATE_IF_VISIBLE) && ui && ui->GetEvents())
        ui->GetEvents()->Unsubscribe(EV_NEW_FRAME, GetUiHandle());
    ForEachChild(this, [](Wnd* c) { c->CallAfterHideFromScreen(); });
}

bool Wnd::CanUnlinkNow() const
{
    // Only this window and its direct children are looked at; an id of -1 means that no hide
    // animation is under way.
    if (m_hidingAnimation != -1)
        return false;
    for (const Wnd* c : m_children)
        if (c->m_hidingAnimation != -1)
            return false;
    return true;
}

void Wnd::RetryDelayedUnlink()
{
    if (!m_delayedUnlink || !CallCanUnlinkNow())
        return;
    // Cleared before the removal, whose hooks may lead back here. The forced call starts no new
    // hide animation and cannot be refused by the hooks. If the window is already off screen, only
    // the mark is dropped.
    m_delayedUnlink = false;
    if (IsOnScreen() && m_parent)
        m_parent->RemoveChild(this, true);
}

void Wnd::CancelHiding()
{
    if (m_hidingAnimation != -1) {
        // The id is still needed to find the animation, so it is reset only after the stop.
        StopAnimation(GetAnimationById(m_hidingAnimation));
        m_hidingAnimation = -1;
    }
    if (IsOnScreen())
        if (Animation* show = GetAnimationByName(m_showAnimationName.CStr()); show && show->IsEnabled())
            StartAnimation(show, 0.0f);
    // A child with its own mark was removed on its own account and goes on leaving; the others
    // were only hiding along with this window.
    ForEachChild(this, [](Wnd* c) {
        if (!c->m_delayedUnlink)
            c->CancelHiding();
    });
}

// ---- the hooks through the script override rule ----

bool Wnd::CallBeforeAddChild(Wnd* child, bool force)
{
    // The Call methods share one rule: a script override, when there is one, replaces the default
    // hook, and the On method runs only without it. An override therefore also cuts off what the
    // default would pass on, such as the question to the child here.
    Variant r;
    r.SetBool(true);
    if (RunScriptOverride(F_OnBeforeAddChild, &r, {TableOf(child), UiCallArg::Bool(force)}))
        return ResultOr(r, false);
    return OnBeforeAddChild(child, force);
}

void Wnd::CallAfterAddChild(Wnd* child)
{
    if (!RunScriptOverride(F_OnAfterAddChild, nullptr, {TableOf(child)}))
        OnAfterAddChild(child);
}

bool Wnd::CallBeforeRemoveChild(Wnd* child, bool force)
{
    Variant r;
    r.SetBool(true);
    if (RunScriptOverride(F_OnBeforeRemoveChild, &r, {TableOf(child), UiCallArg::Bool(force)}))
        return ResultOr(r, false);
    return OnBeforeRemoveChild(child, force);
}

void Wnd::CallAfterRemoveChild(Wnd* child)
{
    if (!RunScriptOverride(F_OnAfterRemoveChild, nullptr, {TableOf(child)}))
        OnAfterRemoveChild(child);
}

bool Wnd::CallBeforeAddToParent(Wnd* parent, bool force)
{
    Variant r;
    r.SetBool(true);
    // The parent is passed as an object, where the hooks of the parent receive the child as its
    // script table.
    if (RunScriptOverride(F_OnBeforeAddToParent, &r, {UiCallArg::Object(parent), UiCallArg::Bool(force)}))
        return ResultOr(r, false);
    return OnBeforeAddToParent(parent, force);
}

void Wnd::CallAfterAddToParent()
{
    if (!RunScriptOverride(F_OnAfterAddToParent, nullptr, {}))
        OnAfterAddToParent();
}

bool Wnd::CallBeforeRemoveFromParent(bool force)
{
    Variant r;
    r.SetBool(true);
    if (RunScriptOverride(F_OnBeforeRemoveFromParent, &r, {UiCallArg::Bool(force)}))
        return ResultOr(r, false);
    return OnBeforeRemoveFromParent(force);
}

void Wnd::CallAfterRemoveFromParent(Wnd* parent)
{
    if (!RunScriptOverride(F_OnAfterRemoveFromParent, nullptr, {UiCallArg::Object(parent)}))
        OnAfterRemoveFromParent(parent);
}

bool Wnd::CallBeforeShowOnScreen(bool force)
{
    Variant r;
    r.SetBool(true);
    if (RunScriptOverride(F_OnBeforeShowOnScreen, &r, {UiCallArg::Bool(force)}))
        return ResultOr(r, false);
    return OnBeforeShowOnScreen(force);
}

void Wnd::CallAfterShowOnScreen()
{
    if (!RunScriptOverride(F_OnAfterShowOnScreen, nullptr, {}))
        OnAfterShowOnScreen();
}

bool Wnd::CallBeforeHideFromScreen(bool force)
{
    Variant r;
    r.SetBool(true);
    if (RunScriptOverride(F_OnBeforeHideFromScreen, &r, {UiCallArg::Bool(force)}))
        return ResultOr(r, false);
    return OnBeforeHideFromScreen(force);
}

void Wnd::CallAfterHideFromScreen()
{
    if (!RunScriptOverride(F_OnAfterHideFromScreen, nullptr, {}))
        OnAfterHideFromScreen();
}

void Wnd::CallScreenPosChanged(float oldX, float oldY)
{
    // The arguments are the old position on the screen, not the one relative to the parent.
    if (!RunScriptOverride(F_OnScreenPosChanged, nullptr, {UiCallArg::Float(oldX), UiCallArg::Float(oldY)}))
        OnScreenPosChanged(oldX, oldY);
}

bool Wnd::CallCanUnlinkNow()
{
    Variant r;
    r.SetBool(true);
    // An override replaces the animation test altogether, so a script can hold the window back for
    // reasons of its own.
    if (RunScriptOverride(F_CanUnlinkNow, &r, {}))
        return ResultOr(r, false);
    return CanUnlinkNow();
}

// ---- rectangle and device ----

void Wnd::SetRect(const UiRect& rect)
{
    const UiRect old = m_rect;
    // Changes of up to 0.001 are stored but not announced: moving from 10 to 10.0005 runs no hook,
    // and each comparison is with the previous rectangle, not the last announced one.
    const bool posChanged = std::fabs(rect.x - old.x) > 0.001f || std::fabs(rect.y - old.y) > 0.001f;
    const bool sizeChanged = std::fabs(rect.w - old.w) > 0.001f || std::fabs(rect.h - old.h) > 0.001f;
    // Stored before the notices, so the hooks read the new rectangle from the window and get the
    // old values as arguments.
    m_rect = rect;
    if (posChanged) {
        // With the parent at 100 on the screen and an old x of 10, the hook gets 110. Without a
        // parent, UiRect{} stands in for the parent's rectangle.
        const UiRect parent = m_parent ? m_parent->GetScreenRect() : UiRect{};
        CallScreenPosChanged(old.x + parent.x, old.y + parent.y);
    }
    if (sizeChanged &&
        !RunScriptOverride(F_OnSizeChanged, nullptr, {UiCallArg::Float(old.w), UiCallArg::Float(old.h)}))
        OnSizeChanged(old.w, old.h);
}

void Wnd::OnScreenPosChanged(float oldX, float oldY)
{
    // Each child adds its own offset to the old position of this window: 110 here and a child at 5
    // give 115 for the child.
    ForEachChild(this, [&](Wnd* c) { c->CallScreenPosChanged(c->m_rect.x + oldX, c->m_rect.y + oldY); });
}

void Wnd::OnSizeChanged(float oldW, float oldH)
{
    // The layers of all appearances are laid out again, not just those of the current one, so
    // switching later needs no layout. Empty layer slots are skipped.
    for (LayerList& list : m_appearances)
        for (auto& layer : list)
            if (layer)
                layer->UpdateLayout(m_rect.w, m_rect.h, oldW, oldH);
}

void Wnd::OnResetDevice()
{
    // Off screen the work is put off; OnAfterShowOnScreen sees the mark and does it when the
    // window is shown.
    if (!IsOnScreen()) {
        m_resetDevicePending = true;
        return;
    }
    for (LayerList& list : m_appearances)
        for (auto& layer : list)
            if (layer && layer->GetLayerType() == LAYER_TEXT)
                static_cast<TextLayer*>(layer.get())->OnResetDevice();
    m_resetDevicePending = false;
}

// ---- events and life cycle ----

bool Wnd::Init()
{
    if (!RunScriptOverride(F_SubscribeOnEvents, nullptr, {}))
        SubscribeOnEvents();
    return true;
}

void Wnd::SubscribeOnEvents()
{
    UiManager* ui = UiManager::Get();
    if (!ui || GetUiHandle() == UI_HANDLE_NONE)
        return;
    ui->SubscribeUiObjOnEvent(GetUiHandle(), EV_BEFORE_RELOAD_RESOURCE);
    ui->SubscribeUiObjOnEvent(GetUiHandle(), EV_AFTER_RELOAD_RESOURCE);
}

void Wnd::UnsubscribeFromEvents()
{
    UiManager* ui = UiManager::Get();
    if (ui && ui->GetEvents() && GetUiHandle() != UI_HANDLE_NONE)
        ui->GetEvents()->UnsubscribeFromAll(GetUiHandle());
}

bool Wnd::HandleEvent(const UiEvent& e)
{
    switch (e.id) {
    case EV_NEW_FRAME:
        // The frame event may keep arriving while nothing plays, so the update is skipped then.
        if (!m_playing.empty())
            UpdateAnimations(e.p0.ToFloat(), e.p1.ToFloat());
        return true;
    case EV_BEFORE_RELOAD_RESOURCE:
    case EV_AFTER_RELOAD_RESOURCE: {
        const u32 mask = static_cast<u32>(e.p0.ToInt());
        const bool before = e.id == EV_BEFORE_RELOAD_RESOURCE;
        for (LayerList& list : m_appearances)
            for (auto& layer : list) {
                if (!layer)
                    continue;
                const i32 type = layer->GetLayerType();
                // The mask says which kinds of resource are being reloaded; a layer reacts only if
                // its own kind is among them. It lets go before the reload and acquires again
                // after it.
                if ((type == LAYER_TEXTURE && (mask & UIRES_TEXTURE)) || (type == LAYER_FRAME && (mask & UIRES_FRAME))) {
                    if (before)
                        layer->ReleaseResources();
                    else
                        layer->AcquireResources();
                }
            }
        if (mask & UIRES_CURSOR) {
            UiManager* ui = UiManager::Get();
            if (before) {
                if (m_cursor != -1 && ui && ui->GetResources())
                    ui->GetResources()->Release(m_cursor);
                // The old id must not be used after the reload, so it is forgotten here and looked
                // up again from the name afterwards.
                m_cursor = -1;
            } else {
                // A copy is passed because SetCursorByName may write to m_cursorName, the very
                // buffer the pointer would otherwise refer to. The script table name below is
                // copied for the same reason.
                const std::string name = m_cursorName.CStr();
                SetCursorByName(name.c_str());
            }
        }
        if (!before && (mask & UIRES_SCRIPT) && !m_scriptTableName.IsEmpty()) {
            const std::string name = m_scriptTableName.CStr();
            SetScriptTable(name.c_str());
        }
        return true;
    }
    case EV_ANIMATION_STOP: OnAnimationStopped(e.p0.ToInt()); return true;
    default: return false;
    }
}

void Wnd::Shutdown()
{
    // Children are removed and deleted first, while this window is still linked and subscribed, so
    // their hooks find the tree above them intact.
    RemoveAllChildren(true);
    if (m_parent)
        m_parent->RemoveChild(this, true);
    if (m_parent) {
        // Refused (the UI is switched off): the window leaves all the same.
        auto& siblings = m_parent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        m_parent = nullptr;
    }
    // Comes after the removal, whose hide hooks still use the handle and the subscriptions.
    if (!RunScriptOverride(F_UnsubscribeFromEvents, nullptr, {}))
        UnsubscribeFromEvents();
    m_delayedUnlink = false;
    // Animations are stopped before they are destroyed, and sounds likewise before their list is
    // cleared.
    StopAllAnimations();
    DestroyAnimations();
    DestroyAllLayers();
    SetCursorByName(nullptr);
    StopAllSounds();
    m_sounds.clear();
    // Only a dotted name has an enclosing table to take the entry out of: "a.b.c" is split into
    // "a.b" and "c", and c is then set to nil inside a.b. A name without a dot is left in place.
    if (!m_scriptTableName.IsEmpty() && std::strchr(m_scriptTableName.CStr(), '.')) {
        FixedString<1023> prefix;
        FixedString<UI_NAME_LENGTH> leaf;
        SplitAtLastDot(m_scriptTableName.CStr(), prefix, leaf);
        ScriptDict parent;
        ScriptDict own;
        // Only the window's own table is removed, never one another window took over.
        if (ResolveScriptPath(prefix.CStr(), parent) && parent.GetDictRaw(leaf.CStr(), own) &&
            own.IsSame(m_scriptTable))
            parent.SetNil(leaf.CStr());
    }
}

} // namespace zel
