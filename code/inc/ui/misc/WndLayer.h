// Window layers: the stack of rectangles that makes a window's look. A layer is placed
// relative to its window, loaded from a definition table (rectangles in reference pixels
// of the current aspect, or per-aspect overrides in "asp_<name>"), copied from a
// prototype, laid out again when its window is resized, and drawn through the drawer.
// WndLayer draws nothing; TextureLayer shows an image cut, FrameLayer a window frame.
// Resources are held by handle and resolved at each draw.
#pragma once

#include <string>

#include "kernel/ClassRegistry.h"
#include "kernel/Types.h"
#include "rendersystem/TextLayoutBuffer.h"
#include "ui/UiDefs.h"
#include "ui/UiDrawer.h"
#include "ui/UiUtils.h"

namespace zel {

class ScriptDict;
class UiDrawer;
class UiResources;

enum WndLayerType : i32 {
    LAYER_TEXTURE = 0,
    LAYER_FRAME = 1,
    LAYER_TEXT = 2,
    LAYER_DUMMY = 3,
};

enum WndLayerStyle : u32 {
    WLS_RESIZABLE = 0x1,
    WLS_CENTERED = 0x2,
    WLS_FIX_LEFT = 0x4,
    WLS_FIX_TOP = 0x8,
    WLS_FIX_RIGHT = 0x10,
    WLS_FIX_BOTTOM = 0x20,
    WLS_OWNERDRAW = 0x40,
};

constexpr u32 UI_BLEND_ADDITIVE = 1;

// Layers are script objects: each kind is its own class, so a script reaches the kind's
// methods on a layer a window hands out.
class WndLayer : public zelUnk {
public:
    static ClassDesc s_classDesc;
    // A layer that draws nothing (LAYER_DUMMY).
    explicit WndLayer(UiResources* resources) : WndLayer(resources, LAYER_DUMMY) {}
    ~WndLayer() override = default;
    WndLayer(const WndLayer&) = delete;
    WndLayer& operator=(const WndLayer&) = delete;

    virtual void SetRect(const UiRect& rect) { m_rect = rect; }
    virtual void SetColor(u32 colour) { m_colour = colour; }
    virtual void Draw(UiDrawer& drawer, const UiRect& rect, const UiRect& clip) {}
    virtual bool LoadFromScript(const ScriptDict& table);
    virtual bool InitFromPrototype(const WndLayer* prototype);
    virtual void ReleaseResources() {}
    virtual void AcquireResources() {}

    // Lays the layer out for a parent resized from W0 x H0 to W x H.
    void UpdateLayout(float W, float H, float W0, float H0);

    const UiRect& GetRect() const { return m_rect; }
    u32 GetColor() const { return m_colour; }
    i32 GetLayerType() const { return m_type; }
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    u32 GetLayerStyle() const { return m_style; }
    void SetLayerStyle(u32 style) { m_style = style; }
    // True when any of the bits is set.
    bool HasLayerStyle(u32 bits) const { return (m_style & bits) != 0; }
    u32 GetBlendMode() const { return m_blend; }
    void SetBlendMode(u32 mode) { m_blend = mode; }

protected:
    // Each kind passes its own type: a type names the layer's class, so the draw pass may
    // draw a LAYER_TEXTURE layer as the TextureLayer it is.
    WndLayer(UiResources* resources, i32 type);

    // Runs draw between a push and pop of additive blending when the layer asks for it.
    template <class F>
    void WithBlend(UiDrawer& drawer, F draw)
    {
        if (m_blend != UI_BLEND_ADDITIVE) {
            draw();
            return;
        }
        drawer.PushBlend(UI_BLEND_ADDITIVE);
        draw();
        drawer.PopBlend();
    }

    UiResources* m_resources;
    UiRect m_rect;
    u32 m_colour = 0xFFFFFFFFu;
    const i32 m_type; // set once by the kind's constructor
    bool m_visible = true;
    u32 m_style = 0;
    u32 m_blend = 2;
};

class TextureLayer final : public WndLayer {
public:
    static ClassDesc s_classDesc;
    explicit TextureLayer(UiResources* resources) : WndLayer(resources, LAYER_TEXTURE) { SetClassDesc(&s_classDesc); }
    ~TextureLayer() override { ReleaseResources(); }
    // Inline: the window draw pass draws most of its layers through it.
    void Draw(UiDrawer& drawer, const UiRect& rect, const UiRect& clip) override
    {
        WithBlend(drawer, [&] { drawer.DrawImagedRect(rect, clip, m_texture, m_colour, u0, v0, u1, v1); });
    }
    bool LoadFromScript(const ScriptDict& table) override;
    bool InitFromPrototype(const WndLayer* prototype) override;
    void ReleaseResources() override;
    void AcquireResources() override;

    void SetTexture(const char* name);
    void SetTextureHandle(i32 handle);
    void SetDefaultTextureCoordinates();
    void SetTextureCoordinates(float u0, float v0, float u1, float v1);
    i32 GetTexture() const { return m_texture; }
    const char* GetTextureName() const { return m_name.c_str(); }
    float u0 = 0.0f, v0 = 0.0f, u1 = 1.0f, v1 = 1.0f;

private:
    // Beside the coordinates: a draw reads the handle, never the name.
    i32 m_texture = -1;
    std::string m_name;
};

class FrameLayer final : public WndLayer {
public:
    static ClassDesc s_classDesc;
    explicit FrameLayer(UiResources* resources) : WndLayer(resources, LAYER_FRAME) { SetClassDesc(&s_classDesc); }
    ~FrameLayer() override { ReleaseResources(); }
    void Draw(UiDrawer& drawer, const UiRect& rect, const UiRect& clip) override;
    bool LoadFromScript(const ScriptDict& table) override;
    bool InitFromPrototype(const WndLayer* prototype) override;
    void ReleaseResources() override;
    void AcquireResources() override;

    void SetFrame(const char* name);
    i32 GetFrame() const { return m_frame; }
    const char* GetFrameName() const { return m_name.c_str(); }

private:
    std::string m_name;
    i32 m_frame = -1;
};

enum TextFormatFlags : u32 {
    TF_LEFT = 0x1,
    TF_HCENTER = 0x2,
    TF_RIGHT = 0x4,
    TF_FULL = 0x8,
    TF_TOP = 0x10,
    TF_VCENTER = 0x20,
    TF_BOTTOM = 0x40,
    TF_SINGLELINE = 0x80,
    TF_WORDBREAK = 0x100,
    TF_NOCLIP = 0x200,
    TF_IGNORE_FORMAT_SYMBOLS = 0x400,
};

constexpr i32 TEXT_DEFAULT_SPACING = -666; // the font pattern's own spacing

// A text laid out by the font manager into the layer's own layout buffer, again only
// when the text, its look or the rectangles it is drawn with change.
class TextLayer final : public WndLayer {
public:
    static ClassDesc s_classDesc;
    explicit TextLayer(UiResources* resources) : WndLayer(resources, LAYER_TEXT) { SetClassDesc(&s_classDesc); }
    void SetRect(const UiRect& rect) override;
    void SetColor(u32 colour) override;
    void Draw(UiDrawer& drawer, const UiRect& rect, const UiRect& clip) override;
    bool LoadFromScript(const ScriptDict& table) override;
    // With the text (an appearance's copy keeps its own text otherwise).
    bool InitFromPrototype(const WndLayer* prototype) override { return InitFromPrototype(prototype, true); }
    bool InitFromPrototype(const WndLayer* prototype, bool copyText);
    void OnResetDevice() { m_dirty = true; }
    // The layout buffer made anew with room for lines and runs per line (0: none).
    void ResizeTextFormatStructure(i32 lines, i32 runs);
    bool HasTextFormatStructure() const { return m_layout.Get() != nullptr; }

    void SetText(const char* text);
    const char* GetText() const { return m_text.c_str(); }
    void SetTextFormatFlags(u32 flags);
    u32 GetTextFormatFlags() const { return m_flags; }
    // A font handle of the font manager (-1: none).
    bool SetFont(i32 fontId);
    i32 GetFont() const { return m_font.fontId; }
    void SetSpacing(i32 charSpacing, i32 wordSpacing, i32 lineSpacing);
    i32 GetCharSpacing() const { return m_charSpacing; }
    i32 GetWordSpacing() const { return m_wordSpacing; }
    i32 GetLineSpacing() const { return m_lineSpacing; }
    // How many times the text was laid out.
    u32 GetLayoutCount() const { return m_layouts; }

private:
    std::string m_text;
    u32 m_flags = TF_LEFT | TF_TOP;
    FontInfo m_font;
    rend::TextLayoutSlot m_layout;
    bool m_dirty = true;
    UiRect m_cachedRect, m_cachedClip;
    // The face size the layout was made with: a handle that first drew with a stand-in
    // size is laid out again once its own size is made.
    const void* m_layoutFace = nullptr;
    i32 m_charSpacing = TEXT_DEFAULT_SPACING;
    i32 m_wordSpacing = TEXT_DEFAULT_SPACING;
    i32 m_lineSpacing = TEXT_DEFAULT_SPACING;
    u32 m_layouts = 0;
};

} // namespace zel
