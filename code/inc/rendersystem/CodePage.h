// Code-page questions of the fonts: which code page a font's character set uses, whether
// its characters take more than one byte, and the list of single-byte characters every
// font carries.
#pragma once

#include <vector>

#include "kernel/Types.h"

namespace zel::rend {

constexpr u32 FONT_CODE_PAGE = 1251; // the code page of every font's characters
constexpr u32 CHARSET_DEFAULT = 1;   // stands for the charset of code page 1251 in comparisons
constexpr u32 FIRST_FONT_CHAR = 32;
constexpr u32 FONT_CHAR_COUNT = 224; // 32 to 255

// The code page of a charset; 0 when the charset has none (the default charset among them).
u32 CodePageFromCharset(u32 charset);
// The charset of a code page; 0 when it has none.
u32 CharsetFromCodePage(u32 codePage);
// True when the charset's code page has characters of more than one byte; an unknown
// charset is judged by the system's code page.
bool IsMultiByteCharset(u32 charset);
// True when the code page is one the system knows.
bool IsValidCodePage(u32 codePage);
// Empties the list and fills it with the character codes 32 to 255 in order.
void FillSingleByteCharList(std::vector<u8>& out);

} // namespace zel::rend
