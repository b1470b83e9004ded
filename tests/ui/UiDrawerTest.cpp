// The UI drawer and vertex streams over a recording quad sink: clipping and coordinates,
// scaling to the screen and to a render target, runs per image, masks, the frame's quad
// limit, and the stream's index and size bounds.
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/CVar.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/QuadCommandSink.h"
#include "support/TestUtil.h"
#include "ui/UiDrawer.h"
#include "ui/UiResources.h"
#include "ui/VertexStream.h"
#include "ui/misc/WndFrame.h"
#include "ui/misc/WndLayer.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"
#include "UiTestUtil.h"

namespace zel::test {
namespace {

// Images are plain records: the sink below never looks into them.
struct Image {
    u32 w, h;
};

// Takes the place of the texture loader. Images are held by unique_ptr, so the addresses given out
// as bindings stay valid while the vector grows, and they live as long as the fixture because
// AddRef and Release do nothing.
class ImageSource : public IUiTextureSource {
public:
    void* Load(const char* fileName, bool, bool, bool) override
    {
        const std::string f = fileName;
        // Two sizes exist: 256 by 64 for img/wide and 32 by 32 for any other name. The texture
        // coordinates expected in the tests are worked out from these.
        const u32 w = f == "img/wide" ? 256 : 32, h = f == "img/wide" ? 64 : 32;
        images.push_back(std::make_unique<Image>(Image{w, h}));
        return images.back().get();
    }
    void* CreateDynamic(const char*, u32 w, u32 h) override
    {
        images.push_back(std::make_unique<Image>(Image{w, h}));
        return images.back().get();
    }
    void AddRef(void*) override {}
    void Release(void*) override {}
    void GetSize(void* b, u32& w, u32& h) override
    {
        w = static_cast<Image*>(b)->w;
        h = static_cast<Image*>(b)->h;
    }
    u32 GetMaxSize() override { return 4096; }
    bool Remap(const char* fileName, void* binding) override
    {
        // Kept by file name, so a test can see which remappings got as far as the source.
        remapped[fileName] = binding;
        return true;
    }
    std::vector<std::unique_ptr<Image>> images;
    std::map<std::string, void*> remapped;
};

// Every command in order, as text.
class Recorder : public rend::QuadCommandSink {
public:
    void RecordDraw(rend::MaterialInst*, u32 first, u32 count) override
    {
        // A quad is drawn with six indices, so dividing by 6 turns the numbers into quads: draw
        // 10+1 is one quad starting at the eleventh.
        log.push_back("draw " + std::to_string(first / 6) + "+" + std::to_string(count / 6));
    }
    void RecordSetSheet(rend::MaterialInst*, rend::Texture*) override { log.push_back("sheet"); }
    void RecordPushBlend(u32 v) override { log.push_back("push " + std::to_string(v)); }
    void RecordPopBlend() override { log.push_back("pop"); }
    // Left out of the log on purpose: vertices are checked through the batch itself.
    void UploadQuads(const rend::QuadVertex*, u32) override {}
    void RecordSetTexture(rend::MaterialInst*, u32 param, rend::Texture*) override
    {
        log.push_back("tex " + std::to_string(param));
    }
    void RecordSetPin(rend::MaterialInst*, u32 pin, u32 v) override
    {
        log.push_back("pin " + std::to_string(pin) + "=" + std::to_string(v));
    }
    void RecordSetUserRows(rend::MaterialInst*, const float* r, u32 n) override
    {
        // Keeps the rows of the latest call only, four floats to a row.
        rows.assign(r, r + n * 4);
        log.push_back("rows " + std::to_string(n));
    }
    void RecordRenderToTextureStart(rend::Texture*) override { log.push_back("rtt"); }
    void RecordRenderToTextureFinish() override { log.push_back("rtt end"); }
    void RecordClear(u32 f, u32) override { log.push_back("clear " + std::to_string(f)); }
    void RecordFrameConstants() override { log.push_back("constants"); }
    std::string Joined() const
    {
        std::string s;
        for (const std::string& l : log)
            s += (s.empty() ? "" : "; ") + l;
        return s;
    }
    std::vector<std::string> log;
    std::vector<float> rows;
};

void SetScreen(int w, int h) { SetUiScreen(w, h); }

// Puts a real UiResources, QuadBatch and UiDrawer between a fake image source and a recording
// sink. The member order matters: res takes the address of images, and drawer the addresses of res
// and batch, so each is built after what it points to and destroyed before it.
class UiDrawerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetScreen(1024, 768);
        res.Init();
        batch.Init(&sink);
        const UiRect none;
        wide = res.LoadTexture("wide", "img/wide", none, false, false, false);
        // A cut of the same file as wide: 128 of its 256 columns, so a horizontal coordinate on
        // left is halved on the image.
        left = res.LoadTexture("left", "img/wide", UiRect{0, 0, 128, 64}, false, false, false);
        // The first flag makes this image wrap, which the repeat tests rely on.
        square = res.LoadTexture("square", "img/square", none, true, false, false);
        // The dynamic texture has to be loaded before drawer.Init, because the drawer takes its
        // handle there for the UI render pass.
        WriteUiDataFile("d/dyn.txt", "DynTexture { name \"UiPass\" size \"512 128\" }");
        UiLoadInfo info{"d/dyn.txt", "G"};
        res.LoadResources(info, UIRES_DYN_TEXTURE);
        drawer.Init(nullptr);
    }
    void TearDown() override
    {
        // Reverse order of SetUp. Some tests have already shut the drawer down by now, so Shutdown
        // has to bear a second call.
        drawer.Shutdown();
        batch.Shutdown();
    }
    // Quad n starts at vertex 4 * n. Its corners run left top, right top, right bottom, left
    // bottom, so corners 0 and 2 give the whole rectangle.
    const rend::QuadVertex& V(u32 i) const { return batch.GetVertices()[i]; }

    ImageSource images;
    UiResources res{&images};
    Recorder sink;
    rend::QuadBatch batch;
    UiDrawer drawer{&res, &batch};
    i32 wide = -1, left = -1, square = -1;
};

TEST_F(UiDrawerTest, ClippingMovesTheCoordinatesWithTheEdges)
{
    // The rectangle covers x 0 to 100 and the clip starts at 50, so the left edge moves to 50 and
    // its coordinate to 50 / 100 = 0.5. The right edge is untouched and keeps 1.
    drawer.DrawImagedRect(UiRect{0, 0, 100, 50}, UiRect{50, 0, 100, 100}, wide, 0xFFFFFFFF, 0, 0, 1, 1);
    ASSERT_EQ(batch.GetVertexCount(), 4u);
    EXPECT_EQ(V(0).x, 50.0f);
    EXPECT_EQ(V(2).x, 100.0f);
    EXPECT_EQ(V(2).y, 50.0f);
    EXPECT_FLOAT_EQ(V(0).tu, 0.5f);
    EXPECT_FLOAT_EQ(V(2).tu, 1.0f);
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(V(i).z, static_cast<float>(i)) << "the corner number";

    // A cut maps the coordinates into its part of the image.
    drawer.DrawImagedRect(UiRect{0, 0, 10, 10}, UiRect{0, 0, 1024, 768}, left, 0xFFFFFFFF, 0.5f, 0, 1, 1);
    // The cut spans half of the image, so 0.5 becomes 0.25 and 1 becomes 0.5. Vertices 4 and 5 are
    // the top corners of the second quad.
    EXPECT_FLOAT_EQ(V(4).tu, 0.25f);
    EXPECT_FLOAT_EQ(V(5).tu, 0.5f);

    struct Case {
        UiRect rect, clip, want;
    };
    // Edges that touch still count as meeting, and the result keeps its place with width 0. A real
    // gap gives a rectangle of zeros, position included.
    const Case cases[] = {
        {{0, 0, 10, 10}, {10, 0, 10, 10}, {10, 0, 0, 10}}, // touching: zero width
        {{0, 0, 10, 10}, {11, 0, 10, 10}, {0, 0, 0, 0}},   // one unit apart
        {{5, 5, 10, 10}, {0, 0, 100, 100}, {5, 5, 10, 10}},
    };
    for (const Case& c : cases) {
        const UiRect r = UiDrawer::ClipRect(c.rect, c.clip);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.w, c.want.w);
        EXPECT_EQ(r.h, c.want.h);
    }
    // A zero-sized rectangle keeps its coordinates.
    float u0 = 0.1f, v0 = 0.2f, u1 = 0.3f, v1 = 0.4f;
    // The share that is cut off would be found by dividing by the width, which is 0 here.
    UiDrawer::ClipRectTcs(UiRect{5, 5, 0, 10}, UiRect{0, 0, 100, 100}, u0, v0, u1, v1);
    EXPECT_EQ(u0, 0.1f);
    EXPECT_EQ(u1, 0.3f);
}

TEST_F(UiDrawerTest, ScalesToTheScreenAndNotIntoATexture)
{
    SetScreen(1280, 1024);
    // The screen changed after the drawer was set up, so the scale has to be refreshed before
    // drawing.
    drawer.UpdateScale();
    // All four corners sit at the far end of the 1024 by 768 UI space, where the scale shows
    // fully. The axes scale apart: 1280 / 1024 = 1.25 across and 1024 / 768 = 1.333 down.
    const float xy[8] = {1024, 768, 1024, 768, 1024, 768, 1024, 768};
    const float uv[8] = {};
    drawer.DrawImagedRectGeneral(xy, uv, wide, 0);
    EXPECT_EQ(V(0).x, 1280.0f);
    EXPECT_EQ(V(0).y, 1024.0f);
    EXPECT_FALSE(drawer.RenderToTexStart(wide)) << "a file image is no render target";
    ASSERT_TRUE(drawer.RenderToTexStart(drawer.GetTextureHandleForUiRenderPass()));
    // The same corners again, now into a texture: they must arrive as they are, without the
    // screen's scale.
    drawer.DrawImagedRectGeneral(xy, uv, wide, 0);
    EXPECT_EQ(V(4).x, 1024.0f);
    EXPECT_EQ(V(4).y, 768.0f);
    drawer.RenderToTexFinish();
    // The quad waiting for the screen is drawn before the target changes; otherwise it would end
    // up in the texture. The frame constants are recorded after both switches of target, and the
    // image stays bound across them, so tex 32 appears once.
    EXPECT_EQ(sink.Joined(), "tex 32; draw 0+1; rtt; clear 1; constants; draw 1+1; rtt end; constants");
}

TEST_F(UiDrawerTest, RepeatWrapsOnlyTheWrappedAxis)
{
    drawer.DrawImagedRectRepeat(UiRect{0, 0, 64, 32}, UiRect{0, 0, 1024, 768}, square, 0xFFFFFFFF);
    // The image is 32 by 32, so a rectangle of 64 by 32 repeats it 64 / 32 = 2 times across and
    // once down.
    EXPECT_FLOAT_EQ(V(0).tu, 0.0f);
    EXPECT_FLOAT_EQ(V(2).tu, 2.0f);
    EXPECT_FLOAT_EQ(V(2).tv, 1.0f);
}

TEST_F(UiDrawerTest, CutsOfOneImageMakeOneDrawAndDeadHandlesDrawNothing)
{
    drawer.BeginUiDrawing();
    // Cut and whole image alternate, but both handles lead to the same loaded image, so the batch
    // has no reason to split.
    for (int i = 0; i < 10; ++i)
        drawer.DrawImagedRect(UiRect{0, 0, 8, 8}, UiRect{0, 0, 1024, 768}, i % 2 ? wide : left, 0, 0, 0, 1, 1);
    drawer.DrawImagedRect(UiRect{0, 0, 8, 8}, UiRect{0, 0, 1024, 768}, square, 0, 0, 0, 1, 1);
    // Forces the image out while its handle is still in use by the test; drawing with that handle
    // afterwards must add no quad.
    res.UnloadResource(square, true);
    drawer.DrawImagedRect(UiRect{0, 0, 8, 8}, UiRect{0, 0, 1024, 768}, square, 0, 0, 0, 1, 1);
    drawer.EndUiDrawing();
    // Ten quads share one draw, the square image starts a second one at quad 10, and the dead
    // handle leaves no trace.
    EXPECT_EQ(sink.Joined(), "push 2; tex 32; draw 0+10; tex 32; draw 10+1; pop");
}

TEST_F(UiDrawerTest, MasksNeedEveryHandle)
{
    // The first handle is good and the second is not. One bad handle refuses the whole mask, and
    // nothing is left half set.
    const i32 masks[2] = {left, -5};
    const UiRect rects[2] = {{0, 0, 100, 100}, {0, 0, 100, 100}};
    EXPECT_FALSE(drawer.BeginMask(2, masks, rects, UiRect{0, 0, 50, 50}));
    EXPECT_FALSE(drawer.IsMaskActive());
    const UiRect zero[1] = {{0, 0, 0, 0}};
    EXPECT_FALSE(drawer.BeginMask(1, masks, zero, UiRect{0, 0, 50, 50})) << "a zero mask rectangle";
    EXPECT_FALSE(drawer.IsMaskActive());

    // The visible part is the right half of a mask 100 wide. Its size and its start are each 50 /
    // 100 of the mask, and the cut covers half of the image, so both come to 0.5 * 0.5 = 0.25.
    ASSERT_TRUE(drawer.BeginMask(1, masks, rects, UiRect{50, 0, 50, 50}));
    EXPECT_TRUE(drawer.IsMaskActive());
    ASSERT_EQ(sink.rows.size(), 4u);
    EXPECT_FLOAT_EQ(sink.rows[0], 0.25f); // half the mask over a cut of half the image
    EXPECT_FLOAT_EQ(sink.rows[2], 0.25f);
    drawer.EndMask();
    // A single group of commands shows that the two refused attempts recorded nothing.
    EXPECT_EQ(sink.Joined(), "pin 12=1; tex 33; rows 1; pin 12=0");
}

TEST_F(UiDrawerTest, TheFramesQuadLimitRefusesWithOneWarning)
{
    LogCapture log;
    // Five quads more than fit: the vertex count stops at the maximum, the five are counted as
    // dropped, and the log still gets one line rather than five.
    for (u32 i = 0; i < rend::QUAD_BATCH_MAX_QUADS + 5; ++i)
        drawer.DrawImagedRect(UiRect{0, 0, 8, 8}, UiRect{0, 0, 1024, 768}, wide, 0, 0, 0, 1, 1);
    EXPECT_EQ(batch.GetVertexCount(), rend::QUAD_BATCH_MAX_VERTICES);
    EXPECT_EQ(batch.GetDroppedQuads(), 5u);
    EXPECT_EQ(log.Lines().size(), 1u);

    // A stream takes only the whole quads that fit.
    batch.Upload();
    // The upload started the batch afresh, dropped count included, so the numbers below belong to
    // the stream alone.
    VertexStream stream(&res);
    // Sixteen vertices are four quads. Room is left for two, so two go in and two are dropped.
    ASSERT_TRUE(stream.SetSize(16));
    stream.SetTexture(wide);
    for (u32 i = 0; i < rend::QUAD_BATCH_MAX_QUADS - 2; ++i)
        drawer.DrawImagedRect(UiRect{0, 0, 8, 8}, UiRect{0, 0, 1024, 768}, wide, 0, 0, 0, 1, 1);
    drawer.DrawVertexStream(stream);
    EXPECT_EQ(batch.GetVertexCount(), rend::QUAD_BATCH_MAX_VERTICES);
    EXPECT_EQ(batch.GetDroppedQuads(), 2u);
}

TEST_F(UiDrawerTest, VertexStreamEdits)
{
    VertexStream s(&res);
    ASSERT_TRUE(s.SetSize(6));
    ASSERT_TRUE(s.PushQuad(UiRect{10, 20, 30, 40}, 0xFF00FF00, 0, 0, 1, 1));
    // Six vertices hold one whole quad, so the pushed quad is written from vertex 4 and not from
    // 6, while the size still grows by 4 to 10.
    EXPECT_EQ(s.GetSize(), 10u);
    EXPECT_EQ(s.GetVertex(4)->x, 10.0f);
    EXPECT_EQ(s.GetVertex(6)->x, 40.0f);
    EXPECT_EQ(s.GetVertex(7)->y, 60.0f);
    EXPECT_EQ(s.GetVertex(7)->colour, 0xFF00FF00u);

    // Indices outside the stream change nothing.
    EXPECT_FALSE(s.SetColor(10, 1));
    // Ten vertices hold the whole quads 0 and 1, so 2 is out of range.
    EXPECT_FALSE(s.SwapQuads(0, 2));
    // 8 + 3 = 11 passes the end at 10 and is refused as a whole, so vertices 8 and 9 are not
    // coloured either. An empty range at 8 counts as valid.
    EXPECT_FALSE(s.SetColorOnRange(8, 3, 1));
    EXPECT_TRUE(s.SetColorOnRange(8, 0, 1));
    // Multiplied by 4 in 32 bits this index would wrap round, so it has to be checked against the
    // number of quads first.
    EXPECT_FALSE(s.SetQuadColor(0xFFFFFFFFu, 1));

    LogCapture log;
    // Requests that are too large are refused before anything is changed, and the size of 10
    // survives both.
    EXPECT_FALSE(s.SetSize(VERTEX_STREAM_MAX_VERTICES + 1));
    EXPECT_FALSE(s.SetCapacity(0xFFFFFFFFu));
    EXPECT_EQ(s.GetSize(), 10u);
    // Popping more than there is empties the stream; an unsigned size must not run below 0.
    s.PopVertices(100);
    EXPECT_EQ(s.GetSize(), 0u);

    // The same handle twice keeps its count; the stream's reference goes with it.
    const i32 before = res.GetResourceByHandle(wide)->GetRefCount();
    s.SetTexture(wide);
    // Setting the held handle again must not take a second reference, or the single release
    // through -1 would leave one behind.
    s.SetTexture(wide);
    EXPECT_EQ(res.GetResourceByHandle(wide)->GetRefCount(), before + 1);
    s.SetTexture(-1);
    EXPECT_EQ(res.GetResourceByHandle(wide)->GetRefCount(), before);
}

TEST_F(UiDrawerTest, RotatedCoordinatesTurnAroundThePivotInTextureSpace)
{
    const UiRect rect{0, 0, 100, 100}, clip{0, 0, 1024, 768};
    // Unturned, a visible part takes its share of the coordinates.
    drawer.DrawImagedRectRotatedUV(rect, UiRect{50, 0, 50, 50}, square, 0xFFFFFFFF, 0.0f, 50, 50, 0, 0, 1, 1);
    EXPECT_FLOAT_EQ(V(0).tu, 0.5f);
    // The visible part ends at 100 across and 50 down, which is 1 and 50 / 100 = 0.5 of the
    // rectangle.
    EXPECT_FLOAT_EQ(V(2).tu, 1.0f);
    EXPECT_FLOAT_EQ(V(2).tv, 0.5f);
    EXPECT_EQ(V(0).x, 50.0f) << "the visible rectangle is drawn axis-aligned";
    // A quarter turn around the centre takes the top-left corner's coordinate to (1, 0).
    drawer.DrawImagedRectRotatedUV(rect, rect, square, 0xFFFFFFFF, 3.14159265f / 2, 50, 50, 0, 0, 1, 1);
    // Seen from the centre (0.5, 0.5), the corner (0, 0) lies at (-0.5, -0.5). A quarter turn
    // takes that to (0.5, -0.5), and adding the centre back gives (1, 0).
    EXPECT_NEAR(V(4).tu, 1.0f, 1e-5f);
    EXPECT_NEAR(V(4).tv, 0.0f, 1e-5f);
    EXPECT_NEAR(V(6).tu, 0.0f, 1e-5f);
    EXPECT_NEAR(V(6).tv, 1.0f, 1e-5f);
    // A cut maps first: the left half of the wide image.
    drawer.DrawImagedRectRotatedUV(rect, rect, left, 0xFFFFFFFF, 0.0f, 50, 50, 0, 0, 1, 1);
    EXPECT_FLOAT_EQ(V(9).tu, 0.5f);
    // A zero-sized rectangle divides by nothing.
    drawer.DrawImagedRectRotatedUV(UiRect{0, 0, 0, 0}, UiRect{0, 0, 0, 0}, square, 0, 1.0f, 0, 0, 0, 0, 1, 1);
    // Even an empty rectangle adds its quad, so vertices 12 to 14 belong to the fourth call. Its
    // coordinates must stay finite though width and height are 0.
    EXPECT_TRUE(std::isfinite(V(12).tu) && std::isfinite(V(14).tv));
    (void)clip;
}

// Scripts draw through the registered drawer; streams live until released or until the
// drawer shuts down, and a released stream's script value is dead.
TEST_F(UiDrawerTest, ScriptsDrawAndOwnStreamsThroughTheDrawer)
{
    ASSERT_TRUE(GlobalObjectRegistry::Register("TestDrawer", static_cast<zelUnk*>(&drawer)));
    // Handles are plain numbers, so they can be written straight into the script text.
    const std::string setup = "D = SystemGetGlobalObject('TestDrawer')\nTEX = " + std::to_string(wide) +
                              "\nPASS = D:GetTextureHandleForUiRenderPass()";
    ASSERT_TRUE(RunUiLua(setup));
    EXPECT_EQ(UiEval("D:ClipRect(0, 0, 100, 50, 50, 0, 100, 100).x"), "50");
    EXPECT_EQ(UiEval("D:ClipRectTcs(0, 0, 100, 50, 50, 0, 100, 100, 0, 0, 1, 1).x"), "0.5");
    ASSERT_TRUE(RunUiLua("D:BeginUiDrawing()\n"
                         "D:DrawImagedRect(0, 0, 100, 50, 50, 0, 100, 100, TEX, 0xFFFFFFFF, 0, 0, 1, 1)\n"
                         "S = D:CreateVertexStream()\n"
                         "S:SetTexture(TEX)\n"
                         "S:PushQuad(Quat(1, 2, 3, 4), 0xFF00FF00, 0, 0, 1, 1)\n"
                         "S:SetVertex(1, Vec3(9, 8, 7), 5, 0.5, 0.25)\n"
                         "D:DrawVertexStream(S)\n"
                         "D:EndUiDrawing()"));
    // The clipped rectangle is vertices 0 to 3 and the stream's quad 4 to 7. Stream vertex 1,
    // overwritten through SetVertex, is therefore V(5), while V(6) still has the colour from
    // PushQuad.
    ASSERT_EQ(batch.GetVertexCount(), 8u);
    EXPECT_EQ(V(0).x, 50.0f);
    EXPECT_FLOAT_EQ(V(0).tu, 0.5f);
    EXPECT_EQ(V(5).x, 9.0f) << "stream vertices go in as stored";
    EXPECT_EQ(V(5).z, 7.0f);
    EXPECT_EQ(V(6).colour, 0xFF00FF00u);
    // Rectangle and stream use the same image and so share one draw.
    EXPECT_EQ(sink.Joined(), "push 2; tex 32; draw 0+2; pop");
    EXPECT_EQ(UiEval("S:GetPos(1).y"), "8");
    EXPECT_EQ(UiEval("S:GetU(1)"), "0.5");
    EXPECT_EQ(UiEval("S:GetColor(99)"), "0");

    // The stream holds a reference on its texture until it is released.
    const i32 held = res.GetResourceByHandle(wide)->GetRefCount();
    ASSERT_TRUE(RunUiLua("D:ReleaseVertexStream(S)"));
    EXPECT_EQ(res.GetResourceByHandle(wide)->GetRefCount(), held - 1);
    EXPECT_EQ(drawer.GetVertexStreamCount(), 0u);
    EXPECT_NE(UiEval("S:GetSize()").find("<error"), std::string::npos) << "a released stream is dead";

    // A script that never releases its streams cannot grow them without bound.
    LogCapture log;
    // 1100 is above the limit, so the last calls are refused and leave nil in LAST, while the
    // streams made before stay alive and counted.
    EXPECT_EQ(UiEval("(function() for i = 1, 1100 do LAST = D:CreateVertexStream() end return LAST end)()"), "nil");
    EXPECT_EQ(drawer.GetVertexStreamCount(), UI_MAX_VERTEX_STREAMS);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "UiDrawer::CreateVertexStream"));

    // Remapping takes dynamic textures only.
    ASSERT_TRUE(RunUiLua("D:RemapTexture('textures/screen', TEX)\nD:RemapTexture('textures/screen2', PASS)"));
    // TEX is a file image and is turned away before the image source hears of it; PASS is the
    // dynamic texture and gets through.
    EXPECT_EQ(images.remapped.count("textures/screen"), 0u);
    EXPECT_EQ(images.remapped.count("textures/screen2"), 1u);

    drawer.Shutdown();
    EXPECT_EQ(drawer.GetVertexStreamCount(), 0u);
    // The registry keeps a pointer to the fixture's drawer, so the entry has to go before the
    // fixture does.
    GlobalObjectRegistry::Erase(GlobalObjectRegistry::Find("TestDrawer"));
    RunUiLua("D = nil; S = nil; LAST = nil");
}

TEST_F(UiDrawerTest, RenderResourcesAreReleasedAndMadeAgainAroundAReload)
{
    const i32 pass = drawer.GetTextureHandleForUiRenderPass();
    ASSERT_NE(pass, -1);
    const i32 held = res.GetResourceByHandle(pass)->GetRefCount();
    drawer.ReleaseRenderResources();
    EXPECT_EQ(drawer.GetTextureHandleForUiRenderPass(), -1);
    // The resource itself stays loaded and only the drawer's reference goes, which is why making
    // the resources again finds the same handle.
    EXPECT_EQ(res.GetResourceByHandle(pass)->GetRefCount(), held - 1);
    drawer.CreateRenderResources();
    EXPECT_EQ(drawer.GetTextureHandleForUiRenderPass(), pass);
    EXPECT_EQ(res.GetResourceByHandle(pass)->GetRefCount(), held);
}

TEST_F(UiDrawerTest, LayersAnswerScriptsThroughTheirKind)
{
    TextureLayer tex(&res);
    TextLayer text(&res);
    ASSERT_TRUE(GlobalObjectRegistry::Register("TestTex", static_cast<zelUnk*>(&tex)));
    ASSERT_TRUE(GlobalObjectRegistry::Register("TestText", static_cast<zelUnk*>(&text)));
    ASSERT_TRUE(RunUiLua("TL = SystemGetGlobalObject('TestTex'); XL = SystemGetGlobalObject('TestText')\n"
                         "TL:SetRect(1, 2, 3, 4); TL:SetLeft(10); TL:SetTexture('wide')\n"
                         "TL:SetLayerStyle(0x10); TL:AddLayerStyle(0x4); TL:RemoveLayerStyle(0x10)\n"
                         "TL:SetTextureCoordinates(0.1, 0.2, 0.3, 0.4); TL:SetV1(0.9)\n"
                         "XL:SetText('hi'); XL:SetCharSpacing(3)"));
    struct Case {
        const char* expression;
        const char* result;
    };
    // HasLayerStyle answers true when one of the given bits is set: the style is 4 and the
    // question is 4 + 8. Calling GetText on nil returns no values at all, while a layer of the
    // wrong kind, checked below, raises an error. The floor with 0.5 rounds, because 0.9 is not
    // exact as a float.
    const Case cases[] = {
        {"TL:GetLeft()", "10"},
        {"TL:GetWidth()", "3"},
        {"TL:GetLayerStyle()", "4"},
        {"TL:HasLayerStyle(0x4 + 0x8)", "true"},
        {"TL:GetLayerType()", "0"},
        {"TL:GetTextureName()", "wide"},
        {"math.floor(TL:GetV1() * 10 + 0.5)", "9"},
        {"XL:GetText()", "hi"},
        {"XL:GetCharSpacing()", "3"},
        {"XL:GetWordSpacing()", "-666"},
        {"XL:GetLayerType()", "2"},
        {"TL.SetText == nil and XL.SetTexture == nil", "true"},
        {"select('#', XL.GetText(nil))", "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UiEval(c.expression), c.result) << c.expression;
    EXPECT_EQ(tex.GetTexture(), wide) << "the name's handle";
    EXPECT_NE(UiEval("XL.GetText(TL)").find("<error"), std::string::npos) << "a texture layer is no text layer";
    // Both layers are locals of this test, so their entries must leave the registry before they go
    // out of scope.
    GlobalObjectRegistry::Erase(GlobalObjectRegistry::Find("TestTex"));
    GlobalObjectRegistry::Erase(GlobalObjectRegistry::Find("TestText"));
    RunUiLua("TL = nil; XL = nil");
}

TEST_F(UiDrawerTest, ATextLayerCopiesItsPrototypesTextOnlyWhenAsked)
{
    TextLayer proto(&res), keeps(&res), copies(&res);
    proto.SetText("proto");
    proto.SetTextFormatFlags(TF_HCENTER);
    proto.SetSpacing(1, 2, 3);
    keeps.SetText("own");
    // False keeps the layer's own text while format flags and spacing are still copied; without
    // the argument the text is copied as well.
    ASSERT_TRUE(keeps.InitFromPrototype(&proto, false));
    ASSERT_TRUE(copies.InitFromPrototype(&proto));
    EXPECT_STREQ(keeps.GetText(), "own");
    EXPECT_STREQ(copies.GetText(), "proto");
    EXPECT_EQ(keeps.GetTextFormatFlags(), static_cast<u32>(TF_HCENTER));
    EXPECT_EQ(keeps.GetLineSpacing(), 3);
    TextureLayer other(&res);
    LogCapture log;
    EXPECT_FALSE(keeps.InitFromPrototype(&other, false));
    // The layout buffer follows the prototype's: none when it has none.
    EXPECT_FALSE(copies.HasTextFormatStructure());
}

TEST_F(UiDrawerTest, FrameSizesFollowTheReferenceScreenOfTheAspect)
{
    struct Case {
        int w, h;
        float bw, bh;
    };
    // The 16 pixels are measured on a screen 1280 wide whose height follows the aspect, then
    // brought to 1024 by 768. The width is 16 * 1024 / 1280 = 12.8 in each case. The height is 16
    // * 768 / 960 = 12.8, 16 * 768 / 720 = 17.0667 and 16 * 768 / 1024 = 12.
    const Case cases[] = {{1024, 768, 12.8f, 12.8f}, {1280, 720, 12.8f, 17.0667f}, {1280, 1024, 12.8f, 12.0f}};
    for (const Case& c : cases) {
        SetScreen(c.w, c.h);
        WriteUiDataFile("d/frame.txt", "Frame F { class BorderFrame borderWidth 16 cornerSize 16 }");
        // Sizes are converted when the frame is loaded, so each screen needs resources of its own.
        UiResources local(&images);
        local.Init();
        UiLoadInfo info{"d/frame.txt", "G"};
        ASSERT_TRUE(local.LoadResources(info, UIRES_FRAME));
        const i32 h = local.GetResourceHandleByName("F", UIRES_FRAME);
        auto* f = static_cast<BorderFrame*>(static_cast<UiResourceWndFrame*>(local.GetResourceByHandle(h))->frame);
        EXPECT_NEAR(f->borderWidth, c.bw, 0.001f) << c.w << "x" << c.h;
        EXPECT_NEAR(f->borderHeight, c.bh, 0.001f) << c.w << "x" << c.h;
        EXPECT_EQ(f->GetTexture(9), -1);
        local.ReleaseResourceHandle(h);
    }
    SetScreen(1024, 768);
}

TEST_F(UiDrawerTest, BorderFrameDrawsItsPartsInPlace)
{
    // Corners and edges 16 reference pixels (12.8 units) around an inner background; the
    // top edge is missing, so nothing draws there.
    WriteUiDataFile("d/frame2.txt", "Frame F { class BorderFrame borderWidth 16 cornerSize 16 innerBg 1 "
                                    "cornerLT wide cornerRT wide cornerLB wide cornerRB wide "
                                    "borderL square borderR square borderB square background square }");
    UiLoadInfo info{"d/frame2.txt", "G"};
    ASSERT_TRUE(res.LoadResources(info, UIRES_FRAME));
    const i32 h = res.GetResourceHandleByName("F", UIRES_FRAME);
    WndFrame* f = static_cast<UiResourceWndFrame*>(res.GetResourceByHandle(h))->frame;
    // The frame covers x 100 to 300 and the clip ends at 250. The right edge and right corners
    // start at 300 - 12.8 = 287.2 and vanish entirely.
    f->Draw(drawer, UiRect{100, 100, 200, 100}, UiRect{0, 0, 250, 768}, 0xFFFFFFFF);
    res.ReleaseResourceHandle(h);
    std::vector<std::array<float, 4>> quads;
    // Reduces a quad to left, top, right and bottom through its corners 0 and 2.
    for (u32 i = 0; i < batch.GetVertexCount(); i += 4)
        quads.push_back({V(i).x, V(i).y, V(i + 2).x, V(i + 2).y});
    // The order is part of the check: the background comes first, then corners, then edges.
    const std::vector<std::array<float, 4>> want = {
        {112.8f, 112.8f, 250.0f, 187.2f}, // background inside the border, clipped at 250
        {100.0f, 100.0f, 112.8f, 112.8f}, // corner left top
        {100.0f, 187.2f, 112.8f, 200.0f}, // corner left bottom (the right ones are clipped away)
        {100.0f, 112.8f, 112.8f, 187.2f}, // left edge
        {112.8f, 187.2f, 250.0f, 200.0f}, // bottom edge
    };
    ASSERT_EQ(quads.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(quads[i][k], want[i][k], 0.001f) << "quad " << i << " value " << k;
}

// A layer table from Lua, kept in the global L.
ScriptDict LayerTable(const std::string& lua)
{
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value. After a
    // failed script the caller still gets a dictionary, so the failure shows here first.
    EXPECT_TRUE(RunUiLua("L = " + lua));
    ScriptDict globals, out;
    ScriptServer::Get()->GetGlobals(globals);
    globals.GetDict("L", out);
    return out;
}

TEST_F(UiDrawerTest, LayerRectanglesFollowTheScreenShape)
{
    SetScreen(1280, 720);
    struct Case {
        const char* table;
        UiRect want;
    };
    // The aspect's rect wins over the outer one and is measured on 1280 by 720: 360 * 768 / 720 =
    // 384. Without an aspect table the height is measured on 960: 360 * 768 / 960 = 288. An empty
    // aspect table borrows the outer rect but still measures it on 720, and rectAbs is not scaled.
    const Case cases[] = {
        {"{ asp_9x16 = { rect = Quat(0, 0, 640, 360) }, rect = Quat(0, 0, 1, 1) }", {0, 0, 512, 384}},
        {"{ rect = Quat(0, 0, 640, 360) }", {0, 0, 512, 288}},
        {"{ asp_9x16 = {}, rect = Quat(0, 0, 640, 360) }", {0, 0, 512, 384}},
        {"{ asp_9x16 = { rectAbs = Quat(1, 2, 3, 4) } }", {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        WndLayer layer(&res);
        ASSERT_TRUE(layer.LoadFromScript(LayerTable(c.table))) << c.table;
        EXPECT_NEAR(layer.GetRect().x, c.want.x, 0.001f) << c.table;
        EXPECT_NEAR(layer.GetRect().w, c.want.w, 0.001f) << c.table;
        EXPECT_NEAR(layer.GetRect().h, c.want.h, 0.001f) << c.table;
    }
    SetScreen(1024, 768);
    WndLayer dummy(&res);
    LogCapture log;
    EXPECT_FALSE(dummy.LoadFromScript(LayerTable("{ layerType = 0 }")));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "WndLayer::LoadFromScript - mismatch layer type"));
}

TEST_F(UiDrawerTest, LayerColoursFromNumbersTextAndResources)
{
    WriteUiDataFile("d/col.txt", "red = 0xFFFF0000");
    UiLoadInfo info{"d/col.txt", "G"};
    ASSERT_TRUE(res.LoadResources(info, UIRES_COLOR));
    struct Case {
        const char* table;
        u32 want;
    };
    // Plain text is read as hexadecimal, and a leading ^ names a colour resource. An unknown name
    // and text that is no number both give 0, which is different from leaving the colour out: that
    // gives opaque white.
    const Case cases[] = {
        {"{ color = 'FF00FF00' }", 0xFF00FF00u},
        {"{ color = '^red' }", 0xFFFF0000u},
        {"{ color = '^nothing' }", 0u},
        {"{ color = 'green' }", 0u},
        {"{ color = 255 }", 255u},
        {"{ }", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        WndLayer layer(&res);
        ASSERT_TRUE(layer.LoadFromScript(LayerTable(c.table))) << c.table;
        EXPECT_EQ(layer.GetColor(), c.want) << c.table;
    }
    const i32 red = res.GetResourceHandleByName("red", UIRES_COLOR);
    // One reference comes from loading and one from the lookup just above, so a layer that kept
    // its own would make it 3.
    EXPECT_EQ(res.GetResourceByHandle(red)->GetRefCount(), 2) << "the layer dropped its lookup";
    res.ReleaseResourceHandle(red);
}

TEST_F(UiDrawerTest, TextureLayerCoordinatesAndDrawing)
{
    res.LoadTexture("cut64", "img/wide", UiRect{0, 0, 64, 32}, false, false, false);
    TextureLayer layer(&res);
    ASSERT_TRUE(layer.LoadFromScript(LayerTable("{ texture = 'cut64', tcs = { 16, 0, 48, 32 } }")));
    // The tcs are pixels of the cut and not of the file. The cut is 64 by 32, so 16 / 64 = 0.25,
    // 48 / 64 = 0.75 and 32 / 32 = 1.
    EXPECT_FLOAT_EQ(layer.u0, 0.25f);
    EXPECT_FLOAT_EQ(layer.v0, 0.0f);
    EXPECT_FLOAT_EQ(layer.u1, 0.75f);
    EXPECT_FLOAT_EQ(layer.v1, 1.0f);
    LogCapture log;
    TextureLayer bad(&res);
    EXPECT_FALSE(bad.LoadFromScript(LayerTable("{ tcs0 = { 1, 2, 3 } }")));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "invalid tcs format"));

    // A wrapped image repeats over the layer's width by default.
    TextureLayer repeat(&res);
    ASSERT_TRUE(repeat.LoadFromScript(LayerTable("{ texture = 'square', rectAbs = Quat(0, 0, 96, 32) }")));
    // No tcs are given, so they follow from the size: 96 / 32 = 3 repeats across and 32 / 32 = 1
    // down.
    EXPECT_FLOAT_EQ(repeat.u1, 3.0f);
    EXPECT_FLOAT_EQ(repeat.v1, 1.0f);

    // Additive layers draw between their own push and pop.
    layer.SetBlendMode(UI_BLEND_ADDITIVE);
    layer.Draw(drawer, UiRect{0, 0, 10, 10}, UiRect{0, 0, 1024, 768});
    EXPECT_EQ(sink.Joined(), "push 1; tex 32; draw 0+1; pop");

    // A copy holds its own reference; a dead handle draws nothing.
    TextureLayer copy(&res);
    ASSERT_TRUE(copy.InitFromPrototype(&layer));
    EXPECT_EQ(copy.GetTexture(), layer.GetTexture());
    EXPECT_EQ(res.GetResourceByHandle(layer.GetTexture())->GetRefCount(), 4);
    FrameLayer other(&res);
    EXPECT_FALSE(other.InitFromPrototype(&layer));
    // Unloads the image by force while both layers still refer to it, so the copy is left with a
    // handle that leads nowhere.
    res.UnloadResource(layer.GetTexture(), true);
    const u32 before = batch.GetVertexCount();
    copy.Draw(drawer, UiRect{0, 0, 10, 10}, UiRect{0, 0, 1024, 768});
    EXPECT_EQ(batch.GetVertexCount(), before);
}

TEST_F(UiDrawerTest, LayoutKeepsTheFixedMargins)
{
    struct Case {
        u32 style;
        UiRect want;
    };
    // The parent grows from 200 by 50 to 300 by 100, that is by 100 and 50. Fixing both sides
    // stretches the layer (100 + 100 = 200, 20 + 50 = 70), fixing only the far side moves it (10 +
    // 100 = 110, 10 + 50 = 60). Centring gives (300 - 100) / 2 = 100 and (100 - 20) / 2 = 40, and
    // WLS_RESIZABLE takes the whole parent.
    const Case cases[] = {
        {WLS_FIX_LEFT | WLS_FIX_RIGHT, {10, 10, 200, 20}},
        {WLS_FIX_RIGHT, {110, 10, 100, 20}},
        {WLS_FIX_LEFT, {10, 10, 100, 20}},
        {WLS_FIX_BOTTOM, {10, 60, 100, 20}},
        {WLS_FIX_TOP | WLS_FIX_BOTTOM, {10, 10, 100, 70}},
        {WLS_CENTERED, {100, 40, 100, 20}},
        {WLS_RESIZABLE, {0, 0, 300, 100}},
    };
    for (const Case& c : cases) {
        WndLayer layer(&res);
        layer.SetRect(UiRect{10, 10, 100, 20});
        layer.SetLayerStyle(c.style);
        // The new size comes first and the old size second.
        layer.UpdateLayout(300, 100, 200, 50);
        const UiRect& r = layer.GetRect();
        EXPECT_EQ(r.x, c.want.x) << c.style;
        EXPECT_EQ(r.y, c.want.y) << c.style;
        EXPECT_EQ(r.w, c.want.w) << c.style;
        EXPECT_EQ(r.h, c.want.h) << c.style;
    }
    WndLayer shrink(&res);
    shrink.SetRect(UiRect{10, 10, 100, 20});
    shrink.SetLayerStyle(WLS_FIX_LEFT | WLS_FIX_RIGHT);
    // The parent shrinks by 150, which would make the width 100 - 150 = -50; it is held at 0.
    shrink.UpdateLayout(50, 50, 200, 50);
    EXPECT_EQ(shrink.GetRect().w, 0.0f) << "never negative";
    // One matching bit is enough: the layer has WLS_FIX_LEFT but not WLS_FIX_TOP.
    EXPECT_TRUE(shrink.HasLayerStyle(WLS_FIX_TOP | WLS_FIX_LEFT));
    EXPECT_FALSE(shrink.HasLayerStyle(WLS_FIX_TOP));
}

TEST_F(UiDrawerTest, TextLayerLaysOutOnlyWhenSomethingChanged)
{
    WriteUiDataFile("d/str.txt", "\"hello\" \"Hello\"");
    UiLoadInfo info{"d/str.txt", "G"};
    ASSERT_TRUE(res.LoadResources(info, UIRES_STRING));
    TextLayer layer(&res);
    LogCapture log;
    EXPECT_FALSE(layer.LoadFromScript(LayerTable("{ text = '^hello' }"))) << "no font";
    EXPECT_TRUE(log.Contains(LOG_ERROR, "TextLayer::LoadFromScript - no font specified"));
    // Loading failed for want of a font, yet the text had been taken over and its ^ name resolved
    // to the string resource.
    EXPECT_STREQ(layer.GetText(), "Hello");
    TextLayer missing(&res);
    missing.LoadFromScript(LayerTable("{ text = '^nothing' }"));
    EXPECT_STREQ(missing.GetText(), "nothing_MISSING");

    const UiRect r{0, 0, 100, 20}, clip{0, 0, 1024, 768};
    layer.Draw(drawer, r, clip);
    layer.Draw(drawer, r, clip);
    // The second draw has the same text, colour and rectangle and reuses the layout. A new colour
    // and a rectangle moved by 1 each cost another one below.
    EXPECT_EQ(layer.GetLayoutCount(), 1u);
    layer.SetColor(0xFF00FF00);
    layer.Draw(drawer, r, clip);
    EXPECT_EQ(layer.GetLayoutCount(), 2u);
    layer.Draw(drawer, UiRect{1, 0, 100, 20}, clip);
    EXPECT_EQ(layer.GetLayoutCount(), 3u);
    // Each of the four draws leaves one pop and one push back to 2, the one that reused its layout
    // included, and with no font there are no quads in between.
    EXPECT_EQ(sink.Joined(), "pop; push 2; pop; push 2; pop; push 2; pop; push 2");
}

} // namespace
} // namespace zel::test
