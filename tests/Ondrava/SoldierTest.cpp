// The foot soldier on its generated model with a counting rifle: the shared voice limit,
// the sway while the enemy hides, the facing sector, blows from behind, the weapon-drop
// impulse, gibbing, its actions and an unarmed soldier.
#include <algorithm>
#include <cmath>

#include "engine/RenderModel.h"
#include "game/Ondrava/Soldier.h"
#include "game/entities/DamageInfo.h"
#include "kernel/Variant.h"
#include "Ondrava/HandWeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

// Degrees times this give radians, and spinePitch divides by it to get back to degrees.
constexpr float SOLDIER_TEST_DEG = 3.14159265f / 180.0f;

// The definitions differ in the keys the tests turn on: the facing sector is 45 or 90 degrees
// wide, and the last three lead to an unarmed soldier by a missing key, a definition that is no
// weapon, and the soldier's own name.
const char* const SOLDIER_TEST_DEFS = R"(
Def.TestSoldier = { class = "Soldier", model = "models/characters/soldier", relationship_group = 5, health = 100,
    eye_bone = "eyes", ranged_weapon = "TestCounting", attack_dist = 25, sector_to_face = 45, sector_to_aim = 90 }
Def.TestSoldierWide = { class = "Soldier", model = "models/characters/soldier", relationship_group = 5,
    health = 100, ranged_weapon = "TestCounting", sector_to_face = 90 }
Def.TestSoldierUnarmed = { class = "Soldier", model = "models/characters/soldier", relationship_group = 5,
    health = 100 }
Def.TestSoldierNoWeapon = { class = "Soldier", model = "models/characters/soldier", relationship_group = 5,
    health = 100, ranged_weapon = "TestOwner" }
Def.TestSoldierSelf = { class = "Soldier", model = "models/characters/soldier", relationship_group = 5,
    health = 100, ranged_weapon = "TestSoldierSelf" }
)";

// Without a parameter the Variant stays as constructed, so actions such as KnockDown get no
// string. The result does not tell whether the action had an effect: a corpse's KnockDown also
// answers true.
bool SoldierAct(BaseEntity* e, const char* action, const char* param = nullptr)
{
    Variant v;
    if (param)
        v.SetString(param);
    return e->AcceptEvent(action, nullptr, nullptr, v);
}

// Soldiers stand at the origin facing -z with their senses off, and TargetAt places an enemy at a
// bearing from that front. The tests write the enemy, the target and the AI flags themselves, then
// call OnThink or run the state thread by hand and read the pose parameters, activity and weapon.
class SoldierTest : public HandWeaponsTest {
protected:
    static void SetUpTestSuite()
    {
        HandWeaponsTest::SetUpTestSuite();
        ASSERT_TRUE(ScriptServer::Get()->RunString(SOLDIER_TEST_DEFS, "soldier defs"));
        // The script only fills the Def table; the load has to follow it before SpawnEntity can
        // use the new names.
        EntityDefs::Get()->LoadDefsTable();
    }
    // Answers null when the spawn fails or gives another class, so callers that go on to use the
    // pointer check it first.
    Soldier* MakeSoldier(const char* def = "TestSoldier", const char* name = nullptr)
    {
        BaseEntity* e = container->SpawnEntity(def, name);
        EXPECT_NE(e, nullptr);
        // SpawnEntity answers a BaseEntity, so the class is checked before the static_cast, which
        // checks nothing itself.
        if (!e || !e->IsA(&Soldier::s_classDesc))
            return nullptr;
        auto* s = static_cast<Soldier*>(e);
        s->SetPositionDirection(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, -1.0f));
        // The test chooses the enemy and what the soldier knows of it.
        s->SetAIFlags(AIF_SENSES_OFF);
        return s;
    }
    // A target 10 m away at the bearing (degrees, positive towards +x).
    BaseEntity* TargetAt(float bearing, const char* name = nullptr)
    {
        BaseEntity* e = container->SpawnEntity("TestOwner", name);
        // Bearing 0 lies on -z, straight ahead of the soldier. A bearing of 30 gives about (5, 0,
        // -8.66).
        e->SetPosition(Vec3(std::sin(bearing * SOLDIER_TEST_DEG), 0.0f, -std::cos(bearing * SOLDIER_TEST_DEG)) * 10.0f);
        // The box stands on the entity's position, so its centre, which the aim goes to, is 0.9 m
        // above it.
        e->SetLocalBounds(Vec3(-0.3f, 0.0f, -0.3f), Vec3(0.3f, 1.8f, 0.3f));
        return e;
    }
    // Both aim parameters are in degrees, so tests compare them with bearings directly.
    static float AimYaw(const Soldier* s) { return s->m_poseParameters[pose_parameter::FromName("AimYaw")]; }
    static float AimPitch(const Soldier* s) { return s->m_poseParameters[pose_parameter::FromName("AimPitch")]; }
    static i32 Act(const char* name) { return i32(activity::FromName(name)); }
};

TEST_F(SoldierTest, SpawnArmsTheSoldierWithAFullWeaponInItsHand)
{
    Soldier* s = MakeSoldier();
    ASSERT_NE(s, nullptr);
    WeaponBase* w = s->GetWeapon();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetOwner(), s);
    EXPECT_EQ(w->GetParent(), s);
    EXPECT_EQ(w->m_ammoLeft, w->m_maxAmmo);
    // The limit is the cosine of half the sector: 45 degrees gives cos 22.5, about 0.924, and the
    // 90 degrees of sector_to_aim give cos 45, about 0.707.
    EXPECT_NEAR(s->m_minDotProductToFace, std::cos(22.5f * SOLDIER_TEST_DEG), 1e-5f);
    EXPECT_NEAR(s->m_minDotProductToAim, std::cos(45.0f * SOLDIER_TEST_DEG), 1e-5f);
    EXPECT_TRUE(s->m_voicePackIdx == 0 || s->m_voicePackIdx == 1);
}

TEST_F(SoldierTest, SoldiersShareOneRateLimitPerVoiceLine)
{
    Soldier* a = MakeSoldier();
    Soldier* b = MakeSoldier();
    BaseEntity* enemy = TargetAt(0.0f);
    // The voice table holds absolute times, so the clock is set before the first alert: 10 plus a
    // limit of 2 s gives the 12 expected below.
    EntityContainer::s_time = 10.0f;
    a->SetEnemy(enemy);
    EXPECT_FLOAT_EQ(Soldier::s_voiceTimes[0], 12.0f);
    // Half a second later the second soldier's alert finds the line's time in the future.
    EntityContainer::s_time = 10.5f;
    b->SetEnemy(enemy);
    // A refused line leaves the time at 12; it does not move on to 12.5.
    EXPECT_FLOAT_EQ(Soldier::s_voiceTimes[0], 12.0f);
    EXPECT_FALSE(b->PlayVoice(0));
    EntityContainer::s_time = 12.01f;
    EXPECT_TRUE(b->PlayVoice(0));
    // Pain lines keep their own limit of half a second.
    EXPECT_TRUE(a->PlayVoice(3));
    // The first soldier's pain line at 12.01 holds the line until 12.51 for the second one too.
    EXPECT_FALSE(b->PlayVoice(3));
    // Every new soldier clears the table (kept as the class has always done).
    MakeSoldier();
    for (float t : Soldier::s_voiceTimes)
        EXPECT_FLOAT_EQ(t, 0.0f);
}

TEST_F(SoldierTest, HiddenEnemySwaysTheAimWithinFifteenDegreesAndRestartsAfterAGap)
{
    Soldier* s = MakeSoldier();
    // The field is written directly, so the alert that SetEnemy speaks plays no part here.
    s->m_enemy = TargetAt(0.0f)->GetId();
    s->ClearAIFlags(AIF_ENEMY_VISIBLE);
    float previous = 0.0f;
    float widest = 0.0f;
    for (int i = 0; i < 300; ++i) {
        // The clock moves before each think, so a step may turn the aim by at most 20 degrees a
        // second times OND_DT.
        EntityContainer::s_time += OND_DT;
        s->OnThink();
        const float yaw = AimYaw(s);
        ASSERT_LE(std::fabs(yaw), 15.0f + 1e-3f) << "frame " << i;
        ASSERT_LE(std::fabs(yaw - previous), 20.0f * OND_DT + 1e-3f) << "frame " << i;
        widest = std::max(widest, std::fabs(yaw));
        previous = yaw;
    }
    // An aim that never moved would pass both limits in the loop, so the sway must also reach more
    // than 3 degrees.
    EXPECT_GT(widest, 3.0f);
    // After more than 0.5 s without a sway step it starts again from straight ahead.
    EntityContainer::s_time += 0.6f;
    s->OnThink();
    // The bound is one frame's step from zero. Had the gap counted as a step, 0.6 s at 20 degrees
    // a second would allow 12 degrees.
    EXPECT_LE(std::fabs(AimYaw(s)), 20.0f * OND_DT + 1e-3f);
}

TEST_F(SoldierTest, FacingSectorDecidesBetweenFireAndTurning)
{
    // The sector is the full width: 45 degrees covers 22.5 either side.
    struct Case {
        const char* def;
        float bearing;
        // Also the value expected in m_isAiming: a soldier that has to turn first is not aiming.
        bool fires;
    } cases[] = {
        {"TestSoldier", 15.0f, true},
        {"TestSoldier", 30.0f, false},
        {"TestSoldierWide", 30.0f, true},
        {"TestSoldierWide", 60.0f, false},
        {"TestSoldierWide", -60.0f, false},
    };
    // The same bearing of 30 degrees turns the narrow soldier, whose half sector is 22.5, and lets
    // the wide one fire, whose half sector is 45. At 60 either side the wide one turns too.
    for (const Case& c : cases) {
        Soldier* s = MakeSoldier(c.def);
        BaseEntity* target = TargetAt(c.bearing);
        s->m_enemy = target->GetId();
        s->m_target = target->GetId();
        s->SetAIFlags(AIF_ENEMY_NOTICED | AIF_ENEMY_VISIBLE);
        s->m_thread.ChangeState("StandAimFire", 0.0f, 0.0f);
        s->m_thread.Run();
        s->m_thread.Run();
        EXPECT_STREQ(StateOf(s), "StandAimFire");
        EXPECT_EQ(s->m_isAiming, c.fires) << c.def << " " << c.bearing;
        if (c.fires) {
            EXPECT_EQ(s->m_currentActivity, Act("STAND_AIM_FIRE_AG")) << c.def << " " << c.bearing;
            EXPECT_GE(s->m_fireTimer, 0.5f);
        } else {
            // The turn follows the bearing's sign: 30 and 60 expect AIM_ROT_LEFT, -60 expects
            // AIM_ROT_RIGHT.
            EXPECT_EQ(s->m_currentActivity, Act(c.bearing > 0.0f ? "AIM_ROT_LEFT" : "AIM_ROT_RIGHT"))
                << c.def << " " << c.bearing;
        }
        // Each case spawns its soldier at the origin, so this one goes before the next takes the
        // same spot.
        s->Remove();
    }
}

TEST_F(SoldierTest, TheFireAnimationPressesTheTriggerAndTheAimFollowsTheTarget)
{
    Soldier* s = MakeSoldier();
    BaseEntity* target = TargetAt(10.0f);
    s->m_enemy = target->GetId();
    s->m_target = target->GetId();
    s->SetAIFlags(AIF_ENEMY_NOTICED | AIF_ENEMY_VISIBLE);
    // The state thread does not run in this test, so the flag that a firing state would set is
    // given by hand.
    s->m_isAiming = true;
    s->OnThink();
    EXPECT_NEAR(AimYaw(s), 10.0f, 3.0f);
    // The weapon gets the centre of the target's box exactly, while the body's yaw above need only
    // come within 3 degrees.
    EXPECT_EQ(s->GetWeapon()->m_npcAimingPoint.DistanceSquared(target->GetBoundsCenter()), 0.0f);
    FrameCommand fire;
    fire.type = 8; // ai_attack2
    // The event presses the trigger and the next OnScriptCommand lets it go, so one event does not
    // hold the fire for good.
    s->HandleSequenceEvent(fire, nullptr);
    EXPECT_TRUE(s->GetWeapon()->m_fire);
    s->OnScriptCommand();
    EXPECT_FALSE(s->GetWeapon()->m_fire);
}

// The aim's pitch bends the generated model: standing at aim, the spine leans back to a
// helicopter above and forward to a truck below, by the aim's own angle.
TEST_F(SoldierTest, TheSpinePitchFollowsATargetAboveOrBelow)
{
    Soldier* s = MakeSoldier();
    const int spine = s->FindBone("spine");
    // A negative index means the model has no such bone; the matrix lookup below needs a real one.
    ASSERT_GE(spine, 0);
    s->SetActivity(Act("STAND_AIM_AG"), true, true);
    ASSERT_EQ(s->m_currentActivity, Act("STAND_AIM_AG"));
    // Row 2 is the bone's z axis, and its negative is the front, as the model faces -z. The y of a
    // unit vector is the sine of its pitch. The clamp matters because rounding just past 1 would
    // make asin give NaN.
    auto spinePitch = [&]() {
        const Vec3 front = -s->GetBoneMatrix(spine).GetRow(2).GetNormalized();
        return std::asin(std::clamp(front.y, -1.0f, 1.0f)) / SOLDIER_TEST_DEG;
    };
    // The pose as the animation applies it each frame (a monster off screen skips it).
    EntityContainer::s_frameTime = OND_DT;
    s->ApplyPose();
    EXPECT_NEAR(spinePitch(), 0.0f, 0.5f) << "no target: upright";
    struct Case {
        const char* what;
        float height;
    };
    for (const Case& c : {Case{"a helicopter above", 8.0f}, Case{"a truck below", -4.0f}}) {
        SCOPED_TRACE(c.what);
        BaseEntity* target = TargetAt(0.0f);
        // With the box's half height the aim goes to 8.9 m above the soldier's ground or 3.1 m
        // below it, at 10 m away.
        target->SetPosition(target->GetPosition() + Vec3(0.0f, c.height, 0.0f));
        s->m_enemy = target->GetId();
        s->m_target = target->GetId();
        s->SetAIFlags(AIF_ENEMY_NOTICED | AIF_ENEMY_VISIBLE);
        s->m_isAiming = true;
        s->OnThink();
        const float pitch = AimPitch(s);
        // The product is positive only when both signs agree: a positive pitch for 8, a negative
        // one for -4.
        EXPECT_GT(pitch * c.height, 0.0f) << "up for a target above, down below";
        EXPECT_GT(std::fabs(pitch), 15.0f);
        EXPECT_NEAR(AimYaw(s), 0.0f, 4.0f);
        // OnThink only sets the pose parameters; the bones move when the pose is applied, so the
        // spine is read after this.
        s->ApplyPose();
        EXPECT_NEAR(spinePitch(), pitch, 1.5f);
        target->Remove();
    }
}

TEST_F(SoldierTest, BlowsFromBehindDoFourTimesTheirValue)
{
    struct Case {
        Vec3 direction; // the way the blow travels; the soldier faces -z
        u32 type;
        // The health lost from a blow of 10, so 40 marks the fourfold cases.
        float taken;
    } cases[] = {
        {Vec3(0.0f, 0.0f, -1.0f), DMG_SWORD, 40.0f},
        {Vec3(0.3f, 0.0f, -1.0f).GetNormalized(), DMG_CLUB, 40.0f},
        {Vec3(0.0f, 0.0f, 1.0f), DMG_SWORD, 10.0f},
        {Vec3(1.0f, 0.0f, 0.0f), DMG_SWORD, 10.0f},
        {Vec3(0.0f, 0.0f, -1.0f), DMG_BULLET, 10.0f},
    };
    // A blow from behind travels the way the soldier faces. The slanted club blow still has a dot
    // product of about 0.96 with the facing and counts, the one from the side has 0 and does not,
    // and a bullet from behind stays at 10.
    for (const Case& c : cases) {
        Soldier* s = MakeSoldier();
        s->m_health = 100.0f;
        DamageInfo d;
        d.InitWithDirection(nullptr, nullptr, Vec3(0.0f, 1.0f, 0.0f), c.direction, 10.0f, c.type);
        s->TakeDamage(d);
        EXPECT_FLOAT_EQ(100.0f - s->m_health, c.taken) << c.type << " " << c.direction.x << " " << c.direction.z;
        s->Remove();
    }
}

TEST_F(SoldierTest, WeaponDropImpulseByDamageType)
{
    Soldier* s = MakeSoldier();
    // The expected impulses are the damage times this factor before the caps, so another default
    // would spoil the table: 8 times 0.5 gives the 4 of the second case.
    ASSERT_FLOAT_EQ(s->m_damageToThrowImpulse, 0.5f);
    struct Case {
        u32 type;
        float value;
        float impulse;
    } cases[] = {
        {DMG_EXPLOSION, 100.0f, 10.0f}, // product 50, capped at max_explosion_impulse
        {DMG_EXPLOSION, 8.0f, 4.0f},
        {DMG_STEAM, 1000.0f, 1.0f},      // always the fixed impulse
        {DMG_STEAM, -50.0f, 1.0f},
        {DMG_BULLET, -10.0f, 0.0f},      // a negative product gives nothing
        {DMG_BULLET, 100.0f, 5.0f},      // other damage capped at max_generic_impulse
        {DMG_EXPLOSION | DMG_NEVERGIB, 100.0f, 5.0f}, // the type is compared as a whole word
    };
    // DropImpulse is asked directly, so one unhurt soldier serves all cases.
    for (const Case& c : cases) {
        DamageInfo d;
        d.Init(nullptr, nullptr, c.value, c.type);
        EXPECT_FLOAT_EQ(s->DropImpulse(d), c.impulse) << c.type << " " << c.value;
    }
}

TEST_F(SoldierTest, GibbingByHealthAndFlags)
{
    Soldier* s = MakeSoldier();
    struct Case {
        float health;
        u32 type;
        bool gibs;
    } cases[] = {
        {-81.0f, DMG_BULLET, true},
        {-80.0f, DMG_BULLET, false},
        {-81.0f, DMG_BULLET | DMG_NEVERGIB, false},
        {-500.0f, DMG_EXPLOSION | DMG_NEVERGIB | DMG_ALWAYSGIB, false},
        {50.0f, DMG_BULLET | DMG_ALWAYSGIB, true},
    };
    // Health must be below -80, as -80 itself does not gib. DMG_NEVERGIB wins over both low health
    // and DMG_ALWAYSGIB, and DMG_ALWAYSGIB alone gibs a soldier with 50 health left.
    for (const Case& c : cases) {
        s->m_health = c.health;
        DamageInfo d;
        d.Init(nullptr, nullptr, 1.0f, c.type);
        EXPECT_EQ(s->ShouldGib(d), c.gibs) << c.health << " " << std::hex << c.type;
    }
}

TEST_F(SoldierTest, AGibbedSoldierThrowsItsWeaponClear)
{
    Soldier* s = MakeSoldier();
    // Taken before the damage, because gibbing separates the weapon from the soldier.
    WeaponBase* w = s->GetWeapon();
    ASSERT_NE(w, nullptr);
    DamageInfo d;
    d.InitWithDirection(nullptr, nullptr, Vec3(0.0f, 1.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f), 500.0f,
                        DMG_EXPLOSION | DMG_ALWAYSGIB);
    s->TakeDamage(d);
    // Removal sets a flag here, so both entities can still be read after the damage.
    EXPECT_TRUE(s->HasFlags(ENTITY_REMOVED));
    EXPECT_FALSE(w->HasFlags(ENTITY_REMOVED));
    // Both links have to be cut, or the surviving weapon would point to a removed soldier.
    EXPECT_EQ(w->GetOwner(), nullptr);
    EXPECT_EQ(w->GetParent(), nullptr);
}

TEST_F(SoldierTest, KnockDownKillsThroughDieAndMarksTheSoldier)
{
    Soldier* s = MakeSoldier();
    ASSERT_TRUE(SoldierAct(s, "KnockDown"));
    EXPECT_TRUE(s->IsDead());
    EXPECT_TRUE(s->m_isKnockedDown);
    // The weapon left the hand when the body became a corpse.
    EXPECT_EQ(s->GetWeapon(), nullptr);
    // A dead soldier ignores the action.
    EXPECT_TRUE(SoldierAct(s, "KnockDown"));
}

TEST_F(SoldierTest, ActionsOnCorpsesAndUnknownNamesOnlyLog)
{
    Soldier* s = MakeSoldier();
    TargetAt(5.0f, "hero");
    BaseEntity* hidden = TargetAt(5.0f, "ghost");
    // A hidden entity counts as not found, though its name exists.
    hidden->SetFlags(ENTITY_HIDDEN);
    // A known state is entered first, so a refused action can be seen to leave it alone.
    s->m_thread.ChangeState("Combat", 0.0f, 0.0f);
    s->m_thread.Run();
    LogCapture log;
    SoldierAct(s, "AttackEntity", "nobody");
    EXPECT_TRUE(log.Contains(LOG_WARNING, "AttackEntity: target 'nobody' not found"));
    SoldierAct(s, "AttackEntity", "ghost");
    EXPECT_TRUE(log.Contains(LOG_WARNING, "AttackEntity: target 'ghost' not found"));
    EXPECT_FALSE(s->GetTarget());
    // A name that finds nothing leaves the goal and the state alone.
    SoldierAct(s, "MoveWhileAttack", "nowhere");
    EXPECT_TRUE(log.Contains(LOG_WARNING, "MoveWhileAttack: entity 'nowhere' not found"));
    // A state change takes effect when the thread runs, so without this the check below could miss
    // one that was asked for.
    s->m_thread.Run();
    EXPECT_STREQ(StateOf(s), "Combat");
    EXPECT_EQ(s->m_nav.GetGoal().kind, NAV_GOAL_STOP);

    SoldierAct(s, "AttackEntity", "hero");
    s->m_thread.Run();
    EXPECT_STREQ(StateOf(s), "StandAimFire");
    ASSERT_NE(s->GetTarget(), nullptr);
    EXPECT_STREQ(s->GetTarget()->GetName(), "hero");

    SoldierAct(s, "KnockDown");
    // Earlier lines are dropped, so the warning below must come from the order to the corpse. The
    // name is one that exists, which rules out the not-found case.
    log.Clear();
    SoldierAct(s, "AttackEntity", "hero");
    EXPECT_TRUE(log.Contains(LOG_WARNING, "AttackEntity: can not command to corpse"));
}

TEST_F(SoldierTest, AnUnarmedSoldierFiresAndAimsNothing)
{
    // Opened before the soldiers spawn, as the refusal checked at the end is logged while one is
    // being armed.
    LogCapture log;
    // A definition that names itself as the weapon makes one soldier, not soldiers without end.
    for (const char* def : {"TestSoldierUnarmed", "TestSoldierNoWeapon", "TestSoldierSelf"}) {
        Soldier* s = MakeSoldier(def);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetWeapon(), nullptr) << def;
        BaseEntity* target = TargetAt(10.0f);
        s->m_enemy = target->GetId();
        s->m_target = target->GetId();
        s->SetAIFlags(AIF_ENEMY_NOTICED | AIF_ENEMY_VISIBLE);
        s->m_isAiming = true;
        s->StartFiring();
        s->OnThink();
        // The target stands 10 degrees aside, so a yaw of zero shows that the aim was left alone.
        EXPECT_FLOAT_EQ(AimYaw(s), 0.0f) << def;
        EXPECT_FLOAT_EQ(s->m_aimingPos.LengthSquared(), 0.0f) << def;
        s->m_thread.ChangeState("StandAimFire", 0.0f, 0.0f);
        for (int i = 0; i < 30; ++i)
            s->m_thread.Run();
        DamageInfo d;
        d.Init(nullptr, nullptr, 500.0f, DMG_EXPLOSION | DMG_ALWAYSGIB);
        // Gibbing must also work with no weapon to throw.
        s->TakeDamage(d);
        EXPECT_TRUE(s->HasFlags(ENTITY_REMOVED)) << def;
    }
    // One soldier for each definition. They still count after their removal, so a self-named
    // weapon that spawned another soldier would show here.
    EXPECT_EQ(AIManager::Get()->GetMonsterCount(), 3u);
    // A weapon definition of another class is refused with a line.
    EXPECT_TRUE(log.Contains(LOG_WARNING, "ranged weapon 'TestOwner' is no weapon; it goes unarmed"));
}

} // namespace
} // namespace zel::ai::test
