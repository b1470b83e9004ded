// The shield: damage passed to the holder, healing pills, bullets sent back after their
// flight time, the queue's limit, and the lowered shield.
#include "game/Ondrava/Weapons/Shield.h"
#include "game/entities/DamageInfo.h"
#include "Ondrava/HandWeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

// Strikes a shield carried by a holder and measures what gets through. SetUp makes the holder the
// player's character and the shield its child, then raises the shield. Hit builds the blows that
// go into TakeDamage, and the outcome is read from the holder's health, the player's pill counters
// and the queue of shots waiting to go back. The holder's very large health lets it outlive the
// blows, so exact losses can be compared.
const char* const SHIELD_TEST_DEFS = R"(
Def.TestHolder = { class = "BaseEntity", damageable = true, health = 100000 }
)";

class ShieldTest : public HandWeaponsTest {
protected:
    static void SetUpTestSuite()
    {
        HandWeaponsTest::SetUpTestSuite();
        ASSERT_TRUE(ScriptServer::Get()->RunString(SHIELD_TEST_DEFS, "shield defs"));
        EntityDefs::Get()->LoadDefsTable();
    }
    // The base set-up comes first because the container, npc and player used here belong to it.
    // The shield has to be a child of the holder before any blow lands, as the holder is where the
    // passed damage is measured.
    void SetUp() override
    {
        HandWeaponsTest::SetUp();
        holder = container->SpawnEntity("TestHolder", "holder");
        npc->SetFlags(ENTITY_DAMAGING); // the blows' inflictor
        player.character = holder;
        shield = SpawnAs<Shield>("PlayerShield", Vec3(0.0f, 0.0f, -1.0f));
        ASSERT_NE(shield, nullptr);
        holder->AddChild(shield);
        shield->m_aimingPoint = Vec3(0.0f, 1.0f, -50.0f);
        shield->Activate();
    }
    // The npc is the second party of each blow, while the inflictor varies: bullet tests pass the
    // rifle, whose speed and range decide the return shot. The default point lies at the shield,
    // one unit up.
    DamageInfo Hit(BaseEntity* inflictor, float value, u32 type, const Vec3& at = Vec3(0.0f, 1.0f, -1.0f))
    {
        DamageInfo d;
        d.InitWithDirection(inflictor, npc, at, Vec3(0.0f, 0.0f, 1.0f), value, type);
        return d;
    }
    BaseEntity* holder = nullptr;
    Shield* shield = nullptr;
};

TEST_F(ShieldTest, RaisedPassesAShareAndChargesPills)
{
    EXPECT_FLOAT_EQ(shield->m_damageScale, 0.1f);
    EXPECT_FLOAT_EQ(shield->m_damageToPills, 50.0f);
    player.pills = 3;
    // A scale of 0.1 lets 10 of the 100 through. The pills are charged on the full value: 100 / 50
    // is 2 pills with nothing left over.
    shield->TakeDamage(Hit(npc, 100.0f, DMG_SWORD));
    EXPECT_FLOAT_EQ(holder->m_health, 100000.0f - 10.0f);
    EXPECT_EQ(player.pillsUsed, 2);
    EXPECT_FLOAT_EQ(shield->m_damageReceived, 0.0f);
    shield->m_damageReceived = 0.0f;
    player.pills = 2;
    player.pillsUsed = 0;
    // 120 is two pills of 50 and a remainder of 20, which stays in m_damageReceived for later
    // blows.
    shield->TakeDamage(Hit(npc, 120.0f, DMG_SWORD));
    EXPECT_EQ(player.pillsUsed, 2);
    EXPECT_FLOAT_EQ(shield->m_damageReceived, 20.0f);
    EXPECT_EQ(player.stopBlocking, 1); // no pill left: the shield goes down
    // Blades and blasts are scaled and never sent back.
    EXPECT_EQ(shield->GetReturnShotCount(), 0u);
    shield->TakeDamage(Hit(npc, 10.0f, DMG_EXPLOSION));
    EXPECT_EQ(shield->GetReturnShotCount(), 0u);
    // "damage_to_pills" 0 charges nothing.
    shield->m_damageToPills = 0.0f;
    player.pillsUsed = 0;
    shield->TakeDamage(Hit(npc, 500.0f, DMG_SWORD));
    EXPECT_EQ(player.pillsUsed, 0);
}

TEST_F(ShieldTest, LoweredPassesDamageUnchanged)
{
    shield->Deactivate();
    EXPECT_TRUE(shield->HasFlags(ENTITY_HIDDEN));
    // The full 100 arrives, where a raised shield would pass 10, and even a bullet is not queued.
    shield->TakeDamage(Hit(npc, 100.0f, DMG_BULLET));
    EXPECT_FLOAT_EQ(holder->m_health, 100000.0f - 100.0f);
    EXPECT_EQ(shield->GetReturnShotCount(), 0u);
}

TEST_F(ShieldTest, BulletsReturnAfterTheirFlightTime)
{
    // The delay is distance / speed, but at least 0.25: 100 / 200 gives 0.5, while 100 / 1000
    // gives 0.1 and is raised. The returned range is what the bullet had left, but at least 15:
    // 300 - 100 gives 200, while 300 - 290 gives 10 and is raised.
    struct Case {
        float speed, distance, range;
        float delay, returnRange;
    } cases[] = {{200.0f, 100.0f, 300.0f, 0.5f, 200.0f},
                 {1000.0f, 100.0f, 300.0f, 0.25f, 200.0f},
                 {200.0f, 290.0f, 300.0f, 1.45f, 15.0f}};
    for (const Case& c : cases) {
        auto* rifle = Held<WeaponRifle>("Weapons_Rifle", false);
        ASSERT_NE(rifle, nullptr);
        rifle->m_bulletSpeed = c.speed;
        rifle->m_fireRange = c.range;
        const Vec3 at = rifle->GetBarrelPosition() + Vec3(0.0f, 0.0f, c.distance);
        // A fixed clock makes fireTime - 5 the bare delay.
        EntityContainer::s_time = 5.0f;
        shield->TakeDamage(Hit(rifle, 10.0f, DMG_BULLET, at));
        ASSERT_EQ(shield->GetReturnShotCount(), 1u);
        const ShieldReturnShot& shot = shield->GetReturnShot(0);
        EXPECT_NEAR(shot.fireTime - 5.0f, c.delay, 1e-3f);
        EXPECT_NEAR(shot.range, c.returnRange, 1e-3f);
        // Half of the bullet's 10 goes back, independent of the share passed to the holder.
        EXPECT_FLOAT_EQ(shot.damage, 5.0f);
        // Fired once its time has come.
        Step(shield, 1, c.delay - 0.01f);
        EXPECT_EQ(shield->GetReturnShotCount(), 1u);
        // The two steps add up to delay + 0.01, so the shot is seen waiting just before its time
        // and gone just after. The next case relies on the emptied queue.
        Step(shield, 1, 0.02f);
        EXPECT_EQ(shield->GetReturnShotCount(), 0u);
    }
}

TEST_F(ShieldTest, TheNinthWaitingBulletIsAbsorbed)
{
    auto* rifle = Held<WeaponRifle>("Weapons_Rifle", false);
    for (int i = 0; i < 9; ++i)
        shield->TakeDamage(Hit(rifle, 10.0f, DMG_BULLET, rifle->GetBarrelPosition() + Vec3(0, 0, 100)));
    EXPECT_EQ(shield->GetReturnShotCount(), SHIELD_MAX_RETURN_SHOTS);
    // Each of the nine bullets passes 10 * 0.1 = 1, so the one that found the queue full still
    // costs the holder its share.
    EXPECT_FLOAT_EQ(holder->m_health, 100000.0f - 9.0f);
    // Lowering drops them.
    shield->Deactivate();
    EXPECT_EQ(shield->GetReturnShotCount(), 0u);
}

} // namespace
} // namespace zel::ai::test
