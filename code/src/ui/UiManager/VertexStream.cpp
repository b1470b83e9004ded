/*
 * Holds an array of UI vertices, edited singly or as quads, together with one counted texture
 * handle. Quad q occupies the four vertices starting at q * 4, and the quad methods build on that
 * layout. Growth is capped at VERTEX_STREAM_MAX_VERTICES, and an out-of-range index makes a setter
 * return false without changing anything.
 */
#include "ui/VertexStream.h"

#include <utility>

#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "ui/UiResources.h"

namespace zel {

VertexStream::~VertexStream()
{
    // Setting -1 releases the reference held on the current texture.
    SetTexture(-1);
}

// Reserves memory only; the number of vertices stays as it was.
bool VertexStream::SetCapacity(u32 size)
{
    if (size > VERTEX_STREAM_MAX_VERTICES) {
        ZEL_LOG_ERROR("VertexStream::SetCapacity - %u vertices is more than a frame draws (%u)", size,
                      VERTEX_STREAM_MAX_VERTICES);
        return false;
    }
    MemoryTagScope tag("UI/VertexStream");
    m_vertices.reserve(size);
    return true;
}

bool VertexStream::SetSize(u32 size)
{
    if (size > VERTEX_STREAM_MAX_VERTICES) {
        ZEL_LOG_ERROR("VertexStream::SetSize - %u vertices is more than a frame draws (%u)", size,
                      VERTEX_STREAM_MAX_VERTICES);
        return false;
    }
    MemoryTagScope tag("UI/VertexStream");
    m_vertices.resize(size);
    if (size % 4)
        ZEL_LOG_WARNING("VertexStream::SetSize - it is your intent to be the buffer not devisable by 4 (size = %d)",
                        static_cast<int>(size));
    return true;
}

// A full stream refuses the vertex without logging, unlike SetSize and SetCapacity.
bool VertexStream::PushVertex(float x, float y, float z, u32 colour, float u, float v)
{
    if (m_vertices.size() >= VERTEX_STREAM_MAX_VERTICES)
        return false;
    MemoryTagScope tag("UI/VertexStream");
    m_vertices.push_back(Vertex{x, y, z, colour, u, v});
    return true;
}

bool VertexStream::PushQuad(const UiRect& rect, u32 colour, float u0, float v0, float u1, float v1)
{
    // Taken before the array grows, so with a size that is a multiple of 4 it names the new quad:
    // 8 vertices give quad 2, which fills slots 8 to 11.
    const u32 quad = GetSize() / 4;
    if (GetSize() + 4 > VERTEX_STREAM_MAX_VERTICES)
        return false;
    MemoryTagScope tag("UI/VertexStream");
    m_vertices.resize(m_vertices.size() + 4);
    return SetQuad(quad, rect, colour, u0, v0, u1, v1);
}

void VertexStream::PopVertices(u32 count)
{
    // Popping more than is stored empties the stream instead of wrapping the unsigned subtraction.
    m_vertices.resize(count >= m_vertices.size() ? 0 : m_vertices.size() - count);
}

void VertexStream::PopQuads(u32 count)
{
    // Large counts are clamped before multiplying, because count * 4 could wrap in 32 bits:
    // 0x40000001 quads would become 4 vertices. The clamped value still empties the stream, as its
    // size never exceeds the maximum.
    PopVertices(count > VERTEX_STREAM_MAX_VERTICES / 4 ? VERTEX_STREAM_MAX_VERTICES : count * 4);
}

bool VertexStream::SwapVertices(u32 a, u32 b)
{
    if (a >= m_vertices.size() || b >= m_vertices.size())
        return false;
    std::swap(m_vertices[a], m_vertices[b]);
    return true;
}

bool VertexStream::SwapQuads(u32 a, u32 b)
{
    if (!QuadInside(a) || !QuadInside(b))
        return false;
    for (u32 i = 0; i < 4; ++i)
        std::swap(m_vertices[a * 4 + i], m_vertices[b * 4 + i]);
    return true;
}

bool VertexStream::SetVertex(u32 index, float x, float y, float z, u32 colour, float u, float v)
{
    if (index >= m_vertices.size())
        return false;
    m_vertices[index] = Vertex{x, y, z, colour, u, v};
    return true;
}

// Does no bounds check, so callers test QuadInside first. Corners run around the rectangle: x 10,
// y 20, w 30, h 40 gives (10,20), (40,20), (40,60), (10,60). Every z becomes 0.
void VertexStream::WriteRect(u32 quad, const UiRect& r)
{
    Vertex* v = &m_vertices[quad * 4];
    const float xs[4] = {r.x, r.x + r.w, r.x + r.w, r.x};
    const float ys[4] = {r.y, r.y, r.y + r.h, r.y + r.h};
    for (u32 i = 0; i < 4; ++i) {
        v[i].x = xs[i];
        v[i].y = ys[i];
        v[i].z = 0.0f;
    }
}

bool VertexStream::SetQuad(u32 quad, const UiRect& rect, u32 colour, float u0, float v0, float u1, float v1)
{
    if (!QuadInside(quad))
        return false;
    WriteRect(quad, rect);
    SetQuadColor(quad, colour);
    return SetQuadTcs(quad, u0, v0, u1, v1);
}

bool VertexStream::SetPos(u32 index, float x, float y, float z)
{
    if (index >= m_vertices.size())
        return false;
    m_vertices[index].x = x;
    m_vertices[index].y = y;
    m_vertices[index].z = z;
    return true;
}

// Moves the quad but keeps its colours and texture coordinates.
bool VertexStream::SetQuadRect(u32 quad, const UiRect& rect)
{
    if (!QuadInside(quad))
        return false;
    WriteRect(quad, rect);
    return true;
}

bool VertexStream::SetColor(u32 index, u32 colour)
{
    if (index >= m_vertices.size())
        return false;
    m_vertices[index].colour = colour;
    return true;
}

bool VertexStream::SetQuadColor(u32 quad, u32 colour)
{
    if (!QuadInside(quad))
        return false;
    for (u32 i = 0; i < 4; ++i)
        m_vertices[quad * 4 + i].colour = colour;
    return true;
}

bool VertexStream::SetColorOnRange(u32 first, u32 count, u32 colour)
{
    // Comparing count with the space left avoids overflow in first + count. With 8 vertices, first
    // 6 and count 3 fails since 3 > 2, while first 8 and count 0 is a valid empty range.
    if (first > m_vertices.size() || count > m_vertices.size() - first)
        return false;
    for (u32 i = 0; i < count; ++i)
        m_vertices[first + i].colour = colour;
    return true;
}

bool VertexStream::SetTcs(u32 index, float u, float v)
{
    if (index >= m_vertices.size())
        return false;
    m_vertices[index].tu = u;
    m_vertices[index].tv = v;
    return true;
}

// Uses the same corner order as WriteRect, so (u0, v0) lands on the rectangle's (x, y) corner and
// (u1, v1) on the opposite one.
bool VertexStream::SetQuadTcs(u32 quad, float u0, float v0, float u1, float v1)
{
    if (!QuadInside(quad))
        return false;
    Vertex* v = &m_vertices[quad * 4];
    v[0].tu = u0, v[0].tv = v0;
    v[1].tu = u1, v[1].tv = v0;
    v[2].tu = u1, v[2].tv = v1;
    v[3].tu = u0, v[3].tv = v1;
    return true;
}

// A handle of -1 means no texture. Without m_resources the handle is stored but no reference is
// counted.
void VertexStream::SetTexture(i32 handle)
{
    // Reference the new one first: setting the handle already held keeps its count.
    if (m_resources && handle != -1)
        m_resources->ReferenceResourceHandle(handle);
    if (m_resources && m_texture != -1)
        m_resources->ReleaseResourceHandle(m_texture);
    m_texture = handle;
}

} // namespace zel
