// The brigadier, its tentacles and the boss brigadier: the teleport's choice over tag-point
// fixtures, the strike's stages, what damage each ignores, the tentacles' trigger (damage,
// throw, inert while hidden) and the boss's fight from its appearance to its end.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/ModelManager.h"
#include "game/Ondrava/BossBrigadier.h"
#include "game/Ondrava/BrigadierCharacter.h"
#include "game/Ondrava/Tentacles.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/entities/ScreenEffects.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Log.h"
#include "kernel/Variant.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsWorld.h"
#include "platform/gfx/NullGfx.h"
#include "platform/physics/SdkTypes.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"
#include "Ondrava/OndravaTestUtil.h"
#include "support/TestUtil.h"

namespace zel::ai::test {
namespace {

// These activity numbers are compared with m_currentActivity, and the first is also passed to
// SetActivity on the tentacles, so they must stay equal to the numbers the game code plays.
constexpr i32 BRIG_T_STAND_ATTACK = 20;
constexpr i32 BRIG_T_ATTACK_STEP3 = 88;
constexpr i32 BRIG_T_PAIN = 73;

// The level's tag points as a fixture: the points a test lays out, in its order; the
// arguments of the last search.
class BrigTagHooks : public IGameHooks {
public:
    // Hands back the laid-out points without filtering them by centre, distance or prefix. A test
    // therefore decides exactly which candidates the game code sees, and checks the search
    // arguments separately through the last* fields. The result is the count written to out,
    // capped at capacity.
    int FindTagPoints(const Vec3& centre, float minDistance, float maxDistance, const char* prefix, BaseEntity** out,
                      int capacity) override
    {
        ++queries;
        lastCentre = centre;
        lastMin = minDistance;
        lastMax = maxDistance;
        // A std::string must not be built from a null pointer, so a null prefix is recorded as a
        // visible marker that a failed comparison can print.
        lastPrefix = prefix ? prefix : "(null)";
        int n = 0;
        for (BaseEntity* e : points)
            if (n < capacity)
                out[n++] = e;
        return n;
    }
    std::vector<BaseEntity*> points;
    // Counting the calls lets a test tell a search that found nothing from a search that was not
    // made at all.
    int queries = 0;
    Vec3 lastCentre;
    float lastMin = 0.0f;
    float lastMax = 0.0f;
    std::string lastPrefix;
};

// Counts the actions it receives ("OnDie" of the boss wired to it).
class BrigCounter : public BaseEntity {
public:
    static ClassDesc s_desc;
    static const MemberList s_members;
    BrigCounter() { SetClassDesc(&s_desc); }
    const MemberList* GetMembers() const override { return &s_members; }
    // Reached by name through the member table below: an action record whose action is "Count"
    // ends up here. The call's data is ignored, since only the number of arrivals matters.
    void ActionCount(ActionCall*) { ++count; }
    int count = 0;
};

zelUnk* CreateBrigCounter()
{
    return new BrigCounter;
}

const MemberInfo BRIG_COUNTER_MEMBERS[] = {ZEL_MEMBER_ACTION(BrigCounter, Count)};
ClassDesc BrigCounter::s_desc = {"BrigCounter", sizeof(BrigCounter), &CreateBrigCounter, &zelUnk::Destroy,
                                 &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
// The count given here must match the length of BRIG_COUNTER_MEMBERS. The last field links to the
// base class's members.
const MemberList BrigCounter::s_members = {BRIG_COUNTER_MEMBERS, 1, "BrigCounter", &BaseEntity::s_members};

// Many expectations below are derived from these numbers. Damage 10 takes a hero from 100 to 90,
// flee_dist 3 and teleport_dist 20 are the ring of the tag search, and a boss with health 30 is
// left with 20 after one costly strike. BrigWrongTentacles names a monster on purpose, and
// BrigBossShakeTableOnly has a shake table without apply_shake. Change a value here and the tests
// that use it must follow.
const char* const BRIG_TEST_DEFS = R"(
Def.BrigTentacles = { class = "Tentacles", model = "models/enemies/tentacles", damage_value = 10,
    physics = { solid_type = 1 } }
Def.BrigTentaclesThrow = { class = "Tentacles", model = "models/enemies/tentacles", damage_value = 10,
    apply_impulse = true, impulse_value = 150, physics = { solid_type = 1 } }
Def.BrigTest = { class = "BrigadierCharacter", model = "models/enemies/brigadier", relationship_group = 4,
    health = 100, eye_bone = "eyes", attack_dist = 15, flee_dist = 3, tentacles = "BrigTentacles",
    can_teleport = true, teleport_dist = 20, time_before_attack = 0.5, time_between_attacks = 1,
    corpse_mass = 90, corpse_physics = {} }
Def.BrigWrongTentacles = { class = "BrigadierCharacter", model = "models/enemies/brigadier",
    relationship_group = 4, health = 100, tentacles = "TestMonster" }
Def.BrigHero = { class = "BaseCharacter", relationship_group = 3, damageable = true, health = 100 }
Def.BrigBoss = { class = "BossBrigadier", model = "models/enemies/boss", damageable = true, health = 30,
    tentacles = "BrigTentacles", time_before_attack = 0.5, tag_prefix = "boss_tp" }
Def.BrigBossShake = { class = "BossBrigadier", model = "models/enemies/boss", damageable = true, health = 30,
    tentacles = "BrigTentacles", time_before_attack = 0.5, apply_shake = true, shake = { radius = 12 } }
Def.BrigBossShakeTableOnly = { class = "BossBrigadier", model = "models/enemies/boss", damageable = true,
    health = 30, tentacles = "BrigTentacles", time_before_attack = 0.5, shake = { radius = 12 } }
Def.BrigCounter = { class = "BrigCounter" }
Def.BrigBurst = { class = "BrigadierCharacter", model = "models/enemies/brigadier", relationship_group = 4,
    health = 100, tentacles = "BrigTentacles", can_explode = true, explode_timeout = 0.5,
    corpse_mass = 90, corpse_physics = {}, gibs_blastwave = "BrigBlast" }
Def.BrigBlast = { class = "BlastWave", damaging = true, intensity = 10, damage_intensity = 1, blast_radius = 2 }
Def.BrigPoint = { class = "BaseEntity" }
)";

// Two ways of driving time live here. Steps takes a brigadier's update apart and leaves out its
// senses, so the AI flags a test sets by hand stay in force. BossFrames hands the boss and its
// tentacles to the shared Frames helper.
class BrigadierTest : public OndravaTest {
protected:
    // The order matters: the renderer is set up before its device, and both before the model
    // manager. BrigCounter is registered before the definitions that name it are loaded.
    static void SetUpTestSuite()
    {
        OndravaTest::SetUpTestSuite();
        ASSERT_TRUE(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false));
        zel::test::LoadShippedPatterns();
        ModelManager::Create();
        // The descriptor is static and outlives the suite, so it may already hold an index if the
        // suite is set up again in one process. The guard then skips a second registration.
        if (BrigCounter::s_desc.typeIndex < 0)
            ASSERT_TRUE(ClassRegistry::Register(&BrigCounter::s_desc));
        // Running the script only fills the Def table. LoadDefsTable afterwards makes the entries
        // available to SpawnEntity.
        ASSERT_TRUE(ScriptServer::Get()->RunString(BRIG_TEST_DEFS, "brigadier defs"));
        EntityDefs::Get()->LoadDefsTable();
    }
    static void TearDownTestSuite()
    {
        // Torn down in the reverse of the setup order, the model manager before the renderer.
        ModelManager::Destroy();
        rend::Shutdown();
    }
    void SetUp() override
    {
        OndravaTest::SetUp();
        // Makes a lookup of "Flesh" in this table give the same index as "Default".
        materials.indices["Flesh"] = materials.indices["Default"];
        // The hooks object is a member of the fixture, so the global pointer set here must be
        // cleared in TearDown, before the fixture object is destroyed.
        SetGameHooks(&hooks);
        if (!ScreenEffects::Get())
            ScreenEffects::Create();
        // Reset also covers the case where the effects already existed, so a test starts without
        // shakes left by another.
        ScreenEffects::Get()->Reset();
        Floor();
    }
    void TearDown() override
    {
        // The current player and the hooks are global. They are cleared before the base class
        // tears down so that neither leads to this test's objects afterwards.
        BaseCharacter::SetCurrentPlayer(nullptr);
        SetGameHooks(nullptr);
        ScreenEffects::Destroy();
        OndravaTest::TearDown();
    }

    // Spawns a brigadier and brings it and its tentacles to the state the tests expect. The
    // definition must be of class BrigadierCharacter, because the cast is unchecked. Tentacles may
    // be absent, as with BrigWrongTentacles, and are then skipped.
    BrigadierCharacter* Brig(const char* def, const Vec3& at, bool startInactive = false)
    {
        BaseMonster* m = SpawnMonster(def, at);
        EXPECT_NE(m, nullptr);
        if (!m)
            return nullptr;
        auto* b = static_cast<BrigadierCharacter*>(m);
        // Set before PostSpawn so that the brigadier starts up with it: the buried test finds it
        // already sunk when this helper returns.
        b->m_startInactive = startInactive;
        EXPECT_TRUE(b->CreatePhysics());
        EXPECT_TRUE(b->PostSpawn());
        if (Tentacles* t = b->GetTentacles())
            EXPECT_TRUE(t->CreatePhysics());
        return b;
    }
    // Looks along -z unless told otherwise. With current = false the hero can still be an enemy
    // through m_enemy, but it does not replace the current player, which matters to the boss's
    // choices and to whose damage it ignores.
    BaseCharacter* Hero(const Vec3& at, const Vec3& facing = Vec3(0.0f, 0.0f, -1.0f), bool current = true)
    {
        BaseEntity* e = container->SpawnEntity("BrigHero", nullptr);
        EXPECT_NE(e, nullptr);
        e->SetPositionDirection(at, facing);
        e->CreatePhysics();
        if (current)
            BaseCharacter::SetCurrentPlayer(BaseCharacter::Cast(e));
        return BaseCharacter::Cast(e);
    }
    // A bare entity that has a position and, if wanted, a name. It serves as a tag point, as the
    // target of ForceAttack and as the carrier of a hostile location.
    BaseEntity* Point(const Vec3& at, const char* name = nullptr)
    {
        BaseEntity* e = container->SpawnEntity("BrigPoint", name);
        e->SetPosition(at);
        return e;
    }
    // The boss's counterpart of Brig, with the same order of physics, PostSpawn and tentacles. The
    // cast is unchecked, so the definition must be of class BossBrigadier.
    BossBrigadier* Boss(const char* def, const Vec3& at)
    {
        BaseEntity* e = container->SpawnEntity(def, "boss");
        EXPECT_NE(e, nullptr);
        auto* boss = static_cast<BossBrigadier*>(e);
        boss->SetPositionDirection(at, Vec3(0.0f, 0.0f, -1.0f));
        EXPECT_TRUE(boss->CreatePhysics());
        EXPECT_TRUE(boss->PostSpawn());
        if (Tentacles* t = boss->GetTentacles())
            EXPECT_TRUE(t->CreatePhysics());
        return boss;
    }
    // A volume of the boss's hostile locations: a trigger box of group 3 under a name.
    BaseEntity* HostileLocation(const Vec3& at, const char* name = "BossBrigadierHostileLocation_1")
    {
        BaseEntity* e = Point(at, name);
        Box(at, Vec3(1.5f, 0.5f, 1.5f), false, TENTACLES_TRIGGER_GROUP, e, sdk::SF_TRIGGER_ENABLE);
        return e;
    }
    // The brigadier's state machine by hand: its animation, its tentacles' and the timer,
    // without the senses (the test sets the flags).
    void Steps(BrigadierCharacter* b, int n)
    {
        for (int i = 0; i < n; ++i) {
            // The clock moves first so that everything updated in this step sees the new time.
            // Animation comes before the state thread, so a state can react in the same step to
            // what the animation has just done.
            EntityContainer::s_time += OND_DT;
            EntityContainer::s_frameTime = OND_DT;
            if (b->HasFlags(ENTITY_REMOVED))
                return;
            // The qualified call bypasses virtual dispatch: only the animation layer runs, not the
            // monster's own Update, which could overwrite the flags set by the test.
            b->AnimatedEntity::Update();
            if (Tentacles* t = b->GetTentacles())
                t->Update();
            b->m_thread.Run();
            // The timer is taken down only while it is not negative, so it comes to rest just
            // below zero instead of running on.
            if (b->m_stateTimer >= 0.0f)
                b->m_stateTimer -= OND_DT;
            if (ActionEventManager* actions = ActionEventManager::Get())
                actions->Update(OND_DT);
            PhysicsWorld::Update(OND_DT);
        }
    }
    // Runs until the tentacles are out (stage 3 of "Attack"); false when they never come.
    bool StepsToStrike(BrigadierCharacter* b)
    {
        // The check comes before the step, so on success no further step has run since the
        // tentacles appeared, and the caller sees the strike at its very start. Missing tentacles
        // count as not yet out and end in false after 600 steps.
        for (int i = 0; i < 600; ++i) {
            Tentacles* t = b->GetTentacles();
            if (t && !t->HasFlags(ENTITY_HIDDEN))
                return true;
            Steps(b, 1);
        }
        return false;
    }
    // The list is built once per call, with the tentacles as they are at that moment. Loops that
    // wait for a change or for the boss's end therefore pass n = 1 and build it afresh each frame.
    void BossFrames(BossBrigadier* boss, int n, std::vector<BaseEntity*> more = {})
    {
        std::vector<BaseEntity*> list = {boss, boss->GetTentacles()};
        list.insert(list.end(), more.begin(), more.end());
        Frames(n, list);
    }
    // Gives the script name of the active state at level 0. With no state it gives an empty string
    // rather than null, because callers build a std::string from the result.
    static const char* BossState(const BossBrigadier* boss)
    {
        const MemberInfo* member = nullptr;
        if (!boss->m_thread.GetActive(0, &member) || !member)
            return "";
        return member->scriptName;
    }
    // Runs until the boss is in the state (or the frames run out).
    bool BossUntil(BossBrigadier* boss, const char* state, int frames = 900)
    {
        for (int i = 0; i < frames; ++i) {
            if (boss->HasFlags(ENTITY_REMOVED))
                return false;
            if (std::string(BossState(boss)) == state)
                return true;
            BossFrames(boss, 1);
        }
        return false;
    }
    // Success means that the entity knows the action, not that the action had an effect:
    // ForceAttack with an unknown target is accepted too and merely logs a warning.
    static void Send(BaseEntity* e, const char* action, const char* param = nullptr)
    {
        Variant v;
        if (param)
            v.SetString(param);
        EXPECT_TRUE(e->AcceptEvent(action, nullptr, nullptr, v)) << action;
    }

    BrigTagHooks hooks;
};

// --- the brigadier ---

TEST_F(BrigadierTest, TeleportSpotFixtures)
{
    // The brigadier at the origin; its enemy 10 m away looking along -z, so that points
    // with z above -10 lie behind the enemy.
    BrigadierCharacter* b = Brig("BrigTest", Vec3());
    BaseCharacter* enemy = Hero(Vec3(0.0f, 0.0f, -10.0f));
    b->m_enemy = enemy->GetId();
    // BrigTest sets no tag prefix, so one is given here for the check on lastPrefix below.
    b->m_tagPrefix = "brig_tp";
    // A crate and a monster's body block the two points beside them.
    Box(Vec3(4.5f, 0.5f, -4.0f), Vec3(0.5f, 0.5f, 0.5f), true, 0);
    BaseMonster* blocker = SpawnMonster("TestRival", Vec3(6.0f, 0.0f, -6.5f));
    ASSERT_TRUE(blocker->CreatePhysics());
    PhysicsWorld::Update(OND_DT);

    // Distances decide the choice, but being behind the enemy comes first: (0, 0, -6) is 4 m from
    // the enemy and behind it, and it beats (0, 0, -25), 15 m away in front. The points at x = 4
    // and x = -4 are both 5 m from the enemy, so a later equal does not replace the first. The
    // point (0.5, 0, 0.5) is about 0.71 m from the brigadier and falls under the 1 m limit.
    struct Case {
        const char* what;
        std::vector<Vec3> points;
        int expected; // index into points, -1 none
    } cases[] = {
        {"behind beats a farther one in front", {Vec3(0, 0, -25), Vec3(0, 0, -6)}, 1},
        {"the farther of two behind", {Vec3(3, 0, -5), Vec3(-6, 0, -2)}, 1},
        {"the farther of two in front", {Vec3(0, 0, -15), Vec3(5, 0, -20)}, 1},
        {"on equal distances the first stays", {Vec3(4, 0, -7), Vec3(-4, 0, -7)}, 0},
        {"within 1 m of the brigadier", {Vec3(0.5f, 0, 0.5f)}, -1},
        {"a crate in its box", {Vec3(4, 0, -4), Vec3(-3, 0, -5)}, 1},
        {"a character in its box", {Vec3(6, 0, -6), Vec3(-3, 0, -5)}, 1},
        {"no point", {}, -1},
    };
    for (const Case& c : cases) {
        // Points of earlier cases still exist as entities, but the hook returns just what is in
        // this list, so the cases do not mix.
        hooks.points.clear();
        for (const Vec3& p : c.points)
            hooks.points.push_back(Point(p));
        // An impossible target, so that a position left over from the case before cannot pass as
        // this case's answer.
        b->m_teleportTarget = Vec3(99.0f, 99.0f, 99.0f);
        const bool found = b->FindTeleportSpot();
        EXPECT_EQ(found, c.expected >= 0) << c.what;
        // Both conditions are needed: an expected index of -1 must not be turned into a size_t and
        // used on the vector.
        if (c.expected >= 0 && found)
            EXPECT_LT(b->m_teleportTarget.Distance(c.points[size_t(c.expected)]), 1e-4f) << c.what;
    }
    // The ring around the enemy: from the flee distance out to "teleport_dist", by prefix.
    EXPECT_LT(hooks.lastCentre.Distance(enemy->GetPosition()), 1e-4f);
    EXPECT_FLOAT_EQ(hooks.lastMin, 3.0f);
    EXPECT_FLOAT_EQ(hooks.lastMax, 20.0f);
    EXPECT_EQ(hooks.lastPrefix, "brig_tp");
    // Without an enemy nothing is searched.
    const int queries = hooks.queries;
    // An empty id resolves to no enemy. The unchanged query count shows that the method gives up
    // before it asks the hooks.
    b->m_enemy = EntityId();
    EXPECT_FALSE(b->FindTeleportSpot());
    EXPECT_EQ(hooks.queries, queries);
}

TEST_F(BrigadierTest, ItsOwnDamageAndAllDamageWhileTeleportingAreIgnored)
{
    BrigadierCharacter* b = Brig("BrigTest", Vec3());
    BaseCharacter* hero = Hero(Vec3(0.0f, 0.0f, -10.0f));
    auto hit = [&](BaseEntity* attacker) {
        DamageInfo d;
        d.attacker = attacker;
        d.value = 5.0f;
        d.type = DMG_GENERIC;
        b->TakeDamage(d);
    };
    hit(b);
    EXPECT_FLOAT_EQ(b->m_health, 100.0f) << "its own";
    // The flag is what makes the brigadier ignore damage here, so setting it by hand stands for a
    // teleport in progress. Both a hero's hit and one without an attacker must be dropped.
    b->SetAIFlags(AIF_KEEP_ENEMY);
    hit(hero);
    hit(nullptr);
    EXPECT_FLOAT_EQ(b->m_health, 100.0f) << "while it teleports";
    b->ClearAIFlags(AIF_KEEP_ENEMY);
    hit(hero);
    // Of the four hits of 5 only this last one counts, so 100 becomes 95.
    EXPECT_FLOAT_EQ(b->m_health, 95.0f);
}

TEST_F(BrigadierTest, AStrikeHitsTheEnemyOnceAndEndsInRest)
{
    BrigadierCharacter* b = Brig("BrigTest", Vec3());
    BaseCharacter* hero = Hero(Vec3(0.0f, 0.0f, -8.0f));
    b->m_enemy = hero->GetId();
    // All four flags are set by hand and remain set, because Steps runs no senses. They describe
    // an enemy that is engaged, seen, in range and in front.
    b->aiFlags = AIF_ENEMY_ENGAGED | AIF_ENEMY_VISIBLE | AIF_ENEMY_IN_ATTACK_RANGE | AIF_ENEMY_IN_FRONT;
    b->m_thread.ChangeState("Attack", 0.0f, 0.0f);
    ASSERT_TRUE(StepsToStrike(b));
    Tentacles* t = b->GetTentacles();
    EXPECT_LT(t->GetPosition().Distance(hero->GetPosition()), 1e-3f) << "at the enemy's feet";
    EXPECT_EQ(t->m_currentActivity, BRIG_T_STAND_ATTACK);
    EXPECT_TRUE(b->HasAIFlags(AIF_IN_PAIN));
    // Long enough for the strike to finish and the tentacles to hide, yet short enough to fall
    // within the rest that belongs to the same state. Changing time_between_attacks can upset this
    // balance.
    Steps(b, 90);
    EXPECT_FLOAT_EQ(hero->m_health, 90.0f) << "one strike, one hit";
    EXPECT_TRUE(t->HasFlags(ENTITY_HIDDEN));
    EXPECT_FALSE(b->HasAIFlags(AIF_IN_PAIN));
    EXPECT_STREQ(StateOf(b), "Attack") << "the rest after the strike";
    // Out of range now: after the rest it goes back to combat and closes in.
    b->aiFlags = AIF_ENEMY_ENGAGED | AIF_ENEMY_VISIBLE;
    // The range and front flags are now gone, so the end of the rest must lead out of "Attack"
    // instead of into a second strike. The hero's health staying at 90 confirms it.
    Steps(b, 90);
    EXPECT_STRNE(StateOf(b), "Attack");
    EXPECT_FLOAT_EQ(hero->m_health, 90.0f);
}

TEST_F(BrigadierTest, PainWhileTheTentaclesAreOutHidesThemAndTheStrikeGoesOn)
{
    BrigadierCharacter* b = Brig("BrigTest", Vec3());
    BaseCharacter* hero = Hero(Vec3(0.0f, 0.0f, -8.0f));
    b->m_enemy = hero->GetId();
    b->aiFlags = AIF_ENEMY_ENGAGED | AIF_ENEMY_VISIBLE;
    b->m_thread.ChangeState("Attack", 0.0f, 0.0f);
    ASSERT_TRUE(StepsToStrike(b));
    // Called directly, without damage, so that the reaction is tested alone. The tentacles must be
    // hidden by the time the call returns, while the state stays "Attack" and no pain animation
    // replaces it.
    b->Pain();
    EXPECT_TRUE(b->GetTentacles()->HasFlags(ENTITY_HIDDEN));
    Steps(b, 1);
    EXPECT_STREQ(StateOf(b), "Attack");
    EXPECT_NE(b->m_currentActivity, BRIG_T_PAIN);
}

TEST_F(BrigadierTest, AHiddenEnemyNoLongerEngagedGetsNoStrike)
{
    BrigadierCharacter* b = Brig("BrigTest", Vec3());
    BaseCharacter* hero = Hero(Vec3(0.0f, 0.0f, -8.0f));
    b->m_enemy = hero->GetId();
    // Assigning this flag alone also clears the engaged flag, and the combination of the two is
    // what the test is about.
    b->aiFlags = AIF_ENEMY_HIDDEN;
    b->m_thread.ChangeState("Attack", 0.0f, 0.0f);
    bool step3 = false;
    // The activity is sampled after every step because it gives way to IDLE, and a single look at
    // the end would miss it.
    for (int i = 0; i < 60 && !step3; ++i) {
        Steps(b, 1);
        step3 = b->m_currentActivity == BRIG_T_ATTACK_STEP3;
    }
    EXPECT_TRUE(step3);
    Steps(b, 60);
    EXPECT_STREQ(StateOf(b), "Attack") << "the rest pause";
    EXPECT_EQ(b->m_currentActivity, ANIM_ACTIVITY_IDLE);
    EXPECT_TRUE(b->GetTentacles()->HasFlags(ENTITY_HIDDEN));
    // The strike count is checked besides the hero's health, since a strike that missed would
    // leave the health untouched as well.
    EXPECT_EQ(b->GetTentacles()->m_strikes, 0u);
    EXPECT_FLOAT_EQ(hero->m_health, 100.0f);
}

TEST_F(BrigadierTest, EveryWayOutOfTheStrikeHidesTheTentaclesAndEndsThePain)
{
    // The enemy lost while the tentacles are out.
    {
        BrigadierCharacter* b = Brig("BrigTest", Vec3());
        BaseCharacter* hero = Hero(Vec3(0.0f, 0.0f, -8.0f), Vec3(0.0f, 0.0f, -1.0f), false);
        b->m_enemy = hero->GetId();
        b->aiFlags = AIF_ENEMY_ENGAGED | AIF_ENEMY_VISIBLE;
        b->m_thread.ChangeState("Attack", 0.0f, 0.0f);
        ASSERT_TRUE(StepsToStrike(b));
        // The enemy id is emptied while the tentacles are out. One step must be enough for the
        // state to notice, hide them and clear the pain flag.
        b->m_enemy = EntityId();
        Steps(b, 1);
        EXPECT_STRNE(StateOf(b), "Attack");
        EXPECT_TRUE(b->GetTentacles()->HasFlags(ENTITY_HIDDEN));
        EXPECT_FALSE(b->HasAIFlags(AIF_IN_PAIN));
    }
    // Level logic taking the monster over, or switching it off, mid-strike.
    for (const char* action : {"SetActivity", "DeactivateMonster"}) {
        // These stand 20 m along x from the brigadier of the first block, which is still in the
        // world at the origin.
        BrigadierCharacter* b = Brig("BrigTest", Vec3(20.0f, 0.0f, 0.0f));
        BaseCharacter* hero = Hero(Vec3(20.0f, 0.0f, -8.0f), Vec3(0.0f, 0.0f, -1.0f), false);
        b->m_enemy = hero->GetId();
        b->aiFlags = AIF_ENEMY_ENGAGED | AIF_ENEMY_VISIBLE;
        b->m_thread.ChangeState("Attack", 0.0f, 0.0f);
        ASSERT_TRUE(StepsToStrike(b)) << action;
        // No step follows before the checks, so the clean-up must happen inside the action itself
        // and cannot be left to the state's next run. "IDLE" is the activity name for SetActivity.
        Send(b, action, "IDLE");
        EXPECT_TRUE(b->GetTentacles()->HasFlags(ENTITY_HIDDEN)) << action;
        EXPECT_FALSE(b->HasAIFlags(AIF_IN_PAIN)) << action;
    }
}

TEST_F(BrigadierTest, WithoutCanExplodeDeathDissolvesAndTakesTheTentacles)
{
    BrigadierCharacter* b = Brig("BrigTest", Vec3());
    b->m_canExplode = false;
    // The id is kept before the kill, because afterwards the brigadier can no longer be relied on
    // to lead to its tentacles.
    const EntityId tentacles = b->m_tentacles;
    ASSERT_NE(Tentacles::Of(tentacles), nullptr);
    DamageInfo d;
    d.value = 500.0f;
    d.type = DMG_GENERIC;
    b->TakeDamage(d);
    ASSERT_TRUE(b->IsDead());
    EXPECT_STREQ(StateOf(b), "Dissolve");
    EXPECT_EQ(Tentacles::Of(tentacles), nullptr);
    // Two outcomes are accepted: the entity is already gone, or it is still there but flagged for
    // removal.
    EXPECT_TRUE(tentacles.GetEntity() == nullptr || tentacles.GetEntity()->HasFlags(ENTITY_REMOVED));
}

TEST_F(BrigadierTest, TheBurstComesWithItsBlastWave)
{
    BrigadierCharacter* b = Brig("BrigBurst", Vec3(0.0f, 0.1f, 0.0f));
    // With the flag off the killing blow leaves a corpse, and the test then enters "Explode"
    // itself, so the burst starts at a known point.
    b->m_canExplode = false;
    DamageInfo d;
    d.value = 500.0f;
    d.type = DMG_GENERIC;
    b->TakeDamage(d);
    ASSERT_TRUE(b->HasCorpse());
    const EntityId id = b->GetId();
    b->m_thread.ChangeState("Explode", 0.0f, 0.0f);
    // The id is resolved first, so b is not touched once its entity is gone.
    for (int i = 0; i < 120 && id.GetEntity() && !b->HasFlags(ENTITY_REMOVED); ++i)
        Steps(b, 1);
    ASSERT_TRUE(b->HasFlags(ENTITY_REMOVED));
    int blasts = 0;
    EntityInnerContainer& table = container->GetMainTable();
    // Walks the container's linked list by index, where a negative index marks the end. No step
    // has run since the removal, so a blast wave found here was spawned no later than the step
    // that removed the brigadier.
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
        if (IsGameClass(table.GetNode(i).object, GameClass::BlastWave))
            ++blasts;
    EXPECT_EQ(blasts, 1) << "spawned in the burst's own step";
    EXPECT_LT(b->m_explodePos.Distance(Vec3(0.0f, 0.1f, 0.0f)), 2.5f);
}

TEST_F(BrigadierTest, ABuriedBrigadierRisesFacingThePlayerWhenActivated)
{
    const Vec3 at(0.0f, 0.1f, 0.0f);
    BrigadierCharacter* b = Brig("BrigTest", at, true);
    BaseCharacter* hero = Hero(Vec3(10.0f, 0.0f, 0.0f));
    // Spawned at a height of 0.1 it waits at -2.8, that is 2.9 lower, already when Brig returns.
    EXPECT_NEAR(b->GetPosition().y, at.y - 2.9f, 1e-3f);
    EXPECT_TRUE(b->HasAIFlags(AIF_INACTIVE));
    // Buried it waits, whatever time passes.
    Frames(30, {b});
    EXPECT_NEAR(b->GetPosition().y, at.y - 2.9f, 1e-3f);
    Send(b, "ActivateMonster");
    SetEntityView(1, Vec3(0.0f, 1.0f, 0.0f));
    s_visible = true;
    Frames(100, {b, hero});
    EXPECT_NEAR(b->GetPosition().y, at.y, 0.1f) << "risen";
    const Vec3 facing = b->GetDirection();
    // The hero stands along +x, so the dot product with that axis measures the turn. A value above
    // 0.99 allows about 8 degrees of error.
    EXPECT_GT(facing.Dot(Vec3(1.0f, 0.0f, 0.0f)), 0.99f) << "towards the player";
    EXPECT_TRUE(b->m_collisionEnabled);
    EXPECT_FALSE(b->HasAIFlags(AIF_IN_PAIN));
}

TEST_F(BrigadierTest, TentaclesAndOwnerOutliveEachOther)
{
    // The tentacles removed first: the strike finds none and goes back to combat.
    {
        BrigadierCharacter* b = Brig("BrigTest", Vec3());
        BaseCharacter* hero = Hero(Vec3(0.0f, 0.0f, -8.0f), Vec3(0.0f, 0.0f, -1.0f), false);
        b->m_enemy = hero->GetId();
        b->aiFlags = AIF_ENEMY_ENGAGED | AIF_ENEMY_VISIBLE;
        b->GetTentacles()->Remove();
        // Remove alone leaves the object in the container. After the purge the id no longer
        // resolves, which is the case the strike must cope with.
        container->PurgeRemoved();
        b->m_thread.ChangeState("Attack", 0.0f, 0.0f);
        Steps(b, 120);
        EXPECT_STRNE(StateOf(b), "Attack");
        EXPECT_FLOAT_EQ(hero->m_health, 100.0f);
    }
    // The owner removed first: the tentacles still strike, credited to nobody.
    {
        BrigadierCharacter* b = Brig("BrigTest", Vec3(20.0f, 0.0f, 0.0f));
        BaseCharacter* hero = Hero(Vec3(20.0f, 0.0f, -8.0f), Vec3(0.0f, 0.0f, -1.0f), false);
        Tentacles* t = b->GetTentacles();
        const EntityId tid = t->GetId();
        b->Remove();
        container->PurgeRemoved();
        // The tentacles are looked up again by id, because the old pointer proves nothing once the
        // owner has been purged.
        t = Tentacles::Of(tid);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetOwner(), nullptr);
        // With no owner to drive them, the test does the strike by hand: show them at the hero's
        // feet, then start the attack activity. The damage of 10 must still arrive.
        t->Show(hero->GetPosition(), Quaternion());
        t->SetActivity(BRIG_T_STAND_ATTACK, false, true);
        Frames(10, {t});
        EXPECT_FLOAT_EQ(hero->m_health, 90.0f);
    }
}

TEST_F(BrigadierTest, ATentaclesDefinitionOfAnotherClassIsRemoved)
{
    BrigadierCharacter* b = Brig("BrigWrongTentacles", Vec3());
    EXPECT_EQ(b->GetTentacles(), nullptr);
    // The stored id must be reset too, not just fail to resolve, so nothing goes on pointing at
    // the monster that was spawned by mistake.
    EXPECT_EQ(b->m_tentacles.value, ENTITY_ID_NONE);
}

// --- the tentacles ---

TEST_F(BrigadierTest, TentaclesThrowOnlyLooseBodiesAndTouchNothingWhileHidden)
{
    BaseEntity* e = container->SpawnEntity("BrigTentaclesThrow", nullptr);
    auto* t = static_cast<Tentacles*>(e);
    ASSERT_TRUE(t->CreatePhysics());
    EXPECT_TRUE(t->HasFlags(ENTITY_HIDDEN));
    // Bodies meet triggers by their entity bounds shapes (group 2).
    PhysicsActor* loose = Box(Vec3(0.0f, 0.5f, 0.0f), Vec3(0.3f, 0.3f, 0.3f), true, 2);
    PhysicsActor* held = Box(Vec3(0.3f, 1.5f, 0.0f), Vec3(0.2f, 0.2f, 0.2f), true, 2);
    held->SetKinematic(true);
    Box(Vec3(-0.4f, 1.2f, 0.0f), Vec3(0.2f, 0.2f, 0.2f), false, 2);
    // Hidden over them: nothing happens (the boxes of group 2 alone fall through the
    // floor, no faster than gravity makes them).
    t->SetPosition(Vec3());
    Frames(5, {t});
    // An impulse would make the upward speed positive, so a value of zero or less shows that only
    // gravity acted.
    EXPECT_LE(loose->GetLinearVelocity().y, 0.0f);
    EXPECT_EQ(t->m_strikes, 0u);
    // Shown: the loose box flies up by the impulse over its mass; the others stay.
    t->Show(Vec3(), Quaternion());
    Frames(1, {t});
    // An impulse changes speed by impulse / mass, so a box of mass 10 would leave at 15 m/s. The
    // tolerance of 10 percent plus 0.3 leaves room for gravity and damping during the frame.
    const float expected = 150.0f / loose->GetMass();
    EXPECT_NEAR(loose->GetLinearVelocity().y, expected, expected * 0.1f + 0.3f);
    EXPECT_LT(held->GetLinearVelocity().Length(), 1e-3f);
    EXPECT_NEAR(held->GetMassGlobalPosition().y, 1.5f, 1e-3f);
}

// --- the boss ---

TEST_F(BrigadierTest, BossIgnoresThePlayersDamageOnly)
{
    BossBrigadier* boss = Boss("BrigBoss", Vec3(0.0f, 0.0f, 0.0f));
    BaseCharacter* hero = Hero(Vec3(0.0f, 0.0f, 8.0f));
    // Built from the same definition as the hero, so the one difference between the two attackers
    // is being the current player. Health goes 30, 30, 26, 22 over the three hits.
    BaseCharacter* other = Hero(Vec3(5.0f, 0.0f, 8.0f), Vec3(0.0f, 0.0f, -1.0f), false);
    BaseCharacter::SetCurrentPlayer(hero);
    auto hit = [&](BaseEntity* attacker) {
        DamageInfo d;
        d.attacker = attacker;
        d.value = 4.0f;
        d.type = DMG_BULLET;
        boss->TakeDamage(d);
    };
    hit(hero);
    EXPECT_FLOAT_EQ(boss->m_health, 30.0f);
    hit(nullptr);
    EXPECT_FLOAT_EQ(boss->m_health, 26.0f);
    hit(other);
    EXPECT_FLOAT_EQ(boss->m_health, 22.0f);
}

TEST_F(BrigadierTest, BossWaitsHiddenAndFrozenUntilToldToAppear)
{
    BossBrigadier* boss = Boss("BrigBoss", Vec3());
    Hero(Vec3(0.0f, 0.0f, 8.0f));
    EXPECT_TRUE(boss->HasFlags(ENTITY_HIDDEN));
    EXPECT_EQ(boss->m_tagPrefix, "boss_tp") << "from its definition";
    BossFrames(boss, 120);
    EXPECT_STREQ(BossState(boss), "Appear");
    EXPECT_TRUE(boss->m_waitingToAppear);
    Send(boss, "BossAppear");
    EXPECT_FALSE(boss->HasFlags(ENTITY_HIDDEN));
    EXPECT_TRUE(BossUntil(boss, "Wait", 300)) << "the rise plays and it waits";
}

TEST_F(BrigadierTest, BossWithAttacksDisabledKeepsFacingThePlayerAndIdling)
{
    BossBrigadier* boss = Boss("BrigBoss", Vec3());
    BaseCharacter* hero = Hero(Vec3(8.0f, 0.0f, 0.0f));
    // Sent before the boss appears, so that no strike can begin between its arrival in "Wait" and
    // the order.
    Send(boss, "DisableAttack");
    Send(boss, "BossAppear");
    ASSERT_TRUE(BossUntil(boss, "Wait", 300));
    int restarts = 0;
    float last = boss->m_timer;
    for (int i = 0; i < 200; ++i) {
        BossFrames(boss, 1);
        // The timer counts down, so a rise of more than 0.5 from one frame to the next can only be
        // a restart.
        if (boss->m_timer > last + 0.5f)
            ++restarts;
        last = boss->m_timer;
        EXPECT_STREQ(BossState(boss), "Wait");
        EXPECT_EQ(boss->m_currentActivity, ANIM_ACTIVITY_IDLE);
    }
    EXPECT_GE(restarts, 3) << "IDLE again every second";
    EXPECT_GT(boss->GetDirection().Dot(Vec3(1.0f, 0.0f, 0.0f)), 0.99f) << "turned to the player";
    EXPECT_TRUE(boss->GetTentacles()->HasFlags(ENTITY_HIDDEN));
    (void)hero;
}

TEST_F(BrigadierTest, BossTeleportTakesTheFarthestPointNotUnderItself)
{
    BossBrigadier* boss = Boss("BrigBoss", Vec3());
    BaseCharacter* hero = Hero(Vec3(0.0f, 0.0f, 10.0f));
    // From the player at (0, 0, 10) the first case's points are about 7.1, 19.0 and 12.4 m away,
    // so the second wins. In the next case (0.5, 0, -0.5) is farther from the player than (2, 0,
    // 2), about 10.5 against 8.2 m, but lies 0.71 m from the boss and is passed over.
    struct Case {
        const char* what;
        std::vector<Vec3> points;
        int expected;
    } cases[] = {
        {"the farthest from the player", {Vec3(5, 0, 5), Vec3(-6, 0, -8), Vec3(3, 0, -2)}, 1},
        {"never within 1 m of the boss, however far", {Vec3(0.5f, 0, -0.5f), Vec3(2, 0, 2)}, 1},
        {"only one under the boss", {Vec3(0.2f, 0, 0.2f)}, -1},
    };
    for (const Case& c : cases) {
        hooks.points.clear();
        for (const Vec3& p : c.points)
            hooks.points.push_back(Point(p));
        const bool found = boss->FindTeleportSpot();
        EXPECT_EQ(found, c.expected >= 0) << c.what;
        if (found && c.expected >= 0)
            EXPECT_LT(boss->m_teleportTarget.Distance(c.points[size_t(c.expected)]), 1e-4f) << c.what;
    }
    EXPECT_LT(hooks.lastCentre.Distance(hero->GetPosition()), 1e-4f);
    EXPECT_LT(hooks.lastMin, 0.0f) << "a radius search";
    EXPECT_FLOAT_EQ(hooks.lastMax, 80.0f);
    EXPECT_EQ(hooks.lastPrefix, "boss_tp");
    // The boss searches around the current player, so without one there is no centre and the
    // result is false.
    BaseCharacter::SetCurrentPlayer(nullptr);
    EXPECT_FALSE(boss->FindTeleportSpot());
}

TEST_F(BrigadierTest, BossStrikesCostItTenOnlyInAHostileLocation)
{
    BossBrigadier* boss = Boss("BrigBoss", Vec3());
    BaseCharacter* hero = Hero(Vec3(0.0f, 0.0f, 8.0f));
    // The only tag point, so the place where the later teleport must end is known in advance.
    hooks.points = {Point(Vec3(10.0f, 0.0f, -10.0f))};
    Send(boss, "BossAppear");
    // A strike on open ground costs nothing and ends in ATTACK_STEP3, then "Wait".
    ASSERT_TRUE(BossUntil(boss, "Attack"));
    bool step3 = false;
    for (int i = 0; i < 400 && std::string(BossState(boss)) == "Attack"; ++i) {
        BossFrames(boss, 1, {hero});
        // Remembers whether the activity was ever seen, since it is over by the time the state
        // changes to "Wait".
        step3 = step3 || boss->m_currentActivity == BRIG_T_ATTACK_STEP3;
    }
    EXPECT_TRUE(step3);
    EXPECT_STREQ(BossState(boss), "Wait");
    EXPECT_FLOAT_EQ(boss->m_health, 30.0f);
    EXPECT_FLOAT_EQ(hero->m_health, 90.0f) << "the strike came up under the player";
    // The player on a hostile location: the strike costs exactly 10 though the tentacles
    // stay in it for their whole strike, then pain and a teleport to the tag point.
    HostileLocation(hero->GetPosition());
    PhysicsWorld::Update(OND_DT);
    ASSERT_TRUE(BossUntil(boss, "Pain"));
    EXPECT_FLOAT_EQ(boss->m_health, 20.0f);
    // Taken during "Pain", before the teleport moves the boss, as the height to which it must
    // return.
    const float ground = boss->GetPosition().y;
    ASSERT_TRUE(BossUntil(boss, "Teleport"));
    ASSERT_TRUE(BossUntil(boss, "Wait"));
    // Height is left out of this distance and checked on its own below, so a boss still sunk in
    // the ground fails with a clear message.
    EXPECT_LT(Vec3(boss->GetPosition().x, 0.0f, boss->GetPosition().z).Distance(Vec3(10.0f, 0.0f, -10.0f)), 0.05f);
    EXPECT_NEAR(boss->GetPosition().y, ground, 0.05f) << "risen again";
    EXPECT_GT(boss->GetDirection().Dot((hero->GetPosition() - boss->GetPosition()).GetNormalized()), 0.9f);
    EXPECT_TRUE(boss->m_collisionEnabled);
    EXPECT_FLOAT_EQ(boss->m_health, 20.0f);
}

TEST_F(BrigadierTest, BossKilledByItsStrikeRagesFiresOnDieOnceAndGoes)
{
    BossBrigadier* boss = Boss("BrigBoss", Vec3());
    BaseCharacter* hero = Hero(Vec3(0.0f, 0.0f, 8.0f));
    auto* counter = static_cast<BrigCounter*>(container->SpawnEntity("BrigCounter", "counter"));
    ASSERT_NE(counter, nullptr);
    // The event's list is built by hand with one record aimed at the counter. The head and the
    // count must be set together.
    ActionRecord* r = ActionList::NewRecord();
    r->target.Assign("counter");
    r->action.Assign("Count");
    r->timesToFire = -1;
    boss->m_diedEvent.head = r;
    boss->m_diedEvent.count = 1;
    // Exactly the cost of one strike in a hostile location, so the first such strike brings the
    // health to zero.
    boss->m_health = 10.0f;
    HostileLocation(hero->GetPosition());
    const EntityId tentacles = boss->m_tentacles;
    Send(boss, "BossAppear");
    ASSERT_TRUE(BossUntil(boss, "Pain"));
    EXPECT_TRUE(boss->IsDead());
    ASSERT_TRUE(BossUntil(boss, "Rage"));
    for (int i = 0; i < 600 && !boss->HasFlags(ENTITY_REMOVED); ++i)
        BossFrames(boss, 1);
    ASSERT_TRUE(boss->HasFlags(ENTITY_REMOVED));
    // The boss is gone, but an action it fired may still be pending. A few frames without entities
    // give it time to reach the counter, and would also show a second firing.
    Frames(5, {});
    EXPECT_EQ(counter->count, 1);
    EXPECT_EQ(Tentacles::Of(tentacles), nullptr);
}

TEST_F(BrigadierTest, BossShakesTheCameraOnlyWithApplyShake)
{
    struct Case {
        const char* def;
        u32 shakes;
    } cases[] = {{"BrigBoss", 0}, {"BrigBossShakeTableOnly", 0}, {"BrigBossShake", 1}};
    float x = 0.0f;
    for (const Case& c : cases) {
        // The count is cleared for each definition, so a shake from one case cannot be credited to
        // the next.
        ScreenEffects::Get()->Reset();
        BossBrigadier* boss = Boss(c.def, Vec3(x, 0.0f, 0.0f));
        // Each new hero becomes the current player, so the boss deals with the one beside it,
        // although the heroes of earlier cases remain in the world.
        Hero(Vec3(x, 0.0f, 8.0f));
        Send(boss, "BossAppear");
        ASSERT_TRUE(BossUntil(boss, "Attack")) << c.def;
        // The count is read once the tentacles are out, so a shake that comes with the strike has
        // already been registered.
        for (int i = 0; i < 300 && boss->GetTentacles()->HasFlags(ENTITY_HIDDEN); ++i)
            BossFrames(boss, 1);
        EXPECT_FALSE(boss->GetTentacles()->HasFlags(ENTITY_HIDDEN)) << c.def;
        EXPECT_EQ(ScreenEffects::Get()->GetShakeCount(), c.shakes) << c.def;
        if (c.shakes)
            EXPECT_FLOAT_EQ(ScreenEffects::Get()->GetShake(0).radius, 12.0f);
        boss->Remove();
        container->PurgeRemoved();
        // Cases are laid out 30 m apart, clear of what the earlier ones leave behind.
        x += 30.0f;
    }
}

TEST_F(BrigadierTest, ForceAttackNeedsALivingBossAndAnEntity)
{
    BossBrigadier* boss = Boss("BrigBoss", Vec3());
    BaseEntity* mark = Point(Vec3(3.0f, 0.0f, -4.0f), "mark");
    Send(boss, "BossAppear");
    BossFrames(boss, 1);
    {
        // The capture lives in its own block and ends before the valid order. The refused order
        // must also leave the state as it was, hence the check for "Appear".
        LogCapture log;
        Send(boss, "ForceAttack", "nobody");
        EXPECT_TRUE(log.Contains(LOG_WARNING, "nobody"));
        EXPECT_STREQ(BossState(boss), "Appear");
    }
    // A strike at the entity with no player at all.
    Send(boss, "ForceAttack", "mark");
    EXPECT_STREQ(BossState(boss), "ForceAttack");
    for (int i = 0; i < 300 && boss->GetTentacles()->HasFlags(ENTITY_HIDDEN); ++i)
        BossFrames(boss, 1);
    // No hero was spawned in this test, so the position can have come only from the named entity.
    EXPECT_LT(boss->GetTentacles()->GetPosition().Distance(mark->GetPosition()), 1e-3f);
    // Dead, it takes no orders.
    boss->SetFlags(ENTITY_DEAD);
    LogCapture log;
    Send(boss, "ForceAttack", "mark");
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Can't command to dead body"));
}

} // namespace
} // namespace zel::ai::test
