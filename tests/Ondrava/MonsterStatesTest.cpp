// The monster states from flag fixtures: each case sets the senses' bits (and an enemy)
// and runs the state thread once.
#include <cmath>

#include "engine/RenderModel.h"
#include "Ondrava/OndravaTestUtil.h"

namespace zel::ai::test {
namespace {

class MonsterStatesTest : public OndravaTest {
protected:
    void SetUp() override
    {
        OndravaTest::SetUp();
        monster = SpawnMonster("TestMonster", Vec3(), "grunt");
        enemy = SpawnMonster("TestRival", Vec3(0.0f, 0.0f, -8.0f), "rival");
        ASSERT_NE(monster, nullptr);
        ASSERT_NE(enemy, nullptr);
    }
    // The monster in a state with the flags and (optionally) the enemy; one run.
    const char* RunFrom(const char* state, u32 flags, bool withEnemy)
    {
        monster->aiFlags = flags;
        monster->m_enemy = withEnemy ? enemy->GetId() : EntityId();
        monster->m_thread.ChangeState(state, 0.0f, 0.0f);
        monster->m_thread.Run();
        return StateOf(monster);
    }
    BaseMonster* monster = nullptr;
    BaseMonster* enemy = nullptr;
};

TEST_F(MonsterStatesTest, FlagFixtures)
{
    struct Case {
        const char* from;
        u32 flags;
        bool enemy;
        const char* to;
    } cases[] = {
        {"Idle", AIF_ENEMY_ENGAGED | AIF_ENEMY_HIDDEN | AIF_ENEMY_LOST_NEAR, true, "Combat"},
        {"Idle", AIF_HEARD_SOUND, false, "Investigate"},
        {"Idle", 0, false, "Idle"},
        // Attack runs at once and hands back to Combat with a delay of 1 s (below).
        {"Combat", AIF_ENEMY_ENGAGED | AIF_ENEMY_IN_ATTACK_RANGE | AIF_ENEMY_IN_FRONT | AIF_ENEMY_VISIBLE, true,
         "Combat"},
        {"Combat", AIF_ENEMY_ENGAGED | AIF_ENEMY_HIDDEN, true, "Seek"},
        {"Combat", AIF_ENEMY_KNOWN, true, "Roam"},
        {"Combat", 0, false, "Idle"},
        {"Combat", AIF_ENEMY_ENGAGED | AIF_ENEMY_VISIBLE, true, "Approaching"},
        {"Combat", AIF_ENEMY_ENGAGED | AIF_ENEMY_IN_FLEE_RANGE | AIF_ENEMY_VISIBLE, true, "Flee"},
        {"Sideways", 0, false, "Idle"},
    };
    for (const Case& c : cases) {
        monster->m_enemyLastKnownPos = Vec3(0.0f, 0.0f, -8.0f);
        EXPECT_STREQ(RunFrom(c.from, c.flags, c.enemy), c.to) << c.from << " " << std::hex << c.flags;
    }
}

// A clawed monster passes through Sideways after every blow: its warning does not fill
// the log.
TEST_F(MonsterStatesTest, SidewaysWarnsAtMostOnceARun)
{
    LogCapture log;
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(RunFrom("Sideways", AIF_ENEMY_ENGAGED | AIF_ENEMY_VISIBLE, true), "Approaching");
    int told = 0;
    for (const LogCapture::Line& line : log.Lines())
        told += line.text.find("StateSideways") != std::string::npos ? 1 : 0;
    EXPECT_LE(told, 1);
}

TEST_F(MonsterStatesTest, AttackWaitsOneSecondThenCombatRuns)
{
    const u32 flags = AIF_ENEMY_ENGAGED | AIF_ENEMY_IN_ATTACK_RANGE | AIF_ENEMY_IN_FRONT | AIF_ENEMY_VISIBLE;
    // Attack ran in the same step and left Combat waiting for 1 s.
    EXPECT_STREQ(RunFrom("Combat", flags, true), "Combat");
    ASSERT_NE(monster->m_thread.GetActive(0), nullptr);
    EXPECT_FLOAT_EQ(monster->m_thread.GetActive(0)->delay, 1.0f);
    monster->m_thread.Run();
    monster->aiFlags = AIF_ENEMY_ENGAGED | AIF_ENEMY_VISIBLE; // out of range now
    for (int i = 0; i < int(0.9f / OND_DT); ++i) {
        EntityContainer::s_time += OND_DT;
        monster->m_thread.Run();
    }
    EXPECT_STREQ(StateOf(monster), "Combat");
    for (int i = 0; i < int(0.2f / OND_DT); ++i) {
        EntityContainer::s_time += OND_DT;
        monster->m_thread.Run();
    }
    EXPECT_STREQ(StateOf(monster), "Approaching");
}

TEST_F(MonsterStatesTest, AHeardSoundNearTheLastKnownPositionIsDropped)
{
    monster->m_enemyLastKnownPos = Vec3(1.5f, 0.0f, 0.0f);
    EXPECT_STREQ(RunFrom("Combat", AIF_HEARD_SOUND, false), "Combat");
    EXPECT_FALSE(monster->HasAIFlags(AIF_HEARD_SOUND));
    monster->m_thread.Run();
    EXPECT_STREQ(StateOf(monster), "Idle");
    // Farther away it is investigated: the monster plans a walk there and keeps at it.
    monster->m_enemyLastKnownPos = Vec3(3.0f, 0.0f, 0.0f);
    monster->m_heardSound.position = Vec3(3.0f, 0.0f, 0.0f);
    EXPECT_STREQ(RunFrom("Combat", AIF_HEARD_SOUND, false), "Investigate");
    monster->m_thread.Run();
    EXPECT_STREQ(StateOf(monster), "Investigate");
    EXPECT_FALSE(monster->HasAIFlags(AIF_ROUTE_FAILED));
    EXPECT_EQ(monster->m_nav.GetGoal().kind, NAV_GOAL_POSITION);
}

TEST_F(MonsterStatesTest, ApproachingTurnsOnTheSpotTowardsAnEnemyBehind)
{
    // 120 degrees to the left-behind, inside attack range.
    const float a = 120.0f * 3.14159265f / 180.0f;
    monster->m_enemyLastKnownPos = Vec3(-std::sin(a) * 6.0f, 0.0f, -std::cos(a) * 6.0f);
    const u32 flags = AIF_ENEMY_ENGAGED | AIF_ENEMY_VISIBLE | AIF_ENEMY_IN_ATTACK_RANGE;
    EXPECT_STREQ(RunFrom("Approaching", flags, true), "Approaching");
    ASSERT_NE(monster->m_thread.GetActive(0), nullptr);
    EXPECT_EQ(monster->m_thread.GetActive(0)->stage, 1);
    // Without back turns in the model the side turn is chosen: ROT_RIGHT for a point on
    // the -x side, ROT_LEFT for one on the +x side.
    EXPECT_EQ(monster->ChooseTurnActivity(monster->m_enemyLastKnownPos), i32(activity::FromName("ROT_RIGHT")));
    monster->m_enemyLastKnownPos = Vec3(std::sin(a) * 6.0f, 0.0f, -std::cos(a) * 6.0f);
    EXPECT_EQ(monster->ChooseTurnActivity(monster->m_enemyLastKnownPos), i32(activity::FromName("ROT_LEFT")));
    // Turning by the turn speed brings the enemy in front; Approaching then hands back.
    const float target = monster->GetYaw() - monster->YawTo(monster->m_enemyLastKnownPos);
    for (int i = 0; i < 60; ++i)
        monster->TurnTowards(target);
    EXPECT_NEAR(monster->GetYaw(), target, 0.01f) << EntityContainer::s_frameTime;
    EXPECT_NEAR(monster->YawTo(monster->m_enemyLastKnownPos), 0.0f, 0.01f);
    monster->aiFlags |= AIF_ENEMY_IN_FRONT;
    monster->m_thread.Run();
    // Combat took over and went on to Attack, which waits 1 s in Combat.
    EXPECT_STREQ(StateOf(monster), "Combat");
    EXPECT_FLOAT_EQ(monster->m_thread.GetActive(0)->delay, 1.0f);
}

TEST_F(MonsterStatesTest, ThreatWithoutAggressiveIdleLogsAndFightsOn)
{
    LogCapture log;
    EXPECT_STREQ(RunFrom("Threat", AIF_ENEMY_ENGAGED | AIF_ENEMY_VISIBLE, true), "Approaching");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "grunt has no AGGRESSIVE_IDLE activity defined"));
}

TEST_F(MonsterStatesTest, PainAndScriptMovesRefuseStateRequests)
{
    monster->aiFlags = AIF_IN_PAIN;
    EXPECT_FALSE(monster->RequestState("Combat"));
    monster->aiFlags = AIF_SCRIPT_MOVE;
    EXPECT_FALSE(monster->Flee() && StateOf(monster) == std::string("Flee"));
    monster->aiFlags = AIF_DORMANT;
    EXPECT_TRUE(monster->RequestState("Combat"));
    EXPECT_FALSE(monster->HasAIFlags(AIF_DORMANT));
    // Flee without a route returns to Combat at once.
    monster->aiFlags = AIF_ENEMY_ENGAGED | AIF_ENEMY_IN_FLEE_RANGE | AIF_ENEMY_VISIBLE;
    monster->m_enemy = enemy->GetId();
    monster->m_thread.ChangeState("Flee", 0.0f, 0.0f);
    monster->m_thread.Run();
    monster->m_thread.Run();
    EXPECT_STREQ(StateOf(monster), "Flee");
    EXPECT_NE(monster->m_thread.GetActive(0)->stage, 2);
}

TEST_F(MonsterStatesTest, RoamWithoutARouteForgetsTheEnemy)
{
    monster->m_enemyLastKnownPos = Vec3(0.0f, 0.0f, -8.0f);
    EXPECT_STREQ(RunFrom("Roam", AIF_ENEMY_KNOWN, true), "Roam");
    monster->m_thread.Run();
    EXPECT_EQ(monster->m_enemy.value, -1);
    EXPECT_TRUE(monster->HasAIFlags(AIF_ENEMY_LOST_NEAR));
    EXPECT_FALSE(monster->HasAIFlags(AIF_ENEMY_KNOWN | AIF_ROAMING));
}

} // namespace
} // namespace zel::ai::test
