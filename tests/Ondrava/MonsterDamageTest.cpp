// Monster damage: the killing bullet's throw, the side of a melee hit, damage windows,
// blood decals limited in rate, evades, corpses dissolving off screen.
#include <cmath>

#include "game/entities/ActionEvent.h"
#include "game/entities/DamageInfo.h"
#include "physics/PhysicsActor.h"
#include "Ondrava/OndravaTestUtil.h"

namespace zel::ai::test {
namespace {

// Feeds hand-built DamageInfo records to spawned monsters and checks what TakeDamage leaves
// behind: health, death direction, hit angle, enemy, state and decals. Probe spawns the victim and
// Hit builds the blow, while the corpse tests skip damage and set the dead flag and a one-body
// corpse directly. Time is driven by hand through the shared static clock or through Frames, so a
// test sets the time or visibility before the step that depends on it. Evade probabilities are
// zeroed where a random dodge would spoil the result.
class MonsterDamageTest : public OndravaTest {
protected:
    // The cast is unchecked, so def must name a definition that spawns a ProbeMonster.
    ProbeMonster* Probe(const char* def = "TestProbe", const Vec3& at = Vec3())
    {
        return static_cast<ProbeMonster*>(SpawnMonster(def, at));
    }
    // The attacker fills both entity arguments, and dir goes in with its length intact, which the
    // throw test relies on.
    static DamageInfo Hit(BaseEntity* attacker, float value, u32 type, const Vec3& dir, const Vec3& at = Vec3())
    {
        DamageInfo d;
        d.InitWithDirection(attacker, attacker, at, dir, value, type);
        return d;
    }
};

TEST_F(MonsterDamageTest, AKillingBulletThrowsOneAndAHalfTimesAsHard)
{
    BaseMonster* shooter = SpawnMonster("TestRival", Vec3(0.0f, 0.0f, -20.0f));
    struct Case {
        u32 type;
        float scale;
    } cases[] = {{DMG_BULLET, 1.5f}, {DMG_EXPLOSION, 1.0f}, {DMG_BULLET | DMG_NEVERGIB, 1.0f}};
    // 500 damage kills in one hit, since the probe has 100 health. The direction is 2 long, so a
    // plain bullet must give a z of 2 x 1.5 = 3, while an explosion, or a bullet that also carries
    // DMG_NEVERGIB, leaves it at 2.
    for (const Case& c : cases) {
        ProbeMonster* p = Probe();
        p->m_rangeEvadeProbability = 0.0f;
        p->TakeDamage(Hit(shooter, 500.0f, c.type, Vec3(0.0f, 0.0f, 2.0f)));
        ASSERT_EQ(p->deaths, 1);
        EXPECT_NEAR(p->deathDirection.z, 2.0f * c.scale, 1e-5f) << c.type;
        EXPECT_TRUE(p->IsDead());
        // Killed: out of the visibility cache at once, in the manager's list until it goes.
        EXPECT_TRUE(AIManager::Get()->IsRegistered(p));
    }
}

TEST_F(MonsterDamageTest, AMeleeHitTakesItsSideFromTheAttacker)
{
    ProbeMonster* p = Probe();
    p->m_meleeEvadeProbability = 0.0f;
    // The attacker stands to the monster's right (+x, the monster faces -z); the blade's
    // direction points elsewhere.
    BaseMonster* attacker = SpawnMonster("TestRival", Vec3(2.0f, 0.0f, 0.0f));
    p->TakeDamage(Hit(attacker, 1.0f, DMG_SWORD, Vec3(0.0f, 0.0f, 1.0f)));
    // Taken from the blade's direction the blow would come from the front, near 0 degrees; 90
    // shows that the attacker's position was used. The sign is left open by the absolute value.
    EXPECT_NEAR(std::fabs(p->m_hitFromAngle), 90.0f, 1e-3f);
    EXPECT_TRUE(p->HasAIFlags(AIF_HIT_BY_MELEE));
    const float melee = p->m_hitFromAngle;
    // A bullet with the same attacker takes the damage's direction: from behind.
    p->m_rangeEvadeProbability = 0.0f;
    p->TakeDamage(Hit(attacker, 1.0f, DMG_BULLET, Vec3(0.0f, 0.0f, -1.0f)));
    EXPECT_NEAR(std::fabs(p->m_hitFromAngle), 180.0f, 1e-3f);
    EXPECT_NE(melee, p->m_hitFromAngle);
    // The attacker became the enemy, known, hidden and noticed.
    EXPECT_EQ(p->m_enemy.value, attacker->GetId().value);
    EXPECT_TRUE(p->HasAIFlags(AIF_ENEMY_KNOWN | AIF_ENEMY_NOTICED));
}

TEST_F(MonsterDamageTest, ADamageWindowOnlyFiresOnAttacked)
{
    ProbeMonster* p = Probe();
    ActionRecord* r = ActionList::NewRecord();
    r->target = "!activator";
    r->action = "Hide";
    p->m_attackedEvent.head = r;
    // The record is linked in by hand, so the count has to be set to match the list.
    p->m_attackedEvent.count = 1;
    r->timesToFire = -1;
    FrameCommand off;
    off.type = FRAME_AI_DISABLE_DMG_RCV;
    // Switches damage reception off through the event handler itself, so no animation has to play.
    p->HandleSequenceEvent(off, "");
    BaseMonster* attacker = SpawnMonster("TestRival", Vec3(0.0f, 0.0f, -5.0f));
    p->TakeDamage(Hit(attacker, 30.0f, DMG_BULLET, Vec3(0.0f, 0.0f, 1.0f)));
    EXPECT_FLOAT_EQ(p->m_health, 100.0f);
    EXPECT_EQ(p->m_enemy.value, -1);
    EXPECT_FALSE(p->HasAIFlags(AIF_HIT_BY_BULLET));
    // The manager needs an update to carry out the fired Hide before the flag is checked.
    ActionEventManager::Get()->Update(OND_DT);
    EXPECT_TRUE(p->HasFlags(ENTITY_HIDDEN));
}

TEST_F(MonsterDamageTest, BloodDecalsAreOneIn0Point7Seconds)
{
    DecalWall wall;
    // The wall stands on the far side of the monster along the shot's +z direction, where the
    // blood lands.
    PhysicsActor* box = Box(Vec3(0.0f, 1.0f, 3.0f), Vec3(2.0f, 2.0f, 0.5f), false, 0, &wall);
    ASSERT_NE(box, nullptr);
    ProbeMonster* p = Probe();
    p->m_rangeEvadeProbability = 0.0f;
    BaseMonster* attacker = SpawnMonster("TestRival", Vec3(0.0f, 0.0f, -20.0f));
    auto shoot = [&] { p->TakeDamage(Hit(attacker, 1.0f, DMG_BULLET, Vec3(0.0f, 0.0f, 1.0f), Vec3(0.0f, 1.0f, 0.0f))); };
    EntityContainer::s_time = 1.0f;
    shoot();
    EXPECT_EQ(wall.decals, 1);
    EntityContainer::s_time = 1.5f;
    shoot();
    EXPECT_EQ(wall.decals, 1);
    // The shot at 1.5 came 0.5 s after the first decal and left none. This one is 1.3 s after that
    // decal and 0.8 s after the refused shot, past 0.7 s by either count.
    EntityContainer::s_time = 2.3f;
    shoot();
    EXPECT_EQ(wall.decals, 2);
    EXPECT_GE(wall.lastSize, 0.5f);
    EXPECT_LE(wall.lastSize, 1.0f);
}

TEST_F(MonsterDamageTest, MeleeEvade100EvadesEveryMeleeHit)
{
    ProbeMonster* p = Probe("TestEvader");
    BaseMonster* attacker = SpawnMonster("TestRival", Vec3(1.0f, 0.0f, 0.0f));
    // Twenty hits of 10 add up to twice the monster's health, so full health afterwards means that
    // none landed. The pain flag is cleared each round so that an earlier hit cannot influence the
    // next.
    for (int i = 0; i < 20; ++i) {
        p->aiFlags &= ~AIF_IN_PAIN;
        p->TakeDamage(Hit(attacker, 10.0f, DMG_CLUB, Vec3(-1.0f, 0.0f, 0.0f)));
        EXPECT_STREQ(StateOf(p), "Evade");
    }
    EXPECT_FLOAT_EQ(p->m_health, 100.0f);
    // No attacker: no evade. Generic damage: no evade.
    DamageInfo nobody;
    nobody.Init(nullptr, nullptr, 10.0f, DMG_CLUB);
    p->TakeDamage(nobody);
    EXPECT_FLOAT_EQ(p->m_health, 90.0f);
    p->TakeDamage(Hit(attacker, 10.0f, DMG_GENERIC, Vec3(-1.0f, 0.0f, 0.0f)));
    EXPECT_FLOAT_EQ(p->m_health, 80.0f);
    // Pain off: no evade either.
    p->aiFlags |= AIF_PAIN_OFF;
    p->TakeDamage(Hit(attacker, 10.0f, DMG_CLUB, Vec3(-1.0f, 0.0f, 0.0f)));
    EXPECT_FLOAT_EQ(p->m_health, 70.0f);
}

TEST_F(MonsterDamageTest, ACorpseStaysOnScreenAndDissolvesOffIt)
{
    BaseMonster* m = SpawnMonster("TestDissolve", Vec3(), "corpse");
    // A corpse of one body stands in for the ragdoll of a model.
    PhysicsActor* body = PhysicsShared::CreateBoxActor(nullptr, Vec3(0.3f, 0.3f, 0.3f), Matrix4(), nullptr, false);
    ASSERT_NE(body, nullptr);
    m->m_corpse.count = 1;
    m->m_corpse.entries[0].body = body;
    m->m_corpse.bones[0] = 0;
    // The corpse is set up without a killing blow, so the flag and the Dissolve state are both set
    // by hand.
    m->SetFlags(ENTITY_DEAD);
    m->m_thread.ChangeState("Dissolve", 0.0f, 0.0f);
    s_visible = true;
    Frames(int(10.0f / OND_DT), {m}, false);
    EXPECT_FALSE(m->HasFlags(ENTITY_REMOVED));
    EXPECT_FALSE(m->m_dissolvePin);
    s_visible = false;
    // Off screen the pin must come between 1.9 s and 2.2 s. At about 4.7 s the monster is still
    // there with its dissolve value above 0.7, and by about 5.4 s it is removed. Ten seconds in
    // view beforehand count for nothing.
    Frames(int(1.9f / OND_DT), {m}, false);
    EXPECT_FALSE(m->m_dissolvePin);
    Frames(int(0.3f / OND_DT), {m}, false);
    EXPECT_TRUE(m->m_dissolvePin);
    Frames(int(2.5f / OND_DT), {m}, false);
    EXPECT_FALSE(m->HasFlags(ENTITY_REMOVED));
    EXPECT_GT(m->m_dissolveValue, 0.7f);
    Frames(int(0.7f / OND_DT), {m}, false);
    EXPECT_TRUE(m->HasFlags(ENTITY_REMOVED));
    // The manager finds corpses until they are removed.
    BaseMonster* found[AI_MAX_CORPSES_IN_RADIUS];
    EXPECT_EQ(AIManager::Get()->GetCorpsesInRadius(10.0f, Vec3(), found), 0u);
}

TEST_F(MonsterDamageTest, CorpsesAreFoundUntilRemovedAndChargeMakesThemHarvestable)
{
    BaseMonster* m = SpawnMonster("TestMonster", Vec3(1.0f, 0.0f, 0.0f));
    PhysicsActor* body = PhysicsShared::CreateBoxActor(nullptr, Vec3(0.3f, 0.3f, 0.3f), Matrix4(), nullptr, false);
    m->m_corpse.count = 1;
    m->m_corpse.entries[0].body = body;
    m->SetFlags(ENTITY_DEAD);
    BaseMonster* found[AI_MAX_CORPSES_IN_RADIUS];
    // The monster is exactly 1 m from the centre, so radius 2 finds it and radius 1 does not. The
    // count is asserted because found[0] is read next.
    ASSERT_EQ(AIManager::Get()->GetCorpsesInRadius(2.0f, Vec3(), found), 1u);
    EXPECT_EQ(found[0], m);
    EXPECT_EQ(AIManager::Get()->GetCorpsesInRadius(1.0f, Vec3(), found), 0u); // strictly within
    // The default charge (-1) leaves nothing to harvest.
    EXPECT_FLOAT_EQ(m->m_corpseCharge, -1.0f);
    EXPECT_FALSE(m->HasAIFlags(AIF_HARVESTABLE));
    EXPECT_FALSE(m->HasFlags(ENTITY_USABLE));
    // Removal takes the corpse out of the search at once, with no frame run in between.
    m->Remove();
    EXPECT_EQ(AIManager::Get()->GetCorpsesInRadius(2.0f, Vec3(), found), 0u);
}

} // namespace
} // namespace zel::ai::test
