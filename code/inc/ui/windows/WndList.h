// WndList: a list whose items are windows. The item windows live in an inner child named
// "box" that covers the client area; the list moves them as it lays out and scrolls, and
// they draw themselves. The list does not own an item window unless
// LS_DELETE_ITEMS_ON_REMOVING asks it to destroy removed ones.
#pragma once

#include <vector>

#include "ui/windows/TList.h"

namespace zel {

class XmlFileNode;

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
    // Resolves the pending items (after the list and its box): each names a direct child
    // window, which becomes an item with the pending data.
    void PostLoad() override;
    bool InitFromPrototype(Wnd* prototype) override;

    // An item as an XML element: "name" the item window's name, "data" its data. False,
    // writing nothing, for an index whose window is gone.
    bool SaveItem(i32 idx, XmlFileNode& element) const;
    // Reads "name" (required) and "data" (a decimal integer, 0 when absent) into the
    // pending items PostLoad resolves; false, with an ERROR, without a name.
    bool LoadItem(XmlFileNode& element);
    u32 GetPendingItemCount() const { return u32(m_pendingItems.size()); }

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

    // Longer than any window's name, so that a cut name never names another window.
    struct PendingItem {
        FixedString<36> name;
        i32 data = 0;
    };

    i32 m_box = UI_HANDLE_NONE;
    FixedString<UI_NAME_LENGTH> m_itemPrototype;
    std::vector<PendingItem> m_pendingItems;
};

} // namespace zel
