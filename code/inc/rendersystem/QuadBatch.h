// The per-frame store of screen quads: glyphs of debug and user-interface text and
// developer overlays. Callers append quads during the frame and record a draw of the
// quads appended since the last one whenever a run shares a material instance (Submit);
// at the end of the frame Upload copies the whole store into the batch geometry in one
// go and the recorded draws address index ranges of it.
//
//     batch.AddQuad(x0, y0, x1, y1, tu0, tv0, tu1, tv1, 0xFFFFFFFF);
//     batch.Submit(material);     // one draw for the run
//     ...
//     batch.Upload();             // once per frame, before the command lists swap
//
// The store holds 8,192 quads; further quads of a frame are dropped until the next
// upload. Main thread only.
#pragma once

#include <vector>

#include "kernel/Types.h"

namespace zel::rend {

class MaterialInst;
class QuadCommandSink;

// 24 bytes, vertex format "XCT1": position, A8R8G8B8 colour, one texture coordinate.
struct QuadVertex {
    float x = 0.0f, y = 0.0f;
    float z = 0.0f; // not written by the batch
    u32 colour = 0;
    float tu = 0.0f, tv = 0.0f;
};
static_assert(sizeof(QuadVertex) == 24);

constexpr u32 QUAD_BATCH_MAX_QUADS = 8192;
constexpr u32 QUAD_BATCH_MAX_VERTICES = QUAD_BATCH_MAX_QUADS * 4;
constexpr u32 QUAD_BATCH_GEOMETRY_VERTICES = 65536;
constexpr u32 QUAD_BATCH_GEOMETRY_INDICES = 98304;

class QuadBatch {
public:
    // The process's batch (the application host initialises it at start-up).
    static QuadBatch& Get();

    // Allocates the vertex store and keeps the sink that draws and uploads (may be null:
    // nothing is recorded then).
    bool Init(QuadCommandSink* sink);
    void Shutdown();
    bool IsInitialized() const { return !m_vertices.empty(); }
    QuadCommandSink* GetSink() const { return m_sink; }

    // Four vertices (x0,y0) (x1,y0) (x1,y1) (x0,y1) with the cell's corners; dropped when
    // the store is full.
    void AddQuad(float x0, float y0, float x1, float y1, float tu0, float tv0, float tu1, float tv1, u32 colour);
    // Room for one quad's four vertices, written by the caller before the next append;
    // null (the quad counted as dropped) when the store is full.
    QuadVertex* AllocQuad();
    // One quad of four given vertices (z kept: the UI keeps the corner number there);
    // false and dropped when the store is full.
    bool AddQuadVertices(const QuadVertex* corners);
    // Whole quads from a block of quadCount * 4 vertices, as many as fit; returns how many
    // were taken (the rest count as dropped).
    u32 AddQuads(const QuadVertex* vertices, u32 quadCount);
    // Records one draw of the quads appended since the last submit; nothing when none were.
    void Submit(MaterialInst* material);
    // Hands the frame's quads to the sink and starts the next frame.
    void Upload();

    u32 GetVertexCount() const { return m_vertexCount; }
    u32 GetSubmittedMark() const { return m_submitted; }
    u32 GetDroppedQuads() const { return m_dropped; } // this frame
    const QuadVertex* GetVertices() const { return m_vertices.data(); }

private:
    std::vector<QuadVertex> m_vertices;
    u32 m_vertexCount = 0;
    u32 m_submitted = 0;
    u32 m_dropped = 0;
    QuadCommandSink* m_sink = nullptr;
};

} // namespace zel::rend
