/*
 * Converts between charset and code page numbers through the platform font tables, giving 0 when
 * there is no match, and lists the byte values of a single-byte font.
 */
#include "rendersystem/CodePage.h"

#include "platform/fonts/CodePages.h"

namespace zel::rend {

u32 CodePageFromCharset(u32 charset)
{
    u32 codePage = 0;
    return fonts::CharsetToCodePage(charset, codePage) ? codePage : 0;
}

u32 CharsetFromCodePage(u32 codePage)
{
    u32 charset = 0;
    return fonts::CodePageToCharset(codePage, charset) ? charset : 0;
}

// An unknown charset is looked up as code page 0.
bool IsMultiByteCharset(u32 charset) { return fonts::GetCodePageMaxCharSize(CodePageFromCharset(charset)) > 1; }

bool IsValidCodePage(u32 codePage) { return fonts::IsValidCodePage(codePage); }

void FillSingleByteCharList(std::vector<u8>& out)
{
    out.clear();
    out.resize(FONT_CHAR_COUNT);
    for (u32 i = 0; i < FONT_CHAR_COUNT; ++i)
        out[i] = static_cast<u8>(FIRST_FONT_CHAR + i);
}

} // namespace zel::rend
