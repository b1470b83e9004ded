#include "tools/DebuggerText.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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
    // A letter a keyword can start with (the second letter narrows it further).
    bool keywordStart[256];
    // A byte after which a letter starts no keyword: a name's or number's byte, or the
    // "." or ":" of a field.
    bool noKeywordAfter[256];
    DebuggerFoldClasses() : of{}, keywordStart{}, noKeywordAfter{}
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
        for (const char* k : {"fu", "do", "th", "re", "en", "el", "un"})
            keywordStart[u8(k[0])] = true;
        for (int c = 0; c < 256; ++c)
            noKeywordAfter[c] = of[c] >= FOLD_IDENT || c == '.' || c == ':';
    }
};
const DebuggerFoldClasses g_foldClass;

// The first two letters of the fold keywords: function, do, then, repeat, end, elseif,
// until.
inline bool DebuggerFoldKeywordPair(char a, char b)
{
    switch (a) {
    case 'f': return b == 'u';
    case 'd': return b == 'o';
    case 't': return b == 'h';
    case 'r': return b == 'e';
    case 'e': return b == 'n' || b == 'l';
    case 'u': return b == 'n';
    default: return false;
    }
}

// Whether the fold scanner must look at the byte at i of n: a special byte, or the start
// of a word that may be a keyword.
inline bool DebuggerFoldEvent(const char* text, size_t i, size_t n)
{
    const u8 c = u8(text[i]);
    return g_foldClass.of[c] == FOLD_SPECIAL ||
           (g_foldClass.keywordStart[c] && i + 1 < n && DebuggerFoldKeywordPair(char(c), text[i + 1]) &&
            (i == 0 || !g_foldClass.noKeywordAfter[u8(text[i - 1])]));
}

#if defined(__SSE2__)
// The events among the 16 bytes at text + i (i >= 1, and a byte after them), one bit a
// byte.
inline u32 DebuggerFoldEventMask(const char* text, size_t i)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i - 1));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 1));
    auto eq = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    // Signed compares: bytes from 0x80 are negative and lie in no range.
    auto in = [](__m128i x, char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(char(low - 1))),
                             _mm_cmplt_epi8(x, _mm_set1_epi8(char(high + 1))));
    };
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(eq(v, '\n'), eq(v, '-')), _mm_or_si128(eq(v, '['), eq(v, '"'))),
                     _mm_or_si128(_mm_or_si128(in(v, '\'', ')'), eq(v, '{')), eq(v, '}')));
    auto pair = [&](char a, __m128i second) { return _mm_and_si128(eq(v, a), second); };
    const __m128i start = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(pair('f', eq(after, 'u')), pair('d', eq(after, 'o'))),
                     _mm_or_si128(pair('t', eq(after, 'h')), pair('r', eq(after, 'e')))),
        _mm_or_si128(pair('e', _mm_or_si128(eq(after, 'n'), eq(after, 'l'))), pair('u', eq(after, 'n'))));
    // Letters either way (upper case folded), digits with ":" and ".", "_".
    const __m128i letter = in(_mm_or_si128(before, _mm_set1_epi8(0x20)), 'a', 'z');
    const __m128i digitDotColon = _mm_andnot_si128(eq(before, '/'), in(before, '.', ':'));
    const __m128i blocked = _mm_or_si128(_mm_or_si128(letter, digitDotColon), eq(before, '_'));
    return u32(_mm_movemask_epi8(_mm_or_si128(special, _mm_andnot_si128(blocked, start))));
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The same events found with AVX2 byte lookups, where the CPU has them: each byte's low
// and high nibble index two tables whose entries AND to the byte's classes, each class a
// set of bytes that is a product of low and high nibbles.
//   special, a byte the scanner looks at, in four bits by high nibble: "\n"; '"' "'"
//     "(" ")" "-"; "[" "{"; "}"
//   first letter of a fold keyword, one bit each: f d e t r u
//   second letter, with the bits of the first letters it follows: u(f) o(d) n(e u) l(e)
//     h(t) e(r)
//   a byte after which no keyword starts: letters, digits with ":", "_", "."
#define ZEL_FOLD_AVX2_FN __attribute__((target("avx2"))) inline

// The classes of the 32 bytes of x: the tables' entries for their low and high nibbles,
// ANDed.
ZEL_FOLD_AVX2_FN __m256i DebuggerFoldClassesAvx2(__m256i x, const u8 (&low)[16], const u8 (&high)[16])
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i lowTable = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low)));
    const __m256i highTable = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high)));
    return _mm256_and_si256(_mm256_shuffle_epi8(lowTable, _mm256_and_si256(x, nibble)),
                            _mm256_shuffle_epi8(highTable, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
}

// One bit for each byte of x that is not zero.
ZEL_FOLD_AVX2_FN u32 DebuggerFoldAnyAvx2(__m256i x)
{
    return ~u32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_setzero_si256())));
}

constexpr u8 FOLD_SPECIAL_LO[16] = {0, 0, 2, 0, 0, 0, 0, 2, 2, 2, 1, 4, 0, 10, 0, 0};
constexpr u8 FOLD_SPECIAL_HI[16] = {1, 0, 2, 0, 0, 4, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0};
// Bits f 1, d 2, e 4, t 8, r 16, u 32.
constexpr u8 FOLD_FIRST_LO[16] = {0, 0, 16, 0, 10, 36, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr u8 FOLD_FIRST_HI[16] = {0, 0, 0, 0, 0, 0, 7, 56, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr u8 FOLD_SECOND_LO[16] = {0, 0, 0, 0, 0, 17, 0, 0, 8, 0, 0, 0, 4, 0, 36, 2};
constexpr u8 FOLD_SECOND_HI[16] = {0, 0, 0, 0, 0, 0, 62, 1, 0, 0, 0, 0, 0, 0, 0, 0};
// Bits: {4, 6} x {1..F} letters; {3, 5, 7} x {0..A} digits, ":" and letters; 5 x F "_";
// 2 x E ".".
constexpr u8 FOLD_NAME_LO[16] = {2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 9, 5};
constexpr u8 FOLD_NAME_HI[16] = {0, 0, 8, 2, 1, 6, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0};

ZEL_FOLD_AVX2_FN u32 DebuggerFoldEventMask32Avx2(const char* at)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 1));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    const u32 special = DebuggerFoldAnyAvx2(DebuggerFoldClassesAvx2(v, FOLD_SPECIAL_LO, FOLD_SPECIAL_HI));
    const u32 pair = DebuggerFoldAnyAvx2(_mm256_and_si256(DebuggerFoldClassesAvx2(v, FOLD_FIRST_LO, FOLD_FIRST_HI),
                                                          DebuggerFoldClassesAvx2(after, FOLD_SECOND_LO, FOLD_SECOND_HI)));
    const u32 blocked = DebuggerFoldAnyAvx2(DebuggerFoldClassesAvx2(before, FOLD_NAME_LO, FOLD_NAME_HI));
    return special | (pair & ~blocked);
}

__attribute__((target("avx2"))) u64 DebuggerFoldEventMask64Avx2(const char* text, size_t i)
{
    return u64(DebuggerFoldEventMask32Avx2(text + i)) | u64(DebuggerFoldEventMask32Avx2(text + i + 32)) << 32;
}

const bool g_foldAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#undef ZEL_FOLD_AVX2_FN
#endif

// The fold scanner's events of a block of bytes, found together.
#if defined(__SSE2__)
struct DebuggerFoldSse2Blocks {
    static constexpr size_t SIZE = 16;
    static u64 Events(const char* text, size_t i) { return DebuggerFoldEventMask(text, i); }
};
#endif
#if defined(__x86_64__) && defined(__GNUC__)
struct DebuggerFoldAvx2Blocks {
    static constexpr size_t SIZE = 64;
    static u64 Events(const char* text, size_t i) { return DebuggerFoldEventMask64Avx2(text, i); }
};
#endif
// Without vectors every byte is looked at.
struct DebuggerFoldNoBlocks {
    static constexpr size_t SIZE = 0;
    static u64 Events(const char*, size_t) { return 0; }
};

// Finds the fold scanner's events in order. The events of one block are found together
// and kept while the scanner stays inside the block.
template <class Blocks>
class DebuggerFoldEvents {
public:
    DebuggerFoldEvents(const char* text, size_t n) : m_text(text), m_n(n) {}

    // The first event at or after i (n when none).
    size_t Next(size_t i)
    {
        constexpr size_t SIZE = Blocks::SIZE;
        if constexpr (SIZE > 0) {
            if (i >= m_block && i < m_block + SIZE) {
                const u64 mask = m_mask & (~u64(0) << (i - m_block));
                if (mask)
                    return m_block + size_t(__builtin_ctzll(mask));
                i = m_block + SIZE;
            }
            if (i == 0 && m_n > 0) {
                if (DebuggerFoldEvent(m_text, 0, m_n))
                    return 0;
                i = 1;
            }
            for (; i + SIZE + 1 <= m_n; i += SIZE) {
                const u64 mask = Blocks::Events(m_text, i);
                if (mask) {
                    m_block = i;
                    m_mask = mask;
                    return i + size_t(__builtin_ctzll(mask));
                }
            }
        }
        for (; i < m_n; ++i)
            if (DebuggerFoldEvent(m_text, i, m_n))
                return i;
        return m_n;
    }

private:
    const char* m_text;
    size_t m_n;
    size_t m_block = ~size_t(0) - 64; // the block whose events m_mask holds
    u64 m_mask = 0;
};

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

namespace {

template <class Blocks>
std::vector<DebuggerFoldLine> DebuggerFoldLevels(std::string_view text)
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

    // Only the events matter: special bytes and letters that may start a keyword. Names,
    // numbers, blanks and operators between them are skipped in blocks.
    const char* const data = text.data();
    DebuggerFoldEvents<Blocks> events(data, n);
    size_t i = 0;
    for (;;) {
        i = events.Next(i);
        if (i >= n)
            break;
        const char c = data[i];
        if (c == '\n') {
            // The commonest event first.
            endLine();
            ++i;
        } else if (g_foldClass.of[u8(c)] != FOLD_SPECIAL) {
            // A word that may be a keyword: its first two letters are a keyword's. The rest
            // of a word that is none holds no event, so only those two are passed.
            auto is = [&](const char* keyword, size_t length) {
                return i + length <= n && std::memcmp(data + i, keyword, length) == 0 &&
                       (i + length == n || g_foldClass.of[u8(data[i + length])] < FOLD_IDENT);
            };
            switch (c) {
            case 'f': depth += is("function", 8); break;
            case 'd': depth += is("do", 2); break;
            case 't': depth += is("then", 4); break;
            case 'r': depth += is("repeat", 6); break;
            case 'e':
                if (is("end", 3) || is("elseif", 6))
                    close();
                break;
            case 'u':
                if (is("until", 5))
                    close();
                break;
            default: break;
            }
            i += 2;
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

} // namespace

std::vector<DebuggerFoldLine> ComputeFoldLevels(std::string_view text)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (g_foldAvx2)
        return DebuggerFoldLevels<DebuggerFoldAvx2Blocks>(text);
#endif
#if defined(__SSE2__)
    return DebuggerFoldLevels<DebuggerFoldSse2Blocks>(text);
#else
    return DebuggerFoldLevels<DebuggerFoldNoBlocks>(text);
#endif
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
