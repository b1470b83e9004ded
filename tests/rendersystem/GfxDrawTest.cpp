// Draw calls and occlusion queries of the graphics layer: the null backend checks and
// records draws and scripts query results; the OpenGL backend draws coloured geometry
// that reads back pixel by pixel.
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/gfx/GfxDraw.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/RenderTestUtil.h"

namespace zel::test {

namespace {

using gfx::PrimitiveType;
using gfx::Result;

// The corners at -1 and 1 span the whole target, and their order also works as a triangle strip.
// Bind replaces the colours, while the depth of 0.5 stays and matters to the occlusion test.
const ColorVertex QUAD[4] = {
    {-1.0f, 1.0f, 0.5f, 0xFFFF0000u}, // top left
    {1.0f, 1.0f, 0.5f, 0xFFFF0000u},  // top right
    {-1.0f, -1.0f, 0.5f, 0xFFFF0000u},
    {1.0f, -1.0f, 0.5f, 0xFFFF0000u},
};

// Geometry bound on a device: six vertices (a quad of four after two spare ones) and
// two clockwise triangles of indices.
struct BoundGeometry {
    // A failed ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well. The geometry stays bound until Release.
    void Bind(gfx::IGfxDevice* dev, u32 color)
    {
        // The two spare vertices in front mean that a draw must pass start or base vertex 2 to
        // reach the quad, so a backend that ignored that value would show up.
        ColorVertex v[6] = {{0, 0, 0, 0}, {0, 0, 0, 0}, QUAD[0], QUAD[1], QUAD[2], QUAD[3]};
        for (ColorVertex& x : v)
            x.color = color;
        // The indices count from the quad's first corner: with base vertex 2, index 3 reads vertex
        // 5, the last of the six. The triangles are top left, top right, bottom left and then
        // bottom left, top right, bottom right.
        const u16 idx[6] = {0, 1, 2, 2, 1, 3};
        vb = MakeBuffer(dev, gfx::BufferKind::Vertex, v, sizeof(v));
        ib = MakeBuffer(dev, gfx::BufferKind::Index16, idx, sizeof(idx));
        ASSERT_NE(vb, nullptr);
        ASSERT_NE(ib, nullptr);
        ASSERT_EQ(dev->CreateVertexDeclaration(COLOR_VERTEX_ELEMENTS, 2, &decl), Result::Ok);
        ASSERT_EQ(dev->SetVertexDeclaration(decl), Result::Ok);
        ASSERT_EQ(dev->SetStreamSource(0, vb, 0, sizeof(ColorVertex)), Result::Ok);
        ASSERT_EQ(dev->SetIndices(ib), Result::Ok);
    }
    // Unbinds everything before letting it go, so the device is not left with bindings to released
    // objects. Call it once per Bind, because the pointers are not cleared afterwards.
    void Release(gfx::IGfxDevice* dev)
    {
        dev->SetVertexDeclaration(nullptr);
        dev->SetStreamSource(0, nullptr, 0, 0);
        dev->SetIndices(nullptr);
        // Bind may have stopped halfway, so some of these can still be null.
        for (gfx::IGfxResource* r : {static_cast<gfx::IGfxResource*>(vb), static_cast<gfx::IGfxResource*>(ib),
                                     static_cast<gfx::IGfxResource*>(decl)})
            if (r)
                r->Release();
    }
    // References owned by this struct, from Bind until Release.
    gfx::IGfxBuffer* vb = nullptr;
    gfx::IGfxBuffer* ib = nullptr;
    gfx::IVertexDeclaration* decl = nullptr;
};

// The count of an ended query: the device finishes the draws in its own time (a software
// rasteriser on a loaded machine may take long), so poll with short sleeps, up to a bound
// far beyond any healthy wait.
void WaitForQuery(gfx::IQuery* q, u32& samples)
{
    bool ready = false;
    // With a sleep of at least 1 ms after each unready poll, the wait gives up after 10 seconds or
    // somewhat more.
    for (int i = 0; i < 10000 && !ready; ++i) {
        ASSERT_EQ(q->GetResult(samples, ready), Result::Ok);
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(ready) << "the query's count never arrived";
}

TEST(PrimitiveCount, ElementsPerType)
{
    EXPECT_EQ(gfx::GetPrimitiveElementCount(PrimitiveType::PointList, 5), 5u);
    EXPECT_EQ(gfx::GetPrimitiveElementCount(PrimitiveType::LineList, 5), 10u);
    // A strip shares elements between neighbours: 5 lines need 5 + 1 points, and 5 triangles need
    // 5 + 2.
    EXPECT_EQ(gfx::GetPrimitiveElementCount(PrimitiveType::LineStrip, 5), 6u);
    EXPECT_EQ(gfx::GetPrimitiveElementCount(PrimitiveType::TriangleList, 5), 15u);
    EXPECT_EQ(gfx::GetPrimitiveElementCount(PrimitiveType::TriangleStrip, 5), 7u);
    // The product needs more than 32 bits. Cut to 32 it would be 0xFFFFFFFD, and other counts
    // could wrap to a small number that passes a bounds check.
    EXPECT_EQ(gfx::GetPrimitiveElementCount(PrimitiveType::TriangleList, 0xFFFFFFFFu), 3ull * 0xFFFFFFFFu);
}

TEST_F(NullDeviceTest, DrawsReadOnlyInsideTheBoundBuffers)
{
    ASSERT_TRUE(StartNull());
    gfx::IGfxDevice* dev = rend::GetGfxDevice();
    EXPECT_EQ(dev->DrawPrimitive(PrimitiveType::TriangleList, 0, 1), Result::InvalidCall) << "nothing bound";
    BoundGeometry g;
    ASSERT_NO_FATAL_FAILURE(g.Bind(dev, 0xFF00FF00u));

    // These draws reach exactly the end of the six vertices: the list reads 3 to 5, the strip 2 to
    // 5, and the indexed quad 2 + 0 to 2 + 3.
    EXPECT_EQ(dev->DrawPrimitive(PrimitiveType::TriangleList, 3, 1), Result::Ok);
    EXPECT_EQ(dev->DrawPrimitive(PrimitiveType::TriangleStrip, 2, 2), Result::Ok);
    EXPECT_EQ(dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 2, 0, 4, 0, 2), Result::Ok);
    EXPECT_EQ(null->CountCalls("DrawIndexedPrimitive(4, 2, 0, 4, 0, 2)"), 1u);
    EXPECT_EQ(Device()->drawCount, 3u);
    // One triangle from the list and two each from the strip and the indexed draw. The refused
    // draw at the top adds nothing to either counter.
    EXPECT_EQ(Device()->primitivesDrawn, 5u);

    struct Bad {
        const char* what;
        Result result;
    };
    // The draws run while this table is being filled, with the geometry still bound. The near
    // misses go just over a limit: 4 + 3 = 7 vertices of 6, 3 + 4 = 7 vertices of 6, and indices 3
    // + 6 = 9 of 6. The huge counts would slip through if the sums were done in 32 bits and
    // wrapped.
    const Bad bad[] = {
        {"one vertex past the end", dev->DrawPrimitive(PrimitiveType::TriangleList, 4, 1)},
        {"no primitives", dev->DrawPrimitive(PrimitiveType::TriangleList, 0, 0)},
        {"unknown type", dev->DrawPrimitive(static_cast<PrimitiveType>(6), 0, 1)},
        {"vertex range past the end", dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 3, 0, 4, 0, 2)},
        {"negative base below zero", dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, -1, 0, 4, 0, 1)},
        {"indices past the end", dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 3, 2)},
        {"huge count", dev->DrawPrimitive(PrimitiveType::TriangleList, 0, 0xFFFFFFFFu)},
        {"huge vertex count", dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 0xFFFFFFFFu, 0, 1)},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(b.result, Result::InvalidCall) << b.what;
    // A stream moved between two draws moves the limit with it.
    const gfx::StreamSource s0 = Device()->streams[0];
    ASSERT_NE(s0.buffer, nullptr);
    // Moving the stream on by one stride leaves five vertices behind the offset, so base 2 plus 4
    // vertices no longer fits. The saved copy of the binding is used to put it back.
    dev->SetStreamSource(0, s0.buffer, s0.offset + s0.stride, s0.stride);
    EXPECT_EQ(dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 2, 0, 4, 0, 2), Result::InvalidCall);
    dev->SetStreamSource(0, s0.buffer, s0.offset, s0.stride);
    EXPECT_EQ(dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 2, 0, 4, 0, 2), Result::Ok);
    dev->SetIndices(nullptr);
    EXPECT_EQ(dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 2, 0, 4, 0, 2), Result::InvalidCall);
    // The three draws from the start and the one after the stream was restored; refused draws are
    // not counted.
    EXPECT_EQ(Device()->drawCount, 4u);
    g.Release(dev);
}

TEST_F(NullDeviceTest, OcclusionQueriesGiveTheScriptedCounts)
{
    ASSERT_TRUE(StartNull());
    gfx::IGfxDevice* dev = rend::GetGfxDevice();
    gfx::IQuery* a = nullptr;
    gfx::IQuery* b = nullptr;
    ASSERT_EQ(dev->CreateQuery(gfx::QueryKind::Occlusion, &a), Result::Ok);
    ASSERT_EQ(dev->CreateQuery(gfx::QueryKind::Occlusion, &b), Result::Ok);
    EXPECT_EQ(Device()->liveQueries, 2u);
    // Starts as a non-null value so that the check below proves a failed creation sets the pointer
    // to null. It must not be used as an object.
    gfx::IQuery* other = reinterpret_cast<gfx::IQuery*>(1);
    EXPECT_EQ(dev->CreateQuery(static_cast<gfx::QueryKind>(8), &other), Result::NotAvailable);
    EXPECT_EQ(other, nullptr);

    // The first query to finish takes the scripted 120; with the list used up, the other gets the
    // fallback of 7. One poll answers "not ready" before a count arrives.
    Device()->scriptedQueryResults = {120};
    Device()->querySamples = 7;
    Device()->queryPollsUntilReady = 1;
    u32 samples = 0;
    // Starts true so that the failed call has to write false itself.
    bool ready = true;
    EXPECT_EQ(a->GetResult(samples, ready), Result::InvalidCall) << "never ended";
    EXPECT_FALSE(ready);
    ASSERT_EQ(a->Begin(), Result::Ok);
    EXPECT_EQ(b->Begin(), Result::InvalidCall) << "one query open at a time";
    EXPECT_EQ(b->End(), Result::InvalidCall);
    ASSERT_EQ(a->End(), Result::Ok);
    // The second query may open as soon as the first has ended, even though the first count has
    // not been fetched yet.
    ASSERT_EQ(b->Begin(), Result::Ok);
    ASSERT_EQ(b->End(), Result::Ok);

    EXPECT_EQ(a->GetResult(samples, ready), Result::Ok);
    EXPECT_FALSE(ready);
    EXPECT_EQ(a->GetResult(samples, ready), Result::Ok);
    EXPECT_TRUE(ready);
    EXPECT_EQ(samples, 120u);
    // This first poll may still be unready, so its answer is not checked; the second one must
    // bring the count.
    b->GetResult(samples, ready);
    EXPECT_EQ(b->GetResult(samples, ready), Result::Ok);
    EXPECT_TRUE(ready);
    EXPECT_EQ(samples, 7u);

    // Releasing an open query closes it.
    ASSERT_EQ(a->Begin(), Result::Ok);
    a->Release();
    // A pointer left here would refer to a released query.
    EXPECT_EQ(Device()->openQuery, nullptr);
    b->Release();
    EXPECT_EQ(Device()->liveQueries, 0u);
}

// Draws through the OpenGL backend with simple colour shaders bound for the whole test. Set-up
// stops early when there is no device, so tear-down tests each pointer before using it.
class GlDrawTest : public GlRenderTest {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        StartGl(64, 48);
        if (!dev)
            return;
        // The size is read back instead of assuming the requested 64 x 48, because pixel positions
        // and the expected sample count depend on the real one.
        w = static_cast<int>(rend::GetPresentParams().backBufferWidth);
        h = static_cast<int>(rend::GetPresentParams().backBufferHeight);
        ASSERT_NO_FATAL_FAILURE(CreateColorShaders(dev, vs, ps));
        dev->SetVertexShader(vs);
        dev->SetPixelShader(ps);
    }
    void TearDown() override
    {
        // The shaders are unbound before they are released, and both steps come before the base
        // class tears down the rest.
        if (dev) {
            dev->SetVertexShader(nullptr);
            dev->SetPixelShader(nullptr);
        }
        if (vs)
            vs->Release();
        if (ps)
            ps->Release();
        RenderTestBase::TearDown();
    }

    int w = 0; // the back buffer's size
    int h = 0;
    // The fixture holds these references and releases them in TearDown.
    gfx::IShader* vs = nullptr;
    gfx::IShader* ps = nullptr;
};

TEST_F(GlDrawTest, TriangleAndIndexedQuadReadBack)
{
    BoundGeometry g;
    ASSERT_NO_FATAL_FAILURE(g.Bind(dev, 0xFF00FF00u));
    rend::Clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF000080u);
    // Vertices 2, 3, 4: top left, top right, bottom left; clockwise on screen, so the
    // default culling keeps it. It covers the upper-left half.
    ASSERT_EQ(dev->DrawPrimitive(PrimitiveType::TriangleList, 2, 1), Result::Ok);
    // The long edge runs from the top right to the bottom left corner. At 64 x 48 the point (56,
    // 2) lies at 56/64 + 2/48 = 0.92, below 1 and so inside, while (61, 45) gives 1.89 and lies
    // outside.
    EXPECT_EQ(Pixel(2, 2), 0xFF00FF00u);
    EXPECT_EQ(Pixel(w - 8, 2), 0xFF00FF00u);
    EXPECT_EQ(Pixel(2, h - 8), 0xFF00FF00u);
    EXPECT_EQ(Pixel(w - 3, h - 3), 0xFF000080u) << "the lower-right corner stays clear";

    // The whole quad through indices and a base vertex.
    rend::Clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF000080u);
    ASSERT_EQ(dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 2, 0, 4, 0, 2), Result::Ok);
    EXPECT_EQ(Pixel(w - 3, h - 3), 0xFF00FF00u);
    EXPECT_EQ(Pixel(0, 0), 0xFF00FF00u);
    // The OpenGL backend applies the same limit as the null one: vertices 4 to 6 would pass the
    // last, which is 5.
    EXPECT_EQ(dev->DrawPrimitive(PrimitiveType::TriangleList, 4, 1), Result::InvalidCall);
    g.Release(dev);
}

TEST_F(GlDrawTest, OcclusionQueryCountsCoveredSamples)
{
    BoundGeometry g;
    ASSERT_NO_FATAL_FAILURE(g.Bind(dev, 0xFFFFFFFFu));
    rend::Clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF000000u);
    gfx::IQuery* q = nullptr;
    ASSERT_EQ(dev->CreateQuery(gfx::QueryKind::Occlusion, &q), Result::Ok);
    ASSERT_EQ(q->Begin(), Result::Ok);
    ASSERT_EQ(dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 2, 0, 4, 0, 2), Result::Ok);
    ASSERT_EQ(q->End(), Result::Ok);
    u32 samples = 0;
    ASSERT_NO_FATAL_FAILURE(WaitForQuery(q, samples));
    // One sample for each pixel: the two triangles cover the whole target, and pixels along their
    // shared diagonal are counted once.
    EXPECT_EQ(samples, static_cast<u32>(w * h));

    // Behind what is drawn now (depth 0.5 passes less-equal at 0.5 only where equal):
    // with depth test "less" nothing passes.
    rend::SetRenderState(gfx::RS_ZFUNC, gfx::CMP_LESS);
    // The same query is used again, so its count has to start over. The depth buffer is
    // deliberately not cleared and still holds the 0.5 of the first draw.
    ASSERT_EQ(q->Begin(), Result::Ok);
    ASSERT_EQ(dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 2, 0, 4, 0, 2), Result::Ok);
    ASSERT_EQ(q->End(), Result::Ok);
    // Set to non-zero so that the 0 expected below must come from the query.
    samples = 1;
    ASSERT_NO_FATAL_FAILURE(WaitForQuery(q, samples));
    EXPECT_EQ(samples, 0u);
    // Puts back the less-equal test that the first draw passed under, so the changed state does
    // not outlive this test.
    rend::SetRenderState(gfx::RS_ZFUNC, gfx::CMP_LESSEQUAL);
    q->Release();
    g.Release(dev);
}

} // namespace
} // namespace zel::test
