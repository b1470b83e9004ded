/*
 * Implements the layers a window is drawn from: a base with rectangle, colour, style and blend,
 * and texture, frame and text layers on top of it. A layer is filled from a script table or copied
 * from a prototype; in both cases the derived class runs the base step first and stops if it
 * fails. Texture and frame layers hold one counted handle plus the resource name, so the handle
 * can be released and acquired again by name. The text layer keeps a cached layout, which its
 * setters mark dirty and its Draw rebuilds when needed.
 */
#include "ui/misc/WndLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/Log.h"
#include "kernel/MathQuaternion.h"
#include "rendersystem/FontManager.h"
#include "script/ScriptTable.h"
#include "ui/UiDrawer.h"
#include "ui/UiResources.h"
#include "ui/UiUtils.h"
#include "ui/misc/WndFrame.h"

namespace zel {

namespace {

// The quaternion is only a carrier for four script numbers: z holds the width and w the height.
UiRect FromQuat(const Quaternion& q)
{
    return UiRect{q.x, q.y, q.z, q.w};
}

UiRect ScaleForAspect(const UiRect& r, float aspect)
{
    float w = 0.0f, h = 0.0f;
    DesignSize(aspect, w, h);
    return ScaleRectToUiSpace(r, w, h);
}

// "asp_<name>" of the current screen shape, when the table has it.
bool AspectTable(const ScriptDict& table, ScriptDict& out)
{
    const float aspect = CurrentAspect();
    // Passing width 1 and height aspect describes the screen by its proportions alone; an empty
    // name means there is no table to look for.
    const char* name = AspectName(1.0f, aspect);
    if (!*name)
        return false;
    const std::string key = std::string("asp_") + name;
    return table.GetDict(key.c_str(), out);
}

// Up to four numbers of an array; the count read (5 for more than four).
int ReadFour(const ScriptDict& array, float* out)
{
    const int n = array.GetLength();
    // Only a length of exactly 4 fills out. An array of 3 returns 3 with out untouched, so callers
    // must check for 4 before using the values.
    if (n != 4)
        return n > 4 ? 5 : n;
    for (int i = 0; i < 4; ++i)
        if (!array.GetFloatByIndex(i, out[i]))
            return i;
    return 4;
}

} // namespace

bool WndLayer::LoadFromScript(const ScriptDict& table)
{
    // A table without layerType is accepted; a mismatch is rejected before any field has changed.
    int type = m_type;
    if (table.GetInt("layerType", type) && type != m_type) {
        ZEL_LOG_ERROR("WndLayer::LoadFromScript - mismatch layer type");
        return false;
    }
    ScriptDict aspect;
    const bool hasAspect = AspectTable(table, aspect);
    Quaternion q;
    bool placed = false;
    // The table for this screen shape wins over the main one. In either, "rect" is in design units
    // and gets scaled, while "rectAbs" is taken as it stands.
    if (hasAspect) {
        if (aspect.GetQuat("rect", q)) {
            SetRect(ScaleForAspect(FromQuat(q), CurrentAspect()));
            placed = true;
        } else if (aspect.GetQuat("rectAbs", q)) {
            SetRect(FromQuat(q));
            placed = true;
        }
    }
    if (!placed) {
        // Without a table for this shape, the layout was made for the 4:3 screen.
        if (table.GetQuat("rect", q))
            SetRect(ScaleForAspect(FromQuat(q), hasAspect ? CurrentAspect() : 0.75f));
        else if (table.GetQuat("rectAbs", q))
            SetRect(FromQuat(q));
    }
    // A value of another type, or none, leaves the colour as it was.
    const ScriptValueType colourType = table.GetType("color");
    if (colourType == ScriptValueType::Float) {
        // A colour such as 0xFFFFFFFF does not fit a float: its 32 bits are read whole.
        int c = 0;
        table.GetInt("color", c);
        SetColor(static_cast<u32>(c));
    } else if (colourType == ScriptValueType::String) {
        const char* text = "";
        table.GetString("color", text);
        u32 colour = 0;
        // "^name" refers to a colour resource, and an unknown name gives 0. The colour is read
        // before the handle is released.
        if (text[0] == '^' && text[1] && m_resources) {
            const i32 h = m_resources->GetResourceHandleByName(text + 1, UIRES_COLOR);
            colour = h != -1 ? m_resources->GetColor(h) : 0u;
            m_resources->ReleaseResourceHandle(h);
        } else {
            char* end = nullptr;
            const unsigned long long v = std::strtoull(text, &end, 16);
            // The whole string must be hexadecimal: "80FF0000" gives 0x80FF0000, while "12zz"
            // stops early and gives 0, as does an empty string.
            colour = end && *end == '\0' && end != text ? static_cast<u32>(v) : 0u;
        }
        SetColor(colour);
    }
    // From here on, a key absent from the table keeps the current value.
    bool visible = m_visible;
    if (table.GetBool("visible", visible))
        m_visible = visible;
    int style = 0;
    if (table.GetInt("layerStyle", style))
        m_style = static_cast<u32>(style);
    int blend = 0;
    if (table.GetInt("blendMode", blend))
        m_blend = static_cast<u32>(blend);
    return true;
}

bool WndLayer::InitFromPrototype(const WndLayer* p)
{
    // Type is compared before anything is copied, so a rejected prototype leaves this layer
    // unchanged.
    if (!p || p->m_type != m_type) {
        ZEL_LOG_ERROR("WndLayer: Error init from prototype - invalid prototype");
        return false;
    }
    SetRect(p->m_rect);
    SetColor(p->m_colour);
    m_visible = p->m_visible;
    m_style = p->m_style;
    m_blend = p->m_blend;
    return true;
}

// W and H are the new size of the enclosing area, W0 and H0 the size for which m_rect was last
// laid out. Resizable takes precedence over centred, and centred over the fixed edges.
void WndLayer::UpdateLayout(float W, float H, float W0, float H0)
{
    UiRect r = m_rect;
    if (m_style & WLS_RESIZABLE) {
        r = UiRect{0.0f, 0.0f, W, H};
    } else if (m_style & WLS_CENTERED) {
        r = UiRect{(W - r.w) / 2, (H - r.h) / 2, r.w, r.h};
    } else {
        if (m_style & WLS_FIX_RIGHT) {
            // The right margin is kept. With W0 200, x 10 and w 100 it is 90; at W 300, fixing
            // both sides stretches w to 200, while fixing the right alone moves x to 110. The
            // clamp stops a shrinking area from giving a negative width.
            const float m = W0 - (r.x + r.w);
            if (m_style & WLS_FIX_LEFT)
                r.w = std::max(0.0f, W - r.x - m);
            else
                r.x = W - r.w - m;
        }
        // Same rule vertically: with H0 100, y 20 and h 30 the margin is 50, so at H 110 fixing
        // both gives h 40 and fixing the bottom alone gives y 30.
        if (m_style & WLS_FIX_BOTTOM) {
            const float n = H0 - (r.y + r.h);
            if (m_style & WLS_FIX_TOP)
                r.h = std::max(0.0f, H - r.y - n);
            else
                r.y = H - r.h - n;
        }
    }
    SetRect(r);
}

// ---- TextureLayer ----

void TextureLayer::SetTexture(const char* name)
{
    ReleaseResources();
    // The name is kept even when there is no resource table or the lookup fails, so
    // AcquireResources can try again later. A null name clears it.
    m_name = name ? std::string(name).substr(0, UI_RESOURCE_NAME_MAX) : std::string();
    if (m_resources && !m_name.empty())
        m_texture = m_resources->GetResourceHandleByName(m_name.c_str(), UIRES_TEXTURE);
}

void TextureLayer::SetTextureHandle(i32 handle)
{
    // Without this early return, the layer would drop its own reference to the texture before
    // taking it again.
    if (handle == m_texture)
        return;
    ReleaseResources();
    if (IUiResource* r = m_resources ? m_resources->GetResourceByHandle(handle) : nullptr) {
        // The handle came from outside, so the layer takes its own reference to match the release
        // it will do later.
        m_resources->ReferenceResourceHandle(handle);
        m_texture = handle;
        m_name = r->GetName();
    }
    if (m_texture == -1)
        m_name.clear();
}

void TextureLayer::SetTextureCoordinates(float a, float b, float c, float d)
{
    u0 = a, v0 = b, u1 = c, v1 = d;
}

// Coordinates run from 0 to 1 unless the texture wraps; then the far one counts repeats, so a
// layer 256 wide with an image 64 wide gets u1 = 4. It depends on m_rect and m_texture, which must
// be set before.
void TextureLayer::SetDefaultTextureCoordinates()
{
    SetTextureCoordinates(0.0f, 0.0f, 1.0f, 1.0f);
    const UiTextureValue* t = m_resources ? m_resources->GetTextureValue(m_texture) : nullptr;
    if (!t || !t->binding)
        return;
    // An image of size 0 keeps the single repeat rather than dividing by zero.
    if (t->wrapH && t->width)
        u1 = m_rect.w / static_cast<float>(t->width);
    if (t->wrapV && t->height)
        v1 = m_rect.h / static_cast<float>(t->height);
}

bool TextureLayer::LoadFromScript(const ScriptDict& table)
{
    if (!WndLayer::LoadFromScript(table))
        return false;
    // The texture is set before the coordinates because both the defaults and the pixel conversion
    // need its size.
    const char* name = nullptr;
    if (table.GetString("texture", name))
        SetTexture(name);
    ScriptDict aspect;
    const bool hasAspect = AspectTable(table, aspect);
    ScriptDict tcs;
    bool pixels = false;
    bool found = false;
    // The table for the screen shape is searched first, so its "tcs0" beats a "tcs" in the main
    // table. Within one table "tcs" comes first; only that key is in pixels.
    const ScriptDict* sources[2] = {hasAspect ? &aspect : nullptr, &table};
    for (const ScriptDict* t : sources) {
        if (!t)
            continue;
        if (t->GetDict("tcs", tcs)) {
            pixels = true;
            found = true;
            break;
        }
        if (t->GetDict("tcs0", tcs)) {
            found = true;
            break;
        }
    }
    if (!found) {
        SetDefaultTextureCoordinates();
        return true;
    }
    float v[4];
    if (ReadFour(tcs, v) != 4) {
        ZEL_LOG_ERROR("TextureLayer::LoadFromScript - invalid tcs format");
        return false;
    }
    const UiTextureValue* t = m_resources ? m_resources->GetTextureValue(m_texture) : nullptr;
    if (pixels && t) {
        // Pixels of the cut: a cut of zero size leaves the values as given.
        const float w = static_cast<float>(t->width) * std::fabs(t->u1 - t->u0);
        const float h = static_cast<float>(t->height) * std::fabs(t->v1 - t->v0);
        if (w > 0.0f) {
            v[0] /= w;
            v[2] /= w;
        }
        if (h > 0.0f) {
            v[1] /= h;
            v[3] /= h;
        }
    }
    SetTextureCoordinates(v[0], v[1], v[2], v[3]);
    return true;
}

bool TextureLayer::InitFromPrototype(const WndLayer* prototype)
{
    if (!WndLayer::InitFromPrototype(prototype))
        return false;
    // The base fields have already been copied when this check fails.
    const auto* p = dynamic_cast<const TextureLayer*>(prototype);
    if (!p) {
        ZEL_LOG_ERROR("TextureLayer::InitFromPrototype error - invalid prototype for TextureLayer");
        return false;
    }
    ReleaseResources();
    m_name = p->m_name;
    // Both layers will release the handle on their own, so the copy needs a reference of its own.
    // If the handle is not valid here, the copied name still lets AcquireResources find the
    // texture.
    if (m_resources && m_resources->IsResourceHandleValid(p->m_texture)) {
        m_resources->ReferenceResourceHandle(p->m_texture);
        m_texture = p->m_texture;
    }
    SetTextureCoordinates(p->u0, p->v0, p->u1, p->v1);
    return true;
}

// Leaves m_name alone, since AcquireResources needs it to get the texture back.
void TextureLayer::ReleaseResources()
{
    if (m_resources && m_texture != -1)
        m_resources->ReleaseResourceHandle(m_texture);
    m_texture = -1;
}

void TextureLayer::AcquireResources()
{
    // Does nothing while a handle is held, so repeated calls do not pile up references.
    if (m_texture == -1 && m_resources && !m_name.empty())
        m_texture = m_resources->GetResourceHandleByName(m_name.c_str(), UIRES_TEXTURE);
}

// ---- FrameLayer ----

void FrameLayer::SetFrame(const char* name)
{
    // The old handle goes back before m_frame is overwritten; the name is stored even if no frame
    // is found, for a later AcquireResources.
    ReleaseResources();
    m_name = name ? std::string(name).substr(0, UI_RESOURCE_NAME_MAX) : std::string();
    if (m_resources && !m_name.empty())
        m_frame = m_resources->GetResourceHandleByName(m_name.c_str(), UIRES_FRAME);
}

bool FrameLayer::LoadFromScript(const ScriptDict& table)
{
    if (!WndLayer::LoadFromScript(table))
        return false;
    const char* name = nullptr;
    if (table.GetString("frame", name))
        SetFrame(name);
    return true;
}

bool FrameLayer::InitFromPrototype(const WndLayer* prototype)
{
    if (!WndLayer::InitFromPrototype(prototype))
        return false;
    const auto* p = dynamic_cast<const FrameLayer*>(prototype);
    if (!p) {
        ZEL_LOG_ERROR("FrameLayer::InitFromPrototype error - invalid prototype for FrameLayer");
        return false;
    }
    ReleaseResources();
    m_name = p->m_name;
    // As with textures, the copy takes its own reference, because each layer releases its handle
    // separately.
    if (m_resources && m_resources->IsResourceHandleValid(p->m_frame)) {
        m_resources->ReferenceResourceHandle(p->m_frame);
        m_frame = p->m_frame;
    }
    return true;
}

void FrameLayer::ReleaseResources()
{
    if (m_resources && m_frame != -1)
        m_resources->ReleaseResourceHandle(m_frame);
    m_frame = -1;
}

void FrameLayer::AcquireResources()
{
    if (m_frame == -1 && m_resources && !m_name.empty())
        m_frame = m_resources->GetResourceHandleByName(m_name.c_str(), UIRES_FRAME);
}

void FrameLayer::Draw(UiDrawer& drawer, const UiRect& rect, const UiRect& clip)
{
    // Resolved at each draw: a script may have unloaded the frame since.
    IUiResource* r = m_resources ? m_resources->GetResourceByHandle(m_frame) : nullptr;
    // The type check must come before the static_cast below, which would otherwise treat another
    // kind of resource as a frame.
    if (!r || r->GetResourceType() != static_cast<i32>(UIRES_FRAME))
        return;
    WndFrame* frame = static_cast<UiResourceWndFrame*>(r)->frame;
    if (frame)
        WithBlend(drawer, [&] { frame->Draw(drawer, rect, clip, m_colour); });
}

// ---- TextLayer ----

void TextLayer::SetRect(const UiRect& rect)
{
    WndLayer::SetRect(rect);
    m_dirty = true;
}

// Colour is an input to LayoutText, so changing it calls for a new layout just as changing the
// text does.
void TextLayer::SetColor(u32 colour)
{
    WndLayer::SetColor(colour);
    m_dirty = true;
}

void TextLayer::SetText(const char* text)
{
    m_text = text ? text : "";
    m_dirty = true;
}

void TextLayer::ResizeTextFormatStructure(i32 lines, i32 runs)
{
    // The old buffer goes first, so a count of zero or less leaves the layer without one. Any
    // previous layout is lost with it, hence the dirty mark.
    m_layout.Reset();
    m_dirty = true;
    if (lines <= 0 || runs <= 0)
        return;
    if (rend::FontManager* fm = rend::FontManager::Get())
        fm->CreateTextLayoutBuffer(m_layout, static_cast<u32>(lines), static_cast<u32>(runs));
}

void TextLayer::SetTextFormatFlags(u32 flags)
{
    m_flags = flags;
    m_dirty = true;
}

bool TextLayer::SetFont(i32 fontId)
{
    m_font = FontInfo{};
    if (fontId == -1)
        return false;
    // The symbol height is filled in only when a font manager exists; otherwise it keeps its
    // default.
    m_font.fontId = fontId;
    if (rend::FontManager* fm = rend::FontManager::Get())
        m_font.height = fm->GetFontSymbolHeight(fontId);
    m_dirty = true;
    return true;
}

void TextLayer::SetSpacing(i32 charSpacing, i32 wordSpacing, i32 lineSpacing)
{
    m_charSpacing = charSpacing;
    m_wordSpacing = wordSpacing;
    m_lineSpacing = lineSpacing;
    m_dirty = true;
}

bool TextLayer::LoadFromScript(const ScriptDict& table)
{
    if (!WndLayer::LoadFromScript(table))
        return false;
    bool ok = true;
    const char* text = nullptr;
    if (table.GetString("text", text)) {
        // "^name" takes the text from a string resource; if there is none, the layer shows
        // "name_MISSING". SetText copies the characters, so the handle may be released right
        // after.
        if (text[0] == '^' && text[1] && m_resources) {
            const i32 h = m_resources->GetResourceHandleByName(text + 1, UIRES_STRING);
            const char* found = m_resources->GetString(h);
            SetText(found ? found : (std::string(text + 1) + "_MISSING").c_str());
            m_resources->ReleaseResourceHandle(h);
        } else {
            SetText(text);
        }
    }
    int flags = 0;
    if (table.GetInt("formatFlags", flags))
        SetTextFormatFlags(static_cast<u32>(flags));
    ScriptDict size;
    if (table.GetDict("formatInfoSz", size)) {
        int lines = 0, runs = 0;
        if (size.GetLength() != 2 || !size.GetIntByIndex(0, lines) || !size.GetIntByIndex(1, runs) || lines <= 0 ||
            runs <= 0) {
            ZEL_LOG_ERROR("TextLayer::LoadFromScript - invalid format info size format");
            return false;
        }
        // A buffer that already has enough lines and runs is reused rather than created again.
        const rend::TextLayoutBuffer* mine = m_layout.Get();
        if (!mine || mine->GetLineCapacity() < static_cast<u32>(lines) ||
            mine->GetRunCapacity() < static_cast<u32>(runs))
            ResizeTextFormatStructure(lines, runs);
    }
    ScriptDict font;
    if (table.GetDict("font", font)) {
        ok = m_font.LoadFromScript(font) && ok;
        // A table without a font is fine as long as the layer already has one. Otherwise the
        // result is false, though the spacing below is still read.
        m_dirty = true;
    } else if (m_font.fontId == -1) {
        ZEL_LOG_ERROR("TextLayer::LoadFromScript - no font specified");
        ok = false;
    }
    int v = 0;
    if (table.GetInt("charSpacing", v))
        m_charSpacing = v, m_dirty = true;
    if (table.GetInt("wordSpacing", v))
        m_wordSpacing = v, m_dirty = true;
    if (table.GetInt("lineSpacing", v))
        m_lineSpacing = v, m_dirty = true;
    return ok;
}

bool TextLayer::InitFromPrototype(const WndLayer* prototype, bool copyText)
{
    if (!WndLayer::InitFromPrototype(prototype))
        return false;
    const auto* p = dynamic_cast<const TextLayer*>(prototype);
    if (!p) {
        ZEL_LOG_ERROR("Invalid prototype for TextLayer");
        return false;
    }
    if (copyText && p != this)
        m_text = p->m_text;
    // The layout buffer: at least the prototype's room, none when it has none.
    if (p != this) {
        // Only the capacity follows the prototype, not the laid out text; the dirty mark below
        // makes this layer build its own layout.
        const rend::TextLayoutBuffer* theirs = p->m_layout.Get();
        const rend::TextLayoutBuffer* mine = m_layout.Get();
        if (!theirs)
            m_layout.Reset();
        else if (!mine || mine->GetLineCapacity() < theirs->GetLineCapacity() ||
                 mine->GetRunCapacity() < theirs->GetRunCapacity())
            ResizeTextFormatStructure(static_cast<i32>(theirs->GetLineCapacity()),
                                      static_cast<i32>(theirs->GetRunCapacity()));
    }
    m_flags = p->m_flags;
    m_font = p->m_font;
    m_charSpacing = p->m_charSpacing;
    m_wordSpacing = p->m_wordSpacing;
    m_lineSpacing = p->m_lineSpacing;
    m_dirty = true;
    return true;
}

void TextLayer::Draw(UiDrawer& drawer, const UiRect& rect, const UiRect& clip)
{
    // Returning here, before the blend state is popped, keeps the pop and push below in balance.
    if (m_text.empty())
        return;
    rend::FontManager* fm = rend::FontManager::Get();
    // A different face pointer means the font has been replaced since the last layout, so the
    // layout is rebuilt even if nothing in the layer changed.
    const rend::Font* font = fm ? fm->RefreshFont(m_font.fontId) : nullptr;
    const void* face = font ? font->fontInternal : nullptr;
    const bool same = RectsEqual(rect, m_cachedRect) && RectsEqual(clip, m_cachedClip) && face == m_layoutFace;
    if (!same || m_dirty) {
        m_layoutFace = face;
        m_cachedRect = rect;
        m_cachedClip = clip;
        // The layout is made for the rectangle's position as well as its size, so moving the text
        // also requires a new one.
        const rend::TextRect format{rect.x, rect.y, rect.w, rect.h};
        const rend::TextRect clipRect{clip.x, clip.y, clip.w, clip.h};
        if (fm)
            fm->LayoutText(m_layout, m_text.c_str(), m_font.fontId, format, m_colour, static_cast<i32>(m_flags),
                           &clipRect, m_charSpacing, m_wordSpacing, m_lineSpacing);
        ++m_layouts;
        m_dirty = false;
    }
    // Text draws under the base blend state, then the UI's alpha blending returns.
    drawer.PopBlend();
    if (fm && !m_layout.IsEmpty()) {
        if (m_blend == UI_BLEND_ADDITIVE)
            fm->SetBlendMode(UI_BLEND_ADDITIVE);
        fm->DrawTextLayout(m_text.c_str(), m_font.fontId, *m_layout.Get());
        // The font manager's blend mode outlasts this call, so additive is switched back to alpha
        // for whatever text is drawn next.
        if (m_blend == UI_BLEND_ADDITIVE)
            fm->SetBlendMode(UI_BLEND_ALPHA);
    }
    drawer.PushBlend(UI_BLEND_ALPHA);
}

} // namespace zel
