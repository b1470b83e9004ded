/*
 * Collects completion candidates that begin with the typed text: Reset stores that text and
 * empties the list, and each Add then formats one candidate and keeps it if it matches, ignoring
 * ASCII case.
 */
#include "kernel/ConsoleAutoComplete.h"

#include <cstdarg>
#include <cstdio>

#include "kernel/Log.h"
#include "kernel/Str.h"

namespace zel {

namespace {

char FoldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first n characters of text equal prefix's, ignoring ASCII case.
bool BeginsWith(const char* text, const char* prefix, u32 n)
{
    for (u32 i = 0; i < n; ++i)
        if (!text[i] || FoldCase(text[i]) != FoldCase(prefix[i]))
            return false;
    return true;
}

} // namespace

void ConsoleAutoComplete::Reset(const char* typed)
{
    m_count = 0;
    m_warned = false;
    StrCopy(m_prefix, sizeof(m_prefix), typed ? typed : "");
    m_prefixLength = StrLen(m_prefix);
}

void ConsoleAutoComplete::Add(const char* format, ...)
{
    if (m_count >= COMPLETE_MAX_CANDIDATES) {
        if (!m_warned) {
            ZEL_LOG_WARNING("Too many possible command arguments when auto completing line '%s'", m_prefix);
            m_warned = true;
        }
        return;
    }
    char* entry = m_entries[m_count];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(entry, COMPLETE_CANDIDATE_SIZE, format ? format : "", args);
    va_end(args);
    if (n < 0)
        return;
    // The candidate already sits in the next free slot. Returning before the count goes up leaves
    // that slot to be overwritten by the next one; an empty prefix lets every candidate through.
    if (m_prefixLength > 0 && !BeginsWith(entry, m_prefix, m_prefixLength))
        return;
    ++m_count;
}

} // namespace zel
