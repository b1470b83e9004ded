// The developers' immediate-mode text printer: printf-style text at a pixel position with
// colour escapes ("^0" to "^7"), a fixed advance per character from a monospaced face,
// and a row of console cells. Every subsystem prints with it (frame statistics, entity
// debug drawing, the console, profiler overlays):
//
//     DebugText& dt = DebugText::Get();
//     dt.textColour = 0xFFFFFFFF;
//     dt.Printf(10, 10, "fps ^2%d", fps);
//     QuadBatch::Get().Submit(dt.GetMaterial());   // after the run of prints
//
// Positions are pixels of the back buffer, x to the right and y downwards. Main thread only.
#pragma once

#include "kernel/Types.h"

namespace zel::rend {

class FontInternal;
class FontManager;
class MaterialInst;
class QuadBatch;
class Texture;

constexpr u32 DEBUG_TEXT_BUFFER_SIZE = 512;

class DebugText {
public:
    static DebugText& Get();

    ~DebugText() { Shutdown(); }

    // Obtains the normal (8 points), small (6) and large (10, bold) fonts of the monospaced
    // "Lucida Console" face and selects the normal one. The material instance is the one
    // the glyphs are drawn with (may be null until materials exist).
    bool Init(FontManager* fonts, QuadBatch* batch, MaterialInst* material);
    void Shutdown();

    // Makes the handle current and records the binding of its sheet; an unknown handle
    // leaves no font current.
    void SetFont(i32 handle);
    void Printf(float x, float y, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void PrintfPlain(float x, float y, const char* format, ...) __attribute__((format(printf, 4, 5)));
    // One console row of count two-byte cells (character, colour index) from x = 0.
    void DrawCharCells(const u8* cells, float y, u32 count, u32 alpha);
    void DrawGlyph(const FontInternal* font, u8 ch, float x, float y0, float y1, u32 colour);
    // Draws what was printed since the shared batch was last submitted as a run of its own:
    // the current font's sheet, alpha blending, the debug text's material. Prints that no
    // overlay page submits (the 3-D debug pass) end with it; the batch's next submission
    // would otherwise draw them with another material and its sheet (coloured noise).
    void SubmitPending();

    i32 GetCurrentFont() const { return m_current; }
    i32 GetNormalFont() const { return m_normal; }
    i32 GetSmallFont() const { return m_small; }
    i32 GetLargeFont() const { return m_large; }
    float GetLineHeight() const { return m_lineHeight; }
    float GetCharAdvance() const { return m_advance; }
    MaterialInst* GetMaterial() const { return m_material; }
    Texture* GetSheet() const { return m_sheet; }

    u32 textColour = 0xFFFFFFFFu; // callers set it before printing; printing never changes it

private:
    void DrawString(float x, float y, bool escapes);
    const FontInternal* CurrentFont() const;

    FontManager* m_fonts = nullptr;
    QuadBatch* m_batch = nullptr;
    MaterialInst* m_material = nullptr;
    Texture* m_sheet = nullptr; // the sheet holding "a" of the current font
    i32 m_normal = -1, m_small = -1, m_large = -1;
    i32 m_current = -1;
    float m_lineHeight = 0.0f;
    float m_advance = 0.0f;
    char m_buffer[DEBUG_TEXT_BUFFER_SIZE] = {};
};

} // namespace zel::rend
