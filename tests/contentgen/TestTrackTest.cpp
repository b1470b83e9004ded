// The generated test track through the engine's own readers: the scene loads its zones,
// leaves and portals; the zones' collision becomes static actors as the scene physics
// entity builds them, and rays and falling boxes meet the ground and obstacles where the
// recipe puts them; a pak of the output loads the level as the folder does; the level's
// hand-written files read back.
#include <algorithm>
#include <cmath>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "contentgen/ContentGenTestUtil.h"
#include "engine/ModelManager.h"
#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/FileServer.h"
#include "kernel/Frustum.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsModel.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkMeshes.h"
#include "platform/physics/SdkScene.h"
#include "rendersystem/Camera.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/RenderTestUtil.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

constexpr const char* LEVEL = "levels/testtrack/testtrack";

const contentgen::LevelRecipe& Track()
{
    static const contentgen::LevelRecipe level = ShippedLevel(LEVEL);
    return level;
}

// The game materials the level's surfaces name, all on the physics layer's default
// material, as the game's material table will have them once it loads.
struct DefaultOnly : IGameMaterialLookup {
    bool GetPhysMaterialIndex(const char* name, u16& index) override
    {
        index = 0;
        const std::string n(name);
        return n == "Default" || n == "asphalt" || n == "grass";
    }
};

class TestTrack : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        StartFiles(ShippedDataSources());
    }
    void TearDown() override
    {
        for (PhysicsActor* a : m_actors)
            PhysicsActor::Release(a);
        if (m_physics) {
            PhysicsShared::SetGameMaterialLookup(nullptr);
            PhysicsWorld::ReleaseScene();
            PhysicsWorld::Shutdown();
        }
        Scene::Destroy();
        ModelManager::Destroy();
        rend::Shutdown();
        FileServer::Get()->Shutdown();
        NullDeviceTest::TearDown();
    }
    void StartFiles(const std::string& sources)
    {
        WriteFile(m_list.File("DataSources.txt"), sources);
        ASSERT_TRUE(FileServer::Get()->Initialize(m_list.File("DataSources.txt").c_str()));
    }
    Scene* Load()
    {
        EXPECT_TRUE(StartNull());
        EXPECT_GT(zel::test::LoadShippedPatterns(), 0u);
        ModelManager::Create();
        Scene* scene = Scene::Create();
        EXPECT_TRUE(scene->Load(LEVEL));
        return scene;
    }
    // Static actors from every zone body, as the scene physics entity makes them: one
    // shape per body, the body's pose as it stands, group 1, point contact forces.
    void BuildCollision(const Scene& scene)
    {
        ASSERT_TRUE(PhysicsWorld::Init());
        m_physics = true;
        sdk::SceneDesc desc;
        desc.hasBounds = true;
        desc.boundsMin = sdk::Vec3(-500, -500, -500);
        desc.boundsMax = sdk::Vec3(500, 500, 500);
        ASSERT_TRUE(PhysicsWorld::CreateScene(desc));
        PhysicsShared::SetGameMaterialLookup(&m_materials);
        for (u32 slot = 0; slot < scene.GetZoneCount(); ++slot) {
            const PhysicsModel* collision = scene.GetZone(slot)->GetModel()->GetCollisionModel();
            ASSERT_NE(collision, nullptr) << slot;
            for (u32 b = 0; b < collision->bodyCount; ++b) {
                const PhysicsModelBody& body = collision->bodies[b];
                ASSERT_EQ(body.shapeCount, 1u) << body.name;
                sdk::ShapeDesc& shape = PhysicsShared::MakeShapeDesc(body.shapes[0]);
                ASSERT_TRUE(m_materials.GetPhysMaterialIndex(body.shapes[0].material, shape.materialIndex));
                shape.group = 1;
                shape.flags = sdk::SF_POINT_CONTACT_FORCE;
                sdk::ActorDesc actor;
                actor.globalPose = body.pose;
                actor.name = body.name;
                Keep(PhysicsWorld::CreateActor(actor, shape));
            }
        }
    }
    PhysicsActor* Keep(sdk::Actor* actor)
    {
        EXPECT_NE(actor, nullptr);
        if (!actor)
            return nullptr;
        PhysicsActor* w = PhysicsActor::Create();
        PhysicsActor::Bind(w, actor);
        m_actors.push_back(w);
        return w;
    }
    // A dynamic cube of the edge at an engine-space point.
    sdk::Actor* Drop(const Vec3& at, float edge)
    {
        sdk::ShapeDesc shape;
        shape.type = sdk::SHAPE_BOX;
        shape.dimensions = sdk::Vec3(edge * 0.5f, edge * 0.5f, edge * 0.5f);
        sdk::BodyDesc body;
        sdk::ActorDesc actor;
        PhysicsWorld::MatrixToNx(Matrix4::Translation(at), actor.globalPose);
        actor.body = &body;
        PhysicsActor* w = Keep(PhysicsWorld::CreateActor(actor, shape));
        return w ? w->actor : nullptr;
    }

    TempDir m_list;
    DefaultOnly m_materials;
    bool m_physics = false;
    std::vector<PhysicsActor*> m_actors;
};

Aabb CellOf(const Scene& scene, u32 slot)
{
    return scene.GetZone(slot)->GetRoot()->cellBox;
}

TEST_F(TestTrack, SceneLoadsTwelveZonesWithLeavesPortalsAndHulls)
{
    LogCapture log;
    Scene* scene = Load();
    ASSERT_EQ(scene->GetZoneCount(), 12u);
    EXPECT_EQ(scene->GetLeafCount(), 192u);
    EXPECT_EQ(scene->GetTotalNodeCount(), 12u * 21u);
    // 17 shared edges, a portal on each side of each.
    ASSERT_EQ(scene->GetPortalCount(), 34u);
    for (const LogCapture::Line& line : log.Lines())
        EXPECT_LT(line.level, LOG_WARNING) << line.text;

    const float lowest = contentgen::LevelLowestGround(Track());
    const rend::MaterialPattern* zonePattern = rend::MaterialManager::Get()->FindPattern("levels\\zone");
    ASSERT_NE(zonePattern, rend::MaterialManager::Get()->GetDefaultPattern());
    for (u32 slot = 0; slot < 12; ++slot) {
        SCOPED_TRACE(slot);
        const ZoneEntry& entry = scene->GetZoneEntry(slot);
        EXPECT_EQ(entry.index, slot);
        EXPECT_TRUE(entry.hasHull);
        // The zones tile x -32..224, z -96..96 in rows of four along +z.
        const Aabb cell = CellOf(*scene, slot);
        EXPECT_FLOAT_EQ(cell.min.x, -32.0f + 64.0f * float(slot % 4));
        EXPECT_FLOAT_EQ(cell.min.z, -96.0f + 64.0f * float(slot / 4));
        EXPECT_FLOAT_EQ(cell.max.x - cell.min.x, 64.0f);
        EXPECT_FLOAT_EQ(cell.min.y, lowest - 50.0f);
        EXPECT_FLOAT_EQ(cell.max.y, lowest + 200.0f);
        // The hull holds its own cell's middle and none of its neighbours'.
        const SceneZone* zone = scene->GetZone(slot);
        for (u32 other = 0; other < 12; ++other)
            EXPECT_EQ(zone->IsInsideHull(CellOf(*scene, other).GetCenter()), other == slot) << other;
        u32 neighbours = 0;
        for (u32 other = 0; other < 12; ++other) {
            const bool adjacent = (other / 4 == slot / 4 && (other % 4 + 1 == slot % 4 || slot % 4 + 1 == other % 4)) ||
                                  (other % 4 == slot % 4 && (other / 4 + 1 == slot / 4 || slot / 4 + 1 == other / 4));
            EXPECT_EQ(zone->GetNeighbours().Contains(other), adjacent) << other;
            neighbours += adjacent ? 1 : 0;
        }
        EXPECT_EQ(entry.portalCount, neighbours);
        // Every leaf's geometry lies in its outer box; the root's outer box holds them all.
        for (u32 n = zone->GetInnerCount(); n < zone->GetNodeCount(); ++n) {
            const QuadTreeNode& leaf = zone->GetNode(n);
            EXPECT_GT(leaf.partCount, 0u);
            for (const Vec3& corner : {leaf.geometryBox.min, leaf.geometryBox.max}) {
                EXPECT_TRUE(leaf.outerBox.Contains(corner));
                EXPECT_TRUE(zone->GetRoot()->outerBox.Contains(corner));
            }
        }
        // World-space meshes on no bone, drawn with the zones' own pattern, whose shader
        // reads the light rows of a lit leaf.
        const RenderModel* model = zone->GetModel();
        EXPECT_EQ(model->GetSkeleton().bones.size(), 0u);
        for (u32 m = 0; m < model->GetMeshCount(); ++m)
            EXPECT_EQ(model->GetMesh(m).firstBone, -1);
        ASSERT_GT(model->GetMaterialCount(), 0u);
        for (u32 m = 0; m < model->GetMaterialCount(); ++m)
            EXPECT_EQ(model->GetSkinMaterial(0, m)->GetPattern(), zonePattern) << m;
    }
    // Each portal faces its front zone: the front cell's middle in front of its plane,
    // the back cell's behind; it stands on the edge the two cells share.
    for (u32 i = 0; i < scene->GetPortalCount(); ++i) {
        const Portal& p = scene->GetPortal(i);
        SCOPED_TRACE(i);
        ASSERT_EQ(p.pointCount, 4u);
        EXPECT_FALSE(p.IsOccluder());
        EXPECT_GT(p.polygon.plane.Distance(CellOf(*scene, p.front).GetCenter()), 0.0f);
        EXPECT_LT(p.polygon.plane.Distance(CellOf(*scene, p.back).GetCenter()), 0.0f);
        EXPECT_NEAR(std::fabs(p.polygon.plane.Distance(CellOf(*scene, p.front).GetCenter())), 32.0f, 1e-3f);
    }
}

TEST_F(TestTrack, TheViewFromTheSpawnDownTheStraightMarksTheZonesAhead)
{
    Scene* scene = Load();
    ASSERT_EQ(scene->GetZoneCount(), 12u);
    rend::Camera camera(4.0f / 3.0f, 0.1f);
    camera.SetPosition({0, 2, 0});
    camera.SetTarget({0, 2, -10});
    camera.SetNearFar(0.5f, 1000.0f);
    camera.UpdateFrustum();
    Frustum frustum = camera.GetFrustum();
    frustum.SetActiveMask(FRUSTUM_ALL_PLANES);
    for (u32 slot = 0; slot < 12; ++slot)
        scene->GetZone(slot)->MarkVisible(frustum, 5);
    auto marked = [&](u32 slot) { return scene->GetZone(slot)->CountVisibleLeaves(5) > 0; };
    // The spawn's own zone (4) and the one ahead along -z (0); not the one behind (8) nor
    // the far corner behind (11).
    EXPECT_TRUE(marked(4));
    EXPECT_TRUE(marked(0));
    EXPECT_FALSE(marked(8));
    EXPECT_FALSE(marked(11));
    // The first zone the spawn's hull test finds is its own.
    EXPECT_TRUE(scene->GetZone(4)->IsInsideHull(Vec3(0, 1, 0)));
}

TEST_F(TestTrack, RaysDownMeetTheGroundWhereTheRecipeAndTheRenderMeshPutIt)
{
    Scene* scene = Load();
    ASSERT_EQ(scene->GetZoneCount(), 12u);
    BuildCollision(*scene);
    const contentgen::LevelRecipe& level = Track();

    // Ground triangles face up in physics space, as loaded: one "ground" body a game
    // material of the zone's surfaces, together the zone's whole grid.
    for (u32 slot = 0; slot < 12; ++slot) {
        const PhysicsModel* collision = scene->GetZone(slot)->GetModel()->GetCollisionModel();
        size_t triangles = 0;
        std::vector<std::string> materials;
        for (u32 g = 0; g < collision->bodyCount && std::string(collision->bodies[g].name) == "ground"; ++g) {
            const PhysicsModelShape& shape = collision->bodies[g].shapes[0];
            materials.push_back(shape.material);
            const sdk::TriangleMesh* mesh = shape.triangleMesh;
            ASSERT_NE(mesh, nullptr);
            const std::vector<float>& p = mesh->GetPoints();
            const std::vector<u32>& t = mesh->GetTriangles();
            triangles += t.size();
            for (size_t i = 0; i < t.size(); i += 3) {
                const Vec3 a(p[t[i] * 3], p[t[i] * 3 + 1], p[t[i] * 3 + 2]);
                const Vec3 b(p[t[i + 1] * 3], p[t[i + 1] * 3 + 1], p[t[i + 1] * 3 + 2]);
                const Vec3 c(p[t[i + 2] * 3], p[t[i + 2] * 3 + 1], p[t[i + 2] * 3 + 2]);
                ASSERT_GT((b - a).Cross(c - a).y, 0.0f) << "zone " << slot << " triangle " << i / 3;
            }
        }
        EXPECT_EQ(triangles, 32u * 32u * 2u * 3u) << "zone " << slot;
        EXPECT_NE(std::find(materials.begin(), materials.end(), "grass"), materials.end()) << "zone " << slot;
        std::sort(materials.begin(), materials.end());
        EXPECT_EQ(std::unique(materials.begin(), materials.end()), materials.end()) << "a body a material";
    }
    // The start straight's zone shows the asphalt and the pad's concrete (no material:
    // "Default").
    {
        const PhysicsModel* collision = scene->GetZone(4)->GetModel()->GetCollisionModel();
        std::vector<std::string> materials;
        for (u32 g = 0; g < collision->bodyCount && std::string(collision->bodies[g].name) == "ground"; ++g)
            materials.push_back(collision->bodies[g].shapes[0].material);
        std::sort(materials.begin(), materials.end());
        EXPECT_EQ(materials, (std::vector<std::string>{"Default", "asphalt", "grass"}));
    }

    // The render meshes of every zone as written, for the same rays.
    std::vector<contentgen::LevelZone> zones(12);
    for (u32 i = 0; i < 12; ++i) {
        ASSERT_TRUE(contentgen::MakeLevelZone(level, i, zones[i]));
        // The drawn ground faces up too (the renderer culls back faces), its normals with it.
        for (const models::MeshDesc& m : zones[i].meshes) {
            if (m.name.rfind("leaf", 0) != 0)
                continue;
            for (size_t t = 0; t < m.indices.size(); t += 3) {
                Vec3 p[3];
                for (int k = 0; k < 3; ++k) {
                    const u8* v = m.streams[0].bytes.data() + size_t(m.indices[t + size_t(k)]) * m.vertexSize;
                    std::memcpy(&p[k].x, v, 12);
                    i16 ny;
                    std::memcpy(&ny, v + 14, 2);
                    ASSERT_GT(ny, 0) << m.name;
                }
                ASSERT_GT((p[1] - p[0]).Cross(p[2] - p[0]).y, 0.0f) << m.name << " triangle " << t / 3;
            }
        }
    }
    auto renderHeight = [&](float x, float z, float& best) {
        best = -1e9f;
        const u32 index = u32((z + 96.0f) / 64.0f) * 4 + u32((x + 32.0f) / 64.0f);
        for (const models::MeshDesc& m : zones[index].meshes) {
            auto at = [&m](u16 v) {
                float f[3];
                std::memcpy(f, m.streams[0].bytes.data() + size_t(v) * m.vertexSize, 12);
                return Vec3(f[0], f[1], f[2]);
            };
            for (size_t i = 0; i < m.indices.size(); i += 3) {
                const Vec3 a = at(m.indices[i]), b = at(m.indices[i + 1]), c = at(m.indices[i + 2]);
                // Barycentric coordinates of (x, z) in the triangle's ground plan.
                const float d = (b.z - c.z) * (a.x - c.x) + (c.x - b.x) * (a.z - c.z);
                if (std::fabs(d) < 1e-9f)
                    continue;
                const float l0 = ((b.z - c.z) * (x - c.x) + (c.x - b.x) * (z - c.z)) / d;
                const float l1 = ((c.z - a.z) * (x - c.x) + (a.x - c.x) * (z - c.z)) / d;
                const float l2 = 1.0f - l0 - l1;
                if (l0 >= -1e-5f && l1 >= -1e-5f && l2 >= -1e-5f)
                    best = std::max(best, l0 * a.y + l1 * b.y + l2 * c.y);
            }
        }
    };
    // 200 points spread over the level, away from the obstacles and the level's rim.
    u32 state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    };
    u32 rays = 0, hills = 0;
    while (rays < 200) {
        const float x = -31.0f + 254.0f * next(), z = -95.0f + 190.0f * next();
        bool clear = true;
        for (const contentgen::LevelObstacleRecipe& o : level.obstacles)
            clear = clear && !(x > o.min[0] - 0.5f && x < o.max[0] + 0.5f && z > o.min[2] - 0.5f && z < o.max[2] + 0.5f);
        if (!clear)
            continue;
        ++rays;
        const float expected = contentgen::LevelGroundHeight(level, x, z);
        hills += std::fabs(expected) > 0.1f ? 1 : 0;
        sdk::Ray ray;
        ray.orig = PhysicsWorld::ToSdk(Vec3(x, 50.0f, z));
        ray.dir = sdk::Vec3(0, -1, 0);
        sdk::RaycastHit hit;
        ASSERT_NE(PhysicsWorld::RaycastClosestShape(ray, sdk::STATIC_SHAPES, hit, 0xFFFFFFFFu, 200.0f, 0), nullptr)
            << x << ", " << z;
        EXPECT_NEAR(hit.worldImpact.y, expected, 0.05f) << x << ", " << z;
        EXPECT_NEAR(PhysicsWorld::FromSdk(hit.worldImpact).z, z, 1e-3f);
        float drawn = 0.0f;
        renderHeight(x, z, drawn);
        EXPECT_NEAR(drawn, expected, 0.05f) << x << ", " << z;
        // Within the quad, the recipe's own height and the triangles agree.
        EXPECT_NEAR(contentgen::LevelHeightAt(level, x, z), expected, 0.1f) << x << ", " << z;
    }
    EXPECT_GT(hills, 50u) << "the rays should see rolling ground, not only the flat track";
}

// The ground under a point is drawn by a mesh of the leaf whose cell holds the point, of
// the surface the recipe puts there.
TEST(TestTrackLayout, SurfacesLieWhereTheRecipePutsThem)
{
    const contentgen::LevelRecipe& level = Track();
    struct Spot {
        float x, z;
        const char* surface;
    };
    const Spot spots[] = {
        {0.5f, 0.5f, "asphalt"},     // the spawn, on the start straight
        {0.5f, -5.2f, "start_line"}, // the band 5 m ahead
        {15.0f, 3.0f, "concrete"},   // the pad beside the track
        {100.0f, 0.0f, "grass"},     // inside the loop
        {192.5f, 30.0f, "asphalt"},  // the far straight
        {12.0f, -62.0f, "asphalt"},  // the first 45-degree corner
        {-20.0f, -80.0f, "grass"},   // outside it
        {150.0f, 75.0f, "asphalt"},  // the way back
    };
    for (const Spot& spot : spots) {
        SCOPED_TRACE(spot.surface);
        const u32 index = u32((spot.z + 96.0f) / 64.0f) * 4 + u32((spot.x + 32.0f) / 64.0f);
        contentgen::LevelZone zone;
        ASSERT_TRUE(contentgen::MakeLevelZone(level, index, zone));
        std::string found;
        for (const scenefile::LeafDesc& leaf : zone.tree.leaves) {
            if (!(spot.x >= leaf.cell.min.x && spot.x < leaf.cell.max.x && spot.z >= leaf.cell.min.z &&
                  spot.z < leaf.cell.max.z))
                continue;
            for (u32 part : leaf.parts) {
                const models::MeshDesc& m = zone.meshes[part];
                for (size_t i = 0; i < m.indices.size() && found.empty(); i += 3) {
                    Vec3 p[3];
                    for (int k = 0; k < 3; ++k)
                        std::memcpy(&p[k].x, m.streams[0].bytes.data() + size_t(m.indices[i + size_t(k)]) * m.vertexSize,
                                    12);
                    // Inside the triangle's ground plan: the same side of all three edges.
                    int sides = 0;
                    for (int k = 0; k < 3; ++k) {
                        const Vec3& a = p[k];
                        const Vec3& b = p[(k + 1) % 3];
                        sides += (b.x - a.x) * (spot.z - a.z) - (b.z - a.z) * (spot.x - a.x) > 0.0f ? 1 : -1;
                    }
                    if ((sides == 3 || sides == -3) && m.name.rfind("leaf", 0) == 0)
                        found = m.name.substr(m.name.find('_') + 1);
                }
            }
        }
        EXPECT_EQ(found, spot.surface) << spot.x << ", " << spot.z;
    }
}

TEST_F(TestTrack, BoxesComeToRestOnThePadAndOnACrate)
{
    Scene* scene = Load();
    ASSERT_EQ(scene->GetZoneCount(), 12u);
    BuildCollision(*scene);
    // A 1 m box on the pad; another on the first crate (z mirrored wrongly, it would fall
    // to the ground); a third on the ramp's top end.
    sdk::Actor* onPad = Drop(Vec3(0, 3, 0), 1.0f);
    sdk::Actor* onCrate = Drop(Vec3(72, 4, 69), 1.0f);
    ASSERT_NE(onPad, nullptr);
    ASSERT_NE(onCrate, nullptr);
    for (int step = 0; step < 240; ++step)
        PhysicsWorld::Update(1.0f / 60.0f);
    const Vec3 pad = PhysicsWorld::FromSdk(onPad->GetGlobalPose().t);
    EXPECT_NEAR(pad.y, 0.5f, 0.02f);
    EXPECT_NEAR(pad.x, 0.0f, 0.05f);
    EXPECT_NEAR(pad.z, 0.0f, 0.05f);
    const Vec3 crate = PhysicsWorld::FromSdk(onCrate->GetGlobalPose().t);
    EXPECT_NEAR(crate.y, 2.0f, 0.02f);
    EXPECT_NEAR(crate.z, 69.0f, 0.05f);
}

// The level's edge is walled all round: every point just inside it lies under exactly
// one concrete box, which lies in one 16 m leaf (its mesh is drawn with the leaf holding
// its middle), reaches below the ground along both its faces and stands at least 1.2 m
// above it.
TEST(TestTrackLayout, AWallStandsInTheGroundAllRoundTheEdge)
{
    const contentgen::LevelRecipe& level = Track();
    const float x0 = level.corner[0], z0 = level.corner[1];
    const float x1 = x0 + level.zoneSize * float(level.columns), z1 = z0 + level.zoneSize * float(level.rows);
    auto covering = [&level](float x, float z) {
        std::vector<const contentgen::LevelObstacleRecipe*> found;
        for (const contentgen::LevelObstacleRecipe& o : level.obstacles)
            if (x > o.min[0] && x < o.max[0] && z > o.min[2] && z < o.max[2])
                found.push_back(&o);
        return found;
    };
    std::vector<const contentgen::LevelObstacleRecipe*> walls;
    // Walked round 0.25 m inside the edge in steps of 0.25 m that miss the segments' ends,
    // the corners included.
    for (int side = 0; side < 4; ++side) {
        const bool alongX = side < 2;
        const float from = alongX ? x0 : z0, to = alongX ? x1 : z1;
        for (float t = from + 0.125f; t < to; t += 0.25f) {
            const float x = alongX ? t : (side == 2 ? x0 + 0.25f : x1 - 0.25f);
            const float z = alongX ? (side == 0 ? z0 + 0.25f : z1 - 0.25f) : t;
            const auto found = covering(x, z);
            ASSERT_EQ(found.size(), 1u) << "a gap or an overlap at " << x << ", " << z;
            if (std::find(walls.begin(), walls.end(), found[0]) == walls.end())
                walls.push_back(found[0]);
        }
    }
    for (const contentgen::LevelObstacleRecipe* o : walls) {
        SCOPED_TRACE(o->name);
        EXPECT_EQ(o->kind, contentgen::LevelObstacleRecipe::Box);
        EXPECT_EQ(level.surfaces[o->surface].name, "concrete");
        EXPECT_NEAR(std::min(o->max[0] - o->min[0], o->max[2] - o->min[2]), 0.5f, 1e-4f);
        for (int axis : {0, 2}) {
            const float corner = axis == 0 ? x0 : z0;
            EXPECT_EQ(std::floor((o->min[axis] - corner) / 16.0f), std::ceil((o->max[axis] - corner) / 16.0f) - 1.0f)
                << "not within one leaf along axis " << axis;
        }
        // The ground along both long faces and the ends, in steps of at most 0.5 m.
        const int nx = int(std::ceil((o->max[0] - o->min[0]) / 0.5f)), nz = int(std::ceil((o->max[2] - o->min[2]) / 0.5f));
        for (int i = 0; i <= nx; ++i)
            for (int j = 0; j <= nz; ++j) {
                const float x = o->min[0] + (o->max[0] - o->min[0]) * float(i) / float(nx);
                const float z = o->min[2] + (o->max[2] - o->min[2]) * float(j) / float(nz);
                const float ground = contentgen::LevelGroundHeight(level, x, z);
                EXPECT_LT(o->min[1], ground - 0.1f) << "floats at " << x << ", " << z;
                EXPECT_GE(o->max[1], ground + 1.2f - 1e-3f) << "too low at " << x << ", " << z;
            }
    }
}

// Boxes pushed towards each edge stop against the wall's inner face, inside the level;
// rays down onto every box obstacle meet its collision's top (the edge wall's segments:
// their unseen blocker's).
TEST_F(TestTrack, TheEdgeWallStopsBoxesPushedAtItAndRaysLandOnItsTop)
{
    Scene* scene = Load();
    ASSERT_EQ(scene->GetZoneCount(), 12u);
    BuildCollision(*scene);
    const contentgen::LevelRecipe& level = Track();

    u32 boxes = 0;
    for (const contentgen::LevelObstacleRecipe& o : level.obstacles) {
        if (o.kind != contentgen::LevelObstacleRecipe::Box)
            continue;
        ++boxes;
        const float x = (o.min[0] + o.max[0]) * 0.5f, z = (o.min[2] + o.max[2]) * 0.5f;
        sdk::Ray ray;
        ray.orig = PhysicsWorld::ToSdk(Vec3(x, 50.0f, z));
        ray.dir = sdk::Vec3(0, -1, 0);
        sdk::RaycastHit hit;
        const sdk::Shape* shape = PhysicsWorld::RaycastClosestShape(ray, sdk::STATIC_SHAPES, hit, 0xFFFFFFFFu, 200.0f, 0);
        ASSERT_NE(shape, nullptr) << o.name;
        EXPECT_STREQ(shape->GetActor().GetName(), o.name.c_str());
        EXPECT_NEAR(hit.worldImpact.y, o.CollisionTop(), 1e-3f) << o.name;
    }
    EXPECT_GT(boxes, 50u);

    // From 6 m inside each edge, beside the middle of a segment, pushed outwards at
    // 6 m/s^2 (a 1 m cube slides rather than tips); without the wall they would leave the
    // ground at the edge and fall.
    struct Push {
        Vec3 from, towards;
        float face; // where the wall's inner face lies along the push
    };
    const Push pushes[] = {
        {Vec3(40, 0, -90), Vec3(0, 0, -1), -95.5f},
        {Vec3(72, 0, 90), Vec3(0, 0, 1), 95.5f},
        {Vec3(-26, 0, 24), Vec3(-1, 0, 0), -31.5f},
        {Vec3(218, 0, -40), Vec3(1, 0, 0), 223.5f},
    };
    std::vector<sdk::Actor*> actors;
    for (const Push& p : pushes) {
        const Vec3 at(p.from.x, contentgen::LevelGroundHeight(level, p.from.x, p.from.z) + 0.6f, p.from.z);
        actors.push_back(Drop(at, 1.0f));
        ASSERT_NE(actors.back(), nullptr);
    }
    for (int step = 0; step < 300; ++step) {
        for (size_t i = 0; i < actors.size(); ++i)
            actors[i]->AddForce(PhysicsWorld::ToSdk(pushes[i].towards * 6.0f), sdk::ACCELERATION);
        PhysicsWorld::Update(1.0f / 60.0f);
    }
    for (size_t i = 0; i < actors.size(); ++i) {
        SCOPED_TRACE(i);
        const Vec3 at = PhysicsWorld::FromSdk(actors[i]->GetGlobalPose().t);
        const float along = at.Dot(pushes[i].towards), face = pushes[i].face * pushes[i].towards.Dot(Vec3(1, 0, 1));
        // Against the face: half the cube's edge short of it, a little more if it came to
        // rest tilted.
        EXPECT_GT(face - along, 0.45f) << at.x << ", " << at.y << ", " << at.z;
        EXPECT_LT(face - along, 0.75f) << at.x << ", " << at.y << ", " << at.z;
        EXPECT_GT(at.y, contentgen::LevelGroundHeight(level, at.x, at.z)) << at.x << ", " << at.z;
    }
}

// No jump leaves the level: truck-sized bodies (4.4 x 2 x 2 m, 1500 kg) launched at the
// edge from 3-30 m inside it, at 15-42 m/s (a boosted truck's speeds), 3-20 degrees up (off
// a hill's crest or the ramp, the nose pitched up), up to 45 degrees off square, tumbling,
// at a random frame time of 1/60-0.25 s, all come to rest inside the level's bounds. Seeded; TESTTRACK_JUMP_SEED replays another.
TEST_F(TestTrack, NoJumpAtTheEdgeLeavesTheLevel)
{
    Scene* scene = Load();
    ASSERT_EQ(scene->GetZoneCount(), 12u);
    BuildCollision(*scene);
    const contentgen::LevelRecipe& level = Track();
    const float x0 = level.corner[0], z0 = level.corner[1];
    const float x1 = x0 + level.zoneSize * float(level.columns), z1 = z0 + level.zoneSize * float(level.rows);
    const char* seedText = std::getenv("TESTTRACK_JUMP_SEED");
    const unsigned seed = seedText ? unsigned(std::strtoul(seedText, nullptr, 10)) : 127u;
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    const auto uniform = [&random](float a, float b) { return std::uniform_real_distribution<float>(a, b)(random); };
    constexpr int ROUNDS = 3, JUMPS = 24; // jumps a round, side by side along the edges
    for (int round = 0; round < ROUNDS; ++round) {
        const float dt = uniform(1.0f / 60.0f, 0.25f);
        struct Jump {
            PhysicsActor* body;
            std::string text;
        };
        std::vector<Jump> jumps;
        for (int j = 0; j < JUMPS; ++j) {
            const int side = j % 4; // -z, +z, -x, +x
            const bool alongX = side < 2;
            const float slot = (float(j / 4) + uniform(0.2f, 0.8f)) / float(JUMPS / 4);
            const float t = alongX ? x0 + 10.0f + slot * (x1 - x0 - 20.0f) : z0 + 10.0f + slot * (z1 - z0 - 20.0f);
            const float inside = uniform(3.0f, 30.0f);
            const Vec3 out = side == 0 ? Vec3(0, 0, -1) : side == 1 ? Vec3(0, 0, 1) : side == 2 ? Vec3(-1, 0, 0) : Vec3(1, 0, 0);
            const float edge = side == 0 ? z0 : side == 1 ? z1 : side == 2 ? x0 : x1;
            Vec3 at = alongX ? Vec3(t, 0.0f, edge - out.z * inside) : Vec3(edge - out.x * inside, 0.0f, t);
            at.y = contentgen::LevelGroundHeight(level, at.x, at.z) + 1.5f;
            const float speed = uniform(15.0f, 42.0f), up = uniform(3.0f, 20.0f) * 0.017453f,
                        yaw = uniform(-45.0f, 45.0f) * 0.017453f;
            const Vec3 across(out.z, 0.0f, -out.x);
            const Vec3 heading = out * std::cos(yaw) + across * std::sin(yaw);
            const Vec3 velocity = heading * (speed * std::cos(up)) + Vec3(0.0f, speed * std::sin(up), 0.0f);
            const Vec3 spin(uniform(-2.0f, 2.0f), uniform(-2.0f, 2.0f), uniform(-2.0f, 2.0f));
            sdk::ShapeDesc shape;
            shape.type = sdk::SHAPE_BOX;
            shape.dimensions = sdk::Vec3(1.0f, 1.0f, 2.2f);
            shape.group = 1;
            sdk::BodyDesc body;
            body.mass = 1500.0f;
            sdk::ActorDesc actor;
            Matrix4 pose = Matrix4::FromDirection(heading);
            pose.SetTranslation(at);
            PhysicsWorld::MatrixToNx(pose, actor.globalPose);
            actor.body = &body;
            PhysicsActor* w = Keep(PhysicsWorld::CreateActor(actor, shape));
            ASSERT_NE(w, nullptr);
            w->actor->SetLinearVelocity(PhysicsWorld::ToSdk(velocity));
            w->actor->SetAngularVelocity(PhysicsWorld::ToSdk(spin));
            char text[200];
            std::snprintf(text, sizeof(text),
                          "seed %u round %d jump %d: frame %.3f s, from %.1f %.1f %.1f, %.1f m inside, %.1f m/s, %.0f "
                          "degrees up, %.0f off square",
                          seed, round, j, double(dt), double(at.x), double(at.y), double(at.z), double(inside),
                          double(speed), double(up / 0.017453f), double(yaw / 0.017453f));
            jumps.push_back({w, text});
        }
        for (float time = 0.0f; time < 8.0f; time += dt)
            PhysicsWorld::Update(dt);
        for (const Jump& j : jumps) {
            const Vec3 at = PhysicsWorld::FromSdk(j.body->actor->GetGlobalPose().t);
            EXPECT_TRUE(at.x > x0 && at.x < x1 && at.z > z0 && at.z < z1 && at.y > -5.0f)
                << j.text << ": ended at " << at.x << ", " << at.y << ", " << at.z;
        }
        // Out of the next round's way.
        for (const Jump& j : jumps) {
            m_actors.erase(std::find(m_actors.begin(), m_actors.end(), j.body));
            PhysicsActor::Release(j.body);
        }
    }
}

TEST_F(TestTrack, APakOfTheOutputLoadsTheLevelAsTheFolderDoes)
{
    FileServer::Get()->Shutdown();
    TempDir dir;
    ASSERT_EQ(Contentgen({"pack", GeneratedDataFolder(), dir.File("gen.pak")}), 0);
    // The hand-written data, then the pak in place of the generated folder.
    StartFiles(ShippedGameDataFolder() + "\n" + dir.File("gen.pak") + "\n");
    LogCapture log;
    Scene* scene = Load();
    EXPECT_EQ(scene->GetZoneCount(), 12u);
    EXPECT_EQ(scene->GetLeafCount(), 192u);
    EXPECT_EQ(scene->GetPortalCount(), 34u);
    for (u32 slot = 0; slot < scene->GetZoneCount(); ++slot)
        EXPECT_NE(scene->GetZone(slot)->GetModel()->GetCollisionModel(), nullptr);
    for (const LogCapture::Line& line : log.Lines())
        EXPECT_LT(line.level, LOG_WARNING) << line.text;
}

// The level folder's hand-written files: the entity list places the player's truck of a
// definition the game has, unrotated on the pad, and a smoke column beside it; the
// mission script makes its table.
TEST_F(TestTrack, TheLevelFolderPlacesTheTruckOnThePad)
{
    const std::string folder = ShippedGameDataFolder() + "/levels/testtrack/testtrack/";
    const std::string xml = ReadFile(folder + "Scene.xml");
    ASSERT_FALSE(xml.empty());
    EXPECT_TRUE(std::all_of(xml.begin(), xml.end(), [](char c) { return static_cast<unsigned char>(c) < 128; }));
    // Of the level folder only its camera flights are generated, and the scene file is not
    // hand-written.
    const std::string generatedFolder = GeneratedDataFolder() + "/levels/testtrack/testtrack";
    if (std::filesystem::exists(generatedFolder))
        for (const auto& entry : std::filesystem::directory_iterator(generatedFolder))
            EXPECT_EQ(entry.path().filename(), "cameras") << entry.path();
    EXPECT_FALSE(std::filesystem::exists(ShippedGameDataFolder() + "/levels/testtrack/testtrack.map"));

    if (!XmlFile::IsLibraryInitialized())
        XmlFile::InitLibrary();
    {
        XmlFile doc;
        ASSERT_TRUE(doc.Load("levels/testtrack/testtrack/Scene.xml"));
        XmlFileNode::ConstIterT scene = doc.FindChild("Scene");
        ASSERT_NE(scene, doc.ChildrenEnd());
        XmlFileNode::ConstIterT entities = scene->FindChild("EntityContainer");
        ASSERT_NE(entities, scene->ChildrenEnd());
        // The player, the truck on the pad it gets at the start, a smoke column by the pad
        // and the heat vent beside it, and a blinking beacon just ahead of the truck.
        std::vector<std::string> names;
        for (auto it = entities->FindChild("Entity"); it != entities->ChildrenEnd(); it.NextNamed("Entity")) {
            names.push_back(it->GetAttribute("Name"));
            if (names.back() == "player") {
                EXPECT_STREQ(it->GetAttribute("Def"), "Player");
            } else if (names.back() == "player_truck") {
                EXPECT_STREQ(it->GetAttribute("Def"), "Truck");
                EXPECT_STREQ(it->GetAttribute("Pos"), "0 1 0");
                EXPECT_STREQ(it->GetAttribute("Rot"), "0 0 0 1");
            } else if (names.back() == "start_beacon") {
                EXPECT_STREQ(it->GetAttribute("Def"), "StartBeacon");
            } else if (names.back() == "smoke_stack" || names.back() == "heat_vent") {
                EXPECT_STREQ(it->GetAttribute("Def"), "EffectEntity");
                EXPECT_STREQ(it->GetAttribute("Effect"), names.back() == "heat_vent" ? "particles/fx/heat_vent.fx"
                                                                                       : "particles/fx/smoke_column.fx");
            }
        }
        // The level logic's block follows them (its own tests drive it).
        ASSERT_GE(names.size(), 5u);
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
                  (std::vector<std::string>{"player", "player_truck", "smoke_stack", "heat_vent", "start_beacon"}));
    }
    // The spot is on the pad and the start straight runs from it along -z, the way an
    // unrotated truck faces.
    const contentgen::LevelRecipe& level = Track();
    EXPECT_FLOAT_EQ(contentgen::LevelGroundHeight(level, 0.0f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(level.track[0].first, 0.0f);
    EXPECT_GT(level.track[0].second, level.track[1].second);

    if (!ScriptServer::Get()->GetState()) {
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
    }
    ClassRegistry::Init();
    ASSERT_TRUE(ai::RegisterGameClasses());
    ai::EntityDefs* defs = ai::EntityDefs::Create();
    ASSERT_NE(defs, nullptr);
    EXPECT_TRUE(defs->Load("GameData/def/main.lua"));
    EXPECT_NE(defs->FindDef("Truck"), nullptr);
    EXPECT_NE(defs->FindDef("EffectEntity"), nullptr);
    ai::EntityDefs::Destroy(defs);

    ASSERT_TRUE(ScriptServer::Get()->RunString(ReadFile(folder + "Mission.lua").c_str(), "Mission.lua"));
    ScriptDict globals, mission;
    ScriptServer::Get()->GetGlobals(globals);
    EXPECT_TRUE(globals.GetDict("Mission", mission));
}

} // namespace
} // namespace zel::test
