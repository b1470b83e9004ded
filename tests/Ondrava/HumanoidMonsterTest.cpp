// Monsters on the generated humanoid model: its sequences drive the states (back turns,
// scripted activities), its hit boxes scale damage, and its jointed ragdoll makes the
// corpse.
#include <cmath>
#include <memory>

#include "engine/ModelManager.h"
#include "engine/RenderModel.h"
#include "game/entities/DamageInfo.h"
#include "kernel/Variant.h"
#include "physics/PhysicsActor.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/MonsterControl.h"
#include "script/ScriptServer.h"
#include "Ondrava/OndravaTestUtil.h"
#include "support/TestUtil.h"

namespace zel::ai::test {
namespace {

// The hit box list is matched by position: two empty entries leave the first two boxes alone so
// that damage_scale lands on the third. The rival differs in its relationship group, and only
// TestHumanoidCharged has a corpse_charge, which the corpse test relies on.
const char* const HUMANOID_DEFS = R"(
Def.TestHumanoid = { class = "BaseMonster", model = "models/characters/humanoid", relationship_group = 4,
    health = 100, eye_bone = "eyes", chest_bone = "chest", attack_dist = 15, flee_dist = 3,
    hit_boxes = { {}, {}, { damage_scale = 3 } } }
Def.TestHumanoidRival = { class = "BaseMonster", model = "models/characters/humanoid", relationship_group = 5,
    health = 100, eye_bone = "eyes" }
Def.TestHumanoidCharged = { class = "BaseMonster", model = "models/characters/humanoid", relationship_group = 4,
    health = 100, corpse_charge = 40 }
)";

class HumanoidMonsterTest : public OndravaTest {
protected:
    static void SetUpTestSuite()
    {
        OndravaTest::SetUpTestSuite();
        ASSERT_TRUE(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false));
        zel::test::LoadShippedPatterns();
        ModelManager::Create();
        ASSERT_TRUE(ScriptServer::Get()->RunString(HUMANOID_DEFS, "humanoid defs"));
        // Has to come after RunString, which is what creates the definitions.
        EntityDefs::Get()->LoadDefsTable();
    }
    static void TearDownTestSuite()
    {
        ModelManager::Destroy();
        rend::Shutdown();
    }
    void SetUp() override
    {
        OndravaTest::SetUp();
        // Gives "Flesh" the index of the default material, so a lookup by that name finds an
        // entry.
        materials.indices["Flesh"] = materials.indices["Default"];
        Floor();
    }
    BaseMonster* Humanoid(const char* def, const Vec3& at, const Vec3& facing = Vec3(0.0f, 0.0f, -1.0f))
    {
        BaseMonster* m = SpawnMonster(def, at, nullptr, facing);
        if (m) {
            // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
            // be used in a function that returns a pointer.
            EXPECT_NE(m->GetModelData(), nullptr);
            // Physics is made here so that every test starts with a monster that has its hit box
            // actors; a null from the spawn is passed on for the test to check.
            m->CreatePhysics();
        }
        return m;
    }
};

TEST_F(HumanoidMonsterTest, EyesChestAndHitBoxesComeFromTheModel)
{
    BaseMonster* m = Humanoid("TestHumanoid", Vec3(0.0f, 0.1f, 0.0f));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_eyeBone, m->FindBone("eyes"));
    EXPECT_EQ(m->m_corpseChestBone, m->FindBone("chest"));
    // Fatal on a mismatch, since record 2 is read straight after.
    ASSERT_EQ(m->GetHitBoxCount(), 11u);
    // The third box (the head) takes three times the damage.
    EXPECT_FLOAT_EQ(m->GetHitBoxRecord(2).damageScale, 3.0f);
    DamageInfo d;
    d.Init(nullptr, nullptr, 10.0f, DMG_BULLET);
    // The scale is found through the actor that was struck, not through a bone or an index: with
    // the head's actor set, 10 * 3 = 30.
    d.actor = m->GetHitBoxRecord(2).actor;
    m->ApplyHitBoxScale(d);
    EXPECT_FLOAT_EQ(d.value, 30.0f);
    EXPECT_EQ(m->GetActorBone(m->GetHitBoxRecord(2).actor), m->FindBone("head"));
}

TEST_F(HumanoidMonsterTest, PlayActivityGoesOnFromCustom1StartToItsLoopAndStays)
{
    BaseMonster* m = Humanoid("TestHumanoid", Vec3(0.0f, 0.1f, 0.0f));
    Variant v;
    v.SetString("CUSTOM1_START");
    ASSERT_TRUE(m->AcceptEvent("SetActivity", nullptr, nullptr, v));
    EXPECT_STREQ(StateOf(m), "PlayActivity");
    EXPECT_EQ(m->m_currentActivity, i32(activity::FromName("CUSTOM1_START")));
    SetEntityView(1, Vec3(0.0f, 1.0f, 5.0f));
    // Time enough for the start sequence to end, 1.5 seconds at 60 frames a second. Nothing asks
    // for the loop: the state moves on to it by itself.
    Frames(90, {m});
    EXPECT_EQ(m->m_currentActivity, i32(activity::FromName("CUSTOM1_LOOP")));
    // Twice as long again, to show that the loop neither ends the state nor gives way to another
    // activity.
    Frames(180, {m});
    EXPECT_STREQ(StateOf(m), "PlayActivity");
    EXPECT_EQ(m->m_currentActivity, i32(activity::FromName("CUSTOM1_LOOP")));
}

TEST_F(HumanoidMonsterTest, LevelLogicDrivesTheMonsterThroughItsControl)
{
    BaseMonster* m = Humanoid("TestHumanoid", Vec3(0.0f, 0.1f, 0.0f));
    ASSERT_NE(m, nullptr);
    IMonsterControl& control = GetMonsterControl();
    // An unknown activity name is refused with false, and the monster can still be given a valid
    // one afterwards.
    EXPECT_FALSE(control.PlayActivity(m, "NOT_AN_ACTIVITY", false));
    EXPECT_TRUE(control.PlayActivity(m, "WALK", true));
    EXPECT_STREQ(StateOf(m), "PlayActivity");
    EXPECT_EQ(m->m_currentActivity, i32(activity::FromName("WALK")));
    control.SetIgnoreEnemies(m, true);
    EXPECT_TRUE(m->HasAIFlags(AIF_SENSES_OFF));
    EXPECT_FALSE(control.HasEnemy(m));
    // The reset undoes both earlier calls: it leaves PlayActivity for Idle and turns the senses
    // back on.
    control.ResetToIdle(m);
    EXPECT_FALSE(m->HasAIFlags(AIF_SENSES_OFF));
    EXPECT_STREQ(StateOf(m), "Idle");
    // Not a monster: nothing happens.
    BaseEntity plain;
    EXPECT_FALSE(control.PlayActivity(&plain, "WALK", false));
}

TEST_F(HumanoidMonsterTest, AnEnemyBehindIsFacedByBackTurns)
{
    // The enemy 120 degrees round to the +x side, within attack range and near enough to
    // be felt without being in view.
    const float a = 120.0f * 3.14159265f / 180.0f;
    BaseMonster* m = Humanoid("TestHumanoid", Vec3(0.0f, 0.1f, 0.0f));
    // With sin 120 = 0.866 and cos 120 = -0.5 the rival stands at about (3.90, 0.1, 2.25). The
    // monster faces -z, so a positive z is behind it.
    BaseMonster* rival =
        Humanoid("TestHumanoidRival", Vec3(std::sin(a) * 4.5f, 0.1f, -std::cos(a) * 4.5f), Vec3(0.0f, 0.0f, 1.0f));
    // Asked before any frame runs, while the monster still has its spawn facing. For a target
    // behind on the +x side the expected name is ROT_BACK_LEFT.
    EXPECT_EQ(m->ChooseTurnActivity(rival->GetPosition()), i32(activity::FromName("ROT_BACK_LEFT")));
    SetEntityView(1, Vec3(0.0f, 1.0f, 0.0f));
    // The enemy is given by hand, so the test is about turning and does not wait for the senses to
    // find the rival.
    m->SetEnemyById(rival->GetId());
    bool turned = false;
    // Stops at the first frame with the enemy in front; 240 frames, 4 seconds at 60 a second, is
    // the limit for the turn.
    for (int i = 0; i < 240 && !turned; ++i) {
        Frames(1, {m, rival});
        turned = m->HasAIFlags(AIF_ENEMY_IN_FRONT);
    }
    EXPECT_TRUE(turned) << "yaw to the enemy " << m->YawTo(rival->GetPosition());
    // The enemy must still be the rival, so the flag was not won by switching to another target.
    EXPECT_EQ(m->m_enemy.value, rival->GetId().value);
}

TEST_F(HumanoidMonsterTest, DeathMakesAJointedCorpseHarvestableOnlyWithACharge)
{
    BaseMonster* plain = Humanoid("TestHumanoid", Vec3(0.0f, 0.1f, 0.0f));
    BaseMonster* charged = Humanoid("TestHumanoidCharged", Vec3(4.0f, 0.1f, 0.0f));
    for (BaseMonster* m : {plain, charged}) {
        DamageInfo d;
        // 500 damage against 100 health kills in one hit. Both monsters take the same hit apart
        // from where they stand, so the later differences come from their definitions.
        d.InitWithDirection(nullptr, nullptr, Vec3(0.0f, 1.2f, 0.0f), Vec3(0.0f, 0.0f, 1.0f), 500.0f, DMG_BULLET);
        m->TakeDamage(d);
        ASSERT_TRUE(m->IsDead());
        ASSERT_TRUE(m->HasCorpse());
        // One part for each of the 11 hit boxes the living model had.
        EXPECT_EQ(m->m_corpse.count, 11);
        // The corpse replaces the living body: hit boxes and controller must be gone, or two sets
        // of bodies would stand in the same place.
        EXPECT_EQ(m->GetHitBoxCount(), 0u);
        EXPECT_EQ(m->GetController(), nullptr);
        EXPECT_STREQ(StateOf(m), "Dissolve");
        EXPECT_NE(m->GetCorpsePartActor(m->FindBone("head")), nullptr);
    }
    // The charge decides two things together, the harvestable flag and whether the entity can be
    // used. Without it the corpse is still made but offers neither.
    EXPECT_FALSE(plain->HasAIFlags(AIF_HARVESTABLE));
    EXPECT_FALSE(plain->HasFlags(ENTITY_USABLE));
    EXPECT_TRUE(charged->HasAIFlags(AIF_HARVESTABLE));
    EXPECT_TRUE(charged->HasFlags(ENTITY_USABLE));
    // The bodies fall and come to rest on the floor.
    Frames(240, {plain, charged});
    PhysicsActor* actors[32];
    // The array has room for 32 actors, well above the 11 expected, so the count is not cut short
    // by the buffer.
    const int n = plain->GetActors(actors, 32);
    ASSERT_EQ(n, 11);
    for (int i = 0; i < n; ++i) {
        // Rest is a speed below 0.3 and not exactly zero, as a simulated ragdoll may keep a slight
        // motion. The height limit of -0.2 catches a part that fell through the floor.
        EXPECT_LT(actors[i]->GetLinearVelocity().Length(), 0.3f);
        EXPECT_GT(actors[i]->GetMassGlobalPosition().y, -0.2f);
    }
}

} // namespace
} // namespace zel::ai::test
