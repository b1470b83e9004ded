// Shared by the lexer's fuzz targets: the checks every token read must pass.
#pragma once

#include <cstddef>

#include "FuzzSupport.h"
#include "kernel/Lexan.h"

namespace zel::fuzz {

// A token is well formed: its text span is ordered and not longer than limit, its kind
// is one of the six, numbers give values, dotted integers their parts and literals their
// unescaped text.
inline void CheckToken(LexToken& t, size_t limit)
{
    Check(t.textStart && t.textEnd && t.textStart <= t.textEnd);
    Check(t.Length() <= limit);
    Check(t.kind >= LexTokenKind::Char && t.kind <= LexTokenKind::DottedInteger);
    Check(t.lineBreaks >= 0);
    if (t.kind == LexTokenKind::Number) {
        (void)t.GetInt();
        (void)t.GetFloat();
        Check(t.numberFlags & LexNumberFlags::ValuesReady);
    } else if (t.kind == LexTokenKind::DottedInteger) {
        const u32 parts = t.GetDottedPartCount();
        Check(parts >= 3);
        for (u32 i = 0; i <= parts; ++i)
            (void)t.GetDottedPart(i);
    } else if (t.kind == LexTokenKind::String || t.kind == LexTokenKind::Char) {
        char out[LEX_MAX_UNESCAPED];
        Check(t.CopyUnescaped(out) <= LEX_MAX_UNESCAPED);
    }
}

} // namespace zel::fuzz
