// The script debugger's rules over Lua source text, free of any toolkit: the enclosing
// brace of the caret, the expression of a data tip, the line a "Go To Line" answer
// means, and the fold levels of a script with the fold state text the settings keep.
// The source view asks these and only draws what they answer.
//
//     DebuggerBraces b = FindEnclosingBrace(text, caret);   // b.open, b.close, b.bad
//     std::string expr = CutDataTipWord(text, mouse);       // "ent.pos" over pos
//     std::vector<DebuggerFoldLine> folds = ComputeFoldLevels(text);
//
// Every function is linear in the text (the brace match forward is one more pass) and
// accepts any bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zel {

constexpr int DEBUGGER_BRACE_DEPTH = 128;    // closing braces the backward scan keeps
constexpr int DEBUGGER_TIP_MAX_WORD = 255;   // characters of a data tip's word
constexpr int DEBUGGER_GOTO_MAX_DIGITS = 32; // characters "Go To Line" reads
// Characters of a word in the source view: a dotted name is one word.
constexpr const char* DEBUGGER_WORD_CHARS = "._abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

struct DebuggerBraces {
    int open = -1;    // offset of the brace that encloses the caret; -1 none
    int close = -1;   // offset of its partner; -1 when it has none
    bool bad = false; // an enclosing brace without partner: shown in the bad style
};

// The brace enclosing the caret (a byte offset): scans backwards from the character
// before it, skipping pairs closed before the caret. Nothing when more than
// DEBUGGER_BRACE_DEPTH closers are pending.
DebuggerBraces FindEnclosingBrace(std::string_view text, int caret);
// The partner of the brace at offset pos (same kind only, nesting counted); -1 none.
int MatchBrace(std::string_view text, int pos);

bool IsDebuggerWordChar(char c);
// The expression of a data tip over offset pos: the word around it, cut at the first
// "." after the mouse ("ent.pos.x" over pos gives "ent.pos"). Empty when there is no
// word or it is longer than DEBUGGER_TIP_MAX_WORD.
std::string CutDataTipWord(std::string_view text, int pos);

// The 0-based line an answer of "Go To Line" goes to, with lineCount lines: digits only
// (a leading "-" is dropped, as the absolute value); -1 for nothing (0, empty, no digits).
// Past the end gives the last line.
int GoToLineTarget(std::string_view answer, int lineCount);

// One line's fold information: level is the number of blocks open at its start
// (function, do, then, repeat, "{" and "(" open; end, until, "}" and ")" close, elseif
// closes the block its "then" opens again); a header opens more than it closes.
struct DebuggerFoldLine {
    int level = 0;
    bool header = false;
};

// Fold levels of every line (a text without newline has one line). Keywords inside
// strings, long strings and comments do not count.
std::vector<DebuggerFoldLine> ComputeFoldLevels(std::string_view text);
// The last line a header's fold holds (the header itself when nothing follows at a
// deeper level).
int FoldEnd(const std::vector<DebuggerFoldLine>& lines, int header);
// Which lines are hidden when the headers whose flag in expanded is false are folded.
std::vector<bool> HiddenLines(const std::vector<DebuggerFoldLine>& lines, const std::vector<bool>& expanded);

// The fold state text of a document: one character per line, "1" expanded, "0" folded.
std::string FoldStateText(const std::vector<bool>& expanded);
// Its inverse for a document of lineCount lines: lines past the text, other characters
// and non-header lines count as expanded.
std::vector<bool> ParseFoldState(std::string_view text, const std::vector<DebuggerFoldLine>& lines);

} // namespace zel
