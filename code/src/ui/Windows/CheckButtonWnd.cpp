/*
 * Implements a two-state button and, built on it, a radio button whose group members uncheck each
 * other. Input goes to ButtonWnd first; WantsCheck then decides from the style bits whether this
 * press or release counts, and Check stores the state, refreshes the look and reports the change
 * as a posted event. Radio buttons share no group object: each listens for the radio event and
 * compares parent handle and group id with its own. The property methods serve their own ids and
 * pass the rest to the base class, and the script functions are thin wrappers over the same public
 * calls.
 */
#include "ui/windows/CheckButtonWnd.h"

#include <cstring>

#include "script/ScriptObject.h"
#include "ui/UiEvent.h"
#include "ui/UiManager.h"
#include "ui/windows/PropertyTable.h"

namespace zel {

namespace {

const WndPropertyRecord CHECK_PROPERTIES[] = {
    {CHECK_PROP_CHECK, "check", 1},
    {CHECK_PROP_STYLE, "checkStyle", 1},
};
const WndPropertyRecord RADIO_PROPERTIES[] = {
    {RADIO_PROP_GROUP, "group", 1},
};

const StyleName CHECK_STYLE_NAMES[] = {
    {"CHS_CHECK_ON_MOUSE_DOWN", CHS_CHECK_ON_MOUSE_DOWN},   {"CHS_CHECK_ON_MOUSE_UP", CHS_CHECK_ON_MOUSE_UP},
    {"CHS_CHECK_ON_SPACE_DOWN", CHS_CHECK_ON_SPACE_DOWN},   {"CHS_CHECK_ON_SPACE_UP", CHS_CHECK_ON_SPACE_UP},
    {"CHS_CHECK_ON_ENTER_DOWN", CHS_CHECK_ON_ENTER_DOWN},   {"CHS_CHECK_ON_ENTER_UP", CHS_CHECK_ON_ENTER_UP},
    {"CHS_CHECK_ON_JOY_OK_DOWN", CHS_CHECK_ON_JOY_OK_DOWN}, {"CHS_CHECK_ON_JOY_OK_UP", CHS_CHECK_ON_JOY_OK_UP},
};

// The position in this table is the appearance index: blocks of four per mouse state (unchecked,
// checked, focused unchecked, focused checked), then the grayed pair. UpdateAppearance computes
// indices from this layout, so a new order must be changed in both places.
const char* const CHECK_APPEARANCE_NAMES[CBA_COUNT] = {
    "CBA_NORMAL_UNCHECKED",          "CBA_NORMAL_CHECKED",          "CBA_NORMAL_FOCUSED_UNCHECKED",
    "CBA_NORMAL_FOCUSED_CHECKED",    "CBA_OVERROLED_UNCHECKED",     "CBA_OVERROLED_CHECKED",
    "CBA_OVERROLED_FOCUSED_UNCHECKED", "CBA_OVERROLED_FOCUSED_CHECKED", "CBA_PRESSED_UNCHECKED",
    "CBA_PRESSED_CHECKED",           "CBA_PRESSED_FOCUSED_UNCHECKED", "CBA_PRESSED_FOCUSED_CHECKED",
    "CBA_GRAYED_UNCHECKED",          "CBA_GRAYED_CHECKED",
};

// Parent of each appearance, by index; -1 marks the root. Starting at 11 (pressed, focused,
// checked) the chain runs 3, 5, 1, 0. As it stands each chain ends at 0, and an edited entry must
// not close a loop.
const i32 CHECK_PARENT_APPEARANCE[CBA_COUNT] = {-1, 0, 4, 5, 0, 1, 2, 3, 4, 5, 2, 3, 0, 1};

zelUnk* CreateCheck() { return new CheckButtonWnd(); }
zelUnk* CreateRadio() { return new RadioButtonWnd(); }

// Slot 0 of a script call holds the object, and arguments start at 1. The static_cast relies on
// the class descriptor passed to GetObject, and the callers test the result for null.
CheckButtonWnd* Check(IScriptCall& c) { return static_cast<CheckButtonWnd*>(c.GetObject(0, &CheckButtonWnd::s_classDesc)); }
RadioButtonWnd* Radio(IScriptCall& c) { return static_cast<RadioButtonWnd*>(c.GetObject(0, &RadioButtonWnd::s_classDesc)); }

// The return value of a binding matches the number of results it pushed: 1 for the getters, 0 for
// the setters. Without an object a getter still pushes a neutral value (false, 0 or -1).
int Check_IsChecked(IScriptCall& c)
{
    CheckButtonWnd* b = Check(c);
    c.PushBool(b && b->IsChecked());
    return 1;
}
int Check_Check(IScriptCall& c)
{
    if (CheckButtonWnd* b = Check(c))
        b->Check(c.GetBool(1), c.GetInt(2));
    return 0;
}
int Check_SetCheckStyle(IScriptCall& c)
{
    if (CheckButtonWnd* b = Check(c))
        b->SetCheckStyle(static_cast<u32>(c.GetInt(1)));
    return 0;
}
int Check_GetCheckStyle(IScriptCall& c)
{
    CheckButtonWnd* b = Check(c);
    c.PushInt(b ? static_cast<i32>(b->GetCheckStyle()) : 0);
    return 1;
}
int Check_AddCheckStyle(IScriptCall& c)
{
    if (CheckButtonWnd* b = Check(c))
        b->SetCheckStyle(b->GetCheckStyle() | static_cast<u32>(c.GetInt(1)));
    return 0;
}
int Check_RemoveCheckStyle(IScriptCall& c)
{
    if (CheckButtonWnd* b = Check(c))
        b->SetCheckStyle(b->GetCheckStyle() & ~static_cast<u32>(c.GetInt(1)));
    return 0;
}
int Check_HasCheckStyle(IScriptCall& c)
{
    CheckButtonWnd* b = Check(c);
    c.PushBool(b && (b->GetCheckStyle() & static_cast<u32>(c.GetInt(1))) != 0);
    return 1;
}
int Radio_GetGroupId(IScriptCall& c)
{
    RadioButtonWnd* b = Radio(c);
    c.PushInt(b ? b->GetGroupId() : -1);
    return 1;
}
int Radio_SetGroupId(IScriptCall& c)
{
    if (RadioButtonWnd* b = Radio(c))
        b->SetGroupId(c.GetInt(1));
    return 0;
}

// The class descriptor takes this table without a count, so the all-null record has to stay last.
const ScriptMethodRecord CHECK_METHODS[] = {
    {"IsChecked", &Check_IsChecked, "bool", "void", "the checked flag"},
    {"Check", &Check_Check, "void", "bool bCheck, int eventSrc", "checks or unchecks"},
    {"SetCheckStyle", &Check_SetCheckStyle, "void", "int style", "sets the check style"},
    {"GetCheckStyle", &Check_GetCheckStyle, "int", "void", "the check style"},
    {"AddCheckStyle", &Check_AddCheckStyle, "void", "int style", "adds check style bits"},
    {"RemoveCheckStyle", &Check_RemoveCheckStyle, "void", "int style", "removes check style bits"},
    {"HasCheckStyle", &Check_HasCheckStyle, "bool", "int style", "any of the bits is set"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
const ScriptMethodRecord RADIO_METHODS[] = {
    {"GetGroupId", &Radio_GetGroupId, "int", "void", "the group, -1 for none"},
    {"SetGroupId", &Radio_SetGroupId, "void", "int groupId", "joins a group"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bool UiEventsOn() { return UiManager::EnableStatus() != 0; }

} // namespace

ClassDesc CheckButtonWnd::s_classDesc = {"CheckButtonWnd",        sizeof(CheckButtonWnd), &CreateCheck, &zelUnk::Destroy,
                                         &ButtonWnd::s_classDesc, -1, -1, 0xFFFFFFFFu, CHECK_METHODS};
ClassDesc RadioButtonWnd::s_classDesc = {"RadioButtonWnd",             sizeof(RadioButtonWnd), &CreateRadio,
                                         &zelUnk::Destroy,             &CheckButtonWnd::s_classDesc, -1, -1,
                                         0xFFFFFFFFu,                  RADIO_METHODS};

// Reduces each down/up pair in the low byte to exactly one bit and leaves the higher bits alone.
// Down wins when both are set, and up is chosen when neither is, so a style of 0 comes out with
// the up bit of each pair.
u32 NormaliseCheckStyle(u32 style)
{
    u32 out = style & ~0xFFu;
    // Each down bit has its up bit directly above it, which is why the step is two bits and the
    // partner is down << 1.
    for (u32 down = CHS_CHECK_ON_MOUSE_DOWN; down <= CHS_CHECK_ON_JOY_OK_DOWN; down <<= 2)
        out |= (style & down) ? down : (down << 1);
    return out;
}

CheckButtonWnd::CheckButtonWnd()
{
    // The base constructor has already run, so this assignment replaces the descriptor set there;
    // RadioButtonWnd's constructor does the same to this one.
    SetClassDesc(&s_classDesc);
    m_appearances.resize(CBA_COUNT);
}

// The route for state changes from input, scripts, properties and radio events. Setting the state
// it already has does nothing and posts nothing, which also stops chains of events between windows
// that mirror each other.
void CheckButtonWnd::Check(bool checked, i32 eventSrc)
{
    if (checked == m_checked)
        return;
    // The state is stored before the refresh because the appearance is computed from m_checked.
    m_checked = checked;
    RefreshAppearance();
    OnCheckChanged(checked, eventSrc);
}

void CheckButtonWnd::OnCheckChanged(bool checked, i32 eventSrc)
{
    UiManager* ui = UiManager::Get();
    if (!ui || !UiEventsOn())
        return;
    Variant p0;
    Variant p1;
    // ComboBoxWnd reads the state from p1 of this event, so the order of source and state is a
    // contract.
    p0.SetInt(eventSrc);
    p1.SetBool(checked);
    ui->PostUiEvent(DELIVER_THIS_FRAME, EV_BTN_CHECK, GetUiHandle(), UI_HANDLE_NONE, p0, p1);
}

i32 CheckButtonWnd::GetNumAppearances() const { return HasStyle(WS_ENABLE_APPEARANCES) ? CBA_COUNT : 2; }

// Picks the appearance index. Without WS_ENABLE_APPEARANCES only 0 and 1 are used; grayed comes
// before mouse state and focus, so a grayed button shows neither.
void CheckButtonWnd::UpdateAppearance()
{
    const i32 checked = m_checked ? 1 : 0;
    if (!HasStyle(WS_ENABLE_APPEARANCES)) {
        m_currentAppearance = checked;
    } else if (HasStyle(WS_GRAYED)) {
        m_currentAppearance = CBA_GRAYED_UNCHECKED + checked;
    } else if (m_mouseState < BTN_MOUSE_NORMAL || m_mouseState > BTN_MOUSE_PRESSED) {
        // A mouse state outside the known range falls back to the normal, unfocused pair instead
        // of producing an index beyond the table.
        m_currentAppearance = checked;
    } else {
        const UiManager* ui = UiManager::Get();
        const bool focused = ui && GetUiHandle() != UI_HANDLE_NONE && ui->GetKeyboardFocus() == GetUiHandle();
        // Example: mouse state 1 with focus and checked gives 4 + 2 + 1 = 7, the entry
        // CBA_OVERROLED_FOCUSED_CHECKED.
        m_currentAppearance = 4 * m_mouseState + (focused ? 2 : 0) + checked;
    }
}

const char* CheckButtonWnd::GetAppearanceName(i32 index) const
{
    return index >= 0 && index < CBA_COUNT ? CHECK_APPEARANCE_NAMES[index] : nullptr;
}

// An unknown or null name yields CBA_COUNT, not -1, so callers must test against the count before
// indexing.
i32 CheckButtonWnd::GetAppearanceByName(const char* name) const
{
    for (i32 i = 0; name && i < CBA_COUNT; ++i)
        if (std::strcmp(CHECK_APPEARANCE_NAMES[i], name) == 0)
            return i;
    return CBA_COUNT;
}

i32 CheckButtonWnd::GetParentAppearance(i32 index) const
{
    return index >= 0 && index < CBA_COUNT ? CHECK_PARENT_APPEARANCE[index] : -1;
}

// Tells whether this input slot should change the state, and sets src to the device behind it.
// Each slot maps to one style bit; other keys leave bit at 0, so the final test is false. src may
// be set even when the answer is false, and an unrelated slot leaves it untouched.
bool CheckButtonWnd::WantsCheck(i32 slot, i32 key, bool radio, i32& src) const
{
    u32 bit = 0;
    switch (slot) {
    case SLOT_LBUTTON_DOWN: src = CHECK_SRC_MOUSE; bit = CHS_CHECK_ON_MOUSE_DOWN; break;
    case SLOT_LBUTTON_UP:
        src = CHECK_SRC_MOUSE;
        // A radio button checks on release whenever the mouse-down bit is clear; it does not need
        // the mouse-up bit.
        if (radio)
            return (m_checkStyle & CHS_CHECK_ON_MOUSE_DOWN) == 0;
        bit = CHS_CHECK_ON_MOUSE_UP;
        break;
    case SLOT_KEY_DOWN:
    case SLOT_KEY_UP: {
        src = CHECK_SRC_KEYBOARD;
        const bool down = slot == SLOT_KEY_DOWN;
        if (key == UI_KEY_SPACE)
            bit = down ? CHS_CHECK_ON_SPACE_DOWN : CHS_CHECK_ON_SPACE_UP;
        else if (key == UI_KEY_ENTER)
            bit = down ? CHS_CHECK_ON_ENTER_DOWN : CHS_CHECK_ON_ENTER_UP;
        break;
    }
    case SLOT_JOY_KEY_DOWN:
    case SLOT_JOY_KEY_UP:
        src = CHECK_SRC_PAD;
        if (IsPadOkKey(key))
            bit = slot == SLOT_JOY_KEY_DOWN ? CHS_CHECK_ON_JOY_OK_DOWN : CHS_CHECK_ON_JOY_OK_UP;
        break;
    default: break;
    }
    return (m_checkStyle & bit) != 0;
}

bool CheckButtonWnd::OnInput(i32 slot, const UiInputArgs& args)
{
    // The base class handles the input first, so its mouse state is current before the check
    // refreshes the appearance. Its result is returned unchanged, whether or not the state
    // toggles.
    const bool handled = ButtonWnd::OnInput(slot, args);
    i32 src = CHECK_SRC_PROGRAM;
    if (WantsCheck(slot, args.key, false, src))
        Check(!m_checked, src);
    return handled;
}

void CheckButtonWnd::GetPropertyIds(std::vector<i32>& out) const
{
    AppendPropertyIds(CHECK_PROPERTIES, out);
    ButtonWnd::GetPropertyIds(out);
}

const WndPropertyRecord* CheckButtonWnd::FindPropertyById(i32 id) const
{
    const WndPropertyRecord* r = FindPropertyRecord(CHECK_PROPERTIES, id);
    return r ? r : ButtonWnd::FindPropertyById(id);
}

const WndPropertyRecord* CheckButtonWnd::FindPropertyByName(const char* name) const
{
    const WndPropertyRecord* r = FindPropertyRecord(CHECK_PROPERTIES, name);
    return r ? r : ButtonWnd::FindPropertyByName(name);
}

bool CheckButtonWnd::GetProperty(i32 id, Variant& out) const
{
    switch (id) {
    case CHECK_PROP_CHECK: out.SetBool(m_checked); return true;
    // The style is given out as text built from CHECK_STYLE_NAMES; SetProperty parses with the
    // same table.
    case CHECK_PROP_STYLE: out.SetString(StyleToText(m_checkStyle, CHECK_STYLE_NAMES)); return true;
    default: return ButtonWnd::GetProperty(id, out);
    }
}

bool CheckButtonWnd::GetPropertyDefault(i32 id, Variant& out) const
{
    switch (id) {
    case CHECK_PROP_CHECK: out.SetBool(false); return true;
    case CHECK_PROP_STYLE: out.SetInt(0); return true;
    default: return ButtonWnd::GetPropertyDefault(id, out);
    }
}

bool CheckButtonWnd::SetProperty(i32 id, const Variant& value, float refW, float refH)
{
    switch (id) {
    // Goes through Check, so a property write that changes the state also posts the event, with
    // the program as source.
    case CHECK_PROP_CHECK: Check(value.ToBool(), CHECK_SRC_PROGRAM); return true;
    case CHECK_PROP_STYLE: SetCheckStyle(ParseStyleValue(value, CHECK_STYLE_NAMES)); return true;
    default: return ButtonWnd::SetProperty(id, value, refW, refH);
    }
}

// ---------------------------------------------------------------------------------------

RadioButtonWnd::RadioButtonWnd() { SetClassDesc(&s_classDesc); }

void RadioButtonWnd::SetGroupId(i32 group)
{
    m_group = group;
    CheckGroup();
}

// Resolves a conflict when a checked button enters a group: if a sibling with the same group id is
// already checked, this button gives way. For example, a checked button joining group 3 beside a
// checked member ends up unchecked. Group -1 means no group and is skipped.
void RadioButtonWnd::CheckGroup()
{
    if (!m_checked || !m_parent || m_group == -1)
        return;
    for (Wnd* sibling : m_parent->GetChildren()) {
        if (sibling == this)
            continue;
        const RadioButtonWnd* r = DynamicCast<RadioButtonWnd>(static_cast<UiObj*>(sibling));
        if (r && r->m_group == m_group && r->m_checked) {
            Check(false, CHECK_SRC_PROGRAM);
            return;
        }
    }
}

bool RadioButtonWnd::OnInput(i32 slot, const UiInputArgs& args)
{
    // Calls ButtonWnd directly, because CheckButtonWnd::OnInput would toggle. Input can only check
    // a radio button, and it is unchecked through its group or a direct Check call.
    const bool handled = ButtonWnd::OnInput(slot, args);
    i32 src = CHECK_SRC_PROGRAM;
    if (WantsCheck(slot, args.key, true, src) && !m_checked)
        Check(true, src);
    return handled;
}

void RadioButtonWnd::OnCheckChanged(bool checked, i32 eventSrc)
{
    UiManager* ui = UiManager::Get();
    if (!ui || !UiEventsOn())
        return;
    Variant p0;
    Variant p1;
    // p0 carries source and state, p1 the parent handle and group id. HandleEvent needs all four
    // to recognise its own group, as equal group ids under different parents are separate groups.
    p0.SetPointI(eventSrc, checked ? 1 : 0);
    p1.SetPointI(m_parent ? m_parent->GetUiHandle() : UI_HANDLE_NONE, m_group);
    ui->PostUiEvent(DELIVER_THIS_FRAME, EV_BTN_RADIO_CHECK, GetUiHandle(), UI_HANDLE_NONE, p0, p1);
}

void RadioButtonWnd::SubscribeOnEvents()
{
    CheckButtonWnd::SubscribeOnEvents();
    if (UiManager* ui = UiManager::Get(); ui && GetUiHandle() != UI_HANDLE_NONE)
        ui->SubscribeUiObjOnEvent(GetUiHandle(), EV_BTN_RADIO_CHECK);
}

bool RadioButtonWnd::HandleEvent(const UiEvent& e)
{
    if (e.id != EV_BTN_RADIO_CHECK)
        return CheckButtonWnd::HandleEvent(e);
    const Int2 state = e.p0.GetPointI();
    const Int2 where = e.p1.GetPointI();
    // Only a checked state (y == 1) from another member counts. The event that this uncheck posts
    // carries 0, so it sets off no further changes. The original source is passed on in state.x.
    if (e.sender != GetUiHandle() && m_group != -1 && m_parent && where.x == m_parent->GetUiHandle() &&
        where.y == m_group && state.y == 1)
        Check(false, state.x);
    return true;
}

// SetGroupId may run before there is a parent, when CheckGroup has no siblings to look at, so the
// test is repeated here.
void RadioButtonWnd::OnAfterAddToParent()
{
    CheckButtonWnd::OnAfterAddToParent();
    CheckGroup();
}

void RadioButtonWnd::GetPropertyIds(std::vector<i32>& out) const
{
    AppendPropertyIds(RADIO_PROPERTIES, out);
    CheckButtonWnd::GetPropertyIds(out);
}

const WndPropertyRecord* RadioButtonWnd::FindPropertyById(i32 id) const
{
    const WndPropertyRecord* r = FindPropertyRecord(RADIO_PROPERTIES, id);
    return r ? r : CheckButtonWnd::FindPropertyById(id);
}

const WndPropertyRecord* RadioButtonWnd::FindPropertyByName(const char* name) const
{
    const WndPropertyRecord* r = FindPropertyRecord(RADIO_PROPERTIES, name);
    return r ? r : CheckButtonWnd::FindPropertyByName(name);
}

bool RadioButtonWnd::GetProperty(i32 id, Variant& out) const
{
    if (id != RADIO_PROP_GROUP)
        return CheckButtonWnd::GetProperty(id, out);
    out.SetInt(m_group);
    return true;
}

bool RadioButtonWnd::GetPropertyDefault(i32 id, Variant& out) const
{
    if (id != RADIO_PROP_GROUP)
        return CheckButtonWnd::GetPropertyDefault(id, out);
    out.SetInt(-1);
    return true;
}

bool RadioButtonWnd::SetProperty(i32 id, const Variant& value, float refW, float refH)
{
    if (id != RADIO_PROP_GROUP)
        return CheckButtonWnd::SetProperty(id, value, refW, refH);
    // Uses SetGroupId rather than writing the field, so that a checked button is tested against
    // its new group at once.
    SetGroupId(value.ToInt());
    return true;
}

} // namespace zel
