// The melee monster kinds on their generated models: the hunter (blows, the leap, the
// head, the glow, corpses and the pull), the explorer (hurt behaviour, help, flash,
// cadence), the fighter (damage taken, claws, the blinding chase, breakables) and the
// berserk (the weighted choice and its blow sequences).
#include <cmath>
#include <memory>

#include "engine/ModelManager.h"
#include "engine/RenderEntity.h"
#include "rendersystem/Pins.h"
#include "engine/RenderModel.h"
#include "game/Ondrava/Explorer.h"
#include "game/Ondrava/Fighter02Character.h"
#include "game/Ondrava/Hunter.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Random.h"
#include "kernel/Variant.h"
#include "physics/PhysicsActor.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"
#include "Ondrava/OndravaTestUtil.h"
#include "support/TestUtil.h"

namespace zel::ai::test {
namespace {

constexpr float MM_DEG = 3.14159265f / 180.0f;

// The definitions differ from each other in what a test has to isolate. TestBiter and TestNoBite
// fix the bite chance at 100 and 0, TestHunterNoTongue gives a number where a bone name belongs,
// and TestPreyDry has no corpse_charge. TestBerserkLate has a threat weight of 31, which puts the
// start of that band at 100 - 31 = 69.
const char* const MELEE_DEFS = R"(
Def.TestHunter = { class = "Hunter", model = "models/characters/hunter", relationship_group = 4, health = 60,
    eye_bone = "eyes", left_claw = "claw_l", right_claw = "claw_r", damage = 8, chest_bone = "chest",
    attack_dist = 1.6, flee_dist = 0.3, melee_evade = 0, range_evade = 0, corpse_charge = 20,
    gibs = { { model = "models/fx/gib", joint = "chest" }, { model = "models/fx/gib", joint = "head" } } }
Def.TestBiter = { class = "Hunter", model = "models/characters/hunter", relationship_group = 4, health = 60,
    left_claw = "claw_l", right_claw = "claw_r", bite_probability = 100 }
Def.TestNoBite = { class = "Hunter", model = "models/characters/hunter", relationship_group = 4, health = 60,
    left_claw = "claw_l", right_claw = "claw_r", bite_probability = 0 }
Def.TestHunterNoTongue = { class = "Hunter", model = "models/characters/hunter", tongue = 5 }
Def.TestPrey = { class = "BaseMonster", model = "models/characters/humanoid", relationship_group = 5,
    health = 100, chest_bone = "chest", corpse_charge = 40, melee_evade = 0, range_evade = 0 }
Def.TestPreyFriend = { class = "BaseMonster", model = "models/characters/humanoid", relationship_group = 4,
    health = 100, chest_bone = "chest", corpse_charge = 40 }
Def.TestPreyDry = { class = "BaseMonster", model = "models/characters/humanoid", relationship_group = 5,
    health = 100, chest_bone = "chest" }
Def.TestExplorer = { class = "Explorer", model = "models/characters/explorer", relationship_group = 4,
    health = 100, attack_dist = 1.8, flee_dist = 6, damage = 15, melee_evade = 0, range_evade = 0 }
Def.TestExplorerRival = { class = "Explorer", model = "models/characters/explorer", relationship_group = 5,
    health = 100 }
Def.TestFighter = { class = "Fighter02Character", model = "models/characters/fighter", relationship_group = 4,
    health = 100, attack_dist = 1.8, flee_dist = 0.3, left_claw = "claw_l", right_claw = "claw_r",
    can_blind = true, melee_evade = 0, range_evade = 0 }
Def.TestBerserk = { class = "Berserk", model = "models/characters/berserk", relationship_group = 4, health = 200,
    left_claw = "claw_l", right_claw = "claw_r", attack_damage = 15, super_attack_damage = 30 }
Def.TestBerserkLate = { class = "Berserk", model = "models/characters/berserk", relationship_group = 4,
    health = 200, probability_move_around = 19, probability_threat = 31 }
Def.TestBerserkOdd = { class = "Berserk", model = "models/characters/berserk", probability_threat = 10 }
)";

// A damageable entity that counts the blows it takes.
class BlowCounter : public BaseEntity {
public:
    // Counts the blow and keeps a copy of its details. No health is taken, so a victim survives
    // however many blows a test deals.
    void TakeDamage(const DamageInfo& info) override
    {
        ++blows;
        last = info;
    }
    int blows = 0;
    DamageInfo last;
};

// Serves both as the factory of the registered class and as the plain constructor for Victim(),
// which sets the class itself when a breakable is wanted.
zelUnk* CreateTestBreakable()
{
    return new BlowCounter;
}

// The parent stays null here because it has to be fetched from the game classes at run time.
// SetUpTestSuite fills it in before registering.
ClassDesc g_testBreakableDesc = {"TestBreakable", sizeof(BlowCounter), &CreateTestBreakable, &zelUnk::Destroy,
                                 nullptr, -1, -1, 0xFFFFFFFFu, nullptr};

class MeleeMonstersTest : public OndravaTest {
protected:
    static void SetUpTestSuite()
    {
        OndravaTest::SetUpTestSuite();
        // The null graphics system and its device stand in for a real screen. They come up before
        // the model manager, and TearDownTestSuite takes them down in the reverse order.
        ASSERT_TRUE(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false));
        zel::test::LoadShippedPatterns();
        ModelManager::Create();
        ASSERT_TRUE(ScriptServer::Get()->RunString(MELEE_DEFS, "melee defs"));
        EntityDefs::Get()->LoadDefsTable();
        // A null parent also marks the class as not yet registered, which keeps a repeated suite
        // setup from registering it twice.
        if (g_testBreakableDesc.parent == nullptr) {
            g_testBreakableDesc.parent = &GetGameClassDesc(GameClass::BreakableEntity);
            ASSERT_TRUE(ClassRegistry::Register(&g_testBreakableDesc));
        }
    }
    static void TearDownTestSuite()
    {
        ModelManager::Destroy();
        rend::Shutdown();
    }
    void SetUp() override
    {
        OndravaTest::SetUp();
        // The monsters' flesh material is mapped to the default one, so a lookup by that name
        // finds an index.
        materials.indices["Flesh"] = materials.indices["Default"];
        Floor();
        // A fixed seed gives each test the same run of random draws, whichever tests ran before
        // it.
        SeedRand(7);
    }
    // The cast to T is unchecked, so T must match the class named in the definition. With physics
    // off, CreatePhysics is not called, which suits tests that move monsters about or call their
    // methods directly.
    template <class T>
    T* Spawn(const char* def, const Vec3& at, bool physics = true, const Vec3& facing = Vec3(0.0f, 0.0f, -1.0f))
    {
        BaseMonster* m = SpawnMonster(def, at, nullptr, facing);
        EXPECT_NE(m, nullptr) << def;
        if (!m)
            return nullptr;
        EXPECT_NE(m->GetModelData(), nullptr) << def;
        if (physics)
            m->CreatePhysics();
        return static_cast<T*>(m);
    }
    // A counting victim of the group with a kinematic box of the shape group at the point.
    BlowCounter* Victim(const Vec3& at, i32 group, u16 shapeGroup = 0, bool breakable = false)
    {
        auto* e = static_cast<BlowCounter*>(CreateTestBreakable());
        // The class is set before the entity joins the container. Without the flag the victim
        // keeps its default class, and IsGameClass does not take it for a breakable.
        if (breakable)
            e->SetClassDesc(&g_testBreakableDesc);
        container->AddEntity(e);
        e->m_relationshipGroup = group;
        e->SetFlags(ENTITY_DAMAGEABLE);
        e->SetPosition(at);
        PhysicsActor* a = Box(at, Vec3(0.15f, 0.15f, 0.15f), true, shapeGroup, e);
        // A kinematic box stays where it is put. A falling or pushed one would leave the claw's
        // reach between steps.
        a->SetKinematic(true);
        return e;
    }
    // A player character of group 3 facing the direction, made the current player.
    BaseCharacter* Player(const Vec3& at, const Vec3& facing)
    {
        // The current player is a global that outlives the test's container, so a test that calls
        // this sets it back to null before it ends.
        BaseCharacter* p = BaseCharacter::Cast(container->SpawnEntity("TestCharacter", "hero"));
        EXPECT_NE(p, nullptr);
        p->m_relationshipGroup = 3;
        p->SetPositionDirection(at, facing);
        p->m_health = p->m_maxHealth = 100.0f;
        BaseCharacter::SetCurrentPlayer(p);
        return p;
    }
    // Kills a monster into a jointed corpse.
    void Kill(BaseMonster* m)
    {
        DamageInfo d;
        // 500 points are well above the health of 100 that the prey definitions give, so one
        // bullet is enough.
        d.InitWithDirection(nullptr, nullptr, m->GetPosition(), Vec3(0.0f, 0.0f, 1.0f), 500.0f, DMG_BULLET);
        m->TakeDamage(d);
        // A failed assertion here leaves this helper but not the calling test.
        ASSERT_TRUE(m->IsDead());
    }
    // Moves the clocks and the update stamp on by one frame without letting an entity think. Tests
    // that call an attack method directly use it, since hit windows and contacts depend on time
    // passing between calls.
    static void Step(float dt = OND_DT)
    {
        EntityContainer::s_frameTime = dt;
        EntityContainer::s_time += dt;
        ++EntityContainer::s_updateStamp;
    }
    static i32 Act(const char* name) { return i32(activity::FromName(name)); }
    // Bearing 0 is along -z, the default facing of Spawn(), and positive bearings turn towards +x.
    // At(90, 10) is (10, 0, 0) from the given point.
    static Vec3 At(float bearingDeg, float dist, const Vec3& from = Vec3())
    {
        return from + Vec3(std::sin(bearingDeg * MM_DEG) * dist, 0.0f, -std::cos(bearingDeg * MM_DEG) * dist);
    }
};

// --- hunter ---

TEST_F(MeleeMonstersTest, HunterBitesStraightAheadAndClawsOnTheEnemysSide)
{
    // The chances of 100 and 0 take the luck out of ChooseAttack: one hunter bites whenever a bite
    // is allowed, the other does not bite at all.
    Hunter* biter = Spawn<Hunter>("TestBiter", Vec3(), false);
    Hunter* clawer = Spawn<Hunter>("TestNoBite", Vec3(0.0f, 0.0f, 20.0f), false);
    BaseMonster* enemy = Spawn<BaseMonster>("TestPrey", Vec3(), false);
    ASSERT_TRUE(biter && clawer && enemy);
    EXPECT_EQ(biter->m_tongueBoneIdx, biter->FindBone("tonque")) << "the tongue's default bone";
    ASSERT_GE(biter->m_leftClawBoneIdx, 0);
    ASSERT_GE(biter->m_rightClawBoneIdx, 0);
    // The pointer to member names the field that holds the expected bone, so one loop can check
    // tongue and claws on either hunter. At 20 degrees off even the sure biter uses a claw, which
    // shows that the angle is checked as well as the chance.
    struct Case {
        Hunter* hunter;
        float bearing;
        const char* activity;
        i32 Hunter::*bone;
        bool bite;
    } cases[] = {
        {biter, 10.0f, "STAND_ATTACK3", &Hunter::m_tongueBoneIdx, true},
        {biter, -10.0f, "STAND_ATTACK3", &Hunter::m_tongueBoneIdx, true},
        {biter, 20.0f, "STAND_ATTACK", &Hunter::m_leftClawBoneIdx, false},
        {biter, -20.0f, "STAND_ATTACK2", &Hunter::m_rightClawBoneIdx, false},
        {biter, 150.0f, "STAND_ATTACK", &Hunter::m_leftClawBoneIdx, false},
        {clawer, 10.0f, "STAND_ATTACK", &Hunter::m_leftClawBoneIdx, false},
        {clawer, -5.0f, "STAND_ATTACK2", &Hunter::m_rightClawBoneIdx, false},
    };
    for (const Case& c : cases) {
        // The enemy is placed relative to the hunter under test, since the second one stands 20 m
        // away from the first.
        enemy->SetPosition(At(c.bearing, 3.0f, c.hunter->GetPosition()));
        c.hunter->m_enemy = enemy->GetId();
        c.hunter->ChooseAttack();
        EXPECT_EQ(c.hunter->m_currentActivity, Act(c.activity)) << c.bearing;
        EXPECT_EQ(c.hunter->m_attackBone, c.hunter->*c.bone) << c.bearing;
        // A bite sweeps a bigger box than a claw, 0.35 against 0.1. The choice of attack therefore
        // has to set the tracker's box along with the bone.
        EXPECT_FLOAT_EQ(c.hunter->m_hitTracker.box[1].x, c.bite ? 0.35f : 0.1f) << c.bearing;
    }
    // A definition whose tongue is no bone name has none: a bite then deals nothing.
    Hunter* mute = Spawn<Hunter>("TestHunterNoTongue", Vec3(0.0f, 0.0f, 40.0f), false);
    EXPECT_EQ(mute->m_tongueBoneIdx, -1);
}

TEST_F(MeleeMonstersTest, HunterClawHitsABodyOncePerWindow)
{
    Hunter* h = Spawn<Hunter>("TestHunter", Vec3(0.0f, 0.1f, 0.0f), false);
    ASSERT_NE(h, nullptr);
    // The attack is set up by hand instead of through ChooseAttack, so the claw bone is known and
    // the victims can be put right beside it.
    h->m_attackBone = h->m_leftClawBoneIdx;
    const Vec3 claw = h->GetBoneMatrix(h->m_attackBone).GetTranslation();
    // Both boxes lie within reach of the claw. The friendly one shares the hunter's group 4 and
    // must come away without a blow.
    BlowCounter* prey = Victim(claw + Vec3(0.0f, 0.0f, -0.2f), 5);
    BlowCounter* friendly = Victim(claw + Vec3(0.0f, 0.0f, 0.1f), 4);
    h->m_hitTracker.Init();
    // 20 steps are a third of a second, well inside the window. The box overlaps the whole time,
    // yet the tracker lets the body be hit once.
    for (int i = 0; i < 20; ++i) {
        Step();
        h->ApplyAttackHits(false);
    }
    EXPECT_EQ(prey->blows, 1);
    EXPECT_EQ(friendly->blows, 0);
    EXPECT_FLOAT_EQ(prey->last.value, 8.0f);
    EXPECT_EQ(prey->last.type, u32(DMG_SWORD));
    EXPECT_EQ(prey->last.attacker, h);
    // The next window hits again; a closed one (a second after its start) does not.
    h->m_hitTracker.Init();
    // Two frames in the new window add a single blow, which makes 2 and not 3.
    Step();
    h->ApplyAttackHits(false);
    Step();
    h->ApplyAttackHits(false);
    EXPECT_EQ(prey->blows, 2);
    // The hit list is emptied along with the closed start time. Otherwise the missing blow could
    // be due to the victim still being on the list.
    h->m_hitTracker.startTime = -1.0f;
    h->m_hitTracker.hitCount = 0;
    Step();
    h->ApplyAttackHits(false);
    EXPECT_EQ(prey->blows, 2);
}

TEST_F(MeleeMonstersTest, HunterLeapKillsAMonsterInItsPathAndSparesTheHero)
{
    SetEntityView(1, Vec3(0.0f, 1.0f, 0.0f));
    Hunter* h = Spawn<Hunter>("TestHunter", Vec3(0.0f, 0.05f, 0.0f));
    BaseCharacter* hero = Player(Vec3(0.0f, 0.1f, -8.0f), Vec3(0.0f, 0.0f, 1.0f));
    // A hit box of the hero lies across the start of the leap.
    Box(Vec3(0.0f, 0.6f, -1.3f), Vec3(0.15f, 0.15f, 0.15f), true, CHARACTER_HIT_BOX_GROUP, hero)->SetKinematic(true);
    // The prey stands 2.6 m ahead and the hero's hit box at 1.3 m, so the leap has to pass the
    // hero first. The hero keeps his full 100 health while the prey dies.
    BaseMonster* prey = Spawn<BaseMonster>("TestPrey", Vec3(0.0f, 0.1f, -2.6f), true, Vec3(0.0f, 0.0f, 1.0f));
    ASSERT_TRUE(h && prey && hero);
    Variant none;
    ASSERT_TRUE(h->AcceptEvent("JumpAndAttack", nullptr, nullptr, none));
    EXPECT_STREQ(StateOf(h), "JumpAttack");
    bool stopped = false;
    // Up to 2 s of frames, ending as soon as the prey dies. The limit turns a leap that misses
    // into a failed assertion instead of an endless loop.
    for (int i = 0; i < 120 && !prey->IsDead(); ++i)
        Frames(1, {h});
    ASSERT_TRUE(prey->IsDead()) << "the leap never reached the prey";
    // The flag records that the leap struck somebody. The hunter then has half a second to reach
    // its landing activity.
    EXPECT_TRUE(h->m_bKnockedInJump);
    for (int i = 0; i < 30 && !stopped; ++i) {
        Frames(1, {h});
        stopped = h->m_currentActivity == Act("STAND_JUMP_STOP");
    }
    EXPECT_TRUE(stopped) << "activity " << h->m_currentActivity;
    EXPECT_FLOAT_EQ(hero->m_health, 100.0f);
    BaseCharacter::SetCurrentPlayer(nullptr);
}

TEST_F(MeleeMonstersTest, HunterCorpseSearchFiltersAndItsPace)
{
    // Each corpse but the first fails one test of the search: one is of the hunter's own group,
    // one has no charge to eat, and one lies 25 m off.
    Hunter* h = Spawn<Hunter>("TestHunter", Vec3(0.0f, 0.1f, 0.0f), false);
    BaseMonster* hostile = Spawn<BaseMonster>("TestPrey", Vec3(3.0f, 0.1f, 0.0f));
    BaseMonster* friendCorpse = Spawn<BaseMonster>("TestPreyFriend", Vec3(-3.0f, 0.1f, 0.0f));
    BaseMonster* dry = Spawn<BaseMonster>("TestPreyDry", Vec3(0.0f, 0.1f, 3.0f));
    BaseMonster* far = Spawn<BaseMonster>("TestPrey", Vec3(0.0f, 0.1f, 25.0f));
    ASSERT_TRUE(h && hostile && friendCorpse && dry && far);
    for (BaseMonster* m : {hostile, friendCorpse, dry, far})
        Kill(m);
    // Only on a full think, and only every 4 s.
    EntityContainer::s_time = 4.5f;
    h->aiFlags = AIF_LIGHT_THINK;
    // A refused light think does not use up the search: the full think at the same 4.5 s finds the
    // corpse.
    EXPECT_EQ(h->FindCorpse(), nullptr);
    h->aiFlags = 0;
    EXPECT_EQ(h->FindCorpse(), hostile) << "the only usable hostile corpse within reach";
    // 8.0 - 4.5 = 3.5 s, too soon for another search. At 8.6 s, 4.1 s have passed, so the null
    // result there is down to the corpse being in use.
    EntityContainer::s_time = 8.0f;
    EXPECT_EQ(h->FindCorpse(), nullptr);
    EntityContainer::s_time = 8.6f;
    // A corpse someone is eating is passed over.
    hostile->SetCorpseUser(friendCorpse);
    EXPECT_EQ(h->FindCorpse(), nullptr);
    hostile->SetCorpseUser(nullptr);
    // 4.4 s after the last search, so the pace allows one more. TrySpecialAction stores the corpse
    // it found and queues the state, which takes hold when the thread runs.
    EntityContainer::s_time = 13.0f;
    EXPECT_TRUE(h->TrySpecialAction());
    EXPECT_EQ(h->m_corpseToConsume.value, hostile->GetId().value);
    h->m_thread.Run();
    EXPECT_STREQ(StateOf(h), "Consume");
}

TEST_F(MeleeMonstersTest, TwoHuntersOneCorpseTheFirstDevoursAndTheOtherGoesBack)
{
    SetEntityView(1, Vec3(0.0f, 1.0f, 0.0f));
    Hunter* a = Spawn<Hunter>("TestHunter", Vec3(0.0f, 0.05f, 1.5f));
    Hunter* b = Spawn<Hunter>("TestHunter", Vec3(1.5f, 0.05f, 0.0f), true, Vec3(-1.0f, 0.0f, 0.0f));
    BaseMonster* corpse = Spawn<BaseMonster>("TestPrey", Vec3(0.0f, 0.1f, 0.0f));
    ASSERT_TRUE(a && b && corpse);
    Kill(corpse);
    // A second of frames lets the fallen body come to rest before the hunters turn to it.
    Frames(60, {corpse});
    for (Hunter* h : {a, b})
        h->m_corpseToConsume = corpse->GetId();
    // The devouring below is driven by hand: the hunter's own thread stays out of it.
    a->m_thread.Clear();
    // Starting the records at stage 3 skips the way to the corpse. StateConsume is then called as
    // if each hunter had just arrived there.
    StateRecord ra, rb;
    ra.stage = rb.stage = 3;
    // The result asks the thread to go on with stage 4. By now the corpse is marked as used by
    // this hunter, and that mark is what turns the second one away.
    EXPECT_EQ(a->StateConsume(&ra), STATE_RESULT_CONTINUE + 4);
    EXPECT_EQ(corpse->GetCorpseUser(), a);
    EXPECT_EQ(a->m_currentActivity, Act("DEVOUR"));
    b->m_thread.ChangeState("Consume", 0.0f, 0.0f);
    // Finding the corpse taken, the second hunter queues Combat and forgets the corpse, so it does
    // not come straight back to it.
    EXPECT_EQ(b->StateConsume(&rb), STATE_RESULT_QUEUED);
    EXPECT_STREQ(StateOf(b), "Combat");
    EXPECT_FALSE(b->m_corpseToConsume.IsValid());
    // The devouring pulls the chest to the tongue and then lets it go.
    ra.stage = 4;
    bool pulled = false;
    i32 r = STATE_RESULT_WAIT;
    // Runs stage 4 frame by frame while it asks to wait, for 4 s at most. The pull lasts for part
    // of that time, so it is remembered once seen.
    for (int i = 0; i < 240 && r == STATE_RESULT_WAIT; ++i) {
        Frames(1, {a, corpse});
        pulled = pulled || a->m_isPullingCorpse;
        r = a->StateConsume(&ra);
    }
    EXPECT_TRUE(pulled);
    EXPECT_EQ(r, STATE_RESULT_QUEUED);
    EXPECT_FALSE(a->m_isPullingCorpse);
    // The chest body was made kinematic for the pull and must be given back to the simulation, or
    // the corpse would hang in the air.
    EXPECT_FALSE(corpse->GetCorpsePartActor(corpse->m_corpseChestBone)->IsKinematic());
    EXPECT_FALSE(corpse->HasFlags(ENTITY_USABLE)) << "a devoured corpse is no longer food";
    EXPECT_EQ(corpse->GetCorpseUser(), nullptr);
    // Moves the clock past the 4 s pace of the search, so the null below is due to the eaten
    // corpse and not to the timing.
    EntityContainer::s_time += 5.0f;
    EXPECT_EQ(b->FindCorpse(), nullptr);
}

TEST_F(MeleeMonstersTest, HunterTakesTheHeldPartFromTheCorpseEachFrame)
{
    Hunter* h = Spawn<Hunter>("TestHunter", Vec3(0.0f, 0.05f, 1.5f));
    BaseMonster* corpse = Spawn<BaseMonster>("TestPrey", Vec3(0.0f, 0.1f, 0.0f));
    ASSERT_TRUE(h && corpse);
    Kill(corpse);
    Frames(30, {corpse});
    h->m_corpseToConsume = corpse->GetId();
    // Grabbing makes the corpse's chest body kinematic, so that the hunter can move it by hand
    // against gravity and the joints.
    h->GrabCorpse();
    ASSERT_TRUE(h->m_isPullingCorpse);
    PhysicsActor* part = h->GetGrabbedActor();
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part, corpse->GetCorpsePartActor(corpse->m_corpseChestBone));
    EXPECT_TRUE(part->IsKinematic());
    const Vec3 tongue = h->GetBoneMatrix(h->m_tongueBoneIdx).GetTranslation();
    // The starting distance is the measure for the pull: after ten frames the chest must be more
    // than 0.1 closer to the tongue.
    const float before = part->pose.GetTranslation().Distance(tongue);
    for (int i = 0; i < 10; ++i) {
        Frames(1, {});
        h->PullCorpse();
    }
    EXPECT_LT(part->pose.GetTranslation().Distance(tongue), before - 0.1f);
    // The corpse lets go of its bodies while the tongue holds one: the pull ends and no
    // stale body is touched (the sanitizer would see it).
    corpse->DestroyPhysics();
    // The hunter asks the corpse for the body each time and keeps no pointer of its own. Once the
    // corpse has destroyed its physics the answer is null, and PullCorpse ends the pull.
    EXPECT_EQ(h->GetGrabbedActor(), nullptr);
    h->PullCorpse();
    EXPECT_FALSE(h->m_isPullingCorpse);
    // Releasing again with nothing held must do no harm, since the pull has already ended by
    // itself.
    h->ReleaseCorpse();
}

TEST_F(MeleeMonstersTest, HunterWatchesUntilItHasAnEnemyAndTurnsItsHeadWithinLimits)
{
    Hunter* h = Spawn<Hunter>("TestHunter", Vec3(0.0f, 0.1f, 0.0f), false);
    BaseMonster* mark = Spawn<BaseMonster>("TestPreyFriend", Vec3(0.0f, 0.1f, -10.0f), false);
    container->SetEntityName(mark->GetId(), "mark");
    Variant name;
    name.SetString("mark");
    ASSERT_TRUE(h->AcceptEvent("WatchEntity", nullptr, nullptr, name));
    EXPECT_EQ(h->m_watchEntity.value, mark->GetId().value);
    // The head's angle is measured from the tongue bone, so the mark is placed around that point
    // and not around the hunter's origin.
    const Vec3 tongue = h->GetBoneMatrix(h->m_tongueBoneIdx).GetTranslation();
    // The pose value is the bearing with its sign turned and held within 30 degrees: 20 gives -20,
    // while 50 gives -30. At 95 degrees and beyond the hunter stops following, and the head
    // returns to 0.
    struct Case {
        float bearing;
        float aim;
    } cases[] = {{20.0f, -20.0f}, {-25.0f, 25.0f}, {50.0f, -30.0f}, {-80.0f, 30.0f}, {95.0f, 0.0f}, {-170.0f, 0.0f}};
    for (const Case& c : cases) {
        mark->SetPosition(At(c.bearing, 10.0f, tongue));
        // 120 thinks are 2 s, time for a turn of 120 degrees. The largest swing between two cases
        // is 60, so the head has settled before it is checked.
        for (int i = 0; i < 120; ++i)
            h->OnThink();
        EXPECT_NEAR(h->m_poseParameters[1], c.aim, 0.01f) << c.bearing;
    }
    // At most 60 degrees a second: a quarter second from 0 covers 15.
    h->m_poseParameters[1] = 0.0f;
    mark->SetPosition(At(60.0f, 10.0f, tongue));
    // 15 thinks at 60 a second are 0.25 s, and 0.25 * 60 = 15 degrees. The target is held at -30,
    // so here the speed sets the result and not the limit.
    for (int i = 0; i < 15; ++i)
        h->OnThink();
    EXPECT_NEAR(h->m_poseParameters[1], -15.0f, 0.01f);
    // An enemy drops the watched entity.
    BaseMonster* enemy = Spawn<BaseMonster>("TestPrey", Vec3(2.0f, 0.1f, -2.0f), false);
    // With the senses off, the enemy written by hand on the next line stays in place through
    // Think.
    h->SetAIFlags(AIF_SENSES_OFF);
    h->m_enemy = enemy->GetId();
    h->Think();
    EXPECT_FALSE(h->m_watchEntity.IsValid());
    // The action counts as handled even though the hunter declines it, so the return value does
    // not tell whether it is watching.
    EXPECT_TRUE(h->AcceptEvent("WatchEntity", nullptr, nullptr, name));
    EXPECT_FALSE(h->m_watchEntity.IsValid()) << "no watching while it has an enemy";
}

TEST_F(MeleeMonstersTest, HunterCorpseGlowsForTwoSecondsAndGibsByTheRules)
{
    SetEntityView(1, Vec3(0.0f, 1.0f, 0.0f));
    Hunter* h = Spawn<Hunter>("TestHunter", Vec3(0.0f, 0.1f, 0.0f));
    ASSERT_NE(h, nullptr);
    DamageInfo d;
    // 70 points against 60 health leave -10, far above the level where a body is torn apart. The
    // hunter leaves a corpse that can glow.
    d.InitWithDirection(nullptr, nullptr, h->GetPosition(), Vec3(0.0f, 0.0f, 1.0f), 70.0f, DMG_BULLET);
    h->TakeDamage(d);
    ASSERT_TRUE(h->IsDead());
    // The knock-down pose plays first, then the corpse begins to glow.
    for (int i = 0; i < 120 && !h->HasCorpse(); ++i)
        Frames(1, {h});
    ASSERT_TRUE(h->HasCorpse());
    EXPECT_FLOAT_EQ(h->m_glowFadeoutTimer, 2.0f);
    ASSERT_NE(h->m_renderEntity, nullptr);
    // One frame has passed, so the glow is (2 - 1/60) / 2 = 0.992, within the tolerance of 1.
    Frames(1, {h});
    EXPECT_NEAR(h->m_renderEntity->GetUserFloat(0), 1.0f, 0.01f);
    // The glow alone: the body is not dissolved by the same value.
    const u32 pins = h->m_renderEntity->GetPinOverride();
    EXPECT_EQ(rend::Pins::Get(pins, rend::PIN_USER3), 1u);
    EXPECT_EQ(rend::Pins::Get(pins, rend::PIN_USER2), 0u);
    // With the frame before, 61 frames have gone: (2 - 1.017) / 2 = 0.49. The 62 that follow bring
    // it to 2.05 s, just past the end of the glow.
    Frames(60, {h});
    EXPECT_NEAR(h->m_renderEntity->GetUserFloat(0), 0.5f, 0.02f);
    Frames(62, {h});
    EXPECT_LE(h->m_glowFadeoutTimer, 0.0f);
    EXPECT_NEAR(h->m_renderEntity->GetUserFloat(0), 0.0f, 0.02f);
    EXPECT_EQ(rend::Pins::Get(h->m_renderEntity->GetPinOverride(), rend::PIN_USER3), 0u);

    Hunter* g = Spawn<Hunter>("TestHunter", Vec3(5.0f, 0.1f, 0.0f));
    // The health limit lies between -79 and -81. The two damage bits override it either way: no
    // gibs at -200 with one, gibs at 10 health with the other.
    struct Case {
        float health;
        u32 type;
        bool gib;
    } cases[] = {{-81.0f, DMG_BULLET, true}, {-79.0f, DMG_BULLET, false}, {-200.0f, DMG_NEVERGIB, false},
                 {10.0f, DMG_ALWAYSGIB, true}};
    for (const Case& c : cases) {
        g->m_health = c.health;
        DamageInfo k;
        k.Init(nullptr, nullptr, 1.0f, c.type);
        EXPECT_EQ(g->ShouldGib(k), c.gib) << c.health;
    }
    // A gibbing death throws the definition's gibs.
    const i32 before = container->GetEntityCount();
    g->m_health = 10.0f;
    DamageInfo tear;
    tear.InitWithDirection(nullptr, nullptr, g->GetPosition(), Vec3(1.0f, 0.0f, 0.0f), 100.0f, DMG_ALWAYSGIB);
    g->TakeDamage(tear);
    EXPECT_TRUE(g->HasFlags(ENTITY_REMOVED));
    // The two gibs of the definition account for the difference. The hunter is flagged as removed
    // but still counted in the container at this moment.
    EXPECT_EQ(container->GetEntityCount(), before + 2);
}

TEST_F(MeleeMonstersTest, HunterActionsOnADeadHunterWarnAndChangeNothing)
{
    Hunter* h = Spawn<Hunter>("TestHunter", Vec3(0.0f, 0.1f, 0.0f), false);
    // The flag alone makes the hunter count as dead, with no corpse or death animation involved.
    h->SetFlags(ENTITY_DEAD);
    LogCapture log;
    Variant none;
    // Each action reports itself as handled even on a corpse. The warning carries the action's
    // name, and the state must not change to the leap.
    for (const char* action : {"ConsumeMonster", "JumpAndAttack", "WatchEntity"}) {
        EXPECT_TRUE(h->AcceptEvent(action, nullptr, nullptr, none));
        EXPECT_TRUE(log.Contains(LOG_WARNING, std::string(action) + ": can not command to corpse")) << action;
    }
    EXPECT_STRNE(StateOf(h), "JumpAttack");
}

// --- explorer ---

TEST_F(MeleeMonstersTest, ExplorerHurtIsBelowHalfAndItsChoices)
{
    Explorer* e = Spawn<Explorer>("TestExplorer", Vec3(), false);
    BaseMonster* enemy = Spawn<BaseMonster>("TestPrey", Vec3(0.0f, 0.0f, -1.0f), false);
    ASSERT_TRUE(e && enemy);
    EXPECT_EQ(e->m_hittingBone, e->FindBone("Rfing31"));
    EXPECT_FLOAT_EQ(e->m_damage, 15.0f);
    // Hurt means below half of the maximum, so 50 of 100 still behaves as healthy and 49 does not.
    // A running flee timer means the explorer has fled lately: it then strikes an enemy in reach,
    // but does not walk up to one at 10 m.
    struct Case {
        float health;
        float dist;
        u32 flags;
        float fleeTimer;
        const char* state;
    } cases[] = {
        // Exactly half is not hurt: it approaches and never flees.
        {50.0f, 10.0f, AIF_ENEMY_IN_FLEE_RANGE, -1.0f, "Approaching"},
        {50.0f, 1.0f, AIF_ENEMY_IN_FRONT | AIF_ENEMY_IN_FLEE_RANGE, -1.0f, "Attack"},
        // Hurt, in range and facing: no blow; in flee range it flees.
        {49.0f, 1.0f, AIF_ENEMY_IN_FRONT, -1.0f, "Combat"},
        {49.0f, 1.0f, AIF_ENEMY_IN_FRONT | AIF_ENEMY_IN_FLEE_RANGE, -1.0f, "Flee"},
        // With the flee timer running it strikes after all, and approaches nothing.
        {49.0f, 1.0f, AIF_ENEMY_IN_FRONT | AIF_ENEMY_IN_FLEE_RANGE, 2.0f, "Attack"},
        {49.0f, 10.0f, 0, 2.0f, "Combat"},
    };
    for (const Case& c : cases) {
        e->m_health = c.health;
        e->m_maxHealth = 100.0f;
        e->m_distToEnemy2d = c.dist;
        e->m_fleeTimer = c.fleeTimer;
        // Timers at -1 have run out, so neither the pause between blows nor the one between
        // approaches decides the case.
        e->m_attackTimer = -1.0f;
        e->m_approachTimer = -1.0f;
        // The flags are assigned as a whole instead of being added with SetAIFlags, which clears
        // those left over from the case before.
        e->aiFlags = c.flags;
        e->m_enemy = enemy->GetId();
        e->m_thread.ChangeState("Combat", 0.0f, 0.0f);
        e->m_thread.Run();
        EXPECT_STREQ(StateOf(e), c.state) << c.health << " " << c.dist << " " << std::hex << c.flags;
    }
}

TEST_F(MeleeMonstersTest, ExplorerCallsFriendsWithinTwentyMetres)
{
    Explorer* e = Spawn<Explorer>("TestExplorer", Vec3(), false);
    // The rival stands closest, at 5 m, but belongs to another group. The friend at 12 m learns of
    // the enemy and the one at 25 m does not.
    Explorer* near = Spawn<Explorer>("TestExplorer", Vec3(12.0f, 0.0f, 0.0f), false);
    Explorer* away = Spawn<Explorer>("TestExplorer", Vec3(25.0f, 0.0f, 0.0f), false);
    Explorer* hostile = Spawn<Explorer>("TestExplorerRival", Vec3(-5.0f, 0.0f, 0.0f), false);
    BaseMonster* enemy = Spawn<BaseMonster>("TestPrey", Vec3(0.0f, 0.0f, -6.0f), false);
    ASSERT_TRUE(e && near && away && hostile && enemy);
    e->m_enemy = enemy->GetId();
    e->m_enemyLastKnownPos = enemy->GetPosition();
    // The call hands the caller's enemy to each friend as a candidate. It is then up to the
    // friend's own thinking whether to take it up.
    e->CallForHelp();
    EXPECT_TRUE(near->m_candidates.Contains(enemy->GetId()));
    EXPECT_FALSE(away->m_candidates.Contains(enemy->GetId()));
    EXPECT_FALSE(hostile->m_candidates.Contains(enemy->GetId()));
    // A friend switched off is not called.
    Explorer* sleeper = Spawn<Explorer>("TestExplorer", Vec3(0.0f, 0.0f, 8.0f), false);
    // At 8 m this friend is well within reach, so the inactive flag is what keeps it out.
    sleeper->SetAIFlags(AIF_INACTIVE);
    e->CallForHelp();
    EXPECT_FALSE(sleeper->m_candidates.Contains(enemy->GetId()));
}

TEST_F(MeleeMonstersTest, ExplorerFlashNeedsTheHerosViewAndSetsItsTimerAnyway)
{
    // Puts a counting function in place of the game's StartBlind, so the flashes can be read back
    // from a script variable.
    ASSERT_TRUE(ScriptServer::Get()->RunString("blind_calls = 0\nfunction StartBlind() blind_calls = blind_calls + 1 end",
                                               "blind"));
    Explorer* e = Spawn<Explorer>("TestExplorer", Vec3(), false);
    BaseCharacter* hero = Player(Vec3(0.0f, 0.0f, -3.0f), Vec3(0.0f, 0.0f, 1.0f));
    ASSERT_TRUE(e && hero);
    // Reads the counter from the script globals. The -1 it starts from would show that the
    // variable is missing, as opposed to no calls.
    const auto calls = [] {
        ScriptDict globals;
        ScriptServer::Get()->GetGlobals(globals);
        int n = -1;
        globals.GetInt("blind_calls", n);
        return n;
    };
    // Restores all that UpdateFlash looks at: hurt at 40 of 100, an enemy in front at 3 m, and a
    // timer that has run out. Each case then spoils one condition.
    const auto arm = [&] {
        e->m_health = 40.0f;
        e->m_maxHealth = 100.0f;
        e->m_enemy = hero->GetId();
        e->m_distToEnemy2d = 3.0f;
        e->aiFlags = AIF_ENEMY_IN_FRONT;
        e->m_flashTimer = -1.0f;
    };
    arm();
    e->UpdateFlash();
    EXPECT_EQ(calls(), 1);
    EXPECT_FLOAT_EQ(e->m_flashTimer, 20.0f);
    e->UpdateFlash();
    EXPECT_EQ(calls(), 1) << "at most every 20 s";
    // The hero looking away: no flash, but the timer is set all the same.
    hero->SetPositionDirection(hero->GetPosition(), Vec3(0.0f, 0.0f, -1.0f));
    // The timer is cleared again here, so the 20 s seen below were set by the attempt that failed.
    arm();
    e->UpdateFlash();
    EXPECT_EQ(calls(), 1);
    EXPECT_FLOAT_EQ(e->m_flashTimer, 20.0f);
    // Not hurt, or not close: nothing.
    hero->SetPositionDirection(hero->GetPosition(), Vec3(0.0f, 0.0f, 1.0f));
    arm();
    // Exactly half health is not hurt, and the second try is at 5 m, which is too far. In both the
    // method leaves before it touches the timer, so it still reads -1.
    e->m_health = 50.0f;
    e->UpdateFlash();
    arm();
    e->m_distToEnemy2d = 5.0f;
    e->UpdateFlash();
    EXPECT_EQ(calls(), 1);
    EXPECT_FLOAT_EQ(e->m_flashTimer, -1.0f);
    // A missing script function only prints the error.
    ASSERT_TRUE(ScriptServer::Get()->RunString("StartBlind = nil", "blind"));
    arm();
    // The timer is set although the call fails, so a missing function gives one error every 20 s
    // and not one each frame.
    e->UpdateFlash();
    EXPECT_FLOAT_EQ(e->m_flashTimer, 20.0f);
    BaseCharacter::SetCurrentPlayer(nullptr);
}

TEST_F(MeleeMonstersTest, ExplorerWaitsThreeSecondsBetweenBlows)
{
    Explorer* e = Spawn<Explorer>("TestExplorer", Vec3(0.0f, 0.1f, 0.0f), false);
    BaseMonster* enemy = Spawn<BaseMonster>("TestPrey", Vec3(0.0f, 0.1f, -1.0f), false);
    ASSERT_TRUE(e && enemy);
    // Gives the explorer the same view of its enemy before each run: in front and 1 m away.
    // Whether it strikes then depends on the attack timer alone.
    const auto decide = [&] {
        e->aiFlags = AIF_ENEMY_IN_FRONT;
        e->m_enemy = enemy->GetId();
        e->m_distToEnemy2d = 1.0f;
        e->m_thread.Run();
    };
    e->m_thread.ChangeState("Combat", 0.0f, 0.0f);
    decide();
    ASSERT_STREQ(StateOf(e), "Attack");
    EXPECT_EQ(e->m_currentActivity, Act("STAND_ATTACK"));
    for (int i = 0; i < 180 && std::string(StateOf(e)) == "Attack"; ++i) {
        Step();
        // The qualified call plays the animation on without the rest of the monster's update,
        // which would overwrite the flags set by decide().
        e->AnimatedEntity::Update();
        decide();
    }
    ASSERT_STREQ(StateOf(e), "Combat");
    // The pause is counted from the end of the blow: the timer holds its full 3 s on the return to
    // Combat.
    EXPECT_FLOAT_EQ(e->m_attackTimer, 3.0f);
    float waited = 0.0f;
    // The 5 s limit ends the loop if the second blow does not come. The result may be two frames
    // off, as the time moves in whole frames.
    while (std::string(StateOf(e)) == "Combat" && waited < 5.0f) {
        Step();
        waited += OND_DT;
        e->UpdateTimers(OND_DT);
        decide();
    }
    EXPECT_STREQ(StateOf(e), "Attack");
    EXPECT_NEAR(waited, 3.0f, 2.0f * OND_DT);
}

// --- fighter and berserk ---

TEST_F(MeleeMonstersTest, FighterTakesDoubleFromBladesAndHalfFromBullets)
{
    Fighter02Character* f = Spawn<Fighter02Character>("TestFighter", Vec3(), false);
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->m_damage, 10.0f);
    // The two factors multiply: a sword doubles, a bullet halves, and both bits together give 10 *
    // 2 * 0.5 = 10. The club has neither, so its 10 goes through unchanged.
    struct Case {
        u32 type;
        float taken;
    } cases[] = {{DMG_BULLET, 5.0f}, {DMG_SWORD, 20.0f}, {DMG_SWORD | DMG_BULLET, 10.0f}, {DMG_CLUB, 10.0f}};
    for (const Case& c : cases) {
        // Health is restored for each case, so the loss can be read as the distance from 100.
        f->m_health = 100.0f;
        DamageInfo d;
        d.Init(nullptr, nullptr, 10.0f, c.type);
        f->TakeDamage(d);
        EXPECT_FLOAT_EQ(100.0f - f->m_health, c.taken) << std::hex << c.type;
    }
    // One death in twenty gibs even without the gib bits.
    f->m_health = -10.0f;
    int gibs = 0;
    DamageInfo plain;
    plain.Init(nullptr, nullptr, 1.0f, DMG_BULLET);
    // One in twenty of 4000 draws is 200 on average, with a spread of about 14. The bounds of 120
    // and 280 leave more than five times that on each side.
    for (int i = 0; i < 4000; ++i)
        gibs += f->ShouldGib(plain) ? 1 : 0;
    EXPECT_GT(gibs, 120);
    EXPECT_LT(gibs, 280);
}

TEST_F(MeleeMonstersTest, FighterClawHitsTheHeroOncePerContact)
{
    Fighter02Character* f = Spawn<Fighter02Character>("TestFighter", Vec3(0.0f, 0.1f, 0.0f), false);
    ASSERT_NE(f, nullptr);
    ASSERT_GE(f->m_leftClawBone, 0);
    const Vec3 claw = f->GetBoneMatrix(f->m_leftClawBone).GetTranslation();
    BlowCounter* hero = Victim(claw, 3);
    // The bystander's box also reaches the claw. The fighter passes it over because it is neither
    // its enemy nor something to break.
    BlowCounter* bystander = Victim(claw + Vec3(0.0f, 0.2f, 0.0f), 5);
    f->m_enemy = hero->GetId();
    // Phase 1 is the window of the left claw and phase 3 that of the right. In phase 2, between
    // them, no claw strikes.
    f->m_attackPhase = 1;
    // Five frames of unbroken contact count as one blow, unlike the hunter's claw, whose limit is
    // one blow per window.
    for (int i = 0; i < 5; ++i) {
        Step();
        f->ClawHits();
    }
    EXPECT_EQ(hero->blows, 1);
    EXPECT_EQ(bystander->blows, 0) << "neither the enemy nor a breakable";
    EXPECT_EQ(hero->last.type, u32(DMG_SWORD));
    EXPECT_FLOAT_EQ(hero->last.value, 10.0f);
    // Out of reach for one frame (the claw between its windows), then back: a new contact.
    Step();
    f->m_attackPhase = 2;
    f->ClawHits();
    Step();
    f->m_attackPhase = 3;
    // Lets the right claw use the left one's bone, so phase 3 strikes at the spot where the victim
    // already is.
    f->m_rightClawBone = f->m_leftClawBone;
    f->ClawHits();
    EXPECT_EQ(hero->blows, 2);
    // The frame commands move the phases: start 1, stop 2, start 3, stop 4.
    f->m_attackPhase = 0;
    FrameCommand start, stop;
    start.type = 23;
    stop.type = 24;
    // Starts and stops alternate and each moves the phase on by one, so a full double blow ends at
    // 4. The same two event types serve both claws.
    const i32 expected[] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i) {
        f->HandleSequenceEvent(i % 2 == 0 ? start : stop, "");
        EXPECT_EQ(f->m_attackPhase, expected[i]);
    }
}

TEST_F(MeleeMonstersTest, FighterBlindsAfterTwoSecondsOfRunning)
{
    Fighter02Character* f = Spawn<Fighter02Character>("TestFighter", Vec3(), false);
    BaseCharacter* hero = Player(Vec3(0.0f, 0.0f, -4.0f), Vec3(0.0f, 0.0f, 1.0f));
    ASSERT_TRUE(f && hero);
    f->m_enemy = hero->GetId();
    f->m_distToEnemy2d = 4.0f;
    // Plays an activity for a time with the timers running. An activity already playing is not
    // started again, and the small margin keeps rounding in the sum from adding a frame.
    const auto run = [&](const char* activity, float seconds) {
        if (f->m_currentActivity != Act(activity))
            f->SetActivity(Act(activity), true, true);
        for (float t = 0.0f; t < seconds - 1e-4f; t += OND_DT)
            f->UpdateTimers(OND_DT);
    };
    run("RUN", 1.5f);
    EXPECT_FALSE(f->TrySpecialAction());
    // A single idle frame is enough to start the count afresh. The two runs together last 3 s, but
    // the second alone is below the 2 s needed.
    run("IDLE", OND_DT);
    run("RUN", 1.5f);
    EXPECT_FALSE(f->TrySpecialAction()) << "a pause restarts the chase";
    // The 1.5 s from before carry over the leap: 1.5 + 0.55 = 2.05 s of running, past the limit
    // even without the half second in the air.
    run("RUN_JUMP", 0.5f);
    run("RUN", 0.55f);
    EXPECT_TRUE(f->TrySpecialAction()) << "a leap does not";
    f->m_thread.Run();
    EXPECT_STREQ(StateOf(f), "SpecAttack");
    EXPECT_FLOAT_EQ(f->m_blindTimer, 45.0f);
    EXPECT_EQ(f->m_currentActivity, Act("SPEC_ATTACK"));
    // Not again while the blind timer runs, nor against a monster enemy.
    EXPECT_FALSE(f->TrySpecialAction());
    // With the timer cleared, the last refusal can be put down to the enemy being a monster and
    // not the player.
    f->m_blindTimer = -1.0f;
    BaseMonster* other = Spawn<BaseMonster>("TestPrey", Vec3(0.0f, 0.0f, -3.0f), false);
    f->m_enemy = other->GetId();
    EXPECT_FALSE(f->TrySpecialAction());
    BaseCharacter::SetCurrentPlayer(nullptr);
}

TEST_F(MeleeMonstersTest, FighterSmashesABreakableItWalksInto)
{
    Fighter02Character* f = Spawn<Fighter02Character>("TestFighter", Vec3(0.0f, 0.1f, 0.0f), false);
    ASSERT_NE(f, nullptr);
    // Two boxes alike but for their class: the first is a breakable, the second is not. The class
    // check must tell them apart.
    BlowCounter* crate = Victim(Vec3(0.0f, 0.5f, -1.0f), 0, 0, true);
    BlowCounter* plain = Victim(Vec3(0.0f, 0.5f, 1.0f), 0);
    ASSERT_TRUE(IsGameClass(crate, GameClass::BreakableEntity));
    f->m_thread.ChangeState("Idle", 0.0f, 0.0f);
    f->m_thread.Run();
    // The touch counts only when the fighter is moving, which is judged by its activity. Playing
    // WALK or RUN is enough here, with no real movement.
    f->SetActivity(ANIM_ACTIVITY_IDLE, true, true);
    f->OnTouch(crate);
    f->m_thread.Run();
    EXPECT_STREQ(StateOf(f), "Idle") << "standing still does nothing";
    f->SetActivity(Act("WALK"), true, true);
    f->OnTouch(plain);
    f->m_thread.Run();
    EXPECT_STREQ(StateOf(f), "Idle") << "not a breakable";
    crate->ClearFlags(ENTITY_DAMAGEABLE);
    f->SetActivity(Act("WALK"), true, true);
    f->OnTouch(crate);
    f->m_thread.Run();
    EXPECT_STREQ(StateOf(f), "Idle") << "not damageable";
    crate->SetFlags(ENTITY_DAMAGEABLE);
    // Puts the next blow 10 s ahead. Walking into the crate must wipe this out, or the fighter
    // would stand before it until the time is up.
    f->m_nextMeleeAttackTime = EntityContainer::s_time + 10.0f;
    f->SetActivity(Act("RUN"), true, true);
    f->OnTouch(crate);
    EXPECT_FLOAT_EQ(f->m_nextMeleeAttackTime, 0.0f);
    f->m_thread.Run();
    EXPECT_STREQ(StateOf(f), "Destroy");
    EXPECT_EQ(f->m_currentActivity, Act("STAND_ATTACK"));
    // The blow plays out and the fighter goes back to idling.
    for (int i = 0; i < 180 && std::string(StateOf(f)) == "Destroy"; ++i) {
        // The frames are limited to 3 s, by which time the blow must have ended and the state gone
        // back to Idle.
        Step();
        f->AnimatedEntity::Update();
        f->m_thread.Run();
    }
    EXPECT_STREQ(StateOf(f), "Idle");
}

TEST_F(MeleeMonstersTest, BerserkDrawBands)
{
    Berserk* b = Spawn<Berserk>("TestBerserk", Vec3(), false);
    Berserk* late = Spawn<Berserk>("TestBerserkLate", Vec3(5.0f, 0.0f, 0.0f), false);
    ASSERT_TRUE(b && late);
    // A draw of 0 to 99 picks a band: 29 is the last single blow, 30 the first double one, and
    // with the default threat weight of 30 the threats start at 70. With the daze timer running,
    // draws that would end in a threat give a single blow. A damage of 0 marks cases where it is
    // not checked.
    struct Case {
        Berserk* who;
        i32 r;
        bool dazed;
        const char* state;
        i32 attacks;
        float damage;
    } cases[] = {
        {b, 0, false, "Attack", 1, 15.0f},
        {b, 29, false, "Attack", 1, 15.0f},
        {b, 30, false, "Attack", 2, 15.0f},
        {b, 40, false, "Sideways", 0, 0.0f},
        {b, 60, false, "PowerAttack", 0, 30.0f},
        // The bands are half-open: with the default table 69 is still a power attack.
        {b, 69, false, "PowerAttack", 0, 30.0f},
        {b, 70, false, "Threat", 0, 0.0f},
        {b, 99, true, "Attack", 1, 15.0f},
        // A table whose threat band begins at 69.
        {late, 69, false, "Threat", 0, 0.0f},
        {late, 69, true, "Attack", 1, 10.0f},
        {late, 30, false, "Attack", 2, 10.0f},
    };
    for (const Case& c : cases) {
        // The berserks are shared between the cases, so attacks left, damage and daze are reset
        // before each draw.
        c.who->m_attacksLeft = 0;
        c.who->m_damage = 0.0f;
        c.who->m_dumbTimer = c.dazed ? 1.0f : -1.0f;
        c.who->m_thread.ChangeState("Idle", 0.0f, 0.0f);
        c.who->ChooseAttackWith(c.r);
        // Looks at the state that the draw has queued without running it. Running it could already
        // change the state or use up one of the attacks counted below.
        const MemberInfo* member = nullptr;
        const StateRecord* queued = c.who->m_thread.GetActive(0, &member);
        ASSERT_TRUE(queued && member) << c.r;
        EXPECT_STREQ(member->scriptName, c.state) << c.r;
        EXPECT_EQ(c.who->m_attacksLeft, c.attacks) << c.r;
        if (c.damage > 0.0f)
            EXPECT_FLOAT_EQ(c.who->m_damage, c.damage) << c.r;
    }
    // A table that does not add up to 100 is only reported.
    LogCapture log;
    // With the threat weight at 10 and the rest at their defaults, the table adds up to 80. The
    // warning is all that happens, and the weight is kept as given.
    Berserk* odd = Spawn<Berserk>("TestBerserkOdd", Vec3(10.0f, 0.0f, 0.0f), false);
    ASSERT_NE(odd, nullptr);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Berserk's attack probability sum differs from 100"));
    EXPECT_EQ(odd->m_threatProbability, 10);
}

TEST_F(MeleeMonstersTest, BerserkDoubleAttackStrikesTwiceThenStandsDazed)
{
    Berserk* b = Spawn<Berserk>("TestBerserk", Vec3(0.0f, 0.1f, 0.0f), false);
    ASSERT_NE(b, nullptr);
    b->m_thread.ChangeState("Idle", 0.0f, 0.0f);
    b->ChooseAttackWith(30);
    int blows = 0;
    i32 previous = ANIM_ACTIVITY_NONE;
    for (int i = 0; i < 400 && std::string(StateOf(b)) != "Dumb"; ++i) {
        b->m_thread.Run();
        // The second blow plays the same activity as the first. A change of activity marks the
        // first one, and a local time back at 0 marks the restart.
        if (b->m_currentActivity == Act("STAND_ATTACK") && (previous != b->m_currentActivity || b->m_localTime == 0.0f))
            ++blows;
        previous = b->m_currentActivity;
        Step();
        b->AnimatedEntity::Update();
    }
    EXPECT_EQ(blows, 2);
    EXPECT_STREQ(StateOf(b), "Dumb");
    // The state has been entered but not yet run. This run starts the idle pose and sets the timer
    // to 2 + 3 = 5 s.
    b->m_thread.Run();
    EXPECT_FLOAT_EQ(b->m_dumbTimer, 5.0f) << "dazed for 2 s, then 3 s before the next daze";
    EXPECT_EQ(b->m_currentActivity, ANIM_ACTIVITY_IDLE);
    // A threat ends dazed too; while the daze lock runs a blow sequence ends in Combat.
    b->m_dumbTimer = -1.0f;
    // 80 lies in the threat band of 70 to 99. The timer had to be cleared first, as a running one
    // would turn this draw into a single blow.
    b->ChooseAttackWith(80);
    b->m_thread.Run();
    EXPECT_STREQ(StateOf(b), "Threat");
    // Plays the threat to its end within 200 frames, a little over 3 s. The berserk must then go
    // to Dumb as it did after the double blow.
    for (int i = 0; i < 200 && std::string(StateOf(b)) == "Threat"; ++i) {
        Step();
        b->AnimatedEntity::Update();
        b->m_thread.Run();
    }
    EXPECT_STREQ(StateOf(b), "Dumb");
}

} // namespace
} // namespace zel::ai::test
