/*
 * Hands out fixed-size records from linked blocks. Take prefers returned records, then carves the
 * newest block, then adds another; in HeapMode::System each record comes straight from the global
 * heap instead.
 */
#include "ResourcePool.h"

#include <cstdlib>
#include <new>

#include "kernel/Memory.h"

namespace zel::rend {

struct ResourcePool::Block {
    Block* next;
    u32 carved;
};

namespace {
constexpr size_t ALIGN = alignof(std::max_align_t);
size_t Round(size_t n)
{
    // With ALIGN 16, 20 becomes 35 / 16 * 16 = 32, while 32 stays 32.
    return (n + ALIGN - 1) / ALIGN * ALIGN;
}
} // namespace

ResourcePool::ResourcePool(size_t recordSize, u32 recordsPerBlock, const char* memoryTag)
    : m_recordSize(Round(recordSize < sizeof(void*) ? sizeof(void*) : recordSize)), m_perBlock(recordsPerBlock),
      m_tag(memoryTag)
{
}

ResourcePool::~ResourcePool()
{
    while (m_blocks) {
        Block* next = m_blocks->next;
        ::operator delete(static_cast<void*>(m_blocks));
        m_blocks = next;
    }
}

bool ResourcePool::AddBlock()
{
    MemoryTagScope tag(m_tag);
    void* memory = ::operator new(Round(sizeof(Block)) + m_recordSize * m_perBlock, std::nothrow);
    if (!memory)
        return false;
    Block* block = static_cast<Block*>(memory);
    block->next = m_blocks;
    block->carved = 0;
    // Take carves from the head block only, so a block is added just when there is none or the
    // head is used up.
    m_blocks = block;
    ++m_blockCount;
    return true;
}

void ResourcePool::Prepare()
{
    if (HEAP_DEFAULT_MODE != HeapMode::System && !m_blocks)
        AddBlock();
}

void* ResourcePool::Take()
{
    if constexpr (HEAP_DEFAULT_MODE == HeapMode::System) {
        MemoryTagScope tag(m_tag);
        return ::operator new(m_recordSize, std::nothrow);
    }
    if (m_free) {
        void* record = m_free;
        // A free record holds the link to the next one in its first bytes, hence the constructor's
        // minimum size of a pointer.
        m_free = *static_cast<void**>(record);
        return record;
    }
    if ((!m_blocks || m_blocks->carved == m_perBlock) && !AddBlock())
        return nullptr;
    u8* base = reinterpret_cast<u8*>(m_blocks) + Round(sizeof(Block));
    return base + m_recordSize * m_blocks->carved++;
}

void ResourcePool::Give(void* record)
{
    if (!record)
        return;
    if constexpr (HEAP_DEFAULT_MODE == HeapMode::System) {
        ::operator delete(record);
        return;
    }
    *static_cast<void**>(record) = m_free;
    m_free = record;
}

} // namespace zel::rend
