/*
 * Turns text from files or memory buffers into tokens that point straight into that text, and
 * offers typed reads such as signed numbers, float vectors and braced blocks on top. Opening first
 * closes the old parse, then makes a source; sources form a stack through their next links, and
 * when the top one runs out ReadRawToken drops it and goes on in the one below. An error marks its
 * source, and reading then stops. Retired sources wait on a spare list with their data, so tokens
 * read from them stay valid until the source is reused. Source, macro and expansion records come
 * from pools shared by the whole program.
 */
#include "kernel/Lexan.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>

#include "LexanInternal.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/ReadBuffers.h"
#include "kernel/Str.h"

namespace zel {

// ---------------------------------------------------------------------------------
// Pools: chains of blocks from the global heap under the memory tag "Parser". Each
// block starts with {next block, first free byte}; records are carved one after
// another and returned records go to a free list that is used first.

namespace {

// Null when no registry exists; AddBlock then allocates without a push and pop.
MemoryTag* ParserTag()
{
    // Looked up once per registry; a registry built anew gets a new look-up.
    static MemoryTagRegistry* s_registry = nullptr;
    static MemoryTag* s_tag = nullptr;
    MemoryTagRegistry* registry = MemoryTagRegistry::Get();
    if (registry != s_registry) {
        s_registry = registry;
        s_tag = registry ? registry->GetTag("Parser") : nullptr;
    }
    return s_tag;
}

// Lies at the start of the memory it describes. The newest block heads the chain and is the one
// new records are carved from.
struct PoolBlock {
    PoolBlock* next;
    u8* freeByte;
};

// Records start 16-byte aligned after the block header.
constexpr u32 POOL_HEADER_BYTES = 16;
// A larger header would be overwritten by the first record, destroying next and freeByte.
static_assert(sizeof(PoolBlock) <= POOL_HEADER_BYTES);

// Rounds up to a multiple of 16: 1 gives 16, 16 stays 16, 17 gives 32.
constexpr u32 AlignUp(u32 n)
{
    return (n + 15u) & ~15u;
}

// Overlays the first bytes of a returned record, so the free list needs no memory of its own and
// whatever the record held there is lost.
struct FreeRecord {
    FreeRecord* next;
};

// Hands out records of one size. Free only makes a record reusable; memory goes back to the heap
// in Release alone.
class Pool {
public:
    // Allocates nothing yet. Rounding the record size keeps each record after the first aligned as
    // well.
    Pool(u32 recordSize, u32 blockSize) : m_recordSize(AlignUp(recordSize)), m_blockSize(blockSize) {}

    // The record is uninitialised and may hold leftovers of an earlier use. Null means the heap
    // refused a new block.
    void* Alloc()
    {
        if (m_free) {
            FreeRecord* r = m_free;
            m_free = r->next;
            return r;
        }
        // RoomLeft reads through m_blocks, so the null test must come first. When a new block
        // takes over, the unused tail of the old one is left until Release.
        if (!m_blocks || RoomLeft() < m_recordSize) {
            if (!AddBlock())
                return nullptr;
        }
        void* p = m_blocks->freeByte;
        m_blocks->freeByte += m_recordSize;
        return p;
    }

    // The record must come from this pool and be returned once; a second return would make the
    // list hand it out twice. The last one returned is the first reused.
    void Free(void* p)
    {
        if (!p)
            return;
        FreeRecord* r = static_cast<FreeRecord*>(p);
        r->next = m_free;
        m_free = r;
    }

    bool AddBlock()
    {
        MemoryTagRegistry* registry = MemoryTagRegistry::Get();
        MemoryTag* tag = ParserTag();
        if (tag)
            registry->Push(tag);
        // The nothrow form reports failure as null, which the test below relies on. The tag is
        // popped before that test, so the failure path also leaves the registry's pushes and pops
        // paired.
        void* mem = ::operator new(m_blockSize, std::nothrow);
        if (tag)
            registry->Pop();
        if (!mem) {
            ZEL_LOG_ERROR("LexanPools::AddBlock: out of memory for a %u-byte block", m_blockSize);
            return false;
        }
        PoolBlock* block = static_cast<PoolBlock*>(mem);
        block->next = m_blocks;
        block->freeByte = static_cast<u8*>(mem) + POOL_HEADER_BYTES;
        m_blocks = block;
        ++m_blockCount;
        return true;
    }

    // Invalidates every record of this pool. The free list has to be dropped too, because its
    // links lie inside the deleted blocks.
    void Release()
    {
        while (m_blocks) {
            PoolBlock* next = m_blocks->next;
            ::operator delete(m_blocks);
            m_blocks = next;
        }
        m_free = nullptr;
        m_blockCount = 0;
    }

    u32 GetBlockCount() const { return m_blockCount; }

private:
    // Needs at least one block, and measures the newest only.
    u32 RoomLeft() const
    {
        const u8* blockEnd = reinterpret_cast<const u8*>(m_blocks) + m_blockSize;
        return static_cast<u32>(blockEnd - m_blocks->freeByte);
    }

    u32 m_recordSize;
    u32 m_blockSize;
    PoolBlock* m_blocks = nullptr;
    FreeRecord* m_free = nullptr;
    u32 m_blockCount = 0;
};

Pool g_sourcePool(sizeof(LexSource), LEX_SOURCE_BLOCK);
Pool g_macroPool(sizeof(LexMacro), LEX_MACRO_BLOCK);
Pool g_expansionPool(LEX_EXPANSION_BUFFER, LEX_EXPANSION_BLOCK);

// A fresh block must hold at least one record, since Alloc carves from it without checking the
// room again.
static_assert(AlignUp(LEX_EXPANSION_BUFFER) + POOL_HEADER_BYTES <= LEX_EXPANSION_BLOCK);
static_assert(AlignUp(sizeof(LexMacro)) + POOL_HEADER_BYTES <= LEX_MACRO_BLOCK);

} // namespace

namespace lexpool {

// Pool memory is raw, so the constructor has to be run in place; null from the pool is passed on.
LexSource* AllocSource()
{
    void* p = g_sourcePool.Alloc();
    return p ? new (p) LexSource() : nullptr;
}

// The destructor must run before the record goes back, because Free overwrites its first bytes
// with the list link.
void FreeSource(LexSource* src)
{
    if (src) {
        src->~LexSource();
        g_sourcePool.Free(src);
    }
}

// No constructor runs here, so the caller has to set the fields before reading them.
LexMacro* AllocMacro()
{
    return static_cast<LexMacro*>(g_macroPool.Alloc());
}

void FreeMacro(LexMacro* macro)
{
    g_macroPool.Free(macro);
}

// The characters and the count of used bytes behind them (see RetireSource) are uninitialised; the
// caller sets them up.
char* AllocExpansion()
{
    return static_cast<char*>(g_expansionPool.Alloc());
}

void FreeExpansion(char* buffer)
{
    g_expansionPool.Free(buffer);
}

} // namespace lexpool

// Gives each empty pool its first block, so calling it again adds nothing. A failure in one pool
// does not keep the others from being tried. Alloc also adds blocks on demand.
bool LexanPools::Create()
{
    bool ok = true;
    if (g_sourcePool.GetBlockCount() == 0)
        ok &= g_sourcePool.AddBlock();
    if (g_macroPool.GetBlockCount() == 0)
        ok &= g_macroPool.AddBlock();
    if (g_expansionPool.GetBlockCount() == 0)
        ok &= g_expansionPool.AddBlock();
    return ok;
}

// Pulls the memory from under every source, macro and expansion buffer, so each Lexan must be
// closed before this. A later Close would put stale pointers on the free lists.
void LexanPools::Free()
{
    g_sourcePool.Release();
    g_macroPool.Release();
    g_expansionPool.Release();
}

u32 LexanPools::GetSourceBlockCount()
{
    return g_sourcePool.GetBlockCount();
}

u32 LexanPools::GetMacroBlockCount()
{
    return g_macroPool.GetBlockCount();
}

u32 LexanPools::GetExpansionBlockCount()
{
    return g_expansionPool.GetBlockCount();
}

// ---------------------------------------------------------------------------------
// Character classes and the punctuation table.

namespace {

// These range tests do not depend on the locale, and a byte above 127 simply matches none of them.
inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
inline bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool IsOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}
inline bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// The characters that LexanFlags::PathNames adds to names.
inline bool IsPathChar(char c)
{
    return c == '.' || c == '/' || c == '\\';
}
// Expects a character that passed IsHexDigit; anything else gives a meaningless value. 'F' gives 5
// + 10 = 15.
inline int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// Tried in this order; the first match wins.
constexpr const char* PUNCTUATION[] = {
    ">>=", "<<=", "+=", "-=", "*=", "/=", "%=", "++", "--", "&=", "|=", "^=", ">>", "<<", "==",
    "!=",  "&&",  "||", ">=", "<=", "=",  "+",  "-",  "*",  "/",  "%",  "&",  "|",  "^",  "~",
    "!",   ">",   "<",  "{",  "}",  "(",  ")",  "[",  "]",  ";",  ":",  "#",  ",",  "$",
};

// The length of the punctuation at p, or 0.
u32 MatchPunctuation(const char* p, const char* end)
{
    const u32 left = static_cast<u32>(end - p);
    // Longer punctuation goes first: ">>=" is found at length 3 before ">>" or ">" gets a chance,
    // so the table's order matters only within one length.
    for (u32 want = 3; want >= 1; --want) {
        // Keeps memcmp inside the text, which need not end in a zero.
        if (left < want)
            continue;
        for (const char* punct : PUNCTUATION) {
            if (std::strlen(punct) == want && std::memcmp(punct, p, want) == 0)
                return want;
        }
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------
// LexToken

bool LexToken::IsChar(char c) const
{
    // Only punctuation: a quoted "{", "#" or "$" is text, never structure.
    return kind == LexTokenKind::Punctuation && textEnd - textStart == 1 && *textStart == c;
}

// Compares the text and ignores the kind: a quoted "if" equals the name if, because string tokens
// do not include their quotes.
bool LexToken::Equals(const char* text) const
{
    const u32 n = StrLen(text);
    if (n != Length())
        return false;
    return n == 0 || std::memcmp(textStart, text, n) == 0;
}

// Relies on ReadNumber having checked the form of the text and left the suffix out of it. Fills
// both the integer and the float value, so either getter can be called first, and sets ValuesReady
// so the work is done once.
void LexToken::ParseNumber()
{
    const char* p = textStart;
    const char* end = textEnd;
    if (numberFlags & LexNumberFlags::Float) {
        // "12.5e1" runs as 12, then 12 + 5 * 0.1 = 12.5, then times 10 for the exponent, giving
        // 125.
        float value = 0.0f;
        while (p < end && IsDigit(*p))
            value = value * 10.0f + static_cast<float>(*p++ - '0');
        if (p < end && *p == '.') {
            ++p;
            float weight = 0.1f;
            while (p < end && IsDigit(*p)) {
                value += static_cast<float>(*p++ - '0') * weight;
                weight *= 0.1f;
            }
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            bool negative = false;
            if (p < end && (*p == '-' || *p == '+'))
                negative = *p++ == '-';
            u32 n = 0;
            while (p < end && IsDigit(*p)) {
                // Digits stop counting once n reaches 100000, so n stays below 1000000 and cannot
                // wrap however long the exponent is.
                if (n < 100000)
                    n = n * 10 + static_cast<u32>(*p - '0');
                ++p;
            }
            // Repeated multiplication; once the power is infinite further steps change nothing.
            float power = 1.0f;
            for (u32 i = 0; i < n && !std::isinf(power); ++i)
                power *= 10.0f;
            // A negative exponent divides: "5e-1" is 5 / 10 = 0.5. With an infinite power a
            // nonzero value becomes 0.
            value = negative ? value / power : value * power;
        }
        floatValue = value;
        // Truncated toward zero; out-of-range magnitudes saturate.
        if (std::isnan(value))
            intValue = 0;
        else if (value >= 2147483648.0f)
            intValue = 0x7FFFFFFF;
        else if (value <= -2147483648.0f)
            intValue = static_cast<i32>(0x80000000u);
        else
            intValue = static_cast<i32>(value);
    } else {
        // Unsigned, so too large a number wraps modulo 2^32 with defined behaviour. "4294967295"
        // gives intValue -1, while floatValue stays positive.
        u32 value = 0;
        if (numberFlags & LexNumberFlags::Hex) {
            // Steps over the "0x" that ReadNumber made sure of.
            p += 2;
            while (p < end && IsHexDigit(*p))
                value = value * 16u + static_cast<u32>(HexValue(*p++));
        } else {
            // "017" gives 0, 1, then 1 * 8 + 7 = 15. IsDigit is enough for octal because
            // ReadNumber refuses 8 and 9 there.
            const u32 base = (numberFlags & LexNumberFlags::Octal) ? 8u : 10u;
            while (p < end && IsDigit(*p))
                value = value * base + static_cast<u32>(*p++ - '0');
        }
        intValue = static_cast<i32>(value);
        floatValue = static_cast<float>(value);
    }
    numberFlags |= LexNumberFlags::ValuesReady;
}

// Not a number gives 0, which looks the same as a real zero; check kind where that matters.
int LexToken::GetInt()
{
    if (kind != LexTokenKind::Number)
        return 0;
    if (!(numberFlags & LexNumberFlags::ValuesReady))
        ParseNumber();
    return intValue;
}

float LexToken::GetFloat()
{
    if (kind != LexTokenKind::Number)
        return 0.0f;
    if (!(numberFlags & LexNumberFlags::ValuesReady))
        ParseNumber();
    return floatValue;
}

// Converts a copy, since a const token cannot store the result; the work is repeated on each call
// unless the values were ready before.
int LexToken::GetInt() const
{
    LexToken copy = *this;
    return copy.GetInt();
}

float LexToken::GetFloat() const
{
    LexToken copy = *this;
    return copy.GetFloat();
}

// One more than the number of dots: "1.2.3" has 3 parts. Empty parts count as well, so "1..2" also
// has 3.
u32 LexToken::GetDottedPartCount() const
{
    if (kind != LexTokenKind::DottedInteger)
        return 0;
    u32 parts = 1;
    for (const char* p = textStart; p < textEnd; ++p)
        if (*p == '.')
            ++parts;
    return parts;
}

// Parts count from 0: in "1.20.3" part 1 is 20. A part past the end gives 0, so only
// GetDottedPartCount can tell it from a real 0.
u32 LexToken::GetDottedPart(u32 n) const
{
    if (kind != LexTokenKind::DottedInteger)
        return 0;
    const char* p = textStart;
    for (u32 part = 0; part < n; ++part) {
        while (p < textEnd && *p != '.')
            ++p;
        if (p >= textEnd)
            return 0;
        ++p;
    }
    u32 value = 0;
    while (p < textEnd && IsDigit(*p))
        value = value * 10u + static_cast<u32>(*p++ - '0');
    return value;
}

// Writes up to LEX_MAX_UNESCAPED characters and no terminating zero; the result is the length. A
// malformed escape ends the copy, and what was written before it is kept.
u32 LexToken::CopyUnescaped(char* out) const
{
    u32 written = 0;
    const char* p = textStart;
    const char* end = textEnd;
    while (p < end && written < LEX_MAX_UNESCAPED) {
        if (*p != '\\') {
            out[written++] = *p++;
            continue;
        }
        // A lone backslash at the end has nothing to escape.
        if (end - p < 2)
            break;
        const char e = p[1];
        char c;
        switch (e) {
        case '"':
        case '\'':
        case '?':
        case '\\': c = e; break;
        case 'a': c = 7; break;
        case 'b': c = 8; break;
        case 'f': c = 12; break;
        case 'n': c = 10; break;
        case 'r': c = 13; break;
        case 't': c = 9; break;
        case 'v': c = 11; break;
        case 'x':
            // Needs exactly two hex digits: \x41 gives 4 * 16 + 1 = 65, an 'A'. Further digits are
            // ordinary text.
            if (end - p < 4 || !IsHexDigit(p[2]) || !IsHexDigit(p[3]))
                return written;
            out[written++] = static_cast<char>(HexValue(p[2]) * 16 + HexValue(p[3]));
            p += 4;
            continue;
        default:
            // Octal escapes need all three digits: \101 gives 64 + 0 + 1 = 65. A shorter one stops
            // the copy.
            if (end - p < 4 || !IsOctalDigit(p[1]) || !IsOctalDigit(p[2]) || !IsOctalDigit(p[3]))
                return written;
            out[written++] = static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
            p += 4;
            continue;
        }
        out[written++] = c;
        p += 2;
    }
    return written;
}

// ---------------------------------------------------------------------------------
// Error reports

void Lexan::ReportV(u32 level, const char* format, va_list args)
{
    // Without a source there is no name or line to report, so the message is dropped.
    if (!m_source)
        return;
    char message[LEX_MAX_MESSAGE + 1];
    VSPrintf(message, sizeof(message), format, args);
    char line[LEX_REPORT_SIZE];
    // Cut, never overrun: the line buffer bounds the whole report.
    SPrintf(line, sizeof(line), "%s(%d)Parser: %s", m_source->name.CStr(), m_source->line, message);
    Log::Write(level, __FILE__, __LINE__, "%s", line);
    // This flag is what ends a parse: ReadRawToken refuses to read from a marked source. Warnings
    // leave it alone, so reading goes on.
    if (level == LOG_ERROR)
        m_source->error = true;
}

void Lexan::Error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ReportV(LOG_ERROR, format, args);
    va_end(args);
}

void Lexan::Warning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ReportV(LOG_WARNING, format, args);
    va_end(args);
}

const char* Lexan::GetSourceName() const
{
    return m_source ? m_source->name.CStr() : "";
}

int Lexan::GetLine() const
{
    return m_source ? m_source->line : 0;
}

// Looks through the whole stack, from the current source down to the first one opened.
// ReadRawToken does not retire a source with an error, so the flag stays in reach.
bool Lexan::HasError() const
{
    for (const LexSource* s = m_source; s; s = s->next)
        if (s->error)
            return true;
    return false;
}

// ---------------------------------------------------------------------------------
// Sources

LexSource* Lexan::TakeSource()
{
    // A reused source still holds its old values, which is why the fields are reset below.
    LexSource* src = m_spare;
    if (src) {
        m_spare = src->next;
    } else {
        src = lexpool::AllocSource();
        if (!src)
            return nullptr;
    }
    // File data stays with a spare source until it is reloaded: give it back now.
    if (src->owned) {
        // Tokens read from the earlier file point into this data and are invalid from here on.
        ReadBuffers::Release(src->owned);
        src->owned = nullptr;
    }
    src->start = src->pos = src->end = nullptr;
    src->error = false;
    src->name.Clear();
    src->line = 1;
    src->flags = m_flags;
    src->next = nullptr;
    src->pushed = LexToken();
    src->expansionBytes = 0;
    src->isInclude = false;
    return src;
}

// Gives back what the source had taken and moves it to the spare list. The caller must already
// have unlinked it from m_source, because next is overwritten. File data is kept on purpose.
void Lexan::RetireSource(LexSource* src)
{
    if (src->expansionBytes && m_expansion) {
        u32 used;
        // The count of used bytes is stored right behind the LEX_MAX_EXPANSION characters; memcpy
        // reads it whatever the alignment there. If 300 bytes are used and this source took 120,
        // 180 remain, so the room is given back in stack order.
        std::memcpy(&used, m_expansion + LEX_MAX_EXPANSION, sizeof(used));
        used -= src->expansionBytes;
        std::memcpy(m_expansion + LEX_MAX_EXPANSION, &used, sizeof(used));
        src->expansionBytes = 0;
    }
    if (src->isInclude && m_includeDepth > 0)
        --m_includeDepth;
    src->isInclude = false;
    src->next = m_spare;
    m_spare = src;
}

// On success the source owns the data, to be returned through ReadBuffers::Release. On failure it
// is left unchanged.
bool Lexan::LoadSourceFile(LexSource* src, const char* fileName)
{
    void* data = nullptr;
    u32 size = 0;
    if (!FileServer::Get()->ReadFile(fileName, &data, &size, nullptr, m_access))
        return false;
    src->owned = data;
    src->start = static_cast<const char*>(data);
    src->pos = src->start;
    src->end = src->start + size;
    src->name = fileName;
    return true;
}

bool Lexan::OpenFile(const char* fileName, u32 flags)
{
    return OpenFile(fileName, flags, FILE_ACCESS_DATA);
}

bool Lexan::OpenFile(const char* fileName, u32 flags, FileAccess access)
{
    // Comes before the checks, so even a failed open ends the previous parse.
    Close();
    if (StrIsEmpty(fileName))
        return false;
    // Must be set before TakeSource, which copies the flags into the source.
    m_flags = flags;
    m_access = access;
    LexSource* src = TakeSource();
    if (!src)
        return false;
    if (!LoadSourceFile(src, fileName)) {
        // Not yet part of the stack, the source would be lost; on the spare list Close finds it
        // and returns it to the pool.
        src->next = m_spare;
        m_spare = src;
        Close();
        return false;
    }
    m_source = src;
    ResetPreprocessor();
    return true;
}

// The text is not copied, so it must outlive the parse and its tokens. It needs no terminating
// zero. Since owned stays null, Close does not release it.
bool Lexan::OpenBuffer(const char* text, u32 length, const char* name, u32 flags)
{
    Close();
    if (!text || length == 0 || !name)
        return false;
    m_flags = flags;
    m_access = FILE_ACCESS_DATA;
    LexSource* src = TakeSource();
    if (!src)
        return false;
    src->start = src->pos = text;
    src->end = text + length;
    src->name = name;
    m_source = src;
    ResetPreprocessor();
    return true;
}

// Frees both source lists, the macros and the expansion buffer, and can be called again without
// effect. Tokens that point into file data or expansions are invalid afterwards.
void Lexan::Close()
{
    auto drop = [](LexSource* list) {
        while (list) {
            // Read before FreeSource, which reuses the record's memory for the free list.
            LexSource* next = list->next;
            if (list->owned)
                ReadBuffers::Release(list->owned);
            list->owned = nullptr;
            lexpool::FreeSource(list);
            list = next;
        }
    };
    drop(m_source);
    drop(m_spare);
    m_source = nullptr;
    m_spare = nullptr;
    FreeMacros();
    if (m_expansion) {
        lexpool::FreeExpansion(m_expansion);
        m_expansion = nullptr;
    }
    m_includeDepth = 0;
    m_depth = 0;
    m_takenMask = m_activeMask = ~0ull;
}

// ---------------------------------------------------------------------------------
// The scanner

bool Lexan::ReadSourceToken(LexSource* src, LexToken& token)
{
    // A token given back comes first. UnreadToken took its line breaks off the line count, so they
    // are added again here.
    if (src->pushed.kind != LexTokenKind::None) {
        token = src->pushed;
        src->line += token.lineBreaks;
        src->pushed = LexToken();
        return true;
    }

    const i32 startLine = src->line;
    const char* p = src->pos;
    const char* end = src->end;
    for (;;) {
        if (p >= end) {
            src->pos = end;
            return false;
        }
        const u8 c = static_cast<u8>(*p);
        // Control characters count as blanks, but a zero byte does not and ends as invalid
        // punctuation. The unsigned type keeps bytes above 127 from being taken for blanks.
        if (c >= 1 && c <= 32) {
            if (c == '\n')
                ++src->line;
            ++p;
            continue;
        }
        if (c == '\\' && end - p > 3) {
            // A line splice: the directive or macro continues on the next line.
            if (p[1] == '\r' && p[2] == '\n') {
                // The line feed is skipped without raising src->line, so the next token has no
                // line break and ReadRawTokenOnLine still accepts it.
                p += 3;
                continue;
            }
            if (p[1] == '\n') {
                p += 2;
                continue;
            }
        }
        if (c == '/' && end - p >= 2 && p[1] == '/') {
            // Stops at the line feed instead of passing it, so that the blank test above counts
            // the line.
            while (p < end && *p != '\n')
                ++p;
            continue;
        }
        if (c == '/' && end - p >= 2 && p[1] == '*') {
            p += 2;
            for (;;) {
                if (end - p < 2) {
                    // The rest of the text is used up. This is a warning, so ReadRawToken treats
                    // it as the end of the source and goes on in the one below.
                    src->pos = end;
                    Warning("incomplete comments");
                    return false;
                }
                if (*p == '\n') {
                    ++src->line;
                } else if (p[0] == '/' && p[1] == '/') {
                    src->pos = p;
                    Warning("nested comments");
                } else if (p[0] == '*' && p[1] == '/') {
                    p += 2;
                    break;
                }
                ++p;
            }
            continue;
        }
        break;
    }

    src->pos = p;
    token = LexToken();
    token.line = src->line;
    token.lineBreaks = src->line - startLine;

    const char c = *p;
    const bool pathNames = (src->flags & LexanFlags::PathNames) != 0;
    // Tested before names, so ".5" is a number even with PathNames, while "./x" becomes a name.
    if (IsDigit(c) || (c == '.' && end - p >= 2 && IsDigit(p[1])))
        return ReadNumber(src, token);
    // With PathNames "a/b.txt" is one name. Comments are looked for only in front of a token, so
    // "a//b" also stays one name.
    if (IsLetter(c) || c == '_' || (pathNames && IsPathChar(c))) {
        const char* q = p + 1;
        while (q < end && (IsLetter(*q) || IsDigit(*q) || *q == '_' || (pathNames && IsPathChar(*q))))
            ++q;
        token.kind = LexTokenKind::Name;
        token.textStart = p;
        token.textEnd = q;
        src->pos = q;
        return true;
    }
    if (c == '"' || c == '\'')
        return ReadLiteral(src, token);
    const u32 n = MatchPunctuation(p, end);
    if (n == 0) {
        Error("invalid punctuation '%c'", c);
        return false;
    }
    token.kind = LexTokenKind::Punctuation;
    token.textStart = p;
    token.textEnd = p + n;
    src->pos = p + n;
    return true;
}

// The token's text lies between the quotes with its escapes undecoded, so nothing is copied;
// CopyUnescaped decodes it when needed.
bool Lexan::ReadLiteral(LexSource* src, LexToken& token)
{
    const char quote = *src->pos;
    const char* p = src->pos + 1;
    const char* end = src->end;
    const bool raw = (src->flags & LexanFlags::RawStrings) != 0;
    token.textStart = p;
    for (;;) {
        if (p >= end) {
            src->pos = end;
            return false;
        }
        if (*p == '\\' && !raw) {
            // Takes the escaped character along, so \" does not end the literal. This may step one
            // past the end, which the >= test above catches.
            p += 2;
            continue;
        }
        if (*p == '\n') {
            src->pos = p;
            Error("new line in string");
            return false;
        }
        if (*p == quote)
            break;
        ++p;
    }
    token.textEnd = p;
    src->pos = p + 1;
    if (quote == '"') {
        token.kind = LexTokenKind::String;
        return true;
    }
    // Counts the characters as written, before any escape is decoded.
    if (token.textEnd - token.textStart != 1) {
        Error("literal is not one character long");
        return false;
    }
    token.kind = LexTokenKind::Char;
    return true;
}

// Expects a digit, or a dot followed by one, at src->pos. It finds the end and sets the flags; the
// values are worked out later by ParseNumber.
bool Lexan::ReadNumber(LexSource* src, LexToken& token)
{
    const char* start = src->pos;
    const char* p = start;
    const char* end = src->end;
    token.kind = LexTokenKind::Number;
    token.textStart = start;
    bool isFloat = false;

    if (p[0] == '0' && end - p >= 2 && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        if (p >= end || !IsHexDigit(*p)) {
            src->pos = p;
            Error("incomplete hex number or invalid char");
            return false;
        }
        while (p < end && IsHexDigit(*p))
            ++p;
        token.numberFlags = LexNumberFlags::Integer | LexNumberFlags::Hex;
    } else {
        const bool leadingZero = *p == '0';
        bool digit89 = false;
        u32 dots = 0;
        // Digits and dots are taken together, and the number of dots then decides: none is an
        // integer, unless an exponent follows, one is a float, and two or more a dotted integer.
        while (p < end && (IsDigit(*p) || *p == '.')) {
            if (*p == '.')
                ++dots;
            else if (*p == '8' || *p == '9')
                digit89 = true;
            ++p;
        }
        if (dots == 1 || (dots == 0 && p < end && (*p == 'e' || *p == 'E'))) {
            isFloat = true;
            token.numberFlags = LexNumberFlags::Float | LexNumberFlags::Decimal;
            if (p < end && (*p == 'e' || *p == 'E')) {
                ++p;
                if (p < end && (*p == '+' || *p == '-'))
                    ++p;
                if (p >= end) {
                    src->pos = end;
                    Error("expected exponent value");
                    return false;
                }
                if (!IsDigit(*p)) {
                    src->pos = p;
                    Error("expected exponent value, found '%c'", *p);
                    return false;
                }
                while (p < end && IsDigit(*p))
                    ++p;
            }
        } else if (dots >= 2) {
            src->pos = p;
            if (!(src->flags & LexanFlags::DottedIntegers)) {
                Error("invalid number");
                return false;
            }
            if (!IsDigit(*start)) {
                Error("invalid doted integer token");
                return false;
            }
            token.kind = LexTokenKind::DottedInteger;
            token.textEnd = p;
            return true;
        } else if (leadingZero) {
            // "089" is refused, but "08.5" and "09e1" were already taken as floats above, where a
            // leading zero means nothing.
            if (digit89) {
                src->pos = p;
                Error("illegal digit for octal");
                return false;
            }
            token.numberFlags = LexNumberFlags::Integer | LexNumberFlags::Octal;
        } else {
            token.numberFlags = LexNumberFlags::Integer | LexNumberFlags::Decimal;
        }
    }

    // Set before the suffix is read, so ParseNumber sees digits only.
    token.textEnd = p;
    // Suffixes, only when something other than a blank follows the digits.
    if (p < end && static_cast<u8>(*p) > 32) {
        if (!isFloat) {
            u32 taken = 0;
            while (p < end && IsLetter(*p)) {
                // Two letters at most: "10UL" passes, and a third letter is an error.
                if (taken < 2 && (*p == 'l' || *p == 'L')) {
                    token.numberFlags |= LexNumberFlags::Long;
                } else if (taken < 2 && (*p == 'u' || *p == 'U')) {
                    token.numberFlags |= LexNumberFlags::Unsigned;
                } else {
                    src->pos = p;
                    Error("bad suffix `%c` for integer number", *p);
                    return false;
                }
                ++taken;
                ++p;
            }
        } else {
            if (*p == 'f' || *p == 'F') {
                ++p;
            } else if (*p == 'l' || *p == 'L') {
                token.numberFlags |= LexNumberFlags::LongDouble;
                ++p;
            } else {
                token.numberFlags |= LexNumberFlags::Double;
            }
            if (p < end && IsLetter(*p)) {
                src->pos = p;
                Error("bad suffix `%c` for float point number", *p);
                return false;
            }
        }
    }
    src->pos = p;
    return true;
}

// Reads from the top source and falls back to the one below when it runs out, until a token or an
// error turns up or no source is left.
bool Lexan::ReadRawToken(LexToken& token)
{
    bool crossed = false;
    for (;;) {
        LexSource* src = m_source;
        if (!src || src->error)
            return false;
        if (ReadSourceToken(src, token)) {
            // The first token after a finished source counts as standing on a new line, even if
            // nothing but blanks preceded it. Several sources ending at once add just one break.
            if (crossed)
                ++token.lineBreaks;
            return true;
        }
        // The last source is kept even when used up, so GetLine and GetSourceName still answer and
        // further reads fail again.
        if (src->error || !src->next)
            return false;
        // Must come before RetireSource, which overwrites src->next.
        m_source = src->next;
        RetireSource(src);
        crossed = true;
    }
}

bool Lexan::ReadRawTokenOnLine(LexToken& token)
{
    // A token of the next source always stands on a later line, so the read stays in
    // the current source: a directive at the very end of a file must not retire that
    // file before it runs (an include would otherwise never nest).
    LexSource* src = m_source;
    if (!src || src->error || !ReadSourceToken(src, token))
        return false;
    if (token.lineBreaks == 0)
        return true;
    // The token opens a later line, so it is kept for the next read.
    UnreadToken(token);
    return false;
}

void Lexan::UnreadToken(const LexToken& token)
{
    if (!m_source)
        return;
    m_source->pushed = token;
    m_source->line -= token.lineBreaks;
}

// ---------------------------------------------------------------------------------
// Client reads

bool Lexan::ReadTokenOnLine(LexToken& token)
{
    if (!ReadToken(token))
        return false;
    if (token.lineBreaks == 0)
        return true;
    // False can mean the end of the line or of the input; in the first case the token is still
    // there to read.
    UnreadToken(token);
    return false;
}

// The peeked token fills the one push-back slot until the next read.
bool Lexan::PeekToken(LexToken& token)
{
    if (!ReadToken(token))
        return false;
    UnreadToken(token);
    return true;
}

// Drops tokens until one starts a new line and gives that one back. If the next token already
// does, nothing is skipped. False means the input ended first.
bool Lexan::SkipLine()
{
    LexToken token;
    while (ReadToken(token)) {
        if (token.lineBreaks > 0) {
            UnreadToken(token);
            return true;
        }
    }
    return false;
}

// A number token with an optional sign token in front. False, with an error only when
// the input ends, when no number follows.
bool Lexan::ReadSignedNumber(LexToken& token, bool& negative, const char* failMessage)
{
    if (!ReadToken(token))
        return FailNoToken(failMessage);
    negative = false;
    // The sign is a token of its own, so "- 5" works too. "--5" does not, because "--" is matched
    // as one token.
    if (token.kind == LexTokenKind::Punctuation) {
        if (!token.IsChar('-') && !token.IsChar('+'))
            return false;
        negative = token.IsChar('-');
        if (!ReadToken(token))
            return FailNoToken(failMessage);
    }
    // Tokens read so far are not given back when this is false.
    return token.kind == LexTokenKind::Number;
}

// A float is accepted and truncated, so "2.7" gives 2. On failure out is unchanged.
bool Lexan::ExpectInt(int& out)
{
    LexToken token;
    bool negative = false;
    if (!ReadSignedNumber(token, negative, "failed to read expected integer"))
        return false;
    const int value = token.GetInt();
    // Negated as unsigned, because negating the smallest int would overflow. For "-2147483648" the
    // value is already 0x80000000, and 0 minus that is the same bits again.
    out = negative ? static_cast<int>(0u - static_cast<u32>(value)) : value;
    return true;
}

bool Lexan::ExpectFloat(float& out)
{
    LexToken token;
    bool negative = false;
    if (!ReadSignedNumber(token, negative, "failed to read expected float"))
        return false;
    const float value = token.GetFloat();
    out = negative ? -value : value;
    return true;
}

namespace {

// Reads one token that must be the single character c.
bool ExpectPunct(Lexan& lex, char c)
{
    LexToken token;
    if (!lex.ReadToken(token)) {
        // After an error the parse has ended: no second message.
        if (!lex.HasError())
            lex.Error("failed read expected token");
        return false;
    }
    // A different token is used up and gives false without a message.
    return token.IsChar(c);
}

} // namespace

// Expects numbers separated by blanks, as in "( 1 2 3 )"; a comma makes it fail. The values before
// a failure have already been written to out.
bool Lexan::ReadFloatVector(u32 count, float* out)
{
    if (!ExpectPunct(*this, '('))
        return false;
    for (u32 i = 0; i < count; ++i)
        if (!ExpectFloat(out[i]))
            return false;
    return ExpectPunct(*this, ')');
}

// Each row is a bracketed vector of 4, so out needs rows * 4 floats; row 1 fills out[4] to out[7].
bool Lexan::ReadFloatRows(u32 rows, float* out)
{
    if (!ExpectPunct(*this, '('))
        return false;
    for (u32 r = 0; r < rows; ++r)
        if (!ReadFloatVector(4, out + r * 4))
            return false;
    return ExpectPunct(*this, ')');
}

// Rebuilds a block from its tokens, so comments and the original spacing are lost while line
// breaks are kept. Mode 0 reads the opening brace itself and mode 1 leaves it to the loop; other
// modes expect the caller to have read it and write it anew.
bool Lexan::ReadBracedText(std::string& out, int mode)
{
    out.clear();
    int depth = 1;
    if (mode == 0) {
        LexToken token;
        if (!ReadToken(token))
            return FailNoToken("failed read expected token");
        if (!token.IsChar('{'))
            return false;
        out += "{ ";
    } else if (mode == 1) {
        // The opening brace is still to come and will raise the depth to 1 in the loop.
        depth = 0;
    } else {
        out += "{\r\n\t";
    }

    LexToken token;
    for (;;) {
        if (!ReadToken(token))
            return FailNoToken("missing closing brace");
        const bool open = token.IsChar('{');
        const bool close = token.IsChar('}');
        if (open)
            ++depth;
        else if (close)
            --depth;
        for (i32 i = 0; i < token.lineBreaks; ++i)
            out += "\r\n";
        if (token.lineBreaks > 0) {
            // The depth already includes this token. An opening brace belongs at the outer level,
            // so with depth 2 it gets 1 tab; a closing brace has already lowered it.
            const int tabs = open ? depth - 1 : depth;
            for (int i = 0; i < tabs; ++i)
                out += '\t';
        }
        if (token.kind == LexTokenKind::String) {
            // ReadLiteral left the quotes out of the text; without them the result could not be
            // scanned again as a string.
            out += '"';
            out.append(token.textStart, token.textEnd);
            out += '"';
        } else if (token.kind == LexTokenKind::Char) {
            out += '\'';
            out.append(token.textStart, token.textEnd);
            out += '\'';
        } else {
            out.append(token.textStart, token.textEnd);
        }
        out += ' ';
        // Testing close as well matters in mode 1, where the depth is 0 before the first brace.
        if (close && depth == 0)
            return true;
    }
}

// Takes characters directly from the current source, with no tokens and no move to the source
// below. An empty line gives true with an empty string; false means an error or the end of the
// text.
bool Lexan::ReadLine(std::string& out)
{
    out.clear();
    LexSource* src = m_source;
    if (!src || src->error || src->pos >= src->end)
        return false;
    const char* p = src->pos;
    while (p < src->end && *p != '\n') {
        // As a signed value, bytes above 127 are negative, so they turn into blanks along with
        // tabs and carriage returns.
        const signed char c = static_cast<signed char>(*p++);
        out += c < 32 ? ' ' : static_cast<char>(c);
    }
    // The last line may end without a line feed. Otherwise it is passed and counted here, since
    // the scanner will not see it.
    if (p < src->end) {
        ++p; // the line feed
        ++src->line;
    }
    src->pos = p;
    return true;
}

} // namespace zel
