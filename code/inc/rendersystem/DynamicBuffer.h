// One vertex or index buffer of the buffers manager with its chain of ranges. A static
// buffer is shared by many geometries, one range each; a dynamic buffer serves one
// geometry that refills it with appending locks and discards when it reaches the end.
#pragma once

#include "platform/gfx/GfxBuffers.h"
#include "rendersystem/BufferRangeTable.h"

namespace zel::rend {

// Where the previous lock of a geometry wrote: {start, count} in elements.
struct LockCursor {
    u32 start = 0;
    u32 count = 0;
};

class DynamicBuffer {
public:
    // elementSize: 2 for 16-bit indices, the vertex size for vertices.
    DynamicBuffer(BufferRangeTable& ranges, gfx::BufferKind kind, u32 capacity, u32 elementSize, bool dynamic,
                  u32 slot);
    // Unlocks, returns every node of the chain and releases the device buffer.
    ~DynamicBuffer();
    DynamicBuffer(const DynamicBuffer&) = delete;
    DynamicBuffer& operator=(const DynamicBuffer&) = delete;

    // Makes the device buffer (a failure is logged; locks then give null) and the first
    // range; false only when no range node is left.
    bool Create(gfx::IGfxDevice* device);
    // First fit; NO_RANGE when no free range holds n.
    u16 Alloc(u32 n);
    // Frees the node and merges it with free neighbours; returns the nodes left in the
    // chain.
    u32 Release(u16 node);
    // n < 0: the previous count (less first for vertices). Null with an error when the
    // lock does not fit the buffer or the buffer has no device object.
    void* Lock(LockCursor& cursor, i32 n, u32 first = 0);
    void Unlock();
    void OnDeviceLost();
    void OnDeviceReset(gfx::IGfxDevice* device);

    gfx::BufferKind GetKind() const { return m_kind; }
    gfx::IGfxBuffer* GetBuffer() const { return m_buffer; }
    u32 GetCapacity() const { return m_capacity; }
    u32 GetElementSize() const { return m_elementSize; }
    bool IsDynamic() const { return m_dynamic; }
    bool IsLocked() const { return m_locked; }
    u32 GetSlot() const { return m_slot; }
    u16 GetFirstRange() const { return m_firstRange; }
    u32 CountRanges() const;

private:
    bool CreateDeviceBuffer(gfx::IGfxDevice* device);

    BufferRangeTable& m_ranges;
    gfx::BufferKind m_kind;
    gfx::IGfxBuffer* m_buffer = nullptr;
    u32 m_capacity;
    u32 m_elementSize;
    bool m_dynamic;
    bool m_locked = false;
    bool m_discardPending = true;
    u32 m_slot;
    u16 m_firstRange = NO_RANGE;
};

} // namespace zel::rend
