/*
 * Checks how a line is cut into tokens by delimiters and quotes, and how console arguments are
 * split and searched. The Tokenizer tests split a text and compare all tokens at once through a
 * helper that copies them out. The ConCmdArgs tests go through Tokenize first, then read the
 * arguments by index or look up option names among them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/ConCmdArgs.h"
#include "kernel/Tokenizer.h"

namespace zel {
namespace {

// Copies the tokens, so the result no longer depends on the tokenizer. Both template arguments are
// deduced, which lets one helper serve every size used here.
template <u32 T, u32 B>
std::vector<std::string> Tokens(const Tokenizer<T, B>& t)
{
    std::vector<std::string> out;
    for (u32 i = 0; i < t.GetCount(); ++i)
        out.emplace_back(t[i]);
    return out;
}

using Strings = std::vector<std::string>;

TEST(TokenizerTest, SplitsWithQuotes)
{
    struct Case {
        const char* delimiters;
        const char* text;
        Strings expected;
    };
    // A run of delimiters yields no empty token, as in "--scene,,x"; only a pair of quotes does.
    // An unclosed quote runs to the end of the text.
    const std::vector<Case> cases = {
        {" ", "say \"hello world\" 'big car'", {"say", "hello world", "big car"}},
        {" ", "ab'cd'", {"ab", "cd"}},          // a quote ends the word and opens a token
        {" ", "ab\"cd ef\"gh", {"ab", "cd ef", "gh"}},
        {" ", "\"unclosed text", {"unclosed text"}},
        {" ", "'' x", {"", "x"}},               // an empty quoted token counts
        {" ", "\"it's\"", {"it's"}},            // the other quote character is plain text
        {" ", "a\tb", {"a\tb"}},                // only the given delimiters split
        {" \t\n\r", "  a \t b\r\nc  ", {"a", "b", "c"}},
        {";,", "-s;--scene,,x", {"-s", "--scene", "x"}},
        {" ", "", {}},
        {" ", "    ", {}},
    };
    for (const Case& c : cases) {
        Tokenizer<8, 64> t;
        t.SetDelimiters(c.delimiters);
        t.Split(c.text);
        EXPECT_EQ(Tokens(t), c.expected) << "'" << c.text << "'";
    }

    Tokenizer<8, 64> t;
    t.Split(nullptr);
    EXPECT_EQ(t.GetCount(), 0u);
}

TEST(TokenizerTest, KeepsFirstTTokensAndBMinusOneCharacters)
{
    // No delimiters are set here, and a blank still splits. The fifth and sixth words are dropped,
    // not joined to the fourth.
    Tokenizer<4, 16> t;
    t.Split("a b c d e f");
    EXPECT_EQ(Tokens(t), (Strings{"a", "b", "c", "d"}));

    // 15 characters of input are kept; the 16th and later are not seen.
    t.Split("0123456789abcdefXYZ");
    EXPECT_EQ(Tokens(t), (Strings{"0123456789abcde"}));
    // The 15 characters kept end with the second blank, so the quoted token is lost whole.
    t.Split("01234 6789abcd 'f'");
    EXPECT_EQ(Tokens(t), (Strings{"01234", "6789abcd"}));
}

TEST(TokenizerTest, SplitOfItsOwnTokenIsSafe)
{
    Tokenizer<4, 32> t;
    t.Split("first 'second third'");
    ASSERT_EQ(t.GetCount(), 2u);
    // The argument is the tokenizer's own token, so Split must not overwrite it before reading it.
    // Its quotes are already gone, so the blank now splits.
    t.Split(t[1]);
    EXPECT_EQ(Tokens(t), (Strings{"second", "third"}));
}

TEST(ConCmdArgsTest, TokenizeBind)
{
    ConCmdArgs args;
    args.SetDelimiters(";"); // Tokenize sets its own delimiters
    args.Tokenize("bind  'ctrl+a'   +veh_boost");
    ASSERT_EQ(args.Argc(), 3u);
    EXPECT_STREQ(args.Argv(0), "bind");
    EXPECT_STREQ(args.Argv(1), "ctrl+a");
    EXPECT_STREQ(args.Argv(2), "+veh_boost");
    // An index past the end gives an empty text, not null.
    EXPECT_STREQ(args.Argv(3), "");

    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "w ";
    args.Tokenize(many.c_str());
    EXPECT_EQ(args.Argc(), CONCMD_MAX_ARGS);
}

TEST(ConCmdArgsTest, FindAny)
{
    struct Case {
        const char* line;
        const char* names;
        const char* separators;
        // Index of the argument that matched, counting the program name as 0, or -1 if no name is
        // found. In "game.exe --scene a -s b" the option "-s" is argument 3.
        int expected;
    };
    const Case cases[] = {
        {"game.exe -s levels/a", "-s;--scene", nullptr, 1},
        {"game.exe --scene levels/a", "-s;--scene", nullptr, 1},
        // The first name found anywhere wins over a later name found earlier.
        {"game.exe --scene a -s b", "-s;--scene", nullptr, 3},
        {"game.exe --scene a -s b", "--scene;-s", nullptr, 1},
        {"game.exe -S", "-s;--scene", nullptr, -1}, // case-sensitive
        {"game.exe -dev", "-s;--scene", nullptr, -1},
        {"game.exe -f", "-f,--fileDbg", ",", 1},
        {"game.exe --fileDbg", "-f --fileDbg", " ,", 1},
        {"game.exe -s", "-s;--scene", "", 1}, // empty separators mean ";"
        {"game.exe", nullptr, nullptr, -1},
        {"game.exe", "game.exe", nullptr, 0},
    };
    for (const Case& c : cases) {
        ConCmdArgs args;
        args.Tokenize(c.line);
        EXPECT_EQ(args.FindAny(c.names, c.separators), c.expected)
            << "'" << c.line << "' names " << (c.names ? c.names : "null");
    }
}

} // namespace
} // namespace zel
