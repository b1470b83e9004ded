// The text lexer: tokens, numbers, literals, comments, typed reads and error reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/FileServer.h"
#include "kernel/Lexan.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

using test::LogCapture;

// Every token of a text; the text must outlive the result's pointers, so it is kept.
struct Lexed {
    // LexToken points into this text through textStart and textEnd, so a copied Lexed would hold
    // tokens that still point into the first one's text.
    std::string source;
    std::vector<LexToken> tokens;
    // Each text is copied while its token is read, so checks on texts don't depend on the tokens'
    // pointers.
    std::vector<std::string> texts;
    std::vector<std::string> errors;   // ERROR lines
    std::vector<std::string> warnings; // WARNING lines
};

// Opens the text, reads until ReadToken returns false and sorts the captured reports by level. The
// loop ends the same way at the end of the text and at an error, so only the errors list tells the
// two apart.
Lexed LexAll(const std::string& text, u32 flags = 0, const char* name = "name")
{
    Lexed out;
    // The argument may be a temporary made from a table's const char*, so the lexer gets this
    // copy, which lives as long as the result.
    out.source = text;
    // Starts before the lexer is opened, so that reports from opening are caught as well. The mask
    // admits two levels only, and the sorting below relies on that: whatever is not LOG_ERROR
    // counts as a warning.
    LogCapture log(LOG_WARNING | LOG_ERROR);
    Lexan lex;
    EXPECT_TRUE(lex.OpenBuffer(out.source.data(), static_cast<u32>(out.source.size()), name, flags));
    LexToken token;
    while (lex.ReadToken(token)) {
        out.tokens.push_back(token);
        out.texts.push_back(token.Text());
    }
    for (const auto& line : log.Lines())
        (line.level == LOG_ERROR ? out.errors : out.warnings).push_back(line.text);
    return out;
}

// The expected first token of an input. intValue and floatValue are compared for Number rows only;
// the other rows fill them with 0.
struct TokenCase {
    const char* input;
    u32 openFlags;
    LexTokenKind kind;
    const char* text;
    // ValuesReady is left out here because the test checks it separately, once GetInt and GetFloat
    // have run.
    u32 numberFlags; // without ValuesReady
    int intValue;
    float floatValue;
};

// The case's text in the test's name (and in gtest's listing) instead of its raw bytes.
void PrintTo(const TokenCase& c, std::ostream* os)
{
    *os << test::ReadableText(c.input);
}

class LexanTokenTable : public ::testing::TestWithParam<TokenCase> {};

// Only the first token is compared, yet the whole input has to lex without an error. In "1.5)" the
// bracket is therefore read too, as a second token.
TEST_P(LexanTokenTable, ReadsOneToken)
{
    const TokenCase& c = GetParam();
    Lexed r = LexAll(c.input, c.openFlags);
    // The message reads errors[0] only when the assertion fails, and then the list has an entry.
    ASSERT_TRUE(r.errors.empty()) << r.errors[0];
    ASSERT_GE(r.tokens.size(), 1u) << c.input;
    LexToken& t = r.tokens[0];
    EXPECT_EQ(t.kind, c.kind) << c.input;
    EXPECT_EQ(r.texts[0], c.text) << c.input;
    // Masking out ValuesReady makes the comparison hold whether or not the values have been worked
    // out by now.
    EXPECT_EQ(t.numberFlags & ~LexNumberFlags::ValuesReady, c.numberFlags) << c.input;
    if (c.kind == LexTokenKind::Number) {
        EXPECT_EQ(t.GetInt(), c.intValue) << c.input;
        EXPECT_FLOAT_EQ(t.GetFloat(), c.floatValue) << c.input;
        EXPECT_TRUE(t.numberFlags & LexNumberFlags::ValuesReady);
    } else {
        // A token that is not a Number yields 0 instead of a conversion of its text, even for the
        // dotted "1.2.3".
        EXPECT_EQ(t.GetInt(), 0);
    }
}

constexpr u32 kDec = LexNumberFlags::Integer | LexNumberFlags::Decimal;
// A decimal point or an exponent gives these two flags. What follows the digits can add to them:
// "1.5 " and "2.5f" have just these, "1.5)" also has Double and "2.5L" has LongDouble.
constexpr u32 kFloat = LexNumberFlags::Float | LexNumberFlags::Decimal;
// Lets '/' and '.' continue a name, so "a.b" is one token. Without the flag the same text is an
// error at the '.', as the error table shows.
constexpr u32 kPath = LexanFlags::PathNames;
constexpr u32 kDotted = LexanFlags::DottedIntegers;

// Integers keep 32 bits: 4294967297 is 2^32 + 1, so both its int and its float value are 1.
// 0xFFFFFFFF reads as -1 through GetInt but as 4294967295 through GetFloat. A leading 0 makes even
// a lone "0" octal. Suffixes set flags and stay out of the text, so "10ul" has the text "10". 1e99
// fits neither type and gives the largest int and infinity. With RawStrings a backslash does not
// protect a quote, so that string ends right after the backslash.
INSTANTIATE_TEST_SUITE_P(
    Tokens, LexanTokenTable,
    ::testing::Values(
        TokenCase{"abc_1 x", 0, LexTokenKind::Name, "abc_1", 0, 0, 0},
        TokenCase{"_under", 0, LexTokenKind::Name, "_under", 0, 0, 0},
        TokenCase{"textures/x.dds", kPath, LexTokenKind::Name, "textures/x.dds", 0, 0, 0},
        TokenCase{"a.b", kPath, LexTokenKind::Name, "a.b", 0, 0, 0},
        TokenCase{"\"hi there\"", 0, LexTokenKind::String, "hi there", 0, 0, 0},
        TokenCase{"\"a\\\"b\"", 0, LexTokenKind::String, "a\\\"b", 0, 0, 0},
        TokenCase{"\"a\\\" b\"", LexanFlags::RawStrings, LexTokenKind::String, "a\\", 0, 0, 0},
        TokenCase{"'a'", 0, LexTokenKind::Char, "a", 0, 0, 0},
        TokenCase{"42", 0, LexTokenKind::Number, "42", kDec, 42, 42.0f},
        TokenCase{"0x1F", 0, LexTokenKind::Number, "0x1F", LexNumberFlags::Integer | LexNumberFlags::Hex, 31, 31.0f},
        TokenCase{"0xFFFFFFFF", 0, LexTokenKind::Number, "0xFFFFFFFF", LexNumberFlags::Integer | LexNumberFlags::Hex,
                  -1, 4294967295.0f},
        TokenCase{"010", 0, LexTokenKind::Number, "010", LexNumberFlags::Integer | LexNumberFlags::Octal, 8, 8.0f},
        TokenCase{"0", 0, LexTokenKind::Number, "0", LexNumberFlags::Integer | LexNumberFlags::Octal, 0, 0.0f},
        TokenCase{"4294967297", 0, LexTokenKind::Number, "4294967297", kDec, 1, 1.0f}, // wraps
        TokenCase{"10ul", 0, LexTokenKind::Number, "10",
                  kDec | LexNumberFlags::Long | LexNumberFlags::Unsigned, 10, 10.0f},
        TokenCase{"1.5 ", 0, LexTokenKind::Number, "1.5", kFloat, 1, 1.5f},
        TokenCase{"1.5)", 0, LexTokenKind::Number, "1.5", kFloat | LexNumberFlags::Double, 1, 1.5f},
        TokenCase{"-", 0, LexTokenKind::Punctuation, "-", 0, 0, 0},
        TokenCase{"2.5f", 0, LexTokenKind::Number, "2.5", kFloat, 2, 2.5f},
        TokenCase{"2.5L", 0, LexTokenKind::Number, "2.5", kFloat | LexNumberFlags::LongDouble, 2, 2.5f},
        TokenCase{".5", 0, LexTokenKind::Number, ".5", kFloat, 0, 0.5f},
        TokenCase{"1e5", 0, LexTokenKind::Number, "1e5", kFloat, 100000, 100000.0f},
        TokenCase{"2.5e-1", 0, LexTokenKind::Number, "2.5e-1", kFloat, 0, 0.25f},
        TokenCase{"1e99", 0, LexTokenKind::Number, "1e99", kFloat, 0x7FFFFFFF, INFINITY},
        TokenCase{"1.2.3", kDotted, LexTokenKind::DottedInteger, "1.2.3", 0, 0, 0},
        TokenCase{">>=", 0, LexTokenKind::Punctuation, ">>=", 0, 0, 0},
        TokenCase{"<<= 1", 0, LexTokenKind::Punctuation, "<<=", 0, 0, 0},
        TokenCase{"&&x", 0, LexTokenKind::Punctuation, "&&", 0, 0, 0},
        TokenCase{"$\nx", 0, LexTokenKind::Punctuation, "$", 0, 0, 0}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return test::CaseName(info.param.input, info.index); });

// The punctuation marks, longest first ("#" and "$" belong to the preprocessor).
TEST(LexanTest, SplitsPunctuationLongestFirst)
{
    // The last group, ">>>=", has no mark that covers it whole. The longest one at its start is
    // ">>", which leaves ">=", so it must not come out as ">" and ">>=".
    Lexed r = LexAll(">>= <<= += -= *= /= %= ++ -- &= |= ^= >> << >= <= == != && || = + - * / % & | ^ ~ ! > < { } ( ) "
                     "[ ] ; : , >>>=");
    const std::vector<std::string> expect = {">>=", "<<=", "+=", "-=", "*=", "/=", "%=", "++", "--", "&=", "|=",
                                             "^=",  ">>",  "<<", ">=", "<=", "==", "!=", "&&", "||", "=",  "+",
                                             "-",   "*",   "/",  "%",  "&",  "|",  "^",  "~",  "!",  ">",  "<",
                                             "{",   "}",   "(",  ")",  "[",  "]",  ";",  ":",  ",",  ">>", ">="};
    EXPECT_EQ(r.texts, expect);
    EXPECT_TRUE(r.errors.empty());
}

TEST(LexanTest, DottedIntegerParts)
{
    // "4..5" has three parts, 4, an empty one and 5, because each dot starts a new part.
    Lexed r = LexAll("1.22.333 4..5", kDotted);
    ASSERT_EQ(r.tokens.size(), 2u);
    EXPECT_EQ(r.tokens[0].GetDottedPartCount(), 3u);
    EXPECT_EQ(r.tokens[0].GetDottedPart(0), 1u);
    EXPECT_EQ(r.tokens[0].GetDottedPart(1), 22u);
    EXPECT_EQ(r.tokens[0].GetDottedPart(2), 333u);
    // An index past the last part gives 0, just as an empty part does, so only GetDottedPartCount
    // can tell the two apart.
    EXPECT_EQ(r.tokens[0].GetDottedPart(3), 0u);
    EXPECT_EQ(r.tokens[1].GetDottedPartCount(), 3u);
    EXPECT_EQ(r.tokens[1].GetDottedPart(1), 0u); // empty part
    // Built by hand with no text at all: the kind Number alone has to be enough for a part count
    // of 0.
    LexToken number;
    number.kind = LexTokenKind::Number;
    EXPECT_EQ(number.GetDottedPartCount(), 0u);
}

struct ErrorCase {
    const char* input;
    u32 openFlags;
    // Compared in full: source name, line in brackets, "Parser: " and the message, so a change to
    // any wording or to the line count shows up here.
    const char* error; // the whole report line
    // Tokens delivered before the error; in "a 1e" the name is read first, which makes it 1.
    size_t tokensBefore;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << test::ReadableText(c.input);
}

class LexanErrorTable : public ::testing::TestWithParam<ErrorCase> {};

// Exactly one report is expected, because the first error ends the parse and the text after it is
// never lexed.
TEST_P(LexanErrorTable, ReportsAndEndsTheParse)
{
    const ErrorCase& c = GetParam();
    Lexed r = LexAll(c.input, c.openFlags);
    ASSERT_EQ(r.errors.size(), 1u) << c.input;
    EXPECT_EQ(r.errors[0], c.error);
    EXPECT_EQ(r.tokens.size(), c.tokensBefore) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, LexanErrorTable,
    ::testing::Values(
        ErrorCase{"\n\n\n\n\n\n\n\n\n\n\nmat 1.2.3 after", 0, "name(12)Parser: invalid number", 1},
        ErrorCase{".1.2", kDotted, "name(1)Parser: invalid doted integer token", 0},
        ErrorCase{"09", 0, "name(1)Parser: illegal digit for octal", 0},
        ErrorCase{"0x", 0, "name(1)Parser: incomplete hex number or invalid char", 0},
        ErrorCase{"0xg", 0, "name(1)Parser: incomplete hex number or invalid char", 0},
        ErrorCase{"10z", 0, "name(1)Parser: bad suffix `z` for integer number", 0},
        ErrorCase{"10ulu", 0, "name(1)Parser: bad suffix `u` for integer number", 0},
        ErrorCase{"1.5x", 0, "name(1)Parser: bad suffix `x` for float point number", 0},
        ErrorCase{"1.5fx", 0, "name(1)Parser: bad suffix `x` for float point number", 0},
        ErrorCase{"a 1e", 0, "name(1)Parser: expected exponent value", 1},
        ErrorCase{"'ab'", 0, "name(1)Parser: literal is not one character long", 0},
        ErrorCase{"'\\n'", 0, "name(1)Parser: literal is not one character long", 0},
        ErrorCase{"x \"ab\ncd\"", 0, "name(1)Parser: new line in string", 1},
        ErrorCase{"a.b", 0, "name(1)Parser: invalid punctuation '.'", 1},
        ErrorCase{"a ? b", 0, "name(1)Parser: invalid punctuation '?'", 1}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return test::CaseName(info.param.input, info.index); });

TEST(LexanTest, DottedIntegersOnlyWithTheirFlag)
{
    EXPECT_TRUE(LexAll("1.2.3", kDotted).errors.empty());
    // Without the flag the second dot makes the number invalid, where with it the same text is one
    // token.
    EXPECT_EQ(LexAll("1.2.3", 0).errors.size(), 1u);
}

TEST(LexanTest, UnterminatedLiteralEndsWithoutMessage)
{
    // Here the text runs out inside the string, which ends the parse silently and drops the
    // string. A line feed inside a string is an error instead, as in the table above.
    Lexed r = LexAll("a \"open");
    EXPECT_EQ(r.texts, std::vector<std::string>{"a"});
    EXPECT_TRUE(r.errors.empty());
}

TEST(LexanTest, CommentsAndLineBreaks)
{
    // The lines are "a", then "b" with the comment's start, then the comment's end with "c", an
    // empty one, and "d e". lineBreaks counts the line feeds between a token and the one before
    // it, including those in or after a comment.
    Lexed r = LexAll("a // line\n  b /* one\n two */ c\n\n d e");
    ASSERT_EQ(r.texts, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(r.tokens[0].line, 1);
    EXPECT_EQ(r.tokens[1].lineBreaks, 1);
    EXPECT_EQ(r.tokens[2].lineBreaks, 1); // the block comment's line feed
    EXPECT_EQ(r.tokens[2].line, 3);
    EXPECT_EQ(r.tokens[3].lineBreaks, 2);
    EXPECT_EQ(r.tokens[3].line, 5);
    EXPECT_EQ(r.tokens[4].lineBreaks, 0);
    EXPECT_TRUE(r.warnings.empty());
}

TEST(LexanTest, CommentWarnings)
{
    Lexed nested = LexAll("a /* x // y */ b");
    EXPECT_EQ(nested.texts, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(nested.warnings.size(), 1u);
    EXPECT_EQ(nested.warnings[0], "name(1)Parser: nested comments");
    EXPECT_TRUE(nested.errors.empty());

    Lexed open = LexAll("a /* never closed\n b");
    EXPECT_EQ(open.texts, std::vector<std::string>{"a"});
    ASSERT_EQ(open.warnings.size(), 1u);
    EXPECT_EQ(open.warnings[0], "name(2)Parser: incomplete comments");
    EXPECT_TRUE(open.errors.empty());
}

// Looking ahead must leave no trace: after a refused ReadTokenOnLine and a PeekToken, the line is
// still 1 and the next read returns the same token with its lineBreaks.
TEST(LexanTest, PushBackKeepsLineBreaks)
{
    std::string text = "a\n\nb c";
    Lexan lex;
    ASSERT_TRUE(lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), "t", 0));
    LexToken t;
    ASSERT_TRUE(lex.ReadToken(t));
    EXPECT_EQ(lex.GetLine(), 1);
    EXPECT_FALSE(lex.ReadTokenOnLine(t)); // b is two lines further: pushed back
    EXPECT_EQ(lex.GetLine(), 1);
    ASSERT_TRUE(lex.PeekToken(t));
    EXPECT_TRUE(t.Equals("b"));
    EXPECT_EQ(lex.GetLine(), 1);
    ASSERT_TRUE(lex.ReadToken(t));
    EXPECT_TRUE(t.Equals("b"));
    // Still 2 after going back twice. The line then moves from 1 to 3, so a lost or doubled count
    // would show in the next check as well.
    EXPECT_EQ(t.lineBreaks, 2);
    EXPECT_EQ(lex.GetLine(), 3);
    ASSERT_TRUE(lex.ReadTokenOnLine(t));
    EXPECT_TRUE(t.Equals("c"));
    EXPECT_FALSE(lex.ReadToken(t));
}

TEST(LexanTest, SkipLineStopsBeforeTheNextLine)
{
    std::string text = "a b c\nd e\n";
    Lexan lex;
    ASSERT_TRUE(lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), "t", 0));
    LexToken t;
    ASSERT_TRUE(lex.ReadToken(t));
    ASSERT_TRUE(lex.SkipLine());
    ASSERT_TRUE(lex.ReadToken(t));
    EXPECT_TRUE(t.Equals("d"));
    ASSERT_TRUE(lex.ReadToken(t));
    // After "e" only a line feed is left, so there is no token on a later line to stop at and the
    // skip fails.
    EXPECT_FALSE(lex.SkipLine());
}

TEST(LexanTest, TypedReads)
{
    // One text feeds all the reads below in order, so each call has to consume exactly its own
    // part. A sign may touch its number, as in "-5", or stand apart, as in "- 2.5".
    std::string text = "-5 +7 3 - 2.5 ( 1 -2 3.5 ) ( (1 2 3 4) (5 6 7 8) ) x";
    LogCapture log(LOG_ERROR);
    Lexan lex;
    ASSERT_TRUE(lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), "t", 0));
    int i = 0;
    float f = 0;
    ASSERT_TRUE(lex.ExpectInt(i));
    EXPECT_EQ(i, -5);
    ASSERT_TRUE(lex.ExpectInt(i));
    EXPECT_EQ(i, 7);
    // The token is the integer 3; a float read accepts it.
    ASSERT_TRUE(lex.ExpectFloat(f));
    EXPECT_FLOAT_EQ(f, 3.0f);
    ASSERT_TRUE(lex.ExpectFloat(f));
    EXPECT_FLOAT_EQ(f, -2.5f);
    float v[3] = {};
    ASSERT_TRUE(lex.ReadFloatVector(3, v));
    EXPECT_FLOAT_EQ(v[1], -2.0f);
    EXPECT_FLOAT_EQ(v[2], 3.5f);
    float m[8] = {};
    // Two rows of four floats in an outer pair of brackets, which fills all eight elements of m.
    ASSERT_TRUE(lex.ReadFloatRows(2, m));
    EXPECT_FLOAT_EQ(m[0], 1.0f);
    EXPECT_FLOAT_EQ(m[7], 8.0f);
    // The name x is consumed although the read fails. That is why the next call finds nothing left
    // and reports an error.
    EXPECT_FALSE(lex.ExpectInt(i)); // a name: silent false
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(lex.ExpectInt(i)); // nothing left
    EXPECT_TRUE(log.Contains(LOG_ERROR, "t(1)Parser: failed to read expected integer"));
}

TEST(LexanTest, TypedReadFailures)
{
    struct Case {
        const char* text;
        // A plain function pointer is enough because the lambdas capture nothing. Their output
        // variables stay uninitialised, as only the returned bool is looked at.
        bool (*read)(Lexan&);
        const char* error; // null: silent
    };
    // Running out of text is reported, while a token of the wrong kind only returns false. So "( 1
    // 2" logs a missing token and "( 1 2 ]" logs nothing, which leaves the caller free to decide
    // what a mismatch means.
    const Case cases[] = {
        {"* 5", [](Lexan& l) { int i; return l.ExpectInt(i); }, nullptr},
        {"-", [](Lexan& l) { int i; return l.ExpectInt(i); }, "failed to read expected integer"},
        {"", [](Lexan& l) { float f; return l.ExpectFloat(f); }, "failed to read expected float"},
        {"1 2", [](Lexan& l) { float v[2]; return l.ReadFloatVector(2, v); }, nullptr},
        {"( 1", [](Lexan& l) { float v[2]; return l.ReadFloatVector(2, v); }, "failed to read expected float"},
        {"( 1 2", [](Lexan& l) { float v[2]; return l.ReadFloatVector(2, v); }, "failed read expected token"},
        {"( 1 2 ]", [](Lexan& l) { float v[2]; return l.ReadFloatVector(2, v); }, nullptr},
        // Quoted marks are text, not the sign or the brackets they spell.
        {"\"-\" 5", [](Lexan& l) { int i; return l.ExpectInt(i); }, nullptr},
        {"'+' 5", [](Lexan& l) { float f; return l.ExpectFloat(f); }, nullptr},
        {"\"(\" 1 2 )", [](Lexan& l) { float v[2]; return l.ReadFloatVector(2, v); }, nullptr},
        {"( 1 2 ')'", [](Lexan& l) { float v[2]; return l.ReadFloatVector(2, v); }, nullptr},
        {"\"{\" }", [](Lexan& l) { std::string s; return l.ReadBracedText(s, 0); }, nullptr},
    };
    for (const Case& c : cases) {
        // OpenBuffer refuses a size of 0, so the case with no text needs the x in front. It is
        // read away below, before the call under test.
        std::string text = std::string("x ") + c.text; // never an empty buffer
        LogCapture log(LOG_ERROR);
        Lexan lex;
        ASSERT_TRUE(lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), "t", 0));
        LexToken skip;
        ASSERT_TRUE(lex.ReadToken(skip));
        EXPECT_FALSE(c.read(lex)) << c.text;
        if (c.error)
            EXPECT_TRUE(log.Contains(LOG_ERROR, c.error)) << c.text;
        else
            EXPECT_TRUE(log.Lines().empty()) << c.text;
    }
}

TEST(LexanTest, ReadBracedText)
{
    struct Case {
        const char* text;
        int mode;
        const char* expect;
    };
    // Mode 0 expects the opening brace and writes both outer braces. Modes 1 and 2 start inside
    // the block: 1 leaves the outer braces out, so "x { y } }" gives "x { y } ", while 2 writes
    // them. Each token is followed by a space, and a line break becomes "\r\n" plus one tab per
    // open brace: b gets two tabs in the nested case, the inner closing brace one and the outer
    // none.
    const Case cases[] = {
        {"{ }", 0, "{ } "},
        {"{ a \"s\" 'c' }", 0, "{ a \"s\" 'c' } "},
        {"{ a {\n b\n }\n}", 0, "{ a { \r\n\t\tb \r\n\t} \r\n} "},
        {"x { y } }", 1, "x { y } "},
        {"a\n}", 2, "{\r\n\ta \r\n} "},
        // Quoted braces neither open nor close the block.
        {"{ \"}\" '}' \"{\" '{' x }", 0, "{ \"}\" '}' \"{\" '{' x } "},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        Lexan lex;
        ASSERT_TRUE(lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), "t", 0));
        std::string out;
        ASSERT_TRUE(lex.ReadBracedText(out, c.mode)) << c.text;
        EXPECT_EQ(out, c.expect) << c.text;
    }

    LogCapture log(LOG_ERROR);
    // The one closing brace ends the inner block, so the text runs out with the outer block still
    // open.
    std::string open = "{ a { b }";
    Lexan lex;
    ASSERT_TRUE(lex.OpenBuffer(open.data(), static_cast<u32>(open.size()), "t", 0));
    std::string out;
    EXPECT_FALSE(lex.ReadBracedText(out, 0));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "t(1)Parser: missing closing brace"));

    std::string notBrace = "a";
    // The same lexer is opened again after its error, which must not keep the new buffer from
    // opening. The text does not start with a brace, so mode 0 fails.
    ASSERT_TRUE(lex.OpenBuffer(notBrace.data(), 1, "t", 0));
    EXPECT_FALSE(lex.ReadBracedText(out, 0));
}

TEST(LexanTest, ReadLineBlanksControlAndHighBytes)
{
    // The tab, the byte 0xC0 and the carriage return each turn into one space, and the blanks at
    // both ends are kept. The hex escape stops after C0 because the x behind it is not a hex
    // digit.
    std::string text = "  data\tdir\xC0x \r\nsecond.pak\n\nlast";
    Lexan lex;
    ASSERT_TRUE(lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), "DataSources.txt", 0));
    std::string line;
    ASSERT_TRUE(lex.ReadLine(line));
    EXPECT_EQ(line, "  data dir x  ");
    EXPECT_EQ(lex.GetLine(), 2);
    ASSERT_TRUE(lex.ReadLine(line));
    EXPECT_EQ(line, "second.pak");
    // An empty line is a successful read with empty text; only a false result means the end. The
    // last line counts even though no line feed ends it.
    ASSERT_TRUE(lex.ReadLine(line));
    EXPECT_EQ(line, "");
    ASSERT_TRUE(lex.ReadLine(line));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(lex.ReadLine(line));
}

TEST(LexanTest, CopyUnescaped)
{
    struct Case {
        const char* text; // the token's raw text
        std::string expect;
    };
    // Hex 41 and octal 101 are both 65, the letter A, so "\x41\101z" becomes "AAz". A bad or
    // cut-off escape keeps what was copied before it, and the 24 characters of the last row are
    // cut to 20.
    const Case cases[] = {
        {"plain", "plain"},
        {"a\\nb\\t\\\\\\\"\\'\\?", std::string("a\nb\t\\\"'?")},
        {"\\a\\b\\f\\r\\v", std::string("\a\b\f\r\v")},
        {"\\x41\\101z", "AAz"},
        {"ab\\q", "ab"},        // unknown escape ends the copy
        {"ab\\x4", "ab"},       // too close to the end
        {"ab\\", "ab"},
        {"0123456789abcdefghijKLMN", "0123456789abcdefghij"}, // 20 at most
    };
    for (const Case& c : cases) {
        // Made by hand without a lexer: kind and the two text pointers are all that is set for the
        // copy, and textEnd is one past the last character.
        LexToken t;
        t.kind = LexTokenKind::String;
        t.textStart = c.text;
        t.textEnd = c.text + std::strlen(c.text);
        char out[LEX_MAX_UNESCAPED + 1] = {};
        // The result is the number of characters written, and the comparison uses it instead of
        // looking for a terminator.
        const u32 n = t.CopyUnescaped(out);
        EXPECT_EQ(std::string(out, n), c.expect) << c.text;
    }
}

TEST(LexanTest, TokenComparisons)
{
    // Seven tokens: the bracket, the name and five literals. From index 3 on the literals spell a
    // mark, so marks[i - 3] is the character token i contains.
    Lexed r = LexAll("( word \"\" \"(\" '(' \"#\" \"$\"");
    ASSERT_EQ(r.tokens.size(), 7u);
    EXPECT_TRUE(r.tokens[0].IsChar('('));
    EXPECT_TRUE(r.tokens[0].IsNotChar(')'));
    EXPECT_FALSE(r.tokens[1].IsChar('w'));
    EXPECT_TRUE(r.tokens[1].Equals("word"));
    // Equals needs the full length to match: neither a prefix of the token nor a longer word will
    // do.
    EXPECT_FALSE(r.tokens[1].Equals("wor"));
    EXPECT_FALSE(r.tokens[1].Equals("words"));
    EXPECT_TRUE(r.tokens[2].Equals(""));
    // A literal never matches a punctuation test, whatever its text.
    const char marks[] = {'(', '(', '#', '$'};
    for (size_t i = 3; i < r.tokens.size(); ++i) {
        // Equals looks at the text alone, so a quoted bracket equals "(" here while IsChar refuses
        // it. Code that tests for punctuation therefore has to use IsChar or IsNotChar.
        EXPECT_TRUE(r.tokens[i].Equals(r.texts[i].c_str())) << r.texts[i];
        EXPECT_FALSE(r.tokens[i].IsChar(marks[i - 3])) << r.texts[i];
        EXPECT_TRUE(r.tokens[i].IsNotChar(marks[i - 3])) << r.texts[i];
    }
}

// A report is cut to its buffer, never overrun, and keeps its start.
TEST(LexanTest, LongReportsAreCut)
{
    // Long, but short enough that the name, the line and "Parser" still fit into LEX_REPORT_SIZE;
    // the start of the report is checked in full below.
    const std::string name(240, 'n');
    std::string text = "a ?";
    LogCapture log(LOG_ERROR | LOG_WARNING);
    Lexan lex;
    ASSERT_TRUE(lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), name.c_str(), 0));
    const std::string huge(2000, 'm');
    lex.Error("%s", huge.c_str());
    // A warning after the error still gets through, hence two lines in the log.
    lex.Warning("%s tail", huge.c_str());
    ASSERT_EQ(log.Lines().size(), 2u);
    for (const auto& line : log.Lines()) {
        // Strictly less, which leaves room in the buffer for the terminating zero.
        EXPECT_LT(line.text.size(), LEX_REPORT_SIZE);
        // Searching backwards from position 0 can match only there, so this tests that the line
        // starts with the prefix.
        EXPECT_EQ(line.text.rfind(name + "(1)Parser", 0), 0u);
    }
    EXPECT_TRUE(lex.HasError());
    LexToken t;
    // Nothing has been read yet and "a" would be a valid token, so it is the call to Error alone
    // that stops the read.
    EXPECT_FALSE(lex.ReadToken(t)); // the error ends the parse
}

TEST(LexanTest, OpenFailures)
{
    Lexan lex;
    LexToken t;
    // A null text, a size of 0 and a null name are each refused on their own, with the other
    // arguments valid.
    EXPECT_FALSE(lex.OpenBuffer(nullptr, 3, "t", 0));
    EXPECT_FALSE(lex.OpenBuffer("abc", 0, "t", 0));
    EXPECT_FALSE(lex.OpenBuffer("abc", 3, nullptr, 0));
    EXPECT_FALSE(lex.IsOpen());
    // Reading from a lexer that was never opened returns false and needs no check by the caller.
    EXPECT_FALSE(lex.ReadToken(t));
    EXPECT_FALSE(lex.OpenFile("lexan_test_no_such_file.txt", 0));
    EXPECT_FALSE(lex.IsOpen());
    // Without a source nothing is reported.
    LogCapture log;
    // The capture begins after the failed opens, so anything they may have logged does not count
    // here.
    lex.Error("nothing open");
    EXPECT_TRUE(log.Lines().empty());
}

TEST(LexanTest, OpenFileReadsThroughTheFileServer)
{
    test::TempDir dir;
    const std::string path = dir.File("wind.txt");
    test::WriteFile(path, "speed 2.5\nangle -10\n");
    Lexan lex;
    // The temporary file is opened by its absolute path, which needs the trusted access given
    // here; the last check repeats the call without it and is refused.
    ASSERT_TRUE(lex.OpenFile(path.c_str(), 0, FILE_ACCESS_TRUSTED));
    EXPECT_STREQ(lex.GetSourceName(), path.c_str());
    LexToken t;
    float speed = 0;
    int angle = 0;
    ASSERT_TRUE(lex.ReadToken(t));
    EXPECT_TRUE(t.Equals("speed"));
    ASSERT_TRUE(lex.ExpectFloat(speed));
    ASSERT_TRUE(lex.ReadToken(t));
    ASSERT_TRUE(lex.ExpectInt(angle));
    EXPECT_FLOAT_EQ(speed, 2.5f);
    EXPECT_EQ(angle, -10);
    EXPECT_FALSE(lex.ReadToken(t));
    // Names from data may not be absolute.
    EXPECT_FALSE(lex.OpenFile(path.c_str(), 0));
}

// Records go back to the pools and are reused: reopening many times adds no block.
TEST(LexanTest, PoolsAreReused)
{
    ASSERT_TRUE(LexanPools::Create());
    // The directive yields no token, and each A after it expands to one, so a full read counts 2.
    // The text takes in a source, a macro and its expansion, one use for each of the three pools.
    std::string text = "#define A 1\nA A";
    {
        // The inner scope destroys this lexer before the block counts are taken, so they describe
        // pools whose records have been given back.
        Lexan lex;
        ASSERT_TRUE(lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), "t", 0));
        LexToken t;
        while (lex.ReadToken(t)) {
        }
    }
    const u32 sources = LexanPools::GetSourceBlockCount();
    const u32 macros = LexanPools::GetMacroBlockCount();
    const u32 expansions = LexanPools::GetExpansionBlockCount();
    EXPECT_GE(sources, 1u);
    // Each round destroys its lexer before the next one opens. If records were not returned, they
    // would pile up over the 200 rounds until a pool needed another block, and a count would rise.
    for (int i = 0; i < 200; ++i) {
        Lexan lex;
        ASSERT_TRUE(lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), "t", 0));
        LexToken t;
        int count = 0;
        while (lex.ReadToken(t))
            ++count;
        ASSERT_EQ(count, 2);
    }
    EXPECT_EQ(LexanPools::GetSourceBlockCount(), sources);
    EXPECT_EQ(LexanPools::GetMacroBlockCount(), macros);
    EXPECT_EQ(LexanPools::GetExpansionBlockCount(), expansions);
}

} // namespace
} // namespace zel
