// The rifle, pistol and chain gun: burst dispersion, tracers of misses, friends pushed
// but spared, and the chain gun's spin-up.
#include "game/entities/DamageInfo.h"
#include "game/entities/RelationshipTable.h"
#include "game/weapons/Tracer.h"
#include "physics/PhysicsActor.h"
#include "Ondrava/HandWeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

constexpr float DEG = 3.14159265f / 180.0f;

const char* const FIREARM_TEST_DEFS = R"(
Def.TestTarget = { class = "BaseEntity", damageable = true, health = 1000 }
Def.TestChainNoSpin = { class = "WeaponChainGun", model = "models/weapons/rifle", fire_rate = 600,
    clip_size = 100, impact_type = "common_bullet" }
)";

class FirearmsTest : public HandWeaponsTest {
protected:
    static void SetUpTestSuite()
    {
        HandWeaponsTest::SetUpTestSuite();
        ASSERT_TRUE(ScriptServer::Get()->RunString(FIREARM_TEST_DEFS, "firearm defs"));
        EntityDefs::Get()->LoadDefsTable();
    }
    void SetUp() override
    {
        HandWeaponsTest::SetUp();
        Tracer::CreatePool();
        Tracer::ClearList();
    }
    void TearDown() override
    {
        Tracer::ClearList();
        HandWeaponsTest::TearDown();
    }
    // A damageable entity with a dynamic box of its own at the position, in the group.
    BaseEntity* Target(const Vec3& at, int group)
    {
        BaseEntity* t = container->SpawnEntity("TestTarget", nullptr);
        t->SetPosition(at);
        t->SetRelationshipGroup(group);
        lastBox = Box(at, Vec3(0.5f, 0.5f, 0.5f), true, 0, t);
        return t;
    }
    PhysicsActor* lastBox = nullptr;
};

TEST_F(FirearmsTest, PlayersRifleBurstWidensAndAReleaseRestartsIt)
{
    auto* rifle = Held<WeaponRifle>("Weapons_Rifle", true);
    ASSERT_NE(rifle, nullptr);
    EXPECT_FLOAT_EQ(rifle->m_shotDispersion, 2.0f * DEG);
    player.accuracy = 1.0f;
    const float expected[] = {0.4f, 0.8f, 1.4f, 2.0f, 2.0f};
    ASSERT_TRUE(rifle->SetTrigger(true));
    for (int shot = 0; shot < 5; ++shot) {
        EXPECT_NEAR(rifle->GetShotCone(), expected[shot] * DEG, 1e-5f) << "shot " << shot + 1;
        const int before = rifle->m_shotsFired;
        Step(rifle, 1, 0.1f);
        EXPECT_EQ(rifle->m_shotsFired, before + 1);
    }
    // One frame released: the next burst starts narrow again.
    rifle->SetTrigger(false);
    Step(rifle, 1, 0.1f);
    EXPECT_NEAR(rifle->GetShotCone(), 0.4f * DEG, 1e-5f);
    // A steadier player halves it, an unsteady one is held at 0.1.
    player.accuracy = 2.0f;
    EXPECT_NEAR(rifle->GetShotCone(), 0.2f * DEG, 1e-5f);
    player.accuracy = 0.0f;
    EXPECT_NEAR(rifle->GetShotCone(), 4.0f * DEG, 1e-5f);

    // Someone else's rifle: twice the dispersion for every shot.
    auto* npcRifle = Held<WeaponRifle>("Weapons_Rifle", false);
    ASSERT_TRUE(npcRifle->SetTrigger(true));
    for (int shot = 0; shot < 4; ++shot) {
        EXPECT_NEAR(npcRifle->GetShotCone(), 4.0f * DEG, 1e-5f);
        Step(npcRifle, 1, 0.1f);
    }
}

TEST_F(FirearmsTest, AMissStillLaunchesAFullRangeTracer)
{
    auto* rifle = Held<WeaponRifle>("Weapons_Rifle", false);
    ASSERT_NE(rifle, nullptr);
    EXPECT_FLOAT_EQ(rifle->FireHitscan(0.0f, true), rifle->m_fireRange);
    EXPECT_EQ(Tracer::GetListCount(), 1u);
    // The pistol launches none.
    auto* pistol = Held<WeaponPistol>("Weapons_Pistol", false);
    ASSERT_NE(pistol, nullptr);
    EXPECT_EQ(pistol->m_fireMode, 0);
    pistol->Fire();
    EXPECT_EQ(Tracer::GetListCount(), 1u);
}

TEST_F(FirearmsTest, FriendsArePushedAndMarkedButEnemiesAreDamaged)
{
    auto* rifle = Held<WeaponRifle>("Weapons_Rifle", false);
    ASSERT_NE(rifle, nullptr);
    rifle->SetRelationshipGroup(3);
    const Vec3 muzzle = rifle->GetBarrelPosition();
    BaseEntity* friendTarget = Target(muzzle + Vec3(0.0f, 0.0f, -10.0f), 3);
    rifle->m_npcAimingPoint = friendTarget->GetPosition();
    const float length = rifle->FireHitscan(0.0f, true);
    EXPECT_LT(length, 10.0f);
    EXPECT_FLOAT_EQ(friendTarget->m_health, 1000.0f);
    EXPECT_EQ(rifle->m_impactEffects, 1u);
    ASSERT_NE(lastBox, nullptr);
    EXPECT_LT(lastBox->GetLinearVelocity().z, 0.0f);

    BaseEntity* enemy = Target(muzzle + Vec3(3.0f, 0.0f, -10.0f), 4);
    rifle->m_npcAimingPoint = enemy->GetPosition();
    rifle->FireHitscan(0.0f, false);
    EXPECT_FLOAT_EQ(enemy->m_health, 1000.0f - rifle->m_bulletDamage);
}

// The sound scripts and impact kind are read once for each definition: the "_npc" twin
// for a non-player's weapon, missing keys as nothing, and another definition read anew.
TEST_F(FirearmsTest, DefinitionTextsFollowTheHolderAndTheDefinition)
{
    auto* rifle = Held<WeaponRifle>("Weapons_Rifle", false);
    ASSERT_NE(rifle, nullptr);
    EXPECT_STREQ(rifle->GetDefText(WeaponBase::TEXT_LOOP_SOUND_NPC), "hand_rifle_loop_npc");
    EXPECT_STREQ(rifle->GetDefText(WeaponBase::TEXT_TOUCH_SOUND), "hand_touch");
    EXPECT_STREQ(rifle->GetDefText(WeaponBase::TEXT_IMPACT_TYPE), "common_bullet");
    EXPECT_EQ(rifle->GetDefText(WeaponBase::TEXT_ONCE_SOUND), nullptr);
    const EntityDef* pistol = EntityDefs::Get()->FindDef("Weapons_Pistol");
    ASSERT_NE(pistol, nullptr);
    const EntityDef* own = rifle->GetDef();
    rifle->SetDef(pistol);
    EXPECT_STREQ(rifle->GetDefText(WeaponBase::TEXT_ONCE_SOUND_NPC), "hand_pistol_shot_npc");
    EXPECT_EQ(rifle->GetDefText(WeaponBase::TEXT_LOOP_SOUND), nullptr);
    rifle->SetDef(own);
    EXPECT_STREQ(rifle->GetDefText(WeaponBase::TEXT_LOOP_SOUND), "hand_rifle_loop");
}

TEST_F(FirearmsTest, ChainGunFiresNothingWhileItSpinsUp)
{
    auto* gun = Held<WeaponChainGun>("Weapons_ChainGun", false);
    ASSERT_NE(gun, nullptr);
    ASSERT_NE(gun->GetModelData()->FindTransition(ANIM_ACTIVITY_IDLE, 15), nullptr);
    gun->SetActivity(ANIM_ACTIVITY_IDLE, true, true);
    Step(gun, 1, 0.05f);
    ASSERT_TRUE(gun->SetTrigger(true));
    ASSERT_NE(gun->GetSequence(), nullptr);
    EXPECT_EQ(gun->GetSequence()->activity, ANIM_ACTIVITY_TRANSITION);
    Step(gun, 8, 0.05f); // 0.4 s of the 0.5 s spin-up
    EXPECT_EQ(gun->m_shotsFired, 0);
    Step(gun, 6, 0.05f);
    EXPECT_GT(gun->m_shotsFired, 0);
    // It never consumes, and when firing stops the burst starts again.
    EXPECT_EQ(gun->m_ammoLeftInClip, gun->m_clipSize);
    gun->SetTrigger(false);
    Step(gun, 1, 0.05f);
    EXPECT_EQ(gun->m_shotsFired, 0);
    EXPECT_FALSE(gun->m_playEndSound);

    // A model without the transition fires the first frame after the press.
    auto* plain = Held<WeaponChainGun>("TestChainNoSpin", false);
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(plain->SetTrigger(true));
    Step(plain, 1, 0.05f);
    EXPECT_EQ(plain->m_shotsFired, 1);
    // Lying in the world it does nothing at all.
    auto* lying = SpawnAs<WeaponChainGun>("Weapons_ChainGun");
    lying->m_fire = true;
    Step(lying, 3, 0.05f);
    EXPECT_EQ(lying->m_shotsFired, 0);
}

} // namespace
} // namespace zel::ai::test
