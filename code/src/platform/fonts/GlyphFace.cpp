/*
 * Turns a requested face name and pixel size into a FreeType face that measures and draws
 * single-byte characters. The name is first mapped to an installed family, fontconfig then finds
 * the font file, and a FreeTypeFace opens it and fixes its cell metrics. Characters arrive as code
 * page 1251 bytes and are converted to Unicode before each glyph lookup. Measuring and drawing
 * share the face's one glyph slot, so each call loads its glyph anew and nothing read from the
 * slot outlives the next load.
 */
#include "platform/fonts/GlyphFace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <strings.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "kernel/Log.h"
#include "platform/fonts/CodePages.h"

namespace zel::fonts {

namespace {

constexpr const char* SANS_FAMILY = "DejaVu Sans";
constexpr const char* MONO_FAMILY = "DejaVu Sans Mono";
constexpr u32 MAX_PIXEL_SIZE = 1024;

// Face names the game data uses, mapped to the installed faces.
constexpr const char* MONO_NAMES[] = {"Lucida Console", "Courier New", "Consolas"};
constexpr const char* SANS_NAMES[] = {"Tahoma", "Arial", "MS Shell Dlg"};

// Compares whole names without regard to case: "courier new" is found, "Courier" alone is not.
bool NameIn(const char* name, const char* const* list, u32 count)
{
    for (u32 i = 0; i < count; ++i)
        if (strcasecmp(name, list[i]) == 0)
            return true;
    return false;
}

// The process's face catalogue, loaded on first use and given back at exit.
class FontConfig {
public:
    // The catalogue is loaded once, by the first caller. A failed load is kept as null and not
    // retried, so callers must check the result.
    static FcConfig* Get()
    {
        static FontConfig s_instance;
        return s_instance.m_config;
    }

private:
    FontConfig() : m_config(FcInitLoadConfigAndFonts()) {}
    // Only our own catalogue is given back: FcFini would also tear down the library's
    // shared caches, which a toolkit loaded later (the debugger window's) still holds,
    // and it aborts on them at exit.
    ~FontConfig()
    {
        if (m_config)
            FcConfigDestroy(m_config);
    }
    FcConfig* m_config;
};

// One font file can hold several faces; index picks the face within it.
struct FaceFile {
    std::string path;
    int index = 0;
};

// Asks fontconfig for an installed face of exactly this family; false when the best
// match it offers is another family.
bool FindFamily(const char* family, bool bold, bool italic, FaceFile& out)
{
    FcConfig* config = FontConfig::Get();
    if (!config)
        return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions must run before the match: the first applies the configured rules, the
    // second fills in what the pattern still leaves open.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    bool found = false;
    FcChar8* matchFamily = nullptr;
    FcChar8* file = nullptr;
    // FcFontMatch offers its nearest font even when the family is absent, so the name is compared
    // here. Weight and slant are not compared: a bold request can be met by a regular face of the
    // right family.
    if (FcPatternGetString(match, FC_FAMILY, 0, &matchFamily) == FcResultMatch &&
        strcasecmp(reinterpret_cast<const char*>(matchFamily), family) == 0 &&
        FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        // The matched strings belong to the pattern, so the path is copied before the pattern is
        // destroyed.
        out.path = reinterpret_cast<const char*>(file);
        int index = 0;
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch)
            index = 0;
        out.index = index;
        found = true;
    }
    FcPatternDestroy(match);
    return found;
}

// Owns its own FreeType library and one face in it. Open must succeed before the other methods are
// used; after a failed Open the destructor still releases whatever was created.
class FreeTypeFace final : public GlyphFace {
public:
    ~FreeTypeFace() override
    {
        // The face goes first, because closing the library also destroys the faces it still holds.
        if (m_face)
            FT_Done_Face(m_face);
        if (m_library)
            FT_Done_FreeType(m_library);
    }

    bool Open(const FaceFile& file, u32 pixelSize)
    {
        if (FT_Init_FreeType(&m_library) != 0) {
            m_library = nullptr;
            ZEL_LOG_ERROR("GlyphFace::Open: cannot start the glyph rasteriser");
            return false;
        }
        if (FT_New_Face(m_library, file.path.c_str(), file.index, &m_face) != 0) {
            m_face = nullptr;
            ZEL_LOG_ERROR("GlyphFace::Open: cannot open face file %s", file.path.c_str());
            return false;
        }
        // Width 0 means the same as the height. A face with fixed bitmap sizes fails here when it
        // lacks the requested one.
        if (FT_Set_Pixel_Sizes(m_face, 0, pixelSize) != 0) {
            ZEL_LOG_ERROR("GlyphFace::Open: face %s has no size of %u pixels", file.path.c_str(), pixelSize);
            return false;
        }
        m_pixelSize = pixelSize;
        m_family = m_face->family_name ? m_face->family_name : "";
        m_metrics.scalable = FT_IS_SCALABLE(m_face);
        m_metrics.fixedPitch = FT_IS_FIXED_WIDTH(m_face);
        const FT_Size_Metrics& sm = m_face->size->metrics;
        const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_OS2));
        if (m_metrics.scalable && os2 && os2->version != 0xFFFFu && m_face->units_per_EM > 0) {
            // The cell spans the face's clipping ascent and descent, as the system's text
            // metrics report them.
            const double scale = static_cast<double>(pixelSize) / m_face->units_per_EM;
            // Ascent and descent are rounded separately and then added. With 2048 units per em at
            // 16 pixels, 1900 gives 14.84, so 15, and 480 gives 3.75, so 4: the cell is 19 high.
            m_metrics.ascent = static_cast<i32>(std::lround(os2->usWinAscent * scale));
            m_metrics.height = m_metrics.ascent + static_cast<i32>(std::lround(os2->usWinDescent * scale));
            m_metrics.averageWidth = static_cast<i32>(std::lround(os2->xAvgCharWidth * scale));
        } else {
            // These values are in 64ths of a pixel, and adding 63 rounds up: an ascender of 900
            // becomes 15. The descender is negative below the baseline, so it is negated first:
            // -200 becomes 4.
            m_metrics.ascent = static_cast<i32>((sm.ascender + 63) >> 6);
            m_metrics.height = m_metrics.ascent + static_cast<i32>((-sm.descender + 63) >> 6);
            m_metrics.averageWidth = static_cast<i32>((sm.max_advance >> 6) / 2);
        }
        return true;
    }

    const GlyphFaceMetrics& GetMetrics() const override { return m_metrics; }
    const char* GetFamilyName() const override { return m_family.c_str(); }
    u32 GetPixelSize() const override { return m_pixelSize; }

    // Splits the advance into the space before the ink, the ink and the space after it, so a + b +
    // c equals the advance. An advance of 9 with ink 7 wide starting at 1 leaves c = 1; c is
    // negative when ink reaches past the advance.
    bool GetWidths(u8 ch, GlyphWidths& out) override
    {
        if (!Load(ch))
            return false;
        const FT_GlyphSlot g = m_face->glyph;
        const i32 advance = static_cast<i32>((g->advance.x + 32) >> 6);
        out.a = g->bitmap_left;
        out.b = static_cast<i32>(g->bitmap.width);
        out.c = advance - out.a - out.b;
        return true;
    }

    // Needs no bitmap, so the glyph is loaded without rendering. The rounding must stay the same
    // as in GetWidths, or the two would disagree.
    bool GetAdvance(u8 ch, i32& out) override
    {
        const FT_UInt index = FT_Get_Char_Index(m_face, Cp1251ToUnicode(ch));
        if (FT_Load_Glyph(m_face, index, FT_LOAD_DEFAULT) != 0)
            return false;
        out = static_cast<i32>((m_face->glyph->advance.x + 32) >> 6);
        return true;
    }

    // Here x and y are the top left corner of the cell, not the baseline. A glyph without ink
    // draws nothing and still returns true.
    bool DrawGlyph(u8 ch, u8* pixels, u32 pitch, u32 width, u32 height, i32 x, i32 y) override
    {
        if (!pixels || !Load(ch))
            return false;
        const FT_GlyphSlot g = m_face->glyph;
        const FT_Bitmap& bm = g->bitmap;
        const i32 left = x + g->bitmap_left;
        // The baseline lies ascent rows below y, and bitmap_top counts upwards from it: with y 0,
        // ascent 15 and bitmap_top 12, the ink starts at row 3.
        const i32 top = y + m_metrics.ascent - g->bitmap_top;
        // Ink outside the cell's rows stays out, so neighbouring rows of a sheet never mix.
        const i32 rowMin = std::max<i32>(y, 0);
        const i32 rowEnd = std::min<i32>(y + m_metrics.height, static_cast<i32>(height));
        for (u32 r = 0; r < bm.rows; ++r) {
            const i32 py = top + static_cast<i32>(r);
            if (py < rowMin || py >= rowEnd)
                continue;
            const u8* src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
            u8* dst = pixels + static_cast<size_t>(py) * pitch;
            for (u32 col = 0; col < bm.width; ++col) {
                const i32 px = left + static_cast<i32>(col);
                // Columns are held only to the image's width, so ink may overhang its cell
                // sideways.
                if (px < 0 || px >= static_cast<i32>(width))
                    continue;
                u8 v = 0;
                // Monochrome bitmaps pack eight pixels to a byte, leftmost in the top bit: column
                // 10 is byte 1, mask 0x20.
                if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                    v = (src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
                else
                    v = src[col];
                // Keeping the larger value lets overlapping glyphs join instead of erasing each
                // other.
                if (v > dst[px])
                    dst[px] = v;
            }
        }
        return true;
    }

private:
    // Renders the glyph into the face's slot, replacing the previous one. A character the face
    // lacks gets index 0, the missing-glyph shape, and so can still load.
    bool Load(u8 ch)
    {
        const FT_UInt index = FT_Get_Char_Index(m_face, Cp1251ToUnicode(ch));
        return FT_Load_Glyph(m_face, index, FT_LOAD_DEFAULT | FT_LOAD_RENDER) == 0;
    }

    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
    u32 m_pixelSize = 0;
    std::string m_family;
    GlyphFaceMetrics m_metrics;
};

} // namespace

// Returns null, after logging the reason, when the size is out of range, no family is found or the
// file cannot be opened.
std::unique_ptr<GlyphFace> GlyphFace::Open(const GlyphFaceRequest& request, u32 pixelSize)
{
    const char* name = request.faceName ? request.faceName : "";
    if (pixelSize == 0 || pixelSize > MAX_PIXEL_SIZE) {
        ZEL_LOG_ERROR("GlyphFace::Open: face %s: pixel size %u out of range", name, pixelSize);
        return nullptr;
    }
    const char* family = name;
    if (NameIn(name, MONO_NAMES, sizeof(MONO_NAMES) / sizeof(MONO_NAMES[0])))
        family = MONO_FAMILY;
    else if (NameIn(name, SANS_NAMES, sizeof(SANS_NAMES) / sizeof(SANS_NAMES[0])))
        family = SANS_FAMILY;
    FaceFile file;
    if (!FindFamily(family, request.bold, request.italic, file)) {
        // The monospaced flag matters only here, once the mapped or literal name was not found;
        // bold and italic carry over to the fallback.
        const char* fallback = request.monospaced ? MONO_FAMILY : SANS_FAMILY;
        if (!FindFamily(fallback, request.bold, request.italic, file)) {
            ZEL_LOG_ERROR("GlyphFace::Open: no installed face for %s", name);
            return nullptr;
        }
    }
    auto face = std::make_unique<FreeTypeFace>();
    if (!face->Open(file, pixelSize))
        return nullptr;
    return face;
}

} // namespace zel::fonts
