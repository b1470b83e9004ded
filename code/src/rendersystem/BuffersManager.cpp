/*
 * Carves vertex and index ranges out of GPU buffers and binds them for drawing. Callers hold u16
 * handles into one range table; a handle leads to its range, whose owner and slot lead back to the
 * buffer and its list entry. Static requests share buffers of equal element size, while each
 * dynamic request gets a buffer of its own. Bind remembers what it last set and sends only
 * changes, so code that sets these bindings on the device directly must call ClearBindings.
 */
#include "rendersystem/BuffersManager.h"
#include "rendersystem/RenderState.h"

#include "kernel/Log.h"
#include "platform/gfx/GfxVertexDecl.h"
#include "rendersystem/Device.h"

namespace zel::rend {

namespace {
BuffersManager* g_current = nullptr;
}

BuffersManager* BuffersManager::Get()
{
    return g_current;
}

void BuffersManager::SetCurrent(BuffersManager* manager)
{
    g_current = manager;
}

BuffersManager::BuffersManager(gfx::IGfxDevice* device)
    : m_device(device), m_ranges(std::make_unique<BufferRangeTable>()),
      m_formats(std::make_unique<VertexFormatTable>(device))
{
    m_formats->CreateBasicDecls();
    VertexFormat::SetActiveTable(m_formats.get());
    AddDeviceResetListener(this, RELEASE_DYNAMIC_BUFFERS, RECREATE_DYNAMIC_BUFFERS);
}

BuffersManager::~BuffersManager()
{
    // Unregistered before anything is destroyed, so that a device reset cannot call into a
    // half-dismantled manager.
    RemoveDeviceResetListener(this);
    if (g_current == this)
        g_current = nullptr;
    // The buffers were built on m_ranges, so they go here, while the table still exists.
    for (auto it = m_indexBuffers.rbegin(); it != m_indexBuffers.rend(); ++it)
        it->reset();
    for (auto it = m_vertexBuffers.rbegin(); it != m_vertexBuffers.rend(); ++it)
        it->reset();
    m_indexBuffers.clear();
    m_vertexBuffers.clear();
    m_formats.reset(); // also leaves VertexFormat without a table
}

// Returns a handle to n elements, or NO_RANGE when n is zero, a static request is larger than a
// static buffer, or the buffer or a range node cannot be had. On failure the list is unchanged,
// because a new buffer still belongs to the local pointer.
u16 BuffersManager::Alloc(BufferList& list, gfx::BufferKind kind, u32 elementSize, u32 staticCapacity, bool dynamic,
                          u32 n)
{
    if (n == 0)
        return NO_RANGE;
    size_t freeEntry = list.size();
    if (!dynamic) {
        // Runs from the last entry to the first, so freeEntry ends as the lowest empty one: with
        // {A, empty, B, empty} and no room in A or B it is 1.
        for (size_t i = list.size(); i-- > 0;) {
            DynamicBuffer* b = list[i].get();
            if (!b) {
                freeEntry = i;
                continue;
            }
            if (b->IsDynamic() || b->GetElementSize() != elementSize)
                continue;
            const u16 node = b->Alloc(n);
            if (node != NO_RANGE)
                return node;
        }
        if (n > staticCapacity)
            return NO_RANGE;
    } else {
        // Dynamic buffers take a freed entry too, so the array does not grow with every
        // dynamic geometry ever made.
        for (size_t i = 0; i < list.size(); ++i)
            if (!list[i]) {
                freeEntry = i;
                break;
            }
    }
    // The last argument must be the index where the buffer is stored below, because Release looks
    // the buffer up again by slot.
    auto buffer = std::make_unique<DynamicBuffer>(*m_ranges, kind, dynamic ? n : staticCapacity, elementSize, dynamic,
                                                  static_cast<u32>(freeEntry));
    if (!buffer->Create(m_device))
        return NO_RANGE;
    const u16 node = buffer->Alloc(n);
    if (node == NO_RANGE)
        return NO_RANGE; // no node left for the split; the new buffer goes with its chain
    if (freeEntry == list.size())
        list.push_back(std::move(buffer));
    else
        list[freeEntry] = std::move(buffer);
    return node;
}

u16 BuffersManager::AllocVertices(u32 layout, bool dynamic, u32 n)
{
    if (layout == 0 || layout >= BASIC_LAYOUT_COUNT) {
        ZEL_LOG_ERROR("BuffersManager::AllocVertices: unknown vertex layout %u", layout);
        return NO_RANGE;
    }
    const VertexFormatDesc* desc = m_formats->GetDesc(layout);
    return Alloc(m_vertexBuffers, gfx::BufferKind::Vertex, desc->vertexSize, STATIC_VB_VERTICES, dynamic, n);
}

u16 BuffersManager::AllocIndices(bool dynamic, u32 n)
{
    // n counts indices, not bytes; an Index16 element takes 2 bytes.
    return Alloc(m_indexBuffers, gfx::BufferKind::Index16, 2, STATIC_IB_INDICES, dynamic, n);
}

void BuffersManager::Release(BufferList& list, u16 handle)
{
    BufferRange* r = GetRange(handle);
    // Comparing the owner catches a vertex handle given to ReleaseIndices and the reverse: the
    // slot number may exist in both lists but holds a different buffer there.
    if (!r || !r->owner || r->slot >= list.size() || list[r->slot].get() != r->owner) {
        ZEL_LOG_ERROR("BuffersManager::Release: %u is not a range of this kind", handle);
        return;
    }
    const u32 slot = r->slot;
    DynamicBuffer* buffer = list[slot].get();
    // A result of 1 means the buffer is to be destroyed. The cached bindings drop it first, since
    // a later buffer could get the same address and Bind would then skip setting it.
    if (buffer->Release(handle) == 1) {
        if (m_boundIndexBuffer == buffer)
            m_boundIndexBuffer = nullptr;
        if (m_boundVertexBuffer == buffer)
            m_boundVertexBuffer = nullptr;
        // Emptied, not erased, so the slots held by other ranges stay right.
        list[slot].reset();
    }
}

void BuffersManager::ReleaseVertices(u16 handle)
{
    Release(m_vertexBuffers, handle);
}

void BuffersManager::ReleaseIndices(u16 handle)
{
    Release(m_indexBuffers, handle);
}

BufferRange* BuffersManager::GetRange(u16 handle)
{
    return m_ranges->IsValid(handle) ? &(*m_ranges)[handle] : nullptr;
}

DynamicBuffer* BuffersManager::GetBufferOf(u16 handle)
{
    BufferRange* r = GetRange(handle);
    return r ? r->owner : nullptr;
}

void BuffersManager::Bind(u16 indexHandle, u32 code, const u16* vertexHandles, const u8* streamMap)
{
    if (BufferRange* ir = GetRange(indexHandle); ir && ir->owner) {
        if (ir->owner != m_boundIndexBuffer) {
            m_boundIndexBuffer = ir->owner;
            m_device->SetIndices(ir->owner->GetBuffer());
            CountSwitch(SWITCH_INDEX_BUFFER);
        }
        m_boundIndexStart = ir->start;
    }
    // Bit 15 marks a format with several streams. Without it the range start becomes the base
    // vertex, so geometries in the same buffer share one stream binding.
    if ((code & (1u << 15)) == 0) {
        BufferRange* vr = GetRange(vertexHandles[0]);
        if (vr && vr->owner) {
            if (vr->owner != m_boundVertexBuffer) {
                m_boundVertexBuffer = vr->owner;
                m_device->SetStreamSource(VertexFormat::GetFirstStream(code), vr->owner->GetBuffer(), 0,
                                          vr->owner->GetElementSize());
                CountSwitch(SWITCH_VERTEX_BUFFER);
            }
            m_boundBaseVertex = vr->start;
        }
    } else {
        // The streams below are not cached, so the single-stream cache is cleared and the next
        // single-stream Bind sets its source again. The base vertex is 0 because each stream
        // carries its own byte offset: start 100 with a 24-byte vertex gives 2400.
        m_boundVertexBuffer = nullptr;
        m_boundBaseVertex = 0;
        for (u32 s = VertexFormat::GetFirstStream(code); s <= VertexFormat::GetLastStream(code) && s < 5; ++s) {
            const u32 layout = VertexFormat::GetField(code, s);
            if (layout == 0)
                continue;
            BufferRange* vr = GetRange(vertexHandles[streamMap[s]]);
            const VertexFormatDesc* desc = m_formats->GetDesc(layout);
            if (!vr || !vr->owner || !desc)
                continue;
            m_device->SetStreamSource(s, vr->owner->GetBuffer(), desc->vertexSize * vr->start,
                                      vr->owner->GetElementSize());
            CountSwitch(SWITCH_VERTEX_BUFFER);
        }
    }
    // The flag tells "nothing bound yet" apart from a bound code of 0.
    if (!m_formatBound || code != m_boundFormat) {
        m_boundFormat = code;
        m_formatBound = true;
        const VertexFormatDesc* desc = m_formats->GetDesc(code);
        SetLastResult(m_device->SetVertexDeclaration(desc ? desc->decl : nullptr));
        CountSwitch(SWITCH_VERTEX_DECL);
    }
}

u32 BuffersManager::GetSortKey(u16 indexHandle, u32 code, const u16* vertexHandles, const u8* streamMap)
{
    if (code & (1u << 15))
        return (m_multiStreamCounter++ % 64) | code << 6;
    const u32 first = VertexFormat::GetFirstStream(code);
    const BufferRange* vr = GetRange(vertexHandles[streamMap[first]]);
    const BufferRange* ir = GetRange(indexHandle);
    const u32 vbSlot = vr ? vr->slot & 0xFF : 0;
    const u32 ibSlot = ir ? ir->slot & 0xFF : 0;
    // Vertex slot 3, index slot 1, layout 5 and stream 0 give 0x00050103, so sorting by key puts
    // draws with the same buffers together. Slots are cut to 8 bits; slots 1 and 257 look alike
    // here, which affects only the order.
    return vbSlot | ibSlot << 8 | VertexFormat::GetField(code, first) << 16 | first << 24;
}

void BuffersManager::ClearBindings()
{
    m_boundIndexBuffer = nullptr;
    m_boundIndexStart = 0;
    m_boundVertexBuffer = nullptr;
    m_boundBaseVertex = 0;
    m_boundFormat = 0;
    m_formatBound = false;
}

void BuffersManager::OnDeviceLost()
{
    for (auto& b : m_indexBuffers)
        if (b)
            b->OnDeviceLost();
    for (auto& b : m_vertexBuffers)
        if (b)
            b->OnDeviceLost();
    // Forgetting the bindings makes the first Bind after the reset send everything again.
    ClearBindings();
}

void BuffersManager::OnDeviceReset()
{
    for (auto& b : m_indexBuffers)
        if (b)
            b->OnDeviceReset(m_device);
    for (auto& b : m_vertexBuffers)
        if (b)
            b->OnDeviceReset(m_device);
}

} // namespace zel::rend
