// Bodies from definitions: the keys of a body, primitive and model bodies with their
// limits and materials, taking a body out of play and its network state.
#include <cfloat>
#include <cmath>

#include "net/BitStream.h"
#include "net/NetDeltaContext.h"
#include "physics/PhysicsModelFixture.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

using PhysicsBodies = PhysicsModelTest;

// Each case reads three angles in degrees and checks row 0 of massPose, which is where the x axis
// ends up. '0 0 90' turns x onto +y, '90 0 0' leaves it alone and '0 90 0' turns it onto -z, so a
// swapped angle order or a flipped sign in the reader fails at least one case.
TEST_F(PhysicsBodies, MassOrientRotatesAboutTheNamedAxes)
{
    struct Case {
        const char* angles;
        Vec3 xAxisGoesTo;
    } cases[] = {{"0 0 90", Vec3(0, 1, 0)}, {"90 0 0", Vec3(1, 0, 0)}, {"0 90 0", Vec3(0, 0, -1)}};
    for (const Case& c : cases) {
        PhysicsBodyParams p;
        PhysicsShared::ReadBodyParams(Table(std::string("{mass_orient = '") + c.angles + "'}"), p);
        EXPECT_TRUE(p.hasMassPose) << c.angles;
        const Vec3 x = p.massPose.GetRow(0);
        EXPECT_NEAR(x.x, c.xAxisGoesTo.x, 1e-5f) << c.angles;
        EXPECT_NEAR(x.y, c.xAxisGoesTo.y, 1e-5f) << c.angles;
        EXPECT_NEAR(x.z, c.xAxisGoesTo.z, 1e-5f) << c.angles;
    }
    // The rotation about x leaves x alone and turns y.
    PhysicsBodyParams p;
    PhysicsShared::ReadBodyParams(Table("{mass_orient = '90 0 0'}"), p);
    // fabs accepts either sense of the quarter turn; what is pinned is that y ends up along the z
    // axis.
    EXPECT_NEAR(std::fabs(p.massPose.GetRow(1).z), 1.0f, 1e-5f);
}

// One PhysicsBodyParams is read into four times on purpose: a key that is absent or refused must
// come out at its default, not at what an earlier table left there.
TEST_F(PhysicsBodies, ReadBodyParamsKeysDefaultsAndRefusals)
{
    PhysicsBodyParams p;
    // An empty table is valid input and yields the plain defaults.
    PhysicsShared::ReadBodyParams(ScriptDict(), p);
    EXPECT_STREQ(p.name, "SOLID");
    EXPECT_EQ(p.mass, 400.0f);
    EXPECT_EQ(p.rotDrag, 7.0f);
    EXPECT_FALSE(p.hasMassPose);

    LogCapture log;
    PhysicsShared::ReadBodyParams(
        Table("{mass = 12, damping = 0.5, material = 'metal', mass_center = '1 2', mass_inertia = '1 2 3'}"), p);
    EXPECT_EQ(p.mass, 12.0f);
    EXPECT_EQ(p.damping, 0.5f);
    // Absent from the table, so this is the default beside a damping that was changed.
    EXPECT_EQ(p.rotDamping, 0.1f);
    EXPECT_EQ(p.materialIndex, materials.indices["metal"]);
    // A centre needs three numbers. With two it is reported and no mass pose is set, yet the
    // inertia in the same table is still taken.
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Specified invalid mass center 'mass_center = 1 2'!"));
    EXPECT_FALSE(p.hasMassPose);
    EXPECT_TRUE(p.hasInertia);

    PhysicsShared::ReadBodyParams(Table("{material = 'cheese'}"), p);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Specified invalid material name 'material = cheese'!"));
    // An unknown name falls back to material index 0 instead of keeping the metal index from the
    // read before.
    EXPECT_EQ(p.materialIndex, 0);

    // Values that would poison the body keep the defaults.
    PhysicsShared::ReadBodyParams(Table("{mass_inertia = '1 -2 3', damping = 0/0, mass = 1/0}"), p);
    // One negative component refuses the whole tensor, and the flag ends up false although an
    // earlier read had set it.
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Specified invalid mass inertia tensor 'mass_inertia = 1 -2 3'!"));
    EXPECT_FALSE(p.hasInertia);
    // In Lua 0/0 is NaN and 1/0 is infinity, not script errors, so both reach the reader as
    // numbers. They end at 0.1 and 400, not at the 0.5 and 12 read earlier.
    EXPECT_EQ(p.damping, 0.1f);
    EXPECT_EQ(p.mass, 400.0f);
}

// A definition's mass is bounded as a stored body's is: 10 g .. 1,000 t, one ERROR for a
// value outside, which keeps the mass it had. 0 or less still leaves the mass to the shapes.
TEST_F(PhysicsBodies, DefinedMassesOutsideTenGramsToAThousandTonnesKeepTheirDefault)
{
    struct Case {
        const char* lua;
        float mass; // what the body keeps
        bool refused;
    } cases[] = {
        {"1e30", 400.0f, true},   {"1e-30", 400.0f, true}, {"0.005", 400.0f, true}, {"1000001", 400.0f, true},
        {"0.01", 0.01f, false},   {"1e6", 1e6f, false},    {"0", 0.0f, false},      {"-5", -5.0f, false},
    };
    // Both readers, for plain bodies and for model bodies, must keep the same mass for the same
    // table. The bounds themselves pass (0.01 and 1e6), while 0.005 and 1000001 just miss them. 0
    // and -5 are kept as given, without a message.
    for (const Case& c : cases) {
        LogCapture log;
        PhysicsBodyParams p;
        PhysicsShared::ReadBodyParams(Table(std::string("{mass = ") + c.lua + "}"), p);
        EXPECT_EQ(p.mass, c.mass) << c.lua;
        // Lines of every level are counted, so an accepted mass must be silent. The count is taken
        // before the second reader runs, which keeps that reader's messages out of it.
        EXPECT_EQ(log.Lines().size(), c.refused ? 1u : 0u) << c.lua;
        if (c.refused)
            EXPECT_TRUE(log.Contains(LOG_ERROR, "Specified invalid mass 'mass = ")) << c.lua;

        ModelBodyParams m;
        PhysicsShared::ReadModelBodyParams(Table(std::string("{mass = ") + c.lua + "}"), m);
        EXPECT_EQ(m.mass, c.mass) << "model body " << c.lua;
    }

    // A bone's own table of a model, and shapes so dense that their volume outweighs any
    // bound: every body stays in range and finite while the scene steps.
    ModelFixture heavyModel, denseModel;
    // The two bodies stand 3 apart in z, so they drop side by side and not onto each other.
    heavyModel.AddBody("heavy", "bone0", sdk::Vec3(0, 2, 0));
    denseModel.AddBody("dense", "bone0", sdk::Vec3(0, 2, 3));
    // One table serves both models: each body finds the subtable under its own name, and a shape
    // finds its own as body name plus '_shape' and number. The 1e37 must be refused, while mass 0
    // hands the decision to the shape's density of 1e30, which no check on the mass key would
    // catch.
    const ScriptDict def =
        Table("{heavy = {mass = 1e37}, dense = {mass = 0, dense_shape0 = {density = 1e30}}, rot_drag = 7}");
    Keep(PhysicsShared::CreatePlaneActor(Vec3(0, 0, 0), Vec3(0, 0, 1), Vec3(1, 0, 0)));
    LogCapture log;
    PhysicsActor* heavy = Keep(PhysicsShared::CreateSimpleDynamic(heavyModel.Finish(), Matrix4(), false, def));
    PhysicsActor* dense = Keep(PhysicsShared::CreateSimpleDynamic(denseModel.Finish(), Matrix4(), false, def));
    ASSERT_NE(heavy, nullptr);
    ASSERT_NE(dense, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Specified invalid mass 'mass = 1e+37'"));
    // A second of falling towards the plane gives a bad mass time to spoil the pose, which the
    // finite checks below would then show.
    Run(1.0f);
    for (PhysicsActor* a : {heavy, dense}) {
        // The lower limit here is far under the 0.01 a definition may ask for; the upper one is
        // the same 1e6.
        EXPECT_GE(a->GetMass(), 0.000001f);
        EXPECT_LE(a->GetMass(), 1e6f);
        const Vec3 at = a->pose.GetTranslation();
        EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z));
    }
}

// The same params go from inertia only to mass pose only, because the rule is one-sided: a pose
// may come alone, an inertia may not.
TEST_F(PhysicsBodies, PrimitiveBodiesAndTheMassPoseRule)
{
    PhysicsBodyParams p;
    p.mass = 10.0f;
    // Counted before the refused call, so an actor left behind by a half-finished creation would
    // show.
    const u32 before = scene->GetActorCount();
    // An inertia without a mass pose: no actor at all.
    p.hasInertia = true;
    EXPECT_EQ(PhysicsShared::CreateBoxActor(&p, Vec3(0.5f, 0.5f, 0.5f), Matrix4(), nullptr, false), nullptr);
    EXPECT_EQ(scene->GetActorCount(), before);

    // A mass pose alone moves the centre of mass; the actor stays where it was put.
    p.hasInertia = false;
    p.hasMassPose = true;
    p.massPose = Matrix4::Translation(Vec3(0, 0, 0.25f));
    // The mass offset is local to the actor: the pose keeps z 2 while the centre of mass reads
    // 0.25 in the actor's own frame. Creation must not fold one into the other.
    PhysicsActor* box = Keep(PhysicsShared::CreateBoxActor(&p, Vec3(0.5f, 0.5f, 0.5f),
                                                           Matrix4::Translation(Vec3(1, 3, 2)), nullptr, false));
    ASSERT_NE(box, nullptr);
    EXPECT_NEAR(box->GetMassLocalPosition().z, 0.25f, 1e-5f);
    EXPECT_NEAR(box->pose.GetTranslation().z, 2.0f, 1e-5f);
    // The mass comes from p.mass, not from the volume of the box.
    EXPECT_NEAR(box->GetMass(), 10.0f, 1e-4f);
    // Nothing in the params asks for this flag; creation puts it on the shape by itself.
    EXPECT_EQ(box->actor->GetShapes()[0]->GetFlags() & sdk::SF_POINT_CONTACT_FORCE, u32(sdk::SF_POINT_CONTACT_FORCE));

    // Not collidable: the shape and the actor both say so.
    PhysicsBodyParams ghost;
    ghost.collidable = false;
    PhysicsActor* sphere = Keep(PhysicsShared::CreateSphereActor(&ghost, Vec3(5, 5, 5), 0.5f, true));
    ASSERT_NE(sphere, nullptr);
    // Kinematic comes from the last argument of the call, not from collidable being off.
    EXPECT_TRUE(sphere->IsKinematic());
    EXPECT_TRUE(sphere->actor->GetActorFlags() & sdk::AF_DISABLE_COLLISION);
    EXPECT_TRUE(sphere->actor->GetShapes()[0]->GetFlag(sdk::SF_DISABLE_COLLISION));
}

// The three points lie on y = 0. Taken in this order their edges (0,0,1) and (1,0,0) have the
// cross product (0,1,0), which points up at the box. The box gets null params, so it is built as a
// default body.
TEST_F(PhysicsBodies, PlaneFromThreePointsCarriesABox)
{
    Keep(PhysicsShared::CreatePlaneActor(Vec3(0, 0, 0), Vec3(0, 0, 1), Vec3(1, 0, 0)));
    PhysicsActor* box = Keep(PhysicsShared::CreateBoxActor(nullptr, Vec3(0.5f, 0.5f, 0.5f),
                                                           Matrix4::Translation(Vec3(0, 2, 0)), nullptr, false));
    Run(2.0f);
    // The half height is 0.5, so a box at rest on y = 0 has its centre at 0.5. Falling the 1.5 m
    // takes about 0.55 s, which leaves the rest of the two seconds for settling.
    EXPECT_NEAR(box->pose.GetTranslation().y, 0.5f, 0.02f);
}

// Each case changes one number of a model that would otherwise build: sixteen shapes still pass
// and seventeen do not, and a second body or a single joint is refused. A refusal must return
// null, log its own message and leave the actor count as it was.
TEST_F(PhysicsBodies, SimpleDynamicLimitsAndMessages)
{
    struct Case {
        const char* name;
        u32 bodies, shapes, joints;
        const char* message; // null: builds
    } cases[] = {
        {"sixteen shapes", 1, 16, 0, nullptr},
        {"seventeen shapes", 1, 17, 0, "Invalid model! Too body many shapes!"},
        {"two bodies", 2, 1, 0, "Invalid model! For simple dynamic physics only one body allowed!"},
        {"a joint", 1, 1, 1, "Invalid model! For simple dynamic physics joint not allowed!"},
    };
    for (const Case& c : cases) {
        ModelFixture f;
        for (u32 b = 0; b < c.bodies; ++b)
            f.AddBody("body" + std::to_string(b), "bone", sdk::Vec3(0, 2, 3.0f * float(b)), c.shapes);
        for (u32 j = 0; j < c.joints; ++j)
            f.AddJoint("joint", 0, -1);
        LogCapture log;
        const u32 before = scene->GetActorCount();
        // Keep passes a null through, so refused and built models can share this line.
        PhysicsActor* a = Keep(PhysicsShared::CreateSimpleDynamic(f.Finish(), Matrix4(), false, ScriptDict()));
        if (c.message) {
            EXPECT_EQ(a, nullptr) << c.name;
            EXPECT_TRUE(log.Contains(LOG_ERROR, c.message)) << c.name;
            EXPECT_EQ(scene->GetActorCount(), before) << c.name;
        } else {
            // ASSERT leaves the whole test function, so the cases after a failed build do not run;
            // the checks below need the actor.
            ASSERT_NE(a, nullptr) << c.name;
            EXPECT_EQ(a->actor->GetShapeCount(), c.shapes) << c.name;
            // The actor is named after the model's body, not after the bone it hangs on.
            EXPECT_STREQ(a->actor->GetName(), "body0");
            EXPECT_TRUE(a->actor->GetBodyFlags() & sdk::BF_ENERGY_SLEEP_TEST);
        }
    }
}

// Settings are found from the outside in: the top level, then the body's table, then the shape's
// table, and the innermost one that has the key wins. The pose is the body's own placement in the
// model moved by the world matrix.
TEST_F(PhysicsBodies, ModelBodyPlacedByTheWorldPoseAndDefinitionLevels)
{
    ModelFixture f;
    f.AddBody("hull", "root", sdk::Vec3(0, 1, -2), 2, "wood");
    const Matrix4 world = Matrix4::Translation(Vec3(10, 0, 0));
    // The body's table names a material for both shapes; shape 1's own table another.
    ScriptDict def = Table("{mass = 50, hull = {mass = 80, material = 'metal', hull_shape1 = {material = 'wood'}}}");
    PhysicsActor* a = Keep(PhysicsShared::CreateSimpleDynamic(f.Finish(), world, true, def));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->IsKinematic());
    // 80 is from the hull table; 50 would mean that the top level had won over it.
    EXPECT_NEAR(a->GetMass(), 80.0f, 1e-3f);
    // Layer z -2 is engine z 2, then moved 10 along x.
    EXPECT_NEAR(a->pose.GetTranslation().x, 10.0f, 1e-5f);
    EXPECT_NEAR(a->pose.GetTranslation().z, 2.0f, 1e-5f);
    // Both shapes are wood in the model. Metal on shape 0 therefore comes from the body's table,
    // and shape 1 is wood again through its own table.
    EXPECT_EQ(a->actor->GetShapes()[0]->GetMaterial(), materials.indices["metal"]);
    EXPECT_EQ(a->actor->GetShapes()[1]->GetMaterial(), materials.indices["wood"]);

    // Without a body material each shape keeps its own; an unknown one is reported.
    ModelFixture g;
    g.AddBody("crate", "root", sdk::Vec3(0, 1, 0), 1, "marble");
    LogCapture log;
    PhysicsActor* b = Keep(PhysicsShared::CreateSimpleDynamic(g.Finish(), Matrix4(), false, ScriptDict()));
    // An unknown shape material is no reason to refuse the model: the actor is built and the error
    // names the material, the shape and the body.
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Defined invalid material on 'marble' on shape 'crate_shape0' in body 'crate'!"));
}

// The same finished model is built twice, without and then with a 'tire' entry. Lacking that
// material, one wheel makes the whole actor fail, although the body's other shape is fine.
TEST_F(PhysicsBodies, WheelShapesNeedTheTireMaterial)
{
    ModelFixture f;
    const u32 body = f.AddBody("car", "root", sdk::Vec3(0, 1, 0));
    PhysicsModelShape wheel;
    wheel.type = sdk::SHAPE_WHEEL;
    wheel.dimensions[0] = 0.4f;
    wheel.name = "wheel_fl";
    f.AddShape(body, wheel);
    const PhysicsModel& model = f.Finish();
    LogCapture log;
    EXPECT_EQ(PhysicsShared::CreateSimpleDynamic(model, Matrix4(), false, ScriptDict()), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Cannot find 'tire' material! Wheel not created!"));

    // The name is looked up when the actor is built, so adding the entry now is enough and the
    // model need not be made again.
    materials.indices["tire"] = materials.indices["metal"];
    // The receiver is handed an iterator over the new actor's shapes. FirstWheel and NextWheel
    // visit the wheels and end with null, so the count is 1 although the actor has two shapes.
    struct Receiver : IShapeReceiver {
        int wheels = 0;
        void ReceiveShapes(ShapeIterator& it) override
        {
            for (sdk::Shape* s = it.FirstWheel(); s; s = it.NextWheel())
                ++wheels;
        }
    } receiver;
    PhysicsActor* a = Keep(PhysicsShared::CreateSimpleDynamicWithShapes(model, Matrix4(), ScriptDict(), &receiver));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(receiver.wheels, 1);
    // Shape 0 is the one AddBody made; the wheel was added after it.
    const sdk::Shape* w = a->actor->GetShapes()[1];
    EXPECT_EQ(w->GetGroup(), 15);
    EXPECT_EQ(w->GetMaterial(), materials.indices["tire"]);
    // The radius is taken from dimensions[0] of the model shape.
    EXPECT_NEAR(w->GetRadius(), 0.4f, 1e-6f);
}

// Shapes 0 and 1 come from AddBody and the wheel is 2, so 3 is the first index past the end. Index
// 2 exists but is refused for being a wheel, with a message of its own, and 1 gives an actor with
// just that shape.
TEST_F(PhysicsBodies, ShapeBodyIndexRules)
{
    ModelFixture f;
    const u32 body = f.AddBody("rock", "root", sdk::Vec3(0, 1, 0), 2);
    PhysicsModelShape wheel;
    wheel.type = sdk::SHAPE_WHEEL;
    wheel.dimensions[0] = 0.4f;
    f.AddShape(body, wheel);
    const PhysicsModel& model = f.Finish();
    LogCapture log;
    EXPECT_EQ(PhysicsShared::CreateShapeBody(3, model, Matrix4(), ScriptDict()), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Invalid model shape!"));
    EXPECT_EQ(PhysicsShared::CreateShapeBody(2, model, Matrix4(), ScriptDict()), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Specified shape is wheel!"));
    PhysicsActor* a =
        Keep(PhysicsShared::CreateShapeBody(1, model, Matrix4::Translation(Vec3(0, 4, 0)), ScriptDict()));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->actor->GetShapeCount(), 1u);
    // The body sits at y 1 in the model, yet the result is 4 and not 5: here the matrix is the
    // actor's pose itself, unlike CreateSimpleDynamic, which adds the body's own placement.
    EXPECT_NEAR(a->pose.GetTranslation().y, 4.0f, 1e-5f);
}

TEST_F(PhysicsBodies, DetachBodyTakesItOutOfPlay)
{
    struct Listener : IContactListener {
        void OnPhysicsContact(const ContactPairRecord&, int) override {}
    } listener;
    Box(Vec3(0, -0.5f, 0), Vec3(20, 0.5f, 20), false, 1);
    PhysicsActor* a = Box(Vec3(0, 3, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    a->contactListener = &listener;
    PhysicsShared::DetachBody(a);
    EXPECT_EQ(a->contactListener, nullptr);
    EXPECT_EQ(a->actor->GetShapes()[0]->GetGroup(), 14);
    // Free fall would take the box about 1.2 m down in this half second, far more than the
    // tolerance below.
    Run(0.5f);
    // No gravity and no collision: it hangs where it was.
    EXPECT_NEAR(a->pose.GetTranslation().y, 3.0f, 1e-4f);
}

// One saved snapshot is read by two fresh actors with different t: at 0 the target keeps its own
// state, at 1 it takes over the sender's.
TEST_F(PhysicsBodies, ActorStateRoundTripBlendsByT)
{
    PhysicsActor* sender = Box(Vec3(4, 6, 8), Vec3(0.5f, 0.5f, 0.5f), true);
    sender->pose = Quaternion::FromAxisAngle(Vec3(0, 1, 0), 0.5f).ToMatrix();
    // The matrix made from the rotation replaced the whole pose, position included, so the
    // position has to be set again.
    sender->pose.SetTranslation(Vec3(4, 6, 8));
    sender->SetLinearVelocity(Vec3(1, 2, 3));
    sender->SetAngularVelocity(Vec3(0.5f, 0, -0.25f));
    BitStream message, baseline;
    NetDeltaContext out;
    // Saving is given two streams, the message and a new baseline. No old baseline is set on
    // either side, so the receiver reads the message with deltaIn alone.
    out.deltaOut = &message;
    out.newBaseline = &baseline;
    PhysicsShared::SaveActorState(sender, out);

    auto receive = [&](PhysicsActor* target, float t) {
        // Rewound for each target; without it the second read would start where the first one
        // stopped.
        message.SetReadOffset(0);
        NetDeltaContext in;
        in.deltaIn = &message;
        PhysicsShared::LoadActorState(target, in, t);
    };
    PhysicsActor* still = Box(Vec3(0, 1, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    const Matrix4 before = still->pose;
    receive(still, 0.0f);
    // Compared exactly: a blend that rebuilt the pose at t = 0 with rounding would fail here.
    EXPECT_EQ(still->pose, before);
    EXPECT_EQ(still->GetLinearVelocity().x, 0.0f);

    // t = 1 lands exactly on the values as the snapshot carries them.
    PhysicsActor* follower = Box(Vec3(0, 1, 0), Vec3(0.5f, 0.5f, 0.5f), true);
    receive(follower, 1.0f);
    // The expected values take the same quantizing round trip as the stream, which is why the
    // checks on position and velocity can ask for equality and not closeness.
    auto sent = [](const Vec3& v) { return BitStream::DequantizeVec3(BitStream::QuantizeVec3(v)); };
    const Vec3 p = follower->pose.GetTranslation(), wantP = sent(Vec3(4, 6, 8));
    EXPECT_EQ(p.x, wantP.x);
    EXPECT_EQ(p.y, wantP.y);
    EXPECT_EQ(p.z, wantP.z);
    const Quaternion q = follower->pose.ToQuaternion();
    const Quaternion want = sender->pose.ToQuaternion();
    // q and -q are the same rotation, so it is the absolute dot product that must be near 1.
    EXPECT_NEAR(std::fabs(q.Dot(want)), 1.0f, 1e-4f);
    const Vec3 v = follower->GetLinearVelocity(), wantV = sent(Vec3(1, 2, 3));
    EXPECT_EQ(v.x, wantV.x);
    EXPECT_EQ(v.z, wantV.z);
    EXPECT_EQ(follower->GetAngularVelocity().z, sent(Vec3(0.5f, 0, -0.25f)).z);
}

} // namespace
} // namespace zel::test
