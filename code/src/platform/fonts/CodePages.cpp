#include "platform/fonts/CodePages.h"

#include "kernel/TextEncoding.h"

namespace zel::fonts {

namespace {

struct CharsetEntry {
    u32 charset;
    u32 codePage;
    u32 maxCharSize;
};

// Character sets and their code pages, as the system's character-set translation gives
// them; the double-byte sets are the East Asian ones.
constexpr CharsetEntry CHARSETS[] = {
    {0, 1252, 1},   // ANSI
    {2, 42, 1},     // symbol
    {128, 932, 2},  // Shift-JIS
    {129, 949, 2},  // Hangul
    {130, 1361, 2}, // Johab
    {134, 936, 2},  // GB2312
    {136, 950, 2},  // Big5
    {161, 1253, 1}, // Greek
    {162, 1254, 1}, // Turkish
    {163, 1258, 1}, // Vietnamese
    {177, 1255, 1}, // Hebrew
    {178, 1256, 1}, // Arabic
    {186, 1257, 1}, // Baltic
    {204, 1251, 1}, // Russian
    {222, 874, 1},  // Thai
    {238, 1250, 1}, // Eastern Europe
};

const CharsetEntry* FindCodePage(u32 codePage)
{
    for (const CharsetEntry& e : CHARSETS)
        if (e.codePage == codePage)
            return &e;
    return nullptr;
}

} // namespace

bool CharsetToCodePage(u32 charset, u32& codePage)
{
    for (const CharsetEntry& e : CHARSETS) {
        if (e.charset == charset) {
            codePage = e.codePage;
            return true;
        }
    }
    return false;
}

bool CodePageToCharset(u32 codePage, u32& charset)
{
    const CharsetEntry* e = FindCodePage(codePage);
    if (!e)
        return false;
    charset = e->charset;
    return true;
}

bool IsValidCodePage(u32 codePage) { return FindCodePage(codePage) != nullptr; }

u32 GetCodePageMaxCharSize(u32 codePage)
{
    const CharsetEntry* e = FindCodePage(codePage == 0 ? SYSTEM_ANSI_CODE_PAGE : codePage);
    return e ? e->maxCharSize : 0;
}

u32 Cp1251ToUnicode(u8 ch)
{
    // 0x98 is unassigned in code page 1251: no glyph.
    return ch == 0x98 ? 0u : zel::Cp1251ToUnicode(ch);
}

} // namespace zel::fonts
