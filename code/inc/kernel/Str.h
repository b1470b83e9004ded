// Null-safe C-string functions, formatting and number parsing. Every text argument
// may be null; where noted, null behaves as the empty text. Nothing here allocates.
#pragma once

#include <cstdarg>

#include "kernel/Types.h"

namespace zel {

u32 StrLen(const char* s);
bool StrIsEmpty(const char* s);
// Copies at most capacity - 1 characters and terminates. Null on bad arguments.
char* StrCopy(char* dst, u32 capacity, const char* src);
// As StrCopy, copying at most n characters; null also for n = 0.
char* StrCopyN(char* dst, u32 capacity, const char* src, u32 n);
// Appends what fits; null on bad arguments or when dst has no terminator in capacity.
char* StrCat(char* dst, u32 capacity, const char* src);
// Comparisons: null is empty. StrCmp compares unsigned bytes and gives -1, 0 or 1;
// StrICmp and StrIEqual fold ASCII letters only.
int StrCmp(const char* a, const char* b);
int StrICmp(const char* a, const char* b);
int StrNCmp(const char* a, const char* b, u32 n);
bool StrNEqual(const char* a, const char* b, u32 n);
bool StrIEqual(const char* a, const char* b);
// Null when text is null or empty or pattern is null.
const char* StrStr(const char* text, const char* pattern);
// Index of the first '.' at or after start; the length when there is none; -1 for a
// null text or a start outside [0, length).
int StrFindDot(const char* text, int start);
// Leading decimal number; 0 for null. Saturates at the int range.
int StrToInt(const char* s);
// Base-10 unsigned; 0 for null. A negative text wraps modulo 2^32, an over-long one
// gives 0xFFFFFFFF.
u32 StrToUInt(const char* s);
// "1", "true" or "yes" in any case.
bool StrToBool(const char* s);
// Hand-written single-precision parse; stops at the first character that does not fit.
float StrToFloat(const char* s);
// After one optional '-', only digits and at most one '.' (so "", "-" and "." count).
bool StrIsNumber(const char* s);
// '*' any run (also empty), '?' any one character, all else itself; case-sensitive.
bool WildcardMatch(const char* pattern, const char* text);
// In place: lower-case, then '/' becomes '\'.
void StrLowerBackslash(char* s, u32 count);

// Formats into size bytes, always terminated. Returns the characters written, or -1
// when the buffer or format is null, size is 0 or the text was cut.
int SPrintf(char* buffer, u32 size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int VSPrintf(char* buffer, u32 size, const char* format, va_list args);
// Formats into a 256-byte buffer: at most 255 characters, the last byte always 0.
void SPrintf256(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
// printf into one of 16 rotating static buffers of 1024 bytes (cut at 1023 characters);
// null for a null format. Main thread only; the result stays valid until 16 further
// calls, so pass it on at once or copy it.
const char* Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

constexpr u32 FORMAT_BUFFER_COUNT = 16;
constexpr u32 FORMAT_BUFFER_SIZE = 1024;

} // namespace zel
