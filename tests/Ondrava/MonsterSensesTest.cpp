// Monster senses on a floor: ranges at their edges, hidden and lost-near enemies, the
// notice delay, friends, the height limit and the line-of-sight cache.
#include <cmath>

#include "physics/TraceHelpers.h"
#include "Ondrava/OndravaTestUtil.h"

namespace zel::ai::test {
namespace {

class MonsterSensesTest : public OndravaTest {
protected:
    void SetUp() override
    {
        OndravaTest::SetUp();
        Floor();
    }
    BaseMonster* Make(const char* def, const Vec3& at, const Vec3& facing = Vec3(0.0f, 0.0f, -1.0f))
    {
        BaseMonster* m = SpawnMonster(def, at, nullptr, facing);
        if (m)
            m->CreatePhysics();
        return m;
    }
    // One full think of the monster (its time has come).
    void FullThink(BaseMonster* m)
    {
        m->ClearAIFlags(AIF_LIGHT_THINK);
        m->Think();
    }
};

TEST_F(MonsterSensesTest, ANewEnemyIsVisibleAtOnceAndNoticedAfterTheDelay)
{
    BaseMonster* m = Make("TestMonster", Vec3(0.0f, 0.1f, 0.0f));
    BaseMonster* rival = Make("TestRival", Vec3(0.0f, 0.1f, -10.0f), Vec3(0.0f, 0.0f, 1.0f));
    FullThink(m);
    ASSERT_EQ(m->m_enemy.value, rival->GetId().value);
    EXPECT_TRUE(m->HasAIFlags(AIF_ENEMY_VISIBLE | AIF_ENEMY_ENGAGED | AIF_ENEMY_KNOWN));
    EXPECT_FALSE(m->HasAIFlags(AIF_ENEMY_NOTICED));
    const float delay = m->m_nextNoticeTime - EntityContainer::s_time;
    EXPECT_GE(delay, 0.1f - 1e-5f);
    EXPECT_LE(delay, 0.4f + 1e-5f);
    float noticedAt = -1.0f;
    for (int i = 0; i < 40 && noticedAt < 0.0f; ++i) {
        EntityContainer::s_time += 0.1f;
        FullThink(m);
        if (m->HasAIFlags(AIF_ENEMY_NOTICED))
            noticedAt = EntityContainer::s_time;
    }
    EXPECT_GT(noticedAt, 0.1f);
    EXPECT_LE(noticedAt, 0.6f);
    EXPECT_TRUE(m->HasAIFlags(AIF_ENEMY_IN_ATTACK_RANGE));
    EXPECT_TRUE(m->HasAIFlags(AIF_ENEMY_IN_FRONT));
}

TEST_F(MonsterSensesTest, FleeAndAttackRangesAtTheirEdges)
{
    BaseMonster* m = Make("TestMonster", Vec3(0.0f, 0.1f, 0.0f));
    BaseMonster* rival = Make("TestRival", Vec3(0.0f, 0.1f, -10.0f), Vec3(0.0f, 0.0f, 1.0f));
    FullThink(m);
    ASSERT_EQ(m->m_enemy.value, rival->GetId().value);
    // Put the last known position so that the 2-D distance less the box is exactly the
    // flee distance: not in flee range, in attack range.
    const Vec3* box = rival->GetBoundingBox();
    const Vec3 h = (box[1] - box[0]) * 0.5f;
    const float half2d = std::sqrt(h.x * h.x + h.z * h.z);
    m->SetAIFlags(AIF_LIGHT_THINK);
    m->m_enemyLastKnownPos = Vec3(0.0f, 0.1f, -(m->m_distToFlee + half2d));
    m->UpdateVision();
    EXPECT_NEAR(m->m_distToEnemy2d, m->m_distToFlee, 1e-4f);
    if (m->m_distToEnemy2d >= m->m_distToFlee) {
        EXPECT_FALSE(m->HasAIFlags(AIF_ENEMY_IN_FLEE_RANGE));
        EXPECT_TRUE(m->HasAIFlags(AIF_ENEMY_IN_ATTACK_RANGE));
    }
    m->m_enemyLastKnownPos = Vec3(0.0f, 0.1f, -(m->m_distToFlee + half2d - 0.01f));
    m->UpdateVision();
    EXPECT_TRUE(m->HasAIFlags(AIF_ENEMY_IN_FLEE_RANGE));
    EXPECT_FALSE(m->HasAIFlags(AIF_ENEMY_IN_ATTACK_RANGE));
}

TEST_F(MonsterSensesTest, OutOfSightFarIsHiddenNearIsLostAndNotEngaged)
{
    for (float distance : {8.0f, 2.0f}) {
        BaseMonster* m = Make("TestMonster", Vec3(20.0f * distance, 0.1f, 0.0f));
        BaseMonster* rival =
            Make("TestRival", Vec3(20.0f * distance, 0.1f, -distance - 0.5f), Vec3(0.0f, 0.0f, 1.0f));
        FullThink(m);
        ASSERT_EQ(m->m_enemy.value, rival->GetId().value);
        EntityContainer::s_time += 0.1f;
        FullThink(m);
        // A wall between them.
        Box(Vec3(20.0f * distance, 1.0f, -distance * 0.5f - 0.25f), Vec3(3.0f, 3.0f, 0.05f), false, 0);
        EntityContainer::s_time += 1.0f; // past the cache's half second
        m->m_enemyLastKnownPos = rival->GetPosition();
        FullThink(m);
        EXPECT_FALSE(m->HasAIFlags(AIF_ENEMY_VISIBLE)) << distance;
        if (distance > m->m_distToFlee) {
            EXPECT_TRUE(m->HasAIFlags(AIF_ENEMY_HIDDEN));
            EXPECT_FALSE(m->HasAIFlags(AIF_ENEMY_LOST_NEAR));
            EXPECT_TRUE(m->HasAIFlags(AIF_ENEMY_ENGAGED));
        } else {
            EXPECT_FALSE(m->HasAIFlags(AIF_ENEMY_HIDDEN));
            EXPECT_TRUE(m->HasAIFlags(AIF_ENEMY_LOST_NEAR));
            EXPECT_FALSE(m->HasAIFlags(AIF_ENEMY_ENGAGED));
        }
    }
}

TEST_F(MonsterSensesTest, FriendsSameGroupAndTooHighAreNeverCandidates)
{
    BaseMonster* m = Make("TestMonster", Vec3(0.0f, 0.1f, 0.0f));
    BaseMonster* friendly = Make("TestMonster", Vec3(0.0f, 0.1f, -6.0f), Vec3(0.0f, 0.0f, 1.0f));
    BaseMonster* neutral = Make("TestRival", Vec3(3.0f, 0.1f, -6.0f), Vec3(0.0f, 0.0f, 1.0f));
    neutral->SetRelationshipGroup(7); // 7 and 4: neither friends nor enemies
    BaseMonster* high = Make("TestRival", Vec3(-3.0f, 2.1f, -6.0f), Vec3(0.0f, 0.0f, 1.0f));
    high->m_bGravityEnabled = false;
    EXPECT_TRUE(m->IsRejectedTarget(friendly));
    EXPECT_TRUE(m->IsRejectedTarget(neutral));
    EXPECT_TRUE(m->IsRejectedTarget(high)); // 2 m above, ignore_height 1.5
    EXPECT_TRUE(m->IsRejectedTarget(m));
    FullThink(m);
    EXPECT_EQ(m->m_enemy.value, -1);
    EXPECT_EQ(m->m_candidates.GetCount(), 0u);
    high->SetPosition(Vec3(-3.0f, 1.4f, -6.0f));
    EXPECT_FALSE(m->IsRejectedTarget(high));
}

// A monster fighting another turns on the hero who comes nearer than its enemy once it
// sees him; not on one farther off, behind a wall, or while it is told to keep its enemy.
TEST_F(MonsterSensesTest, AMonsterInAFightTurnsOnTheHeroWhoComesNearerInSight)
{
    const struct Case {
        const char* what;
        float heroZ; // the rival stands at z = -6
        bool wall;
        bool keep;
        bool turns;
    } cases[] = {
        {"nearer, in sight", -3.0f, false, false, true},
        {"farther than the rival", -9.0f, false, false, false},
        {"nearer, behind a wall", -3.0f, true, false, false},
        {"nearer, the enemy kept by order", -3.0f, false, true, false},
    };
    float x = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        x += 20.0f;
        BaseMonster* m = Make("TestMonster", Vec3(x, 0.1f, 0.0f));
        BaseMonster* rival = Make("TestRival", Vec3(x, 0.1f, -6.0f), Vec3(0.0f, 0.0f, 1.0f));
        FullThink(m);
        ASSERT_EQ(m->m_enemy.value, rival->GetId().value);
        BaseCharacter* hero = BaseCharacter::Cast(container->SpawnEntity("TestCharacter", nullptr));
        ASSERT_NE(hero, nullptr);
        hero->m_relationshipGroup = 3;
        hero->SetFlags(ENTITY_DAMAGEABLE);
        hero->SetPositionDirection(Vec3(x + 0.5f, 0.1f, c.heroZ), Vec3(0.0f, 0.0f, 1.0f));
        hero->CreatePhysics();
        BaseCharacter::SetCurrentPlayer(hero);
        if (c.wall)
            Box(Vec3(x, 1.0f, -1.5f), Vec3(3.0f, 3.0f, 0.05f), false, 0);
        if (c.keep)
            m->SetAIFlags(AIF_KEEP_ENEMY);
        EntityContainer::s_time += 1.0f; // past the sight cache's half second
        FullThink(m);
        EXPECT_EQ(m->m_enemy.value, c.turns ? hero->GetId().value : rival->GetId().value);
        if (c.turns) {
            EXPECT_TRUE(m->HasAIFlags(AIF_ENEMY_VISIBLE | AIF_ENEMY_ENGAGED | AIF_ENEMY_KNOWN));
            EXPECT_NEAR(m->m_enemyLastKnownPos.z, c.heroZ, 0.2f);
        }
        BaseCharacter::SetCurrentPlayer(nullptr);
    }
}

TEST_F(MonsterSensesTest, ASecondLineOfSightWithinHalfASecondCastsNoRay)
{
    BaseMonster* m = Make("TestMonster", Vec3(0.0f, 0.1f, 0.0f));
    BaseMonster* rival = Make("TestRival", Vec3(0.0f, 0.1f, -10.0f), Vec3(0.0f, 0.0f, 1.0f));
    TraceHelpers::Counters() = TraceCounters();
    EXPECT_TRUE(m->HasLineOfSight(rival));
    const u32 rays = TraceHelpers::Counters().lineTraces;
    EXPECT_GE(rays, 1u);
    EntityContainer::s_time += 0.4f;
    EXPECT_TRUE(m->HasLineOfSight(rival));
    EXPECT_TRUE(rival->HasLineOfSight(m)); // the pair, either way round
    EXPECT_EQ(TraceHelpers::Counters().lineTraces, rays);
    EntityContainer::s_time += 0.2f;
    EXPECT_TRUE(m->HasLineOfSight(rival));
    EXPECT_GT(TraceHelpers::Counters().lineTraces, rays);
    // A killed monster's pairs leave the cache.
    DamageInfo d;
    d.Init(nullptr, nullptr, 1000.0f, DMG_GENERIC);
    rival->TakeDamage(d);
    EXPECT_EQ(AIVisibilityCache::Get()->Find(m->GetId(), rival->GetId()), -1);
}

TEST_F(MonsterSensesTest, HearingTakesCombatSoundsNotOwnOrFriendlyOnes)
{
    BaseMonster* m = Make("TestMonster", Vec3(0.0f, 0.1f, 0.0f));
    BaseMonster* friendly = Make("TestMonster", Vec3(0.0f, 0.1f, 30.0f));
    BaseMonster* rival = Make("TestRival", Vec3(0.0f, 0.1f, 40.0f));
    AISoundPool* pool = AISoundPool::Get();
    pool->InsertSound(friendly, friendly->GetPosition(), 5.0f, AI_SOUND_COMBAT, 5.0f, nullptr);
    pool->InsertSound(m, m->GetPosition(), 5.0f, AI_SOUND_COMBAT, 5.0f, nullptr);
    pool->InsertSound(rival, rival->GetPosition(), 5.0f, AI_SOUND_FOOTSTEP, 5.0f, nullptr);
    m->UpdateHearing();
    EXPECT_FALSE(m->HasAIFlags(AIF_HEARD_SOUND));
    pool->InsertSound(rival, rival->GetPosition(), 5.0f, AI_SOUND_COMBAT, 5.0f, nullptr);
    m->UpdateHearing();
    EXPECT_TRUE(m->HasAIFlags(AIF_HEARD_SOUND));
    EXPECT_EQ(m->m_heardSound.source.value, rival->GetId().value);
    EXPECT_EQ(m->m_heardSound.next, -1);
    // While a cinematic plays, a monster without an enemy hears nothing.
    m->ClearAIFlags(AIF_HEARD_SOUND);
    GetMonsterWorldHooks().isCinematicPlaying = [] { return true; };
    m->SetAIFlags(AIF_LIGHT_THINK);
    m->UpdateSenses();
    EXPECT_FALSE(m->HasAIFlags(AIF_HEARD_SOUND));
}

} // namespace
} // namespace zel::ai::test
