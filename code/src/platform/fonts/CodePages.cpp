#include "platform/fonts/CodePages.h"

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

// Code page 1251 bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr u16 CP1251_HIGH[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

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
    if (ch < 0x80)
        return ch;
    if (ch >= 0xC0)
        return 0x0410u + (ch - 0xC0u);
    return CP1251_HIGH[ch - 0x80];
}

} // namespace zel::fonts
