/*
 * String helpers that accept null pointers: bounded copying, comparison, number parsing, wildcard
 * matching and formatting. The comparisons treat null as an empty text, and the copying functions
 * cut what does not fit but still terminate it. Nearly everything works on the arguments alone;
 * the exception is Format, which hands out static buffers in turn.
 */
#include "kernel/Str.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zel {

namespace {

const char* OrEmpty(const char* s)
{
    return s ? s : "";
}

// ASCII-only folding: bytes above 127 are left as they are (the C locale).
unsigned char Lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int Sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// A decimal exponent this large already gives infinity or zero in single precision;
// capping it keeps the accumulation from overflowing.
constexpr int STR_EXPONENT_CAP = 100;

char g_formatBuffers[FORMAT_BUFFER_COUNT][FORMAT_BUFFER_SIZE];
u32 g_formatIndex = 0;

} // namespace

u32 StrLen(const char* s)
{
    return s ? static_cast<u32>(std::strlen(s)) : 0;
}

bool StrIsEmpty(const char* s)
{
    return !s || !*s;
}

// Copies at most capacity - 1 characters: "hello" into 4 bytes gives "hel", with no sign to the
// caller that it was cut. Null is returned only for unusable arguments, and the destination is
// then untouched.
char* StrCopy(char* dst, u32 capacity, const char* src)
{
    if (!dst || !src || capacity == 0)
        return nullptr;
    u32 i = 0;
    for (; i + 1 < capacity && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

// A count of 0 returns null and leaves the destination as it was rather than emptying it.
char* StrCopyN(char* dst, u32 capacity, const char* src, u32 n)
{
    if (!dst || !src || capacity == 0 || n == 0)
        return nullptr;
    u32 i = 0;
    for (; i + 1 < capacity && i < n && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

// The capacity is that of the whole buffer, not of the room left: appending "defg" to "abc" with
// capacity 6 gives "abcde".
char* StrCat(char* dst, u32 capacity, const char* src)
{
    if (!dst || !src || capacity == 0)
        return nullptr;
    u32 len = 0;
    while (len < capacity && dst[len])
        ++len;
    if (len == capacity)
        return nullptr; // no terminator within the capacity
    for (u32 i = 0; len + 1 < capacity && src[i]; ++i)
        dst[len++] = src[i];
    dst[len] = 0;
    return dst;
}

// strcmp promises only the sign of its result; Sign narrows it to -1, 0 or 1.
int StrCmp(const char* a, const char* b)
{
    return Sign(std::strcmp(OrEmpty(a), OrEmpty(b)));
}

int StrICmp(const char* a, const char* b)
{
    // Comparing as unsigned puts bytes above 127 after all ASCII characters, whether or not char
    // is signed.
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(OrEmpty(a));
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(OrEmpty(b));
    for (;; ++pa, ++pb) {
        const unsigned char ca = Lower(*pa);
        const unsigned char cb = Lower(*pb);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (!ca)
            return 0;
    }
}

int StrNCmp(const char* a, const char* b, u32 n)
{
    if (n == 0 || (!a && !b))
        return 0;
    return Sign(std::strncmp(OrEmpty(a), OrEmpty(b), n));
}

bool StrNEqual(const char* a, const char* b, u32 n)
{
    return StrNCmp(a, b, n) == 0;
}

bool StrIEqual(const char* a, const char* b)
{
    return StrICmp(a, b) == 0;
}

// An empty text gives null even for an empty pattern, whereas an empty pattern in any other text
// matches at its start.
const char* StrStr(const char* text, const char* pattern)
{
    if (!text || !*text || !pattern)
        return nullptr;
    return std::strstr(text, pattern);
}

// Without a dot the result is the length, so the caller can use it as the end of a part. For
// "a.b", start 0 gives 1, start 2 gives 3, and start 3 gives -1 as it is already past the text.
int StrFindDot(const char* text, int start)
{
    if (!text || start < 0)
        return -1;
    const int len = static_cast<int>(std::strlen(text));
    if (start >= len)
        return -1;
    for (int i = start; i < len; ++i)
        if (text[i] == '.')
            return i;
    return len;
}

// Parsing stops at the first character that does not fit: "12ab" gives 12, and a text without
// digits gives 0.
int StrToInt(const char* s)
{
    if (!s)
        return 0;
    // Saturates instead of overflowing on texts beyond the 32-bit range.
    const long long v = std::strtoll(s, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

u32 StrToUInt(const char* s)
{
    if (!s)
        return 0;
    // The 32-bit strtoul contract: leading blanks and one sign, a negative text wraps
    // modulo 2^32, a magnitude beyond the range gives 0xFFFFFFFF.
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    bool negative = false;
    if (*s == '-' || *s == '+') {
        negative = *s == '-';
        ++s;
    }
    u64 v = 0;
    for (; IsDigit(*s); ++s) {
        v = v * 10 + static_cast<u64>(*s - '0');
        // Checking after each digit keeps the 64-bit sum far from overflow. The return comes
        // before the sign is applied, so "-4294967296" gives 0xFFFFFFFF as well, while "-1"
        // reaches it by wrapping.
        if (v > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;
    }
    const u32 r = static_cast<u32>(v);
    return negative ? static_cast<u32>(0u - r) : r;
}

// Accepts these three words in any letter case; everything else is false, including "2" and words
// with blanks around them.
bool StrToBool(const char* s)
{
    return s && (StrIEqual(s, "1") || StrIEqual(s, "true") || StrIEqual(s, "yes"));
}

// Reads one character at a time through a small state machine and keeps what was read when a
// character does not fit. "-1.5e2" collects sign -1, sum 1.5 and exponent 2, giving -150. Leading
// blanks are not skipped: " 1" gives 0. The decimal point is a dot whatever the locale.
float StrToFloat(const char* s)
{
    if (!s)
        return 0.0f;
    enum class State { Start, Integer, Fraction, ExponentSign, ExponentDigits, Done };
    State state = State::Start;
    float sign = 1.0f;
    float sum = 0.0f;
    // The value of the next fraction digit, a tenth of the one before.
    float weight = 0.1f;
    int exponent = 0;
    int exponentSign = 1;

    for (const char* p = s; state != State::Done && *p; ++p) {
        const char c = *p;
        switch (state) {
        case State::Start:
            if (c == '-' || c == '+') {
                sign = c == '-' ? -1.0f : 1.0f;
                state = State::Integer;
            } else if (c == '.') {
                state = State::Fraction;
            } else if (IsDigit(c)) {
                sum = static_cast<float>(c - '0');
                state = State::Integer;
            } else {
                return 0.0f;
            }
            break;
        case State::Integer:
            if (IsDigit(c))
                sum = sum * 10.0f + static_cast<float>(c - '0');
            else if (c == '.')
                state = State::Fraction;
            else if (c == 'e' || c == 'E')
                state = State::ExponentSign;
            else
                state = State::Done;
            break;
        case State::Fraction:
            if (IsDigit(c)) {
                sum += static_cast<float>(c - '0') * weight;
                weight *= 0.1f;
            } else if (c == 'e' || c == 'E') {
                state = State::ExponentSign;
            } else {
                state = State::Done;
            }
            break;
        case State::ExponentSign:
            if (c == '-' || c == '+') {
                exponentSign = c == '-' ? -1 : 1;
                state = State::ExponentDigits;
            } else if (IsDigit(c)) {
                exponent = c - '0';
                state = State::ExponentDigits;
            } else {
                state = State::Done;
            }
            break;
        case State::ExponentDigits:
            if (IsDigit(c)) {
                exponent = exponent * 10 + (c - '0');
                if (exponent > STR_EXPONENT_CAP)
                    exponent = STR_EXPONENT_CAP;
            } else {
                state = State::Done;
            }
            break;
        case State::Done:
            break;
        }
    }

    const float value = sign * sum;
    if (exponent == 0)
        return value;
    // One scaling step in double precision, rounded once to single precision.
    const double scaled = static_cast<double>(value) * std::pow(10.0, exponent * exponentSign);
    // Converting a double beyond the float range is undefined, so infinity is returned explicitly.
    if (scaled > FLT_MAX)
        return HUGE_VALF;
    if (scaled < -FLT_MAX)
        return -HUGE_VALF;
    return static_cast<float>(scaled);
}

// Takes an optional minus, digits and at most one dot. A plus sign, blanks and exponents are
// refused, although StrToFloat reads some of these. No digit is required, so an empty text passes.
bool StrIsNumber(const char* s)
{
    if (!s)
        return false;
    if (*s == '-')
        ++s;
    bool dot = false;
    for (; *s; ++s) {
        if (*s == '.') {
            if (dot)
                return false;
            dot = true;
        } else if (!IsDigit(*s)) {
            return false;
        }
    }
    return true;
}

// '*' stands for any run of characters, '?' for exactly one, and letter case counts. Only the last
// '*' is ever retried. With "a*bc" on "abbc", the star first tries index 1, where 'b' fits but 'c'
// does not; it then swallows that 'b', and "bc" matches from index 2.
bool WildcardMatch(const char* pattern, const char* text)
{
    const char* p = OrEmpty(pattern);
    const char* t = OrEmpty(text);
    const char* starPattern = nullptr; // just after the last '*'
    const char* starText = nullptr;    // where that '*' started matching

    while (*t) {
        // Tested before the literal comparison, so that a '*' in the text cannot use up the
        // pattern's '*' as an ordinary character.
        if (*p == '*') {
            while (*p == '*')
                ++p;
            if (!*p)
                return true; // a trailing '*' takes the rest at once
            starPattern = p;
            starText = t;
        } else if (*p == '?' || *p == *t) {
            ++p;
            ++t;
        } else if (starPattern) {
            // The last '*' swallows one more character and matching restarts after it.
            p = starPattern;
            t = ++starText;
        } else {
            return false;
        }
    }
    // The text is used up; stars left over match nothing, but any other pattern character means
    // failure.
    while (*p == '*')
        ++p;
    return !*p;
}

// Converts exactly count bytes and does not stop at a terminator, so the caller must own that
// many.
void StrLowerBackslash(char* s, u32 count)
{
    if (!s)
        return;
    for (u32 i = 0; i < count; ++i) {
        const char c = static_cast<char>(Lower(static_cast<unsigned char>(s[i])));
        s[i] = c == '/' ? '\\' : c;
    }
}

int VSPrintf(char* buffer, u32 size, const char* format, va_list args)
{
    if (!buffer || !format)
        return -1;
    if (size == 0)
        return -1;
    const int n = std::vsnprintf(buffer, size, format, args);
    if (n < 0) {
        buffer[0] = 0;
        return -1;
    }
    // vsnprintf returns the length the full text needs. Printing 12345 into 4 bytes leaves "123"
    // in the buffer and returns -1.
    return static_cast<u32>(n) < size ? n : -1;
}

int SPrintf(char* buffer, u32 size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = VSPrintf(buffer, size, format, args);
    va_end(args);
    return n;
}

void SPrintf256(char* buffer, const char* format, ...)
{
    if (!buffer)
        return;
    va_list args;
    va_start(args, format);
    // A null format makes VSPrintf return before it touches the buffer, so the buffer is emptied
    // here. A text that was merely too long stays, cut to 255 characters.
    if (VSPrintf(buffer, 256, format, args) < 0 && !format)
        buffer[0] = 0;
    va_end(args);
    // Written on every call with a buffer, so the buffer must really have 256 bytes even for short
    // texts.
    buffer[255] = 0;
}

// The result stays valid until FORMAT_BUFFER_COUNT further calls have come round to the same
// buffer; copy it to keep it longer. The index is not atomic, so calls must not overlap between
// threads. Text that does not fit is returned cut.
const char* Format(const char* format, ...)
{
    if (!format)
        return nullptr;
    char* buffer = g_formatBuffers[g_formatIndex];
    g_formatIndex = (g_formatIndex + 1) % FORMAT_BUFFER_COUNT;
    va_list args;
    va_start(args, format);
    VSPrintf(buffer, FORMAT_BUFFER_SIZE, format, args);
    va_end(args);
    return buffer;
}

} // namespace zel
