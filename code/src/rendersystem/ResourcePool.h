// Pooled records of the texture classes: blocks carved front to back, released records
// on a free list used before carving, every block freed when the pool goes (at exit).
// Where the heaps hand every block to the system allocator (the sanitizer builds), so
// does the pool: a record used after its release is reported where it is used, instead
// of reading whichever record took its place.
// Private to the renderer's texture code.
#pragma once

#include <cstddef>

#include "kernel/Types.h"

namespace zel::rend {

class ResourcePool {
public:
    // recordSize bytes per record, recordsPerBlock records per block; blocks are taken
    // from the global heap under the memory tag.
    ResourcePool(size_t recordSize, u32 recordsPerBlock, const char* memoryTag);
    ~ResourcePool();
    ResourcePool(const ResourcePool&) = delete;
    ResourcePool& operator=(const ResourcePool&) = delete;

    // Room for one record (uninitialised), null when memory runs out.
    void* Take();
    void Give(void* record);
    // Makes the first block when there is none.
    void Prepare();
    u32 GetBlockCount() const { return m_blockCount; }

private:
    bool AddBlock();
    struct Block;
    size_t m_recordSize;
    u32 m_perBlock;
    const char* m_tag;
    Block* m_blocks = nullptr;
    u32 m_blockCount = 0;
    void* m_free = nullptr;
};

} // namespace zel::rend
