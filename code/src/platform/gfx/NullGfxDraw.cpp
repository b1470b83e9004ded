// Draw calls and occlusion queries of the null backend: draws are checked like the
// OpenGL backend checks them and recorded; query results come from the test's script.
#include <algorithm>

#include "platform/gfx/LayerDraw.h"
#include "platform/gfx/NullGfx.h"

namespace zel::gfx {

namespace {

class NullQuery final : public IQuery {
public:
    explicit NullQuery(NullGfxDevice* device, NullGfxSystem* system) : m_device(device), m_system(system)
    {
        ++m_device->liveQueries;
    }
    void AddRef() override { ++m_refs; }
    void Release() override
    {
        if (--m_refs > 0)
            return;
        if (m_device->openQuery == this)
            m_device->openQuery = nullptr;
        --m_device->liveQueries;
        delete this;
    }
    Result Begin() override
    {
        if (m_system->CountCall())
            m_system->KeepCall("QueryBegin()");
        if (m_device->openQuery)
            return Result::InvalidCall;
        m_device->openQuery = this;
        return Result::Ok;
    }
    Result End() override
    {
        if (m_system->CountCall())
            m_system->KeepCall("QueryEnd()");
        if (m_device->openQuery != this)
            return Result::InvalidCall;
        m_device->openQuery = nullptr;
        std::vector<u32>& script = m_device->scriptedQueryResults;
        if (!script.empty()) {
            m_samples = script.front();
            script.erase(script.begin());
        } else {
            m_samples = m_device->querySamples;
        }
        m_pollsLeft = m_device->queryPollsUntilReady;
        m_ended = true;
        return Result::Ok;
    }
    Result GetResult(u32& samples, bool& ready) override
    {
        ready = false;
        if (!m_ended || m_device->openQuery == this)
            return Result::InvalidCall;
        if (m_pollsLeft > 0) {
            --m_pollsLeft;
            return Result::Ok;
        }
        samples = m_samples;
        ready = true;
        return Result::Ok;
    }

private:
    ~NullQuery() = default;
    NullGfxDevice* m_device;
    NullGfxSystem* m_system;
    u32 m_refs = 1;
    u32 m_samples = 0;
    u32 m_pollsLeft = 0;
    bool m_ended = false;
};

} // namespace

Result NullGfxDevice::DrawPrimitive(PrimitiveType type, u32 startVertex, u32 primitiveCount)
{
    if (m_system->CountCall())
        m_system->KeepCall("DrawPrimitive(%u, %u, %u)", static_cast<u32>(type), startVertex, primitiveCount);
    const Result r = CheckDraw({vertexDecl, streams, indices, StreamEnds()}, type, startVertex, primitiveCount);
    if (Succeeded(r)) {
        ++drawCount;
        primitivesDrawn += primitiveCount;
    }
    return r;
}

Result NullGfxDevice::DrawIndexedPrimitive(PrimitiveType type, i32 baseVertex, u32 minIndex, u32 vertexCount,
                                           u32 startIndex, u32 primitiveCount)
{
    if (m_system->CountCall())
        m_system->KeepCall("DrawIndexedPrimitive(%u, %d, %u, %u, %u, %u)", static_cast<u32>(type), baseVertex, minIndex,
                           vertexCount, startIndex, primitiveCount);
    const Result r = CheckIndexedDraw({vertexDecl, streams, indices, StreamEnds()}, type, baseVertex, minIndex, vertexCount,
                                      startIndex, primitiveCount);
    if (Succeeded(r)) {
        ++drawCount;
        primitivesDrawn += primitiveCount;
    }
    return r;
}

Result NullGfxDevice::CreateQuery(QueryKind kind, IQuery** out)
{
    m_system->Record("CreateQuery(%u)", static_cast<u32>(kind));
    if (!out)
        return Result::InvalidCall;
    *out = nullptr;
    if (kind != QueryKind::Occlusion)
        return Result::NotAvailable;
    *out = new NullQuery(this, m_system);
    return Result::Ok;
}

} // namespace zel::gfx
