// The walker boss with its generated model: turning and walking to the vehicle, bursts by
// health, the cone a shot needs, the knock-down by heavy bodies only, damage only while
// down, the claw's catch and throw, and the checks of its threshold table.
#include <cmath>

#include "game/entities/GameHooks.h"
#include "game/weapons/Shell.h"
#include "game/weapons/WalkerBoss.h"
#include "kernel/Log.h"
#include "kernel/Random.h"
#include "weapons/WeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

// The game as the walker asks it: the local player's vehicle.
class WalkerHooks : public IGameHooks {
public:
    // Returns whatever the test last stored in vehicle. It is null at first, which is how a test
    // without a vehicle looks to the walker.
    BaseEntity* GetLocalPlayerVehicle() override { return vehicle; }
    BaseEntity* vehicle = nullptr;
};

// Raised before each use, so the first definition is TestWalker1 and no name comes twice, although
// the script state outlives the single tests.
int g_walkerDefs = 0;
// Thirty ticks make one second; the tick counts in the tests below rest on this.
constexpr float WALKER_TEST_DT = 1.0f / 30.0f;

class WalkerBossTest : public WeaponsTest {
protected:
    void SetUp() override
    {
        // The base comes first, as it creates the container the walkers are spawned in.
        WeaponsTest::SetUp();
        SetGameHooks(&hooks);
    }
    void TearDown() override
    {
        // The global pointer is cleared before the base destroys the container and before the
        // hooks member dies with the fixture, so nothing can call into a dead object.
        SetGameHooks(nullptr);
        WeaponsTest::TearDown();
    }
    // A walker of the shipped model at the origin facing -z, with the keys.
    WalkerBoss* Make(const std::string& keys = "", const char* model = "models/enemies/walker")
    {
        const std::string name = "TestWalker" + std::to_string(++g_walkerDefs);
        // The keys are pasted in as Lua source at the end of the table, so they must be
        // comma-separated "name = value" pairs. Empty keys only leave a trailing comma, which Lua
        // accepts.
        EXPECT_TRUE(ScriptServer::Get()->RunString(("Def." + name + " = { class = 'WalkerBoss', model = '" + model +
                                                    "', damageable = true, health = 1000, " + keys + " }")
                                                       .c_str(),
                                                   "def"));
        EntityDefs::Get()->LoadDefsTable();
        // The cast is unchecked; it holds because the definition above names the class WalkerBoss.
        auto* w = static_cast<WalkerBoss*>(container->SpawnEntity(name.c_str(), nullptr));
        EXPECT_NE(w, nullptr);
        if (w)
            EXPECT_TRUE(w->CreatePhysics());
        return w;
    }
    // The vehicle: a dynamic box of its own at the position.
    Target* Vehicle(const Vec3& at, float mass = 1500.0f)
    {
        // A half extent of 1 puts the underside of a vehicle at y = 1 exactly on y = 0. Group 3
        // sets it apart from the blocks, which use group 1.
        Target* t = AddTarget(at, 1.0f, true, 3);
        t->m_actor = Own(t);
        if (t->m_actor)
            t->m_actor->SetMass(mass);
        // The latest vehicle wins: in tests that call this in a loop, older targets stay in the
        // container but the walker is no longer told of them.
        hooks.vehicle = t;
        return t;
    }
    // The target's body becomes its own actor, with the bounds box triggers see, and is
    // released with it.
    PhysicsActor* Own(Target* t)
    {
        // Finds the body through its owner pointer, so the target must come from AddTarget, which
        // makes a box owned by it. The fixture forgets the body before the entity takes it, which
        // leaves one owner to release it.
        PhysicsActor* body = nullptr;
        for (PhysicsActor* a : wrappers)
            if (a->owner == t)
                body = a;
        Forget(body);
        BaseEntity::AttachPhysicsActor(t, body);
        return body;
    }
    // Needs an entity with an actor that has at least one shape; only the first shape is used.
    static sdk::Shape& ShapeOf(BaseEntity* e) { return *e->m_actor->actor->GetShapes()[0]; }
    // Updates the entity alone. The physics scene does not step here, so other bodies stay where
    // they are.
    static void Ticks(BaseEntity* e, int n)
    {
        for (int i = 0; i < n; ++i)
            Tick(e, WALKER_TEST_DT);
    }

    WalkerHooks hooks;
};

// The burst is one shot plus one for each threshold the health has reached, and equality counts:
// with 800, 500 and 200, a health of 800 gives 2, 400 gives 3 and 100 gives 4.
TEST_F(WalkerBossTest, BurstsGrowAsItsHealthFallsPastTheThresholds)
{
    WalkerBoss* w = Make("health_to_shot = { 800, 500, 200 }, time_between_shots = 1, ammo = 'Plasma_Std'");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->m_thresholdCount, 3u);
    Vehicle(Vec3(0.0f, 1.0f, -20.0f)); // straight ahead, within 30: it never walks
    struct Case {
        float health;
        i32 shots;
    };
    const Case cases[] = {{900.0f, 1}, {800.0f, 2}, {700.0f, 2}, {400.0f, 3}, {100.0f, 4}};
    for (const Case& c : cases) {
        w->m_health = c.health;
        EXPECT_EQ(w->BurstLength(), c.shots) << c.health;
        // Each case starts idle with the pause already over, 5 s against a pause of 1 s, so a
        // single tick must start the burst.
        w->m_state = WALKER_IDLE;
        w->m_shotTimer = 5.0f;
        Tick(w, WALKER_TEST_DT);
        ASSERT_EQ(w->m_state, WALKER_FIRE) << c.health;
        // Every half second a bunch from the next barrel until the burst is done.
        int shots = 0;
        // The limit of 200 ticks, about 6.7 s, keeps a stuck burst from hanging the test; the
        // longest one, four shots at half a second, needs about 2 s.
        for (int i = 0; i < 200 && w->m_state == WALKER_FIRE; ++i) {
            const i32 before = w->m_shotsLeft;
            Tick(w, WALKER_TEST_DT);
            shots += before != w->m_shotsLeft;
        }
        EXPECT_EQ(shots, c.shots) << c.health;
        EXPECT_EQ(w->m_state, WALKER_IDLE) << c.health;
    }
}

TEST_F(WalkerBossTest, ABurstStopsWhenTheVehicleLeavesTheFifteenDegreeCone)
{
    WalkerBoss* w = Make("health_to_shot = { 800, 500, 200 }, ammo = 'Plasma_Std', shell_speed = 50");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->m_barrelCount, 4u);
    Target* v = Vehicle(Vec3(0.0f, 1.0f, -25.0f));
    w->m_health = 100.0f;
    w->m_state = WALKER_FIRE;
    w->m_shotsLeft = 4;
    // One second is more than the half second between shots, so the next tick has a shot due.
    w->m_shotTimer = 1.0f;
    const i32 entities = container->GetEntityCount();
    Tick(w, WALKER_TEST_DT);
    EXPECT_EQ(w->m_shotsLeft, 3);
    const i32 afterShot = container->GetEntityCount();
    EXPECT_GT(afterShot, entities) << "a plasma bunch";
    EXPECT_EQ(w->m_currentBarrel, 1u);
    // 30 degrees off: the next shot fails and the walker goes back to idle.
    v->SetPosition(Vec3(25.0f * std::sin(0.52f), 1.0f, -25.0f * std::cos(0.52f)));
    // The vehicle now stands at about (12.4, 1, -21.7). That is still 25 from the walker but 0.52
    // rad, or 29.8 degrees, off its facing, so the angle alone makes the shot fail.
    w->m_shotTimer = 1.0f;
    Tick(w, WALKER_TEST_DT);
    EXPECT_EQ(w->m_state, WALKER_IDLE);
    EXPECT_EQ(container->GetEntityCount(), afterShot);
    // A missing ammo counts the shots without a projectile.
    WalkerBoss* dry = Make("");
    v->SetPosition(Vec3(0.0f, 1.0f, -25.0f));
    dry->m_state = WALKER_FIRE;
    // With two shots left, one tick must leave one and keep the state at fire; starting with one
    // would end the burst and hide the difference from a failed shot.
    dry->m_shotsLeft = 2;
    dry->m_shotTimer = 5.0f;
    // Counted after the second walker is spawned, so that only a projectile could change the
    // number.
    const i32 before = container->GetEntityCount();
    Tick(dry, WALKER_TEST_DT);
    EXPECT_EQ(dry->m_shotsLeft, 1);
    EXPECT_EQ(dry->m_state, WALKER_FIRE);
    EXPECT_EQ(container->GetEntityCount(), before);
}

TEST_F(WalkerBossTest, ItTurnsToTheVehicleThenWalksAtIt)
{
    // The long pause keeps bursts out of this test, leaving only turning and walking.
    WalkerBoss* w = Make("time_between_shots = 1000");
    ASSERT_NE(w, nullptr);
    // Off to +x: the walker turns left (towards +x) until within 5 degrees.
    Vehicle(Vec3(60.0f, 1.0f, 0.0f));
    Tick(w, WALKER_TEST_DT);
    EXPECT_EQ(w->m_state, WALKER_TURN);
    EXPECT_EQ(w->m_currentActivity, 11);
    // Gives the turn up to 10 s. Afterwards the state may be something other than walking for a
    // few ticks, hence the second short loop.
    for (int i = 0; i < 300 && w->m_state == WALKER_TURN; ++i)
        Tick(w, WALKER_TEST_DT);
    EXPECT_NE(w->m_state, WALKER_TURN);
    // 0.99 is the cosine of about 8 degrees, a little looser than the 5 degrees at which the turn
    // ends.
    EXPECT_GT(w->GetDirection().x, 0.99f);
    // Far ahead within 5 degrees: it walks, up to 2 m a second.
    for (int i = 0; i < 5 && w->m_state != WALKER_WALK; ++i)
        Tick(w, WALKER_TEST_DT);
    ASSERT_EQ(w->m_state, WALKER_WALK);
    const Vec3 from = w->GetPosition();
    // One second of walking: at no more than 2 m a second it must cover over 1 m, which leaves
    // room for a slow start, and less than 2.5 m.
    Ticks(w, 30);
    EXPECT_GT(w->GetPosition().x - from.x, 1.0f);
    EXPECT_LT(w->GetPosition().x - from.x, 2.5f);
    // Without a vehicle it stops.
    hooks.vehicle = nullptr;
    Tick(w, WALKER_TEST_DT);
    EXPECT_EQ(w->m_state, WALKER_INACTIVE);
}

// Predicts the walker's choice by drawing once from the same seed and seeding again, so that the
// walker's own draw gives the same number: odd fires, even walks.
TEST_F(WalkerBossTest, WithAShotReadyAndWalkingAllowedOneDrawsParityChooses)
{
    bool seen[2] = {false, false};
    for (u32 seed = 1; seed <= 8; ++seed) {
        WalkerBoss* w = Make("time_between_shots = 1");
        ASSERT_NE(w, nullptr);
        Vehicle(Vec3(0.0f, 1.0f, -60.0f));
        // Both choices must be open for the draw to matter: 5 s exceeds the pause of 1 s, and the
        // vehicle at 60 is beyond the 30 within which the walker does not walk.
        w->m_shotTimer = 5.0f;
        EntityContainer::s_frameTime = 0.0f;
        // Runs the base class update alone, before the seed is set, so that any draw it makes on a
        // first update cannot shift the one under test.
        w->AnimatedEntity::Update();
        SeedRand(seed);
        const bool odd = (Rand() & 1) != 0;
        SeedRand(seed);
        Tick(w, 0.0f);
        EXPECT_EQ(w->m_state, odd ? WALKER_FIRE : WALKER_WALK) << seed;
        seen[odd] = true;
        w->Remove();
        container->PurgeRemoved();
    }
    // Both parities must have come up among the eight seeds, or one branch would have gone
    // untested.
    EXPECT_TRUE(seen[0] && seen[1]);
}

TEST_F(WalkerBossTest, DamageCountsOnlyWhileItIsKnockedDown)
{
    WalkerBoss* w = Make();
    ASSERT_NE(w, nullptr);
    // Steps through the state values as numbers, up to WALKER_DOWN. The loop therefore ends with
    // the walker down, which lets the fatal damage below through.
    for (i32 state = WALKER_INACTIVE; state <= WALKER_DOWN; ++state) {
        w->m_state = state;
        w->m_health = 1000.0f;
        DamageInfo info;
        info.Init(nullptr, nullptr, 100.0f, DMG_GENERIC);
        w->TakeDamage(info);
        EXPECT_EQ(w->m_health, state == WALKER_DOWN ? 900.0f : 1000.0f) << state;
    }
    // Killed while down: it stays inactive for good.
    Vehicle(Vec3(0.0f, 1.0f, -20.0f));
    DamageInfo fatal;
    fatal.Init(nullptr, nullptr, 5000.0f, DMG_GENERIC);
    w->TakeDamage(fatal);
    EXPECT_TRUE(w->HasFlags(ENTITY_DEAD));
    Tick(w, WALKER_TEST_DT);
    EXPECT_EQ(w->m_state, WALKER_INACTIVE);
}

TEST_F(WalkerBossTest, OnlyAFreeBodyHeavierThanTheBarrierMassKnocksItDown)
{
    struct Case {
        const char* body;
        i32 state;
        float mass;
        bool down;
    };
    // The comparison is strict: 5000 against a barrier of 5000 does nothing, 5001 knocks it down.
    // Idle and firing walkers ignore even 7000, and so does any walker when the body is static or
    // kinematic.
    const Case cases[] = {
        {"dynamic", WALKER_WALK, 5000.0f, false}, {"dynamic", WALKER_WALK, 5001.0f, true},
        {"dynamic", WALKER_TURN, 7000.0f, true},  {"dynamic", WALKER_IDLE, 7000.0f, false},
        {"dynamic", WALKER_FIRE, 7000.0f, false}, {"static", WALKER_WALK, 0.0f, false},
        {"kinematic", WALKER_TURN, 7000.0f, false},
    };
    for (const Case& c : cases) {
        WalkerBoss* w = Make("barrier_mass = 5000, knock_down_time = 2");
        ASSERT_NE(w, nullptr);
        Vehicle(Vec3(0.0f, 1.0f, -60.0f));
        const std::string kind = c.body;
        Target* block = AddTarget(Vec3(0.0f, 1.0f, -4.0f), 1.0f, kind != "static", 1);
        block->m_actor = Own(block);
        ASSERT_NE(block->m_actor, nullptr);
        if (kind != "static")
            block->m_actor->SetMass(c.mass);
        // The body keeps its mass of 7000, so only its being kinematic can turn the knock-down
        // away.
        if (kind == "kinematic")
            block->m_actor->SetKinematic(true);
        w->m_state = c.state;
        // The handler is called directly, with the walker's shape first and the other body's
        // second; no physics step is involved.
        w->OnTrigger(ShapeOf(w), ShapeOf(block), TRIGGER_ENTER);
        EXPECT_EQ(w->m_state == WALKER_DOWN, c.down) << c.body << " " << c.mass << " in " << c.state;
        EXPECT_EQ(block->HasFlags(ENTITY_REMOVED), c.down) << c.body << " " << c.mass;
        if (!c.down)
            continue;
        EXPECT_EQ(w->m_currentActivity, 74) << "PAIN1 for a block in front";
        // 59 ticks are 1.97 s, just short of the knock_down_time of 2 s; three more make 2.07 s,
        // just past it.
        Ticks(w, 59);
        EXPECT_EQ(w->m_state, WALKER_DOWN);
        Ticks(w, 3);
        EXPECT_NE(w->m_state, WALKER_DOWN);
    }
}

TEST_F(WalkerBossTest, AHeavyBlockShovedIntoTheWalkingWalkerKnocksItDown)
{
    // A static floor with its top at y = 0; the block starts 1 cm above it.
    Box(Vec3(0.0f, -0.5f, 0.0f), Vec3(100.0f, 0.5f, 100.0f), false);
    WalkerBoss* w = Make("barrier_mass = 5000");
    ASSERT_NE(w, nullptr);
    Vehicle(Vec3(0.0f, 1.0f, -80.0f));
    w->m_state = WALKER_WALK;
    // Writing m_state starts no animation, so the activity is set by hand too.
    w->SetActivity(9, true, true);
    Target* block = AddTarget(Vec3(0.0f, 0.76f, -12.0f), 0.75f, true, 1);
    block->m_actor = Own(block);
    block->m_actor->SetMass(7000.0f);
    // The block slides along +z at the walker, 12 m away. At 8 m a second that takes about 1.5 s
    // at most, half of the 90 ticks allowed.
    block->m_actor->SetLinearVelocity(Vec3(0.0f, 0.0f, 8.0f));
    for (int i = 0; i < 90 && w->m_state != WALKER_DOWN; ++i) {
        // Here the contact has to come from the scene: Run moves the block and Tick the walker,
        // and the test never calls OnTrigger itself.
        Run(WALKER_TEST_DT);
        Tick(w, WALKER_TEST_DT);
    }
    EXPECT_EQ(w->m_state, WALKER_DOWN) << w->GetPosition().z << " " << block->m_actor->pose.GetTranslation().z;
    EXPECT_TRUE(block->HasFlags(ENTITY_REMOVED));
}

TEST_F(WalkerBossTest, ACatchHoldsTheVehicleOnTheClawCrushesItAndThrowsIt)
{
    WalkerBoss* w = Make("claw_damage = 30, drop_velocity = 36");
    ASSERT_NE(w, nullptr);
    ASSERT_GE(w->m_catchBone, 0);
    Target* v = Vehicle(Vec3(0.0f, 1.0f, -6.0f));
    w->m_state = WALKER_FIRE;
    w->OnTrigger(ShapeOf(w), ShapeOf(v), TRIGGER_STAY);
    EXPECT_EQ(w->m_state, WALKER_FIRE) << "no catch while firing";
    w->m_state = WALKER_WALK;
    w->OnTrigger(ShapeOf(w), ShapeOf(v), TRIGGER_LEAVE);
    EXPECT_EQ(w->m_state, WALKER_WALK) << "a leave report is no catch";
    w->OnTrigger(ShapeOf(w), ShapeOf(v), TRIGGER_ENTER);
    ASSERT_EQ(w->m_state, WALKER_CATCH);
    EXPECT_EQ(w->m_currentActivity, 14);
    int held = 0;
    // The tick that ends the attack is left out of the count and of the position check, which
    // demands that the vehicle be within a millimetre of the claw bone.
    while (!w->IsActivityFinished() && held < 100) {
        Tick(w, WALKER_TEST_DT);
        if (w->IsActivityFinished())
            break;
        ++held;
        EXPECT_LT((v->GetPosition() - w->GetBoneMatrix(w->m_catchBone).GetTranslation()).Length(), 1e-3f);
    }
    EXPECT_NEAR(held, 45, 2) << "ATTACK lasts 1.5 s";
    ASSERT_GE(v->damage.size(), 10u);
    // claw_damage is per second: 30 over a tick of 1/30 s is 1 a tick.
    EXPECT_NEAR(v->damage[0], 30.0f * WALKER_TEST_DT, 1e-4f);
    EXPECT_EQ(v->lastAttacker, w);
    // Thrown away from the walker at the drop speed, a quarter of it upwards.
    Tick(w, WALKER_TEST_DT);
    // The drop_velocity of 36 is in km/h and comes out as 10 m/s along the ground, with 2.5 m/s
    // upwards on top. The vehicle was caught on the -z side, so it flies towards -z.
    const Vec3 vel = v->m_actor->GetLinearVelocity();
    EXPECT_NEAR(vel.y, 0.25f * 10.0f, 0.05f);
    EXPECT_NEAR(std::sqrt(vel.x * vel.x + vel.z * vel.z), 10.0f, 0.05f);
    EXPECT_LT(vel.z, 0.0f);
    for (int i = 0; i < 90 && w->m_state == WALKER_CATCH; ++i)
        Tick(w, WALKER_TEST_DT);
    EXPECT_EQ(w->m_state, WALKER_IDLE);
}

TEST_F(WalkerBossTest, ItsRateAndShotSpeedStayWithinBounds)
{
    struct Case {
        const char* keys;
        float rate, speed, pause;
    };
    // The first row is raised to the lower limits and the second cut to the upper ones. The second
    // sets no pause, so its 10 is the default; the third row passes unchanged.
    const Case cases[] = {
        {"firing_rate = -5, shell_speed = 0, time_between_shots = -3", 0.1f, 1.0f, 0.0f},
        {"firing_rate = 1e9, shell_speed = 1e9", 6000.0f, 10000.0f, 10.0f},
        {"firing_rate = 120, shell_speed = 60, time_between_shots = 4", 120.0f, 60.0f, 4.0f},
    };
    for (const Case& c : cases) {
        WalkerBoss* w = Make(c.keys);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->m_firingRate, c.rate) << c.keys;
        EXPECT_EQ(w->m_shellSpeed, c.speed) << c.keys;
        EXPECT_EQ(w->m_timeBetweenShots, c.pause) << c.keys;
    }
}

TEST_F(WalkerBossTest, AFaultyThresholdTableAndMissingJointsAreReported)
{
    // Builds 850, 800 and so on down to 50: seventeen falling values, one over the maximum, so
    // that only their number is wrong.
    std::string seventeen = "health_to_shot = {";
    for (int i = 17; i >= 1; --i)
        seventeen += std::to_string(i * 50) + (i > 1 ? ", " : "}");
    struct Case {
        std::string keys;
        const char* model;
        const char* error;
        u32 thresholds;
    };
    // Reading stops at the first bad value and keeps those before it. In 800, 900, 200 the second
    // is not below the first, so one threshold remains and 200 is not taken.
    const Case cases[] = {
        {"health_to_shot = {}", "models/enemies/walker", "Empty table 'health_to_shot'!", 0},
        {seventeen, "models/enemies/walker", "Too many values in table 'health_to_shot'. 16 is maximum!", 16},
        {"health_to_shot = { 800, 900, 200 }", "models/enemies/walker", "Can't get 2 value from table 'health_to_shot'",
         1},
        {"health_to_shot = { 800, -5 }", "models/enemies/walker", "Can't get 2 value from table 'health_to_shot'", 1},
        {"health_to_shot = { 'many' }", "models/enemies/walker", "Can't get 1 value from table 'health_to_shot'", 0},
        {"", "models/props/crate", "Can't find barrels joints ('Fire_01')", 0},
        {"", "models/props/crate", "Can't find 'Head_01' joint", 0},
    };
    for (const Case& c : cases) {
        const std::string name = "TestWalker" + std::to_string(++g_walkerDefs);
        ASSERT_TRUE(ScriptServer::Get()->RunString(
            ("Def." + name + " = { class = 'WalkerBoss', model = '" + c.model + "', " + c.keys + " }").c_str(), "def"));
        EntityDefs::Get()->LoadDefsTable();
        // The capture opens after the definition is loaded and around the spawn, where the errors
        // are expected; Make is not used, since it would also create physics.
        LogCapture log(LOG_MASK_PROBLEMS);
        auto* w = static_cast<WalkerBoss*>(container->SpawnEntity(name.c_str(), nullptr));
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.error)) << c.keys;
        EXPECT_EQ(w->m_thresholdCount, c.thresholds) << c.keys;
    }
}

} // namespace
} // namespace zel::ai::test
