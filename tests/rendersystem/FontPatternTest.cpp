/*
 * Checks how font descriptions and font patterns are read from text, and which blocks are refused
 * with which log line. Two helpers open a string as a lexer buffer and pass it to the reader under
 * test, so the cases need no files on disk. The tests then look at the fields that were filled in,
 * the text written back, equality, and the height picked for a screen size. The pattern tests
 * share one sample block, read as it stands or with a piece replaced.
 */
#include <gtest/gtest.h>

#include <string>

#include "kernel/Lexan.h"
#include "rendersystem/FontDesc.h"
#include "rendersystem/FontPattern.h"
#include "support/TestUtil.h"

namespace zel::rend {
namespace {

// False means either that the buffer did not open or that the block was refused; the tests do not
// tell the two apart. The text starts at the opening brace, without a keyword before it.
bool ReadDesc(const std::string& text, FontDesc& desc, bool forceHomemade = false)
{
    Lexan lex;
    if (!lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), "desc", 0))
        return false;
    return FontDesc::ReadFromText(lex, desc, forceHomemade);
}

bool ReadPattern(const std::string& text, FontPattern& pattern)
{
    Lexan lex;
    if (!lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), "pattern", 0))
        return false;
    return FontPattern::LoadFromFile(pattern, lex);
}

TEST(FontDescTest, ReadsKeysWithTheirDefaults)
{
    FontDesc d;
    ASSERT_TRUE(ReadDesc("{ fontName \"Tahoma\" codePage 1251 }", d));
    EXPECT_STREQ(d.fontName.CStr(), "Tahoma");
    EXPECT_EQ(d.charset, 204);
    EXPECT_EQ(d.style, FONT_STYLE_NORMAL);
    EXPECT_EQ(d.creationType, FONT_CREATION_WINDOWS);
    EXPECT_FALSE(d.isMonospaced);

    // The same object is read into again, so charset 1 below shows that a block without codePage
    // resets the 204 left by the first read.
    ASSERT_TRUE(ReadDesc("{ fontName Arial style \"BI\" isMonospaced 3 creationType \"home\" }", d));
    EXPECT_EQ(d.style, FONT_STYLE_BOLD_ITALIC);
    EXPECT_TRUE(d.isMonospaced);
    EXPECT_EQ(d.creationType, FONT_CREATION_HOMEMADE);
    EXPECT_EQ(d.charset, 1);

    ASSERT_TRUE(ReadDesc("{ fontName Arial style \"BOLDITALIC\" creationType \"GDI\" }", d));
    EXPECT_EQ(d.style, FONT_STYLE_NORMAL) << "a style name outside the table";
    EXPECT_EQ(d.creationType, FONT_CREATION_HOMEMADE) << "a creation type outside the table";

    ASSERT_TRUE(ReadDesc("{ fontName Arial creationType \"WINDOWS\" }", d, true));
    EXPECT_EQ(d.creationType, FONT_CREATION_HOMEMADE) << "forced by the fonts file";

    EXPECT_FALSE(ReadDesc("{ style \"BOLD\" }", d)) << "no face name";
    ASSERT_TRUE(ReadDesc("{ fontName Arial codePage 777 }", d)) << "an unknown code page gives charset 0";
    EXPECT_EQ(d.charset, 0);
    // The last read left a named WINDOWS face, so the charset is the one thing wrong here.
    // Changing just the creation type then makes the same charset acceptable.
    d.charset = 99;
    EXPECT_FALSE(FontDesc::IsValid(d)) << "a WINDOWS face needs a charset with a code page";
    d.creationType = FONT_CREATION_HOMEMADE;
    EXPECT_TRUE(FontDesc::IsValid(d));
    EXPECT_TRUE(ReadDesc("{ fontName Arial codePage x }", d)) << "a non-number is code page 0: the ANSI charset";
    EXPECT_EQ(d.charset, 0);
}

TEST(FontDescTest, NumbersAnIntCannotHoldReadAsZero)
{
    // Each is converted to an integer only once it is known to fit.
    struct Case {
        const char* text;
        i32 charset;
        bool monospaced;
    };
    // 3e9 is above the int limit of 2147483647 and 1e39 is above even the float limit, so these
    // code pages read as 0. The flag is true for any of the non-zero numbers here: 0.5 counts
    // although it would truncate to 0. 1251.7 is cut to 1251, which gives charset 204; rounding
    // would have made it 1252.
    const Case cases[] = {
        {"{ fontName Arial codePage 3e9 isMonospaced 3e9 }", 0, true},
        {"{ fontName Arial codePage -3e9 isMonospaced 0.5 }", 0, true},
        {"{ fontName Arial codePage 1e39 }", 0, false},
        {"{ fontName Arial codePage 1251.7 }", 204, false},
    };
    for (const Case& c : cases) {
        FontDesc d;
        ASSERT_TRUE(ReadDesc(c.text, d)) << c.text;
        EXPECT_EQ(d.charset, c.charset) << c.text;
        EXPECT_EQ(d.isMonospaced, c.monospaced) << c.text;
    }
}

TEST(FontDescTest, RefusesAFaceNameLongerThanItsField)
{
    test::LogCapture log;
    FontDesc d;
    EXPECT_TRUE(ReadDesc("{ fontName \"" + std::string(36, 'x') + "\" }", d));
    EXPECT_FALSE(ReadDesc("{ fontName \"" + std::string(37, 'x') + "\" }", d));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "longer than 36"));
}

TEST(FontDescTest, EqualityTreatsTheDefaultCharsetAsCodePage1251s)
{
    FontDesc a, b;
    // The charset of a is left at its default throughout, and b differs from a in one respect per
    // comparison. That is why 204 is put back before the name changes case.
    a.fontName = "Tahoma";
    b.fontName = "Tahoma";
    b.charset = 204;
    EXPECT_TRUE(FontDesc::Equals(a, b));
    b.charset = 0;
    EXPECT_FALSE(FontDesc::Equals(a, b));
    b.charset = 204;
    b.fontName = "tahoma";
    EXPECT_FALSE(FontDesc::Equals(a, b)) << "names compare by bytes";
}

TEST(FontDescTest, WrittenBlockReadsBackAsHomemade)
{
    FontDesc d;
    d.fontName = "Lucida Console";
    d.style = FONT_STYLE_BOLD;
    d.isMonospaced = true;
    std::string text;
    ASSERT_TRUE(FontDesc::WriteToText(d, text));
    // The creation type was not set above, yet the block says HOMEMADE. The original object is
    // therefore switched to HOMEMADE before it is compared with the one read back.
    EXPECT_EQ(text, "\n\tFontDesc\n\t{\n\t\tfontName \"Lucida Console\"\n\t\tcodePage 1251\n\t\tisMonospaced 1"
                    "\n\t\tstyle \"BOLD\"\n\t\tcreationType \"HOMEMADE\"\n\t}");
    FontDesc back;
    // The reader expects the brace first, so the FontDesc keyword in front of it is cut off.
    const std::string block = text.substr(text.find('{'));
    ASSERT_TRUE(ReadDesc(block, back, true));
    EXPECT_EQ(back.creationType, FONT_CREATION_HOMEMADE);
    d.creationType = FONT_CREATION_HOMEMADE;
    EXPECT_TRUE(FontDesc::Equals(back, d));
}

// The layout matters: "Third" stands on its own line to end the names list before it, and the
// Arial description sits inside the spacings to show that it does not replace Tahoma.
const char* const PATTERN = R"({
    names "Menu" "Title"
    "Third"
    fontDesc { fontName "Tahoma" codePage 1251 }
    fontHeightsForResolution
    {
        resolution { screenSize 1024 768 fontHeight 12 }
        resolution { screenSize 800 600 fontHeight 10 }
    }
    defaultSpacings { charSpacing 10 wordSpacing -20 lineSpacing 30 fontDesc { fontName "Arial" } }
})";

TEST(FontPatternTest, ReadsNamesHeightsAndSpacings)
{
    FontPattern p;
    ASSERT_TRUE(ReadPattern(PATTERN, p));
    ASSERT_EQ(p.names.size(), 2u) << "the names list ends at the line's end";
    EXPECT_STREQ(p.names[1].CStr(), "Title");
    EXPECT_STREQ(p.desc.fontName.CStr(), "Tahoma") << "a description after the spacings is not read";
    EXPECT_EQ(p.height1024x768, 12.0f);
    EXPECT_EQ(p.charSpacing, 10);
    EXPECT_EQ(p.wordSpacing, -20);
    EXPECT_EQ(p.lineSpacing, 30);
}

TEST(FontPatternTest, SpacingsAnIntCannotHoldReadAsZero)
{
    std::string text = PATTERN;
    // The replaced piece is exactly 30 characters long and must match PATTERN's spelling and
    // single spaces. The untouched lineSpacing shows that reading goes on after the oversized
    // numbers.
    text.replace(text.find("charSpacing 10 wordSpacing -20"), 30, "charSpacing 3e9 wordSpacing -1e30");
    FontPattern p;
    ASSERT_TRUE(ReadPattern(text, p));
    EXPECT_EQ(p.charSpacing, 0);
    EXPECT_EQ(p.wordSpacing, 0);
    EXPECT_EQ(p.lineSpacing, 30);
}

TEST(FontPatternTest, HeightForTheScreen)
{
    FontPattern p;
    ASSERT_TRUE(ReadPattern(PATTERN, p));
    // The listed entry wins here: scaling from 1024 x 768 would give 12 x 600 / 768 = 9.375. The
    // next size has no entry and scales by the smaller ratio, 1280 / 1024 = 1.25, to 15.
    EXPECT_EQ(p.GetHeightForScreen(800, 600), 10.0f);
    EXPECT_EQ(p.GetHeightForScreen(1280, 1024), 15.0f);
    EXPECT_EQ(p.GetHeightForScreen(1152, 864), 14.0f) << "13.5 made whole for a WINDOWS face";
    // A screen wider or taller than 4:3 scales text by its shorter side, so that text
    // laid out on the 1024 x 768 virtual screen keeps its place: at 1920 x 1080 as at
    // 1440 x 1080, at 1024 x 1280 as at 1024 x 768.
    EXPECT_EQ(p.GetHeightForScreen(1920, 1080), 17.0f) << "12 x 1080 / 768, 16.875 made whole";
    EXPECT_EQ(p.GetHeightForScreen(1024, 1280), 12.0f);
    // A HOMEMADE face keeps the fraction: 12 x 1.125 stays 13.5. At 1280 x 480 the height ratio
    // 0.625 is the smaller one and gives 7.5.
    p.desc.creationType = FONT_CREATION_HOMEMADE;
    EXPECT_EQ(p.GetHeightForScreen(1152, 864), 13.5f);
    EXPECT_EQ(p.GetHeightForScreen(1280, 480), 7.5f);
    float h = 0;
    // This lookup reports only listed resolutions and does not scale, so a size without an entry
    // fails.
    EXPECT_FALSE(p.GetFontHeightForResolution(640, 480, h));
}

TEST(FontPatternTest, FailuresWithTheirLogLines)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // The line breaks after the names matter, since a names list runs to the end of its line. The
    // last name has 40 characters, four over the limit.
    const Case cases[] = {
        {"{ names 5 \n fontDesc { fontName A } fontHeightsForResolution { resolution { screenSize 1024 768 fontHeight 9 } } }",
         "pattern without any name"},
        {"{ names \"A\"\n fontDesc { style \"BOLD\" } fontHeightsForResolution { resolution { screenSize 1024 768 } } }",
         "invalid FontDesc"},
        {"{ names \"A\"\n fontDesc { fontName A } fontHeightsForResolution { resolution { screenSize 800 600 fontHeight 9 } } }",
         "1024*768 is not specified for font pattern A"},
        {"{ names \"0123456789012345678901234567890123456789\" fontDesc { fontName A } }", "longer than 36"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps a message logged by an earlier one from satisfying
        // this check.
        test::LogCapture log;
        FontPattern p;
        EXPECT_FALSE(ReadPattern(c.text, p)) << c.text;
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.message)) << c.text << "\n" << (log.Lines().empty() ? "" : log.Lines()[0].text);
    }
    // Leaving the names key out is accepted, while the first case above, with a key but no usable
    // name, is not. The unreadable height still counts as an entry for 1024 x 768.
    FontPattern nameless;
    EXPECT_TRUE(ReadPattern("{ fontDesc { fontName A } fontHeightsForResolution { resolution { screenSize 1024 768 "
                            "fontHeight x } } }",
                            nameless))
        << "no names key at all passes";
    EXPECT_EQ(nameless.height1024x768, 0.0f) << "a non-numeric height counts as 0";
}

} // namespace
} // namespace zel::rend
