// Fuzz target: any text through the debugger's Lua text rules: the fold scanner, the
// brace scan and the data tip word. Levels stay consistent (one per line, a header is
// exactly a line the next one is deeper than, fold ends inside the text), braces found
// are braces of the text, and a tip word is a run of word characters of bounded length.
// The work is linear in the text: every rule visits each byte a bounded number of times.
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "tools/DebuggerText.h"

using namespace zel;
using fuzz::Check;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::Reached();
    const std::vector<DebuggerFoldLine> lines = ComputeFoldLevels(text);
    size_t newlines = 0;
    for (char c : text)
        newlines += c == '\n';
    Check(lines.size() == newlines + 1);
    Check(lines[0].level == 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        Check(lines[i].level >= 0);
        const int next = i + 1 < lines.size() ? lines[i + 1].level : -1;
        if (i + 1 < lines.size())
            Check(lines[i].header == (next > lines[i].level));
        const int end = FoldEnd(lines, int(i));
        Check(end >= int(i) && end < int(lines.size()));
    }
    // Fold state text round trips for the headers.
    std::vector<bool> expanded(lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        expanded[i] = !lines[i].header || (i % 2) == 0;
    Check(ParseFoldState(FoldStateText(expanded), lines) == expanded);
    Check(HiddenLines(lines, expanded).size() == lines.size());

    // A few carets over the text.
    for (size_t k = 0; k < 8; ++k) {
        const int caret = int(size * k / 7);
        const DebuggerBraces b = FindEnclosingBrace(text, caret);
        if (b.open >= 0) {
            Check(b.open < caret);
            const char c = text[size_t(b.open)];
            Check(c == '(' || c == '[' || c == '{');
            Check(b.bad == (b.close < 0));
            if (b.close >= 0)
                Check(b.close > b.open && MatchBrace(text, b.close) == b.open);
        }
        const std::string word = CutDataTipWord(text, caret);
        Check(word.size() <= size_t(DEBUGGER_TIP_MAX_WORD));
        for (char c : word)
            Check(IsDebuggerWordChar(c));
        GoToLineTarget(text.substr(0, std::min<size_t>(size, 40)), int(lines.size()));
    }
    return 0;
}
