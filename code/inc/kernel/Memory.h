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
// Subsystems that need their own accounting create a MemoryManager (locked, any thread)
// or an UnlockedMemoryManager (one thread at a time) and register it with the kernel.
//
// Layout (64-bit): a block is a 16-byte header {i32 class index or -1; u32 requested
// size; MemoryTag*} before the payload; a chunk is a 32-byte header {next; prev; u32 byte
// size; u32 stride} before its blocks, stride = class size + 16, so payloads of classes
// of 16 bytes and more are 16-aligned and classes 4 and 8 are naturally aligned.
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

// A named statistics record that allocations are charged to. Counters are atomic
// because every thread's allocations may charge them.
struct MemoryTag {
    std::atomic<u32> bytesInUse{0};
    std::atomic<u32> allocations{0};
    std::atomic<u32> frees{0};
    std::atomic<float> lastAllocTime{0.0f};
    std::atomic<float> lastFreeTime{0.0f};
    MemoryStats previous;       // the statistics page's per-frame baseline
    const char* name = nullptr; // not copied: must live as long as the program
    u32 index = 0;

    MemoryStats GetStats() const;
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
constexpr u32 HEAP_BLOCK_HEADER = 16; // {class index, size, tag}
constexpr u32 HEAP_CHUNK_HEADER = 32; // {next, prev, byte size, stride}, padded for alignment
constexpr u32 HEAP_MAX_CUSTOM = 5;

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
// being dumped (that heap's lock is held).
using MemoryTextOut = void (*)(const char* text, void* user);

// The heap without a lock, for single-threaded clients.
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
    const MemoryStats& GetStats() const { return m_stats; }
    const MemoryStats& GetPreviousStats() const { return m_prevStats; }
    u32 GetClassHits(u32 classIndex) const { return m_classHits[classIndex]; }
    u32 GetLargeHits() const { return m_largeHits; }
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

    // Internal, for the locked heap, which logs outside its lock: Free and Realloc
    // without logging; a block that is not live is refused (false, refused = true).
    bool FreeBlock(void* p);
    void* ReallocBlock(void* p, size_t size, MemoryTag* tag, bool& refused);

private:
    struct Chunk;
    struct Block;
    struct SystemLink;
    bool CarveChunk(u32 classIndex);
    void* AllocLarge(size_t size, MemoryTag* tag);
    void* AllocSystem(size_t size, MemoryTag* tag, int classIndex);
    void ChargeAlloc(Block* b, u32 size, MemoryTag* tag);

    const char* m_name;
    MemoryStats m_stats;
    MemoryStats m_prevStats;
    u32 m_rateFrames = 0;
    u32 m_allocsAtRate = 0;
    u32 m_budget;
    HeapMode m_mode;
    Chunk* m_chunks = nullptr;       // chunks and large blocks, newest first
    SystemLink* m_systemBlocks = nullptr; // System mode: live blocks, newest first
    Block* m_freeLists[HEAP_CLASS_COUNT] = {};
    u32 m_classHits[HEAP_CLASS_COUNT] = {};
    u32 m_largeHits = 0;
};

// A short spin lock for heaps: one atomic exchange to take it, one store to drop it,
// and a yield when it stays taken. It never allocates.
class HeapLock {
public:
    void lock()
    {
        while (m_taken.exchange(true, std::memory_order_acquire))
            Wait();
    }
    void unlock() { m_taken.store(false, std::memory_order_release); }

private:
    void Wait();
    std::atomic<bool> m_taken{false};
};

// The locked heap: every operation takes its lock.
class MemoryManager {
public:
    MemoryManager(const char* name, u32 budget, HeapMode mode = HEAP_DEFAULT_MODE);
    MemoryManager(const MemoryManager&) = delete;
    MemoryManager& operator=(const MemoryManager&) = delete;

    void* Alloc(size_t size, MemoryTag* tag);
    void Free(void* p);
    // Atomic as a whole; a failed move keeps the old block and returns null.
    void* Realloc(void* p, size_t size, MemoryTag* tag);

    const char* GetName() const { return m_heap.GetName(); }
    u32 GetBudget() const { return m_heap.GetBudget(); }
    HeapMode GetMode() const { return m_heap.GetMode(); }
    MemoryStats GetStats();
    MemoryStats GetPreviousStats();
    u32 GetClassHits(u32 classIndex);
    u32 GetLargeHits();
    void UpdateStats(u32 avgFrames);
    void DumpLeaks(MemoryTextOut out, void* user);
    void DumpLeaks();

private:
    HeapLock m_lock;
    UnlockedMemoryManager m_heap;
};

} // namespace zel
