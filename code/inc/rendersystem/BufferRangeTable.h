// The range nodes of the shared vertex and index buffers: one table of MAX_RANGE_NODES
// entries, a node named by its 16-bit index (NO_RANGE for none). The ranges of one
// buffer form a chain in address order that covers the whole buffer.
#pragma once

#include "kernel/Types.h"

namespace zel::rend {

class DynamicBuffer;

constexpr u16 NO_RANGE = 0xFFFF;
constexpr u32 MAX_RANGE_NODES = 16384;

struct BufferRange {
    DynamicBuffer* owner = nullptr;
    u32 start = 0;
    u32 count = 0;
    bool free = true;
    u32 slot = 0; // index of the owner in the manager's array
    u16 previous = NO_RANGE;
    u16 next = NO_RANGE;
};

class BufferRangeTable {
public:
    // A cleared node with no links; NO_RANGE with an error when all are in use.
    u16 Take();
    // Unlinks the node from its chain and puts it on the free list.
    void Return(u16 node);
    BufferRange& operator[](u16 node) { return m_nodes[node]; }
    bool IsValid(u16 node) const { return node < m_highWater; }
    u32 GetUsedCount() const { return m_used; }

private:
    BufferRange m_nodes[MAX_RANGE_NODES];
    u32 m_highWater = 0;
    u16 m_freeHead = NO_RANGE;
    u32 m_used = 0;
};

} // namespace zel::rend
