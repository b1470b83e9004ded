// A font description: which face a font is (face name, style, creation type, monospaced
// and charset). Read from and written to the text blocks of the font patterns file and
// the fonts file, and from script tables of the user interface:
//
//     fontDesc
//     {
//         fontName "Tahoma"  codePage 1251  isMonospaced 0  style "BOLD"  creationType "WINDOWS"
//     }
#pragma once

#include <string>

#include "kernel/FixedString.h"
#include "kernel/Types.h"

namespace zel {
class Lexan;
class ScriptDict;
} // namespace zel

namespace zel::rend {

constexpr u32 FONT_NAME_LENGTH = 36; // characters of a face or pattern name
using FontName = FixedString<FONT_NAME_LENGTH>;

enum FontStyle : i32 {
    FONT_STYLE_NORMAL = 0,
    FONT_STYLE_BOLD = 1,
    FONT_STYLE_ITALIC = 2,
    FONT_STYLE_BOLD_ITALIC = 3,
};

enum FontCreationType : i32 {
    FONT_CREATION_WINDOWS = 0,  // rasterised from a TrueType face
    FONT_CREATION_HOMEMADE = 1, // loaded from the fonts file and its sheets
};

struct FontDesc {
    FontName fontName;
    i32 style = FONT_STYLE_NORMAL;
    i32 creationType = FONT_CREATION_WINDOWS;
    bool isMonospaced = false;
    i32 charset = 1; // the default charset: code page 1251's in comparisons

    // Reads a braced block; forceHomemade sets the creation type to HOMEMADE whatever the
    // text says. The result is IsValid of what was read; a face name longer than its field
    // is refused with a log line.
    static bool ReadFromText(Lexan& lex, FontDesc& desc, bool forceHomemade);
    // Appends the block (creation type always "HOMEMADE"). Always true.
    static bool WriteToText(const FontDesc& desc, std::string& out);
    // Keys fontName, codePage, isMonospaced, style, creationType; the result is IsValid.
    static bool ReadFromScriptTable(FontDesc& desc, const ScriptDict& table);
    static bool IsValid(const FontDesc& desc);
    static bool Equals(const FontDesc& a, const FontDesc& b);

    // Style and creation type names of the text form; unknown names read as NORMAL and as
    // HOMEMADE.
    static const char* GetStyleName(i32 style);
    static const char* GetStyleShortName(i32 style);
    static const char* GetCreationTypeShortName(i32 type);
    static i32 ParseStyle(const char* name);
    static i32 ParseCreationType(const char* name);
    // The charset a comparison uses: 1 becomes code page 1251's charset.
    static i32 EffectiveCharset(i32 charset);
};

// A height in points made whole: the integer part, plus one when the dropped fraction is
// one half or more.
float RoundFontHeight(float height);

} // namespace zel::rend
