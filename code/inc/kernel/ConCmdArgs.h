// ConCmdArgs: the argument list handed to a console command and the kernel's tokenised
// command line: at most 32 arguments from at most 1024 characters, argument 0 first.
#pragma once

#include "kernel/Tokenizer.h"

namespace zel {

constexpr u32 CONCMD_MAX_ARGS = 32;
constexpr u32 CONCMD_MAX_TEXT = 1024;

class ConCmdArgs : public Tokenizer<CONCMD_MAX_ARGS, CONCMD_MAX_TEXT> {
public:
    // count = 0, delimiters " \n\r\t", split.
    void Tokenize(const char* text);
    // Index of the first argument equal (case-sensitive) to one of the names listed in
    // names, divided by any separator character (";" when null or empty); the names are tried in
    // order and the first name found anywhere wins. -1 when none matches.
    int FindAny(const char* names, const char* separators = nullptr) const;

    u32 Argc() const { return m_count; }
    // The argument, or "" past the end.
    const char* Argv(u32 i) const { return i < m_count ? m_tokens[i] : ""; }
};

} // namespace zel
