// Debug drawing of the entity framework: the primitive queue's lifetimes and limit, the
// box builders, the self-drawing sweeps in a physics world, the screen projection and
// the tool textures on the null device with the generated data.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "game/entities/DebugDraw.h"
#include "game/entities/DebugPrimitives.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "physics/PhysicsTestUtil.h"
#include "physics/TraceHelpers.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Camera.h"
#include "rendersystem/Device.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "entities/EntitiesTestUtil.h"
#include "support/TestUtil.h"

namespace zel::ai::test {
namespace {

using rend::HelperDraw;

// Compares component by component, so a failure names the axis that is off.
void ExpectNear(const Vec3& a, const Vec3& b, float eps = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// The null device and the helper, without touching the user folders of the tests.
class NullDevice {
public:
    // Stops at the first step that fails. The order matters: the graphics system comes first, then
    // a device on it, then the helper that draws through the device.
    bool Start()
    {
        return rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) &&
               rend::CreateDevice(gfx::WindowHandle{}, 800, 600, false) && HelperDraw::Create();
    }
    ~NullDevice()
    {
        // The helper goes before the render system it was created on, the reverse of Start.
        HelperDraw::Destroy();
        rend::Shutdown();
    }
};

// The primitive queue is static and outlives a test, so it's cleared on both sides. The device is
// a member, so each test gets its own, and it goes away only after TearDown.
class PrimitivesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DebugPrimitives::Clear();
        ASSERT_TRUE(m_device.Start());
    }
    void TearDown() override { DebugPrimitives::Clear(); }
    NullDevice m_device;
};

TEST_F(PrimitivesTest, ALineIsDrawnUntilItsLifetimeHasRunOut)
{
    DebugPrimitives::AddLine(Vec3(0, 0, 0), Vec3(1, 0, 0), 0.5f, 0xFFFF0000u);
    DebugPrimitives::AddSphere(Vec3(0, 0, 0), 1.0f, 0xFF00FF00u); // one frame
    const float frames[] = {0.2f, 0.2f, 0.2f};
    // The counts are taken after Draw, which draws first and ages afterwards. In the third frame
    // the line is therefore still drawn, although its age reaches 0.6 and it leaves the queue.
    const u32 left[] = {1, 1, 0}; // 0.4 has not passed 0.5; 0.6 has
    for (int i = 0; i < 3; ++i) {
        const u32 store = HelperDraw::Get()->GetStoreCount();
        DebugPrimitives::Draw(frames[i]);
        // A line adds 2 to the store count. The first frame expects no more than that either, so
        // the sphere adds nothing to this counter.
        EXPECT_EQ(HelperDraw::Get()->GetStoreCount(), store + 2) << "the line is drawn in frame " << i;
        EXPECT_EQ(DebugPrimitives::GetCount(), left[i]) << i;
    }
    // Fourth frame: the queue is empty, so the counter must stand still.
    const u32 store = HelperDraw::Get()->GetStoreCount();
    DebugPrimitives::Draw(0.2f);
    EXPECT_EQ(HelperDraw::Get()->GetStoreCount(), store);
}

TEST_F(PrimitivesTest, AFullQueueRefusesAndChangesNothing)
{
    for (u32 i = 0; i < DEBUG_PRIMITIVES_MAX; ++i)
        ASSERT_NE(DebugPrimitives::AddLine(Vec3(0, 0, 0), Vec3(float(i), 0, 0), 1.0f, 1), nullptr);
    // Copied by value. A pointer into the queue would see any overwrite too, and the comparison
    // below would then compare the entry with itself.
    const DebugPrimitive last = *DebugPrimitives::GetAt(DEBUG_PRIMITIVES_MAX - 1);
    // A full queue answers null from each builder, so callers have to check the result before
    // writing to it.
    EXPECT_EQ(DebugPrimitives::AddLine(Vec3(0, 0, 0), Vec3(1, 1, 1), 1.0f, 2), nullptr);
    EXPECT_EQ(DebugPrimitives::AddSphere(Vec3(0, 0, 0), 1.0f, 2), nullptr);
    EXPECT_EQ(DebugPrimitives::AddBox(OrientedBox(), 1.0f, 2), nullptr);
    EXPECT_EQ(DebugPrimitives::AddSegmentBox(Vec3(0, 0, 0), Vec3(0, 0, 1), Vec3(1, 1, 0), Vec3(0, 1, 0), 1.0f, 2),
              nullptr);
    EXPECT_EQ(DebugPrimitives::GetCount(), DEBUG_PRIMITIVES_MAX);
    const DebugPrimitive* now = DebugPrimitives::GetAt(DEBUG_PRIMITIVES_MAX - 1);
    EXPECT_EQ(now->kind, last.kind);
    EXPECT_EQ(now->color, last.color);
    ExpectNear(now->b, last.b);

    // Expired entries leave without gaps: the survivors keep their order.
    DebugPrimitives::Clear();
    // A lifetime of 0 lasts for one Draw. The entries to be dropped stand before, between and
    // after the two that stay, so the compaction has to close several gaps in one pass.
    DebugPrimitives::AddLine(Vec3(0, 0, 0), Vec3(1, 0, 0), 0.0f, 1);
    DebugPrimitives::AddLine(Vec3(0, 0, 0), Vec3(2, 0, 0), 5.0f, 2);
    DebugPrimitives::AddLine(Vec3(0, 0, 0), Vec3(3, 0, 0), 0.0f, 3);
    DebugPrimitives::AddLine(Vec3(0, 0, 0), Vec3(4, 0, 0), 5.0f, 4);
    // The returned pointer refers to the queued entry itself, so it may be edited, but only until
    // entries move: it isn't used again after Draw.
    DebugPrimitive* odd = DebugPrimitives::AddLine(Vec3(0, 0, 0), Vec3(5, 0, 0), 0.0f, 5);
    odd->kind = 77; // draws nothing, still ages
    DebugPrimitives::AddLine(Vec3(0, 0, 0), Vec3(6, 0, 0), std::nanf(""), 6); // runs out at once
    DebugPrimitives::Draw(0.1f);
    // Of six entries only the two with a lifetime of 5 outlast the 0.1 step.
    ASSERT_EQ(DebugPrimitives::GetCount(), 2u);
    EXPECT_EQ(DebugPrimitives::GetAt(0)->color, 2u);
    EXPECT_EQ(DebugPrimitives::GetAt(1)->color, 4u);
}

TEST(DebugBoxes, BuildersGiveTheBoxesOfTheirInputs)
{
    // The corners give the half extents (1, 2, 3) about the origin, and the matrix then moves the
    // centre to x = 10.
    const OrientedBox aabb =
        DebugPrimitives::BoxFromAabb(Vec3(-1, -2, -3), Vec3(1, 2, 3), Matrix4::Translation(Vec3(10, 0, 0)));
    ExpectNear(aabb.center, Vec3(10, 0, 0));
    ExpectNear(aabb.halfExtents, Vec3(1, 2, 3));
    // A quaternion and its negative are the same rotation, so w may be 1 or -1 for an unturned
    // box.
    EXPECT_NEAR(std::fabs(aabb.orientation.w), 1.0f, 1e-5f);

    // The size gives full width and height, so 2 and 1 become half extents 1 and 0.5; the depth
    // comes from the segment, 10 / 2 = 5. The box stands on the segment: its centre is the
    // midpoint (0, 0, 5) raised by half the height.
    const OrientedBox s = DebugPrimitives::BoxFromSegment(Vec3(0, 0, 0), Vec3(0, 0, 10), Vec3(2, 1, 0), Vec3(0, 1, 0));
    ExpectNear(s.halfExtents, Vec3(1, 0.5f, 5));
    ExpectNear(s.center, Vec3(0, 0.5f, 5));
    DebugPrimitives::Clear();
    // Same inputs as above, so the queued box has to agree with the one built directly.
    const DebugPrimitive* queued =
        DebugPrimitives::AddSegmentBox(Vec3(0, 0, 0), Vec3(0, 0, 10), Vec3(2, 1, 0), Vec3(0, 1, 0), 0.5f, 9);
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->kind, u32(DEBUG_BOX));
    ExpectNear(queued->box.center, s.center);
    EXPECT_FLOAT_EQ(queued->lifetime, 0.5f);
    DebugPrimitives::Clear();

    // Along x: the box's forward axis turns onto x and its up stays up.
    const OrientedBox x = DebugPrimitives::BoxFromSegment(Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(2, 1, 0), Vec3(0, 1, 0));
    ExpectNear(x.orientation.RotateVector(Vec3(0, 0, 1)), Vec3(1, 0, 0));
    ExpectNear(x.orientation.RotateVector(Vec3(0, 1, 0)), Vec3(0, 1, 0));
    // The midpoint (2, 0, 0) raised by half the height, as for the segment along z.
    ExpectNear(x.center, Vec3(2, 0.5f, 0));

    // No length, or along up: no side axis; the box stays finite with no turn.
    struct Degenerate {
        Vec3 b;
        Vec3 centre;
        float halfLength;
    };
    // Both segments start at (3, 3, 3). The first has no length, so its centre is just raised by
    // 0.5 to y = 3.5. The second is 4 long straight up: midpoint y = 5, raised to 5.5, with half
    // length 2 kept along the unturned z axis.
    for (const Degenerate& d : {Degenerate{Vec3(3, 3, 3), Vec3(3, 3.5f, 3), 0.0f},
                                Degenerate{Vec3(3, 7, 3), Vec3(3, 5.5f, 3), 2.0f}}) {
        const OrientedBox box = DebugPrimitives::BoxFromSegment(Vec3(3, 3, 3), d.b, Vec3(2, 1, 0), Vec3(0, 1, 0));
        // Normalising a zero side axis would put NaN into the orientation and spread it to the
        // centre, so each component is checked.
        for (float f : {box.center.x, box.center.y, box.center.z, box.orientation.x, box.orientation.y,
                        box.orientation.z, box.orientation.w, box.halfExtents.z})
            EXPECT_TRUE(std::isfinite(f));
        EXPECT_FLOAT_EQ(box.orientation.w, 1.0f);
        ExpectNear(box.center, d.centre);
        EXPECT_FLOAT_EQ(box.halfExtents.z, d.halfLength);
    }
}

// ---------------------------------------------------------------- sweeps

class SweepDebugTest : public zel::test::PhysicsWorldTest {
protected:
    void SetUp() override
    {
        PhysicsWorldTest::SetUp();
        DebugPrimitives::Clear();
        m_visualize = CVar::Find("ai_visualizeSweeps");
        ASSERT_NE(m_visualize, nullptr);
        m_visualize->SetInt(1);
    }
    void TearDown() override
    {
        // Left on, the variable would make sweeps in later tests fill the queue.
        m_visualize->SetInt(0);
        DebugPrimitives::Clear();
        PhysicsWorldTest::TearDown();
    }
    CVar* m_visualize = nullptr;
};

TEST_F(SweepDebugTest, AMissDrawsTheWholeArrowAndAHitStopsIt)
{
    zel::test::FakeOwner wall;
    // Centred at z = -5 with a half depth of 0.5, so the face towards the origin is at z = -4.5.
    Box(Vec3(0, 0, -5), Vec3(2, 2, 0.5f), false, 0, &wall);
    TraceResult r;
    // Away from the wall: nothing.
    SweepSphereDebug(nullptr, Vec3(0, 0, 0), 0.5f, Vec3(0, 0, 8), r, 0xFFFFFFFF, 0xB);
    EXPECT_FLOAT_EQ(r.fraction, 1.0f);
    EXPECT_EQ(r.hitCount, 0);
    EXPECT_FLOAT_EQ(r.distance, 8.0f);
    // One sweep queues two primitives: the path first, then the swept shape at the place where it
    // ended.
    ASSERT_EQ(DebugPrimitives::GetCount(), 2u);
    const DebugPrimitive* arrow = DebugPrimitives::GetAt(0);
    EXPECT_EQ(arrow->kind, u32(DEBUG_ARROW));
    EXPECT_EQ(arrow->color, SWEEP_MISS_COLOUR);
    // The literal pins the constant's value, so a changed miss colour is noticed here.
    EXPECT_EQ(arrow->color, 0xFF0000AAu);
    ExpectNear(arrow->b, Vec3(0, 0, 8));
    EXPECT_EQ(DebugPrimitives::GetAt(1)->kind, u32(DEBUG_SPHERE_CIRCLES));
    ExpectNear(DebugPrimitives::GetAt(1)->a, Vec3(0, 0, 8));

    // Into the wall: the arrow ends where the sphere stopped.
    DebugPrimitives::Clear();
    SweepSphereDebug(nullptr, Vec3(0, 0, 0), 0.5f, Vec3(0, 0, -10), r, 0xFFFFFFFF, 0xB);
    EXPECT_EQ(r.entity, &wall);
    // The sphere's surface meets the face at -4.5 when its centre is one radius short of it, so it
    // travels about 4.0 of the 10.
    EXPECT_NEAR(r.distance, 4.0f, 0.1f);
    ASSERT_EQ(DebugPrimitives::GetCount(), 2u);
    EXPECT_EQ(DebugPrimitives::GetAt(0)->color, 0xFF5555FFu);
    // Derived from the reported fraction and not from 4.0, so the arrow has to match the result
    // much more closely than the distance check does.
    ExpectNear(DebugPrimitives::GetAt(0)->b, Vec3(0, 0, -10 * r.fraction));

    // The box sweep draws its box, turned as given, at the end.
    DebugPrimitives::Clear();
    // A turn of 0.3 about y gives the quaternion a y component of sin(0.15), about 0.149, so a
    // lost orientation would show below.
    const OrientedBox box{Vec3(0, 0, 0), Vec3(0.5f, 0.25f, 0.5f), Quaternion::FromAxisAngle(Vec3(0, 1, 0), 0.3f)};
    SweepBoxDebug(nullptr, box, Vec3(0, 0, -10), r, 0xFFFFFFFF);
    EXPECT_EQ(r.entity, &wall);
    EXPECT_GT(r.hitCount, 0);
    ASSERT_EQ(DebugPrimitives::GetCount(), 2u);
    const DebugPrimitive* shape = DebugPrimitives::GetAt(1);
    EXPECT_EQ(shape->kind, u32(DEBUG_BOX));
    ExpectNear(shape->box.center, Vec3(0, 0, -10 * r.fraction));
    ExpectNear(shape->box.halfExtents, box.halfExtents);
    EXPECT_FLOAT_EQ(shape->box.orientation.y, box.orientation.y);

    // Switched off, nothing is queued; with a full queue the sweep leaves others' alone.
    DebugPrimitives::Clear();
    m_visualize->SetInt(0);
    SweepBoxDebug(nullptr, box, Vec3(0, 0, -10), r, 0xFFFFFFFF);
    EXPECT_EQ(DebugPrimitives::GetCount(), 0u);
    m_visualize->SetInt(1);
    for (u32 i = 0; i < DEBUG_PRIMITIVES_MAX; ++i)
        DebugPrimitives::AddLine(Vec3(0, 0, 0), Vec3(1, 0, 0), 1.0f, 7);
    // With no room left the sweep gets null for both primitives. The last entry must still be the
    // line of colour 7, neither replaced nor recoloured.
    SweepSphereDebug(nullptr, Vec3(0, 0, 0), 0.5f, Vec3(0, 0, -10), r, 0xFFFFFFFF, 0xB);
    EXPECT_EQ(DebugPrimitives::GetAt(DEBUG_PRIMITIVES_MAX - 1)->kind, u32(DEBUG_LINE));
    EXPECT_EQ(DebugPrimitives::GetAt(DEBUG_PRIMITIVES_MAX - 1)->color, 7u);
}

// ---------------------------------------------------------------- screen and textures

TEST(DebugScreen, APointOnTheViewAxisProjectsToTheScreenCentre)
{
    NullDevice device;
    ASSERT_TRUE(device.Start());
    rend::Camera camera(4.0f / 3.0f, 1.0f);
    // The camera looks along +z from z = 3, so a point at z = 10 on the same x and y lies on its
    // axis, 7 in front of it.
    camera.SetPosition(Vec3(1, 2, 3));
    camera.SetTarget(Vec3(1, 2, 13));
    camera.Apply();
    // The projection scales to these variables, so the expected centre is taken from them and not
    // from the size the device was created with.
    const CVar* w = CVar::Find("r_width");
    const CVar* h = CVar::Find("r_height");
    ASSERT_TRUE(w && h);
    const Vec3 p = DebugDraw::WorldToScreen(Vec3(1, 2, 10));
    EXPECT_NEAR(p.x, w->GetFloat() * 0.5f, 1e-3f);
    EXPECT_NEAR(p.y, h->GetFloat() * 0.5f, 1e-3f);
    // The third component is the distance along the view axis: 10 - 3 = 7.
    EXPECT_NEAR(p.z, 7.0f, 1e-4f);
    // Up and to the right of the axis: right of and above the centre.
    const Vec3 q = DebugDraw::WorldToScreen(Vec3(2, 3, 10));
    EXPECT_GT(q.x, w->GetFloat() * 0.5f);
    // Screen y grows downwards, so a point above the centre has the smaller y.
    EXPECT_LT(q.y, h->GetFloat() * 0.5f);
}

TEST(DebugToolTextures, FiveReferencesWithADeviceNoneWithout)
{
    // No device exists yet, so loading must leave each slot null instead of failing.
    DebugDraw::LoadToolTextures();
    for (u32 i = 0; i < TOOL_TEXTURE_COUNT; ++i)
        EXPECT_EQ(DebugDraw::GetToolTexture(i), nullptr) << "no device";

    // The generated files, read as the game reads them.
    FileServer& files = *FileServer::Get();
    // The file server is global and is restarted here on a list of the shipped data. The end of
    // the test restores the usual list for the tests that follow.
    files.Shutdown();
    zel::test::WriteFile(TestRoot() + "/ShippedSources.txt", zel::test::ShippedDataSources());
    ASSERT_TRUE(files.Initialize((TestRoot() + "/ShippedSources.txt").c_str()));
    {
        // The inner scope ends the device before the file server is restarted, while the
        // references taken inside are given back with the device still alive.
        NullDevice device;
        ASSERT_TRUE(device.Start());
        rend::Texture* fallback = rend::TextureManager::LoadTexture(rend::FALLBACK_TEXTURE_NAME, 1);
        ASSERT_NE(fallback, nullptr);
        // Held until the end of the scope, so the fallback stays valid for the comparisons with
        // each tool texture.
        fallback->AddRef();
        DebugDraw::LoadToolTextures();
        for (u32 i = 0; i < TOOL_TEXTURE_COUNT; ++i) {
            SCOPED_TRACE(DebugDraw::GetToolTextureName(i));
            rend::Texture* t = DebugDraw::GetToolTexture(i);
            ASSERT_NE(t, nullptr);
            // The slot is the sole owner of its texture; a higher count would mean a leaked
            // reference.
            EXPECT_EQ(t->GetRefCount(), 1);
            ASSERT_TRUE(t->IsValid());
            // A load that fell back would still give a valid texture, so only a different texture
            // map proves that the file was really read.
            EXPECT_NE(t->GetTexMap(), fallback->GetTexMap()) << "the file was generated";
            EXPECT_EQ(t->GetTexMap()->GetLevelDesc().width, 64u);
            EXPECT_EQ(t->GetTexMap()->GetLevelDesc().format, gfx::Format::DXT1);
        }
        rend::Texture* first = DebugDraw::GetToolTexture(0);
        // Raises the count from 1 to 2, so the texture survives FreeToolTextures and the remaining
        // count of 1 can be read without touching freed memory.
        first->AddRef(); // watched past the free
        DebugDraw::FreeToolTextures();
        for (u32 i = 0; i < TOOL_TEXTURE_COUNT; ++i)
            EXPECT_EQ(DebugDraw::GetToolTexture(i), nullptr);
        EXPECT_EQ(first->GetRefCount(), 1) << "the slot's reference was given back";
        // Gives back the last reference, the one taken for watching.
        first->Release();
        fallback->Release();
    }
    files.Shutdown();
    ASSERT_TRUE(files.Initialize("DataSources.txt"));
}

} // namespace
} // namespace zel::ai::test
