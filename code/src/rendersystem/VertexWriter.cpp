/*
 * Writes vertex attributes and indices into memory supplied by the caller, converting floats to
 * the types of the current vertex format. Begin sets the buffers and unbinds the slots, so
 * SetFormat has to follow it before WriteElement stores anything. Each slot has its own cursor, so
 * attributes may be written vertex by vertex or one attribute at a time. What does not fit in a
 * buffer is left out and counted in m_dropped.
 */
#include "rendersystem/VertexWriter.h"

#include <cmath>
#include <cstring>

#include "platform/gfx/GfxVertexDecl.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexFormatTable.h"

namespace zel::rend {

namespace {

// Float to integer keeping the low bits, without the undefined conversion of values
// outside the integer range (those saturate first).
i32 Truncate(float v)
{
    if (!(v == v))
        return 0;
    // As a float this limit is 2147483648, so everything too large for the cast is caught; the
    // next lower float, 2147483520, converts exactly.
    if (v >= 2147483647.0f)
        return 2147483647;
    if (v <= -2147483648.0f)
        return static_cast<i32>(-2147483647 - 1);
    return static_cast<i32>(v);
}

i32 Round(float v)
{
    return Truncate(std::round(v));
}

void Put16(u8* at, i32 v)
{
    // Keeps the low 16 bits, so out-of-range values wrap. The copy by memcpy allows a target that
    // is not aligned.
    const u16 bits = static_cast<u16>(v);
    std::memcpy(at, &bits, 2);
}

void Put32(u8* at, u32 v)
{
    std::memcpy(at, &v, 4);
}

int SlotOf(u32 usage, u32 texIndex)
{
    switch (usage) {
    case gfx::DECLUSAGE_POSITION: return SLOT_POSITION;
    case gfx::DECLUSAGE_BLENDWEIGHT: return SLOT_BLENDWEIGHT;
    case gfx::DECLUSAGE_BLENDINDICES: return SLOT_BLENDINDICES;
    case gfx::DECLUSAGE_NORMAL: return SLOT_NORMAL;
    case gfx::DECLUSAGE_TANGENT: return SLOT_TANGENT;
    case gfx::DECLUSAGE_COLOR: return SLOT_COLOR;
    // A ninth texture coordinate has no slot: it keeps its place in the vertex, but WriteElement
    // cannot reach it.
    case gfx::DECLUSAGE_TEXCOORD: return texIndex < 8 ? static_cast<int>(SLOT_TEXCOORD0 + texIndex) : -1;
    default: return -1;
    }
}

} // namespace

VertexWriter& VertexWriter::Get()
{
    static VertexWriter writer;
    return writer;
}

void VertexWriter::Begin(void* vertices, void* indices, u32 vertexCapacity, u32 indexCapacity)
{
    m_vertexBase = static_cast<u8*>(vertices);
    m_indexBase = static_cast<u16*>(indices);
    m_vertexCapacity = vertices ? vertexCapacity : 0;
    m_indexCapacity = indices ? indexCapacity : 0;
    m_verticesWritten = 0;
    m_indicesWritten = 0;
    m_dropped = 0;
    for (u32 s = 0; s < VERTEX_WRITER_SLOTS; ++s) {
        m_bound[s] = false;
        m_next[s] = 0;
    }
}

void VertexWriter::SetFormat(u32 code)
{
    gfx::VertexElement elements[gfx::MAX_DECL_ELEMENTS];
    u32 count = 0;
    m_stride = VertexFormatTable::BuildElements(code, elements, count);
    for (u32 s = 0; s < VERTEX_WRITER_SLOTS; ++s) {
        m_size[s] = 0;
        m_type[s] = gfx::DECLTYPE_UNUSED;
        m_bound[s] = false;
        // A format change also restarts the cursors at vertex 0, while m_verticesWritten stays.
        m_next[s] = 0;
    }
    // Offsets run on across streams, as in one interleaved vertex of the whole stride.
    u32 streamBase = 0;
    u32 previousStream = count > 0 ? elements[0].stream : 0;
    u32 streamSize = 0;
    for (u32 i = 0; i < count; ++i) {
        const gfx::VertexElement& e = elements[i];
        if (e.stream != previousStream) {
            streamBase += streamSize;
            previousStream = e.stream;
        }
        // Offsets rise within a stream, so the end of its last element is its size. For XT1_C
        // stream 0 takes 20 bytes, and the colour lands at offset 20 of a 24-byte stride.
        streamSize = e.offset + gfx::GetDeclTypeSize(e.type);
        const int slot = SlotOf(e.usage, e.usageIndex);
        if (slot < 0)
            continue;
        m_size[slot] = gfx::GetDeclTypeSize(e.type);
        m_type[slot] = e.type;
        m_offset[slot] = streamBase + e.offset;
        m_bound[slot] = m_vertexBase != nullptr;
    }
}

void VertexWriter::WriteElement(u32 slot, float x, float y, float z, float w)
{
    if (slot >= VERTEX_WRITER_SLOTS || !m_bound[slot])
        return; // the sink: written nowhere, not advanced
    const u32 vertex = m_next[slot];
    if (vertex >= m_vertexCapacity) {
        ++m_dropped;
        return;
    }
    m_next[slot] = vertex + 1;
    // The highest cursor counts, so a vertex is included as soon as one of its slots is written.
    if (vertex + 1 > m_verticesWritten)
        m_verticesWritten = vertex + 1;
    u8* at = m_vertexBase + static_cast<size_t>(vertex) * m_stride + m_offset[slot];
    const float v[4] = {x, y, z, w};
    switch (m_type[slot]) {
    case gfx::DECLTYPE_FLOAT1:
    case gfx::DECLTYPE_FLOAT2:
    case gfx::DECLTYPE_FLOAT3:
    case gfx::DECLTYPE_FLOAT4: std::memcpy(at, v, m_size[slot]); break;
    case gfx::DECLTYPE_D3DCOLOR: {
        // Alpha comes from w and takes the top byte: (1, 0.5, 0, 1) gives 0xFFFF8000. Values are
        // masked, not clamped, so 2.0 becomes 254; inputs belong in 0 to 1.
        const u32 c = (static_cast<u32>(Round(w * 255.0f)) & 0xFF) << 24 |
                      (static_cast<u32>(Round(x * 255.0f)) & 0xFF) << 16 |
                      (static_cast<u32>(Round(y * 255.0f)) & 0xFF) << 8 | (static_cast<u32>(Round(z * 255.0f)) & 0xFF);
        Put32(at, c);
        break;
    }
    case gfx::DECLTYPE_UBYTE4:
        for (int i = 0; i < 4; ++i)
            at[i] = static_cast<u8>(Truncate(v[i]));
        break;
    case gfx::DECLTYPE_UBYTE4N:
        for (int i = 0; i < 4; ++i)
            at[i] = static_cast<u8>(Round(v[i] * 255.0f));
        break;
    case gfx::DECLTYPE_SHORT2:
    case gfx::DECLTYPE_SHORT4:
        for (u32 i = 0; i < m_size[slot] / 2; ++i)
            Put16(at + 2 * i, Truncate(v[i]));
        break;
    case gfx::DECLTYPE_SHORT2N:
    case gfx::DECLTYPE_SHORT4N:
        // Half the byte size is the number of components. Scaled values are cut toward zero,
        // unlike the normalised bytes, which round: 0.5 gives 16383 here and 128 there.
        for (u32 i = 0; i < m_size[slot] / 2; ++i)
            Put16(at + 2 * i, Truncate(v[i] * 32767.0f));
        break;
    case gfx::DECLTYPE_USHORT2N:
    case gfx::DECLTYPE_USHORT4N:
        for (u32 i = 0; i < m_size[slot] / 2; ++i)
            Put16(at + 2 * i, Truncate(v[i] * 65535.0f));
        break;
    case gfx::DECLTYPE_UDEC3:
    case gfx::DECLTYPE_DEC3N:
        // Components are taken as integers without scaling, 10 bits each, and the top two bits
        // stay 0.
        Put32(at, (static_cast<u32>(Truncate(x)) & 0x3FF) | (static_cast<u32>(Truncate(y)) & 0x3FF) << 10 |
                      (static_cast<u32>(Truncate(z)) & 0x3FF) << 20);
        break;
    default: break; // half floats are not written
    }
}

void VertexWriter::AppendIndices(const u16* source, u32 n)
{
    if (!source)
        return;
    // m_indicesWritten never exceeds the capacity, so the subtraction cannot wrap.
    const u32 room = m_indexCapacity - m_indicesWritten;
    const u32 copied = n < room ? n : room;
    if (copied > 0)
        std::memcpy(m_indexBase + m_indicesWritten, source, copied * sizeof(u16));
    m_indicesWritten += copied;
    m_dropped += n - copied;
}

void VertexWriter::AppendVertices(const void* source, u32 n)
{
    if (!source || !m_vertexBase || m_stride == 0)
        return;
    const u32 room = m_vertexCapacity > m_verticesWritten ? m_vertexCapacity - m_verticesWritten : 0;
    const u32 copied = n < room ? n : room;
    if (copied > 0)
        std::memcpy(m_vertexBase + static_cast<size_t>(m_verticesWritten) * m_stride, source,
                    static_cast<size_t>(copied) * m_stride);
    m_verticesWritten += copied;
    // Whole vertices cover the attributes together, so the cursors move by the same amount. A slot
    // that lags behind m_verticesWritten keeps lagging, so finish the slots before mixing the two
    // ways of writing.
    for (u32 s = 0; s < VERTEX_WRITER_SLOTS; ++s)
        m_next[s] += copied;
    m_dropped += n - copied;
}

// Writes two triangles per quad: 0 2 1 and 0 3 2, then 4 6 5 and 4 7 6. Numbering starts at vertex
// 0 in each call, and 16-bit indices reach 16384 quads. A quad that does not fit whole is left
// out, and m_dropped grows by quads here, not by indices.
void VertexWriter::AddQuadIndices(u32 n)
{
    u32 written = 0;
    for (u32 i = 0; i < n && m_indicesWritten + 6 <= m_indexCapacity; ++i, ++written) {
        const u16 b = static_cast<u16>(4 * i);
        u16* at = m_indexBase + m_indicesWritten;
        at[0] = b;
        at[1] = static_cast<u16>(b + 2);
        at[2] = static_cast<u16>(b + 1);
        at[3] = b;
        at[4] = static_cast<u16>(b + 3);
        at[5] = static_cast<u16>(b + 2);
        m_indicesWritten += 6;
    }
    m_dropped += n - written;
}

} // namespace zel::rend
