/*
 * Hands out raw fixed-size records for render entities and destroys the released ones in a batch.
 * Alloc takes a record from the free list or else carves one from the newest block; it constructs
 * nothing, so that is up to the caller. QueueRelease gives a slot for the pointer of an entity to
 * be dropped, and ReleaseAll later runs the destructors and puts the records on the free list.
 */
#include "game/entities/RenderEntityPool.h"

#include <cstdlib>
#include <new>

#include "engine/RenderEntity.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"

namespace zel::ai {

namespace {

struct BlockHeader {
    BlockHeader* next;
    u32 cursor; // offset of the next unused record
};

constexpr u32 RECORD_ALIGN = alignof(std::max_align_t);
// Rounded up so that records carved one after another stay aligned: with an alignment of 16, a
// size of 100 becomes 112.
constexpr u32 RECORD_SIZE = (u32(sizeof(RenderEntity)) + RECORD_ALIGN - 1) / RECORD_ALIGN * RECORD_ALIGN;
constexpr u32 FIRST_RECORD = (u32(sizeof(BlockHeader)) + RECORD_ALIGN - 1) / RECORD_ALIGN * RECORD_ALIGN;
static_assert(FIRST_RECORD + RECORD_SIZE <= RENDER_ENTITY_POOL_BLOCK, "a block holds at least one record");

// Laid over the memory of a destroyed record, so the free list needs no storage of its own.
struct FreeRecord {
    FreeRecord* next;
};

BlockHeader* s_blocks = nullptr; // the newest block first; records are carved from it
FreeRecord* s_free = nullptr;
u32 s_blockCount = 0;
u32 s_freeCount = 0;
RenderEntity** s_pending = nullptr;
u32 s_pendingCount = 0;
u32 s_pendingCapacity = 0;

bool NewBlock()
{
    MemoryTagScope tag("AI/Entities/RenderEntityPool");
    // Keep the block size a multiple of RECORD_ALIGN, as aligned_alloc may refuse other sizes.
    void* memory = std::aligned_alloc(RECORD_ALIGN, RENDER_ENTITY_POOL_BLOCK);
    if (!memory) {
        ZEL_LOG_ERROR("RenderEntityPool::Alloc: no memory for a block of %u bytes", RENDER_ENTITY_POOL_BLOCK);
        return false;
    }
    BlockHeader* block = static_cast<BlockHeader*>(memory);
    block->next = s_blocks;
    block->cursor = FIRST_RECORD;
    s_blocks = block;
    ++s_blockCount;
    return true;
}

bool Reserve(u32 capacity)
{
    if (capacity <= s_pendingCapacity)
        return true;
    MemoryTagScope tag("AI/Entities/RenderEntityPool");
    // The result goes to a local first: when realloc fails, the old list is still valid and
    // s_pending must keep it.
    auto* grown = static_cast<RenderEntity**>(std::realloc(s_pending, capacity * sizeof(RenderEntity*)));
    if (!grown)
        return false;
    s_pending = grown;
    s_pendingCapacity = capacity;
    return true;
}

} // namespace

void RenderEntityPool::Init()
{
    if (!s_blocks)
        NewBlock();
    Reserve(RENDER_ENTITY_PENDING_RESERVE);
}

void* RenderEntityPool::Alloc()
{
    if (s_free) {
        FreeRecord* record = s_free;
        s_free = record->next;
        --s_freeCount;
        return record;
    }
    if (!s_blocks || s_blocks->cursor + RECORD_SIZE > RENDER_ENTITY_POOL_BLOCK)
        if (!NewBlock())
            return nullptr;
    u8* record = reinterpret_cast<u8*>(s_blocks) + s_blocks->cursor;
    s_blocks->cursor += RECORD_SIZE;
    return record;
}

// The caller stores the entity in the returned slot, and has to do so before the next
// QueueRelease, since growing may move the list. A slot left null is passed over by ReleaseAll.
RenderEntity** RenderEntityPool::QueueRelease()
{
    if (s_pendingCount == s_pendingCapacity && !Reserve(s_pendingCapacity ? s_pendingCapacity * 2 : 1)) {
        // The heap refused: the render entity stays allocated rather than being freed
        // while a draw may read it.
        ZEL_LOG_ERROR("RenderEntityPool::QueueRelease: no memory to grow the pending list");
        // The caller can write through the result in this case too, so it needs no null check.
        static RenderEntity* lost = nullptr;
        return &lost;
    }
    s_pending[s_pendingCount] = nullptr;
    return &s_pending[s_pendingCount++];
}

void RenderEntityPool::ReleaseAll()
{
    for (u32 i = 0; i < s_pendingCount; ++i) {
        RenderEntity* re = s_pending[i];
        if (!re)
            continue;
        re->ReleaseModelData();
        // The destructor drops the model reference; the record goes back to the list.
        re->~RenderEntity();
        // Only after the destructor, because the link overwrites the first bytes of the entity.
        FreeRecord* record = reinterpret_cast<FreeRecord*>(re);
        record->next = s_free;
        s_free = record;
        ++s_freeCount;
    }
    s_pendingCount = 0;
}

// Pending entities go first, as they lie inside the blocks. Records handed out but not queued lose
// their memory without a destructor call, so their users have to be done by now.
void RenderEntityPool::FreeAll()
{
    ReleaseAll();
    while (s_blocks) {
        BlockHeader* next = s_blocks->next;
        std::free(s_blocks);
        s_blocks = next;
    }
    s_blockCount = 0;
    s_free = nullptr;
    s_freeCount = 0;
    std::free(s_pending);
    s_pending = nullptr;
    s_pendingCapacity = 0;
}

u32 RenderEntityPool::GetBlockCount() { return s_blockCount; }
u32 RenderEntityPool::GetPendingCount() { return s_pendingCount; }
u32 RenderEntityPool::GetFreeCount() { return s_freeCount; }
u32 RenderEntityPool::GetRecordsPerBlock() { return (RENDER_ENTITY_POOL_BLOCK - FIRST_RECORD) / RECORD_SIZE; }

} // namespace zel::ai
