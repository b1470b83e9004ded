// Render entities with decal geometry on the null device: a decal in the bone's bind
// space queued on every record and drawn with the entity, the list freed with the model
// data; warps raising the weights of the decal geometry's render vertices.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/DecalTestUtil.h"
#include "engine/ModelTestUtil.h"
#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/Pins.h"
#include "rendersystem/VertexFormat.h"

namespace zel::test {

namespace {

u32 g_entityDecalDraws = 0;

void CountEntityDraw(rend::MaterialInst*, rend::Geometry*, u16, u16, float)
{
    ++g_entityDecalDraws;
}

void IgnoreEntityDraw(rend::MaterialInst*, rend::Geometry*, u16, u16, float) {}

// The geometries and instances the entity queued last.
std::vector<std::pair<rend::MaterialInst*, rend::Geometry*>> g_entityQueued;
void RecordEntityDraw(rend::MaterialInst* inst, rend::Geometry* g, u16, u16, float)
{
    g_entityQueued.push_back({inst, g});
}

// A model of one box mesh (with a second stream of dent offsets, 12 bytes a vertex, when
// dentable) and a decal record of an XN floor 2 x 2 at y 0 whose render indices are the
// corner numbers.
std::vector<std::pair<u32, std::vector<u8>>> DecalModel(bool dentable)
{
    std::vector<std::pair<u32, std::vector<u8>>> c;
    models::MeshDesc mesh = models::MakeBoxMesh("m", Vec3(0, 0, 0), Vec3(1, 1, 1), 0);
    if (dentable)
        mesh.streams.push_back({12, std::vector<u8>(size_t(mesh.vertexCount) * 12, 0)});
    c.push_back({MODEL_CHUNK_MESH, models::WriteMeshChunk(mesh)});
    c.push_back({MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(ChainSkeleton(1))});
    TestDecalMesh floor(DECAL_FORMAT_XN);
    floor.AddFloor(-1, -1, 1, 1);
    models::DecalDesc d;
    d.records.push_back({DECAL_FORMAT_XN, 20, 2, floor.Get()->maxRadiusSq, 0, 0, 0});
    d.vertices = floor.vertices;
    d.indices = floor.indices;
    d.second = floor.render;
    d.centres = floor.centres;
    c.push_back({MODEL_CHUNK_DECAL_GEOMETRY, models::WriteDecalChunk(d)});
    return c;
}

class EntityDecals : public ModelDataTest {
protected:
    void SetUp() override
    {
        ModelDataTest::SetUp();
        m_gameData = true;
        g_entityDecalDraws = 0;
        AddModelFile("models/test/dent.mdl", DecalModel(true));
        AddModelFile("models/test/flat.mdl", DecalModel(false));
        AddFile("models/test/standard.mdf", "materials {\n material models\\standard { }\n}\n");
        AddFile("models/test/dent.model", "mesh dent\nskin s standard\n");
        AddFile("models/test/flat.model", "mesh flat\nskin s standard\n");
        RenderEntity::SetQueueFunction(&IgnoreEntityDraw);
        Scene::SetQueueFunction(&CountEntityDraw);
    }
    void TearDown() override
    {
        m_entities.clear();
        m_models.clear();
        DecalsSystem::Destroy();
        RenderEntity::SetQueueFunction(nullptr);
        Scene::SetQueueFunction(nullptr);
        ModelDataTest::TearDown();
    }
    RenderEntity* Entity(const char* name)
    {
        if (m_models.empty())
            StartData();
        auto m = std::make_unique<RenderModel>();
        EXPECT_TRUE(m->Load((std::string("models/test/") + name).c_str()));
        m->AddRef();
        auto e = std::make_unique<RenderEntity>();
        e->SetModel(m.get(), 0);
        m_models.push_back(std::move(m));
        m_entities.push_back(std::move(e));
        return m_entities.back().get();
    }
    std::vector<std::unique_ptr<RenderModel>> m_models;
    std::vector<std::unique_ptr<RenderEntity>> m_entities;
};

Matrix4 Moved(float x, float y, float z)
{
    Matrix4 m;
    m.At(3, 0) = x;
    m.At(3, 1) = y;
    m.At(3, 2) = z;
    return m;
}

} // namespace

TEST_F(EntityDecals, DecalsRideWithTheEntity)
{
    RenderEntity* e = Entity("flat");
    e->AddDecal(0, Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), 0.5f, "decal1"); // no system: nothing
    EXPECT_EQ(e->GetDecalList(), -1);
    DecalsSystem* d = DecalsSystem::Create();
    d->Init();
    const Matrix4 at = Moved(5, 2, 3);
    e->DrawTimed(&at, 1, 0.0f, 0.0f);
    // A world point on the moved floor: the request is in the model's own space.
    e->AddDecal(0, Vec3(5, 2, 3), Vec3(0, 1, 0), Vec3(1, 0, 0), 0.5f, "decal1");
    ASSERT_GE(e->GetDecalList(), 0);
    ASSERT_EQ(d->GetEntityQueueCount(), 1u);
    const DecalProjector& p = d->GetEntityQueueEntry(0);
    EXPECT_NEAR(p.position.x, 0.0f, 1e-5f);
    EXPECT_NEAR(p.position.y, 0.0f, 1e-5f);
    EXPECT_NEAR(p.position.z, 0.0f, 1e-5f);
    EXPECT_STREQ(p.GetName(), "decal1");
    // Drawn: the list is stamped and drawn with the entity's rows.
    e->DrawTimed(&at, 1, 0.0f, 0.0f);
    d->RenderTimed(0.0f);
    EXPECT_EQ(g_entityDecalDraws, 1u);
    EXPECT_GT(d->GetEntityList(e->GetDecalList())->writePos, 0u);
    // Not drawn this frame: not drawn.
    d->RenderTimed(0.0f);
    EXPECT_EQ(g_entityDecalDraws, 1u);
    // Releasing the model data frees the list.
    e->ReleaseModelData();
    EXPECT_EQ(e->GetDecalList(), -1);
    EXPECT_EQ(d->GetListCount(), 0u);
}

TEST_F(EntityDecals, WarpsRaiseTheWeightsAroundThePoint)
{
    RenderEntity* dent = Entity("dent");
    ASSERT_TRUE(dent->IsWarpable());
    const Matrix4 identity;
    dent->Warp(Vec3(-1, 0, -1), 1.0f, 0.5f, 0);
    dent->DrawTimed(&identity, 1, 0.0f, 0.0f);
    ASSERT_NE(dent->GetWarpWeights(), nullptr);
    // One weight entry per vertex of the dentable mesh (the box's 8).
    ASSERT_EQ(dent->GetWarpVertexCount(), 8u);
    const u8* w = dent->GetWarpWeights();
    // The corner at the point: full strength; corners 2 units away: nothing.
    EXPECT_EQ(w[0], 128);
    u32 raised = 0;
    for (u32 r = 0; r < 8; ++r)
        raised += w[4 * r] > 0 ? 1u : 0u;
    EXPECT_EQ(raised, 2u); // the corner is in both triangles
    // Four requests in a frame: the fourth is dropped; weights saturate.
    for (int i = 0; i < 4; ++i)
        dent->Warp(Vec3(-1, 0, -1), 1.0f, 1.0f, 0);
    EXPECT_EQ(dent->GetPendingWarps(), 3u);
    dent->DrawTimed(&identity, 1, 0.0f, 0.0f);
    EXPECT_EQ(dent->GetWarpWeights()[0], 255);
    EXPECT_EQ(dent->GetPendingWarps(), 0u);
    // A model of one stream takes no warps.
    RenderEntity* flat = Entity("flat");
    EXPECT_FALSE(flat->IsWarpable());
    flat->Warp(Vec3(-1, 0, -1), 1.0f, 1.0f, 0);
    flat->DrawTimed(&identity, 1, 0.0f, 0.0f);
    EXPECT_EQ(flat->GetWarpWeights(), nullptr);
}

TEST_F(EntityDecals, WarpWeightsFallOffAndDrawThroughTheWarpCopy)
{
    RenderEntity::SetQueueFunction(&RecordEntityDraw);
    RenderEntity* dent = Entity("dent");
    const Matrix4 identity;
    g_entityQueued.clear();
    dent->DrawTimed(&identity, 1, 0.0f, 0.0f);
    ASSERT_EQ(g_entityQueued.size(), 1u);
    rend::Geometry* own = g_entityQueued[0].second;
    EXPECT_EQ(own->GetRangeCount(), 2u); // undented: the model's own mesh

    // Weights 255 x (1 - d^2 / r^2): corners of the floor at d^2 0, 4 and 8 from the
    // point with radius 3.
    dent->Warp(Vec3(-1, 0, -1), 3.0f, 1.0f, 0);
    g_entityQueued.clear();
    dent->DrawTimed(&identity, 1, 0.0f, 0.0f);
    const u8* w = dent->GetWarpWeights();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[4 * 0], 255);
    EXPECT_EQ(w[4 * 1], 142); // (1, 0, -1)
    EXPECT_EQ(w[4 * 2], 28);  // (1, 0, 1)
    EXPECT_EQ(w[4 * 5], 142); // (-1, 0, 1)
    EXPECT_EQ(w[4 * 1 + 1], 0); // only the first byte of an entry
    // Drawn from now on through the warp copy with the Morph variant: the mesh's index
    // range and two streams shared, a third of its own.
    ASSERT_EQ(g_entityQueued.size(), 1u);
    rend::Geometry* copy = g_entityQueued[0].second;
    ASSERT_NE(copy, own);
    EXPECT_EQ(copy->GetRangeCount(), 3u);
    EXPECT_EQ(copy->GetIndexRange(), own->GetIndexRange());
    EXPECT_EQ(copy->GetVertexRange(0), own->GetVertexRange(0));
    EXPECT_EQ(copy->GetVertexRange(1), own->GetVertexRange(1));
    EXPECT_NE(copy->GetVertexRange(2), own->GetVertexRange(1));
    EXPECT_EQ(copy->GetFormat(), rend::VertexFormat::Compose(own->GetFormat(), rend::VertexFormat::FromName("R1"),
                                                             rend::VertexFormat::FromName("C"), 0, 0));
    EXPECT_EQ(copy->GetVerticesInUse(), own->GetVerticesInUse());
    EXPECT_EQ(rend::Pins::Get(g_entityQueued[0].first->GetPins(), rend::PIN_MORPH), 1u);
    // Releasing the model data frees the copy.
    const u32 geometries = rend::Geometry::GetCount();
    dent->ReleaseModelData();
    EXPECT_EQ(rend::Geometry::GetCount(), geometries - 1);
}

} // namespace zel::test
