#include "kernel/Memory.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kernel/Log.h"
#include "kernel/Timer.h"

namespace zel {

// Chunk header, followed by its blocks. A large block is a chunk of one block whose byte
// size equals its stride.
struct UnlockedMemoryManager::Chunk {
    Chunk* next;
    Chunk* prev;
    u32 byteSize;
    u32 stride;
    u64 pad;
};

// Block header, followed by the payload. A free block has size 0 and keeps its class
// index; its link slot points to the next free block of its class. A live block's link
// slot holds its tag. The link is read and written with memcpy: headers of 4-byte blocks
// are only 4-aligned (stride 20).
struct UnlockedMemoryManager::Block {
    i32 classIndex;
    u32 size;
    unsigned char link[8];

    MemoryTag* Tag() const { return Load<MemoryTag*>(); }
    Block* NextFree() const { return Load<Block*>(); }
    void SetTag(MemoryTag* tag) { Store(tag); }
    void SetNextFree(Block* next) { Store(next); }

private:
    template <typename T>
    T Load() const
    {
        T v;
        std::memcpy(&v, link, sizeof(v));
        return v;
    }
    template <typename T>
    void Store(T v)
    {
        std::memcpy(link, &v, sizeof(v));
    }
};

// System mode: the links of a live block, in front of its block header.
struct UnlockedMemoryManager::SystemLink {
    SystemLink* next;
    SystemLink* prev;
};

namespace {

constexpr u32 SYSTEM_LINK_BYTES = 16;
// Largest request whose chunk size still fits the 32-bit size fields.
constexpr u64 LARGE_MAX = 0xFFFFFFFFull - HEAP_CHUNK_HEADER - HEAP_BLOCK_HEADER;

void WriteDebuggerOutput(const char* text, void*)
{
    std::fputs(text, stderr);
}

// Doubly linked lists of chunks and of system blocks: a node has `next` and `prev`, and
// the list's head has no `prev`.
template <typename Node>
inline void LinkFront(Node*& head, Node* node)
{
    node->prev = nullptr;
    node->next = head;
    if (head)
        head->prev = node;
    head = node;
}

template <typename Node>
inline void Unlink(Node*& head, Node* node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        head = node->next;
    if (node->next)
        node->next->prev = node->prev;
}

} // namespace

UnlockedMemoryManager::UnlockedMemoryManager(const char* name, u32 budget, HeapMode mode)
    : m_name(name), m_budget(budget), m_mode(mode)
{
    static_assert(sizeof(Chunk) == HEAP_CHUNK_HEADER);
    static_assert(sizeof(Block) == HEAP_BLOCK_HEADER);
    static_assert(sizeof(SystemLink) == SYSTEM_LINK_BYTES);
    if (m_mode == HeapMode::Pooled) {
        for (u32 ci = 0; ci < HEAP_CLASS_COUNT; ++ci)
            CarveChunk(ci);
    }
}

UnlockedMemoryManager::~UnlockedMemoryManager()
{
    // Live blocks go with their chunks.
    for (Chunk* c = m_chunks; c;) {
        Chunk* next = c->next;
        std::free(c);
        c = next;
    }
    m_chunks = nullptr;
    for (SystemLink* l = m_systemBlocks; l;) {
        SystemLink* next = l->next;
        std::free(l);
        l = next;
    }
    m_systemBlocks = nullptr;
}

u32 UnlockedMemoryManager::ClassIndexOf(size_t size)
{
    // Smallest power of two >= size, at least 4: bit_width(size - 1) gives its exponent;
    // or-ing in 3 makes every size up to 4 land on class 0.
    const u32 s = static_cast<u32>(size) + (size == 0);
    return static_cast<u32>(std::bit_width((s - 1) | 3u)) - 2;
}

bool UnlockedMemoryManager::CarveChunk(u32 classIndex)
{
    const u32 stride = Stride(classIndex);
    const u32 count = BlocksPerChunk(classIndex);
    auto* c = static_cast<Chunk*>(std::malloc(HEAP_CHUNK_BYTES + HEAP_CHUNK_HEADER));
    if (!c)
        return false;
    c->byteSize = HEAP_CHUNK_BYTES;
    c->stride = stride;
    c->pad = 0;
    LinkFront(m_chunks, c);

    // Thread the blocks in address order; the last one continues with what the free
    // list held (normally nothing).
    unsigned char* base = reinterpret_cast<unsigned char*>(c + 1);
    for (u32 i = 0; i < count; ++i) {
        auto* b = reinterpret_cast<Block*>(base + static_cast<size_t>(i) * stride);
        b->classIndex = static_cast<i32>(classIndex);
        b->size = 0;
        b->SetNextFree(i + 1 < count ? reinterpret_cast<Block*>(base + static_cast<size_t>(i + 1) * stride)
                                     : m_freeLists[classIndex]);
    }
    m_freeLists[classIndex] = reinterpret_cast<Block*>(base);

    const u32 payload = count * ClassSize(classIndex);
    m_stats.waste += HEAP_CHUNK_BYTES + HEAP_CHUNK_HEADER - payload;
    m_stats.reserved += payload;
    return true;
}

void UnlockedMemoryManager::ChargeAlloc(Block* b, u32 size, MemoryTag* tag)
{
    b->size = size;
    b->SetTag(tag);
    m_stats.bytesInUse += size;
    ++m_stats.allocations;
    const float now = Timer::GetRealTime();
    m_stats.lastAllocTime = now;
    if (tag) {
        tag->allocations.fetch_add(1, std::memory_order_relaxed);
        tag->bytesInUse.fetch_add(size, std::memory_order_relaxed);
        tag->lastAllocTime.store(now, std::memory_order_relaxed);
    }
}

void* UnlockedMemoryManager::AllocTagged(size_t size, MemoryTag* tag)
{
    if (size == 0)
        size = 1;
    if (size > HEAP_MAX_SMALL) {
        ++m_largeHits;
        if (static_cast<u64>(m_stats.bytesInUse) + size > m_budget)
            return nullptr;
        return m_mode == HeapMode::Pooled ? AllocLarge(size, tag) : AllocSystem(size, tag, -1);
    }

    const u32 ci = ClassIndexOf(size);
    ++m_classHits[ci];
    if (static_cast<u64>(m_stats.bytesInUse) + size > m_budget)
        return nullptr;
    if (m_mode == HeapMode::System)
        return AllocSystem(size, tag, static_cast<int>(ci));

    Block* b = m_freeLists[ci];
    if (!b) {
        // Only after an earlier carve failed: try again, and give up without memory.
        if (!CarveChunk(ci))
            return nullptr;
        b = m_freeLists[ci];
    }
    m_freeLists[ci] = b->NextFree();
    if (!m_freeLists[ci])
        CarveChunk(ci); // keep a block ready; a failure is retried on the next request
    m_stats.waste += ClassSize(ci) - static_cast<u32>(size);
    ChargeAlloc(b, static_cast<u32>(size), tag);
    return b + 1;
}

void* UnlockedMemoryManager::AllocLarge(size_t size, MemoryTag* tag)
{
    if (size > LARGE_MAX)
        return nullptr;
    const u32 bytes = static_cast<u32>(size) + HEAP_BLOCK_HEADER; // byte size = stride
    auto* c = static_cast<Chunk*>(std::malloc(static_cast<size_t>(bytes) + HEAP_CHUNK_HEADER));
    if (!c)
        return nullptr;
    c->byteSize = bytes;
    c->stride = bytes;
    c->pad = 0;
    LinkFront(m_chunks, c);

    m_stats.waste += HEAP_CHUNK_HEADER + HEAP_BLOCK_HEADER;
    m_stats.reserved += static_cast<u32>(size);
    auto* b = reinterpret_cast<Block*>(c + 1);
    b->classIndex = -1;
    ChargeAlloc(b, static_cast<u32>(size), tag);
    return b + 1;
}

void* UnlockedMemoryManager::AllocSystem(size_t size, MemoryTag* tag, int classIndex)
{
    if (size > LARGE_MAX)
        return nullptr;
    // Exactly the requested bytes after the headers, so that the sanitizers catch an
    // access one byte past the payload.
    auto* l = static_cast<SystemLink*>(std::malloc(SYSTEM_LINK_BYTES + HEAP_BLOCK_HEADER + size));
    if (!l)
        return nullptr;
    LinkFront(m_systemBlocks, l);

    m_stats.waste += SYSTEM_LINK_BYTES + HEAP_BLOCK_HEADER;
    m_stats.reserved += static_cast<u32>(size);
    auto* b = reinterpret_cast<Block*>(l + 1);
    b->classIndex = classIndex;
    ChargeAlloc(b, static_cast<u32>(size), tag);
    return b + 1;
}

bool UnlockedMemoryManager::FreeBlock(void* p)
{
    if (!p)
        return true;
    Block* b = static_cast<Block*>(p) - 1;
    const u32 size = b->size;
    const i32 ci = b->classIndex;
    if (size == 0 || ci < -1 || ci >= static_cast<i32>(HEAP_CLASS_COUNT))
        return false;

    const float now = Timer::GetRealTime();
    if (MemoryTag* tag = b->Tag()) {
        tag->frees.fetch_add(1, std::memory_order_relaxed);
        tag->lastFreeTime.store(now, std::memory_order_relaxed);
        tag->bytesInUse.fetch_sub(size, std::memory_order_relaxed);
    }
    m_stats.bytesInUse -= size;
    ++m_stats.frees;
    m_stats.lastFreeTime = now;

    if (m_mode == HeapMode::System) {
        SystemLink* l = reinterpret_cast<SystemLink*>(b) - 1;
        Unlink(m_systemBlocks, l);
        m_stats.waste -= SYSTEM_LINK_BYTES + HEAP_BLOCK_HEADER;
        m_stats.reserved -= size;
        std::free(l);
        return true;
    }

    if (ci < 0) {
        Chunk* c = reinterpret_cast<Chunk*>(b) - 1;
        Unlink(m_chunks, c);
        // The block may have shrunk in place: its slack is waste too.
        m_stats.waste -= c->byteSize + HEAP_CHUNK_HEADER - size;
        m_stats.reserved -= c->stride - HEAP_BLOCK_HEADER;
        std::free(c);
        return true;
    }

    m_stats.waste -= ClassSize(static_cast<u32>(ci)) - size;
    b->size = 0;
    b->SetNextFree(m_freeLists[ci]);
    m_freeLists[ci] = b;
    return true;
}

void UnlockedMemoryManager::Free(void* p)
{
    if (!FreeBlock(p))
        ZEL_LOG_ERROR("UnlockedMemoryManager::Free: block %p of heap '%s' is not in use", p, m_name);
}

void* UnlockedMemoryManager::ReallocBlock(void* p, size_t size, MemoryTag* tag, bool& refused)
{
    refused = false;
    if (!p)
        return AllocTagged(size, tag);
    Block* b = static_cast<Block*>(p) - 1;
    const u32 old = b->size;
    const i32 ci = b->classIndex;
    if (old == 0 || ci < -1 || ci >= static_cast<i32>(HEAP_CLASS_COUNT)) {
        refused = true;
        return nullptr;
    }
    if (size == 0) {
        FreeBlock(p);
        return nullptr;
    }

    // System mode always moves, so that the sanitizers see every stale pointer.
    if (m_mode == HeapMode::Pooled) {
        const u32 capacity = ci < 0 ? old : ClassSize(static_cast<u32>(ci));
        if (size <= capacity) {
            const u32 n = static_cast<u32>(size);
            // Unsigned differences wrap, which adds a negative change correctly.
            m_stats.bytesInUse += n - old;
            m_stats.waste -= n - old;
            if (MemoryTag* own = b->Tag())
                own->bytesInUse.fetch_add(n - old, std::memory_order_relaxed);
            b->size = n;
            return p;
        }
    }

    void* q = AllocTagged(size, tag);
    if (!q)
        return nullptr;
    std::memcpy(q, p, old < size ? old : size);
    FreeBlock(p);
    return q;
}

void* UnlockedMemoryManager::Realloc(void* p, size_t size, MemoryTag* tag)
{
    bool refused = false;
    void* q = ReallocBlock(p, size, tag, refused);
    if (refused)
        ZEL_LOG_ERROR("UnlockedMemoryManager::Realloc: block %p of heap '%s' is not in use", p, m_name);
    return q;
}

u32 UnlockedMemoryManager::GetBlockSize(const void* p)
{
    return p ? (static_cast<const Block*>(p) - 1)->size : 0;
}

MemoryTag* UnlockedMemoryManager::GetBlockTag(const void* p)
{
    return p ? (static_cast<const Block*>(p) - 1)->Tag() : nullptr;
}

void UnlockedMemoryManager::UpdateStats(u32 avgFrames)
{
    m_prevStats = m_stats;
    const u32 before = m_rateFrames++;
    if (before >= avgFrames) {
        m_stats.allocRate = static_cast<float>(m_stats.allocations - m_allocsAtRate) /
                            static_cast<float>(avgFrames ? avgFrames : 1);
        m_rateFrames = 0;
        m_allocsAtRate = m_stats.allocations;
    }
}

void UnlockedMemoryManager::DumpLeaks(MemoryTextOut out, void* user) const
{
    if (!out)
        return;
    char line[512];
    std::snprintf(line, sizeof(line), "-----------%s mem leaks dump-----------------\n", m_name ? m_name : "");
    out(line, user);

    // Block statistics: one text of at most 1024 characters, lines of at most 128.
    char stats[1024];
    size_t used = static_cast<size_t>(std::snprintf(stats, sizeof(stats), "Blocks stats:\n"));
    char row[128];
    for (u32 ci = 0; ci <= HEAP_CLASS_COUNT; ++ci) {
        if (ci < HEAP_CLASS_COUNT)
            std::snprintf(row, sizeof(row), "Size %5d: %9d hits\n", static_cast<int>(ClassSize(ci)),
                          static_cast<int>(m_classHits[ci]));
        else
            std::snprintf(row, sizeof(row), "Other     : %9d hits", static_cast<int>(m_largeHits));
        const size_t len = std::strlen(row);
        if (used + len < sizeof(stats)) {
            std::memcpy(stats + used, row, len + 1);
            used += len;
        }
    }
    out("----Blocks stats start----\n", user);
    out(stats, user);
    out("\n", user);
    out("----Blocks stats end------\n", user);

    auto leak = [&](const Block* b) {
        std::snprintf(line, sizeof(line), "%s(%d): %d bytes lost, alloc number: %d\n", "", 0,
                      static_cast<int>(b->size), 0);
        out(line, user);
    };
    for (const Chunk* c = m_chunks; c; c = c->next) {
        const u32 count = c->byteSize == c->stride ? 1 : c->byteSize / c->stride;
        const unsigned char* base = reinterpret_cast<const unsigned char*>(c + 1);
        for (u32 i = 0; i < count; ++i) {
            const auto* b = reinterpret_cast<const Block*>(base + static_cast<size_t>(i) * c->stride);
            if (b->size != 0)
                leak(b);
        }
    }
    for (const SystemLink* l = m_systemBlocks; l; l = l->next)
        leak(reinterpret_cast<const Block*>(l + 1));

    out("----------------------------------------------------\n", user);
}

void UnlockedMemoryManager::DumpLeaks() const
{
    DumpLeaks(&WriteDebuggerOutput, nullptr);
}

void HeapLock::Wait()
{
    // Spin briefly (the holder is inside a few dozen instructions), then give the
    // processor away so that a descheduled holder can finish.
    for (u32 spins = 0; m_taken.load(std::memory_order_relaxed); ++spins) {
        if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
}

MemoryManager::MemoryManager(const char* name, u32 budget, HeapMode mode) : m_heap(name, budget, mode) {}

void* MemoryManager::Alloc(size_t size, MemoryTag* tag)
{
    std::lock_guard<HeapLock> guard(m_lock);
    return m_heap.AllocTagged(size, tag);
}

void MemoryManager::Free(void* p)
{
    if (!p)
        return;
    // Start loading the header now: taking the lock waits for every earlier memory
    // access, and a miss begun before it overlaps that wait.
    __builtin_prefetch(static_cast<char*>(p) - HEAP_BLOCK_HEADER, 1);
    bool ok;
    {
        std::lock_guard<HeapLock> guard(m_lock);
        ok = m_heap.FreeBlock(p);
    }
    // Logged outside the lock: the log may allocate from this very heap.
    if (!ok)
        ZEL_LOG_ERROR("MemoryManager::Free: block %p of heap '%s' is not in use", p, m_heap.GetName());
}

void* MemoryManager::Realloc(void* p, size_t size, MemoryTag* tag)
{
    bool refused = false;
    void* q;
    {
        std::lock_guard<HeapLock> guard(m_lock);
        q = m_heap.ReallocBlock(p, size, tag, refused);
    }
    if (refused)
        ZEL_LOG_ERROR("MemoryManager::Realloc: block %p of heap '%s' is not in use", p, m_heap.GetName());
    return q;
}

MemoryStats MemoryManager::GetStats()
{
    std::lock_guard<HeapLock> guard(m_lock);
    return m_heap.GetStats();
}

MemoryStats MemoryManager::GetPreviousStats()
{
    std::lock_guard<HeapLock> guard(m_lock);
    return m_heap.GetPreviousStats();
}

u32 MemoryManager::GetClassHits(u32 classIndex)
{
    std::lock_guard<HeapLock> guard(m_lock);
    return m_heap.GetClassHits(classIndex);
}

u32 MemoryManager::GetLargeHits()
{
    std::lock_guard<HeapLock> guard(m_lock);
    return m_heap.GetLargeHits();
}

void MemoryManager::UpdateStats(u32 avgFrames)
{
    std::lock_guard<HeapLock> guard(m_lock);
    m_heap.UpdateStats(avgFrames);
}

void MemoryManager::DumpLeaks(MemoryTextOut out, void* user)
{
    std::lock_guard<HeapLock> guard(m_lock);
    m_heap.DumpLeaks(out, user);
}

void MemoryManager::DumpLeaks()
{
    DumpLeaks(&WriteDebuggerOutput, nullptr);
}

} // namespace zel
