// ButtonWnd: a push button. It follows the mouse, the click keys its style names and the
// pad's OK buttons to keep a press state, shows one of seven appearances from it and plays
// its click, select and unselect sounds. Every handler lets the input bubble on, so the
// parent learns which child button was pressed; clicks reach scripts through the generic
// click callbacks.
#pragma once

#include <span>
#include <string>

#include "kernel/FixedString.h"
#include "ui/windows/StyleText.h"
#include "ui/windows/Wnd.h"

namespace zel {

enum ButtonAppearance : i32 {
    BA_NORMAL = 0,
    BA_NORMAL_FOCUSED = 1,
    BA_OVERROLED = 2,
    BA_OVERROLED_FOCUSED = 3,
    BA_PRESSED = 4,
    BA_PRESSED_FOCUSED = 5,
    BA_GRAYED = 6,
    BA_COUNT = 7,
};

enum ButtonStyle : u32 {
    BS_ENTER_AS_CLICK = 0x1,
    BS_SPACE_AS_CLICK = 0x2,
    BS_JOY_OK_AS_CLICK = 0x4,
};

enum ButtonPropertyId : i32 {
    BTN_PROP_CLICK_SOUND = 26,
    BTN_PROP_SELECT_SOUND = 27,
    BTN_PROP_UNSELECT_SOUND = 28,
    BTN_PROP_STYLE = 29,
};

enum ButtonMouseState : i32 {
    BTN_MOUSE_NORMAL = 0,
    BTN_MOUSE_OVER = 1,
    BTN_MOUSE_PRESSED = 2,
};

// The sounds of a button by kind.
enum ButtonSoundKind : i32 {
    BTN_SOUND_CLICK = 0,
    BTN_SOUND_SELECT = 1,
    BTN_SOUND_UNSELECT = 2,
};

// Keys the controls answer.
constexpr i32 UI_KEY_ENTER = 13;
constexpr i32 UI_KEY_ESCAPE = 27;
constexpr i32 UI_KEY_SPACE = 32;
constexpr i32 UI_KEY_PAD_A = 237;  // xinput_a
constexpr i32 UI_KEY_PAD_B = 238;  // xinput_b
constexpr i32 UI_KEY_JOY1 = 241;
constexpr i32 UI_KEY_JOY3 = 243;
constexpr i32 UI_KEY_JOY4 = 244;
inline bool IsPadOkKey(i32 key) { return key == UI_KEY_PAD_A || key == UI_KEY_JOY1; }

std::span<const StyleName> ButtonStyleNames();

class ButtonWnd : public Wnd {
public:
    static ClassDesc s_classDesc;
    ButtonWnd();

    i32 GetMouseState() const { return m_mouseState; }
    u32 GetBtnStyle() const { return m_btnStyle; }
    void SetBtnStyle(u32 style) { m_btnStyle = style; }
    bool HasBtnStyle(u32 style) const { return (m_btnStyle & style) != 0; }

    // Kind 0 click, 1 select, 2 unselect; another kind gives "" or does nothing.
    const char* GetSoundName(i32 kind) const;
    void SetSoundName(i32 kind, const char* name);

    void SetStyle(u32 style) override;
    i32 GetNumAppearances() const override;
    void UpdateAppearance() override;
    const char* GetAppearanceName(i32 index) const override;
    i32 GetAppearanceByName(const char* name) const override;
    i32 GetParentAppearance(i32 index) const override;
    bool OnInput(i32 slot, const UiInputArgs& args) override;
    void OnAfterShowOnScreen() override;

    void GetPropertyIds(std::vector<i32>& out) const override;
    const WndPropertyRecord* FindPropertyById(i32 id) const override;
    const WndPropertyRecord* FindPropertyByName(const char* name) const override;
    bool GetProperty(i32 id, Variant& out) const override;
    bool GetPropertyDefault(i32 id, Variant& out) const override;
    bool SetProperty(i32 id, const Variant& value, float refW, float refH) override;

protected:
    // F_UpdateAppearance when the script defines it, else UpdateAppearance.
    void RefreshAppearance();
    void SetMouseState(i32 state);
    void PlayButtonSound(i32 kind);
    // The pointer (UI manager) lies inside the button's screen rectangle.
    bool IsPointerInside() const;
    // Whether key (of a keyboard or pad slot) is a click key for this button's style.
    bool IsClickKey(i32 slot, i32 key) const;

    i32 m_mouseState = BTN_MOUSE_NORMAL;
    FixedString<UI_NAME_LENGTH> m_sounds[3];
    u32 m_btnStyle = 0;
};

} // namespace zel
