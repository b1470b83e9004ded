// Multi-body set pieces: the construction's cascade over its link table, the bodies of a
// multi-body model and their bones, joints that break once each, loose breakables that a
// touch or a hit breaks once, and gib sets without joints.
#include <string>
#include <vector>

#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/level/LogicEntities.h"
#include "game/level/MultiBodies.h"
#include "level/LevelTestUtil.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsJoint.h"
#include "physics/PhysicsWorld.h"

namespace zel::ai::test {
namespace {

using zel::test::FakeBodyEntity;
using zel::test::ModelFixture;

// These tests break multi-body set pieces and check which script callbacks ran, in which order,
// and which bodies came loose. Some work on bare boxes handed straight to SelfDestructor; others
// write a definition with Def, build its entity with Spawn and then strike it through OnImpact, a
// contact record or plain frames. The script callbacks append to one list, which Calls returns and
// empties, so an empty result means that nothing broke since the last look.
class MultiBodies : public LevelTest {
protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        // Every callback appends "<kind>:<name>" to one list.
        ASSERT_TRUE(RunLua("ai = ai or {}; __calls = {}\n"
                           "function ai:OnBreakableConstruction(cause, part, name, pos, rot)\n"
                           "  __calls[#__calls + 1] = 'part:' .. name end\n"
                           "function ai:OnBreakableJoint(entity, joint)\n"
                           "  __calls[#__calls + 1] = 'joint:' .. joint end\n"
                           "function ai:OnBreakableSimple(entity, breaker)\n"
                           "  __calls[#__calls + 1] = 'simple:' .. (breaker and breaker:GetName() or 'nil') end\n"));
    }
    // The boxes made by Bodies belong to no entity, so they are released here, and before the base
    // tear-down takes the physics scene away.
    void TearDown() override
    {
        RunLua("ai.OnBreakableConstruction = nil; ai.OnBreakableJoint = nil; ai.OnBreakableSimple = nil");
        for (PhysicsActor* a : m_own)
            PhysicsActor::Release(a);
        LevelTest::TearDown();
    }
    static std::string Calls()
    {
        RunLua("__s = table.concat(__calls, ' '); __calls = {}");
        return LuaString("__s");
    }
    // The definition is written into the scripts' Def table and the table is loaded again, so this
    // must run before Spawn asks for the name. A failed assertion leaves only this helper; the
    // calling test goes on.
    static void Def(const std::string& name, const std::string& body)
    {
        ASSERT_TRUE(RunLua("Def." + name + " = " + body));
        EntityDefs::Get()->LoadDefsTable();
    }
    // Bodies named after the letters, 2 m apart, each a dynamic box.
    std::vector<PhysicsActor*> Bodies(const std::string& names)
    {
        std::vector<PhysicsActor*> out;
        for (size_t i = 0; i < names.size(); ++i) {
            // The names are stored in the fixture because the body parameters take a bare
            // character pointer. The vector reserves 256 places up front: growing it would move
            // the short strings and leave earlier pointers dangling. The largest test here uses
            // 72.
            m_names.push_back(std::string(1, names[i]));
        }
        for (size_t i = 0; i < names.size(); ++i) {
            PhysicsBodyParams p;
            p.mass = 10.0f;
            // The index counts back from the end to this call's names: after "ABC", a call with
            // "X" reads entry 4 - 1 + 0 = 3.
            p.name = m_names[m_names.size() - names.size() + i].c_str();
            PhysicsActor* a = PhysicsShared::CreateBoxActor(&p, Vec3(0.4f, 0.4f, 0.4f),
                                                            Matrix4::Translation(Vec3(2.0f * float(i), 5.0f, 0.0f)),
                                                            nullptr, false);
            EXPECT_NE(a, nullptr);
            if (!a)
                continue;
            a->name = p.name;
            m_own.push_back(a);
            out.push_back(a);
        }
        return out;
    }
    // A part still held is kinematic; releasing it hands it to the simulation as an ordinary
    // dynamic body.
    static bool Loose(const PhysicsActor* a) { return a->IsDynamic() && !a->IsKinematic(); }
    // The position is set before the physics is created so that the bodies are built in place. The
    // cast is unchecked, so the definition must name a multi-body class. If the physics fails, the
    // test is marked as failed but the entity is still returned.
    MultiBodyEntity* Spawn(const char* def, const Vec3& at, const char* name = nullptr)
    {
        BaseEntity* e = container->SpawnEntity(def, name);
        EXPECT_NE(e, nullptr) << def;
        if (!e)
            return nullptr;
        e->SetPosition(at);
        EXPECT_TRUE(e->CreatePhysics()) << def;
        return static_cast<MultiBodyEntity*>(e);
    }

    std::vector<PhysicsActor*> m_own;
    std::vector<std::string> m_names = [] {
        std::vector<std::string> v;
        v.reserve(256);
        return v;
    }();
};

TEST_F(MultiBodies, AnImpactAtTheBreakImpulseReleasesTheHitPartAlone)
{
    std::vector<PhysicsActor*> b = Bodies("ABC");
    SelfDestructor d;
    SelfDestructor::Init(d, nullptr, b.data(), 3, 50.0f);
    ASSERT_EQ(d.count, 3);
    for (PhysicsActor* a : b) {
        EXPECT_TRUE(a->IsKinematic()) << "parts hang still until released";
        EXPECT_TRUE(a->userFlags & MULTIBODY_USER_PART);
    }
    // The length of the impulse is what counts, and the limit itself is enough: 49.9 stays below
    // 50, while (30, 40, 0) has a length of exactly 50 and releases B. Without a link table the
    // other two parts stay held.
    EXPECT_EQ(SelfDestructor::OnImpact(Vec3(0.0f, 0.0f, 49.9f), d, nullptr, b[1]), 0);
    EXPECT_FALSE(Loose(b[1]));
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(SelfDestructor::OnImpact(Vec3(30.0f, 40.0f, 0.0f), d, nullptr, b[1]), 1);
    EXPECT_TRUE(Loose(b[1]));
    EXPECT_FALSE(Loose(b[0]));
    EXPECT_FALSE(Loose(b[2]));
    EXPECT_EQ(Calls(), "part:B");
    // A loose part, or an actor that is no part, takes no further impact.
    EXPECT_EQ(SelfDestructor::OnImpact(Vec3(0.0f, 1e6f, 0.0f), d, nullptr, b[1]), 0);
    std::vector<PhysicsActor*> other = Bodies("X");
    // Made kinematic, this box looks like a held part, but it is not in the destructor's table.
    other[0]->SetKinematic(true);
    EXPECT_EQ(SelfDestructor::OnImpact(Vec3(0.0f, 1e6f, 0.0f), d, nullptr, other[0]), 0);
    // An impulse that is not a number must count as no impact, even on a part that is still held.
    EXPECT_EQ(SelfDestructor::OnImpact(Vec3(0.0f, std::nanf(""), 0.0f), d, nullptr, b[0]), 0);
    EXPECT_EQ(Calls(), "");
}

TEST_F(MultiBodies, TheCascadeFollowsTheLinksWeightsAndCounters)
{
    struct Case {
        const char* links;
        char hit;
        const char* calls;
        const char* loose; // after the hit
    };
    // Each entry lists the supports of a part, weighing 1 unless a weight is given, and the part
    // falls when the weight left drops to its counter, 0 by default. With A weighing 2 and B 1,
    // losing A leaves 1: enough to release C with counter 1, but not with counter 0. Losing B
    // alone leaves 2. The unknown Q can never fall, so its weight holds B up for good.
    const Case cases[] = {
        {"{ B = { 'A' }, C = { 'A', 'B' } }", 'A', "part:A part:B part:C", "ABC"},
        {"{ C = { { 'A', 2 }, 'B', counter = 1 } }", 'A', "part:A part:C", "AC"},
        {"{ C = { { 'A', 2 }, 'B' } }", 'A', "part:A", "A"},
        {"{ C = { { 'A', 2 }, 'B' } }", 'B', "part:B", "B"},
        // Names that match no part still weigh; elements that are no link do not.
        {"{ B = { 'A', 'Q' } }", 'A', "part:A", "A"},
        {"{ B = { 'A', 7, { 3 }, true } }", 'A', "part:A part:B", "AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.links);
        std::vector<PhysicsActor*> b = Bodies("ABC");
        const ScriptDict links = Table(c.links);
        SelfDestructor d;
        SelfDestructor::Init(d, &links, b.data(), 3, 1.0f);
        // The hit letter gives the index of the body, and the impulse of 2 is above the limit of
        // 1.
        SelfDestructor::OnImpact(Vec3(0.0f, 2.0f, 0.0f), d, nullptr, b[size_t(c.hit - 'A')]);
        EXPECT_EQ(Calls(), c.calls);
        std::string loose;
        for (size_t i = 0; i < b.size(); ++i)
            if (Loose(b[i]))
                loose += char('A' + i);
        EXPECT_EQ(loose, c.loose);
    }
    // With counter 0, C waits for its second support.
    std::vector<PhysicsActor*> b = Bodies("ABC");
    const ScriptDict links = Table("{ C = { { 'A', 2 }, 'B' } }");
    SelfDestructor d;
    SelfDestructor::Init(d, &links, b.data(), 3, 1.0f);
    // The supports weigh 3 in all. This hit takes A's 2 and leaves C held by 1; the hit on B takes
    // the rest, so C follows in that same call, after B has been reported.
    SelfDestructor::OnImpact(Vec3(0.0f, 2.0f, 0.0f), d, nullptr, b[0]);
    EXPECT_FALSE(Loose(b[2]));
    SelfDestructor::OnImpact(Vec3(0.0f, 2.0f, 0.0f), d, nullptr, b[1]);
    EXPECT_EQ(Calls(), "part:A part:B part:C");
    EXPECT_TRUE(Loose(b[2]));
}

TEST_F(MultiBodies, HeldBodiesAreNoPartsAndSeventyBodiesGiveSixtyFour)
{
    std::vector<PhysicsActor*> b = Bodies("AB");
    // The flag must be set before Init, which then leaves the body out of the parts but still
    // makes it kinematic, although it was created dynamic.
    b[0]->userFlags |= MULTIBODY_USER_HELD;
    SelfDestructor d;
    SelfDestructor::Init(d, nullptr, b.data(), 2, 1.0f);
    EXPECT_EQ(d.count, 1);
    EXPECT_TRUE(b[0]->IsKinematic());
    EXPECT_FALSE(b[0]->userFlags & MULTIBODY_USER_PART);
    EXPECT_EQ(SelfDestructor::OnImpact(Vec3(0.0f, 1e6f, 0.0f), d, nullptr, b[0]), 0);
    EXPECT_TRUE(b[0]->IsKinematic()) << "a body the model holds is never released";

    std::string names;
    // Indices 0 to 51 give the letters, and the rest cycle through the digits, so names repeat
    // from index 62 on. That is harmless here because no link table looks parts up by name.
    for (int i = 0; i < 70; ++i)
        names += char(i < 26 ? 'a' + i : (i < 52 ? 'A' + i - 26 : '0' + (i - 52) % 10));
    std::vector<PhysicsActor*> many = Bodies(names);
    LogCapture log;
    SelfDestructor big;
    SelfDestructor::Init(big, nullptr, many.data(), 70, 1.0f);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Too many breakable parts (70 but 64 maximum allowed)"));
    EXPECT_EQ(big.count, 64);
    EXPECT_FALSE(many[64]->IsKinematic()) << "the bodies past 64 are left alone";
}

TEST_F(MultiBodies, ATowerHeldInTheAirFallsBlockByBlockFromAKnockAtItsFoot)
{
    // Each block rests on the one below, so releasing block1 brings down all six in turn.
    Def("TestTower", "{ class = 'BreakableConstruction', model = 'models/props/tower', break_impulse = 500, "
                     "breaking_links = { block2 = { 'block1' }, block3 = { 'block2' }, block4 = { 'block3' }, "
                     "block5 = { 'block4' }, block6 = { 'block5' } } }");
    auto* t = static_cast<BreakableConstruction*>(Spawn("TestTower", Vec3(0.0f, 10.0f, 0.0f), "tower"));
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(IsGameClass(t, GameClass::BreakableConstruction));
    ASSERT_EQ(t->m_parts.bodyCount, 6);
    EXPECT_EQ(t->m_actor, t->m_parts.bodies[0]);
    PhysicsActor* actors[8] = {};
    // GetActors writes no more than the given capacity and returns how many it wrote: 6 of 8
    // places, then 2 of 2.
    EXPECT_EQ(t->GetActors(actors, 8), 6);
    EXPECT_EQ(t->GetActors(actors, 2), 2);
    const int top = t->FindBone("block6");
    EXPECT_EQ(t->GetActorBone(t->m_parts.bodies[5]), top);
    EXPECT_EQ(t->GetActorBone(nullptr), -1);
    // Twenty frames are a third of a second, in which a loose block would fall about half a metre
    // under Earth's gravity, far beyond the tolerance.
    Frame(20);
    const float before = t->GetBoneMatrix(top).GetTranslation().y;
    EXPECT_NEAR(before, 15.0f, 0.01f) << "held parts stay in the air";
    t->OnImpact(t->m_parts.bodies[0], Vec3(499.0f, 0.0f, 0.0f), Vec3(), nullptr);
    EXPECT_EQ(Calls(), "");
    // The whole chain is released and reported inside this one call, before another frame runs.
    // The 30 frames that follow are half a second, a fall of about 1.2 m.
    t->OnImpact(t->m_parts.bodies[0], Vec3(500.0f, 0.0f, 0.0f), Vec3(), nullptr);
    EXPECT_EQ(Calls(), "part:block1 part:block2 part:block3 part:block4 part:block5 part:block6");
    Frame(30);
    EXPECT_LT(t->GetBoneMatrix(top).GetTranslation().y, before - 1.0f) << "the bones follow the falling bodies";
}

TEST_F(MultiBodies, AnArmPulledOffReportsItsJointOnce)
{
    // A hinge that gives under the arm's own weight.
    Def("TestArm", "{ class = 'BreakableJoint', model = 'models/props/barrier_arm', "
                   "physics = { hinge = { break_force = 1, break_torque = 1 } } }");
    auto* arm = static_cast<BreakableJoint*>(Spawn("TestArm", Vec3(0.0f, 3.0f, 0.0f), "arm"));
    ASSERT_NE(arm, nullptr);
    ASSERT_EQ(arm->m_parts.jointCount, 1);
    auto* counter = Make<LogicCounter>("LogicCounter", "breaks");
    // A counter stops at 1 by default, which would hide a second break, so its maximum is raised.
    counter->m_maxValue = 100.0f;
    WireAction(arm->m_onBreak, "breaks", "Add", "1");
    Frame(30);
    EXPECT_EQ(Calls(), "joint:hinge");
    EXPECT_EQ(counter->m_curValue, 1.0f);
    // The physics layer's second report of the same joint changes nothing.
    arm->OnJointBreak(arm->m_parts.joints[0], 10.0f);
    // This frame would deliver a second action if the repeated report had queued one.
    Frame();
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(counter->m_curValue, 1.0f);
    EXPECT_TRUE(arm->m_parts.bodies[0]->IsKinematic()) << "the post the model holds stays";
    EXPECT_TRUE(Loose(arm->m_parts.bodies[1]));

    // The model's own limits hold the arm up.
    Def("TestArmStrong", "{ class = 'BreakableJoint', model = 'models/props/barrier_arm' }");
    // It stands 20 m away so that the fallen arm cannot touch it.
    auto* strong = static_cast<BreakableJoint*>(Spawn("TestArmStrong", Vec3(20.0f, 3.0f, 0.0f)));
    ASSERT_NE(strong, nullptr);
    Frame(30);
    EXPECT_EQ(Calls(), "");
    EXPECT_FALSE(strong->m_parts.joints[0]->broken);
}

TEST_F(MultiBodies, ALooseBreakableBreaksOnceByTouchOrByHit)
{
    Def("TestFence", "{ class = 'BreakableSimple', model = 'models/props/fence', break_sound = 'ping' }");
    struct Case {
        bool touch;
        const char* calls;
        float onBreak;
    };
    // Both ways of breaking run the callback with the name of the breaker, but only a touch also
    // fires m_onBreak; a hit leaves the counter at 0.
    const Case cases[] = {{false, "simple:shooter", 0.0f}, {true, "simple:rammer", 1.0f}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.touch ? "touched" : "hit");
        const std::string suffix = std::to_string(n++);
        // The suffix has already advanced n, so the two fences stand at x = 10 and x = 20.
        auto* f = static_cast<BreakableSimple*>(Spawn("TestFence", Vec3(10.0f * float(n), 40.0f, 0.0f)));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->m_parts.bodyCount, 5);
        EXPECT_EQ(f->m_parts.jointCount, 0) << "loose bodies have no joints";
        auto* counter = Make<LogicCounter>("LogicCounter", ("breaks" + suffix).c_str());
        counter->m_maxValue = 100.0f;
        WireAction(f->m_onBreak, ("breaks" + suffix).c_str(), "Add", "1");
        // The other body is 40 m below and 30 m to the side, so the scene reports no contact of
        // its own and only the ones made by hand count.
        Dummy* other = MakeBody(c.touch ? "rammer" : "shooter", Vec3(10.0f * float(n), 0.0f, 30.0f));
        // The second round repeats the same touch or hit on a fence that is already broken, and
        // must add nothing.
        for (int i = 0; i < 2; ++i) {
            if (c.touch) {
                ContactPairRecord pair;
                pair.actor0 = f->m_parts.bodies[2];
                pair.actor1 = other->m_actor;
                // The last argument is the fence's own side of the pair: 0 here, where its plank
                // is actor0, and 1 in the ground contact below, where it is actor1.
                f->OnPhysicsContact(pair, 0);
            } else {
                f->OnImpact(f->m_parts.bodies[2], Vec3(0.0f, 0.0f, 100.0f), Vec3(), other);
            }
        }
        // A touch between two of its own planks is no break.
        Frame();
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(counter->m_curValue, c.onBreak);
        EXPECT_TRUE(f->m_broken);
        Frame();
        EXPECT_EQ(Calls(), "") << "the callback runs once";
    }
    // The fences above are broken already, so the touches that must not break anything need a new
    // one.
    auto* f = static_cast<BreakableSimple*>(Spawn("TestFence", Vec3(60.0f, 40.0f, 0.0f)));
    ContactPairRecord own;
    own.actor0 = f->m_parts.bodies[0];
    own.actor1 = f->m_parts.bodies[1];
    f->OnPhysicsContact(own, 0);
    // Nor is the ground, an actor of no entity, that the planks stand on.
    ContactPairRecord ground;
    ground.actor0 = Box(Vec3(60.0f, 30.0f, 0.0f), Vec3(5.0f, 0.5f, 5.0f), false, 1);
    ground.actor1 = f->m_parts.bodies[3];
    f->OnPhysicsContact(ground, 1);
    Frame();
    EXPECT_FALSE(f->m_released) << "its own planks or the ground touching is no break";
    EXPECT_EQ(Calls(), "");
}

TEST_F(MultiBodies, GibSetsAndMissingModelsBuildWhatTheyCan)
{
    // This is the model whose hinge the joint test breaks, but a gib set takes only its two bodies
    // and builds no joint. The body marked as held keeps that mark.
    Def("TestGibs", "{ class = 'Gibs', model = 'models/props/barrier_arm' }");
    auto* g = Spawn("TestGibs", Vec3(0.0f, 5.0f, 0.0f));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->m_parts.bodyCount, 2);
    EXPECT_EQ(g->m_parts.jointCount, 0);
    EXPECT_TRUE(g->m_parts.bodies[0]->userFlags & MULTIBODY_USER_HELD);
    // Destroying the physics must clear both the entity's main actor and the list of bodies.
    g->DestroyPhysics();
    EXPECT_EQ(g->m_actor, nullptr);
    EXPECT_FALSE(g->HasBodies());

    // With no model there is nothing to build: CreatePhysics logs an error, returns false and
    // leaves the entity without an actor. The entity is made directly because Spawn expects the
    // physics to succeed.
    Def("TestNoModel", "{ class = 'MultiBodyEntity' }");
    BaseEntity* e = container->SpawnEntity("TestNoModel", nullptr);
    ASSERT_NE(e, nullptr);
    LogCapture log;
    EXPECT_FALSE(e->CreatePhysics());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed create physics for entity def 'TestNoModel'!"));
    EXPECT_EQ(e->m_actor, nullptr);
}

} // namespace
} // namespace zel::ai::test
