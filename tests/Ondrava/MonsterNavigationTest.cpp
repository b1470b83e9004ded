// A monster's navigation on a Bullet floor: failing builds and their back-off, goals that
// move, the probe of the next metre, shortcuts in and out of view, face targets and the
// second build of a frame.
#include <cmath>

#include "game/Ondrava/Hull.h"
#include "game/Ondrava/WorldGraph.h"
#include "kernel/CVar.h"
#include "script/ScriptServer.h"
#include "Ondrava/OndravaTestUtil.h"

namespace zel::ai::test {
namespace {

class MonsterNavigationTest : public OndravaTest {
protected:
    static void SetUpTestSuite()
    {
        OndravaTest::SetUpTestSuite();
        ASSERT_TRUE(ScriptServer::Get()->RunString("Def.TestNavTarget = { class = 'BaseEntity' }", "navdefs"));
        EntityDefs::Get()->LoadDefsTable();
    }
    void SetUp() override
    {
        OndravaTest::SetUp();
        Floor();
        WorldGraph::Get().Clear();
        monster = SpawnMonster("TestMonster", Vec3(0.0f, 0.0f, 0.0f));
        ASSERT_NE(monster, nullptr);
        ASSERT_TRUE(monster->CreatePhysics());
    }
    void TearDown() override
    {
        WorldGraph::Get().Clear();
        OndravaTest::TearDown();
    }
    // One full think's navigation update in a frame of its own, at the time.
    void UpdateAt(float time)
    {
        EntityContainer::s_time = time;
        ++EntityContainer::s_updateStamp;
        monster->m_nav.Update();
    }
    BaseEntity* Target(const Vec3& at)
    {
        BaseEntity* e = container->SpawnEntity("TestNavTarget", nullptr);
        if (e)
            e->SetPositionDirection(at, Vec3(0.0f, 0.0f, -1.0f));
        return e;
    }
    // A straight route of points 1 m apart along -z up to 20 m, the goal at its end.
    void StraightRoute()
    {
        NavGoal g;
        g.kind = NAV_GOAL_POSITION;
        g.position = Vec3(0.0f, 0.0f, -20.0f);
        monster->m_nav.SetGoal(g, NAV_GOAL_BUILD_LATER);
        Route& r = monster->m_nav.GetRoute();
        r.Clear();
        r.Append(Vec3(0.0f, 0.0f, -20.0f), -1, 0.0f, ROUTE_GOAL);
        for (int i = 19; i >= 1; --i)
            r.Append(Vec3(0.0f, 0.0f, -float(i)), -1, 20.0f - float(i), 0);
        monster->ClearAIFlags(AIF_ROUTE_REBUILD);
    }
    BaseMonster* monster = nullptr;
};

TEST_F(MonsterNavigationTest, AGoalBehindAClosedDoorIsRetriedThenGivenUp)
{
    // A closed room round the goal.
    Box(Vec3(0.0f, 1.5f, -4.0f), Vec3(3.0f, 1.5f, 0.2f), false, 1);
    Box(Vec3(0.0f, 1.5f, -9.0f), Vec3(3.0f, 1.5f, 0.2f), false, 1);
    Box(Vec3(-3.0f, 1.5f, -6.5f), Vec3(0.2f, 1.5f, 2.7f), false, 1);
    Box(Vec3(3.0f, 1.5f, -6.5f), Vec3(0.2f, 1.5f, 2.7f), false, 1);
    NavGoal g;
    g.kind = NAV_GOAL_POSITION;
    g.position = Vec3(0.0f, 0.0f, -6.5f);
    EntityContainer::s_time = 0.0f;
    monster->m_nav.SetGoal(g, 0);
    EXPECT_EQ(monster->m_nav.GetBuildCount(), 1u);
    EXPECT_TRUE(monster->HasAIFlags(AIF_ROUTE_REBUILD));
    EXPECT_FALSE(monster->HasAIFlags(AIF_ROUTE_FAILED));
    EXPECT_NE(monster->m_memory & NAV_MEMORY_BUILD_BACKOFF, 0);
    std::vector<int> buildTimes;
    float failedAt = -1.0f;
    for (int tick = 1; tick <= 30 && failedAt < 0.0f; ++tick) {
        const u32 before = monster->m_nav.GetBuildCount();
        UpdateAt(float(tick) * 0.1f);
        if (monster->m_nav.GetBuildCount() > before)
            buildTimes.push_back(tick);
        if (monster->HasAIFlags(AIF_ROUTE_FAILED))
            failedAt = float(tick) * 0.1f;
    }
    EXPECT_EQ(buildTimes, (std::vector<int>{4, 8, 12, 16, 20}));
    EXPECT_NEAR(failedAt, 2.1f, 1e-4f);
    // Given up: the navigation does nothing more until a new goal.
    const u32 builds = monster->m_nav.GetBuildCount();
    UpdateAt(3.0f);
    EXPECT_EQ(monster->m_nav.GetBuildCount(), builds);
    // With "stop when the build fails" the goal fails at once.
    monster->m_nav.SetGoal(g, NAV_GOAL_STOP_ON_FAIL);
    EXPECT_TRUE(monster->HasAIFlags(AIF_ROUTE_FAILED));
}

TEST_F(MonsterNavigationTest, AnEntityGoalIsReplannedOnlyWhenItLeavesTheRoutesEnd)
{
    BaseEntity* target = Target(Vec3(0.0f, 0.0f, -6.0f));
    ASSERT_NE(target, nullptr);
    NavGoal g;
    g.kind = NAV_GOAL_ENTITY;
    g.entity = target->GetId();
    monster->m_nav.SetGoal(g, 0);
    ASSERT_FALSE(monster->HasAIFlags(AIF_ROUTE_REBUILD | AIF_ROUTE_FAILED));
    EXPECT_NEAR(monster->m_nav.GetGoal().arriveDistance, 0.8f, 1e-6f); // 2 x the hull radius
    EXPECT_NEAR(monster->m_nav.GetGoal().pointRadius, 0.4f, 1e-6f);
    EXPECT_EQ(monster->m_nav.GetGoal().moveActivity, i32(activity::FromName("RUN")));
    const u32 builds = monster->m_nav.GetBuildCount();
    // Within arriveDistance of the route's end: the route stands.
    target->SetPositionDirection(Vec3(0.5f, 0.0f, -6.3f), Vec3(0.0f, 0.0f, -1.0f));
    UpdateAt(0.1f);
    EXPECT_EQ(monster->m_nav.GetBuildCount(), builds);
    // Farther: planned anew to where it is.
    target->SetPositionDirection(Vec3(2.0f, 0.0f, -7.0f), Vec3(0.0f, 0.0f, -1.0f));
    UpdateAt(0.2f);
    EXPECT_EQ(monster->m_nav.GetBuildCount(), builds + 1);
    EXPECT_NEAR(monster->m_nav.GetRoute().points[0].position.x, 2.0f, 1e-3f);
    // Once the monster is that close to it, every full think plans again.
    monster->SetPositionDirection(Vec3(2.0f, 0.0f, -6.5f), Vec3(0.0f, 0.0f, -1.0f));
    UpdateAt(0.3f);
    UpdateAt(0.4f);
    EXPECT_EQ(monster->m_nav.GetBuildCount(), builds + 3);
}

TEST_F(MonsterNavigationTest, TheEnemyBlockingTheNextMetreIsTheGoalReached)
{
    BaseMonster* rival = SpawnMonster("TestRival", Vec3(0.0f, 0.0f, -1.3f), nullptr, Vec3(0.0f, 0.0f, 1.0f));
    ASSERT_NE(rival, nullptr);
    monster->m_enemy = rival->GetId();
    monster->m_enemyLastKnownPos = Vec3(0.0f, 0.0f, -3.0f);
    NavGoal g;
    g.kind = NAV_GOAL_ENEMY;
    monster->m_nav.SetGoal(g, 0); // built while the rival has no body yet
    ASSERT_FALSE(monster->HasAIFlags(AIF_ROUTE_REBUILD | AIF_ROUTE_FAILED));
    ASSERT_EQ(monster->m_nav.GetRoute().count, 1u);
    ASSERT_TRUE(rival->CreatePhysics());
    monster->m_moverBoneVel = Vec3(0.0f, 0.0f, -4.0f); // running: the probe looks 1 m ahead
    UpdateAt(0.1f);
    EXPECT_TRUE(monster->HasAIFlags(AIF_GOAL_REACHED));
    EXPECT_EQ(monster->m_nav.GetRoute().count, 1u); // no detour round it
}

TEST_F(MonsterNavigationTest, AnEnemyWiderThanTheArriveDistanceIsPlannedOnceWhileItStands)
{
    // A large-hulled rival stops the route at its body, farther from its origin than the
    // monster's arrive distance.
    BaseMonster* rival = SpawnMonster("TestRival", Vec3(0.0f, 0.0f, -6.0f), nullptr, Vec3(0.0f, 0.0f, 1.0f));
    ASSERT_NE(rival, nullptr);
    rival->m_hullType = LARGE_HULL;
    ASSERT_TRUE(rival->CreatePhysics());
    monster->m_enemy = rival->GetId();
    monster->m_enemyLastKnownPos = rival->GetPosition();
    LogCapture log;
    // The state's goal and the think's navigation update in one frame.
    UpdateAt(0.0f);
    NavGoal g;
    g.kind = NAV_GOAL_ENEMY;
    monster->m_nav.SetGoal(g, 0);
    ASSERT_FALSE(monster->HasAIFlags(AIF_ROUTE_REBUILD | AIF_ROUTE_FAILED));
    ASSERT_EQ(monster->m_nav.GetRoute().count, 1u);
    const Vec3 end = monster->m_nav.GetRoute().points[0].position;
    ASSERT_GT(std::hypot(end.x, end.z + 6.0f), monster->m_nav.GetGoal().arriveDistance);
    monster->m_nav.Update();
    EXPECT_EQ(monster->m_nav.GetBuildCount(), 1u);
    for (int tick = 1; tick <= 10; ++tick)
        UpdateAt(float(tick) * 0.1f);
    EXPECT_EQ(monster->m_nav.GetBuildCount(), 1u);
    EXPECT_FALSE(log.Contains(LOG_ERROR, "Second path build in frame"));
    // Seen 3 m to the side: planned anew.
    monster->m_enemyLastKnownPos = Vec3(3.0f, 0.0f, -6.0f);
    UpdateAt(1.1f);
    EXPECT_EQ(monster->m_nav.GetBuildCount(), 2u);
}

TEST_F(MonsterNavigationTest, ShortcutsReachFartherInViewAndNoneWhenSwitchedOff)
{
    CVar* simplify = CVar::Find("ai_usePathSimplify");
    ASSERT_NE(simplify, nullptr);
    simplify->SetInt(0);
    StraightRoute();
    UpdateAt(0.1f);
    EXPECT_EQ(monster->m_nav.GetRoute().count, 20u); // every point stays to be walked
    simplify->SetInt(1);
    struct Case {
        bool inView;
        float nextAt;
    };
    for (const Case c : {Case{true, 6.0f}, Case{false, 5.0f}}) {
        StraightRoute();
        monster->SetAIFlag(AIF_NEAR_CAMERA, c.inView);
        monster->m_nextSimplifyTime = 0.0f;
        UpdateAt(1.0f);
        const Route& r = monster->m_nav.GetRoute();
        ASSERT_GT(r.count, 0u);
        EXPECT_NEAR(-r.Back().position.z, c.nextAt, 1e-3f) << c.inView;
        EXPECT_NEAR(monster->m_nextSimplifyTime, c.inView ? 1.5f : 2.0f, 1e-4f);
    }
}

TEST_F(MonsterNavigationTest, AFifthFaceTargetOverwritesTheFourth)
{
    BaseEntity* targets[5];
    for (int i = 0; i < 5; ++i) {
        targets[i] = Target(Vec3(float(i), 0.0f, -5.0f));
        ASSERT_NE(targets[i], nullptr);
        monster->m_nav.AddFaceEntity(targets[i], 0.5f, 1.0f);
    }
    ASSERT_EQ(monster->m_nav.GetFaceTargetCount(), 4u);
    EXPECT_EQ(monster->m_nav.GetFaceTarget(2).entity.value, targets[2]->GetId().value);
    EXPECT_EQ(monster->m_nav.GetFaceTarget(3).entity.value, targets[4]->GetId().value);
    // The same entity again replaces its own entry.
    monster->m_nav.AddFaceEntity(targets[0], 0.9f, 1.0f);
    EXPECT_EQ(monster->m_nav.GetFaceTargetCount(), 4u);
    EXPECT_EQ(monster->m_nav.GetFaceTarget(3).entity.value, targets[0]->GetId().value);
    EXPECT_FLOAT_EQ(monster->m_nav.GetFaceTarget(3).weight, 0.9f);
}

TEST_F(MonsterNavigationTest, ASecondBuildInOneFrameLogsItsError)
{
    NavGoal g;
    g.kind = NAV_GOAL_POSITION;
    g.position = Vec3(0.0f, 0.0f, -5.0f);
    monster->m_nav.SetGoal(g, NAV_GOAL_BUILD_LATER);
    LogCapture log;
    EXPECT_TRUE(monster->m_nav.BuildPath());
    EXPECT_FALSE(log.Contains(LOG_ERROR, "Second path build in frame"));
    EXPECT_TRUE(monster->m_nav.BuildPath()); // the build still runs
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Second path build in frame (state '"));
    EXPECT_EQ(monster->m_nav.GetBuildCount(), 2u);
}

// A state that sets a goal plans its route at once; the think's update in the same frame
// does not plan it again, even next to a goal that would be planned anew on later thinks.
TEST_F(MonsterNavigationTest, AGoalSetInAFrameIsNotPlannedTwiceInIt)
{
    for (const float distance : {0.3f, 6.0f}) {
        SCOPED_TRACE(distance);
        BaseEntity* target = Target(Vec3(0.0f, 0.0f, -distance));
        ASSERT_NE(target, nullptr);
        ++EntityContainer::s_updateStamp;
        NavGoal g;
        g.kind = NAV_GOAL_ENTITY;
        g.entity = target->GetId();
        LogCapture log;
        const u32 before = monster->m_nav.GetBuildCount();
        monster->m_nav.SetGoal(g, 0);
        target->SetPositionDirection(Vec3(2.0f, 0.0f, -distance), Vec3(0.0f, 0.0f, -1.0f)); // moved since
        monster->m_nav.Update();
        EXPECT_EQ(monster->m_nav.GetBuildCount(), before + 1);
        EXPECT_FALSE(log.Contains(LOG_ERROR, "Second path build in frame"));
        UpdateAt(EntityContainer::s_time + 0.1f); // the next think follows the move
        EXPECT_EQ(monster->m_nav.GetBuildCount(), before + 2);
        target->Remove();
    }
}

TEST_F(MonsterNavigationTest, GoalKindNames)
{
    const char* names[] = {"none", "entity", "enemy", "position", "unknown"};
    for (i32 k = 0; k < 5; ++k)
        EXPECT_STREQ(MonsterNavigation::GetGoalKindName(k), names[k]);
    EXPECT_STREQ(MonsterNavigation::GetGoalKindName(-1), "unknown");
}

} // namespace
} // namespace zel::ai::test
