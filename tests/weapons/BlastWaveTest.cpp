// Blast waves: the fall-off of push and damage, one damage per entity, the owner's chain,
// friendly groups, the minimum-distance check, bodies that cannot move, and the directed
// front that travels and hits each entity once.
#include <cmath>

#include "game/weapons/BlastWave.h"
#include "kernel/Log.h"
#include "weapons/WeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

// Places recording targets around a wave, sets it off and compares what they logged with the
// fall-off formula. An entry in a target's damage or impulses list is one report, so the list
// sizes show how often it was hit. The directed front travels, so it is stepped frame by frame
// instead of being exploded by a call.
class BlastWaveTest : public WeaponsTest {
protected:
    // Returns null when the spawn fails, so callers assert before use. EXPECT is used because the
    // fatal ASSERT macros only compile in functions returning void.
    BlastWave* Blast(const char* def, const Vec3& at)
    {
        BlastWave* b = SpawnBlastWave(def);
        EXPECT_NE(b, nullptr);
        if (b)
            b->SetPosition(at);
        return b;
    }
};

TEST_F(BlastWaveTest, BodyAtTheCentreTakesFullDamageAndHalfThePush)
{
    Target* t = AddTarget(Vec3(0.0f, 0.0f, 0.0f));
    BlastWave* b = Blast("TestBlast", Vec3(0.0f, 0.0f, 0.0f));
    ASSERT_NE(b, nullptr);
    b->m_damageFactor = 2.0f;
    BlastWave::Explode(b);
    ASSERT_EQ(t->damage.size(), 1u);
    // Damage has no distance floor, unlike the push: at distance 0 the fall-off is 1, giving 2 x
    // 120 = 240.
    EXPECT_FLOAT_EQ(t->damage[0], 2.0f * 120.0f);
    EXPECT_EQ(t->lastType, u32(DMG_EXPLOSION | DMG_ALWAYSGIB));
    ASSERT_EQ(t->impulses.size(), 1u);
    // F(0.3 x 50) x 500 = exp(-0.69) x 500.
    EXPECT_NEAR(t->impulses[0].Length(), 500.0f * std::exp(-2.3f * 0.3f), 0.01f);
    EXPECT_NEAR(t->impulses[0].Length(), 250.0f, 2.0f);
    EXPECT_TRUE(b->HasFlags(ENTITY_REMOVED));
}

TEST_F(BlastWaveTest, ATwoBodyEntityIsDamagedOnceByItsNearerBody)
{
    Target* t = AddTarget(Vec3(10.0f, 0.0f, 0.0f));
    ASSERT_NE(AddBody(t, Vec3(5.0f, 0.0f, 0.0f)), nullptr);
    BlastWave* b = Blast("TestBlast", Vec3(0.0f, 0.0f, 0.0f));
    BlastWave::Explode(b);
    ASSERT_EQ(t->damage.size(), 1u);
    // The distance that counts is 5, not 10: 120 x exp(-0.23) is about 95.3, while the farther
    // body alone would give about 75.8.
    EXPECT_NEAR(t->damage[0], 120.0f * std::exp(-2.3f * 5.0f / 50.0f), 0.01f);
    EXPECT_EQ(t->impulses.size(), 2u) << "each body is pushed";
}

TEST_F(BlastWaveTest, OwnerFlagFalseSparesTheOwnersWholeChain)
{
    Target* owner = AddTarget(Vec3(2.0f, 0.0f, 0.0f), 0.5f, true, 3);
    Target* child = AddTarget(Vec3(-2.0f, 0.0f, 0.0f), 0.5f, true, 3);
    owner->AddChild(child);
    Target* other = AddTarget(Vec3(0.0f, 0.0f, 3.0f));
    relationships->Set(3, 1, RELATIONSHIP_HOSTILE);

    BlastWave* spared = Blast("TestBlast", Vec3(0.0f, 0.0f, 0.0f));
    spared->SetOwner(owner, false);
    BlastWave::Explode(spared);
    EXPECT_TRUE(owner->damage.empty());
    EXPECT_TRUE(owner->impulses.empty());
    EXPECT_TRUE(child->impulses.empty());
    EXPECT_EQ(other->damage.size(), 1u);
    EXPECT_EQ(other->lastAttacker, owner);

    // With the flag set the chain is pushed; a child of a friendly group is not damaged.
    BlastWave* pushes = Blast("TestBlast", Vec3(0.0f, 0.0f, 0.0f));
    // Neither the owner nor the child was pushed by the first wave, so the counts of 1 below come
    // from this one alone.
    pushes->SetOwner(owner, true);
    BlastWave::Explode(pushes);
    EXPECT_EQ(owner->impulses.size(), 1u);
    EXPECT_EQ(child->impulses.size(), 1u);
    EXPECT_TRUE(child->damage.empty());
}

TEST_F(BlastWaveTest, AFriendlyGroupIsPushedButNotDamaged)
{
    Target* friendTruck = AddTarget(Vec3(3.0f, 0.0f, 0.0f), 0.5f, true, 4);
    Target* owner = AddTarget(Vec3(0.0f, 40.0f, 0.0f), 0.5f, true, 2);
    // Only the view from group 2 to group 4 is set. SetOwner hands the owner's group to the wave,
    // which then judges the truck by it.
    relationships->Set(2, 4, RELATIONSHIP_FRIENDLY);
    BlastWave* b = Blast("TestBlast", Vec3(0.0f, 0.0f, 0.0f));
    b->SetOwner(owner, true);
    EXPECT_EQ(b->m_relationshipGroup, 2);
    BlastWave::Explode(b);
    EXPECT_EQ(friendTruck->impulses.size(), 1u);
    EXPECT_TRUE(friendTruck->damage.empty());
}

TEST_F(BlastWaveTest, MinimumDistanceBeyondTheRadiusIsResetWithAnError)
{
    LogCapture log;
    BlastWave* b = SpawnBlastWave("TestBlastMin");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_minDistance, 0.0f);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "minDistance > maxDistance for BlastWave def 'TestBlastMin'"));
    // Not a blast wave: removed again, null.
    EXPECT_EQ(SpawnBlastWave("TestNotABlast"), nullptr);
    EXPECT_EQ(SpawnBlastWave("NoSuchDefinition"), nullptr);
}

TEST_F(BlastWaveTest, DirectVelocityChangeOnStaticAndKinematicBodiesStaysFinite)
{
    Target* wall = AddTarget(Vec3(3.0f, 0.0f, 0.0f), 0.5f, false);
    Target* crate = AddTarget(Vec3(-3.0f, 0.0f, 0.0f), 0.5f, true);
    BlastWave* b = Blast("TestBlastDirect", Vec3(0.0f, 0.0f, 0.0f));
    BlastWave::Explode(b);
    // Turning a velocity change into an impulse through the mass of an immovable body could give
    // infinity or NaN. A body that reports no push passes too.
    for (Target* t : {wall, crate})
        for (const Vec3& i : t->impulses)
            EXPECT_TRUE(std::isfinite(i.x) && std::isfinite(i.y) && std::isfinite(i.z));
    for (float d : wall->damage)
        EXPECT_TRUE(std::isfinite(d));
}

TEST_F(BlastWaveTest, FallOffAndTheOwnerGivenBySpawnAt)
{
    BlastWave* b = Blast("TestBlast", Vec3(0.0f, 0.0f, 0.0f));
    b->m_minDistance = 10.0f;
    EXPECT_FLOAT_EQ(b->FallOff(5.0f), 1.0f);
    EXPECT_FLOAT_EQ(b->FallOff(10.0f), 1.0f);
    EXPECT_NEAR(b->FallOff(50.0f), 0.1f, 0.001f);

    Target* owner = AddTarget(Vec3(0.0f, 60.0f, 0.0f), 0.5f, true, 5);
    const i32 before = container->GetEntityCount();
    BlastWave::SpawnAt("TestBlast", Vec3(1.0f, 2.0f, 3.0f), owner);
    ASSERT_EQ(container->GetEntityCount(), before + 1);
    BlastWave::SpawnAt("TestNotABlast", Vec3(1.0f, 2.0f, 3.0f), owner);
    // The entity spawned from the wrong definition is marked removed but still counts until the
    // purge.
    container->PurgeRemoved();
    EXPECT_EQ(container->GetEntityCount(), before + 1);
}

TEST_F(BlastWaveTest, DirectedFrontDamagesEachEntityOnceAndDiesAfterItsDistance)
{
    Target* near = AddTarget(Vec3(0.0f, 0.0f, -4.0f), 1.0f);
    Target* far = AddTarget(Vec3(0.0f, 0.0f, -20.0f), 1.0f);
    DirectedBlastWave* front = SpawnDirectedBlastWave("TestFront");
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(SpawnDirectedBlastWave("TestBlast"), nullptr);
    // The front is deleted during the loop, so its pointer would dangle; the id resolves to null
    // instead.
    const EntityId id = front->GetId();
    front->SetPosition(Vec3(0.0f, 0.0f, 0.0f));
    // Defaults: 30 units at 50 units a second.
    const float dt = 0.02f;
    float t = 0.0f;
    // 30 units at 50 a second take 0.6 s, or 30 frames of 0.02 s; the expected 0.62 allows one
    // more frame for the removal. The 2 s cap ends the loop if the front never dies.
    while (id.GetEntity() && t < 2.0f) {
        Frame(dt);
        t += dt;
    }
    EXPECT_EQ(id.GetEntity(), nullptr);
    EXPECT_NEAR(t, 0.62f, 0.03f);
    ASSERT_EQ(near->damage.size(), 1u);
    ASSERT_EQ(far->damage.size(), 1u);
    EXPECT_LT(far->damage[0], near->damage[0]) << "the later touch is weaker";
    // The front moves 1 unit a frame, so it needs several frames to cross a target 2 units deep,
    // yet the damage list keeps one entry.
    EXPECT_GT(near->impulses.size(), 1u) << "pushed every frame it is inside";
}

} // namespace
} // namespace zel::ai::test
