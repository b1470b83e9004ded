// Fixed-size slots carved from blocks of one size, with a free list that is used first,
// so that objects made and dropped in large numbers cost no heap call after the first
// block. Blocks are freed only by FreeAll. Not locked: a caller shared between threads
// guards it.
#pragma once

#include "kernel/Types.h"

namespace zel::rend {

class SlotPool {
public:
    // slotBytes is rounded up to 16; blocks are charged to the memory tag.
    SlotPool(u32 blockBytes, u32 slotBytes, const char* tagName);
    ~SlotPool() { FreeAll(); }
    SlotPool(const SlotPool&) = delete;
    SlotPool& operator=(const SlotPool&) = delete;

    // Never null: a new block is taken when the free list and the current block are empty.
    void* Alloc();
    void Free(void* slot);
    // Adds the first block when there is none.
    void Reserve();
    void FreeAll();
    u32 GetBlockCount() const { return m_blocks; }
    u32 GetLiveCount() const { return m_live; }

private:
    struct Block {
        Block* next;
        u32 used; // first free byte
    };
    struct FreeSlot {
        FreeSlot* next;
    };
    static constexpr u32 HEADER = 16;

    void AddBlock();

    u32 m_blockBytes;
    u32 m_slotBytes;
    const char* m_tagName;
    Block* m_head = nullptr;
    FreeSlot* m_free = nullptr;
    u32 m_blocks = 0;
    u32 m_live = 0;
};

} // namespace zel::rend
