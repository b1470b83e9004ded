/*
 * Serves Alloc from the free list first, then by moving the head block's used offset forward, and
 * links a new block in front when neither has room.
 */
#include "SlotPool.h"

#include <new>

#include "kernel/Memory.h"

namespace zel::rend {

SlotPool::SlotPool(u32 blockBytes, u32 slotBytes, const char* tagName)
    : m_blockBytes(blockBytes), m_slotBytes((slotBytes + 15u) & ~15u), m_tagName(tagName)
{
    // A block always holds at least one slot.
    if (m_blockBytes < HEADER + m_slotBytes)
        m_blockBytes = HEADER + m_slotBytes;
}

void SlotPool::AddBlock()
{
    MemoryTagScope tag(m_tagName);
    auto* block = static_cast<Block*>(::operator new(m_blockBytes));
    block->next = m_head;
    block->used = HEADER;
    m_head = block;
    ++m_blocks;
}

void SlotPool::Reserve()
{
    if (!m_head)
        AddBlock();
}

void* SlotPool::Alloc()
{
    ++m_live;
    if (m_free) {
        FreeSlot* slot = m_free;
        m_free = slot->next;
        return slot;
    }
    // With 64-byte blocks and 20-byte slots rounded up to 32, the first slot starts at 16 and a
    // second would end at 80, so a new block is taken.
    if (!m_head || m_head->used + m_slotBytes > m_blockBytes)
        AddBlock();
    void* slot = reinterpret_cast<u8*>(m_head) + m_head->used;
    m_head->used += m_slotBytes;
    return slot;
}

void SlotPool::Free(void* slot)
{
    if (!slot)
        return;
    --m_live;
    // The link overwrites the slot's own first bytes, so the object in it must already be
    // destroyed.
    auto* s = static_cast<FreeSlot*>(slot);
    s->next = m_free;
    m_free = s;
}

void SlotPool::FreeAll()
{
    while (m_head) {
        Block* next = m_head->next;
        ::operator delete(m_head);
        m_head = next;
    }
    m_free = nullptr;
    m_blocks = 0;
    m_live = 0;
}

} // namespace zel::rend
