// Shells: a still frame, the rocket's homing limits, the razor disk's bounces and its
// one-sided surfaces, who may hit its own launcher when, the guided missile's linger and
// its script callbacks, and the definitions' units.
#include <cmath>
#include <string>
#include <vector>

#include "game/weapons/Shell.h"
#include "kernel/Log.h"
#include "kernel/XmlFile.h"
#include "weapons/WeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

// Tests how shells fly and what they do on a hit. Launch spawns a shell at a pose, the test sets
// its speed, target or timers directly, and Tick moves that one shell by a chosen time. The
// outcome is read from the shell's pose and flags, from the pushes and damage its targets
// recorded, and from the mission callbacks in the fixture's log. Setting the state by hand lets a
// single tick have a result that can be worked out in advance. This constant is the usual frame of
// a sixtieth of a second.
constexpr float SHELL_DT = 1.0f / 60.0f;

// Records the mission callbacks with the shell clock's time.
class MissionLog : public IGameHooks {
public:
    bool CallMission(const char* name, const MissionArg*, int, bool*) override
    {
        calls.push_back(name);
        // The two vectors grow together, so times[i] belongs to calls[i].
        times.push_back(EntityContainer::s_time);
        return true;
    }
    std::vector<std::string> calls;
    std::vector<float> times;
};

// Fixture that installs the mission log as the game hooks for each test and launches shells
// without a gun.
class ShellTest : public WeaponsTest {
protected:
    static void SetUpTestSuite()
    {
        WeaponsTest::SetUpTestSuite();
        // An acceleration of 0 keeps rockets at the speed a test gives them, and the turning
        // radius of 10 sets their largest turn. The missile's velocity is in km/h.
        ASSERT_TRUE(ScriptServer::Get()->RunString(R"(
Def.TestPlasma = { class = "PlasmaBunch", damaging = true, impact_type = "bullet" }
Def.TestRocket = { class = "Rocket", damaging = true, impact_type = "bullet", max_speed = 40,
                   acceleration = 0, min_turning_radius = 10, fly_over_ground = false }
Def.TestDisk = { class = "RazorBladeDisk", damaging = true, impact_type = "bullet", velocity = 30,
                 frequency = 4, amplitude = 1, bounce_count = 2, velocity_after_bounce = 30 }
Def.TestMissile = { class = "GuidedMissile", damaging = true, impact_type = "bullet", velocity = 100,
                    altitude = 2 }
Def.TestMissileNoLinger = { class = "GuidedMissile", damaging = true, impact_type = "bullet", velocity = 100,
                            remove_time_out = 0 }
Def.TestMissileLongLinger = { class = "GuidedMissile", impact_type = "bullet", remove_time_out = 5 }
Def.TestMissileBadRadius = { class = "GuidedMissile", impact_type = "bullet", turn_radius = 0 }
)",
                                                   "defs"));
        EntityDefs::Get()->LoadDefsTable();
    }
    void SetUp() override
    {
        WeaponsTest::SetUp();
        SetGameHooks(&mission);
    }
    void TearDown() override
    {
        // Unhooked before the base teardown, so shells that go away there no longer report to the
        // log.
        SetGameHooks(nullptr);
        WeaponsTest::TearDown();
    }
    template <typename T>
    T* Launch(const char* def, const Vec3& at, const Vec3& forward = Vec3(0.0f, 0.0f, -1.0f))
    {
        auto* s = static_cast<T*>(container->SpawnEntity(def, nullptr));
        EXPECT_NE(s, nullptr);
        if (!s)
            return nullptr;
        // The rotation is built first and the position set into it, since FromDirection gives a
        // whole new matrix.
        Matrix4 m = Matrix4::FromDirection(forward);
        m.SetTranslation(at);
        s->SetWorldMatrix(m);
        return s;
    }
    MissionLog mission;
};

TEST_F(ShellTest, AStillFrameMovesNoShell)
{
    auto* plasma = Launch<PlasmaBunch>("TestPlasma", Vec3(0.0f, 1.0f, 0.0f));
    auto* rocket = Launch<Rocket>("TestRocket", Vec3(2.0f, 1.0f, 0.0f));
    auto* disk = Launch<RazorBladeDisk>("TestDisk", Vec3(4.0f, 1.0f, 0.0f));
    auto* missile = Launch<GuidedMissile>("TestMissile", Vec3(6.0f, 1.0f, 0.0f));
    ASSERT_TRUE(plasma && rocket && disk && missile);
    // Each shell is given something to act on, such as a speed, steering or a target, so that
    // standing still is owed to the zero frame time alone.
    plasma->m_speed = 50.0f;
    disk->Place(disk->GetWorldMatrix());
    missile->m_steering = 1.0f;
    Target* t = AddTarget(Vec3(2.0f, 1.0f, -20.0f));
    rocket->m_target = t->GetId();
    rocket->m_flightTimer = 1.0f;
    BaseEntity* shells[] = {plasma, rocket, disk, missile};
    Matrix4 before[4];
    for (int i = 0; i < 4; ++i)
        before[i] = shells[i]->GetWorldMatrix();
    for (int i = 0; i < 4; ++i)
        Tick(shells[i], 0.0f);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The comparison is exact: even a rounding drift in a still frame would fail.
        EXPECT_EQ(shells[i]->GetWorldMatrix(), before[i]);
        EXPECT_FALSE(shells[i]->HasFlags(ENTITY_REMOVED));
    }
    EXPECT_EQ(rocket->m_target, t->GetId());
}

TEST_F(ShellTest, RocketDropsATargetBehindAndFliesStraightAtOneAhead)
{
    struct Case {
        const char* what;
        Vec3 target;
        bool keeps;
    };
    // Seen from the rocket, the first target is about 3.12 rad off the nose, past the limit of
    // 2.6. The second is 0.03 rad off, inside the 0.04 within which the rocket does not bother to
    // turn.
    const Case cases[] = {
        {"behind, more than 2.6 rad off", Vec3(0.5f, 1.0f, 20.0f), false},
        {"within 0.04 rad", Vec3(20.0f * std::tan(0.03f), 1.0f, -20.0f), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* rocket = Launch<Rocket>("TestRocket", Vec3(0.0f, 1.0f, 0.0f));
        ASSERT_NE(rocket, nullptr);
        Target* t = AddTarget(c.target, 0.5f, false);
        rocket->m_target = t->GetId();
        rocket->m_flightTimer = 1.0f;
        Tick(rocket, SHELL_DT);
        EXPECT_EQ(rocket->m_target.IsValid(), c.keeps);
        // Both cases fly straight on, for opposite reasons: one has lost its target and the other
        // is aligned well enough.
        EXPECT_LT((rocket->GetDirection() - Vec3(0.0f, 0.0f, -1.0f)).Length(), 1e-5f) << "no turn";
        // Dropped for good: a target straight ahead later is not taken up again.
        t->SetPosition(Vec3(0.0f, 1.0f, -30.0f));
        Tick(rocket, SHELL_DT);
        EXPECT_EQ(rocket->m_target.IsValid(), c.keeps);
        rocket->Remove();
    }
}

TEST_F(ShellTest, RocketTurnsAtMostSpeedOverRadius)
{
    struct Case {
        float dt;
        float side; // the target's angle off the nose
    };
    // The turn rate is 40 / 10 = 4 rad/s. The first two frames allow 0.067 and 0.4 rad, less than
    // the angle to the target. The third would allow 2 rad, so it stops at the target's 0.3.
    const Case cases[] = {{SHELL_DT, 1.5f}, {0.1f, 1.0f}, {0.5f, 0.3f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dt);
        auto* rocket = Launch<Rocket>("TestRocket", Vec3(0.0f, 1.0f, 0.0f));
        ASSERT_NE(rocket, nullptr);
        rocket->m_speed = 40.0f;
        // The target sits 30 units away at the given angle from -z towards +x.
        Target* t = AddTarget(Vec3(30.0f * std::sin(c.side), 1.0f, -30.0f * std::cos(c.side)), 0.5f, false);
        rocket->m_target = t->GetId();
        rocket->m_flightTimer = 1.0f;
        Tick(rocket, c.dt);
        // The rocket started along -z, so the negated z of its direction is the cosine of the
        // turn. The clamp keeps rounding from pushing it outside what acos accepts.
        const float turned = std::acos(std::clamp(-rocket->GetDirection().z, -1.0f, 1.0f));
        const float limit = std::min(c.side, 40.0f / 10.0f * c.dt);
        EXPECT_NEAR(turned, limit, 2e-3f);
        EXPECT_GT(rocket->GetDirection().x, 0.0f) << "towards the target";
        // A whole frame of turning is spent on the arc: the rocket stays on the circle of
        // radius 10 about its centre.
        if (limit < c.side) {
            const Vec3 p = rocket->GetPosition();
            // The centre lies 10 units to the right of the start. Moving straight and turning
            // afterwards would fail here: 4 units ahead in the 0.1 s case gives a distance of
            // about 10.77.
            EXPECT_NEAR((p - Vec3(10.0f, 1.0f, 0.0f)).Length(), 10.0f, 0.05f);
        }
        rocket->Remove();
    }
}

// The rocket keeps the orientation it flies as its own between frames; a pose set on it
// from outside between two frames (a launcher placing it again, a script turning it) is
// what the next frame flies from.
TEST_F(ShellTest, RocketFliesFromAPoseSetBetweenFrames)
{
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*place)(Rocket* r, const Vec3& at, const Vec3& forward);
    };
    const Case cases[] = {
        {"SetWorldMatrix",
         [](Rocket* r, const Vec3& at, const Vec3& forward) {
             Matrix4 m = Matrix4::FromDirection(forward);
             m.SetTranslation(at);
             r->SetWorldMatrix(m);
         }},
        {"SetPositionDirection", [](Rocket* r, const Vec3& at, const Vec3& forward) { r->SetPositionDirection(at, forward); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* rocket = Launch<Rocket>("TestRocket", Vec3(0.0f, 1.0f, 0.0f));
        ASSERT_NE(rocket, nullptr);
        rocket->m_speed = 40.0f;
        // A few frames first, so the rocket already holds an orientation of its own that the new
        // pose has to replace.
        for (int f = 0; f < 3; ++f)
            Tick(rocket, SHELL_DT);
        EXPECT_LT((rocket->GetDirection() - Vec3(0.0f, 0.0f, -1.0f)).Length(), 1e-5f);
        EXPECT_NEAR(rocket->GetPosition().z, -3.0f * 40.0f * SHELL_DT, 1e-4f);
        c.place(rocket, Vec3(0.0f, 1.0f, 50.0f), Vec3(1.0f, 0.0f, 0.0f));
        Tick(rocket, SHELL_DT);
        EXPECT_LT((rocket->GetDirection() - Vec3(1.0f, 0.0f, 0.0f)).Length(), 1e-5f);
        // One frame at 40 is about 0.67 units, now along +x from the new place. A leftover of the
        // old heading would show in z.
        EXPECT_LT((rocket->GetPosition() - Vec3(40.0f * SHELL_DT, 1.0f, 50.0f)).Length(), 1e-4f);
        rocket->Remove();
    }
}

TEST_F(ShellTest, DiskBouncesTwiceThenBurstsAndStopsWeaving)
{
    // The disk is launched without an owner or a group of its own, so hostility is set between
    // group 0 and the targets' group 1.
    relationships->Set(0, 1, RELATIONSHIP_HOSTILE);
    relationships->Set(1, 0, RELATIONSHIP_HOSTILE);
    // Faces off the disk's half-metre steps: a step that ends on a face would start the
    // next one on it.
    Target* far = AddTarget(Vec3(0.0f, 1.0f, -6.2f), 1.0f, false);
    // The faces lie 5.2 units from the start on either side. The disk moves 30 / 60 = 0.5 per
    // frame, and 5.2 is not a multiple of that.
    Target* near = AddTarget(Vec3(0.0f, 1.0f, 6.2f), 1.0f, false);
    auto* disk = Launch<RazorBladeDisk>("TestDisk", Vec3(0.0f, 1.0f, 0.0f));
    ASSERT_NE(disk, nullptr);
    disk->Place(disk->GetWorldMatrix());
    disk->m_directDamage = 5.0f;
    int hits = 0;
    size_t seen = 0;
    // The limit of 600 frames is generous: the whole path of 5.2 + 10.4 + 10.4 units takes a
    // little over 50 frames.
    for (int frame = 0; frame < 600 && !disk->HasFlags(ENTITY_REMOVED); ++frame) {
        Tick(disk, SHELL_DT);
        // Every hit pushes its target, so a change in the number of pushes marks a hit.
        const size_t now = far->impulses.size() + near->impulses.size();
        if (now != seen) {
            ++hits;
            seen = now;
            if (hits <= 2) {
                EXPECT_FALSE(disk->HasFlags(ENTITY_REMOVED)) << "bounce " << hits;
                EXPECT_EQ(disk->m_amplitude, 0.0f) << "no weave after a bounce";
                EXPECT_EQ(disk->m_bouncesLeft, 2 - hits);
            }
        }
    }
    EXPECT_EQ(hits, 3);
    EXPECT_TRUE(disk->HasFlags(ENTITY_REMOVED)) << "the third hit ends it";
    // The order is far, near, far, which gives two hits on one side and one on the other.
    EXPECT_EQ(far->impulses.size(), 2u);
    EXPECT_EQ(near->impulses.size(), 1u);
    EXPECT_EQ(far->damage.size(), 2u) << "a bounce hurts too";
}

TEST_F(ShellTest, ShellsHitTheirOwnerOnlyAfterTheirGraceTime)
{
    struct Case {
        const char* def;
        float grace;
    };
    const Case cases[] = {{"TestDisk", 0.05f}, {"TestMissile", 0.2f}};
    float x = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.def);
        // Each case gets a lane of its own, 10 units from the last, so the previous owner's box is
        // not in the way.
        x += 10.0f;
        // With a half-size of 1 the owner's near face is at z = -0.6, close enough to be reached
        // within either grace time.
        Target* owner = AddTarget(Vec3(x, 1.0f, -1.6f), 1.0f, false);
        auto* s = Launch<Shell>(c.def, Vec3(x, 1.0f, 0.0f));
        ASSERT_NE(s, nullptr);
        s->SetOwner(owner);
        s->m_directDamage = 1.0f;
        const Matrix4 start = s->GetWorldMatrix();
        // Puts the shell back at its start for a second try. A disk also keeps the state of its
        // current path segment, so that is reset along with the matrix.
        auto restart = [&] {
            s->SetWorldMatrix(start);
            if (s->IsA(&RazorBladeDisk::s_classDesc)) {
                auto* disk = static_cast<RazorBladeDisk*>(s);
                disk->Place(start);
                disk->m_segmentTime = 0.0f;
                disk->m_velocity = 30.0f;
            }
        };
        // Within the grace time a step into the owner's box passes.
        restart();
        // At nine tenths of the grace time the disk covers 30 * 0.045 = 1.35 units and the missile
        // about 5, both past the face at 0.6.
        Tick(s, c.grace * 0.9f);
        EXPECT_LT(s->GetPosition().z, -0.6f) << "the step reached the box";
        EXPECT_TRUE(owner->impulses.empty());
        // After it, the same step hits (the owner's push; a friend takes no damage).
        s->m_flightTimer = c.grace + 0.01f;
        restart();
        Tick(s, 0.2f);
        EXPECT_FALSE(owner->impulses.empty());
        s->Remove();
    }
}

TEST_F(ShellTest, GuidedMissileLingersAndReportsItsHitAndRemoval)
{
    struct Case {
        const char* def;
        std::vector<std::string> atHit;
        bool lingers;
    };
    // Without a linger the hit itself is not reported, just the removal. With one, the hit comes
    // at once and the removal follows later.
    const Case cases[] = {
        {"TestMissileNoLinger", {"OnRemoveGuidedMissile"}, false},
        {"TestMissile", {"OnHitGuidedMissile"}, true},
    };
    float x = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.def);
        // The log is shared by both cases, so it starts empty for each.
        mission.calls.clear();
        mission.times.clear();
        x += 10.0f;
        AddTarget(Vec3(x, 1.0f, -3.0f), 0.5f, false);
        auto* m = Launch<GuidedMissile>(c.def, Vec3(x, 1.0f, 0.0f));
        ASSERT_NE(m, nullptr);
        m->m_flightTimer = 1.0f;
        // At about 27.8 units per second this step covers some 5.6 units, well past the box's near
        // face at 2.5.
        Tick(m, 0.2f);
        EXPECT_EQ(mission.calls, c.atHit);
        EXPECT_EQ(m->HasFlags(ENTITY_REMOVED), !c.lingers);
        if (c.lingers) {
            // While it lingers the missile is dead and hidden but not yet removed.
            EXPECT_TRUE(m->HasFlags(ENTITY_DEAD));
            EXPECT_TRUE(m->HasFlags(ENTITY_HIDDEN));
            const Vec3 at = m->GetPosition();
            const float hitTime = mission.times[0];
            // Steps of 0.01 s, for 0.6 s at the most, which is twice the expected linger. The
            // small step keeps the measured time exact enough for the tolerance below.
            for (int i = 0; i < 60 && !m->HasFlags(ENTITY_REMOVED); ++i)
                Tick(m, 0.01f);
            ASSERT_EQ(mission.calls.size(), 2u);
            EXPECT_EQ(mission.calls[1], "OnRemoveGuidedMissile");
            // TestMissile sets no remove_time_out, so this 0.3 s is the default.
            EXPECT_NEAR(mission.times[1] - hitTime, 0.3f, 0.015f);
            EXPECT_EQ(m->GetPosition(), at) << "it keeps its place while it lingers";
        }
    }
}

TEST_F(ShellTest, MissileDefinitionUnitsAndLimits)
{
    auto* m = Launch<GuidedMissile>("TestMissile", Vec3(0.0f, 1.0f, 0.0f));
    auto* longLinger = Launch<GuidedMissile>("TestMissileLongLinger", Vec3(0.0f, 1.0f, 0.0f));
    ASSERT_TRUE(m && longLinger);
    // 100 km/h divided by 3.6 gives 27.78 units per second.
    EXPECT_NEAR(m->m_velocity, 27.77778f, 1e-4f);
    // The turn rate is velocity over turn radius, about 1.39 rad/s with the default radius of 20.
    EXPECT_NEAR(m->m_turnRate, 27.77778f / 20.0f, 1e-4f);
    // The definition asks for 5 s and is held to 3.
    EXPECT_FLOAT_EQ(longLinger->m_removeTimeOut, 3.0f);
    LogCapture log;
    auto* bad = Launch<GuidedMissile>("TestMissileBadRadius", Vec3(0.0f, 1.0f, 0.0f));
    ASSERT_NE(bad, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "'turn_radius'"));
    // A radius of 0 cannot be divided by, so it is reported and the default of 20 used in its
    // place.
    EXPECT_NEAR(bad->m_turnRate, bad->m_velocity / 20.0f, 1e-4f);
}

TEST_F(ShellTest, ShellHitPushesDamagesAndEndsUnlessAFriend)
{
    for (bool friendly : {false, true}) {
        SCOPED_TRACE(friendly);
        // The friendly round runs 10 units to the side of the first, away from its target.
        const float x = friendly ? 10.0f : 0.0f;
        Target* t = AddTarget(Vec3(x, 1.0f, -2.0f), 0.5f, true, friendly ? 3 : 1);
        Target* owner = AddTarget(Vec3(50.0f + x, 1.0f, 0.0f), 0.5f, false, 3);
        relationships->Set(3, 3, RELATIONSHIP_FRIENDLY);
        auto* b = Launch<PlasmaBunch>("TestPlasma", Vec3(x, 1.0f, 0.0f));
        ASSERT_NE(b, nullptr);
        b->SetOwner(owner);
        b->SetDamage(2.0f, 3.0f);
        b->m_speed = 60.0f;
        b->m_mass = 2.0f;
        // The step would be 6 units, so the target's face at 1.5 units is met on the way.
        Tick(b, 0.1f);
        EXPECT_TRUE(b->HasFlags(ENTITY_REMOVED));
        ASSERT_EQ(t->impulses.size(), 1u);
        // The push is mass times speed, 2 * 60 = 120 along the flight, and a friend receives it
        // too.
        EXPECT_NEAR(t->impulses[0].z, -120.0f, 1e-3f);
        EXPECT_EQ(t->damage.size(), friendly ? 0u : 1u);
        if (!friendly) {
            // The two damage arguments multiply: 2 * 3 = 6.
            EXPECT_FLOAT_EQ(t->damage[0], 6.0f);
            EXPECT_EQ(t->lastAttacker, owner);
        }
        EXPECT_NEAR(b->GetPosition().z, -1.5f, 1e-3f) << "the move is cut at the hit";
    }
}

TEST_F(ShellTest, ShellsNeverComeFromALevelFile)
{
    auto* s = Launch<Shell>("TestPlasma", Vec3(0.0f, 0.0f, 0.0f));
    ASSERT_NE(s, nullptr);
    LogCapture log;
    XmlFileNode node("Entity");
    // Load reports success although the shell is dropped: the entry is skipped with an error, and
    // the caller sees no failure.
    EXPECT_TRUE(s->Load(node));
    EXPECT_TRUE(s->HasFlags(ENTITY_REMOVED));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "skipped"));
}

} // namespace
} // namespace zel::ai::test
