// The source view's rules over Lua text: brace highlight, data tip word, go to line,
// fold levels and fold state text.
#include <gtest/gtest.h>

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
