// The mesh renderer's passes on the null device: drawing order within and across
// passes, hooks and debugger events, bucket limits, occlusion queries, frame constants
// and the render-queue dump.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "platform/gfx/GfxDraw.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/MeshTestUtil.h"
#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"
#include "support/PlantedFiles.h"

namespace zel::test {

using rend::MeshRenderer;

namespace {

// Queues fake mesh items into the static MeshRenderer, draws a frame with DrawPasses and compares
// what the null device and the fake materials recorded. The fixture holds one geometry of 100
// points, and an item's id is also its first vertex, so the recorded DrawPrimitive calls tell
// which item was drawn and when. The usual path is to fill in FakeTechnique and FakeInstance,
// queue, draw and read back. The subpass, the pass hooks and the console variables live outside
// the fixture, so a test that changes them sets them back itself.
class RenderPassesTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        ASSERT_TRUE(StartNull());
        fake.Install();
        // 100 points: an item drawn from first element n shows as "DrawPrimitive(1, n, 1)".
        g = rend::Geometry::Create(100, 0, rend::PRIM_POINTS, rend::VertexFormat::FromName("XC"));
        // This reference is the one TearDown gives back. It keeps the geometry alive while queued
        // items point at it.
        g->AddRef();
        rend::VertexWriter* w = g->Lock(100, 0, 0, 0, 0);
        // The positions are all zero because the tests look at the recorded calls, not at where a
        // point lands.
        for (int i = 0; i < 100; ++i)
            w->WriteElement(rend::SLOT_POSITION, 0, 0, 0);
        g->Unlock();
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the geometry goes while the device it was made on
        // is still there.
        g->Release();
        fake.Uninstall();
        NullDeviceTest::TearDown();
    }
    // Draws one point starting at vertex id, so Queue(a, 30) is recorded as "DrawPrimitive(1, 30,
    // 1)". The id must stay below 100, the size of g. The distance matters only where a pass sorts
    // by it.
    void Queue(FakeInstance& inst, u16 id, float distance = 0.0f)
    {
        MeshRenderer::QueueMesh(FakeMaterials::Inst(inst), g, id, 1, distance);
    }
    // The first elements of the draws, in order.
    std::vector<int> DrawOrder() const
    {
        std::vector<int> order;
        // The calls are those recorded since null->calls was last cleared. Two frames without a
        // clear between them come back as one list.
        for (const std::string& c : null->CallsStartingWith("DrawPrimitive(1, ")) {
            int first = 0;
            if (std::sscanf(c.c_str(), "DrawPrimitive(1, %d,", &first) == 1)
                order.push_back(first);
        }
        return order;
    }
    FakeMaterials fake;
    rend::Geometry* g = nullptr;
};

// One record per hook call. Phase 1 comes before a bucket's items are drawn and phase 0 after
// them; count is the number of items in the bucket.
struct HookCall {
    u32 pass, subpass, phase, count;
};
std::vector<HookCall> g_hookCalls;
// What RecordingHook returns. False in phase 1 skips the bucket's items, and then no phase 0 call
// follows.
bool g_hookAnswer = true;

bool RecordingHook(u32 pass, u32 subpass, u32 phase, u32 count, void*)
{
    g_hookCalls.push_back({pass, subpass, phase, count});
    return g_hookAnswer;
}

} // namespace

// Expects the UI item first, then opacity by key, then opacity's subpass 2, then transparency from
// far to near. Item 20 has a technique in two passes and so shows up twice: once at the front for
// the UI pass, and once at distance 30, between item 11 at 50 and item 10 at 10.
TEST_F(RenderPassesTest, PassesDrawInOrderWithTheirSortRules)
{
    FakeTechnique opaque;         // opacity pass, key order
    FakeTechnique transparent;
    transparent.pass = rend::PASS_TRANSPARENCY;
    FakeTechnique ui;
    ui.pass = rend::PASS_UI;
    FakeInstance a, b, c, near, far, both;
    a.techniques = b.techniques = c.techniques = {&opaque};
    b.materialKey = 1; // sorts after the two with key 0
    near.techniques = far.techniques = {&transparent};
    both.techniques = {&ui, &transparent};

    Queue(b, 1);
    Queue(a, 2);
    Queue(c, 3); // equal key with a: queue order
    Queue(near, 10, 10.0f);
    Queue(far, 11, 50.0f);
    Queue(both, 20, 30.0f); // one item in each of two passes
    // The subpass stays in force for the items queued after it, so it is set back to 0 once item
    // 30 is in.
    MeshRenderer::SetSubpass(2);
    Queue(a, 30); // after the opacity pass's main bucket, before transparency
    MeshRenderer::SetSubpass(0);
    // Five items with one technique, two entries for the item with two techniques, and the repeat
    // of a in subpass 2 make 8.
    EXPECT_EQ(MeshRenderer::GetQueuedItemCount(), 8u);
    MeshRenderer::DrawPasses();
    EXPECT_EQ(DrawOrder(), (std::vector<int>{20, 2, 3, 1, 30, 11, 20, 10}));
    EXPECT_EQ(MeshRenderer::GetQueuedItemCount(), 0u);

    // Runs: shaders and globals once per technique run, materials per material run.
    EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), "shaders t"), 4);
    // The buckets were emptied: a second frame draws nothing.
    null->calls.clear();
    MeshRenderer::DrawPasses();
    EXPECT_TRUE(DrawOrder().empty());
}

// Another technique's own parameters may take the registers a global was sent to: when
// the sorted bucket comes back to a technique, its globals are sent again (sprites drawn
// after a beam read the beam's rows as the camera's axes otherwise).
TEST_F(RenderPassesTest, EachTechniqueRunSendsItsGlobalsAgain)
{
    FakeTechnique sprites, beams;
    sprites.pass = beams.pass = rend::PASS_TRANSPARENCY;
    sprites.name = "sprites";
    beams.name = "beams";
    FakeInstance far, middle, near;
    far.techniques = near.techniques = {&sprites};
    middle.techniques = {&beams};
    // Transparency sorts by distance and not by technique, so the beam at 30 splits the sprites at
    // 50 and 10 into two runs.
    Queue(far, 1, 50.0f);
    Queue(middle, 2, 30.0f);
    Queue(near, 3, 10.0f);
    MeshRenderer::DrawPasses();
    ASSERT_EQ(DrawOrder(), (std::vector<int>{1, 2, 3}));
    std::vector<std::string> globals;
    // rfind with position 0 is a prefix test. It picks the "globals" lines out of the log and
    // leaves their order as it was.
    for (const std::string& line : fake.log)
        if (line.rfind("globals ", 0) == 0)
            globals.push_back(line);
    EXPECT_EQ(globals, (std::vector<std::string>{"globals sprites", "globals beams", "globals sprites"}));
}

// Queues 1000 items from a fixed pseudo-random sequence, sorts the same items with
// std::stable_sort as the reference, and compares the two orders. Equal keys must stay in queue
// order, which is why the reference sort has to be a stable one.
TEST_F(RenderPassesTest, LargeBucketsKeepTheKeyAndDistanceOrder)
{
    // Enough items per bucket for the sort's counting passes, with keys that differ in
    // every word, many equal keys and equal distances.
    rend::Geometry* points =
        rend::Geometry::Create(2000, 0, rend::PRIM_POINTS, rend::VertexFormat::FromName("XC"));
    points->AddRef();
    rend::VertexWriter* w = points->Lock(2000, 0, 0, 0, 0);
    for (int i = 0; i < 2000; ++i)
        w->WriteElement(rend::SLOT_POSITION, 0, 0, 0);
    points->Unlock();
    // The fixed seed gives the same items on each run, so a failure can be repeated. It must not
    // be zero, because these shifts and xors would then give nothing but zeros.
    u32 x = 0x2545F491u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    // Sized once and not grown afterwards: the instances keep pointers to these elements, and
    // growing the vector could move them.
    std::vector<FakeTechnique> techniques(6);
    // The mask leaves bits in both 16-bit halves, the top bit among them, so a sort that treated
    // keys as signed would be caught.
    for (FakeTechnique& t : techniques)
        t.shaderKey = next() & 0x8000F0F3u;
    techniques[5].shaderKey = techniques[4].shaderKey; // two techniques, one key
    FakeTechnique transparent;
    transparent.pass = rend::PASS_TRANSPARENCY;
    std::vector<FakeInstance> instances(40);
    for (size_t i = 0; i < instances.size(); ++i) {
        instances[i].techniques = {&techniques[i % techniques.size()]};
        // Fills bits 61 to 63, bits 30 and 31, and the lowest two, so the order depends on both
        // the upper and the lower half of the key. The expected order reads the stored key, so it
        // does not matter which of the two next() calls runs first.
        instances[i].materialKey = (static_cast<u64>(next() % 5) << 61) | (static_cast<u64>(next() % 3) << 30) | (i % 4);
    }
    FakeInstance far;
    far.techniques = {&transparent};
    // Three equal values test the queue order, and the negative ones test the sign: taken as raw
    // bits, negative floats sort above positive ones and in reverse.
    const float distances[] = {-3.0f, 0.0f, 7.5f, 7.5f, 1e6f, 0.25f, 7.5f, -1e-3f};

    // high is the shader key and low the material key. The geometry's part of the sort key is left
    // out because these items share one geometry.
    struct Expected {
        u64 high, low;
        u16 id;
    };
    std::vector<Expected> opaque;
    std::vector<std::pair<float, int>> transparentItems;
    for (u16 id = 0; id < 1000; ++id) {
        // Every fourth id goes to the transparency pass, which leaves 750 opaque items and 250
        // transparent ones, mixed in the queue.
        if (id % 4 == 3) {
            const float d = distances[next() % 8];
            MeshRenderer::QueueMesh(FakeMaterials::Inst(far), points, id, 1, d);
            transparentItems.push_back({d, id});
            continue;
        }
        // 750 items drawn from 40 instances repeat the same keys many times over.
        FakeInstance& inst = instances[next() % instances.size()];
        MeshRenderer::QueueMesh(FakeMaterials::Inst(inst), points, id, 1, 0.0f);
        opaque.push_back({inst.techniques[0]->shaderKey, inst.materialKey, id});
    }
    auto less = [](const Expected& a, const Expected& b) { return a.high != b.high ? a.high < b.high : a.low < b.low; };
    std::stable_sort(opaque.begin(), opaque.end(), less);
    std::stable_sort(transparentItems.begin(), transparentItems.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; }); // far first
    // Opaque ids come first because the opacity pass is drawn before transparency.
    std::vector<int> expected;
    for (const Expected& e : opaque)
        expected.push_back(e.id);
    for (const auto& e : transparentItems)
        expected.push_back(e.second);
    MeshRenderer::DrawPasses();
    // The draws name vertices after the fixture's geometry in the shared buffer.
    std::vector<int> order = DrawOrder();
    ASSERT_EQ(order.size(), expected.size());
    // Id 0 was queued, so the smallest vertex is where this geometry starts in the shared buffer.
    // If that were 100, id 7 would be drawn as 107 and come back as 7. The size check above makes
    // sure there is an element to read.
    const int base = *std::min_element(order.begin(), order.end());
    for (int& first : order)
        first -= base;
    EXPECT_EQ(order, expected);
    points->Release();
}

// Gives each of 5000 items its own technique and instance, then checks the drawn order against a
// stable sort by shader key alone.
TEST_F(RenderPassesTest, MoreTechniquesThanTheFrameRanksKeepTheKeyOrder)
{
    // More techniques in one frame than the queue ranks keys for: the sort falls back to
    // the keys themselves, and a change of material functions mid-frame forgets nothing
    // queued.
    constexpr u16 COUNT = 5000;
    rend::Geometry* points =
        rend::Geometry::Create(COUNT, 0, rend::PRIM_POINTS, rend::VertexFormat::FromName("XC"));
    points->AddRef();
    rend::VertexWriter* w = points->Lock(COUNT, 0, 0, 0, 0);
    for (int i = 0; i < COUNT; ++i)
        w->WriteElement(rend::SLOT_POSITION, 0, 0, 0);
    points->Unlock();
    u32 x = 0x9E3779B9u;
    std::vector<FakeTechnique> techniques(COUNT);
    std::vector<FakeInstance> instances(COUNT);
    std::vector<std::pair<u32, u16>> expected;
    for (u16 id = 0; id < COUNT; ++id) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same everywhere. With
        // 5000 techniques and 3000 possible keys, at least 2000 techniques share a key with an
        // earlier one.
        x = x * 1664525u + 1013904223u;
        techniques[id].shaderKey = x % 3000; // equal keys of different techniques too
        instances[id].techniques = {&techniques[id]};
        // Sets the material functions to the ones already in use, with 2500 items waiting. The
        // size check after the drawing shows whether those items survived.
        if (id == COUNT / 2)
            rend::SetMeshMaterialOps(rend::GetMeshMaterialOps());
        MeshRenderer::QueueMesh(FakeMaterials::Inst(instances[id]), points, id, 1, 0.0f);
        expected.push_back({techniques[id].shaderKey, id});
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    MeshRenderer::DrawPasses();
    std::vector<int> order = DrawOrder();
    ASSERT_EQ(order.size(), expected.size());
    const int base = *std::min_element(order.begin(), order.end());
    // An assertion inside the loop stops at the first wrong position; one misplaced item could
    // otherwise report thousands of lines.
    for (size_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(order[i] - base, expected[i].second) << "at " << i;
    points->Release();
}

// Draws one frame with a hook that refuses and one with a hook that agrees. Only the depth pass
// holds items; the heat haze pass is hooked to see what an empty pass gets.
TEST_F(RenderPassesTest, HooksSeeEveryBucketAndEventsStayBalanced)
{
    FakeTechnique depth;
    depth.pass = rend::PASS_DEPTH;
    FakeInstance inst;
    inst.techniques = {&depth};
    // The records are global, so calls left by an earlier frame have to go before counting.
    g_hookCalls.clear();
    g_hookAnswer = false;
    MeshRenderer::SetPassHook(rend::PASS_DEPTH, RecordingHook, nullptr);
    MeshRenderer::SetPassHook(rend::PASS_HEATHAZE, RecordingHook, nullptr);
    Queue(inst, 1);
    Queue(inst, 2);
    MeshRenderer::DrawPasses();
    EXPECT_TRUE(DrawOrder().empty()) << "the hook skipped the depth pass's items";
    ASSERT_EQ(g_hookCalls.size(), 2u) << "no phase 0 after a skip; the empty pass is still called";
    EXPECT_EQ(g_hookCalls[0].pass, rend::PASS_DEPTH);
    EXPECT_EQ(g_hookCalls[0].count, 2u);
    EXPECT_EQ(g_hookCalls[1].pass, rend::PASS_HEATHAZE);
    EXPECT_EQ(g_hookCalls[1].phase, 1u);
    EXPECT_EQ(g_hookCalls[1].count, 0u);
    // Each pass opens and closes one debugger event, including the empty ones and the one whose
    // items were skipped.
    EXPECT_EQ(null->CountCalls("BeginEvent("), rend::RENDER_PASS_COUNT);
    EXPECT_EQ(null->CountCalls("EndEvent("), rend::RENDER_PASS_COUNT);
    EXPECT_EQ(null->CountCalls("BeginEvent(0x000000, Depth pass)"), 1u);

    g_hookCalls.clear();
    g_hookAnswer = true;
    Queue(inst, 3);
    MeshRenderer::DrawPasses();
    // Items 1 and 2 do not come back here, so a skipped bucket is emptied and not kept for the
    // next frame.
    EXPECT_EQ(DrawOrder(), std::vector<int>{3});
    // Now both hooked passes get phase 1 and phase 0. Index 1 is the call after the depth pass's
    // items.
    ASSERT_EQ(g_hookCalls.size(), 4u);
    EXPECT_EQ(g_hookCalls[1].phase, 0u);
    MeshRenderer::SetPassHook(rend::PASS_DEPTH, nullptr, nullptr);
    MeshRenderer::SetPassHook(rend::PASS_HEATHAZE, nullptr, nullptr);
}

TEST_F(RenderPassesTest, StatesOfTechniquesAreSetBackAfterThePasses)
{
    FakeTechnique blend;
    // One bit per state kind; values counts only for the kinds whose bit is set. This technique
    // sets blend and cull, the next one only cull.
    blend.mask = 1u << rend::SK_BLEND | 1u << rend::SK_CULL;
    blend.values[rend::SK_BLEND] = 2;
    blend.values[rend::SK_CULL] = 0;
    blend.name = "blend";
    FakeTechnique plain;
    plain.pass = rend::PASS_DECALS;
    plain.mask = 1u << rend::SK_CULL;
    plain.values[rend::SK_CULL] = 1;
    plain.name = "plain";
    FakeInstance a, b;
    a.techniques = {&blend};
    b.techniques = {&plain};
    Queue(a, 1);
    Queue(b, 2);
    // The hook is a lambda without captures, so it can write only to something static. The start
    // value 99 shows if the hook was not called.
    static u32 blendInDecals = 99;
    MeshRenderer::SetPassHook(
        rend::PASS_DECALS,
        [](u32, u32, u32 phase, u32, void*) {
            // Phase 0 comes after the decal item, while that technique's states are still set.
            // Blend 2 from the opacity pass must be gone by then.
            if (phase == 0)
                blendInDecals = rend::GetStateKindValue(rend::SK_BLEND);
            return true;
        },
        nullptr);
    // Read before drawing, so that the last check compares with the value the passes found and not
    // with an assumed default.
    const u32 cull = rend::GetStateKindValue(rend::SK_CULL);
    MeshRenderer::DrawPasses();
    MeshRenderer::SetPassHook(rend::PASS_DECALS, nullptr, nullptr);
    EXPECT_EQ(blendInDecals, 0u) << "a kind the next technique does not set goes back";
    EXPECT_EQ(rend::GetStateKindValue(rend::SK_BLEND), 0u);
    EXPECT_EQ(rend::GetStateKindValue(rend::SK_CULL), cull);
}

TEST_F(RenderPassesTest, FullBucketsDropWithOneWarningPerFrame)
{
    FakeTechnique opaque;
    FakeInstance inst;
    inst.techniques = {&opaque};
    LogCapture log;
    // Three items more than a bucket holds. The modulo keeps the first vertex inside the 100
    // points of g.
    for (u32 i = 0; i < rend::MAX_BUCKET_ITEMS + 3; ++i)
        Queue(inst, static_cast<u16>(i % 100));
    EXPECT_EQ(MeshRenderer::GetQueuedItemCount(), rend::MAX_BUCKET_ITEMS);
    // Six subpasses of one pass: the sixth has no bucket left.
    for (u32 sub = 1; sub <= 6; ++sub) {
        MeshRenderer::SetSubpass(sub);
        Queue(inst, 1);
    }
    MeshRenderer::SetSubpass(15);
    Queue(inst, 1);
    MeshRenderer::SetSubpass(0);
    // Subpasses 1 to 5 each add one item; subpasses 6 and 15 are refused.
    EXPECT_EQ(MeshRenderer::GetQueuedItemCount(), rend::MAX_BUCKET_ITEMS + 5);
    // Five items were dropped by now, three for a full bucket and two for want of a bucket, and
    // they share one warning.
    u32 warnings = CountLines(log, LOG_WARNING);
    EXPECT_EQ(warnings, 1u);
    MeshRenderer::DrawPasses();
    EXPECT_EQ(Device()->drawCount, rend::MAX_BUCKET_ITEMS + 5);
    // The next frame warns again.
    for (u32 i = 0; i < rend::MAX_BUCKET_ITEMS + 1; ++i)
        Queue(inst, 1);
    // The capture still holds the first frame's warning, so 2 means one new one.
    warnings = CountLines(log, LOG_WARNING);
    EXPECT_EQ(warnings, 2u);
    // Empties the queue, so that this test's items are not left behind in the static renderer.
    MeshRenderer::DrawPasses();
}

TEST_F(RenderPassesTest, OcclusionQueriesGoToTheNextItem)
{
    FakeTechnique opaque;
    FakeInstance inst;
    inst.techniques = {&opaque};
    // Nothing ties the query to an item by hand: the item queued next takes it, and the one after
    // that is drawn without a query.
    const int q = MeshRenderer::AllocOcclusionQuery();
    ASSERT_EQ(q, 0);
    Device()->scriptedQueryResults = {77};
    Queue(inst, 1);
    Queue(inst, 2);
    MeshRenderer::DrawPasses();
    const std::vector<std::string>& calls = null->calls;
    std::vector<std::string> around;
    for (const std::string& c : calls)
        if (c.rfind("Query", 0) == 0 || c.rfind("DrawPrimitive", 0) == 0)
            around.push_back(c);
    EXPECT_EQ(around, (std::vector<std::string>{"QueryBegin()", "DrawPrimitive(1, 1, 1)", "QueryEnd()",
                                                "DrawPrimitive(1, 2, 1)"}));
    // Both start at values the checks below reject, so the test passes only if GetResult fills
    // them in.
    u32 samples = 0;
    bool ready = false;
    MeshRenderer::GetOcclusionQuery(q)->GetResult(samples, ready);
    EXPECT_TRUE(ready);
    EXPECT_EQ(samples, 77u);

    // Given back, the index is handed out again; 1024 are the most.
    MeshRenderer::FreeOcclusionQuery(q);
    LogCapture log;
    MeshRenderer::FreeOcclusionQuery(q);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "not a query in use"));
    EXPECT_EQ(MeshRenderer::AllocOcclusionQuery(), q);
    // Starts at 1 because index 0 has just been handed out. Had the second, refused free put 0
    // back on the list again, the first call here would return 0.
    for (u32 i = 1; i < rend::MAX_OCCLUSION_QUERIES; ++i)
        ASSERT_EQ(MeshRenderer::AllocOcclusionQuery(), static_cast<int>(i));
    EXPECT_EQ(MeshRenderer::AllocOcclusionQuery(), -1);
    EXPECT_EQ(Device()->liveQueries, rend::MAX_OCCLUSION_QUERIES);

    // A reset releases them and makes them again under the same indices.
    Device()->LoseDevice();
    Device()->MakeResettable();
    EXPECT_EQ(rend::TestDevice(), 1);
    // The same count as before the reset: the old queries were released and not merely joined by
    // new ones.
    EXPECT_EQ(Device()->liveQueries, rend::MAX_OCCLUSION_QUERIES);
    EXPECT_NE(MeshRenderer::GetOcclusionQuery(5), nullptr);
    MeshRenderer::Shutdown();
    EXPECT_EQ(Device()->liveQueries, 0u);
}

TEST_F(RenderPassesTest, FrameConstantsFollowTheirVariables)
{
    // The variables are set first because SetupFrameConstants is what carries them into the
    // constants read below.
    CVar::Find("g_fogFarDist")->SetFloat(200.0f);
    CVar::Find("g_fogNearDist")->SetFloat(100.0f);
    CVar::Find("g_fogPower")->SetFloat(2.0f);
    CVar::Find("g_lightDir")->SetFloat(90.0f);
    CVar::Find("g_lightDirVert")->SetFloat(90.0f);
    CVar::Find("g_fogColor")->SetText("255 0 51 255");
    MeshRenderer::SetupFrameConstants();
    u32 rows = 0;
    const float* fog = MeshRenderer::GetFrameConstant(rend::FC_FOG_TERM, rows);
    EXPECT_EQ(rows, 1u);
    EXPECT_FLOAT_EQ(fog[0], 2.0f);
    // 1 / (200 - 100) = 0.01. The first term agrees with 200 / (200 - 100) = 2, and the third is
    // the power.
    EXPECT_FLOAT_EQ(fog[1], 0.01f);
    EXPECT_FLOAT_EQ(fog[2], 2.0f);
    const float* light = MeshRenderer::GetFrameConstant(rend::FC_LIGHT_DIR, rows);
    // Compared with a tolerance because the sine and cosine of 90 degrees do not come out as
    // exactly 1 and 0 in floating point.
    EXPECT_NEAR(light[0], 1.0f, 1e-6f);
    EXPECT_NEAR(light[1], 0.0f, 1e-6f);
    EXPECT_NEAR(light[2], 0.0f, 1e-6f);
    const float* color = MeshRenderer::GetFrameConstant(rend::FC_FOG_COLOR, rows);
    EXPECT_FLOAT_EQ(color[0], 1.0f);
    // Colour bytes are scaled to the range 0 to 1: 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(color[2], 0.2f);
    const float* screen = MeshRenderer::GetFrameConstant(rend::FC_SCREEN_SIZE, rows);
    // Scales pixels to a range two units wide: 800 * 2 / 800 = 2. The height has a minus sign
    // because y runs the other way.
    EXPECT_FLOAT_EQ(screen[0], 2.0f / 800.0f);
    EXPECT_FLOAT_EQ(screen[1], -2.0f / 600.0f);
    MeshRenderer::GetFrameConstant(rend::FC_VIEW_MATRIX_INV, rows);
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(MeshRenderer::GetFrameConstant(11, rows), nullptr);

    // Equal fog distances give zero terms, never infinities.
    CVar::Find("g_fogNearDist")->SetFloat(200.0f);
    MeshRenderer::SetupFrameConstants();
    fog = MeshRenderer::GetFrameConstant(rend::FC_FOG_TERM, rows);
    EXPECT_TRUE(std::isfinite(fog[0]) && std::isfinite(fog[1]));
    // The variables outlive this test, so each goes back to its default. Text works for the
    // numbers and the colour alike.
    for (const char* name : {"g_fogFarDist", "g_fogNearDist", "g_fogPower", "g_lightDir", "g_lightDirVert",
                             "g_fogColor"})
        CVar::Find(name)->SetText(CVar::Find(name)->GetDefaultText());
}

// Runs the frame from another working folder, to show that the dump's place does not depend on it,
// then compares the whole file byte for byte.
TEST_F(RenderPassesTest, QueueDumpIsWrittenBelowTheDumpsFolderInItsLayout)
{
    FakeTechnique opaque;
    opaque.name = "main";
    opaque.shaderKey = 0x11;
    FakeTechnique transparent;
    transparent.name = "glass";
    transparent.pass = rend::PASS_TRANSPARENCY;
    FakeInstance a, b;
    a.techniques = {&opaque};
    a.materialKey = 0x0000000500000007ull;
    b.techniques = {&transparent};
    const std::filesystem::path old = std::filesystem::current_path();
    const std::string work = m_dir.Path() + "/work";
    std::filesystem::create_directories(work);
    std::filesystem::current_path(work);
    LogCapture log;
    // Only asks for the dump. DrawPasses writes it, which is why items queued after this line are
    // in it.
    MeshRenderer::RequestQueueDump("queue.txt");
    Queue(a, 1, 2.5f);
    MeshRenderer::SetSubpass(2);
    Queue(b, 2, 12.25f);
    MeshRenderer::SetSubpass(0);
    MeshRenderer::DrawPasses();
    // Set back before the first check, so a failing check cannot leave the process in the test's
    // folder.
    std::filesystem::current_path(old);
    EXPECT_FALSE(std::filesystem::exists(work + "/queue.txt")) << "not in the working folder";
    const std::string text = ReadFile(std::string(GetSystemPaths().userFolder.CStr()) + "/dumps/queue.txt");
    EXPECT_TRUE(log.ContainsAny("Dump complete"));

    std::string header = "-==-";
    for (int i = 1; i < 15; ++i)
        header += " -==-";
    const std::string equals(145, '=');
    const std::string dashes(145, '-');
    char geometry[16];
    // The geometry's key is formatted at run time, as the test does not choose it. Eight digits
    // and the terminator fit in the 16 bytes.
    std::snprintf(geometry, sizeof geometry, "%08x", g->GetSortKey());
    const std::string blank32(32, ' ');
    // The build line is compared as plain text, so a change of that text has to be made here too.
    std::string expected = header + "\n-==\n-== Log category  : Render queue dumping\n" +
                           "-== Build         :  release build v1.01 (Dec 14 2026 12:00:00)\n-==\n" + header +
                           "\n\n" + equals +
                           "\n       Sort key (G|T|Ml|Mh)         Dist    Geometry name                    Material name"
                           "               Technique name\n" +
                           equals + "\n";
    // The key reads geometry, technique, material: 0x11 becomes 00000011. Distance 2.5 is padded
    // to 02.50, and names are padded to 32 characters, so "main" is followed by 28 spaces and
    // "pattern" by 25.
    expected += "Pass - opacity; subpass - 0 \n" + dashes + "\n" + geometry + "-00000011-0000000500000007 02.50 " +
                blank32 + " pattern" + std::string(25, ' ') + " main" + std::string(28, ' ') + "\n" + dashes +
                "\nRender objects in pass: 1\n" + equals + "\n\n";
    expected += "Pass - transparency; subpass - 2 \n" + dashes + "\n" + geometry + "-00000000-0000000000000000 12.25 " +
                blank32 + " pattern" + std::string(25, ' ') + " glass" + std::string(27, ' ') + "\n" + dashes +
                "\nRender objects in pass: 1\n" + equals + "\n\n";
    expected += "\n" + equals + "\nTotal render objects: 2\n" + equals + "\n";
    EXPECT_EQ(text, expected);
    // The queue was drawn after its dump.
    EXPECT_EQ(DrawOrder(), (std::vector<int>{1, 2}));

    // A name that leaves the user folder is refused when it is asked for.
    log.Clear();
    MeshRenderer::RequestQueueDump("../outside.txt");
    MeshRenderer::DrawPasses();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "refused"));
    EXPECT_FALSE(log.ContainsAny("Dump complete"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(GetSystemPaths().userFolder.CStr()).parent_path() /
                                         "outside.txt"));
}

// A link or a pipe a download planted at the dump's name or at its temporary name: the dump
// replaces it whole, the linked file keeps its bytes, the frame never waits on the pipe.
TEST_F(RenderPassesTest, QueueDumpReplacesPlantedLinksAndPipes)
{
    FakeTechnique opaque;
    FakeInstance a;
    a.techniques = {&opaque};
    const std::string user = GetSystemPaths().userFolder.CStr();
    const std::string outside = user + "/outside.txt";
    const std::string path = user + "/dumps/queue.txt";
    // Made beforehand, because the planting needs the folder before the first dump is written.
    std::filesystem::create_directories(user + "/dumps");
    for (const PlantedCase& planted : PLANTED_CASES) {
        // Written anew for each case, so the later comparison does not depend on what the case
        // before left.
        WriteFile(outside, "the player's other file");
        ASSERT_TRUE(Plant(planted, path, outside)) << planted.what;
        // A capture per round: "Dump complete" must come from this round's dump.
        LogCapture log;
        MeshRenderer::RequestQueueDump("queue.txt");
        Queue(a, 1, 2.5f);
        MeshRenderer::DrawPasses();
        EXPECT_TRUE(log.ContainsAny("Dump complete")) << planted.what;
        EXPECT_EQ(ReadFile(outside), "the player's other file") << planted.what;
        EXPECT_TRUE(ReplacedWhole(path)) << planted.what;
        // The total is 1 in each round because DrawPasses empties the queue. It also shows that
        // the file holds a finished dump and not just a replaced name.
        EXPECT_NE(ReadFile(path).find("Total render objects: 1"), std::string::npos) << planted.what;
    }
}

} // namespace zel::test
