#include "kernel/Memory.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "kernel/Log.h"
#include "kernel/Timer.h"

// The steps of every allocation and free, merged into their callers.
#define HEAP_INLINE __attribute__((always_inline)) inline

namespace zel {

// Chunk header, followed by its blocks. A large block is a chunk of one block whose byte
// size equals its stride; both are fixed for the chunk's life (its capacity and header),
// and `request` holds the bytes asked for when the block was last handed out.
struct UnlockedMemoryManager::Chunk {
    Chunk* next;
    Chunk* prev;
    u32 byteSize;
    u32 stride;
    u64 request;
};

// Block header, followed by the payload. The class index and the arena are set when the
// chunk is carved and never change: a block always goes back to the arena it came from.
// A free block has size 0 and its link slot points to the next free block; a live
// block's link slot holds its tag. The link is read and written with memcpy: headers of
// 4-byte blocks are only 4-aligned (stride 20). The size word is read by leak dumps
// while the arena's thread works, so it is accessed atomically.
struct UnlockedMemoryManager::Block {
    i16 classIndex;
    u16 arena;
    u32 size;
    unsigned char link[8];

    u32 Size() const { return __atomic_load_n(&size, __ATOMIC_RELAXED); }
    void SetSize(u32 n) { __atomic_store_n(&size, n, __ATOMIC_RELAXED); }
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

// One thread's part of a locked heap. Only the thread whose number the arena carries
// touches its free lists and counters (the shared arena: only under the heap's shared
// lock); other threads give blocks back through its list of remote frees, and change its
// chunk and system lists under its list lock.
struct alignas(64) HeapArena {
    HeapArena(const char* name, HeapMode mode, u16 index) : heap(name, mode, index, &listLock, &remoteFrees) {}

    // The arena's thread's own: on cache lines of their own.
    UnlockedMemoryManager heap;
    i64 budgetHeld = 0; // taken from the heap's budget and not in use
    // Written by other threads.
    alignas(64) HeapLock listLock;
    alignas(64) std::atomic<UnlockedMemoryManager::Block*> remoteFrees{nullptr};
};

namespace {

constexpr u32 SYSTEM_LINK_BYTES = 16;
// Largest request whose chunk size still fits the 32-bit size fields.
constexpr u64 LARGE_MAX = 0xFFFFFFFFull - HEAP_CHUNK_HEADER - HEAP_BLOCK_HEADER;
// At most this much of a locked heap's budget is held by one thread without being in
// use; a thread that holds twice as much gives the rest back.
constexpr u32 BUDGET_STEP_MAX = 64 * 1024;

// Large blocks up to this many bytes are kept for reuse when freed, in classes of a
// quarter of a power of two (1280, 1536, 1792, 2048, 2560, ...), so that a game's
// buffers of a few kilobytes do not go to the C run time and back every frame.
constexpr u32 LARGE_CACHE_MAX = 32 * 1024;
static_assert(HEAP_MAX_SMALL == 1024 && LARGE_CACHE_MAX == 1024u << (HEAP_LARGE_CACHE_CLASSES / 4),
              "the large classes are four per power of two above the last small class");
// Bytes of freed large blocks one arena keeps: as much as its thread had in use at once
// (what a thread needed once it is likely to need again, as with the chunks of small
// blocks), at least the first figure and at most the second; the rest go back at once.
constexpr size_t LARGE_KEEP_MIN = 1024 * 1024;
constexpr size_t LARGE_KEEP_MAX = 16 * 1024 * 1024;

// Class of a large block of `size` bytes (1025 and more), or -1 when it is not kept.
inline int LargeClassOf(u32 size)
{
    if (size > LARGE_CACHE_MAX)
        return -1;
    const u32 e = static_cast<u32>(std::bit_width(size - 1)); // 2^(e-1) < size <= 2^e
    const u32 step = 1u << (e - 3);
    return static_cast<int>((e - 11) * 4 + (size + step - 1) / step - 5);
}

inline u32 LargeClassCapacity(int lc)
{
    const u32 e = static_cast<u32>(lc) / 4 + 11;
    return (static_cast<u32>(lc) % 4 + 5) << (e - 3);
}

// ---- Thread numbers ----

std::atomic<u64> g_slotsTaken{0};
thread_local u32 t_slot = 0; // the thread's number + 1; 0 before its first allocation

void ReleaseSlot(void* value)
{
    const uintptr_t slot = reinterpret_cast<uintptr_t>(value) - 1;
    t_slot = 0;
    if (slot < MEMORY_THREAD_SLOTS)
        g_slotsTaken.fetch_and(~(u64(1) << slot), std::memory_order_release);
}

// Threads give their numbers back when they end, after their thread_local objects
// are destroyed. The main thread keeps its number until the process ends.
pthread_key_t SlotKey()
{
    static const pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, &ReleaseSlot);
        return k;
    }();
    return key;
}

u32 AcquireSlot()
{
    u64 taken = g_slotsTaken.load(std::memory_order_relaxed);
    u32 slot = MEMORY_SHARED_SLOT;
    while (~taken != 0) {
        const u32 free = static_cast<u32>(std::countr_zero(~taken));
        // Acquire: the arena's last owner's work happens before ours.
        if (g_slotsTaken.compare_exchange_weak(taken, taken | (u64(1) << free), std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
            slot = free;
            break;
        }
    }
    t_slot = slot + 1;
    if (slot < MEMORY_THREAD_SLOTS)
        pthread_setspecific(SlotKey(), reinterpret_cast<void*>(static_cast<uintptr_t>(slot) + 1));
    return slot;
}

inline u32 ThreadSlot()
{
    const u32 s = t_slot;
    return s ? s - 1 : AcquireSlot();
}

// ---- Counters ----

// A counter that one thread writes at a time: a load and a store, no locked instruction.
inline void Bump(std::atomic<u32>& c, u32 delta)
{
    c.store(c.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

// A tag cell: its own thread's cell is written by that thread alone; the shared cell by
// any thread without a number.
inline void BumpCell(std::atomic<u32>& c, u32 delta, u32 slot)
{
    if (slot < MEMORY_THREAD_SLOTS)
        Bump(c, delta);
    else
        c.fetch_add(delta, std::memory_order_relaxed);
}

HEAP_INLINE void ChargeTagAlloc(MemoryTag* tag, u32 size, float now, u32 slot)
{
    MemoryTagCell& c = tag->cells[slot];
    BumpCell(c.allocations, 1, slot);
    BumpCell(c.bytesInUse, size, slot);
    c.lastAllocTime.store(now, std::memory_order_relaxed);
}

HEAP_INLINE void ChargeTagFree(MemoryTag* tag, u32 size, float now, u32 slot)
{
    MemoryTagCell& c = tag->cells[slot];
    BumpCell(c.frees, 1, slot);
    BumpCell(c.bytesInUse, 0u - size, slot);
    c.lastFreeTime.store(now, std::memory_order_relaxed);
}

void WriteDebuggerOutput(const char* text, void*)
{
    std::fputs(text, stderr);
}

// The leak dump's opening: the heap's name and its block statistics.
void WriteLeakDumpHead(MemoryTextOut out, void* user, const char* name, const u32* classHits, u32 largeHits)
{
    char line[512];
    std::snprintf(line, sizeof(line), "-----------%s mem leaks dump-----------------\n", name ? name : "");
    out(line, user);

    // Block statistics: one text of at most 1024 characters, lines of at most 128.
    char stats[1024];
    size_t used = static_cast<size_t>(std::snprintf(stats, sizeof(stats), "Blocks stats:\n"));
    char row[128];
    for (u32 ci = 0; ci <= HEAP_CLASS_COUNT; ++ci) {
        if (ci < HEAP_CLASS_COUNT)
            std::snprintf(row, sizeof(row), "Size %5d: %9d hits\n",
                          static_cast<int>(UnlockedMemoryManager::ClassSize(ci)), static_cast<int>(classHits[ci]));
        else
            std::snprintf(row, sizeof(row), "Other     : %9d hits", static_cast<int>(largeHits));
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
}

void WriteLeakDumpTail(MemoryTextOut out, void* user)
{
    out("----------------------------------------------------\n", user);
}

// Takes an arena's list lock when it has one (a heap of its own has none).
class ListGuard {
public:
    explicit ListGuard(HeapLock* lock) : m_lock(lock)
    {
        if (m_lock)
            m_lock->lock();
    }
    ~ListGuard()
    {
        if (m_lock)
            m_lock->unlock();
    }
    ListGuard(const ListGuard&) = delete;
    ListGuard& operator=(const ListGuard&) = delete;

private:
    HeapLock* m_lock;
};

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

void AddMemoryStats(MemoryStats& total, const MemoryStats& s)
{
    total.bytesInUse += s.bytesInUse;
    total.waste += s.waste;
    total.reserved += s.reserved;
    total.allocations += s.allocations;
    total.frees += s.frees;
    total.allocRate += s.allocRate;
    total.lastAllocTime = std::max(total.lastAllocTime, s.lastAllocTime);
    total.lastFreeTime = std::max(total.lastFreeTime, s.lastFreeTime);
}

void HeapFrameStats::Update(const MemoryStats& current, u32 avgFrames)
{
    previous = current;
    const u32 before = rateFrames++;
    if (before >= avgFrames) {
        allocRate = static_cast<float>(current.allocations - allocsAtRate) / static_cast<float>(avgFrames ? avgFrames : 1);
        rateFrames = 0;
        allocsAtRate = current.allocations;
    }
}

// ---- The heap of one thread ----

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

UnlockedMemoryManager::UnlockedMemoryManager(const char* name, HeapMode mode, u16 arena, HeapLock* listLock,
                                             std::atomic<Block*>* remoteFrees)
    : m_name(name), m_budget(0), m_mode(mode), m_arena(arena), m_listLock(listLock), m_remoteFrees(remoteFrees)
{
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

HEAP_INLINE UnlockedMemoryManager::Block* UnlockedMemoryManager::HeaderOf(void* p)
{
    return static_cast<Block*>(p) - 1;
}

HEAP_INLINE UnlockedMemoryManager::Block* UnlockedMemoryManager::LiveHeader(void* p)
{
    Block* b = HeaderOf(p);
    const i32 ci = b->classIndex;
    if (b->Size() == 0 || ci < -1 || ci >= static_cast<i32>(HEAP_CLASS_COUNT))
        return nullptr;
    return b;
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
    c->request = 0;

    // Thread the blocks in address order; the last one continues with what the free
    // list held (normally nothing).
    unsigned char* base = reinterpret_cast<unsigned char*>(c + 1);
    for (u32 i = 0; i < count; ++i) {
        auto* b = reinterpret_cast<Block*>(base + static_cast<size_t>(i) * stride);
        b->classIndex = static_cast<i16>(classIndex);
        b->arena = m_arena;
        b->size = 0;
        b->SetNextFree(i + 1 < count ? reinterpret_cast<Block*>(base + static_cast<size_t>(i + 1) * stride)
                                     : m_freeLists[classIndex]);
    }
    m_freeLists[classIndex] = reinterpret_cast<Block*>(base);
    {
        ListGuard guard(m_listLock);
        LinkFront(m_chunks, c);
    }

    const u32 payload = count * ClassSize(classIndex);
    Bump(m_counters.waste, HEAP_CHUNK_BYTES + HEAP_CHUNK_HEADER - payload);
    Bump(m_counters.reserved, payload);
    return true;
}

HEAP_INLINE int UnlockedMemoryManager::CountHit(size_t size)
{
    if (size > HEAP_MAX_SMALL) {
        Bump(m_counters.largeHits, 1);
        return -1;
    }
    const u32 ci = ClassIndexOf(size);
    Bump(m_counters.classHits[ci], 1);
    return static_cast<int>(ci);
}

HEAP_INLINE void UnlockedMemoryManager::ChargeAlloc(Block* b, u32 size, MemoryTag* tag, u32 slot)
{
    b->SetSize(size);
    b->SetTag(tag);
    Bump(m_counters.bytesInUse, size);
    Bump(m_counters.allocations, 1);
    const float now = Timer::GetRealTime();
    m_counters.lastAllocTime.store(now, std::memory_order_relaxed);
    if (tag)
        ChargeTagAlloc(tag, size, now, slot);
}

void UnlockedMemoryManager::TakeBackRemote()
{
    if (!m_remoteFrees || !m_remoteFrees->load(std::memory_order_relaxed))
        return;
    // Acquire: the links that the freeing threads wrote.
    for (Block* b = m_remoteFrees->exchange(nullptr, std::memory_order_acquire); b;) {
        Block* next = b->NextFree();
        if (b->classIndex < 0) {
            KeepLarge(b);
        } else {
            b->SetNextFree(m_freeLists[b->classIndex]);
            m_freeLists[b->classIndex] = b;
        }
        b = next;
    }
}

bool UnlockedMemoryManager::Refill(u32 classIndex)
{
    TakeBackRemote();
    return m_freeLists[classIndex] || CarveChunk(classIndex);
}

HEAP_INLINE void* UnlockedMemoryManager::Take(size_t size, int classIndex, MemoryTag* tag, u32 slot)
{
    if (m_mode == HeapMode::System)
        return AllocSystem(size, tag, classIndex, slot);
    if (classIndex < 0)
        return AllocLarge(size, tag, slot);

    const u32 ci = static_cast<u32>(classIndex);
    Block* b = m_freeLists[ci];
    if (__builtin_expect(!b, 0)) {
        // Only after an earlier carve failed: try again, and give up without memory.
        if (!Refill(ci))
            return nullptr;
        b = m_freeLists[ci];
    }
    m_freeLists[ci] = b->NextFree();
    if (__builtin_expect(!m_freeLists[ci], 0))
        Refill(ci); // keep a block ready; a failure is retried on the next request
    Bump(m_counters.waste, ClassSize(ci) - static_cast<u32>(size));
    ChargeAlloc(b, static_cast<u32>(size), tag, slot);
    return b + 1;
}

void* UnlockedMemoryManager::ChargeSeparate(Block* b, int classIndex, size_t size, u32 overhead, MemoryTag* tag,
                                            u32 slot)
{
    // The header is complete before the block joins a list that leak dumps read.
    b->classIndex = static_cast<i16>(classIndex);
    b->arena = m_arena;
    ChargeAlloc(b, static_cast<u32>(size), tag, slot);
    Bump(m_counters.waste, overhead);
    Bump(m_counters.reserved, static_cast<u32>(size));
    return b + 1;
}

void* UnlockedMemoryManager::AllocLarge(size_t size, MemoryTag* tag, u32 slot)
{
    if (size > LARGE_MAX)
        return nullptr;
    const int lc = LargeClassOf(static_cast<u32>(size));
    if (lc >= 0) {
        if (!m_largeFree[lc])
            TakeBackRemote();
        if (Block* b = m_largeFree[lc]) {
            // A kept block: its chunk is still on the list, with a block that reads as free.
            m_largeFree[lc] = b->NextFree();
            m_largeFreeBytes -= LargeClassCapacity(lc);
            CountLargeOut(LargeClassCapacity(lc));
            (reinterpret_cast<Chunk*>(b) - 1)->request = size;
            return ChargeSeparate(b, -1, size, HEAP_CHUNK_HEADER + HEAP_BLOCK_HEADER, tag, slot);
        }
    }
    const u32 capacity = lc >= 0 ? LargeClassCapacity(lc) : static_cast<u32>(size);
    const u32 bytes = capacity + HEAP_BLOCK_HEADER; // byte size = stride
    auto* c = static_cast<Chunk*>(std::malloc(static_cast<size_t>(bytes) + HEAP_CHUNK_HEADER));
    if (!c)
        return nullptr;
    c->byteSize = bytes;
    c->stride = bytes;
    c->request = size;
    if (lc >= 0)
        CountLargeOut(capacity);
    void* p = ChargeSeparate(reinterpret_cast<Block*>(c + 1), -1, size, HEAP_CHUNK_HEADER + HEAP_BLOCK_HEADER, tag,
                             slot);
    ListGuard guard(m_listLock);
    LinkFront(m_chunks, c);
    return p;
}

u32 UnlockedMemoryManager::LargeCapacity(const Block* b)
{
    return (reinterpret_cast<const Chunk*>(b) - 1)->stride - HEAP_BLOCK_HEADER;
}

bool UnlockedMemoryManager::IsKeptSize(const Block* b)
{
    return LargeClassOf(LargeCapacity(b)) >= 0;
}

void UnlockedMemoryManager::CountLargeOut(u32 capacity)
{
    m_largeOut += capacity;
    m_largePeak = std::max(m_largePeak, m_largeOut);
}

void UnlockedMemoryManager::KeepLarge(Block* b)
{
    const u32 capacity = LargeCapacity(b);
    const int lc = LargeClassOf(capacity);
    if (lc < 0) {
        ReleaseSeparate(b);
        return;
    }
    m_largeOut -= capacity;
    if (m_largeFreeBytes + capacity > std::clamp(m_largePeak, LARGE_KEEP_MIN, LARGE_KEEP_MAX)) {
        ReleaseSeparate(b);
        return;
    }
    b->SetNextFree(m_largeFree[lc]);
    m_largeFree[lc] = b;
    m_largeFreeBytes += capacity;
}

void* UnlockedMemoryManager::AllocSystem(size_t size, MemoryTag* tag, int classIndex, u32 slot)
{
    if (size > LARGE_MAX)
        return nullptr;
    // Exactly the requested bytes after the headers, so that the sanitizers catch an
    // access one byte past the payload.
    auto* l = static_cast<SystemLink*>(std::malloc(SYSTEM_LINK_BYTES + HEAP_BLOCK_HEADER + size));
    if (!l)
        return nullptr;
    void* p = ChargeSeparate(reinterpret_cast<Block*>(l + 1), classIndex, size, SYSTEM_LINK_BYTES + HEAP_BLOCK_HEADER,
                             tag, slot);
    ListGuard guard(m_listLock);
    LinkFront(m_systemBlocks, l);
    return p;
}

void* UnlockedMemoryManager::AllocTagged(size_t size, MemoryTag* tag)
{
    if (size == 0)
        size = 1;
    const int ci = CountHit(size);
    if (static_cast<u64>(m_counters.bytesInUse.load(std::memory_order_relaxed)) + size > m_budget)
        return nullptr;
    return Take(size, ci, tag, ThreadSlot());
}

HEAP_INLINE void UnlockedMemoryManager::ChargeFree(const Block* b, u32 slot)
{
    const u32 size = b->Size();
    const float now = Timer::GetRealTime();
    if (MemoryTag* tag = b->Tag())
        ChargeTagFree(tag, size, now, slot);
    Bump(m_counters.bytesInUse, 0u - size);
    Bump(m_counters.frees, 1);
    m_counters.lastFreeTime.store(now, std::memory_order_relaxed);

    if (__builtin_expect(b->classIndex >= 0 && m_mode == HeapMode::Pooled, 1)) {
        Bump(m_counters.waste, size - ClassSize(static_cast<u32>(b->classIndex)));
        return;
    }
    u32 waste;
    u32 reserved;
    if (m_mode == HeapMode::System) {
        waste = SYSTEM_LINK_BYTES + HEAP_BLOCK_HEADER;
        reserved = size;
    } else {
        // Charged as the bytes asked for, whatever the chunk's capacity; the block may
        // have shrunk in place, and its slack is waste too.
        const Chunk* c = reinterpret_cast<const Chunk*>(b) - 1;
        reserved = static_cast<u32>(c->request);
        waste = reserved + HEAP_BLOCK_HEADER + HEAP_CHUNK_HEADER - size;
    }
    Bump(m_counters.waste, 0u - waste);
    Bump(m_counters.reserved, 0u - reserved);
}

HEAP_INLINE void UnlockedMemoryManager::Release(Block* b, bool local)
{
    if (__builtin_expect(m_mode == HeapMode::Pooled, 1)) {
        b->SetSize(0);
        if (local) {
            if (__builtin_expect(b->classIndex < 0, 0)) {
                KeepLarge(b);
                return;
            }
            b->SetNextFree(m_freeLists[b->classIndex]);
            m_freeLists[b->classIndex] = b;
        } else {
            // Kept sizes wait for the arena's thread; they are its blocks, so they are
            // no more than it has in use.
            if (__builtin_expect(b->classIndex < 0, 0) && !IsKeptSize(b)) {
                ReleaseSeparate(b);
                return;
            }
            // Release: the link written here reaches the arena's thread with the block.
            Block* head = m_remoteFrees->load(std::memory_order_relaxed);
            do {
                b->SetNextFree(head);
            } while (!m_remoteFrees->compare_exchange_weak(head, b, std::memory_order_release,
                                                           std::memory_order_relaxed));
        }
        return;
    }
    ReleaseSeparate(b);
}

void UnlockedMemoryManager::ReleaseSeparate(Block* b)
{
    if (m_mode == HeapMode::System) {
        SystemLink* l = reinterpret_cast<SystemLink*>(b) - 1;
        {
            ListGuard guard(m_listLock);
            Unlink(m_systemBlocks, l);
        }
        std::free(l);
        return;
    }
    Chunk* c = reinterpret_cast<Chunk*>(b) - 1;
    {
        ListGuard guard(m_listLock);
        Unlink(m_chunks, c);
    }
    std::free(c);
}

void UnlockedMemoryManager::ChargeResize(Block* b, u32 newSize, u32 slot)
{
    // Unsigned differences wrap, which adds a negative change correctly.
    const u32 delta = newSize - b->Size();
    Bump(m_counters.bytesInUse, delta);
    Bump(m_counters.waste, 0u - delta);
    if (MemoryTag* own = b->Tag())
        BumpCell(own->cells[slot].bytesInUse, delta, slot);
    b->SetSize(newSize);
}

bool UnlockedMemoryManager::FreeBlock(void* p)
{
    if (!p)
        return true;
    Block* b = LiveHeader(p);
    if (!b)
        return false;
    ChargeFree(b, ThreadSlot());
    Release(b, true);
    return true;
}

void UnlockedMemoryManager::Free(void* p)
{
    if (!FreeBlock(p))
        ZEL_LOG_ERROR("UnlockedMemoryManager::Free: block %p of heap '%s' is not in use", p, m_name);
}

u32 UnlockedMemoryManager::InPlaceCapacity(const Block* b) const
{
    // System mode always moves, so that the sanitizers see every stale pointer.
    if (m_mode == HeapMode::System)
        return 0;
    return b->classIndex < 0 ? b->Size() : ClassSize(static_cast<u32>(b->classIndex));
}

void* UnlockedMemoryManager::ReallocBlock(void* p, size_t size, MemoryTag* tag, bool& refused)
{
    refused = false;
    if (!p)
        return AllocTagged(size, tag);
    Block* b = LiveHeader(p);
    if (!b) {
        refused = true;
        return nullptr;
    }
    if (size == 0) {
        FreeBlock(p);
        return nullptr;
    }
    const u32 old = b->Size();
    if (size <= InPlaceCapacity(b)) {
        ChargeResize(b, static_cast<u32>(size), ThreadSlot());
        return p;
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
    return p ? (static_cast<const Block*>(p) - 1)->Size() : 0;
}

MemoryTag* UnlockedMemoryManager::GetBlockTag(const void* p)
{
    return p ? (static_cast<const Block*>(p) - 1)->Tag() : nullptr;
}

MemoryStats UnlockedMemoryManager::GetStats() const
{
    MemoryStats s;
    s.bytesInUse = m_counters.bytesInUse.load(std::memory_order_relaxed);
    s.waste = m_counters.waste.load(std::memory_order_relaxed);
    s.reserved = m_counters.reserved.load(std::memory_order_relaxed);
    s.allocations = m_counters.allocations.load(std::memory_order_relaxed);
    s.frees = m_counters.frees.load(std::memory_order_relaxed);
    s.lastAllocTime = m_counters.lastAllocTime.load(std::memory_order_relaxed);
    s.lastFreeTime = m_counters.lastFreeTime.load(std::memory_order_relaxed);
    s.allocRate = m_frame.allocRate;
    return s;
}

void UnlockedMemoryManager::UpdateStats(u32 avgFrames)
{
    m_frame.Update(GetStats(), avgFrames);
}

void UnlockedMemoryManager::DumpBlocks(MemoryTextOut out, void* user) const
{
    char line[128];
    auto leak = [&](const Block* b) {
        std::snprintf(line, sizeof(line), "%s(%d): %d bytes lost, alloc number: %d\n", "", 0,
                      static_cast<int>(b->Size()), 0);
        out(line, user);
    };
    ListGuard guard(m_listLock);
    for (const Chunk* c = m_chunks; c; c = c->next) {
        const u32 count = c->byteSize == c->stride ? 1 : c->byteSize / c->stride;
        const unsigned char* base = reinterpret_cast<const unsigned char*>(c + 1);
        for (u32 i = 0; i < count; ++i) {
            const auto* b = reinterpret_cast<const Block*>(base + static_cast<size_t>(i) * c->stride);
            if (b->Size() != 0)
                leak(b);
        }
    }
    for (const SystemLink* l = m_systemBlocks; l; l = l->next)
        leak(reinterpret_cast<const Block*>(l + 1));
}

void UnlockedMemoryManager::DumpLeaks(MemoryTextOut out, void* user) const
{
    if (!out)
        return;
    u32 hits[HEAP_CLASS_COUNT];
    for (u32 ci = 0; ci < HEAP_CLASS_COUNT; ++ci)
        hits[ci] = GetClassHits(ci);
    WriteLeakDumpHead(out, user, m_name, hits, GetLargeHits());
    DumpBlocks(out, user);
    WriteLeakDumpTail(out, user);
}

void UnlockedMemoryManager::DumpLeaks() const
{
    DumpLeaks(&WriteDebuggerOutput, nullptr);
}

// ---- The lock ----

void HeapLock::LockSlow()
{
    // The holder is inside a few dozen instructions: spin briefly before sleeping.
    for (u32 spins = 0; spins < 100; ++spins) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        u32 state = m_state.load(std::memory_order_relaxed);
        if (state == 0 &&
            m_state.compare_exchange_weak(state, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
    // Mark the lock as having a sleeper, so that its holder wakes one on release.
    while (m_state.exchange(2, std::memory_order_acquire) != 0)
        m_state.wait(2, std::memory_order_relaxed);
}

void HeapLock::Wake()
{
    m_state.notify_one();
}

// ---- The locked heap ----

MemoryManager::MemoryManager(const char* name, u32 budget, HeapMode mode)
    : m_name(name), m_budget(budget), m_mode(mode), m_budgetStep(std::min(BUDGET_STEP_MAX, budget / 1024)),
      m_budgetLeft(budget)
{
    CreateArena(MEMORY_SHARED_SLOT, false);
    // One chunk per size class is ready for the thread that builds the heap.
    CreateArena(ThreadSlot(), mode == HeapMode::Pooled);
}

MemoryManager::~MemoryManager()
{
    for (std::atomic<HeapArena*>& slot : m_arenas) {
        if (HeapArena* a = slot.load(std::memory_order_acquire)) {
            a->~HeapArena();
            std::free(a);
            slot.store(nullptr, std::memory_order_relaxed);
        }
    }
}

HeapArena* MemoryManager::CreateArena(u32 slot, bool carve)
{
    std::lock_guard<HeapLock> guard(m_lock);
    HeapArena* a = m_arenas[slot].load(std::memory_order_relaxed);
    if (a)
        return a;
    void* mem = std::aligned_alloc(alignof(HeapArena), (sizeof(HeapArena) + 63) / 64 * 64);
    if (!mem)
        return nullptr;
    a = new (mem) HeapArena(m_name, m_mode, static_cast<u16>(slot));
    if (carve) {
        for (u32 ci = 0; ci < HEAP_CLASS_COUNT; ++ci)
            a->heap.CarveChunk(ci);
    }
    // Release: the arena is complete before any thread finds it.
    m_arenas[slot].store(a, std::memory_order_release);
    return a;
}

inline HeapArena* MemoryManager::ArenaOf(u32 slot)
{
    HeapArena* a = m_arenas[slot].load(std::memory_order_acquire);
    return a ? a : CreateArena(slot, false);
}

template <typename F>
inline auto MemoryManager::WithArena(F f)
{
    const u32 slot = ThreadSlot();
    if (slot != MEMORY_SHARED_SLOT) {
        if (HeapArena* a = ArenaOf(slot))
            return f(*a, slot);
    }
    // Threads without a number, or without memory for an arena of their own.
    std::lock_guard<HeapLock> guard(m_sharedLock);
    return f(*m_arenas[MEMORY_SHARED_SLOT].load(std::memory_order_acquire), slot);
}

HEAP_INLINE HeapArena* MemoryManager::OwnerOf(const void* block)
{
    const u32 arena = static_cast<const Block*>(block)->arena;
    return arena <= MEMORY_SHARED_SLOT ? m_arenas[arena].load(std::memory_order_acquire) : nullptr;
}

HEAP_INLINE bool MemoryManager::TakeBudget(HeapArena& a, u32 size)
{
    if (a.budgetHeld >= size) {
        a.budgetHeld -= size;
        return true;
    }
    // Take what is missing, and a step more so that the next requests need not come back.
    const i64 need = static_cast<i64>(size) - a.budgetHeld;
    i64 left = m_budgetLeft.load(std::memory_order_relaxed);
    for (;;) {
        if (left < need)
            return false;
        const i64 take = left >= need + m_budgetStep ? need + m_budgetStep : need;
        if (m_budgetLeft.compare_exchange_weak(left, left - take, std::memory_order_relaxed)) {
            a.budgetHeld += take - static_cast<i64>(size);
            return true;
        }
    }
}

HEAP_INLINE void MemoryManager::ReturnBudget(HeapArena& a, u32 size)
{
    a.budgetHeld += size;
    if (a.budgetHeld > 2 * static_cast<i64>(m_budgetStep)) {
        m_budgetLeft.fetch_add(a.budgetHeld - m_budgetStep, std::memory_order_relaxed);
        a.budgetHeld = m_budgetStep;
    }
}

void MemoryManager::GrowInPlace(HeapArena& a, u32 bytes)
{
    // A block that stays may grow past the budget, as in a heap of one thread.
    a.budgetHeld -= bytes;
    if (a.budgetHeld < 0) {
        m_budgetLeft.fetch_add(a.budgetHeld, std::memory_order_relaxed);
        a.budgetHeld = 0;
    }
}

HEAP_INLINE void* MemoryManager::AllocIn(HeapArena& a, size_t size, MemoryTag* tag, u32 slot)
{
    if (size == 0)
        size = 1;
    const int ci = a.heap.CountHit(size);
    if (size > m_budget || !TakeBudget(a, static_cast<u32>(size)))
        return nullptr;
    void* p = a.heap.Take(size, ci, tag, slot);
    if (!p)
        ReturnBudget(a, static_cast<u32>(size));
    return p;
}

HEAP_INLINE bool MemoryManager::FreeIn(HeapArena& mine, void* p, u32 slot)
{
    Block* b = UnlockedMemoryManager::LiveHeader(p);
    HeapArena* owner = b ? OwnerOf(b) : nullptr;
    if (!owner)
        return false;
    // The free is counted where this thread counts; the block goes home.
    const u32 size = b->Size();
    mine.heap.ChargeFree(b, slot);
    ReturnBudget(mine, size);
    owner->heap.Release(b, owner == &mine);
    return true;
}

void* MemoryManager::ReallocIn(HeapArena& mine, void* p, size_t size, MemoryTag* tag, u32 slot, bool& refused)
{
    refused = false;
    if (!p)
        return AllocIn(mine, size, tag, slot);
    Block* b = UnlockedMemoryManager::LiveHeader(p);
    if (!b || !OwnerOf(b)) {
        refused = true;
        return nullptr;
    }
    if (size == 0) {
        FreeIn(mine, p, slot);
        return nullptr;
    }
    const u32 old = b->Size();
    if (size <= mine.heap.InPlaceCapacity(b)) {
        const u32 n = static_cast<u32>(size);
        if (n > old)
            GrowInPlace(mine, n - old);
        else
            ReturnBudget(mine, old - n);
        mine.heap.ChargeResize(b, n, slot);
        return p;
    }
    void* q = AllocIn(mine, size, tag, slot);
    if (!q)
        return nullptr;
    std::memcpy(q, p, old < size ? old : size);
    FreeIn(mine, p, slot);
    return q;
}

void* MemoryManager::Alloc(size_t size, MemoryTag* tag)
{
    return WithArena([&](HeapArena& a, u32 slot) { return AllocIn(a, size, tag, slot); });
}

void MemoryManager::Free(void* p)
{
    if (!p)
        return;
    const bool ok = WithArena([&](HeapArena& a, u32 slot) { return FreeIn(a, p, slot); });
    // Logged outside every lock: the log may allocate from this very heap.
    if (!ok)
        ZEL_LOG_ERROR("MemoryManager::Free: block %p of heap '%s' is not in use", p, m_name);
}

void* MemoryManager::Realloc(void* p, size_t size, MemoryTag* tag)
{
    bool refused = false;
    void* q = WithArena([&](HeapArena& a, u32 slot) { return ReallocIn(a, p, size, tag, slot, refused); });
    if (refused)
        ZEL_LOG_ERROR("MemoryManager::Realloc: block %p of heap '%s' is not in use", p, m_name);
    return q;
}

MemoryStats MemoryManager::SumStats()
{
    MemoryStats total;
    for (std::atomic<HeapArena*>& slot : m_arenas)
        if (HeapArena* a = slot.load(std::memory_order_acquire))
            AddMemoryStats(total, a->heap.GetStats());
    return total;
}

MemoryStats MemoryManager::GetStats()
{
    MemoryStats s = SumStats();
    std::lock_guard<HeapLock> guard(m_lock);
    s.allocRate = m_frame.allocRate;
    return s;
}

MemoryStats MemoryManager::GetPreviousStats()
{
    std::lock_guard<HeapLock> guard(m_lock);
    return m_frame.previous;
}

u32 MemoryManager::GetClassHits(u32 classIndex)
{
    u32 hits = 0;
    for (std::atomic<HeapArena*>& slot : m_arenas)
        if (HeapArena* a = slot.load(std::memory_order_acquire))
            hits += a->heap.GetClassHits(classIndex);
    return hits;
}

u32 MemoryManager::GetLargeHits()
{
    u32 hits = 0;
    for (std::atomic<HeapArena*>& slot : m_arenas)
        if (HeapArena* a = slot.load(std::memory_order_acquire))
            hits += a->heap.GetLargeHits();
    return hits;
}

void MemoryManager::UpdateStats(u32 avgFrames)
{
    MemoryStats current = SumStats();
    std::lock_guard<HeapLock> guard(m_lock);
    current.allocRate = m_frame.allocRate;
    m_frame.Update(current, avgFrames);
}

void MemoryManager::DumpLeaks(MemoryTextOut out, void* user)
{
    if (!out)
        return;
    u32 hits[HEAP_CLASS_COUNT];
    for (u32 ci = 0; ci < HEAP_CLASS_COUNT; ++ci)
        hits[ci] = GetClassHits(ci);
    const u32 largeHits = GetLargeHits();
    std::lock_guard<HeapLock> guard(m_lock);
    WriteLeakDumpHead(out, user, m_name, hits, largeHits);
    for (std::atomic<HeapArena*>& slot : m_arenas)
        if (HeapArena* a = slot.load(std::memory_order_acquire))
            a->heap.DumpBlocks(out, user);
    WriteLeakDumpTail(out, user);
}

void MemoryManager::DumpLeaks()
{
    DumpLeaks(&WriteDebuggerOutput, nullptr);
}

} // namespace zel
