/*
 * Hands out range nodes by index from one fixed array: returned nodes go first, through a free
 * list kept in their next links, then untouched nodes up to the high-water mark.
 */
#include "rendersystem/BufferRangeTable.h"

#include "kernel/Log.h"

namespace zel::rend {

u16 BufferRangeTable::Take()
{
    u16 node = m_freeHead;
    if (node != NO_RANGE) {
        m_freeHead = m_nodes[node].next;
    } else if (m_highWater < MAX_RANGE_NODES) {
        node = static_cast<u16>(m_highWater++);
    } else {
        ZEL_LOG_ERROR("BufferRangeTable::Take: all %u range nodes are in use", MAX_RANGE_NODES);
        return NO_RANGE;
    }
    m_nodes[node] = BufferRange{};
    ++m_used;
    return node;
}

void BufferRangeTable::Return(u16 node)
{
    if (!IsValid(node))
        return;
    BufferRange& r = m_nodes[node];
    if (r.previous != NO_RANGE)
        m_nodes[r.previous].next = r.next;
    if (r.next != NO_RANGE)
        m_nodes[r.next].previous = r.previous;
    // Cleared only after the neighbours are joined, since that step reads this node's links.
    r = BufferRange{};
    r.next = m_freeHead;
    m_freeHead = node;
    --m_used;
}

} // namespace zel::rend
