// The hitscan guns: the piercing bullet and friends, the shotgun's rays and their pellets,
// the special damage scale, the plain shot's push, damage and tracer, and the cannon's
// special that spares its own vehicle.
#include <cmath>

#include "game/weapons/BlastWave.h"
#include "game/weapons/HitscanGuns.h"
#include "game/weapons/Tracer.h"
#include "kernel/Log.h"
#include "weapons/WeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

// Definitions stay loaded across tests: every one gets a name of its own.
int g_hitscanDefs = 0;

// Fixture for guns whose hits land within the Fire call. A test mounts a gun through Mount, sets
// targets along its line of fire, fires, and reads the damage and impulses that the targets
// recorded.
class HitscanTest : public WeaponsTest {
protected:
    void SetUp() override
    {
        WeaponsTest::SetUp();
        // The tracer list is reached through static calls, so a tracer left by another test would
        // still count. The plain shot's test expects exactly one.
        Tracer::ClearList();
        // The shooter's group 3 is hostile to the targets' group 1.
        relationships->Set(3, 1, RELATIONSHIP_HOSTILE);
        // Both orders are set, so the result does not depend on which side a lookup starts from.
        relationships->Set(1, 3, RELATIONSHIP_HOSTILE);
    }
    void TearDown() override
    {
        Tracer::ClearList();
        WeaponsTest::TearDown();
    }
    // A gun of the definition on a shooter (group 3) at the origin, looking along -z.
    template <typename T>
    T* Mount(const std::string& keys, const char* cls, const char* model)
    {
        const std::string name = "TestHitscan" + std::to_string(++g_hitscanDefs);
        // The keys are pasted into the script table as they stand, so they must be valid table
        // fields separated by commas.
        EXPECT_TRUE(ScriptServer::Get()->RunString(("Def." + name + " = { class = '" + cls + "', model = '" + model +
                                                    "', impact_type = 'bullet', " + keys + " }")
                                                       .c_str(),
                                                   "def"));
        // The new definition is loaded into the table before SpawnEntity asks for it by name.
        EntityDefs::Get()->LoadDefsTable();
        // Each mount adds a new shooter and repoints the member. After a second mount, a check on
        // shooter speaks of the newest gun's carrier.
        shooter = AddTarget(Vec3(0.0f, 0.0f, 3.0f), 0.5f, true, 3);
        // The cast is unchecked: cls has to name the script class that matches T.
        auto* g = static_cast<T*>(container->SpawnEntity(name.c_str(), nullptr));
        EXPECT_NE(g, nullptr);
        if (!g)
            return nullptr;
        shooter->AddChild(g);
        g->m_owner = shooter->GetId();
        g->SetRelationshipGroup(3);
        return g;
    }
    void PierceRow(bool withFriend);
    Target* shooter = nullptr;
};

// Four boxes in a row before a piercing bullet of three targets; the second may be a friend.
void HitscanTest::PierceRow(bool withFriend)
{
    // No dispersion keeps the bullet on the line through the boxes. The damage of 2 and the scale
    // of 5 make the 10 expected from a special hit.
    auto* g = Mount<MachineGun>("shot_dispersion = 0, shell_damage = 2, have_special_fire = true, "
                                "special_duration = 1, special_num_targets = 3, special_damage_scale = 5",
                                "MachineGun", "models/weapons/machinegun");
    ASSERT_NE(g, nullptr);
    const Vec3 muzzle = g->GetMuzzlePosition();
    Target* boxes[4];
    // The box centres lie 5, 10, 15 and 20 units beyond the muzzle. With half-sizes of 1 they
    // never touch, so their order along the ray is plain.
    for (int i = 0; i < 4; ++i)
        boxes[i] = AddTarget(Vec3(muzzle.x, muzzle.y, muzzle.z - 5.0f * float(i + 1)), 1.0f, false);
    // Group 3 is the shooter's own group.
    if (withFriend)
        boxes[1]->SetRelationshipGroup(3);
    ASSERT_TRUE(g->SetSpecialTrigger(true));
    EXPECT_TRUE(g->m_trigger) << "a started special fires without the held trigger";
    g->Fire();
    // One shot uses up the special, although its duration of one second has not run out.
    EXPECT_FALSE(g->m_specialActive);
    EXPECT_FALSE(g->m_trigger);
    ASSERT_EQ(boxes[0]->damage.size(), 1u);
    EXPECT_FLOAT_EQ(boxes[0]->damage[0], 2.0f * 5.0f);
    // A friend takes one of the three places without taking damage. The third box is therefore hit
    // in both variants, and the fourth is reached in neither.
    EXPECT_EQ(boxes[1]->damage.size(), withFriend ? 0u : 1u);
    EXPECT_EQ(boxes[1]->impulses.size(), 1u) << "a friend is still pushed";
    EXPECT_EQ(boxes[2]->damage.size(), 1u);
    EXPECT_TRUE(boxes[3]->damage.empty());
    EXPECT_TRUE(boxes[3]->impulses.empty());
}

TEST_F(HitscanTest, APiercingBulletDamagesTheNearestThree)
{
    PierceRow(false);
}

TEST_F(HitscanTest, AFriendInThePiercingRowUsesASlotUndamaged)
{
    PierceRow(true);
}

TEST_F(HitscanTest, PelletsSplitOverThreeRaysAndSpreadLandsFewer)
{
    struct Split {
        i32 pellets;
        i32 rays[3];
    };
    // Each row lists the shares of rays 2, 1 and 0 in that order, because k counts down while i
    // counts up. The remainder goes to the higher rays first: 25 pellets give 9, 8 and 8, and a
    // single pellet goes to ray 2. Zero and negative counts give nothing.
    const Split splits[] = {{1, {1, 0, 0}}, {2, {1, 1, 0}}, {25, {9, 8, 8}}, {0, {0, 0, 0}}, {-4, {0, 0, 0}}};
    for (const Split& s : splits)
        for (int k = 2, i = 0; k >= 0; --k, ++i)
            EXPECT_EQ(PelletsOfRay(s.pellets, k), s.rays[i]) << s.pellets << " ray " << i;
    // The spread twice the target's radius lands half (truncated).
    const float dispersion = 0.1f, distance = 20.0f;
    const float spread = std::tan(dispersion) * distance;
    // A radius of half the spread lands half the pellets: 9 * 0.5 = 4.5, cut to 4.
    EXPECT_EQ(PelletsLanding(9, dispersion, distance, spread * 0.5f), 4);
    EXPECT_EQ(PelletsLanding(8, dispersion, distance, spread * 0.5f), 4);
    // A radius larger than the spread is capped at the full count: 8 pellets land, not 16.
    EXPECT_EQ(PelletsLanding(8, dispersion, distance, spread * 2.0f), 8);

    // A real shot into a wide wall: three hits of 9, 8 and 8 pellets.
    auto* g = Mount<ShotGun>("shot_dispersion = 0.01, shell_damage = 1, pellet_count = 25", "ShotGun",
                             "models/weapons/shotgun");
    ASSERT_NE(g, nullptr);
    // At 10 units a dispersion of 0.01 rad strays about 0.1, far inside the wall's half-size of 3,
    // so no pellet is lost to the spread.
    Target* wall = AddTarget(g->GetMuzzlePosition() + Vec3(0.0f, 0.0f, -10.0f), 3.0f, false);
    g->Fire();
    ASSERT_EQ(wall->damage.size(), 3u);
    // With a damage of 1 per pellet, each hit's damage equals its ray's pellet count. The order
    // shows that the largest share is fired first.
    EXPECT_FLOAT_EQ(wall->damage[0], 9.0f);
    EXPECT_FLOAT_EQ(wall->damage[1], 8.0f);
    EXPECT_FLOAT_EQ(wall->damage[2], 8.0f);
    EXPECT_EQ(wall->lastAttacker, shooter);
}

TEST_F(HitscanTest, NegativePelletsFireNothing)
{
    auto* g = Mount<ShotGun>("pellet_count = -3", "ShotGun", "models/weapons/shotgun");
    ASSERT_NE(g, nullptr);
    // The count is already raised to 0 when the definition is loaded, before a shot is fired.
    EXPECT_EQ(g->m_pelletCount, 0);
    Target* wall = AddTarget(g->GetMuzzlePosition() + Vec3(0.0f, 0.0f, -10.0f), 3.0f, false);
    g->Fire();
    EXPECT_TRUE(wall->damage.empty());
}

TEST_F(HitscanTest, SpecialDamageScaleIsClamped)
{
    struct Case {
        const char* keys;
        float scale;
    };
    // The scale is held between 1 and 10, and is 3 when the key is missing. The last row shows
    // that the key is ignored without have_special_fire: its 7 leaves the 3 in place.
    const Case cases[] = {
        {"have_special_fire = true, special_damage_scale = 20", 10.0f},
        {"have_special_fire = true, special_damage_scale = 0.5", 1.0f},
        {"have_special_fire = true", 3.0f},
        {"special_damage_scale = 7", 3.0f},
    };
    for (const Case& c : cases) {
        auto* g = Mount<MachineGun>(c.keys, "MachineGun", "models/weapons/machinegun");
        ASSERT_NE(g, nullptr);
        EXPECT_FLOAT_EQ(g->m_specialDamageScale, c.scale) << c.keys;
    }
    LogCapture log;
    Mount<MachineGun>("have_special_fire = true", "MachineGun", "models/weapons/machinegun");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "'special_duration' not defined"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "'special_num_targets' not defined"));
}

TEST_F(HitscanTest, APlainShotPushesDamagesAndDrawsItsTracer)
{
    auto* g = Mount<MachineGun>("shot_dispersion = 0, shell_damage = 3, shell_mass = 2, shell_speed = 100",
                                "MachineGun", "models/weapons/machinegun");
    ASSERT_NE(g, nullptr);
    // The gun's coefficient multiplies the shell damage: 3 * 2 = 6.
    g->m_damageCoef = 2.0f;
    Target* crate = AddTarget(g->GetMuzzlePosition() + Vec3(0.0f, 0.0f, -10.0f), 1.0f, true);
    g->Fire();
    ASSERT_EQ(crate->damage.size(), 1u);
    EXPECT_FLOAT_EQ(crate->damage[0], 6.0f);
    EXPECT_EQ(crate->lastType, u32(DMG_GENERIC));
    EXPECT_NEAR(crate->directions[0].z, -1.0f, 1e-4f);
    ASSERT_EQ(crate->impulses.size(), 1u);
    // The push is mass times speed along the shot: 2 * 100 = 200 towards -z.
    EXPECT_NEAR(crate->impulses[0].z, -200.0f, 0.01f);
    EXPECT_EQ(Tracer::GetListCount(), 1u);
    // The shooter and its children are never hit: the gun sits inside the shooter's box.
    EXPECT_TRUE(shooter->damage.empty());
}

TEST_F(HitscanTest, TheCannonsSpecialSparesItsVehicle)
{
    auto* g = Mount<Cannon>("have_special_fire = true, special_blastwave = 'TestBlast'", "Cannon",
                            "models/weapons/cannon");
    ASSERT_NE(g, nullptr);
    Target* enemy = AddTarget(Vec3(4.0f, 0.0f, 0.0f), 0.5f, true);
    ASSERT_TRUE(g->SetSpecialTrigger(true));
    // Counted after the trigger, so the one extra entity below can only come from SpecialFire.
    const i32 before = container->GetEntityCount();
    // The false return goes with a special that is over after a single call.
    EXPECT_FALSE(g->SpecialFire(0.1f));
    EXPECT_FALSE(g->m_specialActive);
    ASSERT_EQ(container->GetEntityCount(), before + 1);
    // The blast explodes in its first update.
    Frame(0.1f);
    // These checks come before the next Mount, which would point shooter at another target.
    EXPECT_TRUE(shooter->damage.empty());
    EXPECT_TRUE(shooter->impulses.empty());
    EXPECT_EQ(enemy->damage.size(), 1u);

    LogCapture log;
    auto* bare = Mount<Cannon>("have_special_fire = true", "Cannon", "models/weapons/cannon");
    // SpecialFire is called without starting the special first; the missing key is reported all
    // the same.
    bare->SpecialFire(0.1f);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "No 'special_blastwave'"));
    auto* wrong = Mount<Cannon>("have_special_fire = true, special_blastwave = 'TestNotABlast'", "Cannon",
                                "models/weapons/cannon");
    wrong->SpecialFire(0.1f);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't spawn special_blastwave 'TestNotABlast'"));
}

} // namespace
} // namespace zel::ai::test
