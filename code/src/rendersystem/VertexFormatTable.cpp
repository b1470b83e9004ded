/*
 * Turns vertex format codes into element lists and device declarations, and caches their
 * descriptors. BuildElements walks the streams of a code and lets AppendStream expand each layout
 * row. Basic codes index m_basic directly, with declarations made by CreateBasicDecls; other codes
 * are built at first request by MakeExtended and found again through the sorted pointer array.
 * Descriptor addresses do not change during the table's life, so callers may keep them that long.
 */
#include "rendersystem/VertexFormatTable.h"

#include <algorithm>

#include "kernel/Log.h"
#include "platform/gfx/GfxVertexDecl.h"
#include "rendersystem/Device.h"

namespace zel::rend {

namespace {

using namespace gfx;

// Element code: declaration usage in bits 0-3, declaration type in bits 4-8.
constexpr u16 E(u32 usage, u32 type)
{
    return static_cast<u16>(usage | type << 4);
}
// Both markers lie above the 9 bits an element code can take, so no pair of usage and type equals
// them.
constexpr u16 END = 0x0600;
constexpr u16 STEP_BACK = 0x0400;

constexpr u16 POS = E(DECLUSAGE_POSITION, DECLTYPE_FLOAT3);
constexpr u16 T2 = E(DECLUSAGE_TEXCOORD, DECLTYPE_FLOAT2);
constexpr u16 T3 = E(DECLUSAGE_TEXCOORD, DECLTYPE_FLOAT3);
constexpr u16 TN = E(DECLUSAGE_TEXCOORD, DECLTYPE_SHORT2N);
constexpr u16 T4N = E(DECLUSAGE_TEXCOORD, DECLTYPE_SHORT4N);
constexpr u16 COL = E(DECLUSAGE_COLOR, DECLTYPE_D3DCOLOR);
constexpr u16 NP = E(DECLUSAGE_NORMAL, DECLTYPE_UBYTE4N);
constexpr u16 AP = E(DECLUSAGE_TANGENT, DECLTYPE_UBYTE4N);
constexpr u16 N = E(DECLUSAGE_NORMAL, DECLTYPE_SHORT4N);
constexpr u16 A = E(DECLUSAGE_TANGENT, DECLTYPE_SHORT4N);
constexpr u16 I = E(DECLUSAGE_BLENDINDICES, DECLTYPE_UBYTE4);
constexpr u16 W = E(DECLUSAGE_BLENDWEIGHT, DECLTYPE_SHORT4N);
constexpr u16 I2 = E(DECLUSAGE_BLENDINDICES, DECLTYPE_SHORT2);

// Rows are indexed by layout number and run parallel to LAYOUT_NAMES in VertexFormat.cpp. The
// order of elements sets their byte offsets, so a change here changes the vertex data that is
// expected.
const u16 LAYOUTS[BASIC_LAYOUT_COUNT][16] = {
    {END},
    {POS, END},
    {POS, T2, END},
    {POS, T2, T2, END},
    {POS, COL, END},
    {POS, COL, T2, END},
    {POS, NP, TN, END},
    {POS, NP, T2, END},
    {POS, NP, T2, TN, END},
    {POS, NP, COL, T2, END},
    {POS, NP, AP, T2, END},
    {POS, NP, AP, T2, TN, END},
    {POS, NP, AP, T2, TN, T2, END},
    {POS, NP, AP, COL, T2, END},
    {POS, N, T2, END},
    {POS, N, T2, I, END},
    {POS, N, T2, I, W, END},
    {POS, N, A, T2, END},
    {POS, N, A, T2, I, END},
    {POS, N, A, T2, I, W, END},
    {POS, N, A, T2, T2, END},
    {POS, N, A, T2, T2, I, END},
    {POS, N, A, T2, T2, I, W, END},
    {POS, I2, END},
    {POS, T2, I2, END},
    {POS, N, END},
    {POS, N, I, END},
    {POS, N, I, W, END},
    {COL, END},
    {T3, END},
    {T3, T4N, END},
};

// Appends the elements of layout in stream; returns the stream's vertex size.
u32 AppendStream(u32 layout, u32 stream, u32& texCounter, VertexElement* out, u32& count)
{
    u32 offset = 0;
    u32 previousSize = 0;
    // For {POS, N, T2} the offsets are 0, 12 and 20, and the size is 28.
    for (u32 i = 0; i < 16 && LAYOUTS[layout][i] != END; ++i) {
        const u16 element = LAYOUTS[layout][i];
        if (element == STEP_BACK) {
            offset -= std::min(offset, previousSize);
            continue;
        }
        const u32 usage = element & 15;
        const u32 type = (element >> 4) & 31;
        // A full output drops the element, but its size still counts, so the returned size remains
        // that of the whole layout.
        if (count < MAX_DECL_ELEMENTS) {
            VertexElement& e = out[count++];
            e.stream = static_cast<u16>(stream);
            e.offset = static_cast<u16>(offset);
            e.type = static_cast<u8>(type);
            e.method = 0;
            e.usage = static_cast<u8>(usage);
            // The texcoord counter runs on across streams: with T2 in stream 0 and T3 in stream 1,
            // these get index 0 and 1. Other usages take index 0.
            e.usageIndex = static_cast<u8>(usage == DECLUSAGE_TEXCOORD ? texCounter++ : 0);
        }
        previousSize = GetDeclTypeSize(type);
        offset += previousSize;
    }
    return offset;
}

// A code whose used streams all name layouts of the table.
bool HasKnownLayouts(u32 code)
{
    for (u32 s = 0; s < 5; ++s)
        if (VertexFormat::GetField(code, s) >= BASIC_LAYOUT_COUNT)
            return false;
    return true;
}

} // namespace

// Returns the summed vertex size of the used streams. The output needs room for MAX_DECL_ELEMENTS,
// and no end marker is written, so callers go by count. An unknown layout or code 0 gives count 0
// and size 0.
u32 VertexFormatTable::BuildElements(u32 code, gfx::VertexElement* out, u32& count)
{
    count = 0;
    if (!HasKnownLayouts(code))
        return 0;
    u32 texCounter = 0;
    u32 size = 0;
    for (u32 s = VertexFormat::GetFirstStream(code); s <= VertexFormat::GetLastStream(code) && s < 5; ++s) {
        const u32 layout = VertexFormat::GetField(code, s);
        if (layout != 0)
            size += AppendStream(layout, s, texCounter, out, count);
    }
    return size;
}

VertexFormatTable::~VertexFormatTable()
{
    // Cleared first, so that VertexFormat::GetDesc gives null instead of reaching a destroyed
    // table.
    if (VertexFormat::GetActiveTable() == this)
        VertexFormat::SetActiveTable(nullptr);
    auto releaseAll = [](VertexFormatDesc& d) {
        // declRefs counts the references this table took, and exactly as many are given back;
        // others may still hold the declaration.
        for (; d.decl && d.declRefs > 0; --d.declRefs)
            d.decl->Release();
        d.decl = nullptr;
    };
    for (VertexFormatDesc& d : m_basic)
        releaseAll(d);
    for (u32 i = 0; i < m_extendedCount; ++i)
        releaseAll(m_extended[i]);
}

// Repeated calls add a reference to the existing declaration instead of building another. If
// creation fails, decl stays null and a later call tries again.
void VertexFormatTable::CreateBasicDecl(u32 index)
{
    if (index == 0 || index >= BASIC_LAYOUT_COUNT)
        return;
    VertexFormatDesc& desc = m_basic[index];
    if (desc.decl) {
        desc.decl->AddRef();
        ++desc.declRefs;
        return;
    }
    VertexElement elements[MAX_DECL_ELEMENTS];
    u32 count = 0;
    desc.vertexSize = BuildElements(index, elements, count);
    desc.code = index;
    gfx::IVertexDeclaration* decl = nullptr;
    const gfx::Result result = m_device ? m_device->CreateVertexDeclaration(elements, count, &decl)
                                        : gfx::Result::InvalidCall;
    SetLastResult(result);
    if (gfx::Succeeded(result)) {
        desc.decl = decl;
        desc.declRefs = 1;
    }
}

void VertexFormatTable::CreateBasicDecls()
{
    for (u32 i = 1; i < BASIC_LAYOUT_COUNT; ++i)
        CreateBasicDecl(i);
}

const VertexFormatDesc* VertexFormatTable::GetDesc(u32 code)
{
    if (!HasKnownLayouts(code)) {
        ZEL_LOG_ERROR("VertexFormatTable::GetDesc: code 0x%08x names an unknown layout", code);
        return nullptr;
    }
    if (VertexFormat::IsBasic(code)) {
        if (code >= BASIC_LAYOUT_COUNT) {
            ZEL_LOG_ERROR("VertexFormatTable::GetDesc: code 0x%08x names an unknown layout", code);
            return nullptr;
        }
        // The declaration inside can still be null here, when CreateBasicDecl has not run for this
        // index or failed.
        return &m_basic[code];
    }
    VertexFormatDesc** end = m_sorted + m_extendedCount;
    VertexFormatDesc** found =
        std::lower_bound(m_sorted, end, code, [](const VertexFormatDesc* d, u32 c) { return d->code < c; });
    if (found != end && (*found)->code == code)
        return *found;
    return MakeExtended(code);
}

// Called when the search found no entry, so codes stay unique in the array. The entry is kept even
// when the device creates no declaration: its size and code are set, and later requests get this
// entry without another attempt.
VertexFormatDesc* VertexFormatTable::MakeExtended(u32 code)
{
    if (m_extendedCount >= MAX_EXTENDED_FORMATS) {
        ZEL_LOG_FATAL("Not enouth space in extended vertex format buffer");
        return nullptr;
    }
    VertexFormatDesc& desc = m_extended[m_extendedCount];
    VertexElement elements[MAX_DECL_ELEMENTS];
    u32 count = 0;
    desc.vertexSize = BuildElements(code, elements, count);
    desc.code = code;
    gfx::IVertexDeclaration* decl = nullptr;
    const gfx::Result result = m_device && count > 0 ? m_device->CreateVertexDeclaration(elements, count, &decl)
                                                     : gfx::Result::InvalidCall;
    SetLastResult(result);
    if (gfx::Succeeded(result)) {
        desc.decl = decl;
        desc.declRefs = 1;
    }
    // Insert in order; the descriptors themselves stay where they are.
    VertexFormatDesc** end = m_sorted + m_extendedCount;
    VertexFormatDesc** at =
        std::lower_bound(m_sorted, end, code, [](const VertexFormatDesc* d, u32 c) { return d->code < c; });
    // Moves from the back because source and target overlap; the capacity check above leaves a
    // free slot at the end.
    std::move_backward(at, end, end + 1);
    *at = &desc;
    ++m_extendedCount;
    return &desc;
}

} // namespace zel::rend
