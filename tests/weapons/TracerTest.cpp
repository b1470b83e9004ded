// Tracers: the speed cap, launches too short to see, the flight (straight, unturned, off
// the update pass while idle), the list of 32 reusable tracers and the unlisted ones
// beyond it, no new entity or pool memory per launch once warm, and no heap allocation
// once the list is full and fewer than 32 are in flight.
#include <algorithm>
#include <vector>

#include "game/weapons/Tracer.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "weapons/WeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

class TracerTest : public WeaponsTest {
protected:
    void SetUp() override
    {
        WeaponsTest::SetUp();
        Tracer::ClearList();
    }
    void TearDown() override
    {
        Tracer::ClearList();
        WeaponsTest::TearDown();
    }
};

TEST_F(TracerTest, SpeedIsCappedAndShortOrStillFlightsAreDropped)
{
    EntityContainer::s_frameTime = 0.01f;
    Tracer* fast = Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 1000.0f, 100.0f);
    ASSERT_NE(fast, nullptr);
    EXPECT_FLOAT_EQ(fast->m_speed, 400.0f);
    // Launched one model length ahead, then moved one frame.
    const Vec3* box = fast->GetBoundingBox();
    const float h = box[1].z - box[0].z;
    EXPECT_NEAR(fast->GetPosition().z, -h - 4.0f, 1e-3f);

    // Length 10 at 400: 0.025 s of flight.
    EntityContainer::s_frameTime = 0.02f;
    EXPECT_EQ(Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 400.0f, 10.0f), nullptr);
    EntityContainer::s_frameTime = 0.01f;
    EXPECT_NE(Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 400.0f, 10.0f), nullptr);
    // A tracer that does not move would never end.
    EXPECT_EQ(Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 0.0f, 10.0f), nullptr);
    EXPECT_EQ(Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), -5.0f, 10.0f), nullptr);
}

TEST_F(TracerTest, AFlightGoesStraightUnturnedAndAnIdleTracerLeavesTheUpdatePass)
{
    const float dt = 0.01f;
    EntityContainer::s_frameTime = dt;
    const Vec3 dir = Vec3(3.0f, -1.0f, -2.0f).GetNormalized();
    // 60 m at 400 m/s: 0.15 s of flight, so several frames in the air.
    Tracer* t = Tracer::Launch(Vec3(5, 2, 1), dir, 400.0f, 60.0f);
    ASSERT_NE(t, nullptr);
    const Matrix4 launched = t->GetWorldMatrix();
    EXPECT_NEAR((-launched.GetRow(2) - dir).Length(), 0.0f, 1e-5f) << "it looks along the shot";
    EXPECT_NE(t->m_updateId, ENTITY_ID_NONE);
    // Its launch made the launch frame's flight, for the pass of the stamp it holds.
    Frame(dt);
    Vec3 at = t->GetPosition();
    int flown = 0;
    for (; flown < 40 && !t->HasFlags(ENTITY_HIDDEN); ++flown) {
        Frame(dt);
        if (t->HasFlags(ENTITY_HIDDEN))
            break;
        const Matrix4& m = t->GetWorldMatrix();
        EXPECT_NEAR((m.GetTranslation() - (at + dir * 4.0f)).Length(), 0.0f, 1e-3f) << "frame " << flown;
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(m.GetRow(r), launched.GetRow(r)) << "it never turns";
        at = m.GetTranslation();
    }
    EXPECT_GT(flown, 2);
    ASSERT_TRUE(t->HasFlags(ENTITY_HIDDEN));
    EXPECT_EQ(t->m_updateId, ENTITY_ID_NONE) << "idle, off the update pass";
    EXPECT_TRUE(t->HasFlags(ENTITY_UPDATING));

    // Launched again: back on the pass, and it flies from its new muzzle.
    ASSERT_EQ(Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 400.0f, 60.0f), t);
    EXPECT_NE(t->m_updateId, ENTITY_ID_NONE);
    Frame(dt);
    const float z = t->GetPosition().z;
    Frame(dt);
    EXPECT_NEAR(t->GetPosition().z, z - 4.0f, 1e-3f);
    EXPECT_NEAR(t->GetPosition().x, 0.0f, 1e-5f);
}

TEST_F(TracerTest, ATracerCarryingAChildTakesItAlong)
{
    const float dt = 0.01f;
    EntityContainer::s_frameTime = dt;
    Tracer* t = Tracer::Launch(Vec3(0, 1, 0), Vec3(1, 0, 0), 400.0f, 100.0f);
    ASSERT_NE(t, nullptr);
    BaseEntity* child = Spawn("TestNotABlast");
    ASSERT_NE(child, nullptr);
    BaseEntity::BindChildToBone(t, child, 0);
    for (int f = 0; f < 3; ++f) {
        Frame(dt);
        EXPECT_NEAR((child->GetPosition() - t->GetPosition()).Length(), 0.0f, 1e-5f) << "frame " << f;
    }
    EXPECT_GT(child->GetPosition().x, 12.0f);
}

TEST_F(TracerTest, TheThirtyThirdBusyTracerIsUnlistedAndRemovedAtItsEnd)
{
    const float dt = 0.01f;
    EntityContainer::s_frameTime = dt;
    for (int i = 0; i < 32; ++i)
        ASSERT_NE(Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 400.0f, 200.0f), nullptr);
    EXPECT_EQ(Tracer::GetListCount(), 32u);
    Tracer* extra = Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 400.0f, 20.0f);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(Tracer::GetListCount(), 32u);
    for (u32 i = 0; i < 32; ++i)
        EXPECT_NE(Tracer::GetListed(i), extra->GetId());
    const EntityId extraId = extra->GetId();
    for (int i = 0; i < 10 && extraId.GetEntity(); ++i)
        Frame(dt);
    EXPECT_EQ(extraId.GetEntity(), nullptr) << "removed when its flight ended";
    // The listed ones end hidden and are reused.
    for (int i = 0; i < 60; ++i)
        Frame(dt);
    BaseEntity* first = Tracer::GetListed(0).GetEntity();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->HasFlags(ENTITY_HIDDEN));
    EXPECT_EQ(Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 400.0f, 20.0f), first);
    EXPECT_FALSE(first->HasFlags(ENTITY_HIDDEN));
}

TEST_F(TracerTest, ALaunchTakesAnIdleListedTracerAndNeverOneInFlight)
{
    const float dt = 0.01f;
    EntityContainer::s_frameTime = dt;
    // Long and short flights in turn; the short ones end, the long ones fly on.
    std::vector<Tracer*> flying, ended;
    for (int i = 0; i < 8; ++i) {
        Tracer* t = Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 400.0f, i % 2 ? 20.0f : 390.0f);
        ASSERT_NE(t, nullptr);
        (i % 2 ? ended : flying).push_back(t);
    }
    for (int f = 0; f < 10; ++f)
        Frame(dt);
    for (Tracer* t : flying)
        ASSERT_FALSE(t->HasFlags(ENTITY_HIDDEN));
    for (Tracer* t : ended)
        ASSERT_TRUE(t->HasFlags(ENTITY_HIDDEN));
    // Four launches reuse the four idle ones, whatever order they are met in; the fifth
    // finds none idle and the list grows.
    std::vector<Tracer*> taken;
    for (int i = 0; i < 4; ++i)
        taken.push_back(Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 400.0f, 390.0f));
    std::sort(taken.begin(), taken.end());
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(taken, ended);
    EXPECT_EQ(Tracer::GetListCount(), 8u);
    Tracer* fifth = Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 400.0f, 390.0f);
    EXPECT_EQ(std::count(flying.begin(), flying.end(), fifth), 0);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), fifth), 0);
    EXPECT_EQ(Tracer::GetListCount(), 9u);
}

TEST_F(TracerTest, NoNewEntityOrPoolMemoryPerLaunchOnceWarm)
{
    const float dt = 0.01f;
    EntityContainer::s_frameTime = dt;
    // Warm up: eight in flight at a time.
    for (int f = 0; f < 40; ++f) {
        for (int i = 0; i < 8; ++i)
            Tracer::Launch(Vec3(0, 1, 0), Vec3(1, 0, 0), 400.0f, 20.0f);
        Frame(dt);
    }
    const i32 entities = container->GetEntityCount();
    const u32 chunks = Tracer::GetPoolChunkCount();
    const u32 live = Tracer::GetPoolLiveCount();
    for (int f = 0; f < 200; ++f) {
        for (int i = 0; i < 8; ++i)
            ASSERT_NE(Tracer::Launch(Vec3(0, 1, 0), Vec3(1, 0, 0), 400.0f, 20.0f), nullptr);
        Frame(dt);
    }
    EXPECT_EQ(container->GetEntityCount(), entities);
    EXPECT_EQ(Tracer::GetPoolChunkCount(), chunks);
    EXPECT_EQ(Tracer::GetPoolLiveCount(), live);
}

// The list grows only while every listed tracer is busy, by one spawned entity, and an
// unlisted tracer beyond 32 in flight is spawned too: those are the only launches that
// reach the heap. Once the list is full, streams of long and short flights that never
// keep all 32 busy reuse them without a single heap allocation.
TEST_F(TracerTest, AFullListLaunchesWithoutTheHeapUntilAllThirtyTwoAreBusy)
{
    MemoryManager* heap = Kernel::Get()->GetGlobalHeap();
    ASSERT_NE(heap, nullptr);
    const float dt = 0.01f;
    EntityContainer::s_frameTime = dt;
    for (int i = 0; i < 32; ++i)
        ASSERT_NE(Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 400.0f, 200.0f), nullptr);
    ASSERT_EQ(Tracer::GetListCount(), 32u);
    // The 33rd in flight is a new entity: the count below can see a spawn.
    const u64 beforeExtra = heap->GetStats().allocations;
    ASSERT_NE(Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 400.0f, 20.0f), nullptr);
    EXPECT_GT(heap->GetStats().allocations, beforeExtra);
    for (int f = 0; f < 60; ++f)
        Frame(dt);
    for (u32 i = 0; i < 32; ++i)
        ASSERT_TRUE(Tracer::GetListed(i).GetEntity()->HasFlags(ENTITY_HIDDEN));

    // Bursts of misses (long flights) among hits close by: up to about 28 in flight.
    const u64 before = heap->GetStats().allocations;
    const i32 entities = container->GetEntityCount();
    for (int f = 0; f < 300; ++f) {
        for (int k = 0; k < 4; ++k) {
            const bool miss = (f / 20) % 3 == 0 && k == 0 && f % 2 == 0;
            ASSERT_NE(Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 400.0f, miss ? 100.0f : 20.0f), nullptr);
        }
        Frame(dt);
    }
    EXPECT_EQ(Tracer::GetListCount(), 32u);
    EXPECT_EQ(container->GetEntityCount(), entities);
    EXPECT_EQ(heap->GetStats().allocations, before);
}

TEST_F(TracerTest, StaleHandlesAreReplacedAndANamedDefinitionMustBeATracer)
{
    EntityContainer::s_frameTime = 0.01f;
    Tracer* t = Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 400.0f, 50.0f);
    ASSERT_NE(t, nullptr);
    const EntityId old = t->GetId();
    t->Remove();
    container->PurgeRemoved();
    Tracer* again = Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 400.0f, 50.0f);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Tracer::GetListCount(), 1u);
    EXPECT_NE(Tracer::GetListed(0), old);
    EXPECT_EQ(Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 400.0f, 50.0f, "TestNotABlast"), nullptr);
    Tracer* named = Tracer::Launch(Vec3(0, 1, 0), Vec3(0, 0, -1), 400.0f, 50.0f, "Tracer");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(Tracer::GetListCount(), 1u) << "a named tracer is not listed";
}

} // namespace
} // namespace zel::ai::test
