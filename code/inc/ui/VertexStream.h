// VertexStream: a script-owned array of screen-quad vertices in the quad batch's layout,
// filled and edited by a UI script and drawn by the drawer in one block copy. Positions
// are target pixels; z is kept as stored. Indices outside the stream are refused (the
// call changes nothing) and the size is bounded by what one frame can draw.
#pragma once

#include <vector>

#include "kernel/ClassRegistry.h"
#include "rendersystem/QuadBatch.h"
#include "ui/UiDefs.h"

namespace zel {

class UiResources;

constexpr u32 VERTEX_STREAM_MAX_VERTICES = rend::QUAD_BATCH_MAX_VERTICES; // 32,768

// Scripts make and release streams through the drawer (UiDrawer:CreateVertexStream).
class VertexStream final : public zelUnk {
public:
    static ClassDesc s_classDesc;
    using Vertex = rend::QuadVertex;

    explicit VertexStream(UiResources* resources = nullptr) : m_resources(resources) { SetClassDesc(&s_classDesc); }
    ~VertexStream() override;
    VertexStream(const VertexStream&) = delete;
    VertexStream& operator=(const VertexStream&) = delete;

    // Both refuse more than VERTEX_STREAM_MAX_VERTICES (false, logged).
    bool SetCapacity(u32 size);
    bool SetSize(u32 size);
    u32 GetSize() const { return static_cast<u32>(m_vertices.size()); }
    void Clear() { m_vertices.clear(); }

    bool PushVertex(float x, float y, float z, u32 colour, float u, float v);
    // Grows by four and writes the quad at the old size / 4.
    bool PushQuad(const UiRect& rect, u32 colour, float u0, float v0, float u1, float v1);
    void PopVertices(u32 count);
    void PopQuads(u32 count);
    bool SwapVertices(u32 a, u32 b);
    bool SwapQuads(u32 a, u32 b);
    bool SetVertex(u32 index, float x, float y, float z, u32 colour, float u, float v);
    bool SetQuad(u32 quad, const UiRect& rect, u32 colour, float u0, float v0, float u1, float v1);
    bool SetPos(u32 index, float x, float y, float z);
    bool SetQuadRect(u32 quad, const UiRect& rect);
    bool SetColor(u32 index, u32 colour);
    bool SetQuadColor(u32 quad, u32 colour);
    bool SetColorOnRange(u32 first, u32 count, u32 colour);
    bool SetTcs(u32 index, float u, float v);
    bool SetQuadTcs(u32 quad, float u0, float v0, float u1, float v1);
    // Null outside the stream.
    const Vertex* GetVertex(u32 index) const { return index < m_vertices.size() ? &m_vertices[index] : nullptr; }
    const Vertex* GetData() const { return m_vertices.data(); }

    // Holds one reference on the texture resource (released on change and destruction).
    void SetTexture(i32 handle);
    i32 GetTexture() const { return m_texture; }

private:
    bool QuadInside(u32 quad) const { return quad < m_vertices.size() / 4; }
    void WriteRect(u32 quad, const UiRect& rect);

    std::vector<Vertex> m_vertices;
    i32 m_texture = -1;
    UiResources* m_resources;
};

} // namespace zel
