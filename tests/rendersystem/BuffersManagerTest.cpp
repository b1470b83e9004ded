// Shared and dynamic vertex and index buffers on the null device.
#include <vector>

#include "kernel/Str.h"
#include "platform/gfx/GfxBuffers.h"
#include "rendersystem/BuffersManager.h"
#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/VertexFormat.h"

namespace zel::test {

using rend::BufferRange;
using rend::BuffersManager;
using rend::DynamicBuffer;
using rend::LockCursor;
using rend::NO_RANGE;

namespace {

// Format codes, not sizes. The byte offsets expected below rest on the sizes: 10 vertices of XNT1
// take 280 bytes, 100 of XCT1 take 2400.
constexpr u32 XNT1 = 14; // 28 bytes a vertex
constexpr u32 XCT1 = 5;  // 24 bytes

// Starts the null device for each test and fetches the manager after it. The device records its
// calls as text, which the tests compare, and can be told to fail buffer creations.
class BuffersManagerTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        ASSERT_TRUE(StartNull());
        m = BuffersManager::Get();
        ASSERT_NE(m, nullptr);
    }
    // The handle must name a range in the table, since the pointer is dereferenced unchecked. Look
    // a range up again after a release, as merging changes its bounds or drops its node.
    const BufferRange& R(u16 handle) { return *m->GetRange(handle); }
    BuffersManager* m = nullptr;
};

} // namespace

// Static requests are cut from large buffers, one vertex size to a buffer: a takes 0 to 99, b
// follows at 100 in the same one, and the 24-byte c needs a second.
TEST_F(BuffersManagerTest, StaticRangesShareBuffersOfOneVertexSize)
{
    const u16 a = m->AllocVertices(XNT1, false, 100);
    const u16 b = m->AllocVertices(XNT1, false, 50);
    const u16 c = m->AllocVertices(XCT1, false, 10);
    ASSERT_NE(a, NO_RANGE);
    ASSERT_NE(b, NO_RANGE);
    ASSERT_NE(c, NO_RANGE);
    EXPECT_EQ(R(a).owner, R(b).owner);
    EXPECT_EQ(R(b).start, 100u);
    EXPECT_NE(R(c).owner, R(a).owner);
    EXPECT_EQ(R(c).owner->GetElementSize(), 24u);
    EXPECT_EQ(m->GetVertexBuffers().size(), 2u);
    EXPECT_EQ(R(a).owner->GetCapacity(), rend::STATIC_VB_VERTICES);

    const u16 i = m->AllocIndices(false, 300);
    ASSERT_NE(i, NO_RANGE);
    EXPECT_EQ(R(i).owner->GetCapacity(), rend::STATIC_IB_INDICES);
    rend::RenderStats stats;
    rend::GetStats(stats);
    EXPECT_EQ(stats.vertexBuffers, 2u);
    EXPECT_EQ(stats.indexBuffers, 1u);

    // A request that can't be met gives NO_RANGE and not a shorter range: too many elements, the
    // format code 31, or a count of 0.
    EXPECT_EQ(m->AllocVertices(XNT1, false, 70000), NO_RANGE);
    EXPECT_EQ(m->AllocIndices(false, rend::STATIC_IB_INDICES + 1), NO_RANGE);
    EXPECT_EQ(m->AllocVertices(31, false, 1), NO_RANGE);
    EXPECT_EQ(m->AllocIndices(false, 0), NO_RANGE);
}

TEST_F(BuffersManagerTest, ReleasedNeighboursMergeAndAnEmptyBufferGoes)
{
    const u16 a = m->AllocVertices(XNT1, false, 10);
    const u16 b = m->AllocVertices(XNT1, false, 10);
    const u16 c = m->AllocVertices(XNT1, false, 10);
    DynamicBuffer* buffer = R(a).owner;
    EXPECT_EQ(buffer->CountRanges(), 4u); // a, b, c and the free rest

    m->ReleaseVertices(b);
    // Both neighbours, a and c, are in use, so b turns free but nothing merges.
    EXPECT_EQ(buffer->CountRanges(), 4u);
    EXPECT_TRUE(R(b).free);
    EXPECT_EQ(R(b).count, 10u);

    m->ReleaseVertices(a); // the first range takes its free follower
    EXPECT_EQ(buffer->CountRanges(), 3u);
    EXPECT_TRUE(R(a).free);
    EXPECT_EQ(R(a).start, 0u);
    EXPECT_EQ(R(a).count, 20u);

    // The freed space is found first.
    const u16 d = m->AllocVertices(XNT1, false, 15);
    // d takes 15 of the 20 free vertices; its release has to join them with the other 5 again, or
    // the node count below would not fit.
    EXPECT_EQ(R(d).start, 0u);
    m->ReleaseVertices(d);

    // The buffer has three nodes left here, the free 0 to 19, c, and the free rest, and all of
    // them go with it.
    const u32 nodesBefore = m->GetRanges().GetUsedCount();
    m->ReleaseVertices(c); // all three merge: the buffer is empty and destroyed
    EXPECT_EQ(m->GetRanges().GetUsedCount(), nodesBefore - 3);
    ASSERT_EQ(m->GetVertexBuffers().size(), 1u);
    // The entry is emptied and not erased, because a range's slot is an index into this vector and
    // erasing would shift the later ones.
    EXPECT_EQ(m->GetVertexBuffers()[0], nullptr);

    const u16 e = m->AllocVertices(XCT1, false, 5); // lands in the freed entry
    EXPECT_EQ(m->GetVertexBuffers().size(), 1u);
    EXPECT_EQ(R(e).slot, 0u);
}

// A handle can be released only as its own kind and only while its range is in use. The neighbour
// is checked as well, because a repeated release that went through could damage the ranges beside
// it.
TEST_F(BuffersManagerTest, WrongOrRepeatedReleaseIsRefused)
{
    const u16 v = m->AllocVertices(XNT1, false, 10);
    const u16 keep = m->AllocVertices(XNT1, false, 10);
    LogCapture log;
    m->ReleaseIndices(v); // a vertex range named as an index range
    EXPECT_FALSE(R(v).free);
    m->ReleaseVertices(v);
    m->ReleaseVertices(v);
    m->ReleaseVertices(NO_RANGE);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Release"));
    EXPECT_FALSE(R(keep).free);
    EXPECT_EQ(R(keep).start, 10u);
}

TEST_F(BuffersManagerTest, DynamicBufferAppendsAndDiscardsWhenFull)
{
    const u16 h = m->AllocVertices(XCT1, true, 100);
    ASSERT_NE(h, NO_RANGE);
    DynamicBuffer* b = R(h).owner;
    EXPECT_EQ(b->GetCapacity(), 100u);
    LockCursor cursor;
    // Discard gives up the old contents, so filling starts again at 0. No-overwrite promises to
    // leave the data already written alone, so filling goes on behind it.
    const u32 discard = gfx::LOCK_DISCARD | gfx::LOCK_NOSYSLOCK;
    const u32 append = gfx::LOCK_NOOVERWRITE | gfx::LOCK_NOSYSLOCK;
    std::vector<u32> starts;
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(b->Lock(cursor, 40), nullptr);
        b->Unlock();
        starts.push_back(cursor.start);
    }
    // The third lock would end at 80 + 40 = 120, past the capacity of 100, so it goes back to 0.
    EXPECT_EQ(starts, (std::vector<u32>{0, 40, 0}));
    EXPECT_EQ(null->CallsStartingWith("LockBuffer"),
              (std::vector<std::string>{zel::Format("LockBuffer(0, 960, 0x%x)", discard),
                                        zel::Format("LockBuffer(960, 960, 0x%x)", append),
                                        zel::Format("LockBuffer(0, 960, 0x%x)", discard)}));

    // A negative count repeats the previous one, less the first vertex for vertices.
    ASSERT_NE(b->Lock(cursor, -1, 10), nullptr);
    b->Unlock();
    EXPECT_EQ(cursor.start, 40u);
    EXPECT_EQ(cursor.count, 30u);
    // The last argument skips 10 vertices: the lock starts at (40 + 10) * 24 = 1200 bytes and
    // covers (40 - 10) * 24 = 720.
    EXPECT_EQ(null->CallsStartingWith("LockBuffer").back(), zel::Format("LockBuffer(1200, 720, 0x%x)", append));
}

TEST_F(BuffersManagerTest, LockPastTheBufferGivesNullWithAnError)
{
    const u16 h = m->AllocIndices(true, 64);
    DynamicBuffer* b = R(h).owner;
    LockCursor cursor;
    LogCapture log;
    EXPECT_EQ(b->Lock(cursor, 65), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "DynamicBuffer::Lock"));
    // A refused lock must not leave the buffer marked as locked, or later locks would be refused
    // too.
    EXPECT_FALSE(b->IsLocked());
    EXPECT_EQ(b->Lock(cursor, 0), nullptr);

    const u16 s = m->AllocVertices(XNT1, false, 10);
    // A static buffer is shared, so the cursor is set to the start of the caller's own range.
    LockCursor at{R(s).start, 0};
    DynamicBuffer* sb = R(s).owner;
    EXPECT_EQ(sb->Lock(at, 5, rend::STATIC_VB_VERTICES), nullptr);
    ASSERT_NE(sb->Lock(at, 10), nullptr);
    EXPECT_EQ(sb->Lock(at, 10), nullptr); // already locked
    sb->Unlock();
}

// Each dynamic request gets a buffer of its own, so 300 of them bring slot numbers above 255,
// which don't fit in a byte.
TEST_F(BuffersManagerTest, DynamicSlotsAreReusedAndNeverWrap)
{
    std::vector<u16> handles;
    for (int i = 0; i < 300; ++i) {
        handles.push_back(m->AllocIndices(true, 16));
        ASSERT_NE(handles.back(), NO_RANGE);
        EXPECT_EQ(R(handles.back()).slot, static_cast<u32>(i));
    }
    // Releasing the 300th releases that buffer, not the one whose byte slot it shares.
    DynamicBuffer* b44 = R(handles[44]).owner;
    m->ReleaseIndices(handles[299]);
    EXPECT_EQ(m->GetIndexBuffers()[299], nullptr);
    EXPECT_EQ(m->GetIndexBuffers()[44].get(), b44);

    m->ReleaseIndices(handles[5]);
    const u16 again = m->AllocIndices(true, 8);
    // Slots 5 and 299 are both empty; the lower is taken, and the vector keeps its 300 entries.
    EXPECT_EQ(R(again).slot, 5u);
    EXPECT_EQ(m->GetIndexBuffers().size(), 300u);
}

TEST_F(BuffersManagerTest, RangeNodesRunOutCleanly)
{
    LogCapture log;
    u32 made = 0;
    u16 last = 0;
    // The second condition only bounds the loop in case the table never runs out.
    while ((last = m->AllocIndices(false, 1)) != NO_RANGE && made < rend::MAX_RANGE_NODES + 10)
        ++made;
    EXPECT_EQ(last, NO_RANGE);
    // There are fewer ranges than nodes because the free rest of a buffer takes a node too.
    EXPECT_LT(made, rend::MAX_RANGE_NODES);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "BufferRangeTable::Take"));
    // Releasing one gives room again.
    m->ReleaseIndices(0);
    EXPECT_NE(m->AllocIndices(false, 1), NO_RANGE);
}

TEST_F(BuffersManagerTest, FailedCreationRetriesVerticesOnceThenLocksGiveNull)
{
    // The one failure uses up the first attempt; the manager evicts managed resources and its
    // second attempt succeeds.
    Device()->failBufferCreations = 1;
    const u16 retried = m->AllocVertices(XNT1, true, 10);
    EXPECT_EQ(null->CountCalls("EvictManagedResources"), 1u);
    LockCursor cursor;
    EXPECT_NE(R(retried).owner->Lock(cursor, 10), nullptr);
    R(retried).owner->Unlock();

    LogCapture log;
    // Two failures use up the second attempt as well. The caller still gets a handle, so it learns
    // of the failure from the null that Lock returns.
    Device()->failBufferCreations = 2;
    const u16 failed = m->AllocVertices(XNT1, true, 10);
    ASSERT_NE(failed, NO_RANGE);
    EXPECT_TRUE(log.Contains(LOG_FATAL, "Can't create vertex buffer :"));
    LockCursor c2;
    EXPECT_EQ(R(failed).owner->Lock(c2, 10), nullptr);

    // Index buffers get no second attempt: a single failure is already logged as fatal, though a
    // handle still comes back.
    Device()->failBufferCreations = 1;
    EXPECT_NE(m->AllocIndices(false, 10), NO_RANGE);
    EXPECT_TRUE(log.Contains(LOG_FATAL, "Can't create index buffer :"));
}

TEST_F(BuffersManagerTest, BindSkipsRepeatedCallsAndBindsEveryStream)
{
    const u16 ib = m->AllocIndices(false, 30);
    const u16 vb = m->AllocVertices(XNT1, false, 10);
    const u16 vb2 = m->AllocVertices(XNT1, false, 10);
    const u16 handles[5] = {vb};
    const u8 map[5] = {};
    null->calls.clear();
    m->Bind(ib, XNT1, handles, map);
    EXPECT_EQ(null->calls.size(), 3u);
    m->Bind(ib, XNT1, handles, map);
    EXPECT_EQ(null->calls.size(), 3u);
    const u16 handles2[5] = {vb2};
    m->Bind(ib, XNT1, handles2, map);
    EXPECT_EQ(null->calls.size(), 3u); // same buffer: only the base vertex moves
    EXPECT_EQ(m->GetBoundBaseVertex(), 10u);

    // Two streams: XNT1 from vb2 and R1 (12 bytes) from its own buffer.
    const u16 r1 = m->AllocVertices(29, false, 10);
    const u16 multi[2] = {vb2, r1};
    // The map says which handle feeds each part of the composed format: the first part takes
    // multi[0], the second multi[1].
    const u8 multiMap[5] = {0, 1};
    const u32 code = rend::VertexFormat::Compose(XNT1, 29, 0, 0, 0);
    null->calls.clear();
    m->Bind(NO_RANGE, code, multi, multiMap);
    // With several streams a range's start goes into its byte offset, 10 * 28 = 280 for vb2,
    // because one base vertex could not serve streams that start at different places.
    EXPECT_EQ(null->CallsStartingWith("SetStreamSource"),
              (std::vector<std::string>{"SetStreamSource(0, 280, 28)", "SetStreamSource(1, 0, 12)"}));
    EXPECT_EQ(null->CountCalls("SetVertexDeclaration"), 1u);
    EXPECT_EQ(Device()->streams[1].buffer, R(r1).owner->GetBuffer());

    // Sort keys: multi-stream draws count up, single-stream ones name their buffers.
    const u32 k1 = m->GetSortKey(NO_RANGE, code, multi, multiMap);
    const u32 k2 = m->GetSortKey(NO_RANGE, code, multi, multiMap);
    EXPECT_EQ(k2, k1 + 1);
    // Both buffers lie in slot 0, so the two low bytes are 0 and the format alone makes the key,
    // 14 << 16 = 0xE0000.
    EXPECT_EQ(m->GetSortKey(ib, XNT1, handles, map), (0u | 0u << 8 | XNT1 << 16));
}

// A reset replaces the device buffer inside a dynamic DynamicBuffer, while the object itself and
// the caller's cursor carry on. That is why db may be kept across the reset.
TEST_F(BuffersManagerTest, ResetRecreatesDynamicBuffersAndKeepsStaticOnes)
{
    const u16 d = m->AllocVertices(XCT1, true, 100);
    const u16 s = m->AllocVertices(XCT1, false, 100);
    DynamicBuffer* db = R(d).owner;
    gfx::IGfxBuffer* staticBuffer = R(s).owner->GetBuffer();
    LockCursor cursor;
    ASSERT_NE(db->Lock(cursor, 40), nullptr);
    db->Unlock();

    const std::string dynamicCreate = "CreateBuffer(vertex, 2400, 1, 1)";
    EXPECT_EQ(null->CountCalls(dynamicCreate), 1u);
    Device()->LoseDevice();
    EXPECT_EQ(rend::TestDevice(), 0);
    Device()->MakeResettable();
    // The body is empty because the condition does the work: TestDevice is called at most three
    // times, until it returns 1.
    for (int i = 0; i < 3 && rend::TestDevice() != 1; ++i) {
    }
    EXPECT_EQ(Device()->resetCount, 1u);
    EXPECT_EQ(null->CountCalls(dynamicCreate), 2u);
    EXPECT_NE(db->GetBuffer(), nullptr);
    EXPECT_EQ(R(s).owner->GetBuffer(), staticBuffer);
    ASSERT_NE(db->Lock(cursor, 40), nullptr); // appends by the usual rule
    db->Unlock();
    EXPECT_EQ(cursor.start, 40u);
}

} // namespace zel::test
