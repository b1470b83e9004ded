// The preprocessor inside Lexan::ReadToken: macros, pasting, conditionals, includes and
// "$name" console variables, with the limits that end hostile input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Lexan.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

using test::LogCapture;

struct Result {
    std::vector<std::string> texts;
    std::vector<LexTokenKind> kinds;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

// Reads to the end of the text or to the first error; ReadToken returns false for both, so a
// caller tells them apart by errors. The vectors texts and kinds run in step. The capture starts
// after the lexer was opened, so messages from the opening are not in the result.
Result ReadAll(Lexan& lex)
{
    Result r;
    LogCapture log(LOG_WARNING | LOG_ERROR);
    LexToken t;
    while (lex.ReadToken(t)) {
        r.texts.push_back(t.Text());
        r.kinds.push_back(t.kind);
    }
    for (const auto& line : log.Lines())
        (line.level == LOG_ERROR ? r.errors : r.warnings).push_back(line.text);
    return r;
}

// Each call uses a new Lexan, so macros and budgets do not carry over to the next call. "pp" is
// the name that log lines begin with, as in "pp(1)Parser: ".
Result Preprocess(const std::string& text, u32 flags = 0)
{
    Lexan lex;
    EXPECT_TRUE(lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), "pp", flags));
    return ReadAll(lex);
}

using Texts = std::vector<std::string>;

struct OutputCase {
    const char* input;
    // Strings appear without their quotes, so a quoted "PI" and a bare PI look alike here; the
    // kinds are not compared.
    Texts expect;
};

// The case's text in the test's name (and in gtest's listing) instead of its raw bytes.
void PrintTo(const OutputCase& c, std::ostream* os)
{
    *os << test::ReadableText(c.input);
}

class PreprocessorOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(PreprocessorOutput, ReadsTheExpandedTokens)
{
    const OutputCase& c = GetParam();
    Result r = Preprocess(c.input);
    EXPECT_TRUE(r.errors.empty()) << c.input << ": " << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_EQ(r.texts, c.expect) << c.input;
}

// Some rules differ from C: == and != compare text, so 1 == 01 is false, while < and > compare
// numbers, so 1.5 < 2 holds; 0.5 counts as false; #ifdef takes a numeral as a value, so #ifdef 0
// skips. As in C, && binds tighter than ||. In the last case the quoted "==" is no operator, so
// the condition ends after 1 and the rest of its line comes out as tokens.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreprocessorOutput,
    ::testing::Values(
        // Macros.
        OutputCase{"#define PI 3.14\nPI", {"3.14"}},
        OutputCase{"#define CAT(a,b) a ## b\nCAT(x,y)", {"xy"}},
        OutputCase{"#define CAT(a,b) a ## b\nCAT(x, 1)", {"x1"}},
        OutputCase{"#define ADD(a, b) (a + b)\nADD( f(1, 2) , \"s t\" )", {"(", "f", "(", "1", ",", "2", ")", "+", "s t", ")"}},
        OutputCase{"#define S \"quoted text\"\nS", {"quoted text"}},
        OutputCase{"#define A B\n#define B 7\nA", {"7"}},
        OutputCase{"#define X 1\n#define X 2\nX", {"2"}},
        OutputCase{"#define LONG 1 \\\n 2\nLONG 3", {"1", "2", "3"}},
        OutputCase{"#define EMPTY\na EMPTY b", {"a", "b"}},
        OutputCase{"#define F(a) [a]\nF(F(1))", {"[", "[", "1", "]", "]"}},
        OutputCase{"a ## b", {"a", "b"}},
        OutputCase{"#pragma once", {"once"}},
        OutputCase{"$\n$", {"$", "$"}},
        // Conditionals.
        OutputCase{"#ifdef 0\na\n#else\nb\n#endif\nc", {"b", "c"}},
        OutputCase{"#ifdef 7\na\n#endif", {"a"}},
        OutputCase{"#define D\n#ifdef D\na\n#endif\n#ifndef D\nb\n#endif\n#ifndef U\nc\n#endif", {"a", "c"}},
        OutputCase{"#define A 1\n#define B 1\n#if (A == 1) && B\nyes\n#else\nno\n#endif", {"yes"}},
        OutputCase{"#if 1\n#if 0\nx\n#elif 1\ny\n#elif 1\nz\n#else\nw\n#endif\n#endif", {"y"}},
        OutputCase{"#if 0\n#if 1\nx\n#else\ny\n#endif\n#elif 0\nv\n#else\nw\n#endif", {"w"}},
        OutputCase{"#if 0\n#define HIDDEN 1\n#include \"never.txt\"\n#endif\n#ifdef HIDDEN\nx\n#endif end", {"end"}},
        OutputCase{"#if 1 || 0 && 0\na\n#endif", {"a"}},
        OutputCase{"#if 0 && 0 || 1\na\n#endif b", {"b"}},
        OutputCase{"#if 2 > 1\na\n#endif\n#if 1 >= 2\nb\n#endif\n#if 1.5 < 2\nc\n#endif", {"a", "c"}},
        OutputCase{"#if 1 == 01\na\n#endif\n#if 1 != 01\nb\n#endif", {"b"}},
        // Both operands from macros: the right one's expansion may reuse the left one's space.
        OutputCase{"#define A 1\n#define B 2\n#if A == B\na\n#endif\n#if A != B\nb\n#endif", {"b"}},
        OutputCase{"#define A x\n#define B x\n#if A == B\na\n#endif\n#if A != B\nb\n#endif", {"a"}},
        OutputCase{"#if 0.5\na\n#endif\n#if word\nb\n#endif c", {"c"}},
        OutputCase{"#if ((1))\na\n#endif", {"a"}},
        // Quoted text is never preprocessor syntax nor a macro use.
        OutputCase{"a \"#\" define b\nc", {"a", "#", "define", "b", "c"}},
        OutputCase{"\"#\"include \"x.txt\"", {"#", "include", "x.txt"}},
        OutputCase{"#define PI 3.14\nPI \"PI\" 'P'", {"3.14", "PI", "P"}},
        OutputCase{"#define F(a, b) [a b]\nF(\",\" \")\", ')')", {"[", ",", ")", ")", "]"}},
        OutputCase{"#define F(a) [a]\nF(\"(\")", {"[", "(", "]"}},
        OutputCase{"#define Q \"$\" x\nQ", {"$", "x"}},
        OutputCase{"#if 0 \"||\" 1\na\n#endif b", {"b"}},
        OutputCase{"#if 1 \"==\" 2\na\n#endif b", {"==", "2", "a", "b"}}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return test::CaseName(info.param.input, info.index); });

struct ErrorCase {
    const char* input;
    const char* error; // the message after "pp(<line>)Parser: "
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << test::ReadableText(c.input);
}

class PreprocessorErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PreprocessorErrors, EndTheParseWithOneError)
{
    const ErrorCase& c = GetParam();
    Result r = Preprocess(c.input);
    ASSERT_EQ(r.errors.size(), 1u) << c.input;
    const std::string& line = r.errors[0];
    const size_t at = line.find("Parser: ");
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_EQ(line.rfind("pp(", 0), 0u) << line;
    // "Parser: " is 8 characters long, so what follows is the message, compared whole; the line
    // number before it is left open.
    EXPECT_EQ(line.substr(at + 8), c.error) << c.input;
}

// A '(' after a macro's name opens an argument list even past a space, so X in the first case
// needs a '(' where it is used. The fifteen arguments a to o in the last case are one more than a
// macro may have.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreprocessorErrors,
    ::testing::Values(
        ErrorCase{"#define X (1+2)\nX", "Expected '(' while macro expansion"},
        ErrorCase{"#define F() 1", "#define - expected argument name, found 'newline'"},
        ErrorCase{"#define F(a", "#define - expected ',' or ')' while arguments enumerating, found 'newline'"},
        ErrorCase{"#define\nx", "#define - expected a define name, found 'newline'"},
        ErrorCase{"#define CAT(a,b) a ## b\nCAT(x)", "Not enough arguments in macro 'CAT' expansion. Need 2, but had only 1"},
        ErrorCase{"#define CAT(a,b) a ## b\nCAT(x,y,z)", "Too many arguments in macro using. Need only 2"},
        ErrorCase{"#define CAT(a,b) a ## b\nCAT(x,", "unexpected end of file in macro 'CAT' arguments"},
        ErrorCase{"#endif", "invalid directive #endif"},
        ErrorCase{"#else", "invalid directive #else"},
        ErrorCase{"#elif 1", "invalid directive #elif"},
        ErrorCase{"#\nx", "found '#' without name"},
        ErrorCase{"# 5", "invalid token '5'"},
        ErrorCase{"$pp_test_no_such_variable", "Cant find CVar 'pp_test_no_such_variable' in $..."},
        ErrorCase{"#ifdef A\nx\n", "unexpected end of file while #ifdef-#endif expansion"},
        ErrorCase{"#ifdef\nx", "#ifdef - expected a define name, found 'newline'"},
        ErrorCase{"#if\n", "expected value in #if directive"},
        ErrorCase{"#if 1 > x\n#endif", "Expect numeral operands in #if directive"},
        ErrorCase{"#if 1 )\n#endif", "Redundant ')' in #if directive"},
        ErrorCase{"#include\n", "#include - expected a filename, found 'newline'"},
        ErrorCase{"#include \"a.txt\" b", "#include - unexpected token - expect new line"},
        ErrorCase{"#include <a\n", "'#include' - missing '>'"},
        ErrorCase{"#include <>", "'#include' - no name between '<>'"},
        ErrorCase{"#include 5", "'#include' - invalid token "},
        ErrorCase{"#include \"pp_test_missing.txt\"", "'#include' - file 'pp_test_missing.txt' not found"},
        // A skipped section is still scanned.
        ErrorCase{"#if 0\n09\n#endif", "illegal digit for octal"},
        // Limits of the stored layout.
        ErrorCase{"#define P(a,b,c,d,e,f,g,h,i,j,k,l,m,n,o) 1", "#define - more than 14 arguments in macro 'P'"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return test::CaseName(info.param.input, info.index); });

// A macro that expands to itself, directly or through another, fills the expansion
// buffer and ends with an error.
TEST(PreprocessorTest, SelfExpandingMacroEndsWithAnError)
{
    // The first two go round without growing, while F doubles its argument in each round: 1, 2, 4
    // copies and so on. The number of bytes left depends on the text, so the message is matched in
    // two parts around it.
    for (const char* text : {"#define A A\nA", "#define A B\n#define B A\nA", "#define F(x) F(x x)\nF(1)"}) {
        Result r = Preprocess(text);
        ASSERT_EQ(r.errors.size(), 1u) << text;
        EXPECT_NE(r.errors[0].find("needs more than the"), std::string::npos) << r.errors[0];
        EXPECT_NE(r.errors[0].find("bytes left of 32764"), std::string::npos) << r.errors[0];
    }
}

TEST(PreprocessorTest, UnsupportedDirectiveWarns)
{
    // The directive's name is dropped with a warning, but the rest of its line is read on as
    // ordinary tokens, so "once" comes out.
    Result r = Preprocess("#pragma once\nnext");
    EXPECT_EQ(r.texts, (Texts{"once", "next"}));
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0], "pp(1)Parser: unsupported directive 'pragma'");
}

TEST(PreprocessorTest, ConditionalDepthLimit)
{
    std::string ok;
    for (int i = 0; i < 32; ++i)
        ok += "#if 1\n";
    ok += "deep\n";
    for (int i = 0; i < 32; ++i)
        ok += "#endif\n";
    Result r = Preprocess(ok);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.texts, Texts{"deep"});

    // None of the 33 is closed: the error must come from the depth, before the end of the text
    // could complain about a missing #endif.
    std::string tooDeep;
    for (int i = 0; i < 33; ++i)
        tooDeep += "#if 1\n";
    tooDeep += "x\n";
    r = Preprocess(tooDeep);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find("Achieve maximum depth of #if-endif directives(32)"), std::string::npos);
}

TEST(PreprocessorTest, NameAndBodyLimits)
{
    Result longName = Preprocess("#define " + std::string(112, 'n') + " 1");
    ASSERT_EQ(longName.errors.size(), 1u);
    EXPECT_NE(longName.errors[0].find("is longer than 111 characters"), std::string::npos);
    EXPECT_TRUE(Preprocess("#define " + std::string(111, 'n') + " 1\n" + std::string(111, 'n')).errors.empty());

    // 4096 tokens "x " make a body of 8192 characters: one too many.
    std::string body;
    for (int i = 0; i < 4096; ++i)
        body += "x ";
    // The use of B on the next line is not reached, because the error at the definition ends the
    // parse; hence exactly one error.
    Result longBody = Preprocess("#define B " + body + "\nB");
    ASSERT_EQ(longBody.errors.size(), 1u);
    EXPECT_NE(longBody.errors[0].find("body of macro 'B' is longer than 8191 characters"), std::string::npos);
}

// Hostile nesting of #if expressions and directives ends with an error, not a crash.
TEST(PreprocessorTest, ExpressionNestingLimit)
{
    Result parens = Preprocess("#if " + std::string(5000, '(') + "1");
    ASSERT_EQ(parens.errors.size(), 1u);
    EXPECT_NE(parens.errors[0].find("nest deeper than"), std::string::npos);

    std::string ifs;
    // No newline follows, so each #if stands inside the condition of the one before and is met
    // while that is still being evaluated. Only the number of errors is checked, not which limit
    // ended the parse.
    for (int i = 0; i < 5000; ++i)
        ifs += "#if ";
    Result directives = Preprocess(ifs);
    ASSERT_EQ(directives.errors.size(), 1u);
}

// Macro argument text may come from an expansion that has already ended.
TEST(PreprocessorTest, ArgumentsAcrossExpansionEnds)
{
    // OPEN expands to "CAT(left," and is then used up; the second argument and the closing ')'
    // come from the text behind it. The argument already gathered must outlive the expansion it
    // came from.
    Result r = Preprocess("#define CAT(a,b) a ## b\n#define OPEN CAT(left,\nOPEN right)");
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.texts, Texts{"leftright"});
}

TEST(PreprocessorTest, ExpansionKeepsLineStructure)
{
    std::string text = "#define V 1 2\nkey V\nnext";
    Lexan lex;
    ASSERT_TRUE(lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), "pp", 0));
    LexToken t;
    ASSERT_TRUE(lex.ReadToken(t));
    EXPECT_TRUE(t.Equals("key"));
    ASSERT_TRUE(lex.ReadTokenOnLine(t));
    EXPECT_TRUE(t.Equals("1"));
    ASSERT_TRUE(lex.ReadTokenOnLine(t));
    EXPECT_TRUE(t.Equals("2"));
    // Both tokens of V count as standing on the line where V was used. A failed ReadTokenOnLine
    // does not consume the token it refused, so the ReadToken after it still gives "next".
    EXPECT_FALSE(lex.ReadTokenOnLine(t)); // "next" stands on the following line
    ASSERT_TRUE(lex.ReadToken(t));
    EXPECT_TRUE(t.Equals("next"));
}

// "$name" reads the console variable's current value and keeps it for the open.
TEST(PreprocessorTest, ConsoleVariableSubstitution)
{
    CVar width("r_width", CVAR_INT, "1024");
    CVar title("pp_test_title", CVAR_STRING, "Brakmor Arena");
    // The result is not checked, since r_width may be registered already. For that reason the test
    // goes on with the variable that Find returns, which need not be width, and puts its old text
    // back at the end.
    CVarRegistry::Register(&width);
    ASSERT_TRUE(CVarRegistry::Register(&title));
    CVar* var = CVar::Find("r_width");
    ASSERT_NE(var, nullptr);
    const std::string saved = var->GetText();
    ASSERT_TRUE(var->SetInt(1024));

    // The second r_width has no '$' and still reads 1024, because "$r_width" made the name a
    // macro. The title comes out as one String token, its space included, while the integer
    // variable gives a Number.
    Result r = Preprocess("size $r_width r_width\nname $pp_test_title");
    EXPECT_TRUE(r.errors.empty());
    ASSERT_EQ(r.texts, (Texts{"size", "1024", "1024", "name", "Brakmor Arena"}));
    EXPECT_EQ(r.kinds[1], LexTokenKind::Number);
    EXPECT_EQ(r.kinds[4], LexTokenKind::String);

    // The value is read when the text is read.
    ASSERT_TRUE(var->SetInt(800));
    r = Preprocess("$r_width");
    EXPECT_EQ(r.texts, Texts{"800"});

    // Quoted, the same marks are text: a "$" string, a "$name" string, a "$" before quoted
    // text, and the quoted name after "$r_width" has made r_width a macro.
    r = Preprocess("\"$\" r_width \"$r_width\" $ \"r_width\" $r_width \"r_width\" r_width");
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.texts, (Texts{"$", "r_width", "$r_width", "$", "r_width", "800", "r_width", "800"}));
    // The texts alone would not do: the second and the fifth token both read r_width, but one is a
    // name and the other a string. After "$r_width" the bare name gives the Number 800.
    EXPECT_EQ(r.kinds, (std::vector<LexTokenKind>{LexTokenKind::String, LexTokenKind::Name, LexTokenKind::String,
                                                  LexTokenKind::Punctuation, LexTokenKind::String,
                                                  LexTokenKind::Number, LexTokenKind::String, LexTokenKind::Number}));
    var->SetText(saved.c_str());
}

// Data text reads a secret (a password) as the console shows it, never in the clear.
TEST(PreprocessorTest, SecretVariablesReadAsStars)
{
    CVar password("pp_test_password", CVAR_STRING, "hunter2", CVAR_SECRET);
    CVar pin("pp_test_pin", CVAR_INT, "4711", CVAR_SECRET);
    ASSERT_TRUE(CVarRegistry::Register(&password));
    ASSERT_TRUE(CVarRegistry::Register(&pin));
    // The string variable gives one token of four stars for a value of seven characters, so its
    // length does not show. The integer's stars are read like unquoted text and come out as four
    // single tokens.
    const Result r = Preprocess("name $pp_test_password pin $pp_test_pin");
    CVarRegistry::Unregister(&password);
    CVarRegistry::Unregister(&pin);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.texts, (Texts{"name", "****", "pin", "*", "*", "*", "*"}));
}

// Eight lines of macros, each ten copies of the one before, would expand to 10^8 tokens:
// the expansions of one text are bounded in all and end with one error in the lexer's
// style. The same macros used a little stay fine.
TEST(PreprocessorTest, MacroBombEndsWithAnError)
{
    std::string bomb = "#define L0 x\n";
    for (int i = 1; i <= 8; ++i) {
        bomb += "#define L" + std::to_string(i);
        for (int k = 0; k < 10; ++k)
            bomb += " L" + std::to_string(i - 1);
        bomb += "\n";
    }
    // Each level multiplies by ten, so L3 gives 10 * 10 * 10 = 1000 tokens and stays within the
    // budget.
    Result small = Preprocess(bomb + "L3");
    EXPECT_TRUE(small.errors.empty());
    EXPECT_EQ(small.texts.size(), 1000u);

    // Each body is only some 30 bytes and they nest about eight deep, so the buffer that a
    // self-expanding macro fills is not the limit here; the sum over the whole text is. It is
    // passed in the innermost macro, hence L0 in the message.
    Result r = Preprocess(bomb + "L8");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].rfind("pp-Macro(", 0), 0u) << r.errors[0];
    EXPECT_NE(r.errors[0].find("Parser: expansion of macro 'L0' passes the 1048576 bytes that the macros of one "
                               "text may expand to"),
              std::string::npos)
        << r.errors[0];
    EXPECT_LT(r.texts.size(), 1048576u);
}

class PreprocessorIncludeTest : public ::testing::Test {
protected:
    // A test writes its files into m_dir first and then names the one to open. Includes in angle
    // brackets are looked up in common/ below it, quoted ones beside the including file.
    Result RunFile(const std::string& name)
    {
        Lexan lex;
        lex.SetIncludeFolder((m_dir.Path() + "/common/").c_str());
        const std::string path = m_dir.File(name);
        EXPECT_TRUE(lex.OpenFile(path.c_str(), LexanFlags::PathNames, FILE_ACCESS_TRUSTED));
        return ReadAll(lex);
    }
    // gtest builds a new fixture for each test, so the files of one test are not seen by another.
    test::TempDir m_dir;
};

TEST_F(PreprocessorIncludeTest, IncludesBesideTheFileAndFromTheIncludeFolder)
{
    test::WriteFile(m_dir.File("main.txt"), "first\n#include \"defs.txt\"\n#include <shared.txt>\nRED after\n");
    // Neither included file ends with a newline, yet their last words must stay separate tokens.
    // RED is defined here and used in main.txt, so a macro outlives the file that defined it.
    test::WriteFile(m_dir.File("defs.txt"), "#define RED 1 0 0\nfromDefs");
    test::WriteFile(m_dir.File("common/shared.txt"), "fromShared");
    Result r = RunFile("main.txt");
    EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_EQ(r.texts, (Texts{"first", "fromDefs", "fromShared", "1", "0", "0", "after"}));
}

TEST_F(PreprocessorIncludeTest, SelfIncludeEndsWithAnError)
{
    // The "x" stands before the include, so each level gives its token before going deeper, and
    // the tokens count the files opened.
    test::WriteFile(m_dir.File("self.txt"), "x\n#include \"self.txt\"\n");
    Result r = RunFile("self.txt");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find("'#include' - more than 16 nested includes"), std::string::npos) << r.errors[0];
    EXPECT_EQ(r.texts.size(), 17u); // the opened file and 16 includes each gave "x"
}

// Each file includes the next 8 times, 14 levels deep: 8^14 includes without a budget.
// The whole top-level file may include 256 files in all; the work done (files read,
// tokens given) stays under that bound and the parse ends with one error.
TEST_F(PreprocessorIncludeTest, IncludeFanOutEndsAtTheTotalBudget)
{
    // f13 has no includes and lies 13 levels below f0, under the nesting limit of 16, so it is the
    // total that ends the parse and not the depth.
    for (int level = 0; level < 14; ++level) {
        std::string text = "x\n";
        for (int i = 0; i < 8 && level < 13; ++i)
            text += "#include \"f" + std::to_string(level + 1) + ".txt\"\n";
        test::WriteFile(m_dir.File("f" + std::to_string(level) + ".txt"), text);
    }
    Result r = RunFile("f0.txt");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find("'#include' - more than 256 includes in all"), std::string::npos) << r.errors[0];
    EXPECT_EQ(r.texts.size(), 257u); // the opened file and 256 includes each gave "x"
}

TEST_F(PreprocessorIncludeTest, IncludedBytesEndAtTheTotalBudget)
{
    // 100 includes of a 200 KB file: 20 MB of text past the 16 MiB budget.
    test::WriteFile(m_dir.File("big.txt"), std::string(200 * 1024, ' ') + "y\n");
    std::string text;
    // 100 stays under the limit of 256 includes, so the bytes are what runs out.
    for (int i = 0; i < 100; ++i)
        text += "#include \"big.txt\"\n";
    test::WriteFile(m_dir.File("main.txt"), text);
    Result r = RunFile("main.txt");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find("bytes of included text in all"), std::string::npos) << r.errors[0];
    // The file is 200 * 1024 + 2 = 204802 bytes, and 16777216 / 204802 rounds down to 81: the 82nd
    // include would pass the budget, so 81 files gave their "y".
    EXPECT_EQ(r.texts.size(), size_t((16u << 20) / (200 * 1024 + 2)));
}

TEST_F(PreprocessorIncludeTest, ErrorsNameTheIncludedFile)
{
    test::WriteFile(m_dir.File("outer.txt"), "a\n#include \"inner.txt\"\nb\n");
    test::WriteFile(m_dir.File("inner.txt"), "c\n\n09\n");
    Result r = RunFile("outer.txt");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find("inner.txt(3)Parser: illegal digit for octal"), std::string::npos) << r.errors[0];
    EXPECT_EQ(r.texts, (Texts{"a", "c"}));
}

} // namespace
} // namespace zel
