// The disrupter's plasma ball: its life from speed and range, the hit on an enemy and on a
// friend, the pass through a static energy wall, the return from a raised shield and the
// flight sound of a ball that flies and of one removed on its first frame.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "game/entities/EntityEffects.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/ProjectileSeams.h"
#include "game/weapons/DisrupterProjectile.h"
#include "kernel/Log.h"
#include "sound/SoundSystem.h"
#include "weapons/WeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

int g_ballDefs = 0;

constexpr int BALL_LAUNCHER_GROUP = 4;
constexpr int BALL_PLAYER_GROUP = 3;

// Counts as a static energy wall by its class (the level library's wall is found so).
class WallStandIn : public Target {
public:
    WallStandIn() { SetClassDesc(&GetGameClassDesc(GameClass::StaticShield)); }
};

// A raised shield that sends every ball straight back along +z at half damage.
class ShieldStandIn : public Target, public IReflectingShield {
public:
    bool IsRaised() const override { return true; }
    Vec3 GetReflectDir(const Vec3&) override { return Vec3(0.0f, 0.0f, 1.0f); }
    float GetReturnDamageScale() const override { return 0.5f; }
};

// Records the free-standing effects the impacts ask for.
struct ImpactProbe : IEntityEffects {
    std::vector<std::string> spawned;
    bool LoadEffect(const char*) override { return true; }
    void SpawnEffect(const char* name, const Matrix4&) override { spawned.push_back(name ? name : ""); }
    bool Played() const { return std::count(spawned.begin(), spawned.end(), "probe_plasma_impact") > 0; }
};

class DisrupterProjectileTest : public WeaponsTest {
protected:
    void SetUp() override
    {
        WeaponsTest::SetUp();
        relationships->Set(BALL_LAUNCHER_GROUP, BALL_PLAYER_GROUP, RELATIONSHIP_HOSTILE);
        relationships->Set(BALL_PLAYER_GROUP, BALL_LAUNCHER_GROUP, RELATIONSHIP_HOSTILE);
        // Every surface answers a "plasma" impact with a particle effect of its own name,
        // which the probe records: that tells the impact was played.
        SetEntityEffects(&probe);
        ASSERT_TRUE(ScriptServer::Get()->RunString(
            "ProbeMaterials = { Default = { plasma = { particle_effect = 'probe_plasma_impact' } } }", "materials"));
        ASSERT_NE(GameMaterialManager::Create(), nullptr);
        ScriptDict globals, materials;
        ScriptServer::Get()->GetGlobals(globals);
        ASSERT_TRUE(globals.GetDict("ProbeMaterials", materials));
        ASSERT_TRUE(GameMaterialManager::Get()->LoadTable(materials));
    }
    void TearDown() override
    {
        SetEntityEffects(nullptr);
        GameMaterialManager::Destroy();
        WeaponsTest::TearDown();
    }
    // A ball of the keys, fired by the launcher from the position along the direction.
    DisrupterProjectile* Ball(const std::string& keys, BaseEntity* launcher = nullptr,
                              const Vec3& at = Vec3(0.0f, 0.0f, 0.0f), const Vec3& dir = Vec3(0.0f, 0.0f, -1.0f))
    {
        const std::string name = "TestBall" + std::to_string(++g_ballDefs);
        EXPECT_TRUE(ScriptServer::Get()->RunString(
            ("Def." + name + " = { class = 'DisrupterProjectile', " + keys + " }").c_str(), "def"));
        EntityDefs::Get()->LoadDefsTable();
        BaseEntity* e = container->SpawnEntity(name.c_str(), nullptr);
        EXPECT_TRUE(IsGameClass(e, GameClass::DisrupterProjectile));
        if (!IsGameClass(e, GameClass::DisrupterProjectile))
            return nullptr;
        auto* ball = static_cast<DisrupterProjectile*>(e);
        if (launcher) {
            ball->SetProjectileOwner(launcher->GetId());
            ball->SetRelationshipGroup(launcher->m_relationshipGroup);
        }
        ball->SetPositionDirection(at, dir);
        return ball;
    }
    template <class T>
    T* Add(const Vec3& at, int group, bool dynamic = false, float h = 0.5f)
    {
        auto* t = new T();
        EXPECT_NE(container->AddEntity(t), ENTITY_ID_NONE);
        t->SetPosition(at);
        t->SetRelationshipGroup(group);
        last = Box(at, Vec3(h, h, h), dynamic, 0, t);
        targets.push_back(t);
        return t;
    }
    void Frames(int n, float dt = 1.0f / 60.0f)
    {
        for (int i = 0; i < n; ++i)
            Frame(dt);
    }
    static bool Alive(const EntityId& id)
    {
        BaseEntity* e = id.GetEntity();
        return e && !e->HasFlags(ENTITY_REMOVED);
    }
    PhysicsActor* last = nullptr;
    ImpactProbe probe;
};

TEST_F(DisrupterProjectileTest, SpeedIsClampedAndTheLifeIsTheRangeAtThatSpeed)
{
    struct Case {
        const char* keys;
        float speed;
        float life;
    };
    const Case cases[] = {
        {"", 80.0f, 1.25f},                    // the range 100 at the speed 80
        {"speed = 0", 1.0f, 100.0f},           // at least 1 m/s
        {"speed = 1000, range = 600", 300.0f, 2.0f},
        {"speed = 50, range = 10", 50.0f, 0.2f},
        {"speed = 0/0, range = 1/0", 80.0f, 1.25f}, // non-finite numbers are not taken
    };
    for (const Case& c : cases) {
        DisrupterProjectile* ball = Ball(c.keys);
        ASSERT_NE(ball, nullptr) << c.keys;
        EXPECT_FLOAT_EQ(ball->m_speed, c.speed) << c.keys;
        EXPECT_FLOAT_EQ(ball->m_ttl, c.life) << c.keys;
    }
    // It flies straight until its life is over, then it is gone.
    DisrupterProjectile* ball = Ball("speed = 60, range = 30", nullptr, Vec3(0.0f, 50.0f, 0.0f));
    const EntityId id = ball->GetId();
    Frames(29, 1.0f / 60.0f);
    ASSERT_TRUE(Alive(id));
    EXPECT_NEAR(ball->GetPosition().z, -29.0f, 1e-3f);
    EXPECT_NEAR(ball->GetPosition().x, 0.0f, 1e-4f);
    Frames(32, 1.0f / 60.0f);
    EXPECT_FALSE(Alive(id));
}

TEST_F(DisrupterProjectileTest, AMissingEffectJointLogsAndTheTrailSitsAtTheCentre)
{
    LogCapture log;
    DisrupterProjectile* ball = Ball("model = 'models/enemies/disrupter_ball', effect = 'particles/fx/plasma_glow.fx', "
                                     "effect_joint = 'nope'");
    ASSERT_NE(ball, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "joint 'nope' not found! effect will be in center!"));
    BaseEntity* fx = ball->m_effect.GetEntity();
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->GetParent(), ball);
    // Removed, the ball lets its trail go.
    ball->Remove();
    EXPECT_EQ(fx->GetParent(), nullptr);
    EXPECT_FALSE(ball->m_effect.GetEntity());
}

TEST_F(DisrupterProjectileTest, AHitPushesShowsPlasmaAndDamagesOnlyAnEnemy)
{
    struct Case {
        const char* who;
        int group;
        float damage; // what the hit entity takes
    };
    const Case cases[] = {
        {"an enemy of the launcher", BALL_PLAYER_GROUP, 15.0f},
        {"a friend of the launcher", BALL_LAUNCHER_GROUP, 0.0f},
    };
    float x = 0.0f;
    for (const Case& c : cases) {
        x += 10.0f; // each case in a lane of its own
        Target* launcher = Add<Target>(Vec3(x, 20.0f, 3.0f), BALL_LAUNCHER_GROUP);
        Target* hit = Add<Target>(Vec3(x, 20.0f, -5.0f), c.group, true);
        PhysicsActor* body = last;
        probe.spawned.clear();
        DisrupterProjectile* ball = Ball("damage = 15, mass = 2", launcher, Vec3(x, 20.0f, 0.0f));
        const EntityId id = ball->GetId();
        Frames(10);
        EXPECT_FALSE(Alive(id)) << c.who;
        EXPECT_FLOAT_EQ(hit->TotalDamage(), c.damage) << c.who;
        if (c.damage > 0.0f) {
            EXPECT_EQ(hit->lastAttacker, launcher) << c.who;
            EXPECT_EQ(hit->lastType, u32(DMG_PLASMA)) << c.who;
            EXPECT_NEAR(hit->directions.back().z, -1.0f, 1e-4f) << c.who;
        }
        // Pushed along the flight (80 m/s x 2 kg), and no impact report to the entity.
        EXPECT_LT(body->GetLinearVelocity().z, -0.01f) << c.who;
        EXPECT_TRUE(hit->impulses.empty()) << c.who;
        EXPECT_TRUE(probe.Played()) << c.who;
    }
}

TEST_F(DisrupterProjectileTest, AStaticWallIsPushedShownAndDamagedAndFlownThrough)
{
    Target* launcher = Add<Target>(Vec3(0.0f, 0.0f, 3.0f), BALL_LAUNCHER_GROUP);
    WallStandIn* wall = Add<WallStandIn>(Vec3(0.0f, 0.0f, -5.0f), BALL_PLAYER_GROUP);
    ASSERT_TRUE(IsGameClass(wall, GameClass::StaticShield));
    Target* behind = Add<Target>(Vec3(0.0f, 0.0f, -15.0f), BALL_PLAYER_GROUP);
    DisrupterProjectile* ball = Ball("damage = 15", launcher);
    const EntityId id = ball->GetId();
    Frames(5);
    EXPECT_FLOAT_EQ(wall->TotalDamage(), 15.0f);
    EXPECT_TRUE(probe.Played());
    ASSERT_TRUE(Alive(id));
    EXPECT_LT(ball->GetPosition().z, -5.5f);
    Frames(10);
    EXPECT_FALSE(Alive(id));
    EXPECT_FLOAT_EQ(behind->TotalDamage(), 15.0f);
}

TEST_F(DisrupterProjectileTest, AShieldSendsItBackUnderItsHolderSoTheLauncherCanBeHit)
{
    struct Case {
        const char* onTheWayBack;
        int group;
        float damage;
    };
    const Case cases[] = {
        {"the launcher", BALL_LAUNCHER_GROUP, 7.5f},      // damage x the return scale 0.5
        {"a friend of the holder", BALL_PLAYER_GROUP, 0.0f}, // spared
    };
    float x = 0.0f;
    for (const Case& c : cases) {
        x += 10.0f; // each case in a lane of its own
        Target* launcher = Add<Target>(Vec3(x, 0.0f, 3.0f), BALL_LAUNCHER_GROUP);
        Target* back = launcher;
        if (c.group != BALL_LAUNCHER_GROUP)
            back = Add<Target>(Vec3(x, 0.0f, 1.5f), c.group, false, 0.3f);
        Target* holder = Add<Target>(Vec3(x, 0.0f, -12.0f), BALL_PLAYER_GROUP);
        ShieldStandIn* shield = Add<ShieldStandIn>(Vec3(x, 0.0f, -5.0f), BALL_PLAYER_GROUP);
        holder->AddChild(shield);
        DisrupterProjectile* ball = Ball("damage = 15", launcher, Vec3(x, 0.0f, 0.0f));
        const EntityId id = ball->GetId();
        Frames(4);
        ASSERT_TRUE(Alive(id)) << c.onTheWayBack;
        EXPECT_FLOAT_EQ(shield->TotalDamage(), 15.0f) << c.onTheWayBack;
        EXPECT_EQ(ball->m_owner.GetEntity(), holder) << c.onTheWayBack;
        EXPECT_EQ(ball->m_relationshipGroup, BALL_PLAYER_GROUP) << c.onTheWayBack;
        EXPECT_FLOAT_EQ(ball->m_damageVal, 7.5f) << c.onTheWayBack;
        EXPECT_GT(ball->GetDirection().z, 0.99f) << c.onTheWayBack;
        Frames(10);
        EXPECT_FALSE(Alive(id)) << c.onTheWayBack;
        EXPECT_FLOAT_EQ(back->TotalDamage(), c.damage) << c.onTheWayBack;
    }
}

TEST_F(DisrupterProjectileTest, TheFlightSoundLoopsWhileItFliesAndARemovedBallStartsNone)
{
    SoundSystem* sound = SoundSystem::Create();
    ASSERT_NE(sound, nullptr);
    ASSERT_TRUE(sound->Init());
    sound->SetListener(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, -1.0f),
                       Vec3(0.0f, 1.0f, 0.0f));
    DisrupterProjectile* flying = Ball("sound = 'disrupter_ball'", nullptr, Vec3(0.0f, 5.0f, 0.0f));
    // The other meets a wall within its first step.
    Add<Target>(Vec3(0.0f, 0.0f, -1.0f), BALL_PLAYER_GROUP);
    DisrupterProjectile* stopped = Ball("sound = 'disrupter_ball'");
    EntityContainer::s_frameTime = 1.0f / 60.0f;
    flying->Update();
    stopped->Update();
    EXPECT_TRUE(flying->m_flightSound.IsPlaying());
    EXPECT_TRUE(stopped->HasFlags(ENTITY_REMOVED));
    EXPECT_FALSE(stopped->m_flightSound.IsValid());
    flying->Remove();
    EXPECT_FALSE(flying->m_flightSound.IsValid());
    SoundSystem::Destroy();
}

} // namespace
} // namespace zel::ai::test
