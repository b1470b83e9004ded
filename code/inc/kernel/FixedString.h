// FixedString<N>: a string value with N characters of inline storage and no heap memory.
// Every operation that lengthens it cuts the result at N characters. Paths use N = 260
// (FixedPath) and get the path operations below.
#pragma once

#include "kernel/Types.h"

namespace zel {

// The non-template core that every FixedString<N> forwards to.
namespace fixedstr {
void Insert(char* chars, u32& length, u32 capacity, u32 pos, const char* first, const char* last);
void Erase(char* chars, u32& length, u32 first, u32 last);
void Replace(char* chars, u32& length, u32 capacity, u32 first, u32 last, const char* srcFirst, const char* srcLast);
int Compare(const char* chars, u32 length, u32 count, const char* text, u32 textLength);
bool EqualsCStr(const char* chars, u32 length, const char* text);
// Path operations on a character range. The Get* operations write their result to out,
// which has room for at least length characters, and return its length.
void AppendPath(char* chars, u32& length, u32 capacity, const char* component, u32 componentLength);
u32 GetDirectory(const char* chars, u32 length, char* out);          // returns the length
u32 GetFileName(const char* chars, u32 length, char* out);
u32 GetExtension(const char* chars, u32 length, char* out);
u32 GetFileTitle(const char* chars, u32 length, char* out);
void SetExtension(char* chars, u32& length, u32 capacity, const char* extension);
void NormalizePath(char* chars, u32& length);
} // namespace fixedstr

template <u32 N>
class FixedString {
public:
    static constexpr u32 Capacity = N;

    FixedString() = default;
    FixedString(const char* text) { Assign(text); }
    FixedString(const char* text, u32 n) { AssignN(text, n); }

    const char* CStr() const
    {
        const_cast<char*>(m_chars)[m_length] = 0;
        return m_chars;
    }
    const char* c_str() const { return CStr(); }
    u32 Length() const { return m_length; }
    bool IsEmpty() const { return m_length == 0; }
    char* Data() { return m_chars; }
    const char* Data() const { return m_chars; }
    char operator[](u32 i) const { return m_chars[i]; }
    char& operator[](u32 i) { return m_chars[i]; }

    void Clear() { m_length = 0; }
    void Assign(const char* text)
    {
        m_length = 0;
        Append(text);
    }
    void AssignN(const char* text, u32 n)
    {
        m_length = 0;
        AppendN(text, n);
    }
    void Append(const char* text)
    {
        if (text) {
            const char* end = text;
            while (*end)
                ++end;
            Insert(m_length, text, end);
        }
    }
    void AppendN(const char* text, u32 n)
    {
        if (text) {
            u32 len = 0;
            while (len < n && text[len])
                ++len;
            Insert(m_length, text, text + len);
        }
    }
    void AppendChar(char c) { InsertChar(m_length, c); }
    // Inserts [first, last) at pos (0..length); the source may lie inside this string.
    void Insert(u32 pos, const char* first, const char* last)
    {
        if (Overlaps(first)) {
            const FixedString copy = *this;
            fixedstr::Insert(m_chars, m_length, N, pos, copy.m_chars + (first - m_chars), copy.m_chars + (last - m_chars));
            return;
        }
        fixedstr::Insert(m_chars, m_length, N, pos, first, last);
    }
    void InsertChar(u32 pos, char c) { fixedstr::Insert(m_chars, m_length, N, pos, &c, &c + 1); }
    // Removes [first, last).
    void Erase(u32 first, u32 last) { fixedstr::Erase(m_chars, m_length, first, last); }
    // Replaces [first, last) by [srcFirst, srcLast); the source may lie inside this string.
    void Replace(u32 first, u32 last, const char* srcFirst, const char* srcLast)
    {
        if (Overlaps(srcFirst)) {
            const FixedString copy = *this;
            fixedstr::Replace(m_chars, m_length, N, first, last, copy.m_chars + (srcFirst - m_chars),
                              copy.m_chars + (srcLast - m_chars));
            return;
        }
        fixedstr::Replace(m_chars, m_length, N, first, last, srcFirst, srcLast);
    }
    // Cuts the string to n characters (no effect when it is shorter).
    void Truncate(u32 n)
    {
        if (n < m_length)
            m_length = n;
    }
    int Compare(u32 count, const char* text, u32 textLength) const
    {
        return fixedstr::Compare(m_chars, m_length, count, text, textLength);
    }
    bool EqualsCStr(const char* text) const { return fixedstr::EqualsCStr(m_chars, m_length, text); }

    FixedString& operator=(const char* text)
    {
        Assign(text);
        return *this;
    }
    FixedString& operator+=(const char* text)
    {
        Append(text);
        return *this;
    }

    // Path operations; the separators are '\' and '/'.
    void AppendPath(const char* component)
    {
        u32 len = 0;
        if (component)
            while (component[len])
                ++len;
        fixedstr::AppendPath(m_chars, m_length, N, component, len);
    }
    void AppendPathN(const char* component, u32 n) { fixedstr::AppendPath(m_chars, m_length, N, component, n); }
    FixedString GetDirectory() const { return Derived(&fixedstr::GetDirectory); }
    FixedString GetFileName() const { return Derived(&fixedstr::GetFileName); }
    FixedString GetExtension() const { return Derived(&fixedstr::GetExtension); }
    FixedString GetFileTitle() const { return Derived(&fixedstr::GetFileTitle); }
    void SetExtension(const char* extension) { fixedstr::SetExtension(m_chars, m_length, N, extension); }
    void NormalizePath() { fixedstr::NormalizePath(m_chars, m_length); }
    // The name's text followed by the suffix (".mdl"), cut at 260 characters: how the
    // sibling files of a resource are named.
    static FixedString<260> WithExtension(const char* name, const char* suffix)
    {
        FixedString<260> out(name);
        out.Append(suffix);
        return out;
    }
    FixedString GetNormalized() const
    {
        FixedString copy = *this;
        copy.NormalizePath();
        return copy;
    }

private:
    bool Overlaps(const char* p) const { return p >= m_chars && p <= m_chars + N; }

    FixedString Derived(u32 (*op)(const char*, u32, char*)) const
    {
        FixedString out;
        out.m_length = op(m_chars, m_length, out.m_chars);
        return out;
    }

    u32 m_length = 0;
    char m_chars[N + 1]; // no terminator while edited; CStr writes one

};

using FixedPath = FixedString<260>;
constexpr u32 MAX_PATH_LEN = 260;

} // namespace zel
