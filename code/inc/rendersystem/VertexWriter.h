// The write cursor over locked vertex and index memory: callers write elements as
// floats by slot (POSITION 0, BLENDWEIGHT 1, BLENDINDICES 2, NORMAL 3, TANGENT 6,
// COLOR 10, the n-th TEXCOORD 15 + n) and the writer encodes them for the locked layout.
// Writes past the locked vertex or index count are dropped and counted.
#pragma once

#include "kernel/Types.h"

namespace zel::rend {

constexpr u32 VERTEX_WRITER_SLOTS = 23;

enum VertexSlot : u32 {
    SLOT_POSITION = 0,
    SLOT_BLENDWEIGHT = 1,
    SLOT_BLENDINDICES = 2,
    SLOT_NORMAL = 3,
    SLOT_TANGENT = 6,
    SLOT_COLOR = 10,
    SLOT_TEXCOORD0 = 15,
};

class VertexWriter {
public:
    // The writer that geometry locks hand out.
    static VertexWriter& Get();

    void Begin(void* vertices, void* indices, u32 vertexCapacity, u32 indexCapacity);
    // Binds the slots to the elements of the code over the vertex base.
    void SetFormat(u32 code);
    void WriteElement(u32 slot, float x, float y = 0.0f, float z = 0.0f, float w = 0.0f);
    void AppendIndices(const u16* source, u32 n);
    // Copies n whole vertices of the locked layout's stride after those written and moves
    // every slot's cursor past them; vertices past the locked count are dropped.
    void AppendVertices(const void* source, u32 n);
    // Indices of n quads after those written: b, b+2, b+1, b, b+3, b+2 for quad i with
    // b = 4 i (16-bit, relative to the first vertex of the lock).
    void AddQuadIndices(u32 n);

    u32 GetVerticesWritten() const { return m_verticesWritten; }
    u32 GetIndicesWritten() const { return m_indicesWritten; }
    u32 GetDroppedWrites() const { return m_dropped; }
    u32 GetStride() const { return m_stride; }
    void* GetVertexBase() const { return m_vertexBase; }
    void* GetIndexBase() const { return m_indexBase; }

private:
    u32 m_size[VERTEX_WRITER_SLOTS] = {};
    u32 m_type[VERTEX_WRITER_SLOTS] = {};
    u32 m_offset[VERTEX_WRITER_SLOTS] = {};
    u32 m_next[VERTEX_WRITER_SLOTS] = {}; // vertex the slot writes next
    bool m_bound[VERTEX_WRITER_SLOTS] = {};
    u32 m_stride = 0;
    u32 m_vertexCapacity = 0;
    u32 m_indexCapacity = 0;
    u32 m_verticesWritten = 0;
    u32 m_indicesWritten = 0;
    u32 m_dropped = 0;
    u8* m_vertexBase = nullptr;
    u16* m_indexBase = nullptr;
};

} // namespace zel::rend
