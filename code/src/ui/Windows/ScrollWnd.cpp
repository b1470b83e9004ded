/*
 * Runs a scroll bar built from two buttons, two page areas and a thumb, held as handles, plus a
 * slider variant that also takes keys. Mouse input, keys, scripts and properties change the
 * position through SetPos, which clamps it, moves the thumb, refreshes the buttons and reports the
 * change as a UI event. Changes of range, page, style or size go through RecalcThumb, which sizes
 * the thumb and then places it and the page areas. The thumb is a child window only while
 * scrolling is possible, so its handle is kept apart from the child list. A bar copied from a
 * prototype needs InitFromPrototype before PostLoad, which binds the parts by name.
 */
#include "ui/windows/ScrollWnd.h"

#include <cmath>
#include <cstring>

#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "script/ScriptObject.h"
#include "ui/UiManager.h"
#include "ui/windows/PropertyTable.h"

namespace zel {

namespace {

// Two positions closer than this count as equal, so float rounding neither raises change events
// nor keeps a button enabled at the end of the range.
constexpr float SCROLL_EPSILON = 0.001f;
// These bits are set and cleared as one group: enabling a pair clears all three on its windows,
// whoever set them.
constexpr u32 PAIR_DISABLED_STYLE = WS_NOT_MOUSE_REACT | WS_NOT_KB_REACT | WS_GRAYED;

// Drives lookup by id and by name. GetProperty, GetPropertyDefault and SetProperty each switch
// over the same ids, so a new property needs an entry here and a case in all three.
const WndPropertyRecord SCROLL_PROPERTIES[] = {
    {SCROLL_PROP_RANGE, "range", 1},
    {SCROLL_PROP_POS, "pos", 1},
    {SCROLL_PROP_STEP, "step", 1},
    {SCROLL_PROP_PAGE, "page", 1},
    {SCROLL_PROP_STYLE, "scrollStyle", 1},
    {SCROLL_PROP_FIXED_THUMB, "fixedThumbSize", 1},
    {SCROLL_PROP_MIN_THUMB, "minThumbSize", 1},
    {SCROLL_PROP_ORIGIN, "scrollBarOrigin", 1},
    {SCROLL_PROP_SPACING, "spacing", 1},
};

// Names that SetProperty accepts for the scroll style. The parsed bits still pass through
// NormaliseScrollStyle, so a text naming both axes ends up vertical.
const StyleName SCROLL_STYLE_NAMES[] = {
    {"SWS_VERTICAL", SWS_VERTICAL},
    {"SWS_HORIZONTAL", SWS_HORIZONTAL},
    {"SWS_THUMB_RESIZABLE", SWS_THUMB_RESIZABLE},
    {"SWS_DISABLE_SCROLL_PREV", SWS_DISABLE_SCROLL_PREV},
    {"SWS_DISABLE_SCROLL_NEXT", SWS_DISABLE_SCROLL_NEXT},
    {"SWS_STEPWISE_THUMB_MOVEMENT", SWS_STEPWISE_THUMB_MOVEMENT},
};

// Indexed by the PART_ constants: PostLoad stores the child called PART_NAMES[i] in m_parts[i], so
// the order here has to match the enum.
const char* const PART_NAMES[ScrollWnd::PART_COUNT] = {"btnPrev", "btnNext", "pagePrev", "pageNext", "thumb"};

zelUnk* CreateScroll() { return new ScrollWnd(); }
zelUnk* CreateSlider() { return new SliderWnd(); }

// The coordinate and the length of a rectangle along the bar's axis.
float& AxisPos(UiRect& r, bool vertical) { return vertical ? r.y : r.x; }
float& AxisLen(UiRect& r, bool vertical) { return vertical ? r.h : r.w; }
float AxisPos(const UiRect& r, bool vertical) { return vertical ? r.y : r.x; }
float AxisLen(const UiRect& r, bool vertical) { return vertical ? r.h : r.w; }

// Argument 0 is the object the script calls on, which is why the wrappers read their own arguments
// from 1. The result is checked for null by each wrapper.
ScrollWnd* Self(IScriptCall& c) { return static_cast<ScrollWnd*>(c.GetObject(0, &ScrollWnd::s_classDesc)); }

// Pushes exactly one value and returns 1 for it. Without an object, Empty is pushed instead, so
// the script still gets a result, and Expr is not evaluated.
#define SCROLL_GET(Name, Push, Expr, Empty)                                                                            \
    int Scroll_##Name(IScriptCall& c)                                                                                  \
    {                                                                                                                  \
        ScrollWnd* s = Self(c);                                                                                        \
        c.Push(s ? (Expr) : (Empty));                                                                                  \
        return 1;                                                                                                      \
    }
// For calls without a result: it returns 0 and pushes nothing, and without an object the statement
// is skipped. SetPos uses SCROLL_GET instead because it answers with a bool.
#define SCROLL_DO(Name, Stmt)                                                                                          \
    int Scroll_##Name(IScriptCall& c)                                                                                  \
    {                                                                                                                  \
        if (ScrollWnd* s = Self(c)) {                                                                                  \
            Stmt;                                                                                                      \
        }                                                                                                              \
        return 0;                                                                                                      \
    }

SCROLL_DO(SetRange, s->SetRange(c.GetFloat(1), c.GetFloat(2)))
SCROLL_GET(GetMin, PushFloat, s->GetMin(), 0.0f)
SCROLL_GET(GetMax, PushFloat, s->GetMax(), 0.0f)
SCROLL_GET(SetPos, PushBool, s->SetPos(c.GetFloat(1), c.GetInt(2)), false)
SCROLL_GET(GetPos, PushFloat, s->GetPos(), 0.0f)
SCROLL_DO(SetPageSize, s->SetPageSize(c.GetFloat(1)))
SCROLL_GET(GetPageSize, PushFloat, s->GetPageSize(), 0.0f)
SCROLL_DO(SetStepSize, s->SetStepSize(c.GetFloat(1)))
SCROLL_GET(GetStepSize, PushFloat, s->GetStepSize(), 0.0f)
SCROLL_DO(SetScrollWndStyle, s->SetScrollWndStyle(static_cast<u32>(c.GetInt(1))))
SCROLL_GET(GetScrollWndStyle, PushInt, static_cast<i32>(s->GetScrollWndStyle()), 0)
SCROLL_DO(AddScrollWndStyle, s->SetScrollWndStyle(s->GetScrollWndStyle() | static_cast<u32>(c.GetInt(1))))
SCROLL_DO(RemoveScrollWndStyle, s->SetScrollWndStyle(s->GetScrollWndStyle() & ~static_cast<u32>(c.GetInt(1))))
SCROLL_GET(HasScrollWndStyle, PushBool, (s->GetScrollWndStyle() & static_cast<u32>(c.GetInt(1))) != 0, false)
SCROLL_GET(GetPrevBtnHandle, PushInt, s->GetPart(ScrollWnd::PART_BTN_PREV), -1)
SCROLL_GET(GetNextBtnHandle, PushInt, s->GetPart(ScrollWnd::PART_BTN_NEXT), -1)
SCROLL_GET(GetPrevPageHandle, PushInt, s->GetPart(ScrollWnd::PART_PAGE_PREV), -1)
SCROLL_GET(GetNextPageHandle, PushInt, s->GetPart(ScrollWnd::PART_PAGE_NEXT), -1)
SCROLL_GET(GetThumbHandle, PushInt, s->GetPart(ScrollWnd::PART_THUMB), -1)

#define R(Name, Ret, Args, Doc) {#Name, &Scroll_##Name, Ret, Args, Doc}
const ScriptMethodRecord SCROLL_METHODS[] = {
    R(SetRange, "void", "float min, float max", "the range"),
    R(GetMin, "float", "void", "the minimum"),
    R(GetMax, "float", "void", "the maximum"),
    R(SetPos, "bool", "float pos, int scrollEventSrc", "the position; whether it lay in the range"),
    R(GetPos, "float", "void", "the position"),
    R(SetPageSize, "void", "float page", "the page"),
    R(GetPageSize, "float", "void", "the page"),
    R(SetStepSize, "void", "float step", "the step"),
    R(GetStepSize, "float", "void", "the step"),
    R(SetScrollWndStyle, "void", "int styles", "the style"),
    R(GetScrollWndStyle, "int", "void", "the style"),
    R(AddScrollWndStyle, "void", "int style", "adds style bits"),
    R(RemoveScrollWndStyle, "void", "int style", "removes style bits"),
    R(HasScrollWndStyle, "bool", "int style", "any of the bits is set"),
    R(GetPrevBtnHandle, "int", "void", "the previous button"),
    R(GetNextBtnHandle, "int", "void", "the next button"),
    R(GetPrevPageHandle, "int", "void", "the previous page area"),
    R(GetNextPageHandle, "int", "void", "the next page area"),
    R(GetThumbHandle, "int", "void", "the thumb"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
#undef R
#undef SCROLL_GET
#undef SCROLL_DO

bool UiEventsOn() { return UiManager::EnableStatus() != 0; }

} // namespace

// InitFromPrototype compares descriptors by address, so this object also serves as the identity of
// the exact class, apart from what IsA accepts.
ClassDesc ScrollWnd::s_classDesc = {"ScrollWnd",       sizeof(ScrollWnd), &CreateScroll, &zelUnk::Destroy,
                                    &Wnd::s_classDesc, -1, -1, 0xFFFFFFFFu, SCROLL_METHODS};
ClassDesc SliderWnd::s_classDesc = {"SliderWnd", sizeof(SliderWnd), &CreateSlider, &zelUnk::Destroy,
                                    &ScrollWnd::s_classDesc};

// Leaves exactly one axis bit set and keeps the other bits. Vertical wins when both or neither are
// given, so a style of 0 becomes SWS_VERTICAL and later code can test a single axis.
u32 NormaliseScrollStyle(u32 style)
{
    const bool vertical = (style & SWS_VERTICAL) || !(style & SWS_HORIZONTAL);
    return (style & ~(SWS_VERTICAL | SWS_HORIZONTAL)) | (vertical ? SWS_VERTICAL : SWS_HORIZONTAL);
}

// In a slider this runs first and the SliderWnd constructor then replaces the descriptor with its
// own.
ScrollWnd::ScrollWnd() { SetClassDesc(&s_classDesc); }

// Parts are stored as handles and resolved on each call, so the result can be null and has to be
// checked every time, also when there is no UI manager.
Wnd* ScrollWnd::PartWnd(i32 part) const
{
    UiManager* ui = UiManager::Get();
    return ui ? ui->GetWnd(m_parts[part]) : nullptr;
}

// A thumb can exist without being a child of the bar, because ShowThumb detaches it when there is
// nothing to scroll. Sizing, placing and dragging go through here so that they ignore a detached
// thumb.
Wnd* ScrollWnd::AttachedThumb() const
{
    Wnd* thumb = PartWnd(PART_THUMB);
    return thumb && thumb->GetParent() == this ? thumb : nullptr;
}

// The track is the bar's length less m_origin at both ends: a bar of 220 with an origin of 10 has
// a track of 200. A bar shorter than both margins gives 0 and not a negative length.
float ScrollWnd::GetTrack() const
{
    const float track = AxisLen(m_rect, IsVertical()) - 2.0f * m_origin;
    return track > 0.0f ? track : 0.0f;
}

// An inverted range is logged and collapsed to the single value max, so m_min <= m_max holds
// afterwards for ordinary numbers.
void ScrollWnd::SetRange(float min, float max)
{
    if (min > max) {
        ZEL_LOG_ERROR("ScrollWnd::SetRange error - invalid range (wndName=%s, min=%f, max=%f)", GetName(), min, max);
        min = max;
    }
    m_min = min;
    m_max = max;
    // The thumb is redone here because SetPos returns early when the old position still fits the
    // new range, and the thumb's size and place depend on the range as well.
    RecalcThumb();
    SetPos(m_pos, SCROLL_SRC_PROGRAM);
}

// The result tells whether the requested position lay in the range, not whether anything moved.
// With a range of 0 to 100, asking for 120 moves to 100 and returns false, while asking for the
// current position changes nothing and returns true.
bool ScrollWnd::SetPos(float p, i32 source)
{
    const bool inRange = m_min <= p && p <= m_max;
    // NaN passes both clamps below unchanged, since its comparisons are false, so it has to be
    // turned away before it reaches m_pos. Infinities are refused here too and do not jump to an
    // end.
    if (!std::isfinite(p))
        return false;
    if (p > m_max)
        p = m_max;
    if (p < m_min)
        p = m_min;
    if (std::fabs(p - m_pos) <= SCROLL_EPSILON)
        return inRange;
    // The old value is saved for the event. m_pos must be stored before the next calls, as
    // PositionThumb and UpdateScrollButtons read it, and the event is raised last, when the bar is
    // consistent.
    const float old = m_pos;
    m_pos = p;
    PositionThumb();
    UpdateScrollButtons();
    OnPosChanged(source, old, p);
    return inRange;
}

// The page sets the length of a resizable thumb, hence the recalculation. The position stays as it
// is.
void ScrollWnd::SetPageSize(float page)
{
    m_page = page;
    RecalcThumb();
}

void ScrollWnd::SetScrollWndStyle(u32 style)
{
    m_scrollStyle = NormaliseScrollStyle(style);
    RecalcThumb();
    UpdateScrollButtons();
}

// Updating the buttons comes first because it can attach or detach the thumb. With a detached
// thumb there is nothing to size, and ShowThumb has already laid out the page areas.
void ScrollWnd::RecalcThumb()
{
    UpdateScrollButtons();
    Wnd* thumb = AttachedThumb();
    if (!thumb)
        return;
    const bool v = IsVertical();
    const float track = GetTrack();
    float length = m_fixedThumb;
    if (m_scrollStyle & SWS_THUMB_RESIZABLE) {
        // The thumb takes the share of the track that the page has of the whole content. With a
        // range of 0 to 300, a page of 100 and a track of 200, the span is 400 and the length 100
        // * 200 / 400 = 50. An empty range or a zero span gives 0, which also avoids dividing by
        // zero.
        const float span = m_max - m_min + m_page;
        length = m_max == m_min || span == 0.0f ? 0.0f : m_page * track / span;
    }
    // The minimum is applied after the track limit and so wins over it. It still fits, because the
    // thumb is attached only when IsScrollPossible has found the track at least m_minThumb long.
    if (length > track)
        length = track;
    if (length < m_minThumb)
        length = m_minThumb;
    UiRect r = thumb->GetRect();
    AxisLen(r, v) = length;
    thumb->SetRect(r);
    PositionThumb();
}

// Maps the position onto the room the thumb leaves free. With a range of 0 to 300, position 150,
// origin 10, track 200 and a thumb of 50, t is 0.5 and the thumb starts at 10 + 0.5 * 150 = 85.
// The thumb's length must therefore be set beforehand.
void ScrollWnd::PositionThumb()
{
    Wnd* thumb = AttachedThumb();
    if (!thumb)
        return;
    const bool v = IsVertical();
    UiRect r = thumb->GetRect();
    // An empty range has no fraction to compute, so the thumb goes to the start of the track.
    const float t = m_max == m_min ? 0.0f : (m_pos - m_min) / (m_max - m_min);
    AxisPos(r, v) = m_origin + t * (GetTrack() - AxisLen(r, v));
    thumb->SetRect(r);
    LayoutPages();
}

// Fits the page areas between the buttons and the thumb. It does nothing unless both buttons and
// both areas exist, but it works without a thumb.
void ScrollWnd::LayoutPages()
{
    Wnd* btnPrev = PartWnd(PART_BTN_PREV);
    Wnd* btnNext = PartWnd(PART_BTN_NEXT);
    Wnd* pagePrev = PartWnd(PART_PAGE_PREV);
    Wnd* pageNext = PartWnd(PART_PAGE_NEXT);
    if (!btnPrev || !btnNext || !pagePrev || !pageNext)
        return;
    const bool v = IsVertical();
    // Without an attached thumb both areas meet in the middle of the track: with an origin of 10
    // and a track of 200, at 110.
    float start = m_origin + GetTrack() / 2.0f;
    float end = start;
    if (const Wnd* thumb = AttachedThumb()) {
        start = AxisPos(thumb->GetRect(), v);
        end = start + AxisLen(thumb->GetRect(), v);
    }
    UiRect r = pagePrev->GetRect();
    AxisPos(r, v) = AxisPos(btnPrev->GetRect(), v) + AxisLen(btnPrev->GetRect(), v) + m_spacing;
    pagePrev->SetRect(r);
    // The length follows from the start just set. With the previous button ending at 10, a spacing
    // of 2 and the thumb starting at 85, the area begins at 12 and is 85 - 2 - 12 = 71 long.
    AxisLen(r, v) = start - m_spacing - AxisPos(r, v);
    pagePrev->SetRect(r);
    r = pageNext->GetRect();
    AxisPos(r, v) = end + m_spacing;
    pageNext->SetRect(r);
    AxisLen(r, v) = AxisPos(btnNext->GetRect(), v) - m_spacing - AxisPos(r, v);
    pageNext->SetRect(r);
}

// Needs a track that holds the smallest thumb, a range that is not empty, and at least one enabled
// pair. The last condition reads what UpdateScrollButtons stored, so the answer can differ before
// and after that update.
bool ScrollWnd::IsScrollPossible() const
{
    return GetTrack() >= m_minThumb && std::fabs(m_max - m_min) >= SCROLL_EPSILON && m_enabledPairs != 0;
}

// Treats each button and its page area as a pair, with bit 1 for the previous side and bit 2 for
// the next. A pair is on when its style bit does not forbid it and either the position is away
// from that end or scrolling was possible by the state left from the last call. From no enabled
// pairs, position 0 in a range of 0 to 100 turns on only the next pair; a later call can then turn
// on both.
void ScrollWnd::UpdateScrollButtons()
{
    const bool possible = IsScrollPossible();
    const bool prev = !(m_scrollStyle & SWS_DISABLE_SCROLL_PREV) && (std::fabs(m_pos - m_min) > SCROLL_EPSILON || possible);
    const bool next = !(m_scrollStyle & SWS_DISABLE_SCROLL_NEXT) && (std::fabs(m_pos - m_max) > SCROLL_EPSILON || possible);
    const i32 pairs = (prev ? 1 : 0) | (next ? 2 : 0);
    const i32 members[2][2] = {{PART_BTN_PREV, PART_PAGE_PREV}, {PART_BTN_NEXT, PART_PAGE_NEXT}};
    for (i32 pair = 0; pair < 2; ++pair) {
        const i32 bit = 1 << pair;
        // Styles are written only for a pair whose state differs from the stored one, so repeated
        // calls leave the windows alone.
        if ((pairs & bit) == (m_enabledPairs & bit))
            continue;
        Wnd* a = PartWnd(members[pair][0]);
        Wnd* b = PartWnd(members[pair][1]);
        if (!a || !b)
            continue;
        const bool enabled = (pairs & bit) != 0;
        for (Wnd* w : {a, b})
            w->SetStyle(enabled ? (w->GetStyle() & ~PAIR_DISABLED_STYLE) : (w->GetStyle() | PAIR_DISABLED_STYLE));
    }
    m_enabledPairs = pairs;
    // Asked again and not taken from the value above, because m_enabledPairs has just changed and
    // is part of the answer.
    ShowThumb(IsScrollPossible());
}

// Hiding takes the thumb out of the child list but keeps the object and its handle, so that it can
// be attached again later.
void ScrollWnd::ShowThumb(bool show)
{
    Wnd* thumb = PartWnd(PART_THUMB);
    if (!thumb)
        return;
    if (show) {
        if (thumb->GetParent() != this)
            AddChild(thumb, false, true);
    } else {
        // The mouse is captured for the thumb during a drag, so the capture has to go before the
        // thumb leaves the bar.
        EndDrag();
        if (thumb->GetParent() == this)
            RemoveChild(thumb, false);
    }
    // The page areas use the thumb's edges or the middle of the track, depending on whether it is
    // attached, so they are redone after either change.
    LayoutPages();
}

// Can be called at any time: without a drag it returns at once and leaves a mouse capture held by
// others untouched.
void ScrollWnd::EndDrag()
{
    if (!m_dragging)
        return;
    m_dragging = false;
    m_dragOffset = 0.0f;
    if (UiManager* ui = UiManager::Get())
        ui->CaptureMouse(UI_HANDLE_NONE);
}

// Posts the change to the parent with the source in the first value and the pair (new, old) in the
// second. A bar without a parent has no receiver and stays silent, although its position has
// changed.
void ScrollWnd::OnPosChanged(i32 source, float oldPos, float newPos)
{
    UiManager* ui = UiManager::Get();
    if (!ui || !m_parent || !UiEventsOn())
        return;
    Variant p0;
    Variant p1;
    p0.SetInt(source);
    p1.SetPointF(newPos, oldPos);
    ui->PostUiEvent(DELIVER_NEXT_FRAME, IsVertical() ? EV_VSCROLL_CHANGE : EV_HSCROLL_CHANGE, GetUiHandle(),
                    m_parent->GetUiHandle(), p0, p1);
}

// Presses and moves return false whatever they did; the outcome shows only in the position and the
// drag state. Releases and other slots return Wnd's answer.
bool ScrollWnd::OnInput(i32 slot, const UiInputArgs& args)
{
    const bool v = IsVertical();
    switch (slot) {
    case SLOT_LBUTTON_DOWN: {
        Wnd::OnInput(slot, args);
        if (args.target == UI_HANDLE_NONE)
            return false;
        // The source code of the change combines axis and part. A horizontal bar sends 0 and 1 for
        // the buttons and 4 and 5 for the page areas, and a vertical one adds 2, so its next page
        // area sends 2 + 5 = 7.
        const i32 srcBase = v ? 2 : 0;
        if (args.target == m_parts[PART_BTN_PREV]) {
            if (std::fabs(m_pos - m_min) > SCROLL_EPSILON)
                SetPos(m_pos - m_step, srcBase);
        } else if (args.target == m_parts[PART_BTN_NEXT]) {
            if (std::fabs(m_pos - m_max) > SCROLL_EPSILON)
                SetPos(m_pos + m_step, srcBase + 1);
        } else if (args.target == m_parts[PART_PAGE_PREV]) {
            if (std::fabs(m_pos - m_min) > SCROLL_EPSILON)
                SetPos(m_pos - m_page, srcBase + 4);
        } else if (args.target == m_parts[PART_PAGE_NEXT]) {
            if (std::fabs(m_pos - m_max) > SCROLL_EPSILON)
                SetPos(m_pos + m_page, srcBase + 5);
        } else if (args.target == m_parts[PART_THUMB] && !m_dragging) {
            if (Wnd* thumb = PartWnd(PART_THUMB)) {
                m_dragging = true;
                // Remembers where on the thumb it was gripped, so that it does not jump on the
                // first move. A press at 100 on a thumb starting at 85 gives 15.
                m_dragOffset = (v ? args.y : args.x) - AxisPos(thumb->GetRect(), v);
                if (UiManager* ui = UiManager::Get())
                    ui->CaptureMouse(thumb->GetUiHandle());
            }
        }
        return false;
    }
    case SLOT_MOUSE_MOVE: {
        const Wnd* thumb = AttachedThumb();
        if (!m_dragging || !thumb || args.target != m_parts[PART_THUMB])
            return false;
        // A thumb that fills the track leaves nothing to drag along.
        const float room = GetTrack() - AxisLen(thumb->GetRect(), v);
        if (room <= SCROLL_EPSILON)
            return false;
        // The inverse of PositionThumb. With the mouse at 130, an offset of 15, an origin of 10, a
        // room of 150 and a range of 0 to 300, the position is 105 / 150 * 300 = 210, which puts
        // the thumb at 115, again 15 behind the mouse.
        float p = ((v ? args.y : args.x) - m_dragOffset - m_origin) / room * (m_max - m_min) + m_min;
        if (m_scrollStyle & SWS_STEPWISE_THUMB_MOVEMENT) {
            if (!(m_step > 0.0f))
                return false; // no step to snap to: the position stays
            // Snaps to the nearest multiple of the step, counted from zero and not from m_min.
            // With a step of 25, 210 lies between 200 and 225 and goes to 200, while the midpoint
            // 212.5 goes up. SetPos clamps the result.
            const float k = std::floor(p / m_step);
            const float lower = k * m_step;
            const float upper = (k + 1.0f) * m_step;
            p = (p - lower) < (upper - p) ? lower : upper;
        }
        SetPos(p, SCROLL_SRC_THUMB);
        return false;
    }
    case SLOT_LBUTTON_UP:
        if (m_dragging && args.target == m_parts[PART_THUMB])
            EndDrag();
        return Wnd::OnInput(slot, args);
    default: return Wnd::OnInput(slot, args);
    }
}

// The old length is read before the base call overwrites m_rect. The next button moves by the
// difference and so keeps its distance from the far end: growing from 220 to 260 shifts it from
// 210 to 250.
void ScrollWnd::SetRect(const UiRect& rect)
{
    const bool v = IsVertical();
    const float oldLen = AxisLen(m_rect, v);
    Wnd::SetRect(rect);
    const float d = AxisLen(m_rect, v) - oldLen;
    if (d != 0.0f) {
        if (Wnd* next = PartWnd(PART_BTN_NEXT)) {
            UiRect r = next->GetRect();
            AxisPos(r, v) += d;
            next->SetRect(r);
        }
        if (Wnd* page = PartWnd(PART_PAGE_NEXT)) {
            UiRect r = page->GetRect();
            AxisLen(r, v) += d;
            page->SetRect(r);
        }
    }
    // The track has changed, so whether scrolling is possible and the thumb's size and place are
    // worked out again, which also lays out the page areas if all of them exist.
    UpdateScrollButtons();
    RecalcThumb();
}

// A bar hidden in the middle of a drag would otherwise keep the mouse captured.
void ScrollWnd::OnAfterHideFromScreen()
{
    EndDrag();
    Wnd::OnAfterHideFromScreen();
}

void ScrollWnd::PostLoad()
{
    Wnd::PostLoad();
    for (i32 part = 0; part < PART_COUNT; ++part) {
        // A thumb handle that is already set, as after InitFromPrototype, is kept: that thumb may
        // not be a child yet, and the search by name would replace its handle with none.
        if (part == PART_THUMB && m_parts[PART_THUMB] != UI_HANDLE_NONE)
            continue;
        const Wnd* child = FindChildByName(PART_NAMES[part]);
        m_parts[part] = child ? child->GetUiHandle() : UI_HANDLE_NONE;
    }
    RecalcThumb();
    UpdateScrollButtons();
}

void ScrollWnd::Shutdown()
{
    EndDrag();
    UiManager* ui = UiManager::Get();
    // The thumb is removed by its handle, because a detached one is not among the bar's children.
    // The handle is then cleared, so a second call does not remove it again.
    if (ui && m_parts[PART_THUMB] != UI_HANDLE_NONE)
        ui->RemoveUiObj(m_parts[PART_THUMB]);
    m_parts[PART_THUMB] = UI_HANDLE_NONE;
    Wnd::Shutdown();
}

// Beyond the base copy, this gives the new bar a thumb of its own, built from the prototype's. It
// returns false for a null or foreign prototype, or when that copy fails.
bool ScrollWnd::InitFromPrototype(Wnd* prototype)
{
    MemoryTagScope tag("UI/ScrollWnd");
    if (!prototype) {
        ZEL_LOG_ERROR("ScrollWnd: Error init from prototype - invalid prototype (wndId=%d, wndName=%s )", GetUiHandle(),
                      GetName());
        return false;
    }
    if (!prototype->IsA(&s_classDesc)) {
        ZEL_LOG_ERROR("ScrollWnd: Error init from prototype - invalid class of prototype (wndId=%d, wndName=%s, "
                      "prototype class=%s",
                      GetUiHandle(), GetName(), prototype->GetClassDesc() ? prototype->GetClassDesc()->name : "");
        return false;
    }
    if (!Wnd::InitFromPrototype(prototype))
        return false;
    const auto* source = static_cast<const ScrollWnd*>(prototype);
    // The thumb is copied only from a prototype that is exactly a ScrollWnd and has a thumb, and
    // only while this bar has none. Otherwise the base copy is enough, and that counts as success.
    if (prototype->GetClassDesc() != &s_classDesc || m_parts[PART_THUMB] != UI_HANDLE_NONE ||
        source->m_parts[PART_THUMB] == UI_HANDLE_NONE)
        return true;
    UiManager* ui = UiManager::Get();
    Wnd* theirs = ui ? ui->GetWnd(source->m_parts[PART_THUMB]) : nullptr;
    if (!theirs || !theirs->GetClassDesc()) {
        ZEL_LOG_ERROR("ScrollWnd::InitFromPrototype error - cannot find thumb by handle (wndId=%d, wndName=%s, "
                      "prototypeName=%s)",
                      GetUiHandle(), GetName(), prototype->GetName());
        return false;
    }
    // The UI manager is known to exist here, since the prototype's thumb was found through it. The
    // copy is created with the class of that thumb.
    const i32 h = ui->CreateUiObj(theirs->GetClassDesc()->name, true, UI_HANDLE_NONE);
    Wnd* thumb = ui->GetWnd(h);
    if (!thumb || !thumb->InitFromPrototype(theirs)) {
        ZEL_LOG_ERROR("ScrollWnd::InitFromPrototype error - fail to init thumb from prototype (wndId=%d, wndName=%s, "
                      "prototypeName=%s, thumbPrototypeName=%s)",
                      GetUiHandle(), GetName(), prototype->GetName(), theirs->GetName());
        // The half-built thumb is removed again, so that a failure leaves neither an object nor a
        // handle behind.
        ui->RemoveUiObj(h);
        m_parts[PART_THUMB] = UI_HANDLE_NONE;
        return false;
    }
    // Only the handle is stored here. The thumb becomes a child when a later UpdateScrollButtons
    // finds that scrolling is possible.
    thumb->SetName("thumb");
    m_parts[PART_THUMB] = h;
    return true;
}

void ScrollWnd::GetPropertyIds(std::vector<i32>& out) const
{
    AppendPropertyIds(SCROLL_PROPERTIES, out);
    Wnd::GetPropertyIds(out);
}

// The bar's own table is searched first and Wnd's after it, so an own entry would hide a base
// entry with the same id. The lookup by name works alike.
const WndPropertyRecord* ScrollWnd::FindPropertyById(i32 id) const
{
    const WndPropertyRecord* r = FindPropertyRecord(SCROLL_PROPERTIES, id);
    return r ? r : Wnd::FindPropertyById(id);
}

const WndPropertyRecord* ScrollWnd::FindPropertyByName(const char* name) const
{
    const WndPropertyRecord* r = FindPropertyRecord(SCROLL_PROPERTIES, name);
    return r ? r : Wnd::FindPropertyByName(name);
}

// Returns the stored values, which SetProperty has already scaled, and not the numbers it was
// given.
bool ScrollWnd::GetProperty(i32 id, Variant& out) const
{
    switch (id) {
    case SCROLL_PROP_RANGE: out.SetVec2(m_min, m_max); return true;
    case SCROLL_PROP_POS: out.SetFloat(m_pos); return true;
    case SCROLL_PROP_STEP: out.SetFloat(m_step); return true;
    case SCROLL_PROP_PAGE: out.SetFloat(m_page); return true;
    case SCROLL_PROP_STYLE: out.SetInt(static_cast<i32>(m_scrollStyle)); return true;
    case SCROLL_PROP_FIXED_THUMB: out.SetFloat(m_fixedThumb); return true;
    case SCROLL_PROP_MIN_THUMB: out.SetFloat(m_minThumb); return true;
    case SCROLL_PROP_ORIGIN: out.SetFloat(m_origin); return true;
    case SCROLL_PROP_SPACING: out.SetFloat(m_spacing); return true;
    default: return Wnd::GetProperty(id, out);
    }
}

bool ScrollWnd::GetPropertyDefault(i32 id, Variant& out) const
{
    switch (id) {
    case SCROLL_PROP_RANGE: out.SetVec2(0.0f, 0.0f); return true;
    case SCROLL_PROP_STYLE: out.SetInt(SWS_VERTICAL); return true;
    case SCROLL_PROP_POS:
    case SCROLL_PROP_STEP:
    case SCROLL_PROP_PAGE:
    case SCROLL_PROP_FIXED_THUMB:
    case SCROLL_PROP_MIN_THUMB:
    case SCROLL_PROP_ORIGIN:
    case SCROLL_PROP_SPACING: out.SetFloat(0.0f); return true;
    default: return Wnd::GetPropertyDefault(id, out);
    }
}

// Lengths are scaled by the axis in force at the time of the call, so changing the style later
// does not rescale values already stored. SetPos clamps to the current range, so a position set
// ahead of its range is cut to the old one.
bool ScrollWnd::SetProperty(i32 id, const Variant& value, float refW, float refH)
{
    const float scale = IsVertical() ? UiScaleY(refH) : UiScaleX(refW);
    switch (id) {
    case SCROLL_PROP_RANGE: {
        float r[2];
        ReadFloats2(value, r);
        SetRange(r[0] * scale, r[1] * scale);
        return true;
    }
    case SCROLL_PROP_POS: SetPos(value.ToFloat() * scale, SCROLL_SRC_PROGRAM); return true;
    case SCROLL_PROP_STEP: m_step = value.ToFloat() * scale; return true;
    case SCROLL_PROP_PAGE: SetPageSize(value.ToFloat() * scale); return true;
    case SCROLL_PROP_STYLE: SetScrollWndStyle(ParseStyleValue(value, SCROLL_STYLE_NAMES)); return true;
    case SCROLL_PROP_FIXED_THUMB:
        m_fixedThumb = value.ToFloat() * scale;
        RecalcThumb();
        return true;
    case SCROLL_PROP_MIN_THUMB:
        m_minThumb = value.ToFloat() * scale;
        RecalcThumb();
        return true;
    case SCROLL_PROP_ORIGIN:
        m_origin = value.ToFloat() * scale;
        RecalcThumb();
        return true;
    // Spacing affects only the page areas, so the thumb needs no recalculation.
    case SCROLL_PROP_SPACING:
        m_spacing = value.ToFloat() * scale;
        LayoutPages();
        return true;
    default: return Wnd::SetProperty(id, value, refW, refH);
    }
}

// ---------------------------------------------------------------------------------------

SliderWnd::SliderWnd() { SetClassDesc(&s_classDesc); }

// Adds keys to the mouse handling: 33 and 34 move by a page, 37 to 40 by a step, the lower code of
// each group going towards the minimum. No check for the ends is needed, as SetPos clamps and
// ignores a move of nothing.
bool SliderWnd::OnInput(i32 slot, const UiInputArgs& args)
{
    if (slot != SLOT_KEY_DOWN)
        return ScrollWnd::OnInput(slot, args);
    Wnd::OnInput(slot, args);
    switch (args.key) {
    case 33: SetPos(m_pos - m_page, SCROLL_SRC_SLIDER_KEY); break;
    case 34: SetPos(m_pos + m_page, SCROLL_SRC_SLIDER_KEY); break;
    case 37:
    case 38: SetPos(m_pos - m_step, SCROLL_SRC_SLIDER_KEY); break;
    case 39:
    case 40: SetPos(m_pos + m_step, SCROLL_SRC_SLIDER_KEY); break;
    default: break;
    }
    return false;
}

// Unlike the scroll bar's version, this one needs no parent and posts its own event id without a
// target handle. The values are laid out the same way.
void SliderWnd::OnPosChanged(i32 source, float oldPos, float newPos)
{
    UiManager* ui = UiManager::Get();
    if (!ui || !UiEventsOn())
        return;
    Variant p0;
    Variant p1;
    p0.SetInt(source);
    p1.SetPointF(newPos, oldPos);
    ui->PostUiEvent(DELIVER_NEXT_FRAME, EV_SLIDER_CHANGE, GetUiHandle(), UI_HANDLE_NONE, p0, p1);
}

// Builds a bar for another window and returns it with its handle, not yet attached to a parent. If
// the UI manager or prototype is missing, handle keeps its old value; a failure after creation
// removes the object and sets handle to none. The names passed in serve the log, apart from
// prototypeName, which is also looked up.
ScrollWnd* CreateScrollFromPrototype(const char* who, const char* ownerName, const char* prototypeName, i32& handle)
{
    UiManager* ui = UiManager::Get();
    if (!ui)
        return nullptr;
    Wnd* prototype = ui->GetWnd(ui->GetPrototypeByName(prototypeName));
    if (!prototype || !prototype->IsA(&ScrollWnd::s_classDesc)) {
        ZEL_LOG_ERROR("%s::CreateScroll error - cannot find prototype for scroll (wndName=%s, scrollPrototypeName=%s)",
                      who, ownerName, prototypeName);
        return nullptr;
    }
    handle = ui->CreateUiObj("ScrollWnd", true, UI_HANDLE_NONE);
    ScrollWnd* s = DynamicCast<ScrollWnd>(ui->GetUiObj(handle));
    if (!s) {
        ZEL_LOG_ERROR("%s::CreateScroll error - cannot create scroll (wndName=%s)", who, ownerName);
        ui->RemoveUiObj(handle);
        handle = UI_HANDLE_NONE;
        return nullptr;
    }
    if (!s->InitFromPrototype(prototype)) {
        ZEL_LOG_ERROR("%s::CreateScroll error - fail to init scroll from prototype (wndName=%s, "
                      "scrollPrototypeName=%s)",
                      who, ownerName, prototypeName);
        ui->RemoveUiObj(handle);
        handle = UI_HANDLE_NONE;
        return nullptr;
    }
    // This has to follow InitFromPrototype, as PostLoad searches the children and keeps the copied
    // thumb. The native version runs only when no script override has taken the call.
    if (!s->RunScriptOverride(F_PostLoad, nullptr, {}))
        s->PostLoad();
    s->SetName("scroll");
    return s;
}

} // namespace zel
