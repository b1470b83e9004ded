// Tracers: the speed cap, launches too short to see, the list of 32 reusable tracers and
// the unlisted ones beyond it, and no new entity or pool memory per launch once warm.
#include "game/weapons/Tracer.h"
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
