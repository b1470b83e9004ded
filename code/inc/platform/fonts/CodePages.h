// Code pages and character sets: the conversions the renderer's fonts need, as static
// tables in place of the system's code-page service. Character sets are the numbers the
// font descriptions carry (204 Russian, 0 ANSI, 128 Shift-JIS...); code pages are the
// usual numbers (1251, 1252, 932...). The system's own code page is 1251, the game's.
#pragma once

#include "kernel/Types.h"

namespace zel::fonts {

constexpr u32 CHARSET_ANSI = 0;
constexpr u32 CHARSET_DEFAULT = 1;
constexpr u32 CHARSET_RUSSIAN = 204;
constexpr u32 CODE_PAGE_CYRILLIC = 1251;
// The code page that a code page of 0 stands for.
constexpr u32 SYSTEM_ANSI_CODE_PAGE = CODE_PAGE_CYRILLIC;

// The code page of a character set; false for a set the table does not know (the
// default set 1 among them, which has no code page of its own).
bool CharsetToCodePage(u32 charset, u32& codePage);
// The character set of a code page; false for a code page without one.
bool CodePageToCharset(u32 codePage, u32& charset);
// True for a code page that the tables know.
bool IsValidCodePage(u32 codePage);
// Bytes per character at most (1 or 2); 0 for an unknown code page. 0 asks for the
// system's code page.
u32 GetCodePageMaxCharSize(u32 codePage);
// The Unicode character of a code page 1251 byte; 0 for the one undefined byte (0x98).
u32 Cp1251ToUnicode(u8 ch);

} // namespace zel::fonts
