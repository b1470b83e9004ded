/*
 * Hands out fixed-size records cut from large blocks. Free records are linked through their own
 * first bytes, so Take and Give just move a pointer, and a new block is allocated when that list
 * is empty. FreeBlocks returns the blocks all at once, which invalidates every record still in
 * use.
 */
#include "sound/SoundRecordPool.h"

#include <new>

#include "kernel/Memory.h"
#include "sound/SoundSystem.h"

namespace zel {

namespace {

// A block starts with the link to the next block; records follow, aligned.
constexpr u32 BLOCK_HEADER = 16;

} // namespace

// Sizes round up to a multiple of 16 to keep records aligned behind the 16-byte header: 40 becomes
// 48.
SoundRecordPool::SoundRecordPool(u32 recordSize)
    : m_recordSize((recordSize < sizeof(void*) ? u32(sizeof(void*)) : recordSize + 15) & ~15u)
{
}

bool SoundRecordPool::AddBlock()
{
    MemoryTagScope tag(SOUND_MEMORY_TAG);
    u8* block = static_cast<u8*>(::operator new(SOUND_RECORD_BLOCK_BYTES, std::nothrow));
    if (!block)
        return false;
    *reinterpret_cast<void**>(block) = m_blocks;
    m_blocks = block;
    // A tail too short for a whole record is left unused.
    for (u32 at = BLOCK_HEADER; at + m_recordSize <= SOUND_RECORD_BLOCK_BYTES; at += m_recordSize)
        Give(block + at);
    return true;
}

void* SoundRecordPool::Take()
{
    if (!m_free && !AddBlock())
        return nullptr;
    void* record = m_free;
    m_free = *static_cast<void**>(record);
    return record;
}

void SoundRecordPool::Give(void* record)
{
    if (!record)
        return;
    *static_cast<void**>(record) = m_free;
    m_free = record;
}

bool SoundRecordPool::Reserve()
{
    // One existing block is enough, even if its records are all taken.
    return m_blocks || AddBlock();
}

void SoundRecordPool::FreeBlocks()
{
    while (m_blocks) {
        void* next = *static_cast<void**>(m_blocks);
        ::operator delete(m_blocks);
        m_blocks = next;
    }
    m_free = nullptr;
}

} // namespace zel
