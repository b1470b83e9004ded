// The mesh renderer's command lists on the null device: growth and its failure, the
// executor's handling of states, parameters, textures and bad records, and one whole
// frame with the stand-in technique.
#include <cstring>

#include "kernel/JobSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/MeshTestUtil.h"
#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"

namespace zel::test {

using rend::MeshRenderer;
using rend::RenderCommand;

namespace {

class MeshRendererTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        ASSERT_TRUE(StartNull());
        ASSERT_TRUE(MeshRenderer::IsInitialized());
        fake.Install();
    }
    void TearDown() override
    {
        MeshRenderer::FailGrowthsForTest(0);
        fake.Uninstall();
        NullDeviceTest::TearDown();
    }
    static void Record(u32 type, u32 w0 = 0, u32 w1 = 0, u32 w2 = 0, u32 w3 = 0)
    {
        RenderCommand* c = MeshRenderer::AddCommand();
        c->type = type;
        c->w[0].u = w0;
        c->w[1].u = w1;
        c->w[2].u = w2;
        c->w[3].u = w3;
    }
    static void RecordPtr(u32 type, const void* w0, const void* w1 = nullptr, u32 w2 = 0, u32 w3 = 0)
    {
        RenderCommand* c = MeshRenderer::AddCommand();
        c->type = type;
        c->w[0].p = w0;
        c->w[1].p = w1;
        c->w[2].u = w2;
        c->w[3].u = w3;
    }
    static void Run()
    {
        MeshRenderer::SwapCommandLists();
        MeshRenderer::ExecuteCommands();
    }
    // A geometry of 3 points, written.
    rend::Geometry* Points()
    {
        rend::Geometry* g = rend::Geometry::Create(3, 0, rend::PRIM_POINTS, rend::VertexFormat::FromName("XC"));
        g->AddRef();
        rend::VertexWriter* w = g->Lock(3, 0, 0, 0, 0);
        for (int i = 0; i < 3; ++i)
            w->WriteElement(rend::SLOT_POSITION, 0, 0, 0);
        g->Unlock();
        return g;
    }
    FakeMaterials fake;
};

} // namespace

TEST_F(MeshRendererTest, ListsGrowByHalfKeepingTheirContent)
{
    for (u32 i = 0; i < 512; ++i)
        Record(rend::CMD_NOTHING, i);
    EXPECT_EQ(MeshRenderer::GetCommandCapacity(), 512u);
    Record(rend::CMD_NOTHING, 512);
    EXPECT_EQ(MeshRenderer::GetCommandCapacity(), 768u);
    ASSERT_EQ(MeshRenderer::GetCommandCount(), 513u);
    for (u32 i = 0; i < 513; ++i)
        ASSERT_EQ(MeshRenderer::GetCommands()[i].w[0].u, i);

    const u32 first = MeshRenderer::AllocParams(400);
    MeshRenderer::GetParams(first + 399)[3] = 42.0f;
    EXPECT_EQ(MeshRenderer::AllocParams(700), 400u);
    EXPECT_EQ(MeshRenderer::GetParamCapacity(), 1536u);
    EXPECT_EQ(MeshRenderer::GetParams(399)[3], 42.0f);
    EXPECT_EQ(MeshRenderer::GetParams(1100), nullptr) << "past the slots in use";
    EXPECT_EQ(MeshRenderer::AllocParams(0), rend::NO_PARAMS);

    // The swap hands the list to the executor and starts an empty one.
    MeshRenderer::SwapCommandLists();
    EXPECT_EQ(MeshRenderer::GetExecutingCommandCount(), 513u);
    EXPECT_EQ(MeshRenderer::GetCommandCount(), 0u);
    EXPECT_EQ(MeshRenderer::GetParamCount(), 0u);
}

TEST_F(MeshRendererTest, AFailedGrowthDropsWithOneLinePerFrame)
{
    for (u32 i = 0; i < 512; ++i)
        Record(rend::CMD_SET_STATE, rend::SK_ALPHA_TEST, 7);
    LogCapture log;
    MeshRenderer::FailGrowthsForTest(3);
    Record(rend::CMD_SET_STATE, rend::SK_ALPHA_TEST, 9); // dropped: never runs
    Record(rend::CMD_SET_STATE, rend::SK_ALPHA_TEST, 9);
    EXPECT_EQ(MeshRenderer::AllocParams(2000), rend::NO_PARAMS);
    EXPECT_EQ(MeshRenderer::GetCommandCount(), 512u);
    u32 errors = CountLines(log, LOG_ERROR);
    EXPECT_EQ(errors, 1u);
    Run();
    EXPECT_EQ(rend::GetStateKindValue(rend::SK_ALPHA_TEST), 0u) << "restored after the list";
    // The next frame logs again, and grows once the heap has room.
    MeshRenderer::FailGrowthsForTest(1);
    for (u32 i = 0; i < 513; ++i)
        Record(rend::CMD_NOTHING);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "AddCommand"));
    Record(rend::CMD_NOTHING);
    EXPECT_EQ(MeshRenderer::GetCommandCount(), 513u);
}

TEST_F(MeshRendererTest, EveryStateKindComesBackAfterTheList)
{
    rend::PushStateKind(rend::SK_CULL, 1);
    u32 values[rend::STATE_KIND_COUNT];
    u32 depths[rend::STATE_KIND_COUNT];
    for (u32 k = 0; k < rend::STATE_KIND_COUNT; ++k) {
        values[k] = rend::GetStateKindValue(k);
        depths[k] = rend::GetStateKindDepth(k);
    }
    FakeTechnique t;
    t.mask = 1u << rend::SK_BLEND | 1u << rend::SK_DEPTH;
    t.values[rend::SK_BLEND] = 5;
    t.values[rend::SK_DEPTH] = 2;
    FakeInstance inst;
    inst.techniques = {&t};
    rend::Geometry* g = Points();

    Record(rend::CMD_SET_STATE, rend::SK_BLEND, 3);
    RecordPtr(rend::CMD_DRAW, g, FakeMaterials::Inst(inst));
    for (u32 k = 0; k < rend::STATE_KIND_COUNT; ++k)
        Record(rend::CMD_PUSH_STATE, k, 1); // left unpopped
    Record(rend::CMD_POP_STATE, rend::SK_CULL);
    Record(rend::CMD_POP_STATE, rend::SK_CULL); // one pop more than the list pushed
    Run();
    for (u32 k = 0; k < rend::STATE_KIND_COUNT; ++k) {
        EXPECT_EQ(rend::GetStateKindValue(k), values[k]) << "kind " << k;
        EXPECT_EQ(rend::GetStateKindDepth(k), depths[k]) << "kind " << k;
    }
    EXPECT_EQ(Device()->drawCount, 1u);
    rend::PopStateKind(rend::SK_CULL);
    g->Release();
}

TEST_F(MeshRendererTest, APushAfterATechniqueRestoresTheCommandsValue)
{
    FakeTechnique t;
    t.mask = 1u << rend::SK_BLEND;
    t.values[rend::SK_BLEND] = 5;
    FakeInstance inst;
    inst.techniques = {&t};
    rend::Geometry* g = Points();
    Record(rend::CMD_SET_STATE, rend::SK_BLEND, 3);
    RecordPtr(rend::CMD_DRAW, g, FakeMaterials::Inst(inst));
    // The technique changed kind 0: the push first restores the value the commands set,
    // so the pop comes back to 3, not to the technique's 5.
    Record(rend::CMD_PUSH_STATE, rend::SK_BLEND, 7);
    Record(rend::CMD_POP_STATE, rend::SK_BLEND);
    // A debug primitive sees the state at this point of the list.
    static u32 seen = 0;
    rend::MeshRendererHooks hooks;
    hooks.debugPrimitive = [](const RenderCommand&) { seen = rend::GetStateKindValue(rend::SK_BLEND); };
    rend::SetMeshRendererHooks(hooks);
    Record(rend::CMD_DEBUG_PRIMITIVE);
    Run();
    rend::SetMeshRendererHooks(rend::MeshRendererHooks{});
    EXPECT_EQ(seen, 3u);
    g->Release();
}

TEST_F(MeshRendererTest, ParametersTexturesAndBadRecords)
{
    FakeInstance inst;
    rend::MaterialInst* mi = FakeMaterials::Inst(inst);
    auto* texture = reinterpret_cast<rend::Texture*>(&inst); // only counted
    MeshRenderer::AddSetTextureCommand(mi, 32, texture);
    MeshRenderer::AddSetTextureCommand(mi, 32, nullptr); // never recorded
    EXPECT_EQ(fake.textureRefs, 1);
    MeshRenderer::AddSetPinCommand(mi, 3, 0x1FF);
    MeshRenderer::AddSetFloat4Command(mi, 24, 1, 2, 3, 4);
    const float rows[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    MeshRenderer::AddSetUserParamArrayCommand(mi, rows, 2);
    RecordPtr(rend::CMD_COPY_BACK_BUFFER, texture);
    fake.textureRefs += 1; // the caller's reference for the copy
    LogCapture log;
    Record(99);                                       // unknown type
    RecordPtr(rend::CMD_SET_PIN, mi, nullptr, 1);     // w1 0 is a good pin field...
    RenderCommand* bad = MeshRenderer::AddCommand(); // ...this one is not
    bad->type = rend::CMD_SET_PIN;
    bad->w[0].p = mi;
    bad->w[1].u = 15;
    Record(rend::CMD_SET_FLOAT4, 0, 24, 5000);        // a slot past the list
    Record(rend::CMD_PUSH_STATE, 30, 1);              // no such kind
    Record(rend::CMD_SET_STATE, rend::SK_ALPHA_TEST, 9);
    Run();
    EXPECT_EQ(inst.textures, 1);
    EXPECT_EQ(fake.textureRefs, 0) << "every recorded reference released";
    EXPECT_EQ(inst.pins[3], 0xFFu);
    EXPECT_EQ(inst.pins[0], 1u);
    EXPECT_EQ(inst.float4[3], 4.0f);
    ASSERT_EQ(inst.rows.size(), 8u);
    EXPECT_EQ(inst.rows[5], 6.0f);
    u32 errors = CountLines(log, LOG_ERROR);
    EXPECT_EQ(errors, 1u) << "one line for the frame's dropped records";
    EXPECT_EQ(fake.log.back(), "copy back buffer");

    // A reference recorded and never executed goes with the renderer.
    MeshRenderer::AddSetTextureCommand(mi, 32, texture);
    EXPECT_EQ(fake.textureRefs, 1);
    MeshRenderer::Shutdown();
    EXPECT_EQ(fake.textureRefs, 0);
}

TEST_F(MeshRendererTest, ADrawAtOnceInsideTheListMakesTheNextDrawSetItsTechniqueAgain)
{
    FakeTechnique t;
    t.mask = 1u << rend::SK_BLEND;
    t.values[rend::SK_BLEND] = 5;
    FakeInstance inst;
    inst.techniques = {&t};
    rend::Geometry* g = Points();
    static rend::Geometry* s_geometry = nullptr;
    static rend::MaterialInst* s_inst = nullptr;
    s_geometry = g;
    s_inst = FakeMaterials::Inst(inst);
    static u32 s_blendAfter = 0;
    rend::MeshRendererHooks hooks;
    // A debug primitive draws the same technique at once and puts its states back.
    hooks.debugPrimitive = [](const RenderCommand&) {
        MeshRenderer::DrawCommandItem(s_geometry, s_inst, 0, 0, rend::PRIM_OWN);
        s_blendAfter = rend::GetStateKindValue(rend::SK_BLEND);
    };
    rend::SetMeshRendererHooks(hooks);
    RecordPtr(rend::CMD_DRAW, g, FakeMaterials::Inst(inst));
    Record(rend::CMD_DEBUG_PRIMITIVE);
    RecordPtr(rend::CMD_DRAW, g, FakeMaterials::Inst(inst));
    fake.log.clear();
    Run();
    rend::SetMeshRendererHooks(rend::MeshRendererHooks{});
    u32 shaderSets = 0;
    for (const std::string& line : fake.log)
        shaderSets += line == "shaders t";
    // The list's first draw, the draw at once, and the list's second draw.
    EXPECT_EQ(shaderSets, 3u);
    EXPECT_EQ(s_blendAfter, 5u); // the value the list's technique had set before
    g->Release();
}

TEST_F(MeshRendererTest, OneFrameWithTheStandInTechnique)
{
    fake.Uninstall(); // no material system: the stand-in draws
    rend::Geometry* g = Points();
    int anything = 0;
    auto* inst = reinterpret_cast<rend::MaterialInst*>(&anything);
    MeshRenderer::QueueMesh(inst, g, 0, 0, 1.0f);
    EXPECT_EQ(MeshRenderer::GetQueuedItemCount(), 1u);
    Record(rend::CMD_CLEAR, gfx::CLEAR_TARGET, 0xFF112233);
    null->calls.clear();
    MeshRenderer::SubmitFrame();
    if (Kernel::Instance() && Kernel::Instance()->GetJobSystem())
        Kernel::Instance()->GetJobSystem()->WaitAll();
    const std::vector<std::string>& calls = null->calls;
    auto at = [&](const std::string& prefix) {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].rfind(prefix, 0) == 0)
                return static_cast<int>(i);
        return -1;
    };
    ASSERT_GE(at("BeginScene()"), 0);
    EXPECT_LT(at("BeginScene()"), at("Clear(7, 0x00000000"));
    EXPECT_LT(at("Clear(7"), at("BeginEvent(0xFF00FF, Models drawing)"));
    EXPECT_LT(at("BeginEvent(0x000000, Opacity pass)"), at("DrawPrimitive(1, 0, 3)"));
    EXPECT_LT(at("DrawPrimitive(1, 0, 3)"), at("Clear(1, 0xFF112233"));
    EXPECT_LT(at("Clear(1, 0xFF112233"), at("EndScene()"));
    EXPECT_LT(at("EndScene()"), at("Present()"));
    EXPECT_EQ(null->CountCalls("BeginEvent("), null->CountCalls("EndEvent("));
    EXPECT_EQ(null->CountCalls("BeginEvent("), 1u + rend::RENDER_PASS_COUNT);
    EXPECT_EQ(Device()->drawCount, 1u);
    EXPECT_EQ(MeshRenderer::GetQueuedItemCount(), 0u);
    g->Release();
}

// A frame submitted as the game ends is not drawn: its job finds the drop asked for and
// releases the references it recorded; the drop is used up, so a later frame draws.
TEST_F(MeshRendererTest, AFrameDroppedAtTheEndIsNotDrawnAndReleasesItsReferences)
{
    FakeInstance inst;
    rend::MaterialInst* mi = FakeMaterials::Inst(inst);
    auto* texture = reinterpret_cast<rend::Texture*>(&inst); // only counted
    MeshRenderer::AddSetTextureCommand(mi, 32, texture);
    Record(rend::CMD_CLEAR, gfx::CLEAR_TARGET, 0xFF112233);
    EXPECT_EQ(fake.textureRefs, 1);
    null->calls.clear();
    auto submitAndWait = [] {
        MeshRenderer::SubmitFrame();
        if (Kernel::Instance() && Kernel::Instance()->GetJobSystem())
            Kernel::Instance()->GetJobSystem()->WaitAll();
    };
    MeshRenderer::DropPendingFrame();
    submitAndWait();
    EXPECT_EQ(null->CountCalls("BeginScene("), 0u);
    EXPECT_EQ(null->CountCalls("Present("), 0u);
    EXPECT_EQ(inst.textures, 0) << "the texture was never set";
    EXPECT_EQ(fake.textureRefs, 0) << "the recorded reference is released";

    submitAndWait();
    EXPECT_EQ(null->CountCalls("Present("), 1u) << "the next frame draws";
}

// What a frame that was not drawn leaves: the query an item took answered (with samples),
// no item queued nor command executing, the draw thread's mark handed back.
static void ExpectFrameLetGo(int query, u32 expectedSamples)
{
    u32 samples = expectedSamples + 1;
    bool ready = false;
    MeshRenderer::GetOcclusionQuery(query)->GetResult(samples, ready);
    EXPECT_TRUE(ready);
    EXPECT_EQ(samples, expectedSamples);
    EXPECT_EQ(MeshRenderer::GetQueuedItemCount(), 0u);
    EXPECT_EQ(MeshRenderer::GetExecutingCommandCount(), 0u);
    EXPECT_EQ(MeshRenderer::GetDrawThreadId(), std::thread::id()) << "the mark is handed back";
}

// On a device whose frames nobody sees (the game's headless null device) the frame is
// let go where it is submitted: no pass, draw or command runs, yet the scene is begun,
// cleared and presented, the recorded references are released, the query an item took
// has its answer as if drawn and the queue is empty for the next frame. Once the device
// draws, the next frame draws only its own item.
TEST_F(MeshRendererTest, AFrameOnADeviceThatDrawsNoneIsPresentedUndrawn)
{
    null->drawFrames = false;
    FakeTechnique t;
    FakeInstance inst;
    inst.techniques = {&t};
    rend::MaterialInst* mi = FakeMaterials::Inst(inst);
    rend::Geometry* g = Points();
    auto* texture = reinterpret_cast<rend::Texture*>(&inst); // only counted
    const int q = MeshRenderer::AllocOcclusionQuery();
    ASSERT_GE(q, 0);
    Device()->scriptedQueryResults = {77};
    MeshRenderer::QueueMesh(mi, g, 0, 0, 1.0f); // takes the query
    MeshRenderer::QueueMesh(mi, g, 0, 0, 2.0f);
    EXPECT_EQ(MeshRenderer::GetQueuedItemCount(), 0u) << "no item is kept, only the query it took";
    MeshRenderer::AddSetTextureCommand(mi, 32, texture);
    Record(rend::CMD_CLEAR, gfx::CLEAR_TARGET, 0xFF112233);
    ASSERT_EQ(fake.textureRefs, 1);
    null->calls.clear();
    MeshRenderer::SubmitFrame(); // nothing to wait for: no job was queued
    EXPECT_EQ(Device()->drawCount, 0u);
    EXPECT_EQ(null->CountCalls("DrawPrimitive"), 0u);
    EXPECT_EQ(null->CountCalls("BeginEvent("), 0u) << "no pass ran";
    EXPECT_EQ(null->CountCalls("Clear(1, 0xFF112233"), 0u) << "no command ran";
    EXPECT_EQ(null->CountCalls("BeginScene("), 1u);
    EXPECT_EQ(null->CountCalls("Clear(7, "), 1u);
    EXPECT_EQ(Device()->presentCount, 1u);
    EXPECT_EQ(inst.textures, 0) << "the texture was never set";
    EXPECT_EQ(fake.textureRefs, 0) << "the recorded reference is released";
    EXPECT_EQ(null->CountCalls("QueryBegin()"), 1u) << "one item took the query";
    ExpectFrameLetGo(q, 77u);

    null->drawFrames = true;
    MeshRenderer::QueueMesh(mi, g, 0, 0, 1.0f);
    MeshRenderer::SubmitFrame();
    if (Kernel::Instance() && Kernel::Instance()->GetJobSystem())
        Kernel::Instance()->GetJobSystem()->WaitAll();
    EXPECT_EQ(Device()->drawCount, 1u) << "the undrawn frame's items are gone";
    EXPECT_EQ(Device()->presentCount, 2u);
    MeshRenderer::FreeOcclusionQuery(q);
    g->Release();
}

// A frame skipped on a device that draws (frames drawn on request) is let go where it is
// recorded: the window keeps the last frame presented (no scene, clear or present), the
// counts stay the last drawn frame's, the recorded references are released, the query an
// item took is answered and the queue is empty, so the next drawn frame draws only its
// own item. What the commands give material instances stays: a later frame draws with it.
TEST_F(MeshRendererTest, ASkippedFrameIsLetGoWithoutTouchingThePicture)
{
    FakeTechnique t;
    FakeInstance inst;
    inst.techniques = {&t};
    rend::MaterialInst* mi = FakeMaterials::Inst(inst);
    rend::Geometry* g = Points();
    auto waitForTheJob = [] {
        if (Kernel::Instance() && Kernel::Instance()->GetJobSystem())
            Kernel::Instance()->GetJobSystem()->WaitAll();
    };
    MeshRenderer::QueueMesh(mi, g, 0, 0, 1.0f);
    MeshRenderer::SubmitFrame();
    waitForTheJob();
    ASSERT_EQ(Device()->presentCount, 1u);
    auto drawnLast = [] {
        const rend::Geometry::FrameStats stats = rend::Geometry::GetLastFrameStats();
        return stats.draws + stats.indexedDraws;
    };
    const u32 drawnBefore = drawnLast();
    ASSERT_GT(drawnBefore, 0u);

    auto* texture = reinterpret_cast<rend::Texture*>(&inst); // only counted
    const int q = MeshRenderer::AllocOcclusionQuery();
    ASSERT_GE(q, 0);
    Device()->scriptedQueryResults = {0};
    MeshRenderer::QueueMesh(mi, g, 0, 0, 1.0f); // takes the query
    MeshRenderer::QueueMesh(mi, g, 0, 0, 2.0f);
    MeshRenderer::AddSetTextureCommand(mi, 32, texture);
    MeshRenderer::AddSetPinCommand(mi, 3, 7);
    MeshRenderer::AddSetFloat4Command(mi, 40, 1.0f, 2.0f, 3.0f, 4.0f);
    Record(rend::CMD_CLEAR, gfx::CLEAR_TARGET, 0xFF112233);
    ASSERT_EQ(fake.textureRefs, 1);
    null->calls.clear();
    MeshRenderer::SkipFrame();
    EXPECT_EQ(inst.textures, 1) << "the instance has the texture the frame gave it";
    EXPECT_EQ(inst.pins[3], 7u);
    EXPECT_EQ(inst.float4[3], 4.0f);
    EXPECT_EQ(null->CountCalls("BeginScene("), 0u);
    EXPECT_EQ(null->CountCalls("Clear("), 0u);
    EXPECT_EQ(null->CountCalls("BeginEvent("), 0u) << "no pass ran";
    EXPECT_EQ(Device()->presentCount, 1u) << "the window keeps the frame drawn before";
    EXPECT_EQ(Device()->drawCount, 1u);
    EXPECT_EQ(drawnLast(), drawnBefore) << "the counts of the last drawn frame";
    EXPECT_EQ(fake.textureRefs, 0) << "the recorded reference is released";
    EXPECT_EQ(null->CountCalls("QueryBegin()"), 1u) << "one item took the query";
    ExpectFrameLetGo(q, 0u);

    MeshRenderer::QueueMesh(mi, g, 0, 0, 1.0f);
    MeshRenderer::SubmitFrame();
    waitForTheJob();
    EXPECT_EQ(Device()->drawCount, 2u) << "the skipped frame's items are gone";
    EXPECT_EQ(Device()->presentCount, 2u);
    MeshRenderer::FreeOcclusionQuery(q);
    g->Release();
}

} // namespace zel::test
