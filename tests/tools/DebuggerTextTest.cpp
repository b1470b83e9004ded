// The source view's rules over Lua text: brace highlight, data tip word, go to line,
// fold levels and fold state text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "kernel/Types.h"
#include "tools/DebuggerText.h"

using namespace zel;

namespace {

struct BraceCase {
    const char* text;
    int caret; // -1: the end of the text
    int open;
    int close;
    bool bad;
};

TEST(DebuggerTextTest, EnclosingBrace)
{
    const std::string deep = std::string(200, '(') + "x" + std::string(200, ')');
    const BraceCase cases[] = {
        // Before the last ")": the pairs closed before the caret are skipped.
        {"f(a[g(1)], b)", 12, 1, 12, false},
        // Inside the index: the "[" encloses.
        {"f(a[g(1)], b)", 8, 3, 8, false},
        // "(" then "]": the "]" is no partner of "(", so "(" encloses, without partner.
        {"(]", -1, 0, -1, true},
        {"plain text", -1, -1, -1, false},
        {"{ a = { 1 } }", 12, 0, 12, false},
        {"", 0, -1, -1, false},
    };
    for (const BraceCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        const DebuggerBraces b = FindEnclosingBrace(text, c.caret < 0 ? int(text.size()) : c.caret);
        EXPECT_EQ(b.open, c.open);
        EXPECT_EQ(b.close, c.close);
        EXPECT_EQ(b.bad, c.bad);
    }
    // 200 pending closers are more than the scan keeps: no highlight at all.
    const DebuggerBraces b = FindEnclosingBrace(deep, int(deep.size()));
    EXPECT_EQ(b.open, -1);
    EXPECT_FALSE(b.bad);
    // 100 are within its depth: the outermost of the line is found from inside.
    const std::string nested = "g(" + std::string(100, '(') + std::string(100, ')') + " ";
    EXPECT_EQ(FindEnclosingBrace(nested, int(nested.size())).open, 1);
}

TEST(DebuggerTextTest, DataTipWord)
{
    const std::string text = "local v = ent.pos.x + 1";
    const int ent = int(text.find("ent"));
    const struct {
        int pos;
        const char* word;
    } cases[] = {
        {ent + 1, "ent"},          // over ent
        {ent + 5, "ent.pos"},      // over pos
        {ent + 8, "ent.pos.x"},    // over x: the whole
        {ent + 3, "ent.pos"},      // on the first dot: cut at the next
        {int(text.find('=')), ""}, // no word
        {int(text.size()), "1"},   // after the last character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos);
        EXPECT_EQ(CutDataTipWord(text, c.pos), c.word);
    }
    EXPECT_EQ(CutDataTipWord(std::string(255, 'a'), 10), std::string(255, 'a'));
    EXPECT_EQ(CutDataTipWord(std::string(256, 'a'), 10), "");
    EXPECT_EQ(CutDataTipWord("x", 5), "");
}

TEST(DebuggerTextTest, GoToLine)
{
    const struct {
        const char* answer;
        int lines;
        int target;
    } cases[] = {
        {"0", 50, -1},  {"", 50, -1},         {"abc", 50, -1},       {"1", 50, 0},
        {"-5", 50, 4},  {"50", 50, 49},       {"51", 50, 49},        {"99999999999999999999", 50, 49},
        {"7x", 50, 6},  {"3", 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(GoToLineTarget(c.answer, c.lines), c.target);
    }
}

std::vector<int> Levels(const std::vector<DebuggerFoldLine>& lines)
{
    std::vector<int> out;
    for (const DebuggerFoldLine& l : lines)
        out.push_back(l.level);
    return out;
}

std::vector<int> Headers(const std::vector<DebuggerFoldLine>& lines)
{
    std::vector<int> out;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].header)
            out.push_back(int(i));
    return out;
}

TEST(DebuggerTextTest, FoldLevelsOfNestedBlocks)
{
    const char* script = "function outer(x)\n"        // 0
                         "  local function inner()\n" // 1
                         "    if x then\n"            // 2
                         "      x = 1\n"              // 3
                         "    elseif y then\n"        // 4
                         "      x = 2\n"              // 5
                         "    end\n"                  // 6
                         "  end\n"                    // 7
                         "  repeat\n"                 // 8
                         "    x = x - 1\n"            // 9
                         "  until x < 0\n"            // 10
                         "  local t = {\n"            // 11
                         "    a = { 1, 2 },\n"        // 12
                         "  }\n"                      // 13
                         "  for i = 1, 2 do print(i) end\n" // 14
                         "end\n"                      // 15
                         "x = 1";                     // 16
    const std::vector<DebuggerFoldLine> lines = ComputeFoldLevels(script);
    EXPECT_EQ(Levels(lines), (std::vector<int>{0, 1, 2, 3, 3, 3, 3, 2, 1, 2, 2, 1, 2, 2, 1, 1, 0}));
    EXPECT_EQ(Headers(lines), (std::vector<int>{0, 1, 2, 8, 11}));
    EXPECT_EQ(FoldEnd(lines, 0), 15);
    EXPECT_EQ(FoldEnd(lines, 1), 7);
    EXPECT_EQ(FoldEnd(lines, 11), 13);
    EXPECT_EQ(FoldEnd(lines, 16), 16);
}

TEST(DebuggerTextTest, KeywordsInStringsAndCommentsDoNotFold)
{
    const char* script = "s = \"end function do\" -- end then\n" // 0
                         "t = 'repeat \\' then'\n"               // 1
                         "--[[ function\n"                       // 2
                         "end ]] u = [==[ do\n"                  // 3
                         "]] then ]==]\n"                        // 4
                         "v = a.end_ + obj:do_x() + 0xend\n"     // 5
                         "function f() end\n";                   // 6
    const std::vector<DebuggerFoldLine> lines = ComputeFoldLevels(script);
    EXPECT_EQ(Levels(lines), (std::vector<int>(8, 0)));
    EXPECT_EQ(Headers(lines), std::vector<int>{});
    // More closers than openers stay at level 0.
    EXPECT_EQ(Levels(ComputeFoldLevels("end\nend\nx")), (std::vector<int>{0, 0, 0}));
}

// The fold rules read one byte at a time, as plainly as they are stated: the scan that
// skips ahead in blocks must agree with it on every text.
std::vector<DebuggerFoldLine> PlainFoldLevels(const std::string& t)
{
    std::vector<DebuggerFoldLine> lines;
    int depth = 0;
    DebuggerFoldLine line;
    const size_t n = t.size();
    auto name = [&](size_t i) { return i < n && (std::isalnum(u8(t[i])) || t[i] == '_'); };
    auto endLine = [&] {
        line.header = depth > line.level;
        lines.push_back(line);
        line = DebuggerFoldLine{depth, false};
    };
    // "[" "="* "[" (or "]" ... "]") at i: the count of "="; -1 none.
    auto bracket = [&](size_t i, char b) {
        if (i >= n || t[i] != b)
            return -1;
        size_t j = i + 1;
        while (j < n && t[j] == '=')
            ++j;
        return j < n && t[j] == b ? int(j - i - 1) : -1;
    };
    auto skipLong = [&](size_t i, int level) {
        for (; i < n; ++i) {
            if (t[i] == '\n')
                endLine();
            else if (bracket(i, ']') == level)
                return i + size_t(level) + 2;
        }
        return n;
    };
    size_t i = 0;
    while (i < n) {
        const char c = t[i];
        if (c == '\n') {
            endLine();
            ++i;
        } else if (c == '-' && i + 1 < n && t[i + 1] == '-') {
            const int level = bracket(i + 2, '[');
            if (level >= 0) {
                i = skipLong(i + 4 + size_t(level), level);
            } else {
                while (i < n && t[i] != '\n')
                    ++i;
            }
        } else if (c == '[' && bracket(i, '[') >= 0) {
            const int level = bracket(i, '[');
            i = skipLong(i + 2 + size_t(level), level);
        } else if (c == '"' || c == '\'') {
            for (++i; i < n && t[i] != c && t[i] != '\n'; ++i)
                if (t[i] == '\\' && i + 1 < n && t[i + 1] != '\n')
                    ++i;
            if (i < n && t[i] == c)
                ++i;
        } else if (c == '{' || c == '(' || c == '}' || c == ')') {
            depth = c == '{' || c == '(' ? depth + 1 : std::max(depth - 1, 0);
            ++i;
        } else if (name(i)) {
            // A whole name; a keyword only when no "." or ":" comes before it.
            size_t end = i;
            while (name(end))
                ++end;
            const std::string word = t.substr(i, end - i);
            const bool field = i > 0 && (t[i - 1] == '.' || t[i - 1] == ':');
            if (!field && (word == "function" || word == "do" || word == "then" || word == "repeat"))
                ++depth;
            else if (!field && (word == "end" || word == "elseif" || word == "until"))
                depth = std::max(depth - 1, 0);
            i = end;
        } else {
            ++i;
        }
    }
    endLine();
    return lines;
}

TEST(DebuggerTextTest, FoldLevelsAgreeWithAPlainScanOnMixedTexts)
{
    // Pieces that open, close and hide keywords, joined at random so that every piece
    // falls at every offset of the scan's blocks, and cut at random lengths so that
    // texts end inside strings, comments and words.
    const char* const pieces[] = {
        "function", "do", "then", "repeat", "end", "elseif", "until", "un", "fu", "en", "el", "th", "re",
        "doit", "ended", "_end", "end_", "9end", "a.end", "b:do", "x..then", " ", "  ", "\n", "\t", "(",
        ")", "{", "}", "[", "]", "[[", "]]", "[==[", "]==]", "[=", "--", "-", "--[[", "--[=[", "]=]",
        "\"", "'", "\\", "\\\"", "\\\n", "= 1", ".", ":", "0x", "\xC3\xA9", "END", "Do", "\r\n"};
    u32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const size_t count = sizeof pieces / sizeof pieces[0];
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const size_t length = next() % 400;
        while (text.size() < length) {
            text += pieces[next() % count];
            if (next() % 3 == 0)
                text += ' ';
        }
        text.resize(length);
        const std::vector<DebuggerFoldLine> expected = PlainFoldLevels(text);
        const std::vector<DebuggerFoldLine> got = ComputeFoldLevels(text);
        ASSERT_EQ(Levels(got), Levels(expected)) << "round " << round << ": " << text;
        ASSERT_EQ(Headers(got), Headers(expected)) << "round " << round << ": " << text;
    }
}

TEST(DebuggerTextTest, FoldStateRoundTripsAndHidesFoldedLines)
{
    const char* script = "function a()\n"
                         "  if x then\n"
                         "    y()\n"
                         "  end\n"
                         "end\n"
                         "function b()\n"
                         "end";
    const std::vector<DebuggerFoldLine> lines = ComputeFoldLevels(script);
    std::vector<bool> expanded(lines.size(), true);
    expanded[1] = false; // the if of a
    expanded[5] = false; // b
    const std::string text = FoldStateText(expanded);
    EXPECT_EQ(text, "1011101");
    EXPECT_EQ(ParseFoldState(text, lines), expanded);
    EXPECT_EQ(HiddenLines(lines, expanded), (std::vector<bool>{false, false, true, true, false, false, true}));
    // A folded line that is no header, lines past a short text and other characters
    // count as expanded.
    EXPECT_EQ(ParseFoldState("0100000", lines), (std::vector<bool>{false, true, true, true, true, false, true}));
    EXPECT_EQ(ParseFoldState("x0", lines), (std::vector<bool>{true, false, true, true, true, true, true}));
    // Folding the outer function hides the inner fold with it.
    expanded.assign(lines.size(), true);
    expanded[0] = false;
    EXPECT_EQ(HiddenLines(lines, expanded), (std::vector<bool>{false, true, true, true, true, false, false}));
}

} // namespace
