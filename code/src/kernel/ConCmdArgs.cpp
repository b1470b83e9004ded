/*
 * Splits a command's text into arguments at blanks, tabs and line ends, looks arguments up by
 * name, and gives the printable name of a command's source.
 */
#include "kernel/ConCmdArgs.h"

#include <cstring>

namespace zel {

namespace {

// The list of names given to FindAny: at most 32 names in 511 characters.
using NameList = Tokenizer<32, 512>;

} // namespace

const char* ConCmdSourceName(ConCmdSource source)
{
    switch (source) {
    case CONCMD_SOURCE_SCRIPT: return "script";
    case CONCMD_SOURCE_DATA: return "data";
    case CONCMD_SOURCE_PLAYER: return "player";
    case CONCMD_SOURCE_TRUSTED: return "trusted";
    }
    return "data";
}

void ConCmdArgs::Tokenize(const char* text)
{
    m_count = 0;
    SetDelimiters(" \n\r\t");
    Split(text);
}

// The order of names decides, not that of the arguments: "b;a" against the arguments "a b" gives
// 1, the place of b.
int ConCmdArgs::FindAny(const char* names, const char* separators) const
{
    if (!names)
        return -1;
    NameList list;
    list.SetDelimiters(separators && *separators ? separators : ";");
    list.Split(names);
    for (u32 n = 0; n < list.GetCount(); ++n)
        for (u32 i = 0; i < m_count; ++i)
            if (std::strcmp(m_tokens[i], list[n]) == 0)
                return static_cast<int>(i);
    return -1;
}

} // namespace zel
