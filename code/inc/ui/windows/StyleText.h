// Style words of the controls as texts: a definition may write a style as a number or as
// names of its bits ("BS_ENTER_AS_CLICK BS_SPACE_AS_CLICK"). Every control's style
// property reads and writes its text through these two functions.
#pragma once

#include <span>
#include <string>

#include "kernel/Types.h"
#include "kernel/Variant.h"

namespace zel {

struct StyleName {
    const char* name;
    u32 value;
};

// At most this many words of a style text count; the rest are ignored.
constexpr i32 STYLE_TEXT_MAX_WORDS = 32;

// The OR of the named bits of a text split at blanks, tabs, CR and LF (exact, case-
// sensitive names; an unknown word adds nothing). Any other value is read as an integer.
u32 ParseStyleValue(const Variant& value, std::span<const StyleName> names);
u32 ParseStyleText(const char* text, std::span<const StyleName> names);
// The names of the set bits in table order, joined by one blank; empty for none.
std::string StyleToText(u32 style, std::span<const StyleName> names);

} // namespace zel
