// One font face at one size, ready to draw: its glyph sheets and a table of 256 symbol
// records (one per code page 1251 byte) saying on which sheet and where each symbol lies
// and how wide it is. The font manager owns every FontInternal and makes them three ways:
//
//   CreateFromTtf   rasterises a TrueType face (WINDOWS fonts) into sheets;
//   LoadFromFile    reads a "Font" block of the fonts file and its sheet images (HOMEMADE);
//   CreateFromBase  borrows the sheets of a loaded HOMEMADE font at another size.
//
// SaveToFile writes a font back as a fonts-file block plus one TGA image per sheet. Pixel
// metrics are kept beside metrics in units of the virtual 1024 x 768 screen, recomputed
// whenever the resolution changes (UpdateVirtualMetrics). Main thread only.
#pragma once

#include <string>
#include <vector>

#include "rendersystem/FontDesc.h"

namespace zel::rend {

class Texture;

struct SymbolInfo {
    u8 value = 0; // the symbol's byte (0 for a record no symbol fills)
    float a = 0.0f, b = 0.0f, c = 0.0f; // ABC widths in pixels
    i32 textureIndex = -1;               // sheet holding the symbol, -1 for none
    float tu0 = 0.0f, tv0 = 0.0f, tu1 = 0.0f, tv1 = 0.0f; // its cell on the sheet
    float advance = 0.0f;                // a + b + c in virtual units
    float va = 0.0f, vb = 0.0f, vc = 0.0f;

    // Reads a braced "Symbol" block. False (logged) for a value that is not one character.
    static bool LoadFromFile(SymbolInfo& record, Lexan& lex);
    static bool SaveToFile(const SymbolInfo& record, std::string& out);
};

constexpr u32 FONT_SYMBOL_COUNT = 256;
constexpr u32 FONT_SHEET_GAP = 2; // pixels between cells and rows on a sheet

// Sheet size for a face of p pixels (and whether its charset has multi-byte characters).
void GetFontSheetSize(u32 pixelSize, bool multiByte, u32& width, u32& height);
// Pixel size of a face of height points at 96 dpi, made whole.
u32 GetFontPixelSize(float height);

class FontInternal {
public:
    FontInternal();
    ~FontInternal();
    FontInternal(const FontInternal&) = delete;
    FontInternal& operator=(const FontInternal&) = delete;

    // Rasterises the face into sheets. sheetBytesLeft bounds the bytes of the sheets made
    // (4 a texel): a face that needs more is refused, without a message of its own, and
    // PassedSheetBudget then says so. The sheets are counted from the glyphs' advances
    // before any is drawn, so a size far past the room is refused without drawing; one
    // the count underestimates is refused when its sheets pass the room.
    bool CreateFromTtf(const FontDesc& desc, float height, bool force, u64 sheetBytesLeft = ~u64(0));
    bool CreateFontTexture(const u32* texels, u32 width, u32 height);
    bool CreateFromBase(FontInternal* base, const FontDesc& desc, float height);
    // lex is positioned at the "{" of a "Font" block; sheet names are looked for in the
    // directory of fontsFileName.
    bool LoadFromFile(Lexan& lex, const char* fontsFileName);
    // Appends the font's block to out and writes its sheets as TGA files into directory
    // (empty or ending with a separator). False when the font is incomplete or a sheet fails.
    bool SaveToFile(std::string& out, const char* directory) const;
    std::string GetSheetFileName(u32 sheetIndex) const;
    void UpdateVirtualMetrics();
    // The sheet of a symbol; null when its textureIndex names no sheet.
    Texture* GetSymbolTexture(u8 ch) const;
    void Clear();

    const FontDesc& GetDesc() const { return m_desc; }
    float GetHeight() const { return m_height; }
    FontInternal* GetBase() const { return m_base; }
    const SymbolInfo& GetSymbol(u8 ch) const { return m_symbols[ch]; }
    bool HasSymbols() const { return !m_symbols.empty(); }
    u32 GetSheetCount() const { return static_cast<u32>(m_sheets.size()); }
    Texture* GetSheet(u32 i) const { return m_sheets[i]; }
    // The bytes of the sheets this font made or loaded (0 for one that borrows its base's).
    u64 GetSheetBytes() const;
    bool PassedSheetBudget() const { return m_passedSheetBudget; }
    // After PassedSheetBudget: bytes the size's sheets take at least (more than the room).
    u64 GetNeededSheetBytes() const { return m_neededSheetBytes; }
    // The sheet bytes the last CreateFromTtf drew, kept or not (the work it did).
    u64 GetDrawnSheetBytes() const { return m_drawnSheetBytes; }
    i32 GetIndex() const { return m_index; }
    void SetIndex(i32 index) { m_index = index; }
    float GetHeightInPixels() const { return m_heightInPixels; }
    float GetSymbolHeight() const { return m_symbolHeight; } // in units of a 768-high screen
    float GetAverageWidth() const { return m_averageWidth; } // pixels

private:
    void ResetSymbols();
    void AddSheet(Texture* sheet); // takes over one reference

    FontDesc m_desc;
    float m_height = 0.0f;
    FontInternal* m_base = nullptr;
    std::vector<SymbolInfo> m_symbols; // 256 records once filled
    std::vector<Texture*> m_sheets;    // one reference each
    i32 m_index = -1;
    float m_heightInPixels = 0.0f;
    float m_symbolHeight = 0.0f;
    float m_averageWidth = 0.0f;
    bool m_passedSheetBudget = false;
    u64 m_neededSheetBytes = 0;
    u64 m_drawnSheetBytes = 0;
};

} // namespace zel::rend
