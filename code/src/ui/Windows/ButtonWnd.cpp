/*
 * Implements a push button window on top of Wnd. OnInput turns mouse, keyboard, pad and focus
 * events into a mouse state and a sound; SetMouseState then refreshes the appearance, which a
 * script may override. The same button is exposed to scripts through a method table and to
 * property users through ids and names, with unknown ids, names and most other work passed on to
 * Wnd.
 */
#include "ui/windows/ButtonWnd.h"

#include <cstring>

#include "script/ScriptObject.h"
#include "ui/UiManager.h"
#include "ui/windows/PropertyTable.h"

namespace zel {

namespace {

const WndPropertyRecord BUTTON_PROPERTIES[] = {
    {BTN_PROP_CLICK_SOUND, "clickSound", 1},
    {BTN_PROP_SELECT_SOUND, "selectSound", 1},
    {BTN_PROP_UNSELECT_SOUND, "unselectSound", 1},
    {BTN_PROP_STYLE, "btnStyle", 1},
};

// Used in both directions: GetProperty writes the style bits as these names and SetProperty parses
// them back.
const StyleName BUTTON_STYLE_NAMES[] = {
    {"BS_ENTER_AS_CLICK", BS_ENTER_AS_CLICK},
    {"BS_SPACE_AS_CLICK", BS_SPACE_AS_CLICK},
    {"BS_JOY_OK_AS_CLICK", BS_JOY_OK_AS_CLICK},
};

// Indexed by appearance number, so the order must follow the BA_ constants.
const char* const BUTTON_APPEARANCE_NAMES[BA_COUNT] = {
    "BA_NORMAL",  "BA_NORMAL_FOCUSED",  "BA_OVERROLED", "BA_OVERROLED_FOCUSED",
    "BA_PRESSED", "BA_PRESSED_FOCUSED", "BA_GRAYED",
};

// The appearance a layer falls back to when it has no setting of its own.
const i32 BUTTON_PARENT_APPEARANCE[BA_COUNT] = {-1, BA_OVERROLED, BA_NORMAL, BA_NORMAL_FOCUSED,
                                                BA_OVERROLED, BA_PRESSED, BA_NORMAL};

zelUnk* CreateButton() { return new ButtonWnd(); }

// Argument 0 is the button itself, so the script's own arguments start at 1. Callers handle a null
// result.
ButtonWnd* Self(IScriptCall& c) { return static_cast<ButtonWnd*>(c.GetObject(0, &ButtonWnd::s_classDesc)); }

int Button_GetMouseState(IScriptCall& c)
{
    ButtonWnd* b = Self(c);
    // Without a button this reports 0, the same value as the normal state.
    c.PushInt(b ? b->GetMouseState() : 0);
    return 1;
}
int Button_SetBtnStyle(IScriptCall& c)
{
    if (ButtonWnd* b = Self(c))
        b->SetBtnStyle(static_cast<u32>(c.GetInt(1)));
    return 0;
}
int Button_GetBtnStyle(IScriptCall& c)
{
    ButtonWnd* b = Self(c);
    c.PushInt(b ? static_cast<i32>(b->GetBtnStyle()) : 0);
    return 1;
}
int Button_AddBtnStyle(IScriptCall& c)
{
    if (ButtonWnd* b = Self(c))
        b->SetBtnStyle(b->GetBtnStyle() | static_cast<u32>(c.GetInt(1)));
    return 0;
}
// Clears just the given bits: style 5 with 4 removed is 5 & ~4 = 1.
int Button_RemoveBtnStyle(IScriptCall& c)
{
    if (ButtonWnd* b = Self(c))
        b->SetBtnStyle(b->GetBtnStyle() & ~static_cast<u32>(c.GetInt(1)));
    return 0;
}
int Button_HasBtnStyle(IScriptCall& c)
{
    ButtonWnd* b = Self(c);
    c.PushBool(b && b->HasBtnStyle(static_cast<u32>(c.GetInt(1))));
    return 1;
}

// The class description receives this array without a length, so the null record must stay last.
const ScriptMethodRecord BUTTON_METHODS[] = {
    {"GetMouseState", &Button_GetMouseState, "int", "void", "0 normal, 1 over, 2 pressed"},
    {"SetBtnStyle", &Button_SetBtnStyle, "void", "int style", "sets the button style"},
    {"GetBtnStyle", &Button_GetBtnStyle, "int", "void", "the button style"},
    {"AddBtnStyle", &Button_AddBtnStyle, "void", "int style", "adds button style bits"},
    {"RemoveBtnStyle", &Button_RemoveBtnStyle, "void", "int style", "removes button style bits"},
    {"HasBtnStyle", &Button_HasBtnStyle, "bool", "int style", "any of the bits is set"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

ClassDesc ButtonWnd::s_classDesc = {"ButtonWnd",  sizeof(ButtonWnd), &CreateButton, &zelUnk::Destroy,
                                    &Wnd::s_classDesc, -1, -1, 0xFFFFFFFFu, BUTTON_METHODS};

std::span<const StyleName> ButtonStyleNames() { return BUTTON_STYLE_NAMES; }

// Sets the appearance flag directly in m_style and sizes m_appearances to BA_COUNT, so that each
// index UpdateAppearance can choose has an entry.
ButtonWnd::ButtonWnd()
{
    SetClassDesc(&s_classDesc);
    m_style |= WS_ENABLE_APPEARANCES;
    m_appearances.resize(BA_COUNT);
    m_currentAppearance = BA_NORMAL;
}

// Kinds outside 0 to 2 give an empty name, which PlayButtonSound treats as silence.
const char* ButtonWnd::GetSoundName(i32 kind) const
{
    return kind >= 0 && kind < 3 ? m_sounds[kind].CStr() : "";
}

void ButtonWnd::SetSoundName(i32 kind, const char* name)
{
    if (kind >= 0 && kind < 3)
        m_sounds[kind].Assign(name ? name : "");
}

// A button told not to react to the mouse drops its hover or press state before Wnd takes the new
// style.
void ButtonWnd::SetStyle(u32 style)
{
    if (style & WS_NOT_MOUSE_REACT)
        m_mouseState = BTN_MOUSE_NORMAL;
    Wnd::SetStyle(style);
}

i32 ButtonWnd::GetNumAppearances() const { return HasStyle(WS_ENABLE_APPEARANCES) ? BA_COUNT : 1; }

// The checks run in order of priority: appearances switched off, then grayed, then an out-of-range
// mouse state, and only then mouse state combined with keyboard focus.
void ButtonWnd::UpdateAppearance()
{
    if (!HasStyle(WS_ENABLE_APPEARANCES)) {
        m_currentAppearance = BA_NORMAL;
    } else if (HasStyle(WS_GRAYED)) {
        m_currentAppearance = BA_GRAYED;
    } else if (m_mouseState < BTN_MOUSE_NORMAL || m_mouseState > BTN_MOUSE_PRESSED) {
        m_currentAppearance = BA_NORMAL;
    } else {
        const UiManager* ui = UiManager::Get();
        const bool focused = ui && GetUiHandle() != UI_HANDLE_NONE && ui->GetKeyboardFocus() == GetUiHandle();
        // Appearances come in pairs, plain then focused, one pair per mouse state: state 1 with
        // focus gives 2 * 1 + 1 = 3, BA_OVERROLED_FOCUSED.
        m_currentAppearance = 2 * m_mouseState + (focused ? 1 : 0);
    }
}

const char* ButtonWnd::GetAppearanceName(i32 index) const
{
    return index >= 0 && index < BA_COUNT ? BUTTON_APPEARANCE_NAMES[index] : nullptr;
}

// An unknown or null name returns BA_COUNT, not -1, so callers must compare against that.
i32 ButtonWnd::GetAppearanceByName(const char* name) const
{
    for (i32 i = 0; name && i < BA_COUNT; ++i)
        if (std::strcmp(BUTTON_APPEARANCE_NAMES[i], name) == 0)
            return i;
    return BA_COUNT;
}

// Following the parents always ends at -1: BA_OVERROLED_FOCUSED goes to BA_NORMAL_FOCUSED,
// BA_OVERROLED, BA_NORMAL, then -1. A new table entry must not create a loop. An index out of
// range also gives -1.
i32 ButtonWnd::GetParentAppearance(i32 index) const
{
    return index >= 0 && index < BA_COUNT ? BUTTON_PARENT_APPEARANCE[index] : -1;
}

// The built-in choice runs only when RunScriptOverride returns false, so a script can replace
// UpdateAppearance entirely.
void ButtonWnd::RefreshAppearance()
{
    if (!RunScriptOverride(F_UpdateAppearance, nullptr, {}))
        UpdateAppearance();
}

// Stores any value unchecked; UpdateAppearance shows states outside the known range as BA_NORMAL.
void ButtonWnd::SetMouseState(i32 state)
{
    m_mouseState = state;
    RefreshAppearance();
}

void ButtonWnd::PlayButtonSound(i32 kind)
{
    const char* name = GetSoundName(kind);
    if (*name)
        PlaySound(name);
}

bool ButtonWnd::IsPointerInside() const
{
    const UiManager* ui = UiManager::Get();
    if (!ui)
        return false;
    const UiRect r = GetScreenRect();
    const float x = ui->GetMouseX();
    const float y = ui->GetMouseY();
    // The right and bottom edges are excluded, so buttons placed side by side never both claim the
    // shared edge: x 10 with w 20 accepts 10 but not 30.
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

// Pad slots look only at the pad OK key, other slots only at Enter and Space, and each key counts
// only if its style bit is set.
bool ButtonWnd::IsClickKey(i32 slot, i32 key) const
{
    if (slot == SLOT_JOY_KEY_DOWN || slot == SLOT_JOY_KEY_UP)
        return IsPadOkKey(key) && HasBtnStyle(BS_JOY_OK_AS_CLICK);
    return (key == UI_KEY_ENTER && HasBtnStyle(BS_ENTER_AS_CLICK)) ||
           (key == UI_KEY_SPACE && HasBtnStyle(BS_SPACE_AS_CLICK));
}

// Press and focus events go to Wnd before the button reacts; release, enter and leave events are
// handled here alone. Slots not listed are left wholly to Wnd.
bool ButtonWnd::OnInput(i32 slot, const UiInputArgs& args)
{
    switch (slot) {
    case SLOT_LBUTTON_DOWN:
        Wnd::OnInput(slot, args);
        SetMouseState(BTN_MOUSE_PRESSED);
        PlayButtonSound(BTN_SOUND_CLICK);
        return false;
    case SLOT_LBUTTON_UP: SetMouseState(BTN_MOUSE_OVER); return false;
    case SLOT_MOUSE_IN:
        SetMouseState(BTN_MOUSE_OVER);
        PlayButtonSound(BTN_SOUND_SELECT);
        return false;
    case SLOT_MOUSE_OUT:
        SetMouseState(BTN_MOUSE_NORMAL);
        PlayButtonSound(BTN_SOUND_UNSELECT);
        return false;
    case SLOT_KEY_DOWN:
    case SLOT_JOY_KEY_DOWN:
        Wnd::OnInput(slot, args);
        // Wnd has already received the key, so a key that is not a click key merely leaves the
        // button's state alone.
        if (IsClickKey(slot, args.key)) {
            SetMouseState(BTN_MOUSE_PRESSED);
            PlayButtonSound(BTN_SOUND_CLICK);
        }
        return false;
    case SLOT_KEY_UP:
    case SLOT_JOY_KEY_UP:
        // A key can be released while the pointer is elsewhere, so the pointer position decides
        // between hover and normal. The mouse release above goes straight to hover.
        if (IsClickKey(slot, args.key))
            SetMouseState(IsPointerInside() ? BTN_MOUSE_OVER : BTN_MOUSE_NORMAL);
        return false;
    case SLOT_OBTAIN_FOCUS:
        Wnd::OnInput(slot, args);
        PlayButtonSound(BTN_SOUND_SELECT);
        return false;
    default: return Wnd::OnInput(slot, args);
    }
}

// Each showing starts from the normal state, so an earlier hover or press does not carry over.
void ButtonWnd::OnAfterShowOnScreen()
{
    Wnd::OnAfterShowOnScreen();
    SetMouseState(BTN_MOUSE_NORMAL);
}

void ButtonWnd::GetPropertyIds(std::vector<i32>& out) const
{
    AppendPropertyIds(BUTTON_PROPERTIES, out);
    Wnd::GetPropertyIds(out);
}

// The button's own records are searched first, and Wnd is asked only when none matches.
const WndPropertyRecord* ButtonWnd::FindPropertyById(i32 id) const
{
    const WndPropertyRecord* r = FindPropertyRecord(BUTTON_PROPERTIES, id);
    return r ? r : Wnd::FindPropertyById(id);
}

const WndPropertyRecord* ButtonWnd::FindPropertyByName(const char* name) const
{
    const WndPropertyRecord* r = FindPropertyRecord(BUTTON_PROPERTIES, name);
    return r ? r : Wnd::FindPropertyByName(name);
}

bool ButtonWnd::GetProperty(i32 id, Variant& out) const
{
    switch (id) {
    case BTN_PROP_CLICK_SOUND: out.SetString(m_sounds[BTN_SOUND_CLICK].CStr()); return true;
    case BTN_PROP_SELECT_SOUND: out.SetString(m_sounds[BTN_SOUND_SELECT].CStr()); return true;
    case BTN_PROP_UNSELECT_SOUND: out.SetString(m_sounds[BTN_SOUND_UNSELECT].CStr()); return true;
    case BTN_PROP_STYLE: out.SetString(StyleToText(m_btnStyle, BUTTON_STYLE_NAMES)); return true;
    default: return Wnd::GetProperty(id, out);
    }
}

bool ButtonWnd::GetPropertyDefault(i32 id, Variant& out) const
{
    switch (id) {
    case BTN_PROP_CLICK_SOUND:
    case BTN_PROP_SELECT_SOUND:
    case BTN_PROP_UNSELECT_SOUND: out.SetString(""); return true;
    // The default is the integer 0, whereas GetProperty returns the style as text.
    case BTN_PROP_STYLE: out.SetInt(0); return true;
    default: return Wnd::GetPropertyDefault(id, out);
    }
}

// The reference sizes matter only to Wnd; the button's own properties ignore them.
bool ButtonWnd::SetProperty(i32 id, const Variant& value, float refW, float refH)
{
    switch (id) {
    case BTN_PROP_CLICK_SOUND: SetSoundName(BTN_SOUND_CLICK, value.ToString()); return true;
    case BTN_PROP_SELECT_SOUND: SetSoundName(BTN_SOUND_SELECT, value.ToString()); return true;
    case BTN_PROP_UNSELECT_SOUND: SetSoundName(BTN_SOUND_UNSELECT, value.ToString()); return true;
    case BTN_PROP_STYLE: m_btnStyle = ParseStyleValue(value, BUTTON_STYLE_NAMES); return true;
    default: return Wnd::SetProperty(id, value, refW, refH);
    }
}

} // namespace zel
