/*
 * Packs up to five vertex streams into one 32-bit code and converts between codes and readable
 * names. A layout is an index into LAYOUT_NAMES, and 0 means the stream is unused. Compose builds
 * the code, GetField and the stream loops take it apart, and FromName and GetName translate in
 * either direction. Descriptors come from the active table, a global pointer that is not owned
 * here.
 */
#include "rendersystem/VertexFormat.h"

#include <cstdio>
#include <cstring>

#include "kernel/Log.h"
#include "kernel/Str.h"
#include "rendersystem/VertexFormatTable.h"

namespace zel::rend {

namespace {

// Each stream has 5 bits; the step from 10 to 16 leaves bit 15 free for the flag Compose sets when
// more than one stream is used.
const u32 FIELD_SHIFT[5] = {0, 5, 10, 16, 21};
VertexFormatTable* g_activeTable = nullptr;

// The position is the layout's number inside the codes, so the order has to match the rows of
// LAYOUTS in VertexFormatTable.cpp.
const char* const LAYOUT_NAMES[BASIC_LAYOUT_COUNT] = {
    "UNUSE",    "X",         "XT1",       "XT2",      "XC",     "XCT1",    "XNpTn",  "XNpT1",
    "XNpT1Tn",  "XNpCT1",    "XNpApT1",   "XNpApT1Tn", "XNpApT2Tn", "XNpApCT1", "XNT1",   "XNT1I",
    "XNT1IW",   "XNAT1",     "XNAT1I",    "XNAT1IW",  "XNAT2",  "XNAT2I",  "XNAT2IW", "XI2",
    "XT1I2",    "XN",        "XNI",       "XNIW",     "C",      "R1",      "R1Fp",
};

// Index of a layout name compared exactly; -1 when there is none.
int FindLayout(const char* name, size_t length)
{
    for (u32 i = 0; i < BASIC_LAYOUT_COUNT; ++i)
        if (std::strlen(LAYOUT_NAMES[i]) == length && std::memcmp(LAYOUT_NAMES[i], name, length) == 0)
            return static_cast<int>(i);
    return -1;
}

} // namespace

u32 VertexFormat::Compose(u32 s0, u32 s1, u32 s2, u32 s3, u32 s4)
{
    const u32 fields[5] = {s0 & 31, s1 & 31, s2 & 31, s3 & 31, s4 & 31};
    u32 code = 0;
    int first = -1;
    int last = -1;
    for (u32 s = 0; s < 5; ++s) {
        code |= fields[s] << FIELD_SHIFT[s];
        if (fields[s] != 0) {
            if (first < 0)
                first = static_cast<int>(s);
            last = static_cast<int>(s);
        }
    }
    if (first < 0)
        return code;
    // The first used stream goes to bits 26-28, the last to bits 29-31. Layout 1 in stream 0 and
    // 28 in stream 1 give 0x381, plus 0x20000000 for the last stream and 0x8000 for the flag:
    // 0x20008381. A layout in stream 0 alone stays equal to its index.
    code |= static_cast<u32>(first) << 26 | static_cast<u32>(last) << 29;
    if (first != last)
        code |= 1u << 15;
    return code;
}

u32 VertexFormat::GetField(u32 code, u32 stream)
{
    return stream < 5 ? (code >> FIELD_SHIFT[stream]) & 31 : 0;
}

u32 VertexFormat::GetStreamCount(u32 code)
{
    u32 count = 0;
    for (u32 s = GetFirstStream(code); s <= GetLastStream(code) && s < 5; ++s)
        if (GetField(code, s) != 0)
            ++count;
    return count;
}

const VertexFormatDesc* VertexFormat::GetDesc(u32 code)
{
    return g_activeTable ? g_activeTable->GetDesc(code) : nullptr;
}

// Parts are split at underscores; a leading digit 0 to 4 picks the stream, otherwise the part
// takes the one after its predecessor. So X_2C puts X in stream 0 and C in stream 2. Unknown
// names, more than five parts or a stream past 4 give 0, which is also the code of UNUSE.
u32 VertexFormat::FromName(const char* name)
{
    if (!name)
        return 0;
    const bool leadingStream = name[0] >= '1' && name[0] <= '5';
    if (!std::strchr(name, '_') && !leadingStream) {
        const char* rest = name[0] == '0' ? name + 1 : name;
        const int index = FindLayout(rest, std::strlen(rest));
        return index < 0 ? 0 : static_cast<u32>(index);
    }
    u32 layouts[5] = {};
    u32 stream = 0;
    u32 parts = 0;
    const char* part = name;
    for (;;) {
        const char* end = std::strchr(part, '_');
        size_t length = end ? static_cast<size_t>(end - part) : std::strlen(part);
        if (++parts > 5)
            return 0;
        if (length > 0 && part[0] >= '0' && part[0] <= '4') {
            stream = static_cast<u32>(part[0] - '0');
            ++part;
            --length;
        }
        const int index = FindLayout(part, length);
        if (index < 0 || stream > 4)
            return 0;
        layouts[stream] = static_cast<u32>(index);
        ++stream;
        if (!end)
            break;
        part = end + 1;
    }
    return Compose(layouts[0], layouts[1], layouts[2], layouts[3], layouts[4]);
}

const char* VertexFormat::GetLayoutName(u32 index)
{
    return index < BASIC_LAYOUT_COUNT ? LAYOUT_NAMES[index] : nullptr;
}

const char* VertexFormat::GetName(u32 code)
{
    if (IsBasic(code)) {
        const char* name = GetLayoutName(code);
        return name ? name : "?";
    }
    char text[128] = {};
    size_t used = 0;
    // A gap between used streams is printed as well, as in 0X_1UNUSE_2C, which FromName turns back
    // into the same code.
    for (u32 s = GetFirstStream(code); s <= GetLastStream(code) && s < 5; ++s) {
        const char* layout = GetLayoutName(GetField(code, s));
        const int n = std::snprintf(text + used, sizeof(text) - used, "%s%u%s", used ? "_" : "", s,
                                    layout ? layout : "?");
        if (n < 0 || static_cast<size_t>(n) >= sizeof(text) - used)
            break;
        used += static_cast<size_t>(n);
    }
    return zel::Format("%s", text);
}

void VertexFormat::SetActiveTable(VertexFormatTable* table)
{
    g_activeTable = table;
}

VertexFormatTable* VertexFormat::GetActiveTable()
{
    return g_activeTable;
}

} // namespace zel::rend
