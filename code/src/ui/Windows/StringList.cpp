/*
 * Implements a list of text rows on top of TList, adding the text, its looks and its drawing. Four
 * looks, one for each combination of selected and overroled, hold font, colours and background
 * texture, and GetItemState picks the one a row uses for measuring and drawing. Rows and their
 * highlights are drawn in two window layers chosen by property, through DrawLayer. Each look owns
 * a reference to its texture, so textures are changed through SetLookTexture, and the texture name
 * is kept to find the handle again after a resource reload.
 */
#include "ui/windows/StringList.h"

#include <cstring>

#include "TListImpl.h"
#include "kernel/Memory.h"
#include "rendersystem/FontManager.h"
#include "ui/UiDrawer.h"
#include "ui/UiResourceManager.h"

namespace zel {

// Emits the code of TList<std::string> in this unit, which is why the template's implementation
// header is included above.
template class TList<std::string>;

namespace {

const WndPropertyRecord SL_PROPERTIES[] = {
    {SL_PROP_ITEMS_LAYER, "itemsLayer", 1},
    {SL_PROP_SELECTION_LAYER, "selectionLayer", 1},
};

// Passed for the last three arguments in both MeasureText and DrawText, so that a row is measured
// with the same settings it is drawn with.
constexpr i32 FONT_OWN_SPACING = -666;

zelUnk* CreateStringList() { return new StringList(); }

StringList* Self(IScriptCall& c) { return tlist::Self<StringList>(c); }

// Like the other wrappers that return a value, it pushes a fallback when there is no list; here
// -1, which is also the answer for a null string.
int Sl_AddItem(IScriptCall& c)
{
    const char* s = c.GetString(1);
    StringList* l = Self(c);
    c.PushInt(l ? l->AddItemString(s) : -1);
    return 1;
}
int Sl_InsertItem(IScriptCall& c)
{
    const char* s = c.GetString(1);
    const i32 i = c.GetInt(2);
    StringList* l = Self(c);
    c.PushInt(l ? l->InsertItemString(s, i) : -1);
    return 1;
}
int Sl_SetItem(IScriptCall& c)
{
    const i32 i = c.GetInt(1);
    const char* s = c.GetString(2);
    if (StringList* l = Self(c))
        l->SetItemString(i, s);
    return 0;
}
int Sl_GetItemString(IScriptCall& c)
{
    const i32 i = c.GetInt(1);
    StringList* l = Self(c);
    c.PushString(l ? l->GetItemString(i) : nullptr);
    return 1;
}
int Sl_SetItemsFont(IScriptCall& c)
{
    const i32 f = c.GetInt(1);
    const i32 s = c.GetInt(2);
    if (StringList* l = Self(c))
        l->SetItemsFont(f, s);
    return 0;
}
int Sl_SetItemsTextFormatFlags(IScriptCall& c)
{
    const u32 f = c.GetUInt(1);
    const i32 s = c.GetInt(2);
    if (StringList* l = Self(c))
        l->SetItemsTextFormatFlags(f, s);
    return 0;
}
int Sl_SetItemsTextColor(IScriptCall& c)
{
    const u32 v = c.GetUInt(1);
    const i32 s = c.GetInt(2);
    if (StringList* l = Self(c))
        l->SetItemsTextColor(v, s);
    return 0;
}
int Sl_SetItemsBgColor(IScriptCall& c)
{
    const u32 v = c.GetUInt(1);
    const i32 s = c.GetInt(2);
    if (StringList* l = Self(c))
        l->SetItemsBgColor(v, s);
    return 0;
}
int Sl_SetItemsBgTexture(IScriptCall& c)
{
    const char* name = c.GetString(1);
    const i32 s = c.GetInt(2);
    if (StringList* l = Self(c))
        l->SetItemsBgTexture(name, s);
    return 0;
}
// Shared by the getters of look values. It gives null both for a missing list and for a state
// outside 0 to 3, so each getter has one fallback for the two cases.
const ItemLook* LookOf(IScriptCall& c)
{
    const i32 s = c.GetInt(1);
    StringList* l = Self(c);
    return l ? l->GetLook(s) : nullptr;
}
int Sl_GetItemsFont(IScriptCall& c)
{
    const ItemLook* k = LookOf(c);
    c.PushInt(k ? k->font.fontId : -1);
    return 1;
}
int Sl_GetItemsTextFormatFlags(IScriptCall& c)
{
    const ItemLook* k = LookOf(c);
    c.PushInt(k ? static_cast<i32>(k->textFormatFlags) : 0);
    return 1;
}
int Sl_GetItemsTextColor(IScriptCall& c)
{
    const ItemLook* k = LookOf(c);
    c.PushInt(k ? static_cast<i32>(k->textColor) : -1);
    return 1;
}
int Sl_GetItemsBgColor(IScriptCall& c)
{
    const ItemLook* k = LookOf(c);
    c.PushInt(k ? static_cast<i32>(k->bgColor) : -1);
    return 1;
}
int Sl_GetItemsBgTextureName(IScriptCall& c)
{
    const ItemLook* k = LookOf(c);
    c.PushString(k ? k->bgTextureName.CStr() : nullptr);
    return 1;
}

#define R(Name, Ret, Args) {#Name, &Sl_##Name, Ret, Args, nullptr}
const ScriptMethodRecord SL_METHODS[] = {
    R(AddItem, "int", "const char* str"),
    R(InsertItem, "int", "const char* str, int idx"),
    R(SetItem, "void", "int idx, const char* str"),
    R(GetItemString, "const char*", "int idx"),
    R(SetItemsFont, "void", "int hFont, int itemState"),
    R(GetItemsFont, "int", "int itemState"),
    R(SetItemsTextFormatFlags, "void", "int formatFlags, int itemState"),
    R(GetItemsTextFormatFlags, "int", "int itemState"),
    R(SetItemsTextColor, "void", "int color, int itemState"),
    R(GetItemsTextColor, "int", "int itemState"),
    R(SetItemsBgColor, "void", "int color, int itemState"),
    R(GetItemsBgColor, "int", "int itemState"),
    R(SetItemsBgTexture, "void", "const char* textureName, int itemState"),
    R(GetItemsBgTextureName, "const char*", "int itemState"),
    TLIST_SHARED_METHODS(StringList),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
#undef R

// Null while there is no UI manager, so callers have to check before using it.
UiResourceManager* Resources()
{
    UiManager* ui = UiManager::Get();
    return ui ? ui->GetResources() : nullptr;
}

} // namespace

ClassDesc StringList::s_classDesc = {"StringList",      sizeof(StringList), &CreateStringList, &zelUnk::Destroy,
                                     &Wnd::s_classDesc, -1, -1, 0xFFFFFFFFu, SL_METHODS};

StringList::StringList() { SetClassDesc(&s_classDesc); }

// Setting each look's texture to -1 gives back the reference that look holds.
StringList::~StringList()
{
    for (i32 s = 3; s >= 0; --s)
        SetLookTexture(m_looks[s], -1);
}

// Appending is an insertion at the current count. A null text is refused with -1, while an empty
// string is a valid row.
i32 StringList::AddItemString(const char* text) { return text ? InsertItem(text, GetNumItems()) : -1; }

i32 StringList::InsertItemString(const char* text, i32 idx) { return text ? InsertItem(text, idx) : -1; }

void StringList::SetItemString(i32 idx, const char* text)
{
    if (text)
        SetItem(idx, text);
}

// The pointer leads into the stored string, so it stays good only until that row is changed or the
// rows are moved. An index out of range gives null.
const char* StringList::GetItemString(i32 idx) const
{
    return idx >= 0 && idx < GetNumItems() ? m_items[static_cast<size_t>(idx)].value.c_str() : nullptr;
}

// Compares the whole text, case included, and returns the first match, so later duplicates are not
// found.
i32 StringList::FindItemString(const char* text) const
{
    if (!text)
        return -1;
    for (i32 i = 0; i < GetNumItems(); ++i)
        if (m_items[static_cast<size_t>(i)].value == text)
            return i;
    return -1;
}

// Combines the two indices the list tracks. An index out of range counts as normal, so callers can
// use the result to pick from m_looks without a check of their own.
i32 StringList::GetItemState(i32 idx) const
{
    if (idx < 0 || idx >= GetNumItems())
        return ITEM_STATE_NORMAL;
    const bool sel = idx == m_selected;
    const bool over = idx == m_overroled;
    return sel && over ? ITEM_STATE_SELECTED_OVERROLED
                       : sel ? ITEM_STATE_SELECTED : over ? ITEM_STATE_OVERROLED : ITEM_STATE_NORMAL;
}

const ItemLook* StringList::GetLook(i32 state) const
{
    return state >= 0 && state < 4 ? &m_looks[state] : nullptr;
}

// Applies a change to one look or, for ITEM_STATE_ALL, to all four. Any other state is ignored
// without an error, which makes the setters below tolerate bad values from scripts.
template <class Fn>
void StringList::ForLooks(i32 state, Fn fn)
{
    if (state == ITEM_STATE_ALL)
        for (ItemLook& look : m_looks)
            fn(look);
    else if (state >= 0 && state < 4)
        fn(m_looks[state]);
}

// The height is looked up once and stored beside the font; -1 or an unknown font gives 0. The
// pattern name and the scaling flag are cleared, so no description of an earlier font stays with
// the new handle.
void StringList::SetItemsFont(i32 font, i32 state)
{
    rend::FontManager* fonts = rend::FontManager::Get();
    const float height = font != -1 && fonts && fonts->GetFont(font) ? fonts->GetFontSymbolHeight(font) : 0.0f;
    ForLooks(state, [&](ItemLook& look) {
        look.font.fontId = font;
        look.font.patternName.Assign("");
        look.font.scaledForResolution = false;
        look.font.height = height;
    });
}

void StringList::SetItemsTextFormatFlags(u32 flags, i32 state)
{
    ForLooks(state, [&](ItemLook& look) { look.textFormatFlags = flags; });
}

void StringList::SetItemsTextColor(u32 colour, i32 state)
{
    ForLooks(state, [&](ItemLook& look) { look.textColor = colour; });
}

void StringList::SetItemsBgColor(u32 colour, i32 state)
{
    ForLooks(state, [&](ItemLook& look) { look.bgColor = colour; });
}

// The new texture is referenced before the old one is released. When both are the same and this
// look holds the only reference, the count goes 1, 2, 1; the other order would pass through 0 and
// could free the texture in use.
void StringList::SetLookTexture(ItemLook& look, i32 handle)
{
    UiResourceManager* res = Resources();
    if (res && handle != -1)
        res->Reference(handle);
    if (res && look.bgTexture != -1)
        res->Release(look.bgTexture);
    look.bgTexture = handle;
}

// A null or empty name removes the texture. The name is stored even if no handle was found, so a
// later resource reload can try it again.
void StringList::SetItemsBgTexture(const char* name, i32 state)
{
    UiResourceManager* res = Resources();
    const i32 handle = res && name && *name ? res->GetHandleByName(name, UIRES_TEXTURE) : -1;
    ForLooks(state, [&](ItemLook& look) {
        SetLookTexture(look, handle);
        look.bgTextureName.Assign(name ? name : "");
    });
    // For all four looks the lookup adds one reference and the looks four, and this release brings
    // the total back to four. It must come after the looks have taken theirs.
    if (res && handle != -1)
        res->Release(handle); // the lookup's own reference: each look holds one
}

// Gives a row's length along the list's axis: the font height in a vertical list, whatever the
// text, and the measured text width in a horizontal one. The font comes from the look of the row's
// current state, and without a font the length is 0.
float StringList::MeasureItem(i32 idx)
{
    const ItemLook& look = m_looks[GetItemState(idx)];
    rend::FontManager* fonts = rend::FontManager::Get();
    if (look.font.fontId == -1 || !fonts)
        return 0.0f;
    if (IsVertical())
        return fonts->GetFontSymbolHeight(look.font.fontId);
    const char* text = GetItemString(idx);
    rend::TextRect box{0.0f, 0.0f, 1024.0f, m_client.h};
    rend::TextRect out;
    fonts->MeasureText(out, text ? text : "", look.font.fontId, box, static_cast<i32>(look.textFormatFlags), &box,
                       FONT_OWN_SPACING, FONT_OWN_SPACING, FONT_OWN_SPACING);
    return out.width;
}

// Draws only the text; the backgrounds come from DrawItemBackground. A row without a font in its
// current look is skipped.
void StringList::RenderItem(i32 idx, const WndDrawRects& rects)
{
    const ItemLook& look = m_looks[GetItemState(idx)];
    rend::FontManager* fonts = rend::FontManager::Get();
    const char* text = GetItemString(idx);
    if (!fonts || !text || look.font.fontId == -1)
        return;
    const rend::TextRect format{rects.screen.x, rects.screen.y, rects.screen.w, rects.screen.h};
    const rend::TextRect clip{rects.clip.x, rects.clip.y, rects.clip.w, rects.clip.h};
    // The text batch shares the quad batch with the UI drawer: the window's quads so far
    // (its background, the selection) are handed over first, or the text's submit takes
    // them with the glyph sheet. Text draws under the base blend state, as a text layer's.
    UiDrawer* drawer = GetDrawer();
    if (drawer)
        drawer->PopBlend();
    fonts->DrawText(text, look.font.fontId, format, look.textColor, static_cast<i32>(look.textFormatFlags), &clip,
                    FONT_OWN_SPACING, FONT_OWN_SPACING, FONT_OWN_SPACING);
    // Puts back the level popped above, so the next row and the caller find the blend stack at the
    // same depth. Both calls depend on the same drawer check and have to stay paired.
    if (drawer)
        drawer->PushBlend(UI_BLEND_ALPHA);
}

// A row that is both selected and overroled gets one background with the combined look, not two on
// top of each other. Otherwise, with row 2 selected and row 5 overroled, row 5 is drawn first and
// row 2 after it. An index of -1 means none.
void StringList::DrawSelection(const WndDrawRects& rects)
{
    if (m_overroled != -1 && m_overroled == m_selected) {
        DrawItemBackground(rects, m_selected, ITEM_STATE_SELECTED_OVERROLED);
        return;
    }
    if (m_overroled != -1)
        DrawItemBackground(rects, m_overroled, ITEM_STATE_OVERROLED);
    if (m_selected != -1)
        DrawItemBackground(rects, m_selected, ITEM_STATE_SELECTED);
}

void StringList::DrawItemBackground(const WndDrawRects& rects, i32 idx, i32 state)
{
    UiDrawer* drawer = GetDrawer();
    if (!drawer || idx < 0 || idx >= GetNumItems() || state < 0 || state > 3)
        return;
    const UiRect screen = GetScreenRect();
    // The item's rectangle is relative to the window and is moved to screen coordinates before
    // clipping. In a window at (100, 50), a row at (0, 40) lands at (100, 90); if the clip ends at
    // y 100, only 10 units of its height remain.
    UiRect r = GetItemRect(idx);
    r.x += screen.x;
    r.y += screen.y;
    const UiRect c = IntersectUiRects(r, rects.clip);
    if (c.w <= 0.0f || c.h <= 0.0f)
        return;
    const ItemLook& look = m_looks[state];
    drawer->DrawImagedRect(c, c, look.bgTexture, look.bgColor, 0.0f, 0.0f, 1.0f, 1.0f);
}

// Takes over the two layers named by the properties and leaves the others to Wnd. The test for a
// negative index keeps an unset layer of -1 from matching. If both properties name the same layer,
// the rows are drawn there and the selection is not.
void StringList::DrawLayer(const WndDrawRects& rects, WndLayer* layer, i32 index)
{
    if (index < 0 || (index != m_itemsLayer && index != m_selectionLayer)) {
        Wnd::DrawLayer(rects, layer, index);
        return;
    }
    // Moves the client area to screen coordinates and cuts it to the clip, so rows do not run over
    // the window's border area. Nothing is drawn when no part of it is visible.
    const UiRect client{rects.screen.x + m_client.x, rects.screen.y + m_client.y, m_client.w, m_client.h};
    const UiRect c = IntersectUiRects(client, rects.clip);
    if (c.w <= 0.0f || c.h <= 0.0f)
        return;
    if (index == m_itemsLayer)
        DrawItems(c);
    else
        DrawSelection(WndDrawRects{client, c});
}

// Goes straight to Wnd::Draw; this class draws its rows and highlights from DrawLayer.
void StringList::Draw(const UiRect& screen, const UiRect& clip) { Wnd::Draw(screen, clip); }

// Before textures are reloaded every look gives up its handle but keeps its name, and afterwards
// the name is looked up again, as the old handle may no longer fit. The event's first value is a
// mask of resource kinds, so reloads without textures take the ordinary path.
bool StringList::HandleEvent(const UiEvent& e)
{
    if ((e.id == EV_BEFORE_RELOAD_RESOURCE || e.id == EV_AFTER_RELOAD_RESOURCE) &&
        (static_cast<u32>(e.p0.ToInt()) & UIRES_TEXTURE)) {
        UiResourceManager* res = Resources();
        for (ItemLook& look : m_looks) {
            if (e.id == EV_BEFORE_RELOAD_RESOURCE) {
                SetLookTexture(look, -1);
            } else {
                const char* name = look.bgTextureName.CStr();
                const i32 handle = res && *name ? res->GetHandleByName(name, UIRES_TEXTURE) : -1;
                SetLookTexture(look, handle);
                // As in SetItemsBgTexture, the look has its own reference by now and the one from
                // the lookup is returned.
                if (res && handle != -1)
                    res->Release(handle);
            }
        }
        TList::HandleEvent(e);
        return true;
    }
    return TList::HandleEvent(e);
}

// Fills in scroll steps that are still 0 with one line plus the gap between rows, taken from the
// first look: a font height of 16 and a gap of 4 give 20. Steps set to other values are kept.
void StringList::PostLoad()
{
    TList::PostLoad();
    rend::FontManager* fonts = rend::FontManager::Get();
    const float line = m_looks[0].font.fontId != -1 && fonts ? fonts->GetFontSymbolHeight(m_looks[0].font.fontId) : 0.0f;
    const float step = line + m_spaceBwItems;
    if (m_scrollStep == 0.0f)
        SetScrollStep(step);
    if (m_wheelStep == 0.0f)
        m_wheelStep = step;
}

// Copies the base state, then the looks, then the rows. The class test asks whether this list is a
// kind of the prototype's class, so a prototype of a base class is accepted too.
bool StringList::InitFromPrototype(Wnd* prototype)
{
    MemoryTagScope tag("UI/StringList");
    if (!prototype) {
        ZEL_LOG_ERROR("StringList: Error init from prototype - invalid prototype (wndId=%d, wndName=%s )",
                      GetUiHandle(), GetName());
        return false;
    }
    if (!IsA(prototype->GetClassDesc())) {
        ZEL_LOG_ERROR("StringList: Error init from prototype - invalid class of prototype (wndId=%d, wndName=%s, "
                      "prototype class=%s",
                      GetUiHandle(), GetName(), prototype->GetClassDesc() ? prototype->GetClassDesc()->name : "");
        return false;
    }
    if (!Wnd::InitFromPrototype(prototype))
        return false;
    UpdateScroll(true);
    const StringList* source = DynamicCast<StringList>(prototype);
    // A prototype of a base class has no looks or rows to copy, so the base copy is already the
    // full result.
    if (!source)
        return true;
    for (i32 s = 0; s < 4; ++s) {
        const ItemLook& theirs = source->m_looks[s];
        ItemLook& mine = m_looks[s];
        mine.font = theirs.font;
        mine.textFormatFlags = theirs.textFormatFlags;
        mine.textColor = theirs.textColor;
        mine.bgColor = theirs.bgColor;
        mine.bgTextureName = theirs.bgTextureName;
        // Takes a reference of this list's own, so either list can drop the texture without
        // affecting the other. The name was copied along with it for later reloads.
        SetLookTexture(mine, theirs.bgTexture);
    }
    bool ok = true;
    // The call stands before "&& ok", so the remaining rows are still added after one has failed.
    // Looks are set first because MeasureItem takes the font from them.
    for (i32 i = 0; i < source->GetNumItems(); ++i)
        ok = AddItemString(source->GetItemString(i)) != -1 && ok;
    if (!ok)
        ZEL_LOG_ERROR("StringList: Error init from prototype");
    return ok;
}

void StringList::GetPropertyIds(std::vector<i32>& out) const
{
    TList::GetPropertyIds(out);
    AppendPropertyIds(SL_PROPERTIES, out);
}

// The list's own two entries come first and the rest is left to TList; the lookup by name follows
// the same order.
const WndPropertyRecord* StringList::FindPropertyById(i32 id) const
{
    const WndPropertyRecord* r = FindPropertyRecord(SL_PROPERTIES, id);
    return r ? r : TList::FindPropertyById(id);
}

const WndPropertyRecord* StringList::FindPropertyByName(const char* name) const
{
    const WndPropertyRecord* r = FindPropertyRecord(SL_PROPERTIES, name);
    return r ? r : TList::FindPropertyByName(name);
}

bool StringList::GetProperty(i32 id, Variant& out) const
{
    switch (id) {
    case SL_PROP_ITEMS_LAYER: out.SetInt(m_itemsLayer); return true;
    case SL_PROP_SELECTION_LAYER: out.SetInt(m_selectionLayer); return true;
    default: return TList::GetProperty(id, out);
    }
}

// Both layers default to -1, which matches no layer in DrawLayer, so rows and highlights are not
// drawn there until a layer index is set.
bool StringList::GetPropertyDefault(i32 id, Variant& out) const
{
    if (id == SL_PROP_ITEMS_LAYER || id == SL_PROP_SELECTION_LAYER) {
        out.SetInt(-1);
        return true;
    }
    return TList::GetPropertyDefault(id, out);
}

// Layer numbers are indices and not lengths, so unlike sizes they are stored without any scaling
// by refW or refH.
bool StringList::SetProperty(i32 id, const Variant& value, float refW, float refH)
{
    switch (id) {
    case SL_PROP_ITEMS_LAYER: m_itemsLayer = value.ToInt(); return true;
    case SL_PROP_SELECTION_LAYER: m_selectionLayer = value.ToInt(); return true;
    default: return TList::SetProperty(id, value, refW, refH);
    }
}

} // namespace zel
