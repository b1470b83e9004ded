// StringList: a list whose items are lines of text, with a look (font, format flags, text
// colour, background colour and texture) per item state. Two of the window's layer slots
// say where the item texts (itemsLayer) and the selection backgrounds (selectionLayer)
// are drawn among the window's own layers; without itemsLayer no text is drawn.
#pragma once

#include <string>

#include "ui/UiUtils.h"
#include "ui/windows/TList.h"

namespace zel {

enum ItemState : i32 {
    ITEM_STATE_NORMAL = 0,
    ITEM_STATE_SELECTED = 1,
    ITEM_STATE_OVERROLED = 2,
    ITEM_STATE_SELECTED_OVERROLED = 3,
    ITEM_STATE_ALL = 4,
};

enum StringListPropertyId : i32 {
    SL_PROP_ITEMS_LAYER = 57,
    SL_PROP_SELECTION_LAYER = 58,
};

struct ItemLook {
    FontInfo font;
    u32 textFormatFlags = 0xA1;
    u32 textColor = 0xFFFFFFFFu;
    u32 bgColor = 0xFFFFFFFFu;
    FixedString<UI_NAME_LENGTH> bgTextureName;
    i32 bgTexture = -1;
};

class StringList : public TList<std::string> {
public:
    static ClassDesc s_classDesc;
    StringList();
    ~StringList() override;

    // -1 for a null text.
    i32 AddItemString(const char* text);
    i32 InsertItemString(const char* text, i32 idx);
    // Nothing for a null text.
    void SetItemString(i32 idx, const char* text);
    // Null for an invalid index.
    const char* GetItemString(i32 idx) const;
    i32 FindItemString(const char* text) const;

    i32 GetItemState(i32 idx) const;
    // Null outside 0..3.
    const ItemLook* GetLook(i32 state) const;
    // state 4: all four looks; 0..3 one; anything else none.
    void SetItemsFont(i32 font, i32 state);
    void SetItemsTextFormatFlags(u32 flags, i32 state);
    void SetItemsTextColor(u32 colour, i32 state);
    void SetItemsBgColor(u32 colour, i32 state);
    void SetItemsBgTexture(const char* name, i32 state);
    i32 GetItemsLayer() const { return m_itemsLayer; }
    i32 GetSelectionLayer() const { return m_selectionLayer; }

    float MeasureItem(i32 idx) override;
    void RenderItem(i32 idx, const WndDrawRects& rects) override;
    void DrawSelection(const WndDrawRects& rects);
    void DrawItemBackground(const WndDrawRects& rects, i32 idx, i32 state);
    void DrawLayer(const WndDrawRects& rects, WndLayer* layer, i32 index) override;
    // The window's own drawing: items appear only through the layer slots.
    void Draw(const UiRect& screen, const UiRect& clip) override;
    bool HandleEvent(const UiEvent& event) override;
    void PostLoad() override;
    bool InitFromPrototype(Wnd* prototype) override;

    void GetPropertyIds(std::vector<i32>& out) const override;
    const WndPropertyRecord* FindPropertyById(i32 id) const override;
    const WndPropertyRecord* FindPropertyByName(const char* name) const override;
    bool GetProperty(i32 id, Variant& out) const override;
    bool GetPropertyDefault(i32 id, Variant& out) const override;
    bool SetProperty(i32 id, const Variant& value, float refW, float refH) override;

private:
    template <class Fn>
    void ForLooks(i32 state, Fn fn);
    void SetLookTexture(ItemLook& look, i32 handle);

    ItemLook m_looks[4];
    i32 m_itemsLayer = -1;
    i32 m_selectionLayer = -1;
};

} // namespace zel
