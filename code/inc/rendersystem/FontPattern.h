// A font pattern: a named recipe for a font, read from the font patterns file. It holds
// one description, the height in points for each listed screen resolution (at least
// 1024 x 768) and default character, word and line spacings in percent:
//
//     FontPattern
//     {
//         names "Default" "Menu"
//         fontDesc { fontName "Tahoma" codePage 1251 style "NORMAL" creationType "WINDOWS" }
//         fontHeightsForResolution
//         {
//             resolution { screenSize 1024 768 fontHeight 12 }
//             resolution { screenSize 800 600 fontHeight 10 }
//         }
//         defaultSpacings { charSpacing 0 wordSpacing 0 lineSpacing 0 }
//     }
#pragma once

#include <vector>

#include "rendersystem/FontDesc.h"

namespace zel::rend {

struct FontHeightForResolution {
    float screenWidth = 0.0f;
    float screenHeight = 0.0f;
    float fontHeight = 0.0f;
};

class FontPattern {
public:
    std::vector<FontName> names; // every one a key of the font manager's pattern map
    FontDesc desc;
    float height1024x768 = 0.0f;
    std::vector<FontHeightForResolution> heightsForResolution;
    i32 charSpacing = 0;
    i32 wordSpacing = 0;
    i32 lineSpacing = 0;

    // Reads one braced pattern block; false (with a log line) for a pattern whose names
    // line gives no name, whose description is invalid, that lacks the 1024 x 768 entry or
    // has a name longer than its field.
    static bool LoadFromFile(FontPattern& pattern, Lexan& lex);

    void GetNames(std::vector<FontName>& out) const { out = names; }
    // True when an entry's screen size is exactly this one.
    bool GetFontHeightForResolution(float width, float height, float& out) const;
    const FontDesc& GetFontDesc() const { return desc; }
    i32 GetCharSpacing() const { return charSpacing; }
    i32 GetWordSpacing() const { return wordSpacing; }
    i32 GetLineSpacing() const { return lineSpacing; }
    // The height for a screen: its own entry, else the 1024 x 768 height scaled by the
    // width (made whole for WINDOWS faces).
    float GetHeightForScreen(float width, float height) const;
};

} // namespace zel::rend
