// The proximity mine: countdown and forced explosion, arming, its owner's blast, one
// explosion only, and the attached effects it can and cannot carry.
#include <vector>

#include "game/entities/EffectEntity.h"
#include "game/weapons/ProximityMine.h"
#include "kernel/Log.h"
#include "weapons/WeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

// Tests the life of a proximity mine: how it counts down, arms, explodes and carries its attached
// effects. Lay spawns a mine from one of the suite's definitions. Tests then either tick that mine
// alone, to control its clock exactly, or run a whole frame, which the spawned blast needs to go
// off. Explosions show up as the mine's removed flag and as damage recorded by the targets around
// it.
class ProximityMineTest : public WeaponsTest {
protected:
    static void SetUpTestSuite()
    {
        WeaponsTest::SetUpTestSuite();
        // The definitions differ in the keys under test. Where force_explosion is false the
        // countdown cannot end the mine, so arming and effects can be watched undisturbed.
        ASSERT_TRUE(ScriptServer::Get()->RunString(R"(
Def.TestMineBlast = { class = "BlastWave", damaging = true, apply_shake = false, blast_radius = 6,
                      damage_intensity = 50 }
Def.TestMineStays = { class = "ProximityMine", model = "models/weapons/mine", force_explosion = false,
                      blastwave = "TestMineBlast" }
Def.TestMineNow = { class = "ProximityMine", model = "models/weapons/mine", countdown = 0,
                    blastwave = "TestMineBlast" }
Def.TestMineArming = { class = "ProximityMine", model = "models/weapons/mine", activation_time = 1,
                       force_explosion = false }
Def.TestMineArmed = { class = "ProximityMine", model = "models/weapons/mine", activation_time = -1,
                      force_explosion = false }
Def.TestMineEffects = { class = "ProximityMine", force_explosion = false, attach_effects = {
    { name = "particles/fx/mine_blink.fx", pos = Vec3(0, 0.5, 0) },
    { name = "mine_beep", type = "snd" },
    { type = "psys" },
    { name = "x", type = "light" },
} }
)",
                                                   "defs"));
        EntityDefs::Get()->LoadDefsTable();
    }
    ProximityMine* Lay(const char* def, const Vec3& at = Vec3(0.0f, 0.0f, 0.0f))
    {
        auto* mine = static_cast<ProximityMine*>(Spawn(def, at));
        EXPECT_NE(mine, nullptr);
        return mine;
    }
};

TEST_F(ProximityMineTest, CountdownAndForcedExplosion)
{
    ProximityMine* stays = Lay("TestMineStays");
    ProximityMine* now = Lay("TestMineNow", Vec3(20.0f, 0.0f, 0.0f));
    ASSERT_TRUE(stays && now);
    Tick(now, 0.0f);
    EXPECT_FALSE(now->HasFlags(ENTITY_REMOVED)) << "a still frame does not count down";
    Tick(now, 0.001f);
    EXPECT_TRUE(now->HasFlags(ENTITY_REMOVED)) << "countdown 0 explodes at the first frame time over 0";
    // A hundred seconds of ticks, to show that the mine does not go off by itself.
    for (int i = 0; i < 100; ++i)
        Tick(stays, 1.0f);
    EXPECT_FALSE(stays->HasFlags(ENTITY_REMOVED)) << "force_explosion false stays";
}

TEST_F(ProximityMineTest, ArmsAfterItsActivationTimeAndANegativeOneAtOnce)
{
    ProximityMine* arming = Lay("TestMineArming");
    ProximityMine* armed = Lay("TestMineArmed", Vec3(10.0f, 0.0f, 0.0f));
    ASSERT_TRUE(arming && armed);
    // Both mines get their physics before they are asked whether they are armed. The negative one
    // then reports armed without a single tick.
    ASSERT_TRUE(arming->CreatePhysics());
    ASSERT_TRUE(armed->CreatePhysics());
    EXPECT_FALSE(arming->IsArmed());
    EXPECT_TRUE(armed->IsArmed()) << "a negative activation time arms it at once";
    Tick(arming, 0.6f);
    EXPECT_FALSE(arming->IsArmed());
    // The two ticks add up to 1.2 s, past the activation time of 1 s; the first alone, at 0.6 s,
    // was not enough.
    Tick(arming, 0.6f);
    EXPECT_TRUE(arming->IsArmed());
}

TEST_F(ProximityMineTest, AKilledMineBlastsForItsOwnerOnce)
{
    // The owner's group 3 is hostile to the targets' group 1.
    relationships->Set(3, 1, RELATIONSHIP_HOSTILE);
    relationships->Set(1, 3, RELATIONSHIP_HOSTILE);
    // Owner and killer stand 50 units off, far outside the blast radius of 6. The third target is
    // about 2 units away and takes the blast.
    Target* owner = AddTarget(Vec3(50.0f, 0.0f, 0.0f), 0.5f, true, 3);
    Target* killer = AddTarget(Vec3(-50.0f, 0.0f, 0.0f));
    Target* near = AddTarget(Vec3(0.0f, 0.5f, -2.0f));
    ProximityMine* mine = Lay("TestMineStays");
    ASSERT_NE(mine, nullptr);
    mine->SetOwner(owner);
    DamageInfo info;
    info.Init(killer, killer, 100.0f, DMG_BULLET);
    mine->Killed(info);
    EXPECT_TRUE(mine->HasFlags(ENTITY_REMOVED));
    mine->Explode(); // a second report after the explosion
    // The blast is an entity of its own and does its damage in a frame, not inside Explode. A
    // second blast would show as a second damage entry.
    Frame(1.0f / 60.0f);
    ASSERT_EQ(near->damage.size(), 1u) << "one blast";
    EXPECT_EQ(near->lastAttacker, owner) << "credited to the owner, not the killer";
}

TEST_F(ProximityMineTest, AttachedEffectsSkipBadEntriesAndTheBeepRidesAlong)
{
    LogCapture log;
    ProximityMine* mine = Lay("TestMineEffects", Vec3(0.0f, 2.0f, 0.0f));
    ASSERT_NE(mine, nullptr);
    // Two of the four entries are bad, one without a name and one with an unknown type. Each is
    // reported and skipped, and the mine still spawns.
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Empty effect name in 'attach_effects' table for 'TestMineEffects'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Bad effect type ('light') for attached effect 'x'"));
    // The warning must be absent: it would mean that the beep found no sound entity to ride on.
    EXPECT_FALSE(log.Contains(LOG_WARNING, "no sound entity for the attached sound 'mine_beep'"));
    ASSERT_EQ(mine->m_childCount, 2) << "the particle effect and the beep's sound entity ride along";
    // The children are gathered before the explosion, so the check after it does not rely on the
    // sibling links.
    std::vector<BaseEntity*> children;
    for (BaseEntity* child = mine->GetFirstChild(); child; child = child->GetNextSibling())
        children.push_back(child);
    ASSERT_EQ(children.size(), 2u);
    // Either child may come first, so both places are tried.
    const bool oneEffect = children[0]->IsA(&EffectEntity::s_classDesc) || children[1]->IsA(&EffectEntity::s_classDesc);
    EXPECT_TRUE(oneEffect);
    mine->Explode();
    for (BaseEntity* child : children)
        EXPECT_TRUE(child->HasFlags(ENTITY_REMOVED)) << "children go with the mine";
}

} // namespace
} // namespace zel::ai::test
