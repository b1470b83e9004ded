// ScrollWnd: a scroll bar. It keeps a position between a minimum and a maximum and shows it
// with five children: a previous and a next button, a previous and a next page area and a
// thumb. The buttons move the position by the step, the page areas by the page, dragging
// the thumb sets it; every change is told to the parent (UI events 17 and 18).
// SliderWnd: a scroll bar that also answers the arrow and page keys and tells every
// subscriber of its changes (UI event 24).
#pragma once

#include "ui/windows/StyleText.h"
#include "ui/windows/Wnd.h"

namespace zel {

enum ScrollStyle : u32 {
    SWS_VERTICAL = 0x1,
    SWS_HORIZONTAL = 0x2,
    SWS_THUMB_RESIZABLE = 0x4,
    SWS_DISABLE_SCROLL_PREV = 0x8,
    SWS_DISABLE_SCROLL_NEXT = 0x10,
    SWS_STEPWISE_THUMB_MOVEMENT = 0x20,
};

enum ScrollPropertyId : i32 {
    SCROLL_PROP_RANGE = 33,
    SCROLL_PROP_POS = 34,
    SCROLL_PROP_STEP = 35,
    SCROLL_PROP_PAGE = 36,
    SCROLL_PROP_STYLE = 37,
    SCROLL_PROP_FIXED_THUMB = 38,
    SCROLL_PROP_MIN_THUMB = 39,
    SCROLL_PROP_ORIGIN = 40,
    SCROLL_PROP_SPACING = 41,
};

// Event sources of a scroll bar.
enum ScrollEventSource : i32 {
    SCROLL_SRC_PROGRAM = -1,
    SCROLL_SRC_H_PREV_BTN = 0,
    SCROLL_SRC_H_NEXT_BTN = 1,
    SCROLL_SRC_V_PREV_BTN = 2,
    SCROLL_SRC_V_NEXT_BTN = 3,
    SCROLL_SRC_H_PREV_PAGE = 4,
    SCROLL_SRC_H_NEXT_PAGE = 5,
    SCROLL_SRC_V_PREV_PAGE = 6,
    SCROLL_SRC_V_NEXT_PAGE = 7,
    SCROLL_SRC_THUMB = 8,
    SCROLL_SRC_SLIDER_KEY = 10,
};

constexpr i32 EV_HSCROLL_CHANGE = 17;
constexpr i32 EV_VSCROLL_CHANGE = 18;
constexpr i32 EV_SLIDER_CHANGE = 24;

// Exactly one orientation: vertical when set or when horizontal is not.
u32 NormaliseScrollStyle(u32 style);

class ScrollWnd : public Wnd {
public:
    static ClassDesc s_classDesc;
    ScrollWnd();

    void SetRange(float min, float max);
    float GetMin() const { return m_min; }
    float GetMax() const { return m_max; }
    // Clamps into the range; a change below 0.001 is none. True when p lay in the range.
    bool SetPos(float p, i32 source);
    float GetPos() const { return m_pos; }
    void SetPageSize(float page);
    float GetPageSize() const { return m_page; }
    void SetStepSize(float step) { m_step = step; }
    float GetStepSize() const { return m_step; }
    void SetScrollWndStyle(u32 style);
    u32 GetScrollWndStyle() const { return m_scrollStyle; }
    bool IsVertical() const { return (m_scrollStyle & SWS_VERTICAL) != 0; }
    i32 GetPart(i32 index) const { return m_parts[index]; }
    // The bar's length on its axis less twice the origin, never below 0.
    float GetTrack() const;
    bool IsScrollPossible() const;
    bool IsDragging() const { return m_dragging; }
    // Handles of the parts, in the order of the enum.
    enum Part : i32 { PART_BTN_PREV = 0, PART_BTN_NEXT, PART_PAGE_PREV, PART_PAGE_NEXT, PART_THUMB, PART_COUNT };

    void RecalcThumb();
    void PositionThumb();
    void LayoutPages();
    void UpdateScrollButtons();
    void ShowThumb(bool show);
    void EndDrag();
    virtual void OnPosChanged(i32 source, float oldPos, float newPos);

    void Shutdown() override;
    bool InitFromPrototype(Wnd* prototype) override;
    bool OnInput(i32 slot, const UiInputArgs& args) override;
    void SetRect(const UiRect& rect) override;
    void OnAfterHideFromScreen() override;
    void PostLoad() override;

    void GetPropertyIds(std::vector<i32>& out) const override;
    const WndPropertyRecord* FindPropertyById(i32 id) const override;
    const WndPropertyRecord* FindPropertyByName(const char* name) const override;
    bool GetProperty(i32 id, Variant& out) const override;
    bool GetPropertyDefault(i32 id, Variant& out) const override;
    bool SetProperty(i32 id, const Variant& value, float refW, float refH) override;

protected:
    Wnd* PartWnd(i32 part) const;
    // The thumb window while it is a child of the bar.
    Wnd* AttachedThumb() const;

    float m_min = 0.0f;
    float m_max = 0.0f;
    float m_pos = 0.0f;
    float m_page = 1.0f;
    float m_step = 1.0f;
    u32 m_scrollStyle = SWS_VERTICAL;
    i32 m_parts[PART_COUNT] = {UI_HANDLE_NONE, UI_HANDLE_NONE, UI_HANDLE_NONE, UI_HANDLE_NONE, UI_HANDLE_NONE};
    float m_fixedThumb = 0.0f;
    float m_minThumb = 0.0f;
    float m_origin = 0.0f;
    bool m_dragging = false;
    float m_dragOffset = 0.0f;
    i32 m_enabledPairs = 3;
    float m_spacing = 0.0f;
};

class SliderWnd : public ScrollWnd {
public:
    static ClassDesc s_classDesc;
    SliderWnd();
    bool OnInput(i32 slot, const UiInputArgs& args) override;
    void OnPosChanged(i32 source, float oldPos, float newPos) override;
};

// The scroll bar a list or a text box makes for itself from the prototype of that name,
// named "scroll". handle takes the new object (UI_HANDLE_NONE again on failure); who names
// the caller in the ERROR lines. Null without a UI manager or on failure.
ScrollWnd* CreateScrollFromPrototype(const char* who, const char* ownerName, const char* prototypeName, i32& handle);

} // namespace zel
