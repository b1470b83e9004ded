// TextBoxWnd: a long text in one text layer, wrapped to a client rectangle, clipped to it
// and scrolled vertically by a ScrollWnd child named "scroll". The scroll range is the part
// of the text that does not fit; the wheel scrolls; with TBS_HIDE_SCROLLBAR_WHEN_NO_SCROLL
// the bar goes away (and the client widens) while everything fits.
#pragma once

#include "kernel/FixedString.h"
#include "ui/windows/Wnd.h"

namespace zel {

class ScrollWnd;

enum TextBoxStyle : u32 {
    TBS_HIDE_SCROLLBAR_WHEN_NO_SCROLL = 0x1,
};

enum TextBoxPropertyId : i32 {
    TB_PROP_STYLE = 76,
    TB_PROP_TEXT_LAYER = 77,
    TB_PROP_CLIENT_LEFT = 78,
    TB_PROP_CLIENT_TOP = 79,
    TB_PROP_CLIENT_RIGHT = 80,
    TB_PROP_CLIENT_BOTTOM = 81,
    TB_PROP_SPACE_CLIENT_SCROLL = 82,
    TB_PROP_SCROLL_TOP = 83,
    TB_PROP_SCROLL_RIGHT = 84,
    TB_PROP_SCROLL_BOTTOM = 85,
    TB_PROP_SCROLL_PROTOTYPE = 86,
    TB_PROP_SCROLL_STEP = 87,
    TB_PROP_SCROLL_WHEEL_STEP = 88,
};

class TextBoxWnd : public Wnd {
public:
    static ClassDesc s_classDesc;
    TextBoxWnd();

    // Null without a text layer.
    const char* GetScrollText() const;
    void SetScrollText(const char* text);
    i32 GetTextLayerIndex() const { return m_textLayer; }
    u32 GetTextBoxStyle() const { return m_tbStyle; }
    void SetTextBoxStyle(u32 style);
    i32 GetScrollHandle() const { return m_scroll; }
    const UiRect& GetClientRect() const { return m_client; }
    // The bar's position while it is attached, else 0.
    float GetScrollPos() const;
    float GetScrollStep() const { return m_scrollStep; }
    void SetScrollStep(float step);
    float GetScrollWheelStep() const { return m_wheelStep; }
    void SetScrollWheelStep(float step) { m_wheelStep = step; }
    virtual void RecalcLayot();

    void Shutdown() override;
    bool OnInput(i32 slot, const UiInputArgs& args) override;
    void DrawLayer(const WndDrawRects& rects, WndLayer* layer, i32 index) override;
    void SetRect(const UiRect& rect) override;
    void PostLoad() override;
    void SubscribeOnEvents() override;
    bool HandleEvent(const UiEvent& event) override;

    void GetPropertyIds(std::vector<i32>& out) const override;
    const WndPropertyRecord* FindPropertyById(i32 id) const override;
    const WndPropertyRecord* FindPropertyByName(const char* name) const override;
    bool GetProperty(i32 id, Variant& out) const override;
    bool GetPropertyDefault(i32 id, Variant& out) const override;
    bool SetProperty(i32 id, const Variant& value, float refW, float refH) override;

private:
    ScrollWnd* Scroll() const;
    ScrollWnd* AttachedScroll() const;
    ScrollWnd* CreateScroll();
    bool AddScroll();
    UiRect ClientRect(bool withScroll) const;
    float TextHeight(const UiRect& r) const;
    float SymbolHeight() const;
    bool UpdateScrollRange(float h1, float h0);
    void PlaceTextLayer(float textHeight);

    i32 m_textLayer = -1;
    i32 m_scroll = UI_HANDLE_NONE;
    u32 m_tbStyle = 0;
    float m_clientEdges[4] = {};
    float m_spaceClientScroll = 0.0f;
    float m_scrollTop = 0.0f;
    float m_scrollRight = 0.0f;
    float m_scrollBottom = 0.0f;
    FixedString<UI_NAME_LENGTH> m_scrollPrototype;
    float m_scrollStep = 0.0f;
    float m_wheelStep = 0.0f;
    UiRect m_client;
};

} // namespace zel
