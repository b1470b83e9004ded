// The north yard's monsters on their generated models: the kamikaze's wake-up, leap and
// burst (with its double "OnDie"), the marauder's blade (held by id, swung, hidden and
// dropped) and its smashing of breakables, and the monster spawner's count.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "entities/MemberProbe.h"
#include "game/Ondrava/Kamikadze.h"
#include "game/Ondrava/Marauder.h"
#include "game/Ondrava/MonsterSpawner.h"
#include "game/Ondrava/Weapons/MeleeWeaponBase.h"
#include "game/Ondrava/Weapons/SlashTail.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameClasses.h"
#include "game/weapons/BlastWave.h"
#include "kernel/ClassRegistry.h"
#include "Ondrava/HandWeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

// Spawns kamikazes, marauders and monster spawners from the script definitions below and checks
// how they wake, attack, break things, die and revive others. The fixture registers two extra
// classes and loads the definitions for the suite; for each test it adds a floor, an effect
// recorder and an entity named counter that counts the output events wired to it. Some tests step
// a state thread by hand with ChangeState and Run, others let Frames carry the monster along.
// Output events pass through the action manager, so the tests that check them call RunActions
// before looking at the result.
const char* const YARD_TEST_DEFS = R"(
Def.TestKamikaze = { class = "Kamikadze", model = "models/characters/kamikaze", relationship_group = 4,
    health = 20, attack_dist = 6, flee_dist = 2, death_effect = "particles/fx/kamikaze_burst.fx",
    death_effect_bone = "eyes", gibs_blastwave = "BlastWave_Kamikaze" }
Def.TestKamikazeNoBone = { class = "Kamikadze", model = "models/characters/kamikaze", relationship_group = 4,
    health = 20, death_effect = "particles/fx/kamikaze_burst.fx", gibs_blastwave = "BlastWave_Kamikaze" }
Def.TestMarauder = { class = "Marauder", model = "models/characters/marauder", relationship_group = 4,
    health = 100, melee_weapon = "Blade", melee_weapon_lp = "LP_right", time_between_attacks = 2 }
Def.TestMarauderBare = { class = "Marauder", model = "models/characters/marauder", relationship_group = 4,
    health = 100, melee_weapon = "Blade" }
Def.TestYardBreakable = { class = "YardBreakable", damageable = true, health = 30 }
Def.TestYardSturdy = { class = "YardBreakable", health = 30 }
Def.TestYardCounter = { class = "MemberProbe" }
Def.TestSpawner = { class = "MonsterSpawner", monsters = 2 }
Def.TestSpawnerEmpty = { class = "MonsterSpawner" }
Def.TestSpawnerEndless = { class = "MonsterSpawner", monsters = -1 }
Def.TestPlainMonster = { class = "BaseMonster", relationship_group = 4, health = 80 }
)";

// A breakable as this library knows it: a class derived from the registered
// "BreakableEntity" (the level's own class lives in a library not linked here).
class YardBreakable : public BaseEntity {
public:
    static ClassDesc s_desc;
    static zelUnk* Make()
    {
        auto* b = new YardBreakable;
        b->SetClassDesc(&s_desc);
        return b;
    }
};
// The parent is not given here but in SetUpTestSuite, which takes a type index below zero as the
// sign that the class is not registered yet.
ClassDesc YardBreakable::s_desc = {"YardBreakable", sizeof(YardBreakable), &YardBreakable::Make, &zelUnk::Destroy,
                                   nullptr, -1, -1, 0xFFFFFFFFu, nullptr};

// Records the free-standing effects entities ask for.
struct YardEffects : IEntityEffects {
    bool LoadEffect(const char* name) override
    {
        loaded.emplace_back(name);
        return true;
    }
    void SpawnEffect(const char* name, const Matrix4& transform) override
    {
        spawned.emplace_back(name);
        where.push_back(transform.GetTranslation());
    }
    std::vector<std::string> loaded;
    std::vector<std::string> spawned;
    std::vector<Vec3> where;
};

class YardMonstersTest : public HandWeaponsTest {
protected:
    // The two descriptors are static and outlive a suite, so each is registered only while its
    // type index is below zero; a repeated run would otherwise register it twice. The classes come
    // before the definitions, which name them.
    static void SetUpTestSuite()
    {
        HandWeaponsTest::SetUpTestSuite();
        if (YardBreakable::s_desc.typeIndex < 0) {
            YardBreakable::s_desc.parent = &GetGameClassDesc(GameClass::BreakableEntity);
            ASSERT_TRUE(ClassRegistry::Register(&YardBreakable::s_desc));
        }
        if (MemberProbe::s_classDesc.typeIndex < 0) {
            ASSERT_TRUE(ClassRegistry::Register(&MemberProbe::s_classDesc));
        }
        ASSERT_TRUE(ScriptServer::Get()->RunString(YARD_TEST_DEFS, "yard defs"));
        EntityDefs::Get()->LoadDefsTable();
    }
    void SetUp() override
    {
        HandWeaponsTest::SetUp();
        Floor();
        SetEntityEffects(&fx);
        counter = static_cast<MemberProbe*>(container->SpawnEntity("TestYardCounter", "counter"));
        ASSERT_NE(counter, nullptr);
    }
    void TearDown() override
    {
        // The recorder is a member of this test object, so the pointer is taken back before the
        // object goes away.
        SetEntityEffects(nullptr);
        HandWeaponsTest::TearDown();
    }
    // The cast is unchecked: T must fit the class that the definition names. A failed spawn comes
    // back as null, which the tests assert on before use.
    template <typename T>
    T* Spawned(const char* def, const Vec3& at)
    {
        BaseMonster* m = SpawnMonster(def, at);
        if (m)
            m->CreatePhysics();
        return static_cast<T*>(m);
    }
    // Wires the output event to the counter's "Count" for every firing.
    static void WireToCounter(ActionList& list)
    {
        // The new record goes in at the head and the count is raised with it, so records already
        // in the list stay behind it. Its target is the name under which SetUp spawned the
        // counter.
        ActionRecord* r = ActionList::NewRecord();
        r->target = "counter";
        r->action = "Count";
        r->timesToFire = -1;
        r->next = list.head;
        list.head = r;
        ++list.count;
    }
    // The blast waves waiting for their first update.
    std::vector<BlastWave*> BlastWaves()
    {
        std::vector<BlastWave*> out;
        EntityInnerContainer& table = container->GetMainTable();
        for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
            if (BaseEntity* e = table.GetNode(i).object; e->IsA(&BlastWave::s_classDesc))
                out.push_back(static_cast<BlastWave*>(e));
        return out;
    }
    static void RunActions()
    {
        ActionEventManager::Get()->Update(OND_DT);
    }
    static void SpawnMonsterAction(MonsterSpawner* spawner, BaseEntity* activator)
    {
        // Calls the spawner directly, without the action manager, so the effect can be checked on
        // the next line. The activator is the entity to revive and may be null.
        ActionCall call;
        call.activator = activator;
        spawner->ActionSpawnMonster(&call);
    }

    YardEffects fx;
    MemberProbe* counter = nullptr;
};

// ---- kamikaze ----

TEST_F(YardMonstersTest, AKamikazeKilledByDamageBurstsAndFiresOnDieTwice)
{
    auto* k = Spawned<Kamikadze>("TestKamikaze", Vec3(2.0f, 0.1f, -3.0f));
    ASSERT_NE(k, nullptr);
    // The death event fires twice for one kill, and the counter must see both. The wiring has to
    // be in place before the damage, which kills at once: 50 against 20 health.
    WireToCounter(k->m_diedEvent);
    DamageInfo d;
    d.Init(nullptr, nullptr, 50.0f, DMG_BULLET);
    k->TakeDamage(d);
    EXPECT_TRUE(k->HasFlags(ENTITY_REMOVED));
    RunActions();
    EXPECT_EQ(counter->counted, 2);
    // The effect at the named bone, the blast wave where it stood, owned by nobody.
    ASSERT_EQ(fx.spawned.size(), 1u);
    EXPECT_EQ(fx.spawned[0], "particles/fx/kamikaze_burst.fx");
    // The kamikaze stands at 0.1, so a height above 0.3 shows that the effect was placed at the
    // eyes bone and not at the entity's origin.
    EXPECT_GT(fx.where[0].y, 0.3f);
    const std::vector<BlastWave*> blasts = BlastWaves();
    ASSERT_EQ(blasts.size(), 1u);
    EXPECT_NEAR(blasts[0]->GetPosition().DistanceSquared(Vec3(2.0f, 0.1f, -3.0f)), 0.0f, 1e-4f);
    EXPECT_EQ(blasts[0]->m_owner.GetEntity(), nullptr);
}

// The death effect is loaded even though the definition names no bone, but without the bone it is
// not shown. The removal and the blast wave do not depend on it.
TEST_F(YardMonstersTest, WithoutADeathEffectBoneNoEffectYetTheBlastWaveComes)
{
    auto* k = Spawned<Kamikadze>("TestKamikazeNoBone", Vec3(-4.0f, 0.1f, 5.0f));
    ASSERT_NE(k, nullptr);
    fx.loaded.clear();
    k->Precache();
    EXPECT_EQ(std::count(fx.loaded.begin(), fx.loaded.end(), "particles/fx/kamikaze_burst.fx"), 1);
    k->Explode();
    EXPECT_TRUE(fx.spawned.empty());
    EXPECT_TRUE(k->HasFlags(ENTITY_REMOVED));
    const std::vector<BlastWave*> blasts = BlastWaves();
    ASSERT_EQ(blasts.size(), 1u);
    EXPECT_NEAR(blasts[0]->GetPosition().DistanceSquared(Vec3(-4.0f, 0.1f, 5.0f)), 0.0f, 1e-4f);
    EXPECT_EQ(blasts[0]->m_owner.GetEntity(), nullptr);
}

// No enemy is placed; the flag alone decides. The first Run starts the leap, the second leaves the
// kamikaze in it, and the third, with the flag set, ends in the removal and one blast wave.
TEST_F(YardMonstersTest, AnEnemyInFleeRangeMidLeapBurstsItAtOnce)
{
    auto* k = Spawned<Kamikadze>("TestKamikaze", Vec3(0.0f, 0.1f, 0.0f));
    ASSERT_NE(k, nullptr);
    k->m_thread.ChangeState("Attack", 0.0f, 0.0f);
    k->m_thread.Run();
    EXPECT_EQ(k->m_currentActivity, i32(activity::FromName("STAND_JUMP")));
    k->m_thread.Run();
    EXPECT_FALSE(k->HasFlags(ENTITY_REMOVED)) << "the leap goes on";
    k->SetAIFlags(AIF_ENEMY_IN_FLEE_RANGE);
    k->m_thread.Run();
    EXPECT_TRUE(k->HasFlags(ENTITY_REMOVED));
    EXPECT_EQ(BlastWaves().size(), 1u);
}

// Here the flag is not set by hand, and the burst comes as the state runs its course: still alive
// after 20 frames, gone after 80. The kamikaze faces negative z, so a z below -0.5 means more than
// half a metre of leap.
TEST_F(YardMonstersTest, TheLeapCarriesTheKamikazeForwardAndEndsInTheBurst)
{
    auto* k = Spawned<Kamikadze>("TestKamikaze", Vec3(0.0f, 0.1f, 0.0f));
    ASSERT_NE(k, nullptr);
    SetEntityView(1, Vec3(0.0f, 1.0f, 4.0f));
    k->m_thread.ChangeState("Attack", 0.0f, 0.0f);
    Frames(20, {k});
    ASSERT_FALSE(k->HasFlags(ENTITY_REMOVED));
    EXPECT_LT(k->GetPosition().z, -0.5f) << "it leaps along its facing";
    Frames(60, {k});
    EXPECT_TRUE(k->HasFlags(ENTITY_REMOVED));
}

// Both monsters get the same three flags and the same call, so the difference lies in the class:
// the kamikaze goes to Wake, the plain monster stays in Idle.
TEST_F(YardMonstersTest, CombatWakesAKamikazeEvenInPainOrAScriptMove)
{
    auto* k = Spawned<Kamikadze>("TestKamikaze", Vec3(0.0f, 0.1f, 0.0f));
    BaseMonster* plain = SpawnMonster("TestPlainMonster", Vec3(5.0f, 0.1f, 0.0f));
    ASSERT_NE(k, nullptr);
    ASSERT_NE(plain, nullptr);
    for (BaseMonster* m : {static_cast<BaseMonster*>(k), plain}) {
        m->SetAIFlags(AIF_SCRIPT_MOVE | AIF_IN_PAIN | AIF_DORMANT);
        m->EnterCombat();
    }
    EXPECT_STREQ(StateOf(k), "Wake");
    EXPECT_TRUE(k->HasAIFlags(AIF_DORMANT)) << "dormancy is left alone";
    EXPECT_STREQ(StateOf(plain), "Idle") << "a plain monster refuses";
    // A second of standing up, then the fight.
    k->ClearAIFlags(AIF_SCRIPT_MOVE | AIF_IN_PAIN | AIF_DORMANT);
    SetEntityView(1, Vec3(0.0f, 1.0f, 4.0f));
    // The second of waking ends between the two checks: it still lasts after 30 frames and is over
    // after 70.
    Frames(30, {k});
    EXPECT_STREQ(StateOf(k), "Wake");
    EXPECT_EQ(k->m_currentActivity, ANIM_ACTIVITY_IDLE);
    Frames(40, {k});
    EXPECT_STRNE(StateOf(k), "Wake");
}

// ---- marauder ----

TEST_F(YardMonstersTest, TheMarauderHoldsItsBladeWithATrailInItsHand)
{
    auto* m = Spawned<Marauder>("TestMarauder", Vec3(0.0f, 0.1f, 0.0f));
    ASSERT_NE(m, nullptr);
    MeleeWeaponBase* blade = m->GetBlade();
    ASSERT_NE(blade, nullptr);
    EXPECT_EQ(blade->GetOwner(), m);
    EXPECT_EQ(blade->m_parent.GetEntity(), m);
    EXPECT_EQ(blade->m_parentBone, m->FindBone("LP_right"));
    EXPECT_TRUE(blade->HasFlags(ENTITY_ATTACHED_PART));
    EXPECT_FALSE(blade->HasFlags(ENTITY_UPDATING)) << "the marauder updates it";
    // The trail hangs on the blade, not on the marauder, and is reached by an id that must still
    // resolve.
    BaseEntity* tail = m->GetSlashTailId().GetEntity();
    ASSERT_NE(tail, nullptr);
    EXPECT_TRUE(tail->IsA(&SlashTail::s_classDesc));
    EXPECT_EQ(tail->m_parent.GetEntity(), blade);
    // Without the hand bone's key: no blade at all.
    auto* bare = Spawned<Marauder>("TestMarauderBare", Vec3(4.0f, 0.1f, 0.0f));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->GetBlade(), nullptr);
}

// Trail and cut have a start and a stop command each; the trail opens first and closes last.
// Together they must switch the trail, the blade's attack and the marauder's damaging flag on, and
// then all three off again.
TEST_F(YardMonstersTest, TheSwingsFrameCommandsDriveTheBladeAndTheTrail)
{
    auto* m = Spawned<Marauder>("TestMarauder", Vec3(0.0f, 0.1f, 0.0f));
    ASSERT_NE(m, nullptr);
    MeleeWeaponBase* blade = m->GetBlade();
    auto* tail = static_cast<SlashTail*>(m->GetSlashTailId().GetEntity());
    ASSERT_NE(blade, nullptr);
    ASSERT_NE(tail, nullptr);
    m->ClearFlags(ENTITY_DAMAGING);
    FrameCommand c;
    for (i32 type : {i32(FRAME_TAIL_START), i32(FRAME_AI_ATTACK1_START)}) {
        c.type = type;
        m->HandleSequenceEvent(c, "");
    }
    EXPECT_TRUE(tail->m_active);
    EXPECT_TRUE(blade->m_attacking);
    EXPECT_TRUE(m->HasFlags(ENTITY_DAMAGING));
    for (i32 type : {i32(FRAME_AI_ATTACK1_STOP), i32(FRAME_TAIL_STOP)}) {
        c.type = type;
        m->HandleSequenceEvent(c, "");
    }
    EXPECT_FALSE(tail->m_active);
    EXPECT_FALSE(blade->m_attacking);
    EXPECT_FALSE(m->HasFlags(ENTITY_DAMAGING));
}

TEST_F(YardMonstersTest, TheAttackSwingsOnceThenWaitsItsTime)
{
    auto* m = Spawned<Marauder>("TestMarauder", Vec3(0.0f, 0.1f, 0.0f));
    ASSERT_NE(m, nullptr);
    SetEntityView(1, Vec3(0.0f, 1.0f, 4.0f));
    m->m_thread.ChangeState("Attack", 0.0f, 0.0f);
    Frames(30, {m});
    EXPECT_STREQ(StateOf(m), "Attack");
    EXPECT_EQ(m->m_currentActivity, i32(activity::FromName("STAND_ATTACK")));
    EXPECT_TRUE(m->GetBlade()->m_attacking) << "the swing's cut is open";
    EXPECT_NEAR(m->m_nextMeleeAttackTime, EntityContainer::s_time + 2.0f, 0.2f);
    // A second attack before its time turns away at once.
    m->m_nextMeleeAttackTime = EntityContainer::s_time + 5.0f;
    LogCapture log;
    // With the next attack 5 s away, a single Run is enough to leave the state.
    m->m_thread.ChangeState("Attack", 0.0f, 0.0f);
    m->m_thread.Run();
    EXPECT_STRNE(StateOf(m), "Attack");
}

// A touch counts when the marauder walks or runs nearly straight into a breakable that takes
// damage. Yaws of 4 and -4 pass and 6 does not; standing idle, a breakable without damageable, and
// the counter, which is no breakable, fail as well. The last two rows meet the conditions, but the
// AI flags refuse the change of state.
TEST_F(YardMonstersTest, WalkingStraightIntoADamageReceivingBreakableStartsDestroy)
{
    struct Case {
        const char* breakable;
        const char* activity;
        float moveYaw;
        u32 refusing;
        const char* state;
    };
    const Case cases[] = {
        {"TestYardBreakable", "WALK", 4.0f, 0, "Destroy"},
        {"TestYardBreakable", "RUN", -4.0f, 0, "Destroy"},
        {"TestYardBreakable", "WALK", 6.0f, 0, "Idle"},
        {"TestYardBreakable", "IDLE", 0.0f, 0, "Idle"},
        {"TestYardSturdy", "WALK", 0.0f, 0, "Idle"},
        {"TestYardCounter", "WALK", 0.0f, 0, "Idle"},
        {"TestYardBreakable", "WALK", 0.0f, AIF_IN_PAIN, "Idle"},
        {"TestYardBreakable", "RUN", 0.0f, AIF_SCRIPT_MOVE, "Idle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.breakable) + " " + c.activity + " " + std::to_string(c.moveYaw));
        auto* m = Spawned<Marauder>("TestMarauder", Vec3(0.0f, 0.1f, 0.0f));
        BaseEntity* other = container->SpawnEntity(c.breakable, nullptr);
        ASSERT_NE(m, nullptr);
        ASSERT_NE(other, nullptr);
        m->SetActivity(i32(activity::FromName(c.activity)), true, true);
        m->m_poseParameters[0] = c.moveYaw;
        m->SetAIFlags(c.refusing);
        // A mark that still reads 50 if the touch left the wait alone and 0 if it cleared it.
        // Walking at yaw 6 keeps the 50, while walking straight in pain gives 0 although the state
        // stays Idle.
        m->m_nextMeleeAttackTime = 50.0f;
        m->OnTouch(other);
        EXPECT_STREQ(StateOf(m), c.state);
        // Granted or refused, a qualifying touch clears the attack's wait; others leave it.
        const bool qualifies = std::string(c.state) == "Destroy" || c.refusing != 0;
        EXPECT_EQ(m->m_nextMeleeAttackTime, qualifies ? 0.0f : 50.0f);
        m->Remove();
        other->Remove();
    }
}

// The touch alone sends the running marauder to Destroy. It swings with the same activity as the
// normal attack but must not start the wait of 2 s: the time that the touch cleared is still 0
// after 90 frames.
TEST_F(YardMonstersTest, DestroySwingsThenGoesBackToTheFight)
{
    auto* m = Spawned<Marauder>("TestMarauder", Vec3(0.0f, 0.1f, 0.0f));
    BaseEntity* crate = container->SpawnEntity("TestYardBreakable", nullptr);
    ASSERT_NE(m, nullptr);
    SetEntityView(1, Vec3(0.0f, 1.0f, 4.0f));
    m->SetActivity(i32(activity::FromName("RUN")), true, true);
    m->OnTouch(crate);
    ASSERT_STREQ(StateOf(m), "Destroy");
    Frames(10, {m});
    EXPECT_EQ(m->m_currentActivity, i32(activity::FromName("STAND_ATTACK")));
    LogCapture log;
    Frames(80, {m});
    EXPECT_STRNE(StateOf(m), "Destroy");
    EXPECT_STRNE(StateOf(m), "Sideways");
    EXPECT_EQ(m->m_nextMeleeAttackTime, 0.0f);
}

TEST_F(YardMonstersTest, HidingTheMarauderHidesItsBladeAndShowingShowsIt)
{
    auto* m = Spawned<Marauder>("TestMarauder", Vec3(0.0f, 0.1f, 0.0f));
    ASSERT_NE(m, nullptr);
    MeleeWeaponBase* blade = m->GetBlade();
    ASSERT_NE(blade, nullptr);
    m->SetActive(false);
    EXPECT_TRUE(blade->HasFlags(ENTITY_HIDDEN));
    m->SetActive(true);
    EXPECT_FALSE(blade->HasFlags(ENTITY_HIDDEN));
}

// Dropping clears the blade's owner and parent, lets it update by itself, where the marauder
// updated it before, and switches the trail off.
TEST_F(YardMonstersTest, TheCorpseDropsTheBladeOnce)
{
    auto* m = Spawned<Marauder>("TestMarauder", Vec3(0.0f, 0.1f, 0.0f));
    ASSERT_NE(m, nullptr);
    MeleeWeaponBase* blade = m->GetBlade();
    ASSERT_NE(blade, nullptr);
    DamageInfo d;
    d.Init(nullptr, nullptr, 10.0f, DMG_BULLET);
    m->BecomeCorpse(d);
    EXPECT_EQ(m->GetBlade(), nullptr);
    EXPECT_EQ(blade->GetOwner(), nullptr);
    EXPECT_EQ(blade->m_parent.GetEntity(), nullptr);
    EXPECT_TRUE(blade->HasFlags(ENTITY_UPDATING)) << "lying, it offers itself";
    EXPECT_FALSE(static_cast<SlashTail*>(m->GetSlashTailId().GetEntity())->m_active);
    // GetBlade already gives null here, so the second call is judged by the stored id and the
    // blade's flags: becoming a corpse again must not disturb either.
    const EntityId before = m->GetBladeId();
    m->BecomeCorpse(d);
    EXPECT_EQ(m->GetBladeId(), before);
    EXPECT_FALSE(blade->HasFlags(ENTITY_REMOVED));
    // The corpse's removal leaves the dropped blade in the world.
    m->Remove();
    EXPECT_FALSE(blade->HasFlags(ENTITY_REMOVED));
}

// The marauder keeps its blade by id, so once the blade is purged GetBlade gives null instead of a
// stale pointer. Most calls after that have no expectation of their own; getting through them
// without a bad access is the test.
TEST_F(YardMonstersTest, ABladeRemovedFirstLeavesTheMarauderWhole)
{
    auto* m = Spawned<Marauder>("TestMarauder", Vec3(0.0f, 0.1f, 0.0f));
    ASSERT_NE(m, nullptr);
    MeleeWeaponBase* blade = m->GetBlade();
    ASSERT_NE(blade, nullptr);
    blade->Remove();
    // After the purge the local blade pointer must not be used any more.
    container->PurgeRemoved();
    EXPECT_EQ(m->GetBlade(), nullptr);
    // Everything that used the blade runs on without it (AddressSanitizer watches).
    SetEntityView(1, Vec3(0.0f, 1.0f, 4.0f));
    m->m_thread.ChangeState("Attack", 0.0f, 0.0f);
    LogCapture log;
    Frames(60, {m});
    m->SetActive(false);
    m->SetActive(true);
    FrameCommand c;
    for (i32 type : {i32(FRAME_TAIL_START), i32(FRAME_AI_ATTACK1_START), i32(FRAME_AI_ATTACK1_STOP)}) {
        c.type = type;
        m->HandleSequenceEvent(c, "");
    }
    DamageInfo d;
    d.Init(nullptr, nullptr, 10.0f, DMG_BULLET);
    m->BecomeCorpse(d);
    EXPECT_EQ(m->GetBlade(), nullptr);
    m->Remove();
    container->PurgeRemoved();
}

// ---- spawner ----

TEST_F(YardMonstersTest, TwoRevivalsThenTheThirdIsRemoved)
{
    // The definition allows two monsters: the count goes from 2 to 1 to 0 and stays at 0 when the
    // third comes, which is removed instead of revived.
    auto* spawner = static_cast<MonsterSpawner*>(container->SpawnEntity("TestSpawner", "spawner"));
    ASSERT_NE(spawner, nullptr);
    spawner->SetPositionDirection(Vec3(-18.0f, 0.2f, 24.0f), Vec3(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(spawner->m_monstersLeftToSpawn, 2);
    for (int i = 0; i < 3; ++i) {
        // The monster faces along x and the spawner along negative z, so the matrix check below
        // can tell whose direction was kept. Row 2 points against the facing, hence x = -1; with
        // the spawner's direction it would be 0.
        BaseMonster* m = SpawnMonster("TestPlainMonster", Vec3(float(i), 0.1f, 0.0f), nullptr, Vec3(1.0f, 0.0f, 0.0f));
        ASSERT_NE(m, nullptr);
        m->SetFlags(ENTITY_DEAD);
        m->m_health = -5.0f;
        SpawnMonsterAction(spawner, m);
        if (i < 2) {
            EXPECT_FALSE(m->HasFlags(ENTITY_DEAD | ENTITY_REMOVED));
            EXPECT_FLOAT_EQ(m->m_health, m->m_maxHealth);
            EXPECT_FLOAT_EQ(m->m_health, 80.0f);
            EXPECT_NEAR(m->GetPosition().DistanceSquared(Vec3(-18.0f, 0.2f, 24.0f)), 0.0f, 1e-4f);
            EXPECT_NEAR(m->GetWorldMatrix().GetRow(2).x, -1.0f, 1e-4f) << "the rotation stays";
        } else {
            EXPECT_TRUE(m->HasFlags(ENTITY_REMOVED));
        }
    }
    EXPECT_EQ(spawner->m_monstersLeftToSpawn, 0);
}

TEST_F(YardMonstersTest, OnlyPlainMonstersCountAndAnEmptySpawnerRemovesThem)
{
    auto* spawner = static_cast<MonsterSpawner*>(container->SpawnEntity("TestSpawner", "spawner"));
    auto* empty = static_cast<MonsterSpawner*>(container->SpawnEntity("TestSpawnerEmpty", "empty"));
    ASSERT_NE(spawner, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->m_monstersLeftToSpawn, 0);
    // A derived kind or no activator: nothing moves, nothing is counted.
    auto* marauder = Spawned<Marauder>("TestMarauder", Vec3(3.0f, 0.1f, 0.0f));
    ASSERT_NE(marauder, nullptr);
    marauder->SetFlags(ENTITY_DEAD);
    // The marauder is dead and a BaseMonster by inheritance, yet it is passed over, so inheriting
    // from the plain class is not enough. Null and the counter are no monsters at all. Even the
    // empty spawner leaves these three alone.
    for (BaseEntity* activator : {static_cast<BaseEntity*>(marauder), static_cast<BaseEntity*>(nullptr),
                                  static_cast<BaseEntity*>(counter)}) {
        SpawnMonsterAction(spawner, activator);
        SpawnMonsterAction(empty, activator);
    }
    EXPECT_EQ(spawner->m_monstersLeftToSpawn, 2);
    EXPECT_TRUE(marauder->HasFlags(ENTITY_DEAD));
    EXPECT_FALSE(marauder->HasFlags(ENTITY_REMOVED));
    EXPECT_FALSE(counter->HasFlags(ENTITY_REMOVED));
    // A living plain monster is moved and healed all the same; the empty spawner removes.
    BaseMonster* alive = SpawnMonster("TestPlainMonster", Vec3(6.0f, 0.1f, 0.0f));
    // The monster need not be dead: the first spawner heals it from 30 to 80 and lowers its own
    // count from 2 to 1, and the empty one then removes it.
    alive->m_health = 30.0f;
    SpawnMonsterAction(spawner, alive);
    EXPECT_FLOAT_EQ(alive->m_health, 80.0f);
    EXPECT_EQ(spawner->m_monstersLeftToSpawn, 1);
    SpawnMonsterAction(empty, alive);
    EXPECT_TRUE(alive->HasFlags(ENTITY_REMOVED));
}

// A negative count still goes down by one for each revival, here from -1 to -1 - 100 = -101. It
// moves away from 0, the count at which monsters are removed.
TEST_F(YardMonstersTest, ANegativeCountRevivesForEver)
{
    auto* spawner = static_cast<MonsterSpawner*>(container->SpawnEntity("TestSpawnerEndless", "endless"));
    ASSERT_NE(spawner, nullptr);
    BaseMonster* m = SpawnMonster("TestPlainMonster", Vec3(0.0f, 0.1f, 0.0f));
    ASSERT_NE(m, nullptr);
    for (int i = 0; i < 100; ++i) {
        m->SetFlags(ENTITY_DEAD);
        SpawnMonsterAction(spawner, m);
        ASSERT_FALSE(m->HasFlags(ENTITY_DEAD | ENTITY_REMOVED)) << "revival " << i;
    }
    EXPECT_EQ(spawner->m_monstersLeftToSpawn, -101);
}

TEST_F(YardMonstersTest, ALocationsActivatorReachesTheSpawnerThroughTheAction)
{
    // What the level wires: an output event naming the monster as activator, targeting
    // the spawner's "SpawnMonster" with no parameter.
    auto* spawner = static_cast<MonsterSpawner*>(container->SpawnEntity("TestSpawner", "spawner"));
    ASSERT_NE(spawner, nullptr);
    spawner->SetPositionDirection(Vec3(-18.0f, 0.2f, 24.0f), Vec3(0.0f, 0.0f, -1.0f));
    BaseMonster* m = SpawnMonster("TestPlainMonster", Vec3(10.0f, 0.1f, 6.0f));
    ASSERT_NE(m, nullptr);
    ActionRecord* r = ActionList::NewRecord();
    r->target = "spawner";
    r->action = "SpawnMonster";
    r->timesToFire = -1;
    ActionList doorway;
    doorway.head = r;
    doorway.count = 1;
    // The monster goes in as the activator, which is what the spawner acts on. RunActions must
    // follow, since the spawner is reached through the action manager.
    ActionList::FireForEntity(doorway, m, counter);
    RunActions();
    EXPECT_NEAR(m->GetPosition().DistanceSquared(Vec3(-18.0f, 0.2f, 24.0f)), 0.0f, 1e-4f);
    EXPECT_EQ(spawner->m_monstersLeftToSpawn, 1);
}

} // namespace
} // namespace zel::ai::test
