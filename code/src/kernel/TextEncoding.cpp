/*
 * Converts between the single-byte code page Windows-1251 and Unicode, by character or as a whole
 * text to UTF-8. ASCII and the bytes from 0xC0 are computed, while the 64 bytes between go through
 * one table that the reverse direction searches.
 */
#include "kernel/TextEncoding.h"

namespace zel {

namespace {

// Bytes 0xC0 to 0xFF are U+0410 to U+044F; the upper half below that is irregular.
constexpr u16 CP1251_HIGH[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

} // namespace

u32 Cp1251ToUnicode(u8 byte)
{
    if (byte < 0x80)
        return byte;
    if (byte >= 0xC0)
        return 0x0410u + (byte - 0xC0u);
    return CP1251_HIGH[byte - 0x80];
}

u8 Cp1251FromUnicode(u32 cp)
{
    if (cp < 0x80)
        return u8(cp);
    if (cp >= 0x0410 && cp <= 0x044F)
        return u8(0xC0 + (cp - 0x0410));
    for (u32 i = 0; i < 64; ++i) {
        if (CP1251_HIGH[i] == cp)
            return u8(0x80 + i);
    }
    // Zero stands for "no such character", but code point 0 gives it too.
    return 0;
}

size_t Cp1251ToUtf8(const char* text, char* out, size_t size)
{
    if (size == 0)
        return 0;
    size_t used = 0;
    for (const char* c = text ? text : ""; *c; ++c) {
        const u32 cp = Cp1251ToUnicode(static_cast<u8>(*c));
        // Three bytes are enough, since the largest code point in use is 0x2122. Byte 0xC0 becomes
        // U+0410 and is written as 0xD0 0x90.
        char bytes[3];
        size_t n = 0;
        if (cp < 0x80) {
            bytes[n++] = static_cast<char>(cp);
        } else if (cp < 0x800) {
            bytes[n++] = static_cast<char>(0xC0 | (cp >> 6));
            bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            bytes[n++] = static_cast<char>(0xE0 | (cp >> 12));
            bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        // The extra 1 keeps room for the terminator. A character that does not fit is left out
        // whole, so the output cannot end in half a sequence.
        if (used + n + 1 > size)
            break;
        for (size_t i = 0; i < n; ++i)
            out[used++] = bytes[i];
    }
    out[used] = '\0';
    return used;
}

} // namespace zel
