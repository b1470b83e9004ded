// Draw calls and occlusion queries of the null backend: draws are checked like the
// OpenGL backend checks them and recorded; query results come from the test's script.
#include <algorithm>

#include "platform/gfx/LayerDraw.h"
#include "platform/gfx/NullGfx.h"

namespace zel::gfx {

namespace {

// An occlusion query whose lifetime is counted by hand. Begin takes the device's single openQuery
// slot, End gives it back and fixes the sample count, and GetResult hands that count out once
// enough polls have passed.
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
        // A query released between Begin and End must give up the slot, or the device would keep a
        // dangling pointer and refuse later Begin calls.
        if (m_device->openQuery == this)
            m_device->openQuery = nullptr;
        --m_device->liveQueries;
        delete this;
    }
    Result Begin() override
    {
        if (m_system->CountCall())
            m_system->KeepCall("QueryBegin()");
        // One query may be open per device, so this also refuses a second Begin on the same query.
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
        // Scripted results are used up in the order queries end, one per End, whichever query it
        // is; once the script is empty, querySamples answers.
        std::vector<u32>& script = m_device->scriptedQueryResults;
        if (!script.empty()) {
            m_samples = script.front();
            script.erase(script.begin());
        } else {
            m_samples = m_device->querySamples;
        }
        // With queryPollsUntilReady at 2, two GetResult calls return Ok with ready false and the
        // third delivers the samples.
        m_pollsLeft = m_device->queryPollsUntilReady;
        m_ended = true;
        return Result::Ok;
    }
    Result GetResult(u32& samples, bool& ready) override
    {
        ready = false;
        // m_ended stays true after the first End, so the slot is checked too: a query begun again
        // must not report its previous count.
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
    // Not owned: Release writes to the device, so the device must outlive its queries.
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
    // The call is noted before the check, so a refused draw is still counted as a call but leaves
    // drawCount and primitivesDrawn alone.
    if (m_system->CountCall())
        m_system->KeepCall("DrawPrimitive(%u, %u, %u)", static_cast<u32>(type), startVertex, primitiveCount);
    const Result r = CheckDraw({vertexDecl, streams, indices, StreamEnds()}, type, startVertex, primitiveCount);
    if (Succeeded(r)) {
        ++drawCount;
        primitivesDrawn += primitiveCount;
    }
    return r;
}

// The limits depend only on what is bound, not on a draw's arguments, so they are kept and worked
// out again only when the declaration, index buffer or a stream's buffer, offset or stride
// differs.
const NullGfxDevice::DrawLimits& NullGfxDevice::Limits()
{
    DrawLimits& l = m_limits;
    bool same = l.known && l.decl == vertexDecl && l.indices == indices;
    for (u32 s = 0; same && s < 5; ++s)
        same = l.streams[s].buffer == streams[s].buffer && l.streams[s].offset == streams[s].offset &&
               l.streams[s].stride == streams[s].stride;
    if (same)
        return l;
    l.known = true;
    l.decl = vertexDecl;
    l.indices = indices;
    for (u32 s = 0; s < 5; ++s)
        l.streams[s] = streams[s];
    // Every stream the declaration reads must hold the last vertex's element.
    const u32* needed = StreamEnds();
    l.streamsUsable = true;
    // Starts at the maximum, so a declaration that reads no stream sets no vertex limit.
    l.vertexLimit = ~u64{0};
    for (u32 s = 0; s < 5; ++s) {
        if (needed[s] == 0)
            continue;
        const StreamSource& src = streams[s];
        if (!src.buffer || src.buffer->GetKind() != BufferKind::Vertex || src.stride == 0) {
            l.streamsUsable = false;
            break;
        }
        const u64 size = src.buffer->GetSize();
        const u64 first = u64{src.offset} + needed[s]; // the first vertex's end
        // The last vertex needs only its element bytes, not a full stride. With size 100, offset
        // 4, 12 bytes needed and stride 16, first is 16 and the limit is 84 / 16 + 1 = 6. The size
        // test keeps the unsigned subtraction from wrapping.
        l.vertexLimit = std::min(l.vertexLimit, size < first ? 0 : (size - first) / src.stride + 1);
    }
    l.indicesUsable = indices && indices->GetKind() == BufferKind::Index16;
    l.indexBytes = l.indicesUsable ? indices->GetSize() : 0;
    return l;
}

Result NullGfxDevice::CheckIndexed(PrimitiveType type, i32 baseVertex, u32 minIndex, u32 vertexCount, u32 startIndex,
                                   u32 primitiveCount)
{
    const u64 elements = GetPrimitiveElementCount(type, primitiveCount); // 0 for an unknown type
    if (primitiveCount == 0 || elements == 0 || !vertexDecl)
        return Result::InvalidCall;
    // A negative base is fine while base plus minIndex stays at zero or above: -4 with minIndex 4
    // passes, with 3 it fails. Widening first lets even the lowest i32 be negated.
    if (baseVertex < 0 && static_cast<u64>(-static_cast<i64>(baseVertex)) > minIndex)
        return Result::InvalidCall;
    const DrawLimits& l = Limits();
    const u64 first = static_cast<u64>(static_cast<i64>(baseVertex) + minIndex);
    // A vertexCount of zero skips the range test, but the streams must still be usable.
    if (!l.streamsUsable || (vertexCount != 0 && first + vertexCount > l.vertexLimit))
        return Result::InvalidCall;
    // Indices are 16-bit, two bytes each: startIndex 3 with 6 elements needs 18 bytes. The 64-bit
    // sum cannot wrap.
    if (!l.indicesUsable || (u64{startIndex} + elements) * 2 > l.indexBytes)
        return Result::InvalidCall;
    return Result::Ok;
}

Result NullGfxDevice::DrawIndexedPrimitive(PrimitiveType type, i32 baseVertex, u32 minIndex, u32 vertexCount,
                                           u32 startIndex, u32 primitiveCount)
{
    if (m_system->CountCall())
        m_system->KeepCall("DrawIndexedPrimitive(%u, %d, %u, %u, %u, %u)", static_cast<u32>(type), baseVertex, minIndex,
                           vertexCount, startIndex, primitiveCount);
    const Result r = CheckIndexed(type, baseVertex, minIndex, vertexCount, startIndex, primitiveCount);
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
    // The out pointer is already null here, so a refused kind leaves no stale query; on success
    // the caller owns the new query's one reference.
    if (kind != QueryKind::Occlusion)
        return Result::NotAvailable;
    *out = new NullQuery(this, m_system);
    return Result::Ok;
}

} // namespace zel::gfx
