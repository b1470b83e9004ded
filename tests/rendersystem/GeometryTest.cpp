// Geometry on the null device: creation and its limits, locks of static and dynamic
// geometry, draws and the ranges they bind, shared streams and release.
#include <vector>

#include "platform/gfx/GfxBuffers.h"
#include "rendersystem/BuffersManager.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"

namespace zel::test {

using rend::BuffersManager;
using rend::Geometry;
using rend::VertexFormat;
using rend::VertexWriter;

namespace {

class GeometryTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        ASSERT_TRUE(StartNull());
        xc = VertexFormat::FromName("XC");
    }
    // Writes n vertices with x = first + i and n indices 0..n-1 (when m is not 0).
    static void Fill(Geometry* g, i32 n, u32 first, i32 m = 0)
    {
        VertexWriter* w = g->Lock(n, first, 0, m, 0);
        ASSERT_NE(w, nullptr);
        for (i32 i = 0; i < n; ++i) {
            w->WriteElement(rend::SLOT_POSITION, static_cast<float>(first + i), 0, 0);
            w->WriteElement(rend::SLOT_COLOR, 1, 1, 1, 1);
        }
        std::vector<u16> idx(m > 0 ? m : 0);
        for (size_t i = 0; i < idx.size(); ++i)
            idx[i] = static_cast<u16>(i);
        if (!idx.empty())
            w->AppendIndices(idx.data(), static_cast<u32>(idx.size()));
        g->Unlock();
    }
    u32 xc = 0;
};

} // namespace

TEST_F(GeometryTest, DrawsWithOrWithoutIndicesFromItsRanges)
{
    Geometry* strip = Geometry::Create(8, 0, rend::PRIM_LINE_STRIP, xc);
    ASSERT_NE(strip, nullptr);
    strip->AddRef();
    EXPECT_EQ(Geometry::GetCount(), 1u);
    EXPECT_FALSE(strip->IsValid());
    Fill(strip, 8, 0);
    EXPECT_TRUE(strip->IsValid());
    EXPECT_EQ(strip->GetVerticesInUse(), 8u);
    strip->Draw(rend::PRIM_OWN, 0, 0);
    EXPECT_EQ(null->CountCalls("DrawPrimitive(3, 0, 7)"), 1u); // line strip, 7 lines
    EXPECT_EQ(Device()->drawCount, 1u);

    // A second geometry of the layout lies behind the first in the shared buffer: its
    // draw passes the range start as base vertex and the index range start.
    Geometry* tris = Geometry::Create(6, 6, rend::PRIM_TRIANGLES, xc);
    ASSERT_NE(tris, nullptr);
    tris->AddRef();
    Fill(tris, 6, 0, 6);
    EXPECT_EQ(tris->GetIndicesInUse(), 6u);
    tris->Draw(rend::PRIM_OWN, 0, 0);
    EXPECT_EQ(null->CountCalls("DrawIndexedPrimitive(4, 8, 0, 6, 0, 2)"), 1u);
    tris->Draw(rend::PRIM_OWN, 3, 3);
    EXPECT_EQ(null->CountCalls("DrawIndexedPrimitive(4, 8, 0, 6, 3, 1)"), 1u);
    tris->Draw(7, 0, 0); // an unknown type draws points
    EXPECT_EQ(null->CountCalls("DrawIndexedPrimitive(1, 8, 0, 6, 0, 6)"), 1u);
    EXPECT_EQ(Device()->drawCount, 4u) << "every draw stays inside the bound buffers";

    // Nothing written: nothing drawn.
    Geometry* empty = Geometry::Create(4, 0, rend::PRIM_TRIANGLES, xc);
    empty->AddRef();
    empty->Draw(rend::PRIM_OWN, 0, 0);
    EXPECT_EQ(Device()->drawCount, 4u);

    strip->Release();
    tris->Release();
    empty->Release();
    EXPECT_EQ(Geometry::GetCount(), 0u);
    EXPECT_EQ(BuffersManager::Get()->GetRanges().GetUsedCount(), 0u);
}

TEST_F(GeometryTest, StaticRelocksKeepTheCountsInUse)
{
    Geometry* g = Geometry::Create(100, 0, rend::PRIM_POINTS, xc);
    g->AddRef();
    Fill(g, 100, 0);
    Fill(g, 10, 90);
    EXPECT_EQ(g->GetVerticesInUse(), 100u) << "a lock inside the counts leaves them";
    Geometry* fresh = Geometry::Create(100, 0, rend::PRIM_POINTS, xc);
    fresh->AddRef();
    Fill(fresh, 10, 90);
    EXPECT_EQ(fresh->GetVerticesInUse(), 100u) << "90 + 10 written";

    // A lock past the range would write into the neighbour's vertices: no memory.
    VertexWriter* w = g->Lock(20, 90, 0, 0, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetVertexBase(), nullptr);
    w->WriteElement(rend::SLOT_POSITION, 1, 2, 3);
    g->Unlock();
    // Out-of-range relock and overlapping locks.
    EXPECT_EQ(g->Lock(1, 0, 3, 0, 0), nullptr);
    ASSERT_NE(g->Lock(1, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(fresh->Lock(1, 0, 0, 0, 0), nullptr) << "one lock at a time";
    g->Release(); // the last reference of a locked geometry unlocks it
    EXPECT_NE(fresh->Lock(1, 0, 0, 0, 0), nullptr);
    fresh->Unlock();
    fresh->Release();
}

TEST_F(GeometryTest, DynamicGeometryAppendsAndDiscards)
{
    Geometry* g = Geometry::CreateDynamic(100, 0, rend::PRIM_POINTS, xc);
    g->AddRef();
    auto* buffer = BuffersManager::Get()->GetBufferOf(g->GetVertexRange(0));
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(buffer->IsDynamic());
    u32 starts[3] = {};
    for (int i = 0; i < 3; ++i) {
        Fill(g, 40, 7); // the first vertex is ignored: dynamic locks append
        starts[i] = BuffersManager::Get()->GetRange(g->GetVertexRange(0))->start;
    }
    EXPECT_EQ(starts[0], 0u);
    EXPECT_EQ(starts[1], 40u);
    EXPECT_EQ(starts[2], 0u);
    EXPECT_EQ(null->CountCalls("LockBuffer(0, 640, 0x2800)"), 2u);   // discard
    EXPECT_EQ(null->CountCalls("LockBuffer(640, 640, 0x1800)"), 1u); // no-overwrite
    EXPECT_EQ(g->GetVerticesInUse(), 40u);
    g->Draw(rend::PRIM_OWN, 0, 0);
    EXPECT_EQ(null->CountCalls("DrawPrimitive(1, 0, 40)"), 1u);
    g->Release();
}

TEST_F(GeometryTest, ManyDynamicGeometriesKeepTheirOwnBuffers)
{
    // More dynamic geometries than a byte can number: releasing one gives back its own
    // buffer and never another's.
    std::vector<Geometry*> all;
    for (int i = 0; i < 300; ++i) {
        Geometry* g = Geometry::CreateDynamic(4, 6, rend::PRIM_TRIANGLES, xc);
        ASSERT_NE(g, nullptr);
        g->AddRef();
        all.push_back(g);
    }
    rend::DynamicBuffer* late = BuffersManager::Get()->GetBufferOf(all[261]->GetVertexRange(0));
    all[5]->Release();
    all[5] = nullptr;
    EXPECT_EQ(BuffersManager::Get()->GetBufferOf(all[261]->GetVertexRange(0)), late);
    Fill(all[261], 4, 0, 6);
    EXPECT_EQ(all[261]->GetVerticesInUse(), 4u);
    // A new one takes the freed entry.
    Geometry* again = Geometry::CreateDynamic(4, 0, rend::PRIM_TRIANGLES, xc);
    again->AddRef();
    EXPECT_EQ(BuffersManager::Get()->GetBufferOf(again->GetVertexRange(0))->GetSlot(), 5u);
    again->Release();
    for (Geometry* g : all)
        if (g)
            g->Release();
    EXPECT_EQ(BuffersManager::Get()->GetRanges().GetUsedCount(), 0u);
}

TEST_F(GeometryTest, SharedAndAddedStreams)
{
    const u32 twoStreams = VertexFormat::FromName("0XC_1XT1");
    Geometry* owner = Geometry::Create(10, 0, rend::PRIM_TRIANGLES, twoStreams);
    ASSERT_NE(owner, nullptr);
    owner->AddRef();
    EXPECT_EQ(owner->GetRangeCount(), 2u);
    EXPECT_EQ(owner->GetStreamMap(1), 1u);
    VertexWriter* w = owner->Lock(3, 0, 1, 0, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetStride(), 20u) << "the layout of the stream range 1 feeds";
    owner->Unlock();

    Geometry* sharer = Geometry::Create(10, 0, rend::PRIM_TRIANGLES, xc);
    sharer->AddRef();
    const u32 index = sharer->ShareStream(owner, 1);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(sharer->GetSharedMask(), 2u);
    EXPECT_EQ(sharer->ShareStream(owner, 7), Geometry::NO_STREAM);
    const u16 shared = owner->GetVertexRange(1);
    sharer->Release();
    EXPECT_FALSE(BuffersManager::Get()->GetRange(shared)->free) << "the owner's range stays";

    for (u32 i = owner->GetRangeCount(); i < rend::MAX_GEOMETRY_RANGES; ++i)
        EXPECT_EQ(owner->AddStream(4, 2), i + 1);
    EXPECT_EQ(owner->AddStream(4, 2), rend::MAX_GEOMETRY_RANGES);
    owner->Release();
    EXPECT_EQ(BuffersManager::Get()->GetRanges().GetUsedCount(), 0u);
}

TEST_F(GeometryTest, CreationFailsCleanlyAtEveryLimit)
{
    EXPECT_EQ(Geometry::Create(4, 0, rend::PRIM_TRIANGLES, 31), nullptr) << "no such layout";
    // The extended table full: a new extended code has no descriptor.
    u32 made = 0;
    for (u32 a = 1; a < 31 && made < rend::MAX_EXTENDED_FORMATS; ++a)
        for (u32 b = 1; b < 31 && made < rend::MAX_EXTENDED_FORMATS; ++b, ++made)
            ASSERT_NE(VertexFormat::GetDesc(VertexFormat::Compose(a, b, 0, 0, 0)), nullptr);
    const u32 extra = VertexFormat::Compose(0, 0, 5, 0, 0);
    EXPECT_EQ(Geometry::Create(4, 0, rend::PRIM_TRIANGLES, extra), nullptr);
    EXPECT_NE(Geometry::Create(4, 0, rend::PRIM_TRIANGLES, VertexFormat::Compose(1, 1, 0, 0, 0)), nullptr)
        << "a code already in the table still works";
    // The geometry list full.
    while (Geometry::GetCount() < rend::MAX_GEOMETRIES)
        ASSERT_NE(Geometry::Create(1, 0, rend::PRIM_POINTS, xc), nullptr);
    EXPECT_EQ(Geometry::Create(1, 0, rend::PRIM_POINTS, xc), nullptr);
    // Shutdown reports and frees what is left.
    Geometry::ShutdownAll();
    EXPECT_EQ(Geometry::GetCount(), 0u);
}

} // namespace zel::test
