// CheckButtonWnd: a push button with a checked flag the mouse, Enter, Space or the pad's OK
// toggle at the moment its check style names; each change posts UI event 15.
// RadioButtonWnd: a check button that user input can only check; a checked radio button
// unchecks the others of its group under the same parent through UI event 16.
#pragma once

#include "ui/windows/ButtonWnd.h"

namespace zel {

enum CheckButtonAppearance : i32 {
    CBA_NORMAL_UNCHECKED = 0,
    CBA_NORMAL_CHECKED = 1,
    CBA_NORMAL_FOCUSED_UNCHECKED = 2,
    CBA_NORMAL_FOCUSED_CHECKED = 3,
    CBA_OVERROLED_UNCHECKED = 4,
    CBA_OVERROLED_CHECKED = 5,
    CBA_OVERROLED_FOCUSED_UNCHECKED = 6,
    CBA_OVERROLED_FOCUSED_CHECKED = 7,
    CBA_PRESSED_UNCHECKED = 8,
    CBA_PRESSED_CHECKED = 9,
    CBA_PRESSED_FOCUSED_UNCHECKED = 10,
    CBA_PRESSED_FOCUSED_CHECKED = 11,
    CBA_GRAYED_UNCHECKED = 12,
    CBA_GRAYED_CHECKED = 13,
    CBA_COUNT = 14,
};

enum CheckStyle : u32 {
    CHS_CHECK_ON_MOUSE_DOWN = 0x1,
    CHS_CHECK_ON_MOUSE_UP = 0x2,
    CHS_CHECK_ON_SPACE_DOWN = 0x4,
    CHS_CHECK_ON_SPACE_UP = 0x8,
    CHS_CHECK_ON_ENTER_DOWN = 0x10,
    CHS_CHECK_ON_ENTER_UP = 0x20,
    CHS_CHECK_ON_JOY_OK_DOWN = 0x40,
    CHS_CHECK_ON_JOY_OK_UP = 0x80,
};

enum CheckPropertyId : i32 {
    CHECK_PROP_CHECK = 30,
    CHECK_PROP_STYLE = 31,
    RADIO_PROP_GROUP = 32,
};

enum CheckEventSource : i32 {
    CHECK_SRC_PROGRAM = -1,
    CHECK_SRC_KEYBOARD = 0,
    CHECK_SRC_MOUSE = 1,
    CHECK_SRC_PAD = 3,
};

constexpr i32 EV_BTN_CHECK = 15;
constexpr i32 EV_BTN_RADIO_CHECK = 16;

// One bit of each DOWN/UP pair: DOWN when set, else UP.
u32 NormaliseCheckStyle(u32 style);

class CheckButtonWnd : public ButtonWnd {
public:
    static ClassDesc s_classDesc;
    CheckButtonWnd();

    bool IsChecked() const { return m_checked; }
    // Nothing when the state does not change; otherwise stores it, refreshes the look and
    // tells OnCheckChanged.
    void Check(bool checked, i32 eventSrc);
    u32 GetCheckStyle() const { return m_checkStyle; }
    void SetCheckStyle(u32 style) { m_checkStyle = NormaliseCheckStyle(style); }

    i32 GetNumAppearances() const override;
    void UpdateAppearance() override;
    const char* GetAppearanceName(i32 index) const override;
    i32 GetAppearanceByName(const char* name) const override;
    i32 GetParentAppearance(i32 index) const override;
    bool OnInput(i32 slot, const UiInputArgs& args) override;
    virtual void OnCheckChanged(bool checked, i32 eventSrc);

    void GetPropertyIds(std::vector<i32>& out) const override;
    const WndPropertyRecord* FindPropertyById(i32 id) const override;
    const WndPropertyRecord* FindPropertyByName(const char* name) const override;
    bool GetProperty(i32 id, Variant& out) const override;
    bool GetPropertyDefault(i32 id, Variant& out) const override;
    bool SetProperty(i32 id, const Variant& value, float refW, float refH) override;

protected:
    // What the input asks for: 1 toggle (or check), 0 nothing; src is the event source.
    // The radio button answers the mouse-up row by the absence of CHS_CHECK_ON_MOUSE_DOWN.
    bool WantsCheck(i32 slot, i32 key, bool radio, i32& src) const;

    bool m_checked = false;
    u32 m_checkStyle = 0;
};

class RadioButtonWnd : public CheckButtonWnd {
public:
    static ClassDesc s_classDesc;
    RadioButtonWnd();

    i32 GetGroupId() const { return m_group; }
    void SetGroupId(i32 group);

    bool OnInput(i32 slot, const UiInputArgs& args) override;
    void OnCheckChanged(bool checked, i32 eventSrc) override;
    void SubscribeOnEvents() override;
    bool HandleEvent(const UiEvent& event) override;
    void OnAfterAddToParent() override;

    void GetPropertyIds(std::vector<i32>& out) const override;
    const WndPropertyRecord* FindPropertyById(i32 id) const override;
    const WndPropertyRecord* FindPropertyByName(const char* name) const override;
    bool GetProperty(i32 id, Variant& out) const override;
    bool GetPropertyDefault(i32 id, Variant& out) const override;
    bool SetProperty(i32 id, const Variant& value, float refW, float refH) override;

private:
    // A checked button yields to a checked sibling of its group.
    void CheckGroup();

    i32 m_group = -1;
};

} // namespace zel
