/*
 * Checks how memory tags are looked up, stacked per thread and charged for allocations. The first
 * tests share the process-wide registry, whose records outlive a single test, so several of them
 * compare with readings taken beforehand. The stack tests push through MemoryTagScope or through
 * Push and Pop, and leave the calling thread's stack as deep as they found it. Tests that fill the
 * table or count its tags from the start use the OwnRegistry fixture, which builds a new registry
 * each time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

MemoryTagRegistry& Registry()
{
    return *MemoryTagRegistry::Get();
}

// Runs a function on a thread of its own and waits for it.
template <typename F>
void OnThread(F f)
{
    // The join comes before the return, so a lambda may capture the caller's locals by reference,
    // and what it wrote can be read as soon as the call ends.
    std::thread t(f);
    t.join();
}

TEST(MemoryTags, SameTextGivesTheSameRecord)
{
    MemoryTagRegistry& r = Registry();
    // Two buffers of equal text; they outlive the test, as tag names must.
    static char a[] = "Test/SameText";
    // A second array, because equal string literals may share one address, and a lookup that
    // compared only pointers would then pass.
    static char b[] = "Test/SameText";
    MemoryTag* first = r.GetTag(a);
    EXPECT_EQ(r.GetTag(a), first);
    EXPECT_EQ(r.GetTag(b), first);
    EXPECT_EQ(r.Find("Test/SameText"), first);
    EXPECT_NE(r.GetTag("test/sametext"), first); // case matters
    EXPECT_EQ(r.Find("Test/NeverCreated"), nullptr);
    // Null and empty are one name.
    EXPECT_EQ(r.GetTag(nullptr), r.GetTag(""));
}

TEST(MemoryTags, IndicesFollowCreationOrder)
{
    MemoryTagRegistry& r = Registry();
    EXPECT_EQ(r.GetDefaultTag()->index, 0u);
    EXPECT_STREQ(r.GetDefaultTag()->name, "UNKNOWN");
    EXPECT_EQ(r.GetTag("UNKNOWN"), r.GetDefaultTag());
    const u32 count = r.GetTagCount();
    // Find adds nothing to the table, so count stays a valid base: a first run ends at count + 2,
    // a repeated one at count.
    const bool fresh = r.Find("Test/IndexX") == nullptr; // false when the test runs again
    MemoryTag* x = r.GetTag("Test/IndexX");
    MemoryTag* y = r.GetTag("Test/IndexY");
    EXPECT_EQ(y->index, x->index + 1);
    EXPECT_EQ(r.GetTagCount(), fresh ? count + 2 : count);
    EXPECT_EQ(r.GetTagAt(x->index), x);
}

// A new thread's stack holds "UNKNOWN" alone.
TEST(MemoryTagStack, EveryThreadStartsWithUnknown)
{
    MemoryTagRegistry& r = Registry();
    u32 depth = 0;
    MemoryTag* current = nullptr;
    OnThread([&] {
        depth = r.GetDepth();
        current = r.GetCurrent();
    });
    EXPECT_EQ(depth, 1u);
    EXPECT_EQ(current, r.GetDefaultTag());
    EXPECT_EQ(current->index, 0u);
}

TEST(MemoryTagStack, PushAndPopRestoreThePreviousTag)
{
    MemoryTagRegistry& r = Registry();
    MemoryTag* outer = r.GetTag("Test/Outer");
    MemoryTag* inner = r.GetTag("Test/Inner");
    MemoryTag* before = r.GetCurrent();
    const u32 depth = r.GetDepth();
    {
        MemoryTagScope a(outer);
        EXPECT_EQ(r.GetCurrent(), outer);
        {
            MemoryTagScope b("Test/Inner");
            EXPECT_EQ(r.GetCurrent(), inner);
            EXPECT_EQ(r.GetDepth(), depth + 2);
        }
        EXPECT_EQ(r.GetCurrent(), outer);
        // Its destructor must not pop either: it runs before that of a, so an extra pop would take
        // the entry that a pushed.
        MemoryTagScope none(static_cast<MemoryTag*>(nullptr)); // pushes nothing
        EXPECT_EQ(r.GetCurrent(), outer);
    }
    EXPECT_EQ(r.GetCurrent(), before);
    EXPECT_EQ(r.GetDepth(), depth);
}

TEST(MemoryTagStack, BottomEntryCannotBePopped)
{
    MemoryTagRegistry& r = Registry();
    test::LogCapture log;
    // A new thread is used because its stack holds just the bottom entry, so a single Pop meets
    // the limit.
    OnThread([&] {
        r.Pop();
        EXPECT_EQ(r.GetDepth(), 1u);
        EXPECT_EQ(r.GetCurrent(), r.GetDefaultTag());
    });
    EXPECT_TRUE(log.Contains(LOG_WARNING, "MemoryTagRegistry::Pop"));
}

// A push beyond the table is ignored, and so is its pop, so the pairs stay matched.
TEST(MemoryTagStack, PushBeyondTheLimitIsIgnoredAndItsPopToo)
{
    MemoryTagRegistry& r = Registry();
    MemoryTag* fill = r.GetTag("Test/Fill");
    MemoryTag* top = r.GetTag("Test/Top");
    MemoryTag* extra = r.GetTag("Test/Extra");
    test::LogCapture log;
    const u32 depth = r.GetDepth();
    // The loop takes room - 1 entries and top takes the last. Writing i + 1 < room avoids room -
    // 1, which would wrap around if room were 0.
    const u32 room = MEMORY_MAX_TAG_DEPTH - depth;
    for (u32 i = 0; i + 1 < room; ++i)
        r.Push(fill);
    r.Push(top);
    EXPECT_EQ(r.GetDepth(), MEMORY_MAX_TAG_DEPTH);
    EXPECT_FALSE(log.Contains(LOG_WARNING, "MemoryTagRegistry::Push"));
    // Two ignored pushes, so the registry has to count them; remembering only that one was ignored
    // would unbalance the pops below.
    r.Push(extra);
    r.Push(extra);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "MemoryTagRegistry::Push"));
    EXPECT_EQ(r.GetDepth(), MEMORY_MAX_TAG_DEPTH);
    EXPECT_EQ(r.GetCurrent(), top);
    r.Pop();
    r.Pop();
    EXPECT_EQ(r.GetCurrent(), top); // the two ignored pushes are undone first
    r.Pop();
    EXPECT_EQ(r.GetCurrent(), fill);
    // With the three pops above, this makes room + 2 pops for room + 2 pushes.
    for (u32 i = 0; i + 1 < room; ++i)
        r.Pop();
    EXPECT_EQ(r.GetDepth(), depth);
}

// Each thread charges the tag on its own stack: a worker's allocation is not charged to
// the tag that the main thread pushed, and the other way round.
TEST(MemoryTagStack, WorkerThreadDoesNotChargeTheMainThreadsTag)
{
    MemoryTagRegistry& r = Registry();
    MemoryTag* mainTag = r.GetTag("Test/MainThread");
    MemoryTag* workerTag = r.GetTag("Test/WorkerThread");
    const u32 workerAllocs0 = workerTag->allocations.load();
    const u32 workerFrees0 = workerTag->frees.load();
    // Handshake between the threads: 1 means the main tag is pushed, 2 that the worker holds a
    // block under its own tag, 3 that the main thread has finished its checks, 4 that the worker's
    // scope has ended. Each side waits for the other's number, so both tags are current at the
    // same time during the checks.
    std::atomic<int> step{0};
    MemoryTag* workerDefault = nullptr;
    MemoryTag* workerPushed = nullptr;
    MemoryTag* workerCurrent = nullptr;

    std::thread worker([&] {
        while (step.load() != 1)
            std::this_thread::yield();
        char* plain = new char[48];
        // The tag is read while the block is still allocated; after the delete the pointer may no
        // longer be used.
        workerDefault = UnlockedMemoryManager::GetBlockTag(plain);
        delete[] plain;
        {
            MemoryTagScope scope(workerTag);
            char* tagged = new char[48];
            workerPushed = UnlockedMemoryManager::GetBlockTag(tagged);
            step.store(2);
            while (step.load() != 3)
                std::this_thread::yield();
            delete[] tagged;
        }
        workerCurrent = r.GetCurrent();
        step.store(4);
    });

    {
        MemoryTagScope scope(mainTag);
        // Read after the push and before step 1, so any charge the worker made to this tag would
        // show up as a difference.
        const u32 mainAllocs = mainTag->allocations.load();
        step.store(1);
        while (step.load() != 2)
            std::this_thread::yield();
        // The worker allocated twice, once under its own pushed tag; this thread's tag
        // stayed current here and was not charged.
        EXPECT_EQ(mainTag->allocations.load(), mainAllocs);
        EXPECT_EQ(r.GetCurrent(), mainTag);
        char* mine = new char[16];
        EXPECT_EQ(UnlockedMemoryManager::GetBlockTag(mine), mainTag);
        delete[] mine;
        step.store(3);
        while (step.load() != 4)
            std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(workerDefault, r.GetDefaultTag());
    EXPECT_EQ(workerPushed, workerTag);
    EXPECT_EQ(workerCurrent, r.GetDefaultTag());
    EXPECT_EQ(workerTag->bytesInUse.load(), 0u);
    // One, not two: the plain block was allocated before the scope and went to the default tag.
    EXPECT_EQ(workerTag->allocations.load() - workerAllocs0, 1u);
    EXPECT_EQ(workerTag->frees.load() - workerFrees0, 1u);
}

// Tag counters stay exact when several threads charge one tag at once.
TEST(MemoryTagStack, ConcurrentChargesOfOneTagAreExact)
{
    MemoryTag* tag = Registry().GetTag("Test/Concurrent");
    const u32 allocs0 = tag->allocations.load();
    const u32 frees0 = tag->frees.load();
    const u32 bytes0 = tag->bytesInUse.load();
    constexpr int THREADS = 4;
    // Sizes run from 1 to 300 three times, then from 1 to 100. Four threads make 4000 allocations
    // and 4000 frees in all, and a lost update in any counter would break the totals.
    constexpr int ROUNDS = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([tag] {
            // Pushed inside the thread, since a tag pushed by the main thread would not be current
            // here.
            MemoryTagScope scope(tag);
            // Direct calls: a new-expression whose block is unused may be left out.
            for (int i = 0; i < ROUNDS; ++i)
                ::operator delete(::operator new(static_cast<size_t>(1 + i % 300)));
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(tag->allocations.load(), allocs0 + THREADS * ROUNDS);
    EXPECT_EQ(tag->frees.load(), frees0 + THREADS * ROUNDS);
    EXPECT_EQ(tag->bytesInUse.load(), bytes0);
}

// A registry of the test's own, so that its fixed table can be filled.
class OwnRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Built again before each test of the fixture, so each one starts with UNKNOWN as the only
        // tag.
        m_registry = std::make_unique<MemoryTagRegistry>();
        m_registry->Init();
    }
    std::unique_ptr<MemoryTagRegistry> m_registry;
};

TEST_F(OwnRegistry, InitLeavesUnknownAloneOnTheStack)
{
    MemoryTagRegistry& r = *m_registry;
    EXPECT_EQ(r.GetTagCount(), 1u);
    OnThread([&] {
        EXPECT_EQ(r.GetDepth(), 1u);
        EXPECT_EQ(r.GetCurrent(), r.GetDefaultTag());
        EXPECT_STREQ(r.GetCurrent()->name, "UNKNOWN");
        EXPECT_EQ(r.GetCurrent()->index, 0u);
    });
    EXPECT_EQ(r.GetOwnerThread(), std::this_thread::get_id());
}

TEST_F(OwnRegistry, TagBeyondTheTableIsChargedToUnknown)
{
    MemoryTagRegistry& r = *m_registry;
    // All names are built before the first GetTag. Growing the vector moves its strings, and a
    // short text such as "Tag7" can lie inside the string object, so a pointer taken earlier would
    // be left dangling.
    std::vector<std::string> names;
    for (u32 i = 0; i < MEMORY_MAX_TAGS; ++i)
        names.push_back("Tag" + std::to_string(i));
    // Starts at 1 because UNKNOWN holds index 0; Tag0 is never registered, which makes each name's
    // number equal to its index.
    for (u32 i = 1; i < MEMORY_MAX_TAGS; ++i)
        EXPECT_EQ(r.GetTag(names[i].c_str())->index, i);
    EXPECT_EQ(r.GetTagCount(), MEMORY_MAX_TAGS);
    test::LogCapture log;
    EXPECT_EQ(r.GetTag("OneTooMany"), r.GetDefaultTag());
    EXPECT_TRUE(log.Contains(LOG_WARNING, "MemoryTagRegistry::GetTag"));
    EXPECT_EQ(r.GetTagCount(), MEMORY_MAX_TAGS);
    EXPECT_EQ(r.GetTag(names[50].c_str())->index, 50u); // existing ones are still found
}

TEST_F(OwnRegistry, ConcurrentLookupsCreateEachTagOnce)
{
    MemoryTagRegistry& r = *m_registry;
    static const char* names[] = {"A", "B", "C", "D", "E", "F", "G", "H"};
    constexpr int THREADS = 4;
    // Each thread writes only its own row, so the array needs no lock.
    MemoryTag* seen[THREADS][8] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // Thread t starts at name t, so thread 3 asks for D to H and then A to C. The threads thus
        // create different tags at the same time as well as racing for the same ones.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round)
                for (int i = 0; i < 8; ++i)
                    seen[t][(i + t) % 8] = r.GetTag(names[(i + t) % 8]);
        });
    }
    for (std::thread& th : threads)
        th.join();
    // Eight names plus UNKNOWN; a tag created twice would raise the count.
    EXPECT_EQ(r.GetTagCount(), 9u);
    for (int i = 0; i < 8; ++i)
        for (int t = 1; t < THREADS; ++t)
            EXPECT_EQ(seen[t][i], seen[0][i]) << names[i];
}

} // namespace
} // namespace zel
