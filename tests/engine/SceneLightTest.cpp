// Dynamic lights and projectors: indices, the leaves and render entities a light
// reaches, the leaf constants, refreshes when lights and items move, and the frame's
// projector sets.
#include <gtest/gtest.h>

#include <set>

#include "SceneTestUtil.h"
#include "engine/RenderEntity.h"
#include "rendersystem/Camera.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/Texture.h"
#include "rendersystem/Pins.h"
#include "rendersystem/Technique.h"

namespace zel::test {

namespace {

void IgnoreQueue(rend::MaterialInst*, rend::Geometry*, u16, u16, float) {}

SceneLightDesc Light(const Vec3& at, float radius, u8 lightsStatic = 1)
{
    SceneLightDesc d;
    d.position = at;
    d.innerRadius = radius * 0.5f;
    d.outerRadius = radius;
    d.color = 0xFF804020;
    d.color2 = 0xFF000000;
    d.intensity = 2.0f;
    d.lightsStatic = lightsStatic;
    return d;
}

std::set<u32> EntityLights(const RenderEntity& e)
{
    u32 bits[4] = {};
    e.CollectLights(bits);
    std::set<u32> out;
    for (u32 i = 0; i < 128; ++i)
        if ((bits[i >> 5] >> (i & 31)) & 1u)
            out.insert(i);
    return out;
}

class SceneLights : public SceneLoad {
protected:
    void SetUp() override
    {
        SceneLoad::SetUp();
        Scene::SetQueueFunction(&IgnoreQueue);
    }
    void TearDown() override
    {
        Scene::SetQueueFunction(nullptr);
        m_camera.reset();
        SceneLoad::TearDown();
    }
    // One hull-less row zone of n leaves (x 0 to 10 n, y and z 0 to 10), with a material.
    Scene* LoadRow(u32 leaves, bool materials = false)
    {
        m_gameData = materials;
        AddZoneFile("levels/z", {RowZone("z", 0, leaves)});
        if (materials)
            AddFile("levels/z.mdf", "materials {\n material levels\\zone { }\n}\n");
        AddMap("levels/t", "zone z\n");
        Scene* scene = Start();
        EXPECT_TRUE(scene->Load("levels/t"));
        m_zone = scene->GetZone(0);
        return scene;
    }
    QuadTreeNode& Leaf(u32 k) { return m_zone->GetNode(m_zone->GetInnerCount() + k); }
    std::vector<u16> LeafLights(u32 k)
    {
        QuadTreeNode& leaf = Leaf(k);
        if (!leaf.litArray)
            return {};
        return std::vector<u16>(leaf.litArray->lights, leaf.litArray->lights + leaf.lightCount);
    }
    // A frame seeing the whole row.
    void Frame()
    {
        if (!m_camera) {
            m_camera = std::make_unique<rend::Camera>(rend::CAMERA_ASPECT_4_3, rend::CAMERA_FOV_QUARTER_PI);
            m_camera->SetPosition({20, 5, -80});
            m_camera->SetTarget({20, 5, 5});
        }
        m_camera->Apply();
        Scene::PrepareFrame();
    }
    // Looking down -y from (x, 30, 5); fov gives the width it covers.
    static i32 AddProjectorAt(Scene& scene, float x, float fov)
    {
        Matrix4 o;
        o.SetRow(0, Vec3(1, 0, 0), 0);
        o.SetRow(1, Vec3(0, 0, 1), 0);
        o.SetRow(2, Vec3(0, -1, 0), 0);
        return scene.AddProjector(o, Vec3(x, 30, 5), fov, 1.0f, 1.0f, 100.0f, nullptr);
    }

    SceneZone* m_zone = nullptr;
    std::unique_ptr<rend::Camera> m_camera;
};

} // namespace

TEST_F(SceneLights, IndicesAreReusedAndTheRecordsBounded)
{
    Scene* scene = LoadRow(2);
    const u16 a = scene->AddLight(Light({5, 5, 5}, 2));
    scene->RemoveLight(a);
    EXPECT_EQ(scene->AddLight(Light({5, 5, 5}, 2)), a);
    for (u32 i = 1; i < SCENE_MAX_LIGHTS; ++i)
        ASSERT_NE(scene->AddLight(Light({5, 5, 5}, 2)), SCENE_NO_LIGHT) << i;
    EXPECT_EQ(scene->GetLightsInUse(), SCENE_MAX_LIGHTS);
    LogCapture log(LOG_MASK_PROBLEMS);
    EXPECT_EQ(scene->AddLight(Light({5, 5, 5}, 2)), SCENE_NO_LIGHT);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Scene::AddLight: all 128 lights in use"));
    log.Clear();
    // The refused index is ignored silently; a free or unknown one with a WARNING and
    // without freeing anything twice.
    scene->UpdateLight(SCENE_NO_LIGHT, Light({0, 0, 0}, 1), LIGHT_CHANGE_POSITION);
    scene->RemoveLight(SCENE_NO_LIGHT);
    EXPECT_TRUE(log.Lines().empty());
    scene->RemoveLight(7);
    scene->RemoveLight(7);
    scene->UpdateLight(7, Light({0, 0, 0}, 1), LIGHT_CHANGE_COLOR);
    scene->RemoveLight(200);
    EXPECT_EQ(log.Lines().size(), 3u);
    EXPECT_EQ(scene->AddLight(Light({5, 5, 5}, 2)), 7);
    EXPECT_EQ(scene->AddLight(Light({5, 5, 5}, 2)), SCENE_NO_LIGHT) << "7 was freed once only";
}

TEST_F(SceneLights, ALeafListsSixteenLightsAndTheOthersStillGetTheSeventeenth)
{
    Scene* scene = LoadRow(2);
    for (u32 i = 0; i < 16; ++i)
        scene->AddLight(Light({2, 5, 5}, 1));
    const u16 wide = scene->AddLight(Light({10, 5, 5}, 3));
    const std::vector<u16> first = LeafLights(0);
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(std::count(first.begin(), first.end(), wide), 0);
    EXPECT_EQ(LeafLights(1), std::vector<u16>{wide});
    EXPECT_EQ(scene->GetLitArraysInUse(), 2u);
    const u16 nothing = scene->AddLight(Light({15, 5, 5}, 0.0005f));
    EXPECT_EQ(LeafLights(1), std::vector<u16>{wide}) << nothing << " reaches no leaf";

    // Removed, a light leaves its lists; a leaf drawn without lights gives its array back.
    scene->RemoveLight(wide);
    EXPECT_TRUE(LeafLights(1).empty());
    EXPECT_TRUE(Leaf(1).lightsChanged);
    SceneZone::UpdateLightConstants(Leaf(1));
    EXPECT_EQ(Leaf(1).litArray, nullptr);
    EXPECT_EQ(scene->GetLitArraysInUse(), 1u);
}

TEST_F(SceneLights, LeafConstantsTakeOnlyLightsOfTheStaticGeometry)
{
    Scene* scene = LoadRow(2, true);
    int owner = 0;
    RenderEntity entity;
    const i32 item = scene->AddItem(&owner, &entity, false);
    scene->UpdateItem(item, Aabb(Vec3(3, 3, 3), Vec3(4, 4, 4)));
    const u16 dynamicOnly = scene->AddLight(Light({5, 5, 5}, 3, 0));
    const u16 lit = scene->AddLight(Light({6, 5, 5}, 3, 1));
    EXPECT_EQ(EntityLights(entity), (std::set<u32>{dynamicOnly, lit})) << "both reach the entity";
    EXPECT_EQ(LeafLights(0), (std::vector<u16>{dynamicOnly, lit}));
    QuadTreeNode& leaf = Leaf(0);
    SceneZone::UpdateLightConstants(leaf);
    EXPECT_EQ(leaf.lightWritten, 1u);
    EXPECT_FALSE(leaf.lightsChanged);
    // Slot 0 holds the static light: its position, colour times intensity, attenuation.
    const LitArray& a = *leaf.litArray;
    EXPECT_FLOAT_EQ(a.positions[0], 6.0f);
    EXPECT_FLOAT_EQ(a.colors[0], 0x80 / 255.0f * 2.0f);
    EXPECT_FLOAT_EQ(a.colors[2], 0x20 / 255.0f * 2.0f);
    EXPECT_FLOAT_EQ(a.attenuation[0], 1.0f / 1.5f);
    EXPECT_FLOAT_EQ(a.attenuation[3], 1.0f);
    rend::MaterialInst* inst = m_zone->GetPartInstance(Leaf(0).firstPart);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(rend::Pins::Get(inst->GetPins(), rend::PIN_LIGHT), 1u);

    // A colour change keeps the leaves and asks for new constants.
    SceneLightDesc red = Light({0, 0, 0}, 0);
    red.color = 0xFFFF0000;
    scene->UpdateLight(lit, red, LIGHT_CHANGE_COLOR);
    EXPECT_EQ(LeafLights(0), (std::vector<u16>{dynamicOnly, lit}));
    EXPECT_TRUE(leaf.lightsChanged);
    SceneZone::UpdateLightConstants(leaf);
    EXPECT_FLOAT_EQ(a.colors[0], 2.0f);
    EXPECT_FLOAT_EQ(a.positions[0], 6.0f) << "the position was not flagged";
}

TEST_F(SceneLights, ALitLeafBindsTheRowsTheZoneShaderReads)
{
    // The zone pattern's technique for each light count reads as many rows of each light
    // constant as the leaf binds from its lit array: no ambient row before the colours,
    // no sun slot after them.
    Scene* scene = LoadRow(1, true);
    rend::MaterialInst* inst = m_zone->GetPartInstance(Leaf(0).firstPart);
    ASSERT_NE(inst, nullptr);
    const rend::MaterialPattern* pattern = inst->GetPattern();
    ASSERT_EQ(pattern->GetName(), "levels\\zone");
    QuadTreeNode& leaf = Leaf(0);
    for (u32 lights = 1; lights <= LEAF_LIT_LIGHTS; ++lights) {
        SCOPED_TRACE(lights);
        scene->AddLight(Light({2.0f * float(lights), 5, 5}, 1));
        SceneZone::UpdateLightConstants(leaf);
        ASSERT_EQ(leaf.lightWritten, lights);
        inst->SelectTechniques();
        // The lit technique, and the depth pass's when the renderer keeps a depth texture.
        const rend::Technique* technique = nullptr;
        for (u32 i = 0; i < inst->GetSelectedCount(); ++i)
            if (pattern->GetTechnique(inst->GetSelected(i))->GetName() != "depth")
                technique = pattern->GetTechnique(inst->GetSelected(i));
        ASSERT_NE(technique, nullptr);
        EXPECT_EQ(technique->GetName(), "lights" + std::to_string(lights));
        const LitArray& lit = *leaf.litArray;
        const struct {
            const char* name;
            u32 common;
            const float* rows;
            u32 count;
        } bound[] = {{"LightsPos", rend::COMMON_LIGHTS_POS, lit.positions, 4},
                     {"LightsColors", rend::COMMON_LIGHTS_COLORS, lit.colors, 8},
                     {"LightsSize", rend::COMMON_LIGHTS_SIZE, lit.attenuation, 2}};
        for (const auto& b : bound) {
            SCOPED_TRACE(b.name);
            const int decl = pattern->FindParamIndex(b.name);
            ASSERT_GE(decl, 0);
            const rend::ParamRegisters& regs = technique->GetRegisters(u32(decl));
            EXPECT_EQ(regs.psCount ? regs.psCount : regs.vsCount, b.count);
            u32 rows = 0;
            EXPECT_EQ(inst->GetCommonParam(b.common)->GetRows(rows), b.rows);
            EXPECT_EQ(rows, b.count);
        }
    }
}

TEST_F(SceneLights, LightsFollowMovesOfTheLightAndOfTheItem)
{
    Scene* scene = LoadRow(4);
    int owner = 0;
    RenderEntity entity;
    const i32 item = scene->AddItem(&owner, &entity, false);
    scene->UpdateItem(item, Aabb(Vec3(3, 3, 3), Vec3(4, 4, 4)));
    const u16 near = scene->AddLight(Light({5, 5, 5}, 3));
    const u16 other = scene->AddLight(Light({35, 5, 5}, 3));
    EXPECT_EQ(EntityLights(entity), std::set<u32>{near});

    // The light moves away: out of leaf 0 and of the entity, into leaf 2.
    scene->UpdateLight(near, Light({25, 5, 5}, 3), LIGHT_CHANGE_POSITION);
    EXPECT_TRUE(EntityLights(entity).empty());
    EXPECT_TRUE(LeafLights(0).empty());
    EXPECT_EQ(LeafLights(2), std::vector<u16>{near});

    // The item moves: it takes the lights of its new leaves that reach it, and drops
    // them when it moves on, also inside one leaf.
    scene->UpdateItem(item, Aabb(Vec3(33, 3, 3), Vec3(34, 4, 4)));
    EXPECT_EQ(EntityLights(entity), std::set<u32>{other});
    scene->UpdateItem(item, Aabb(Vec3(38.5f, 9, 9), Vec3(39.5f, 9.5f, 9.5f)));
    EXPECT_TRUE(EntityLights(entity).empty()) << "still in leaf 3, out of the sphere";
    scene->UpdateItem(item, Aabb(Vec3(22, 3, 3), Vec3(28, 4, 4)));
    EXPECT_EQ(EntityLights(entity), std::set<u32>{near});
}

TEST_F(SceneLights, ProjectorsLightLeavesAndItemsButNotTheirEmitter)
{
    Scene* scene = LoadRow(4, true);
    int owner = 0;
    RenderEntity emitter, other;
    const i32 emitterItem = scene->AddItem(&owner, &emitter, false);
    const i32 otherItem = scene->AddItem(&owner, &other, false);
    scene->UpdateItem(emitterItem, Aabb(Vec3(14, 3, 3), Vec3(16, 4, 4)));
    scene->UpdateItem(otherItem, Aabb(Vec3(22, 3, 3), Vec3(24, 4, 4)));
    Frame();
    // Two wide projectors over the whole row, one narrow over leaf 1 only.
    const i32 first = AddProjectorAt(*scene, 20, 1.2f);
    AddProjectorAt(*scene, 20, 1.3f);
    scene->SetItemOwnProjector(emitterItem, first);
    Scene::Render();
    EXPECT_EQ(scene->GetProjectorCount(), 0u) << "the list lives one frame";
    const ProjectorSet* set = Leaf(0).projectorSet;
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->count, 2u);
    for (u32 k = 1; k < 4; ++k)
        EXPECT_EQ(Leaf(k).projectorSet, set) << "leaf " << k << " shares the set";
    ASSERT_NE(scene->GetItemProjectors(otherItem), nullptr);
    EXPECT_EQ(scene->GetItemProjectors(otherItem), set) << "same two projectors, same set";
    const ProjectorSet* emitterSet = scene->GetItemProjectors(emitterItem);
    ASSERT_NE(emitterSet, nullptr);
    EXPECT_EQ(emitterSet->count, 1u) << "only the projector it does not emit";
    EXPECT_EQ(scene->GetItem(emitterItem).ownProjector, -1);
    rend::MaterialInst* inst = m_zone->GetPartInstance(Leaf(0).firstPart);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(rend::Pins::Get(inst->GetPins(), rend::PIN_PROJ_LIGHTS), 2u);
    SceneStats stats;
    scene->GetStats(stats);
    EXPECT_EQ(stats.projectorsTotal, 2u);
    EXPECT_EQ(stats.projectorsVisible, 2u);
    EXPECT_EQ(stats.projectorLeaves, 4u);
    EXPECT_EQ(stats.projectorItems, 2u);

    // A narrow one over leaf 1 only.
    Frame();
    AddProjectorAt(*scene, 15, 0.3f);
    Scene::Render();
    EXPECT_EQ(Leaf(1).projectorStamp, scene->GetFrame());
    EXPECT_NE(Leaf(0).projectorStamp, scene->GetFrame());
    EXPECT_EQ(rend::Pins::Get(inst->GetPins(), rend::PIN_PROJ_LIGHTS), 0u) << "leaf 0 is back at 0";

    // Frames without projectors bring every leaf back to 0.
    for (int i = 0; i < 2; ++i) {
        Frame();
        Scene::Render();
    }
    for (u32 k = 0; k < 4; ++k) {
        rend::MaterialInst* leafInst = m_zone->GetPartInstance(Leaf(k).firstPart);
        EXPECT_EQ(rend::Pins::Get(leafInst->GetPins(), rend::PIN_PROJ_LIGHTS), 0u) << "leaf " << k;
        EXPECT_EQ(Leaf(k).projectorMask, 0u) << "leaf " << k;
    }
    EXPECT_EQ(scene->GetProjectorArenaBlocks(), 1u) << "the arena is reused every frame";
}

TEST_F(SceneLights, ALeafBindsTheTextureOfEveryProjectorItSamples)
{
    // The zone pattern declares ProjLightsSamplers { samplers_array { size 3 } }: each of
    // three projectors over the leaf binds its own texture, in the set's order.
    Scene* scene = LoadRow(1, true);
    rend::MaterialInst* inst = m_zone->GetPartInstance(Leaf(0).firstPart);
    ASSERT_NE(inst, nullptr);
    rend::MaterialParam* samplers = inst->GetCommonParam(rend::COMMON_PROJ_LIGHTS_SAMPLERS);
    ASSERT_NE(samplers, nullptr) << "the zone pattern samples projectors";
    rend::Texture* textures[3];
    for (rend::Texture*& t : textures) {
        t = rend::Texture::Create();
        ASSERT_NE(t, nullptr);
        t->AddRef();
    }
    Matrix4 down;
    down.SetRow(0, Vec3(1, 0, 0), 0);
    down.SetRow(1, Vec3(0, 0, 1), 0);
    down.SetRow(2, Vec3(0, -1, 0), 0);
    for (u32 count = 1; count <= 3; ++count) {
        SCOPED_TRACE(count);
        Frame();
        for (u32 i = 0; i < count; ++i)
            scene->AddProjector(down, Vec3(5, 30, 5), 1.0f + 0.1f * float(i), 1.0f, 1.0f, 100.0f, textures[i]);
        Scene::Render();
        EXPECT_EQ(rend::Pins::Get(inst->GetPins(), rend::PIN_PROJ_LIGHTS), count);
        ASSERT_EQ(samplers->GetTextureCount(), count);
        std::set<rend::Texture*> bound;
        for (u32 i = 0; i < count; ++i)
            bound.insert(samplers->GetArrayTexture(i));
        EXPECT_EQ(bound, std::set<rend::Texture*>(textures, textures + count));
        u32 rows = 0;
        inst->GetCommonParam(rend::COMMON_PROJ_LIGHTS)->GetRows(rows);
        EXPECT_EQ(rows, count * 4);
    }
    for (rend::Texture* t : textures)
        t->Release();
}

// The list is filled after one frame's render and applied by the next: a projector whose
// owner goes in between (removed, destroyed, its texture changed) or whose level is
// reloaded leaves the list, and the texture its owner freed is never read.
TEST_F(SceneLights, ProjectorsOfAnOwnerThatLeftLightNothingAndReadNothing)
{
    Scene* scene = LoadRow(2, true);
    rend::MaterialInst* inst = m_zone->GetPartInstance(Leaf(0).firstPart);
    ASSERT_NE(inst, nullptr);
    rend::MaterialParam* samplers = inst->GetCommonParam(rend::COMMON_PROJ_LIGHTS_SAMPLERS);
    ASSERT_NE(samplers, nullptr);
    Matrix4 down;
    down.SetRow(0, Vec3(1, 0, 0), 0);
    down.SetRow(1, Vec3(0, 0, 1), 0);
    down.SetRow(2, Vec3(0, -1, 0), 0);
    const auto owned = [] {
        rend::Texture* t = rend::Texture::Create();
        t->AddRef();
        return t;
    };
    int leaving = 0, staying = 0;
    rend::Texture* kept = owned();

    // The owner withdraws, then frees its texture; the other owner's projector still lights.
    Frame();
    rend::Texture* freed = owned();
    const i32 gone = scene->AddProjector(down, Vec3(10, 30, 5), 1.2f, 1.0f, 1.0f, 100.0f, freed, &leaving);
    scene->AddProjector(down, Vec3(10, 30, 5), 1.3f, 1.0f, 1.0f, 100.0f, kept, &staying);
    scene->RemoveProjectors(&leaving);
    scene->RemoveProjectors(nullptr); // nobody's: nothing
    freed->Release();
    EXPECT_EQ(scene->GetProjectorCount(), 2u) << "the indices handed out stay";
    EXPECT_TRUE(scene->GetProjector(u32(gone)).withdrawn);
    EXPECT_EQ(scene->GetProjector(u32(gone)).texture, nullptr);
    EXPECT_FALSE(scene->GetProjector(u32(gone) + 1).withdrawn);
    Scene::Render();
    ASSERT_NE(Leaf(0).projectorSet, nullptr);
    EXPECT_EQ(Leaf(0).projectorSet->count, 1u);
    ASSERT_EQ(samplers->GetTextureCount(), 1u);
    EXPECT_EQ(samplers->GetArrayTexture(0), kept);
    SceneStats stats;
    scene->GetStats(stats);
    EXPECT_EQ(stats.projectorsTotal, 1u);
    const u32 litFrame = scene->GetFrame();

    // A reload empties the list the destroyed entities filled, before the next render.
    Frame();
    freed = owned();
    scene->AddProjector(down, Vec3(10, 30, 5), 1.2f, 1.0f, 1.0f, 100.0f, freed, &leaving);
    freed->Release();
    scene->ResetForReload();
    EXPECT_EQ(scene->GetProjectorCount(), 0u);
    Scene::Render();
    EXPECT_NE(scene->GetFrame(), litFrame);
    EXPECT_EQ(Leaf(0).projectorStamp, litFrame) << "nothing lit the leaf this frame";
    EXPECT_EQ(rend::Pins::Get(inst->GetPins(), rend::PIN_PROJ_LIGHTS), 0u);
    kept->Release();
}

TEST_F(SceneLights, ALightReachesTheNextZoneOnlyThroughAPortal)
{
    // Rooms A (z 0 to 10) and B (z 10 to 20) joined by a window in the middle of the wall.
    const Aabb a(Vec3(0, 0, 0), Vec3(10, 10, 10));
    const Aabb b(Vec3(0, 0, 10), Vec3(10, 10, 20));
    scenefile::QuadTreeDesc za = scenefile::MakeBoxZone("a", 0, a, {0});
    scenefile::QuadTreeDesc zb = scenefile::MakeBoxZone("b", 1, b, {0});
    za.hullPlanes = scenefile::MakeBoxHull(a);
    zb.hullPlanes = scenefile::MakeBoxHull(b);
    AddZoneFile("levels/z", {za, zb},
                {scenefile::MakeQuadPortalZ(0, 1, 10, 3, 3, 7, 7), scenefile::MakeQuadPortalZ(1, 0, 10, 3, 3, 7, 7, false)});
    AddMap("levels/t", "zone z\n");
    Scene* scene = Start();
    ASSERT_TRUE(scene->Load("levels/t"));
    auto lights = [scene](u32 slot) {
        const SceneZone* zone = scene->GetZone(slot);
        const QuadTreeNode& leaf = zone->GetNode(zone->GetInnerCount());
        return leaf.litArray ? std::vector<u16>(leaf.litArray->lights, leaf.litArray->lights + leaf.lightCount)
                             : std::vector<u16>();
    };
    const u16 atWindow = scene->AddLight(Light({5, 5, 8}, 4));
    EXPECT_EQ(lights(0), std::vector<u16>{atWindow});
    EXPECT_EQ(lights(1), std::vector<u16>{atWindow}) << "through the window";
    EXPECT_EQ(scene->GetLight(atWindow)->home, nullptr) << "its leaves span two zones";
    // This sphere crosses the wall into B's box, but far from the window.
    const u16 inCorner = scene->AddLight(Light({1, 1, 8}, 2.5f));
    EXPECT_EQ(lights(0), (std::vector<u16>{atWindow, inCorner}));
    EXPECT_EQ(lights(1), std::vector<u16>{atWindow});
    EXPECT_NE(scene->GetLight(inCorner)->home, nullptr);
    // Moved into B, the corner light leaves A.
    scene->UpdateLight(inCorner, Light({5, 5, 15}, 2), LIGHT_CHANGE_POSITION | LIGHT_CHANGE_OUTER);
    EXPECT_EQ(lights(0), std::vector<u16>{atWindow});
    EXPECT_EQ(lights(1), (std::vector<u16>{atWindow, inCorner}));
}

TEST_F(SceneLights, SmallMovesListTheLightWhereItsSphereReachesAndFlagTheLeaves)
{
    // Steps far shorter than the leaves, so that most moves keep the leaves and some come
    // within a hair of a border (x 19.95, 20.0, 20.05 with radius 3 from 17.0).
    Scene* scene = LoadRow(8);
    int owner = 0;
    RenderEntity entity;
    const i32 item = scene->AddItem(&owner, &entity, false);
    scene->UpdateItem(item, Aabb(Vec3(31, 4, 4), Vec3(32, 6, 6)));
    const u16 light = scene->AddLight(Light({5, 5, 5}, 3));
    const u16 other = scene->AddLight(Light({4, 5, 5}, 2));
    std::vector<float> path;
    for (u32 i = 0; i <= 300; ++i)
        path.push_back(5.0f + 0.1f * float(i));
    for (u32 i = 0; i <= 300; ++i)
        path.push_back(35.0f - 0.1f * float(i));
    for (float x : {17.0f, 16.95f, 17.0f, 17.05f, 16.95f, 17.0f})
        path.push_back(x);
    for (float x : path) {
        SCOPED_TRACE(x);
        const Vec3 at(x, 5, 5);
        scene->UpdateLight(light, Light(at, 3), LIGHT_CHANGE_POSITION);
        const Sphere sphere{at, 3.0f};
        for (u32 k = 0; k < 8; ++k) {
            const std::vector<u16> listed = LeafLights(k);
            const bool has = std::find(listed.begin(), listed.end(), light) != listed.end();
            ASSERT_EQ(has, sphere.IntersectsBox(Leaf(k).outerBox)) << "leaf " << k;
            if (has) {
                ASSERT_TRUE(Leaf(k).lightsChanged) << "leaf " << k << " keeps old constants";
                // What the frame does with a flagged leaf: the moved light's position.
                SceneZone::UpdateLightConstants(Leaf(k));
                const u32 slot = u32(std::find(listed.begin(), listed.end(), light) - listed.begin());
                ASSERT_EQ(Leaf(k).litArray->positions[slot * 4], x);
            }
        }
        ASSERT_EQ(EntityLights(entity).count(light), sphere.IntersectsBox(scene->GetItem(item).bounds) ? 1u : 0u);
    }
    // A relisted light goes to the end of its leaves' lists, as going off and on puts it.
    scene->UpdateLight(light, Light({5, 5, 5}, 3), LIGHT_CHANGE_POSITION);
    EXPECT_EQ(LeafLights(0), (std::vector<u16>{other, light}));
    scene->UpdateLight(other, Light({4.01f, 5, 5}, 2), LIGHT_CHANGE_POSITION);
    EXPECT_EQ(LeafLights(0), (std::vector<u16>{light, other}));
    scene->UpdateLight(light, Light({5.01f, 5, 5}, 3), LIGHT_CHANGE_POSITION);
    EXPECT_EQ(LeafLights(0), (std::vector<u16>{other, light}));
}

TEST_F(SceneLights, ALightMovedThroughAWallLeavesTheOldZoneForTheNew)
{
    // Rooms A (z 0 to 10) and B (z 10 to 20) with hulls, a window far from the light's way.
    const Aabb a(Vec3(0, 0, 0), Vec3(10, 10, 10));
    const Aabb b(Vec3(0, 0, 10), Vec3(10, 10, 20));
    scenefile::QuadTreeDesc za = scenefile::MakeBoxZone("a", 0, a, {0});
    scenefile::QuadTreeDesc zb = scenefile::MakeBoxZone("b", 1, b, {0});
    za.hullPlanes = scenefile::MakeBoxHull(a);
    zb.hullPlanes = scenefile::MakeBoxHull(b);
    AddZoneFile("levels/z", {za, zb},
                {scenefile::MakeQuadPortalZ(0, 1, 10, 6, 6, 9, 9), scenefile::MakeQuadPortalZ(1, 0, 10, 6, 6, 9, 9, false)});
    AddMap("levels/t", "zone z\n");
    Scene* scene = Start();
    ASSERT_TRUE(scene->Load("levels/t"));
    auto listed = [scene](u32 slot, u16 light) {
        const SceneZone* zone = scene->GetZone(slot);
        const QuadTreeNode& leaf = zone->GetNode(zone->GetInnerCount());
        return leaf.litArray && std::find(leaf.litArray->lights, leaf.litArray->lights + leaf.lightCount, light) !=
                                    leaf.litArray->lights + leaf.lightCount;
    };
    const u16 light = scene->AddLight(Light({1, 1, 8}, 1));
    std::vector<float> path;
    for (u32 i = 0; i <= 80; ++i)
        path.push_back(8.0f + 0.05f * float(i));
    for (u32 i = 0; i <= 80; ++i)
        path.push_back(12.0f - 0.05f * float(i));
    for (float z : path) {
        SCOPED_TRACE(z);
        const Vec3 at(1, 1, z);
        scene->UpdateLight(light, Light(at, 1), LIGHT_CHANGE_POSITION);
        // On the wall both hulls hold it: the first zone takes it.
        const bool inA = scene->GetZone(0)->IsInsideHull(at);
        ASSERT_EQ(scene->FindHullZone(at), inA ? 0 : 1);
        ASSERT_EQ(listed(0, light), inA);
        ASSERT_EQ(listed(1, light), !inA);
    }
}

TEST_F(SceneLights, TheZoneOfAPointIsTheFirstHullHoldingIt)
{
    // Overlapping boxes, a turned box, a hull open along z, one that holds nothing, one
    // with a plane whose normal is not of unit length, and a zone without a hull.
    auto box = [](float x0, float x1) { return Aabb(Vec3(x0, 0, 0), Vec3(x1, 10, 10)); };
    std::vector<scenefile::QuadTreeDesc> zones;
    zones.push_back(scenefile::MakeBoxZone("a", 0, box(0, 10), {0}));
    zones.back().hullPlanes = scenefile::MakeBoxHull(box(0, 10));
    zones.push_back(scenefile::MakeBoxZone("b", 1, box(5, 15), {0}));
    zones.back().hullPlanes = scenefile::MakeBoxHull(box(5, 15));
    zones.push_back(scenefile::MakeBoxZone("turned", 2, box(12, 28), {0}));
    const float s = std::sqrt(0.5f);
    // |x - 20| + |z - 5| <= 6, y 0..10: inside where n . p - d >= 0.
    zones.back().hullPlanes = {Plane{Vec3(s, 0, s), s * 19.0f, 0.0f},   Plane{Vec3(-s, 0, -s), -s * 31.0f, 0.0f},
                               Plane{Vec3(s, 0, -s), s * 9.0f, 0.0f},   Plane{Vec3(-s, 0, s), -s * 21.0f, 0.0f},
                               Plane{Vec3(0, 1, 0), 0.0f, 0.0f},        Plane{Vec3(0, -1, 0), -10.0f, 0.0f}};
    zones.push_back(scenefile::MakeBoxZone("open", 3, box(24, 30), {0}));
    zones.back().hullPlanes = {Plane{Vec3(1, 0, 0), 24.0f, 0.0f}, Plane{Vec3(-1, 0, 0), -30.0f, 0.0f}};
    zones.push_back(scenefile::MakeBoxZone("empty", 4, box(40, 50), {0}));
    zones.back().hullPlanes = {Plane{Vec3(1, 0, 0), 50.0f, 0.0f}, Plane{Vec3(-1, 0, 0), -40.0f, 0.0f}};
    zones.push_back(scenefile::MakeBoxZone("long", 5, box(32, 38), {0}));
    zones.back().hullPlanes = scenefile::MakeBoxHull(box(32, 38));
    zones.back().hullPlanes[0].normal = zones.back().hullPlanes[0].normal * 3.0f;
    zones.back().hullPlanes[0].d *= 3.0f;
    zones.push_back(scenefile::MakeBoxZone("bare", 6, box(0, 60), {0}));
    AddZoneFile("levels/z", zones);
    AddMap("levels/t", "zone z\n");
    Scene* scene = Start();
    ASSERT_TRUE(scene->Load("levels/t"));
    ASSERT_EQ(scene->GetZoneCount(), 7u);
    u32 found[8] = {};
    for (float x = -2.0f; x <= 52.0f; x += 0.5f)
        for (float y : {-0.5f, 0.0f, 5.0f, 10.0f, 10.5f})
            for (float z = -3.0f; z <= 13.0f; z += 0.5f) {
                const Vec3 p(x, y, z);
                i32 first = -1;
                for (u32 slot = 0; slot < scene->GetZoneCount() && first < 0; ++slot)
                    if (scene->GetZoneEntry(slot).hasHull && scene->GetZone(slot)->IsInsideHull(p))
                        first = i32(slot);
                ASSERT_EQ(scene->FindHullZone(p), first) << x << " " << y << " " << z;
                ++found[first + 1];
            }
    // Every hull that holds anything was found somewhere, and the open one past its box.
    for (u32 slot : {0u, 1u, 2u, 3u, 5u})
        EXPECT_GT(found[slot + 1], 0u) << "zone " << slot;
    EXPECT_EQ(found[4 + 1], 0u);
    EXPECT_EQ(scene->FindHullZone(Vec3(27, 5, 1000)), 3);
}

} // namespace zel::test
