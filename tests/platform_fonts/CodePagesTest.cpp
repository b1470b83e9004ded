/*
 * Checks the translation between Windows charset numbers and code pages, and the Cyrillic byte
 * table. The first test works from a written list of pairs and then tries values that must be
 * refused. The second takes its expected values from iconv, one byte at a time.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include "platform/fonts/CodePages.h"

namespace zel::fonts {
namespace {

TEST(CodePagesTest, CharsetsAndCodePagesTranslateBothWays)
{
    struct Case {
        u32 charset;
        u32 codePage;
        u32 maxCharSize;
    };
    const Case cases[] = {{204, 1251, 1}, {0, 1252, 1}, {238, 1250, 1}, {128, 932, 2}, {136, 950, 2}};
    for (const Case& c : cases) {
        u32 cp = 0;
        ASSERT_TRUE(CharsetToCodePage(c.charset, cp)) << c.charset;
        EXPECT_EQ(cp, c.codePage);
        u32 charset = 999;
        ASSERT_TRUE(CodePageToCharset(c.codePage, charset));
        EXPECT_EQ(charset, c.charset);
        EXPECT_TRUE(IsValidCodePage(c.codePage));
        EXPECT_EQ(GetCodePageMaxCharSize(c.codePage), c.maxCharSize);
    }
    u32 cp = 7;
    EXPECT_FALSE(CharsetToCodePage(CHARSET_DEFAULT, cp)) << "the default set has no code page of its own";
    EXPECT_FALSE(CharsetToCodePage(77, cp));
    // Still the 7 set before both refused calls: a failure leaves the output alone.
    EXPECT_EQ(cp, 7u);
    EXPECT_FALSE(IsValidCodePage(0));
    EXPECT_FALSE(IsValidCodePage(12345));
    EXPECT_EQ(GetCodePageMaxCharSize(0), 1u) << "0 stands for the system's code page, 1251";
    EXPECT_EQ(GetCodePageMaxCharSize(12345), 0u);
}

// The static table agrees with the C library's own converter for every byte.
TEST(CodePagesTest, Cp1251TableMatchesTheSystemConverter)
{
    iconv_t cd = iconv_open("UTF-32LE", "WINDOWS-1251");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (u32 b = 1; b < 256; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[4] = {};
        char* inp = &in;
        size_t inLeft = 1;
        char* outp = reinterpret_cast<char*>(out);
        size_t outLeft = 4;
        const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        // A byte iconv refuses is expected as 0 in the table. Otherwise the four bytes are joined
        // lowest first, as UTF-32LE stores them: 0xC0 gives 10 04 00 00, which is 0x0410.
        const u32 expected = r == static_cast<size_t>(-1) ? 0u : (out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
        EXPECT_EQ(Cp1251ToUnicode(static_cast<u8>(b)), expected) << "byte " << b;
        // Puts the converter back in its initial state, so a refused byte cannot affect the next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
}

} // namespace
} // namespace zel::fonts
