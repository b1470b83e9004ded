#include "tools/DebuggerText.h"

#include <cstring>

#include "kernel/Types.h"

namespace zel {

namespace {

char DebuggerTextPartner(char c)
{
    switch (c) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case ')': return '(';
    case ']': return '[';
    case '}': return '{';
    default: return 0;
    }
}

bool DebuggerTextIsOpener(char c)
{
    return c == '(' || c == '[' || c == '{';
}

// The level of a long bracket "[", "="*, "[" (or its closing form) at pos; -1 none.
int DebuggerTextLongBracket(std::string_view text, size_t pos, char bracket)
{
    if (pos >= text.size() || text[pos] != bracket)
        return -1;
    size_t i = pos + 1;
    while (i < text.size() && text[i] == '=')
        ++i;
    if (i < text.size() && text[i] == bracket)
        return int(i - pos - 1);
    return -1;
}

// What the fold scanner does with a byte.
enum : u8 { FOLD_PLAIN, FOLD_SPECIAL, FOLD_IDENT, FOLD_DIGIT };

struct DebuggerFoldClasses {
    u8 of[256];
    DebuggerFoldClasses() : of{}
    {
        for (int c = 'a'; c <= 'z'; ++c)
            of[c] = FOLD_IDENT;
        for (int c = 'A'; c <= 'Z'; ++c)
            of[c] = FOLD_IDENT;
        of[u8('_')] = FOLD_IDENT;
        for (int c = '0'; c <= '9'; ++c)
            of[c] = FOLD_DIGIT;
        for (char c : {'\n', '-', '[', '"', '\'', '{', '}', '(', ')'})
            of[u8(c)] = FOLD_SPECIAL;
    }
};
const DebuggerFoldClasses g_foldClass;

} // namespace

DebuggerBraces FindEnclosingBrace(std::string_view text, int caret)
{
    DebuggerBraces out;
    if (caret > int(text.size()))
        caret = int(text.size());
    char pending[DEBUGGER_BRACE_DEPTH];
    int depth = 0;
    for (int i = caret - 1; i >= 0; --i) {
        const char c = text[size_t(i)];
        if (c == ')' || c == ']' || c == '}') {
            if (depth == DEBUGGER_BRACE_DEPTH)
                return out; // deeper than the scan keeps: no highlight
            pending[depth++] = c;
        } else if (DebuggerTextIsOpener(c)) {
            if (depth > 0 && pending[depth - 1] == DebuggerTextPartner(c)) {
                --depth;
                continue;
            }
            out.open = i;
            out.close = MatchBrace(text, i);
            out.bad = out.close < 0;
            return out;
        }
    }
    return out;
}

int MatchBrace(std::string_view text, int pos)
{
    if (pos < 0 || pos >= int(text.size()))
        return -1;
    const char brace = text[size_t(pos)];
    const char partner = DebuggerTextPartner(brace);
    if (!partner)
        return -1;
    const int step = DebuggerTextIsOpener(brace) ? 1 : -1;
    int depth = 0;
    for (int i = pos; i >= 0 && i < int(text.size()); i += step) {
        const char c = text[size_t(i)];
        if (c == brace)
            ++depth;
        else if (c == partner && --depth == 0)
            return i;
    }
    return -1;
}

bool IsDebuggerWordChar(char c)
{
    return c != 0 && std::strchr(DEBUGGER_WORD_CHARS, c) != nullptr;
}

std::string CutDataTipWord(std::string_view text, int pos)
{
    if (pos < 0 || pos > int(text.size()))
        return std::string();
    int start = pos;
    while (start > 0 && IsDebuggerWordChar(text[size_t(start - 1)]))
        --start;
    int end = pos;
    while (end < int(text.size()) && IsDebuggerWordChar(text[size_t(end)]))
        ++end;
    if (end == start || end - start > DEBUGGER_TIP_MAX_WORD)
        return std::string();
    // The word ends at the first "." after the mouse.
    for (int i = pos + 1; i < end; ++i) {
        if (text[size_t(i)] == '.') {
            end = i;
            break;
        }
    }
    return std::string(text.substr(size_t(start), size_t(end - start)));
}

int GoToLineTarget(std::string_view answer, int lineCount)
{
    if (answer.size() > size_t(DEBUGGER_GOTO_MAX_DIGITS))
        answer = answer.substr(0, size_t(DEBUGGER_GOTO_MAX_DIGITS));
    size_t i = 0;
    while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t'))
        ++i;
    if (i < answer.size() && (answer[i] == '-' || answer[i] == '+'))
        ++i;
    long long value = 0;
    bool digits = false;
    for (; i < answer.size() && answer[i] >= '0' && answer[i] <= '9'; ++i) {
        digits = true;
        if (value < 1000000000LL)
            value = value * 10 + (answer[i] - '0');
    }
    if (!digits || value == 0 || lineCount <= 0)
        return -1;
    if (value > lineCount)
        value = lineCount;
    return int(value - 1);
}

std::vector<DebuggerFoldLine> ComputeFoldLevels(std::string_view text)
{
    std::vector<DebuggerFoldLine> lines;
    lines.reserve(text.size() / 32 + 1);
    int depth = 0;
    DebuggerFoldLine current;
    auto close = [&depth] {
        if (depth > 0)
            --depth;
    };
    auto endLine = [&] {
        current.header = depth > current.level;
        lines.push_back(current);
        current = DebuggerFoldLine{depth, false};
    };

    const size_t n = text.size();
    // Skips a long string or comment body from i (just past its opening bracket) to just
    // past "]" "="*level "]", ending the lines it crosses.
    auto skipLong = [&](size_t i, int level) {
        while (i < n) {
            if (text[i] == '\n') {
                endLine();
            } else if (text[i] == ']' && DebuggerTextLongBracket(text, i, ']') == level) {
                return i + size_t(level) + 2;
            }
            ++i;
        }
        return n;
    };

    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        const u8 kind = g_foldClass.of[u8(c)];
        if (kind == FOLD_PLAIN) {
            // Blanks and operators: the common run, skipped in one tight loop.
            const char* p = text.data() + i + 1;
            const char* const last = text.data() + n;
            while (p < last && g_foldClass.of[u8(*p)] == FOLD_PLAIN)
                ++p;
            i = size_t(p - text.data());
        } else if (kind == FOLD_IDENT) {
            const size_t start = i;
            const char* p = text.data() + i + 1;
            const char* const last = text.data() + n;
            while (p < last && g_foldClass.of[u8(*p)] >= FOLD_IDENT)
                ++p;
            i = size_t(p - text.data());
            // Keywords are 2 to 8 letters; a field name after "." or ":" is none.
            const size_t length = i - start;
            if (length < 2 || length > 8 || (start > 0 && (text[start - 1] == '.' || text[start - 1] == ':')))
                continue;
            const std::string_view word = text.substr(start, length);
            switch (word[0]) {
            case 'f': depth += word == "function"; break;
            case 'd': depth += word == "do"; break;
            case 't': depth += word == "then"; break;
            case 'r': depth += word == "repeat"; break;
            case 'e':
                if (word == "end" || word == "elseif")
                    close();
                break;
            case 'u':
                if (word == "until")
                    close();
                break;
            default: break;
            }
        } else if (kind == FOLD_DIGIT) {
            // A number, with its letters ("0x1F", "1e5"), is no identifier.
            while (i < n && (g_foldClass.of[u8(text[i])] >= FOLD_IDENT || text[i] == '.'))
                ++i;
        } else if (c == '\n') {
            endLine();
            ++i;
        } else if (c == '-') {
            // A comment: a long bracket after "--", or to the end of the line.
            if (i + 1 < n && text[i + 1] == '-') {
                const int level = DebuggerTextLongBracket(text, i + 2, '[');
                if (level >= 0) {
                    i = skipLong(i + 4 + size_t(level), level);
                } else {
                    const size_t eol = text.find('\n', i);
                    i = eol == std::string_view::npos ? n : eol;
                }
            } else {
                ++i;
            }
        } else if (c == '[') {
            const int level = DebuggerTextLongBracket(text, i, '[');
            i = level >= 0 ? skipLong(i + 2 + size_t(level), level) : i + 1;
        } else if (c == '"' || c == '\'') {
            // A short string ends at its quote or at the end of the line.
            ++i;
            while (i < n && text[i] != c && text[i] != '\n') {
                if (text[i] == '\\' && i + 1 < n && text[i + 1] != '\n')
                    ++i;
                ++i;
            }
            if (i < n && text[i] == c)
                ++i;
        } else {
            if (c == '{' || c == '(')
                ++depth;
            else
                close(); // "}" or ")"
            ++i;
        }
    }
    endLine();
    return lines;
}

int FoldEnd(const std::vector<DebuggerFoldLine>& lines, int header)
{
    if (header < 0 || header >= int(lines.size()))
        return header;
    const int level = lines[size_t(header)].level;
    int last = header;
    while (last + 1 < int(lines.size()) && lines[size_t(last + 1)].level > level)
        ++last;
    return last;
}

std::vector<bool> HiddenLines(const std::vector<DebuggerFoldLine>& lines, const std::vector<bool>& expanded)
{
    std::vector<bool> hidden(lines.size(), false);
    // One pass: a folded header hides everything up to its fold's end; folds nested in
    // it are covered by the same range.
    int hideUntil = -1;
    for (int i = 0; i < int(lines.size()); ++i) {
        if (i <= hideUntil) {
            hidden[size_t(i)] = true;
            continue;
        }
        const bool isExpanded = size_t(i) >= expanded.size() || expanded[size_t(i)];
        if (lines[size_t(i)].header && !isExpanded)
            hideUntil = FoldEnd(lines, i);
    }
    return hidden;
}

std::string FoldStateText(const std::vector<bool>& expanded)
{
    std::string text;
    text.reserve(expanded.size());
    for (bool e : expanded)
        text.push_back(e ? '1' : '0');
    return text;
}

std::vector<bool> ParseFoldState(std::string_view text, const std::vector<DebuggerFoldLine>& lines)
{
    std::vector<bool> expanded(lines.size(), true);
    for (size_t i = 0; i < lines.size() && i < text.size(); ++i)
        expanded[i] = !(lines[i].header && text[i] == '0');
    return expanded;
}

} // namespace zel
