/*
 * Converts between a bit mask and a text of blank-separated flag names, using the name table the
 * caller passes in; a value that is not a string is taken as the mask itself.
 */
#include "ui/windows/StyleText.h"

#include <cstring>

namespace zel {

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

// A null text gives 0. Words missing from the table are skipped silently but still count towards
// STYLE_TEXT_MAX_WORDS.
u32 ParseStyleText(const char* text, std::span<const StyleName> names)
{
    if (!text)
        return 0;
    u32 style = 0;
    i32 words = 0;
    const char* p = text;
    while (*p && words < STYLE_TEXT_MAX_WORDS) {
        while (*p && IsSeparator(*p))
            ++p;
        if (!*p)
            break;
        const char* start = p;
        while (*p && !IsSeparator(*p))
            ++p;
        const size_t len = static_cast<size_t>(p - start);
        ++words;
        for (const StyleName& n : names) {
            // The word has no terminator of its own, so equal lengths are required first; this
            // also stops a prefix from matching.
            if (std::strlen(n.name) == len && std::memcmp(n.name, start, len) == 0) {
                style |= n.value;
                break;
            }
        }
    }
    return style;
}

u32 ParseStyleValue(const Variant& value, std::span<const StyleName> names)
{
    if (value.GetType() == VALUE_STRING)
        return ParseStyleText(value.ToString(), names);
    return static_cast<u32>(value.ToInt());
}

std::string StyleToText(u32 style, std::span<const StyleName> names)
{
    std::string out;
    for (const StyleName& n : names) {
        // One shared bit is enough to list a name, and bits that no entry covers are lost.
        if ((style & n.value) == 0)
            continue;
        if (!out.empty())
            out += ' ';
        out += n.name;
    }
    return out;
}

} // namespace zel
