// Draw calls and occlusion queries of the OpenGL backend. A draw binds the declaration's
// vertex array, points its binding slots (one per stream) at the stream buffers, sets
// the element buffer for indexed draws, makes the shader pair's program current and
// draws. Occlusion queries are GL_SAMPLES_PASSED query objects.
#include <epoxy/gl.h>

#include "kernel/Log.h"
#include "platform/gfx/GlGfx.h"
#include "platform/gfx/LayerDraw.h"

namespace zel::gfx {

namespace {

// The mode fixes only how vertices are grouped. How many are drawn comes from
// GetPrimitiveElementCount, so the two must agree for each type: a strip of 4 triangles, for
// example, takes 6 vertices.
GLenum ModeOf(PrimitiveType type)
{
    switch (type) {
    case PrimitiveType::PointList: return GL_POINTS;
    case PrimitiveType::LineList: return GL_LINES;
    case PrimitiveType::LineStrip: return GL_LINE_STRIP;
    case PrimitiveType::TriangleStrip: return GL_TRIANGLE_STRIP;
    default: return GL_TRIANGLES;
    }
}

} // namespace

// OpenGL allows one active query per target, so the device's m_openQuery names the query now
// counting, and Begin, End, GetResult and Release decide by comparing against it. The object
// starts with one reference, which belongs to the caller of CreateQuery.
class GlQuery final : public IQuery {
public:
    GlQuery(GlGfxDevice* device, GLuint name) : m_device(device), m_name(name) {}
    void AddRef() override { ++m_refs; }
    void Release() override
    {
        if (--m_refs > 0)
            return;
        m_device->AcquireContext();
        // A query may be released while it still counts. It is ended first and the device's
        // pointer cleared, since otherwise m_openQuery would point at freed memory and block every
        // later Begin.
        if (m_device->m_openQuery == this) {
            glEndQuery(GL_SAMPLES_PASSED);
            m_device->m_openQuery = nullptr;
        }
        // A lost context took its query names with it, so there is nothing left to delete then.
        if (m_device->m_context && !m_device->m_lost)
            glDeleteQueries(1, &m_name);
        m_device->LeaveContext();
        delete this;
    }
    Result Begin() override
    {
        m_device->AcquireContext();
        Result r = Result::InvalidCall;
        // Fails while any query is open, this one included; an open query is never ended
        // implicitly.
        if (!m_device->m_openQuery) {
            glBeginQuery(GL_SAMPLES_PASSED, m_name);
            m_device->m_openQuery = this;
            r = Result::Ok;
        }
        m_device->LeaveContext();
        return r;
    }
    Result End() override
    {
        m_device->AcquireContext();
        Result r = Result::InvalidCall;
        if (m_device->m_openQuery == this) {
            glEndQuery(GL_SAMPLES_PASSED);
            m_device->m_openQuery = nullptr;
            m_ended = true;
            r = Result::Ok;
        }
        m_device->LeaveContext();
        return r;
    }
    Result GetResult(u32& samples, bool& ready) override
    {
        // Polls and never waits: Ok with ready false means ask again later, and samples is written
        // only when ready is true.
        ready = false;
        // m_ended stays true once a first count has finished, so the second test is what rejects a
        // query that was begun again and is still counting.
        if (!m_ended || m_device->m_openQuery == this)
            return Result::InvalidCall;
        m_device->AcquireContext();
        Result r = Result::Ok;
        if (m_device->m_lost) {
            r = Result::DeviceLost;
        } else {
            GLuint available = 0;
            glGetQueryObjectuiv(m_name, GL_QUERY_RESULT_AVAILABLE, &available);
            if (available) {
                GLuint value = 0;
                glGetQueryObjectuiv(m_name, GL_QUERY_RESULT, &value);
                samples = value;
                ready = true;
            }
        }
        m_device->LeaveContext();
        return r;
    }

private:
    ~GlQuery() = default;
    GlGfxDevice* m_device;
    GLuint m_name;
    u32 m_refs = 1;
    bool m_ended = false;
};

// Needs the context held by the caller and a declaration that has passed the draw checks. Returns
// false when the declaration has no vertex array name.
bool GlGfxDevice::BindGeometry(bool indexed)
{
    const GLuint vao = GetGlName(m_vertexDecl);
    if (!vao)
        return false;
    glBindVertexArray(vao);
    const VertexElement* e = m_vertexDecl->GetElements();
    // One bit per stream that the declaration reads: elements in streams 0 and 2 give 0b101, so
    // only binding slots 0 and 2 are set. Slots of other streams keep what they had, which does no
    // harm because no attribute reads them.
    u32 usedStreams = 0;
    for (u32 i = 0; i < m_vertexDecl->GetElementCount(); ++i)
        usedStreams |= 1u << e[i].stream;
    for (u32 s = 0; s < MAX_VERTEX_STREAMS; ++s) {
        if (usedStreams & (1u << s))
            glVertexArrayVertexBuffer(vao, s, GetGlName(m_streams[s].buffer), static_cast<GLintptr>(m_streams[s].offset),
                                      static_cast<GLsizei>(m_streams[s].stride));
    }
    // The element buffer is part of the vertex array's state, so a plain draw clears what an
    // earlier indexed draw with the same declaration left there.
    glVertexArrayElementBuffer(vao, indexed ? GetGlName(m_indices) : 0);
    return true;
}

Result GlGfxDevice::DrawPrimitive(PrimitiveType type, u32 startVertex, u32 primitiveCount)
{
    const DrawBindings bindings{m_vertexDecl, m_streams, m_indices};
    // The arguments are checked before the context is taken, so a bad call costs no GL work.
    const Result checked = CheckDraw(bindings, type, startVertex, primitiveCount);
    if (!Succeeded(checked))
        return checked;
    AcquireContext();
    // Loss is tested first because ApplyShaderState also fails on a lost device, and the caller
    // would then get InvalidCall instead of DeviceLost. The program is applied before the geometry
    // is bound, and a failure there skips the binding.
    const Result r = m_lost ? Result::DeviceLost
                     : (!ApplyShaderState() || !BindGeometry(false)) ? Result::InvalidCall
                                                                     : Result::Ok;
    if (Succeeded(r))
        glDrawArrays(ModeOf(type), static_cast<GLint>(startVertex),
                     static_cast<GLsizei>(GetPrimitiveElementCount(type, primitiveCount)));
    LeaveContext();
    return r;
}

Result GlGfxDevice::DrawIndexedPrimitive(PrimitiveType type, i32 baseVertex, u32 minIndex, u32 vertexCount,
                                         u32 startIndex, u32 primitiveCount)
{
    const DrawBindings bindings{m_vertexDecl, m_streams, m_indices};
    const Result checked =
        CheckIndexedDraw(bindings, type, baseVertex, minIndex, vertexCount, startIndex, primitiveCount);
    if (!Succeeded(checked))
        return checked;
    AcquireContext();
    const Result r = m_lost ? Result::DeviceLost
                     : (!ApplyShaderState() || !BindGeometry(true)) ? Result::InvalidCall
                                                                    : Result::Ok;
    if (Succeeded(r)) {
        const GLuint lowest = minIndex;
        // The range is inclusive and counts index values before baseVertex is added: minIndex 4
        // with 10 vertices gives 4 to 13. A vertexCount of 0 is handled apart, because with
        // minIndex 0 the subtraction would wrap round.
        const GLuint highest = vertexCount > 0 ? minIndex + vertexCount - 1 : minIndex;
        glDrawRangeElementsBaseVertex(ModeOf(type), lowest, highest,
                                      static_cast<GLsizei>(GetPrimitiveElementCount(type, primitiveCount)),
                                      GL_UNSIGNED_SHORT,
                                      reinterpret_cast<const void*>(static_cast<uintptr_t>(startIndex) * 2),
                                      baseVertex);
    }
    LeaveContext();
    return r;
}

// The caller owns the one reference of the new query. Kinds other than Occlusion give NotAvailable
// with *out null.
Result GlGfxDevice::CreateQuery(QueryKind kind, IQuery** out)
{
    if (!out)
        return Result::InvalidCall;
    *out = nullptr;
    if (kind != QueryKind::Occlusion)
        return Result::NotAvailable;
    AcquireContext();
    GLuint name = 0;
    if (!m_lost)
        glGenQueries(1, &name);
    LeaveContext();
    // The name stays 0 both when the device is lost and when GL gave none; m_lost tells the two
    // apart.
    if (!name)
        return m_lost ? Result::DeviceLost : Result::OutOfVideoMemory;
    *out = new GlQuery(this, name);
    return Result::Ok;
}

} // namespace zel::gfx
