// Accounted heaps and memory tags.
//
// Every allocation comes from a named heap with a byte budget. Small blocks (up to
// 1024 bytes) come from nine power-of-two size classes carved out of 16 KB chunks;
// larger ones are taken directly from the C run time. Each heap keeps MemoryStats.
// The global operator new and delete use the kernel's "Global" heap and charge the
// memory tag on top of the calling thread's tag stack:
//
//     static MemoryTag* tag = MemoryTagRegistry::Get()->GetTag("Net/Peer");
//     MemoryTagScope scope(tag);          // push now, pop at the end of the scope
//     auto* peer = new NetPeer;
//
// Subsystems that need their own accounting create a MemoryManager (any thread) or an
// UnlockedMemoryManager (one thread at a time) and register it with the kernel.
//
// A MemoryManager keeps one arena per thread: the thread allocates from its own free
// lists without waiting for anyone, and a block freed by another thread goes back to
// the arena that handed it out (the block header names it). Statistics, class hits and
// memory tag counts are kept per thread as well and summed when they are read, so they
// are exact whenever no allocation is under way.
//
// Layout (64-bit): a block is a 16-byte header {i16 class index or -1; u16 arena; u32
// requested size; MemoryTag*} before the payload; a chunk is a 32-byte header {next;
// prev; u32 byte size; u32 stride} before its blocks, stride = class size + 16, so
// payloads of classes of 16 bytes and more are 16-aligned and classes 4 and 8 are
// naturally aligned.
//
// With the build option ZEL_HEAP_SYSTEM_ALLOC every block is also a separate system
// allocation, so sanitizers see each one; accounting tests build heaps in HeapMode::Pooled.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "kernel/Types.h"

namespace zel {

// 32-byte statistics kept by every heap and memory tag.
struct MemoryStats {
    u32 bytesInUse = 0;  // sum of the requested sizes of the live blocks
    u32 waste = 0;       // bytes obtained that hold no requested data
    u32 reserved = 0;    // payload bytes of all blocks of all chunks
    u32 allocations = 0;
    u32 frees = 0;
    float lastAllocTime = 0.0f; // real time of the frame, seconds
    float lastFreeTime = 0.0f;
    float allocRate = 0.0f;     // allocations per frame, averaged
};

// Threads that allocate hold one of these numbers while they live; heaps and tags keep
// their per-thread records under it. Threads beyond the count share one more record,
// which they update under a lock (heaps) or with atomic additions (tags).
constexpr u32 MEMORY_THREAD_SLOTS = 64;
constexpr u32 MEMORY_SHARED_SLOT = MEMORY_THREAD_SLOTS;

// One thread's counts for one tag, alone on its cache line: only that thread writes it.
struct alignas(64) MemoryTagCell {
    std::atomic<u32> bytesInUse{0};
    std::atomic<u32> allocations{0};
    std::atomic<u32> frees{0};
    std::atomic<float> lastAllocTime{0.0f};
    std::atomic<float> lastFreeTime{0.0f};
};

struct MemoryTag;

// A tag's count summed over its per-thread cells, read like an atomic.
class MemoryTagCount {
public:
    MemoryTagCount(const MemoryTag* tag, std::atomic<u32> MemoryTagCell::*field) : m_tag(tag), m_field(field) {}
    u32 load() const;

private:
    const MemoryTag* m_tag;
    std::atomic<u32> MemoryTagCell::*m_field;
};

// A named statistics record that allocations are charged to. Each thread charges its
// own cell; the counts below sum them.
struct MemoryTag {
    MemoryTagCell cells[MEMORY_SHARED_SLOT + 1];
    MemoryTagCount bytesInUse{this, &MemoryTagCell::bytesInUse};
    MemoryTagCount allocations{this, &MemoryTagCell::allocations};
    MemoryTagCount frees{this, &MemoryTagCell::frees};
    MemoryStats previous;       // the statistics page's per-frame baseline
    const char* name = nullptr; // not copied: must live as long as the program
    u32 index = 0;

    MemoryTag() = default;
    MemoryTag(const MemoryTag&) = delete;
    MemoryTag& operator=(const MemoryTag&) = delete;

    // Bytes in use, allocations, frees and the latest times; the other fields are 0.
    MemoryStats GetStats() const;
    // Zero counts and history, a new name and index.
    void Reset(const char* newName, u32 newIndex);
};

constexpr u32 MEMORY_MAX_TAGS = 100;
constexpr u32 MEMORY_MAX_TAG_DEPTH = 500;
constexpr const char* MEMORY_DEFAULT_TAG_NAME = "UNKNOWN";

// The tags, in creation order, and the per-thread tag stack. Each thread's stack starts
// with "UNKNOWN" at the bottom, so a worker's allocations never charge the tag that
// another thread pushed. A thread keeps the stack of one registry at a time: pushing on
// a second registry (a test's own) starts the thread's stack of the first one afresh.
class MemoryTagRegistry {
public:
    // The kernel's registry (building the kernel on first use); null after it is gone.
    static MemoryTagRegistry* Get();

    // Creates "UNKNOWN" and starts every thread's stack afresh.
    void Init();
    void Shutdown();

    // Linear search in creation order, case-sensitive; null and "" are the same name.
    MemoryTag* Find(const char* name);
    // Find, or create. Safe from any thread. A 101st tag gets "UNKNOWN" with a WARNING.
    MemoryTag* GetTag(const char* name);
    MemoryTag* GetDefaultTag() { return &m_tags[0]; }

    // The calling thread's stack. A null tag pushes "UNKNOWN". A 501st push is ignored
    // with a WARNING (its pop is then ignored too); the bottom entry cannot be popped.
    void Push(MemoryTag* tag);
    void Pop();
    MemoryTag* GetCurrent();
    u32 GetDepth();

    // The tag an allocation of the calling thread is charged to: the current tag, or
    // null once the kernel has stopped charging (during its shutdown).
    MemoryTag* GetChargeTag() { return m_charging.load(std::memory_order_relaxed) ? GetCurrent() : nullptr; }
    void StopCharging() { m_charging.store(false, std::memory_order_relaxed); }

    u32 GetTagCount() const { return m_tagCount.load(std::memory_order_acquire); }
    MemoryTag* GetTagAt(u32 i) { return &m_tags[i]; }
    std::thread::id GetOwnerThread() const { return m_ownerThread; }

private:
    std::mutex m_lock; // guards tag creation
    std::atomic<bool> m_charging{false};
    std::atomic<u32> m_tagCount{0};
    u32 m_nextIndex = 0;
    MemoryTag m_tags[MEMORY_MAX_TAGS];
    std::thread::id m_ownerThread;
    u64 m_generation = 0; // unique per Init, so that stale thread stacks start afresh
    friend struct TagStackAccess;
};

// Pushes a tag for the lifetime of the scope; a null tag pushes nothing.
class MemoryTagScope {
public:
    explicit MemoryTagScope(MemoryTag* tag);
    explicit MemoryTagScope(const char* tagName);
    ~MemoryTagScope();
    MemoryTagScope(const MemoryTagScope&) = delete;
    MemoryTagScope& operator=(const MemoryTagScope&) = delete;

private:
    bool m_pushed = false;
};

constexpr u32 HEAP_CLASS_COUNT = 9;   // 4, 8, 16, ..., 1024 bytes
constexpr u32 HEAP_MIN_CLASS = 4;
constexpr u32 HEAP_MAX_SMALL = 1024;
constexpr u32 HEAP_CHUNK_BYTES = 16384;
constexpr u32 HEAP_BLOCK_HEADER = 16; // {class index, arena, size, tag}
constexpr u32 HEAP_CHUNK_HEADER = 32; // {next, prev, byte size, stride}, padded for alignment
constexpr u32 HEAP_MAX_CUSTOM = 5;
constexpr u32 HEAP_LARGE_CACHE_CLASSES = 20; // freed large blocks kept by capacity, up to 32 KB

enum class HeapMode {
    Pooled, // size classes and chunks, as accounted
    System, // every block also a separate system allocation, for the sanitizers
};

#if defined(ZEL_HEAP_SYSTEM_ALLOC) && ZEL_HEAP_SYSTEM_ALLOC
constexpr HeapMode HEAP_DEFAULT_MODE = HeapMode::System;
#else
constexpr HeapMode HEAP_DEFAULT_MODE = HeapMode::Pooled;
#endif

// Receives the text of a leak dump, piece by piece. It must not allocate from the heap
// being dumped (that heap's locks are held).
using MemoryTextOut = void (*)(const char* text, void* user);

// A lock for heaps that never allocates: one compare-and-swap to take it when free, a
// short spin when taken, then the waiter sleeps in the kernel until the holder wakes it.
class HeapLock {
public:
    void lock()
    {
        u32 free = 0;
        if (!m_state.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
            LockSlow();
    }
    void unlock()
    {
        if (m_state.exchange(0, std::memory_order_release) == 2)
            Wake();
    }

private:
    void LockSlow();
    void Wake();
    std::atomic<u32> m_state{0}; // 0 free, 1 taken, 2 taken and a thread may sleep on it
};

// Heap statistics that one thread writes at a time and any thread may read.
struct HeapCounters {
    std::atomic<u32> bytesInUse{0};
    std::atomic<u32> waste{0};
    std::atomic<u32> reserved{0};
    std::atomic<u32> allocations{0};
    std::atomic<u32> frees{0};
    std::atomic<float> lastAllocTime{0.0f};
    std::atomic<float> lastFreeTime{0.0f};
    std::atomic<u32> classHits[HEAP_CLASS_COUNT] = {};
    std::atomic<u32> largeHits{0};
};

// Adds one heap's statistics to a total: bytes and counts summed, rates summed, times
// the latest.
void AddMemoryStats(MemoryStats& total, const MemoryStats& s);

// A heap's per-frame record: the statistics at the last update and the averaged rate.
struct HeapFrameStats {
    MemoryStats previous;
    float allocRate = 0.0f;
    u32 rateFrames = 0;   // frames since the last rate update
    u32 allocsAtRate = 0; // allocations at the last rate update

    // previous = current; every avgFrames frames (each frame when 0) the rate becomes
    // the allocations since the last rate update per frame.
    void Update(const MemoryStats& current, u32 avgFrames);
};

class MemoryManager;
struct HeapArena;

// The heap without a lock, for single-threaded clients. It is also the arena of one
// thread inside a MemoryManager.
class UnlockedMemoryManager {
public:
    UnlockedMemoryManager(const char* name, u32 budget, HeapMode mode = HEAP_DEFAULT_MODE);
    ~UnlockedMemoryManager();
    UnlockedMemoryManager(const UnlockedMemoryManager&) = delete;
    UnlockedMemoryManager& operator=(const UnlockedMemoryManager&) = delete;

    // Null when over budget or when the system has no memory. Size 0 counts as 1.
    void* Alloc(size_t size) { return AllocTagged(size, nullptr); }
    void* AllocTagged(size_t size, MemoryTag* tag);
    // Null is ignored; a block already free is refused with an ERROR line.
    void Free(void* p);
    // Null pointer: Alloc; size 0: Free and null. A failed move keeps the old block
    // and returns null.
    void* Realloc(void* p, size_t size, MemoryTag* tag = nullptr);

    const char* GetName() const { return m_name; }
    u32 GetBudget() const { return m_budget; }
    HeapMode GetMode() const { return m_mode; }
    MemoryStats GetStats() const;
    const MemoryStats& GetPreviousStats() const { return m_frame.previous; }
    u32 GetClassHits(u32 classIndex) const { return m_counters.classHits[classIndex].load(std::memory_order_relaxed); }
    u32 GetLargeHits() const { return m_counters.largeHits.load(std::memory_order_relaxed); }
    // Requested size of a live block.
    static u32 GetBlockSize(const void* p);
    // The tag a live block is charged to, or null.
    static MemoryTag* GetBlockTag(const void* p);

    // Per-frame update: previous statistics and the averaged allocation rate.
    void UpdateStats(u32 avgFrames);
    // Block statistics and every live block.
    void DumpLeaks(MemoryTextOut out, void* user) const;
    // The same, to the debugger output.
    void DumpLeaks() const;

    // Size class of a request of at most HEAP_MAX_SMALL bytes (0 counts as 1).
    static u32 ClassIndexOf(size_t size);
    static constexpr u32 ClassSize(u32 classIndex) { return HEAP_MIN_CLASS << classIndex; }
    static constexpr u32 Stride(u32 classIndex) { return ClassSize(classIndex) + HEAP_BLOCK_HEADER; }
    static constexpr u32 BlocksPerChunk(u32 classIndex) { return HEAP_CHUNK_BYTES / Stride(classIndex); }

private:
    friend class MemoryManager;
    friend struct HeapArena;
    struct Chunk;
    struct Block;
    struct SystemLink;

    // An arena of a locked heap: no chunks until it is used; list changes under listLock;
    // other threads give its blocks back on remoteFrees.
    UnlockedMemoryManager(const char* name, HeapMode mode, u16 arena, HeapLock* listLock,
                          std::atomic<Block*>* remoteFrees);

    static Block* HeaderOf(void* p);
    // The header of a block that is in use, or null when it is not one.
    static Block* LiveHeader(void* p);
    // Counts the request as a hit of its class; returns the class, or -1 for a large one.
    int CountHit(size_t size);
    // Takes a block of the class (-1: large) and charges it here.
    void* Take(size_t size, int classIndex, MemoryTag* tag, u32 slot);
    // Charges the free of a block, which may belong to another arena, here.
    void ChargeFree(const Block* b, u32 slot);
    // Gives a block back to this arena, which handed it out; from its owner's thread
    // (local) or any other.
    void Release(Block* b, bool local);
    // Release of a large block or a system block: back to the C run time.
    void ReleaseSeparate(Block* b);
    // A freed large block of this arena: kept for reuse while the arena keeps less than
    // its thread had in use at once, else back to the C run time.
    void KeepLarge(Block* b);
    // Counts a large block of a kept size handed out.
    void CountLargeOut(u32 capacity);
    static u32 LargeCapacity(const Block* b);
    // Whether a large block is of a size that arenas keep when it is freed.
    static bool IsKeptSize(const Block* b);
    // Charges a change of a block's size in place here; the block may be another arena's.
    void ChargeResize(Block* b, u32 newSize, u32 slot);
    // Bytes a block can hold without moving: its class size, or a large block's size.
    u32 InPlaceCapacity(const Block* b) const;
    // Moves the blocks that other threads freed onto the free lists.
    void TakeBackRemote();
    // Fills an empty free list: blocks given back, else a new chunk.
    bool Refill(u32 classIndex);
    bool CarveChunk(u32 classIndex);
    void* AllocLarge(size_t size, MemoryTag* tag, u32 slot);
    void* AllocSystem(size_t size, MemoryTag* tag, int classIndex, u32 slot);
    // Fills the header of a block that is its own allocation and charges it here, with
    // the bytes of its headers as waste.
    void* ChargeSeparate(Block* b, int classIndex, size_t size, u32 overhead, MemoryTag* tag, u32 slot);
    void ChargeAlloc(Block* b, u32 size, MemoryTag* tag, u32 slot);
    bool FreeBlock(void* p);
    void* ReallocBlock(void* p, size_t size, MemoryTag* tag, bool& refused);
    void DumpBlocks(MemoryTextOut out, void* user) const;

    const char* m_name;
    HeapCounters m_counters;
    HeapFrameStats m_frame;
    u32 m_budget;
    HeapMode m_mode;
    u16 m_arena = 0;
    HeapLock* m_listLock = nullptr;        // guards the chunk and system lists of an arena
    Chunk* m_chunks = nullptr;             // chunks and large blocks, newest first
    SystemLink* m_systemBlocks = nullptr;  // System mode: live blocks, newest first
    Block* m_freeLists[HEAP_CLASS_COUNT] = {};
    std::atomic<Block*>* m_remoteFrees = nullptr; // an arena's blocks freed by other threads
    // Freed large blocks kept for reuse, by capacity class, and their bytes. They stay
    // on the chunk list and read as free; the statistics count them as given back.
    Block* m_largeFree[HEAP_LARGE_CACHE_CLASSES] = {};
    size_t m_largeFreeBytes = 0;
    size_t m_largeOut = 0;  // bytes of kept-size large blocks handed out and not back
    size_t m_largePeak = 0; // the most of them out at once
};

// The locked heap: any thread may allocate, and free what any thread allocated.
// Each thread takes the budget in steps (a thousandth of it, at most 64 KB) and keeps
// at most two steps it does not use, so the budget is never exceeded and a heap used by
// one thread refuses exactly as an unlocked one; with several threads, the steps that
// the others keep may make a request near the budget fail.
class MemoryManager {
public:
    MemoryManager(const char* name, u32 budget, HeapMode mode = HEAP_DEFAULT_MODE);
    ~MemoryManager();
    MemoryManager(const MemoryManager&) = delete;
    MemoryManager& operator=(const MemoryManager&) = delete;

    void* Alloc(size_t size, MemoryTag* tag);
    void Free(void* p);
    // Not atomic as a whole: a move is an Alloc, a copy and a Free. A failed move keeps
    // the old block and returns null.
    void* Realloc(void* p, size_t size, MemoryTag* tag);

    const char* GetName() const { return m_name; }
    u32 GetBudget() const { return m_budget; }
    HeapMode GetMode() const { return m_mode; }
    MemoryStats GetStats();
    MemoryStats GetPreviousStats();
    u32 GetClassHits(u32 classIndex);
    u32 GetLargeHits();
    void UpdateStats(u32 avgFrames);
    void DumpLeaks(MemoryTextOut out, void* user);
    void DumpLeaks();

private:
    using Block = UnlockedMemoryManager::Block;
    // Runs f(arena, slot) in the calling thread's arena, or in the shared one under its lock.
    template <typename F>
    auto WithArena(F f);
    HeapArena* ArenaOf(u32 slot);
    HeapArena* OwnerOf(const void* block);
    HeapArena* CreateArena(u32 slot, bool carve);
    void* AllocIn(HeapArena& a, size_t size, MemoryTag* tag, u32 slot);
    bool FreeIn(HeapArena& mine, void* p, u32 slot);
    void* ReallocIn(HeapArena& mine, void* p, size_t size, MemoryTag* tag, u32 slot, bool& refused);
    bool TakeBudget(HeapArena& a, u32 size);
    void ReturnBudget(HeapArena& a, u32 size);
    void GrowInPlace(HeapArena& a, u32 bytes);
    MemoryStats SumStats();

    const char* m_name;
    u32 m_budget;
    HeapMode m_mode;
    u32 m_budgetStep;                 // bytes a thread takes from the budget at a time
    alignas(64) std::atomic<i64> m_budgetLeft; // budget not yet taken by any thread
    HeapLock m_lock;                  // arena creation, the per-frame statistics, dumps
    HeapLock m_sharedLock;            // the arena of the threads without a number of their own
    HeapFrameStats m_frame;           // under m_lock
    std::atomic<HeapArena*> m_arenas[MEMORY_SHARED_SLOT + 1] = {};
};

} // namespace zel
