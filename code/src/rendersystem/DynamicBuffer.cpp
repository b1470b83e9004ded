/*
 * Manages one vertex or index buffer on the device and the element ranges handed out from it. The
 * ranges form a linked list whose nodes live in a shared table and are named by index. A static
 * buffer is carved up by Alloc and merged again by Release, while a dynamic one goes whole to a
 * single user, who writes it front to back through a cursor. Create must run before Alloc, and
 * each successful Lock needs an Unlock before the next.
 */
#include "rendersystem/DynamicBuffer.h"

#include "kernel/Log.h"
#include "rendersystem/Device.h"

namespace zel::rend {

DynamicBuffer::DynamicBuffer(BufferRangeTable& ranges, gfx::BufferKind kind, u32 capacity, u32 elementSize,
                             bool dynamic, u32 slot)
    : m_ranges(ranges), m_kind(kind), m_capacity(capacity), m_elementSize(elementSize), m_dynamic(dynamic),
      m_slot(slot)
{
}

// Returns all ranges to the shared table, which must therefore outlive the buffer. The next index
// is read before a node is given back, as its contents are not to be relied on afterwards.
DynamicBuffer::~DynamicBuffer()
{
    Unlock();
    while (m_firstRange != NO_RANGE) {
        const u16 next = m_ranges[m_firstRange].next;
        m_ranges.Return(m_firstRange);
        m_firstRange = next;
    }
    if (m_buffer)
        m_buffer->Release();
}

bool DynamicBuffer::CreateDeviceBuffer(gfx::IGfxDevice* device)
{
    const bool vertex = m_kind == gfx::BufferKind::Vertex;
    // Multiplied in 64 bits so that a too large size is caught: 0x20000000 elements of 16 bytes
    // would wrap to 0 in 32 bits.
    const u64 bytes = static_cast<u64>(m_capacity) * m_elementSize;
    gfx::Result result = gfx::Result::InvalidCall;
    if (device && bytes > 0 && bytes <= 0xFFFFFFFFu) {
        result = device->CreateBuffer(m_kind, static_cast<u32>(bytes), m_dynamic, m_dynamic, &m_buffer);
        // A vertex buffer gets one more try after managed resources are evicted from video memory;
        // an index buffer fails at once.
        if (vertex && (result == gfx::Result::OutOfVideoMemory || result == gfx::Result::OutOfMemory)) {
            device->EvictManagedResources();
            result = device->CreateBuffer(m_kind, static_cast<u32>(bytes), m_dynamic, m_dynamic, &m_buffer);
        }
    }
    SetLastResult(result);
    if (!gfx::Succeeded(result)) {
        m_buffer = nullptr;
        if (vertex)
            ZEL_LOG_FATAL("Can't create vertex buffer :%s", GetErrorName(result));
        else
            ZEL_LOG_FATAL("Can't create index buffer :%s", GetErrorName(result));
        return false;
    }
    return true;
}

// Sets up one free range covering the whole buffer. False means only that the range table is full:
// a failed device buffer is logged and leaves m_buffer null, which makes Lock return null.
bool DynamicBuffer::Create(gfx::IGfxDevice* device)
{
    CreateDeviceBuffer(device);
    m_firstRange = m_ranges.Take();
    if (m_firstRange == NO_RANGE)
        return false;
    BufferRange& r = m_ranges[m_firstRange];
    r.owner = this;
    r.start = 0;
    r.count = m_capacity;
    r.free = true;
    r.slot = m_slot;
    return true;
}

// Takes the first free range that is large enough and splits off what is left. From a free range
// of 1000, Alloc(300) returns the node with start 0 and count 300, and a new free node gets start
// 300 and count 700.
u16 DynamicBuffer::Alloc(u32 n)
{
    for (u16 node = m_firstRange; node != NO_RANGE; node = m_ranges[node].next) {
        BufferRange& r = m_ranges[node];
        if (!r.free || r.count < n)
            continue;
        if (m_dynamic) {
            // One geometry owns the whole buffer and addresses it through its cursor.
            r.free = false;
            r.count = 0;
            return node;
        }
        if (r.count > n) {
            // The spare node is taken before any link or count changes, so a full table leaves the
            // list as it was.
            const u16 rest = m_ranges.Take();
            if (rest == NO_RANGE)
                return NO_RANGE;
            BufferRange& split = m_ranges[rest];
            BufferRange& used = m_ranges[node]; // the table does not move, but read it again for clarity
            split.owner = this;
            split.start = used.start + n;
            split.count = used.count - n;
            split.free = true;
            split.slot = m_slot;
            split.previous = node;
            split.next = used.next;
            if (used.next != NO_RANGE)
                m_ranges[used.next].previous = rest;
            used.next = rest;
            used.count = n;
        }
        m_ranges[node].free = false;
        return node;
    }
    return NO_RANGE;
}

// Frees a range and joins it with free neighbours, so two free ranges never lie side by side.
// Freeing 50 elements between free ranges of 100 and 30 leaves one range of 180. Returns the
// number of ranges left in the list.
u32 DynamicBuffer::Release(u16 node)
{
    if (!m_ranges.IsValid(node) || m_ranges[node].owner != this || m_ranges[node].free) {
        ZEL_LOG_ERROR("DynamicBuffer::Release: range %u is not a used range of this buffer", node);
        return CountRanges();
    }
    BufferRange& r = m_ranges[node];
    const u16 next = r.next;
    const u16 previous = r.previous;
    const bool mergeNext = next != NO_RANGE && m_ranges[next].free;
    // The first range has no predecessor, whatever its previous field holds.
    const bool mergePrevious = node != m_firstRange && previous != NO_RANGE && m_ranges[previous].free;
    r.free = true;
    if (mergePrevious && mergeNext) {
        m_ranges[previous].count += r.count + m_ranges[next].count;
        m_ranges.Return(node);
        m_ranges.Return(next);
    } else if (mergePrevious) {
        m_ranges[previous].count += r.count;
        m_ranges.Return(node);
    } else if (mergeNext) {
        r.count += m_ranges[next].count;
        m_ranges.Return(next);
    }
    // Alloc set the count of a dynamic buffer's range to 0; the full capacity must return before
    // it can be allocated again.
    if (m_dynamic && m_ranges.IsValid(m_firstRange))
        m_ranges[m_firstRange].count = m_capacity;
    return CountRanges();
}

u32 DynamicBuffer::CountRanges() const
{
    u32 count = 0;
    for (u16 node = m_firstRange; node != NO_RANGE; node = m_ranges[node].next)
        ++count;
    return count;
}

// Maps n elements from first on, relative to the cursor; a negative n means the rest of the
// cursor's count. Index buffers ignore first. Returns null if the request does not fit, the buffer
// is missing or already locked, or the device refuses.
void* DynamicBuffer::Lock(LockCursor& cursor, i32 n, u32 first)
{
    const bool vertex = m_kind == gfx::BufferKind::Vertex;
    if (!vertex)
        first = 0;
    u32 count = 0;
    if (n >= 0)
        count = static_cast<u32>(n);
    else
        count = cursor.count > first ? cursor.count - first : 0;
    // Subtracting from the capacity, after count has been checked against it, avoids the overflow
    // that first + count could have.
    if (count == 0 || count > m_capacity || first > m_capacity - count) {
        ZEL_LOG_ERROR("DynamicBuffer::Lock: %u elements from %u do not fit in a buffer of %u", count, first,
                      m_capacity);
        return nullptr;
    }
    if (!m_buffer || m_locked)
        return nullptr;
    u32 start = 0;
    u32 flags = gfx::LOCK_NOSYSLOCK;
    if (m_dynamic) {
        start = cursor.start + cursor.count;
        // Writing goes on behind the previous lock while there is room, else restarts at 0. With a
        // capacity of 1000 and a cursor at 600 with count 300, the next start is 900: 100 elements
        // fit there, 200 cause a discard.
        if (m_discardPending || start > m_capacity || count + first > m_capacity - start) {
            m_discardPending = false;
            start = 0;
            flags |= gfx::LOCK_DISCARD;
        } else {
            // Promises the driver that data already in use stays untouched, which holds because
            // start lies past the last locked part.
            flags |= gfx::LOCK_NOOVERWRITE;
        }
        cursor.start = start;
        cursor.count = count;
    } else {
        start = cursor.start;
        if (start > m_capacity || count + first > m_capacity - start) {
            ZEL_LOG_ERROR("DynamicBuffer::Lock: %u elements from %u do not fit in a buffer of %u", count,
                          start + first, m_capacity);
            return nullptr;
        }
    }
    void* data = nullptr;
    const gfx::Result result = m_buffer->Lock((start + first) * m_elementSize, count * m_elementSize, flags, &data);
    SetLastResult(result);
    if (!gfx::Succeeded(result))
        return nullptr;
    m_locked = true;
    return data;
}

void DynamicBuffer::Unlock()
{
    if (m_locked && m_buffer)
        m_buffer->Unlock();
    m_locked = false;
}

// Direct3D 9 cannot reset a device while default-pool buffers exist, so the dynamic one is
// released here and made anew in OnDeviceReset. The range list is kept, so nodes stay valid across
// the reset.
void DynamicBuffer::OnDeviceLost()
{
    if (!m_dynamic || !m_buffer)
        return;
    Unlock();
    m_buffer->Release();
    m_buffer = nullptr;
}

void DynamicBuffer::OnDeviceReset(gfx::IGfxDevice* device)
{
    if (m_dynamic && !m_buffer)
        CreateDeviceBuffer(device);
}

} // namespace zel::rend
