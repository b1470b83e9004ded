/*
 * Manages meshes whose vertices and indices live as ranges inside buffers owned by the buffers
 * manager. A new geometry gets its ranges and a place in a global list; Lock points the one shared
 * writer at those ranges, Unlock takes the written counts back, and Draw uses these counts when
 * the caller gives none. Only one geometry can be locked at a time. Ranges borrowed from another
 * geometry are marked in a mask so that the destructor does not release them. Draw calls are
 * counted per frame and published by EndFrameStats.
 */
#include "rendersystem/Geometry.h"
#include "rendersystem/RenderState.h"

#include <atomic>
#include <cstring>

#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "platform/gfx/GfxDraw.h"
#include "rendersystem/BuffersManager.h"
#include "rendersystem/Device.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"

namespace zel::rend {

namespace {

// Bit 31 of m_sharedMask marks a borrowed index range. The bits below it mark borrowed vertex
// ranges by number.
constexpr u32 SHARED_INDEX_BIT = 1u << 31;

// Filled without holes from 0 to s_count - 1. The destructor moves the last entry into a freed
// place, so an index is good only until the next geometry is destroyed.
Geometry* s_list[MAX_GEOMETRIES];
u32 s_count = 0;
// This frame's counts (drawing thread) and the last frame's (read by the main thread).
u32 s_frameIndexed = 0, s_frameDraws = 0, s_framePrimitives = 0;
std::atomic<u32> s_lastIndexed{0}, s_lastDraws{0}, s_lastPrimitives{0};
// One lock at a time in the whole renderer: the writer is shared.
bool s_lockOpen = false;

MemoryTag* GeometryTag()
{
    static MemoryTag* tag = MemoryTagRegistry::Get()->GetTag("Render/Geometry");
    return tag;
}

gfx::PrimitiveType DeviceType(u32 type)
{
    switch (type) {
    case PRIM_LINES: return gfx::PrimitiveType::LineList;
    case PRIM_LINE_STRIP: return gfx::PrimitiveType::LineStrip;
    case PRIM_TRIANGLES: return gfx::PrimitiveType::TriangleList;
    case PRIM_TRIANGLE_STRIP: return gfx::PrimitiveType::TriangleStrip;
    default: return gfx::PrimitiveType::PointList;
    }
}

// Elements left over at the end of a list are dropped: 10 vertices make 5 lines or 3 triangles. In
// strips the same 10 make 9 lines or 8 triangles. The tests on n keep the unsigned subtraction
// from wrapping for very short strips.
u32 PrimitiveCount(gfx::PrimitiveType type, u32 n)
{
    switch (type) {
    case gfx::PrimitiveType::LineList: return n / 2;
    case gfx::PrimitiveType::LineStrip: return n > 0 ? n - 1 : 0;
    case gfx::PrimitiveType::TriangleList: return n / 3;
    case gfx::PrimitiveType::TriangleStrip: return n > 1 ? n - 2 : 0;
    default: return n;
    }
}

} // namespace

Geometry* Geometry::Create(u32 vertexCount, u32 indexCount, u32 primitiveType, u32 format)
{
    return Make(vertexCount, indexCount, primitiveType, format, false);
}

Geometry* Geometry::CreateDynamic(u32 vertexCount, u32 indexCount, u32 primitiveType, u32 format)
{
    return Make(vertexCount, indexCount, primitiveType, format, true);
}

// Both checks come before the allocation, so a refusal leaves nothing to undo. No reference is
// added here; that is up to the caller.
Geometry* Geometry::Make(u32 vertexCount, u32 indexCount, u32 primitiveType, u32 format, bool dynamic)
{
    if (!VertexFormat::GetDesc(format)) {
        ZEL_LOG_ERROR("Geometry::Create: vertex format 0x%08X has no descriptor", format);
        return nullptr;
    }
    if (s_count >= MAX_GEOMETRIES) {
        ZEL_LOG_ERROR("Geometry::Create: all %u geometries are in use", MAX_GEOMETRIES);
        return nullptr;
    }
    MemoryTagScope tag(GeometryTag());
    Geometry* g = new Geometry;
    g->m_format = format;
    g->m_dynamic = dynamic;
    g->m_primitiveType = primitiveType;
    g->Init(vertexCount, indexCount);
    s_list[s_count++] = g;
    return g;
}

// Allocates the index range and one vertex range per used stream. Without a buffers manager the
// vertex ranges become 0xFFFF, the number that stands for no range throughout this class.
void Geometry::Init(u32 vertexCount, u32 indexCount)
{
    BuffersManager* buffers = BuffersManager::Get();
    if (indexCount > 0 && buffers)
        m_indexRange = buffers->AllocIndices(m_dynamic, indexCount);
    const u32 first = VertexFormat::GetFirstStream(m_format);
    // With bit 15 clear there is a single stream, and its range number sits in m_inlineRange,
    // which saves the array allocation.
    if ((m_format & (1u << 15)) == 0) {
        m_inlineRange = buffers ? buffers->AllocVertices(VertexFormat::GetField(m_format, first), m_dynamic,
                                                         vertexCount)
                                : 0xFFFF;
        m_streamMap[first] = 0;
        m_rangeCount = 1;
        return;
    }
    const u32 streams = VertexFormat::GetStreamCount(m_format);
    m_ranges = new u16[streams];
    m_rangeCapacity = static_cast<u8>(streams);
    for (u32 s = first; s <= VertexFormat::GetLastStream(m_format) && s < GEOMETRY_STREAM_SLOTS; ++s) {
        const u32 layout = VertexFormat::GetField(m_format, s);
        // A zero field is an unused stream and gets no range, so range numbers are packed. With
        // streams 0 and 2 in use, stream 2 maps to range 1.
        if (layout == 0 || m_rangeCount >= m_rangeCapacity)
            continue;
        m_ranges[m_rangeCount] = buffers ? buffers->AllocVertices(layout, m_dynamic, vertexCount) : 0xFFFF;
        m_streamMap[s] = m_rangeCount++;
    }
}

Geometry::~Geometry()
{
    // An open lock must be closed here, or s_lockOpen would stay set and refuse the locks of all
    // other geometries.
    if (m_locked)
        Unlock();
    if (BuffersManager* buffers = BuffersManager::Get()) {
        // Borrowed ranges still belong to the geometry they came from, which releases them itself.
        if (m_indexRange != 0xFFFF && (m_sharedMask & SHARED_INDEX_BIT) == 0)
            buffers->ReleaseIndices(m_indexRange);
        for (u32 i = 0; i < m_rangeCount; ++i)
            if (m_ranges[i] != 0xFFFF && (m_sharedMask & (1u << i)) == 0)
                buffers->ReleaseVertices(m_ranges[i]);
    }
    if (m_ranges != &m_inlineRange)
        delete[] m_ranges;
    for (u32 i = 0; i < s_count; ++i) {
        if (s_list[i] == this) {
            s_list[i] = s_list[--s_count];
            s_list[s_count] = nullptr;
            break;
        }
    }
}

// Locks n vertices from first in one vertex range, and m indices. Zero leaves that side unlocked;
// a negative number takes the size from the range. A writer that is not null does not prove there
// is memory behind it: when a range is missing or its lock fails, the writer starts with a null
// pointer and no capacity. The caller must call Unlock before any geometry can be locked again.
VertexWriter* Geometry::Lock(i32 n, u32 first, u32 range, i32 m, u32 layout)
{
    if (s_lockOpen) {
        ZEL_LOG_ERROR("Geometry::Lock: another geometry lock is open");
        return nullptr;
    }
    // Refused before any state changes, so the caller has nothing to unlock after a null result.
    if (n != 0 && range >= m_rangeCount) {
        ZEL_LOG_ERROR("Geometry::Lock: vertex range %u of %u does not exist", range, m_rangeCount);
        return nullptr;
    }
    m_locked = true;
    m_lockedRange = static_cast<u8>(range);
    if (m_dynamic) {
        // A dynamic geometry is rewritten from its beginning by each lock, so an offset has no
        // meaning.
        first = 0;
    } else {
        // Tells whether the lock reaches past the vertices in use. With 100 in use, 20 from 50 end
        // at 70 and the count stays. 20 from 90 end at 110, so the count drops to 90 here and
        // Unlock adds the number written. The sum is made in 64 bits so that it cannot wrap.
        m_vertexGrow = n < 0 || static_cast<u64>(first) + static_cast<u32>(n) > m_verticesInUse;
        m_indexGrow = m < 0 || static_cast<u32>(m) > m_indicesInUse;
        if (m_vertexGrow)
            m_verticesInUse = first;
        if (m_indexGrow)
            m_indicesInUse = 0;
    }
    s_lockOpen = true;
    BuffersManager* buffers = BuffersManager::Get();
    void* indices = nullptr;
    void* vertices = nullptr;
    u32 indexCapacity = 0;
    u32 vertexCapacity = 0;
    if (m != 0 && buffers && m_indexRange != 0xFFFF) {
        BufferRange* r = buffers->GetRange(m_indexRange);
        LockCursor cursor{r->start, r->count};
        // A static range's own size bounds its lock: the buffer beyond it belongs to
        // other geometries.
        const u32 wanted = m < 0 ? r->count : static_cast<u32>(m);
        if (r->owner && (m_dynamic || wanted <= r->count)) {
            indices = r->owner->Lock(cursor, m);
            if (indices) {
                indexCapacity = cursor.count;
                if (!m_dynamic)
                    indexCapacity = wanted;
            }
        } else {
            ZEL_LOG_ERROR("Geometry::Lock: %u indices do not fit in a range of %u", wanted, r->count);
        }
        // The owner may place each lock of a dynamic buffer somewhere else, so the range takes
        // over the cursor as the lock left it.
        if (m_dynamic) {
            r->start = cursor.start;
            r->count = cursor.count;
        }
    }
    if (n != 0 && buffers && m_ranges[range] != 0xFFFF) {
        BufferRange* r = buffers->GetRange(m_ranges[range]);
        LockCursor cursor{r->start, r->count};
        // When first lies beyond the range, the rest is 0 instead of a wrapped unsigned number.
        const u64 wanted = n < 0 ? (r->count > first ? r->count - first : 0) : static_cast<u32>(n);
        if (r->owner && (m_dynamic || first + wanted <= r->count)) {
            vertices = r->owner->Lock(cursor, n, first);
            if (vertices)
                vertexCapacity = static_cast<u32>(wanted);
        } else {
            ZEL_LOG_ERROR("Geometry::Lock: %llu vertices from %u do not fit in a range of %u",
                          static_cast<unsigned long long>(wanted), first, r->count);
        }
        if (m_dynamic) {
            r->start = cursor.start;
            r->count = cursor.count;
        }
    }
    VertexWriter& writer = VertexWriter::Get();
    writer.Begin(vertices, indices, vertexCapacity, indexCapacity);
    // With no layout given, the range is looked up in the stream map and the format field of its
    // stream is used.
    if (n != 0 && layout == 0) {
        for (u32 s = 0; s < GEOMETRY_STREAM_SLOTS; ++s)
            if (m_streamMap[s] == range)
                layout = VertexFormat::GetField(m_format, s);
    }
    writer.SetFormat(layout);
    return &writer;
}

// Does nothing when this geometry is not locked, so an extra call is harmless. Each buffer is
// asked whether it is locked, because Lock may have locked the vertices, the indices, both or
// neither.
void Geometry::Unlock()
{
    if (!m_locked)
        return;
    m_locked = false;
    if (BuffersManager* buffers = BuffersManager::Get()) {
        if (m_lockedRange < m_rangeCount)
            if (DynamicBuffer* b = buffers->GetBufferOf(m_ranges[m_lockedRange]); b && b->IsLocked())
                b->Unlock();
        if (DynamicBuffer* b = buffers->GetBufferOf(m_indexRange); b && b->IsLocked())
            b->Unlock();
    }
    const VertexWriter& writer = VertexWriter::Get();
    // A dynamic lock replaced the content, so both counts are replaced. A static lock that stayed
    // within the counts in use leaves them as they were.
    if (m_dynamic) {
        m_verticesInUse = writer.GetVerticesWritten();
        m_indicesInUse = writer.GetIndicesWritten();
    } else {
        if (m_vertexGrow)
            m_verticesInUse += writer.GetVerticesWritten();
        if (m_indexGrow)
            m_indicesInUse += writer.GetIndicesWritten();
    }
    s_lockOpen = false;
}

// PRIM_OWN picks the primitive type set at creation. A count of 0 draws all that is in use, and
// first is an offset in indices for an indexed draw, in vertices otherwise.
void Geometry::Draw(u32 type, u32 count, u32 first)
{
    BuffersManager* buffers = BuffersManager::Get();
    gfx::IGfxDevice* device = GetGfxDevice();
    if (!buffers || !device || !StreamsMapped())
        return;
    buffers->Bind(m_indexRange, m_format, m_ranges, m_streamMap);
    const gfx::PrimitiveType t = DeviceType(type == PRIM_OWN ? m_primitiveType : type);
    // Indices go before vertices: a box with 24 vertices and 36 indices in use yields 36 elements,
    // which are 12 triangles.
    const u32 elements = count != 0 ? count : m_indicesInUse != 0 ? m_indicesInUse : m_verticesInUse;
    const u32 primitives = PrimitiveCount(t, elements);
    if (primitives == 0)
        return; // nothing written (or a failed range): nothing to draw
    gfx::Result r;
    if (m_indicesInUse != 0) {
        r = device->DrawIndexedPrimitive(t, static_cast<i32>(buffers->GetBoundBaseVertex()), 0, m_verticesInUse,
                                         buffers->GetBoundIndexStart() + first, primitives);
        ++s_frameIndexed;
    } else {
        r = device->DrawPrimitive(t, buffers->GetBoundBaseVertex() + first, primitives);
        ++s_frameDraws;
    }
    s_framePrimitives += primitives;
    SetLastResult(r);
}

// The three counts are loaded one by one, so a call that overlaps EndFrameStats can mix the
// numbers of two frames.
Geometry::FrameStats Geometry::GetLastFrameStats()
{
    FrameStats f;
    f.indexedDraws = s_lastIndexed.load(std::memory_order_relaxed);
    f.draws = s_lastDraws.load(std::memory_order_relaxed);
    f.primitives = s_lastPrimitives.load(std::memory_order_relaxed);
    return f;
}

// Must run on the thread that draws, since the running counts it reads and clears are plain
// variables.
void Geometry::EndFrameStats()
{
    s_lastIndexed.store(s_frameIndexed, std::memory_order_relaxed);
    s_lastDraws.store(s_frameDraws, std::memory_order_relaxed);
    s_lastPrimitives.store(s_framePrimitives, std::memory_order_relaxed);
    s_frameIndexed = s_frameDraws = s_framePrimitives = 0;
    EndFrameSwitches();
}

// Makes room for one more range number. A full array grows by five places, but not beyond
// MAX_GEOMETRY_RANGES.
bool Geometry::GrowRanges()
{
    if (m_rangeCount < m_rangeCapacity)
        return true;
    if (m_rangeCount >= MAX_GEOMETRY_RANGES) {
        ZEL_LOG_ERROR("Geometry::AddStream: all %u vertex ranges are in use", MAX_GEOMETRY_RANGES);
        return false;
    }
    MemoryTagScope tag(GeometryTag());
    const u32 capacity = m_rangeCapacity + 5u < MAX_GEOMETRY_RANGES ? m_rangeCapacity + 5u : MAX_GEOMETRY_RANGES;
    u16* grown = new u16[capacity];
    std::memcpy(grown, m_ranges, m_rangeCount * sizeof(u16));
    // The inline slot is part of the object and must not be passed to delete.
    if (m_ranges != &m_inlineRange)
        delete[] m_ranges;
    m_ranges = grown;
    m_rangeCapacity = static_cast<u8>(capacity);
    return true;
}

// Returns the number of ranges, not the index of the new one, which is the result minus 1. A count
// that has not changed means there was no room. The stream map is not touched.
u32 Geometry::AddStream(u32 layout, u32 vertexCount)
{
    if (!GrowRanges())
        return m_rangeCount;
    BuffersManager* buffers = BuffersManager::Get();
    m_ranges[m_rangeCount++] = buffers ? buffers->AllocVertices(layout, false, vertexCount) : 0xFFFF;
    return m_rangeCount;
}

// Returns the index of the borrowed range, unlike AddStream. Only the range number is copied and
// no reference is taken, so the other geometry has to outlive this one.
u32 Geometry::ShareStream(const Geometry* other, u32 range)
{
    if (!other || range >= other->m_rangeCount) {
        ZEL_LOG_ERROR("Geometry::ShareStream: the other geometry has no vertex range %u", range);
        return NO_STREAM;
    }
    if (!GrowRanges())
        return NO_STREAM;
    const u32 index = m_rangeCount++;
    m_ranges[index] = other->m_ranges[range];
    m_sharedMask |= 1u << index;
    return index;
}

// Builds a geometry that borrows the index range and the first vertex ranges of the source and
// owns one further stream. With shared = 2, streams 0 and 1 are borrowed and stream 2 is new, so
// the format must use streams 0 to 2 without a hole. No reference to the source is taken, so it
// must outlive the result.
Geometry* Geometry::CreateSharing(const Geometry* source, u32 shared, u32 format)
{
    bool ok = source && shared > 0 && shared < GEOMETRY_STREAM_SLOTS && shared <= source->m_rangeCount &&
              VertexFormat::GetFirstStream(format) == 0 && VertexFormat::GetLastStream(format) == shared &&
              VertexFormat::GetDesc(format) != nullptr;
    for (u32 s = 0; ok && s <= shared; ++s)
        ok = VertexFormat::GetField(format, s) != 0;
    if (!ok) {
        ZEL_LOG_ERROR("Geometry::CreateSharing: format 0x%08X does not fit %u shared vertex ranges", format, shared);
        return nullptr;
    }
    if (s_count >= MAX_GEOMETRIES) {
        ZEL_LOG_ERROR("Geometry::Create: all %u geometries are in use", MAX_GEOMETRIES);
        return nullptr;
    }
    // The new stream has to cover each vertex the shared indices can reach, so its size comes from
    // the source's whole first range; the count in use is the fallback.
    const BufferRange* first = BuffersManager::Get() ? BuffersManager::Get()->GetRange(source->m_ranges[0]) : nullptr;
    const u32 vertexCount = first ? first->count : source->m_verticesInUse;
    MemoryTagScope tag(GeometryTag());
    Geometry* g = new Geometry;
    g->m_format = format;
    g->m_primitiveType = source->m_primitiveType;
    g->m_indexRange = source->m_indexRange;
    g->m_sharedMask = SHARED_INDEX_BIT;
    g->m_ranges = new u16[shared + 1];
    g->m_rangeCapacity = static_cast<u8>(shared + 1);
    for (u32 s = 0; s < shared; ++s) {
        g->m_ranges[s] = source->m_ranges[s];
        g->m_sharedMask |= 1u << s;
        g->m_streamMap[s] = static_cast<u8>(s);
    }
    BuffersManager* buffers = BuffersManager::Get();
    g->m_ranges[shared] =
        buffers ? buffers->AllocVertices(VertexFormat::GetField(format, shared), false, vertexCount) : 0xFFFF;
    g->m_streamMap[shared] = static_cast<u8>(shared);
    g->m_rangeCount = static_cast<u8>(shared + 1);
    // With the counts copied, a draw covers the same elements as one of the source.
    g->m_verticesInUse = source->m_verticesInUse;
    g->m_indicesInUse = source->m_indicesInUse;
    s_list[s_count++] = g;
    return g;
}

u32 Geometry::GetRangeVertexSize(u32 range) const
{
    BuffersManager* buffers = BuffersManager::Get();
    const BufferRange* r = buffers && range < m_rangeCount ? buffers->GetRange(m_ranges[range]) : nullptr;
    return r && r->owner ? r->owner->GetElementSize() : 0;
}

u32 Geometry::GetSortKey() const
{
    BuffersManager* buffers = BuffersManager::Get();
    return buffers && StreamsMapped() ? buffers->GetSortKey(m_indexRange, m_format, m_ranges, m_streamMap) : 0;
}

// True when each stream the format uses has a range. Draw and GetSortKey depend on it before they
// pass the stream map to the buffers manager.
bool Geometry::StreamsMapped() const
{
    if (m_rangeCount == 0)
        return false;
    if ((m_format & (1u << 15)) == 0)
        return m_streamMap[VertexFormat::GetFirstStream(m_format)] < m_rangeCount;
    for (u32 s = VertexFormat::GetFirstStream(m_format); s <= VertexFormat::GetLastStream(m_format); ++s)
        if (s >= GEOMETRY_STREAM_SLOTS ||
            (VertexFormat::GetField(m_format, s) != 0 && m_streamMap[s] >= m_rangeCount))
            return false;
    return true;
}

u32 Geometry::GetCount()
{
    return s_count;
}

Geometry* Geometry::GetAt(u32 i)
{
    return i < s_count ? s_list[i] : nullptr;
}

void Geometry::ReportLeaks()
{
    for (u32 i = 0; i < s_count; ++i)
        ZEL_LOG_ERROR("Geometry '%s' in geometry list not released", "");
}

void Geometry::ShutdownAll()
{
    ReportLeaks();
    while (s_count > 0) {
        Geometry* g = s_list[s_count - 1];
        // Release is repeated until the destructor has taken g off the list, however many
        // references are left. After that g is only compared as an address, not used.
        while (s_count > 0 && s_list[s_count - 1] == g)
            g->Release();
    }
    s_lockOpen = false;
}

} // namespace zel::rend
