// TList: the window on which the list controls are built. It holds an ordered run of
// items laid out along one axis inside a client rectangle, a selected and a hovered
// ("overroled") item, an optional scroll bar built from a prototype, keyboard, wheel and
// mouse navigation, and the UI events 19 (hover), 20 (selection) and 21 (activation).
// What an item shows is the derived class's business (MeasureItem, RenderItem), or the
// script table's (F_MeasureItem, F_DrawItem, F_DeleteItem).
//
// Items are engine memory a script can grow, so a list holds at most TLIST_MAX_ITEMS.
// The body lives in a private file that only the list classes include.
#pragma once

#include <vector>

#include "kernel/FixedString.h"
#include "ui/windows/Wnd.h"

namespace zel {

class ScrollWnd;

enum ListStyle : u32 {
    LS_VERTICAL = 0x1,
    LS_HORIZONTAL = 0x2,
    LS_HIDE_SCROLLBARS_WHEN_NO_SCROLL = 0x4,
    LS_CHANGE_SELECTION_BY_WHEEL = 0x8,
    LS_SORTED = 0x10,
    LS_DELETE_ITEMS_ON_REMOVING = 0x20,
    LS_SELECT_BY_MOUSE_MOVE = 0x40,
    LS_ACTIVATE_ITEM_BY_SINGLE_CLICK = 0x80,
};

enum ListPropertyId : i32 {
    LIST_PROP_STYLE = 42,
    LIST_PROP_SPACE_BW_ITEMS = 43,
    LIST_PROP_SCROLL_STEP = 44,
    LIST_PROP_SCROLL_WHEEL_STEP = 45,
    LIST_PROP_CLIENT_LEFT = 46,
    LIST_PROP_CLIENT_TOP = 47,
    LIST_PROP_CLIENT_RIGHT = 48,
    LIST_PROP_CLIENT_BOTTOM = 49,
    LIST_PROP_SPACE_CLIENT_SCROLL = 50,
    LIST_PROP_SCROLL_LEFT = 51,
    LIST_PROP_SCROLL_TOP = 52,
    LIST_PROP_SCROLL_RIGHT = 53,
    LIST_PROP_SCROLL_BOTTOM = 54,
    LIST_PROP_SCROLL_PROTOTYPE = 55,
};

enum ListEventSource : i32 {
    LIST_SRC_LIST = -1,
    LIST_SRC_KEYBOARD = 0,
    LIST_SRC_MOUSE = 1,
    LIST_SRC_WHEEL = 2,
};

constexpr i32 EV_LIST_ITEM_OVERROLED = 19;
constexpr i32 EV_LIST_ITEM_SELECTED = 20;
constexpr i32 EV_LIST_ITEM_ACTIVATED = 21;
constexpr i32 F_MeasureItem = 45;
constexpr i32 F_DrawItem = 46;
constexpr i32 F_DeleteItem = 47;
constexpr i32 F_OnChangeSelectedItem = 48;
constexpr i32 F_OnChangeOverroledItem = 49;

// A script can grow a list; past this many items insertion is refused with a log line.
constexpr i32 TLIST_MAX_ITEMS = 65536;

// Exactly one orientation bit: 0x2 alone stays horizontal, anything else is vertical.
u32 NormaliseListStyle(u32 style);

template <class Item>
class TList : public Wnd {
public:
    struct Record {
        Item value{};
        i32 data = 0;
        float size = 0.0f;
        float pos = 0.0f;
    };

    TList() = default;
    ~TList() override;

    // The index, or -1 (bad index, or the list is full).
    i32 AddItem(const Item& item) { return InsertItem(item, GetNumItems()); }
    virtual i32 InsertItem(const Item& item, i32 idx);
    // A default item for a bad index (logged).
    Item GetItem(i32 idx) const;
    virtual void SetItem(i32 idx, const Item& item);
    void RemoveItem(i32 idx);
    void RemoveAllItems();
    i32 GetNumItems() const { return static_cast<i32>(m_items.size()); }
    i32 GetItemData(i32 idx) const;
    void SetItemData(i32 idx, i32 data);
    const Record* GetRecord(i32 idx) const;

    virtual void SelectItem(i32 idx, i32 eventSrc);
    virtual void ActivateItem(i32 idx, i32 eventSrc);
    virtual void OverrolItem(i32 idx);
    i32 GetSelectedItem() const { return m_selected; }
    i32 GetOverroledItem() const { return m_overroled; }
    void SelectNextItem(i32 step, i32 eventSrc);
    void SelectPrevItem(i32 step, i32 eventSrc);

    u32 GetListStyle() const { return m_listStyle; }
    virtual void SetListStyle(u32 style);
    bool IsVertical() const { return (m_listStyle & LS_VERTICAL) != 0; }
    const UiRect& GetListClientRect() const { return m_client; }
    float GetSpaceBwItems() const { return m_spaceBwItems; }
    void SetSpaceBwItems(float space);

    // Item rectangle relative to the list window ({0,0,0,0} for a bad index, logged).
    UiRect GetItemRect(i32 idx) const;
    i32 GetItemAtPoint(float x, float y) const;
    float GetItemsSummarySize() const;
    bool IsItemVisible(i32 idx) const;
    i32 GetTopItem() const;
    void SetTopItem(i32 idx);
    void EnsureItemVisible(i32 idx, bool alignEnd);
    float GetScrollPos() const;
    float GetScrollRange() const;
    i32 GetScrollHandle() const { return m_scroll; }
    float GetScrollStep() const { return m_scrollStep; }
    void SetScrollStep(float step);
    float GetScrollWheelStep() const { return m_wheelStep; }
    void SetScrollWheelStep(float step) { m_wheelStep = step; }

    virtual float MeasureItem(i32 /*idx*/) { return 0.0f; }
    virtual void RenderItem(i32 /*idx*/, const WndDrawRects& /*rects*/) {}
    virtual void DeleteItem(i32 /*idx*/) {}
    virtual void RecalcLayot();
    virtual void OnChangeSelectedItem(i32 newIdx, i32 oldIdx, i32 eventSrc);
    virtual void OnChangeOverroledItem(i32 newIdx, i32 oldIdx, i32 eventSrc);
    virtual void UpdateScroll(bool force);
    virtual void RecalcItemPositions(i32 from);
    virtual void DrawItems(const UiRect& clip);
    void MeasureItems(i32 first, i32 count);
    // The item under the UI manager's mouse position becomes the overroled one.
    void RefreshOverroled();
    ScrollWnd* CreateScroll();
    ScrollWnd* AddScroll();

    bool OnInput(i32 slot, const UiInputArgs& args) override;
    void Draw(const UiRect& screen, const UiRect& clip) override;
    void SetRect(const UiRect& rect) override;
    void OnAfterShowOnScreen() override;
    void SubscribeOnEvents() override;
    bool HandleEvent(const UiEvent& event) override;
    void PostLoad() override;
    void Shutdown() override;

    void GetPropertyIds(std::vector<i32>& out) const override;
    const WndPropertyRecord* FindPropertyById(i32 id) const override;
    const WndPropertyRecord* FindPropertyByName(const char* name) const override;
    bool GetProperty(i32 id, Variant& out) const override;
    bool GetPropertyDefault(i32 id, Variant& out) const override;
    bool SetProperty(i32 id, const Variant& value, float refW, float refH) override;

protected:
    // Logs a bad index; the record accessor (copying a prototype) under its own name.
    bool CheckIndex(i32 idx, bool recordAccess = false) const;
    void DeleteOne(i32 idx);
    ScrollWnd* Scroll() const;
    ScrollWnd* AttachedScroll() const;
    void UpdateClientRect();
    bool UpdateScrollRange();
    float ClientExtent() const { return IsVertical() ? m_client.h : m_client.w; }

    std::vector<Record> m_items;
    i32 m_selected = -1;
    i32 m_overroled = -1;
    u32 m_listStyle = LS_VERTICAL;
    i32 m_scroll = UI_HANDLE_NONE;
    float m_spaceBwItems = 0.0f;
    float m_clientEdges[4] = {};
    float m_spaceClientScroll = 0.0f;
    float m_scrollEdges[4] = {};
    FixedString<UI_NAME_LENGTH> m_scrollPrototype;
    float m_scrollStep = 0.0f;
    float m_wheelStep = 0.0f;
    bool m_clearing = false;
    UiRect m_client;
};

} // namespace zel
