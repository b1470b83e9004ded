// The tower turret with its generated model: quadrants and aim, heat and the lock, the
// rumble, the barrels fired by the firing animation's events, its bullets, the damage
// passed to the operator, the return to rest and the use by the character on foot.
#include <cmath>

#include "engine/Sequence.h"
#include "game/entities/FeedbackManager.h"
#include "game/entities/PlayerCharacter.h"
#include "game/weapons/Tracer.h"
#include "game/weapons/Turret.h"
#include "kernel/Log.h"
#include "weapons/WeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

// Number appended to each definition name that Make registers. It is not reset between tests, so
// definitions made in one process never share a name.
int g_turretDefs = 0;

// Fixture that builds each turret from script keys and sets groups 3 (the operator's side) and 1
// (the enemies) hostile to each other. Hostility is entered once for each direction.
class TurretTest : public WeaponsTest {
protected:
    void SetUp() override
    {
        WeaponsTest::SetUp();
        Tracer::ClearList();
        FeedbackManager::Create();
        relationships->Set(3, 1, RELATIONSHIP_HOSTILE);
        relationships->Set(1, 3, RELATIONSHIP_HOSTILE);
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp, with the base fixture last.
        FeedbackManager::Destroy();
        Tracer::ClearList();
        WeaponsTest::TearDown();
    }
    // A turret of the tower's model (or another) with the keys, at the origin looking along -z.
    Turret* Make(const std::string& keys, const char* model = "models/enemies/turret")
    {
        // The keys are pasted in at the end of the table text, so empty keys leave a trailing
        // comma there. The text must be run and the definitions loaded before the spawn can find
        // the new name. A failed spawn only records a failure and returns null, so callers check
        // the result themselves.
        const std::string name = "TestTurret" + std::to_string(++g_turretDefs);
        EXPECT_TRUE(ScriptServer::Get()->RunString(("Def." + name + " = { class = 'Turret', model = '" + model +
                                                    "', impact_type = 'bullet', " + keys + " }")
                                                       .c_str(),
                                                   "def"));
        EntityDefs::Get()->LoadDefsTable();
        auto* t = static_cast<Turret*>(container->SpawnEntity(name.c_str(), nullptr));
        EXPECT_NE(t, nullptr);
        if (t)
            t->PostSpawn();
        return t;
    }
    // An operator of group 3 far behind the turret.
    Target* Operate(Turret* t)
    {
        // The turret looks along -z, so an operator at z = 50 stays out of its line of fire.
        Target* op = AddTarget(Vec3(0.0f, 0.0f, 50.0f), 0.5f, false, 3);
        t->SetOperator(op);
        return op;
    }
    // Frames of dt, the fire button held (pressed again every frame, as the player does).
    static void Hold(Turret* t, float seconds, float dt, bool pressed = true)
    {
        // The tolerance of 1e-4 keeps rounding in the summed time from adding a frame: Hold(t, dt,
        // dt) is exactly one frame. The press comes before the tick, so that tick already sees it.
        for (float s = 0.0f; s < seconds - 1e-4f; s += dt) {
            t->SetFiring(pressed);
            Tick(t, dt);
        }
    }
    // Reads the view by passing zero input. Forward is -z, hence the negated third row.
    static Vec3 AimDir(Turret* t) { return -t->ApplyAimInput(0.0f, 0.0f).GetRow(2); }
};

TEST_F(TurretTest, QuadrantsClampAndWrapAndTurnTheMount)
{
    Turret* t = Make("");
    ASSERT_NE(t, nullptr);
    struct Case {
        int start;
        const char* op;
        int arg;
        int quadrant;
    };
    // SetQuadrant clamps to 0..3, so 7 gives 3 and -2 gives 0. TurnRight counts up and TurnLeft
    // counts down, and both wrap: 3 goes to 0 and 0 goes to 3. The argument is unused for the
    // turns.
    const Case cases[] = {
        {0, "set", 7, 3}, {0, "set", -2, 0}, {1, "set", 2, 2}, {3, "right", 0, 0},
        {0, "left", 0, 3}, {1, "right", 0, 2}, {2, "left", 0, 1},
    };
    for (const Case& c : cases) {
        t->m_quadrant = c.start;
        if (std::string(c.op) == "set")
            t->SetQuadrant(c.arg);
        else if (std::string(c.op) == "right")
            t->TurnRight();
        else
            t->TurnLeft();
        EXPECT_EQ(t->m_quadrant, c.quadrant) << c.op << " " << c.arg << " from " << c.start;
    }
    // Manned, quadrant 1 turns the view a quarter to the left (about +y).
    Operate(t);
    // The last case left m_quadrant at 1, yet the view still looks along -z because no tick has
    // run. The mount turns during ticks, and the 60 below give it two seconds to arrive.
    EXPECT_NEAR(AimDir(t).z, -1.0f, 1e-3f);
    t->SetQuadrant(1);
    for (int i = 0; i < 60; ++i)
        Tick(t, 1.0f / 30.0f);
    const Vec3 d = AimDir(t);
    EXPECT_NEAR(d.x, -1.0f, 1e-2f);
    EXPECT_NEAR(d.z, 0.0f, 1e-2f);
}

TEST_F(TurretTest, AimInputWrapsTheYawBeforeTheClampAndClampsThePitch)
{
    struct Case {
        const char* keys;
        float yaw0, yawIn, pitchIn;
        float yaw, pitch;
    };
    const float pi = 3.14159265f;
    // The keys are in degrees, while the inputs and the stored angles are in radians. With max_yaw
    // = 60, an input of 2.0 stops at 60 * 0.0174533, about 1.047.
    const Case cases[] = {
        // 3.4 wraps to 3.4 - 2 pi, inside +-170 degrees: not clamped to +2.967.
        {"max_yaw = 170", 2.9f, 0.5f, 0.0f, 3.4f - 2.0f * pi, 0.0f},
        {"max_yaw = 60", 0.0f, 2.0f, 0.0f, 60.0f * 0.0174533f, 0.0f},
        {"max_yaw = 60", 0.0f, -2.0f, 0.0f, -60.0f * 0.0174533f, 0.0f},
        {"max_pitch = 30, min_pitch = -20", 0.0f, 0.0f, 1.0f, 0.0f, 30.0f * 0.0174533f},
        {"max_pitch = 30, min_pitch = -20", 0.0f, 0.0f, -1.0f, 0.0f, -20.0f * 0.0174533f},
    };
    for (const Case& c : cases) {
        Turret* t = Make(c.keys);
        ASSERT_NE(t, nullptr);
        t->m_yaw = c.yaw0;
        // The frame time must not be zero, or the input would be ignored, as the paused frame
        // below shows. The input is an angle and not a rate: 0.5 is added whole in a frame of 1/60
        // s.
        EntityContainer::s_frameTime = 1.0f / 60.0f;
        t->ApplyAimInput(c.yawIn, c.pitchIn);
        EXPECT_NEAR(t->m_yaw, c.yaw, 1e-4f) << c.keys << " yaw in " << c.yawIn;
        EXPECT_NEAR(t->m_pitch, c.pitch, 1e-4f) << c.keys << " pitch in " << c.pitchIn;
    }
    // A paused frame turns nothing; the view follows yaw (to the right for a negative one)
    // and pitch.
    Turret* t = Make("");
    EntityContainer::s_frameTime = 0.0f;
    t->ApplyAimInput(1.0f, 0.3f);
    EXPECT_EQ(t->m_yaw, 0.0f);
    EntityContainer::s_frameTime = 1.0f / 60.0f;
    // Yaw -0.5 and pitch 0.3 give x = sin(0.5) * cos(0.3), about 0.46, and y = sin(0.3), about
    // 0.30. The bounds below leave some room under both.
    const Vec3 d = -t->ApplyAimInput(-0.5f, 0.3f).GetRow(2);
    EXPECT_GT(d.x, 0.3f);
    EXPECT_GT(d.y, 0.2f);
}

TEST_F(TurretTest, AModelWithoutItsJointsLogsAndNeitherTurnsNorFires)
{
    // The capture has to exist before Make, because the missing joints are reported while the
    // turret is being set up.
    LogCapture log(LOG_MASK_PROBLEMS);
    Turret* t = Make("", "models/weapons/machinegun");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't find fire joints ('Fire01'), turret can't fire"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't find rot joint ('Rot'), turret can't turn"));
    t->SetPosition(Vec3(1.0f, 2.0f, 3.0f));
    // Without the joint the view is still usable: it sits at the entity's own position, and the
    // yaw stays untouched.
    const Matrix4 view = t->ApplyAimInput(1.0f, 1.0f);
    EXPECT_EQ(view.GetTranslation(), t->GetPosition());
    EXPECT_EQ(t->m_yaw, 0.0f);
    const float before = t->m_lastShotTime;
    t->FireFromJoint(0);
    EXPECT_EQ(t->m_lastShotTime, before);
}

TEST_F(TurretTest, FiveSecondsOfFireOverheatAndItFiresAgainAboutOneAndAHalfSecondsAfter)
{
    // Heat rises by 0.2 a second, so it goes from 0 to 1 in 5 s. Losing half of it at 0.33 a
    // second takes 0.5 / 0.33, about 1.5 s.
    Turret* t = Make("heat_speed = 0.2, cool_speed = 0.33, cool_percent = 0.5");
    ASSERT_NE(t, nullptr);
    Operate(t);
    const float dt = 0.02f;
    EntityContainer::s_time = 1.0f;
    const float start = EntityContainer::s_time;
    // Holding one frame at a time ends the loop on the very frame that overheats. The limit of 10
    // s keeps a turret that never overheats from hanging the test.
    while (!t->m_overheated && EntityContainer::s_time < start + 10.0f)
        Hold(t, dt, dt);
    ASSERT_TRUE(t->m_overheated);
    EXPECT_NEAR(EntityContainer::s_time - start, 5.0f, 0.05f);
    // The lock drops m_firing even though the button is still pressed.
    EXPECT_FALSE(t->m_firing);
    EXPECT_EQ(t->m_heat, 1.0f);
    EXPECT_GT(t->m_lastShotTime, start + 4.5f) << "the animation's events fired all along";
    const float lastShot = t->m_lastShotTime;
    // Hold presses again every frame, so firing resumes on the first frame that accepts a press.
    while (!t->m_firing && EntityContainer::s_time < lastShot + 10.0f)
        Hold(t, dt, dt);
    ASSERT_TRUE(t->m_firing);
    EXPECT_NEAR(EntityContainer::s_time - lastShot, 1.5f, 0.2f);
}

TEST_F(TurretTest, APressSoonAfterTheLastShotIsRefusedAReleaseAlwaysHolds)
{
    Turret* t = Make("");
    ASSERT_NE(t, nullptr);
    EntityContainer::s_time = 10.0f;
    // A shot 0.1 s ago refuses the press and one 0.2 s ago allows it, so the shortest pause lies
    // between the two.
    t->m_lastShotTime = 9.9f;
    t->SetFiring(true);
    EXPECT_FALSE(t->m_firing);
    t->m_lastShotTime = 9.8f;
    t->SetFiring(true);
    EXPECT_TRUE(t->m_firing);
    EXPECT_EQ(t->m_currentActivity, ANIM_ACTIVITY_FIRE);
    t->m_lastShotTime = 10.0f;
    t->SetFiring(true); // already firing: kept
    EXPECT_TRUE(t->m_firing);
    t->SetFiring(false);
    EXPECT_FALSE(t->m_firing);
    // The rest pose of the barrel that comes next: STAND_ATTACK4 after spawning (barrel 3).
    EXPECT_EQ(t->m_currentActivity, 23);
    // The last shot is now 10 s old, so only the overheat lock can refuse this press.
    t->m_overheated = true;
    EntityContainer::s_time = 20.0f;
    t->SetFiring(true);
    EXPECT_FALSE(t->m_firing);
}

TEST_F(TurretTest, FeedbackForceDrivesBothMotorsWhileFiring)
{
    struct Case {
        const char* keys;
        u16 speed;
    };
    // Motor speed is a 16-bit value. Force 2 reaches its top, 65535, and a turret without the key
    // gets half of that, 32767.5 cut to 32767.
    const Case cases[] = {{"feedback_force = 2", 65535}, {"feedback_force = 0", 0}, {"", 32767}};
    for (const Case& c : cases) {
        Turret* t = Make(c.keys);
        ASSERT_NE(t, nullptr);
        // Time moves on so that the pause after a shot cannot refuse the press.
        EntityContainer::s_time += 1.0f;
        t->SetFiring(true);
        EXPECT_EQ(FeedbackManager::Get()->constantLeft, c.speed) << c.keys;
        EXPECT_EQ(FeedbackManager::Get()->constantRight, c.speed) << c.keys;
        t->SetFiring(false);
        EXPECT_EQ(FeedbackManager::Get()->constantLeft, 0) << c.keys;
        EXPECT_EQ(FeedbackManager::Get()->constantRight, 0) << c.keys;
    }
}

TEST_F(TurretTest, TwoFireJointsAlternateAndEventsOfMissingBarrelsDoNothing)
{
    Turret* t = Make("");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->m_fireJointCount, 4u);
    t->m_fireJointCount = 2; // a model of two barrels
    struct Step {
        i32 event;
        bool shot;
        u32 next;
    };
    // Events 7 to 10 belong to barrels 0 to 3. The next barrel follows from the event's own
    // barrel, wrapped at the joint count: event 7 gives 1, and event 8 gives (1 + 1) % 2 = 0.
    // Events 9 and 10 have no barrel here and leave the next one as it was.
    const Step steps[] = {{7, true, 1}, {8, true, 0}, {7, true, 1}, {9, false, 1}, {10, false, 1}, {8, true, 0}};
    float time = 1.0f;
    for (const Step& s : steps) {
        // Each step has its own time, so m_lastShotTime equals it only if this very step fired.
        time += 1.0f;
        EntityContainer::s_time = time;
        FrameCommand e;
        e.type = s.event;
        t->HandleSequenceEvent(e, "");
        EXPECT_EQ(t->m_lastShotTime == time, s.shot) << "event " << s.event;
        EXPECT_EQ(t->m_currentFireJoint, s.next) << "event " << s.event;
    }
}

TEST_F(TurretTest, BulletsHitEnemiesForTheOperatorAndSpareFriends)
{
    struct Case {
        int group;
        bool damaged;
    };
    for (const Case& c : {Case{1, true}, Case{3, false}}) {
        // With no dispersion the bullet flies straight along -z, and mass 1 at speed 100 gives the
        // impulse of 100 checked below. A friend takes that push too, but no damage.
        Turret* t = Make("shot_dispersion = 0, shell_damage = 7, shell_mass = 1, shell_speed = 100");
        ASSERT_NE(t, nullptr);
        Target* op = Operate(t);
        Target* enemy = AddTarget(Vec3(0.0f, 1.5f, -20.0f), 1.0f, true, c.group);
        EntityContainer::s_time += 1.0f;
        t->FireFromJoint(0);
        EXPECT_EQ(t->m_lastShotTime, EntityContainer::s_time);
        ASSERT_EQ(enemy->impulses.size(), 1u) << "group " << c.group;
        EXPECT_NEAR(enemy->impulses[0].z, -100.0f, 1.0f);
        if (!c.damaged) {
            EXPECT_TRUE(enemy->damage.empty());
            continue;
        }
        ASSERT_EQ(enemy->damage.size(), 1u);
        EXPECT_EQ(enemy->damage[0], 7.0f);
        // The operator is credited with the hit, not the turret.
        EXPECT_EQ(enemy->lastAttacker, op);
        EXPECT_EQ(enemy->lastType, u32(DMG_BULLET | DMG_ALWAYSGIB | DMG_IGNORE_DAMAGE_SCALE));
        EXPECT_NEAR(enemy->directions[0].z, -1.0f, 1e-3f);
    }
}

TEST_F(TurretTest, DamageGoesToTheOperatorScaledByArmour)
{
    struct Case {
        const char* keys;
        bool manned;
        float passed;
    };
    // Armour multiplies the damage passed on: 100 * 0.25 = 25, and without the key all 100 arrive.
    // A negative value marks the case where nothing may be passed.
    const Case cases[] = {{"armour = 0.25", true, 25.0f}, {"", true, 100.0f}, {"armour = 0.25", false, -1.0f}};
    for (const Case& c : cases) {
        Turret* t = Make(c.keys);
        ASSERT_NE(t, nullptr);
        // The target is added even when the turret is unmanned, to show that damage reaches only
        // an operator who was set.
        Target* op = AddTarget(Vec3(0.0f, 0.0f, 50.0f), 0.5f, false, 3);
        if (c.manned)
            t->SetOperator(op);
        const float health = t->m_health;
        DamageInfo info;
        info.Init(nullptr, nullptr, 100.0f, DMG_BULLET);
        t->TakeDamage(info);
        EXPECT_EQ(t->m_health, health) << c.keys;
        if (c.passed < 0.0f) {
            EXPECT_TRUE(op->damage.empty()) << c.keys;
            continue;
        }
        ASSERT_EQ(op->damage.size(), 1u) << c.keys;
        EXPECT_EQ(op->damage[0], c.passed) << c.keys;
    }
}

TEST_F(TurretTest, TheOperatorsGroupIsTakenAndUnmannedTheTurretReturnsToRest)
{
    Turret* t = Make("");
    ASSERT_NE(t, nullptr);
    Target* op = Operate(t);
    EXPECT_EQ(t->GetOperator(), op);
    EXPECT_EQ(t->m_relationshipGroup, 3);
    EntityContainer::s_frameTime = 1.0f / 60.0f;
    t->ApplyAimInput(1.0f, 0.5f);
    t->SetQuadrant(2);
    EntityContainer::s_time += 1.0f;
    t->SetFiring(true);
    ASSERT_TRUE(t->m_firing);
    // Removing the operator also releases the trigger.
    t->SetOperator(nullptr);
    EXPECT_FALSE(t->m_firing);
    // One radian a second towards rest: after 0.5 s yaw 0.5 and pitch 0, quadrant 0 at once.
    for (int i = 0; i < 25; ++i)
        Tick(t, 0.02f);
    EXPECT_EQ(t->m_quadrant, 0);
    EXPECT_NEAR(t->m_yaw, 0.5f, 1e-3f);
    EXPECT_NEAR(t->m_pitch, 0.0f, 1e-3f);
    // Another full second is twice what the remaining 0.5 needs, so this also shows that the yaw
    // stops at rest and does not swing past it.
    for (int i = 0; i < 50; ++i)
        Tick(t, 0.02f);
    EXPECT_NEAR(t->m_yaw, 0.0f, 1e-3f);
}

class FakeCharacter : public IPlayerCharacter {
public:
    BaseEntity* GetCharacterEntity() override { return entity; }
    BaseEntity* GetTurretEntity() override { return turret; }
    void EnterTurret(BaseEntity* t) override
    {
        ++enters;
        turret = t;
    }
    BaseEntity* entity = nullptr;
    BaseEntity* turret = nullptr;
    int enters = 0;
};

TEST_F(TurretTest, OnlyTheCharacterOnFootWithoutATurretIsSeatedByUse)
{
    Turret* t = Make("");
    ASSERT_NE(t, nullptr);
    Target* other = AddTarget(Vec3(5.0f, 0.0f, 0.0f));
    t->Use(other, other, 0); // no character at all
    FakeCharacter pc;
    pc.entity = AddTarget(Vec3(2.0f, 0.0f, 0.0f));
    // The current character is now a local of this test, so it must be cleared before the test
    // returns. The checks up to that point are EXPECTs, because a failed ASSERT would return early
    // and leave a dangling pointer.
    IPlayerCharacter::SetCurrent(&pc);
    t->Use(other, other, 0);
    EXPECT_EQ(pc.enters, 0);
    t->Use(pc.entity, pc.entity, 0);
    EXPECT_EQ(pc.enters, 1);
    EXPECT_EQ(pc.turret, t);
    t->Use(pc.entity, pc.entity, 0); // already seated
    EXPECT_EQ(pc.enters, 1);
    IPlayerCharacter::SetCurrent(nullptr);
}

TEST_F(TurretTest, TheAimSeesVehiclesOnlyAndTheBoxCoversEveryYaw)
{
    Turret* t = Make("");
    ASSERT_NE(t, nullptr);
    AddTarget(Vec3(0.0f, 1.5f, -20.0f), 1.0f, true, 1);
    Matrix4 aim = Matrix4::Translation(Vec3(0.0f, 1.5f, 0.0f));
    // Set to true first, so that the false below can only come from the call.
    t->m_looksAtEnemy = true;
    t->DebugDrawAim(aim); // a plain entity is no enemy kind
    EXPECT_FALSE(t->m_looksAtEnemy);
    const Vec3* box = t->GetBoundingBox();
    // The barrels swing around the vertical axis, so the box is a square centred on it, and one
    // box holds for every yaw.
    EXPECT_EQ(box[0].x, box[0].z);
    EXPECT_EQ(box[1].x, -box[0].x);
    EXPECT_EQ(box[1].z, box[1].x);
    EXPECT_GT(box[1].x, 1.1f) << "the barrels' reach";
}

} // namespace
} // namespace zel::ai::test
