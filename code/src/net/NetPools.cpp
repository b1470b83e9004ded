/*
 * Hands out zeroed fixed-size records carved from larger heap blocks, reusing freed records first.
 * Free threads a record onto the free list through its first word, and Alloc takes the last one
 * freed. Blocks return to the heap only through ReleaseBlocks, and only when no record is live.
 */
#include "net/NetPools.h"

#include <cstring>
#include <new>

#include "net/NetPeer.h"

namespace zel {

namespace {

constexpr u32 NET_POOL_ALIGN = alignof(std::max_align_t) < 16 ? alignof(std::max_align_t) : 16;

u32 RoundUp(u32 n, u32 a)
{
    // Rounding 20 up to a multiple of 16 gives 35 / 16 * 16 = 32.
    return (n + a - 1) / a * a;
}

} // namespace

// A record must have room for the free list pointer, and a rounded size keeps neighbouring records
// aligned.
NetRecordPool::NetRecordPool(u32 recordSize)
    : m_recordSize(RoundUp(recordSize < sizeof(void*) ? sizeof(void*) : recordSize, NET_POOL_ALIGN))
{
}

// The blocks are returned by zelNet::Cleanup, never at process exit, when the heap they
// came from may already be gone.
NetRecordPool::~NetRecordPool() = default;

u32 NetRecordPool::GetBlockCount() const
{
    u32 n = 0;
    for (const Block* b = m_blocks; b; b = b->next)
        ++n;
    return n;
}

// The new block becomes the head, the only one Alloc carves from.
bool NetRecordPool::AddBlock()
{
    // Blocks come from the global heap under whatever memory tag is current.
    u8* memory = new (std::nothrow) u8[NET_POOL_BLOCK_SIZE];
    if (memory == nullptr)
        return false;
    Block* block = reinterpret_cast<Block*>(memory);
    block->next = m_blocks;
    block->firstUnused = memory + RoundUp(sizeof(Block), NET_POOL_ALIGN);
    m_blocks = block;
    NET_POOL_POISON(block->firstUnused, NET_POOL_BLOCK_SIZE - (block->firstUnused - memory));
    return true;
}

void NetRecordPool::Prepare()
{
    if (m_blocks == nullptr)
        AddBlock();
}

void* NetRecordPool::Alloc()
{
    void* record = nullptr;
    if (m_freeList != nullptr) {
        record = m_freeList;
        // Must precede the read of the link and the clearing below.
        NET_POOL_UNPOISON(record, m_recordSize);
        m_freeList = *static_cast<void**>(record);
    } else {
        u8* blockStart = reinterpret_cast<u8*>(m_blocks);
        if (m_blocks == nullptr || m_blocks->firstUnused + m_recordSize > blockStart + NET_POOL_BLOCK_SIZE) {
            if (!AddBlock())
                return nullptr;
        }
        record = m_blocks->firstUnused;
        m_blocks->firstUnused += m_recordSize;
        NET_POOL_UNPOISON(record, m_recordSize);
    }
    // A reused record still holds old data, and callers do not fill in all its fields.
    std::memset(record, 0, m_recordSize);
    ++m_live;
    return record;
}

void NetRecordPool::Free(void* record)
{
    if (record == nullptr)
        return;
    *static_cast<void**>(record) = m_freeList;
    m_freeList = record;
    // The first word carries the free list; the rest must not be touched any more.
    NET_POOL_POISON(static_cast<u8*>(record) + sizeof(void*), m_recordSize - sizeof(void*));
    if (m_live > 0)
        --m_live;
}

void NetRecordPool::ReleaseBlocks()
{
    if (m_live != 0)
        return;
    while (m_blocks != nullptr) {
        Block* next = m_blocks->next;
        // The heap may reuse this memory, so no poison may remain on it.
        NET_POOL_UNPOISON(m_blocks, NET_POOL_BLOCK_SIZE);
        delete[] reinterpret_cast<u8*>(m_blocks);
        m_blocks = next;
    }
    // The list pointed into the blocks just freed.
    m_freeList = nullptr;
}

NetRecordPool& NetAcknowledgementPool()
{
    static NetRecordPool pool(sizeof(NetAcknowledgement));
    return pool;
}

NetRecordPool& NetIncomingCommandPool()
{
    static NetRecordPool pool(sizeof(NetIncomingCommand));
    return pool;
}

NetRecordPool& NetOutgoingCommandPool()
{
    static NetRecordPool pool(sizeof(NetOutgoingCommand));
    return pool;
}

} // namespace zel
