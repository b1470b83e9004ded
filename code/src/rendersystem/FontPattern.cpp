/*
 * Reads a font pattern from a braced text block and works out which font height suits a given
 * screen size. LoadFromFile walks the keys of the block and passes height lists to ReadHeights,
 * which uses ReadResolution for each entry. Loading ends by storing the 1024x768 height in the
 * pattern. GetHeightForScreen scales that stored height when a resolution has no entry of its own,
 * so it depends on a load that succeeded.
 */
#include "rendersystem/FontPattern.h"

#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "rendersystem/FontTextReader.h"
#include "rendersystem/TextScreen.h"

namespace zel::rend {

namespace {

// One "resolution" block: screenSize w h, fontHeight p.
void ReadResolution(Lexan& lex, FontHeightForResolution& out)
{
    if (!ExpectOpenBrace(lex))
        return;
    LexToken tok;
    // Depth starts at 1 because ExpectOpenBrace has already consumed the opening brace.
    int depth = 1;
    while (ReadBlockToken(lex, depth, tok)) {
        if (tok.Equals("screenSize")) {
            out.screenWidth = ReadNumberOrZero(lex);
            out.screenHeight = ReadNumberOrZero(lex);
        } else if (tok.Equals("fontHeight")) {
            out.fontHeight = ReadNumberOrZero(lex);
        }
    }
}

void ReadHeights(Lexan& lex, FontPattern& pattern)
{
    if (!ExpectOpenBrace(lex))
        return;
    LexToken tok;
    int depth = 1;
    while (ReadBlockToken(lex, depth, tok)) {
        if (tok.Equals("resolution")) {
            FontHeightForResolution entry;
            ReadResolution(lex, entry);
            pattern.heightsForResolution.push_back(entry);
        }
    }
}

} // namespace

bool FontPattern::LoadFromFile(FontPattern& pattern, Lexan& lex)
{
    LexToken tok;
    if (!lex.ReadToken(tok) || !tok.IsChar('{')) {
        ZEL_LOG_ERROR("FontPattern::LoadFromFile: %s(%d): a braced block expected", lex.GetSourceName(),
                      lex.GetLine());
        return false;
    }
    // Errors in names or the description only clear this flag, so parsing goes on and later errors
    // are logged too. The pattern may be partly filled when false is returned.
    bool ok = true;
    bool spacingsOnly = false; // after "defaultSpacings" only the three spacing keys count
    int depth = 1;
    while (ReadBlockToken(lex, depth, tok)) {
        if (spacingsOnly) {
            if (tok.Equals("charSpacing"))
                pattern.charSpacing = ReadIntOrZero(lex);
            else if (tok.Equals("wordSpacing"))
                pattern.wordSpacing = ReadIntOrZero(lex);
            else if (tok.Equals("lineSpacing"))
                pattern.lineSpacing = ReadIntOrZero(lex);
        } else if (tok.Equals("names")) {
            const size_t before = pattern.names.size();
            LexToken name;
            while (lex.ReadTokenOnLine(name)) {
                if (name.kind != LexTokenKind::String)
                    continue;
                if (name.Length() > FONT_NAME_LENGTH) {
                    ZEL_LOG_ERROR("FontPattern::LoadFromFile: pattern name %s is longer than %u characters",
                                  name.Text().c_str(), FONT_NAME_LENGTH);
                    ok = false;
                    continue;
                }
                pattern.names.emplace_back(name.textStart, name.Length());
            }
            // The test on ok avoids a second message: a line holding just one overlong name logs
            // the length error alone.
            if (pattern.names.size() == before && ok) {
                ZEL_LOG_ERROR("FontPattern::LoadFromFile: fail to load - pattern without any name");
                ok = false;
            }
        } else if (tok.Equals("fontDesc")) {
            if (!FontDesc::ReadFromText(lex, pattern.desc, false)) {
                ZEL_LOG_ERROR("FontPattern::LoadFromXml: fail to load - invalid FontDesc");
                ok = false;
            }
        } else if (tok.Equals("fontHeightsForResolution")) {
            ReadHeights(lex, pattern);
        } else if (tok.Equals("defaultSpacings")) {
            // The flag is not cleared again, so this section must come last: a names or fontDesc
            // key after it is ignored.
            spacingsOnly = true;
        } else if (ExpectOpenBrace(lex)) {
            SkipToBlockEnd(lex, 1); // an unknown key's block
        }
    }
    if (!ok)
        return false;
    // An exact 1024x768 entry is mandatory, as it is the base for scaling to unlisted resolutions.
    if (!pattern.GetFontHeightForResolution(1024.0f, 768.0f, pattern.height1024x768)) {
        ZEL_LOG_ERROR("FontPattern::LoadFromFilr: font height for resolution 1024*768 is not specified for font "
                      "pattern %s",
                      pattern.names.empty() ? "" : pattern.names[0].CStr());
        return false;
    }
    return true;
}

bool FontPattern::GetFontHeightForResolution(float width, float height, float& out) const
{
    // The first match wins, so the earlier of two duplicate entries counts. Without a match, out
    // is left untouched.
    for (const FontHeightForResolution& e : heightsForResolution) {
        if (e.screenWidth == width && e.screenHeight == height) {
            out = e.fontHeight;
            return true;
        }
    }
    return false;
}

float FontPattern::GetHeightForScreen(float width, float height) const
{
    float h = 0.0f;
    if (GetFontHeightForResolution(width, height, h))
        return h;
    // With a stored height of 12 and a scale of 1.5, h becomes 18. Only this scaled path rounds,
    // and only for FONT_CREATION_WINDOWS; a listed height is returned as written.
    h = height1024x768 * TextScaleForScreen(width, height);
    return desc.creationType == FONT_CREATION_WINDOWS ? RoundFontHeight(h) : h;
}

} // namespace zel::rend
