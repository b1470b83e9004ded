// SoundRecordPool: records of one size carved from 32 KB blocks taken under the memory
// tag "SoundSystem"; a released record goes to a free list chained through its first
// word, and the blocks are freed only all together.
#pragma once

#include "kernel/Types.h"

namespace zel {

class SoundRecordPool {
public:
    explicit SoundRecordPool(u32 recordSize);
    ~SoundRecordPool() { FreeBlocks(); }
    SoundRecordPool(const SoundRecordPool&) = delete;
    SoundRecordPool& operator=(const SoundRecordPool&) = delete;

    // Raw memory for one record; null when no block can be had.
    void* Take();
    // Back to the free list; the caller has run the record's destructor.
    void Give(void* record);
    // Allocates the first block when there is none.
    bool Reserve();
    // Frees every block; every record must have been given back or abandoned.
    void FreeBlocks();

private:
    bool AddBlock();

    u32 m_recordSize;
    void* m_blocks = nullptr;
    void* m_free = nullptr;
};

} // namespace zel
