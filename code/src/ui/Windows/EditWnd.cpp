/*
 * Runs an editable text box whose text, selection and caret are three separate window layers.
 * Keys, mouse and script calls build a whole new string and hand it to ChangeText, which checks
 * the limit, writes the text layer and lets FinishChange repair width, caret and selection and
 * post the change event. Caret and selection are shared byte indices into the text, with -1 for no
 * selection. Scrolling shifts the text layer's rect under m_textArea, to which DrawLayer clips it.
 * SetProperty only stores layout values, so RecalcLayot has to run afterwards to apply them.
 */
#include "ui/windows/EditWnd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/InputSystem.h"
#include "kernel/KeyBindings.h"
#include "kernel/Log.h"
#include "kernel/SystemPaths.h"
#include "rendersystem/FontManager.h"
#include "script/ScriptObject.h"
#include "ui/UiManager.h"
#include "ui/windows/PropertyTable.h"

namespace zel {

namespace {

// A window may lack this animation, so GetAnimationByName is asked before it is started or
// stopped.
const char* const TWINKLE = "CursorTwinkle";

// The ids here are also the cases of GetProperty, GetPropertyDefault and SetProperty. An id listed
// without a case there would fall through to Wnd.
const WndPropertyRecord EDIT_PROPERTIES[] = {
    {EDIT_PROP_STYLE, "editStyle", 1},
    {EDIT_PROP_TEXT_LIMIT, "textLimit", 1},
    {EDIT_PROP_TEXT_LAYER, "textLayer", 1},
    {EDIT_PROP_SELECTION_LAYER, "selectionLayer", 1},
    {EDIT_PROP_CURSOR_LAYER, "cursorLayer", 1},
    {EDIT_PROP_SEL_TEXT_COLOR, "selTextColor", 1},
    {EDIT_PROP_AUTO_SCROLL_SIZE, "autoScrollSize", 1},
    {EDIT_PROP_FORBIDDEN_CHARS, "forbiddenChars", 1},
    {EDIT_PROP_TEXT_LAYER_EDGES, "textLayerEdges", 1},
    {EDIT_PROP_CURSOR_SPACE_TOP, "cursorSpaceTextTop", 1},
    {EDIT_PROP_CURSOR_SPACE_BOTTOM, "cursorSpaceTextBottom", 1},
    {EDIT_PROP_SEL_SPACE_TOP, "selSpaceTextTop", 1},
    {EDIT_PROP_SEL_SPACE_BOTTOM, "selSpaceTextBottom", 1},
};

// Used in both directions: GetProperty turns the style bits into these names and SetProperty
// parses them back.
const StyleName EDIT_STYLE_NAMES[] = {
    {"ES_AUTOSCROLL", ES_AUTOSCROLL},
    {"ES_SELECT_ON_FOCUS", ES_SELECT_ON_FOCUS},
};

zelUnk* CreateEdit() { return new EditWnd(); }

// The box itself is script argument 0, so the arguments of the bound methods start at 1.
EditWnd* Self(IScriptCall& c) { return static_cast<EditWnd*>(c.GetObject(0, &EditWnd::s_classDesc)); }

// Expr is evaluated only when the box was found; otherwise Empty is pushed, so the script gets one
// result either way. Expr may use the local names e and c.
#define EDIT_GET(Name, Push, Expr, Empty)                                                                              \
    int Edit_##Name(IScriptCall& c)                                                                                    \
    {                                                                                                                  \
        EditWnd* e = Self(c);                                                                                          \
        c.Push(e ? (Expr) : (Empty));                                                                                  \
        return 1;                                                                                                      \
    }
// Pushes nothing and returns 0 results; without a box the call does nothing.
#define EDIT_DO(Name, Stmt)                                                                                            \
    int Edit_##Name(IScriptCall& c)                                                                                    \
    {                                                                                                                  \
        if (EditWnd* e = Self(c)) {                                                                                    \
            Stmt;                                                                                                      \
        }                                                                                                              \
        return 0;                                                                                                      \
    }

// A -1 from GetSelStart or GetSelEnd can mean no selection as well as no box.
EDIT_GET(GetEditText, PushString, e->GetEditText(), "")
EDIT_GET(SetEditText, PushBool, e->SetEditText(c.GetString(1), c.GetInt(2)), false)
EDIT_GET(GetSelStart, PushInt, e->GetSelStart(), -1)
EDIT_GET(GetSelEnd, PushInt, e->GetSelEnd(), -1)
EDIT_DO(SetSel, e->SetSel(c.GetInt(1), c.GetInt(2)))
EDIT_GET(ReplaceSel, PushBool, e->ReplaceSel(c.GetString(1), c.GetInt(2)), false)
EDIT_GET(GetTextLimit, PushInt, e->GetTextLimit(), -1)
EDIT_DO(SetTextLimit, e->SetTextLimit(c.GetInt(1)))
EDIT_DO(Clear, e->Clear(c.GetInt(1)))
EDIT_DO(Copy, e->Copy())
EDIT_DO(Cut, e->Cut(c.GetInt(1)))
EDIT_GET(Paste, PushBool, e->Paste(c.GetInt(1)), false)
EDIT_GET(GetEditStyle, PushInt, static_cast<i32>(e->GetEditStyle()), 0)
EDIT_DO(SetEditStyle, e->SetEditStyle(static_cast<u32>(c.GetInt(1))))
EDIT_DO(AddEditStyle, e->SetEditStyle(e->GetEditStyle() | static_cast<u32>(c.GetInt(1))))
EDIT_DO(RemoveEditStyle, e->SetEditStyle(e->GetEditStyle() & ~static_cast<u32>(c.GetInt(1))))
EDIT_GET(HasEditStyle, PushBool, (e->GetEditStyle() & static_cast<u32>(c.GetInt(1))) != 0, false)
EDIT_GET(GetForbiddenChars, PushString, e->GetForbiddenChars(), "")
EDIT_DO(SetForbiddenChars, e->SetForbiddenChars(c.GetString(1)))
EDIT_DO(RecalcLayot, e->RecalcLayot())
EDIT_GET(GetEditTextLayerIdx, PushInt, e->GetTextLayerIndex(), -1)

#define R(Name, Ret, Args, Doc) {#Name, &Edit_##Name, Ret, Args, Doc}
const ScriptMethodRecord EDIT_METHODS[] = {
    R(GetEditText, "const char*", "void", "the text"),
    R(SetEditText, "bool", "const char* text, int eventSrc", "replaces the text; false when refused"),
    R(GetSelStart, "int", "void", "the selection's start, -1 for none"),
    R(GetSelEnd, "int", "void", "the selection's end, -1 for none"),
    R(SetSel, "void", "int selStart, int selEnd", "selects; -1 as the end means the text's end"),
    R(ReplaceSel, "bool", "const char* txt, int eventSrc", "replaces the selection or inserts at the caret"),
    R(GetTextLimit, "int", "void", "the limit, -1 for the box's own"),
    R(SetTextLimit, "void", "int limit", "the limit of typed text"),
    R(Clear, "void", "int eventSrc", "deletes the selection"),
    R(Copy, "void", "void", "copies the selection"),
    R(Cut, "void", "int eventSrc", "copies and deletes the selection"),
    R(Paste, "bool", "int eventSrc", "replaces the selection with the clipboard's text"),
    R(GetEditStyle, "int", "void", "the style"),
    R(SetEditStyle, "void", "int style", "the style"),
    R(AddEditStyle, "void", "int style", "adds style bits"),
    R(RemoveEditStyle, "void", "int style", "removes style bits"),
    R(HasEditStyle, "bool", "int style", "any of the bits is set"),
    R(GetForbiddenChars, "const char*", "void", "the characters that cannot be typed"),
    R(SetForbiddenChars, "void", "const char* chars", "the characters that cannot be typed"),
    R(RecalcLayot, "void", "void", "lays the text, caret and selection out again"),
    R(GetEditTextLayerIdx, "int", "void", "the text layer"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
#undef R
#undef EDIT_GET
#undef EDIT_DO

// Without an input system every key counts as released, so OnKey and the mouse code then act as if
// no modifier were held.
bool KeyDown(u32 key)
{
    const InputSystem* input = InputSystem::Get();
    return input && input->IsKeyDown(key);
}

// The box a text occupies laid out in rect with the layer's font and flags.
bool Measure(const TextLayer* layer, const char* text, const UiRect& rect, i32 charSpacing, i32 wordSpacing,
             i32 lineSpacing, rend::TextRect& out)
{
    rend::FontManager* fonts = rend::FontManager::Get();
    // On failure out is left unwritten, so callers must test the result before reading the box.
    if (!fonts || !layer)
        return false;
    rend::TextRect area;
    area.x = rect.x;
    area.y = rect.y;
    area.width = rect.w;
    area.height = rect.h;
    fonts->MeasureText(out, text, layer->GetFont(), area, static_cast<i32>(layer->GetTextFormatFlags()), nullptr,
                       charSpacing, wordSpacing, lineSpacing);
    return true;
}

} // namespace

ClassDesc EditWnd::s_classDesc = {"EditWnd",         sizeof(EditWnd), &CreateEdit, &zelUnk::Destroy,
                                  &Wnd::s_classDesc, -1, -1, 0xFFFFFFFFu, EDIT_METHODS};

EditWnd::EditWnd() { SetClassDesc(&s_classDesc); }

TextLayer* EditWnd::EditLayer() const
{
    // The last argument picks the appearance list; editing and measuring use list 0, while
    // PostLoad prepares the layer in all lists.
    return m_textLayer >= 0 ? static_cast<TextLayer*>(GetLayer(LAYER_TEXT, m_textLayer, 0)) : nullptr;
}

const char* EditWnd::GetEditText() const
{
    // With no text layer index set, reading asks for a text layer by index -1, whereas Length
    // gives 0 and edits are refused, since those go through EditLayer.
    if (const TextLayer* l = m_textLayer >= 0 ? EditLayer() : static_cast<TextLayer*>(GetLayer(LAYER_TEXT, -1, 0)))
        return l->GetText();
    return "";
}

// Counts bytes up to the terminator, the same unit the caret and selection use.
i32 EditWnd::Length() const
{
    const TextLayer* l = EditLayer();
    return l ? static_cast<i32>(std::strlen(l->GetText())) : 0;
}

// Gives an absolute right edge, not a width: with the layer at x 10 and a part 24 wide starting
// there, the result is 34. Callers that need a width subtract the layer's x. If measuring fails,
// the layer's left edge comes back, which makes that width 0.
float EditWnd::MeasureRight(const char* text, i32 count) const
{
    const TextLayer* l = EditLayer();
    if (!l)
        return 0.0f;
    // The string copies count bytes without looking for a terminator, so count must not exceed
    // what is left of text.
    const std::string part(text, static_cast<size_t>(std::max(count, 0)));
    rend::TextRect box;
    if (!Measure(l, part.c_str(), l->GetRect(), l->GetCharSpacing(), l->GetWordSpacing(), 0, box))
        return l->GetRect().x;
    return box.x + box.width;
}

// Turns an index into the x of the gap before that character, scrolling included because the
// layer's own x is the base. Indices outside the text give its start or end.
float EditWnd::CaretX(i32 n) const
{
    const TextLayer* l = EditLayer();
    if (!l)
        return 0.0f;
    if (n <= 0)
        return l->GetRect().x;
    return MeasureRight(l->GetText(), std::min(n, Length()));
}

// Finds the gap nearest to x by adding up the widths of single characters. With the text at x 10
// and characters 8 wide, x 13 is nearer the left edge and gives 0, x 15 gives 1, and the exact
// middle 14 goes left to 0.
i32 EditWnd::CharIndexAt(float x) const
{
    const TextLayer* l = EditLayer();
    if (!l)
        return 0;
    // A scrolling box may place the caret anywhere in the layer, even outside the view; otherwise
    // only the visible area counts.
    const UiRect strip = (m_editStyle & ES_AUTOSCROLL) ? l->GetRect() : m_textArea;
    if (x <= strip.x)
        return 0;
    const char* text = l->GetText();
    const i32 length = Length();
    float left = l->GetRect().x;
    for (i32 i = 0; i < length; ++i) {
        const float right = left + (MeasureRight(text + i, 1) - l->GetRect().x);
        // A character that would end beyond the strip stops the search, so the caret never lands
        // behind a cut-off character.
        if (right > strip.x + strip.w)
            return i;
        if (x >= left && x < right)
            return x - left <= right - x ? i : i + 1;
        left = right;
    }
    return length;
}

// The highest index the caret and selection may take. Without ES_AUTOSCROLL it is the last gap
// inside the visible area, which can be less than Length.
i32 EditWnd::MaxCaret() const
{
    if (m_editStyle & ES_AUTOSCROLL)
        return Length();
    return CharIndexAt(m_textArea.x + m_textArea.w);
}

// Skips spaces to the left, then the word before them. In "ab cd", 5 leads to 3 and 3 leads to 0.
// A position outside the text gives 0.
i32 EditWnd::WordLeft(i32 pos) const
{
    const i32 length = Length();
    if (pos <= 0 || pos > length)
        return 0;
    const char* t = GetEditText();
    i32 i = pos - 1;
    while (i >= 0 && t[i] == ' ')
        --i;
    while (i >= 0 && t[i] != ' ')
        --i;
    return i + 1;
}

// Skips spaces, then a word, then a single following space. In "ab cd", 0 leads to 3 and 2 leads
// to 5. With two spaces between the words, 0 still leads to 3, which is the second space.
i32 EditWnd::WordRight(i32 pos) const
{
    const i32 length = Length();
    if (pos < 0 || pos >= length)
        return length;
    const char* t = GetEditText();
    i32 i = pos;
    while (i < length && t[i] == ' ')
        ++i;
    while (i < length && t[i] != ' ')
        ++i;
    return i < length ? i + 1 : length;
}

// Accepts the ends in either order and stores them so that 0 <= start < end <= MaxCaret, or both
// as -1. In a fully visible text of 5, (4, 1) becomes 1..4 and (-3, 2) becomes 0..2. Copy and the
// delete calls rely on this order and range.
void EditWnd::SetSel(i32 start, i32 end)
{
    i32 s = -1;
    i32 e = -1;
    if (start != -1 && Length() > 0) {
        s = start;
        // The -1 is replaced before clamping, so as an end it means the text's end and never a
        // position before the start.
        e = end == -1 ? Length() : end;
        if (s == e) {
            s = e = -1;
        } else {
            if (s > e)
                std::swap(s, e);
            const i32 max = MaxCaret();
            // Positions before the text count as its start; what is left empty is no selection.
            s = std::max(s, 0);
            e = std::min(std::max(e, 0), max);
            if (s >= max || s >= e)
                s = e = -1;
        }
    }
    // An unchanged range leaves the layer alone, so a caller whose text or widths changed has to
    // force the update, as FinishChange does.
    if (s == m_selStart && e == m_selEnd)
        return;
    m_selStart = s;
    m_selEnd = e;
    UpdateSelectionLayer();
}

void EditWnd::UpdateSelectionLayer()
{
    if (m_selectionLayer < 0)
        return;
    if (m_selStart == -1) {
        SetLayerVisible(false, m_selectionLayer, 0);
        return;
    }
    SetLayerVisible(true, m_selectionLayer, 0);
    const WndLayer* l = GetLayer(LAYER_DUMMY, m_selectionLayer, 0);
    if (!l)
        return;
    UiRect r = l->GetRect();
    // Both edges come from CaretX and so reflect the scroll position at this moment; scroll first,
    // then update this layer.
    r.x = CaretX(m_selStart);
    r.w = CaretX(m_selEnd) - r.x;
    SetLayerRect(r, m_selectionLayer, 0);
}

void EditWnd::MoveCaret(i32 pos, bool extend)
{
    // Callers can pass m_caret - 1 or m_caret + 1 unchecked because of this clamp.
    pos = std::clamp(pos, 0, MaxCaret());
    const i32 old = m_caret;
    m_caret = pos;
    // Scrolling comes before SetSel so that the selection layer is placed against the moved text.
    if (pos != old)
        ShowCaret();
    if (!extend) {
        SetSel(-1, -1);
    } else if (m_selStart == -1) {
        // A new selection is anchored where the caret was; if the caret did not move, both ends
        // are equal and SetSel selects nothing.
        SetSel(old, pos);
    } else if (old == m_selStart) {
        SetSel(pos, m_selEnd);
    } else if (old == m_selEnd) {
        SetSel(m_selStart, pos);
    }
}

// Scrolls the text just far enough to bring the caret into view, plus up to m_autoScrollSize, then
// places the cursor layer on it.
void EditWnd::ShowCaret()
{
    TextLayer* text = EditLayer();
    if (text && (m_editStyle & ES_AUTOSCROLL)) {
        const float c = CaretX(m_caret);
        UiRect L = text->GetRect();
        const float areaRight = m_textArea.x + m_textArea.w;
        // With the area 0..100, the layer at 0 and 160 wide, a caret at 104 and a scroll size of
        // 20, the text moves left by 4 + 20 and the caret ends at 80. The min with the text
        // remaining on the right keeps the layer's end from being pulled into the area.
        if (c >= areaRight)
            L.x -= (c - areaRight) + std::min(m_autoScrollSize, L.x + L.w - c);
        else if (c < m_textArea.x)
            L.x += (m_textArea.x - c) + std::min(m_autoScrollSize, c - L.x);
        if (L.x != text->GetRect().x)
            SetLayerRect(L, m_textLayer, 0);
    }
    const WndLayer* cursor = m_cursorLayer >= 0 ? GetLayer(LAYER_DUMMY, m_cursorLayer, 0) : nullptr;
    if (!cursor)
        return;
    UiRect r = cursor->GetRect();
    // Centres the cursor on the gap and settles it on a half coordinate: a caret at 50.3 with a
    // cursor 2 wide gives 49.3, cut to 49, then 49.5.
    r.x = std::trunc(CaretX(m_caret) - r.w / 2.0f) + 0.5f;
    SetLayerRect(r, m_cursorLayer, 0);
    if (IsOnScreen() && cursor->IsVisible())
        RestartTwinkle();
}

void EditWnd::RestartTwinkle()
{
    if (!GetAnimationByName(TWINKLE) || !IsOnScreen())
        return;
    StopAnimation(TWINKLE);
    StartAnimation(TWINKLE, 0.0f);
}

// The layer is never narrower than the visible area and grows with the text, which gives ShowCaret
// a right end to scroll towards.
void EditWnd::FitTextLayerWidth()
{
    const TextLayer* l = EditLayer();
    if (!l)
        return;
    rend::TextRect box;
    float width = 0.0f;
    // Measured against a screen-sized rect, because the layer's own width is the value being
    // worked out.
    if (Measure(l, l->GetText(), UiRect{0.0f, 0.0f, UI_SCREEN_WIDTH, UI_SCREEN_HEIGHT}, l->GetCharSpacing(),
                l->GetWordSpacing(), 0, box))
        width = box.width;
    UiRect r = l->GetRect();
    r.w = std::max(m_textArea.w, width);
    SetLayerRect(r, m_textLayer, 0);
}

// Without a manager, or with EnableStatus at 0, the event is dropped while the edit that caused it
// still stands.
void EditWnd::Post(i32 eventId, const Variant& p0)
{
    UiManager* ui = UiManager::Get();
    if (!ui || UiManager::EnableStatus() == 0)
        return;
    ui->PostUiEvent(DELIVER_NEXT_FRAME, eventId, GetUiHandle(), UI_HANDLE_NONE, p0, Variant());
}

// Restores the caret and selection rules after the text layer changed. The width must be fitted
// first, since MaxCaret and CaretX read the layer's rect.
void EditWnd::FinishChange(i32 eventSrc, bool sendEvent)
{
    FitTextLayerWidth();
    const i32 clamped = std::clamp(m_caret, 0, MaxCaret());
    if (clamped != m_caret) {
        m_caret = clamped;
        ShowCaret();
    }
    const i32 s = m_selStart;
    const i32 e = m_selEnd;
    // SetSel never stores -2, so its unchanged test cannot return early. The old range is also cut
    // to the new text: 2..5 in a text now 3 long becomes 2..3.
    m_selStart = m_selEnd = -2; // passed through SetSel again, so the layer follows
    SetSel(s, e);
    if (sendEvent) {
        Variant p0;
        p0.SetInt(eventSrc);
        Post(EV_EDIT_CHANGE, p0);
    }
}

// The only place that writes the text layer, so limits and follow-up work belong here. With reset
// the caret and selection are dropped before the new text goes in; without it they are kept and
// clamped.
bool EditWnd::ChangeText(std::string text, i32 eventSrc, bool reset)
{
    TextLayer* layer = EditLayer();
    if (!layer)
        return false;
    i32 limit = m_textLimit == -1 ? EDIT_MAX_TEXT : std::min(m_textLimit, EDIT_MAX_TEXT);
    if (!(m_editStyle & ES_AUTOSCROLL)) {
        // The characters of the new text that fit into the visible strip.
        const float right = m_textArea.x + m_textArea.w;
        // Adds characters until one crosses the right edge: in an area 0..100 with characters 8
        // wide, 12 end at 96 and the 13th would end at 104, so fit is 12.
        float x = layer->GetRect().x;
        i32 fit = 0;
        for (; fit < static_cast<i32>(text.size()) && fit < limit; ++fit) {
            x += MeasureRight(text.c_str() + fit, 1) - layer->GetRect().x;
            if (x > right)
                break;
        }
        limit = std::min(limit, fit);
    }
    // Only keyboard edits are refused by the text limit or visible width, leaving the old text in
    // place. Other sources pass and are cut only at EDIT_MAX_TEXT.
    if (eventSrc == EDIT_SRC_KEYBOARD && static_cast<i32>(text.size()) > limit) {
        Post(EV_EDIT_TEXT_LIMIT, Variant());
        return false;
    }
    // Whatever the source, a box never holds more than its buffer's worth.
    if (text.size() > static_cast<size_t>(EDIT_MAX_TEXT))
        text.resize(static_cast<size_t>(EDIT_MAX_TEXT));
    // Emptying the layer first lets FinishChange drop the old selection, which would otherwise be
    // carried over to the new text. No event is sent here, so listeners hear of one change. An
    // empty new text needs no extra step, as the clamping has the same effect.
    if (reset && !text.empty()) {
        SetText("", m_textLayer, 0);
        m_caret = 0;
        FinishChange(eventSrc, false);
    }
    SetText(text.c_str(), m_textLayer, 0);
    FinishChange(eventSrc, true);
    return true;
}

// A null text clears the box. When the text is refused, the caret and selection stay as they were.
bool EditWnd::SetEditText(const char* text, i32 eventSrc)
{
    if (!ChangeText(text ? text : "", eventSrc, true))
        return false;
    MoveCaret(0, false);
    return true;
}

void EditWnd::SetTextLimit(i32 limit)
{
    if (limit < -1) {
        ZEL_LOG_ERROR("EditWnd::SetTextLimit error - invalid text limit (wndName=%s, limit=%d)", GetName(), limit);
        return;
    }
    // Text already in the box is not shortened; the limit is consulted at the next change. A limit
    // of 0 stops all typing, and -1 leaves EDIT_MAX_TEXT as the bound.
    m_textLimit = limit;
}

bool EditWnd::DeleteChars(i32 start, i32 count, i32 eventSrc)
{
    const i32 length = Length();
    // OnKey leans on this refusal: deleting left of position 0 arrives here with start -1, and
    // deleting right of the end with start equal to length. Neither sends an event.
    if (start < 0 || start >= length || count <= 0)
        return false;
    std::string text = GetEditText();
    text.erase(static_cast<size_t>(start), static_cast<size_t>(std::min(count, length - start)));
    return ChangeText(std::move(text), eventSrc, false);
}

bool EditWnd::InsertText(i32 pos, const std::string& inserted, i32 eventSrc)
{
    // A position equal to Length is valid and appends.
    if (pos < 0 || pos > Length())
        return false;
    std::string text = GetEditText();
    text.insert(static_cast<size_t>(pos), inserted);
    return ChangeText(std::move(text), eventSrc, false);
}

// Deletion and insertion are two separate changes, each with its own event. If the insertion is
// refused, the selected text is already gone and false is returned, as it is for an empty text.
bool EditWnd::ReplaceSel(const char* text, i32 eventSrc)
{
    if (!EditLayer())
        return false;
    // Taken before the deletion, because FinishChange alters the selection.
    const i32 p = m_selStart != -1 ? m_selStart : m_caret;
    if (m_selStart != -1)
        DeleteChars(m_selStart, m_selEnd - m_selStart, eventSrc);
    const std::string add = text ? text : "";
    bool inserted = false;
    i32 added = 0;
    if (!add.empty()) {
        const i32 before = Length();
        inserted = InsertText(p, add, eventSrc);
        // Counted from the real lengths, since ChangeText may cut the text at EDIT_MAX_TEXT: if
        // only 2 of 3 inserted characters fit, the caret moves by 2.
        added = inserted ? Length() - before : 0;
    }
    MoveCaret(p + added, false);
    return inserted;
}

void EditWnd::Clear(i32 eventSrc)
{
    if (m_selStart == -1)
        return;
    DeleteChars(m_selStart, m_selEnd - m_selStart, eventSrc);
    // FinishChange carries the old range over to the shorter text. Deleting 0..2 from "abcd" would
    // leave "cd" selected without this.
    SetSel(-1, -1);
}

void EditWnd::Copy()
{
    if (m_selStart == -1)
        return;
    // Needs no range check because SetSel keeps both ends inside the text.
    const std::string text(GetEditText() + m_selStart, static_cast<size_t>(m_selEnd - m_selStart));
    SetClipboardText(text.c_str());
}

void EditWnd::Cut(i32 eventSrc)
{
    if (m_selStart == -1)
        return;
    // The copy has to come first, as Clear removes both the text and the range it is read from.
    Copy();
    Clear(eventSrc);
}

bool EditWnd::Paste(i32 eventSrc)
{
    // Zeroed so that a clipboard read that writes nothing shows as an empty string; the selection
    // is then left alone.
    char buffer[EDIT_MAX_PASTE + 1] = {};
    GetClipboardText(buffer, sizeof(buffer));
    if (!buffer[0])
        return false;
    return ReplaceSel(buffer, eventSrc);
}

// True means the key was used up, even when the character is forbidden or ReplaceSel refuses it.
// Only this path checks m_forbidden; Paste and script calls go straight to ReplaceSel.
bool EditWnd::TypeChar(char c)
{
    // The cast keeps bytes from 0x80 up out of this test where char is signed; they would
    // otherwise be negative and count as control characters.
    if (static_cast<unsigned char>(c) < 0x20)
        return false;
    if (m_forbidden.find(c) != std::string::npos) {
        Variant p0;
        p0.SetString(std::string_view(&c, 1));
        Post(EV_EDIT_INVALID_INPUT, p0);
        return true;
    }
    const char text[2] = {c, 0};
    ReplaceSel(text, EDIT_SRC_KEYBOARD);
    return true;
}

bool EditWnd::OnKey(i32 key)
{
    const bool shift = KeyDown(KEY_SHIFT);
    const bool ctrl = KeyDown(KEY_CTRL);
    const bool selected = m_selStart != -1;
    switch (key) {
    case 0x08:
    case 0x2E:
        if (selected) {
            // Saved because DeleteChars changes m_selStart before the caret is moved there.
            const i32 start = m_selStart;
            DeleteChars(start, m_selEnd - start, EDIT_SRC_KEYBOARD);
            MoveCaret(start, false);
        } else if (key == 0x08) {
            // At the text's start p is -1 or 0; DeleteChars refuses both and MoveCaret clamps to
            // 0.
            const i32 p = ctrl ? WordLeft(m_caret) : m_caret - 1;
            DeleteChars(p, m_caret - p, EDIT_SRC_KEYBOARD);
            MoveCaret(p, false);
        } else {
            // Deleting to the right leaves the caret index valid, so it is not moved. With ctrl
            // the space after the word goes too: "ab cd" at 0 becomes "cd".
            DeleteChars(m_caret, ctrl ? WordRight(m_caret) - m_caret : 1, EDIT_SRC_KEYBOARD);
        }
        return true;
    case 0x23: MoveCaret(Length(), shift); return true;
    case 0x24: MoveCaret(0, shift); return true;
    case 0x25: MoveCaret(ctrl ? WordLeft(m_caret) : m_caret - 1, shift); return true;
    case 0x27: MoveCaret(ctrl ? WordRight(m_caret) : m_caret + 1, shift); return true;
    case 0x2D:
        if (ctrl)
            Copy();
        else if (shift)
            Paste(EDIT_SRC_KEYBOARD);
        return true;
    // Without ctrl this and the next two cases break out of the switch, so the key is still turned
    // into a character and typed.
    case 0x43:
        if (ctrl) {
            Copy();
            return true;
        }
        break;
    case 0x56:
        if (ctrl) {
            Paste(EDIT_SRC_KEYBOARD);
            return true;
        }
        break;
    case 0x58:
        if (ctrl) {
            Cut(EDIT_SRC_KEYBOARD);
            return true;
        }
        break;
    default: break;
    }
    const InputSystem* input = InputSystem::Get();
    char c = 0;
    // A key that yields no character is reported as unused.
    if (!input || !input->KeyToChar(static_cast<u32>(key), c))
        return false;
    return TypeChar(c);
}

bool EditWnd::OnInput(i32 slot, const UiInputArgs& args)
{
    UiManager* ui = UiManager::Get();
    switch (slot) {
    case SLOT_KEY_DOWN:
        // The base class sees the key first, but its answer is dropped; the result tells whether
        // the box used the key.
        Wnd::OnInput(slot, args);
        return OnKey(args.key);
    case SLOT_LBUTTON_DOWN: {
        // Focus is compared before and after the base call, since that call may be what hands it
        // over.
        const bool had = ui && ui->GetKeyboardFocus() == GetUiHandle();
        Wnd::OnInput(slot, args);
        const bool has = ui && ui->GetKeyboardFocus() == GetUiHandle();
        if (!had && has)
            return false; // the press that gave the focus keeps what gaining it set
        MoveCaret(CharIndexAt(args.x), KeyDown(KEY_SHIFT));
        // The capture marks a drag: until the button is released, mouse moves extend the selection
        // from the pressed position.
        if (!m_mouseCaptured && ui) {
            ui->CaptureMouse(GetUiHandle());
            m_mouseCaptured = true;
        }
        return false;
    }
    case SLOT_MOUSE_MOVE:
        if (m_mouseCaptured)
            MoveCaret(CharIndexAt(args.x), true);
        return false;
    case SLOT_LBUTTON_UP:
        if (m_mouseCaptured) {
            m_mouseCaptured = false;
            if (ui)
                ui->CaptureMouse(UI_HANDLE_NONE);
        }
        return Wnd::OnInput(slot, args);
    case SLOT_LDBLCLICK:
        if (Length() > 0) {
            const i32 p = CharIndexAt(args.x);
            // The caret goes first because MoveCaret clears the selection. A double click at 1 in
            // "ab cd" puts it at 3 and selects 0..3, trailing space included, so a later shift
            // move extends from that end.
            MoveCaret(WordRight(p), false);
            SetSel(WordLeft(p), WordRight(p));
        }
        return false;
    case SLOT_OBTAIN_FOCUS:
        Wnd::OnInput(slot, args);
        if (m_editStyle & ES_SELECT_ON_FOCUS)
            SetSel(0, -1);
        // Set directly, since MoveCaret would drop the selection made just above.
        m_caret = std::min(Length(), MaxCaret());
        ShowCaret();
        if (m_cursorLayer >= 0) {
            if (IsOnScreen() && GetAnimationByName(TWINKLE))
                StopAnimation(TWINKLE);
            SetLayerVisible(true, m_cursorLayer, 0);
            RestartTwinkle();
        }
        return false;
    case SLOT_LOST_FOCUS:
        Wnd::OnInput(slot, args);
        SetSel(-1, -1);
        if (m_cursorLayer >= 0) {
            if (GetAnimationByName(TWINKLE))
                StopAnimation(TWINKLE);
            SetLayerVisible(false, m_cursorLayer, 0);
        }
        return false;
    default: return Wnd::OnInput(slot, args);
    }
}

void EditWnd::DrawLayer(const WndDrawRects& rects, WndLayer* layer, i32 index)
{
    // Unset layer indices are negative, so the first test keeps them from matching. Other layers,
    // the cursor among them, keep the wider clip.
    if (index >= 0 && (index == m_textLayer || index == m_selectionLayer)) {
        WndDrawRects clipped = rects;
        // m_textArea is relative to the window, so it is shifted to screen coordinates before
        // being cut with the clip.
        const UiRect area{rects.screen.x + m_textArea.x, rects.screen.y + m_textArea.y, m_textArea.w, m_textArea.h};
        clipped.clip = IntersectUiRects(rects.clip, area);
        if (clipped.clip.w <= 0.0f || clipped.clip.h <= 0.0f)
            return;
        Wnd::DrawLayer(clipped, layer, index);
        return;
    }
    Wnd::DrawLayer(rects, layer, index);
}

void EditWnd::OnAfterShowOnScreen()
{
    Wnd::OnAfterShowOnScreen();
    UiManager* ui = UiManager::Get();
    // A box shown without the focus hides its caret; gaining the focus makes it visible again.
    if (m_cursorLayer >= 0 && !(ui && ui->GetKeyboardFocus() == GetUiHandle()))
        SetLayerVisible(false, m_cursorLayer, 0);
}

void EditWnd::OnAfterHideFromScreen()
{
    Wnd::OnAfterHideFromScreen();
    // A box hidden during a drag may not receive the button release, so the drag ends here. The
    // capture is given up only if this box still holds it.
    if (m_mouseCaptured) {
        m_mouseCaptured = false;
        if (UiManager* ui = UiManager::Get(); ui && ui->GetMouseCapture() == GetUiHandle())
            ui->CaptureMouse(UI_HANDLE_NONE);
    }
}

void EditWnd::PostLoad()
{
    Wnd::PostLoad();
    // The flag is set before the layout below, because Measure passes the layer's flags on and the
    // widths depend on them.
    for (i32 a = 0; m_textLayer >= 0 && a < GetNumAppearanceLists(); ++a)
        if (auto* l = static_cast<TextLayer*>(GetLayer(LAYER_TEXT, m_textLayer, a)))
            l->SetTextFormatFlags(l->GetTextFormatFlags() | TF_IGNORE_FORMAT_SYMBOLS);
    RecalcLayot();
}

void EditWnd::RecalcLayot()
{
    FitTextLayerWidth();
    // Edges are left, top, right and bottom: a 200 by 30 window with edges 5, 3, 5, 3 gives an
    // area at 5, 3 of 190 by 24.
    m_textArea = UiRect{m_edges[0], m_edges[1], m_rect.w - m_edges[0] - m_edges[2], m_rect.h - m_edges[1] - m_edges[3]};
    TextLayer* text = EditLayer();
    if (text)
        SetLayerRect(UiRect{m_textArea.x, m_textArea.y, text->GetRect().w, m_textArea.h}, m_textLayer, 0);
    const struct {
        i32 layer;
        float top;
        float bottom;
        i32 lineSpacing;
    } bands[] = {{m_cursorLayer, m_cursorSpaceTop, m_cursorSpaceBottom, 0},
                 {m_selectionLayer, m_selSpaceTop, m_selSpaceBottom, TEXT_DEFAULT_SPACING}};
    // Heights come from a sample letter, so they do not vary with the text and work for an empty
    // box. A box at y 6 and 14 high, with 2 above and 1 below, gives a band at y 4 that is 17
    // high.
    for (const auto& b : bands) {
        const WndLayer* l = b.layer >= 0 ? GetLayer(LAYER_DUMMY, b.layer, 0) : nullptr;
        rend::TextRect box;
        if (!l || !text || !Measure(text, "A", text->GetRect(), 0, 0, b.lineSpacing, box))
            continue;
        UiRect r = l->GetRect();
        r.h = b.bottom + box.height + b.top;
        r.y = box.y - b.top;
        SetLayerRect(r, b.layer, 0);
    }
    // This order matters, as ShowCaret may scroll the text that the selection is measured against.
    ShowCaret();
    UpdateSelectionLayer();
}

void EditWnd::GetPropertyIds(std::vector<i32>& out) const
{
    AppendPropertyIds(EDIT_PROPERTIES, out);
    Wnd::GetPropertyIds(out);
}

const WndPropertyRecord* EditWnd::FindPropertyById(i32 id) const
{
    // The box's own records are searched first and so win over a Wnd record with the same id.
    const WndPropertyRecord* r = FindPropertyRecord(EDIT_PROPERTIES, id);
    return r ? r : Wnd::FindPropertyById(id);
}

const WndPropertyRecord* EditWnd::FindPropertyByName(const char* name) const
{
    const WndPropertyRecord* r = FindPropertyRecord(EDIT_PROPERTIES, name);
    return r ? r : Wnd::FindPropertyByName(name);
}

// Sizes come back as stored, after the scaling done in SetProperty, and may differ from the values
// once passed in.
bool EditWnd::GetProperty(i32 id, Variant& out) const
{
    switch (id) {
    case EDIT_PROP_STYLE: out.SetString(StyleToText(m_editStyle, EDIT_STYLE_NAMES)); return true;
    case EDIT_PROP_TEXT_LIMIT: out.SetInt(m_textLimit); return true;
    case EDIT_PROP_TEXT_LAYER: out.SetInt(m_textLayer); return true;
    case EDIT_PROP_SELECTION_LAYER: out.SetInt(m_selectionLayer); return true;
    case EDIT_PROP_CURSOR_LAYER: out.SetInt(m_cursorLayer); return true;
    case EDIT_PROP_SEL_TEXT_COLOR: out.SetUInt(m_selTextColor); return true;
    case EDIT_PROP_AUTO_SCROLL_SIZE: out.SetFloat(m_autoScrollSize); return true;
    case EDIT_PROP_FORBIDDEN_CHARS: out.SetString(m_forbidden.c_str()); return true;
    case EDIT_PROP_TEXT_LAYER_EDGES: out.SetBounds(m_edges[0], m_edges[1], m_edges[2], m_edges[3]); return true;
    case EDIT_PROP_CURSOR_SPACE_TOP: out.SetFloat(m_cursorSpaceTop); return true;
    case EDIT_PROP_CURSOR_SPACE_BOTTOM: out.SetFloat(m_cursorSpaceBottom); return true;
    case EDIT_PROP_SEL_SPACE_TOP: out.SetFloat(m_selSpaceTop); return true;
    case EDIT_PROP_SEL_SPACE_BOTTOM: out.SetFloat(m_selSpaceBottom); return true;
    default: return Wnd::GetProperty(id, out);
    }
}

bool EditWnd::GetPropertyDefault(i32 id, Variant& out) const
{
    switch (id) {
    // Given as a number, while GetProperty reports the style as text, so the two cannot be
    // compared directly.
    case EDIT_PROP_STYLE: out.SetInt(3); return true;
    case EDIT_PROP_TEXT_LIMIT:
    case EDIT_PROP_TEXT_LAYER:
    case EDIT_PROP_SELECTION_LAYER:
    case EDIT_PROP_CURSOR_LAYER: out.SetInt(-1); return true;
    case EDIT_PROP_SEL_TEXT_COLOR: out.SetUInt(0xFFFFFFFFu); return true;
    case EDIT_PROP_FORBIDDEN_CHARS: out.SetString(""); return true;
    case EDIT_PROP_TEXT_LAYER_EDGES: out.SetBounds(0, 0, 0, 0); return true;
    case EDIT_PROP_AUTO_SCROLL_SIZE:
    case EDIT_PROP_CURSOR_SPACE_TOP:
    case EDIT_PROP_CURSOR_SPACE_BOTTOM:
    case EDIT_PROP_SEL_SPACE_TOP:
    case EDIT_PROP_SEL_SPACE_BOTTOM: out.SetFloat(0.0f); return true;
    default: return Wnd::GetPropertyDefault(id, out);
    }
}

bool EditWnd::SetProperty(i32 id, const Variant& value, float refW, float refH)
{
    // Horizontal sizes are scaled by sx and vertical ones by sy when stored; refW and refH are not
    // kept, so a later change of scale needs the values set again.
    const float sx = UiScaleX(refW);
    const float sy = UiScaleY(refH);
    switch (id) {
    case EDIT_PROP_STYLE: m_editStyle = ParseStyleValue(value, EDIT_STYLE_NAMES); return true;
    case EDIT_PROP_TEXT_LIMIT: m_textLimit = value.ToInt(); return true;
    case EDIT_PROP_TEXT_LAYER: m_textLayer = value.ToInt(); return true;
    case EDIT_PROP_SELECTION_LAYER: m_selectionLayer = value.ToInt(); return true;
    case EDIT_PROP_CURSOR_LAYER: m_cursorLayer = value.ToInt(); return true;
    case EDIT_PROP_SEL_TEXT_COLOR:
        // A string needs the manager to parse it and becomes 0 without one; any other value is
        // taken as the colour's bits.
        if (value.GetType() == VALUE_STRING) {
            UiManager* ui = UiManager::Get();
            m_selTextColor = ui ? ui->ParseColor(value.ToString()) : 0u;
        } else {
            m_selTextColor = static_cast<u32>(value.ToInt());
        }
        return true;
    case EDIT_PROP_AUTO_SCROLL_SIZE: m_autoScrollSize = value.ToFloat() * sx; return true;
    case EDIT_PROP_FORBIDDEN_CHARS: SetForbiddenChars(value.ToString()); return true;
    case EDIT_PROP_TEXT_LAYER_EDGES: {
        float b[4];
        value.ToBounds(b);
        m_edges[0] = b[0] * sx;
        m_edges[1] = b[1] * sy;
        m_edges[2] = b[2] * sx;
        m_edges[3] = b[3] * sy;
        return true;
    }
    case EDIT_PROP_CURSOR_SPACE_TOP: m_cursorSpaceTop = value.ToFloat() * sy; return true;
    case EDIT_PROP_CURSOR_SPACE_BOTTOM: m_cursorSpaceBottom = value.ToFloat() * sy; return true;
    case EDIT_PROP_SEL_SPACE_TOP: m_selSpaceTop = value.ToFloat() * sy; return true;
    case EDIT_PROP_SEL_SPACE_BOTTOM: m_selSpaceBottom = value.ToFloat() * sy; return true;
    default: return Wnd::SetProperty(id, value, refW, refH);
    }
}

} // namespace zel
