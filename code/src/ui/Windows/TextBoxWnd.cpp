/*
 * Shows one text layer through a client rectangle and scrolls it vertically with a ScrollWnd that
 * is attached or detached as the text requires. RecalcLayot is the hub: it measures the text with
 * and without room for the bar, lets UpdateScrollRange decide whether the bar is used, then stores
 * the resulting rectangle in m_client. Scroll events and PlaceTextLayer shift the layer by the
 * bar's position, and DrawLayer clips it to m_client. The bar is held by handle, so it can exist
 * without being a child. Scripts and the property system reach the same state through the tables
 * at the top, and PostLoad must run after the properties are set.
 */
#include "ui/windows/TextBoxWnd.h"

#include <cfloat>
#include <cmath>

#include "kernel/Log.h"
#include "rendersystem/FontManager.h"
#include "script/ScriptObject.h"
#include "ui/UiEvent.h"
#include "ui/UiManager.h"
#include "ui/windows/PropertyTable.h"
#include "ui/windows/ScrollWnd.h"

namespace zel {

namespace {

// A row gives a property its id and its name for lookups. The value itself is handled in the
// switches of GetProperty, GetPropertyDefault and SetProperty, so a new property needs a row here
// and handling in those three.
const WndPropertyRecord TB_PROPERTIES[] = {
    {TB_PROP_STYLE, "textBoxStyle", 1},
    {TB_PROP_TEXT_LAYER, "textLayer", 1},
    {TB_PROP_CLIENT_LEFT, "clientLeft", 1},
    {TB_PROP_CLIENT_TOP, "clientTop", 1},
    {TB_PROP_CLIENT_RIGHT, "clientRight", 1},
    {TB_PROP_CLIENT_BOTTOM, "clientBottom", 1},
    {TB_PROP_SPACE_CLIENT_SCROLL, "spaceBwClientAndScroll", 1},
    {TB_PROP_SCROLL_TOP, "scrollTop", 1},
    {TB_PROP_SCROLL_RIGHT, "scrollRight", 1},
    {TB_PROP_SCROLL_BOTTOM, "scrollBottom", 1},
    {TB_PROP_SCROLL_PROTOTYPE, "scrollPrototype", 1},
    {TB_PROP_SCROLL_STEP, "scrollStep", 1},
    {TB_PROP_SCROLL_WHEEL_STEP, "scrollWheelStep", 1},
};

// Used in both directions: GetProperty turns the bits into text with it and SetProperty parses
// them back.
const StyleName TB_STYLE_NAMES[] = {{"TBS_HIDE_SCROLLBAR_WHEN_NO_SCROLL", TBS_HIDE_SCROLLBAR_WHEN_NO_SCROLL}};

zelUnk* CreateTextBox() { return new TextBoxWnd(); }

// Argument 0 of a script call is the text box itself, so a method's own arguments start at index
// 1. Callers test the result for null before using it.
TextBoxWnd* Self(IScriptCall& c) { return static_cast<TextBoxWnd*>(c.GetObject(0, &TextBoxWnd::s_classDesc)); }

// Expr is evaluated only when the object resolves, so it may use t freely, and also c, as
// HasTextBoxStyle does to read its argument. Otherwise Empty is pushed, which means the script
// receives one value in both cases.
#define TB_GET(Name, Push, Expr, Empty)                                                                                \
    int Tb_##Name(IScriptCall& c)                                                                                      \
    {                                                                                                                  \
        TextBoxWnd* t = Self(c);                                                                                       \
        c.Push(t ? (Expr) : (Empty));                                                                                  \
        return 1;                                                                                                      \
    }
// Stmt is skipped without an error when the object does not resolve. The returned 0 tells the
// script side that no value was pushed.
#define TB_DO(Name, Stmt)                                                                                              \
    int Tb_##Name(IScriptCall& c)                                                                                      \
    {                                                                                                                  \
        if (TextBoxWnd* t = Self(c)) {                                                                                 \
            Stmt;                                                                                                      \
        }                                                                                                              \
        return 0;                                                                                                      \
    }

// Written out by hand because TB_GET pushes a value in every case, while this one has to return no
// value when there is no text.
int Tb_GetScrollText(IScriptCall& c)
{
    TextBoxWnd* t = Self(c);
    const char* text = t ? t->GetScrollText() : nullptr;
    if (!text)
        return 0;
    c.PushString(text);
    return 1;
}
TB_DO(SetScrollText, t->SetScrollText(c.GetString(1)))
TB_GET(GetScrollTextLayerIdx, PushInt, t->GetTextLayerIndex(), -1)
TB_GET(GetTextBoxStyle, PushInt, static_cast<i32>(t->GetTextBoxStyle()), 0)
TB_DO(SetTextBoxStyle, t->SetTextBoxStyle(static_cast<u32>(c.GetInt(1))))
TB_DO(AddTextBoxStyle, t->SetTextBoxStyle(t->GetTextBoxStyle() | static_cast<u32>(c.GetInt(1))))
TB_DO(RemoveTextBoxStyle, t->SetTextBoxStyle(t->GetTextBoxStyle() & ~static_cast<u32>(c.GetInt(1))))
TB_GET(HasTextBoxStyle, PushBool, (t->GetTextBoxStyle() & static_cast<u32>(c.GetInt(1))) != 0, false)
TB_GET(GetScrollHandle, PushInt, t->GetScrollHandle(), -1)
TB_GET(GetClientLeft, PushFloat, t->GetClientRect().x, 0.0f)
TB_GET(GetClientTop, PushFloat, t->GetClientRect().y, 0.0f)
TB_GET(GetClientWidth, PushFloat, t->GetClientRect().w, 0.0f)
TB_GET(GetClientHeight, PushFloat, t->GetClientRect().h, 0.0f)
TB_DO(RecalcLayot, t->RecalcLayot())
TB_GET(GetScrollPos, PushFloat, t->GetScrollPos(), 0.0f)
TB_GET(GetScrollStep, PushFloat, t->GetScrollStep(), 0.0f)
TB_DO(SetScrollStep, t->SetScrollStep(c.GetFloat(1)))
TB_GET(GetScrollWheelStep, PushFloat, t->GetScrollWheelStep(), 0.0f)
TB_DO(SetScrollWheelStep, t->SetScrollWheelStep(c.GetFloat(1)))

#define R(Name, Ret, Args, Doc) {#Name, &Tb_##Name, Ret, Args, Doc}
const ScriptMethodRecord TB_METHODS[] = {
    R(GetScrollText, "const char*", "void", "the text, nil without a text layer"),
    R(SetScrollText, "void", "const char* text", "sets the text and lays the box out"),
    R(GetScrollTextLayerIdx, "int", "void", "the text layer"),
    R(GetTextBoxStyle, "int", "void", "the style"),
    R(SetTextBoxStyle, "void", "int style", "the style"),
    R(AddTextBoxStyle, "void", "int style", "adds style bits"),
    R(RemoveTextBoxStyle, "void", "int style", "removes style bits"),
    R(HasTextBoxStyle, "bool", "int style", "any of the bits is set"),
    R(GetScrollHandle, "int", "void", "the scroll bar"),
    R(GetClientLeft, "float", "int idx", "the client rectangle's x"),
    R(GetClientTop, "float", "int idx", "the client rectangle's y"),
    R(GetClientWidth, "float", "int idx", "the client rectangle's width"),
    R(GetClientHeight, "float", "int idx", "the client rectangle's height"),
    R(RecalcLayot, "void", "void", "lays the box out again"),
    R(GetScrollPos, "float", "void", "the scroll position"),
    R(GetScrollStep, "float", "void", "the buttons' step"),
    R(SetScrollStep, "void", "float step", "the buttons' step"),
    R(GetScrollWheelStep, "float", "void", "pixels per wheel tick"),
    R(SetScrollWheelStep, "void", "float step", "pixels per wheel tick"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
#undef R
#undef TB_GET
#undef TB_DO

} // namespace

// Joins the factory, the base descriptor and the script method table. The constructor puts this
// descriptor on each instance, and Self passes it along when it resolves a script object.
ClassDesc TextBoxWnd::s_classDesc = {"TextBoxWnd",      sizeof(TextBoxWnd), &CreateTextBox, &zelUnk::Destroy,
                                     &Wnd::s_classDesc, -1, -1, 0xFFFFFFFFu, TB_METHODS};

TextBoxWnd::TextBoxWnd() { SetClassDesc(&s_classDesc); }

// Tells two empty cases apart: null means that no text layer is configured, while an empty string
// means that the configured index has no text layer behind it.
const char* TextBoxWnd::GetScrollText() const
{
    if (m_textLayer == -1)
        return nullptr;
    const auto* l = static_cast<const TextLayer*>(GetLayer(LAYER_TEXT, m_textLayer, 0));
    return l ? l->GetText() : "";
}

// Does nothing while the layer index is -1, and null text clears the layer. The layout has to
// follow because new text changes the measured height and with it the need for a bar.
void TextBoxWnd::SetScrollText(const char* text)
{
    if (m_textLayer == -1)
        return;
    SetText(text ? text : "", m_textLayer, 0);
    RecalcLayot();
}

void TextBoxWnd::SetTextBoxStyle(u32 style)
{
    // XOR leaves the bits that differ. Going from 0 to the hide bit gives a nonzero result and a
    // new layout; a change in other bits is stored without one, since the layout reads no other
    // style bit.
    const bool changed = ((style ^ m_tbStyle) & TBS_HIDE_SCROLLBAR_WHEN_NO_SCROLL) != 0;
    m_tbStyle = style;
    if (changed)
        RecalcLayot();
}

// Looks the handle up afresh on each call instead of keeping a pointer. The bar returned may be
// detached at the moment; code that needs it visible in this box uses AttachedScroll.
ScrollWnd* TextBoxWnd::Scroll() const
{
    UiManager* ui = UiManager::Get();
    return ui ? DynamicCast<ScrollWnd>(ui->GetUiObj(m_scroll)) : nullptr;
}

// A bar taken out by UpdateScrollRange still resolves through its handle, so the parent check is
// what tells a bar in use from one that is parked.
ScrollWnd* TextBoxWnd::AttachedScroll() const
{
    ScrollWnd* s = Scroll();
    return s && s->GetParent() == this ? s : nullptr;
}

// A detached bar counts as position 0, which puts the text back at the top of the client rectangle
// whatever position the bar last had.
float TextBoxWnd::GetScrollPos() const
{
    const ScrollWnd* s = AttachedScroll();
    return s ? s->GetPos() : 0.0f;
}

void TextBoxWnd::SetScrollStep(float step)
{
    m_scrollStep = step;
    if (ScrollWnd* s = AttachedScroll())
        s->SetStepSize(step);
}

float TextBoxWnd::SymbolHeight() const
{
    const auto* l = m_textLayer >= 0 ? static_cast<const TextLayer*>(GetLayer(LAYER_TEXT, m_textLayer, 0)) : nullptr;
    rend::FontManager* fonts = rend::FontManager::Get();
    return l && fonts ? fonts->GetFontSymbolHeight(l->GetFont()) : 0.0f;
}

// Result is relative to the window, with m_clientEdges ordered left, top, right, bottom. With the
// bar, the right edge is replaced by gap, bar width and scrollRight. For a width of 300, left and
// right edges of 10, gap 4, bar 16 and scrollRight 6, the client is 280 wide without the bar and
// 264 with it.
UiRect TextBoxWnd::ClientRect(bool withScroll) const
{
    const float W = m_rect.w;
    const float H = m_rect.h;
    const float left = m_clientEdges[0];
    const float top = m_clientEdges[1];
    if (!withScroll)
        return UiRect{left, top, W - left - m_clientEdges[2], H - top - m_clientEdges[3]};
    const ScrollWnd* s = Scroll();
    // The width cannot be worked out without a bar to measure, so the result is an empty
    // rectangle.
    if (!s)
        return UiRect{};
    return UiRect{left, top, W - left - m_spaceClientScroll - s->GetRect().w - m_scrollRight, H - top - m_clientEdges[3]};
}

float TextBoxWnd::TextHeight(const UiRect& r) const
{
    if (m_textLayer < 0 || m_textLayer >= GetNumLayers())
        return 0.0f;
    const auto* l = static_cast<const TextLayer*>(GetLayer(LAYER_TEXT, m_textLayer, 0));
    rend::FontManager* fonts = rend::FontManager::Get();
    if (!l || !fonts)
        return 0.0f;
    rend::TextRect area;
    area.width = r.w;
    // Only the width limits the text, so wrapped lines report their full height even when they run
    // far past the client rectangle.
    area.height = FLT_MAX;
    rend::TextRect box;
    fonts->MeasureText(box, l->GetText(), l->GetFont(), area, static_cast<i32>(l->GetTextFormatFlags()), nullptr,
                       l->GetCharSpacing(), l->GetWordSpacing(), l->GetLineSpacing());
    return box.height;
}

// Once a handle is stored, the prototype is not used again, so repeated layouts share one bar. If
// that handle no longer resolves, the result is null and not a new bar.
ScrollWnd* TextBoxWnd::CreateScroll()
{
    if (m_scroll != UI_HANDLE_NONE)
        return Scroll();
    return CreateScrollFromPrototype("TextBoxWnd", GetName(), m_scrollPrototype.CStr(), m_scroll);
}

// Makes sure that the bar exists and is a child of this box. It runs on each layout that wants a
// bar, hence the parent test before AddChild, which keeps an attached bar from being added twice.
bool TextBoxWnd::AddScroll()
{
    if (m_textLayer < 0 || m_textLayer >= GetNumLayers())
        return false;
    ScrollWnd* s = CreateScroll();
    if (!s) {
        ZEL_LOG_ERROR("TextBoxWnd::AddScroll error - fail to create scroll (wndName=%s)", GetName());
        return false;
    }
    if (s->GetParent() != this && !AddChild(s, false, true)) {
        ZEL_LOG_ERROR("TextBoxWnd::AddScroll error - fail to add scroll (wndName=%s, scrollName=%s)", GetName(),
                      s->GetName());
        return false;
    }
    s->SetStepSize(SymbolHeight());
    return true;
}

// Takes the text height measured beside the bar (h1) and without it (h0), and returns true when
// the layout should use the bar. With a height of 120 and edges of 10 and 10 the view is 100; h1
// of 250 gives a range of 0 to 150.
bool TextBoxWnd::UpdateScrollRange(float h1, float h0)
{
    const bool hide = (m_tbStyle & TBS_HIDE_SCROLLBAR_WHEN_NO_SCROLL) != 0;
    const float view = m_rect.h - m_clientEdges[1] - m_clientEdges[3];
    float extra = 0.0f;
    // The h0 test keeps the bar from causing its own need: with a view of 100, text of 95 that
    // wraps to 110 beside the bar still counts as fitting when the hide style is set. The 0.001
    // margin absorbs float rounding.
    if (!(view <= 0.0f || (hide && h0 <= view + 0.001f) || h1 <= view + 0.001f))
        extra = h1 - view;
    // Without the hide style this branch is skipped, so text that fits keeps its bar with a range
    // of 0 to 0.
    if (hide && std::fabs(extra) <= 0.001f) {
        // Only detaches the bar. m_scroll keeps its handle, so AddScroll can attach the same one
        // again once the text grows.
        if (ScrollWnd* s = AttachedScroll())
            RemoveChild(s, false);
        return false;
    }
    if (!AddScroll())
        return false;
    ScrollWnd* s = Scroll();
    if (!s)
        return false;
    s->SetRange(0.0f, extra);
    return true;
}

void TextBoxWnd::PlaceTextLayer(float textHeight)
{
    if (m_textLayer < 0 || m_textLayer >= GetNumLayers())
        return;
    // Scrolling moves the layer up: a client y of 10 at position 30 puts the layer at -20. Text
    // shorter than the client still gets a layer of the client's full height.
    SetLayerRect(UiRect{m_client.x, m_client.y - GetScrollPos(), m_client.w, std::max(textHeight, m_client.h)},
                 m_textLayer, 0);
}

// Reads m_rect, the edges and the bar's width, so it must run again after a change to one of them.
// Both candidate rectangles are measured before the choice because the narrower one can wrap the
// text into more lines.
void TextBoxWnd::RecalcLayot()
{
    const bool hide = (m_tbStyle & TBS_HIDE_SCROLLBAR_WHEN_NO_SCROLL) != 0;
    const UiRect r1 = ClientRect(true);
    // Without the hide style both candidates are the same, and the second measurement is saved.
    const UiRect r0 = hide ? ClientRect(false) : r1;
    const float h1 = TextHeight(r1);
    const float h0 = hide ? TextHeight(r0) : h1;
    float height = h0;
    if (UpdateScrollRange(h1, h0)) {
        if (ScrollWnd* s = Scroll()) {
            const UiRect sr = s->GetRect();
            // Pins the bar to the right side and keeps its own width. In a 300 by 120 box with a
            // 16 wide bar, scrollRight 6, and top and bottom margins of 5, it lands at x 278, y 5
            // with a height of 110.
            s->SetRect(UiRect{m_rect.w - m_scrollRight - sr.w, m_scrollTop, sr.w, m_rect.h - m_scrollTop - m_scrollBottom});
            s->SetPageSize(m_rect.h - m_clientEdges[1] - m_clientEdges[3]);
        }
        m_client = r1;
        height = h1;
    } else {
        m_client = r0;
    }
    // Comes last because it reads m_client and the scroll position, which the steps above may have
    // changed.
    PlaceTextLayer(height);
}

void TextBoxWnd::Shutdown()
{
    // The bar is removed explicitly because it may be detached, and then it is not among this
    // window's children. This happens before the base shuts down, while the handle is still known.
    if (UiManager* ui = UiManager::Get(); ui && m_scroll != UI_HANDLE_NONE)
        ui->RemoveUiObj(m_scroll);
    m_scroll = UI_HANDLE_NONE;
    Wnd::Shutdown();
}

bool TextBoxWnd::OnInput(i32 slot, const UiInputArgs& args)
{
    if (slot == SLOT_MOUSE_WHEEL) {
        // Subtracting makes positive ticks scroll towards the top: at position 50 with a wheel
        // step of 20, a key of 1 leads to 30. With no bar attached the wheel moves nothing, and
        // the slot returns false either way.
        if (ScrollWnd* s = AttachedScroll())
            s->SetPos(s->GetPos() - static_cast<float>(args.key) * m_wheelStep, -1);
        return false;
    }
    return Wnd::OnInput(slot, args);
}

void TextBoxWnd::DrawLayer(const WndDrawRects& rects, WndLayer* layer, i32 index)
{
    // The test for a negative index matters because m_textLayer is -1 when unset, and a plain
    // comparison would then take index -1 for the text layer.
    if (index < 0 || index != m_textLayer) {
        Wnd::DrawLayer(rects, layer, index);
        return;
    }
    WndDrawRects clipped = rects;
    // m_client is relative to the window, so the window's screen position is added before
    // intersecting it with the incoming clip. The clip is what hides scrolled lines, as the layer
    // itself can reach beyond the client on both ends.
    const UiRect client{rects.screen.x + m_client.x, rects.screen.y + m_client.y, m_client.w, m_client.h};
    clipped.clip = IntersectUiRects(rects.clip, client);
    if (clipped.clip.w <= 0.0f || clipped.clip.h <= 0.0f)
        return;
    Wnd::DrawLayer(clipped, layer, index);
}

void TextBoxWnd::SetRect(const UiRect& rect)
{
    // The base goes first because the layout works from m_rect.
    Wnd::SetRect(rect);
    RecalcLayot();
}

void TextBoxWnd::PostLoad()
{
    Wnd::PostLoad();
    if (m_textLayer != -1) {
        const float symbol = SymbolHeight();
        // A step of 0 means unset and becomes the symbol height of the layer's font, about one
        // line of text. Steps given as properties are kept.
        if (m_scrollStep == 0.0f)
            m_scrollStep = symbol;
        if (m_wheelStep == 0.0f)
            m_wheelStep = symbol;
    }
    // A child named "scroll" is adopted only if it really is a ScrollWnd; otherwise one is made
    // from the prototype. This has to precede the layout, which needs the bar's width.
    if (const Wnd* child = FindChildByName("scroll"); child && child->IsA(&ScrollWnd::s_classDesc))
        m_scroll = child->GetUiHandle();
    else
        CreateScroll();
    RecalcLayot();
}

void TextBoxWnd::SubscribeOnEvents()
{
    Wnd::SubscribeOnEvents();
    if (UiManager* ui = UiManager::Get(); ui && GetUiHandle() != UI_HANDLE_NONE)
        ui->SubscribeUiObjOnEvent(GetUiHandle(), EV_VSCROLL_CHANGE);
}

// Does not look at which bar sent the event: the offset is computed anew from this box's own bar,
// so a change in another one just sets the same y again. Only y is touched, since scrolling alters
// neither wrapping nor height, and no new measurement is needed.
bool TextBoxWnd::HandleEvent(const UiEvent& e)
{
    if (e.id != EV_VSCROLL_CHANGE)
        return Wnd::HandleEvent(e);
    if (m_textLayer >= 0 && m_textLayer < GetNumLayers())
        if (const WndLayer* l = GetLayer(LAYER_DUMMY, m_textLayer, 0)) {
            UiRect r = l->GetRect();
            r.y = m_client.y - GetScrollPos();
            SetLayerRect(r, m_textLayer, 0);
        }
    return true;
}

void TextBoxWnd::GetPropertyIds(std::vector<i32>& out) const
{
    AppendPropertyIds(TB_PROPERTIES, out);
    Wnd::GetPropertyIds(out);
}

// The box's own table is searched first and the base is asked only on a miss, so an id or name
// found here takes precedence over the base's. TooltipWnd follows the same pattern.
const WndPropertyRecord* TextBoxWnd::FindPropertyById(i32 id) const
{
    const WndPropertyRecord* r = FindPropertyRecord(TB_PROPERTIES, id);
    return r ? r : Wnd::FindPropertyById(id);
}

const WndPropertyRecord* TextBoxWnd::FindPropertyByName(const char* name) const
{
    const WndPropertyRecord* r = FindPropertyRecord(TB_PROPERTIES, name);
    return r ? r : Wnd::FindPropertyByName(name);
}

bool TextBoxWnd::GetProperty(i32 id, Variant& out) const
{
    switch (id) {
    case TB_PROP_STYLE: out.SetString(StyleToText(m_tbStyle, TB_STYLE_NAMES)); return true;
    case TB_PROP_TEXT_LAYER: out.SetInt(m_textLayer); return true;
    case TB_PROP_CLIENT_LEFT:
    case TB_PROP_CLIENT_TOP:
    case TB_PROP_CLIENT_RIGHT:
    // Relies on the four client ids being consecutive in the order left, top, right, bottom,
    // matching m_clientEdges. SetProperty indexes the same way.
    case TB_PROP_CLIENT_BOTTOM: out.SetFloat(m_clientEdges[id - TB_PROP_CLIENT_LEFT]); return true;
    case TB_PROP_SPACE_CLIENT_SCROLL: out.SetFloat(m_spaceClientScroll); return true;
    case TB_PROP_SCROLL_TOP: out.SetFloat(m_scrollTop); return true;
    case TB_PROP_SCROLL_RIGHT: out.SetFloat(m_scrollRight); return true;
    case TB_PROP_SCROLL_BOTTOM: out.SetFloat(m_scrollBottom); return true;
    case TB_PROP_SCROLL_PROTOTYPE: out.SetString(m_scrollPrototype.CStr()); return true;
    case TB_PROP_SCROLL_STEP: out.SetFloat(m_scrollStep); return true;
    case TB_PROP_SCROLL_WHEEL_STEP: out.SetFloat(m_wheelStep); return true;
    default: return Wnd::GetProperty(id, out);
    }
}

bool TextBoxWnd::GetPropertyDefault(i32 id, Variant& out) const
{
    switch (id) {
    case TB_PROP_STYLE: out.SetInt(0); return true;
    case TB_PROP_TEXT_LAYER: out.SetInt(-1); return true;
    case TB_PROP_SCROLL_PROTOTYPE: out.SetString(""); return true;
    default:
        // Covers the float properties by id range, so their ids must stay between these two. An id
        // with its own case above does not get here.
        if (id >= TB_PROP_CLIENT_LEFT && id <= TB_PROP_SCROLL_WHEEL_STEP) {
            out.SetFloat(0.0f);
            return true;
        }
        return Wnd::GetPropertyDefault(id, out);
    }
}

// Lengths are scaled from the reference size they were authored for, horizontal ones by sx and
// vertical ones, including both scroll steps, by sy. Apart from a change of the hide bit, values
// are stored without a new layout; call RecalcLayot after setting them outside of loading.
bool TextBoxWnd::SetProperty(i32 id, const Variant& value, float refW, float refH)
{
    const float sx = UiScaleX(refW);
    const float sy = UiScaleY(refH);
    switch (id) {
    case TB_PROP_STYLE: SetTextBoxStyle(ParseStyleValue(value, TB_STYLE_NAMES)); return true;
    case TB_PROP_TEXT_LAYER: m_textLayer = value.ToInt(); return true;
    case TB_PROP_CLIENT_LEFT:
    case TB_PROP_CLIENT_RIGHT: m_clientEdges[id - TB_PROP_CLIENT_LEFT] = value.ToFloat() * sx; return true;
    case TB_PROP_CLIENT_TOP:
    case TB_PROP_CLIENT_BOTTOM: m_clientEdges[id - TB_PROP_CLIENT_LEFT] = value.ToFloat() * sy; return true;
    case TB_PROP_SPACE_CLIENT_SCROLL: m_spaceClientScroll = value.ToFloat() * sx; return true;
    case TB_PROP_SCROLL_TOP: m_scrollTop = value.ToFloat() * sy; return true;
    case TB_PROP_SCROLL_RIGHT: m_scrollRight = value.ToFloat() * sx; return true;
    case TB_PROP_SCROLL_BOTTOM: m_scrollBottom = value.ToFloat() * sy; return true;
    case TB_PROP_SCROLL_PROTOTYPE: m_scrollPrototype.Assign(value.ToString() ? value.ToString() : ""); return true;
    case TB_PROP_SCROLL_STEP: m_scrollStep = value.ToFloat() * sy; return true;
    case TB_PROP_SCROLL_WHEEL_STEP: m_wheelStep = value.ToFloat() * sy; return true;
    default: return Wnd::SetProperty(id, value, refW, refH);
    }
}

} // namespace zel
