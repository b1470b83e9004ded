// The decals system on the null device: decal types from decals.lua fixtures, the request
// queues, the entity rings (segments, fading, merged draws, reuse) and the static batches
// (ranges, links, merged runs, fading segments, the link limits).
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include "engine/DecalTestUtil.h"
#include "engine/ModelTestUtil.h"
#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialParams.h"
#include "script/ScriptServer.h"

namespace zel::test {

namespace {

struct QueuedDecalDraw {
    rend::MaterialInst* inst;
    rend::Geometry* geometry;
    u16 first;
    u16 count;
};
std::vector<QueuedDecalDraw> g_decalDraws;

void RecordDecalDraw(rend::MaterialInst* inst, rend::Geometry* geometry, u16 first, u16 count, float)
{
    g_decalDraws.push_back({inst, geometry, first, count});
}

constexpr const char* DECALS_FIXTURE = R"(
Decals = {
    decal1 = { u0 = 0.0, v0 = 0.0, u1 = 0.5, v1 = 0.5 },
    scorch = { u0 = 0.5, v1 = 0.5 },
    [7] = { u0 = 0.25, v0 = 0.25, u1 = 0.75, v1 = 0.75 },
    skipped = 5,
    Blood = { u0 = 0.1 },
    blood = { u0 = 0.2 },
    abcdefghijabcdefghijabcdefghijabcdefghijabcdefghij0123456789 = { u1 = 0.9 },
}
)";

float Transparency(rend::MaterialInst* inst)
{
    rend::MaterialParam* p = inst ? inst->GetCommonParam(rend::COMMON_TRANSPARENCY) : nullptr;
    return p ? p->GetFloat() : -1.0f;
}

class Decals : public ModelDataTest {
protected:
    void SetUp() override
    {
        ModelDataTest::SetUp();
        m_gameData = true;
        Scene::SetQueueFunction(&RecordDecalDraw);
        g_decalDraws.clear();
    }
    void TearDown() override
    {
        DecalsSystem::Destroy();
        Scene::SetQueueFunction(nullptr);
        CVar::Find("g_drawDecals")->SetInt(1);
        ScriptServer::Get()->Shutdown();
        ModelDataTest::TearDown();
    }
    // Starts the data with the script (null: none written) and makes the system.
    DecalsSystem* Start(const char* script = DECALS_FIXTURE, bool expectInit = true)
    {
        if (script)
            AddFile(DECALS_SCRIPT, script);
        StartData();
        EXPECT_TRUE(ScriptServer::Get()->Initialize());
        DecalsSystem* d = DecalsSystem::Create();
        EXPECT_EQ(d->Init(), expectInit);
        return d;
    }
    // n triangles of a tiny floor piece around the origin: a box decal keeps each whole.
    const DecalMesh* Stack(u32 n)
    {
        m_mesh = TestDecalMesh(DECAL_FORMAT_XNIW);
        for (u32 i = 0; i < n; ++i)
            m_mesh.AddTriangle(Vec3(-0.1f, 0, -0.1f), Vec3(0.1f, 0, -0.1f), Vec3(0, 0, 0.1f), Vec3(0, 1, 0));
        return m_mesh.Get();
    }
    TestDecalMesh m_mesh;
};

} // namespace

TEST_F(Decals, TypesComeFromTheScript)
{
    DecalsSystem* d = Start();
    std::vector<std::string> names;
    for (u32 i = 0; i < d->GetTypeCount(); ++i)
        names.push_back(d->GetType(i).name.CStr());
    const std::vector<std::string> expected = {
        "7", "Blood", "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghij012345", "blood", "decal1", "scorch"};
    EXPECT_EQ(names, expected);
    float u0, v0, u1, v1;
    d->FindTypeRect("scorch", u0, v0, u1, v1);
    EXPECT_EQ(u0, 0.5f);
    EXPECT_EQ(v0, 0.0f); // a missing field is 0
    EXPECT_EQ(u1, 0.0f);
    EXPECT_EQ(v1, 0.5f);
    d->FindTypeRect("Blood", u0, v0, u1, v1);
    EXPECT_FLOAT_EQ(u0, 0.1f);
    d->FindTypeRect("blood", u0, v0, u1, v1);
    EXPECT_FLOAT_EQ(u0, 0.2f);
    for (const char* missing : {"BLOOD", "skipped", "", static_cast<const char*>(nullptr)}) {
        d->FindTypeRect(missing, u0, v0, u1, v1);
        EXPECT_EQ(u0, 0.0f);
        EXPECT_EQ(v0, 0.0f);
        EXPECT_EQ(u1, 1.0f);
        EXPECT_EQ(v1, 1.0f);
    }
}

struct DecalScriptCase {
    const char* script;
    const char* line;
};

const DecalScriptCase DECAL_SCRIPT_CASES[] = {
    {nullptr, "Failed loading decals: "},
    {"Decals = { a = ", "Failed loading decals: "},
    {"Other = {}", "Decals system: could not find global script table 'Decals'"},
    {"Decals = 5", "Decals system: could not find global script table 'Decals'"},
    {"while true do end", "Failed loading decals: "},
};

class DecalScripts : public Decals, public ::testing::WithParamInterface<u32> {};

TEST_P(DecalScripts, BrokenScriptsFailInit)
{
    const DecalScriptCase& c = DECAL_SCRIPT_CASES[GetParam()];
    CVar* budget = CVar::Find("script_dataInstructions");
    const std::string saved = budget ? budget->GetText() : "";
    if (budget)
        budget->SetInt(100000);
    // Without the game's data behind the test's, a missing script is missing.
    m_gameData = c.script != nullptr;
    LogCapture log;
    DecalsSystem* d = Start(c.script, false);
    if (budget)
        budget->SetText(saved.c_str());
    EXPECT_TRUE(log.Contains(LOG_ERROR, c.line));
    float u0, v0, u1, v1;
    d->FindTypeRect("decal1", u0, v0, u1, v1);
    EXPECT_EQ(u0, 0.0f);
    EXPECT_EQ(u1, 1.0f);
    EXPECT_EQ(v1, 1.0f);
    EXPECT_EQ(d->GetTypeCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecalScripts, ::testing::Range(0u, u32(std::size(DECAL_SCRIPT_CASES))));

TEST_F(Decals, EntityQueueHoldsThirtyTwo)
{
    DecalsSystem* d = Start();
    const DecalMesh* mesh = Stack(1);
    const i32 list = d->AllocEntityList();
    // The name is copied: the caller's text may go before Render.
    std::string name = "decal1";
    for (u32 i = 0; i < 33; ++i)
        d->QueueEntityDecal(list, BoxRequest(mesh, Vec3(0, 0, 0), 1.0f, Vec3(0, 1, 0), Vec3(1, 0, 0), name.c_str()));
    name.assign("xxxxxx");
    EXPECT_EQ(d->GetEntityQueueCount(), DECAL_QUEUE_SIZE);
    EXPECT_STREQ(d->GetEntityQueueEntry(0).GetName(), "decal1");
    // Off: nothing is clipped, the queue stays.
    CVar::Find("g_drawDecals")->SetInt(0);
    d->RenderTimed(0.0f);
    EXPECT_EQ(d->GetEntityQueueCount(), DECAL_QUEUE_SIZE);
    EXPECT_EQ(d->GetEntityList(list)->writePos, 0u);
    CVar::Find("g_drawDecals")->SetInt(1);
    d->SetEntityParams(list, DecalEntityParams());
    d->MarkEntityDrawn(list);
    d->RenderTimed(0.0f);
    EXPECT_EQ(d->GetEntityQueueCount(), 0u);
    EXPECT_EQ(d->GetEntityList(list)->writePos, 3u * DECAL_QUEUE_SIZE);
    ASSERT_EQ(g_decalDraws.size(), 1u);
    EXPECT_EQ(g_decalDraws[0].count, 3u * DECAL_QUEUE_SIZE);
    DecalStats s;
    d->GetStats(s);
    EXPECT_EQ(s.maxEntityQueue, DECAL_QUEUE_SIZE);
    EXPECT_EQ(s.lists, 1u);
}

TEST_F(Decals, EntityRingFadesItsOldestSegment)
{
    DecalsSystem* d = Start();
    const DecalMesh* mesh = Stack(200); // 600 vertices a decal
    const i32 list = d->AllocEntityList();
    d->SetEntityParams(list, DecalEntityParams());
    EntityDecalList* l = d->GetEntityList(list);
    auto decal = [&] {
        d->QueueEntityDecal(list, BoxRequest(mesh, Vec3(0, 0, 0), 1.0f));
        d->RenderTimed(0.0f); // not drawn: nothing queued
    };
    for (int i = 0; i < 3; ++i)
        decal();
    EXPECT_TRUE(g_decalDraws.empty());
    EXPECT_EQ(l->currentSegment, 0);
    decal(); // 2400 > 2001: segment 1
    EXPECT_EQ(l->currentSegment, 1);
    EXPECT_EQ(l->segmentEnd[0], 1800);
    EXPECT_EQ(l->state[2], DECAL_SEGMENT_EMPTY);
    for (int i = 0; i < 3; ++i)
        decal(); // the third opens segment 2, and segment 0 starts fading
    EXPECT_EQ(l->currentSegment, 2);
    EXPECT_EQ(l->state[0], DECAL_SEGMENT_FADING);
    EXPECT_EQ(l->fade, 1.0f);

    auto frame = [&](float seconds) {
        g_decalDraws.clear();
        d->MarkEntityDrawn(list);
        d->RenderTimed(seconds);
    };
    frame(5.0f);
    // The fading segment, then the two live ones in one call.
    ASSERT_EQ(g_decalDraws.size(), 2u);
    EXPECT_EQ(g_decalDraws[0].inst, l->fadeMaterial);
    EXPECT_EQ(g_decalDraws[0].first, 0u);
    EXPECT_EQ(g_decalDraws[0].count, 1800u);
    EXPECT_FLOAT_EQ(Transparency(l->fadeMaterial), 0.5f);
    EXPECT_EQ(g_decalDraws[1].inst, l->material);
    EXPECT_EQ(g_decalDraws[1].first, 1800u);
    EXPECT_EQ(g_decalDraws[1].count, 4200u - 1800u);
    frame(5.1f);
    EXPECT_EQ(l->state[0], DECAL_SEGMENT_EMPTY);
    EXPECT_EQ(Transparency(l->fadeMaterial), 0.0f);
    frame(1.0f);
    ASSERT_EQ(g_decalDraws.size(), 1u);
    // A freed slot keeps its geometry for the next user.
    rend::Geometry* g = l->geometry;
    const u32 geometries = LiveGeometries();
    d->FreeEntityList(list);
    d->FreeEntityList(list); // twice: a WARNING, nothing else
    EXPECT_EQ(d->GetListCount(), 0u);
    const i32 again = d->AllocEntityList();
    EXPECT_EQ(again, list);
    EXPECT_EQ(d->GetEntityList(again)->geometry, g);
    EXPECT_EQ(d->GetEntityList(again)->writePos, 0u);
    d->QueueEntityDecal(again, BoxRequest(mesh, Vec3(0, 0, 0), 1.0f));
    d->RenderTimed(0.0f);
    EXPECT_EQ(LiveGeometries(), geometries);
}

// An owner that frees its list takes its queued requests with it: they name its mesh,
// which goes with it, and the index goes to the next owner, whose ring must not get them.
TEST_F(Decals, AFreedListsQueuedDecalsGoWithIt)
{
    DecalsSystem* d = Start();
    const i32 gone = d->AllocEntityList();
    const i32 stays = d->AllocEntityList();
    for (const i32 list : {gone, stays}) {
        d->SetEntityParams(list, DecalEntityParams());
        d->MarkEntityDrawn(list);
    }
    auto leaving = std::make_unique<TestDecalMesh>(DECAL_FORMAT_XNIW);
    leaving->AddTriangle(Vec3(-0.1f, 0, -0.1f), Vec3(0.1f, 0, -0.1f), Vec3(0, 0, 0.1f), Vec3(0, 1, 0));
    const DecalMesh* kept = Stack(2);
    d->QueueEntityDecal(gone, BoxRequest(leaving->Get(), Vec3(0, 0, 0), 1.0f));
    d->QueueEntityDecal(stays, BoxRequest(kept, Vec3(0, 0, 0), 1.0f));
    d->QueueEntityDecal(gone, BoxRequest(leaving->Get(), Vec3(0, 0, 0), 1.0f));
    ASSERT_EQ(d->GetEntityQueueCount(), 3u);

    // The owner goes (its model's mesh with it), and its index is handed out again.
    d->FreeEntityList(gone);
    leaving.reset();
    EXPECT_EQ(d->GetEntityQueueCount(), 1u) << "only the other owner's request waits";
    const i32 next = d->AllocEntityList();
    ASSERT_EQ(next, gone);
    d->SetEntityParams(next, DecalEntityParams());
    for (const i32 list : {next, stays})
        d->MarkEntityDrawn(list);
    d->RenderTimed(0.0f);
    EXPECT_EQ(d->GetEntityList(next)->writePos, 0u) << "the next owner starts without decals";
    EXPECT_EQ(d->GetEntityList(stays)->writePos, 6u) << "the other owner's decal is clipped";
}

// --- Static batches ---------------------------------------------------------------

TEST_F(Decals, StaticBatchesKeepRangesPerZone)
{
    DecalsSystem* d = Start();
    const DecalMesh* mesh = Stack(1); // 3 vertices a decal
    const i32 a = d->AllocZoneList(), b = d->AllocZoneList();
    // The first decal initialises segment 0 and is written at vertex 0.
    d->QueueZoneDecal(a, BoxRequest(mesh, Vec3(0, 0, 0), 1.0f));
    d->RenderTimed(0.0f);
    ASSERT_EQ(d->GetBatchCount(), 1u);
    const DecalBatch& batch = d->GetBatch(0);
    EXPECT_EQ(batch.currentSegment, 0);
    ASSERT_NE(batch.segments[0].geometry, nullptr);
    EXPECT_EQ(Transparency(batch.segments[0].instance), 1.0f);
    EXPECT_EQ(batch.segments[0].rangeCount, 1);
    EXPECT_EQ(batch.segments[0].ranges[0].first, 0u);
    EXPECT_EQ(batch.segments[0].ranges[0].count, 3u);
    // One decal on two zones sharing the batch: two ranges, one link each.
    d->QueueZoneDecal(a, BoxRequest(mesh, Vec3(0, 0, 0), 1.0f));
    d->QueueZoneDecal(b, BoxRequest(mesh, Vec3(0, 0, 0), 1.0f));
    d->RenderTimed(0.0f);
    EXPECT_EQ(batch.segments[0].rangeCount, 3);
    EXPECT_EQ(batch.segments[0].ranges[2].first, 6u);
    ASSERT_EQ(d->GetZoneList(a)->linkCount, 1);
    ASSERT_EQ(d->GetZoneList(b)->linkCount, 1);
    EXPECT_EQ(d->GetZoneList(a)->links[0]->ranges[0][0], 0b011u);
    EXPECT_EQ(d->GetZoneList(b)->links[0]->ranges[0][0], 0b100u);
    EXPECT_EQ(d->GetLinksInUse(), 2u);
    // Not drawn: nothing; a drawn only: its ranges 0 and 1 in one call.
    g_decalDraws.clear();
    d->RenderTimed(0.0f);
    EXPECT_TRUE(g_decalDraws.empty());
    d->MarkZoneDrawn(a);
    d->RenderTimed(0.0f);
    ASSERT_EQ(g_decalDraws.size(), 1u);
    EXPECT_EQ(g_decalDraws[0].first, 0u);
    EXPECT_EQ(g_decalDraws[0].count, 6u);
    DecalStats s;
    d->GetStats(s);
    EXPECT_EQ(s.storedRanges, 3u);
    EXPECT_EQ(s.rangesDrawn, 2u);
    EXPECT_EQ(s.drawCalls, 1u);
    EXPECT_EQ(s.batches, 1u);
    EXPECT_EQ(s.segmentGeometries, 1u);
    EXPECT_FLOAT_EQ(s.meanStaticVertices, 3.0f);
    EXPECT_EQ(s.clippedStatic, 3u);
}

TEST_F(Decals, RunsCloserThanFiveRangesMerge)
{
    Start();
    struct Case {
        std::vector<u32> visible; // ranges of the drawn zone; the others belong to an undrawn one
        std::vector<std::pair<u16, u16>> draws;
    };
    const Case cases[] = {
        {{0, 1, 2, 7}, {{0, 24}}},           // a gap of four: drawn through
        {{0, 1, 2, 8}, {{0, 9}, {24, 3}}},   // a gap of five: two draws
        {{3}, {{9, 3}}},
        {{31, 32, 33}, {{93, 9}}}, // across a mask word
    };
    for (const Case& c : cases) {
        DecalsSystem::Destroy();
        DecalsSystem* d = DecalsSystem::Create();
        const DecalMesh* mesh = Stack(1);
        const i32 drawn = d->AllocZoneList(), hidden = d->AllocZoneList();
        for (u32 r = 0; r < 40; ++r) {
            const bool visible = std::find(c.visible.begin(), c.visible.end(), r) != c.visible.end();
            d->QueueZoneDecal(visible ? drawn : hidden, BoxRequest(mesh, Vec3(0, 0, 0), 1.0f));
            if (d->GetZoneQueueCount() == DECAL_QUEUE_SIZE)
                d->RenderTimed(0.0f);
        }
        d->RenderTimed(0.0f);
        g_decalDraws.clear();
        d->MarkZoneDrawn(drawn);
        d->RenderTimed(0.0f);
        std::vector<std::pair<u16, u16>> got;
        for (const QueuedDecalDraw& q : g_decalDraws)
            got.push_back({q.first, q.count});
        EXPECT_EQ(got, c.draws) << c.visible.size();
    }
}

TEST_F(Decals, FullSegmentsOpenTheNextAndFadeTheOldest)
{
    DecalsSystem* d = Start();
    const DecalMesh* mesh = Stack(100); // 300 vertices a decal: six fill a segment
    const i32 a = d->AllocZoneList(), b = d->AllocZoneList();
    // Zone b's only decal is in segment 0.
    d->QueueZoneDecal(b, BoxRequest(mesh, Vec3(0, 0, 0), 1.0f));
    for (int i = 0; i < 5; ++i)
        d->QueueZoneDecal(a, BoxRequest(mesh, Vec3(0, 0, 0), 1.0f));
    d->RenderTimed(0.0f);
    const DecalBatch& batch = d->GetBatch(0);
    EXPECT_EQ(batch.currentSegment, 0);
    for (int i = 0; i < 6; ++i)
        d->QueueZoneDecal(a, BoxRequest(mesh, Vec3(0, 0, 0), 1.0f));
    d->RenderTimed(0.0f);
    EXPECT_EQ(batch.currentSegment, 1);
    // Segment 2, the one after the new current, has no geometry yet.
    EXPECT_EQ(batch.segments[2].geometry, nullptr);
    d->QueueZoneDecal(a, BoxRequest(mesh, Vec3(0, 0, 0), 1.0f));
    d->RenderTimed(0.0f);
    EXPECT_EQ(batch.currentSegment, 2);
    // Segment 0 is the oldest now: fading, and lower as segment 2 fills.
    const float fade0 = batch.segments[0].fade;
    EXPECT_GT(fade0, 0.0f);
    EXPECT_LE(fade0, 1.0f);
    d->QueueZoneDecal(a, BoxRequest(mesh, Vec3(0, 0, 0), 1.0f));
    d->RenderTimed(0.0f);
    EXPECT_LT(batch.segments[0].fade, fade0);
    // Drawn for ten seconds, segment 0 is emptied: zone b's link goes with it.
    ASSERT_EQ(d->GetZoneList(b)->linkCount, 1);
    d->MarkZoneDrawn(a);
    d->MarkZoneDrawn(b);
    d->RenderTimed(10.0f);
    EXPECT_EQ(batch.segments[0].rangeCount, 0);
    EXPECT_EQ(batch.segments[0].fade, -1.0f);
    EXPECT_EQ(Transparency(batch.segments[0].instance), 0.0f);
    EXPECT_EQ(d->GetZoneList(b)->linkCount, 0);
    EXPECT_EQ(d->GetZoneList(a)->linkCount, 1);
    EXPECT_EQ(d->GetNodePool().GetUsedCount(), 1u);
}

TEST_F(Decals, LinkLimitsDropTheDecalWhole)
{
    DecalsSystem* d = Start();
    const DecalMesh* mesh = Stack(1);
    // Sixteen batches on one zone list; the seventeenth is refused before any vertex.
    const i32 list = d->AllocZoneList();
    for (i32 type = 0; type < 17; ++type) {
        DecalRequest r = BoxRequest(mesh, Vec3(0, 0, 0), 1.0f);
        r.surfaceType = type;
        d->QueueZoneDecal(list, r);
    }
    LogCapture log;
    d->RenderTimed(0.0f);
    EXPECT_EQ(d->GetZoneList(list)->linkCount, i32(DECAL_ZONE_LINKS));
    EXPECT_EQ(d->GetStoredRangeCount(), 16u);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "the decal is dropped"));
    // The link pool: 1,024 links over 1,024 lists; the next list's decal writes nothing.
    DecalsSystem::Destroy();
    d = DecalsSystem::Create();
    for (u32 i = 0; i <= DECAL_MAX_LINKS; ++i) {
        const i32 l = d->AllocZoneList();
        DecalRequest r = BoxRequest(mesh, Vec3(0, 0, 0), 1.0f);
        r.surfaceType = i32(i % 8);
        d->QueueZoneDecal(l, r);
        if (d->GetZoneQueueCount() == DECAL_QUEUE_SIZE)
            d->RenderTimed(0.0f);
    }
    d->RenderTimed(0.0f);
    EXPECT_EQ(d->GetLinksInUse(), DECAL_MAX_LINKS);
    EXPECT_EQ(d->GetStoredRangeCount(), DECAL_MAX_LINKS);
    EXPECT_EQ(d->GetNodePool().GetUsedCount(), DECAL_MAX_LINKS);
}

TEST(DecalLinkPool, ListsDetachAndReuseNodes)
{
    DecalLinkPool pool;
    ZoneBatchLink a, b, c;
    i32 head = pool.InsertBefore(-1, &a);
    head = pool.InsertBefore(head, &b);
    head = pool.InsertBefore(head, &c);
    EXPECT_EQ(pool.GetNode(head).value, &c);
    EXPECT_EQ(pool.FindHead(0), head);
    head = pool.RemoveValue(head, &c); // the head moves on
    EXPECT_EQ(pool.GetNode(head).value, &b);
    head = pool.RemoveValue(head, &a);
    EXPECT_EQ(pool.GetUsedCount(), 1u);
    EXPECT_EQ(pool.FindHead(0), -1); // freed: detached
    EXPECT_EQ(pool.FindHead(99), -1);
    const i32 reused = pool.AllocNode();
    EXPECT_TRUE(reused == 0 || reused == 2);
    EXPECT_EQ(pool.GetSize(), 3u);
    EXPECT_EQ(pool.RemoveValue(head, &a), head); // not in the list
}

} // namespace zel::test
