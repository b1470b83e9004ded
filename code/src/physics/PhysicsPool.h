// A pool of equal records on 4096-byte pages from the "PhysicsST" heap. A page starts with
// a link to the previous page and its fill pointer; released records go on a free list
// threaded through their first word. Pages go back to the heap only in FreeAll.
#pragma once

#include "kernel/Memory.h"

namespace zel {

class PhysicsPool {
public:
    static constexpr u32 PAGE_BYTES = 4096;

    PhysicsPool(UnlockedMemoryManager& heap, u32 recordSize);
    ~PhysicsPool() { FreeAll(); }
    PhysicsPool(const PhysicsPool&) = delete;
    PhysicsPool& operator=(const PhysicsPool&) = delete;

    // Gives the pool its first page; false when the heap refuses.
    bool Reserve();
    // Uninitialised record, null when no page can be had.
    void* Alloc();
    void Free(void* record);
    void FreeAll();
    u32 GetPageCount() const;

private:
    struct Page {
        Page* prev;
        char* fill;
    };
    UnlockedMemoryManager& m_heap;
    u32 m_recordSize;
    Page* m_pages = nullptr;
    void* m_free = nullptr;
};

} // namespace zel
