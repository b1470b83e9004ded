// The body of TList, included by the list classes only (each instantiates it for its item).
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>

#include "kernel/Log.h"
#include "script/ScriptObject.h"
#include "ui/UiEvent.h"
#include "ui/UiManager.h"
#include "ui/windows/PropertyTable.h"
#include "ui/windows/ScrollWnd.h"
#include "ui/windows/StyleText.h"
#include "ui/windows/TList.h"

namespace zel {

namespace tlist {

// The properties the list adds to those of Wnd. An id listed here also needs a case in
// GetProperty, GetPropertyDefault and SetProperty, because an id without one falls through to the
// base class.
inline const WndPropertyRecord PROPERTIES[] = {
    {LIST_PROP_STYLE, "listStyle", 1},
    {LIST_PROP_SPACE_BW_ITEMS, "spaceBwItems", 1},
    {LIST_PROP_SCROLL_STEP, "scrollStep", 1},
    {LIST_PROP_SCROLL_WHEEL_STEP, "scrollWheelStep", 1},
    {LIST_PROP_CLIENT_LEFT, "clientLeft", 1},
    {LIST_PROP_CLIENT_TOP, "clientTop", 1},
    {LIST_PROP_CLIENT_RIGHT, "clientRight", 1},
    {LIST_PROP_CLIENT_BOTTOM, "clientBottom", 1},
    {LIST_PROP_SPACE_CLIENT_SCROLL, "spaceBwClientAndScroll", 1},
    {LIST_PROP_SCROLL_LEFT, "scrollLeft", 1},
    {LIST_PROP_SCROLL_TOP, "scrollTop", 1},
    {LIST_PROP_SCROLL_RIGHT, "scrollRight", 1},
    {LIST_PROP_SCROLL_BOTTOM, "scrollBottom", 1},
    {LIST_PROP_SCROLL_PROTOTYPE, "scrollPrototype", 1},
};

// Read in both directions by the listStyle property. The order here is the order of the names in
// the text GetProperty returns, and a style bit without an entry does not survive the trip through
// text.
inline const StyleName STYLE_NAMES[] = {
    {"LS_VERTICAL", LS_VERTICAL},
    {"LS_HORIZONTAL", LS_HORIZONTAL},
    {"LS_HIDE_SCROLLBARS_WHEN_NO_SCROLL", LS_HIDE_SCROLLBARS_WHEN_NO_SCROLL},
    {"LS_CHANGE_SELECTION_BY_WHEEL", LS_CHANGE_SELECTION_BY_WHEEL},
    {"LS_SORTED", LS_SORTED},
    {"LS_DELETE_ITEMS_ON_REMOVING", LS_DELETE_ITEMS_ON_REMOVING},
    {"LS_SELECT_BY_MOUSE_MOVE", LS_SELECT_BY_MOUSE_MOVE},
    {"LS_ACTIVATE_ITEM_BY_SINGLE_CLICK", LS_ACTIVATE_ITEM_BY_SINGLE_CLICK},
};

// The single exit for the list's events. Without a manager, or while EnableStatus() is 0, the
// event is dropped rather than kept for later.
inline void Post(i32 eventId, i32 sender, const Variant& p0, const Variant& p1)
{
    UiManager* ui = UiManager::Get();
    if (ui && UiManager::EnableStatus() != 0)
        ui->PostUiEvent(DELIVER_NEXT_FRAME, eventId, sender, UI_HANDLE_NONE, p0, p1);
}

// Packs a change into two values: p0 holds the source, and p1 is a point whose first coordinate is
// the new index and whose second is the old one. Receivers have to unpack them in that order; -1
// in either place means no item.
inline void PostChange(i32 eventId, i32 sender, i32 src, i32 newIdx, i32 oldIdx)
{
    Variant p0;
    Variant p1;
    p0.SetInt(src);
    p1.SetPointI(newIdx, oldIdx);
    Post(eventId, sender, p0, p1);
}

} // namespace tlist

// Drops the records without running the delete callbacks. Those run in RemoveAllItems, which
// Shutdown calls while the window can still reach its script.
template <class Item>
TList<Item>::~TList()
{
    m_clearing = true;
    m_items.clear();
}

// The common guard for indices: valid ones run from 0 to GetNumItems() - 1, so an empty list
// rejects everything. A failure is logged as an error, which is why callers that accept -1 as "no
// item" test for it before calling. The recordAccess flag changes the logged name only, not the
// test.
template <class Item>
bool TList<Item>::CheckIndex(i32 idx, bool recordAccess) const
{
    if (idx >= 0 && idx < GetNumItems())
        return true;
    // Every index check but the record accessor's reports under the insertion's name, as
    // the log readers know it.
    ZEL_LOG_ERROR("TList< _Item >::%s error - invald item idx (wndName=%s, itemIdx=%d, numItems=%d)",
                  recordAccess ? "GetItem" : "InsertItem", GetName(), idx, GetNumItems());
    return false;
}

// The pointer goes straight into m_items, so it is good only until the next insertion or removal,
// which may move the records. A bad index gives null.
template <class Item>
const typename TList<Item>::Record* TList<Item>::GetRecord(i32 idx) const
{
    return CheckIndex(idx, true) ? &m_items[static_cast<size_t>(idx)] : nullptr;
}

// Runs the delete step for one item, and only under LS_DELETE_ITEMS_ON_REMOVING. The script's
// F_DeleteItem goes first and native DeleteItem runs if it did not take the call. The record
// itself stays in m_items, and since script code may change the list here, callers must check
// their index again afterwards.
template <class Item>
void TList<Item>::DeleteOne(i32 idx)
{
    if (!(m_listStyle & LS_DELETE_ITEMS_ON_REMOVING))
        return;
    if (!RunScriptOverride(F_DeleteItem, nullptr, {UiCallArg::Int(idx)}))
        DeleteItem(idx);
}

// Accepts any index from 0 to the current count, where the count itself appends. Returns the index
// used, or -1 when the index is out of range or the list is full.
template <class Item>
i32 TList<Item>::InsertItem(const Item& item, i32 idx)
{
    if (idx < 0 || idx > GetNumItems()) {
        // Called for its log entry alone; the range test above has already failed, although it
        // allows one index more than CheckIndex does.
        CheckIndex(idx);
        return -1;
    }
    if (GetNumItems() >= TLIST_MAX_ITEMS) {
        ZEL_LOG_ERROR("TList::InsertItem error - the list is full (wndName=%s, maxItems=%d)", GetName(),
                      TLIST_MAX_ITEMS);
        return -1;
    }
    Record r;
    r.value = item;
    m_items.insert(m_items.begin() + idx, std::move(r));
    // The order matters: positions are sums of sizes, so the new item is measured first. With
    // sizes 20 and 30 and a gap of 5, inserting a size of 10 at index 1 puts it at 25 and moves
    // the old second item from 25 to 40.
    MeasureItems(idx, 1);
    RecalcItemPositions(idx);
    RefreshOverroled();
    UpdateScroll(false);
    return idx;
}

// A bad index is logged and answered with a value-initialised Item, so the caller cannot tell it
// from a stored item of that same value.
template <class Item>
Item TList<Item>::GetItem(i32 idx) const
{
    return CheckIndex(idx) ? m_items[static_cast<size_t>(idx)].value : Item{};
}

// Replaces the value but keeps the record, so the item data set through SetItemData stays with the
// index. The delete step runs first, while the old value is still in place for the callback to
// read.
template <class Item>
void TList<Item>::SetItem(i32 idx, const Item& item)
{
    if (!CheckIndex(idx))
        return;
    DeleteOne(idx);
    if (idx >= GetNumItems())
        return; // a delete callback shrank the list
    m_items[static_cast<size_t>(idx)].value = item;
    MeasureItems(idx, 1);
    // The item's own position depends only on those before it, so the shift starts one further on.
    // For the last item that start is past the end and RecalcItemPositions returns at once.
    RecalcItemPositions(idx + 1);
    RefreshOverroled();
    UpdateScroll(false);
}

// Removes one record, closes the gap in the layout and then brings the selection and the hovered
// index back into range.
template <class Item>
void TList<Item>::RemoveItem(i32 idx)
{
    if (!CheckIndex(idx))
        return;
    DeleteOne(idx);
    // The delete callback may have shortened the list, and erasing past the end is undefined
    // behaviour.
    if (idx >= GetNumItems())
        return;
    m_items.erase(m_items.begin() + idx);
    // The record that moved down into idx still carries its old position, so it and everything
    // after it are recomputed.
    RecalcItemPositions(idx);
    if (m_items.empty()) {
        SelectItem(-1, LIST_SRC_LIST);
    } else {
        // A selection that is still in range keeps its number. One that is -1 or past the end
        // becomes the last item: with five items and index 4 selected, removing index 4 leaves
        // four items and selects index 3.
        i32 sel = m_selected;
        if (sel < 0 || sel >= GetNumItems())
            sel = GetNumItems() - 1;
        if (sel != m_selected)
            SelectItem(sel, LIST_SRC_LIST);
    }
    // Reset directly, without a notification, so that the refresh below does not report an old
    // index that no longer exists.
    if (m_overroled >= GetNumItems())
        m_overroled = -1;
    RefreshOverroled();
    UpdateScroll(false);
}

// The delete step runs over the whole list before anything is cleared, so a callback can still
// look up its item by index. The count is read again on each pass because a callback may shrink
// the list.
template <class Item>
void TList<Item>::RemoveAllItems()
{
    if (m_listStyle & LS_DELETE_ITEMS_ON_REMOVING)
        for (i32 i = 0; i < GetNumItems(); ++i)
            DeleteOne(i);
    m_items.clear();
    // During Shutdown the work ends here. Going on would notify about the selection and reach
    // UpdateScroll, which could build a new scroll bar from the prototype after Shutdown has just
    // removed the old one.
    if (m_clearing) {
        m_selected = -1;
        m_overroled = -1;
        return;
    }
    SelectItem(-1, LIST_SRC_LIST);
    m_overroled = -1;
    RefreshOverroled();
    UpdateScroll(false);
}

// Returns 0 for a bad index as well as for an item whose data is 0; only the log tells the two
// apart.
template <class Item>
i32 TList<Item>::GetItemData(i32 idx) const
{
    return CheckIndex(idx) ? m_items[static_cast<size_t>(idx)].data : 0;
}

template <class Item>
void TList<Item>::SetItemData(i32 idx, i32 data)
{
    if (CheckIndex(idx))
        m_items[static_cast<size_t>(idx)].data = data;
}

// An index of -1 clears the selection. Selecting the current item again does nothing, so each
// notification stands for a real change.
template <class Item>
void TList<Item>::SelectItem(i32 idx, i32 eventSrc)
{
    if (idx != -1 && !CheckIndex(idx))
        return;
    const i32 old = m_selected;
    // Stored before the notification, so a callback that asks for the selected item already gets
    // the new one.
    m_selected = idx;
    if (idx == old)
        return;
    // A script that handles F_OnChangeSelectedItem replaces the native method, and with it the
    // posted event, unless it calls OnChangeSelectedItem itself.
    if (!RunScriptOverride(F_OnChangeSelectedItem, nullptr,
                           {UiCallArg::Int(idx), UiCallArg::Int(old), UiCallArg::Int(eventSrc)}))
        OnChangeSelectedItem(idx, old, eventSrc);
}

// The counterpart of SelectItem for the item under the mouse, with the same rules for -1 and for
// repeats. The source it reports is LIST_SRC_MOUSE even when the change comes from a layout or
// scroll refresh.
template <class Item>
void TList<Item>::OverrolItem(i32 idx)
{
    if (idx != -1 && !CheckIndex(idx))
        return;
    const i32 old = m_overroled;
    m_overroled = idx;
    if (idx == old)
        return;
    if (!RunScriptOverride(F_OnChangeOverroledItem, nullptr,
                           {UiCallArg::Int(idx), UiCallArg::Int(old), UiCallArg::Int(LIST_SRC_MOUSE)}))
        OnChangeOverroledItem(idx, old, LIST_SRC_MOUSE);
}

// Changes no state and does not touch the selection; it only posts the event, with the source in
// the first value and the index in the second. There is no script override on this path.
template <class Item>
void TList<Item>::ActivateItem(i32 idx, i32 eventSrc)
{
    if (!CheckIndex(idx))
        return;
    Variant p0;
    Variant p1;
    p0.SetInt(eventSrc);
    p1.SetInt(idx);
    tlist::Post(EV_LIST_ITEM_ACTIVATED, GetUiHandle(), p0, p1);
}

template <class Item>
void TList<Item>::OnChangeSelectedItem(i32 newIdx, i32 oldIdx, i32 eventSrc)
{
    tlist::PostChange(EV_LIST_ITEM_SELECTED, GetUiHandle(), eventSrc, newIdx, oldIdx);
}

template <class Item>
void TList<Item>::OnChangeOverroledItem(i32 newIdx, i32 oldIdx, i32 eventSrc)
{
    tlist::PostChange(EV_LIST_ITEM_OVERROLED, GetUiHandle(), eventSrc, newIdx, oldIdx);
}

// Cuts the step so that it stops at the last item: with 10 items, index 7 selected and a step of
// 5, the step becomes 2 and index 9 is selected. At the last item, or with a step of 0 or less,
// nothing happens.
template <class Item>
void TList<Item>::SelectNextItem(i32 step, i32 eventSrc)
{
    const i32 count = GetNumItems();
    step = std::min(step, count - m_selected - 1);
    if (step <= 0)
        return;
    // With nothing selected the step counts from before the first item, so a step of 1 selects
    // index 0.
    const i32 idx = m_selected < 0 ? step - 1 : m_selected + step;
    SelectItem(idx, eventSrc);
    // Moving forward, the item is lined up with the far end of the client area, so the list
    // scrolls no further than needed.
    EnsureItemVisible(idx, true);
}

// Cuts the step so that it stops at the first item: from index 3 a step of 5 becomes 3 and index 0
// is selected. With no selection the limit is -1, so nothing happens.
template <class Item>
void TList<Item>::SelectPrevItem(i32 step, i32 eventSrc)
{
    step = std::min(step, m_selected);
    if (step <= 0)
        return;
    const i32 idx = m_selected - step;
    SelectItem(idx, eventSrc);
    EnsureItemVisible(idx, false);
}

// Stores the style with a single orientation bit, as NormaliseListStyle leaves it. Only a change
// of the scroll bar hiding bit updates the scroll bar here; item sizes and positions are left
// alone, and RecalcLayot is the call that rebuilds them.
template <class Item>
void TList<Item>::SetListStyle(u32 style)
{
    const u32 old = m_listStyle;
    m_listStyle = NormaliseListStyle(style);
    if ((old ^ m_listStyle) & LS_HIDE_SCROLLBARS_WHEN_NO_SCROLL)
        UpdateScroll(false);
}

// The gap is part of every position after the first, so all are recomputed; the sizes do not
// depend on it and are not measured again.
template <class Item>
void TList<Item>::SetSpaceBwItems(float space)
{
    m_spaceBwItems = space;
    RecalcItemPositions(0);
    UpdateScroll(false);
}

// Asks for the size along the scroll axis of count items from first on, where a negative count
// means up to the end. It fills in sizes only, so RecalcItemPositions has to follow. For each item
// the script's F_MeasureItem is tried before native MeasureItem.
template <class Item>
void TList<Item>::MeasureItems(i32 first, i32 count)
{
    const i32 end = count < 0 ? GetNumItems() : std::min(GetNumItems(), first + count);
    for (i32 i = std::max(first, 0); i < end; ++i) {
        Variant result;
        result.SetFloat(0.0f); // the type the answer is read as
        float size;
        if (RunScriptOverride(F_MeasureItem, &result, {UiCallArg::Int(i)}))
            size = result.ToFloat();
        else
            size = MeasureItem(i);
        if (i >= GetNumItems())
            break; // the callback changed the list
        // Negative, infinite and NaN answers become 0. One NaN would otherwise spread through the
        // sums into every later position, and DrawItems needs sizes that are not negative for its
        // binary search.
        m_items[static_cast<size_t>(i)].size = std::isfinite(size) && size > 0.0f ? size : 0.0f;
    }
}

// Rebuilds the running sum from one index on, trusting that the records before it are right. Sizes
// 20, 30 and 10 with a gap of 5 give positions 0, 25 and 60. An empty list or a start past the end
// needs no work.
template <class Item>
void TList<Item>::RecalcItemPositions(i32 from)
{
    if (from < 0 || from >= GetNumItems())
        return;
    if (from == 0) {
        m_items[0].pos = 0.0f;
        from = 1;
    }
    for (size_t i = static_cast<size_t>(from); i < m_items.size(); ++i)
        m_items[i].pos = m_items[i - 1].pos + m_items[i - 1].size + m_spaceBwItems;
}

// The full rebuild, in the order the data depends on: sizes, then positions, then the scroll range
// taken from the last position. Needed when something outside the list changes how large its items
// are.
template <class Item>
void TList<Item>::RecalcLayot()
{
    MeasureItems(0, -1);
    RecalcItemPositions(0);
    UpdateScroll(false);
}

// Counts the gaps between items but none after the last: sizes 20, 30 and 10 with a gap of 5 give
// 60 + 10 = 70.
template <class Item>
float TList<Item>::GetItemsSummarySize() const
{
    // The layout keeps the positions cumulative, so the run ends where the last item does
    // (this keeps a script filling a long list from turning quadratic).
    return m_items.empty() ? 0.0f : m_items.back().pos + m_items.back().size;
}

// The rectangle is in the window's own frame with scrolling applied, and is not cut to the client
// area. In a vertical list with the client top at 4 and a scroll position of 50, an item at
// position 60 starts at y = 14. Across the scroll axis the item fills the client area.
template <class Item>
UiRect TList<Item>::GetItemRect(i32 idx) const
{
    if (!CheckIndex(idx))
        return UiRect{};
    const Record& r = m_items[static_cast<size_t>(idx)];
    const float s = GetScrollPos();
    if (IsVertical())
        return UiRect{m_client.x, m_client.y + r.pos - s, m_client.w, r.size};
    return UiRect{m_client.x + r.pos - s, m_client.y, r.size, m_client.h};
}

// Takes a point in the window's own frame. The near edges belong to an item and the far edges do
// not, so two touching items never both claim a point. A point in a gap gives -1, and if a
// negative gap makes items overlap, the lowest index wins.
template <class Item>
i32 TList<Item>::GetItemAtPoint(float x, float y) const
{
    for (i32 i = 0; i < GetNumItems(); ++i) {
        const UiRect r = GetItemRect(i);
        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h)
            return i;
    }
    return -1;
}

template <class Item>
bool TList<Item>::IsItemVisible(i32 idx) const
{
    if (!CheckIndex(idx))
        return false;
    const UiRect r = IntersectUiRects(GetItemRect(idx), m_client);
    return r.w > 0.0f || r.h > 0.0f;
}

// Finds the first item that lies wholly inside the client area, by checking that cutting its
// rectangle to that area changes nothing beyond a 0.001 rounding tolerance. A partly scrolled item
// at the top is passed over, and -1 is returned when no item fits completely.
template <class Item>
i32 TList<Item>::GetTopItem() const
{
    for (i32 i = 0; i < GetNumItems(); ++i) {
        const UiRect r = GetItemRect(i);
        const UiRect c = IntersectUiRects(r, m_client);
        if (std::fabs(c.x - r.x) <= 0.001f && std::fabs(c.y - r.y) <= 0.001f && std::fabs(c.w - r.w) <= 0.001f &&
            std::fabs(c.h - r.h) <= 0.001f)
            return i;
    }
    return -1;
}

// Scrolls only if the item is not already wholly inside the client area. Without a scroll bar, or
// with a bad index, it returns without logging.
template <class Item>
void TList<Item>::EnsureItemVisible(i32 idx, bool alignEnd)
{
    ScrollWnd* s = Scroll();
    if (!s || idx < 0 || idx >= GetNumItems())
        return;
    const UiRect r = GetItemRect(idx);
    const UiRect c = IntersectUiRects(r, m_client);
    if (std::fabs(c.x - r.x) <= 0.001f && std::fabs(c.y - r.y) <= 0.001f && std::fabs(c.w - r.w) <= 0.001f &&
        std::fabs(c.h - r.h) <= 0.001f)
        return;
    const Record& rec = m_items[static_cast<size_t>(idx)];
    // Aligning to the end puts the item's far edge on the far edge of the client area: position
    // 60, size 10 and an extent of 50 give a scroll position of 20. Otherwise the item's start
    // becomes the scroll position.
    s->SetPos(alignEnd ? rec.pos + rec.size - ClientExtent() : rec.pos, -1);
}

template <class Item>
void TList<Item>::SetTopItem(i32 idx)
{
    if (CheckIndex(idx))
        EnsureItemVisible(idx, false);
}

// Looks the bar up by handle on each call instead of keeping a pointer. The result is null without
// a manager, without a handle, or if the object is not a ScrollWnd, so every caller has to test
// it.
template <class Item>
ScrollWnd* TList<Item>::Scroll() const
{
    UiManager* ui = UiManager::Get();
    return ui && m_scroll != UI_HANDLE_NONE ? DynamicCast<ScrollWnd>(ui->GetUiObj(m_scroll)) : nullptr;
}

// Tells a bar that is in place from one that merely exists. UpdateScrollRange can detach the bar
// while m_scroll keeps its handle, and only an attached bar may take room from the client area.
template <class Item>
ScrollWnd* TList<Item>::AttachedScroll() const
{
    ScrollWnd* s = Scroll();
    return s && s->GetParent() == this ? s : nullptr;
}

template <class Item>
float TList<Item>::GetScrollPos() const
{
    const ScrollWnd* s = Scroll();
    return s ? s->GetPos() : 0.0f;
}

// The step is kept in m_scrollStep as well, so that AddScroll can hand it to a bar that is created
// later.
template <class Item>
void TList<Item>::SetScrollStep(float step)
{
    m_scrollStep = step;
    if (ScrollWnd* s = Scroll())
        s->SetStepSize(step);
}

// The part of the items that does not fit. With a window height of 100 and edges of 5 and 5 the
// extent is 90, so 150 of items give a range of 60 and 70 give 0.
template <class Item>
float TList<Item>::GetScrollRange() const
{
    if (m_items.empty())
        return 0.0f;
    // Worked out from the window rectangle and the edges, stored as left, top, right, bottom, so
    // the result does not depend on m_client being up to date.
    const float extent = IsVertical() ? m_rect.h - m_clientEdges[1] - m_clientEdges[3]
                                      : m_rect.w - m_clientEdges[0] - m_clientEdges[2];
    const float sum = GetItemsSummarySize();
    return extent <= 0.0f || sum <= extent ? 0.0f : sum - extent;
}

// An attached bar replaces the plain edge on its side. With width 200, left edge 5, bar edge 2,
// spacing 3 and a bar 16 wide, the client width is 200 - 5 - 21 = 174. The extent along the scroll
// axis is the same with and without a bar.
template <class Item>
void TList<Item>::UpdateClientRect()
{
    const ScrollWnd* s = AttachedScroll();
    m_client.x = m_clientEdges[0];
    m_client.y = m_clientEdges[1];
    m_client.w = m_rect.w - m_clientEdges[0] -
                 (IsVertical() && s ? m_scrollEdges[2] + m_spaceClientScroll + s->GetRect().w : m_clientEdges[2]);
    m_client.h = m_rect.h - m_clientEdges[1] -
                 (!IsVertical() && s ? m_scrollEdges[3] + m_spaceClientScroll + s->GetRect().h : m_clientEdges[3]);
}

// Creates the bar without attaching it. Once m_scroll holds a handle no second bar is made, even
// if that handle no longer leads to a ScrollWnd; the result is then null.
template <class Item>
ScrollWnd* TList<Item>::CreateScroll()
{
    if (m_scroll != UI_HANDLE_NONE)
        return Scroll();
    return CreateScrollFromPrototype("TList< _Item >", GetName(), m_scrollPrototype.CStr(), m_scroll);
}

// Makes sure a bar exists and is a child of this window, so it can be called again at any time.
// Attaching a bar changes the room left for items, hence the new client rectangle.
template <class Item>
ScrollWnd* TList<Item>::AddScroll()
{
    ScrollWnd* s = CreateScroll();
    if (!s) {
        ZEL_LOG_ERROR("TList< _Item >::AddScroll error - fail to create scroll (wndName=%s)", GetName());
        return nullptr;
    }
    if (s->GetParent() != this && !AddChild(s, false, true)) {
        ZEL_LOG_ERROR("TList< _Item >::AddScroll error - fail to add scroll (wndName=%s, scrollName=%s)", GetName(),
                      s->GetName());
        return nullptr;
    }
    s->SetStepSize(m_scrollStep);
    UpdateClientRect();
    return s;
}

// Decides whether the list has a bar and sets its range. Returns true only if a bar is in place.
// Without the hiding style the bar stays even when the range is 0.
template <class Item>
bool TList<Item>::UpdateScrollRange()
{
    const float range = GetScrollRange();
    if (!(m_listStyle & LS_HIDE_SCROLLBARS_WHEN_NO_SCROLL) || std::fabs(range) > 0.001f) {
        if (m_scroll == UI_HANDLE_NONE && m_scrollPrototype.CStr()[0] == '\0')
            return false; // a list without a scroll prototype scrolls nothing
        ScrollWnd* s = AddScroll();
        if (!s)
            return false;
        s->SetRange(0.0f, range);
        return true;
    }
    // The bar is detached but its handle is kept, so AddScroll can put the same bar back once the
    // items outgrow the client area again.
    if (ScrollWnd* s = AttachedScroll())
        RemoveChild(s, false);
    UpdateClientRect();
    return false;
}

// Brings the bar and the client rectangle in line with the items. The bar is placed and given its
// page size only when it has just been attached or when force is set, as after a change of the
// window's size; otherwise only the range and client rectangle are updated.
template <class Item>
void TList<Item>::UpdateScroll(bool force)
{
    // Has to be read before UpdateScrollRange, which may attach the bar itself.
    const bool existed = AttachedScroll() != nullptr;
    if (UpdateScrollRange() && (!existed || force)) {
        if (ScrollWnd* s = Scroll()) {
            const UiRect sr = s->GetRect();
            // The bar keeps its own thickness and is stretched along the scroll axis between its
            // edges. In a vertical list 200 wide, with a right edge of 2 and a bar 16 wide, it
            // starts at x = 182.
            if (IsVertical())
                s->SetRect(UiRect{m_rect.w - m_scrollEdges[2] - sr.w, m_scrollEdges[1], sr.w,
                                  m_rect.h - m_scrollEdges[1] - m_scrollEdges[3]});
            else
                s->SetRect(UiRect{m_scrollEdges[0], m_rect.h - m_scrollEdges[3] - sr.h,
                                  m_rect.w - m_scrollEdges[0] - m_scrollEdges[2], sr.h});
            // Has to follow SetRect, because the client rectangle is derived from the bar's
            // current one.
            UpdateClientRect();
            s->SetPageSize(ClientExtent());
        }
    }
    UpdateClientRect();
}

// Finds the item under the mouse again after the items have moved beneath it, since no mouse move
// arrives in that case. The mouse position is turned into the window's frame for GetItemAtPoint.
// Off screen, or without a manager, nothing is hovered.
template <class Item>
void TList<Item>::RefreshOverroled()
{
    UiManager* ui = UiManager::Get();
    if (!ui || !IsOnScreen()) {
        OverrolItem(-1);
        return;
    }
    const UiRect sr = GetScreenRect();
    OverrolItem(GetItemAtPoint(ui->GetMouseX() - sr.x, ui->GetMouseY() - sr.y));
}

// Draws the items that touch clip, which is in screen coordinates and already cut to the client
// area by Draw.
template <class Item>
void TList<Item>::DrawItems(const UiRect& clip)
{
    const UiRect screen = GetScreenRect();
    const float s = GetScrollPos();
    const bool vertical = IsVertical();
    // Looked up once per call, so that a list without F_DrawItem does not attempt a script call
    // for each item.
    const bool scripted = m_scriptTable.IsValid() && m_scriptTable.GetType("F_DrawItem") == ScriptValueType::Function;
    // With gaps that are not negative the positions grow along the run, so the items before
    // the clip are skipped by a binary search and the walk ends after it.
    const bool ordered = m_spaceBwItems >= 0.0f;
    // Turns the clip into the coordinates of the item positions. A clip top of 120, screen top of
    // 100, client top of 4 and scroll position of 50 give 66; a clip height of 80 then ends at
    // 146.
    const float clipStart = vertical ? clip.y - screen.y - m_client.y + s : clip.x - screen.x - m_client.x + s;
    const float clipEnd = clipStart + (vertical ? clip.h : clip.w);
    i32 i = 0;
    // Skips the items that end before the clip. With items at 0, 25 and 60, sized 20, 30 and 10,
    // and a clip start of 66, the ends are 20, 55 and 70, so drawing starts at index 2. A negative
    // gap breaks the ordering, so the walk then covers the whole list.
    if (ordered)
        i = static_cast<i32>(std::partition_point(m_items.begin(), m_items.end(),
                                                  [&](const Record& r) { return r.pos + r.size < clipStart; }) -
                             m_items.begin());
    for (; i < GetNumItems(); ++i) {
        const Record& rec = m_items[static_cast<size_t>(i)];
        if (ordered && rec.pos > clipEnd)
            break;
        UiRect r = vertical ? UiRect{m_client.x, m_client.y + rec.pos - s, m_client.w, rec.size}
                            : UiRect{m_client.x + rec.pos - s, m_client.y, rec.size, m_client.h};
        if (r.w == 0.0f && r.h == 0.0f)
            continue;
        r.x += screen.x;
        r.y += screen.y;
        const UiRect c = IntersectUiRects(r, clip);
        if (c.w <= 0.0f || c.h <= 0.0f)
            continue;
        // The script gets the index, the full rectangle and then its visible part, the same order
        // in which tlist::DrawItem reads them back. The rectangles are copies and the loop reads
        // the count again, so nothing here holds on to a record after the callback.
        if (!scripted ||
            !RunScriptOverride(F_DrawItem, nullptr,
                               {UiCallArg::Int(i), UiCallArg::Float(r.x), UiCallArg::Float(r.y), UiCallArg::Float(r.w),
                                UiCallArg::Float(r.h), UiCallArg::Float(c.x), UiCallArg::Float(c.y),
                                UiCallArg::Float(c.w), UiCallArg::Float(c.h)}))
            RenderItem(i, WndDrawRects{r, c});
    }
}

// The base window is drawn first, so the items lie on top of it. Cutting the client area with the
// clip keeps item drawing off the edges and the scroll bar.
template <class Item>
void TList<Item>::Draw(const UiRect& screen, const UiRect& clip)
{
    Wnd::Draw(screen, clip);
    const UiRect client{screen.x + m_client.x, screen.y + m_client.y, m_client.w, m_client.h};
    const UiRect c = IntersectUiRects(client, clip);
    if (c.w > 0.0f && c.h > 0.0f)
        DrawItems(c);
}

// The base class sees the input first and its answer is ignored; the list itself returns false for
// every slot.
template <class Item>
bool TList<Item>::OnInput(i32 slot, const UiInputArgs& args)
{
    Wnd::OnInput(slot, args);
    // The manager hands mouse positions in the window's own frame.
    const float x = args.x;
    const float y = args.y;
    switch (slot) {
    case SLOT_KEY_DOWN:
        if (m_items.empty())
            break;
        switch (args.key) {
        case 0x0D:
        case 0x20:
            if (m_selected >= 0)
                ActivateItem(m_selected, LIST_SRC_KEYBOARD);
            break;
        // Each of these four codes works in one orientation only and is ignored in the other.
        case 0x25: if (!IsVertical()) SelectPrevItem(1, LIST_SRC_KEYBOARD); break;
        case 0x26: if (IsVertical()) SelectPrevItem(1, LIST_SRC_KEYBOARD); break;
        case 0x27: if (!IsVertical()) SelectNextItem(1, LIST_SRC_KEYBOARD); break;
        case 0x28: if (IsVertical()) SelectNextItem(1, LIST_SRC_KEYBOARD); break;
        default: break;
        }
        break;
    case SLOT_MOUSE_WHEEL:
        if (m_items.empty())
            break;
        if (m_listStyle & LS_CHANGE_SELECTION_BY_WHEEL) {
            // A positive value moves towards the start and a negative one towards the end, by as
            // many items as its size. Zero ends up in SelectNextItem, which ignores it.
            if (args.key > 0)
                SelectPrevItem(args.key, LIST_SRC_WHEEL);
            else
                SelectNextItem(-args.key, LIST_SRC_WHEEL);
        } else if (ScrollWnd* s = Scroll()) {
            // The same direction as above: at position 50 with a wheel step of 20, a value of -2
            // asks for position 90.
            s->SetPos(s->GetPos() - static_cast<float>(args.key) * m_wheelStep, -1);
        }
        break;
    case SLOT_LBUTTON_DOWN: {
        const i32 idx = GetItemAtPoint(x, y);
        // A click that hits no item leaves the selection as it was.
        if (idx != -1) {
            SelectItem(idx, LIST_SRC_MOUSE);
            // SelectItem may have run script code that changed the list; ActivateItem checks the
            // index again, so a stale one is logged and not posted.
            if (m_listStyle & LS_ACTIVATE_ITEM_BY_SINGLE_CLICK)
                ActivateItem(idx, LIST_SRC_MOUSE);
        }
        break;
    }
    case SLOT_LDBLCLICK: {
        const i32 idx = GetItemAtPoint(x, y);
        if (idx != -1)
            ActivateItem(idx, LIST_SRC_MOUSE);
        break;
    }
    case SLOT_MOUSE_MOVE: {
        const i32 idx = GetItemAtPoint(x, y);
        OverrolItem(idx);
        // Moving into a gap clears the hovered item but keeps the selection.
        if ((m_listStyle & LS_SELECT_BY_MOUSE_MOVE) && idx != -1)
            SelectItem(idx, LIST_SRC_MOUSE);
        break;
    }
    case SLOT_MOUSE_OUT:
        // Reacts only when this window is the event's target, so the hovered item is not cleared
        // for another window.
        if (args.target == GetUiHandle())
            OverrolItem(-1);
        break;
    default: break;
    }
    return false;
}

// Forces the update because an attached bar would otherwise keep the place and page size of the
// old rectangle. Items are not measured again here.
template <class Item>
void TList<Item>::SetRect(const UiRect& rect)
{
    Wnd::SetRect(rect);
    UpdateScroll(true);
}

template <class Item>
void TList<Item>::OnAfterShowOnScreen()
{
    Wnd::OnAfterShowOnScreen();
    OverrolItem(-1);
}

// Of the four events, HandleEvent acts on the two scroll changes itself; the reload events go to
// the base class only. The casts give the braced list one element type, without which the loop
// would not compile.
template <class Item>
void TList<Item>::SubscribeOnEvents()
{
    Wnd::SubscribeOnEvents();
    if (UiManager* ui = UiManager::Get(); ui && GetUiHandle() != UI_HANDLE_NONE)
        for (i32 id : {i32{EV_BEFORE_RELOAD_RESOURCE}, i32{EV_AFTER_RELOAD_RESOURCE}, EV_VSCROLL_CHANGE, EV_HSCROLL_CHANGE})
            ui->SubscribeUiObjOnEvent(GetUiHandle(), id);
}

template <class Item>
bool TList<Item>::HandleEvent(const UiEvent& e)
{
    const bool handled = Wnd::HandleEvent(e);
    // The sender is not checked. A change from some other bar costs one hit test and leaves the
    // hovered item as it is unless the mouse is really over a different one.
    if (e.id == EV_VSCROLL_CHANGE || e.id == EV_HSCROLL_CHANGE) {
        RefreshOverroled();
        return true;
    }
    return handled;
}

// A child named "scroll" of the right class is adopted as the bar and takes precedence over the
// prototype. CreateScroll only makes the bar; the forced update then attaches it if it is needed
// and places it.
template <class Item>
void TList<Item>::PostLoad()
{
    Wnd::PostLoad();
    if (const Wnd* child = FindChildByName("scroll"); child && child->IsA(&ScrollWnd::s_classDesc))
        m_scroll = child->GetUiHandle();
    else if (m_scrollPrototype.CStr()[0] != '\0')
        CreateScroll();
    UpdateScroll(true);
}

// Sets m_clearing so that RemoveAllItems runs the delete callbacks and clears the records but
// leaves out notifications and layout. The items go before Wnd::Shutdown, and the flag is reset at
// the end so the list works normally if it is used again.
template <class Item>
void TList<Item>::Shutdown()
{
    m_clearing = true;
    if (UiManager* ui = UiManager::Get(); ui && m_scroll != UI_HANDLE_NONE)
        ui->RemoveUiObj(m_scroll);
    m_scroll = UI_HANDLE_NONE;
    RemoveAllItems();
    Wnd::Shutdown();
    m_clearing = false;
}

template <class Item>
void TList<Item>::GetPropertyIds(std::vector<i32>& out) const
{
    AppendPropertyIds(tlist::PROPERTIES, out);
    Wnd::GetPropertyIds(out);
}

template <class Item>
const WndPropertyRecord* TList<Item>::FindPropertyById(i32 id) const
{
    const WndPropertyRecord* r = FindPropertyRecord(tlist::PROPERTIES, id);
    return r ? r : Wnd::FindPropertyById(id);
}

template <class Item>
const WndPropertyRecord* TList<Item>::FindPropertyByName(const char* name) const
{
    const WndPropertyRecord* r = FindPropertyRecord(tlist::PROPERTIES, name);
    return r ? r : Wnd::FindPropertyByName(name);
}

// Lengths come back as stored, that is, after the scaling SetProperty applied, and the style comes
// back as text.
template <class Item>
bool TList<Item>::GetProperty(i32 id, Variant& out) const
{
    switch (id) {
    case LIST_PROP_STYLE: out.SetString(StyleToText(m_listStyle, tlist::STYLE_NAMES)); return true;
    case LIST_PROP_SPACE_BW_ITEMS: out.SetFloat(m_spaceBwItems); return true;
    case LIST_PROP_SCROLL_STEP: out.SetFloat(m_scrollStep); return true;
    case LIST_PROP_SCROLL_WHEEL_STEP: out.SetFloat(m_wheelStep); return true;
    case LIST_PROP_CLIENT_LEFT:
    case LIST_PROP_CLIENT_TOP:
    case LIST_PROP_CLIENT_RIGHT:
    // Indexing by the distance from the first id relies on the four ids being consecutive in the
    // order left, top, right, bottom. The scroll edges below follow the same rule.
    case LIST_PROP_CLIENT_BOTTOM: out.SetFloat(m_clientEdges[id - LIST_PROP_CLIENT_LEFT]); return true;
    case LIST_PROP_SPACE_CLIENT_SCROLL: out.SetFloat(m_spaceClientScroll); return true;
    case LIST_PROP_SCROLL_LEFT:
    case LIST_PROP_SCROLL_TOP:
    case LIST_PROP_SCROLL_RIGHT:
    case LIST_PROP_SCROLL_BOTTOM: out.SetFloat(m_scrollEdges[id - LIST_PROP_SCROLL_LEFT]); return true;
    case LIST_PROP_SCROLL_PROTOTYPE: out.SetString(m_scrollPrototype.CStr()); return true;
    default: return Wnd::GetProperty(id, out);
    }
}

// The style default is a number although GetProperty returns text; ParseStyleValue takes either
// form.
template <class Item>
bool TList<Item>::GetPropertyDefault(i32 id, Variant& out) const
{
    switch (id) {
    case LIST_PROP_STYLE: out.SetInt(LS_VERTICAL); return true;
    case LIST_PROP_SCROLL_PROTOTYPE: out.SetString(""); return true;
    default:
        // Covers the numeric properties with one range test, so an id placed between these two
        // limits gets a default of 0 as well.
        if (id >= LIST_PROP_SPACE_BW_ITEMS && id <= LIST_PROP_SCROLL_BOTTOM) {
            out.SetFloat(0.0f);
            return true;
        }
        return Wnd::GetPropertyDefault(id, out);
    }
}

// Stores lengths scaled from the reference size to the current one. Apart from the style, a value
// is only stored, and the layout picks it up at the next update, such as the one in PostLoad.
template <class Item>
bool TList<Item>::SetProperty(i32 id, const Variant& value, float refW, float refH)
{
    const float sx = UiScaleX(refW);
    const float sy = UiScaleY(refH);
    // Gap and steps run along the scroll axis, while the spacing between client area and bar runs
    // across it. The orientation is the one in force at this call, so a listStyle set afterwards
    // does not rescale them.
    const float along = IsVertical() ? sy : sx;
    const float across = IsVertical() ? sx : sy;
    switch (id) {
    case LIST_PROP_STYLE: SetListStyle(ParseStyleValue(value, tlist::STYLE_NAMES)); return true;
    case LIST_PROP_SPACE_BW_ITEMS: m_spaceBwItems = value.ToFloat() * along; return true;
    case LIST_PROP_SCROLL_STEP: m_scrollStep = value.ToFloat() * along; return true;
    case LIST_PROP_SCROLL_WHEEL_STEP: m_wheelStep = value.ToFloat() * along; return true;
    case LIST_PROP_CLIENT_LEFT:
    case LIST_PROP_CLIENT_RIGHT: m_clientEdges[id - LIST_PROP_CLIENT_LEFT] = value.ToFloat() * sx; return true;
    case LIST_PROP_CLIENT_TOP:
    case LIST_PROP_CLIENT_BOTTOM: m_clientEdges[id - LIST_PROP_CLIENT_LEFT] = value.ToFloat() * sy; return true;
    case LIST_PROP_SPACE_CLIENT_SCROLL: m_spaceClientScroll = value.ToFloat() * across; return true;
    case LIST_PROP_SCROLL_LEFT:
    case LIST_PROP_SCROLL_RIGHT: m_scrollEdges[id - LIST_PROP_SCROLL_LEFT] = value.ToFloat() * sx; return true;
    case LIST_PROP_SCROLL_TOP:
    case LIST_PROP_SCROLL_BOTTOM: m_scrollEdges[id - LIST_PROP_SCROLL_LEFT] = value.ToFloat() * sy; return true;
    case LIST_PROP_SCROLL_PROTOTYPE: m_scrollPrototype.Assign(value.ToString() ? value.ToString() : ""); return true;
    default: return Wnd::SetProperty(id, value, refW, refH);
    }
}

} // namespace zel

// The script methods both lists share, for a list class L (self through its descriptor).
namespace zel::tlist {

// Argument 0 is the object, so the methods' own arguments start at 1. The result can be null, and
// the wrappers below then do nothing or push a fallback such as 0, -1 or false, so a getter still
// delivers its one result.
template <class L>
L* Self(IScriptCall& c)
{
    return static_cast<L*>(c.GetObject(0, &L::s_classDesc));
}

template <class L> int RemoveItem(IScriptCall& c) { const i32 i = c.GetInt(1); if (L* l = Self<L>(c)) l->RemoveItem(i); return 0; }
template <class L> int RemoveAllItems(IScriptCall& c) { if (L* l = Self<L>(c)) l->RemoveAllItems(); return 0; }
template <class L> int GetNumItems(IScriptCall& c) { L* l = Self<L>(c); c.PushInt(l ? l->GetNumItems() : 0); return 1; }
template <class L> int GetItemData(IScriptCall& c) { const i32 i = c.GetInt(1); L* l = Self<L>(c); c.PushInt(l ? l->GetItemData(i) : 0); return 1; }
template <class L> int SetItemData(IScriptCall& c) { const i32 i = c.GetInt(1); const i32 d = c.GetInt(2); if (L* l = Self<L>(c)) l->SetItemData(i, d); return 0; }
template <class L> int GetSelectedItem(IScriptCall& c) { L* l = Self<L>(c); c.PushInt(l ? l->GetSelectedItem() : -1); return 1; }
template <class L> int SelectItem(IScriptCall& c) { const i32 i = c.GetInt(1); const i32 s = c.GetInt(2); if (L* l = Self<L>(c)) l->SelectItem(i, s); return 0; }
template <class L> int ActivateItem(IScriptCall& c) { const i32 i = c.GetInt(1); const i32 s = c.GetInt(2); if (L* l = Self<L>(c)) l->ActivateItem(i, s); return 0; }
template <class L> int GetItemAtPoint(IScriptCall& c) { const float x = c.GetFloat(1); const float y = c.GetFloat(2); L* l = Self<L>(c); c.PushInt(l ? l->GetItemAtPoint(x, y) : -1); return 1; }
template <class L> int GetOverroledItem(IScriptCall& c) { L* l = Self<L>(c); c.PushInt(l ? l->GetOverroledItem() : -1); return 1; }
template <class L> int SetListStyle(IScriptCall& c) { const u32 s = c.GetUInt(1); if (L* l = Self<L>(c)) l->SetListStyle(s); return 0; }
template <class L> int GetListStyle(IScriptCall& c) { L* l = Self<L>(c); c.PushInt(l ? static_cast<i32>(l->GetListStyle()) : 0); return 1; }
// The result passes through NormaliseListStyle, so adding LS_HORIZONTAL to a vertical list, or
// removing LS_VERTICAL from it, leaves it vertical. Turning it takes SetListStyle with
// LS_HORIZONTAL and without LS_VERTICAL.
template <class L> int AddListStyle(IScriptCall& c) { const u32 s = c.GetUInt(1); if (L* l = Self<L>(c)) l->SetListStyle(l->GetListStyle() | s); return 0; }
template <class L> int RemoveListStyle(IScriptCall& c) { const u32 s = c.GetUInt(1); if (L* l = Self<L>(c)) l->SetListStyle(l->GetListStyle() & ~s); return 0; }
template <class L> int HasListStyle(IScriptCall& c) { const u32 s = c.GetUInt(1); L* l = Self<L>(c); c.PushBool(l && (l->GetListStyle() & s) != 0); return 1; }
template <class L> int GetItemsSummarySize(IScriptCall& c) { L* l = Self<L>(c); c.PushFloat(l ? l->GetItemsSummarySize() : 0.0f); return 1; }
// One template serves four script getters: Part picks x, y, width or height as 0 to 3. A null list
// or a bad index yields the values of a default UiRect.
template <class L, int Part> int ItemRectPart(IScriptCall& c)
{
    const i32 i = c.GetInt(1);
    L* l = Self<L>(c);
    const UiRect r = l ? l->GetItemRect(i) : UiRect{};
    const float v[4] = {r.x, r.y, r.w, r.h};
    c.PushFloat(v[Part]);
    return 1;
}
// Works like ItemRectPart, on the client rectangle in the window's own frame.
template <class L, int Part> int ClientRectPart(IScriptCall& c)
{
    L* l = Self<L>(c);
    const UiRect r = l ? l->GetListClientRect() : UiRect{};
    const float v[4] = {r.x, r.y, r.w, r.h};
    c.PushFloat(v[Part]);
    return 1;
}
template <class L> int IsItemVisible(IScriptCall& c) { const i32 i = c.GetInt(1); L* l = Self<L>(c); c.PushBool(l && l->IsItemVisible(i)); return 1; }
template <class L> int GetTopItem(IScriptCall& c) { L* l = Self<L>(c); c.PushInt(l ? l->GetTopItem() : -1); return 1; }
template <class L> int SetTopItem(IScriptCall& c) { const i32 i = c.GetInt(1); if (L* l = Self<L>(c)) l->SetTopItem(i); return 0; }
template <class L> int GetSpaceBetweenItems(IScriptCall& c) { L* l = Self<L>(c); c.PushFloat(l ? l->GetSpaceBwItems() : 0.0f); return 1; }
template <class L> int SetSpaceBetweenItems(IScriptCall& c) { const float s = c.GetFloat(1); if (L* l = Self<L>(c)) l->SetSpaceBwItems(s); return 0; }
template <class L> int GetScrollPos(IScriptCall& c) { L* l = Self<L>(c); c.PushFloat(l ? l->GetScrollPos() : 0.0f); return 1; }
template <class L> int GetScrollStep(IScriptCall& c) { L* l = Self<L>(c); c.PushFloat(l ? l->GetScrollStep() : 0.0f); return 1; }
template <class L> int SetScrollStep(IScriptCall& c) { const float s = c.GetFloat(1); if (L* l = Self<L>(c)) l->SetScrollStep(s); return 0; }
template <class L> int GetScrollWheelStep(IScriptCall& c) { L* l = Self<L>(c); c.PushFloat(l ? l->GetScrollWheelStep() : 0.0f); return 1; }
template <class L> int SetScrollWheelStep(IScriptCall& c) { const float s = c.GetFloat(1); if (L* l = Self<L>(c)) l->SetScrollWheelStep(s); return 0; }
template <class L> int GetScrollHandle(IScriptCall& c) { L* l = Self<L>(c); c.PushInt(l ? l->GetScrollHandle() : -1); return 1; }
// Calls the native method and not the script override, so a script's F_MeasureItem can use it for
// the items it does not size itself.
template <class L> int MeasureItem(IScriptCall& c) { const i32 i = c.GetInt(1); L* l = Self<L>(c); c.PushFloat(l ? l->MeasureItem(i) : 0.0f); return 1; }
// Lets a script's F_DrawItem fall back on native drawing with the arguments it was given: the
// index, four floats for the full rectangle and four for its visible part. An index out of range
// is ignored without a log entry.
template <class L> int DrawItem(IScriptCall& c)
{
    const i32 i = c.GetInt(1);
    float v[8];
    for (int k = 0; k < 8; ++k)
        v[k] = c.GetFloat(2 + k);
    if (L* l = Self<L>(c); l && i >= 0 && i < l->GetNumItems())
        l->RenderItem(i, WndDrawRects{UiRect{v[0], v[1], v[2], v[3]}, UiRect{v[4], v[5], v[6], v[7]}});
    return 0;
}
template <class L> int DeleteItem(IScriptCall& c) { const i32 i = c.GetInt(1); if (L* l = Self<L>(c)) l->DeleteItem(i); return 0; }
template <class L> int RecalcLayot(IScriptCall& c) { if (L* l = Self<L>(c)) l->RecalcLayot(); return 0; }
// Posts the change event and leaves the selection alone. A script that overrides
// F_OnChangeSelectedItem calls this if the event should still go out.
template <class L> int OnChangeSelectedItem(IScriptCall& c) { const i32 n = c.GetInt(1); const i32 o = c.GetInt(2); const i32 s = c.GetInt(3); if (L* l = Self<L>(c)) l->OnChangeSelectedItem(n, o, s); return 0; }
template <class L> int OnChangeOverroledItem(IScriptCall& c) { const i32 n = c.GetInt(1); const i32 o = c.GetInt(2); const i32 s = c.GetInt(3); if (L* l = Self<L>(c)) l->OnChangeOverroledItem(n, o, s); return 0; }

} // namespace zel::tlist

// The records of the shared methods, for a method table of class L.
#define TLIST_METHOD(L, Name, Ret, Args) {#Name, &::zel::tlist::Name<L>, Ret, Args, nullptr}
// TLIST_METHOD makes both the script name and the function address from one word, so a name here
// must match a template in zel::tlist. The rectangle getters are written out because their script
// names differ from the template and they need a Part. There is no comma at the end, so the table
// using the macro has to add its own.
#define TLIST_SHARED_METHODS(L)                                                                                        \
    TLIST_METHOD(L, RemoveItem, "void", "int idx"), TLIST_METHOD(L, RemoveAllItems, "void", "void"),                  \
        TLIST_METHOD(L, GetNumItems, "int", "void"), TLIST_METHOD(L, GetItemData, "int", "int idx"),                   \
        TLIST_METHOD(L, SetItemData, "void", "int idx, int data"), TLIST_METHOD(L, GetSelectedItem, "int", "void"),    \
        TLIST_METHOD(L, SelectItem, "void", "int idx, int eventSrc"),                                                  \
        TLIST_METHOD(L, ActivateItem, "void", "int idx, int eventSrc"),                                                \
        TLIST_METHOD(L, GetItemAtPoint, "int", "float x, float y"), TLIST_METHOD(L, GetOverroledItem, "int", "void"),  \
        TLIST_METHOD(L, SetListStyle, "void", "int styles"), TLIST_METHOD(L, GetListStyle, "int", "void"),             \
        TLIST_METHOD(L, AddListStyle, "void", "int style"), TLIST_METHOD(L, RemoveListStyle, "void", "int style"),     \
        TLIST_METHOD(L, HasListStyle, "bool", "int style"), TLIST_METHOD(L, GetItemsSummarySize, "float", "void"),     \
        {"GetItemLeft", &::zel::tlist::ItemRectPart<L, 0>, "float", "int idx", nullptr},                               \
        {"GetItemTop", &::zel::tlist::ItemRectPart<L, 1>, "float", "int idx", nullptr},                                \
        {"GetItemWidth", &::zel::tlist::ItemRectPart<L, 2>, "float", "int idx", nullptr},                              \
        {"GetItemHeight", &::zel::tlist::ItemRectPart<L, 3>, "float", "int idx", nullptr},                             \
        {"GetClientLeft", &::zel::tlist::ClientRectPart<L, 0>, "float", "int idx", nullptr},                           \
        {"GetClientTop", &::zel::tlist::ClientRectPart<L, 1>, "float", "int idx", nullptr},                            \
        {"GetClientWidth", &::zel::tlist::ClientRectPart<L, 2>, "float", "int idx", nullptr},                          \
        {"GetClientHeight", &::zel::tlist::ClientRectPart<L, 3>, "float", "int idx", nullptr},                         \
        TLIST_METHOD(L, IsItemVisible, "bool", "int idx"), TLIST_METHOD(L, GetTopItem, "int", "void"),                 \
        TLIST_METHOD(L, SetTopItem, "void", "int idx"), TLIST_METHOD(L, GetSpaceBetweenItems, "float", "void"),        \
        TLIST_METHOD(L, SetSpaceBetweenItems, "void", "float space"), TLIST_METHOD(L, GetScrollPos, "float", "void"),  \
        TLIST_METHOD(L, GetScrollStep, "float", "void"), TLIST_METHOD(L, SetScrollStep, "void", "float step"),         \
        TLIST_METHOD(L, GetScrollWheelStep, "float", "void"),                                                          \
        TLIST_METHOD(L, SetScrollWheelStep, "void", "float step"), TLIST_METHOD(L, GetScrollHandle, "int", "void"),    \
        TLIST_METHOD(L, MeasureItem, "float", "int idx"),                                                              \
        TLIST_METHOD(L, DrawItem, "void", "int idx, float x0, float y0, float w, float h, float cx0, float cy0, "      \
                                          "float cw, float ch"),                                                       \
        TLIST_METHOD(L, DeleteItem, "void", "int idx"), TLIST_METHOD(L, RecalcLayot, "void", "void"),                  \
        TLIST_METHOD(L, OnChangeSelectedItem, "void", "int newIdx, int oldIdx, int eventSrc"),                         \
        TLIST_METHOD(L, OnChangeOverroledItem, "void", "int newIdx, int oldIdx, int eventSrc")
