/*
 * Implements a drop-down box made of three other windows: a demo window showing the current text,
 * a drop button and a StringList. They are held as handles and looked up at each use. The list is
 * a child only while the box is open, and ApplyOpen moves it in and out, resizes the box and posts
 * the open event. Clicks on the demo window arrive through OnInput, while the button and the list
 * report through HandleEvent. PostLoad must have found the demo window and button by name before
 * clicks can work. The demo text is the reference for the selection, which is matched to it on
 * each open and close.
 */
#include "ui/windows/ComboBoxWnd.h"

#include <cmath>

#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "script/ScriptObject.h"
#include "ui/UiEvent.h"
#include "ui/UiManager.h"
#include "ui/windows/CheckButtonWnd.h"
#include "ui/windows/PropertyTable.h"
#include "ui/windows/StringList.h"

namespace zel {

namespace {

// GetPropertyDefault tests these ids as one range, so the four must stay consecutive, with the
// minimum height first and the demo spacing last.
const WndPropertyRecord COMBO_PROPERTIES[] = {
    {COMBO_PROP_MIN_LIST_HEIGHT, "minListHeight", 1},
    {COMBO_PROP_MAX_LIST_HEIGHT, "maxListHeight", 1},
    {COMBO_PROP_SPACE_LIST_BOTTOM, "spaceBwListAndBottom", 1},
    {COMBO_PROP_SPACE_DEMO_BOTTOM, "spaceBwDemoAndBottom", 1},
};

zelUnk* CreateComboBox() { return new ComboBoxWnd(); }

ComboBoxWnd* Self(IScriptCall& c) { return static_cast<ComboBoxWnd*>(c.GetObject(0, &ComboBoxWnd::s_classDesc)); }

// Posts for the next frame, unlike the check buttons, which post for the current one. Nothing is
// sent while UI events are disabled.
void Post(i32 eventId, i32 sender, const Variant& p0, const Variant& p1)
{
    UiManager* ui = UiManager::Get();
    if (ui && UiManager::EnableStatus() != 0)
        ui->PostUiEvent(DELIVER_NEXT_FRAME, eventId, sender, UI_HANDLE_NONE, p0, p1);
}

// The list operations a script reaches through the box: nothing (0, -1 or false) without a list.
template <class R, class Fn>
R WithList(IScriptCall& c, R none, Fn fn)
{
    // The type of none fixes R, so a callback must return something convertible to it.
    ComboBoxWnd* b = Self(c);
    StringList* l = b ? b->GetList() : nullptr;
    return l ? fn(*b, *l) : none;
}

int Cb_AddItem(IScriptCall& c)
{
    const char* s = c.GetString(1);
    ComboBoxWnd* b = Self(c);
    c.PushInt(b ? b->AddItem(s) : -1);
    return 1;
}
int Cb_InsertItem(IScriptCall& c)
{
    const char* s = c.GetString(1);
    const i32 i = c.GetInt(2);
    ComboBoxWnd* b = Self(c);
    c.PushInt(b ? b->InsertItem(s, i) : -1);
    return 1;
}
int Cb_SetItem(IScriptCall& c)
{
    const i32 i = c.GetInt(1);
    const char* s = c.GetString(2);
    if (ComboBoxWnd* b = Self(c))
        b->SetItem(i, s);
    return 0;
}
int Cb_GetItem(IScriptCall& c)
{
    const i32 i = c.GetInt(1);
    ComboBoxWnd* b = Self(c);
    c.PushString(b ? b->GetItem(i) : nullptr);
    return 1;
}
int Cb_RemoveItem(IScriptCall& c)
{
    const i32 i = c.GetInt(1);
    if (ComboBoxWnd* b = Self(c))
        b->RemoveItem(i);
    return 0;
}
int Cb_RemoveAllItems(IScriptCall& c)
{
    if (ComboBoxWnd* b = Self(c))
        b->RemoveAllItems();
    return 0;
}
int Cb_ResetContent(IScriptCall& c)
{
    if (ComboBoxWnd* b = Self(c))
        b->ResetContent();
    return 0;
}
int Cb_GetNumItems(IScriptCall& c)
{
    ComboBoxWnd* b = Self(c);
    c.PushInt(b ? b->GetNumItems() : 0);
    return 1;
}
int Cb_GetItemData(IScriptCall& c)
{
    const i32 i = c.GetInt(1);
    c.PushInt(WithList(c, 0, [&](ComboBoxWnd&, StringList& l) { return l.GetItemData(i); }));
    return 1;
}
int Cb_SetItemData(IScriptCall& c)
{
    const i32 i = c.GetInt(1);
    const i32 d = c.GetInt(2);
    // The callback returns a dummy 0 only because WithList needs a result; nothing is pushed to
    // the script.
    WithList(c, 0, [&](ComboBoxWnd&, StringList& l) { l.SetItemData(i, d); return 0; });
    return 0;
}
int Cb_GetSelectedItem(IScriptCall& c)
{
    ComboBoxWnd* b = Self(c);
    c.PushInt(b ? b->GetSelectedItem() : -1);
    return 1;
}
int Cb_SelectItem(IScriptCall& c)
{
    const i32 i = c.GetInt(1);
    const i32 s = c.GetInt(2);
    if (ComboBoxWnd* b = Self(c))
        b->SelectItem(i, s);
    return 0;
}
int Cb_ActivateItem(IScriptCall& c)
{
    const i32 i = c.GetInt(1);
    const i32 s = c.GetInt(2);
    if (ComboBoxWnd* b = Self(c))
        b->ActivateItem(i, s);
    return 0;
}
int Cb_IsItemVisible(IScriptCall& c)
{
    const i32 i = c.GetInt(1);
    c.PushBool(WithList(c, false, [&](ComboBoxWnd&, StringList& l) { return l.IsItemVisible(i); }));
    return 1;
}
int Cb_GetTopItem(IScriptCall& c)
{
    c.PushInt(WithList(c, -1, [&](ComboBoxWnd&, StringList& l) { return l.GetTopItem(); }));
    return 1;
}
int Cb_SetTopItem(IScriptCall& c)
{
    const i32 i = c.GetInt(1);
    WithList(c, 0, [&](ComboBoxWnd&, StringList& l) { l.SetTopItem(i); return 0; });
    return 0;
}
int Cb_SetDemoText(IScriptCall& c)
{
    const char* s = c.GetString(1);
    if (ComboBoxWnd* b = Self(c))
        b->SetDemoText(s);
    return 0;
}
int Cb_GetDemoText(IScriptCall& c)
{
    ComboBoxWnd* b = Self(c);
    c.PushString(b ? b->GetDemoText() : nullptr);
    return 1;
}
int Cb_Open(IScriptCall& c)
{
    if (ComboBoxWnd* b = Self(c))
        b->Open();
    return 0;
}
int Cb_Close(IScriptCall& c)
{
    if (ComboBoxWnd* b = Self(c))
        b->Close();
    return 0;
}
int Cb_IsOpen(IScriptCall& c)
{
    ComboBoxWnd* b = Self(c);
    c.PushBool(b && b->IsOpen());
    return 1;
}
int Cb_SetMinListHeight(IScriptCall& c)
{
    const float h = c.GetFloat(1);
    if (ComboBoxWnd* b = Self(c))
        b->SetMinListHeight(h);
    return 0;
}
int Cb_SetMaxListHeight(IScriptCall& c)
{
    const float h = c.GetFloat(1);
    if (ComboBoxWnd* b = Self(c))
        b->SetMaxListHeight(h);
    return 0;
}
int Cb_GetMinListHeight(IScriptCall& c)
{
    ComboBoxWnd* b = Self(c);
    c.PushFloat(b ? b->GetMinListHeight() : 0.0f);
    return 1;
}
int Cb_GetMaxListHeight(IScriptCall& c)
{
    ComboBoxWnd* b = Self(c);
    c.PushFloat(b ? b->GetMaxListHeight() : 0.0f);
    return 1;
}
int Cb_RecalcLayot(IScriptCall& c)
{
    if (ComboBoxWnd* b = Self(c))
        b->RecalcLayot();
    return 0;
}
int Cb_GetListHandle(IScriptCall& c)
{
    ComboBoxWnd* b = Self(c);
    c.PushInt(b ? b->GetListHandle() : -1);
    return 1;
}
int Cb_GetDemoHandle(IScriptCall& c)
{
    ComboBoxWnd* b = Self(c);
    c.PushInt(b ? b->GetDemoHandle() : -1);
    return 1;
}
int Cb_GetDropButtonHandle(IScriptCall& c)
{
    ComboBoxWnd* b = Self(c);
    c.PushInt(b ? b->GetDropButtonHandle() : -1);
    return 1;
}

// Builds the script name and the function name from one word, so AddItem always pairs with
// Cb_AddItem. The help text stays null.
#define R(Name, Ret, Args) {#Name, &Cb_##Name, Ret, Args, nullptr}
const ScriptMethodRecord COMBO_METHODS[] = {
    R(AddItem, "int", "const char* str"),
    R(InsertItem, "int", "const char* str, int idx"),
    R(SetItem, "void", "int idx, const char* str"),
    R(GetItem, "const char*", "int idx"),
    R(RemoveItem, "void", "int idx"),
    R(RemoveAllItems, "void", "void"),
    R(ResetContent, "void", "void"),
    R(GetNumItems, "int", "void"),
    R(GetItemData, "int", "int idx"),
    R(SetItemData, "void", "int idx, int data"),
    R(GetSelectedItem, "int", "void"),
    R(SelectItem, "void", "int idx, int eventSrc"),
    R(ActivateItem, "void", "int idx, int eventSrc"),
    R(IsItemVisible, "bool", "int idx"),
    R(GetTopItem, "int", "void"),
    R(SetTopItem, "void", "int idx"),
    R(SetDemoText, "void", "const char* str"),
    R(GetDemoText, "const char*", "void"),
    R(Open, "void", "void"),
    R(Close, "void", "void"),
    R(IsOpen, "bool", "void"),
    R(SetMinListHeight, "void", "float height"),
    R(SetMaxListHeight, "void", "float height"),
    R(GetMinListHeight, "float", "void"),
    R(GetMaxListHeight, "float", "void"),
    R(RecalcLayot, "void", "void"),
    R(GetListHandle, "int", "void"),
    R(GetDemoHandle, "int", "void"),
    R(GetDropButtonHandle, "int", "void"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
#undef R

} // namespace

ClassDesc ComboBoxWnd::s_classDesc = {"ComboBoxWnd",     sizeof(ComboBoxWnd), &CreateComboBox, &zelUnk::Destroy,
                                      &Wnd::s_classDesc, -1, -1, 0xFFFFFFFFu, COMBO_METHODS};

ComboBoxWnd::ComboBoxWnd() { SetClassDesc(&s_classDesc); }

// Resolves the handle on each call instead of keeping a pointer. The result is null without a UI
// manager, without a handle, or when the object is not a StringList, so callers must test it.
StringList* ComboBoxWnd::GetList() const
{
    UiManager* ui = UiManager::Get();
    return ui && m_list != UI_HANDLE_NONE ? DynamicCast<StringList>(ui->GetUiObj(m_list)) : nullptr;
}

Wnd* ComboBoxWnd::GetDemo() const
{
    UiManager* ui = UiManager::Get();
    return ui && m_demo != UI_HANDLE_NONE ? ui->GetWnd(m_demo) : nullptr;
}

CheckButtonWnd* ComboBoxWnd::GetDropButton() const
{
    UiManager* ui = UiManager::Get();
    return ui && m_dropBtn != UI_HANDLE_NONE ? DynamicCast<CheckButtonWnd>(ui->GetUiObj(m_dropBtn)) : nullptr;
}

i32 ComboBoxWnd::AddItem(const char* text)
{
    StringList* l = GetList();
    const i32 idx = l ? l->AddItemString(text) : -1;
    // A failed insertion returns -1 and changes no content, so the height is recomputed only on
    // success.
    if (idx != -1)
        RecalcLayot();
    return idx;
}

i32 ComboBoxWnd::InsertItem(const char* text, i32 idx)
{
    StringList* l = GetList();
    const i32 r = l ? l->InsertItemString(text, idx) : -1;
    if (r != -1)
        RecalcLayot();
    return r;
}

void ComboBoxWnd::SetItem(i32 idx, const char* text)
{
    if (StringList* l = GetList())
        l->SetItemString(idx, text);
}

const char* ComboBoxWnd::GetItem(i32 idx) const
{
    const StringList* l = GetList();
    return l ? l->GetItemString(idx) : nullptr;
}

void ComboBoxWnd::RemoveItem(i32 idx)
{
    if (StringList* l = GetList()) {
        l->RemoveItem(idx);
        RecalcLayot();
    }
}

void ComboBoxWnd::RemoveAllItems()
{
    if (StringList* l = GetList()) {
        l->RemoveAllItems();
        RecalcLayot();
    }
}

// Clears the demo text as well as the items; RemoveAllItems alone leaves the last text showing.
void ComboBoxWnd::ResetContent()
{
    SetDemoText("");
    RemoveAllItems();
}

i32 ComboBoxWnd::GetNumItems() const
{
    const StringList* l = GetList();
    return l ? l->GetNumItems() : 0;
}

void ComboBoxWnd::SelectItem(i32 idx, i32 eventSrc)
{
    if (StringList* l = GetList())
        l->SelectItem(idx, eventSrc);
}

i32 ComboBoxWnd::GetSelectedItem() const
{
    const StringList* l = GetList();
    return l ? l->GetSelectedItem() : -1;
}

// Makes an item the current choice: selects it, copies its text to the demo window, closes the box
// and posts the event. An index of -1 clears the choice, and the event is still posted with -1.
void ComboBoxWnd::ActivateItem(i32 idx, i32 eventSrc)
{
    StringList* l = GetList();
    if (!l)
        return;
    l->SelectItem(idx, eventSrc);
    const char* text = idx == -1 ? "" : l->GetItemString(idx);
    // The text must be set before Close. Closing through ApplyOpen ends in SyncSelection, which
    // selects whatever item matches the demo text, so the old text would bring back the old
    // selection.
    SetDemoText(text ? text : "");
    Close();
    Variant p0;
    Variant p1;
    p0.SetInt(eventSrc);
    p1.SetInt(idx);
    Post(EV_COMBO_ITEM_ACTIVATED, GetUiHandle(), p0, p1);
}

void ComboBoxWnd::SetDemoText(const char* text)
{
    if (Wnd* demo = GetDemo())
        demo->SetText(text ? text : "", -1, demo->GetCurrentAppearance());
}

const char* ComboBoxWnd::GetDemoText() const
{
    const Wnd* demo = GetDemo();
    return demo ? demo->GetText(-1) : nullptr;
}

// Does the actual opening or closing without asking whether the state differs; callers decide
// that. checkButton is false when the button itself caused the change. Without a list nothing
// happens and m_open keeps its value.
void ComboBoxWnd::ApplyOpen(bool open, bool checkButton)
{
    StringList* l = GetList();
    if (!l)
        return;
    if (open)
        AddChild(l, false, true);
    else if (l->GetParent() == this)
        RemoveChild(l, false);
    // Must follow the attach or detach, because LayoutHeight chooses its formula by whether the
    // list is a child of the box.
    LayoutHeight();
    if (checkButton)
        if (CheckButtonWnd* b = GetDropButton())
            b->Check(open, -1);
    SyncSelection();
    m_open = open;
    Variant p0;
    p0.SetBool(open);
    Post(EV_COMBO_OPEN, GetUiHandle(), p0, Variant());
}

// force lets PostLoad apply a state that m_open already holds, since the list's attachment may not
// match it yet.
void ComboBoxWnd::SetOpen(bool open, bool syncButton, bool force)
{
    if ((open == m_open && !force) || !GetList())
        return;
    ApplyOpen(open, syncButton);
}

// Selects the item whose text equals the demo text and scrolls it to the top. With no match the
// selection is set to -1 and a non-empty list goes back to its first item.
void ComboBoxWnd::SyncSelection()
{
    StringList* l = GetList();
    if (!l)
        return;
    const i32 idx = l->FindItemString(GetDemoText());
    l->SelectItem(idx, -1);
    if (idx != -1)
        l->SetTopItem(idx);
    else if (l->GetNumItems() > 0)
        l->SetTopItem(0);
}

// Sets the height of the box to the bottom edge of its lowest part plus a margin. An open list at
// y 24 with height 120 and spacing 4 gives 148; closed, a demo window at y 0 with height 24 and
// spacing 2 gives 26. With neither attached the height is 0.
void ComboBoxWnd::LayoutHeight()
{
    UiRect r = m_rect;
    const StringList* l = GetList();
    const Wnd* demo = GetDemo();
    if (l && l->GetParent() == this)
        r.h = l->GetRect().y + l->GetRect().h + m_spaceListBottom;
    else if (demo && demo->GetParent() == this)
        r.h = demo->GetRect().y + demo->GetRect().h + m_spaceDemoBottom;
    else
        r.h = 0.0f;
    SetRect(r);
}

// Fits the list to its items plus the top and bottom client margins, within the configured limits.
// Items of 200 with margins of 2 and 2 want 204, and a maximum of 120 cuts that to 120.
void ComboBoxWnd::RecalcLayot()
{
    StringList* l = GetList();
    if (!l)
        return;
    Variant top;
    Variant bottom;
    l->GetProperty(LIST_PROP_CLIENT_TOP, top);
    l->GetProperty(LIST_PROP_CLIENT_BOTTOM, bottom);
    float h = l->GetItemsSummarySize() + top.ToFloat() + bottom.ToFloat();
    // A maximum of 0 does not mean unlimited: it pushes the height down to the minimum.
    h = std::min(h, m_maxListHeight);
    h = std::max(h, m_minListHeight); // the minimum wins when the two cross
    UiRect r = l->GetRect();
    // The tolerance avoids resizing the list over float rounding. The box follows only while the
    // list is attached, since a detached list has no part in its height.
    if (std::fabs(r.h - h) > 0.001f) {
        r.h = h;
        l->SetRect(r);
        if (l->GetParent() == this)
            LayoutHeight();
    }
}

// Takes the height as it is, without the scaling done in SetProperty, and applies it at once.
void ComboBoxWnd::SetMinListHeight(float h)
{
    m_minListHeight = h;
    RecalcLayot();
}

void ComboBoxWnd::SetMaxListHeight(float h)
{
    m_maxListHeight = h;
    RecalcLayot();
}

void ComboBoxWnd::Shutdown()
{
    Wnd::Shutdown();
    // A closed box keeps its list outside its children, so the list is removed here explicitly.
    // The lookup covers one that is already gone.
    if (UiManager* ui = UiManager::Get(); ui && m_list != UI_HANDLE_NONE && ui->GetUiObj(m_list))
        ui->RemoveUiObj(m_list);
    m_list = UI_HANDLE_NONE;
    // The demo window and the button are only forgotten here; this class does not remove them.
    m_demo = UI_HANDLE_NONE;
    m_dropBtn = UI_HANDLE_NONE;
}

// Lets a click on the demo window act like one on the drop button. Clicks on the button itself are
// not handled here; they come back as EV_BTN_CHECK.
bool ComboBoxWnd::OnInput(i32 slot, const UiInputArgs& args)
{
    Wnd::OnInput(slot, args);
    if (slot != SLOT_LBUTTON_DOWN && slot != SLOT_LBUTTON_UP)
        return false;
    const CheckButtonWnd* b = GetDropButton();
    if (!b || !GetList() || args.target == UI_HANDLE_NONE || args.target != GetDemoHandle())
        return false;
    const bool onDown = (b->GetCheckStyle() & CHS_CHECK_ON_MOUSE_DOWN) != 0;
    // Follows the button's own style: with the mouse-down bit set the press toggles the box,
    // otherwise the release does. Exactly one of the two matches, so a full click toggles once.
    if ((slot == SLOT_LBUTTON_DOWN) == onDown)
        ApplyOpen(!m_open, true);
    return false;
}

void ComboBoxWnd::OnAfterHideFromScreen()
{
    Wnd::OnAfterHideFromScreen();
    Close();
}

void ComboBoxWnd::PostLoad()
{
    Wnd::PostLoad();
    // An existing handle is kept, because a detached list could not be found among the children.
    if (m_list == UI_HANDLE_NONE)
        if (const Wnd* l = FindChildByName("list"); l && l->IsA(&StringList::s_classDesc))
            m_list = l->GetUiHandle();
    const Wnd* demo = FindChildByName("demo");
    if (!demo) {
        // A missing demo window or button ends the setup early, before the open state and the
        // layout are applied.
        ZEL_LOG_ERROR("ComboBox::PostLoad error - cannot find demo window; expected name: \"demo\" (wndName=%s)",
                      GetName());
        return;
    }
    m_demo = demo->GetUiHandle();
    const Wnd* btn = FindChildByName("dropBtn");
    if (!btn || !btn->IsA(&CheckButtonWnd::s_classDesc)) {
        ZEL_LOG_ERROR("ComboBox::PostLoad error - cannot find drop button window or it is of invalid type; expected "
                      "name: \"dropBtn\", expected type: \"CheckButtonWnd\" (wndName=%s)",
                      GetName());
        return;
    }
    m_dropBtn = btn->GetUiHandle();
    // Forced, so that a closed box really detaches a list that was loaded as its child.
    SetOpen(m_open, true, true);
    RecalcLayot();
    // Needed even after RecalcLayot, which skips the box when the list is missing, detached or
    // already the right height.
    LayoutHeight();
}

// Sets this box up from another one and gives it a list of its own. The demo and button handles
// are not copied, as they belong to the prototype; PostLoad finds this box's own by name.
bool ComboBoxWnd::InitFromPrototype(Wnd* prototype)
{
    MemoryTagScope tag("UI/ComboBoxWnd");
    if (!prototype) {
        ZEL_LOG_ERROR("ComboBoxWnd: Error init from prototype - invalid prototype (wndId=%d, wndName=%s )",
                      GetUiHandle(), GetName());
        return false;
    }
    if (!prototype->IsA(&s_classDesc)) {
        ZEL_LOG_ERROR("ComboBoxWnd: Error init from prototype - invalid class of prototype (wndId=%d, wndName=%s, "
                      "prototype class=%s",
                      GetUiHandle(), GetName(), prototype->GetClassDesc() ? prototype->GetClassDesc()->name : "");
        return false;
    }
    if (!Wnd::InitFromPrototype(prototype))
        return false;
    // IsA also accepts derived classes. For those only the base initialisation is done, and the
    // list is not cloned here.
    if (prototype->GetClassDesc() != &s_classDesc)
        return true;
    const auto* source = static_cast<const ComboBoxWnd*>(prototype);
    UiManager* ui = UiManager::Get();
    if (m_list == UI_HANDLE_NONE && source->m_list != UI_HANDLE_NONE && ui) {
        StringList* theirs = source->GetList();
        if (!theirs) {
            ZEL_LOG_ERROR("ComboBoxWnd::InitFromPrototype error - cannot find list by handle (wndId=%d, wndName=%s, "
                          "prototypeName=%s)",
                          GetUiHandle(), GetName(), prototype->GetName());
            return false;
        }
        // Created under the class name of the prototype's list, so a class derived from StringList
        // is kept.
        m_list = ui->CreateUiObj(theirs->GetClassDesc()->name, true, UI_HANDLE_NONE);
        StringList* mine = GetList();
        if (!mine || !mine->InitFromPrototype(theirs)) {
            ZEL_LOG_ERROR("ComboBoxWnd::InitFromPrototype error - fail to init list from prototype (wndId=%d, "
                          "wndName=%s, prototypeName=%s, thumbPrototypeName=%s)",
                          GetUiHandle(), GetName(), prototype->GetName(), theirs->GetName());
            // The half-made list is removed and the handle reset, so a failed call leaves no stale
            // handle behind.
            ui->RemoveUiObj(m_list);
            m_list = UI_HANDLE_NONE;
            return false;
        }
        // PostLoad searches for the list under this name.
        mine->SetName("list");
    }
    RecalcLayot();
    LayoutHeight();
    return true;
}

void ComboBoxWnd::SubscribeOnEvents()
{
    Wnd::SubscribeOnEvents();
    // The casts give the braced list a single element type, which the loop needs.
    if (UiManager* ui = UiManager::Get(); ui && GetUiHandle() != UI_HANDLE_NONE)
        for (i32 id : {i32{EV_BEFORE_RELOAD_RESOURCE}, i32{EV_AFTER_RELOAD_RESOURCE}, EV_BTN_CHECK, EV_LIST_ITEM_ACTIVATED})
            ui->SubscribeUiObjOnEvent(GetUiHandle(), id);
}

// Other boxes' buttons and lists raise the same events, so the sender is compared with this box's
// own handles; anything else goes to the base class.
bool ComboBoxWnd::HandleEvent(const UiEvent& e)
{
    if (e.id == EV_BTN_CHECK && e.sender != UI_HANDLE_NONE && e.sender == GetDropButtonHandle()) {
        const bool open = e.p1.ToBool();
        // The button already shows the new state: it is not checked again.
        if (open != m_open && GetList())
            ApplyOpen(open, false);
        return true;
    }
    if (e.id == EV_LIST_ITEM_ACTIVATED && e.sender != UI_HANDLE_NONE && e.sender == GetListHandle()) {
        // The list sends the source in p0 and the index in p1, the reverse of ActivateItem's
        // parameters.
        ActivateItem(e.p1.ToInt(), e.p0.ToInt());
        return true;
    }
    return Wnd::HandleEvent(e);
}

void ComboBoxWnd::GetPropertyIds(std::vector<i32>& out) const
{
    AppendPropertyIds(COMBO_PROPERTIES, out);
    Wnd::GetPropertyIds(out);
}

const WndPropertyRecord* ComboBoxWnd::FindPropertyById(i32 id) const
{
    const WndPropertyRecord* r = FindPropertyRecord(COMBO_PROPERTIES, id);
    return r ? r : Wnd::FindPropertyById(id);
}

const WndPropertyRecord* ComboBoxWnd::FindPropertyByName(const char* name) const
{
    const WndPropertyRecord* r = FindPropertyRecord(COMBO_PROPERTIES, name);
    return r ? r : Wnd::FindPropertyByName(name);
}

bool ComboBoxWnd::GetProperty(i32 id, Variant& out) const
{
    switch (id) {
    // Returns the stored, already scaled value, which equals the one given to SetProperty only
    // when the scale is 1.
    case COMBO_PROP_MIN_LIST_HEIGHT: out.SetFloat(m_minListHeight); return true;
    case COMBO_PROP_MAX_LIST_HEIGHT: out.SetFloat(m_maxListHeight); return true;
    case COMBO_PROP_SPACE_LIST_BOTTOM: out.SetFloat(m_spaceListBottom); return true;
    case COMBO_PROP_SPACE_DEMO_BOTTOM: out.SetFloat(m_spaceDemoBottom); return true;
    default: return Wnd::GetProperty(id, out);
    }
}

bool ComboBoxWnd::GetPropertyDefault(i32 id, Variant& out) const
{
    if (id >= COMBO_PROP_MIN_LIST_HEIGHT && id <= COMBO_PROP_SPACE_DEMO_BOTTOM) {
        out.SetFloat(0.0f);
        return true;
    }
    return Wnd::GetPropertyDefault(id, out);
}

bool ComboBoxWnd::SetProperty(i32 id, const Variant& value, float refW, float refH)
{
    // The four sizes are scaled from the reference height before they are stored. The base class
    // receives the raw value with both reference sizes instead of v.
    const float v = value.ToFloat() * UiScaleY(refH);
    switch (id) {
    // Only stores the limit. The list keeps its height until RecalcLayot runs, as it does at the
    // end of PostLoad.
    case COMBO_PROP_MIN_LIST_HEIGHT: m_minListHeight = v; return true;
    case COMBO_PROP_MAX_LIST_HEIGHT: m_maxListHeight = v; return true;
    case COMBO_PROP_SPACE_LIST_BOTTOM: m_spaceListBottom = v; return true;
    case COMBO_PROP_SPACE_DEMO_BOTTOM: m_spaceDemoBottom = v; return true;
    default: return Wnd::SetProperty(id, value, refW, refH);
    }
}

} // namespace zel
