// The ironclad on its generated model with a counting gun: what "Combat" chooses at each
// distance, the end of an approach, the knee, the blow's single hit and its cast-away bit,
// the pause after a failed approach, no pain or dodge, and the hit tracker's save.
#include <cmath>

#include "engine/RenderModel.h"
#include "game/Ondrava/Ironclad.h"
#include "game/entities/DamageInfo.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "Ondrava/HandWeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

constexpr float IRONCLAD_TEST_DEG = 3.14159265f / 180.0f;

// TestIroncladUnarmed names no ranged_weapon, so GetWeapon() gives null for it. The blow target is
// in group 4 against the ironclad's 5, and its 1000 health would outlast several blows of 200.
const char* const IRONCLAD_TEST_DEFS = R"(
Def.TestIronclad = { class = "Ironclad", model = "models/characters/ironclad", relationship_group = 5,
    health = 800, eye_bone = "eyes", ranged_weapon = "TestCounting", attack_dist = 20, range_evade = 100,
    melee_evade = 100, range_evade_dist = 0 }
Def.TestIroncladUnarmed = { class = "Ironclad", model = "models/characters/ironclad", relationship_group = 5,
    health = 800, attack_dist = 20 }
Def.TestBlowTarget = { class = "IroncladBlowTarget", model = "models/characters/humanoid", relationship_group = 4,
    health = 1000 }
)";

// A monster that records the blows it takes.
class IroncladBlowTarget : public BaseMonster {
public:
    static ClassDesc s_blowDesc;
    IroncladBlowTarget() { SetClassDesc(&s_blowDesc); }
    // Does not pass the damage on to BaseMonster, so the target loses no health and can take blow
    // after blow. The last three fields describe the latest blow alone.
    void TakeDamage(const DamageInfo& d) override
    {
        ++blows;
        lastType = d.type;
        lastValue = d.value;
        lastAttacker = d.attacker;
    }
    int blows = 0;
    u32 lastType = 0;
    float lastValue = 0.0f;
    BaseEntity* lastAttacker = nullptr;
};

zelUnk* CreateIroncladBlowTarget()
{
    return new IroncladBlowTarget;
}

// The name has to match the class given in TestBlowTarget, and the parent makes the target a
// BaseMonster to class checks.
ClassDesc IroncladBlowTarget::s_blowDesc = {"IroncladBlowTarget", sizeof(IroncladBlowTarget),
                                            &CreateIroncladBlowTarget, &zelUnk::Destroy,
                                            &BaseMonster::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

class IroncladTest : public HandWeaponsTest {
protected:
    static void SetUpTestSuite()
    {
        HandWeaponsTest::SetUpTestSuite();
        // The descriptor is static and keeps its type index once registered, so a repeated suite
        // setup in one process must not register it again.
        if (IroncladBlowTarget::s_blowDesc.typeIndex < 0)
            ASSERT_TRUE(ClassRegistry::Register(&IroncladBlowTarget::s_blowDesc));
        ASSERT_TRUE(ScriptServer::Get()->RunString(IRONCLAD_TEST_DEFS, "ironclad defs"));
        EntityDefs::Get()->LoadDefsTable();
    }
    void SetUp() override
    {
        HandWeaponsTest::SetUp();
        Floor();
    }
    // Gives null when the spawn fails or the definition makes another class. The monster stands at
    // the origin facing -z, which is bearing 0 in Enemy(). Its senses are off, since the cases
    // write what it knows of the enemy by hand.
    Ironclad* MakeIronclad(const char* def = "TestIronclad")
    {
        BaseEntity* e = container->SpawnEntity(def, nullptr);
        EXPECT_NE(e, nullptr);
        if (!e || !e->IsA(&Ironclad::s_classDesc))
            return nullptr;
        auto* m = static_cast<Ironclad*>(e);
        m->SetPositionDirection(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, -1.0f));
        m->SetAIFlags(AIF_SENSES_OFF);
        // Aim along the barrel so that the gun may fire.
        if (WeaponBase* w = m->GetWeapon())
            w->m_npcAimingPoint = w->GetBarrelPosition() + w->GetBarrelDirection() * 100.0f;
        return m;
    }
    // An enemy at the distance and bearing (degrees, positive towards +x) the monster knows of.
    BaseEntity* Enemy(Ironclad* m, float distance, float bearing)
    {
        BaseEntity* e = container->SpawnEntity("TestOwner", nullptr);
        // Bearing 0 lies on -z, straight ahead of the monster. For 1.3 m at 120 degrees this gives
        // x = 1.3 * 0.866 = 1.13 and z = 1.3 * 0.5 = 0.65, a point behind it.
        const Vec3 at = Vec3(std::sin(bearing * IRONCLAD_TEST_DEG), 0.0f, -std::cos(bearing * IRONCLAD_TEST_DEG)) *
                        distance;
        e->SetPosition(at);
        // The monster's knowledge is filled in directly instead of by its senses. Both distances
        // take the same value because the two stand at the same height.
        m->m_enemy = e->GetId();
        m->m_distToEnemy2d = distance;
        m->m_distToEnemy = distance;
        m->SetAIFlags(AIF_ENEMY_NOTICED | AIF_ENEMY_VISIBLE);
        return e;
    }
    // Enters the state and runs the thread once. The name returned is the state after that run, so
    // it differs from the one asked for when the state hands over at once.
    static const char* RunState(Ironclad* m, const char* state)
    {
        m->m_thread.ChangeState(state, 0.0f, 0.0f);
        m->m_thread.Run();
        return StateOf(m);
    }
};

TEST_F(IroncladTest, SpawnTakesTheLargeHullAndBindsTheGun)
{
    Ironclad* m = MakeIronclad();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_hullType, LARGE_HULL);
    WeaponBase* w = m->GetWeapon();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetOwner(), m);
    EXPECT_TRUE(w->HasFlags(ENTITY_UPDATING));
    EXPECT_NEAR(m->m_minDotProductToFace, std::cos(15.0f * IRONCLAD_TEST_DEG), 1e-5f);
    // The blow's box is the gun's.
    const Vec3* box = w->GetBoundingBox();
    // A squared distance of exactly 0 means the far corner of the box was copied unchanged. The
    // start time of -1 below is that of a tracker with no window open.
    EXPECT_EQ(m->m_hitTracker.box[1].DistanceSquared(box[1]), 0.0f);
    EXPECT_FLOAT_EQ(m->m_hitTracker.startTime, -1.0f);
}

TEST_F(IroncladTest, CombatChoosesByDistanceAndFacing)
{
    // Up close the bearing does not matter: 1.3 m gives a blow even at 120 degrees. At 14.9 m it
    // shoots at 40 degrees off, but at 16 m a bearing of 30 degrees already sends it walking, and
    // 25 m is beyond the attack_dist of 20.
    struct Case {
        float distance, bearing;
        const char* state;
    } cases[] = {
        {1.3f, 0.0f, "MeleeAttack"},
        {1.3f, 120.0f, "MeleeAttack"},
        {10.0f, 0.0f, "RangeAttack"},
        {14.9f, 40.0f, "RangeAttack"},
        {16.0f, 0.0f, "Combat"},  // within the attack distance and facing: it stands
        {16.0f, 30.0f, "Approaching"},
        {25.0f, 0.0f, "Approaching"},
    };
    for (const Case& c : cases) {
        Ironclad* m = MakeIronclad();
        Enemy(m, c.distance, c.bearing);
        EXPECT_STREQ(RunState(m, "Combat"), c.state) << c.distance << " m at " << c.bearing;
        m->Remove();
    }
}

TEST_F(IroncladTest, ARunningRangeAttackKeepsFiringUntilOnePointTwoSixMetres)
{
    Ironclad* m = MakeIronclad();
    Enemy(m, 10.0f, 0.0f);
    ASSERT_STREQ(RunState(m, "RangeAttack"), "RangeAttack");
    EXPECT_TRUE(m->m_isFiring);
    EXPECT_TRUE(m->GetWeapon()->m_fire);
    // 1.3 m would make Combat choose a blow, yet a range attack under way goes on. It gives up
    // between 1.3 and 1.2 m, which keeps the monster from flipping between the two attacks at one
    // distance.
    m->m_distToEnemy2d = 1.3f;
    m->m_thread.Run();
    EXPECT_STREQ(StateOf(m), "RangeAttack");
    EXPECT_TRUE(m->m_isFiring);
    m->m_distToEnemy2d = 1.2f;
    m->m_thread.Run();
    EXPECT_FALSE(m->m_isFiring);
    EXPECT_FALSE(m->GetWeapon()->m_fire);
    EXPECT_STREQ(StateOf(m), "MeleeAttack");
}

TEST_F(IroncladTest, AnApproachEndsBelowFifteenMetresOnlyWhenFacingWithinTenDegrees)
{
    // Both conditions must hold: 14 m at 15 degrees fails on the bearing, 15.5 m straight ahead on
    // the distance. The sign of the bearing makes no difference.
    struct Case {
        float distance, bearing;
        bool done;
    } cases[] = {
        {14.0f, 5.0f, true}, {14.0f, -8.0f, true}, {14.0f, 15.0f, false}, {15.5f, 0.0f, false}, {30.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        Ironclad* m = MakeIronclad();
        Enemy(m, c.distance, c.bearing);
        EXPECT_EQ(m->ApproachDone(), c.done) << c.distance << " m at " << c.bearing;
        m->Remove();
    }
    Ironclad* m = MakeIronclad();
    Enemy(m, 30.0f, 0.0f);
    // A failed route ends the approach whatever the distance, here at 30 m, where the facing and
    // distance rule would keep it going.
    m->SetAIFlags(AIF_ROUTE_FAILED);
    EXPECT_TRUE(m->ApproachDone());
}

TEST_F(IroncladTest, ABladeOnTheKneeBringsItDownAndABulletDoesNot)
{
    struct Case {
        u32 type;
        bool kneels;
    } cases[] = {{DMG_SWORD, true}, {DMG_CLUB, true}, {DMG_BULLET, false}, {DMG_EXPLOSION, false}};
    for (const Case& c : cases) {
        Ironclad* m = MakeIronclad();
        // The hit box records have no usable actor until the physics exists, so this comes before
        // the search for the knee.
        ASSERT_TRUE(m->CreatePhysics());
        PhysicsActor* knee = nullptr;
        for (u32 i = 0; i < m->GetHitBoxCount(); ++i)
            if (m->GetHitBoxRecord(i).hitBox == IRONCLAD_KNEE_HIT_BOX)
                knee = m->GetHitBoxRecord(i).actor;
        ASSERT_NE(knee, nullptr);
        RenderModel* model = m->GetModelData();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->GetHitBox(u32(IRONCLAD_KNEE_HIT_BOX)).bone, m->FindBone("knee_l"));
        Enemy(m, 10.0f, 0.0f);
        DamageInfo d;
        d.InitWithDirection(nullptr, nullptr, Vec3(0.0f, 0.3f, -1.0f), Vec3(0.0f, 0.0f, 1.0f), 5.0f, c.type);
        // The actor in the damage info is what tells the monster which body was struck. The same
        // damage type on another hit box would not stand for a hit on the knee.
        d.actor = knee;
        m->TakeDamage(d);
        EXPECT_EQ(m->m_isKneeHurt, c.kneels) << c.type;
        // Combat looks at the hurt knee before the distance. Without it the enemy at 10 m straight
        // ahead leads to RangeAttack, as for the bullet and the explosion.
        EXPECT_STREQ(RunState(m, "Combat"), c.kneels ? "KneeDown" : "RangeAttack") << c.type;
        if (c.kneels) {
            EXPECT_EQ(m->m_currentActivity, i32(activity::FromName("KNEE_DOWN")));
            // It stays down while the animation plays, then fights on.
            Frames(150, {m}, false);
            EXPECT_FALSE(m->m_isKneeHurt);
        }
        m->Remove();
    }
}

TEST_F(IroncladTest, TheBlowHitsEachBodyOncePerWindowAndCastsAway)
{
    Ironclad* m = MakeIronclad();
    auto* victim = static_cast<IroncladBlowTarget*>(container->SpawnEntity("TestBlowTarget", nullptr));
    ASSERT_NE(victim, nullptr);
    // The victim stands off to the side at x = 3, z = -3, clear of the monster at the origin, so
    // that just the hand-moved gun can reach it.
    victim->SetPositionDirection(Vec3(3.0f, 0.0f, -3.0f), Vec3(0.0f, 0.0f, 1.0f));
    ASSERT_TRUE(victim->CreatePhysics());
    victim->UpdateHitBoxes();
    Enemy(m, 1.3f, 0.0f);
    ASSERT_STREQ(RunState(m, "MeleeAttack"), "MeleeAttack");
    EXPECT_FLOAT_EQ(m->m_damage, 200.0f);
    // The gun sweeps through the victim's chest twice in one window.
    WeaponBase* w = m->GetWeapon();
    // Detached from the monster, the gun takes the positions set below as world positions and does
    // not follow the hand.
    m->RemoveChild(w);
    FrameCommand open;
    open.type = 23; // ai_attack1_start
    m->HandleSequenceEvent(open, nullptr);
    // Through the chest and back, one frame a step.
    const auto sweep = [&]() {
        // The gun passes x = 3, where the victim stands, on the way out and again on the way back.
        // MeleeHits runs after each step, so a tracker that forgot its victims would count more
        // than one blow.
        for (float x : {1.5f, 3.0f, 4.5f, 3.0f, 1.5f}) {
            EntityContainer::s_time += OND_DT;
            w->SetPositionDirection(Vec3(x, 1.3f, -3.0f), Vec3(0.0f, 0.0f, -1.0f));
            m->MeleeHits();
        }
    };
    sweep();
    EXPECT_EQ(victim->blows, 1);
    // The cast-away bit is added to the club type, not put in its place. It is bit 23, and 1 << 23
    // = 8388608.
    EXPECT_EQ(victim->lastType, u32(DMG_CLUB) | IRONCLAD_CAST_AWAY);
    EXPECT_EQ(victim->lastType & (1u << 23), 8388608u);
    EXPECT_FLOAT_EQ(victim->lastValue, 200.0f);
    EXPECT_EQ(victim->lastAttacker, m);
    // A new window hits again; a closed one never does.
    m->HandleSequenceEvent(open, nullptr);
    sweep();
    EXPECT_EQ(victim->blows, 2);
    // The second sweep struck because the start event emptied the tracker's list. The stop event
    // closes the window, so the third sweep leaves the count at 2.
    FrameCommand close;
    close.type = 24; // ai_attack1_stop
    m->HandleSequenceEvent(close, nullptr);
    sweep();
    EXPECT_EQ(victim->blows, 2);
    // The blow's damage stays with the monster afterwards (kept).
    m->m_thread.ChangeState("Combat", 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(m->m_damage, 200.0f);
}

TEST_F(IroncladTest, AFailedApproachBlocksApproachingForHalfASecond)
{
    Ironclad* m = MakeIronclad();
    Enemy(m, 30.0f, 0.0f);
    m->m_thread.ChangeState("Approaching", 0.0f, 0.0f);
    // The flag is set before the first run, so Approaching finds its route already failed and
    // hands over to Combat in that same run.
    m->SetAIFlags(AIF_ROUTE_FAILED);
    m->m_thread.Run();
    EXPECT_STREQ(StateOf(m), "Combat");
    EXPECT_FLOAT_EQ(m->m_navigationFailedTimer, 0.5f);
    EXPECT_FALSE(m->WantsToApproach());
    // 20 frames at 60 a second are 0.33 s, still inside the half second. The 15 further frames
    // below bring the total to 0.58 s, and the monster sets off again.
    for (int i = 0; i < 20; ++i) {
        EntityContainer::s_time += OND_DT;
        m->Think();
    }
    EXPECT_STREQ(StateOf(m), "Combat");
    for (int i = 0; i < 15; ++i) {
        EntityContainer::s_time += OND_DT;
        m->Think();
    }
    EXPECT_STREQ(StateOf(m), "Approaching");
}

TEST_F(IroncladTest, NeverPainNorDodgeNorFlight)
{
    Ironclad* m = MakeIronclad();
    BaseEntity* shooter = Enemy(m, 10.0f, 0.0f);
    // Group 4 makes the shooter hostile to the ironclad of group 5, so neither hit can be put down
    // to friendly fire.
    shooter->SetRelationshipGroup(4);
    ASSERT_STREQ(RunState(m, "RangeAttack"), "RangeAttack");
    for (u32 type : {u32(DMG_BULLET), u32(DMG_SWORD)}) {
        DamageInfo d;
        d.InitWithDirection(nullptr, shooter, Vec3(0.0f, 1.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f), 10.0f, type);
        m->TakeDamage(d);
        m->m_thread.Run();
        EXPECT_STREQ(StateOf(m), "RangeAttack") << type;
    }
    // Both hits of 10 count in full, 800 - 20 = 780. The monster ignores the pain but not the
    // damage.
    EXPECT_FLOAT_EQ(m->m_health, 780.0f);
    EXPECT_FALSE(m->Flee());
}

TEST_F(IroncladTest, AnUnarmedIroncladNeverShootsAndItsBlowHitsNothing)
{
    Ironclad* m = MakeIronclad("TestIroncladUnarmed");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetWeapon(), nullptr);
    Enemy(m, 10.0f, 0.0f);
    // With a gun, 10 m straight ahead would give RangeAttack. Without one it stays in Combat.
    EXPECT_STREQ(RunState(m, "Combat"), "Combat");
    m->OnThink();
    EXPECT_FLOAT_EQ(m->m_poseParameters[pose_parameter::FromName("AimYaw")], 0.0f);
    // Init opens a window, so the zero hit count below comes from the lack of a gun and not from a
    // closed tracker.
    m->m_hitTracker.Init();
    m->MeleeHits();
    EXPECT_EQ(m->m_hitTracker.hitCount, 0u);
}

TEST_F(IroncladTest, TheHitTrackerTravelsWithTheSavedMonster)
{
    Ironclad* m = MakeIronclad();
    // The clock is set before Init, which takes it as the window's start time. The copy must read
    // back this 3.0.
    EntityContainer::s_time = 3.0f;
    m->m_hitTracker.Init();
    m->m_hitTracker.hits[0] = m->GetId();
    m->m_hitTracker.hitCount = 1;
    zel::test::TempDir dir;
    const std::string path = dir.File("ironclad.bin");
    {
        // The handle lives in its own block so that the file is closed before it is opened again
        // for reading.
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(m->SaveBinary(out));
    }
    Ironclad* copy = MakeIronclad();
    {
        FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(copy->LoadBinary(in));
    }
    EXPECT_EQ(copy->m_hitTracker.hitCount, 1u);
    EXPECT_FLOAT_EQ(copy->m_hitTracker.startTime, 3.0f);
    // A record without the tracker fails to load.
    {
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        // The qualified call writes the BaseMonster part alone and leaves out what Ironclad adds
        // after it, which gives a record that ends too early.
        ASSERT_TRUE(m->BaseMonster::SaveBinary(out));
    }
    FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
    EXPECT_FALSE(copy->LoadBinary(in));
}

} // namespace
} // namespace zel::ai::test
