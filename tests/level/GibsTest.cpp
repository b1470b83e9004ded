// Gibs: how many a definition gives and where they fly, their mass limits, the debug
// freeze, bounce sounds and blood decals, and the descriptions that are refused.
#include <cmath>
#include <algorithm>
#include <string>
#include <vector>

#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/SimpleGib.h"
#include "kernel/CVar.h"
#include "kernel/Random.h"
#include "level/LevelTestUtil.h"
#include "physics/PhysicsActor.h"
#include "platform/physics/SdkActor.h"

namespace zel::ai::test {
namespace {

// A static body that records the decals aimed at it.
class DecalWall : public Dummy {
public:
    // Keeps a copy of the arguments, so a test can look at them after the contact call has
    // returned.
    void AddDecal(const DecalArgs& args) override { decals.push_back(args); }
    std::vector<DecalArgs> decals;
};

class Gibs : public LevelTest {
protected:
    // The fade list and the random generator are shared by the whole program. Clearing one and
    // seeding the other gives each test the same start, whatever ran before it.
    void SetUp() override
    {
        LevelTest::SetUp();
        AutoFadeRemoveList::Clear();
        SeedRand(3);
    }
    // Puts back what is static: the random source, the debug switch and the fade list. A switch
    // left on would freeze the gibs of later tests.
    void TearDown() override
    {
        SimpleGib::SetRandomSource(nullptr);
        CVar::Find("cl_debugGibs")->SetInt(0);
        AutoFadeRemoveList::Clear();
        LevelTest::TearDown();
    }
    // An entity of the truck's model (bones wheel_fl, slot_roof, ...) whose definition
    // carries the gibs table.
    BaseEntity* Gibbed(const std::string& keys, const Vec3& at = Vec3(0.0f, 3.0f, 0.0f))
    {
        // The counter gives every definition a new name, so no call picks up a definition loaded
        // by an earlier one.
        static int n = 0;
        const std::string name = "TestGibbed" + std::to_string(++n);
        // The keys are pasted into the table as Lua fields, such as "health = 5", without braces
        // around them.
        EXPECT_TRUE(RunLua("Def." + name + " = { class = 'BaseEntity', model = 'models/vehicles/truck', " + keys + " }"));
        EntityDefs::Get()->LoadDefsTable();
        BaseEntity* e = container->SpawnEntity(name.c_str(), nullptr);
        EXPECT_NE(e, nullptr);
        if (e)
            e->SetPosition(at);
        return e;
    }
    // Follows the links of the main table from its head until -1. Empty slots, entities marked as
    // removed but not yet purged, and other classes are left out. The pointers hold until the next
    // purge.
    std::vector<SimpleGib*> LiveGibs()
    {
        std::vector<SimpleGib*> out;
        EntityInnerContainer& main = container->GetMainTable();
        for (i32 s = main.GetHead(); s != -1; s = main.GetNode(s).next) {
            BaseEntity* e = main.GetNode(s).object;
            if (e && !e->HasFlags(ENTITY_REMOVED) && IsGameClass(e, GameClass::SimpleGib))
                out.push_back(static_cast<SimpleGib*>(e));
        }
        return out;
    }
    // Gives the id written into the description, or -1 if it has none. It ties a gib to its
    // description without relying on the order in which gibs sit in the table.
    static int Index(SimpleGib* g)
    {
        int i = -1;
        g->m_gibDesc.GetInt("id", i);
        return i;
    }
};

// n descriptions with ids, each at a joint of the truck.
std::string GibList(int n, const std::string& extra = "")
{
    // Six joints serve any n, because the index wraps round: description 8 uses joints[2],
    // "wheel_rl". The extra text goes inside each entry and must start with a comma.
    static const char* const joints[] = {"wheel_fl", "wheel_fr", "wheel_rl", "wheel_rr", "slot_roof", "slot_back"};
    std::string s = "gibs = {";
    for (int i = 0; i < n; ++i)
        s += "{ id = " + std::to_string(i) + ", model = 'models/fx/debris', joint = '" + joints[i % 6] + "'" + extra +
             " },";
    return s + "}";
}

TEST_F(Gibs, TwelveDescriptionsGiveTheFirstTenThrownAlongAndAgainstThePush)
{
    BaseEntity* e = Gibbed(GibList(12));
    const Vec3 push(20.0f, 0.0f, 0.0f);
    ASSERT_TRUE(SpawnGibs(e, push));
    std::vector<SimpleGib*> gibs = LiveGibs();
    ASSERT_EQ(gibs.size(), 10u);
    std::vector<int> seen;
    for (SimpleGib* g : gibs) {
        const int i = Index(g);
        seen.push_back(i);
        SCOPED_TRACE(i);
        ASSERT_NE(g->m_actor, nullptr);
        // The push points along +x, so the sign of this speed tells the direction: the gib with id
        // 3 must move to +x and the one with id 4 to -x.
        const float vx = g->m_actor->GetLinearVelocity().x;
        if (i % 2)
            EXPECT_GT(vx, 0.0f) << "odd gibs fly along the push";
        else
            EXPECT_LT(vx, 0.0f) << "even gibs fly against it";
        EXPECT_EQ(g->m_actor->actor->GetShapes()[0]->GetGroup(), GIB_GROUP);
        const int bone = e->FindBone(ScriptDict::GetStringOr(g->m_gibDesc, "joint", ""));
        ASSERT_GE(bone, 0);
        // No frame has run since the spawn, so the gib has not yet moved away from its joint.
        EXPECT_NEAR((g->GetPosition() - e->GetBoneMatrix(bone).GetTranslation()).Length(), 0.0f, 1e-3f)
            << "starts at its joint";
    }
    // Sorted, because the table need not hold the gibs in list order. The ids must then be 0 to 9,
    // with 10 and 11 dropped.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(AutoFadeRemoveList::GetCount(), 10u) << "every gib fades";

    BaseEntity* plain = Gibbed("health = 5");
    EXPECT_FALSE(SpawnGibs(plain, push)) << "no gibs table";
}

TEST_F(Gibs, MassesAreKeptBetweenOneAndFiveHundred)
{
    struct Case {
        const char* mass;
        float expected;
        bool logs;
    };
    // The mass is pasted in as Lua, where 1/0 gives infinity and 0/0 gives NaN. Both end at the
    // lower limit with an error, while 0 and 600 are moved to 1 and 500 without one.
    const Case cases[] = {
        {"0", 1.0f, false}, {"600", 500.0f, false}, {"42", 42.0f, false}, {"1/0", 1.0f, true}, {"0/0", 1.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mass);
        for (SimpleGib* g : LiveGibs())
            g->Remove();
        // Gibs of the case before are purged, so the single gib found below belongs to this case.
        container->PurgeRemoved();
        BaseEntity* e = Gibbed(GibList(1, std::string(", mass = ") + c.mass));
        LogCapture log;
        ASSERT_TRUE(SpawnGibs(e, Vec3(0.0f, 0.0f, 0.0f)));
        std::vector<SimpleGib*> gibs = LiveGibs();
        ASSERT_EQ(gibs.size(), 1u);
        EXPECT_NEAR(gibs[0]->m_actor->GetMass(), c.expected, 1e-3f);
        EXPECT_EQ(log.Contains(LOG_ERROR, "is not a finite number"), !std::isfinite(c.expected) || c.logs);
    }
}

TEST_F(Gibs, DescriptionsWithoutAKnownJointLeaveNoGibBehind)
{
    // Four entries: no joint, an unknown joint, a string in place of a table, and a good one. A
    // bad entry is passed over, so the good one after it still gives a gib.
    BaseEntity* e = Gibbed("gibs = { { model = 'models/fx/debris' }, { model = 'models/fx/debris', joint = 'tail' }, "
                           "'not a table', { model = 'models/fx/debris', joint = 'slot_roof' } }");
    LogCapture log;
    ASSERT_TRUE(SpawnGibs(e, Vec3(0.0f, 1.0f, 0.0f)));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "SpawnGibs: empty joint name for def"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "SpawnGibs: bad joint name 'tail' for def"));
    EXPECT_EQ(LiveGibs().size(), 1u) << "only the gib at slot_roof stays";
}

TEST_F(Gibs, TheDebugSwitchFreezesGibsWhereTheyAre)
{
    // Set before the gibs are made, since the checks follow the spawn without a frame in between.
    CVar::Find("cl_debugGibs")->SetInt(1);
    BaseEntity* e = Gibbed(GibList(3));
    ASSERT_TRUE(SpawnGibs(e, Vec3(5.0f, 0.0f, 0.0f)));
    for (SimpleGib* g : LiveGibs()) {
        EXPECT_EQ(g->m_actor->actor->GetBodyFlags() & sdk::BF_FROZEN, u32(sdk::BF_FROZEN));
        // The push of 5 must leave no speed behind.
        EXPECT_EQ(g->m_actor->GetLinearVelocity().Length(), 0.0f);
    }
    EXPECT_EQ(AutoFadeRemoveList::GetCount(), 0u) << "frozen gibs stay";
}

TEST_F(Gibs, BouncesSoundAtMostEveryTwoSecondsAndBleedOnOneStaticContactInThree)
{
    BaseEntity* e = Gibbed(GibList(1));
    ASSERT_TRUE(SpawnGibs(e, Vec3(0.0f, 0.0f, 0.0f)));
    SimpleGib* g = LiveGibs()[0];
    auto* wall = new DecalWall();
    ASSERT_NE(container->AddEntity(wall), ENTITY_ID_NONE);
    sdk::ShapeDesc s;
    s.type = sdk::SHAPE_BOX;
    s.dimensions = sdk::Vec3(1, 1, 1);
    PhysicsActor* wallActor = Wrap(s, Vec3(0.0f, -5.0f, 0.0f), false, wall);
    Forget(wallActor);
    // Links the actor to its entity, so that a contact with the actor can lead to the wall's
    // AddDecal.
    wallActor->owner = wall;
    Dummy* rolling = MakeBody("rolling", Vec3(5.0f, -5.0f, 0.0f));
    // Makes it a body that moves, the counterpart to the static wall in the decal checks.
    rolling->m_actor->SetKinematic(false);
    ContactPointRecord point;
    point.position = Vec3(0.0f, -4.0f, 0.0f);
    // Points down, so the decal's normal, which is the negated one, must come out as +1 in y.
    point.normal = Vec3(0.0f, -1.0f, 0.0f);
    // Hands the gib a contact record built by hand, with the gib as actor0, so the test needs no
    // simulated collision. The record lives on the stack and is valid just during the call.
    auto contact = [&](PhysicsActor* other, u32 events) {
        ContactPairRecord pair;
        pair.actor0 = g->m_actor;
        pair.actor1 = other;
        pair.events = events;
        pair.points = &point;
        pair.pointCount = 1;
        g->OnPhysicsContact(pair, 0);
    };

    struct Bounce {
        float time, speed;
        bool sounds;
    };
    // The first bounce at 1.0 blocks sounds until 3.0, so the one at 2.0 is silent. At 3.5 the
    // time is up but a speed of 2 is too slow; at 3.6 a speed of 4 sounds again and moves the
    // limit to 5.6.
    const Bounce bounces[] = {{1.0f, 4.0f, true}, {2.0f, 4.0f, false}, {3.5f, 2.0f, false}, {3.6f, 4.0f, true}};
    for (const Bounce& b : bounces) {
        SCOPED_TRACE(b.time);
        EntityContainer::s_time = b.time;
        g->m_actor->SetLinearVelocity(Vec3(b.speed, 0.0f, 0.0f));
        // A change of this time is the sign that a sound was started; a silent bounce must leave
        // it as it was.
        const float before = g->m_nextBounceSoundTime;
        contact(wallActor, 0x2);
        EXPECT_EQ(g->m_nextBounceSoundTime != before, b.sounds);
        if (b.sounds)
            EXPECT_FLOAT_EQ(g->m_nextBounceSoundTime, b.time + 2.0f);
    }

    // A fixed seed makes the count repeatable, and the clear drops decals left by the bounces
    // above. Of 90 contacts about 30 should bleed, so 15 to 45 leaves wide room for chance.
    SeedRand(5);
    wall->decals.clear();
    for (int i = 0; i < 90; ++i)
        contact(wallActor, 0x2);
    EXPECT_GE(wall->decals.size(), 15u) << "about one contact in three";
    EXPECT_LE(wall->decals.size(), 45u);
    ASSERT_FALSE(wall->decals.empty());
    EXPECT_STREQ(wall->decals[0].name, "blood_splat");
    EXPECT_NEAR(wall->decals[0].normal.y, 1.0f, 1e-5f) << "the negated contact normal";
    // The axis must lie in the wall's surface, at a right angle to the normal.
    EXPECT_NEAR(wall->decals[0].axis.Dot(wall->decals[0].normal), 0.0f, 1e-4f);

    const size_t onWall = wall->decals.size();
    // With a chance of one in three, 60 calls without a single decal cannot be put down to luck.
    for (int i = 0; i < 30; ++i) {
        contact(rolling->m_actor, 0x2);
        contact(wallActor, 0x4);
    }
    EXPECT_EQ(wall->decals.size(), onWall) << "moving bodies and other events get none";

    // The same wall and event that gave decals above must give none once the gib's own switch is
    // off.
    g->m_leaveDecals = false;
    for (int i = 0; i < 9; ++i)
        contact(wallActor, 0x2);
    EXPECT_EQ(wall->decals.size(), onWall);
}

} // namespace
} // namespace zel::ai::test
