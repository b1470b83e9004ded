// Text layout and drawing: turns a text, a FontInternal, a format rectangle, format flags,
// a clip rectangle, a colour and three spacings into positioned lines and runs (kept in a
// TextLayoutBuffer), measures such a layout and draws it as screen quads through the quad
// batch. Layout works in units of the virtual 1024 x 768 screen; only the quads are made
// in pixels (with the screen-pixel switch on, the same code works in pixels).
//
// Markup, unless TEXT_NO_MARKUP: "@" and the eight characters after it set the colour
// (read as A8R8G8B8 hex up to the first character that is no hex digit; white when the
// first is none), "^" and a digit 0-7 a colour of the table, "|" breaks the line (unless
// TEXT_SINGLE_LINE) and "#" makes the next control character ordinary; a control
// character without what it needs after it is ordinary. TextMarkupLength is that reading
// for anyone who must know what a text shows (names that must not read alike). Main
// thread only.
#pragma once

#include "kernel/Types.h"
#include "rendersystem/TextLayoutBuffer.h"

namespace zel::rend {

// The bytes the markup at text[pos] takes without drawing anything, as the layout reads
// it (length bytes in all): 9 for a colour of "@" and eight characters, 2 for "^" and
// 0-7, 1 for a line break "|" (0 when singleLine: it is drawn) and 1 for a "#" before a
// control character (which is then drawn as itself); 0 for a character that is drawn.
u32 TextMarkupLength(const char* text, u32 pos, u32 length, bool singleLine);

class FontInternal;
class MaterialInst;
class QuadBatch;
class Texture;

enum TextFormatFlags : i32 {
    TEXT_LEFT = 0x1,
    TEXT_CENTER = 0x2,
    TEXT_RIGHT = 0x4,
    TEXT_JUSTIFY = 0x8,
    TEXT_TOP = 0x10,
    TEXT_VCENTER = 0x20,
    TEXT_BOTTOM = 0x40,
    TEXT_SINGLE_LINE = 0x80,
    TEXT_WORD_WRAP = 0x100,
    TEXT_NO_CLIP = 0x200,
    TEXT_NO_MARKUP = 0x400,
};

// The colours of "^0" to "^7" (shared with the debug text).
extern const u32 TEXT_COLOUR_TABLE[8];

class TextBatcher {
public:
    static constexpr u32 DEFAULT_BLEND_MODE = 2; // alpha blending

    ~TextBatcher() { Shutdown(); }

    // Builds the shared 128 x 30 buffer, keeps the material instance of "misc\UI" the quads
    // are drawn with (may be null until materials exist) and the batch. Always true.
    bool Init(QuadBatch* batch, MaterialInst* material);
    void Shutdown();
    bool IsInitialized() const { return m_initialised; }
    void UpdateScales();

    // Of 0x1/0x2/0x4/0x8 the first set stays (0x1 by default), of 0x10/0x20/0x40 likewise
    // (0x10 by default); word wrap clears single line and no clipping.
    static i32 NormalizeFlags(i32 flags);

    // clipRect may be null. Spacings are virtual units.
    void LayoutText(const char* text, const FontInternal* font, const TextRect& formatRect, const TextRect* clipRect,
                    u32 colour, i32 flags, float charSpacing, float wordSpacing, float lineSpacing,
                    TextLayoutBuffer& buffer) const;
    void MeasureLayout(TextRect& bounds, const TextLayoutBuffer& buffer) const;
    void DrawLayout(const char* text, const FontInternal* font, const TextLayoutBuffer& buffer);

    TextLayoutBuffer* GetSharedBuffer() const { return m_layout; }
    MaterialInst* GetMaterial() const { return m_material; }
    void SetBlendMode(u32 mode) { m_blendMode = mode; }
    u32 GetBlendMode() const { return m_blendMode; }
    void SetScreenPixels(bool on);
    bool IsScreenPixels() const { return m_screenPixels; }
    float GetToPixelsX() const { return m_toPixelsX; }
    float GetToPixelsY() const { return m_toPixelsY; }

private:
    void BindSheet(Texture* sheet);

    bool m_initialised = false;
    MaterialInst* m_material = nullptr;
    QuadBatch* m_batch = nullptr;
    Texture* m_sheet = nullptr; // one reference
    TextLayoutBuffer* m_layout = nullptr;
    bool m_drawing = false;
    float m_toVirtualX = 1.0f, m_toVirtualY = 1.0f, m_toPixelsX = 1.0f, m_toPixelsY = 1.0f;
    u32 m_blendMode = DEFAULT_BLEND_MODE;
    bool m_screenPixels = false;
};

} // namespace zel::rend
