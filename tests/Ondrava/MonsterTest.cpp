// The base monster from Lua definitions: its keys, activation, dormancy, the manager's
// limit, script commands and the upright check.
#include <cmath>

#include "engine/RenderModel.h"
#include "game/entities/Members.h"
#include "kernel/CVar.h"
#include "kernel/Variant.h"
#include "Ondrava/OndravaTestUtil.h"

namespace zel::ai::test {
namespace {

// Sends an action with no entities behind it, only the optional text. The result tells whether the
// monster knows the action, not whether it did anything: ScriptRunTo without a target still
// returns true and only logs an error.
bool Act(BaseEntity* e, const char* action, const char* param = nullptr)
{
    Variant v;
    // Without a parameter the Variant stays as constructed, so the action sees no argument rather
    // than an empty string.
    if (param)
        v.SetString(param);
    return e->AcceptEvent(action, nullptr, nullptr, v);
}

using MonsterTest = OndravaTest;

TEST_F(MonsterTest, DefinitionKeysAndDefaults)
{
    BaseMonster* m = SpawnMonster("TestKeys", Vec3());
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->m_distToAttack, 12.0f);
    EXPECT_FLOAT_EQ(m->m_distToFlee, 2.0f);
    EXPECT_FLOAT_EQ(m->m_distToAware, 40.0f);
    EXPECT_FLOAT_EQ(m->m_heightToIgnore, 2.5f);
    EXPECT_FLOAT_EQ(m->m_distToFeel, 6.0f);
    EXPECT_FLOAT_EQ(m->m_damageToThrowImpulse, 0.7f);
    // The key holds the whole sector and the field the cosine of half of it: sector_to_face = 60
    // gives cos(30 degrees), about 0.866. The evade keys are percentages kept as fractions, so 25
    // becomes 0.25.
    EXPECT_NEAR(m->m_minDotProductToFace, std::cos(30.0f * 3.14159265f / 180.0f), 1e-5f);
    EXPECT_FLOAT_EQ(m->m_meleeEvadeProbability, 0.25f);
    EXPECT_FLOAT_EQ(m->m_rangeEvadeProbability, 0.75f);
    EXPECT_FLOAT_EQ(m->m_rangeEvadeDistance, 8.0f);
    EXPECT_FLOAT_EQ(m->m_timeBetweenAttacks, 5.0f);
    EXPECT_FLOAT_EQ(m->m_distBetweenAttacks, 2.0f);
    EXPECT_FLOAT_EQ(m->m_painTimeout, 4.0f);
    EXPECT_FLOAT_EQ(m->m_minNoticeTimeout, 0.2f);
    EXPECT_FLOAT_EQ(m->m_maxNoticeTimeout, 0.3f);
    EXPECT_FLOAT_EQ(m->m_minLoseNoticeTimeout, 0.05f);
    EXPECT_FLOAT_EQ(m->m_maxLoseNoticeTimeout, 0.15f);
    // One key fills two fields: the monster's own sensitivity and that of its listener must agree.
    EXPECT_FLOAT_EQ(m->m_hearingSensitivity, 12.0f);
    EXPECT_FLOAT_EQ(m->m_listener.m_sensitivity, 12.0f);
    EXPECT_FLOAT_EQ(m->m_corpseCharge, 40.0f);
    // No model: no chest bone.
    EXPECT_EQ(m->m_corpseChestBone, -1);
    EXPECT_STREQ(StateOf(m), "Idle");
    EXPECT_TRUE(m->HasFlags(ENTITY_DAMAGING | ENTITY_DAMAGEABLE));
    EXPECT_EQ(m->m_hullType, HUMAN_HULL);

    // TestMonster leaves these keys out of its definition, so the values up to the corpse charge
    // are the defaults. The cosine of 45 degrees corresponds to a default sector of 90. Only the
    // relationship group comes from the definition.
    BaseMonster* d = SpawnMonster("TestMonster", Vec3());
    EXPECT_FLOAT_EQ(d->m_distToAware, 30.0f);
    EXPECT_FLOAT_EQ(d->m_heightToIgnore, 1.5f);
    EXPECT_NEAR(d->m_minDotProductToFace, std::cos(45.0f * 3.14159265f / 180.0f), 1e-5f);
    EXPECT_FLOAT_EQ(d->m_meleeEvadeProbability, 0.5f);
    EXPECT_FLOAT_EQ(d->m_corpseCharge, -1.0f);
    EXPECT_EQ(d->m_relationshipGroup, 4);
    // Neither monster has had CreatePhysics called, so registration with the manager comes with
    // the spawn itself.
    EXPECT_TRUE(AIManager::Get()->IsRegistered(m));
    EXPECT_TRUE(AIManager::Get()->IsRegistered(d));
}

TEST_F(MonsterTest, StartInactiveHidesUntilActivated)
{
    Floor();
    BaseMonster* m = SpawnMonster("TestInactive", Vec3(0.0f, 0.1f, 0.0f), "sleeper");
    ASSERT_NE(m, nullptr);
    // The property is set as text on the spawned entity and before CreatePhysics, since the
    // inactive and hidden flags are expected right after that call.
    const MemberInfo* prop = FindMember(m->GetMembers(), "start_inactive", MEMBER_MAP_PROPERTY);
    ASSERT_NE(prop, nullptr);
    ASSERT_TRUE(BaseEntity::SetMemberFromText(m, *prop, "1"));
    ASSERT_TRUE(m->CreatePhysics());
    EXPECT_TRUE(m->HasAIFlags(AIF_INACTIVE));
    EXPECT_TRUE(m->HasFlags(ENTITY_HIDDEN));
    EXPECT_FALSE(m->m_collisionEnabled);
    // Put a rival in plain view: an inactive monster neither thinks nor moves.
    BaseMonster* rival = SpawnMonster("TestRival", Vec3(0.0f, 0.1f, -6.0f), nullptr, Vec3(0.0f, 0.0f, 1.0f));
    // TestRival is in group 5 and the sleeper in group 4, which the fixture makes hostile to each
    // other. The rival therefore becomes the enemy as soon as the sleeper may look.
    rival->CreatePhysics();
    const Vec3 before = m->GetController()->GetPosition();
    Frames(30, {m});
    EXPECT_EQ(m->m_enemy.value, -1);
    EXPECT_STREQ(StateOf(m), "Idle");
    // The monster was placed 0.1 above the floor, so a zero difference also shows that it did not
    // sink onto it while inactive.
    EXPECT_FLOAT_EQ((m->GetController()->GetPosition() - before).Length(), 0.0f);
    EXPECT_TRUE(Act(m, "ActivateMonster"));
    EXPECT_FALSE(m->HasAIFlags(AIF_INACTIVE));
    EXPECT_FALSE(m->HasFlags(ENTITY_HIDDEN));
    EXPECT_TRUE(m->m_collisionEnabled);
    Frames(30, {m, rival});
    EXPECT_EQ(m->m_enemy.value, rival->GetId().value);
    EXPECT_TRUE(Act(m, "DeactivateMonster"));
    EXPECT_TRUE(m->HasAIFlags(AIF_INACTIVE));
}

TEST_F(MonsterTest, FarFromTheCameraForFiveSecondsGoesDormantUnlessIgnoring)
{
    SetEntityView(1, Vec3(0.0f, 0.0f, 1000.0f));
    BaseMonster* m = SpawnMonster("TestMonster", Vec3());
    BaseMonster* keeper = SpawnMonster("TestMonster", Vec3(3.0f, 0.0f, 0.0f));
    const MemberInfo* prop = FindMember(keeper->GetMembers(), "ignore_dormant", MEMBER_MAP_PROPERTY);
    ASSERT_TRUE(BaseEntity::SetMemberFromText(keeper, *prop, "1"));
    // 4.9 s and then 0.2 s put the five-second limit between the two checks. The int() cast drops
    // less than one frame from each call, which the margins absorb.
    Frames(int(4.9f / OND_DT), {m, keeper}, false);
    EXPECT_FALSE(m->HasAIFlags(AIF_DORMANT));
    Frames(int(0.2f / OND_DT), {m, keeper}, false);
    EXPECT_TRUE(m->HasAIFlags(AIF_DORMANT));
    // The keeper stood through the same time at nearly the same distance from the camera, so only
    // its property makes the difference.
    EXPECT_FALSE(keeper->HasAIFlags(AIF_DORMANT));
    // A dormant monster is not scheduled nor seen by scans; the camera coming back wakes it.
    BaseMonster* found[4];
    // Both monsters stand within 100 of the origin and the array has room for four, so a count of
    // one means the dormant one was left out.
    EXPECT_EQ(AIManager::Get()->GetMonstersInRadius(100.0f, Vec3(), found, 4), 1u);
    SetEntityView(1, Vec3(0.0f, 0.0f, 10.0f));
    Frames(1, {m}, false);
    EXPECT_FALSE(m->HasAIFlags(AIF_DORMANT));
    // Waking puts the timer back to the full 5 s, so a monster that loses the camera again has the
    // whole wait before it.
    EXPECT_FLOAT_EQ(m->m_dormantTimer, 5.0f);
}

TEST_F(MonsterTest, The513thMonsterLogsTheOverflowOnceAndIsNeverScheduled)
{
    std::vector<BaseMonster*> monsters;
    // The monsters fill rows of 32, so no two share a place: number 33 goes to (1, 0, 1).
    for (u32 i = 0; i < AI_MAX_MONSTERS; ++i)
        monsters.push_back(SpawnMonster("TestMonster", Vec3(float(i % 32), 0.0f, float(i / 32))));
    EXPECT_EQ(AIManager::Get()->GetMonsterCount(), AI_MAX_MONSTERS);
    // Capturing starts only once the manager is full, so the lines counted below belong to the one
    // spawn that goes over the limit.
    LogCapture log;
    BaseMonster* extra = SpawnMonster("TestMonster", Vec3());
    // The limit belongs to the manager's list and not to the container: the extra monster exists
    // as an entity but is not registered.
    ASSERT_NE(extra, nullptr);
    int fatal = 0;
    for (const auto& l : log.Lines())
        fatal += (l.level == LOG_FATAL && l.text.find("Ai manager: monsters overflow!!!") != std::string::npos);
    EXPECT_EQ(fatal, 1);
    EXPECT_FALSE(AIManager::Get()->IsRegistered(extra));
    AIManager::Get()->UpdateAt(1.0f, OND_DT);
    for (u32 i = 0; i < AIManager::Get()->GetThinkEntryCount(); ++i)
        EXPECT_NE(AIManager::Get()->GetThinkEntry(i).entity.value, extra->GetId().value);
    EXPECT_EQ(AIManager::Get()->GetThinkMonsters(), AI_MAX_MONSTERS);
    // The first one leaving makes room for nothing retroactively, and the rest keep order.
    monsters[0]->Remove();
    // The count is read only after the purge, when the removed monster has really left the
    // container.
    container->PurgeRemoved();
    EXPECT_EQ(AIManager::Get()->GetMonsterCount(), AI_MAX_MONSTERS - 1);
    // The former second monster is now first: the list closes up by shifting and does not move its
    // last entry into the gap.
    EXPECT_EQ(AIManager::Get()->GetMonster(0), monsters[1]);
}

TEST_F(MonsterTest, ScriptRunToWalksWithoutARunAndWaitsForNavigation)
{
    BaseMonster* m = SpawnMonster("TestMonster", Vec3(), "runner");
    BaseMonster* goal = SpawnMonster("TestMonster", Vec3(10.0f, 0.0f, 0.0f), "goal");
    LogCapture log;
    EXPECT_TRUE(Act(m, "ScriptRunTo"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "ScriptRunTo: target entity name not specified"));
    EXPECT_TRUE(Act(m, "ScriptRunTo", "goal"));
    EXPECT_EQ(m->m_nav.GetGoal().kind, NAV_GOAL_ENTITY);
    EXPECT_EQ(m->m_nav.GetGoal().entity.value, goal->GetId().value);
    EXPECT_EQ(m->m_nav.GetGoal().moveActivity, i32(activity::FromName("WALK")));
    EXPECT_STREQ(StateOf(m), "ScriptRunTo");
    // No ground to walk on: the builds fail, are retried every 0.4 s and given up after
    // 2 s; then the script move ends and Combat, without an enemy, goes on to Idle.
    for (int i = 0; i < 40 && !m->HasAIFlags(AIF_ROUTE_FAILED); ++i) {
        // The clock is moved by hand and only the navigation is updated, so the monster's state
        // cannot react before the explicit Run below. Forty steps of 0.1 s allow 4 s, twice the
        // time after which the route is given up.
        EntityContainer::s_time += 0.1f;
        ++EntityContainer::s_updateStamp;
        m->m_nav.Update();
    }
    EXPECT_TRUE(m->HasAIFlags(AIF_ROUTE_FAILED));
    // Guards against a route that fails at once: the failure may come only after the retries have
    // used up their 2 s.
    EXPECT_GT(EntityContainer::s_time, 2.0f);
    m->m_thread.Run();
    EXPECT_FALSE(m->HasAIFlags(AIF_SCRIPT_MOVE));
    EXPECT_STREQ(StateOf(m), "Idle");
    // SetEnemy by name sets the enemy without the new-enemy call; a corpse refuses commands.
    EXPECT_TRUE(Act(m, "SetEnemy", "goal"));
    EXPECT_EQ(m->m_enemy.value, goal->GetId().value);
    m->SetFlags(ENTITY_DEAD);
    // Clearing the log leaves only what the next command writes. That command still returns true
    // although the corpse refuses it.
    log.Clear();
    EXPECT_TRUE(Act(m, "ScriptRotateTo", "goal"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "ScriptRotateTo: can not command to corpse"));
}

TEST_F(MonsterTest, ScriptRotateToFacesTheTargetLevel)
{
    BaseMonster* m = SpawnMonster("TestMonster", Vec3(), "turner");
    // The mark is 3 higher than the turner. The straight direction would be about (0.86, 0.51, 0),
    // but the height is dropped and (1, 0, 0) is expected. No frame runs in between, so the turn
    // is immediate.
    SpawnMonster("TestMonster", Vec3(5.0f, 3.0f, 0.0f), "mark");
    EXPECT_TRUE(Act(m, "ScriptRotateTo", "mark"));
    const Vec3 facing = m->GetDirection();
    EXPECT_NEAR(facing.x, 1.0f, 1e-5f);
    EXPECT_NEAR(facing.y, 0.0f, 1e-5f);
}

TEST_F(MonsterTest, ATiltedMonsterStandsUpWithItsError)
{
    Floor();
    // The facing has length 1 but points steeply down. Dropping its y leaves (0.6, 0, 0), which
    // normalizes to the (1, 0, 0) expected below.
    BaseMonster* m = SpawnMonster("TestMonster", Vec3(0.0f, 0.1f, 0.0f), "tilted",
                                  Vec3(0.6f, -0.8f, 0.0f));
    LogCapture log;
    // The upright check runs inside CreatePhysics, so the capture has to be in place before this
    // call.
    ASSERT_TRUE(m->CreatePhysics());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Monster tilted was set w/ improper direction"));
    const Vec3 facing = m->GetDirection();
    EXPECT_NEAR(facing.y, 0.0f, 1e-5f);
    EXPECT_NEAR(facing.x, 1.0f, 1e-5f);
    // Row 1 of the matrix is the up axis; a y of 1 means the whole body stands straight, not just
    // the facing.
    EXPECT_NEAR(m->GetWorldMatrix().GetRow(1).y, 1.0f, 1e-5f);
}

TEST_F(MonsterTest, SetActiveIsAScriptMethodAndFrameCommandsSwitchReactions)
{
    BaseMonster* m = SpawnMonster("TestMonster", Vec3());
    FrameCommand c;
    c.type = FRAME_AI_DISABLE_DMG_RCV;
    m->HandleSequenceEvent(c, "");
    // The command changes two things that must stay in step: the AI flag and the entity's
    // damageable flag. The enabling command has to undo both.
    EXPECT_TRUE(m->HasAIFlags(AIF_DAMAGE_OFF));
    EXPECT_FALSE(m->HasFlags(ENTITY_DAMAGEABLE));
    c.type = FRAME_AI_ENABLE_DMG_RCV;
    m->HandleSequenceEvent(c, "");
    EXPECT_FALSE(m->HasAIFlags(AIF_DAMAGE_OFF));
    EXPECT_TRUE(m->HasFlags(ENTITY_DAMAGEABLE));
    c.type = FRAME_AI_GRAVITY_DISABLE;
    // A falling speed is set first, so the zero below can only come from switching gravity off.
    m->m_verticalSpeed = -3.0f;
    m->HandleSequenceEvent(c, "");
    EXPECT_FALSE(m->m_bGravityEnabled);
    EXPECT_EQ(m->m_verticalSpeed, 0.0f);
    c.type = FRAME_SND_FOOTSTEP;
    m->HandleSequenceEvent(c, "");
    // The pool is created anew for each test, so the one used entry is the sound of this footstep.
    EXPECT_EQ(AISoundPool::Get()->GetUsedCount(), 1u);
    // "Explode" is a state of subclasses: the thread reports it and keeps no state.
    LogCapture log;
    c.type = FRAME_AI_BLOW;
    m->HandleSequenceEvent(c, "");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Could not find state 'Explode'"));
}

} // namespace
} // namespace zel::ai::test
