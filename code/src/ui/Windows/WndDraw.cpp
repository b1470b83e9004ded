// Window drawing and layer access: the pass over a window's layers and children, and the
// addressing of a layer slot by index and appearance with the fallback chain.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "kernel/Log.h"
#include "ui/UiDrawer.h"
#include "ui/UiManager.h"
#include "ui/windows/Wnd.h"
#include "ui/Windows/WndRects.h"

namespace zel {

namespace {

bool TypeMatches(const WndLayer* layer, i32 type)
{
    return layer && (type == LAYER_DUMMY || layer->GetLayerType() == type);
}

} // namespace

WndLayer* Wnd::GetLayer(i32 type, i32 index, i32 appearance) const
{
    if (appearance < 0 || appearance >= GetNumAppearances() || appearance >= GetNumAppearanceLists())
        return nullptr;
    const i32 n = GetNumLayers();
    if (index == -1) {
        for (i32 i = 0; i < n && index == -1; ++i)
            if (TypeMatches(m_appearances[0][i].get(), type))
                index = i;
    }
    if (index < 0 || index >= n)
        return nullptr;
    const LayerList& list = m_appearances[appearance];
    if (list.empty() || index >= static_cast<i32>(list.size()))
        return nullptr;
    WndLayer* layer = list[index].get();
    return TypeMatches(layer, type) ? layer : nullptr;
}

WndLayer* Wnd::FindLayer(i32 type, i32 index, i32 appearance) const
{
    if (appearance < 0 || appearance >= GetNumAppearances())
        return nullptr;
    const i32 n = GetNumLayers();
    if (index == -1) {
        for (i32 i = 0; i < n && index == -1; ++i)
            if (TypeMatches(m_appearances[0][i].get(), type))
                index = i;
    }
    if (index < 0 || index >= n)
        return nullptr;
    if (WndLayer* own = GetLayer(type, index, appearance))
        return own;
    if (!HasStyle(WS_ENABLE_APPEARANCES))
        return nullptr;
    // The chain is the class's: bound it so a faulty chain cannot loop.
    for (i32 a = appearance, steps = 0; a >= 0 && steps < WND_MAX_APPEARANCES; a = GetParentAppearance(a), ++steps) {
        if (a >= GetNumAppearanceLists())
            continue;
        const LayerList& list = m_appearances[a];
        if (list.empty() || index >= static_cast<i32>(list.size()) || !list[index])
            continue;
        return TypeMatches(list[index].get(), type) ? list[index].get() : nullptr;
    }
    return nullptr;
}

WndLayer* Wnd::LayerForWrite(i32 type, i32 index, i32 appearance)
{
    WndLayer* found = FindLayer(type, index, appearance);
    if (!found)
        return nullptr;
    if (index == -1) {
        for (i32 i = 0; i < GetNumLayers(); ++i)
            if (TypeMatches(m_appearances[0][i].get(), type)) {
                index = i;
                break;
            }
    }
    if (GetLayer(LAYER_DUMMY, index, appearance) == found)
        return found;
    // Inherited: the appearance gets its own copy, made once.
    if (appearance >= GetNumAppearanceLists())
        return nullptr;
    LayerList& list = m_appearances[appearance];
    if (list.size() < static_cast<size_t>(GetNumLayers()))
        list.resize(static_cast<size_t>(GetNumLayers()));
    std::unique_ptr<WndLayer> copy = CreateLayerOfType(found->GetLayerType(), found);
    if (!copy)
        return nullptr;
    list[static_cast<size_t>(index)] = std::move(copy);
    return list[static_cast<size_t>(index)].get();
}

const char* Wnd::GetText(i32 index) const
{
    const auto* text = static_cast<const TextLayer*>(GetLayer(LAYER_TEXT, index, 0));
    return text ? text->GetText() : nullptr;
}

#define ZEL_WND_LAYER_SETTER(Type, Cast, Call)                                                                         \
    auto* layer = static_cast<Cast*>(LayerForWrite(Type, index, appearance));                                          \
    if (!layer)                                                                                                        \
        return false;                                                                                                  \
    Call;                                                                                                              \
    return true

bool Wnd::SetColor(u32 colour, i32 index, i32 appearance)
{
    ZEL_WND_LAYER_SETTER(LAYER_DUMMY, WndLayer, layer->SetColor(colour));
}

bool Wnd::SetLayerRect(const UiRect& rect, i32 index, i32 appearance)
{
    ZEL_WND_LAYER_SETTER(LAYER_DUMMY, WndLayer, layer->SetRect(rect));
}

bool Wnd::SetLayerVisible(bool visible, i32 index, i32 appearance)
{
    ZEL_WND_LAYER_SETTER(LAYER_DUMMY, WndLayer, layer->SetVisible(visible));
}

bool Wnd::SetBlendMode(u32 mode, i32 index, i32 appearance)
{
    ZEL_WND_LAYER_SETTER(LAYER_DUMMY, WndLayer, layer->SetBlendMode(mode));
}

bool Wnd::SetFrame(const char* name, i32 index, i32 appearance)
{
    ZEL_WND_LAYER_SETTER(LAYER_FRAME, FrameLayer, layer->SetFrame(name));
}

bool Wnd::SetTexture(const char* name, i32 index, i32 appearance)
{
    ZEL_WND_LAYER_SETTER(LAYER_TEXTURE, TextureLayer, layer->SetTexture(name));
}

bool Wnd::SetTextureHandle(i32 handle, i32 index, i32 appearance)
{
    ZEL_WND_LAYER_SETTER(LAYER_TEXTURE, TextureLayer, layer->SetTextureHandle(handle));
}

bool Wnd::SetTextureCoordinates(float u0, float v0, float u1, float v1, i32 index, i32 appearance)
{
    ZEL_WND_LAYER_SETTER(LAYER_TEXTURE, TextureLayer, layer->SetTextureCoordinates(u0, v0, u1, v1));
}

bool Wnd::SetDefaultTextureCoordinates(i32 index, i32 appearance)
{
    ZEL_WND_LAYER_SETTER(LAYER_TEXTURE, TextureLayer, layer->SetDefaultTextureCoordinates());
}

bool Wnd::SetText(const char* text, i32 index, i32 appearance)
{
    // The text lives in appearance 0; the other appearances give its look.
    (void)appearance;
    auto* layer = static_cast<TextLayer*>(GetLayer(LAYER_TEXT, index, 0));
    if (!layer)
        return false;
    layer->SetText(text ? text : "");
    return true;
}

bool Wnd::SetFont(i32 fontId, i32 index, i32 appearance)
{
    ZEL_WND_LAYER_SETTER(LAYER_TEXT, TextLayer, layer->SetFont(fontId));
}

bool Wnd::SetTextFormatFlags(u32 flags, i32 index, i32 appearance)
{
    ZEL_WND_LAYER_SETTER(LAYER_TEXT, TextLayer, layer->SetTextFormatFlags(flags));
}

bool Wnd::SetTextSpacing(i32 which, i32 spacing, i32 index, i32 appearance)
{
    auto* layer = static_cast<TextLayer*>(LayerForWrite(LAYER_TEXT, index, appearance));
    if (!layer)
        return false;
    i32 s[3] = {layer->GetCharSpacing(), layer->GetWordSpacing(), layer->GetLineSpacing()};
    if (which < 0 || which > 2)
        return false;
    s[which] = spacing;
    layer->SetSpacing(s[0], s[1], s[2]);
    return true;
}

#undef ZEL_WND_LAYER_SETTER

void Wnd::DrawLayerRange(const WndDrawRects& rects, i32 first, i32 end)
{
    OwnerDrawLookup ownerDraw = OwnerDrawLookup::NotLooked;
    for (i32 i = first; i < end; ++i) {
        // The lists are read again for every layer: a class's DrawLayer or an owner draw's
        // script may have changed them (enabling appearances reallocates them).
        const LayerList& base = m_appearances[0];
        const size_t at = static_cast<size_t>(i);
        if (at >= base.size())
            return;
        // The current appearance's own list answers most slots (the normal look's is the
        // base list); the others fall back.
        const size_t cur = static_cast<size_t>(m_currentAppearance);
        const LayerList* own = cur == 0 ? &base : cur < m_appearances.size() ? &m_appearances[cur] : nullptr;
        WndLayer* layer = own && at < own->size() ? (*own)[at].get() : nullptr;
        if (!layer)
            layer = FindLayer(LAYER_DUMMY, i, m_currentAppearance);
        if (!layer || !layer->IsVisible())
            continue;
        if (!layer->HasLayerStyle(WLS_OWNERDRAW))
            DrawLayer(rects, layer, i);
        else if (!DrawOwnerLayer(rects, i, ownerDraw))
            return;
    }
}

void Wnd::Draw(const UiRect& screen, const UiRect& clip)
{
    if (clip.w == 0.0f && clip.h == 0.0f)
        return;
    const WndDrawRects rects{screen, clip};
    const i32 n = GetNumLayers();
    const i32 overlay = m_firstOverlayLayer >= 0 && m_firstOverlayLayer < n ? m_firstOverlayLayer : -1;
    if (!HasStyle(WS_NOT_DRAW))
        DrawLayerRange(rects, 0, overlay >= 0 ? overlay : n);
    if (!m_children.empty())
        DrawChildren(rects);
    if (!HasStyle(WS_NOT_DRAW) && overlay >= 0)
        DrawLayerRange(rects, overlay, GetNumLayers());
}

void Wnd::DrawLayers(const WndDrawRects& rects, i32 first, i32 count)
{
    if (count > 0)
        DrawLayerRange(rects, std::max(first, 0), static_cast<i32>(std::min<i64>(i64(first) + count, INT_MAX)));
}

bool Wnd::DrawOwnerLayer(const WndDrawRects& rects, i32 index, OwnerDrawLookup& lookup)
{
    if (!m_scriptTable.IsValid())
        return true;
    if (lookup == OwnerDrawLookup::NotLooked) {
        ScriptDict fn;
        lookup = m_scriptTable.GetFunction("F_DrawLayer", fn) ? OwnerDrawLookup::Found : OwnerDrawLookup::Missing;
    }
    if (lookup != OwnerDrawLookup::Found)
        return true;
    const i32 handle = GetUiHandle();
    const UiRect& s = rects.screen;
    const UiRect& c = rects.clip;
    RunScriptOverride(F_DrawLayer, nullptr,
                      {UiCallArg::Float(s.x), UiCallArg::Float(s.y), UiCallArg::Float(s.w), UiCallArg::Float(s.h),
                       UiCallArg::Float(c.x), UiCallArg::Float(c.y), UiCallArg::Float(c.w), UiCallArg::Float(c.h),
                       UiCallArg::Int(index)});
    // The script may have destroyed this window or its layers.
    UiManager* ui = UiManager::Get();
    return !(ui && handle != UI_HANDLE_NONE && ui->GetUiObj(handle) != this);
}

void Wnd::DrawLayer(const WndDrawRects& rects, WndLayer* layer, i32 index)
{
    if (!layer)
        return;
    // A text is the normal look's in every appearance; the others give font, colour and
    // place. The copy is refreshed only when the text changed, so nothing is laid out again.
    // The normal look's own layer holds the text already.
    if (layer->GetLayerType() == LAYER_TEXT &&
        !(index >= 0 && index < GetNumLayers() && m_appearances[0][static_cast<size_t>(index)].get() == layer)) {
        const char* text = GetText(index);
        auto* shown = static_cast<TextLayer*>(layer);
        if (text && text != shown->GetText() && std::strcmp(shown->GetText(), text) != 0)
            shown->SetText(text);
    }
    UiDrawer* drawer = GetDrawer();
    if (!drawer)
        return;
    const UiRect r = PlaceUiRect(rects.screen, layer->GetRect());
    const UiRect k = ClipUiRect(r, rects.clip);
    if (k.w == 0.0f && k.h == 0.0f)
        return;
    // Most layers are images: their type names their (final) class, drawn in place.
    if (layer->GetLayerType() == LAYER_TEXTURE)
        static_cast<TextureLayer*>(layer)->Draw(*drawer, r, k);
    else
        layer->Draw(*drawer, r, k);
}

void Wnd::DrawLayerByIndex(const WndDrawRects& rects, i32 index)
{
    if (index < 0 || index >= GetNumLayers())
        return;
    WndLayer* layer = FindLayer(LAYER_DUMMY, index, m_currentAppearance);
    if (layer && layer->IsVisible())
        DrawLayer(rects, layer, index);
}

void Wnd::DrawChildren(const WndDrawRects& rects)
{
    if (m_children.empty())
        return; // most windows are leaves
    UiManager* ui = UiManager::Get();
    // A child's F_Draw may remove or move its siblings: walk handles and resolve each; a
    // handle that still names the child it was taken from needs no class check.
    struct Entry {
        i32 handle;
        Wnd* child;
    };
    // Most parents have a few children: their snapshot stays on the stack.
    constexpr size_t ON_STACK = 32;
    const size_t count = m_children.size();
    Entry onStack[ON_STACK];
    std::unique_ptr<Entry[]> onHeap;
    Entry* entries = onStack;
    if (count > ON_STACK) {
        onHeap.reset(new Entry[count]);
        entries = onHeap.get();
    }
    for (size_t i = 0; i < count; ++i)
        entries[i] = Entry{m_children[i]->GetUiHandle(), m_children[i]};
    const UiRect origin = GetScreenRect();
    for (size_t i = 0; i < count; ++i) {
        Wnd* child = nullptr;
        if (ui && entries[i].handle != UI_HANDLE_NONE)
            child = ui->GetUiObj(entries[i].handle) == entries[i].child ? entries[i].child : nullptr;
        else if (i < m_children.size())
            child = m_children[i];
        if (!child || !child->IsAlive() || child->m_parent != this)
            continue;
        // The sum over the child's ancestors: this window's origin (walked once) plus its own.
        const UiRect screen = PlaceUiRect(origin, child->m_rect);
        const UiRect clip = ClipUiRect(screen, rects.clip);
        // Without a script table there is no override: its arguments are not built.
        if (child->m_scriptTable.IsValid() && child->DrawOverridden(screen, clip))
            continue;
        child->Draw(screen, clip);
    }
}

bool Wnd::DrawOverridden(const UiRect& screen, const UiRect& clip)
{
    return RunScriptOverride(F_Draw, nullptr,
                             {UiCallArg::Quat(screen.x, screen.y, screen.w, screen.h),
                              UiCallArg::Quat(clip.x, clip.y, clip.w, clip.h)});
}

} // namespace zel
