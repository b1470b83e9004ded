// EditWnd: the single-line text input. It edits the text of one of its text layers, with a
// caret (a layer blinked by the "CursorTwinkle" animation), a selection (a layer stretched
// over the selected characters), word jumps, the clipboard shortcuts, mouse placement and
// drag selection, a character filter, a length limit and horizontal scrolling. Texts are
// the engine's 8-bit characters and never longer than EDIT_MAX_TEXT, whatever the path.
// IME composition is not supported: characters arrive one key at a time.
#pragma once

#include <string>

#include "ui/windows/StyleText.h"
#include "ui/windows/Wnd.h"

namespace zel {

constexpr i32 EDIT_MAX_TEXT = 1024;
// A paste takes at most this much of the clipboard.
constexpr i32 EDIT_MAX_PASTE = 2047;

enum EditStyle : u32 {
    ES_AUTOSCROLL = 0x1,
    ES_SELECT_ON_FOCUS = 0x2,
};

enum EditPropertyId : i32 {
    EDIT_PROP_TEXT_LAYER = 63,
    EDIT_PROP_SELECTION_LAYER = 64,
    EDIT_PROP_CURSOR_LAYER = 65,
    EDIT_PROP_SEL_TEXT_COLOR = 66,
    EDIT_PROP_AUTO_SCROLL_SIZE = 67,
    EDIT_PROP_STYLE = 68,
    EDIT_PROP_TEXT_LIMIT = 69,
    EDIT_PROP_FORBIDDEN_CHARS = 70,
    EDIT_PROP_TEXT_LAYER_EDGES = 71,
    EDIT_PROP_CURSOR_SPACE_TOP = 72,
    EDIT_PROP_CURSOR_SPACE_BOTTOM = 73,
    EDIT_PROP_SEL_SPACE_TOP = 74,
    EDIT_PROP_SEL_SPACE_BOTTOM = 75,
};

constexpr i32 EV_EDIT_CHANGE = 25;
constexpr i32 EV_EDIT_INVALID_INPUT = 26;
constexpr i32 EV_EDIT_TEXT_LIMIT = 27;
constexpr i32 EDIT_SRC_KEYBOARD = 0;

class EditWnd : public Wnd {
public:
    static ClassDesc s_classDesc;
    EditWnd();

    const char* GetEditText() const;
    // The text replaced; the caret goes to 0 and the selection away. False when refused.
    bool SetEditText(const char* text, i32 eventSrc);
    i32 GetCaret() const { return m_caret; }
    i32 GetSelStart() const { return m_selStart; }
    i32 GetSelEnd() const { return m_selEnd; }
    void SetSel(i32 start, i32 end);
    bool ReplaceSel(const char* text, i32 eventSrc);
    i32 GetTextLimit() const { return m_textLimit; }
    void SetTextLimit(i32 limit);
    void Clear(i32 eventSrc);
    void Copy();
    void Cut(i32 eventSrc);
    bool Paste(i32 eventSrc);
    u32 GetEditStyle() const { return m_editStyle; }
    void SetEditStyle(u32 style) { m_editStyle = style; }
    const char* GetForbiddenChars() const { return m_forbidden.c_str(); }
    void SetForbiddenChars(const char* chars) { m_forbidden = chars ? chars : ""; }
    i32 GetTextLayerIndex() const { return m_textLayer; }
    // Types one character of the engine's text: refused below 0x20, filtered by the
    // forbidden characters; true when consumed.
    bool TypeChar(char c);
    void MoveCaret(i32 pos, bool extend);
    i32 WordLeft(i32 pos) const;
    i32 WordRight(i32 pos) const;
    virtual void RecalcLayot();

    bool OnInput(i32 slot, const UiInputArgs& args) override;
    void DrawLayer(const WndDrawRects& rects, WndLayer* layer, i32 index) override;
    void OnAfterShowOnScreen() override;
    void OnAfterHideFromScreen() override;
    void PostLoad() override;

    void GetPropertyIds(std::vector<i32>& out) const override;
    const WndPropertyRecord* FindPropertyById(i32 id) const override;
    const WndPropertyRecord* FindPropertyByName(const char* name) const override;
    bool GetProperty(i32 id, Variant& out) const override;
    bool GetPropertyDefault(i32 id, Variant& out) const override;
    bool SetProperty(i32 id, const Variant& value, float refW, float refH) override;

private:
    TextLayer* EditLayer() const;
    i32 Length() const;
    float MeasureRight(const char* text, i32 count) const;
    float CaretX(i32 n) const;
    i32 CharIndexAt(float x) const;
    i32 MaxCaret() const;
    bool ChangeText(std::string text, i32 eventSrc, bool reset);
    void FinishChange(i32 eventSrc, bool sendEvent);
    void FitTextLayerWidth();
    void ShowCaret();
    void UpdateSelectionLayer();
    bool DeleteChars(i32 start, i32 count, i32 eventSrc);
    bool InsertText(i32 pos, const std::string& text, i32 eventSrc);
    void Post(i32 eventId, const Variant& p0);
    void RestartTwinkle();
    bool OnKey(i32 key);

    i32 m_caret = 0;
    i32 m_selStart = -1;
    i32 m_selEnd = -1;
    i32 m_textLimit = -1;
    u32 m_editStyle = ES_AUTOSCROLL | ES_SELECT_ON_FOCUS;
    bool m_mouseCaptured = false;
    UiRect m_textArea;
    i32 m_textLayer = -1;
    i32 m_selectionLayer = -1;
    i32 m_cursorLayer = -1;
    u32 m_selTextColor = 0xFFFFFFFFu;
    float m_autoScrollSize = 10.0f;
    std::string m_forbidden;
    float m_edges[4] = {};
    float m_cursorSpaceTop = 0.0f;
    float m_cursorSpaceBottom = 0.0f;
    float m_selSpaceTop = 0.0f;
    float m_selSpaceBottom = 0.0f;
};

} // namespace zel
