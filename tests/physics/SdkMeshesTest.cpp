// Cooked meshes: the cooker and the bounded reader, hull mass properties, mesh shapes.
#include <cmath>
#include <cstring>

#include <ostream>

#include "physics/SdkTestUtil.h"
#include "platform/physics/SdkMeshes.h"

namespace zel::test {
namespace {

using sdk::Vec3;

// Counts the errors a reader reports, so a test can ask for exactly one on a spoiled record and
// none on a good one.
struct CountingOutput : sdk::IOutputStream {
    int errors = 0;
    void ReportError(int, const char*, const char*, int) override { ++errors; }
    int ReportAssertViolation(const char*, const char*, int) override { return 0; }
    void Print(const char*) override {}
};

// The corners of a unit cube with one corner at the origin, plus two points inside it that the
// cooker has to drop. The cube is deliberately not centred on the origin: its centroid is (0.5,
// 0.5, 0.5), which later shows up as the body's local centre of mass.
std::vector<Vec3> CubeWithInsides()
{
    std::vector<Vec3> p;
    // Bits 0, 1 and 2 of i give x, y and z, so i = 5 (binary 101) is the corner (1, 0, 1).
    for (int i = 0; i < 8; ++i)
        p.push_back(Vec3(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)));
    p.push_back(Vec3(0.5f, 0.5f, 0.5f));
    p.push_back(Vec3(0.25f, 0.7f, 0.3f));
    return p;
}

// Cooks a 20 x 20 m square at y = 0 from two triangles. Given materials must hold one entry for
// each triangle, so two; null cooks a record without them. The check is EXPECT and not ASSERT
// because ASSERT returns without a value and does not compile in a function that returns one.
std::vector<u8> Floor(const u16* materials = nullptr)
{
    const Vec3 points[] = {{-10, 0, -10}, {10, 0, -10}, {10, 0, 10}, {-10, 0, 10}};
    // Both triangles are wound so that their normals point up: for 0, 2, 1 the edges (20, 0, 20)
    // and (20, 0, 0) have the cross product (0, 400, 0).
    const u32 triangles[] = {0, 2, 1, 0, 3, 2};
    std::vector<u8> bytes;
    EXPECT_TRUE(sdk::CookTriangleMesh(points, 4, triangles, 2, materials, bytes));
    return bytes;
}

TEST(SdkMeshes, HullOfACubeKeepsItsCornersAndUnitVolume)
{
    const std::vector<Vec3> points = CubeWithInsides();
    std::vector<u8> bytes;
    ASSERT_TRUE(sdk::CookConvexMesh(points.data(), u32(points.size()), bytes));
    // Each kept point takes 12 bytes, three floats. The size is right only if the eight corners
    // remain; with the two inner points it would be 24 bytes more.
    ASSERT_EQ(bytes.size(), sdk::CONVEX_HEADER_BYTES + 12u * 8u);
    EXPECT_EQ(std::memcmp(bytes.data(), "ZCVX", 4), 0);
    sdk::ConvexMesh* hull = sdk::ConvexMesh::Read(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(hull, nullptr);
    EXPECT_EQ(hull->GetPoints().size(), 8u);
    EXPECT_NEAR(hull->GetVolume(), 1.0f, 1e-5f);
    EXPECT_NEAR(hull->GetCentroid().y, 0.5f, 1e-5f);
    // A solid box of mass m and sides a and b across the axis has m(a² + b²) / 12, here 1 x (1 +
    // 1) / 12 = 1/6. Entry 3 is an off-diagonal term, which is zero by the cube's symmetry.
    EXPECT_NEAR(hull->GetInertia()[0], 1.0f / 6.0f, 1e-5f); // a unit cube about its centre
    EXPECT_NEAR(hull->GetInertia()[3], 0.0f, 1e-5f);
    // The points read back lie HULL_MARGIN inside the cube's faces, while the volume and inertia
    // checked above are still those of the full unit cube.
    for (const Vec3& p : hull->GetPoints())
        EXPECT_NEAR(std::fabs(p.x - 0.5f), 0.5f - sdk::HULL_MARGIN, 1e-4f);
    hull->Release();
    // Flat points have no hull.
    const Vec3 flat[] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}};
    EXPECT_FALSE(sdk::CookConvexMesh(flat, 4, bytes));
}

// Hulls the cooker makes pass the reader's mass check, sharp, thin, tiny and huge ones too:
// the check must not refuse the game's own content.
TEST(SdkMeshes, CookedHullsOfEveryBuildKeepTheirMass)
{
    const std::vector<std::vector<Vec3>> shapes = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},                         // corner tetrahedron
        {{0, 0, 0}, {0.3f, 0, 0}, {0, 0.3f, 0}, {0.1f, 0.1f, 6.0f}},          // long spike
        {{-2, -0.025f, -2}, {2, -0.025f, -2}, {2, -0.025f, 2}, {-2, -0.025f, 2}, // 5 cm slab
         {-2, 0.025f, -2}, {2, 0.025f, -2}, {2, 0.025f, 2}, {-2, 0.025f, 2}},
        {{0, 0, 0}, {0.05f, 0, 0}, {0, 0.05f, 0}, {0, 0, 0.05f}, {0.05f, 0.05f, 0.05f}}, // 5 cm chip
        {{-100, -3, -40}, {100, -3, -40}, {0, 30, 0}, {0, -3, 60}, {20, 10, -30}},       // 200 m rock
        {{5, 5, 5}, {6, 5, 5}, {5, 7, 5}, {5, 5, 8}, {6, 7, 8}, {5.5f, 6, 9}},          // away from the origin
    };
    for (size_t i = 0; i < shapes.size(); ++i) {
        // The shapes have no names, so a failure message carries the index into the list.
        SCOPED_TRACE(i);
        std::vector<u8> bytes;
        ASSERT_TRUE(sdk::CookConvexMesh(shapes[i].data(), u32(shapes[i].size()), bytes));
        CountingOutput out;
        sdk::ConvexMesh* hull = sdk::ConvexMesh::Read(bytes.data(), bytes.size(), &out);
        ASSERT_NE(hull, nullptr);
        EXPECT_EQ(out.errors, 0);
        // The cooked volume is the float at byte 16. It is compared exactly, without a tolerance:
        // reading must hand back the stored value and not one that differs by rounding.
        float cooked;
        std::memcpy(&cooked, bytes.data() + 16, 4);
        EXPECT_EQ(hull->GetVolume(), cooked);
        hull->Release();
    }
}

// Reads a record, cooks it again from what the mesh hands out and expects the same bytes, once
// without materials and once with them. A change to the layout, the point order or the triangle
// order on only one side shows up here.
TEST(SdkMeshes, TriangleRecordsReadBackByteExact)
{
    const u16 materials[] = {3, 7};
    for (const std::vector<u8>& bytes : {Floor(), Floor(materials)}) {
        sdk::TriangleMesh* mesh = sdk::TriangleMesh::Read(bytes.data(), bytes.size(), nullptr);
        ASSERT_NE(mesh, nullptr);
        std::vector<Vec3> points;
        // The mesh hands out its points as a flat run of floats, three to a point, while the
        // cooker takes Vec3.
        for (size_t i = 0; i < mesh->GetPoints().size(); i += 3)
            points.push_back(Vec3(mesh->GetPoints()[i], mesh->GetPoints()[i + 1], mesh->GetPoints()[i + 2]));
        std::vector<u8> again;
        // The cooker wants a triangle count, so the index count is divided by three. An empty
        // material list goes in as null, as Floor() does, so that the record without materials is
        // made the same way again.
        ASSERT_TRUE(sdk::CookTriangleMesh(points.data(), u32(points.size()), mesh->GetTriangles().data(),
                                          u32(mesh->GetTriangles().size() / 3),
                                          mesh->GetMaterials().empty() ? nullptr : mesh->GetMaterials().data(), again));
        EXPECT_EQ(again, bytes);
        EXPECT_EQ(mesh->GetBoundsMax().x, 10.0f);
        mesh->Release();
    }
}

// One way to spoil a good record. The spoiler is a plain function pointer, so the lambdas in the
// table cannot capture anything.
struct RefusalCase {
    const char* name;
    // Makes the test framework print the case's name in a failure rather than the bytes of the
    // struct.
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
    bool convex;
    // Spoils a good record.
    void (*spoil)(std::vector<u8>&);
};

// Overwrites four bytes at offset at, lowest byte first, whatever the byte order of the machine:
// 0x7FC00000 is stored as 00 00 C0 7F. There is no bounds check, so at + 4 must not pass the end
// of b.
void PutU32(std::vector<u8>& b, size_t at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = u8(v >> (8 * i));
}

void PutF32(std::vector<u8>& b, size_t at, float f)
{
    // Copies the float's bits without converting the value, so 1.0f is stored as 0x3F800000.
    u32 bits;
    std::memcpy(&bits, &f, 4);
    PutU32(b, at, bits);
}

class SdkMeshRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Cooks a good record first and then spoils it, so that the spoiled part alone is the reason for
// the refusal.
TEST_P(SdkMeshRefusals, SpoiledRecordIsRefusedWithAnError)
{
    const RefusalCase& c = GetParam();
    std::vector<u8> bytes;
    if (c.convex) {
        const std::vector<Vec3> p = CubeWithInsides();
        ASSERT_TRUE(sdk::CookConvexMesh(p.data(), u32(p.size()), bytes));
    } else {
        bytes = Floor();
    }
    c.spoil(bytes);
    CountingOutput out;
    if (c.convex)
        EXPECT_EQ(sdk::ConvexMesh::Read(bytes.data(), bytes.size(), &out), nullptr);
    else
        EXPECT_EQ(sdk::TriangleMesh::Read(bytes.data(), bytes.size(), &out), nullptr);
    // Exactly one: a refusal that is silent, or that reports the same record twice, fails.
    EXPECT_EQ(out.errors, 1);
}

// Offsets count from the start of the record. Most mass cases use finite numbers, so only a
// comparison with the points can refuse them: a volume of 0.5 or 8 where the cube has 1, or a
// moment of 1.0 where the other two add up to 1/6 + 1/6 = 1/3, which no solid body can have. The
// bits 0x7F800000 are infinity. In the mesh record 44 + 48 steps over the floor's four points of
// 12 bytes, and 4 is the first index past its last point, 3.
INSTANTIATE_TEST_SUITE_P(
    Records, SdkMeshRefusals,
    ::testing::Values(
        RefusalCase{"ConvexTruncated", true, [](std::vector<u8>& b) { b.resize(b.size() - 1); }},
        RefusalCase{"ConvexCountOverflow", true, [](std::vector<u8>& b) { PutU32(b, 8, 0xFFFFFFFFu); }},
        RefusalCase{"ConvexNaN", true, [](std::vector<u8>& b) { PutU32(b, 60, 0x7FC00000u); }},
        RefusalCase{"ConvexSizeMismatch", true, [](std::vector<u8>& b) { PutU32(b, 12, u32(b.size()) + 12); }},
        RefusalCase{"ConvexZeroVolume", true, [](std::vector<u8>& b) { PutU32(b, 16, 0); }},
        // Mass values that do not belong to the hull the points describe (a unit cube).
        RefusalCase{"ConvexVolumeAndCentroid1e30", true,
                    [](std::vector<u8>& b) {
                        // The volume and the three floats after it are all set to the same huge
                        // but finite number, so a test for NaN or infinity lets them through.
                        for (size_t at : {16, 20, 24, 28})
                            PutF32(b, at, 1e30f);
                    }},
        RefusalCase{"ConvexVolumeBelowItsPoints", true, [](std::vector<u8>& b) { PutF32(b, 16, 0.5f); }},
        RefusalCase{"ConvexVolumeOfTheBoxAroundIt", true, [](std::vector<u8>& b) { PutF32(b, 16, 8.0f); }},
        RefusalCase{"ConvexCentroidOutside", true, [](std::vector<u8>& b) { PutF32(b, 24, 40.0f); }},
        RefusalCase{"ConvexInertiaNegative", true, [](std::vector<u8>& b) { PutF32(b, 32, -1.0f / 6.0f); }},
        RefusalCase{"ConvexInertiaPastTheOtherTwo", true, [](std::vector<u8>& b) { PutF32(b, 36, 1.0f); }},
        RefusalCase{"ConvexInertiaProductHuge", true, [](std::vector<u8>& b) { PutF32(b, 44, 1e6f); }},
        RefusalCase{"MeshTruncated", false, [](std::vector<u8>& b) { b.resize(30); }},
        RefusalCase{"MeshCountOverflow", false, [](std::vector<u8>& b) { PutU32(b, 12, 0x80000000u); }},
        RefusalCase{"MeshIndexEqualsCount", false, [](std::vector<u8>& b) { b[44 + 48 + 2] = 4; }},
        RefusalCase{"MeshSizeMismatch", false, [](std::vector<u8>& b) { PutU32(b, 16, u32(b.size()) - 4); }},
        RefusalCase{"MeshNaN", false, [](std::vector<u8>& b) { PutU32(b, 44, 0x7F800000u); }},
        RefusalCase{"WrongMagic", false, [](std::vector<u8>& b) { b[0] = 'X'; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdkScene, HullBodyRestsOnACookedFloor)
{
    const std::vector<u8> floorBytes = Floor();
    sdk::TriangleMesh* floorMesh = sdk::TriangleMesh::Read(floorBytes.data(), floorBytes.size(), nullptr);
    sdk::ShapeDesc floor;
    floor.type = sdk::SHAPE_MESH;
    floor.triangleMesh = floorMesh;
    ASSERT_NE(Make(floor, sdk::Mat34(), false), nullptr);
    floorMesh->Release(); // the shape keeps its own copy

    const std::vector<Vec3> points = CubeWithInsides();
    std::vector<u8> bytes;
    ASSERT_TRUE(sdk::CookConvexMesh(points.data(), u32(points.size()), bytes));
    sdk::ConvexMesh* hull = sdk::ConvexMesh::Read(bytes.data(), bytes.size(), nullptr);
    sdk::ShapeDesc s;
    s.type = sdk::SHAPE_CONVEX;
    s.convexMesh = hull;
    // The cube's lower face is at y = 0 in its own space, so it starts 2 m above the floor.
    sdk::Actor* body = Make(s, At(0, 2, 0), true);
    hull->Release(); // the shape holds a reference
    ASSERT_NE(body, nullptr);
    EXPECT_NEAR(body->GetMass(), 1.0f, 1e-4f);
    // The centre of mass is half a metre above the body's origin because the cube stands on that
    // origin. Hence the resting pose below is y = 0 and not 0.5.
    EXPECT_NEAR(body->GetCMassLocalPosition().y, 0.5f, 1e-4f);
    // Falling 2 m takes about 0.64 s, which leaves more than a second to come to rest.
    Run(2.0f);
    EXPECT_NEAR(body->GetGlobalPose().t.y, 0.0f, 0.02f); // the cube's lower face on the floor
}

// A sweep's start test asks a mesh only about the triangles near the volume: a box that
// starts in the floor reports it at t = 0, one above it meets it on the way down, and one
// beside the floor's edge never touches it.
TEST_F(SdkScene, SweepsStartInAMeshOnlyNearItsTriangles)
{
    const std::vector<u8> floorBytes = Floor();
    sdk::TriangleMesh* floorMesh = sdk::TriangleMesh::Read(floorBytes.data(), floorBytes.size(), nullptr);
    sdk::ShapeDesc floor;
    floor.type = sdk::SHAPE_MESH;
    floor.triangleMesh = floorMesh;
    sdk::Actor* ground = Make(floor, At(0, 0, 0), false);
    ASSERT_NE(ground, nullptr);
    floorMesh->Release();
    sdk::SweepHit hits[4];
    sdk::Box box;
    box.extents = Vec3(0.5f, 0.5f, 0.5f);
    // The expected t is a fraction of the motion, not a distance; it is compared only where a hit
    // is expected.
    struct Case {
        const char* what;
        Vec3 centre;
        Vec3 motion;
        u32 hits;
        float t;
    };
    // The box is 0.5 m to each side of its centre. At height 0.2 its lower face is at -0.3,
    // through the floor, so t = 0. From 3.5 the lower face has 3 m to fall out of a motion of 6,
    // so t = 0.5; moving sideways it stays 3 m up. At x = 12 the box begins at 11.5, past the
    // floor's edge at 10.
    const Case cases[] = {
        {"starting in the floor", Vec3(3, 0.2f, 2), Vec3(0, 0, 5), 1, 0.0f},
        {"above it, going down", Vec3(-4, 3.5f, 1), Vec3(0, -6, 0), 1, 0.5f},
        {"above it, going along", Vec3(-4, 3.5f, 1), Vec3(6, 0, 0), 0, 0.0f},
        {"beside its edge", Vec3(12, 0.2f, 0), Vec3(0, 0, 4), 0, 0.0f},
    };
    for (const Case& c : cases) {
        box.center = c.centre;
        ASSERT_EQ(scene->LinearOBBSweep(box, c.motion, 3, 4, hits, ~0u), c.hits) << c.what;
        // The hits array is shared by the cases and not cleared, so after a sweep without hits it
        // may still hold those of an earlier case.
        if (c.hits) {
            EXPECT_EQ(hits[0].hitShape, ground->GetShapes()[0]) << c.what;
            EXPECT_NEAR(hits[0].t, c.t, 0.02f) << c.what;
        }
    }
}

} // namespace
} // namespace zel::test
