// WndList: a list whose items are windows. The item windows live in an inner child named
// "box" that covers the client area; the list moves them as it lays out and scrolls, and
// they draw themselves. The list does not own an item window unless
// LS_DELETE_ITEMS_ON_REMOVING asks it to destroy removed ones.
#pragma once

#include "ui/windows/TList.h"

namespace zel {

enum WndListPropertyId : i32 {
    WL_PROP_ITEM_PROTOTYPE = 56,
};

class WndList : public TList<i32> {
public:
    static ClassDesc s_classDesc;
    WndList();

    // -1 without the box (silently) or for a handle that names no live window (logged).
    i32 InsertItem(const i32& handle, i32 idx) override;
    // -1 for a bad index, silently.
    i32 GetItemHandle(i32 idx) const;
    Wnd* GetItemWnd(i32 idx) const;
    i32 GetBoxHandle() const { return m_box; }
    const char* GetItemPrototypeName() const { return m_itemPrototype.CStr(); }

    float MeasureItem(i32 idx) override;
    void DeleteItem(i32 idx) override;
    void DrawItems(const UiRect&) override {}
    void Draw(const UiRect& screen, const UiRect& clip) override;
    void UpdateScroll(bool force) override;
    void RecalcItemPositions(i32 from) override;
    bool HandleEvent(const UiEvent& event) override;
    void PostLoad() override;
    bool InitFromPrototype(Wnd* prototype) override;

    void GetPropertyIds(std::vector<i32>& out) const override;
    const WndPropertyRecord* FindPropertyById(i32 id) const override;
    const WndPropertyRecord* FindPropertyByName(const char* name) const override;
    bool GetProperty(i32 id, Variant& out) const override;
    bool GetPropertyDefault(i32 id, Variant& out) const override;
    bool SetProperty(i32 id, const Variant& value, float refW, float refH) override;

private:
    Wnd* Box() const;
    Wnd* EnsureBox();
    void PlaceItemWindows();

    i32 m_box = UI_HANDLE_NONE;
    FixedString<UI_NAME_LENGTH> m_itemPrototype;
};

} // namespace zel
