// Helper shapes: the unit meshes, the line store's limit, the recorded commands and what
// their executors draw (geometry, range, pins and states seen at the draw), with the
// engine's shipped helper patterns; and one frame of helper lines on the OpenGL backend.
#include <SDL.h>
#include <epoxy/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "kernel/FileServer.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/Pins.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/Technique.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "rendersystem/VertexFormat.h"

namespace zel::test {

// Replaces the engine's draw call with a hook, so that a test can record helper shapes, run them
// as a frame and compare what reached the draw with what was asked for. HelperDraw's calls only
// record commands; RunFrame swaps the command lists and executes the one just recorded, and the
// hook then appends a SeenDraw to the shared g_draws. Expectations on draws therefore come after
// RunFrame, and those on the line store's count or the command count before it. The last fixture
// installs no hook and reads pixels back from a real frame instead.
extern bool g_openGlStarted;

namespace {

using rend::HelperDraw;
using rend::MeshRenderer;

// A copy of what one draw saw. Pins and states are stored by value because the executors put them
// back once the draw returns; looking them up after the frame would show only the reset values.
struct SeenDraw {
    rend::Geometry* geometry;
    rend::MaterialInst* inst;
    u32 first;
    u32 count;
    u32 type;
    u32 pins;
    // The raw bits of a float, as the state table keeps them; compare with FloatBits, not with a
    // number.
    u32 pointSize;
    u32 depth;
    u32 fill;
};

// Draws in the order they were executed. The list grows across frames, so a test that runs a
// second frame and counts its draws clears it first.
std::vector<SeenDraw> g_draws;

// The hook given to HelperDraw. It has to read the pins and the three states inside the call,
// while the executor's settings are still in force.
void SeeDraw(rend::Geometry* geometry, rend::MaterialInst* inst, u32 first, u32 count, u32 type)
{
    g_draws.push_back({geometry, inst, first, count, type, inst->GetPins(), rend::GetStateKindValue(rend::SK_POINT_SIZE),
                       rend::GetStateKindValue(rend::SK_DEPTH), rend::GetStateKindValue(rend::SK_FILL)});
}

// Copies the bit pattern instead of converting the value: 1.0f gives 0x3F800000, not 1.
u32 FloatBits(float f)
{
    u32 u;
    std::memcpy(&u, &f, 4);
    return u;
}

u32 Pin(u32 pins, u32 field)
{
    return rend::Pins::Get(pins, field);
}

// A device, the shipped patterns (or none) and the helper; draws are seen, not made.
class HelperDrawTest : public NullDeviceTest {
protected:
    // Starts no device by itself. Each test that needs one calls Start, so it can first choose the
    // patterns or open a log capture.
    void SetUp() override { NullDeviceTest::SetUp(); }
    // withPatterns false: a data folder whose only pattern is the console's.
    void Start(bool withPatterns = true)
    {
        ASSERT_TRUE(StartNull());
        if (!withPatterns) {
            std::filesystem::create_directories(m_data.File("materials/misc"));
            WriteFile(m_data.File("materials/misc/console.mmp"),
                      ReadFile(ShippedGameDataFolder() + "/materials/misc/console.mmp"));
        }
        // The source list names either the shipped data or only the temporary folder. In the
        // second case the console pattern copied above is all that LoadPatterns can find.
        WriteFile(m_data.File("DataSources.txt"), withPatterns ? ShippedDataSources() : m_data.Path() + "\n");
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        // Patterns are loaded before the helper is created, since its material instances are made
        // from them; without the helper patterns those instances stay null.
        ASSERT_GE(rend::MaterialManager::Get()->LoadPatterns(), withPatterns ? 3u : 1u);
        ASSERT_TRUE(HelperDraw::Create());
        HelperDraw::SetDrawFunction(SeeDraw);
        g_draws.clear();
    }
    void TearDown() override
    {
        // Runs after each test, including those that never called Start and the one that has
        // already destroyed the helper, so Destroy has to accept that there is no helper left. The
        // hook is taken out first, and the helper goes before the device does.
        HelperDraw::SetDrawFunction(nullptr);
        HelperDraw::Destroy();
        NullDeviceTest::TearDown();
        FileServer::Get()->Shutdown();
    }
    // Swap and run the recorded frame.
    static void RunFrame()
    {
        // The swap makes the recorded list the one to execute and opens another for recording.
        // Executing without it would not reach the commands just recorded.
        MeshRenderer::SwapCommandLists();
        MeshRenderer::ExecuteCommands();
    }
    static HelperDraw& H() { return *HelperDraw::Get(); }

    TempDir m_data;
};

// Pins down the vertex and index counts, the primitive type and the vertex format of the unit
// meshes, which are drawn with whatever ranges these numbers give.
TEST_F(HelperDrawTest, UnitMeshesHaveTheirTabledSizes)
{
    Start();
    struct Row {
        u32 mesh;
        u32 vertices;
        u32 indices;
        u32 type;
        const char* format;
    };
    // An index count of 0 means the mesh is drawn straight from its vertices. The solid box has 24
    // vertices because each of its 6 faces needs 4 of its own for its normal and texture
    // coordinates, and 36 indices for 6 faces of 2 triangles. The axes are 3 separate lines of 2
    // vertices, and the arrow bundle's 40 indices make 20 lines.
    const Row rows[] = {
        {rend::HELPER_MESH_RING_SPHERE, 191, 389, rend::PRIM_LINE_STRIP, "X"},
        {rend::HELPER_MESH_THREE_CIRCLES, 64, 0, rend::PRIM_LINE_STRIP, "X"},
        {rend::HELPER_MESH_WIRE_BOX, 8, 16, rend::PRIM_LINE_STRIP, "X"},
        {rend::HELPER_MESH_WIRE_CYLINDER, 40, 83, rend::PRIM_LINE_STRIP, "X"},
        {rend::HELPER_MESH_CIRCLE, 21, 0, rend::PRIM_LINE_STRIP, "X"},
        {rend::HELPER_MESH_ARROW, 6, 9, rend::PRIM_LINE_STRIP, "X"},
        {rend::HELPER_MESH_ARROW_BUNDLE, 24, 40, rend::PRIM_LINES, "X"},
        {rend::HELPER_MESH_AXES, 6, 0, rend::PRIM_LINES, "XC"},
        {rend::HELPER_MESH_QUAD, 4, 6, rend::PRIM_TRIANGLES, "XT1"},
        {rend::HELPER_MESH_SOLID_SPHERE, 191, 438, rend::PRIM_TRIANGLE_STRIP, "XN"},
        {rend::HELPER_MESH_SOLID_BOX, 24, 36, rend::PRIM_TRIANGLES, "XNT1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mesh);
        const rend::Geometry* g = H().GetMesh(r.mesh);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->GetVerticesInUse(), r.vertices);
        EXPECT_EQ(g->GetIndicesInUse(), r.indices);
        EXPECT_EQ(g->GetPrimitiveType(), r.type);
        EXPECT_EQ(g->GetFormat(), rend::VertexFormat::FromName(r.format));
    }
    // With the shipped patterns loaded no instance may be missing; HelperDrawMissingTest checks
    // the opposite case.
    for (u32 i = 0; i < rend::HELPER_INSTANCE_COUNT; ++i)
        EXPECT_NE(H().GetInstance(i), nullptr);
}

// A line takes two vertices, so 2047 lines fill 4094 places. One more would bring the count to
// 4096, and it is dropped whole: neither the store nor the command list grows.
TEST_F(HelperDrawTest, LineStoreTakes2047LinesAndDropsThe2048th)
{
    Start();
    for (int i = 0; i < 2047; ++i)
        HelperDraw::Line({0, 0, 0}, {1, 1, 1}, 0xFF00FF00u);
    EXPECT_EQ(H().GetStoreCount(), 4094u);
    // Taken when the store is already full, so that the dropped line can be shown to leave no
    // command behind.
    const u32 commands = MeshRenderer::GetCommandCount();
    HelperDraw::Line({0, 0, 0}, {1, 1, 1}, 0xFF00FF00u);
    EXPECT_EQ(H().GetStoreCount(), 4094u);
    EXPECT_EQ(MeshRenderer::GetCommandCount(), commands);
    EXPECT_EQ(H().GetStore()[4093].colour, 0xFF00FF00u);
    RunFrame();
    // Lines are not merged: each one is its own draw of two vertices. The last starts at 2 * 2046
    // = 4092.
    ASSERT_EQ(g_draws.size(), 2047u);
    EXPECT_EQ(g_draws.back().first, 4092u);
    EXPECT_EQ(g_draws.back().count, 2u);
    EXPECT_EQ(g_draws.back().geometry, H().GetStoreGeometry());
    EXPECT_EQ(H().GetStoreCount(), 0u); // empty again for the next frame
}

// Line records of two points and a colour, 28 bytes apart (the physics world's layout):
// each line's second point is read 12 bytes after its first.
TEST_F(HelperDrawTest, LineRecordsKeepBothPointsOfEachLine)
{
    Start();
    struct Record {
        float p0[3], p1[3];
        u32 colour;
    };
    // The strides passed below are sizeof(Record), so padding would move the second record: 12 +
    // 12 + 4 bytes leave no room for any.
    static_assert(sizeof(Record) == 28);
    const Record lines[2] = {{{1, 2, 3}, {4, 5, 6}, 0xFF0000FFu}, {{7, 8, 9}, {10, 11, 12}, 0xFF00FF00u}};
    // Points and colours are walked with the same 28-byte stride from different starts, the colour
    // lying 24 bytes into the record. The identity matrix lets the stored points be compared with
    // the input exactly.
    HelperDraw::Lines(lines[0].p0, &lines[0].colour, 2, sizeof(Record), sizeof(Record), Matrix4::Identity());
    ASSERT_EQ(H().GetStoreCount(), 4u);
    const rend::HelperVertex* v = H().GetStore();
    const float expected[4][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i].x, expected[i][0]) << i;
        EXPECT_EQ(v[i].y, expected[i][1]) << i;
        EXPECT_EQ(v[i].z, expected[i][2]) << i;
        EXPECT_EQ(v[i].colour, lines[i / 2].colour) << i;
    }
}

// A copied strip goes into the same store as the lines, and either fits as a whole or is not
// stored at all. By then its command is already in the list, so it is turned into one that does
// nothing.
TEST_F(HelperDrawTest, CopyStripThatDoesNotFitBecomesANothingCommand)
{
    Start();
    std::vector<float> points(300, 1.0f);
    // 2000 lines take 4000 vertices; the strip's 100 more would make 4100, which is too many.
    for (int i = 0; i < 2000; ++i)
        HelperDraw::Line({0, 0, 0}, {1, 0, 0}, 1);
    HelperDraw::LineStrip(points.data(), 100, 12, 0xFFFFFFFFu);
    EXPECT_EQ(H().GetStoreCount(), 4000u);
    EXPECT_EQ(MeshRenderer::GetCommands()[MeshRenderer::GetCommandCount() - 1].type, rend::CMD_NOTHING);
    RunFrame();
    EXPECT_EQ(g_draws.size(), 2000u);

    g_draws.clear();
    // 1995 lines take 3990 vertices, so this time the strip fits and ends at 4090. It is drawn in
    // one call that starts at vertex 3990, after the 1995 line draws.
    for (int i = 0; i < 1995; ++i)
        HelperDraw::Line({0, 0, 0}, {1, 0, 0}, 1);
    HelperDraw::LineStrip(points.data(), 100, 12, 0xFFFFFFFFu);
    EXPECT_EQ(H().GetStoreCount(), 4090u);
    RunFrame();
    ASSERT_EQ(g_draws.size(), 1996u);
    EXPECT_EQ(g_draws.back().first, 3990u);
    EXPECT_EQ(g_draws.back().count, 100u);
    EXPECT_EQ(g_draws.back().type, rend::PRIM_LINE_STRIP);
}

// The arrow mesh runs from the origin to (0, 100, 0), so the matrix has to turn the y axis onto
// the arrow, scale by its length over 100 and move the base to its start. It is worked out without
// a device, so Start is not called.
TEST_F(HelperDrawTest, ArrowMatrixScalesAndPointsAlongTheArrow)
{
    struct Case {
        Vec3 from;
        Vec3 to;
    };
    // Straight up and straight down are the awkward directions: the arrow is parallel to the
    // mesh's own axis, so no single perpendicular to turn about follows from the two. With zero
    // length there is no direction to normalise, yet the matrix must stay finite and put both ends
    // on the one point.
    const Case cases[] = {
        {{0, 0, 0}, {0, 250, 0}},   {{1, 2, 3}, {1, -248, 3}}, // straight up, straight down
        {{0, 0, 0}, {250, 0, 0}},   {{5, 5, 5}, {5, 5, -245}},
        {{-3, 7, 2}, {100, -50, 80}}, {{2, 2, 2}, {2, 2, 2}}, // zero length: a point
    };
    for (const Case& c : cases) {
        const Matrix4 m = HelperDraw::ArrowMatrix(c.from, c.to);
        for (float v : m.m)
            ASSERT_TRUE(std::isfinite(v)) << c.to.x << " " << c.to.y << " " << c.to.z;
        // The mesh's tip (0, 100, 0) lands on `to`, its base on `from`.
        const Vec3 tip = m.TransformPoint({0, 100, 0});
        // Transforming the origin gives just the translation, hence the tighter tolerance than for
        // the tip, which also goes through the turn and the scale.
        const Vec3 base = m.TransformPoint({0, 0, 0});
        EXPECT_NEAR(tip.x, c.to.x, 0.05f);
        EXPECT_NEAR(tip.y, c.to.y, 0.05f);
        EXPECT_NEAR(tip.z, c.to.z, 0.05f);
        EXPECT_NEAR(base.Distance(c.from), 0.0f, 1e-3f);
    }
    const Matrix4 m = HelperDraw::ArrowMatrix({0, 0, 0}, {250, 0, 0});
    // An arrow of 250 units over a mesh of 100 gives a scale of 2.5. A vector is transformed, not
    // a point, so the translation plays no part.
    EXPECT_NEAR(m.TransformVector({0, 1, 0}).Length(), 2.5f, 1e-4f);
}

// Sizes of 25 and 0.5 reach the draw as 10 and 1, while 4 lies within the range and passes
// unchanged.
TEST_F(HelperDrawTest, PointSizeIsClampedToOneToTen)
{
    Start();
    const float p[6] = {0, 0, 0, 1, 1, 1};
    const u32 colours[2] = {0xFFFFFFFFu, 0xFF0000FFu};
    HelperDraw::Points(p, colours, 2, 25.0f, 12, 4, Matrix4());
    HelperDraw::Points(p, colours, 2, 0.5f, 12, 4, Matrix4());
    HelperDraw::PointsRef(p, colours, 2, 4.0f, 12, 4, Matrix4());
    // Read before the frame runs, to check at the end that the executors put the point size back.
    const u32 before = rend::GetStateKindValue(rend::SK_POINT_SIZE);
    RunFrame();
    ASSERT_EQ(g_draws.size(), 3u);
    EXPECT_EQ(g_draws[0].pointSize, FloatBits(10.0f));
    EXPECT_EQ(g_draws[1].pointSize, FloatBits(1.0f));
    EXPECT_EQ(g_draws[2].pointSize, FloatBits(4.0f));
    EXPECT_EQ(g_draws[0].type, rend::PRIM_POINTS);
    // The reference variant draws from the scratch geometry instead of the line store. The arrays
    // p and colours stay in scope until after RunFrame.
    EXPECT_EQ(g_draws[2].geometry, H().GetScratchGeometry());
    EXPECT_EQ(Pin(g_draws[0].pins, rend::PIN_USER0), 1u);
    EXPECT_EQ(rend::GetStateKindValue(rend::SK_POINT_SIZE), before);
}

TEST_F(HelperDrawTest, PinsAreSetForTheDrawAndResetAfterIt)
{
    Start();
    rend::MaterialInst* common3d = H().GetInstance(rend::HELPER_COMMON3D);
    // The solid sphere is drawn as transparent although its colour has full alpha; the two boxes
    // below follow their separate alpha argument instead.
    HelperDraw::SolidSphere({0, 0, 0}, 2.0f, 0xFF102030u);
    HelperDraw::Line({0, 0, 0}, {1, 0, 0}, 0xFFFFFFFFu);
    HelperDraw::SolidBox({0, 0, 0}, {1, 1, 1}, Matrix4(), 0xFF00FF00u, 1.0f);
    HelperDraw::SolidBox({0, 0, 0}, {1, 1, 1}, Matrix4(), 0xFF00FF00u, 0.5f);
    HelperDraw::Sphere({0, 0, 0}, 1.0f, 0xFFFFFFFFu);
    const u32 depth = rend::GetStateKindValue(rend::SK_DEPTH);
    RunFrame();
    ASSERT_EQ(g_draws.size(), 5u);
    EXPECT_EQ(g_draws[0].geometry, H().GetMesh(rend::HELPER_MESH_SOLID_SPHERE));
    EXPECT_EQ(Pin(g_draws[0].pins, rend::PIN_TRANSPARENT), 1u);
    EXPECT_EQ(Pin(g_draws[0].pins, rend::PIN_LIGHT), 0u);
    EXPECT_EQ(g_draws[0].depth, 2u);
    EXPECT_EQ(Pin(g_draws[1].pins, rend::PIN_TRANSPARENT), 0u);
    EXPECT_EQ(Pin(g_draws[1].pins, rend::PIN_USER0), 1u);
    EXPECT_EQ(Pin(g_draws[2].pins, rend::PIN_TRANSPARENT), 0u); // alpha 1: opaque
    EXPECT_EQ(Pin(g_draws[3].pins, rend::PIN_TRANSPARENT), 1u); // alpha 0.5: blended
    // The sphere comes right after a blended box, so pins of 0 show that nothing was carried over
    // from the draw before.
    EXPECT_EQ(g_draws[4].pins, 0u);
    EXPECT_EQ(common3d->GetPins(), 0u);
    EXPECT_EQ(rend::GetStateKindValue(rend::SK_DEPTH), depth);

    // The screen instances keep their Type pin; every other pin goes back to 0.
    g_draws.clear();
    // The same check for the screen instances, whose resting state is not all zero. Comparing
    // their whole pin word with 0 would be wrong, so the fields are read one by one.
    HelperDraw::Line2D(0, 0, 10, 10, 0xFFFFFFFFu, true);
    HelperDraw::GradientRect2D(0, 0, 10, 10);
    RunFrame();
    ASSERT_EQ(g_draws.size(), 2u);
    EXPECT_EQ(Pin(g_draws[0].pins, rend::PIN_TYPE), 1u);
    EXPECT_EQ(Pin(g_draws[1].pins, rend::PIN_USER0), 1u);
    EXPECT_EQ(Pin(g_draws[1].pins, rend::PIN_TYPE), 1u);
    EXPECT_EQ(Pin(H().GetInstance(rend::HELPER_RECT2D)->GetPins(), rend::PIN_USER0), 0u);
    EXPECT_EQ(Pin(H().GetInstance(rend::HELPER_COMMON2D)->GetPins(), rend::PIN_TYPE), 1u);
}

// Counts references to show who holds the texture at each stage. A recorded command holds one
// until its list is cleared or the helper is destroyed, so a caller may let go of the texture
// right after recording.
TEST_F(HelperDrawTest, TexturedShapesHoldTheirTextureUntilTheirListIsDone)
{
    Start();
    rend::Texture* texture = rend::TextureManager::CreateDynamicTexture("box", 8, 8, rend::DYNTEX_ARGB, false);
    ASSERT_NE(texture, nullptr);
    // The test's own reference, which keeps the texture alive while the helper's come and go. With
    // the three shapes below the count is 1 + 3 = 4.
    texture->AddRef();
    HelperDraw::TexturedBox({0, 0, 0}, {2, 2, 2}, Matrix4(), texture, 0.0f, 1.0f);
    HelperDraw::TexturedBox({0, 0, 0}, {2, 2, 2}, Matrix4(), texture, 0.7f, 0.0f);
    HelperDraw::TexturedRect2D(0, 0, 8, 8, texture, 0.5f);
    EXPECT_EQ(texture->GetRefCount(), 4);
    RunFrame();
    ASSERT_EQ(g_draws.size(), 3u);
    EXPECT_EQ(Pin(g_draws[0].pins, rend::PIN_TRANSPARENT), 0u); // alpha 0
    EXPECT_EQ(Pin(g_draws[0].pins, rend::PIN_TYPE), 1u);
    EXPECT_EQ(Pin(g_draws[1].pins, rend::PIN_TRANSPARENT), 1u);
    EXPECT_EQ(Pin(g_draws[2].pins, rend::PIN_TEXTURED), 1u);
    EXPECT_EQ(Pin(H().GetInstance(rend::HELPER_RECT2D)->GetPins(), rend::PIN_TEXTURED), 0u);
    // The drawn list is still the one the draw job holds; the next swap frees it.
    EXPECT_EQ(texture->GetRefCount(), 4);
    // This frame has no shapes; it is run for its swap, which clears the list drawn before and
    // brings the count back to 1.
    RunFrame();
    EXPECT_EQ(texture->GetRefCount(), 1);

    // A list swapped out without ever being drawn gives its textures back too.
    HelperDraw::TexturedRect2D(0, 0, 8, 8, texture, 1.0f);
    // The first swap moves the list to the side that would be drawn, the second clears it although
    // no ExecuteCommands came between.
    MeshRenderer::SwapCommandLists();
    MeshRenderer::SwapCommandLists();
    EXPECT_EQ(texture->GetRefCount(), 1);

    // Recorded and never drawn at shutdown: the helper gives it back as it ends.
    HelperDraw::TexturedBox({0, 0, 0}, {1, 1, 1}, Matrix4(), texture, 1.0f, 0.0f);
    HelperDraw::TexturedRect2D(0, 0, 8, 8, texture, 1.0f);
    // Two commands now wait in the swapped list and a third goes into the one being recorded, so
    // the count is 1 + 2 + 1 = 4. Destroy has to go through both lists to bring it back to 1.
    MeshRenderer::SwapCommandLists();
    HelperDraw::TexturedRect2D(0, 0, 4, 4, texture, 1.0f);
    EXPECT_EQ(texture->GetRefCount(), 4);
    HelperDraw::Destroy();
    EXPECT_EQ(texture->GetRefCount(), 1);
    texture->Release();
}

// Shapes recorded by reference are copied into the scratch geometry when they are drawn, as many
// vertices at a time as it takes.
TEST_F(HelperDrawTest, ReferenceStripsAndTrianglesBeyondTheScratchDrawInBatches)
{
    Start();
    // 20000 points along x: batches of 16384 vertices, the second starting again at the
    // last vertex of the first so that the strip stays joined.
    std::vector<float> strip(3 * 20000);
    for (u32 i = 0; i < 20000; ++i)
        strip[3 * i] = static_cast<float>(i);
    HelperDraw::LineStripRef(strip.data(), 20000, 12, 0xFFFFFFFFu);
    // 6000 triangles of 40-byte records: 5461 and 539.
    std::vector<u8> triangles(40 * 6000, 0);
    // The second pointer starts 36 bytes into the first record, just behind its three points of 12
    // bytes.
    HelperDraw::Triangles(triangles.data(), triangles.data() + 36, 6000, Matrix4());
    HelperDraw::Triangles(triangles.data(), nullptr, 0, Matrix4()); // nothing recorded
    const u32 fill = rend::GetStateKindValue(rend::SK_FILL);
    RunFrame();
    ASSERT_EQ(g_draws.size(), 4u);
    EXPECT_EQ(g_draws[0].count, 16384u);
    // The first batch covers points 0 to 16383 and the second starts at 16383 again, leaving 20000
    // - 16383 = 3617. Without the shared point the segment between the batches would be missing.
    EXPECT_EQ(g_draws[1].count, 20000u - 16383u);
    EXPECT_EQ(g_draws[0].type, rend::PRIM_LINE_STRIP);
    // Triangles are never split: 16384 / 3 leaves 5461 whole ones, or 16383 vertices, and the
    // other 539 go into the next batch.
    EXPECT_EQ(g_draws[2].count, 3u * 5461u);
    EXPECT_EQ(g_draws[3].count, 3u * 539u);
    EXPECT_EQ(g_draws[2].fill, 1u);
    EXPECT_EQ(rend::GetStateKindValue(rend::SK_FILL), fill);
    for (const SeenDraw& d : g_draws)
        EXPECT_EQ(d.geometry, H().GetScratchGeometry());
}

TEST_F(HelperDrawTest, UndeclaredInstanceParametersAreLoggedOnce)
{
    Start();
    // common3d declares no UserParam1_Float4 and no DiffuseSampler.
    rend::Texture* texture = nullptr;
    // Opened after Start, so that messages from loading the patterns are not counted.
    LogCapture log;
    HelperDraw::Circle({0, 0, 0}, {0, 1, 0}, 3.0f, 0xFFFFFFFFu);
    HelperDraw::Rect2D(0, 0, 5, 5, 0xFFFFFFFFu, true, 0.5f);
    HelperDraw::Rect2D(0, 0, 5, 5, 0xFFFFFFFFu, true, 0.5f);
    RunFrame();
    EXPECT_EQ(g_draws.size(), 3u);
    EXPECT_FALSE(log.ContainsAny("declares no per-instance"));
    (void)texture;

    // Subtype 31 writes UserParam3_Float4, which rect2d does not declare.
    for (int frame = 0; frame < 2; ++frame) {
        const u32 slot = HelperDraw::AllocParams(2);
        float* r = HelperDraw::GetParams(slot);
        const float rect[4] = {0, 0, 4, 4};
        std::memcpy(r, rect, sizeof(rect));
        const u32 colours[4] = {1, 2, 3, 4};
        std::memcpy(r + 4, colours, sizeof(colours));
        // The command is filled in by hand instead of through a shape call: the subtype first,
        // then the slot of the parameters written above.
        rend::RenderCommand* c = MeshRenderer::AddCommand();
        c->type = rend::CMD_DEBUG_PRIMITIVE;
        c->w[0].u = 31;
        c->w[1].u = slot;
        c->w[2].u = 1;
        RunFrame();
    }
    u32 lines = 0;
    for (const LogCapture::Line& l : log.Lines())
        if (l.text.find("'UserParam3_Float4'") != std::string::npos)
            ++lines;
    EXPECT_EQ(lines, 1u);
}

class HelperDrawMissingTest : public HelperDrawTest {};

TEST_F(HelperDrawMissingTest, MissingHelperPatternsDrawNothing)
{
    // The capture has to be open before Start, because the missing pattern is reported while Start
    // runs.
    LogCapture log;
    Start(false);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "misc\\common3d"));
    for (u32 i = 0; i < rend::HELPER_INSTANCE_COUNT; ++i)
        EXPECT_EQ(H().GetInstance(i), nullptr);
    HelperDraw::Line({0, 0, 0}, {1, 0, 0}, 1);
    HelperDraw::Sphere({0, 0, 0}, 1.0f, 1);
    HelperDraw::Rect2D(0, 0, 5, 5, 1, true, 1.0f);
    // Null points with a count of 5 are harmless here only because the shape is given up for want
    // of an instance before its points are read.
    HelperDraw::LineStripRef(nullptr, 5, 12, 1);
    RunFrame();
    EXPECT_TRUE(g_draws.empty());
}

// A grid of helper lines drawn through the whole frame on the OpenGL backend.
class HelperDrawGlTest : public GlRenderTest {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        StartGl(128, 128);
        // A skip or fatal failure inside StartGl ends only that function. Without this check the
        // set-up would go on with no device.
        if (IsSkipped() || HasFatalFailure())
            return;
        WriteFile(m_data.File("DataSources.txt"), ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_GE(rend::MaterialManager::Get()->LoadPatterns(), 3u);
        ASSERT_TRUE(HelperDraw::Create());
    }
    void TearDown() override
    {
        HelperDraw::Destroy();
        RenderTestBase::TearDown();
        FileServer::Get()->Shutdown();
    }
    // Reads one pixel, counted from the bottom left, as 0xRRGGBB. The context is held around the
    // read because OpenGL calls need it current on the calling thread; BGRA in reversed byte order
    // puts red in the high bits, and the alpha is masked off.
    u32 Pixel(int x, int y)
    {
        dev->HoldContext();
        u32 pixel = 0;
        glReadPixels(x, y, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
        dev->ReleaseContext();
        return pixel & 0x00FFFFFFu;
    }
    TempDir m_data;
};

TEST_F(HelperDrawGlTest, GridOfLinesReadsBackWhereItWasDrawn)
{
    rend::ResetMatrixStacks();
    // Follows the reset of the matrix stacks, so that the frame's constants are taken from the
    // identity matrices.
    MeshRenderer::SetupFrameConstants();
    // Positions in clip space (identity view and projection): three vertical lines in
    // green and three horizontal ones in red, at -0.5, 0 and 0.5.
    for (float at : {-0.5f, 0.0f, 0.5f}) {
        HelperDraw::Line({at, -1.0f, 0.5f}, {at, 1.0f, 0.5f}, 0xFF00FF00u);
        HelperDraw::Line({-1.0f, at, 0.5f}, {1.0f, at, 0.5f}, 0xFFFF0000u);
    }
    MeshRenderer::SwapCommandLists();
    MeshRenderer::DrawAndPresent();

    // The lines went through the shipped pattern's own vertex-colour technique and shaders.
    rend::MaterialInst* inst = HelperDraw::Get()->GetInstance(rend::HELPER_COMMON3D);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->GetPattern()->GetName(), "misc\\common3d");
    const rend::Technique* drawn = inst->GetPattern()->GetTechnique(1);
    EXPECT_EQ(drawn->GetName(), "vertex_colors");
    EXPECT_TRUE(drawn->IsCompiled());
    EXPECT_FALSE(drawn->UsesDefaultShader());

    // Clip x = -0.5, 0, 0.5 are pixel columns 32, 64, 96 (rows the same, from the bottom).
    int green = 0;
    int red = 0;
    for (int line : {32, 64, 96}) {
        // Clip -0.5 maps to (-0.5 + 1) * 64 = 32, the border between pixels 31 and 32, and the
        // rasteriser may pick either. Both are read, and the totals of 3 require exactly one hit
        // per line, so a line two pixels wide would fail too.
        for (int d = -1; d <= 0; ++d) {
            green += Pixel(line + d, 16) == 0x00FF00u;
            red += Pixel(16, line + d) == 0xFF0000u;
        }
    }
    EXPECT_EQ(green, 3);
    EXPECT_EQ(red, 3);
    // Points between or beyond the lines, such as 80 between 64 and 96, must keep the black
    // background.
    EXPECT_EQ(Pixel(16, 16), 0u);
    EXPECT_EQ(Pixel(80, 80), 0u);
    EXPECT_EQ(Pixel(110, 48), 0u);
}

} // namespace
} // namespace zel::test
