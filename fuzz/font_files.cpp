// Fuzz target: arbitrary text read the ways the font manager reads its two files: every
// "Font" block as a sheet font (its sheets cannot load here, the rest is read), every
// "FontPattern" block as a pattern, every "FontDesc" block as a description. What is
// accepted must hold together: valid descriptions, names within their fields, symbols
// at their own byte.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "kernel/Lexan.h"
#include "rendersystem/FontInternal.h"
#include "rendersystem/FontPattern.h"

using namespace zel;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    if (size == 0 || size > (1u << 20))
        return 0;
    zel::fuzz::Reached();
    const char* text = reinterpret_cast<const char*>(data);
    const u32 length = static_cast<u32>(size);

    Lexan lex;
    if (lex.OpenBuffer(text, length, "Fonts/Fonts.txt", 0)) {
        LexToken tok;
        while (lex.ReadToken(tok)) {
            if (tok.Equals("Font")) {
                rend::FontInternal font;
                if (font.LoadFromFile(lex, "Fonts/Fonts.txt")) {
                    fuzz::Check(rend::FontDesc::IsValid(font.GetDesc()) && font.GetSheetCount() > 0);
                }
                for (u32 ch = 0; ch < 256 && font.HasSymbols(); ++ch) {
                    const rend::SymbolInfo& s = font.GetSymbol(static_cast<u8>(ch));
                    fuzz::Check(s.value == 0 || s.value == ch);
                    (void)font.GetSymbolTexture(static_cast<u8>(ch));
                }
            } else if (tok.Equals("FontDesc")) {
                rend::FontDesc desc;
                if (rend::FontDesc::ReadFromText(lex, desc, false))
                    fuzz::Check(rend::FontDesc::IsValid(desc) && desc.fontName.Length() <= rend::FONT_NAME_LENGTH);
            }
        }
    }
    lex.Close();

    Lexan patterns;
    if (patterns.OpenBuffer(text, length, "Fonts/FontPatterns.txt", 0)) {
        LexToken tok;
        std::string block;
        while (patterns.ReadToken(tok)) {
            if (!tok.Equals("FontPattern") || !patterns.ReadBracedText(block, 0))
                continue;
            Lexan blockLex;
            rend::FontPattern pattern;
            if (blockLex.OpenBuffer(block.data(), static_cast<u32>(block.size()), "pattern", 0) &&
                rend::FontPattern::LoadFromFile(pattern, blockLex)) {
                for (const rend::FontName& name : pattern.names)
                    fuzz::Check(name.Length() <= rend::FONT_NAME_LENGTH);
                (void)pattern.GetHeightForScreen(800, 600);
            }
        }
    }
    return 0;
}
