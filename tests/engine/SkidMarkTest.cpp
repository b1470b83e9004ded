// Skid marks through the scene's operations on the null device: when segments are
// emitted, their planes and shared edges, reversal, the fades, the track limits and
// stale indices, the tails' batches; and static decals through Scene::AddDecal on a
// zone with decal batches, with the reload that forgets them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/DecalClip.h"
#include "engine/DecalsSystem.h"
#include "engine/ParticlesStorage.h"
#include "engine/SceneTestUtil.h"
#include "kernel/Log.h"
#include "rendersystem/Geometry.h"

namespace zel::test {

namespace {

std::vector<DecalProjector> g_segments;
u32 g_skidDraws = 0;
std::vector<u16> g_skidDrawCounts;

void RecordSegment(const DecalProjector& p)
{
    g_segments.push_back(p);
}

void RecordSkidDraw(rend::MaterialInst*, rend::Geometry*, u16, u16 count, float)
{
    ++g_skidDraws;
    g_skidDrawCounts.push_back(count);
}

float PlaneDistance(const DecalPlane& p, const Vec3& v)
{
    return p.normal.Dot(v) - p.d;
}

class SkidMarks : public SceneLoad {
protected:
    void SetUp() override
    {
        SceneLoad::SetUp();
        m_gameData = true;
        g_segments.clear();
        g_skidDrawCounts.clear();
        g_skidDraws = 0;
        Scene::SetSkidSegmentFunction(&RecordSegment);
    }
    void TearDown() override
    {
        Scene::SetSkidSegmentFunction(nullptr);
        Scene::SetQueueFunction(nullptr);
        ParticlesStorage::Destroy();
        DecalsSystem::Destroy();
        SceneLoad::TearDown();
    }
    Scene* Make()
    {
        Scene* s = Start();
        EXPECT_NE(s, nullptr);
        return s;
    }
    const Vec3 up{0, 1, 0};
    const Vec3 x{1, 0, 0};
};

} // namespace

TEST_F(SkidMarks, StraightSkidsEmitOnlyAtTheFlush)
{
    Scene* s = Make();
    const i32 t = s->BeginSkidMark(Vec3(0, 0, 0), up, x, 1.0f, "skidMark1");
    ASSERT_GE(t, 0);
    for (int i = 1; i <= 10; ++i)
        s->AddSkidMarkPoint(t, Vec3(float(i), 0, 0), up, x, false);
    EXPECT_TRUE(g_segments.empty());
    EXPECT_EQ(s->GetSkidMark(t)->pendingPoint.x, 10.0f);
    s->FadeOutSkidMark(t);
    ASSERT_EQ(g_segments.size(), 1u);
    const DecalProjector& p = g_segments[0];
    EXPECT_STREQ(p.GetName(), "skidMark1");
    EXPECT_EQ(DecalClip::SelectVariant(p), 0u); // straight: box-like
    EXPECT_FLOAT_EQ(p.vScale, 20.0f);           // L / h
    EXPECT_NEAR(PlaneDistance(p.planes[DECAL_PLANE_BITANGENT_POS], Vec3(0, 0, 0)), 0.0f, 1e-5f);
    EXPECT_NEAR(PlaneDistance(p.planes[DECAL_PLANE_BITANGENT_NEG], Vec3(10, 0, 0)), 0.0f, 1e-5f);
    EXPECT_NEAR(PlaneDistance(p.planes[DECAL_PLANE_TANGENT_POS], Vec3(5, 0, -0.5f)), 0.0f, 1e-5f);
    EXPECT_NEAR(PlaneDistance(p.planes[DECAL_PLANE_TANGENT_NEG], Vec3(5, 0, 0.5f)), 0.0f, 1e-5f);
    EXPECT_EQ(s->GetSkidMarkCount(), 1u);
    s->EndSkidMark(t);
    EXPECT_EQ(g_segments.size(), 1u); // nothing pending
    EXPECT_EQ(s->GetSkidMarkCount(), 0u);
}

TEST_F(SkidMarks, BendsEmitPastTheLimitAndShareEdges)
{
    Scene* s = Make();
    struct Case {
        float product; // (1 - cos) x L², L = 1
        bool emits;
    };
    for (const Case& c : {Case{0.034f, false}, Case{0.036f, true}}) {
        g_segments.clear();
        const i32 t = s->BeginSkidMark(Vec3(0, 0, 0), up, x, 1.0f, "skidMark1");
        const float cosine = 1.0f - c.product;
        const Vec3 dir(cosine, 0, std::sqrt(1 - cosine * cosine));
        s->AddSkidMarkPoint(t, Vec3(1, 0, 0), up, dir, false);
        EXPECT_EQ(g_segments.size(), c.emits ? 1u : 0u) << c.product;
        s->EndSkidMark(t);
    }
    // An S-bend: consecutive segments meet at the shared edge points.
    g_segments.clear();
    const i32 t = s->BeginSkidMark(Vec3(0, 0, 0), up, x, 1.0f, "skidMark1");
    std::vector<std::pair<Vec3, Vec3>> edges;
    float heading = 0.0f;
    Vec3 at(0, 0, 0);
    for (int i = 0; i < 24; ++i) {
        heading += (i < 12 ? 0.12f : -0.12f);
        const Vec3 dir(std::cos(heading), 0, std::sin(heading));
        at = at + dir;
        const size_t before = g_segments.size();
        s->AddSkidMarkPoint(t, at, up, dir, false);
        if (g_segments.size() > before)
            edges.push_back({s->GetSkidMark(t)->leftEdge, s->GetSkidMark(t)->rightEdge});
    }
    ASSERT_GE(g_segments.size(), 4u);
    for (size_t k = 0; k + 1 < g_segments.size(); ++k) {
        const DecalProjector& a = g_segments[k];
        const DecalProjector& b = g_segments[k + 1];
        const Vec3& left = edges[k].first;
        const Vec3& right = edges[k].second;
        // The new edges lie on this segment's end and side faces, and the next segment's
        // side faces pass through them.
        EXPECT_NEAR(PlaneDistance(a.planes[DECAL_PLANE_BITANGENT_NEG], left), 0.0f, 1e-3f);
        EXPECT_NEAR(PlaneDistance(a.planes[DECAL_PLANE_TANGENT_POS], left), 0.0f, 1e-3f);
        EXPECT_NEAR(PlaneDistance(a.planes[DECAL_PLANE_TANGENT_NEG], right), 0.0f, 1e-3f);
        EXPECT_NEAR(PlaneDistance(b.planes[DECAL_PLANE_TANGENT_POS], left), 0.0f, 1e-3f);
        EXPECT_NEAR(PlaneDistance(b.planes[DECAL_PLANE_TANGENT_NEG], right), 0.0f, 1e-3f);
        EXPECT_NEAR(left.Distance(right), 1.0f, 0.15f);
        EXPECT_NE(DecalClip::SelectVariant(b), 0u); // angled faces
    }
}

TEST_F(SkidMarks, ReversingSwapsTheEdges)
{
    Scene* s = Make();
    const i32 t = s->BeginSkidMark(Vec3(0, 0, 0), up, x, 1.0f, "skidMark1");
    EXPECT_NEAR(s->GetSkidMark(t)->leftEdge.z, -0.5f, 1e-5f);
    // Backwards against the stored direction: the chord and the new direction agree.
    s->AddSkidMarkPoint(t, Vec3(-2, 0, 0), up, Vec3(-1, 0, 0), true);
    ASSERT_EQ(g_segments.size(), 1u);
    const SkidMarkTrack* track = s->GetSkidMark(t);
    EXPECT_NEAR(track->direction.x, -1.0f, 1e-5f);
    EXPECT_NEAR(track->leftEdge.x, -2.0f, 1e-4f);
    EXPECT_NEAR(track->leftEdge.z, 0.5f, 1e-4f); // the old right edge's side
    EXPECT_NEAR(track->rightEdge.z, -0.5f, 1e-4f);
    // A direction against the chord is turned round first.
    s->AddSkidMarkPoint(t, Vec3(-4, 0, 0), up, Vec3(1, 0, 0), true);
    EXPECT_NEAR(s->GetSkidMark(t)->direction.x, -1.0f, 1e-5f);
    EXPECT_NEAR(s->GetSkidMark(t)->pendingDirection.x, -1.0f, 1e-5f);
}

TEST_F(SkidMarks, MarksFadeInAndOutAlongThePath)
{
    Scene* s = Make();
    const i32 t = s->BeginSkidMark(Vec3(0, 0, 0), up, x, 1.0f, "skidMark1");
    std::vector<float> seen;
    for (int i = 1; i <= 4; ++i) {
        s->AddSkidMarkPoint(t, Vec3(float(i), 0, 0), up, x, true);
        seen.push_back(s->GetSkidMark(t)->intensity);
    }
    EXPECT_NEAR(seen[2], 0.9f, 1e-5f);
    EXPECT_NEAR(seen[3], 1.2f, 1e-5f); // not clamped
    EXPECT_EQ(s->GetSkidMark(t)->fadingIn, 0);
    EXPECT_NEAR(g_segments[1].alphaEnd, 0.3f, 1e-5f); // before the segment
    EXPECT_NEAR(g_segments[1].alphaStart, 0.6f, 1e-5f);
    s->FadeOutSkidMark(t);
    EXPECT_EQ(s->GetSkidMark(t)->intensity, 1.0f);
    s->AddSkidMarkPoint(t, Vec3(6, 0, 0), up, x, true);
    EXPECT_NEAR(s->GetSkidMark(t)->intensity, 0.4f, 1e-5f);
    // Skidding again: up from where it is.
    s->FadeInSkidMark(t);
    s->AddSkidMarkPoint(t, Vec3(7, 0, 0), up, x, true);
    EXPECT_NEAR(s->GetSkidMark(t)->intensity, 0.7f, 1e-5f);
    // Out again: gone after 0.7 / 0.3 units.
    s->FadeOutSkidMark(t);
    s->AddSkidMarkPoint(t, Vec3(9.4f, 0, 0), up, x, true);
    EXPECT_EQ(s->GetSkidMark(t)->active, 0);
    // FadeIn on a track that is not fading out restarts from 0.
    s->FadeInSkidMark(t);
    EXPECT_EQ(s->GetSkidMark(t)->intensity, 0.0f);
    EXPECT_EQ(s->GetSkidMark(t)->active, 1);
    // End with the pending point closer than √0.001: nothing more.
    const size_t before = g_segments.size();
    s->AddSkidMarkPoint(t, Vec3(9.42f, 0, 0), up, x, false);
    s->EndSkidMark(t);
    EXPECT_EQ(g_segments.size(), before);
}

TEST_F(SkidMarks, TrackLimitsAndStaleIndices)
{
    Scene* s = Make();
    LogCapture log;
    const std::string longName(36, 'a');
    EXPECT_EQ(s->BeginSkidMark(Vec3(0, 0, 0), up, x, 1.0f, longName.c_str()), -1);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "BeginSkidMark"));
    const std::string fits(35, 'a');
    const i32 first = s->BeginSkidMark(Vec3(0, 0, 0), up, x, 1.0f, fits.c_str());
    ASSERT_GE(first, 0);
    EXPECT_STREQ(s->GetSkidMark(first)->name, fits.c_str());
    for (u32 i = 1; i < SKID_MAX_TRACKS; ++i)
        ASSERT_GE(s->BeginSkidMark(Vec3(0, 0, 0), up, x, 1.0f, "skidMark1"), 0);
    EXPECT_EQ(s->BeginSkidMark(Vec3(0, 0, 0), up, x, 1.0f, "skidMark1"), -1); // the 129th
    s->EndSkidMark(first);
    log.Clear();
    s->EndSkidMark(first); // twice: a WARNING, the free stack holds it once
    s->AddSkidMarkPoint(first, Vec3(1, 0, 0), up, x, true);
    s->FadeInSkidMark(-5);
    s->FadeOutSkidMark(100000);
    u32 warnings = 0;
    for (const LogCapture::Line& line : log.Lines())
        warnings += line.text.find("is no skid mark in use") != std::string::npos ? 1u : 0u;
    EXPECT_EQ(warnings, 4u);
    EXPECT_EQ(s->GetSkidMarkCount(), SKID_MAX_TRACKS - 1);
    EXPECT_EQ(s->BeginSkidMark(Vec3(0, 0, 0), up, x, 1.0f, "skidMark1"), first);
    EXPECT_EQ(s->BeginSkidMark(Vec3(0, 0, 0), up, x, 1.0f, "skidMark1"), -1);
    s->ResetForReload();
    EXPECT_EQ(s->GetSkidMarkCount(), 0u);
    EXPECT_EQ(s->GetSkidMark(first), nullptr);
}

TEST_F(SkidMarks, TailsDrawThirtyThreeToACall)
{
    Scene* s = Make();
    ASSERT_TRUE(ParticlesStorage::Create());
    Scene::SetQueueFunction(&RecordSkidDraw);
    for (int i = 0; i < 34; ++i) {
        const i32 t = s->BeginSkidMark(Vec3(0, 0, float(i)), up, x, 1.0f, "skidMark1");
        s->AddSkidMarkPoint(t, Vec3(2, 0, float(i)), up, x, false);
    }
    s->DrawSkidMarkTails();
    EXPECT_EQ(s->GetSkidTailCount(), 34u);
    EXPECT_EQ(g_skidDrawCounts, (std::vector<u16>{6 * 33, 6}));
    const float* tail = s->GetSkidTailData() + 33 * SKID_TAIL_FLOATS;
    EXPECT_EQ(tail[0], 1.0f);    // pending direction
    EXPECT_EQ(tail[3], 0.5f);    // half width
    EXPECT_EQ(tail[8], 2.0f);    // pending point
    EXPECT_EQ(tail[10], 33.0f);
    EXPECT_NEAR(tail[15], 0.5f, 1e-5f); // half the edge distance
    EXPECT_EQ(tail[24], 0.0f);          // intensity at the point
    EXPECT_NEAR(tail[25], 0.6f, 1e-5f); // fading in: + 0.3 x 2 at the pending point
}

// --- Static decals through the scene ----------------------------------------------

class SceneDecals : public SceneLoad {
protected:
    void SetUp() override
    {
        SceneLoad::SetUp();
        m_gameData = true;
    }
    void TearDown() override
    {
        DecalsSystem::Destroy();
        SceneLoad::TearDown();
    }
};

TEST_F(SceneDecals, AddDecalQueuesEveryBatchOfTheLeaves)
{
    // A zone of two leaves whose batches name a floor's decal record.
    std::vector<std::pair<u32, std::vector<u8>>> chunks;
    chunks.push_back({MODEL_CHUNK_MESH, models::WriteMeshChunk(models::MakeBoxMesh("box", Vec3(0, 0, 0),
                                                                                    Vec3(1, 1, 1), 0))});
    models::DecalDesc decals;
    decals.records.push_back({DECAL_FORMAT_XNPTN, 20, 2, 50.0f, 0, 0, 0});
    auto vertex = [&decals](float x, float z) {
        const float p[3] = {x, 0, z};
        const u8* b = reinterpret_cast<const u8*>(p);
        decals.vertices.insert(decals.vertices.end(), b, b + 12);
        decals.vertices.insert(decals.vertices.end(), {128, 255, 128, 255, 0, 0, 0, 0});
    };
    vertex(0, 0);
    vertex(20, 0);
    vertex(20, 10);
    vertex(0, 10);
    decals.indices = {0, 2, 3, 0, 1, 2}; // facing up
    decals.centres = {20.0f / 3, 0, 20.0f / 3, 40.0f / 3, 0, 10.0f / 3};
    chunks.push_back({MODEL_CHUNK_DECAL_GEOMETRY, models::WriteDecalChunk(decals)});
    scenefile::QuadTreeDesc tree = RowZone("z", 0, 2);
    tree.lightmaps = {"textures/misc/white_lightmap"};
    for (auto& leaf : tree.leaves)
        leaf.batches.push_back({0, 0, 0, 2, 50.0f, 3});
    chunks.push_back({SCENE_CHUNK_QUAD_TREE, scenefile::WriteQuadTreeChunk(tree)});
    AddModelFile("levels/z.mdl", chunks);
    AddMap("levels/t", "zone z\n");
    Scene* scene = Start();
    ASSERT_TRUE(scene->Load("levels/t"));
    ASSERT_EQ(scene->GetZoneCount(), 1u);
    DecalsSystem* d = DecalsSystem::Create();
    // Without a decal type script the system still takes requests.
    d->Init();
    DecalRequest data;
    data.name = "decal1";
    scene->AddDecal(Vec3(10, 0, 5), Vec3(0, 1, 0), Vec3(1, 0, 0), 2.0f, &data);
    // The box reaches both leaves (x 0-10 and 10-20): one request per leaf batch.
    EXPECT_EQ(d->GetZoneQueueCount(), 2u);
    d->RenderTimed(0.0f);
    ASSERT_EQ(d->GetBatchCount(), 1u);
    EXPECT_EQ(d->GetBatch(0).surfaceType, 3);
    EXPECT_EQ(d->GetStoredRangeCount(), 2u);
    EXPECT_EQ(d->GetListCount(), 2u);
    const SceneZone* zone = scene->GetZone(0);
    EXPECT_GE(zone->GetNode(zone->GetInnerCount()).decalList, 0);
    // The reload forgets the leaves' lists.
    scene->ResetForReload();
    EXPECT_EQ(zone->GetNode(zone->GetInnerCount()).decalList, -1);
}

} // namespace zel::test
