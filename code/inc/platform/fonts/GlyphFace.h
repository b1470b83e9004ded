// The fonts layer: one TrueType face at one pixel size, found by the face name the game
// data asks for and rasterised with FreeType at 96 dpi. The renderer's font creation uses
// it where the original drew glyphs with the system's text API:
//
//     GlyphFaceRequest req{"Tahoma", false, false, false};
//     std::unique_ptr<GlyphFace> face = GlyphFace::Open(req, 13);
//     GlyphWidths w;
//     face->GetWidths(0xC0, w);                        // code page 1251 byte
//     face->DrawGlyph(0xC0, pixels, pitch, sheetW, sheetH, x, y);
//
// Face names map to installed faces as a port does: the monospaced names of the data
// ("Lucida Console", "Courier New", "Consolas") to DejaVu Sans Mono, the others
// ("Tahoma", "Arial", "MS Shell Dlg") to DejaVu Sans; any other name is looked up as an
// installed family and falls back to those two (the mono one for a monospaced request).
// Characters are code page 1251 bytes; the layer converts them to Unicode.
#pragma once

#include <memory>

#include "kernel/Types.h"

namespace zel::fonts {

constexpr u32 GLYPH_DPI = 96;

struct GlyphFaceRequest {
    const char* faceName = "";
    bool bold = false;
    bool italic = false;
    bool monospaced = false; // chooses the fallback family; the face itself is reported
};

// Metrics of the face at its pixel size, all in whole pixels.
struct GlyphFaceMetrics {
    i32 height = 0;       // cell height: ascent + descent
    i32 ascent = 0;       // baseline below the cell top
    i32 averageWidth = 0; // average character width of the face
    bool scalable = false;   // outline face with bearings (ABC widths available)
    bool fixedPitch = false; // every glyph has the same advance
};

// Left bearing, black-box width and right bearing in pixels: a + b + c is the advance.
struct GlyphWidths {
    i32 a = 0;
    i32 b = 0;
    i32 c = 0;
};

class GlyphFace {
public:
    virtual ~GlyphFace() = default;

    // Null (with a log line) when no face file is found or the library refuses it.
    // pixelSize is the em height in pixels (1 to 1024).
    static std::unique_ptr<GlyphFace> Open(const GlyphFaceRequest& request, u32 pixelSize);

    virtual const GlyphFaceMetrics& GetMetrics() const = 0;
    // The family name of the face file that was opened ("DejaVu Sans").
    virtual const char* GetFamilyName() const = 0;
    virtual u32 GetPixelSize() const = 0;
    // Widths of one code page 1251 character; false when the glyph cannot be loaded.
    virtual bool GetWidths(u8 ch, GlyphWidths& out) = 0;
    // The advance of one character in whole pixels, from its outline without drawing it
    // (what a + b + c of GetWidths add up to); false when the glyph cannot be loaded.
    virtual bool GetAdvance(u8 ch, i32& out) = 0;
    // Draws the character's coverage (0..255, white on black) into an 8-bit image of
    // width x height with the given row pitch: the pen at x, the cell top at y (the
    // baseline is ascent lower). Pixels outside the image are not written; coverage is
    // combined with what is there by taking the larger value.
    virtual bool DrawGlyph(u8 ch, u8* pixels, u32 pitch, u32 width, u32 height, i32 x, i32 y) = 0;
};

} // namespace zel::fonts
