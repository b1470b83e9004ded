// The projectile guns: the launcher's tubes and its salvo's targets, its wider cone, the
// laser's lock, the plasma bunch's speed and life, the razor disk's sway on either side,
// the guided missile special on someone else's vehicle and the mine placer's errors.
#include <cmath>
#include <string>
#include <vector>

#include "game/weapons/ProjectileGuns.h"
#include "game/weapons/ProximityMine.h"
#include "game/weapons/Shell.h"
#include "kernel/Log.h"
#include "weapons/WeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

// Tests the guns that spawn shells or mines as entities of their own. Mount writes a definition,
// spawns the gun and hangs it on one shooter of group 3; the test then fires and collects the
// spawned entities with All to check their place, target, speed and owner. Enemy supplies targets
// with a physics body that the searches can find. Because removed entities can stay in the
// container for a while, tests remove each shell before they count the next. This counter runs on
// across tests, as definitions stay loaded and need distinct names.
int g_projectileDefs = 0;

// The local participant as the guided missile launcher sees it.
class MissileHooks : public IGameHooks {
public:
    bool IsServer() const override { return true; }
    bool HasLocalPlayer() override { return true; }
    // Null until a test sets it; the guided missile test switches it between a stranger's vehicle
    // and the shooter.
    BaseEntity* GetLocalPlayerVehicle() override { return local; }
    bool LaunchGuidedMissile(const char* def) override
    {
        // Stored as a std::string, so the record does not depend on how long the caller's text
        // lives.
        launched.push_back(def);
        return true;
    }
    BaseEntity* GetLocalGuidedMissile() override { return nullptr; }
    BaseEntity* local = nullptr;
    std::vector<std::string> launched;
};

// Fixture that keeps one shooter for all the guns of a test, and optionally a physics body for it
// that supplies a velocity.
class ProjectileGunsTest : public WeaponsTest {
protected:
    static void SetUpTestSuite()
    {
        WeaponsTest::SetUpTestSuite();
        // Loaded once for the suite. TestGunRocket serves as ammo, and also as a definition of the
        // wrong class for the mine placer.
        ASSERT_TRUE(ScriptServer::Get()->RunString(R"(
Def.TestGunRocket = { class = "Rocket", damaging = true, impact_type = "bullet", fly_over_ground = false }
Def.TestGunPlasma = { class = "PlasmaBunch", damaging = true, impact_type = "bullet" }
Def.TestGunDisk = { class = "RazorBladeDisk", damaging = true, impact_type = "bullet", amplitude = 2 }
)",
                                                   "defs"));
        EntityDefs::Get()->LoadDefsTable();
    }
    void SetUp() override
    {
        WeaponsTest::SetUp();
        relationships->Set(3, 1, RELATIONSHIP_HOSTILE);
        relationships->Set(1, 3, RELATIONSHIP_HOSTILE);
    }
    void TearDown() override
    {
        // The hooks object is a local of its test, so the global pointer is reset before the base
        // teardown runs.
        SetGameHooks(nullptr);
        // The plasma test links shooter and body by hand in both directions. Both links are cut
        // before the base teardown, so neither side is left pointing at the other while they are
        // destroyed.
        if (shooter && shooterBody) {
            shooter->m_actor = nullptr;
            shooterBody->owner = nullptr;
        }
        WeaponsTest::TearDown();
    }
    // A gun of the definition on a shooter (group 3) at the origin looking along -z.
    template <typename T>
    T* Mount(const std::string& keys, const char* cls, const char* model)
    {
        const std::string name = "TestProjectile" + std::to_string(++g_projectileDefs);
        EXPECT_TRUE(ScriptServer::Get()->RunString(
            ("Def." + name + " = { class = '" + cls + "', model = '" + model + "', " + keys + " }").c_str(), "def"));
        EntityDefs::Get()->LoadDefsTable();
        // A shooter that exists already is reused. A test can thus prepare one with a body
        // beforehand, or mount several guns on the same owner.
        if (!shooter)
            shooter = AddTarget(Vec3(0.0f, 0.0f, 3.0f), 0.5f, true, 3);
        auto* g = static_cast<T*>(container->SpawnEntity(name.c_str(), nullptr));
        EXPECT_NE(g, nullptr);
        if (!g)
            return nullptr;
        shooter->AddChild(g);
        g->m_owner = shooter->GetId();
        g->SetRelationshipGroup(3);
        return g;
    }
    // A target whose box is in a collision group the guns' searches see (4).
    Target* Enemy(const Vec3& at, int relationship = 1)
    {
        auto* t = new Target();
        EXPECT_NE(container->AddEntity(t), ENTITY_ID_NONE);
        t->SetPosition(at);
        t->SetRelationshipGroup(relationship);
        // The owner argument ties the box to the target, so a search that finds the box can get to
        // the entity.
        PhysicsActor* body = Box(at, Vec3(0.5f, 0.5f, 0.5f), true, 4, t);
        EXPECT_NE(body, nullptr);
        // The target owns its body (rockets home only on entities with one).
        Forget(body);
        t->m_actor = body;
        targets.push_back(t);
        return t;
    }
    // The live entities of the class, oldest first.
    template <typename T>
    std::vector<T*> All()
    {
        std::vector<T*> out;
        EntityInnerContainer& table = container->GetMainTable();
        // The table is a linked list over indices; a negative index ends it.
        for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
            BaseEntity* e = table.GetNode(i).object;
            // Entities flagged as removed may still be in the table, so they are skipped here. The
            // salvo test relies on the order of this walk to match shells with tubes.
            if (e && e->IsA(&T::s_classDesc) && !e->HasFlags(ENTITY_REMOVED))
                out.push_back(static_cast<T*>(e));
        }
        return out;
    }
    Target* shooter = nullptr;
    PhysicsActor* shooterBody = nullptr;
};

TEST_F(ProjectileGunsTest, LauncherFiresItsTubesInTurnAndSalvoesAtItsEnemies)
{
    auto* g = Mount<RocketLauncher>("ammo = 'TestGunRocket', shell_speed = 20, shot_dispersion = 2, "
                                    "have_special_fire = true, special_rocket_count = 4, special_lock_distance = 20, "
                                    "special_lock_radius = 15",
                                    "RocketLauncher", "models/weapons/rocket_launcher");
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->m_tubeCount, 3);
    // The configured 2 degrees are replaced by 10 degrees, which is 0.174533 rad.
    EXPECT_NEAR(g->m_shotDispersion, 0.174533f, 1e-6f) << "a 2 degree launcher searches 10 degrees";
    // The joint is read anew at each call, so the result is the tube's present place in the world.
    auto tube = [&](int k) { return g->GetBoneMatrix(g->m_fireJoints[k]).GetTranslation(); };
    // Three tubes, so the fourth shot is back at the first.
    const int expected[] = {0, 1, 2, 0};
    for (int k : expected) {
        g->Fire();
        std::vector<Rocket*> rockets = All<Rocket>();
        ASSERT_FALSE(rockets.empty());
        EXPECT_LT((rockets.back()->GetPosition() - tube(k)).Length(), 1e-4f) << "tube " << k + 1;
        EXPECT_EQ(rockets.back()->m_updateStamp, EntityContainer::s_updateStamp) << "flies from the next frame";
        // Removed at once, so that none of these rockets is counted in the salvo below.
        rockets.back()->Remove();
    }

    // The salvo: no vehicles among two enemies ahead, so enemies 1, 2, 1, 2.
    Target* a = Enemy(Vec3(-3.0f, 0.0f, -17.0f));
    Target* b = Enemy(Vec3(3.0f, 0.0f, -17.0f));
    Enemy(Vec3(0.0f, 0.0f, -14.0f), 3); // a friend is never locked
    ASSERT_TRUE(g->SetSpecialTrigger(true));
    // The bound of five calls makes a special that does not end fail the check below instead of
    // looping forever.
    for (int i = 0; i < 5 && g->m_specialActive; ++i)
        g->SpecialFire(1.0f / 60.0f);
    EXPECT_FALSE(g->m_specialActive);
    std::vector<Rocket*> salvo = All<Rocket>();
    ASSERT_EQ(salvo.size(), 4u);
    // Both enemies are equally far from the centre line, so either may come first. What is fixed
    // is that the targets alternate.
    BaseEntity* first = salvo[0]->m_target.GetEntity();
    ASSERT_TRUE(first == a || first == b);
    BaseEntity* second = first == a ? b : a;
    const BaseEntity* want[] = {first, second, first, second};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(salvo[size_t(i)]->m_target.GetEntity(), want[i]);
        // The salvo starts from the first tube again. The four single shots ended on tube 0, so
        // simply carrying on would have begun with tube 1.
        EXPECT_LT((salvo[size_t(i)]->GetPosition() - tube(expected[i])).Length(), 1e-4f);
    }
}

TEST_F(ProjectileGunsTest, NormalRocketsHomeOnTheNearestHostileInTheCone)
{
    auto* g = Mount<RocketLauncher>("ammo = 'TestGunRocket', shell_speed = 20, firing_range = 100",
                                    "RocketLauncher", "models/weapons/rocket_launcher");
    ASSERT_NE(g, nullptr);
    // Rocket launchers take only wheeled targets: none here.
    Enemy(Vec3(0.0f, 0.0f, -30.0f));
    // The last argument restricts the search to wheeled targets, so the enemy straight ahead is
    // passed over.
    EXPECT_EQ(ConeTargetSearch(g, g->m_shotDispersion, true, true), nullptr);
    Target* near = Enemy(Vec3(0.5f, 0.0f, -20.0f));
    Enemy(Vec3(30.0f, 0.0f, -20.0f)); // outside the cone
    // The enemy at 30 units is still there and dead ahead, yet the one at about 20 units and
    // slightly to the side wins: distance decides, not the angle.
    EXPECT_EQ(ConeTargetSearch(g, g->m_shotDispersion, true, false), near);
}

TEST_F(ProjectileGunsTest, LaserDropsATargetBehindOrOutOfRangeAndLocksAnother)
{
    auto* g = Mount<Laser>("firing_range = 100, shot_dispersion = 0, have_special_fire = true, "
                           "special_duration = 1, special_ammo = 'TestGunRocket', color = '10 20 30 40'",
                           "Laser", "models/weapons/laser");
    ASSERT_NE(g, nullptr);
    // The bytes are alpha, red, green, blue: 40 is 0x28, 10 is 0x0A, 20 is 0x14 and 30 is 0x1E.
    EXPECT_EQ(g->m_beamColor, 0x280A141Eu) << "a fourth number is the alpha";
    Target* ahead = Enemy(Vec3(0.0f, 0.0f, -20.0f), 1);
    struct Case {
        const char* what;
        Vec3 at;
    };
    // The range is 100, so a lock holds up to 105 units; 110 lies beyond that.
    const Case cases[] = {{"behind the gun", Vec3(0.0f, 0.0f, 30.0f)}, {"past 1.05 x range", Vec3(0.0f, 0.0f, -110.0f)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Target* old = Enemy(c.at);
        // The special and the old target are set directly, so LockTarget is tested alone, without
        // the gun firing.
        g->m_specialActive = true;
        g->m_target = old->GetId();
        g->LockTarget();
        EXPECT_EQ(g->m_target.GetEntity(), ahead) << "the search runs again";
    }
    g->m_target = ahead->GetId();
    // The target ahead is one the search itself has just chosen, so it can only be dropped because
    // the special is off.
    g->m_specialActive = false;
    g->LockTarget();
    EXPECT_FALSE(g->m_target.IsValid()) << "no special, no target";
}

TEST_F(ProjectileGunsTest, PlasmaBunchTakesTheGunsSpeedAndLivesTheRange)
{
    // Made before Mount, which then reuses it instead of adding its own.
    shooter = AddTarget(Vec3(0.0f, 0.0f, 3.0f), 0.5f, true, 3);
    // The body floats 10 units above the shooter, out of the line of fire. It is there for its
    // velocity alone.
    shooterBody = Box(Vec3(0.0f, 10.0f, 3.0f), Vec3(0.5f, 0.5f, 0.5f), true, 7, shooter);
    ASSERT_NE(shooterBody, nullptr);
    shooter->m_actor = shooterBody;
    shooterBody->SetLinearVelocity(Vec3(0.0f, 0.0f, -20.0f));
    auto* g = Mount<PlasmaGun>("ammo = 'TestGunPlasma', shell_speed = 100, shot_dispersion = 0, firing_range = 60",
                               "PlasmaGun", "models/weapons/plasma_gun");
    ASSERT_NE(g, nullptr);
    g->Fire();
    std::vector<PlasmaBunch*> bunches = All<PlasmaBunch>();
    ASSERT_EQ(bunches.size(), 1u);
    // The gun's own speed along the shot is added: 100 + 20 = 120.
    EXPECT_NEAR(bunches[0]->m_speed, 120.0f, 1e-3f);
    // The life is the range over the real speed, 60 / 120 = 0.5 s, so a faster bunch still ends at
    // the same distance.
    EXPECT_NEAR(bunches[0]->m_flightTime, 60.0f / 120.0f, 1e-5f);
    EXPECT_EQ(bunches[0]->GetOwner(), shooter);

    // Fired backwards faster than its shells: nothing leaves.
    shooterBody->SetLinearVelocity(Vec3(0.0f, 0.0f, 200.0f));
    // The first bunch has to go, or the empty check below would find it.
    bunches[0]->Remove();
    g->Fire();
    EXPECT_TRUE(All<PlasmaBunch>().empty());
}

TEST_F(ProjectileGunsTest, RightSideRazorBladeSwaysHalfAPeriodLater)
{
    float phases[2] = {0.0f, 0.0f};
    for (int right = 0; right < 2; ++right) {
        auto* g = Mount<RazorBlade>(std::string("ammo = 'TestGunDisk', right_side_gun = ") + (right ? "true" : "false"),
                                    "RazorBlade", "models/weapons/razor_blade");
        ASSERT_NE(g, nullptr);
        g->Fire();
        std::vector<RazorBladeDisk*> disks = All<RazorBladeDisk>();
        ASSERT_EQ(disks.size(), 1u);
        phases[right] = disks[0]->m_phase;
        EXPECT_EQ(disks[0]->GetOwner(), shooter);
        disks[0]->Remove();
        // Purged so that the next round finds its own disk alone and can read it at index 0.
        container->PurgeRemoved();
    }
    // Half a period is pi in phase, so disks from the two sides sway in opposite directions.
    EXPECT_NEAR(phases[1] - phases[0], 3.14159265f, 1e-5f);
}

TEST_F(ProjectileGunsTest, GuidedMissileSpecialOfSomeoneElsesVehicleEndsAtOnce)
{
    MissileHooks hooks;
    SetGameHooks(&hooks);
    auto* g = Mount<GuidedMissileLauncher>("ammo = 'TestGunRocket', have_special_fire = true, "
                                           "special_ammo = 'TestGunRocket'",
                                           "GuidedMissileLauncher", "models/weapons/guided_missile_launcher");
    ASSERT_NE(g, nullptr);
    hooks.local = AddTarget(Vec3(40.0f, 0.0f, 0.0f));
    ASSERT_TRUE(g->SetSpecialTrigger(true));
    // The trigger only marks the launch as due; the decision whose vehicle it is falls in
    // SpecialFire.
    EXPECT_TRUE(g->m_launchDue);
    EXPECT_FALSE(g->SpecialFire(1.0f / 60.0f));
    EXPECT_FALSE(g->m_specialActive);
    EXPECT_TRUE(hooks.launched.empty());

    // The local player's own launcher hands the missile over.
    hooks.local = shooter;
    // The recharge is zeroed so that the second start is accepted without waiting.
    g->m_specialRechargeLeft = 0.0f;
    ASSERT_TRUE(g->SetSpecialTrigger(true));
    g->SpecialFire(1.0f / 60.0f);
    ASSERT_EQ(hooks.launched.size(), 1u);
    EXPECT_EQ(hooks.launched[0], "TestGunRocket");
}

TEST_F(ProjectileGunsTest, MinePlacerReportsWhatItCannotLay)
{
    auto* none = Mount<MinePlacer>("", "MinePlacer", "models/weapons/mine_placer");
    // The name belongs to a real definition, but of a rocket, so the failure is about the class
    // and not about a missing entry.
    auto* bad = Mount<MinePlacer>("mine_def = 'TestGunRocket'", "MinePlacer", "models/weapons/mine_placer");
    ASSERT_TRUE(none && bad);
    EXPECT_EQ(none->m_firingRange, 0.0f);
    container->SetEntityName(none->GetId(), "placer");
    LogCapture log;
    // Both guns fire into the same captured log; the two messages differ, so each can be told
    // apart.
    none->Fire();
    bad->Fire();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't find 'mine_def' for"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't spawn Mine 'TestGunRocket'"));
    EXPECT_TRUE(All<Rocket>().empty()) << "a definition of another class is removed";
}

} // namespace
} // namespace zel::ai::test
