/*
 * Describes a font by face name, style, charset, spacing and creation type, and converts that
 * description from and to text and from a script table. Both readers start from a default
 * description, fill in the fields they find and finish with IsValid. Charsets are stored, but text
 * and scripts give code pages, so the readers and the writer convert between them. The output
 * description may already be changed when a reader returns false.
 */
#include "rendersystem/FontDesc.h"

#include <cmath>
#include <cstring>

#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "rendersystem/CodePage.h"
#include "rendersystem/FontTextReader.h"
#include "script/ScriptTable.h"

namespace zel::rend {

namespace {

// The position in each table is the numeric style or creation type, so the order must stay in step
// with the constants and with the short names.
constexpr const char* STYLE_NAMES[] = {"NORMAL", "BOLD", "ITALIC", "BOLD_ITALIC"};
constexpr const char* STYLE_SHORT_NAMES[] = {"N", "B", "I", "BI"};
constexpr const char* CREATION_NAMES[] = {"WINDOWS", "HOMEMADE"};
constexpr const char* CREATION_SHORT_NAMES[] = {"win", "home"};

} // namespace

// Rounds halves up for positive heights: 12.5 gives 13 and 12.4 gives 12. For a negative height
// the difference is never positive, so the fraction is just dropped and -12.7 gives -12.
float RoundFontHeight(float height)
{
    const float whole = std::trunc(height);
    return height - whole >= 0.5f ? whole + 1.0f : whole;
}

const char* FontDesc::GetStyleName(i32 style)
{
    return style >= 0 && style <= 3 ? STYLE_NAMES[style] : STYLE_NAMES[0];
}

const char* FontDesc::GetStyleShortName(i32 style)
{
    return style >= 0 && style <= 3 ? STYLE_SHORT_NAMES[style] : STYLE_SHORT_NAMES[0];
}

const char* FontDesc::GetCreationTypeShortName(i32 type)
{
    return type == FONT_CREATION_WINDOWS ? CREATION_SHORT_NAMES[0] : CREATION_SHORT_NAMES[1];
}

// Accepts the long or the short name, matching case exactly. An unknown name quietly becomes the
// normal style, so a misspelling is not reported.
i32 FontDesc::ParseStyle(const char* name)
{
    for (i32 i = 0; i < 4; ++i)
        if (std::strcmp(name, STYLE_NAMES[i]) == 0 || std::strcmp(name, STYLE_SHORT_NAMES[i]) == 0)
            return i;
    return FONT_STYLE_NORMAL;
}

// Works like ParseStyle, but an unknown name falls back to homemade.
i32 FontDesc::ParseCreationType(const char* name)
{
    for (i32 i = 0; i < 2; ++i)
        if (std::strcmp(name, CREATION_NAMES[i]) == 0 || std::strcmp(name, CREATION_SHORT_NAMES[i]) == 0)
            return i;
    return FONT_CREATION_HOMEMADE;
}

// Replaces the default charset by the one of FONT_CODE_PAGE, so that a description naming that
// charset outright and one left at the default compare equal and are written alike.
i32 FontDesc::EffectiveCharset(i32 charset)
{
    return charset == static_cast<i32>(CHARSET_DEFAULT) ? static_cast<i32>(CharsetFromCodePage(FONT_CODE_PAGE))
                                                        : charset;
}

bool FontDesc::IsValid(const FontDesc& desc)
{
    if (desc.fontName.IsEmpty() || desc.style < 0 || desc.style > 3)
        return false;
    if (desc.creationType != FONT_CREATION_WINDOWS && desc.creationType != FONT_CREATION_HOMEMADE)
        return false;
    const i32 charset = EffectiveCharset(desc.charset);
    // The sign is tested before the cast, which would turn a negative charset into a huge unsigned
    // one.
    const bool validPage = charset >= 0 && IsValidCodePage(CodePageFromCharset(static_cast<u32>(charset)));
    // A homemade font may have a charset without a valid code page; a Windows font may not.
    return validPage || desc.creationType == FONT_CREATION_HOMEMADE;
}

bool FontDesc::Equals(const FontDesc& a, const FontDesc& b)
{
    // Lengths are compared first, so memcmp stays within both names. The comparison is
    // case-sensitive.
    return a.fontName.Length() == b.fontName.Length() &&
           std::memcmp(a.fontName.Data(), b.fontName.Data(), a.fontName.Length()) == 0 && a.style == b.style &&
           a.creationType == b.creationType && a.isMonospaced == b.isMonospaced &&
           EffectiveCharset(a.charset) == EffectiveCharset(b.charset);
}

// Reads a braced block of keys in any order; a key that is not known is skipped without an error.
bool FontDesc::ReadFromText(Lexan& lex, FontDesc& desc, bool forceHomemade)
{
    desc = FontDesc();
    LexToken tok;
    if (!ExpectOpenBrace(lex)) {
        ZEL_LOG_ERROR("FontDesc::ReadFromText: %s(%d): a braced block expected", lex.GetSourceName(), lex.GetLine());
        return false;
    }
    bool nameTooLong = false;
    int depth = 1;
    while (ReadBlockToken(lex, depth, tok)) {
        if (tok.Equals("fontName")) {
            LexToken name;
            // Leaving the loop early keeps depth above 0, which makes the final test fail.
            if (!lex.ReadToken(name))
                break;
            if (name.Length() > FONT_NAME_LENGTH) {
                ZEL_LOG_ERROR("FontDesc::ReadFromText: face name %s is longer than %u characters",
                              name.Text().c_str(), FONT_NAME_LENGTH);
                // Reading goes on to the end of the block instead of stopping here, so that the
                // lexer is not left in the middle of it; the flag makes the result false.
                nameTooLong = true;
            } else {
                desc.fontName.AssignN(name.textStart, name.Length());
            }
        } else if (tok.Equals("codePage")) {
            desc.charset = static_cast<i32>(CharsetFromCodePage(static_cast<u32>(ReadIntOrZero(lex))));
        } else if (tok.Equals("isMonospaced")) {
            desc.isMonospaced = ReadNumberOrZero(lex) != 0.0f;
        } else if (tok.Equals("style")) {
            LexToken name;
            if (lex.ReadToken(name))
                desc.style = ParseStyle(name.Text().c_str());
        } else if (tok.Equals("creationType")) {
            LexToken name;
            if (lex.ReadToken(name))
                desc.creationType = ParseCreationType(name.Text().c_str());
        }
    }
    // Must come before IsValid, since it lifts the code page requirement.
    if (forceHomemade)
        desc.creationType = FONT_CREATION_HOMEMADE;
    return depth == 0 && !nameTooLong && IsValid(desc);
}

// Appends a block that ReadFromText can parse after its FontDesc keyword. The creation type is
// written as homemade whatever the description holds, and a default charset is written as the
// actual code page.
bool FontDesc::WriteToText(const FontDesc& desc, std::string& out)
{
    char line[128];
    out += "\n\tFontDesc\n\t{";
    out += "\n\t\tfontName \"";
    // The name is appended directly by its length, so the size of the line buffer does not limit
    // it.
    out.append(desc.fontName.Data(), desc.fontName.Length());
    out += "\"";
    const i32 charset = EffectiveCharset(desc.charset);
    std::snprintf(line, sizeof(line), "\n\t\tcodePage %u", charset >= 0 ? CodePageFromCharset(static_cast<u32>(charset)) : 0u);
    out += line;
    std::snprintf(line, sizeof(line), "\n\t\tisMonospaced %d", desc.isMonospaced ? 1 : 0);
    out += line;
    std::snprintf(line, sizeof(line), "\n\t\tstyle \"%s\"", GetStyleName(desc.style));
    out += line;
    out += "\n\t\tcreationType \"HOMEMADE\"";
    out += "\n\t}";
    return true;
}

// Unlike the text form, style and creation type are numbers here, not names. They are stored
// unchecked and rejected by IsValid at the end: a style of 4 makes the result false.
bool FontDesc::ReadFromScriptTable(FontDesc& desc, const ScriptDict& table)
{
    desc = FontDesc();
    const char* name = nullptr;
    if (table.GetString("fontName", name) && name) {
        if (std::strlen(name) > FONT_NAME_LENGTH) {
            ZEL_LOG_ERROR("FontDesc::ReadFromScriptTable: face name %s is longer than %u characters", name,
                          FONT_NAME_LENGTH);
            return false;
        }
        desc.fontName.Assign(name);
    }
    int codePage = 0;
    // Without a codePage entry the charset keeps its default.
    if (table.GetInt("codePage", codePage))
        desc.charset = static_cast<i32>(CharsetFromCodePage(static_cast<u32>(codePage)));
    table.GetBool("isMonospaced", desc.isMonospaced);
    int value = 0;
    if (table.GetInt("style", value))
        desc.style = value;
    if (table.GetInt("creationType", value))
        desc.creationType = value;
    return IsValid(desc);
}

} // namespace zel::rend
