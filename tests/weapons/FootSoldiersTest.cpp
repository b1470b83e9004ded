// The foot soldiers with their generated model and shipped definitions: the AI states,
// walking a path by root motion, the blows that kill them and the push of the ragdoll,
// the machine gunner's bullets and the rocketeer's ammunition.
#include <cfloat>
#include <cmath>

#include "engine/Sequence.h"
#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "game/entities/WalkPath.h"
#include "game/weapons/BlastWave.h"
#include "game/weapons/FootSoldiers.h"
#include "game/weapons/Shell.h"
#include "game/weapons/Tracer.h"
#include "kernel/Log.h"
#include "weapons/WeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

// A level path as the soldiers see it: the path class's own descriptor.
class SoldierTestPath : public BaseEntity, public IWalkPath {
public:
    // The descriptor makes class checks see a PathObject, although the C++ type exists only in
    // this test.
    SoldierTestPath() { SetClassDesc(&GetGameClassDesc(GameClass::PathObject)); }
    int GetNumPoints() const override { return int(points.size()); }
    Vec3 GetPointPos(int i) const override
    {
        // An index outside the list yields the origin instead of reading past the vector.
        return i >= 0 && i < int(points.size()) ? points[size_t(i)] : Vec3(0.0f, 0.0f, 0.0f);
    }
    std::vector<Vec3> points;
};

// Numbers the generated definitions. It is not reset between tests, so a name is not reused within
// one run of the program.
int g_soldierDefs = 0;

// The mission's callbacks with their arguments.
class SoldierMission : public IGameHooks {
public:
    // Records the callbacks by name. OnUpdate is left out so that a test can compare the whole
    // list with the calls it expects. The object and attacker are taken only from calls with two
    // arguments, and a later such call overwrites them.
    bool CallMission(const char* name, const MissionArg* args, int count, bool*) override
    {
        if (std::string(name) == "OnUpdate")
            return true;
        calls.push_back(name);
        if (count == 2) {
            object = args[0].object;
            attacker = args[1].i;
        }
        return true;
    }
    std::vector<std::string> calls;
    zelUnk* object = nullptr;
    int attacker = 0;
};

// Soldiers belong to group 2 and their enemies to group 1, and the tests rely on those numbers
// throughout. Soldier spawns a shipped definition, while Def writes a new one for tests that need
// special keys. Path and Named register entities under a name, because the soldier's orders look
// up paths and targets by name.
class FootSoldiersTest : public WeaponsTest {
protected:
    // The tracer and fade-out lists are static and outlive a test, so they are emptied before it
    // as well as after. Hostility is set in both directions because a relationship is stored per
    // ordered pair of groups.
    void SetUp() override
    {
        WeaponsTest::SetUp();
        Tracer::ClearList();
        AutoFadeRemoveList::Clear();
        relationships->Set(2, 1, RELATIONSHIP_HOSTILE);
        relationships->Set(1, 2, RELATIONSHIP_HOSTILE);
        relationships->Set(2, 2, RELATIONSHIP_FRIENDLY);
    }
    // Empties the static lists before the base class tears down, so that no entry outlives the
    // entities of this test.
    void TearDown() override
    {
        AutoFadeRemoveList::Clear();
        Tracer::ClearList();
        WeaponsTest::TearDown();
    }
    // Spawns a soldier with its physics body and puts it in group 2. The cast is unchecked, so the
    // class test right after it catches a definition of another class. Returns null when the spawn
    // fails, so callers must assert before using the result.
    HumanEntity* Soldier(const char* def = "Soldier_Gunner", const Vec3& at = Vec3(0.0f, 0.0f, 0.0f))
    {
        auto* h = static_cast<HumanEntity*>(Spawn(def, at));
        EXPECT_NE(h, nullptr);
        if (h) {
            EXPECT_TRUE(h->IsA(&HumanEntity::s_classDesc));
            EXPECT_TRUE(h->CreatePhysics());
            h->SetRelationshipGroup(2); // as the level places them
        }
        return h;
    }
    // A definition of the class with the keys.
    std::string Def(const char* cls, const std::string& keys)
    {
        const std::string name = "TestSoldier" + std::to_string(++g_soldierDefs);
        EXPECT_TRUE(ScriptServer::Get()->RunString(("Def." + name + " = { class = '" + cls +
                                                    "', model = 'models/enemies/soldier', "
                                                    "damageable = true, health = 10, " + keys + " }")
                                                       .c_str(),
                                                   "def"));
        // The script text only fills the Def table; it has to be loaded again before the new name
        // can be spawned.
        EntityDefs::Get()->LoadDefsTable();
        return name;
    }
    // The entity must be added before it is named, since the name is attached to the id that
    // adding gives it.
    SoldierTestPath* Path(const char* name, std::vector<Vec3> points)
    {
        auto* p = new SoldierTestPath();
        p->points = std::move(points);
        EXPECT_NE(container->AddEntity(p), ENTITY_ID_NONE);
        container->SetEntityName(p->GetId(), name);
        return p;
    }
    // The target's body becomes its own actor (as a rocket's homing asks); the target
    // releases it.
    PhysicsActor* BodyOf(Target* t)
    {
        for (PhysicsActor* a : wrappers)
            if (a->owner == t)
                t->m_actor = a;
        // The target now releases this actor, so the fixture has to drop its own claim or the
        // actor would be released twice.
        Forget(t->m_actor);
        return t->m_actor;
    }
    // The body is static and the default group 1 is hostile to the soldiers, so the result is a
    // valid enemy unless a test passes another group.
    Target* Named(const char* name, const Vec3& at, int group = 1)
    {
        Target* t = AddTarget(at, 0.5f, false, group);
        container->SetEntityName(t->GetId(), name);
        return t;
    }
};

// Runs one soldier through a list of orders and checks state, activity, log and target after each.
// The rows are not independent: each starts from the state the row before it left, so inserting or
// moving a row changes what the later ones test.
TEST_F(FootSoldiersTest, ScriptsActionsAndTheAttackStepDriveTheStateTable)
{
    HumanEntity* h = Soldier();
    ASSERT_NE(h, nullptr);
    container->SetEntityName(h->GetId(), "sold");
    Path("patrol", {Vec3(0.0f, 0.5f, -30.0f)});
    Named("enemy", Vec3(0.0f, 0.0f, -20.0f));
    struct Step {
        const char* op;
        const char* arg;
        i32 state;
        i32 activity;
        const char* error; // a logged error, or null
    };
    // Activity follows state: inactive pairs with 0, idle with 1, goal with 9, path with 10 and
    // attack with 15. A failed lookup differs by order: the unknown path is logged and the current
    // path is kept, while the unknown target is logged and drops the soldier to idle. Die is
    // final, so the rows after it leave the soldier inactive.
    const Step steps[] = {
        {"EnableAI", "", HUMAN_IDLE, 1, nullptr},
        {"DisableAI", "", HUMAN_INACTIVE, 0, nullptr},
        {"SetPath", "patrol", HUMAN_PATH, 10, nullptr},
        {"SetPath", "nowhere", HUMAN_PATH, 10, "'sold' cant find path 'nowhere'"},
        {"SetPath", "", HUMAN_IDLE, 1, nullptr},
        {"SetPath", "", HUMAN_IDLE, 1, nullptr},
        {"GoToPos", "", HUMAN_GOAL, 9, nullptr},
        {"Attack", "enemy", HUMAN_ATTACK, 15, nullptr},
        {"Attack", "ghost", HUMAN_IDLE, 1, "'sold': Unknown target 'ghost'"},
        {"Attack", "enemy", HUMAN_ATTACK, 15, nullptr},
        {"Attack", "", HUMAN_IDLE, 1, nullptr},
        {"Die", "", HUMAN_INACTIVE, 0, nullptr},
        {"EnableAI", "", HUMAN_INACTIVE, 0, nullptr},
        {"Attack", "enemy", HUMAN_INACTIVE, 0, nullptr},
        {"SetPath", "patrol", HUMAN_INACTIVE, 0, nullptr},
    };
    for (const Step& s : steps) {
        // A fresh capture for each row keeps an error logged by one order from satisfying or
        // failing the check of the next.
        LogCapture log(LOG_MASK_PROBLEMS);
        const std::string op = s.op;
        ActionCall call;
        call.params.SetString(s.arg);
        // GoToPos is a plain call, not an action, and is reached through the last else. A new
        // order in the table needs its own branch here or it would run as GoToPos.
        if (op == "EnableAI")
            h->ActionEnableAI(&call);
        else if (op == "DisableAI")
            h->ActionDisableAI(&call);
        else if (op == "SetPath")
            h->ActionSetPath(&call);
        else if (op == "Attack")
            h->ActionAttack(&call);
        else if (op == "Die")
            h->ActionDie(&call);
        else
            h->GoToPos(Vec3(5.0f, 0.0f, 5.0f));
        EXPECT_EQ(h->m_state, s.state) << s.op << " " << s.arg;
        EXPECT_EQ(h->m_currentActivity, s.activity) << s.op << " " << s.arg;
        if (s.error)
            EXPECT_TRUE(log.Contains(LOG_ERROR, s.error)) << s.op << " " << s.arg;
        else
            EXPECT_FALSE(log.Contains(LOG_ERROR, "")) << s.op << " " << s.arg;
        // An accepted target must be stored, and a refused or dropped one must be cleared, so that
        // no old target stays behind in idle.
        if (op == "Attack" && s.state == HUMAN_ATTACK)
            EXPECT_EQ(h->m_target.GetEntity(), container->FindEntityByName("enemy"));
        if (op == "Attack" && s.state == HUMAN_IDLE)
            EXPECT_EQ(h->m_target.GetEntity(), nullptr);
    }
    EXPECT_TRUE(h->HasFlags(ENTITY_DEAD));
    EXPECT_EQ(h->m_health, 0.0f);
    // A dead soldier only keeps the goal.
    h->GoToPos(Vec3(7.0f, 0.0f, 1.0f));
    EXPECT_EQ(h->m_goal, Vec3(7.0f, 0.0f, 1.0f));
    EXPECT_EQ(h->m_state, HUMAN_INACTIVE);

    // A target straight overhead gives no heading: the soldier keeps its own.
    HumanEntity* looking = Soldier("Soldier_Gunner", Vec3(20.0f, 0.0f, 0.0f));
    Named("above", Vec3(20.0f, 30.0f, 0.0f));
    looking->Attack("above");
    // The target differs from the soldier only in height, so the horizontal direction to it has
    // zero length and cannot be normalised. A NaN heading would also fail the comparison below.
    const Vec3 before = looking->GetDirection();
    Tick(looking, 1.0f / 30.0f);
    EXPECT_NEAR(looking->GetDirection().Dot(before), 1.0f, 1e-4f);

    // An unarmed soldier ignores Attack.
    auto* plain = static_cast<HumanEntity*>(Spawn(Def("HumanEntity", "").c_str()));
    ASSERT_NE(plain, nullptr);
    // Enabling the AI first puts the soldier in idle, so the check below shows that Attack changed
    // nothing.
    plain->EnableAi(true);
    plain->Attack("enemy");
    EXPECT_EQ(plain->m_state, HUMAN_IDLE);
    EXPECT_EQ(plain->m_target.GetEntity(), nullptr);
}

TEST_F(FootSoldiersTest, APathIsRunByRootMotionAndPointsWithinOneAreSkipped)
{
    HumanEntity* h = Soldier();
    ASSERT_NE(h, nullptr);
    // The first point lies within 1 of the soldier once lowered by 0.5: skipped at once.
    Path("run", {Vec3(0.3f, 0.5f, 0.2f), Vec3(20.0f, 0.5f, 0.0f)});
    // The first point becomes (0.3, 0, 0.2) once lowered, about 0.36 away, so a single update
    // moves the index from 0 to 1.
    h->SetPathByName("run");
    Tick(h, 1.0f / 30.0f);
    EXPECT_EQ(h->m_pathPoint, 1u);
    for (int i = 0; i < 30; ++i)
        Tick(h, 1.0f / 30.0f);
    const Vec3 p = h->GetPosition();
    // 31 updates of 1/30 s at 5 m a second make about 5.2 m; the bounds of 4 and 6.5 leave room
    // for the start and the turn.
    EXPECT_GT(p.x, 4.0f) << "RUN carries it 5 m a second towards the point";
    EXPECT_LT(p.x, 6.5f);
    EXPECT_NEAR(p.z, 0.0f, 0.2f);
    EXPECT_NEAR(p.y, 0.0f, 1e-3f);
    EXPECT_GT(h->GetDirection().x, 0.99f) << "it faces the point";
    EXPECT_EQ(h->m_state, HUMAN_PATH);

    // A path whose points all lie within 1 ends in the first update.
    Path("short", {Vec3(p.x + 0.2f, 0.5f, p.z), Vec3(p.x, 0.8f, p.z + 0.3f)});
    // Lowered by 0.5, the points lie 0.2 and about 0.42 away. Both are skipped in the same update,
    // which leaves the index at 2, the number of points, and the soldier idle.
    h->SetPathByName("short");
    Tick(h, 1.0f / 30.0f);
    EXPECT_EQ(h->m_state, HUMAN_IDLE);
    EXPECT_EQ(h->m_pathPoint, 2u);
    EXPECT_EQ(h->m_currentActivity, 1);

    // The goal is walked to and reached.
    h->GoToPos(p + Vec3(0.0f, 0.0f, -3.0f));
    // The loop stops as soon as the state changes; 90 updates, or 3 s, is the cap in case the goal
    // is never reached.
    for (int i = 0; i < 90 && h->m_state == HUMAN_GOAL; ++i)
        Tick(h, 1.0f / 30.0f);
    EXPECT_EQ(h->m_state, HUMAN_IDLE);
    EXPECT_LT((h->GetPosition() - (p + Vec3(0.0f, 0.0f, -3.0f))).Length(), 1.0f);
}

TEST_F(FootSoldiersTest, TheDeathBlowPushesAlongTheBlowBoundedByTheRagdollsMass)
{
    // The ragdoll weighs 80, so this is the largest impulse that keeps it within
    // HUMAN_MAX_BLOW_SPEED.
    const float limit = 80.0f * HUMAN_MAX_BLOW_SPEED;
    struct Case {
        Vec3 direction;
        float value;
        float push;
    };
    // Huge and infinite values are cut to the limit, while a negative or NaN value and a NaN
    // direction give no push at all. The blow still counts as set in each case.
    const Case cases[] = {
        {Vec3(1.0f, 0.0f, 0.0f), 100.0f, 100.0f},
        {Vec3(0.0f, 0.0f, -1.0f), 1e9f, limit},
        {Vec3(0.0f, 1.0f, 0.0f), INFINITY, limit},
        {Vec3(1.0f, 0.0f, 0.0f), -50.0f, 0.0f},
        {Vec3(1.0f, 0.0f, 0.0f), NAN, 0.0f},
        {Vec3(NAN, 0.0f, 0.0f), 10.0f, 0.0f},
    };
    for (const Case& c : cases) {
        // Each case needs its own soldier, because the blow flag stays set once Killed has run.
        HumanEntity* h = Soldier();
        ASSERT_NE(h, nullptr);
        DamageInfo info;
        info.InitWithDirection(nullptr, nullptr, Vec3(0.0f, 0.0f, 0.0f), c.direction, c.value, DMG_GENERIC);
        h->Killed(info);
        const Vec3 j = h->m_deathBlow.velocityChange;
        ASSERT_TRUE(std::isfinite(j.x) && std::isfinite(j.y) && std::isfinite(j.z)) << c.value;
        // The tolerance is relative plus a small absolute part, so that the cases with a push of 0
        // still have some slack.
        EXPECT_NEAR(j.Length(), c.push, c.push * 1e-5f + 1e-5f) << c.value;
        // A zero push has no direction, so the sign is only checked when a push is expected.
        if (c.push > 0.0f)
            EXPECT_GT(j.Dot(c.direction), 0.0f) << c.value;
        EXPECT_TRUE(h->m_deathBlowSet);
    }
}

TEST_F(FootSoldiersTest, ACarsTouchKillsAndTheRagdollFliesAlongTheContact)
{
    // The top of the box lies at y = 0, where the soldier's feet are.
    Box(Vec3(0.0f, -0.5f, 0.0f), Vec3(50.0f, 0.5f, 50.0f), false);
    HumanEntity* h = Soldier("Soldier_Gunner", Vec3(0.0f, 0.0f, 0.0f));
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->m_actor, nullptr);
    h->EnableAi(true);
    // Standing on the ground is no blow.
    for (int i = 0; i < 30; ++i) {
        Run(1.0f / 60.0f);
        Frame(1.0f / 60.0f);
    }
    ASSERT_TRUE(h->IsAlive());

    Target* car = AddTarget(Vec3(-4.0f, 1.0f, 0.0f), 0.9f, true, 1);
    PhysicsActor* body = BodyOf(car);
    ASSERT_NE(body, nullptr);
    // At 15 m a second the car covers 0.25 m per step, and its front face starts at x = -3.1, so
    // it arrives after roughly a dozen steps, well within the 60 allowed below.
    body->SetLinearVelocity(Vec3(15.0f, 0.0f, 0.0f));
    SoldierMission mission;
    SetGameHooks(&mission);
    for (int i = 0; i < 60 && h->IsAlive(); ++i) {
        Run(1.0f / 60.0f);
        Frame(1.0f / 60.0f);
    }
    // The mission object is local to this test. The hook is taken out before the next ASSERT,
    // which could leave the function early and keep a pointer to a dead object.
    SetGameHooks(nullptr);
    ASSERT_FALSE(h->IsAlive());
    EXPECT_EQ(mission.calls, std::vector<std::string>{"OnHumanKilled"});
    EXPECT_EQ(mission.object, h);
    EXPECT_EQ(mission.attacker, car->GetId().value) << "the car is blamed";
    EXPECT_EQ(AutoFadeRemoveList::GetCount(), 1u) << "it fades out";
    const Vec3 j = h->m_deathBlow.velocityChange;
    ASSERT_TRUE(std::isfinite(j.x) && std::isfinite(j.y) && std::isfinite(j.z));
    EXPECT_GT(j.Length(), 0.0f);
    EXPECT_LE(j.Length(), 80.0f * HUMAN_MAX_BLOW_SPEED * 1.0001f);
    // More than half the length along x means the push lies within 60 degrees of the car's
    // direction.
    EXPECT_GT(j.x, 0.5f * j.Length()) << "pushed along the car's way";
    // The next update lays the ragdoll and wakes it; the soldier leaves the update list.
    Frame(1.0f / 60.0f);
    ASSERT_TRUE(h->HasRagdoll());
    EXPECT_GT(h->GetBodies().count, 1);
    EXPECT_FALSE(h->HasFlags(ENTITY_UPDATING));
    Run(0.1f);
    Vec3 velocity;
    for (i32 i = 0; i < h->GetBodies().count; ++i)
        velocity = velocity + h->GetBodies().entries[i].body->GetLinearVelocity();
    EXPECT_GT(velocity.x, 0.0f);
}

// A soldier dies from a blast of its own group as well as from an enemy's, so the usual sparing of
// friendly groups does not save it.
TEST_F(FootSoldiersTest, AnyShotOrBlastKillsEvenAFriendlyOne)
{
    for (int group : {2, 1}) {
        HumanEntity* h = Soldier("Soldier_Gunner", Vec3(0.0f, 0.0f, 0.0f));
        ASSERT_NE(h, nullptr);
        // The owner stands about 69 units from the blast, beyond its radius of 50, so it takes no
        // part in the result.
        Target* owner = AddTarget(Vec3(50.0f, 0.0f, 50.0f), 0.5f, false, group);
        auto* blast = static_cast<BlastWave*>(Spawn("TestBlast", Vec3(2.0f, 0.5f, 0.0f)));
        ASSERT_NE(blast, nullptr);
        blast->SetOwner(owner, true);
        // The blast is not exploded by a call here; it goes off in its own update during these
        // frames.
        for (int i = 0; i < 3; ++i)
            Frame(1.0f / 60.0f);
        EXPECT_FALSE(h->IsAlive()) << "owner group " << group;
        EXPECT_LT(h->m_deathBlow.velocityChange.x, 0.0f) << "pushed away from the blast";
        h->Remove();
        container->PurgeRemoved();
    }
}

TEST_F(FootSoldiersTest, TheGunnerFiresOnTheAnimationsBeatAtEnemiesAndSparesFriends)
{
    for (int group : {1, 2}) {
        HumanEntity* h = Soldier("Soldier_Gunner", Vec3(0.0f, 0.0f, 0.0f));
        ASSERT_NE(h, nullptr);
        ASSERT_GE(h->m_barrelBone, 0);
        // Without dispersion the one shot goes straight at the target, so the exact counts below
        // do not depend on chance.
        h->m_shotDispersion = 0.0f;
        Target* t = AddTarget(Vec3(0.0f, 1.0f, -20.0f), 1.0f, false, group);
        container->SetEntityName(t->GetId(), group == 1 ? "foe" : "pal");
        h->Attack(group == 1 ? "foe" : "pal");
        ASSERT_EQ(h->m_state, HUMAN_ATTACK);
        FrameCommand beat;
        // Type 7 is the event that fires. It is handed over directly, which gives exactly one shot
        // without playing the animation.
        beat.type = 7;
        const i32 entities = container->GetEntityCount();
        h->HandleSequenceEvent(beat, "");
        EXPECT_EQ(container->GetEntityCount(), entities + 1) << group << ": the tracer";
        EXPECT_FLOAT_EQ(t->TotalDamage(), group == 1 ? 4.0f : 0.0f) << group;
        // A friend takes no damage but is still hit and pushed, so the impulse count serves for
        // both groups.
        ASSERT_EQ(t->impulses.size(), 1u) << group;
        // Other events and other states fire nothing.
        beat.type = 8;
        h->HandleSequenceEvent(beat, "");
        // Disabling the AI leaves the attack state, after which even the firing event must do
        // nothing.
        h->EnableAi(false);
        beat.type = 7;
        h->HandleSequenceEvent(beat, "");
        EXPECT_EQ(t->impulses.size(), 1u) << group;
    }
    // Over frames the FIRE sequence's own events fire.
    HumanEntity* h = Soldier("Soldier_Gunner", Vec3(10.0f, 0.0f, 0.0f));
    Target* t = AddTarget(Vec3(10.0f, 1.0f, -20.0f), 1.0f, false, 1);
    container->SetEntityName(t->GetId(), "foe2");
    h->Attack("foe2");
    for (int i = 0; i < 60; ++i)
        Tick(h, 1.0f / 30.0f);
    // The 60 updates cover 2 s of animation; a lower bound is used because the exact number of
    // shots depends on the sequence.
    EXPECT_GE(t->damage.size(), 5u);
}

TEST_F(FootSoldiersTest, TheRocketeersAmmoIsCheckedAndItsRocketNeverStartsTooFast)
{
    struct Case {
        const char* keys;
        const char* error;
        bool armed;
    };
    // The first three cases fail: a definition of another class, an unknown name and no ammo key.
    // The other two arm the soldier, and their speed and range keys lead to the numbers checked at
    // the end.
    const Case cases[] = {
        {"ammo = 'TestNotABlast'", "Wrong 'ammo'", false},
        {"ammo = 'NoSuchDef'", "Wrong 'ammo'", false},
        {"", "'ammo' not defined", false},
        {"ammo = 'Rocket_Std', shell_speed = 500", nullptr, true},
        {"ammo = 'Plasma_Std', shell_speed = 50, firing_range = 100", nullptr, true},
    };
    for (const Case& c : cases) {
        const std::string def = Def("Rocketeer", std::string("barrel_end_joint_name = 'barrel_end', ") + c.keys);
        auto* r = static_cast<HumanEntity*>(Spawn(def.c_str()));
        ASSERT_NE(r, nullptr);
        Target* t = AddTarget(Vec3(0.0f, 1.0f, -30.0f), 1.0f, false, 1);
        BodyOf(t);
        r->EnableAi(true);
        // Target and state are set by hand and Fire is called directly, so the test covers the
        // shot alone and not the choice of a target.
        r->m_targets[0] = t->GetId();
        r->m_targetCount = 1;
        r->m_state = HUMAN_ATTACK;
        // The capture starts after the spawn, so the expected error has to come from Fire, which
        // is where the ammo is checked.
        LogCapture log(LOG_MASK_PROBLEMS);
        const i32 before = container->GetEntityCount();
        r->Fire(t);
        // A rejected shot may exist as a removed entity until the purge, so the purge has to come
        // before the count is compared.
        container->PurgeRemoved();
        EXPECT_EQ(r->m_armed, c.armed) << c.keys;
        if (c.error) {
            EXPECT_TRUE(log.Contains(LOG_ERROR, c.error)) << c.keys;
            EXPECT_EQ(r->m_state, HUMAN_INACTIVE) << c.keys;
            EXPECT_EQ(container->GetEntityCount(), before) << c.keys << ": nothing left behind";
            continue;
        }
        BaseEntity* shot = nullptr;
        EntityInnerContainer& table = container->GetMainTable();
        // Walks the entity table for a shell owned by this soldier. Rockets and plasma bunches
        // both pass the Shell check, and the owner test keeps out shots of other soldiers.
        for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
            BaseEntity* e = table.GetNode(i).object;
            if (e && IsGameClass(e, GameClass::Shell) && static_cast<Shell*>(e)->GetOwner() == r)
                shot = e;
        }
        ASSERT_NE(shot, nullptr) << c.keys;
        EXPECT_LT(shot->GetDirection().z, -0.9f) << c.keys;
        if (IsGameClass(shot, GameClass::Rocket)) {
            auto* rocket = static_cast<Rocket*>(shot);
            // The requested 500 is cut to the rocket's own maximum speed.
            EXPECT_EQ(rocket->m_speed, rocket->m_maxSpeed);
            EXPECT_EQ(rocket->m_target.GetEntity(), t);
        } else {
            auto* bunch = static_cast<PlasmaBunch*>(shot);
            EXPECT_EQ(bunch->m_speed, 50.0f);
            // The flight time is range over speed: 100 / 50 = 2 s.
            EXPECT_FLOAT_EQ(bunch->m_flightTime, 2.0f);
        }
        shot->Remove();
        container->PurgeRemoved();
    }
}

TEST_F(FootSoldiersTest, SpawnReadsTheKeysAndReportsAMissingBarrel)
{
    struct Case {
        const char* keys;
        const char* error;
        float range;
        bool barrel;
    };
    // The range is held between 0 and 300: 500 becomes 300 and -5 becomes 0, while a missing key
    // gives 100. A missing barrel joint is logged but does not stop the spawn.
    const Case cases[] = {
        {"barrel_end_joint_name = 'barrel_end', firing_range = 500", nullptr, 300.0f, true},
        {"barrel_end_joint_name = 'barrel_end', firing_range = -5", nullptr, 0.0f, true},
        {"barrel_end_joint_name = 'muzzle'", "joint 'muzzle' not found! Human will not be able to fire!", 100.0f,
         false},
        {"", "'barrel_end_joint_name' not found", 100.0f, false},
        {"barrel_end_joint_name = ''", nullptr, 100.0f, false},
        {"barrel_end_joint_name = 'barrel_end', shell_speed = 0", nullptr, 100.0f, true},
    };
    for (const Case& c : cases) {
        const std::string def = Def("MachineGunner", c.keys);
        // Unlike the ammo check, these errors are logged while the entity spawns, so the capture
        // has to start before it.
        LogCapture log(LOG_MASK_PROBLEMS);
        auto* h = static_cast<HumanEntity*>(Spawn(def.c_str()));
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->m_firingRange, c.range) << c.keys;
        EXPECT_EQ(h->m_barrelBone >= 0, c.barrel) << c.keys;
        EXPECT_GE(h->m_shellSpeed, HUMAN_MIN_SHELL_SPEED) << c.keys << ": no shot crawls along for ever";
        if (c.error)
            EXPECT_TRUE(log.Contains(LOG_ERROR, c.error)) << c.keys;
        else
            EXPECT_FALSE(log.Contains(LOG_ERROR, "")) << c.keys << (log.Lines().empty() ? "" : log.Lines()[0].text);
    }
}

} // namespace
} // namespace zel::ai::test
