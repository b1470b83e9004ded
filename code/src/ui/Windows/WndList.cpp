/*
 * Implements a list control whose items are real windows, placed inside an inner window named
 * "box". The list stores ui handles and looks the windows up on use, so a window that has gone
 * reads as null. InsertItem records a handle, moves the window into the box and then places the
 * item windows at their list position minus the scroll offset. Loading takes two steps: LoadItem
 * queues names, and PostLoad finds the windows and adds them. The box must exist before an
 * insertion can succeed, so PostLoad and InitFromPrototype both ensure it first.
 */
#include "ui/windows/WndList.h"

#include <cstdio>
#include <cstdlib>

#include "TListImpl.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/XmlFile.h"

namespace zel {

// The template's code is instantiated here for handle items, with the bodies taken from
// TListImpl.h.
template class TList<i32>;

namespace {

const WndPropertyRecord WL_PROPERTIES[] = {{WL_PROP_ITEM_PROTOTYPE, "itemPrototype", 1}};

zelUnk* CreateWndList() { return new WndList(); }

WndList* Self(IScriptCall& c) { return tlist::Self<WndList>(c); }

// The script bindings read their arguments from index 1 and return the number of results pushed.
// When Self finds no list, the script receives -1 or null instead of the call reaching a null
// object.
int Wl_AddItem(IScriptCall& c)
{
    const i32 h = c.GetInt(1);
    WndList* l = Self(c);
    c.PushInt(l ? l->AddItem(h) : -1);
    return 1;
}
int Wl_InsertItem(IScriptCall& c)
{
    const i32 h = c.GetInt(1);
    const i32 i = c.GetInt(2);
    WndList* l = Self(c);
    c.PushInt(l ? l->InsertItem(h, i) : -1);
    return 1;
}
int Wl_SetItem(IScriptCall& c)
{
    const i32 i = c.GetInt(1);
    const i32 h = c.GetInt(2);
    if (WndList* l = Self(c))
        l->SetItem(i, h);
    return 0;
}
int Wl_GetItem(IScriptCall& c)
{
    const i32 i = c.GetInt(1);
    WndList* l = Self(c);
    c.PushInt(l ? l->GetItemHandle(i) : -1);
    return 1;
}
int Wl_GetItemWnd(IScriptCall& c)
{
    const i32 i = c.GetInt(1);
    WndList* l = Self(c);
    c.PushObject(l ? l->GetItemWnd(i) : nullptr);
    return 1;
}
int Wl_GetItemPrototypeName(IScriptCall& c)
{
    WndList* l = Self(c);
    c.PushString(l ? l->GetItemPrototypeName() : nullptr);
    return 1;
}

// Builds the script name and the function name from one word, so a method listed with R needs a
// function called Wl_ plus that name.
#define R(Name, Ret, Args) {#Name, &Wl_##Name, Ret, Args, nullptr}
const ScriptMethodRecord WL_METHODS[] = {
    R(AddItem, "int", "int wndHandle"),
    R(InsertItem, "int", "int wndHandle, int idx"),
    R(SetItem, "void", "int idx, int wndHandle"),
    R(GetItem, "int", "int idx"),
    R(GetItemWnd, "Wnd", "int idx"),
    R(GetItemPrototypeName, "const char*", "void"),
    TLIST_SHARED_METHODS(WndList),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
#undef R

} // namespace

ClassDesc WndList::s_classDesc = {"WndList",         sizeof(WndList), &CreateWndList, &zelUnk::Destroy,
                                  &Wnd::s_classDesc, -1, -1, 0xFFFFFFFFu, WL_METHODS};

WndList::WndList() { SetClassDesc(&s_classDesc); }

Wnd* WndList::Box() const
{
    UiManager* ui = UiManager::Get();
    return ui && m_box != UI_HANDLE_NONE ? ui->GetWnd(m_box) : nullptr;
}

// Tries the remembered handle, then a child already named "box", and only then creates a window.
// The middle step adopts a box that came with loaded or copied children, which avoids a second
// one.
Wnd* WndList::EnsureBox()
{
    if (Wnd* box = Box())
        return box;
    m_box = UI_HANDLE_NONE;
    if (Wnd* child = FindChildByName("box")) {
        m_box = child->GetUiHandle();
        return child;
    }
    UiManager* ui = UiManager::Get();
    if (!ui)
        return nullptr;
    m_box = ui->CreateUiObj("Wnd", true, UI_HANDLE_NONE);
    Wnd* box = Box();
    if (!box) {
        ZEL_LOG_ERROR("WndList::PostLoad error - cannot create the box (wndName=%s)", GetName());
        // The handle is given back here too, since an object may exist under it without being a
        // window.
        ui->RemoveUiObj(m_box);
        m_box = UI_HANDLE_NONE;
        return nullptr;
    }
    // The name is what lets a later EnsureBox, also in a list copied from this one, find the box
    // again.
    box->SetName("box");
    AddChild(box, false, true);
    box->SetRect(m_client);
    return box;
}

// The window is resolved before anything is recorded, so a bad handle leaves the list unchanged.
// On success the result is the index passed in.
i32 WndList::InsertItem(const i32& handle, i32 idx)
{
    UiManager* ui = UiManager::Get();
    Wnd* box = Box();
    if (!box || !ui)
        return -1;
    Wnd* item = ui->GetWnd(handle);
    if (!item) {
        ZEL_LOG_ERROR("WndList::InsertItem error - invalid item UiHandle (wndName=%s, item UiHandle=%d)", GetName(),
                      handle);
        return -1;
    }
    // Recording comes before reparenting: if the base refuses the item, the window stays with its
    // present parent.
    if (TList::InsertItem(handle, idx) == -1)
        return -1;
    box->AddChild(item, false, true);
    PlaceItemWindows();
    return idx;
}

// The value -1 stands for "no item", and the callers here test for it before asking the ui
// manager.
i32 WndList::GetItemHandle(i32 idx) const
{
    return idx >= 0 && idx < GetNumItems() ? m_items[static_cast<size_t>(idx)].value : -1;
}

Wnd* WndList::GetItemWnd(i32 idx) const
{
    UiManager* ui = UiManager::Get();
    const i32 h = GetItemHandle(idx);
    return ui && h != -1 ? ui->GetWnd(h) : nullptr;
}

// The size along the list axis: a window 200 wide and 30 high measures 30 in a vertical list and
// 200 in a horizontal one. An item whose window is gone measures 0.
float WndList::MeasureItem(i32 idx)
{
    const Wnd* w = GetItemWnd(idx);
    return w ? (IsVertical() ? w->GetRect().h : w->GetRect().w) : 0.0f;
}

// Destroys the item's window and leaves the list's records alone. A handle whose object has
// already gone is skipped.
void WndList::DeleteItem(i32 idx)
{
    UiManager* ui = UiManager::Get();
    const i32 h = GetItemHandle(idx);
    if (ui && h != -1 && ui->GetUiObj(h))
        ui->RemoveUiObj(h);
}

void WndList::Draw(const UiRect& screen, const UiRect& clip) { Wnd::Draw(screen, clip); }

// The base runs first and the client area is read afterwards, so the box gets the rectangle that
// is valid after the scroll update.
void WndList::UpdateScroll(bool force)
{
    TList::UpdateScroll(force);
    if (Wnd* box = Box())
        box->SetRect(m_client);
}

void WndList::RecalcItemPositions(i32 from)
{
    TList::RecalcItemPositions(from);
    PlaceItemWindows();
}

// Changes only the coordinate along the list axis and keeps size and cross position. In a vertical
// list scrolled by 50, an item at 120 gets y = 70, and one at 30 gets y = -20, above the top edge.
void WndList::PlaceItemWindows()
{
    const float s = GetScrollPos();
    for (i32 i = 0; i < GetNumItems(); ++i) {
        Wnd* w = GetItemWnd(i);
        if (!w)
            continue;
        UiRect r = w->GetRect();
        const float pos = m_items[static_cast<size_t>(i)].pos - s;
        if (IsVertical())
            r.y = pos;
        else
            r.x = pos;
        w->SetRect(r);
    }
}

// The base handles the event before the windows are placed, so the scroll offset read there
// includes its changes. Placement does not depend on whether the base reported the event as
// handled.
bool WndList::HandleEvent(const UiEvent& e)
{
    const bool handled = TList::HandleEvent(e);
    if (e.id == EV_VSCROLL_CHANGE || e.id == EV_HSCROLL_CHANGE)
        PlaceItemWindows();
    return handled;
}

// The order matters: the box must exist and the scroll state be updated before queued items go in,
// because InsertItem fails without a box.
void WndList::PostLoad()
{
    TList::PostLoad();
    EnsureBox();
    UpdateScroll(false);
    for (const PendingItem& pending : m_pendingItems) {
        Wnd* item = FindChildByName(pending.name.CStr());
        if (!item) {
            ZEL_LOG_ERROR("WndList::PostLoad error - cannot find item (wndName=%s, itemName=%s)", GetName(),
                          pending.name.CStr());
            continue;
        }
        const i32 idx = AddItem(item->GetUiHandle());
        if (idx == -1) {
            ZEL_LOG_ERROR("WndList::PostLoad error - cannot add item (wndName=%s, itemName=%s)", GetName(),
                          pending.name.CStr());
            continue;
        }
        // The data is set by the index that AddItem returned, which can differ from the queue
        // position when earlier entries failed.
        SetItemData(idx, pending.data);
    }
    // Emptied, including entries that failed, so that a second post-load pass does not add the
    // same items again.
    m_pendingItems.clear();
}

// Writes only the window's name and its number; LoadItem reads the same two attributes. The buffer
// is large enough, as a 32-bit number takes at most 11 characters and a terminator.
bool WndList::SaveItem(i32 idx, XmlFileNode& element) const
{
    const Wnd* item = GetItemWnd(idx);
    if (!item)
        return false;
    char data[16];
    std::snprintf(data, sizeof(data), "%d", GetItemData(idx));
    return element.SetAttribute("name", item->GetName()) && element.SetAttribute("data", data);
}

// Only queues the entry, and PostLoad resolves the name later. Missing data, or text that does not
// start with a number, becomes 0.
bool WndList::LoadItem(XmlFileNode& element)
{
    const char* name = element.GetAttribute("name");
    if (!name || !*name) {
        ZEL_LOG_ERROR("WndList::LoadItem error - empty item name (wndName=%s)", GetName());
        return false;
    }
    PendingItem pending;
    pending.name.Assign(name);
    const char* data = element.GetAttribute("data");
    pending.data = data ? i32(std::strtol(data, nullptr, 10)) : 0;
    m_pendingItems.push_back(pending);
    return true;
}

bool WndList::InitFromPrototype(Wnd* prototype)
{
    MemoryTagScope tag("UI/WndList");
    if (!prototype) {
        ZEL_LOG_ERROR("Wndlist: Error init from prototype - invalid prototype (wndId=%d, wndName=%s )", GetUiHandle(),
                      GetName());
        return false;
    }
    // This list must be of the prototype's class or derived from it. A plain Wnd therefore passes
    // as a prototype; it has no items to copy, and the cast below then ends the copy with success.
    if (!IsA(prototype->GetClassDesc())) {
        ZEL_LOG_ERROR("Wndlist: Error init from prototype - invalid class of prototype (wndId=%d, wndName=%s, "
                      "prototype class=%s",
                      GetUiHandle(), GetName(), prototype->GetClassDesc() ? prototype->GetClassDesc()->name : "");
        return false;
    }
    if (!Wnd::InitFromPrototype(prototype))
        return false;
    UpdateScroll(true);
    // The base copy has already duplicated the prototype's children, its box among them, so this
    // normally adopts the copied box.
    Wnd* box = EnsureBox();
    const WndList* source = DynamicCast<WndList>(prototype);
    if (!source)
        return true;
    bool ok = true;
    for (i32 i = 0; i < source->GetNumItems(); ++i) {
        const Wnd* theirs = source->GetItemWnd(i);
        if (!theirs) {
            ZEL_LOG_ERROR("Wndlist::InitFromPrototype error - invalid proto item (wndName=%s, protoName=%s, itemId=%d)",
                          GetName(), prototype->GetName(), i);
            ok = false;
            continue;
        }
        // The copied item window is looked for directly under the list and then in the box. One
        // found under the list is detached first, because adding it as an item puts it into the
        // box.
        Wnd* mine = FindChildByName(theirs->GetName());
        if (mine && mine != box)
            RemoveChild(mine, true);
        else
            mine = box ? box->FindChildByName(theirs->GetName()) : nullptr;
        if (!mine) {
            ZEL_LOG_ERROR("Wndlist::InitFromPrototype error - cannot find item (wndName=%s, itemName=%s)", GetName(),
                          theirs->GetName());
            ok = false;
            continue;
        }
        if (AddItem(mine->GetUiHandle()) == -1) {
            ZEL_LOG_ERROR("Wndlist::InitFromPrototype error - cannot add item (wndName=%s, protoName=%s, itemId=%d)",
                          GetName(), prototype->GetName(), i);
            // A copied window that could not become an item is removed, so it does not stay behind
            // without a list entry.
            if (UiManager* ui = UiManager::Get())
                ui->RemoveUiObj(mine->GetUiHandle());
            ok = false;
        }
    }
    return ok;
}

void WndList::GetPropertyIds(std::vector<i32>& out) const
{
    TList::GetPropertyIds(out);
    AppendPropertyIds(WL_PROPERTIES, out);
}

// The list's own records are searched first, so they win over a base record with the same id; the
// name lookup below works the same way.
const WndPropertyRecord* WndList::FindPropertyById(i32 id) const
{
    const WndPropertyRecord* r = FindPropertyRecord(WL_PROPERTIES, id);
    return r ? r : TList::FindPropertyById(id);
}

const WndPropertyRecord* WndList::FindPropertyByName(const char* name) const
{
    const WndPropertyRecord* r = FindPropertyRecord(WL_PROPERTIES, name);
    return r ? r : TList::FindPropertyByName(name);
}

bool WndList::GetProperty(i32 id, Variant& out) const
{
    if (id == WL_PROP_ITEM_PROTOTYPE) {
        out.SetString(m_itemPrototype.CStr());
        return true;
    }
    return TList::GetProperty(id, out);
}

bool WndList::GetPropertyDefault(i32 id, Variant& out) const
{
    if (id == WL_PROP_ITEM_PROTOTYPE) {
        out.SetString("");
        return true;
    }
    return TList::GetPropertyDefault(id, out);
}

bool WndList::SetProperty(i32 id, const Variant& value, float refW, float refH)
{
    if (id == WL_PROP_ITEM_PROTOTYPE) {
        // A value with no text form is stored as an empty name.
        m_itemPrototype.Assign(value.ToString() ? value.ToString() : "");
        return true;
    }
    return TList::SetProperty(id, value, refW, refH);
}

} // namespace zel
