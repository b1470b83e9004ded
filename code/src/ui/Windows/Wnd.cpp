#include "ui/windows/Wnd.h"

#include <algorithm>

#include "kernel/Memory.h"
#include "ui/UiManager.h"

namespace zel {

namespace {

zelUnk* CreateWnd() { return new Wnd(); }
zelUnk* CreateMsgBox() { return new MsgBoxWnd(); }
zelUnk* CreateTooltip() { return new TooltipWnd(); }

// Tells the UI manager that a window came on or left the screen (WndShown, WndHided).
void PostScreenChange(Wnd* w, i32 eventId)
{
    UiManager* ui = UiManager::Get();
    if (!ui || !ui->GetEvents())
        return;
    Variant p0;
    p0.SetInt(w->GetUiHandle());
    ui->PostUiEvent(DELIVER_IMMEDIATE, eventId, w->GetUiHandle(), UI_HANDLE_NONE, p0, Variant());
}

} // namespace

ClassDesc Wnd::s_classDesc = {"Wnd", sizeof(Wnd), &CreateWnd, &zelUnk::Destroy, &UiObj::s_classDesc};
ClassDesc MsgBoxWnd::s_classDesc = {"MsgBoxWnd", sizeof(MsgBoxWnd), &CreateMsgBox, &zelUnk::Destroy, &Wnd::s_classDesc};
ClassDesc TooltipWnd::s_classDesc = {"TooltipWnd", sizeof(TooltipWnd), &CreateTooltip, &zelUnk::Destroy,
                                     &Wnd::s_classDesc};

Wnd::Wnd() { SetClassDesc(&s_classDesc); }

Wnd::~Wnd()
{
    if (m_parent) {
        auto& siblings = m_parent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        m_parent = nullptr;
    }
    for (Wnd* child : m_children)
        child->m_parent = nullptr;
    m_children.clear();
}

void* Wnd::GetInterface(i32 id)
{
    switch (id) {
    case UI_IFACE_SELF:
    case UI_IFACE_HIERARCHY:
    case UI_IFACE_SCREEN:
    case UI_IFACE_PROPERTIES: return this;
    case UI_IFACE_EVENT_HANDLER: return static_cast<IUiEventHandler*>(this);
    case UI_IFACE_SCRIPT_LOADABLE: return static_cast<IUiScriptLoadable*>(this);
    case UI_IFACE_SCRIPT_OBJECT: return static_cast<IUiScriptObject*>(this);
    default: return nullptr;
    }
}

void Wnd::Shutdown()
{
    if (m_parent)
        m_parent->RemoveChild(this, true);
    // The children leave the tree with this window; the WndHided event above already
    // covered them while they were still linked.
    std::vector<Wnd*> children;
    children.swap(m_children);
    for (Wnd* child : children)
        child->m_parent = nullptr;
}

bool Wnd::IsChildOf(const Wnd* ancestor) const
{
    if (!ancestor)
        return false;
    for (const Wnd* p = m_parent; p; p = p->m_parent)
        if (p == ancestor)
            return true;
    return false;
}

bool Wnd::IsOnScreen() const
{
    for (const Wnd* w = this; w; w = w->m_parent)
        if (w->GetUiHandle() == UI_HANDLE_ROOT)
            return true;
    return false;
}

bool Wnd::AddChild(Wnd* child, bool force, bool linkAtTail)
{
    if (!child || child == this || IsChildOf(child) || !child->IsAlive())
        return false;
    if (child->m_parent == this) {
        // Brought to the top (or bottom) of its siblings.
        m_children.erase(std::remove(m_children.begin(), m_children.end(), child), m_children.end());
    } else if (child->m_parent && !child->m_parent->RemoveChild(child, force)) {
        return false;
    }
    const bool wasOnScreen = child->IsOnScreen();
    child->m_parent = this;
    if (linkAtTail)
        m_children.push_back(child);
    else
        m_children.insert(m_children.begin(), child);
    if (!wasOnScreen && child->IsOnScreen())
        PostScreenChange(child, EV_WND_SHOWN);
    return true;
}

bool Wnd::RemoveChild(Wnd* child, bool force)
{
    if (!child || child->m_parent != this)
        return false;
    const bool wasOnScreen = child->IsOnScreen();
    if (wasOnScreen)
        PostScreenChange(child, EV_WND_HIDED); // the subtree is still linked for the handlers
    if (child->m_parent != this)
        return true; // a handler moved it already
    m_children.erase(std::remove(m_children.begin(), m_children.end(), child), m_children.end());
    child->m_parent = nullptr;
    return true;
}

void Wnd::RemoveAllChildren(bool deleteChildren)
{
    const std::vector<Wnd*> children = m_children;
    for (Wnd* child : children) {
        if (deleteChildren) {
            if (UiManager* ui = UiManager::Get())
                ui->RemoveUiObj(child->GetUiHandle());
        } else {
            RemoveChild(child, true);
        }
    }
}

UiRect Wnd::GetScreenRect() const
{
    UiRect r = m_rect;
    for (const Wnd* p = m_parent; p; p = p->m_parent) {
        r.x += p->m_rect.x;
        r.y += p->m_rect.y;
    }
    return r;
}

void Wnd::Draw(const UiRect& screen, const UiRect& clip)
{
    const std::vector<Wnd*> children = m_children;
    for (Wnd* child : children) {
        if (!child->IsAlive() || child->m_parent != this)
            continue;
        UiRect r = child->m_rect;
        r.x += screen.x;
        r.y += screen.y;
        const float x0 = std::max(r.x, clip.x);
        const float y0 = std::max(r.y, clip.y);
        const float x1 = std::min(r.x + r.w, clip.x + clip.w);
        const float y1 = std::min(r.y + r.h, clip.y + clip.h);
        if (x1 <= x0 || y1 <= y0)
            continue;
        child->Draw(r, UiRect{x0, y0, x1 - x0, y1 - y0});
    }
}

bool Wnd::InitFromPrototype(Wnd* prototype)
{
    if (!prototype)
        return false;
    m_rect = prototype->m_rect;
    m_style = prototype->m_style;
    m_tooltip = prototype->m_tooltip;
    m_cursorEnabled = prototype->m_cursorEnabled;
    m_cursor = prototype->m_cursor;
    m_prototype = prototype->GetUiHandle();
    return true;
}

bool Wnd::LoadFromScript(const ScriptDict& table, const char* path)
{
    if (!table.IsValid())
        return false;
    m_scriptTable = table;
    return true;
}

MsgBoxWnd::MsgBoxWnd() { SetClassDesc(&s_classDesc); }

void MsgBoxWnd::SetContent(const char* caption, const char* message, i32 style)
{
    m_caption = caption ? caption : "";
    m_message = message ? message : "";
    m_msgStyle = style;
}

TooltipWnd::TooltipWnd() { SetClassDesc(&s_classDesc); }

void TooltipWnd::PrepareFor(Wnd* owner, float mouseX, float mouseY)
{
    m_owner = owner ? owner->GetUiHandle() : UI_HANDLE_NONE;
    m_text.Assign(owner ? owner->GetTooltip() : "");
    m_rect.x = mouseX;
    m_rect.y = mouseY;
}

} // namespace zel
