/*
 * Builds one font at one size: a table of symbol records and the sheet textures those records
 * point into. The glyphs are drawn into new sheets from a platform face, the records are scaled
 * from a base font whose sheets are then shared, or everything is read back from the text
 * SaveToFile writes. Each route begins with Clear and, on success, ends with UpdateVirtualMetrics,
 * which turns pixel widths into virtual-screen units and depends on the current text screen size.
 * Drawing from a face works within a byte budget given by the caller, and a refusal leaves the
 * number of bytes needed for the caller to read.
 */
#include "rendersystem/FontInternal.h"
#include "rendersystem/MemoryBudget.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "kernel/FixedString.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "platform/fonts/GlyphFace.h"
#include "rendersystem/CodePage.h"
#include "rendersystem/FontSheet.h"
#include "rendersystem/FontSheetPacker.h"
#include "rendersystem/FontTextReader.h"
#include "rendersystem/TextScreen.h"
#include "rendersystem/Texture.h"

namespace zel::rend {

namespace {

constexpr u32 MAX_TTF_FACE_NAME = 32; // face names of this length or more are refused
constexpr u32 LAST_FONT_CHAR = FIRST_FONT_CHAR + FONT_CHAR_COUNT - 1;

// Formats through a 256-byte buffer, so one call adds at most 255 characters and the rest is cut.
// Text of free length, such as a font name, is therefore appended to the string directly. The
// attribute lets the compiler check the arguments against the format.
void Appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Appendf(std::string& out, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    out += text;
}

// The sheets a face's characters take at least: their cells placed as CreateFromTtf
// places them, each as wide as its advance (a cell is never narrower), without drawing.
// Placing narrower cells in the same order never takes more rows, so the count is never
// above the sheets the drawing makes.
u32 CountLeastSheets(fonts::GlyphFace& face, u32 sheetW, u32 sheetH, u32 cellH)
{
    FontSheetPacker packer(sheetW, sheetH, cellH);
    u32 sheets = 0;
    for (u32 ch = FIRST_FONT_CHAR; ch <= LAST_FONT_CHAR; ++ch) {
        i32 advance = 0;
        if (!face.GetAdvance(static_cast<u8>(ch), advance))
            continue;
        // Clamped before the cast: an advance of -1 would otherwise become 4294967295 as a u32.
        const u32 width = static_cast<u32>(std::max(advance, 0));
        u32 x = 0, y = 0;
        FontSheetPacker::Result r = packer.Place(width, x, y);
        // A character wider than a sheet is left out of the drawing as well, so it must not raise
        // the count.
        if (r == FontSheetPacker::Result::TooWide)
            continue;
        if (sheets == 0)
            sheets = 1;
        // The packer has not placed the character that met the full sheet, so it is placed again
        // as the first one of the next. If 'M' is refused by sheet 1, the count goes to 2 and 'M'
        // opens sheet 2.
        if (r == FontSheetPacker::Result::SheetFull) {
            ++sheets;
            packer.NextSheet();
            packer.Place(width, x, y);
        }
    }
    return sheets;
}

} // namespace

// Picks the sheet size from the glyph height, and the largest for any multi-byte charset. A
// 16-pixel font gets 512x256, a 20-pixel font 512x512. The budget arithmetic in CreateFromTtf
// rests on one size holding for all sheets of a font.
void GetFontSheetSize(u32 pixelSize, bool multiByte, u32& width, u32& height)
{
    if (multiByte || pixelSize > 19) {
        width = 512;
        height = 512;
    } else if (pixelSize > 13) {
        width = 512;
        height = 256;
    } else if (pixelSize > 8) {
        width = 256;
        height = 256;
    } else {
        width = 256;
        height = 128;
    }
}

// Converts points to pixels: 72 points make GLYPH_DPI pixels before rounding. A result that is not
// above zero gives 0, and the cap at 65535 keeps the cast to u32 in range for huge heights.
u32 GetFontPixelSize(float height)
{
    const float p = RoundFontHeight(static_cast<float>(fonts::GLYPH_DPI) * height / 72.0f);
    return p > 0.0f ? static_cast<u32>(std::min(p, 65535.0f)) : 0u;
}

// ---------------------------------------------------------------------------------------

bool SymbolInfo::LoadFromFile(SymbolInfo& record, Lexan& lex)
{
    // Fields the block does not name keep their defaults, whatever the caller's record held
    // before.
    record = SymbolInfo();
    if (!ExpectOpenBrace(lex)) {
        ZEL_LOG_ERROR("SymbolInfo::LoadFromFile: cannot read token");
        return false;
    }
    LexToken tok;
    int depth = 1;
    while (ReadBlockToken(lex, depth, tok)) {
        if (tok.Equals("value")) {
            LexToken v;
            if (!lex.ReadToken(v)) {
                ZEL_LOG_ERROR("SymbolInfo::LoadFromFile: cannot read token");
                return false;
            }
            char decoded[LEX_MAX_UNESCAPED];
            u32 n = 0;
            // A one-character string is taken as it stands, so a lone backslash is a value too.
            // Lengths 2 to 4 cover the escaped forms: "\x23" has four characters and must decode
            // to the single byte 0x23. Other lengths leave n at 0 and are refused below.
            if (v.kind == LexTokenKind::String && v.Length() == 1) {
                decoded[0] = v.textStart[0];
                n = 1;
            } else if (v.kind == LexTokenKind::String && v.Length() >= 2 && v.Length() <= 4) {
                n = v.CopyUnescaped(decoded); // "\"" and "\\", or a byte written as "\x23"
            }
            // Zero is refused because SaveToFile of the font treats a zero value as an unfilled
            // record.
            if (n != 1 || decoded[0] == 0) {
                ZEL_LOG_ERROR("SymbolInfo::LoadFromFile: invalid value: %s", v.Text().c_str());
                // The bad token has already been read, so if it was a brace it must be counted
                // here. With depth 1, a '{' makes it 2 and a '}' makes it 0; without this the skip
                // would end at the wrong brace and the next symbol would be read from the middle
                // of a block.
                SkipToBlockEnd(lex, depth + (v.IsChar('{') ? 1 : 0) - (v.IsChar('}') ? 1 : 0));
                return false;
            }
            record.value = static_cast<u8>(decoded[0]);
        } else if (tok.Equals("tcs")) {
            record.textureIndex = ReadIntOrZero(lex);
            record.tu0 = ReadNumberOrZero(lex);
            record.tv0 = ReadNumberOrZero(lex);
            record.tu1 = ReadNumberOrZero(lex);
            record.tv1 = ReadNumberOrZero(lex);
        } else if (tok.Equals("abc")) {
            record.a = ReadNumberOrZero(lex);
            record.b = ReadNumberOrZero(lex);
            record.c = ReadNumberOrZero(lex);
        }
    }
    // Running out of input before the closing brace leaves depth above 0 and fails the record.
    return depth == 0;
}

// Writes the block LoadFromFile reads. A quote or backslash gets a backslash in front, since a
// bare quote would end the string early.
bool SymbolInfo::SaveToFile(const SymbolInfo& record, std::string& out)
{
    out += "\n\t\tSymbol\n\t\t{\n\t\t\tvalue \"";
    if (record.value == '"' || record.value == '\\')
        out += '\\';
    out += static_cast<char>(record.value);
    out += '"';
    // The order of the five numbers is the order LoadFromFile reads them in; they carry no names
    // of their own.
    Appendf(out, "\n\t\t\ttcs %d %.4f %.4f %.4f %.4f", record.textureIndex, record.tu0, record.tv0, record.tu1,
            record.tv1);
    Appendf(out, "\n\t\t\tabc %d %d %d", FloatToIntOrZero(record.a), FloatToIntOrZero(record.b),
            FloatToIntOrZero(record.c));
    out += "\n\t\t}";
    return true;
}

// ---------------------------------------------------------------------------------------

FontInternal::FontInternal() = default;

FontInternal::~FontInternal() { Clear(); }

// Gives back one reference per sheet and returns the font to its empty state. The base is a plain
// pointer that is merely forgotten. The budget results of CreateFromTtf are left alone, so they
// can still be read after a refusal has cleared the font.
void FontInternal::Clear()
{
    for (Texture* sheet : m_sheets)
        sheet->Release();
    m_sheets.clear();
    m_symbols.clear();
    m_desc = FontDesc();
    m_height = 0.0f;
    m_base = nullptr;
    m_index = -1;
    m_heightInPixels = m_symbolHeight = m_averageWidth = 0.0f;
}

void FontInternal::ResetSymbols() { m_symbols.assign(FONT_SYMBOL_COUNT, SymbolInfo()); }

// Takes over a reference the caller already holds and adds none, because Clear releases each entry
// once.
void FontInternal::AddSheet(Texture* sheet) { m_sheets.push_back(sheet); }

// Returns null for a font without symbols and for a record whose index lies outside the sheet
// list. The index can come from a fonts file, where it is not checked on loading.
Texture* FontInternal::GetSymbolTexture(u8 ch) const
{
    if (m_symbols.empty())
        return nullptr;
    const i32 i = m_symbols[ch].textureIndex;
    return i >= 0 && static_cast<u32>(i) < m_sheets.size() ? m_sheets[static_cast<u32>(i)] : nullptr;
}

// Names the texture after m_desc, so the description has to be set first.
bool FontInternal::CreateFontTexture(const u32* texels, u32 width, u32 height)
{
    Texture* sheet = FontSheet::Create(m_desc.fontName.CStr(), width, height, texels);
    if (!sheet) {
        ZEL_LOG_ERROR("FontInternal::CreateFontTexture: Cannot create texture for font %s", m_desc.fontName.CStr());
        return false;
    }
    AddSheet(sheet);
    return true;
}

// A font scaled from a base reports 0: its sheets are the base's and are counted there, so the sum
// over all fonts holds each sheet once.
u64 FontInternal::GetSheetBytes() const
{
    if (m_base)
        return 0;
    u64 bytes = 0;
    for (const Texture* sheet : m_sheets) {
        u32 w = 0, h = 0;
        sheet->GetSize(w, h);
        bytes += u64(w) * u64(h) * BUDGET_TEXEL_BYTES;
    }
    return bytes;
}

// Draws the characters of a platform face into as many sheets as they need. The budget is tested
// three times, at rising cost: one sheet before the face is opened, the least number of sheets
// before any drawing, and the real number before each texture is made. PassedSheetBudget tells a
// refusal for room from a face that cannot be made. A homemade description is accepted just with
// force set.
bool FontInternal::CreateFromTtf(const FontDesc& desc, float height, bool force, u64 sheetBytesLeft)
{
    // Reset ahead of the parameter checks, so an early failure does not show the results of a
    // former call.
    m_passedSheetBudget = false;
    m_neededSheetBytes = 0;
    m_drawnSheetBytes = 0;
    const char* name = desc.fontName.CStr();
    // Written as !(height > 0) so that a NaN height is refused too.
    if (!FontDesc::IsValid(desc) || !(height > 0.0f) || (desc.creationType == FONT_CREATION_HOMEMADE && !force)) {
        ZEL_LOG_ERROR("FontInternal::CreateFromTtf: Cannot create font %s from ttf - invalid params", name);
        return false;
    }
    if (desc.fontName.Length() >= MAX_TTF_FACE_NAME) {
        ZEL_LOG_ERROR("FontInternal::CreateFromTtf: Cannot create font %s from ttf - font name exceeds 32 symbols",
                      name);
        return false;
    }
    Clear();
    m_desc = desc;
    m_height = height;
    ResetSymbols();

    const u32 pixelSize = GetFontPixelSize(height);
    u32 sheetW = 0, sheetH = 0;
    const i32 charset = FontDesc::EffectiveCharset(desc.charset);
    GetFontSheetSize(pixelSize, IsMultiByteCharset(static_cast<u32>(charset)), sheetW, sheetH);
    const u64 sheetBytes = u64(sheetW) * sheetH * BUDGET_TEXEL_BYTES;
    // Refused before the face is opened or a glyph drawn: a UI asking for hundreds of sizes
    // past the room costs nothing for each.
    if (sheetBytes > sheetBytesLeft) {
        Clear();
        m_passedSheetBudget = true;
        m_neededSheetBytes = sheetBytes;
        return false;
    }
    fonts::GlyphFaceRequest request;
    request.faceName = name;
    request.bold = desc.style == FONT_STYLE_BOLD || desc.style == FONT_STYLE_BOLD_ITALIC;
    request.italic = desc.style == FONT_STYLE_ITALIC || desc.style == FONT_STYLE_BOLD_ITALIC;
    request.monospaced = desc.isMonospaced;
    std::unique_ptr<fonts::GlyphFace> face = fonts::GlyphFace::Open(request, pixelSize);
    if (!face) {
        ZEL_LOG_ERROR("FontInternal::CreateFromTtf: Cannot create font %s from ttf", name);
        return false;
    }
    const fonts::GlyphFaceMetrics& metrics = face->GetMetrics();
    m_heightInPixels = static_cast<float>(metrics.height);
    m_averageWidth = static_cast<float>(metrics.averageWidth);
    // The face that was opened can still be proportional although a monospaced one was requested,
    // so its own metrics decide.
    if (desc.isMonospaced && !metrics.fixedPitch) {
        ZEL_LOG_ERROR("FontInternal::CreateFromTtf: Cannot create font %s; cannot create monospaced font", name);
        return false;
    }
    FontSheetPacker packer(sheetW, sheetH, metrics.height > 0 ? static_cast<u32>(metrics.height) : 0u);
    if (!packer.RowsFit()) {
        // Rows taller than the sheet would be drawn past its bottom.
        ZEL_LOG_ERROR("FontInternal::CreateFromTtf: Cannot create font %s; %d-pixel rows do not fit a %u-pixel sheet",
                      name, metrics.height, sheetH);
        return false;
    }

    // This pass asks for advances alone. If the characters need at least 3 sheets and there is
    // room for 2, the font is refused here with 3 sheets as the need, and nothing has been drawn.
    const u64 leastBytes = sheetBytes * CountLeastSheets(*face, sheetW, sheetH, static_cast<u32>(metrics.height));
    if (leastBytes > sheetBytesLeft) {
        Clear();
        m_passedSheetBudget = true;
        m_neededSheetBytes = leastBytes;
        return false;
    }

    // One coverage byte per texel; both buffers are reused from sheet to sheet.
    std::vector<u8> coverage(static_cast<size_t>(sheetW) * sheetH);
    std::vector<u32> texels(coverage.size());
    const float W = static_cast<float>(sheetW);
    const float H = static_cast<float>(sheetH);
    u32 ch = FIRST_FONT_CHAR;
    // Each turn fills one sheet. ch lives outside the loop so that the next sheet goes on with the
    // character that did not fit.
    while (ch <= LAST_FONT_CHAR) {
        // Without this the glyphs of the previous sheet would show through on the next.
        std::fill(coverage.begin(), coverage.end(), 0);
        packer.NextSheet();
        const i32 sheetIndex = static_cast<i32>(m_sheets.size());
        u32 placed = 0;
        for (; ch <= LAST_FONT_CHAR; ++ch) {
            fonts::GlyphWidths w;
            if (!face->GetWidths(static_cast<u8>(ch), w))
                continue;
            i32 a = w.a, b = w.b, c = w.c;
            // A face that is not scalable has its three widths folded into the middle one: 1, 6
            // and 1 become 0, 8 and 0. The advance stays 8.
            if (!metrics.scalable) {
                b = a + b + c;
                a = c = 0;
            }
            // Negative side widths do not shrink the cell. Widths of -2, 10 and 1 give 0 + 10 + 1
            // = 11 pixels, while the advance is 9.
            const i32 cellWidth = std::max(std::max(a, 0) + b + std::max(c, 0), 0);
            u32 x = 0, y = 0;
            const FontSheetPacker::Result r = packer.Place(static_cast<u32>(cellWidth), x, y);
            if (r == FontSheetPacker::Result::TooWide) {
                ZEL_LOG_ERROR("FontInternal::CreateFromTtf: symbol %u of font %s is wider than its %u-pixel sheet",
                              ch, name, sheetW);
                continue;
            }
            if (r == FontSheetPacker::Result::SheetFull)
                break; // ch opens the next sheet
            // A negative first width moves the drawing position right by that amount, so with -2
            // the glyph is drawn from x + 2 and its overhang stays inside its own cell rather than
            // reaching into the neighbour's.
            face->DrawGlyph(static_cast<u8>(ch), coverage.data(), sheetW, sheetW, sheetH,
                            static_cast<i32>(x) - std::min(a, 0), static_cast<i32>(y));
            SymbolInfo& s = m_symbols[ch];
            s.value = static_cast<u8>(ch);
            s.a = static_cast<float>(a);
            s.b = static_cast<float>(b);
            s.c = static_cast<float>(c);
            s.textureIndex = sheetIndex;
            // Cell edges as fractions of the sheet: a 16-pixel cell at x = 64 on a 512-pixel sheet
            // runs from 0.125 to 0.15625.
            s.tu0 = static_cast<float>(x) / W;
            s.tv0 = static_cast<float>(y) / H;
            s.tu1 = static_cast<float>(x + static_cast<u32>(cellWidth)) / W;
            s.tv1 = static_cast<float>(y + static_cast<u32>(metrics.height)) / H;
            ++placed;
        }
        // Reached when none of the remaining characters can be drawn, so no blank sheet is kept.
        // It also ends the loop if an empty sheet takes nothing, where ch would otherwise stop
        // moving.
        if (placed == 0)
            break;
        // Counted before the budget test, because the drawing has been paid for even if the sheet
        // is then thrown away.
        m_drawnSheetBytes += sheetBytes;
        for (size_t i = 0; i < coverage.size(); ++i) {
            const u32 v = coverage[i];
            // Coverage goes into all four bytes: 0x80 becomes 0x80808080.
            texels[i] = v << 24 | v << 16 | v << 8 | v;
        }
        if (sheetBytes * (m_sheets.size() + 1) > sheetBytesLeft) {
            // Worked out before Clear, which empties m_sheets and would make the count wrong.
            m_neededSheetBytes = std::max(leastBytes, sheetBytes * (m_sheets.size() + 1));
            Clear();
            m_passedSheetBudget = true;
            return false;
        }
        if (!CreateFontTexture(texels.data(), sheetW, sheetH)) {
            ZEL_LOG_ERROR("FontInternal::CreateFromTtf: Cannot create texture for font %s", name);
            return false;
        }
    }
    UpdateVirtualMetrics();
    return true;
}

// Makes another size of a homemade font without new texels. Both descriptions must be homemade,
// and the base must be complete. Base is kept as a plain pointer, so it has to outlive any use of
// GetBase.
bool FontInternal::CreateFromBase(FontInternal* base, const FontDesc& desc, float height)
{
    if (!base || !FontDesc::IsValid(base->m_desc) || !(base->m_height > 0.0f) || !base->HasSymbols() ||
        base->m_sheets.empty() || !FontDesc::IsValid(desc) || !(height > 0.0f) ||
        desc.creationType != FONT_CREATION_HOMEMADE || base->m_desc.creationType != FONT_CREATION_HOMEMADE) {
        ZEL_LOG_ERROR("FontInternal::CreateFromBase: Cannot create font %s from its base - invalid params",
                      desc.fontName.CStr());
        return false;
    }
    Clear();
    m_desc = desc;
    m_base = base;
    m_height = height;
    ResetSymbols();
    // From a 12-point base to 18 points the factor is 1.5, so a width of 8 becomes 12. Texture
    // coordinates are copied unscaled, since they address the same cells of the same sheets.
    const float s = height / base->m_height;
    for (u32 ch = FIRST_FONT_CHAR; ch <= LAST_FONT_CHAR; ++ch) {
        const SymbolInfo& from = base->m_symbols[ch];
        SymbolInfo& to = m_symbols[ch];
        to.value = from.value;
        to.textureIndex = from.textureIndex;
        to.tu0 = from.tu0;
        to.tv0 = from.tv0;
        to.tu1 = from.tu1;
        to.tv1 = from.tv1;
        to.a = from.a * s;
        to.b = from.b * s;
        to.c = from.c * s;
    }
    m_heightInPixels = base->m_heightInPixels * s;
    m_averageWidth = base->m_averageWidth * s;
    for (Texture* sheet : base->m_sheets) {
        // Each font releases its sheets in its own Clear, so sharing needs a reference of its own.
        sheet->AddRef();
        AddSheet(sheet);
    }
    UpdateVirtualMetrics();
    return true;
}

// Has to run again whenever the text screen changes size, because the results depend on it while
// the pixel widths do not. The advance is the sum of the three scaled widths, so a negative one
// shortens it.
void FontInternal::UpdateVirtualMetrics()
{
    const float toVirtualX = VIRTUAL_SCREEN_WIDTH / GetTextScreenWidth();
    m_symbolHeight = m_heightInPixels * VIRTUAL_SCREEN_HEIGHT / GetTextScreenHeight();
    if (m_symbols.empty())
        return;
    for (u32 ch = FIRST_FONT_CHAR; ch <= LAST_FONT_CHAR; ++ch) {
        SymbolInfo& s = m_symbols[ch];
        s.va = s.a * toVirtualX;
        s.vb = s.b * toVirtualX;
        s.vc = s.c * toVirtualX;
        s.advance = s.va + s.vb + s.vc;
    }
}

// Reads one Font block, the keyword itself having been consumed by the caller. A bad symbol is
// noted and reading goes on; a bad description or sheet stops it. On failure the font may hold
// part of the data, so the caller should drop it.
bool FontInternal::LoadFromFile(Lexan& lex, const char* fontsFileName)
{
    Clear();
    // Sheet names in the block are relative to the folder of the fonts file.
    const FixedPath directory = FixedPath(fontsFileName ? fontsFileName : "").GetDirectory();
    if (!ExpectOpenBrace(lex)) {
        ZEL_LOG_ERROR("FontInternal %s_%.3f was loaded from file with errors", "", 0.0);
        return false;
    }
    bool failed = false;
    bool fatal = false; // a bad description or sheet ends the block's reading at once
    int depth = 1;
    LexToken tok;
    while (!fatal && ReadBlockToken(lex, depth, tok)) {
        if (tok.Equals("FontDesc")) {
            if (!FontDesc::ReadFromText(lex, m_desc, true)) {
                ZEL_LOG_ERROR("FontInternal::LoadFromFilr: cannot load FontDesc");
                fatal = true;
            }
        } else if (tok.Equals("fontHeightInPonts")) {
            m_height = ReadNumberOrZero(lex);
        } else if (tok.Equals("fontHeightInPixels")) {
            m_heightInPixels = ReadNumberOrZero(lex);
        } else if (tok.Equals("symbolAverageWidth")) {
            m_averageWidth = ReadNumberOrZero(lex);
        } else if (tok.Equals("texFiles")) {
            LexToken file;
            // The list of sheets ends with its line. Their order matters, as the symbols refer to
            // them by index.
            while (!fatal && lex.ReadTokenOnLine(file)) {
                if (file.kind != LexTokenKind::String)
                    continue;
                FixedPath path = directory;
                path.AppendPathN(file.textStart, file.Length());
                Texture* sheet = FontSheet::Load(path.CStr());
                if (!sheet) {
                    ZEL_LOG_ERROR("FontInternal::LoadFromFile: font %s_%.3f fail to load texture %s",
                                  m_desc.fontName.CStr(), static_cast<double>(m_height), path.CStr());
                    fatal = true;
                    break;
                }
                AddSheet(sheet);
            }
        } else if (tok.Equals("Symbols")) {
            // The table must have its full size before records are stored by their character
            // value.
            ResetSymbols();
            if (!ExpectOpenBrace(lex))
                continue;
            LexToken s;
            while (lex.ReadToken(s) && !s.IsChar('}')) {
                if (s.IsChar('{')) {
                    // Steps over an unknown nested block, whose closing brace would otherwise be
                    // taken for the end of Symbols.
                    SkipToBlockEnd(lex, 1);
                } else if (s.Equals("Symbol")) {
                    SymbolInfo record;
                    if (SymbolInfo::LoadFromFile(record, lex))
                        m_symbols[record.value] = record;
                    else
                        failed = true;
                }
            }
        }
    }
    // Moves the reader past the rest of this block, so that the next Font in the file is found.
    if (fatal)
        SkipToBlockEnd(lex, depth);
    const bool complete = !fatal && !failed && FontDesc::IsValid(m_desc) && m_height > 0.0f && HasSymbols() &&
                          !m_sheets.empty();
    if (!complete) {
        ZEL_LOG_ERROR("FontInternal %s_%.3f was loaded from file with errors", m_desc.fontName.CStr(),
                      static_cast<double>(m_height));
        return false;
    }
    UpdateVirtualMetrics();
    return true;
}

// Builds the name from the font's properties and the sheet number: height 12.5 gives "_12.500_"
// and sheet 3 ends in "03.tga". SaveToFile calls it twice per sheet, for the text and for the file
// on disk, so the same font and index must give the same name. A negative charset is written as
// code page 0.
std::string FontInternal::GetSheetFileName(u32 sheetIndex) const
{
    std::string name(m_desc.fontName.Data(), m_desc.fontName.Length());
    Appendf(name, "_%.3f_%u_%s_%s_", static_cast<double>(m_height),
            m_desc.charset >= 0 ? CodePageFromCharset(static_cast<u32>(m_desc.charset)) : 0u,
            FontDesc::GetStyleShortName(m_desc.style), FontDesc::GetCreationTypeShortName(m_desc.creationType));
    if (m_desc.isMonospaced)
        name += "ms_";
    Appendf(name, "%02u.tga", sheetIndex);
    // Blanks, and characters that would lead out of the folder or end the quoted name in
    // the fonts file, become underscores.
    for (char& c : name)
        if (c == ' ' || c == '/' || c == '\\' || c == '"')
            c = '_';
    return name;
}

// Appends the block to out and writes the sheets as files. An incomplete font returns false with
// out untouched. The directory must end in its separator, as the file name is joined straight on.
bool FontInternal::SaveToFile(std::string& out, const char* directory) const
{
    if (!FontDesc::IsValid(m_desc) || !(m_height > 0.0f) || !HasSymbols() || m_sheets.empty())
        return false;
    out += "\nFont\n{\n\t";
    FontDesc::WriteToText(m_desc, out);
    Appendf(out, "\n\tfontHeightInPonts %.4f", static_cast<double>(m_height));
    Appendf(out, "\n\tfontHeightInPixels %.4f", static_cast<double>(m_heightInPixels));
    Appendf(out, "\n\tsymbolAverageWidth %.4f", static_cast<double>(m_averageWidth));
    out += "\n\ttexFiles ";
    for (u32 i = 0; i < m_sheets.size(); ++i) {
        if (i > 0)
            out += ' ';
        out += '"';
        out += GetSheetFileName(i);
        out += '"';
    }
    out += "\n\tSymbols\n\t{";
    for (u32 ch = FIRST_FONT_CHAR; ch <= LAST_FONT_CHAR; ++ch) {
        // A record no symbol fills has no byte to name it; loading leaves it at the default.
        if (m_symbols[ch].value != 0)
            SymbolInfo::SaveToFile(m_symbols[ch], out);
    }
    out += "\n\t}\n}";
    // A sheet that cannot be saved fails the call but does not stop the others, and the text is
    // already complete by then.
    bool ok = true;
    for (u32 i = 0; i < m_sheets.size(); ++i) {
        std::string path = directory ? directory : "";
        path += GetSheetFileName(i);
        if (!FontSheet::Save(m_sheets[i], path.c_str()))
            ok = false;
    }
    return ok;
}

} // namespace zel::rend
