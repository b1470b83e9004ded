/*
 * Edits and splits text, mostly Windows-style paths, held in caller-owned character arrays with a
 * separate length. No terminator is written, so the length alone marks the end. Growing edits go
 * through Insert, which cuts whatever exceeds the capacity without reporting it. The path getters
 * copy a piece to an output array and return its length, with no capacity check, so that array
 * needs room for the whole input.
 */
#include "kernel/FixedString.h"

#include <cstring>

namespace zel::fixedstr {

namespace {

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Index of the last separator, or -1.
int LastSeparator(const char* chars, u32 length)
{
    for (u32 i = length; i > 0; --i)
        if (IsSeparator(chars[i - 1]))
            return static_cast<int>(i - 1);
    return -1;
}

// Index of the '.' that starts the extension, or -1: the last '.' after the last separator.
int ExtensionDot(const char* chars, u32 length)
{
    // Stopping at a separator keeps a dot in a directory name from counting: "a.b\c" has no
    // extension.
    for (u32 i = length; i > 0; --i) {
        const char c = chars[i - 1];
        if (c == '.')
            return static_cast<int>(i - 1);
        if (IsSeparator(c))
            return -1;
    }
    return -1;
}

u32 CopyOut(char* out, const char* first, u32 count)
{
    // memmove permits out to be the source array itself, so a path can be reduced in place.
    if (count)
        std::memmove(out, first, count);
    return count;
}

} // namespace

// Inserted characters take precedence over the old tail. With capacity 8, "XYZ" put at 2 into
// "abcdef" gives "abXYZcde": 3 places remain for a tail of 4, and the "f" is dropped. The source
// must not lie inside chars, since the tail moves before the copy.
void Insert(char* chars, u32& length, u32 capacity, u32 pos, const char* first, const char* last)
{
    if (!first || !last || last <= first)
        return;
    if (pos > length)
        pos = length;
    // Also keeps capacity - pos from wrapping around in the unsigned arithmetic below.
    if (pos >= capacity)
        return;
    u32 count = static_cast<u32>(last - first);
    if (count > capacity - pos)
        count = capacity - pos;
    // The tail keeps what still fits after the inserted characters.
    u32 tail = length - pos;
    if (tail > capacity - pos - count)
        tail = capacity - pos - count;
    if (tail)
        std::memmove(chars + pos + count, chars + pos, tail);
    std::memcpy(chars + pos, first, count);
    length = pos + count + tail;
}

void Erase(char* chars, u32& length, u32 first, u32 last)
{
    if (last > length)
        last = length;
    if (first >= last)
        return;
    std::memmove(chars + first, chars + last, length - last);
    length -= last - first;
}

void Replace(char* chars, u32& length, u32 capacity, u32 first, u32 last, const char* srcFirst, const char* srcLast)
{
    if (first > length)
        first = length;
    // Erasing first frees room, so the new text may use the places of the old. If first is not
    // below last, nothing is erased and this is a plain insertion.
    Erase(chars, length, first, last);
    Insert(chars, length, capacity, first, srcFirst, srcLast);
}

int Compare(const char* chars, u32 length, u32 count, const char* text, u32 textLength)
{
    // count limits only the left side. "abc" with count 2 equals "ab", but is less than "abc",
    // because the shorter text sorts first when the common part matches. A null text counts as
    // empty.
    const u32 a = length < count ? length : count;
    const u32 b = text ? textLength : 0;
    const u32 common = a < b ? a : b;
    if (common) {
        const int r = std::memcmp(chars, text, common);
        if (r != 0)
            return r < 0 ? -1 : 1;
    }
    if (a == b)
        return 0;
    return a < b ? -1 : 1;
}

bool EqualsCStr(const char* chars, u32 length, const char* text)
{
    const u32 textLength = text ? static_cast<u32>(std::strlen(text)) : 0;
    return textLength == length && Compare(chars, length, length, text, textLength) == 0;
}

void AppendPath(char* chars, u32& length, u32 capacity, const char* component, u32 componentLength)
{
    if (!component)
        return;
    // A component never reaches past its own terminator.
    u32 n = 0;
    while (n < componentLength && component[n])
        ++n;
    if (n == 0)
        return;
    if (length == 0) {
        Insert(chars, length, capacity, 0, component, component + n);
        return;
    }
    // Joins with one separator: "a\" and "/b" give "a\b", "a" and "b" give "a\b", while "a" and
    // "/b" keep the component's own and give "a/b".
    const bool pathEnds = IsSeparator(chars[length - 1]);
    const bool componentStarts = IsSeparator(component[0]);
    if (pathEnds) {
        const char* first = componentStarts ? component + 1 : component;
        Insert(chars, length, capacity, length, first, component + n);
        return;
    }
    if (!componentStarts) {
        const char separator = '\\';
        Insert(chars, length, capacity, length, &separator, &separator + 1);
    }
    Insert(chars, length, capacity, length, component, component + n);
}

// Drops the separator itself, so "a\b.txt" gives "a" and "\file" gives an empty result.
u32 GetDirectory(const char* chars, u32 length, char* out)
{
    const int sep = LastSeparator(chars, length);
    if (sep < 0)
        return 0;
    if (sep > 0 && chars[sep - 1] == ':') {
        // A drive: "c:\file" keeps "c:\", the root "c:\" itself gives nothing.
        if (length >= 2 && chars[length - 2] == ':')
            return 0;
        return CopyOut(out, chars, static_cast<u32>(sep) + 1);
    }
    return CopyOut(out, chars, static_cast<u32>(sep));
}

u32 GetFileName(const char* chars, u32 length, char* out)
{
    // Without a separator the -1 becomes 0, and the whole text is the name.
    const u32 start = static_cast<u32>(LastSeparator(chars, length) + 1);
    return CopyOut(out, chars + start, length - start);
}

u32 GetExtension(const char* chars, u32 length, char* out)
{
    const int dot = ExtensionDot(chars, length);
    // The dot is part of the result: "a.txt" gives ".txt", but a lone final dot, as in "a.", gives
    // nothing.
    if (dot < 0 || static_cast<u32>(dot) + 1 == length)
        return 0;
    return CopyOut(out, chars + dot, length - static_cast<u32>(dot));
}

u32 GetFileTitle(const char* chars, u32 length, char* out)
{
    const u32 start = static_cast<u32>(LastSeparator(chars, length) + 1);
    const int dot = ExtensionDot(chars, length);
    // Only the last extension goes: "d\a.tar.gz" gives "a.tar". The dot lies after the last
    // separator, so end is never below start.
    const u32 end = dot < 0 ? length : static_cast<u32>(dot);
    return CopyOut(out, chars + start, end - start);
}

void SetExtension(char* chars, u32& length, u32 capacity, const char* extension)
{
    // The last '.', '\' or '/' decides.
    int mark = -1;
    for (u32 i = length; i > 0; --i) {
        const char c = chars[i - 1];
        if (c == '.' || IsSeparator(c)) {
            mark = static_cast<int>(i - 1);
            break;
        }
    }
    const char* ext = extension;
    // The extension may come with or without its dot: "a.txt" becomes "a.dat" for both "dat" and
    // ".dat". Null removes the extension with its dot, whereas an empty string leaves "a.".
    const char* extBody = ext && ext[0] == '.' ? ext + 1 : ext;
    const char* extEnd = ext ? ext + std::strlen(ext) : nullptr;
    const char dot = '.';

    if (mark >= 0 && chars[mark] == '.') {
        if (!ext)
            Erase(chars, length, static_cast<u32>(mark), length);
        else
            Replace(chars, length, capacity, static_cast<u32>(mark) + 1, length, extBody, extEnd);
        return;
    }
    // No mark, or a separator last: append when there is something to append to.
    if (!ext || (mark < 0 && length == 0))
        return;
    if (ext[0] != '.')
        Insert(chars, length, capacity, length, &dot, &dot + 1);
    Insert(chars, length, capacity, length, ext, extEnd);
}

void NormalizePath(char* chars, u32& length)
{
    // 1 and 2: '/' becomes '\', ASCII letters are lowered, runs of '\' become one.
    u32 out = 0;
    // Rewrites in place, which works because out never passes i. Comparing with the last character
    // written also merges mixed runs such as "/\".
    for (u32 i = 0; i < length; ++i) {
        char c = chars[i];
        if (c == '/')
            c = '\\';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
        if (c == '\\' && out > 0 && chars[out - 1] == '\\')
            continue;
        chars[out++] = c;
    }
    // 3: trailing blanks.
    while (out > 0 && chars[out - 1] == ' ')
        --out;
    // 4: leading blanks and '\'.
    u32 start = 0;
    // Removes blanks and separators in any mixture, so "/a" loses its root and becomes "a", while
    // a trailing '\' is kept. In full, " C:/Data//A.txt " becomes "c:\data\a.txt".
    while (start < out && (chars[start] == ' ' || chars[start] == '\\'))
        ++start;
    if (start)
        std::memmove(chars, chars + start, out - start);
    length = out - start;
}

} // namespace zel::fixedstr
