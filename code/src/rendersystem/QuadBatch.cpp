/*
 * Collects a frame's quads in one fixed-size vertex array and passes them to a sink. Init sizes
 * the array, the adding calls append four vertices per quad, and Submit records a draw for what
 * was added since the last Submit. Upload then hands over the vertices and empties the batch, so
 * quads not submitted before it get no draw.
 */
#include "rendersystem/QuadBatch.h"

#include <cstring>

#include "kernel/Log.h"
#include "rendersystem/QuadCommandSink.h"

namespace zel::rend {

QuadBatch& QuadBatch::Get()
{
    static QuadBatch s_batch;
    return s_batch;
}

bool QuadBatch::Init(QuadCommandSink* sink)
{
    m_vertices.assign(QUAD_BATCH_MAX_VERTICES, QuadVertex());
    m_vertexCount = m_submitted = m_dropped = 0;
    m_sink = sink;
    return true;
}

void QuadBatch::Shutdown()
{
    m_vertices.clear();
    m_vertices.shrink_to_fit();
    m_vertexCount = m_submitted = m_dropped = 0;
    m_sink = nullptr;
}

void QuadBatch::AddQuad(float x0, float y0, float x1, float y1, float tu0, float tv0, float tu1, float tv1,
                        u32 colour)
{
    if (m_vertexCount + 4 > m_vertices.size()) {
        // Only the first drop since the last Upload is logged; without Init the array is empty and
        // quads are dropped silently.
        if (m_dropped++ == 0 && !m_vertices.empty())
            ZEL_LOG_WARNING("QuadBatch::AddQuad: more than %u quads this frame; the rest are dropped",
                            QUAD_BATCH_MAX_QUADS);
        return;
    }
    QuadVertex* v = &m_vertices[m_vertexCount];
    v[0].x = x0, v[0].y = y0, v[0].tu = tu0, v[0].tv = tv0;
    v[1].x = x1, v[1].y = y0, v[1].tu = tu1, v[1].tv = tv0;
    v[2].x = x1, v[2].y = y1, v[2].tu = tu1, v[2].tv = tv1;
    v[3].x = x0, v[3].y = y1, v[3].tu = tu0, v[3].tv = tv1;
    for (u32 i = 0; i < 4; ++i) {
        v[i].z = 0.0f;
        v[i].colour = colour;
    }
    m_vertexCount += 4;
}

// The four vertices still hold old data, so the caller must fill every field, z and colour
// included.
QuadVertex* QuadBatch::AllocQuad()
{
    if (m_vertexCount + 4 > m_vertices.size()) {
        // The null pointer is never read: fewer than four vertices are left, so room is 0 and
        // nothing is copied.
        AddQuads(nullptr, 1); // counts and reports the drop
        return nullptr;
    }
    QuadVertex* v = &m_vertices[m_vertexCount];
    m_vertexCount += 4;
    return v;
}

bool QuadBatch::AddQuadVertices(const QuadVertex* corners)
{
    QuadVertex* v = AllocQuad();
    if (!v)
        return false;
    std::memcpy(v, corners, 4 * sizeof(QuadVertex));
    return true;
}

u32 QuadBatch::AddQuads(const QuadVertex* vertices, u32 quadCount)
{
    const u32 room = (static_cast<u32>(m_vertices.size()) - m_vertexCount) / 4;
    const u32 taken = quadCount < room ? quadCount : room;
    if (taken < quadCount) {
        if (m_dropped == 0 && !m_vertices.empty())
            ZEL_LOG_WARNING("QuadBatch::AddQuads: more than %u quads this frame; the rest are dropped",
                            QUAD_BATCH_MAX_QUADS);
        m_dropped += quadCount - taken;
    }
    if (taken) {
        std::memcpy(&m_vertices[m_vertexCount], vertices, taken * 4 * sizeof(QuadVertex));
        m_vertexCount += taken * 4;
    }
    return taken;
}

void QuadBatch::Submit(MaterialInst* material)
{
    if (m_vertexCount == m_submitted)
        return;
    // Four vertices become six indices, hence 3 / 2: with 8 vertices submitted and 20 present, the
    // draw starts at index 12 and covers 18.
    if (m_sink)
        m_sink->RecordDraw(material, m_submitted * 3 / 2, (m_vertexCount - m_submitted) * 3 / 2);
    m_submitted = m_vertexCount;
}

void QuadBatch::Upload()
{
    if (m_sink)
        m_sink->UploadQuads(m_vertices.data(), m_vertexCount);
    // Clearing the drop count also lets the next frame warn again.
    m_vertexCount = m_submitted = m_dropped = 0;
}

} // namespace zel::rend
