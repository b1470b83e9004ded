// The three process-wide pools of fixed-size command records (acknowledgements,
// incoming and outgoing commands). Each pool is a list of 4096-byte blocks carved into
// records, with a free list threaded through freed records. Blocks go back to the heap
// only in zelNet::Cleanup. Not locked: the network runs on one thread.
#pragma once

#include "kernel/Types.h"

// Freed records are poisoned under the address sanitizer, so that a late use is caught.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define NET_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define NET_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define NET_POOL_POISON(p, n) ((void)(p), (void)(n))
#define NET_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace zel {

constexpr u32 NET_POOL_BLOCK_SIZE = 4096;

class NetRecordPool {
public:
    explicit NetRecordPool(u32 recordSize);
    ~NetRecordPool();
    NetRecordPool(const NetRecordPool&) = delete;
    NetRecordPool& operator=(const NetRecordPool&) = delete;

    // A record of the pool's size, zeroed.
    void* Alloc();
    void Free(void* record);
    // Makes sure one block exists (zelNet::Startup).
    void Prepare();
    // Frees every block. While records are still out the blocks are kept, so that a
    // late free never writes into released memory.
    void ReleaseBlocks();
    u32 GetLiveCount() const { return m_live; }
    u32 GetBlockCount() const;

private:
    struct Block {
        Block* next;
        u8* firstUnused;
    };
    bool AddBlock();

    u32 m_recordSize;
    Block* m_blocks = nullptr;
    void* m_freeList = nullptr;
    u32 m_live = 0;
};

NetRecordPool& NetAcknowledgementPool();
NetRecordPool& NetIncomingCommandPool();
NetRecordPool& NetOutgoingCommandPool();

} // namespace zel
