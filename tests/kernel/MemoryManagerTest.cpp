/*
 * Checks the kernel heaps from the outside: what Alloc, Realloc and Free return, how each call
 * moves the statistics, and what the log and the leak dump say afterwards. The heap tests build
 * heaps of their own, mostly with a budget too large to matter, and compare GetStats with figures
 * worked out from class sizes and header constants. They go from the single-threaded heap to the
 * locked one, whose totals are compared once the worker threads are joined. The later tests touch
 * process-wide state, namely tags, the global operator new and the kernel's heap lists, so they
 * measure against a baseline, undo their registrations, or shut the kernel down in a child
 * process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

// 256 MB, far above what the tests using it keep allocated, so a null result there has a cause
// other than the budget.
constexpr u32 BIG_BUDGET = 0x10000000u;

// Payload bytes and waste of the nine chunks a fresh pooled heap carves.
u32 FreshReserved()
{
    // Summed from the class functions instead of written as a number, so the expected value
    // follows a change of class sizes or headers. Only payload counts here; block headers and the
    // unused tail of a chunk belong to FreshWaste.
    u32 r = 0;
    for (u32 ci = 0; ci < HEAP_CLASS_COUNT; ++ci)
        r += UnlockedMemoryManager::BlocksPerChunk(ci) * UnlockedMemoryManager::ClassSize(ci);
    return r;
}

// Everything in the nine chunks that is not payload: chunk headers, block headers and the tail too
// short for another block. Reserved and waste of a fresh heap therefore add up to the whole memory
// of its chunks.
u32 FreshWaste()
{
    return HEAP_CLASS_COUNT * (HEAP_CHUNK_BYTES + HEAP_CHUNK_HEADER) - FreshReserved();
}

// Callback for DumpLeaks. The user pointer must be a std::string; text is added at its end, so a
// test that dumps twice into one string has to clear it in between.
void AppendText(const char* text, void* user)
{
    static_cast<std::string*>(user)->append(text);
}

// Labels the trace of tests that run once per mode, so a failure tells which of the two heaps it
// came from.
const char* ModeName(HeapMode mode)
{
    return mode == HeapMode::Pooled ? "Pooled" : "System";
}

TEST(HeapClasses, SizeMapsToSmallestPowerOfTwoAtLeastFour)
{
    // Class i holds blocks of 4 << i bytes, and the table probes both sides of several boundaries:
    // 16 still fits class 2 (16 bytes), while 17 needs class 3 (32 bytes). Size 0 shares class 0
    // with 1 to 4. The table stops at 1024, the largest size that has a class.
    struct Case {
        size_t size;
        u32 classIndex;
    } cases[] = {{0, 0}, {1, 0},   {4, 0},   {5, 1},   {8, 1},   {9, 2},
                 {16, 2}, {17, 3}, {512, 7}, {513, 8}, {1023, 8}, {1024, 8}};
    for (const Case& c : cases)
        EXPECT_EQ(UnlockedMemoryManager::ClassIndexOf(c.size), c.classIndex) << "size " << c.size;
}

// Every block a chunk holds lies inside the chunk's 16 KB, and one more would not fit.
// Filling each payload completely lets the address sanitizer catch an overrun.
TEST(HeapClasses, ChunkHoldsAsManyBlocksAsFitAndTheyAreAligned)
{
    for (u32 ci = 0; ci < HEAP_CLASS_COUNT; ++ci) {
        // A new heap for each class, so that its blocks come from an untouched chunk. After
        // earlier frees the address order checked below would not hold.
        UnlockedMemoryManager heap("Carve", BIG_BUDGET, HeapMode::Pooled);
        const u32 n = UnlockedMemoryManager::BlocksPerChunk(ci);
        const u32 size = UnlockedMemoryManager::ClassSize(ci);
        const u32 stride = UnlockedMemoryManager::Stride(ci);
        EXPECT_EQ(stride, size + HEAP_BLOCK_HEADER);
        // Together the two bounds pin n exactly: n strides fit into the chunk and n + 1 do not.
        EXPECT_LE(n * stride, HEAP_CHUNK_BYTES);
        EXPECT_GT((n + 1) * stride, HEAP_CHUNK_BYTES);

        std::vector<unsigned char*> blocks;
        for (u32 i = 0; i < n; ++i) {
            auto* p = static_cast<unsigned char*>(heap.Alloc(size));
            ASSERT_NE(p, nullptr);
            std::memset(p, 0xA5, size);
            blocks.push_back(p);
            // Blocks of 4 and 8 bytes are aligned only to their own size; from 16 bytes on the
            // alignment is 16, whatever the class.
            const uintptr_t want = size >= 16 ? 16 : size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % want, 0u) << "class " << size;
        }
        // One chunk, in address order, stride apart.
        for (u32 i = 1; i < n; ++i)
            EXPECT_EQ(blocks[i] - blocks[i - 1], static_cast<std::ptrdiff_t>(stride)) << "class " << size;
        for (unsigned char* p : blocks)
            heap.Free(p);
    }
}

TEST(HeapAlloc, FreshHeapCarvesOneChunkPerClass)
{
    // The chunks exist before the first Alloc, so reserved and waste start above zero while the
    // use and call counters are still zero.
    UnlockedMemoryManager heap("Fresh", BIG_BUDGET, HeapMode::Pooled);
    const MemoryStats& s = heap.GetStats();
    EXPECT_EQ(s.bytesInUse, 0u);
    EXPECT_EQ(s.reserved, FreshReserved());
    EXPECT_EQ(s.waste, FreshWaste());
    EXPECT_EQ(s.allocations, 0u);
    EXPECT_EQ(s.frees, 0u);
}

// The budget holds in both modes, and a refused request still counts as a hit.
TEST(HeapAlloc, BudgetRefusesOverflowAndCountsBothHits)
{
    for (HeapMode mode : {HeapMode::Pooled, HeapMode::System}) {
        SCOPED_TRACE(ModeName(mode));
        // The budget limits requested bytes in use, not the memory behind them: the nine chunks of
        // a pooled heap are far larger than 100 bytes, and the 100-byte request is admitted
        // although its class has blocks of 128.
        UnlockedMemoryManager heap("Budget", 100, mode);
        void* a = heap.Alloc(100);
        ASSERT_NE(a, nullptr);
        // The first request used the budget up exactly, which is allowed; one more byte would make
        // 101.
        EXPECT_EQ(heap.Alloc(1), nullptr);
        EXPECT_EQ(heap.GetClassHits(UnlockedMemoryManager::ClassIndexOf(100)), 1u);
        EXPECT_EQ(heap.GetClassHits(0), 1u);
        EXPECT_EQ(heap.Alloc(2000), nullptr);
        EXPECT_EQ(heap.GetLargeHits(), 1u);
        // Adding SIZE_MAX to the 100 bytes in use wraps around to 99, which would pass a plain
        // comparison with the budget. The request must be refused all the same and counted as a
        // large one.
        EXPECT_EQ(heap.Alloc(SIZE_MAX), nullptr);
        EXPECT_EQ(heap.GetLargeHits(), 2u);
        // The refused requests left no trace in use or in the allocation count; only the hit
        // counters moved.
        EXPECT_EQ(heap.GetStats().bytesInUse, 100u);
        EXPECT_EQ(heap.GetStats().allocations, 1u);
        heap.Free(a);
        EXPECT_NE(heap.Alloc(1), nullptr); // room again
    }
}

TEST(HeapAlloc, ZeroBytesIsADistinctFourByteBlock)
{
    for (HeapMode mode : {HeapMode::Pooled, HeapMode::System}) {
        SCOPED_TRACE(ModeName(mode));
        UnlockedMemoryManager heap("Zero", BIG_BUDGET, mode);
        void* a = heap.Alloc(0);
        void* b = heap.Alloc(0);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a, b);
        // A request for nothing is charged as one byte, so two of them make 2 bytes in use and
        // each block has a valid size above zero.
        EXPECT_EQ(UnlockedMemoryManager::GetBlockSize(a), 1u);
        EXPECT_EQ(heap.GetClassHits(0), 2u);
        EXPECT_EQ(heap.GetStats().bytesInUse, 2u);
        heap.Free(a);
        heap.Free(b);
    }
}

// 1024 bytes is the last size class; 1025 is a chunk of its own, which costs a chunk and
// a block header and goes back to the system when freed.
TEST(HeapAlloc, LargestClassAndFirstDirectBlock)
{
    UnlockedMemoryManager heap("Edge", BIG_BUDGET, HeapMode::Pooled);
    // Copied by value, so that it keeps the figures from before the allocations while the heap's
    // own move on.
    const MemoryStats before = heap.GetStats();

    void* small = heap.Alloc(1024);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(heap.GetClassHits(8), 1u);
    EXPECT_EQ(heap.GetLargeHits(), 0u);
    // The block comes from a chunk carved at construction and 1024 fills it completely, so neither
    // reserved nor waste changes.
    EXPECT_EQ(heap.GetStats().reserved, before.reserved);
    EXPECT_EQ(heap.GetStats().waste, before.waste);

    void* large = heap.Alloc(1025);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(heap.GetLargeHits(), 1u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % 16, 0u);
    // A direct block reserves exactly what was asked for, 1025 bytes, without rounding up to a
    // power of two. Its two headers are its only waste.
    EXPECT_EQ(heap.GetStats().reserved, before.reserved + 1025);
    EXPECT_EQ(heap.GetStats().waste, before.waste + HEAP_CHUNK_HEADER + HEAP_BLOCK_HEADER);
    std::memset(large, 1, 1025);

    heap.Free(large);
    heap.Free(small);
    EXPECT_EQ(heap.GetStats().reserved, before.reserved);
    EXPECT_EQ(heap.GetStats().waste, before.waste);
    EXPECT_EQ(heap.GetStats().bytesInUse, 0u);
}

// A freed large block of a few kilobytes is kept and handed out again for a request of
// its capacity class, yet the statistics, the leak dump and the double-free check see it
// exactly as a block given back to the system and a new one.
TEST(HeapAlloc, FreedLargeBlockIsKeptWithExactStatistics)
{
    UnlockedMemoryManager heap("KeepLarge", BIG_BUDGET, HeapMode::Pooled);
    const MemoryStats fresh = heap.GetStats();
    // Waste charged for a live direct block on top of any slack: one chunk header and one block
    // header.
    const u32 overhead = HEAP_CHUNK_HEADER + HEAP_BLOCK_HEADER;

    void* a = heap.Alloc(3000);
    ASSERT_NE(a, nullptr);
    std::memset(a, 1, 3000);
    heap.Free(a);
    // The memory is still held by the heap at this point, but the figures read as if it had been
    // returned. Code that relies on reserved must not expect the kept block to show up there.
    EXPECT_EQ(heap.GetStats().reserved, fresh.reserved);
    EXPECT_EQ(heap.GetStats().waste, fresh.waste);
    {
        // The capture lives in its own scope, so it covers only the second Free. That call must
        // find the block marked free although its memory is still there.
        test::LogCapture log;
        heap.Free(a); // kept, but free
        EXPECT_TRUE(log.Contains(LOG_ERROR, "UnlockedMemoryManager::Free"));
    }
    std::string text;
    heap.DumpLeaks(&AppendText, &text);
    EXPECT_EQ(text.find("bytes lost"), std::string::npos);

    // 2900 falls in the same class (2561..3072 bytes): the same block, charged anew.
    void* b = heap.Alloc(2900);
    // The same address shows that the kept block was reused. Size and reserved follow the new
    // request, 2900, and not the 3000 the block was first made for.
    EXPECT_EQ(b, a);
    EXPECT_EQ(UnlockedMemoryManager::GetBlockSize(b), 2900u);
    EXPECT_EQ(heap.GetStats().reserved, fresh.reserved + 2900);
    EXPECT_EQ(heap.GetStats().waste, fresh.waste + overhead);
    // AppendText only appends, so the text of the first dump has to go before the second one is
    // searched.
    text.clear();
    heap.DumpLeaks(&AppendText, &text);
    EXPECT_NE(text.find("(0): 2900 bytes lost"), std::string::npos);
    // Shrunk in place, its slack counts as waste until it is freed.
    EXPECT_EQ(heap.Realloc(b, 2000), b);
    // 2900 - 2000 = 900 bytes of slack come on top of the two headers.
    EXPECT_EQ(heap.GetStats().waste, fresh.waste + overhead + 900);
    heap.Free(b);

    // A request of another class does not take it.
    void* c = heap.Alloc(2000);
    // The block at a is free and large enough for 2000 bytes, but that size lies below the range
    // 2561..3072 it is kept for.
    EXPECT_NE(c, a);
    heap.Free(c);
    const MemoryStats end = heap.GetStats();
    EXPECT_EQ(end.reserved, fresh.reserved);
    EXPECT_EQ(end.waste, fresh.waste);
    EXPECT_EQ(end.bytesInUse, 0u);
    // Three calls of Alloc, for 3000, 2900 and 2000 bytes. The in-place Realloc adds neither an
    // allocation nor a large hit, and the refused second Free is not counted as a free.
    EXPECT_EQ(end.allocations, 3u);
    EXPECT_EQ(end.frees, 3u);
    EXPECT_EQ(heap.GetLargeHits(), 3u);
}

TEST(HeapAlloc, StatisticsFollowEveryAllocationAndFree)
{
    UnlockedMemoryManager heap("Stats", BIG_BUDGET, HeapMode::Pooled);
    const u32 reserved0 = FreshReserved();
    const u32 waste0 = FreshWaste();
    const u32 largeOverhead = HEAP_CHUNK_HEADER + HEAP_BLOCK_HEADER;

    void* a = heap.Alloc(20);   // class 32
    void* b = heap.Alloc(3);    // class 4
    void* c = heap.Alloc(2000); // direct
    // Filled by position in the calls of check below, so the order of the fields is part of those
    // calls.
    struct Expect {
        u32 bytesInUse, waste, reserved, allocations, frees;
    };
    // Reads the statistics again on each call, so one helper can follow the heap through the whole
    // sequence.
    auto check = [&](const Expect& e) {
        const MemoryStats& s = heap.GetStats();
        EXPECT_EQ(s.bytesInUse, e.bytesInUse);
        EXPECT_EQ(s.waste, e.waste);
        EXPECT_EQ(s.reserved, e.reserved);
        EXPECT_EQ(s.allocations, e.allocations);
        EXPECT_EQ(s.frees, e.frees);
    };
    // In use: 20 + 3 + 2000 = 2023. Waste grows by the slack of each block, 32 - 20 = 12 and 4 - 3
    // = 1, and by the two headers of the direct block. Only the direct block adds to reserved,
    // since the small ones lie in chunks that were already counted.
    check({2023, waste0 + 12 + 1 + largeOverhead, reserved0 + 2000, 3, 0});
    heap.Free(b);
    check({2020, waste0 + 12 + largeOverhead, reserved0 + 2000, 3, 1});
    heap.Free(c);
    // Freeing the direct block takes back its 2000 reserved bytes and both headers, while freeing
    // b before gave back only one byte of slack.
    check({20, waste0 + 12, reserved0, 3, 2});
    heap.Free(a);
    check({0, waste0, reserved0, 3, 3});
    // Freeing null does nothing, and in particular it does not raise the count of frees.
    heap.Free(nullptr);
    check({0, waste0, reserved0, 3, 3});
}

// Taking the last free block of a class carves the next chunk at once.
TEST(HeapAlloc, LastFreeBlockCarvesTheNextChunkAtOnce)
{
    // The smallest class, a middle one and the largest: 4, 32 and 1024 bytes.
    for (u32 ci : {0u, 3u, 8u}) {
        SCOPED_TRACE(UnlockedMemoryManager::ClassSize(ci));
        UnlockedMemoryManager heap("Carve", BIG_BUDGET, HeapMode::Pooled);
        const u32 n = UnlockedMemoryManager::BlocksPerChunk(ci);
        const u32 size = UnlockedMemoryManager::ClassSize(ci);
        const u32 reserved0 = heap.GetStats().reserved;
        const u32 waste0 = heap.GetStats().waste;
        std::vector<void*> blocks;
        // Takes n - 1 blocks and leaves one free in the first chunk. Up to here the heap must not
        // have grown.
        for (u32 i = 0; i + 1 < n; ++i)
            blocks.push_back(heap.Alloc(size));
        EXPECT_EQ(heap.GetStats().reserved, reserved0);
        blocks.push_back(heap.Alloc(size)); // the last one
        EXPECT_EQ(heap.GetStats().reserved, reserved0 + n * size);
        // The requests have exactly the class size and leave no slack, so waste grows only by what
        // the new chunk cannot use as payload: its own header, its block headers and its tail.
        EXPECT_EQ(heap.GetStats().waste, waste0 + HEAP_CHUNK_BYTES + HEAP_CHUNK_HEADER - n * size);
        // Served from the chunk that was carved one call earlier. The class thus has a free block
        // ready before anyone asks for it.
        void* next = heap.Alloc(size);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(heap.GetStats().reserved, reserved0 + n * size); // no further chunk
        blocks.push_back(next);
        for (void* p : blocks)
            heap.Free(p);
        // Chunks of small blocks stay until the heap goes.
        EXPECT_EQ(heap.GetStats().reserved, reserved0 + n * size);
    }
}

TEST(HeapAlloc, FreedBlockIsReusedFirst)
{
    UnlockedMemoryManager heap("Reuse", BIG_BUDGET, HeapMode::Pooled);
    void* a = heap.Alloc(100);
    heap.Free(a);
    // 100 and 120 both fall in the class of 128 bytes, so the block just freed fits, and it is
    // taken before the untouched blocks of the chunk.
    EXPECT_EQ(heap.Alloc(120), a);
}

TEST(HeapAlloc, FreeingABlockTwiceIsRefused)
{
    UnlockedMemoryManager heap("Twice", BIG_BUDGET, HeapMode::Pooled);
    void* a = heap.Alloc(40);
    // Stays allocated to the end, so that the blocks handed out after the double free can be
    // compared with a live one.
    void* keep = heap.Alloc(40);
    heap.Free(a);
    // Must be taken after the valid Free: the second one may change neither the count of frees nor
    // the bytes in use.
    const MemoryStats before = heap.GetStats();
    test::LogCapture log;
    heap.Free(a);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "UnlockedMemoryManager::Free"));
    EXPECT_EQ(heap.GetStats().frees, before.frees);
    EXPECT_EQ(heap.GetStats().bytesInUse, before.bytesInUse);
    // The free list was not corrupted: two new blocks are distinct.
    void* x = heap.Alloc(40);
    // A freed block is handed out first, so x takes the place of a. Had the second Free linked a
    // into the list again, y would be that same block and two owners would share it.
    void* y = heap.Alloc(40);
    EXPECT_NE(x, y);
    EXPECT_NE(y, keep);
}

TEST(HeapAlloc, RequestTooLargeForAChunkIsRefused)
{
    // The budget is the largest u32 value and admits 0xFFFFFFF0, so the refusal has to come from
    // somewhere else. Only 15 bytes are left between the request and the end of the 32-bit range,
    // and the chunk and block headers have to be added to it.
    UnlockedMemoryManager heap("Huge", 0xFFFFFFFFu, HeapMode::Pooled);
    EXPECT_EQ(heap.Alloc(0xFFFFFFF0u), nullptr);
    EXPECT_EQ(heap.GetStats().bytesInUse, 0u);
    EXPECT_EQ(heap.GetStats().allocations, 0u);
}

// 20 -> 30 stays in class 32; 20 -> 40 moves and keeps the contents.
TEST(HeapRealloc, GrowsInPlaceWithinTheClassAndMovesBeyondIt)
{
    UnlockedMemoryManager heap("Realloc", BIG_BUDGET, HeapMode::Pooled);
    MemoryTag tag;
    tag.name = "ReallocTest";
    const u32 waste0 = heap.GetStats().waste;

    auto* p = static_cast<char*>(heap.AllocTagged(20, &tag));
    // 19 characters and the terminating zero, exactly the 20 bytes allocated. The string
    // comparison after the move therefore also checks the last byte.
    std::memcpy(p, "0123456789abcdefghi", 20);
    char* same = static_cast<char*>(heap.Realloc(p, 30, &tag));
    EXPECT_EQ(same, p);
    EXPECT_EQ(UnlockedMemoryManager::GetBlockSize(same), 30u);
    EXPECT_EQ(heap.GetStats().bytesInUse, 30u);
    // The block has 32 bytes, so growing to 30 cuts the slack from 12 to 2. The tag is charged for
    // the difference, and the resize does not count as an allocation.
    EXPECT_EQ(heap.GetStats().waste, waste0 + 2);
    EXPECT_EQ(tag.bytesInUse.load(), 30u);
    EXPECT_EQ(heap.GetStats().allocations, 1u);

    char* moved = static_cast<char*>(heap.Realloc(same, 40, &tag));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, p);
    EXPECT_STREQ(moved, "0123456789abcdefghi");
    EXPECT_EQ(heap.GetStats().bytesInUse, 40u);
    // 40 bytes land in a block of 64, which leaves 24 unused; the slack of the old block is gone
    // with it.
    EXPECT_EQ(heap.GetStats().waste, waste0 + 24);
    // A move is counted as one allocation and one free, in the heap and in the tag alike. Code
    // that compares these counters with its own calls has to allow for that.
    EXPECT_EQ(heap.GetStats().allocations, 2u);
    EXPECT_EQ(heap.GetStats().frees, 1u);
    EXPECT_EQ(tag.bytesInUse.load(), 40u);
    EXPECT_EQ(tag.allocations.load(), 2u);
    EXPECT_EQ(tag.frees.load(), 1u);

    // Shrinking a direct block keeps it too; its slack counts as waste until freed.
    const u32 wasteBefore = heap.GetStats().waste;
    void* big = heap.Alloc(3000);
    EXPECT_EQ(heap.Realloc(big, 2000), big);
    EXPECT_EQ(heap.GetStats().waste, wasteBefore + HEAP_CHUNK_HEADER + HEAP_BLOCK_HEADER + 1000);
    heap.Free(big);
    EXPECT_EQ(heap.GetStats().waste, wasteBefore);
    heap.Free(moved);
}

TEST(HeapRealloc, NullAndZeroAreAllocAndFree)
{
    for (HeapMode mode : {HeapMode::Pooled, HeapMode::System}) {
        SCOPED_TRACE(ModeName(mode));
        UnlockedMemoryManager heap("Realloc", BIG_BUDGET, mode);
        // Resizing null counts as a normal allocation.
        void* p = heap.Realloc(nullptr, 64);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(heap.GetStats().allocations, 1u);
        // Size 0 frees the block and returns null. This differs from Alloc(0), which hands out a
        // real block, so a null from Realloc means failure only when the size was not zero.
        EXPECT_EQ(heap.Realloc(p, 0), nullptr);
        EXPECT_EQ(heap.GetStats().frees, 1u);
        EXPECT_EQ(heap.GetStats().bytesInUse, 0u);
    }
}

// A move that the heap cannot serve keeps the old block intact and returns null.
TEST(HeapRealloc, FailedMoveKeepsTheOldBlock)
{
    for (HeapMode mode : {HeapMode::Pooled, HeapMode::System}) {
        SCOPED_TRACE(ModeName(mode));
        // The 40 bytes fit into the budget of 64, but 100 cannot, whether or not the old block is
        // counted. In the pooled heap the sizes also belong to different classes (64 and 128), so
        // resizing in place is no way out.
        UnlockedMemoryManager heap("Tight", 64, mode);
        auto* p = static_cast<char*>(heap.Alloc(40));
        std::strcpy(p, "still here");
        EXPECT_EQ(heap.Realloc(p, 100), nullptr);
        EXPECT_STREQ(p, "still here");
        EXPECT_EQ(heap.GetStats().bytesInUse, 40u);
        // The old block must not be released before the new one is secured; here no free has been
        // counted and the caller still owns p.
        EXPECT_EQ(heap.GetStats().frees, 0u);
        heap.Free(p);
    }
}

// In System mode every block is its own system allocation and a resize always moves,
// while the accounting of use, counts, hits and tags stays.
TEST(HeapSystemMode, KeepsAccountingAndMovesOnEveryResize)
{
    UnlockedMemoryManager heap("Sys", BIG_BUDGET, HeapMode::System);
    MemoryTag tag;
    EXPECT_EQ(heap.GetStats().reserved, 0u); // no chunks
    auto* a = static_cast<char*>(heap.AllocTagged(20, &tag));
    void* b = heap.AllocTagged(5000, &tag);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    std::strcpy(a, "system");
    // The size classes serve no blocks in this mode, but hits are still sorted by them: 20 bytes
    // count for class 3 (32 bytes) and 5000 as a large request.
    EXPECT_EQ(heap.GetClassHits(3), 1u);
    EXPECT_EQ(heap.GetLargeHits(), 1u);
    EXPECT_EQ(heap.GetStats().bytesInUse, 5020u);
    EXPECT_EQ(tag.bytesInUse.load(), 5020u);
    EXPECT_EQ(tag.allocations.load(), 2u);

    // 20 to 30 bytes would stay in place in a pooled heap. Callers must therefore use the returned
    // pointer even after a small change of size.
    auto* moved = static_cast<char*>(heap.Realloc(a, 30, &tag));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_STREQ(moved, "system");
    heap.Free(moved);
    heap.Free(b);
    EXPECT_EQ(heap.GetStats().bytesInUse, 0u);
    // Two calls of AllocTagged and the move inside Realloc; the frees are that same move and the
    // two calls of Free.
    EXPECT_EQ(heap.GetStats().allocations, 3u);
    EXPECT_EQ(heap.GetStats().frees, 3u);
    EXPECT_EQ(heap.GetStats().waste, 0u);
    EXPECT_EQ(tag.bytesInUse.load(), 0u);
    EXPECT_EQ(tag.frees.load(), 3u);
}

TEST(HeapStats, AllocationRateIsAveragedOverTheConfiguredFrames)
{
    // The counter of frames is tested before it is raised. With 2 frames, the first two updates
    // see 0 and 1 and only the third sees 2 and computes 9 / 2 = 4.5, so the allocations of three
    // updates are divided by two. With 0 frames the divisor is 1.
    struct Case {
        u32 frames;
        u32 updates; // each after three allocations
        float rate;  // after the last update
    } cases[] = {
        {2, 2, 0.0f}, // the frame counter has not reached 2 yet
        {2, 3, 4.5f}, // 9 allocations over 2 frames
        {0, 1, 3.0f}, // every update, divided by 1
        {0, 2, 3.0f}, // only the allocations since the last rate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frames " << c.frames << " updates " << c.updates);
        UnlockedMemoryManager heap("Rate", BIG_BUDGET, HeapMode::Pooled);
        for (u32 u = 0; u < c.updates; ++u) {
            for (int i = 0; i < 3; ++i)
                heap.Alloc(8);
            heap.UpdateStats(c.frames);
            // UpdateStats also stores the current figures as the previous ones, on every call and
            // not only when the rate is computed. The per-frame differences depend on that.
            EXPECT_EQ(heap.GetPreviousStats().allocations, heap.GetStats().allocations);
        }
        EXPECT_FLOAT_EQ(heap.GetStats().allocRate, c.rate);
    }
}

TEST(HeapLeakDump, ListsBlockStatisticsAndEveryLiveBlock)
{
    for (HeapMode mode : {HeapMode::Pooled, HeapMode::System}) {
        SCOPED_TRACE(ModeName(mode));
        MemoryManager heap("Leaky", BIG_BUDGET, mode);
        // Three kinds of entry: a small leak, a direct leak, and a block of 7 bytes that is freed
        // again and so must appear among the hits but not among the leaks.
        void* a = heap.Alloc(20, nullptr);
        void* b = heap.Alloc(3000, nullptr);
        void* c = heap.Alloc(7, nullptr);
        heap.Free(c);
        std::string text;
        heap.DumpLeaks(&AppendText, &text);

        std::string expected = "-----------Leaky mem leaks dump-----------------\n"
                               "----Blocks stats start----\n"
                               "Blocks stats:\n";
        // 7 bytes hit class 1 and 20 bytes class 3. Hits count requests and are not taken back by
        // Free; the 3000 bytes appear in the row for other sizes.
        const u32 hits[HEAP_CLASS_COUNT] = {0, 1, 0, 1, 0, 0, 0, 0, 0};
        for (u32 ci = 0; ci < HEAP_CLASS_COUNT; ++ci) {
            char row[64];
            // The dump is compared character by character, so field widths and spaces here must
            // match the heap's own format.
            std::snprintf(row, sizeof(row), "Size %5u: %9u hits\n", UnlockedMemoryManager::ClassSize(ci), hits[ci]);
            expected += row;
        }
        expected += "Other     :         1 hits\n"
                    "----Blocks stats end------\n";
        const std::string tail = "----------------------------------------------------\n";
        // Must stop the test if it fails: the lengths subtracted below are unsigned, and a shorter
        // text would wrap them to a huge count.
        ASSERT_GE(text.size(), expected.size() + tail.size());
        EXPECT_EQ(text.substr(0, expected.size()), expected);
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        // What remains between the fixed head and tail are the leak lines alone. Comparing the
        // whole rest proves that no line for the freed block slipped in.
        const std::string leaks = text.substr(expected.size(), text.size() - expected.size() - tail.size());
        // Newest chunk first: the direct block, then the class chunks.
        EXPECT_EQ(leaks, "(0): 3000 bytes lost, alloc number: 0\n"
                         "(0): 20 bytes lost, alloc number: 0\n");
        heap.Free(a);
        heap.Free(b);
    }
}

// Every thread's arena and counters add up to exact totals under concurrent use.
TEST(HeapLocked, ConcurrentUseKeepsExactCounts)
{
    MemoryManager heap("Shared", BIG_BUDGET);
    MemoryTag tag;
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&heap, &tag, t] {
            // The slots start as null, so the first 16 calls of Free do nothing and are not
            // counted.
            void* live[16] = {};
            for (int i = 0; i < ROUNDS; ++i) {
                const int slot = i % 16;
                heap.Free(live[slot]);
                // Sizes run from 1 to 1500 and so cross from the size classes into direct blocks.
                // The thread number shifts the sequence, which makes the threads ask for different
                // sizes at the same step.
                live[slot] = heap.Alloc(static_cast<size_t>(1 + (i * 37 + t * 11) % 1500), &tag);
                if (live[slot])
                    static_cast<char*>(live[slot])[0] = static_cast<char>(i);
            }
            // Releases the blocks still in the slots after the last round. With them each
            // allocation has its free, 4 * 2000 = 8000 of both in total.
            for (void* p : live)
                heap.Free(p);
        });
    }
    for (std::thread& th : threads)
        th.join();
    const MemoryStats s = heap.GetStats();
    EXPECT_EQ(s.allocations, static_cast<u32>(THREADS * ROUNDS));
    EXPECT_EQ(s.frees, static_cast<u32>(THREADS * ROUNDS));
    EXPECT_EQ(s.bytesInUse, 0u);
    EXPECT_EQ(tag.allocations.load(), static_cast<u32>(THREADS * ROUNDS));
    EXPECT_EQ(tag.bytesInUse.load(), 0u);
}

// Blocks that another thread frees go back to the arena that handed them out: the
// allocating thread gets them again instead of carving a new chunk, and the statistics
// and the tag, charged on both threads, add up exactly.
TEST(HeapLocked, BlockFreedOnAnotherThreadReturnsToItsArena)
{
    MemoryManager heap("CrossThread", BIG_BUDGET, HeapMode::Pooled);
    MemoryTag tag;
    constexpr u32 SIZE = 48; // class 64
    // Asked from the class functions, so the batch size below stays right for a different header
    // or chunk size.
    const u32 perChunk = UnlockedMemoryManager::BlocksPerChunk(UnlockedMemoryManager::ClassIndexOf(SIZE));
    // Two batches make one and a half chunks. The first batch alone fits into the chunk a fresh
    // heap has, and so does the second, but only if the blocks of the first have come back.
    const u32 count = perChunk * 3 / 4; // more than a chunk holds after the first batch
    const MemoryStats fresh = heap.GetStats();

    std::vector<void*> first;
    for (u32 i = 0; i < count; ++i)
        first.push_back(heap.Alloc(SIZE, &tag));
    // Joined at once, so all blocks are freed on the other thread before this one allocates again.
    std::thread([&] {
        for (void* p : first)
            heap.Free(p);
    }).join();
    // Read before this thread makes another allocation: the frees of the other thread must already
    // be in the totals.
    EXPECT_EQ(heap.GetStats().bytesInUse, 0u);
    EXPECT_EQ(tag.bytesInUse.load(), 0u);

    std::vector<void*> second;
    for (u32 i = 0; i < count; ++i)
        second.push_back(heap.Alloc(SIZE, &tag));
    // Without the blocks back, the second batch would have needed another chunk.
    EXPECT_EQ(heap.GetStats().reserved, fresh.reserved);
    // Needed by the binary search below. The blocks are already free here, and only their
    // addresses are used.
    std::sort(first.begin(), first.end());
    u32 reused = 0;
    for (void* p : second)
        reused += std::binary_search(first.begin(), first.end(), p) ? 1 : 0;
    // The first batch left perChunk - count blocks untouched, and the second may take all of
    // those. The rest must be reused. With 200 blocks in a chunk, count would be 150, 50 would be
    // untouched, and at least 100 of the second batch must be old addresses.
    EXPECT_GE(reused, count - (perChunk - count));

    std::thread([&] {
        for (void* p : second)
            heap.Free(p);
    }).join();
    const MemoryStats s = heap.GetStats();
    // Both batches were allocated here and freed elsewhere, so the totals are right only if the
    // figures of both threads are added up.
    EXPECT_EQ(s.allocations, 2 * count);
    EXPECT_EQ(s.frees, 2 * count);
    EXPECT_EQ(s.bytesInUse, 0u);
    EXPECT_EQ(s.waste, fresh.waste);
    EXPECT_EQ(tag.allocations.load(), 2 * count);
    EXPECT_EQ(tag.frees.load(), 2 * count);
    EXPECT_EQ(tag.bytesInUse.load(), 0u);
}

// A large block freed on another thread goes home too: its arena's thread gets it back,
// and the tag and statistics charged on both threads add up.
TEST(HeapLocked, LargeBlockFreedOnAnotherThreadIsKeptByItsArena)
{
    MemoryManager heap("CrossLarge", BIG_BUDGET, HeapMode::Pooled);
    MemoryTag tag;
    const MemoryStats fresh = heap.GetStats();
    void* a = heap.Alloc(4096, &tag);
    ASSERT_NE(a, nullptr);
    std::thread([&] { heap.Free(a); }).join();
    // Smaller than the first request but served by the same block. The reserved size checked below
    // rises by 4000, the new request, and not by the 4096 bytes the block was made for.
    void* b = heap.Alloc(4000, &tag);
    EXPECT_EQ(b, a);
    EXPECT_EQ(heap.GetStats().reserved, fresh.reserved + 4000);
    std::thread([&] { heap.Free(b); }).join();
    const MemoryStats s = heap.GetStats();
    EXPECT_EQ(s.reserved, fresh.reserved);
    EXPECT_EQ(s.waste, fresh.waste);
    EXPECT_EQ(s.bytesInUse, 0u);
    EXPECT_EQ(tag.allocations.load(), 2u);
    EXPECT_EQ(tag.frees.load(), 2u);
    EXPECT_EQ(tag.bytesInUse.load(), 0u);
}

// Blocks handed from thread to thread and freed there, in both modes and at every size
// kind: counts, bytes and the waste of a fresh heap come back exactly.
TEST(HeapLocked, ProducerConsumerKeepsExactStatistics)
{
    for (HeapMode mode : {HeapMode::Pooled, HeapMode::System}) {
        SCOPED_TRACE(ModeName(mode));
        MemoryManager heap("Handoff", BIG_BUDGET, mode);
        MemoryTag tag;
        const MemoryStats fresh = heap.GetStats();
        constexpr int PAIRS = 2;
        constexpr int BLOCKS = 3000;
        std::vector<std::thread> threads;
        // Given its full size before the threads start, so no element moves while they run. Each
        // element is written by one producer and read by one consumer.
        std::vector<std::vector<void*>> handed(PAIRS, std::vector<void*>(BLOCKS));
        // Number of blocks each producer has published so far. It is the only synchronisation
        // between the two threads of a pair.
        std::atomic<int> made[PAIRS] = {};
        for (int pair = 0; pair < PAIRS; ++pair) {
            threads.emplace_back([&, pair] {
                for (int i = 0; i < BLOCKS; ++i) {
                    // Sizes between 1 and 3000, so that small blocks and direct blocks both change
                    // hands.
                    auto* p = static_cast<char*>(heap.Alloc(static_cast<size_t>(1 + (i * 131) % 3000), &tag));
                    p[0] = 1;
                    handed[pair][i] = p;
                    // Must come after the pointer is stored. The release pairs with the acquire in
                    // the consumer, so whoever sees i + 1 also sees the pointer and the byte
                    // written into the block.
                    made[pair].store(i + 1, std::memory_order_release);
                }
            });
            threads.emplace_back([&, pair] {
                for (int i = 0; i < BLOCKS; ++i) {
                    // Block i is ready once the count is greater than i.
                    while (made[pair].load(std::memory_order_acquire) <= i)
                        std::this_thread::yield();
                    // Resized in place or moved on this thread, then freed here.
                    void* p = heap.Realloc(handed[pair][i], 2, &tag);
                    // A fatal assertion inside a lambda leaves only the lambda: this consumer
                    // ends, while the producer and the other pair go on.
                    ASSERT_NE(p, nullptr);
                    heap.Free(p);
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        const MemoryStats s = heap.GetStats();
        EXPECT_EQ(s.bytesInUse, 0u);
        // How many resizes move their block depends on size and mode, so the exact count is left
        // open. A move adds one to both counters, so their difference stays zero, and the total is
        // at least the 6000 blocks produced.
        EXPECT_EQ(s.allocations - s.frees, 0u);
        EXPECT_GE(s.allocations, static_cast<u32>(PAIRS * BLOCKS));
        EXPECT_EQ(tag.bytesInUse.load(), 0u);
        EXPECT_EQ(tag.allocations.load(), s.allocations);
        EXPECT_EQ(tag.frees.load(), s.frees);
        // A pooled heap keeps chunks it carved under load and their overhead stays in waste, while
        // in System mode waste has to be zero.
        if (mode == HeapMode::System)
            EXPECT_EQ(s.waste, 0u);
        else
            EXPECT_GE(s.waste, fresh.waste); // more chunks than a fresh heap has, never fewer
    }
}

// The budget bounds the heap as a whole, whichever threads allocate: threads racing
// for it never get more than it, and once they are done the room is there again.
TEST(HeapLocked, BudgetHoldsAcrossThreads)
{
    for (HeapMode mode : {HeapMode::Pooled, HeapMode::System}) {
        SCOPED_TRACE(ModeName(mode));
        // 262144 bytes, which is room for 262 blocks of 1000. Four threads with up to 1000 tries
        // each ask for far more, so they do run into the limit.
        constexpr u32 BUDGET = 256 * 1024;
        constexpr u32 SIZE = 1000;
        MemoryManager heap("Budgeted", BUDGET, mode);
        constexpr int THREADS = 4;
        // One vector per thread, so the threads share nothing but the heap.
        std::vector<std::vector<void*>> got(THREADS);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&heap, &got, t] {
                // Bounded, so that a heap that ignores its budget fails instead of hanging.
                for (int i = 0; i < 1000; ++i) {
                    void* p = heap.Alloc(SIZE, nullptr);
                    if (!p)
                        break;
                    got[t].push_back(p);
                }
            });
        }
        for (std::thread& th : threads)
            th.join();
        size_t total = 0;
        for (const auto& v : got)
            total += v.size();
        // The threads may compete, but together they must not pass the budget even for a moment in
        // which all of them hold their blocks.
        EXPECT_LE(total * SIZE, BUDGET);
        EXPECT_EQ(heap.GetStats().bytesInUse, total * SIZE);
        // Threads keep at most a sliver of the budget for their next requests.
        EXPECT_GE(total * SIZE, BUDGET - THREADS * (SIZE + BUDGET / 256));

        for (const auto& v : got)
            for (void* p : v)
                heap.Free(p);
        // 235929 bytes in one request. It succeeds only if the room used by the finished threads,
        // including any they had set aside, is available to this one again.
        void* big = heap.Alloc(BUDGET * 9 / 10, nullptr);
        EXPECT_NE(big, nullptr);
        heap.Free(big);
        EXPECT_EQ(heap.GetStats().bytesInUse, 0u);
    }
}

// Live blocks of every thread are in the dump, blocks freed anywhere are not.
TEST(HeapLocked, LeakDumpListsLiveBlocksOfEveryThread)
{
    for (HeapMode mode : {HeapMode::Pooled, HeapMode::System}) {
        SCOPED_TRACE(ModeName(mode));
        MemoryManager heap("Threads", BIG_BUDGET, mode);
        void* mine = heap.Alloc(11, nullptr);
        void* theirs[3] = {};
        // The thread has ended before the dump is made, so its blocks must be found without it.
        std::thread([&] {
            theirs[0] = heap.Alloc(222, nullptr);
            theirs[1] = heap.Alloc(3333, nullptr);
            theirs[2] = heap.Alloc(44, nullptr);
        }).join();
        heap.Free(theirs[2]); // freed here, allocated there
        std::string text;
        heap.DumpLeaks(&AppendText, &text);
        // The opening "(0): " is part of the search text, so that 11 cannot match the end of a
        // longer number.
        for (const char* line : {"(0): 11 bytes lost", "(0): 222 bytes lost", "(0): 3333 bytes lost"})
            EXPECT_NE(text.find(line), std::string::npos) << line;
        EXPECT_EQ(text.find("(0): 44 bytes lost"), std::string::npos);
        // The 11-byte block falls into the class of 16 bytes, and the 3333-byte block counts among
        // the other sizes.
        EXPECT_NE(text.find("Size    16:         1 hits"), std::string::npos); // counted on its thread
        EXPECT_NE(text.find("Other     :         1 hits"), std::string::npos);
        heap.Free(mine);
        heap.Free(theirs[0]);
        heap.Free(theirs[1]);
    }
}

// More threads at once than there are per-thread records: the rest share one, and
// the heap and the tag still count exactly.
TEST(HeapLocked, ThreadsBeyondTheRecordsShareOne)
{
    MemoryManager heap("Crowd", BIG_BUDGET, HeapMode::Pooled);
    MemoryTag tag;
    // Six more than there are records, all alive at the same time, so some threads have to share.
    constexpr u32 THREADS = MEMORY_THREAD_SLOTS + 6;
    std::atomic<u32> holding{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<void*> kept(THREADS);
    for (u32 t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            void* p = heap.Alloc(24 + t, &tag);
            static_cast<char*>(p)[0] = 1;
            // Everyone holds a block (and a thread number) until all have one.
            holding.fetch_add(1);
            // Nobody may finish early: a thread that ended could pass its record on to a later
            // one, and the limit would not be exceeded.
            while (!go.load())
                std::this_thread::yield();
            // 200 pairs per thread on top of the block it holds, which gives the 201 allocations
            // and 200 frees expected below.
            for (int i = 0; i < 200; ++i)
                heap.Free(heap.Alloc(static_cast<size_t>(8 + i), &tag));
            kept[t] = p;
        });
    }
    while (holding.load() < THREADS)
        std::this_thread::yield();
    go.store(true);
    for (std::thread& th : threads)
        th.join();
    MemoryStats s = heap.GetStats();
    EXPECT_EQ(s.allocations, THREADS * 201);
    EXPECT_EQ(s.frees, THREADS * 200);
    EXPECT_EQ(tag.allocations.load(), THREADS * 201);
    // The owners of these blocks have ended, and some of them used the shared record. Freeing here
    // must still charge the right counters.
    for (void* p : kept)
        heap.Free(p);
    s = heap.GetStats();
    EXPECT_EQ(s.bytesInUse, 0u);
    EXPECT_EQ(tag.bytesInUse.load(), 0u);
    EXPECT_EQ(tag.frees.load(), tag.allocations.load());
}

// Threads that find the lock taken sleep and are woken: none is lost, none is left asleep.
TEST(HeapLocked, LockSerialisesAndWakesSleepers)
{
    HeapLock lock;
    // A plain variable on purpose of the check: if two threads were ever inside the lock together,
    // increments could get lost and the total would fall short of 6 * 20000 = 120000.
    u64 counter = 0;
    constexpr int THREADS = 6;
    constexpr int ROUNDS = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                std::lock_guard<HeapLock> guard(lock);
                ++counter;
                if (i % 1000 == 0)
                    std::this_thread::yield(); // hold it long enough for others to sleep
            }
        });
    }
    // A thread left asleep would show here, as a join that does not return, and not as a failed
    // comparison.
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(counter, static_cast<u64>(THREADS) * ROUNDS);
}

// ---- Global operator new and delete ----

TEST(GlobalNew, ChargesTheCurrentTagAndFreesIt)
{
    MemoryTag* tag = MemoryTagRegistry::Get()->GetTag("Test/GlobalNew");
    // The tag belongs to the registry and outlives the test, so the figures are compared with a
    // starting value instead of zero.
    const u32 bytes0 = tag->bytesInUse.load();
    const u32 allocs0 = tag->allocations.load();
    char* p;
    {
        // Sets the tag that operator new charges while the scope lasts. The array is deleted after
        // the scope has ended, which shows that the block itself remembers its tag.
        MemoryTagScope scope(tag);
        p = new char[100];
    }
    // Exactly 100 bytes: an array of char carries no extra element count.
    EXPECT_EQ(tag->bytesInUse.load(), bytes0 + 100);
    EXPECT_EQ(tag->allocations.load(), allocs0 + 1);
    EXPECT_EQ(UnlockedMemoryManager::GetBlockTag(p), tag);
    delete[] p;
    EXPECT_EQ(tag->bytesInUse.load(), bytes0);
    EXPECT_EQ(tag->frees.load(), tag->allocations.load());
}

TEST(GlobalNew, AlignedAndNothrowFormsWork)
{
    // Aligned more strictly than plain operator new promises, so new and delete on it select the
    // forms taking an alignment. The size is rounded up to 256 bytes, a multiple of the alignment,
    // which keeps array elements aligned too.
    struct alignas(128) Wide {
        char bytes[200];
    };
    MemoryTag* tag = MemoryTagRegistry::Get()->GetTag("Test/GlobalNewAligned");
    const u32 bytes0 = tag->bytesInUse.load();
    {
        MemoryTagScope scope(tag);
        Wide* w = new Wide;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 128, 0u);
        std::memset(w, 1, sizeof(Wide));
        Wide* arr = new Wide[3];
        EXPECT_EQ(reinterpret_cast<uintptr_t>(arr) % 128, 0u);
        // Writes the arrays to their last byte, so a block too short for its aligned start would
        // be overrun.
        std::memset(arr, 2, sizeof(Wide) * 3);
        void* raw = ::operator new(40, std::align_val_t(64), std::nothrow);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(raw) % 64, 0u);
        int* n = new (std::nothrow) int(5);
        EXPECT_EQ(*n, 5);
        // Only a lower bound, because the test does not fix what an aligned block is charged
        // beyond its size. What counts is that the tag returns to its starting value at the end.
        EXPECT_GT(tag->bytesInUse.load(), bytes0);
        // Each object is released through the form that matches how it was made, as the language
        // requires. The last call passes null to the aligned form, which must be accepted.
        delete n;
        ::operator delete(raw, std::align_val_t(64), std::nothrow);
        delete[] arr;
        delete w;
        ::operator delete(nullptr, std::align_val_t(64));
    }
    EXPECT_EQ(tag->bytesInUse.load(), bytes0);
}

TEST(GlobalNew, RefusalOfTheNothrowFormIsNull)
{
    // Nearly 8 GB, which does not fit into 32 bits. The cast makes the multiplication run in
    // size_t; in int it would overflow. The nothrow forms must report the refusal as null, while
    // the throwing form ends the process.
    EXPECT_EQ(::operator new(size_t(0x7FFFFFFF) * 4, std::nothrow), nullptr);
    EXPECT_EQ(::operator new(size_t(0x7FFFFFFF) * 4, std::align_val_t(32), std::nothrow), nullptr);
}

using GlobalNewDeathTest = ::testing::Test;

TEST_F(GlobalNewDeathTest, AllocationAfterShutdownIsFatal)
{
    // In this style the child runs the test binary anew instead of continuing from a fork, which
    // matters in a process that may have other threads. Shutdown happens in the child only, and
    // the kernel of this process stays for the tests that follow.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Kernel::Shutdown();
            void* p = ::operator new(16);
            std::printf("%p\n", p);
        },
        "operator new: the kernel and its Global heap do not exist");
}

TEST_F(GlobalNewDeathTest, FreeAfterShutdownIsIgnored)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both blocks are allocated while the kernel exists and deleted after it is gone, one through
    // the plain form and one through the aligned form. The child leaves through _Exit, which skips
    // static destructors and exit handlers, so the result depends only on the statements in the
    // block.
    EXPECT_EXIT(
        {
            void* p = ::operator new(24);
            void* q = ::operator new(24, std::align_val_t(64));
            Kernel::Shutdown();
            EXPECT_EQ(Kernel::Instance(), nullptr);
            ::operator delete(p);
            ::operator delete(q, std::align_val_t(64));
            std::fputs("freed after shutdown\n", stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "freed after shutdown");
}

TEST_F(GlobalNewDeathTest, ThrowingFormOverBudgetIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One byte over the whole budget is enough to be refused, even with nothing else allocated.
    // The cast keeps the addition in size_t. The process ends with a message here; no exception
    // reaches the caller.
    EXPECT_DEATH(
        {
            void* p = ::operator new(size_t(GLOBAL_HEAP_BUDGET) + 1);
            std::printf("%p\n", p);
        },
        "operator new: the Global heap is out of memory or over budget");
}

// ---- Registration with the kernel and the statistics page ----

// Unregisters whatever a test left registered, newest first.
class KernelHeaps : public ::testing::Test {
protected:
    // Runs before the vectors destroy their heaps, so the kernel is not left with pointers to dead
    // ones. The check by name comes first because unregistering an unknown heap logs an error, and
    // several tests unregister heaps themselves or have them refused.
    void TearDown() override
    {
        Kernel* k = Kernel::Get();
        for (auto it = m_locked.rbegin(); it != m_locked.rend(); ++it)
            if (IsRegistered((*it)->GetName()))
                k->UnregisterMemoryManager(it->get());
        for (auto it = m_unlocked.rbegin(); it != m_unlocked.rend(); ++it)
            if (IsRegistered((*it)->GetName()))
                k->UnregisterUnlockedMemoryManager(it->get());
    }
    // Creates a heap but does not register it. The fixture owns it, and the pointer stays valid
    // while the vector grows because only the unique_ptr moves.
    MemoryManager* Locked(const char* name)
    {
        m_locked.push_back(std::make_unique<MemoryManager>(name, BIG_BUDGET, HeapMode::Pooled));
        return m_locked.back().get();
    }
    // The counterpart for heaps without a lock; the kernel keeps them in a list of their own with
    // its own limit.
    UnlockedMemoryManager* Unlocked(const char* name)
    {
        m_unlocked.push_back(std::make_unique<UnlockedMemoryManager>(name, BIG_BUDGET, HeapMode::Pooled));
        return m_unlocked.back().get();
    }
    // Test heaps have names of their own, so the statistics rows tell what is registered.
    static bool IsRegistered(const char* name)
    {
        // One row for the global heap and room for both lists when full, so no registered heap is
        // cut off.
        MemoryManagerRow rows[1 + 2 * HEAP_MAX_CUSTOM];
        const u32 n = Kernel::Get()->GetMemoryManagerList(rows, 1 + 2 * HEAP_MAX_CUSTOM);
        // Starts behind the global heap. Rows hold shortened names, so only the part that fits is
        // compared; two test heaps that agree in those characters would be taken for each other.
        for (u32 i = 1; i < n; ++i)
            if (std::strncmp(rows[i].name, name, sizeof(rows[i].name) - 1) == 0)
                return true;
        return false;
    }
    // In order of creation, which TearDown walks backwards.
    std::vector<std::unique_ptr<MemoryManager>> m_locked;
    std::vector<std::unique_ptr<UnlockedMemoryManager>> m_unlocked;
};

TEST_F(KernelHeaps, SixthHeapOfEitherKindIsRefused)
{
    static const char* names[] = {"L0", "L1", "L2", "L3", "L4", "L5"};
    static const char* unames[] = {"U0", "U1", "U2", "U3", "U4", "U5"};
    Kernel* k = Kernel::Get();
    // Heaps that the program registered itself count too.
    for (u32 i = k->GetMemoryManagerCount(); i < HEAP_MAX_CUSTOM; ++i)
        EXPECT_TRUE(k->RegisterMemoryManager(Locked(names[i])));
    for (u32 i = k->GetUnlockedMemoryManagerCount(); i < HEAP_MAX_CUSTOM; ++i)
        EXPECT_TRUE(k->RegisterUnlockedMemoryManager(Unlocked(unames[i])));
    // Starts after the lists have been filled, so the messages found belong to the refused calls.
    test::LogCapture log;
    EXPECT_FALSE(k->RegisterMemoryManager(Locked(names[5])));
    EXPECT_FALSE(k->RegisterUnlockedMemoryManager(Unlocked(unames[5])));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Kernel::RegisterMemoryManager"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Kernel::RegisterUnlockedMemoryManager"));
    EXPECT_EQ(k->GetMemoryManagerCount(), HEAP_MAX_CUSTOM);
    EXPECT_EQ(k->GetUnlockedMemoryManagerCount(), HEAP_MAX_CUSTOM);
    EXPECT_FALSE(IsRegistered("L5"));

    // Registering the same heap twice would leave a stale entry behind.
    ASSERT_GE(m_locked.size(), 2u);
    // The last entry of the vector is the refused heap, so the one before it is the newest that
    // was registered. Removing it makes room: the next refusal can then only be due to the
    // duplicate, not to a full list.
    MemoryManager* last = m_locked[m_locked.size() - 2].get();
    k->UnregisterMemoryManager(last);
    log.Clear();
    EXPECT_FALSE(k->RegisterMemoryManager(m_locked.front().get()));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "already registered"));
}

TEST_F(KernelHeaps, UnregisterOutOfOrderWarnsAndUnknownHeapIsAnError)
{
    Kernel* k = Kernel::Get();
    // The program may have heaps of its own in the lists, so the counts are compared with their
    // values at the start.
    const u32 locked0 = k->GetMemoryManagerCount();
    const u32 unlocked0 = k->GetUnlockedMemoryManagerCount();
    MemoryManager* a = Locked("OrderA");
    MemoryManager* b = Locked("OrderB");
    UnlockedMemoryManager* ua = Unlocked("OrderUA");
    UnlockedMemoryManager* ub = Unlocked("OrderUB");
    ASSERT_TRUE(k->RegisterMemoryManager(a));
    ASSERT_TRUE(k->RegisterMemoryManager(b));
    ASSERT_TRUE(k->RegisterUnlockedMemoryManager(ua));
    ASSERT_TRUE(k->RegisterUnlockedMemoryManager(ub));

    // Stays active to the end of the test and is cleared between steps, so that each check sees
    // only the messages of its own step.
    test::LogCapture log;
    // Registration order: a warning for the first, none for the last.
    k->UnregisterMemoryManager(a);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Custom memory managers gets unregistered not in reverse order of "
                                          "registering! (MM name: OrderA)"));
    log.Clear();
    // OrderB is now the last entry of the list, so removing it counts as being in order although
    // OrderA went first.
    k->UnregisterMemoryManager(b);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(k->GetMemoryManagerCount(), locked0);

    // Reverse order: no warning.
    k->UnregisterUnlockedMemoryManager(ub);
    k->UnregisterUnlockedMemoryManager(ua);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(k->GetUnlockedMemoryManagerCount(), unlocked0);

    // Not registered: an error, and nothing changes.
    ASSERT_TRUE(k->RegisterMemoryManager(a));
    k->UnregisterMemoryManager(b);
    k->UnregisterUnlockedMemoryManager(ua);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Kernel::UnregisterMemoryManager: not registered (MM name: OrderB)"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Kernel::UnregisterUnlockedMemoryManager: not registered"));
    // Only OrderA was added since the start and it must survive both failed calls. TearDown
    // removes it.
    EXPECT_EQ(k->GetMemoryManagerCount(), locked0 + 1);
    EXPECT_EQ(k->GetUnlockedMemoryManagerCount(), unlocked0);
    EXPECT_TRUE(IsRegistered("OrderA"));
}

// Rows: the global heap, the locked heaps, then the unlocked ones, in list order.
TEST_F(KernelHeaps, UnregisteringSwapsTheLastEntryIntoTheGap)
{
    Kernel* k = Kernel::Get();
    // Row of the first heap registered here: row 0 is the global heap, followed by the locked
    // heaps that were there before.
    const u32 first = 1 + k->GetMemoryManagerCount();
    MemoryManager* a = Locked("SwapA");
    MemoryManager* b = Locked("SwapB");
    MemoryManager* c = Locked("SwapC");
    k->RegisterMemoryManager(a);
    k->RegisterMemoryManager(b);
    k->RegisterMemoryManager(c);
    test::LogCapture log;
    k->UnregisterMemoryManager(a);
    MemoryManagerRow rows[1 + 2 * HEAP_MAX_CUSTOM];
    ASSERT_GE(k->GetMemoryManagerList(rows, 1 + 2 * HEAP_MAX_CUSTOM), first + 2);
    EXPECT_STREQ(rows[0].name, "Global");
    // The list was A, B, C. Removing A moves the last entry into its place and gives C, B, so the
    // position of a heap in the list is not stable across an unregistration.
    EXPECT_STREQ(rows[first].name, "SwapC");
    EXPECT_STREQ(rows[first + 1].name, "SwapB");
}

TEST_F(KernelHeaps, TotalsSumEveryHeapAndListHasOneRowEach)
{
    Kernel* k = Kernel::Get();
    // 39 characters, longer than a row can hold, to check that the name is cut.
    MemoryManager* locked = Locked("TotalsLockedHeapWithAVeryLongNameIndeed");
    UnlockedMemoryManager* unlocked = Unlocked("TotalsUnlocked");
    ASSERT_TRUE(k->RegisterMemoryManager(locked));
    ASSERT_TRUE(k->RegisterUnlockedMemoryManager(unlocked));
    void* a = locked->Alloc(300, nullptr);
    void* b = unlocked->Alloc(5000);
    void* c = unlocked->Alloc(10);
    locked->UpdateStats(0);   // rate: 1 allocation per frame
    unlocked->UpdateStats(0); // 2

    constexpr u32 CAP = 1 + 2 * HEAP_MAX_CUSTOM;
    MemoryManagerRow rows[CAP];
    const u32 n = k->GetMemoryManagerList(rows, CAP);
    MemoryStats t;
    // Both snapshots must show the same moment. The global heap is one of the rows, and an
    // allocation between the two calls would make its figures differ from the totals.
    k->GetMemoryTotals(t); // nothing allocates in between
    ASSERT_EQ(n, 1 + k->GetMemoryManagerCount() + k->GetUnlockedMemoryManagerCount());
    MemoryStats sum;
    for (u32 i = 0; i < n; ++i) {
        sum.bytesInUse += rows[i].stats.bytesInUse;
        sum.waste += rows[i].stats.waste;
        sum.reserved += rows[i].stats.reserved;
        sum.allocations += rows[i].stats.allocations;
        sum.frees += rows[i].stats.frees;
        sum.allocRate += rows[i].stats.allocRate;
        // Counters are added up, but for the times the total is the latest one of any heap.
        sum.lastAllocTime = std::max(sum.lastAllocTime, rows[i].stats.lastAllocTime);
        sum.lastFreeTime = std::max(sum.lastFreeTime, rows[i].stats.lastFreeTime);
    }
    EXPECT_EQ(t.bytesInUse, sum.bytesInUse);
    EXPECT_EQ(t.waste, sum.waste);
    EXPECT_EQ(t.reserved, sum.reserved);
    EXPECT_EQ(t.allocations, sum.allocations);
    EXPECT_EQ(t.frees, sum.frees);
    EXPECT_FLOAT_EQ(t.allocRate, sum.allocRate);
    EXPECT_EQ(t.lastAllocTime, sum.lastAllocTime);
    EXPECT_EQ(t.lastFreeTime, sum.lastFreeTime);

    EXPECT_STREQ(rows[0].name, "Global");
    // Row 0 is the global heap, so the last locked heap stands at the index equal to their count,
    // and the last unlocked one at the end of the list.
    const u32 lockedRow = k->GetMemoryManagerCount();
    const u32 unlockedRow = n - 1;
    // A name is cut to 31 characters and a terminating zero.
    EXPECT_EQ(std::string(rows[lockedRow].name), std::string(locked->GetName()).substr(0, 31));
    EXPECT_EQ(rows[lockedRow].stats.bytesInUse, 300u);
    EXPECT_FLOAT_EQ(rows[lockedRow].stats.allocRate, 1.0f);
    EXPECT_STREQ(rows[unlockedRow].name, "TotalsUnlocked");
    // 5000 + 10 bytes requested, without slack or headers.
    EXPECT_EQ(rows[unlockedRow].stats.bytesInUse, 5010u);
    EXPECT_FLOAT_EQ(rows[unlockedRow].stats.allocRate, 2.0f);
    // The capacity limits what is returned, so a caller can detect a possibly incomplete list only
    // by a full array.
    EXPECT_EQ(k->GetMemoryManagerList(rows, 2), 2u);

    // Differences since the last per-frame update.
    k->UpdateMemoryStats();
    // The update stored 5010 bytes as the previous figure. Freeing 10 and allocating 50 makes
    // 5050, so the difference is 40 bytes with one allocation and one free. The locked heap was
    // left alone and shows 0.
    unlocked->Free(c);
    void* d = unlocked->Alloc(50);
    ASSERT_EQ(k->GetMemoryManagerListDelta(rows, CAP), n);
    EXPECT_EQ(rows[lockedRow].stats.bytesInUse, 0u);
    EXPECT_EQ(rows[unlockedRow].stats.bytesInUse, 40u);
    EXPECT_EQ(rows[unlockedRow].stats.allocations, 1u);
    EXPECT_EQ(rows[unlockedRow].stats.frees, 1u);
    // The totals of the differences must equal the sum over the rows, the same rule as for the
    // absolute figures above.
    MemoryStats deltaSum;
    for (u32 i = 0; i < n; ++i) {
        deltaSum.bytesInUse += rows[i].stats.bytesInUse;
        deltaSum.allocations += rows[i].stats.allocations;
        deltaSum.frees += rows[i].stats.frees;
    }
    MemoryStats delta;
    k->GetMemoryTotalsDelta(delta);
    EXPECT_EQ(delta.bytesInUse, deltaSum.bytesInUse);
    EXPECT_EQ(delta.allocations, deltaSum.allocations);
    EXPECT_EQ(delta.frees, deltaSum.frees);

    locked->Free(a);
    unlocked->Free(b);
    unlocked->Free(d);
}

TEST(KernelHeapsCVar, AverageFramesDefaultsToSixty)
{
    CVar* var = CVar::Find("mem_avgAllocFrames");
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->GetType(), CVAR_INT);
    // Compares the default and not the current value, so a setting changed at run time does not
    // fail the test.
    EXPECT_STREQ(var->GetDefaultText(), "60");
}

} // namespace
} // namespace zel
