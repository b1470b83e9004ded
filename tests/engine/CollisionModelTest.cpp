// Collision models: the blob into the physics model, its refusals, cooked meshes through
// the physics layer, and the stored body values in a real physics world.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "physics/PhysicsActor.h"
#include "physics/PhysicsModel.h"
#include "physics/PhysicsModelFixture.h"
#include "platform/physics/SdkMeshes.h"
#include "support/TestUtil.h"

namespace zel::test {

namespace {

// Describes a small blob that loads: one body with one sphere. Tests change a field or add joints
// and shapes before WritePhysicsBlob() turns it into bytes, so each starts from a good state.
PhysicsBlob OneSphere(float mass = 1500.0f)
{
    PhysicsBlob blob;
    PhysicsBlobBody body;
    // Three different values, so that a swapped axis would show up when the pose is read back.
    body.pose.t = sdk::Vec3(1, 2, 3);
    body.boneName = "spine";
    body.params.flags = 0x6;
    body.params.rotDrag = 5.0f;
    body.params.damping = 0.25f;
    body.params.rotDamping = 0.5f;
    body.params.mass = mass;
    // The count has to agree with the shapes pushed into the blob; a test that replaces the shapes
    // sets both.
    body.shapeCount = 1;
    blob.bodies.push_back(body);
    PhysicsBlobShape sphere;
    sphere.type = sdk::SHAPE_SPHERE;
    sphere.name = "ball";
    sphere.material = "Default";
    sphere.dimensions[0] = 0.75f;
    sphere.pose.t = sdk::Vec3(0, 1, 0);
    blob.shapes.push_back(sphere);
    return blob;
}

// Overwrites four bytes in little-endian order: 0x10000000 becomes 00 00 00 10. The buffer must
// already reach at least four bytes past the offset, as nothing here grows it.
void PutU32(std::vector<u8>& b, size_t at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = u8(v >> (8 * i));
}

} // namespace

TEST(CollisionModel, OneBodyWithOneSphereLoads)
{
    PhysicsBlob blob = OneSphere();
    PhysicsModelJoint joint;
    joint.bodies[0] = 0;
    // No second body: -1 is a legal value for this side of a joint and must come back unchanged.
    joint.bodies[1] = -1;
    joint.motions = 0xA80;
    joint.twistHigh = 0.5f;
    joint.localAnchor[1] = sdk::Vec3(4, 5, 6);
    blob.joints.push_back(joint);
    blob.jointNames.push_back("neck");
    const std::vector<u8> bytes = WritePhysicsBlob(blob);
    PhysicsModel model;
    ASSERT_TRUE(PhysicsModel::Load(bytes.data(), u32(bytes.size()), model, "m"));
    ASSERT_EQ(model.bodyCount, 1u);
    ASSERT_EQ(model.shapeCount, 1u);
    const PhysicsModelBody& body = model.bodies[0];
    EXPECT_EQ(body.shapeCount, 1u);
    ASSERT_NE(body.shapes, nullptr);
    EXPECT_EQ(body.shapes[0].type, u32(sdk::SHAPE_SPHERE));
    // Exact comparison is right here because the floats pass through the blob bit for bit, with no
    // arithmetic on the way.
    EXPECT_EQ(body.shapes[0].dimensions[0], 0.75f);
    EXPECT_EQ(body.shapes[0].localPose.t.y, 1.0f);
    EXPECT_STREQ(body.shapes[0].name, "ball");
    EXPECT_STREQ(body.shapes[0].material, "Default");
    EXPECT_STREQ(body.boneName, "spine");
    // The blob sets just the bone name, and the loaded body takes its own name from it.
    EXPECT_STREQ(body.name, "spine");
    EXPECT_EQ(body.pose.t.z, 3.0f) << "poses stay in the physics layer's space";
    EXPECT_EQ(body.params.flags, 0x6u);
    EXPECT_EQ(body.params.damping, 0.25f);
    EXPECT_EQ(body.params.stored, 0xFu);
    ASSERT_EQ(model.jointCount, 1u);
    EXPECT_STREQ(model.joints[0].name, "neck");
    EXPECT_EQ(model.joints[0].bodies[1], -1);
    EXPECT_EQ(model.joints[0].motions, 0xA80u);
    EXPECT_EQ(model.joints[0].twistHigh, 0.5f);
    EXPECT_EQ(model.joints[0].localAnchor[1].y, 5.0f);
    // Load() refuses a model that is already filled, so one has to be released before it can be
    // loaded again.
    EXPECT_FALSE(PhysicsModel::Load(bytes.data(), u32(bytes.size()), model, "m")) << "a loaded model is left alone";
    PhysicsModel::Release(model);
    EXPECT_EQ(model.bodies, nullptr);
}

// A joint's break limits come back as written; one that is not a positive number reads as
// a joint that never breaks.
TEST(CollisionModel, JointBreakLimitsLoadAndBadOnesNeverBreak)
{
    // Force and torque are judged apart: in the last case the infinite force reads as 0 while the
    // torque of 12 beside it is kept. Zero stands for a joint that never breaks, so it needs no
    // case of its own in the result.
    struct Case {
        float force, torque;
        float wantForce, wantTorque;
    } cases[] = {{400.0f, 250.0f, 400.0f, 250.0f},
                 {0.0f, 0.0f, 0.0f, 0.0f},
                 {std::nanf(""), -3.0f, 0.0f, 0.0f},
                 {INFINITY, 12.0f, 0.0f, 12.0f}};
    for (const Case& c : cases) {
        PhysicsBlob blob = OneSphere();
        PhysicsModelJoint joint;
        joint.bodies[0] = 0;
        joint.breakForce = c.force;
        joint.breakTorque = c.torque;
        blob.joints.push_back(joint);
        blob.jointNames.push_back("hinge");
        const std::vector<u8> bytes = WritePhysicsBlob(blob);
        PhysicsModel model;
        ASSERT_TRUE(PhysicsModel::Load(bytes.data(), u32(bytes.size()), model, "m"));
        EXPECT_EQ(model.joints[0].breakForce, c.wantForce) << c.force;
        EXPECT_EQ(model.joints[0].breakTorque, c.wantTorque) << c.torque;
        PhysicsModel::Release(model);
    }
}

TEST(CollisionModel, CookedHullAndTriangleMeshBecomeLayerMeshes)
{
    const sdk::Vec3 cube[8] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    PhysicsBlob blob = OneSphere();
    PhysicsBlobShape hull;
    hull.type = sdk::SHAPE_CONVEX;
    ASSERT_TRUE(sdk::CookConvexMesh(cube, 8, hull.cooked));
    PhysicsBlobShape floor;
    floor.type = sdk::SHAPE_MESH;
    // The first four points are the cube's face at z = 0. The two triangles share the edge from
    // point 1 to point 2 and cover that square, which gives the 6 indices checked below.
    const u32 triangles[] = {0, 1, 2, 1, 3, 2};
    ASSERT_TRUE(sdk::CookTriangleMesh(cube, 4, triangles, 2, nullptr, floor.cooked));
    // The sphere is replaced, so the body's shape count has to rise to 2 or the second mesh would
    // belong to no body.
    blob.shapes = {hull, floor};
    blob.bodies[0].shapeCount = 2;
    const std::vector<u8> bytes = WritePhysicsBlob(blob);
    PhysicsModel model;
    ASSERT_TRUE(PhysicsModel::Load(bytes.data(), u32(bytes.size()), model, "m"));
    ASSERT_NE(model.bodies[0].shapes[0].convexMesh, nullptr);
    // Each corner of a cube is a corner of its hull, so cooking has no point to drop and 8 remain.
    EXPECT_EQ(model.bodies[0].shapes[0].convexMesh->GetPoints().size(), 8u);
    ASSERT_NE(model.bodies[0].shapes[1].triangleMesh, nullptr);
    EXPECT_EQ(model.bodies[0].shapes[1].triangleMesh->GetTriangles().size(), 6u);
    PhysicsModel::Release(model); // the leak checker sees a mesh left behind
}

TEST(CollisionModel, BlobsThatDoNotHoldTogetherLeaveNoModel)
{
    // T is the offset where the texts and parameters end, and E is the base that the offsets in
    // the records count from. An offset of T - E therefore points exactly at T, the first position
    // out of range.
    u32 T = 0, E = 0;
    const std::vector<u8> good = WritePhysicsBlob(OneSphere(), &T, &E);
    const size_t body = PHYSICS_BLOB_HEADER;
    // With a single body the first shape record follows directly after it, which lets the cases
    // below address fields of both by fixed offsets.
    const size_t shape = body + PHYSICS_BLOB_BODY;
    PhysicsBlob meshed = OneSphere();
    const sdk::Vec3 cube[8] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    meshed.shapes[0].type = sdk::SHAPE_CONVEX;
    ASSERT_TRUE(sdk::CookConvexMesh(cube, 8, meshed.shapes[0].cooked));
    std::vector<u8> cutMesh = WritePhysicsBlob(meshed);
    // The cooked mesh lies at the end of the blob, so dropping 8 bytes shortens the mesh and
    // leaves the records and texts whole.
    cutMesh.resize(cutMesh.size() - 8);

    struct Case {
        const char* what;
        std::vector<u8> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    // Each call starts from a fresh copy of the good blob and changes one field, so a refusal can
    // be put down to that field.
    const auto patched = [&good](size_t at, u32 v) {
        std::vector<u8> b = good;
        PutU32(b, at, v);
        return b;
    };
    cases.push_back({"version 5", patched(0, 5), "Invalid collision model version!"});
    cases.push_back({"no bodies", patched(4, 0), "Number of rigid bodies is zero!"});
    cases.push_back({"no shapes", patched(8, 0), "Number of physics shape is zero!"});
    cases.push_back({"name offset at T", patched(shape + 56, T - E), "shape 0 of 'm'"});
    cases.push_back({"bone name at T", patched(body + 56, T - E), "body 0 of 'm'"});
    // Starting 27 bytes before T leaves too little room for the parameters, though the offset
    // itself is still in range.
    cases.push_back({"parameters past T", patched(body + 52, T - E - 27), "body 0 of 'm'"});
    cases.push_back({"shapes past S", patched(body + 64, 2), "body 0 of 'm'"});
    // One shape starting at index 1 ends at 2, while the blob holds 1. The start and the count
    // must be checked together.
    cases.push_back({"first shape past S", patched(body + 60, 1), "body 0 of 'm'"});
    // The texts cannot end before the records do; E - 1 misses by a single byte, and the next case
    // passes the end of the data by one.
    cases.push_back({"T below E", patched(20, E - 1), "records end at"});
    cases.push_back({"T past the end", patched(20, u32(good.size() + 1)), "records end at"});
    cases.push_back({"shape type 7", patched(shape + 52, 7), "(type 7)"});
    // Multiplied by a record size of 16 bytes or more, this count no longer fits in 32 bits. A
    // product that wrapped round could look small, and the blob must still be refused.
    cases.push_back({"joint count past the data", patched(12, 0x10000000u), "records end at"});
    cases.push_back({"cut cooked mesh", cutMesh, "the cooked mesh of shape 0 of 'm' is refused"});
    {
        // The last text loses its terminator: no NUL before T.
        std::vector<u8> b = good;
        b[T - 1] = 'x';
        cases.push_back({"no NUL", b, "points outside the collision data"});
    }
    {
        PhysicsBlob joined = OneSphere();
        joined.joints.push_back(PhysicsModelJoint());
        // The blob has one body, so 0 is its highest body index and 1 is the first one past it.
        joined.joints[0].bodies[0] = 1;
        cases.push_back({"joint body past B", WritePhysicsBlob(joined), "joint 0 of 'm'"});
    }
    // Twenty bytes stop just before the field at offset 20 that holds T, so the header itself is
    // incomplete.
    cases.push_back({"shorter than its header", std::vector<u8>(good.begin(), good.begin() + 20), "shorter than"});
    // Sizes and places past single precision's reach in the solver (a sphere of 1e8 gave
    // non-finite poses within ten steps).
    const auto withFloat = [&good](size_t at, float v) {
        u32 bits = 0;
        // Copying the bits keeps NaN and infinity exactly as they are, where converting the number
        // to an integer would not.
        std::memcpy(&bits, &v, 4);
        std::vector<u8> b = good;
        PutU32(b, at, bits);
        return b;
    };
    const float inf = std::numeric_limits<float>::infinity();
    cases.push_back({"sphere of 1e8", withFloat(shape + 64, 1e8f), "shape 0 of 'm' (type 1) has a pose or size"});
    cases.push_back({"size NaN", withFloat(shape + 64, std::nanf("")), "has a pose or size"});
    // Positive and finite but still refused: a size has a lower limit as well as an upper one.
    cases.push_back({"sphere of 1e-38", withFloat(shape + 64, 1e-38f), "has a pose or size"});
    cases.push_back({"shape 1e5 m away", withFloat(shape + 40, 1e5f), "has a pose or size"});
    cases.push_back({"body rotation inf", withFloat(body + 4, inf), "body 0 of 'm' has a pose"});
    cases.push_back({"body 1e6 m away", withFloat(body + 44, -1e6f), "body 0 of 'm' has a pose"});
    // A pose whose 3 x 3 part is no rotation (scaled, skewed, flat or mirrored) gave
    // non-finite poses within ten steps.
    const char* const bodyTurn = "body 0 of 'm' has a pose whose rotation is scaled, skewed or mirrored";
    const char* const shapeTurn = "shape 0 of 'm' (type 1) has a pose whose rotation is scaled, skewed or mirrored";
    cases.push_back({"body rotation scaled by 4", withFloat(body + 0, -4.0f), bodyTurn});
    // Turning one axis round keeps the three at unit length and at right angles, so tests of
    // length and angle would pass it. The determinant of -1 is what gives it away.
    cases.push_back({"body rotation mirrored", withFloat(body + 0, -1.0f), bodyTurn});
    cases.push_back({"body rotation flat", withFloat(body + 32, 0.0f), bodyTurn});
    cases.push_back({"shape rotation skewed", withFloat(shape + 4, 1.44e17f), shapeTurn});
    // The axes are still within 0.00005 of unit length, but two of them now have a dot product of
    // 0.01, which is already too much skew.
    cases.push_back({"shape rotation slightly skewed", withFloat(shape + 4, 0.01f), shapeTurn});
    {
        PhysicsBlob joined = OneSphere();
        // The second body makes index 1 valid, so the joint is refused for its anchor and not for
        // a missing body.
        joined.bodies.push_back(joined.bodies[0]);
        joined.joints.push_back(PhysicsModelJoint());
        joined.joints[0].bodies[1] = 1;
        joined.joints[0].localAnchor[1] = sdk::Vec3(1.19e27f, 0, 0);
        cases.push_back({"joint anchor 1e27 m away", WritePhysicsBlob(joined),
                         "joint 0 of 'm' has a frame that is not finite or an anchor past"});
        // The anchor goes back to zero, which leaves the NaN in the normal as the one thing wrong
        // with this joint.
        joined.joints[0].localAnchor[1] = sdk::Vec3(0, 0, 0);
        joined.joints[0].localNormal[0] = sdk::Vec3(0, std::nanf(""), 0);
        cases.push_back({"joint normal NaN", WritePhysicsBlob(joined), "joint 0 of 'm' has a frame"});
    }
    for (const Case& c : cases) {
        // A new capture for each case, so that a message logged for one blob cannot satisfy the
        // next.
        LogCapture log(LOG_ERROR);
        PhysicsModel model;
        EXPECT_FALSE(PhysicsModel::Load(c.bytes.data(), u32(c.bytes.size()), model, "m")) << c.what;
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.message)) << c.what;
        // A refused blob leaves the model empty, so the caller has nothing to release, and this
        // loop releases nothing.
        EXPECT_EQ(model.bodies, nullptr) << c.what;
        EXPECT_EQ(model.block, nullptr) << c.what;
    }
    // A rotation off by float rounding (a cooked pose turned about an axis) still loads.
    PhysicsBlob turned = OneSphere();
    const float a = 0.3f;
    turned.bodies[0].pose.M.m[0][0] = std::cos(a);
    // A turn of 0.3 radians with one entry too large by 0.0002 of itself. The dot product of the
    // first two rows is then about -0.00006, far below the 0.01 refused above, so the check needs
    // a tolerance between the two.
    turned.bodies[0].pose.M.m[0][1] = -std::sin(a) * 1.0002f;
    turned.bodies[0].pose.M.m[1][0] = std::sin(a);
    turned.bodies[0].pose.M.m[1][1] = std::cos(a);
    const std::vector<u8> turnedBytes = WritePhysicsBlob(turned);
    PhysicsModel model;
    EXPECT_TRUE(PhysicsModel::Load(turnedBytes.data(), u32(turnedBytes.size()), model, "m"));
    PhysicsModel::Release(model);
}

using StoredBodyValues = PhysicsModelTest;

// Runs a stored mass through loading and actor creation. The body's own table in the definition
// comes before the definition's general mass, and that before the stored one: 700, then 900, then
// 1500.
TEST_F(StoredBodyValues, StoredValuesStartTheBodyAndTheDefinitionOverrides)
{
    struct Case {
        const char* what;
        float storedMass;
        const char* definition;
        float mass;
        bool warns;
    };
    // An unusable stored mass ends as 400, which neither the blob nor the definition contains, and
    // brings a warning. The 10 g case shows that a small mass is kept when it is within the
    // solver's reach.
    const Case cases[] = {
        {"stored mass", 1500.0f, "{}", 1500.0f, false},
        {"the definition's mass wins", 1500.0f, "{mass = 900}", 900.0f, false},
        {"the body table's mass wins", 1500.0f, "{mass = 900, spine = {mass = 700}}", 700.0f, false},
        {"stored 0", 0.0f, "{}", 400.0f, true},
        {"stored NaN", std::numeric_limits<float>::quiet_NaN(), "{}", 400.0f, true},
        {"stored infinity", std::numeric_limits<float>::infinity(), "{}", 400.0f, true},
        // Masses past the solver's reach for a jointed pair (1e-41 and 1e25 kg gave
        // non-finite poses within ten steps).
        {"stored 1e-41", 1e-41f, "{}", 400.0f, true},
        {"stored 1e25", 1e25f, "{}", 400.0f, true},
        {"stored 10 g", 0.01f, "{}", 0.01f, false},
    };
    for (const Case& c : cases) {
        LogCapture log(LOG_WARNING);
        const std::vector<u8> bytes = WritePhysicsBlob(OneSphere(c.storedMass));
        PhysicsModel model;
        ASSERT_TRUE(PhysicsModel::Load(bytes.data(), u32(bytes.size()), model, "models/crate")) << c.what;
        // Checked before the actor exists, so the warning has to come from loading the model, not
        // from building the body.
        EXPECT_EQ(log.Contains(LOG_WARNING, "of 'models/crate' stores mass"), c.warns) << c.what;
        // A bad mass costs the body just its mass; the flags stored beside it are kept.
        EXPECT_EQ(model.bodies[0].params.flags, 0x6u) << c.what;
        PhysicsActor* actor = Keep(PhysicsShared::CreateSimpleDynamic(model, Matrix4(), false, Table(c.definition)));
        ASSERT_NE(actor, nullptr) << c.what;
        // The tolerance suits the smallest case too: 0.01 kg must come out between 0.009 and
        // 0.011.
        EXPECT_NEAR(actor->GetMass(), c.mass, 1e-3f) << c.what;
        // The actor is released before the model it was built from, and both are gone before the
        // next case loads its own.
        PhysicsActor::Release(actor);
        wrappers.clear();
        PhysicsModel::Release(model);
    }
}

} // namespace zel::test
