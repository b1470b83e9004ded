// The scene's frame: camera zone, portal and occluder traversal, the fallbacks, the loop
// limit, what Render queues, the water reflection pass and the statistics block.
#include <gtest/gtest.h>

#include <map>

#include "SceneTestUtil.h"
#include "kernel/CVar.h"
#include "rendersystem/Camera.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/OrthoCamera.h"
#include "rendersystem/RenderState.h"

namespace zel::test {

namespace {

// Sets a console variable for one test.
class CVarScope {
public:
    // The old text is copied into a string before the new value is set, so it does not depend on
    // the variable's own storage. An unknown name fails the test but leaves the pointer null,
    // which the destructor checks again.
    CVarScope(const char* name, const char* value) : m_var(CVar::Find(name))
    {
        EXPECT_NE(m_var, nullptr) << name;
        if (m_var) {
            m_old = m_var->GetText();
            m_var->SetText(value);
        }
    }
    // Restoring in the destructor also covers a test that returns early from a failed ASSERT, and
    // a scope inside a loop ends with each pass.
    ~CVarScope()
    {
        if (m_var)
            m_var->SetText(m_old.c_str());
    }

private:
    CVar* m_var;
    std::string m_old;
};

using scenefile::MakeBoxHull;

// A rectangle in the plane of the given z that leads from zone front to zone back. By default it
// faces towards -z, and so towards a camera that looks along +z. Kind 1 makes it an occluder
// instead of a portal.
scenefile::PortalDesc QuadZ(u32 front, u32 back, float z, float x0, float y0, float x1, float y1, bool facingMinusZ = true,
                            u8 kind = 0)
{
    return scenefile::MakeQuadPortalZ(front, back, z, x0, y0, x1, y1, facingMinusZ, kind);
}

// Zones made from slabs share the 10 by 10 cross-section, so two neighbours meet in one wall,
// where a portal can fill the whole opening.
Aabb Slab(float z0, float z1)
{
    return Aabb(Vec3(0, 0, z0), Vec3(10, 10, z1));
}

std::vector<const rend::Geometry*> g_queued;

void RecordQueue(rend::MaterialInst*, rend::Geometry* geometry, u16, u16, float)
{
    g_queued.push_back(geometry);
}

// Builds small maps of box zones and looks at them from a chosen camera. A test adds its zones,
// calls Load, then Look, then PrepareFrame; what was marked or queued is read back afterwards.
// PrepareFrame takes no camera and works with the one applied by Look.
class SceneFrame : public SceneLoad {
protected:
    void SetUp() override
    {
        SceneLoad::SetUp();
        m_gameData = true;
        g_queued.clear();
        Scene::SetQueueFunction(&RecordQueue);
    }
    void TearDown() override
    {
        Scene::SetQueueFunction(nullptr);
        // The camera goes before the base fixture takes the rest down.
        m_camera.reset();
        SceneLoad::TearDown();
    }
    // A zone of its own file "levels/<name>" (its own model, with a material), one leaf.
    void AddZone(const std::string& name, u32 index, const Aabb& box, bool hull,
                 const std::vector<scenefile::PortalDesc>& portals = {})
    {
        scenefile::QuadTreeDesc zone = scenefile::MakeBoxZone(name.c_str(), index, box, {0});
        // Without hull planes a zone can still hold the camera by its box, but it gives way to a
        // zone that has a hull.
        if (hull)
            zone.hullPlanes = MakeBoxHull(box);
        AddZoneFile("levels/" + name, {zone}, portals);
        AddFile("levels/" + name + ".mdf", "materials {\n material models\\standard { }\n}\n");
        // The map text grows here and is written out by Load, so a zone added after Load would not
        // be part of the map.
        m_map += "zone " + name + "\n";
    }
    // Zones A, B, C along +z (indices 0, 1, 2), portals A->B over the whole wall and
    // B->C in its middle, and E (index 4) behind A with a portal A->E facing into A.
    // With occluderRight above 0, an occluder in A at z = 8 from x = -1 to it.
    void AddCorridor(float occluderRight = 0.0f)
    {
        // The portal to E lies at z = 0 and faces +z, towards a camera inside A. What keeps E out
        // is therefore the view and not the side the portal faces.
        std::vector<scenefile::PortalDesc> aPortals = {QuadZ(0, 1, 10, 0, 0, 10, 10),
                                                       QuadZ(0, 4, 0, 0, 0, 10, 10, false)};
        // The occluder overshoots the zone by 1 on the left, at the top and at the bottom, so its
        // right edge alone decides how much of the wall stays open.
        if (occluderRight > 0.0f)
            aPortals.push_back(QuadZ(0, 0, 8, -1, -1, occluderRight, 11, true, 1));
        AddZone("a", 0, Slab(0, 10), true, aPortals);
        AddZone("b", 1, Slab(10, 20), true, {QuadZ(1, 2, 20, 3, 3, 7, 7)});
        AddZone("c", 2, Slab(20, 30), true);
        // Index 4 leaves a gap after 2, so E's index differs from its slot, 3, and a mix-up of the
        // two shows in the results.
        AddZone("e", 4, Slab(-10, 0), true);
    }
    Scene* Load()
    {
        AddMap("levels/t", m_map);
        Scene* scene = Start();
        EXPECT_TRUE(scene->Load("levels/t"));
        return scene;
    }
    void Look(const Vec3& from, const Vec3& to, bool ortho = false)
    {
        // Replaces the camera outright, so no setting of an earlier Look carries over. Apply comes
        // last, once the position, target and range are set.
        m_camera.reset(ortho ? new rend::OrthoCamera() : new rend::Camera(rend::CAMERA_ASPECT_4_3, rend::CAMERA_FOV_QUARTER_PI));
        m_camera->SetPosition(from);
        m_camera->SetTarget(to);
        m_camera->SetNearFar(0.5f, 1000.0f);
        m_camera->Apply();
    }
    // Which zone indices have their leaf marked in the current frame.
    static std::vector<u32> Marked(const Scene& scene)
    {
        std::vector<u32> out;
        for (u32 slot = 0; slot < scene.GetZoneCount(); ++slot) {
            const SceneZone* zone = scene.GetZone(slot);
            // The inner nodes come first in a zone's node list, so the inner count is the index of
            // its single leaf. A leaf is marked when its stamp equals the current frame number, so
            // marks of older frames need no clearing.
            if (zone->GetNode(zone->GetInnerCount()).visibleStamp == scene.GetFrame())
                out.push_back(zone->GetIndex());
        }
        return out;
    }
    // Zone indices whose geometry Render queued, in order.
    static std::vector<u32> QueuedZones(const Scene& scene)
    {
        std::vector<u32> out;
        for (const rend::Geometry* g : g_queued)
            for (u32 slot = 0; slot < scene.GetZoneCount(); ++slot)
                if (scene.GetZone(slot)->GetModel()->GetMesh(0).geometry == g)
                    out.push_back(scene.GetZone(slot)->GetIndex());
        return out;
    }

    std::string m_map;
    std::unique_ptr<rend::Camera> m_camera;
};

using Zones = std::vector<u32>;

} // namespace

TEST_F(SceneFrame, PortalsLeadFromTheCameraZoneToWhatItFaces)
{
    AddCorridor();
    Scene* scene = Load();
    ASSERT_EQ(scene->GetZoneCount(), 4u);
    Look({5, 5, 2}, {5, 5, 30});
    Scene::PrepareFrame();
    EXPECT_EQ(scene->GetCameraZone(), 0);
    EXPECT_EQ(Marked(*scene), (Zones{0, 1, 2})) << "E lies behind the camera: its portal is clipped away";
    SceneStats stats;
    scene->GetStats(stats);
    EXPECT_EQ(stats.cameraZone, 0);
    EXPECT_EQ(stats.visZones, 3u);
    EXPECT_EQ(stats.visLeaves, 3u);

    // Turned round: E is in front, B and C behind.
    Look({5, 5, 8}, {5, 5, -30});
    Scene::PrepareFrame();
    EXPECT_EQ(Marked(*scene), (Zones{0, 4}));

    // Looking past the B->C portal: C is not entered.
    Look({5, 5, 2}, {15, 5, 10});
    Scene::PrepareFrame();
    EXPECT_EQ(Marked(*scene), (Zones{0, 1}));
}

TEST_F(SceneFrame, APortalInsideAnOccluderIsNotEntered)
{
    // Seen from (5, 5, 2), an edge 6 units from the axis at z = 8 falls 8 units from it at z = 10.
    // The occluder thus covers -3 to 13 there, more than the portal's 0 to 10.
    AddCorridor(11.0f);
    Scene* scene = Load();
    // Makes sure the occluder was loaded as one before its effect is tested.
    ASSERT_EQ(scene->GetOccluderPoolSize(), 1u);
    Look({5, 5, 2}, {5, 5, 30});
    Scene::PrepareFrame();
    EXPECT_EQ(Marked(*scene), (Zones{0}));
}

TEST_F(SceneFrame, AnOccluderCutsThePortalRectangleDown)
{
    // The occluder hides the left of the A->B portal: B is seen through the strip on
    // the right only, and the B->C portal in the middle lies outside that strip.
    AddCorridor(8.0f);
    Scene* scene = Load();
    Look({5, 5, 2}, {5, 5, 30});
    Scene::PrepareFrame();
    EXPECT_EQ(Marked(*scene), (Zones{0, 1}));
}

TEST_F(SceneFrame, WithoutACameraZoneEveryZoneInViewIsMarked)
{
    AddCorridor();
    Scene* scene = Load();
    struct Case {
        const char* what;
        Vec3 from;
        bool ortho;
        const char* useZones;
        Zones marked;
    };
    // With no camera zone the portals are not used and the view alone decides. From z = -50 all
    // four zones lie ahead; from inside A, looking along +z, E is behind.
    const Case cases[] = {
        {"outside every zone", {5, 5, -50}, false, "1", {0, 1, 2, 4}},
        {"orthographic camera inside A", {5, 5, 2}, true, "1", {0, 1, 2}},
        {"zones switched off", {5, 5, 2}, false, "0", {0, 1, 2}},
    };
    for (const Case& c : cases) {
        CVarScope zones("scene_useZones", c.useZones);
        Look(c.from, {5, 5, 30}, c.ortho);
        Scene::PrepareFrame();
        EXPECT_EQ(scene->GetCameraZone(), -1) << c.what;
        EXPECT_EQ(Marked(*scene), c.marked) << c.what;
    }
}

TEST_F(SceneFrame, AHullZoneHoldingTheCameraWinsOverAZoneWithoutHull)
{
    AddZone("open", 0, Aabb(Vec3(-100, -100, -100), Vec3(100, 100, 100)), false);
    AddZone("room", 3, Slab(0, 10), true);
    Scene* scene = Load();
    ASSERT_EQ(scene->GetZoneCount(), 2u);
    // The result is a slot, 1, and not the room's index, 3. The open zone contains the point as
    // well and has the lower slot, so taking the first match would give 0.
    EXPECT_EQ(scene->FindCameraZone({5, 5, 5}), 1) << "the room's slot, though the open zone comes first";
    EXPECT_EQ(scene->FindCameraZone({5, 5, 50}), 0);
    EXPECT_EQ(scene->FindCameraZone({100, 100, 100}), 0) << "the box's boundary counts";
    EXPECT_EQ(scene->FindCameraZone({5, 5, 500}), -1);
}

TEST_F(SceneFrame, APortalLoopStopsAtTheDepthLimitWithOneErrorPerLevel)
{
    // B's portal leads back to A, and both face a camera in A.
    AddZone("a", 0, Slab(0, 10), true, {QuadZ(0, 1, 10, 0, 0, 10, 10)});
    AddZone("b", 1, Slab(10, 20), true, {QuadZ(1, 0, 15, 0, 0, 10, 10)});
    Scene* scene = Load();
    Look({5, 5, 2}, {5, 5, 30});
    LogCapture log(LOG_ERROR | LOG_FATAL);
    Scene::PrepareFrame();
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Visibility determination of portals of zone 0 cause infinity recursion. "
                                        "Coords: 5.00 5.00 2.00 - 0.00 0.00 1.00"))
        << log.Lines()[0].text;
    EXPECT_EQ(Marked(*scene), (Zones{0, 1}));
    // Ten more frames run into the same loop. The count of lines must not move, or the log would
    // fill up at the frame rate.
    for (int frame = 0; frame < 10; ++frame)
        Scene::PrepareFrame();
    EXPECT_EQ(log.Lines().size(), 1u) << "once per level, not once a frame";
    EXPECT_EQ(Marked(*scene), (Zones{0, 1})) << "the walk is still cut, and the zones still drawn";
}

TEST_F(SceneFrame, PortalsLeadingBackSeveralWaysEndTheWalkInBoundedTime)
{
    // Two portals each way: below the depth limit the visits would double at every level.
    AddZone("a", 0, Slab(0, 10), true, {QuadZ(0, 1, 10, 0, 0, 10, 10), QuadZ(0, 1, 10, 0, 0, 10, 10)});
    AddZone("b", 1, Slab(10, 20), true, {QuadZ(1, 0, 15, 0, 0, 10, 10), QuadZ(1, 0, 15, 0, 0, 10, 10)});
    Scene* scene = Load();
    Look({5, 5, 2}, {5, 5, 30});
    LogCapture log(LOG_ERROR);
    Scene::PrepareFrame();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Scene::TraversePortals: more than 4096 zone visits in one frame"));
    // The walk reaches the depth limit on its first branch too: that is one line as well.
    EXPECT_EQ(log.Lines().size(), 2u);
    Scene::PrepareFrame();
    EXPECT_EQ(log.Lines().size(), 2u) << "each logged once per level";
    EXPECT_EQ(Marked(*scene), (Zones{0, 1}));
}

TEST_F(SceneFrame, RenderQueuesTheVisibleZonesOrTheOneNamed)
{
    AddZone("a", 0, Slab(0, 10), true);
    AddZone("b", 1, Slab(10, 20), true);
    // Index 5 sits in slot 2, which lets the cases below tell an index from a slot.
    AddZone("f", 5, Slab(20, 30), true);
    Scene* scene = Load();
    ASSERT_NE(scene->GetZone(0)->GetPartInstance(0), nullptr) << "each leaf part has its instance";
    Look({5, 5, -50}, {5, 5, 0});
    Scene::PrepareFrame();
    // The variable names a zone index: "5" draws the zone in slot 2, while "2" draws nothing
    // although that slot is in use. 1023 and 2000 also match no zone and must end in an empty
    // queue.
    const std::pair<const char*, Zones> cases[] = {
        {"-1", {0, 1, 5}}, {"5", {5}}, {"2", {}}, {"2000", {}}, {"1023", {}}};
    for (const auto& [only, expected] : cases) {
        CVarScope v("scene_drawOnlyZone", only);
        g_queued.clear();
        Scene::Render();
        EXPECT_EQ(QueuedZones(*scene), expected) << "scene_drawOnlyZone " << only;
    }
    CVarScope off("g_drawStatic", "0");
    g_queued.clear();
    Scene::Render();
    EXPECT_TRUE(g_queued.empty());
}

TEST_F(SceneFrame, TheWaterReflectionPassNeedsWaterInTheCameraZone)
{
    AddZone("a", 0, Slab(0, 10), true, {QuadZ(0, 1, 10, 0, 0, 10, 10)});
    AddZone("b", 1, Slab(10, 20), true);
    // Gives zone 1 water at height -2. The minus sign stands apart from its digit and still
    // belongs to it, as the mirror check about y = -2 shows.
    m_map += "water_zones {\n 1 - 2\n}\n";
    Scene* scene = Load();
    ASSERT_TRUE(scene->IsWaterZone(1));
    ASSERT_NE(scene->GetWaterReflection(), nullptr);
    // The third argument is 1 at the start of a pass and 0 at its end. The result at the start
    // tells whether the pass is to run.
    auto begin = [scene](u32 items) { return Scene::PassHook(rend::PASS_WATER_REFLECTION, 0, 1, items, scene); };

    Look({5, 5, 2}, {5, 5, 30});
    Scene::PrepareFrame();
    EXPECT_FALSE(scene->IsWaterVisible());
    EXPECT_FALSE(begin(5)) << "no water in A, though B (visible) has some";

    // The camera moves from A to B, the zone with the water. The map is unchanged, so the camera's
    // zone is what makes the water visible.
    Look({5, 5, 12}, {5, 5, 30});
    Scene::PrepareFrame();
    ASSERT_TRUE(scene->IsWaterVisible());
    EXPECT_FALSE(begin(0)) << "a pass without items";
    {
        CVarScope off("g_drawWater", "0");
        EXPECT_FALSE(begin(5));
    }
    // The state before the pass is kept to check two things: that the start pushes one view, and
    // that the end takes it off again.
    const u32 depth = rend::GetViewStackTop();
    const Matrix4 view = rend::GetViewMatrix();
    ASSERT_TRUE(begin(5));
    EXPECT_EQ(rend::GetViewStackTop(), depth + 1);
    // A point at height 1 is seen where the point mirrored about y = -2 (height -5) was.
    const Vec3 p(3, 1, 15);
    // Mirroring about y = -2 gives 2 * -2 - 1 = -5. The reflected view must put the real point
    // where the plain view puts this one.
    const Vec3 mirrored(3, -5, 15);
    const Vec3 a = rend::GetViewMatrix().TransformPoint(p);
    const Vec3 b = view.TransformPoint(mirrored);
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
    EXPECT_EQ(rend::GetUserClipPlaneMask(), 1u);
    const float* clip = rend::GetWorldClipPlane(0);
    EXPECT_FLOAT_EQ(clip[1], 1.0f);
    EXPECT_FLOAT_EQ(clip[3], 2.04f) << "the plane y = -2 - 0.04, stored as (n, -d)";
    // The end call undoes the start: it pops the view and clears the clip plane mask. Without it
    // the mirrored view would stay in force for the passes that follow.
    EXPECT_TRUE(Scene::PassHook(rend::PASS_WATER_REFLECTION, 0, 0, 5, scene));
    EXPECT_EQ(rend::GetViewStackTop(), depth);
    EXPECT_EQ(rend::GetUserClipPlaneMask(), 0u);

    // Shadows are not drawn: both of their passes are skipped; the others run.
    EXPECT_FALSE(Scene::PassHook(rend::PASS_SHADOW, 0, 1, 5, scene));
    EXPECT_FALSE(Scene::PassHook(rend::PASS_IMAGE_PROCESSING, 0, 1, 5, scene));
    EXPECT_TRUE(Scene::PassHook(rend::PASS_OPACITY, 0, 1, 5, scene));
    EXPECT_TRUE(Scene::PassHook(rend::PASS_WATER_REFRACTION, 0, 1, 5, scene));
}

TEST_F(SceneFrame, TheStatisticsBlockCountsTheFrame)
{
    AddCorridor();
    Scene* scene = Load();
    int owner = 0;
    const i32 seen = scene->AddItem(&owner, nullptr, false);
    const i32 hidden = scene->AddItem(&owner, nullptr, false);
    // The first box lies in B, which the portals reach, and the second in E, which they do not. An
    // item's visibility follows from the zones it lies in.
    scene->UpdateItem(seen, Aabb(Vec3(4, 4, 14), Vec3(6, 6, 16)));
    scene->UpdateItem(hidden, Aabb(Vec3(4, 4, -6), Vec3(6, 6, -4)));
    Look({5, 5, 2}, {5, 5, 30});
    Scene::PrepareFrame();
    EXPECT_TRUE(scene->IsItemVisible(seen));
    EXPECT_FALSE(scene->IsItemVisible(hidden));
    EXPECT_TRUE(scene->IsItemVisible(scene->GetOwnItem())) << "the skid marks are always drawn";
    SceneStats s;
    scene->GetStats(s);
    EXPECT_EQ(s.zones, 4u);
    // Each zone counts two nodes, one inner node and its leaf: 8 for four zones, and 6 for the
    // three visible ones. The portals are A->B, A->E and B->C.
    EXPECT_EQ(s.nodes, 8u);
    EXPECT_EQ(s.leaves, 4u);
    EXPECT_EQ(s.portals, 3u);
    EXPECT_EQ(s.visNodes, 6u);
    // The scene's own item, which holds the skid marks, is visible but is in neither count: the
    // two items are the ones added above.
    EXPECT_EQ(s.items, 2u);
    EXPECT_EQ(s.visItems, 1u);
    EXPECT_EQ(s.visRenderItems, 0u);

    float y = 100.0f;
    Scene::DrawStats(y);
    EXPECT_EQ(y, 100.0f) << "only while scene_showStats is on";
    CVarScope on("scene_showStats", "1");
    // DrawStats moves y down past what it has drawn: 21 lines of 10 units take it from 100 to 310,
    // where a caller could go on.
    Scene::DrawStats(y);
    EXPECT_EQ(y, 310.0f) << "the title and twenty lines, 10 units each";
}

} // namespace zel::test
