/*
 * Checks a draw against the bound buffers by arithmetic alone, reading no vertex or index.
 * CheckDraw derives its vertex range from the primitive count, CheckIndexedDraw from the base
 * vertex and index range; both pass it to CheckVertexRange, and the indexed form then measures the
 * index buffer.
 */
#include "platform/gfx/LayerDraw.h"

namespace zel::gfx {

// Widened before the arithmetic, as three times a large u32 count would wrap. A strip shares
// vertices: 5 triangles take 7.
u64 GetPrimitiveElementCount(PrimitiveType type, u32 count)
{
    switch (type) {
    case PrimitiveType::PointList: return count;
    case PrimitiveType::LineList: return u64{count} * 2;
    case PrimitiveType::LineStrip: return u64{count} + 1;
    case PrimitiveType::TriangleList: return u64{count} * 3;
    case PrimitiveType::TriangleStrip: return u64{count} + 2;
    default: return 0;
    }
}

namespace {

bool KnownType(PrimitiveType type)
{
    const u32 t = static_cast<u32>(type);
    return t >= static_cast<u32>(PrimitiveType::PointList) && t <= static_cast<u32>(PrimitiveType::TriangleStrip);
}

} // namespace

void GetStreamEnds(const IVertexDeclaration* decl, u32* ends)
{
    for (u32 s = 0; s < MAX_VERTEX_STREAMS; ++s)
        ends[s] = 0;
    if (!decl)
        return;
    const VertexElement* e = decl->GetElements();
    const u32 count = decl->GetElementCount();
    for (u32 i = 0; i < count; ++i) {
        const u32 end = e[i].offset + GetDeclTypeSize(e[i].type);
        if (e[i].stream < MAX_VERTEX_STREAMS && end > ends[e[i].stream])
            ends[e[i].stream] = end;
    }
}

Result CheckVertexRange(const DrawBindings& b, PrimitiveType type, u32 primitiveCount, u64 firstVertex,
                        u64 vertexCount)
{
    if (!KnownType(type) || primitiveCount == 0 || !b.decl || !b.streams)
        return Result::InvalidCall;
    // Every stream the declaration reads must hold the last vertex's element.
    u32 computed[MAX_VERTEX_STREAMS];
    const u32* needed = b.streamEnds;
    if (!needed) {
        GetStreamEnds(b.decl, computed);
        needed = computed;
    }
    for (u32 s = 0; s < MAX_VERTEX_STREAMS; ++s) {
        if (needed[s] == 0)
            continue;
        const StreamSource& src = b.streams[s];
        if (!src.buffer || src.buffer->GetKind() != BufferKind::Vertex || src.stride == 0)
            return Result::InvalidCall;
        // For a first vertex of 0 the - 1 below would wrap; the stream's binding has been checked
        // by now.
        if (vertexCount == 0)
            continue;
        // The last vertex needs only its elements, not a full stride: 4 vertices from 0 with
        // stride 32 and 24 bytes needed end at 3 * 32 + 24 = 120.
        const u64 last = src.offset + (firstVertex + vertexCount - 1) * src.stride + needed[s];
        if (last > src.buffer->GetSize())
            return Result::InvalidCall;
    }
    return Result::Ok;
}

Result CheckDraw(const DrawBindings& b, PrimitiveType type, u32 startVertex, u32 primitiveCount)
{
    return CheckVertexRange(b, type, primitiveCount, startVertex, GetPrimitiveElementCount(type, primitiveCount));
}

Result CheckIndexedDraw(const DrawBindings& b, PrimitiveType type, i32 baseVertex, u32 minIndex, u32 vertexCount,
                        u32 startIndex, u32 primitiveCount)
{
    // The range may not start below vertex 0: baseVertex -4 passes with minIndex 4 and fails with
    // 3. Widening before the negation keeps the lowest i32 in range.
    if (baseVertex < 0 && static_cast<u64>(-static_cast<i64>(baseVertex)) > minIndex)
        return Result::InvalidCall;
    const u64 first = static_cast<u64>(static_cast<i64>(baseVertex) + minIndex);
    const Result r = CheckVertexRange(b, type, primitiveCount, first, vertexCount);
    if (!Succeeded(r))
        return r;
    if (!b.indices || b.indices->GetKind() != BufferKind::Index16)
        return Result::InvalidCall;
    // An index takes 2 bytes: 10 listed triangles from startIndex 6 end at (6 + 30) * 2 = 72.
    const u64 end = (static_cast<u64>(startIndex) + GetPrimitiveElementCount(type, primitiveCount)) * 2;
    return end <= b.indices->GetSize() ? Result::Ok : Result::InvalidCall;
}

} // namespace zel::gfx
