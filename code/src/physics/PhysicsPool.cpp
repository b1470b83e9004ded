/*
 * Serves each request from the free list first, then by moving the newest page's fill pointer, and
 * takes another heap page only when that page has no room. FreeAll drops the pages and the free
 * list together, so all records handed out before it become invalid.
 */
#include "physics/PhysicsPool.h"

namespace zel {

namespace {
// Two pointers rounded up to 16 bytes, so the first record starts on a 16-byte step from the page
// start.
constexpr u32 HEADER = (sizeof(void*) * 2 + 15) & ~15u;
}

PhysicsPool::PhysicsPool(UnlockedMemoryManager& heap, u32 recordSize)
    : m_heap(heap), m_recordSize((recordSize + 15) & ~15u)
{
}

bool PhysicsPool::Reserve()
{
    if (m_pages)
        return true;
    auto* page = static_cast<Page*>(m_heap.Alloc(PAGE_BYTES));
    if (!page)
        return false;
    page->prev = nullptr;
    page->fill = reinterpret_cast<char*>(page) + HEADER;
    m_pages = page;
    return true;
}

void* PhysicsPool::Alloc()
{
    if (m_free) {
        void* r = m_free;
        m_free = *static_cast<void**>(r);
        return r;
    }
    // A record size of 100 is stored as 112, so 36 records fit after a 16-byte header.
    if (!m_pages || m_pages->fill + m_recordSize > reinterpret_cast<char*>(m_pages) + PAGE_BYTES) {
        if (HEADER + m_recordSize > PAGE_BYTES)
            return nullptr;
        auto* page = static_cast<Page*>(m_heap.Alloc(PAGE_BYTES));
        if (!page)
            return nullptr;
        page->prev = m_pages;
        page->fill = reinterpret_cast<char*>(page) + HEADER;
        m_pages = page;
    }
    void* r = m_pages->fill;
    m_pages->fill += m_recordSize;
    return r;
}

void PhysicsPool::Free(void* record)
{
    if (!record)
        return;
    *static_cast<void**>(record) = m_free;
    m_free = record;
}

void PhysicsPool::FreeAll()
{
    while (m_pages) {
        // The link lives inside the page, so it is read before the page is freed.
        Page* prev = m_pages->prev;
        m_heap.Free(m_pages);
        m_pages = prev;
    }
    m_free = nullptr;
}

u32 PhysicsPool::GetPageCount() const
{
    u32 n = 0;
    for (const Page* p = m_pages; p; p = p->prev)
        ++n;
    return n;
}

} // namespace zel
