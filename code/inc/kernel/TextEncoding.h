// TextEncoding: the game's text is windows-1251 (one byte a character: ASCII and the
// Cyrillic letters); a terminal and XML speak Unicode. The conversions between them.
#pragma once

#include <cstddef>

#include "kernel/Types.h"

namespace zel {

// The code point of a windows-1251 byte. 0x98 has no character and maps to U+0098, so
// every byte survives a round trip.
u32 Cp1251ToUnicode(u8 byte);
// The windows-1251 byte of a code point, or 0 when the code page has none.
u8 Cp1251FromUnicode(u32 cp);
// The text in UTF-8 into out (size bytes with the terminator), cut at a whole character;
// the bytes written without the terminator.
size_t Cp1251ToUtf8(const char* text, char* out, size_t size);

} // namespace zel
