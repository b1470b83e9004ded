// MsgBoxWnd: a message window with a caption, a message and a row of one to three buttons
// (OK; Yes and No; Yes, No and Cancel) made from button prototypes. It measures its texts,
// sizes itself between its minimum width and its largest text area, centres itself on the
// UI screen and, when a button is chosen, reports the answer (UI event 12, delivered at
// once, with the code and its own handle) and removes itself.
#pragma once

#include <string>

#include "kernel/FixedString.h"
#include "ui/windows/Wnd.h"

namespace zel {

enum MsgBoxStyle : i32 {
    MB_OK = 0x1,
    MB_YES_NO = 0x2,
    MB_YES_NO_CANCEL = 0x4,
    MB_DEFAULT_FIRST = 0x8,
    MB_DEFAULT_SECOND = 0x10,
    MB_DEFAULT_THIRD = 0x20,
};

// Answers, also the indices of the button prototypes and handles.
enum MsgBoxCode : i32 {
    MB_RET_OK = 0,
    MB_RET_YES = 1,
    MB_RET_NO = 2,
    MB_RET_CANCEL = 3,
    MB_BUTTON_COUNT = 4,
};

enum MsgBoxPropertyId : i32 {
    MB_PROP_MIN_RECT = 12,
    MB_PROP_MAX_RECT = 13,
    MB_PROP_STYLE = 14,
    MB_PROP_CAPTION_LAYER = 15,
    MB_PROP_MSG_LAYER = 16,
    MB_PROP_BG_LAYER = 17,
    MB_PROP_EDGES = 18,
    MB_PROP_SPACE_CAPTION_MSG = 19,
    MB_PROP_SPACE_MSG_BTNS = 20,
    MB_PROP_SPACE_BTNS = 21,
    MB_PROP_OK_PROTOTYPE = 22,
    MB_PROP_YES_PROTOTYPE = 23,
    MB_PROP_NO_PROTOTYPE = 24,
    MB_PROP_CANCEL_PROTOTYPE = 25,
};

// Exactly one button set and one default button: the lowest bit of each group wins, none
// gives the first.
i32 NormaliseMsgBoxStyle(i32 style);

// The width and height of a text laid out by a text layer's font and flags inside w x h;
// zeros without a font manager.
void MeasureLayerText(const TextLayer* layer, const char* text, float w, float h, float& outW, float& outH);

class MsgBoxWnd : public Wnd {
public:
    static ClassDesc s_classDesc;
    MsgBoxWnd();

    // Texts and style, then the layout (F_RecalcLayot or the box's own).
    void Setup(const char* caption, const char* message, i32 style);
    // The UI manager's entry: Setup.
    void SetContent(const char* caption, const char* message, i32 style) { Setup(caption, message, style); }
    const char* GetCaption() const { return m_caption.c_str(); }
    const char* GetMessage() const { return m_message.c_str(); }
    void SetCaption(const char* caption);
    void SetMsg(const char* message);
    i32 GetMsgBoxStyle() const { return m_mbStyle; }
    void SetMsgBoxStyle(i32 style) { m_mbStyle = NormaliseMsgBoxStyle(style); }
    // -1 when the button does not exist.
    i32 GetButton(i32 code) const { return code >= 0 && code < MB_BUTTON_COUNT ? m_buttons[code] : UI_HANDLE_NONE; }
    // The code a cancelling key answers: OK, No or Cancel by the button set.
    i32 GetEscapeCode() const;

    virtual void RecalcLayot();
    virtual void CreateButtons();
    virtual void LayoutElements();
    // Reports the answer and removes the box.
    void CloseWithCode(i32 code);

    void Shutdown() override;
    bool InitFromPrototype(Wnd* prototype) override;
    bool OnInput(i32 slot, const UiInputArgs& args) override;
    void OnResetDevice() override;

    void GetPropertyIds(std::vector<i32>& out) const override;
    const WndPropertyRecord* FindPropertyById(i32 id) const override;
    const WndPropertyRecord* FindPropertyByName(const char* name) const override;
    bool GetProperty(i32 id, Variant& out) const override;
    bool GetPropertyDefault(i32 id, Variant& out) const override;
    bool SetProperty(i32 id, const Variant& value, float refW, float refH) override;

private:
    void RunLayout();
    void CreateButton(i32 code);
    void DestroyButton(i32 code);
    // The code of the button handle, -1 for none of them.
    i32 CodeOfButton(i32 handle) const;

    std::string m_caption;
    std::string m_message;
    UiRect m_minRect;
    UiRect m_maxRect;
    i32 m_mbStyle = 0;
    i32 m_captionLayer = -2;
    i32 m_msgLayer = -2;
    i32 m_bgLayer = -2;
    float m_edges[4] = {};
    float m_spaceCaptionMsg = 0.0f;
    float m_spaceMsgBtns = 0.0f;
    float m_spaceBtns = 0.0f;
    FixedString<UI_NAME_LENGTH> m_prototypes[MB_BUTTON_COUNT];
    i32 m_buttons[MB_BUTTON_COUNT] = {UI_HANDLE_NONE, UI_HANDLE_NONE, UI_HANDLE_NONE, UI_HANDLE_NONE};
    bool m_closing = false;
};

} // namespace zel
