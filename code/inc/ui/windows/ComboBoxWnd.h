// ComboBoxWnd: a drop-down selector made of three children found by name: "list" (a
// StringList holding the items), "demo" (whose first text layer shows the chosen item)
// and "dropBtn" (a CheckButtonWnd whose checked state is the open state). Opening
// attaches the list as a child, closing detaches it; the box owns the list either way.
// The list is sized between a minimum and a maximum height and the box reaches the bottom
// of the list or of the demo. UI event 22 reports opening and closing, 23 an activated
// item.
#pragma once

#include "ui/windows/Wnd.h"

namespace zel {

class CheckButtonWnd;
class StringList;

enum ComboPropertyId : i32 {
    COMBO_PROP_MIN_LIST_HEIGHT = 59,
    COMBO_PROP_MAX_LIST_HEIGHT = 60,
    COMBO_PROP_SPACE_LIST_BOTTOM = 61,
    COMBO_PROP_SPACE_DEMO_BOTTOM = 62,
};

constexpr i32 EV_COMBO_ITEM_ACTIVATED = 23;

class ComboBoxWnd : public Wnd {
public:
    static ClassDesc s_classDesc;
    ComboBoxWnd();

    StringList* GetList() const;
    Wnd* GetDemo() const;
    CheckButtonWnd* GetDropButton() const;
    i32 GetListHandle() const { return GetList() ? m_list : UI_HANDLE_NONE; }
    i32 GetDemoHandle() const { return GetDemo() ? m_demo : UI_HANDLE_NONE; }
    i32 GetDropButtonHandle() const { return GetDropButton() ? m_dropBtn : UI_HANDLE_NONE; }

    // The list's operations; each change of the item set lays the box out again.
    i32 AddItem(const char* text);
    i32 InsertItem(const char* text, i32 idx);
    void SetItem(i32 idx, const char* text);
    // Null without a list or for a bad index.
    const char* GetItem(i32 idx) const;
    void RemoveItem(i32 idx);
    void RemoveAllItems();
    // Clears the demo text as well.
    void ResetContent();
    i32 GetNumItems() const;
    void SelectItem(i32 idx, i32 eventSrc);
    i32 GetSelectedItem() const;
    // Selects the item, shows its text (-1: none), closes and posts event 23.
    void ActivateItem(i32 idx, i32 eventSrc);

    void SetDemoText(const char* text);
    // Null without a demo or its text layer.
    const char* GetDemoText() const;

    bool IsOpen() const { return m_open; }
    void Open() { SetOpen(true, true, false); }
    void Close() { SetOpen(false, true, false); }
    void SetOpen(bool open, bool syncButton, bool force);
    void CloseDropDown() override { Close(); }

    float GetMinListHeight() const { return m_minListHeight; }
    float GetMaxListHeight() const { return m_maxListHeight; }
    void SetMinListHeight(float h);
    void SetMaxListHeight(float h);
    void RecalcLayot();

    void Shutdown() override;
    bool OnInput(i32 slot, const UiInputArgs& args) override;
    void OnAfterHideFromScreen() override;
    void PostLoad() override;
    bool InitFromPrototype(Wnd* prototype) override;
    void SubscribeOnEvents() override;
    bool HandleEvent(const UiEvent& event) override;

    void GetPropertyIds(std::vector<i32>& out) const override;
    const WndPropertyRecord* FindPropertyById(i32 id) const override;
    const WndPropertyRecord* FindPropertyByName(const char* name) const override;
    bool GetProperty(i32 id, Variant& out) const override;
    bool GetPropertyDefault(i32 id, Variant& out) const override;
    bool SetProperty(i32 id, const Variant& value, float refW, float refH) override;

private:
    // Attaches or detaches the list and lays out, without touching the drop button unless asked.
    void ApplyOpen(bool open, bool checkButton);
    void SyncSelection();
    void LayoutHeight();

    i32 m_list = UI_HANDLE_NONE;
    i32 m_demo = UI_HANDLE_NONE;
    i32 m_dropBtn = UI_HANDLE_NONE;
    float m_minListHeight = 0.0f;
    float m_maxListHeight = 0.0f;
    float m_spaceListBottom = 0.0f;
    float m_spaceDemoBottom = 0.0f;
    bool m_open = false;
};

} // namespace zel
