// A render entity on the OpenGL backend: a quad model with the standard pattern and the
// generated mip-colour texture (one colour per level), drawn through the whole frame,
// reads back its texel colour lit by the sun, and moves with its bone matrix.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <thread>

#include "engine/DecalTestUtil.h"
#include "engine/ModelTestUtil.h"
#include "engine/RenderEntity.h"
#include "kernel/CVar.h"
#include "rendersystem/Camera.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/VertexFormat.h"
#include "support/TestUtil.h"

namespace zel::test {

bool g_openGlStarted = false; // the OpenGL fixture sets it; the leak check below reads it

namespace {

// A square facing the viewer in clip space (x and y -0.5..0.5 at depth 0.5), both windings.
models::MeshDesc Square()
{
    models::MeshDesc m;
    m.name = "square";
    m.format = rend::VertexFormat::FromName("XNT1");
    m.vertexSize = 28; // position, normal as four shorts, texture coordinates
    m.vertexCount = 4;
    m.min = Vec3(-0.5f, -0.5f, 0.5f);
    m.max = Vec3(0.5f, 0.5f, 0.5f);
    models::MeshStreamDesc s;
    s.stride = 28;
    const float corners[4][2] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}};
    for (const auto& c : corners) {
        const float position[3] = {c[0], c[1], 0.5f};
        const i16 normal[4] = {0, 0, -32767, 0};
        const float uv[2] = {c[0] + 0.5f, 0.5f - c[1]};
        for (const auto& [p, n] : {std::pair<const void*, size_t>{position, sizeof(position)},
                                   {normal, sizeof(normal)}, {uv, sizeof(uv)}}) {
            const u8* b = static_cast<const u8*>(p);
            s.bytes.insert(s.bytes.end(), b, b + n);
        }
    }
    m.streams.push_back(s);
    m.indices = {0, 1, 2, 2, 1, 3, 0, 2, 1, 1, 2, 3};
    return m;
}

class RenderEntityGl : public GlRenderTest {
protected:
    void TearDown() override
    {
        FileServer::Get()->Shutdown();
        GlRenderTest::TearDown();
    }
    // Writes "models/<name>" (the chunks and a standard skin of the mip-colour texture),
    // starts OpenGL and loads the patterns; false when skipped or failed.
    bool StartWithModel(const char* name, const std::vector<std::pair<u32, std::vector<u8>>>& chunks,
                        const char* pattern = "models\\standard")
    {
        WriteFile(m_dir.File(std::string("data/models/") + name + ".mdl"), Bytes(models::WriteModelFile(chunks)));
        WriteFile(m_dir.File(std::string("data/models/") + name + ".mdf"),
                  std::string("materials {\n material ") + pattern +
                      " {\n"
                      "  param DiffuseSampler { sampler { texture textures\\misc\\mips } }\n }\n}\n");
        WriteFile(m_dir.File("DataSources.txt"), ShippedDataSources() + m_dir.File("data") + "\n");
        EXPECT_TRUE(FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()));
        StartGl(128, 128);
        if (IsSkipped())
            return false;
        EXPECT_GT(zel::test::LoadShippedPatterns(), 0u);
        return true;
    }
    TempDir m_dir;
};

void DrawFrame(RenderEntity& e, const Matrix4& bone)
{
    rend::ResetMatrixStacks();
    rend::MeshRenderer::SetupFrameConstants();
    e.Draw(&bone, 1, 1.0f);
    rend::MeshRenderer::SwapCommandLists();
    std::thread job([] { rend::MeshRenderer::DrawAndPresent(); });
    job.join();
}

} // namespace

TEST_F(RenderEntityGl, APosedModelShowsItsTextureLitAndFollowsItsBone)
{
    models::SkeletonDesc skeleton;
    skeleton.bones.push_back(models::MakeBone("root", -1));
    if (!StartWithModel("square", {{MODEL_CHUNK_MESH, models::WriteMeshChunk(Square())},
                                   {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}}))
        return;
    auto model = std::make_unique<RenderModel>();
    LogCapture log(LOG_MASK_PROBLEMS);
    const bool loaded = model->Load("models/square");
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
    ASSERT_TRUE(loaded);
    model->AddRef();
    {
        RenderEntity e;
        e.SetModel(model.get(), 0);
        // No ambient: only the sun lights the square.
        e.SetColors(0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, Vec3(0, 0, 1), false);
        Matrix4 bone;
        DrawFrame(e, bone);
        // The 256-texel texture covers 64 pixels: level 2, blue. The sun comes from the
        // default direction (40 and 130 degrees): 0.587 of full light on a face toward -z.
        const u32 centre = Pixel(64, 64);
        EXPECT_EQ(centre & 0xFFFFFF00u, 0xFF000000u) << std::hex << centre;
        EXPECT_NEAR(double(centre & 0xFF), 0.587 * 255.0, 4.0) << std::hex << centre;
        const u32 outside = Pixel(120, 64);
        EXPECT_NE(outside, centre);

        bone.At(3, 0) = 0.75f; // a quarter of the screen and more to the right
        DrawFrame(e, bone);
        EXPECT_EQ(Pixel(120, 64), centre) << "the square followed its bone";
        EXPECT_NE(Pixel(20, 64), centre);
    }
    model->Release();
}

// A dented square: its second stream moves every corner 0.5 to the right at full weight;
// a warp around its middle draws it through the warp copy and the Morph variant, shifted.
TEST_F(RenderEntityGl, AWarpedMeshDrawsMovedByItsDentOffsets)
{
    models::SkeletonDesc skeleton;
    skeleton.bones.push_back(models::MakeBone("root", -1));
    models::MeshDesc square = Square();
    models::MeshStreamDesc offsets;
    offsets.stride = 12;
    for (u32 v = 0; v < square.vertexCount; ++v) {
        const float d[3] = {0.5f, 0.0f, 0.0f};
        const u8* b = reinterpret_cast<const u8*>(d);
        offsets.bytes.insert(offsets.bytes.end(), b, b + 12);
    }
    square.streams.push_back(offsets);
    // The clip copy of the square, its corners' render indices the mesh's vertex numbers.
    TestDecalMesh clip(DECAL_FORMAT_XN);
    clip.AddTriangle(Vec3(-0.5f, 0.5f, 0.5f), Vec3(0.5f, 0.5f, 0.5f), Vec3(-0.5f, -0.5f, 0.5f), Vec3(0, 0, -1));
    clip.AddTriangle(Vec3(-0.5f, -0.5f, 0.5f), Vec3(0.5f, 0.5f, 0.5f), Vec3(0.5f, -0.5f, 0.5f), Vec3(0, 0, -1));
    models::DecalDesc decals;
    decals.records.push_back({DECAL_FORMAT_XN, 20, 2, clip.Get()->maxRadiusSq, 0, 0, 0});
    decals.vertices = clip.vertices;
    decals.indices = clip.indices;
    decals.second = {0, 1, 2, 2, 1, 3};
    decals.centres = clip.centres;
    if (!StartWithModel("dented", {{MODEL_CHUNK_MESH, models::WriteMeshChunk(square)},
                                   {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)},
                                   {MODEL_CHUNK_DECAL_GEOMETRY, models::WriteDecalChunk(decals)}}))
        return;
    auto model = std::make_unique<RenderModel>();
    ASSERT_TRUE(model->Load("models/dented"));
    model->AddRef();
    {
        LogCapture log(LOG_MASK_PROBLEMS);
        RenderEntity e;
        e.SetModel(model.get(), 0);
        ASSERT_TRUE(e.IsWarpable());
        e.SetColors(0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, Vec3(0, 0, 1), false);
        Matrix4 bone;
        DrawFrame(e, bone);
        const u32 inside = Pixel(64, 64);
        const u32 outside = Pixel(120, 64);
        ASSERT_NE(inside, outside);
        EXPECT_EQ(Pixel(40, 64), inside);
        // Full weight everywhere (radius 20 around the middle): the square moves a
        // quarter of the screen to the right.
        e.Warp(Vec3(0.0f, 0.0f, 0.5f), 20.0f, 1.0f, 0);
        DrawFrame(e, bone);
        DrawFrame(e, bone);
        EXPECT_EQ(Pixel(120, 64), inside) << std::hex << Pixel(120, 64);
        EXPECT_EQ(Pixel(40, 64), outside) << std::hex << Pixel(40, 64);
        for (const LogCapture::Line& line : log.Lines())
            ADD_FAILURE() << line.text;
    }
    model->Release();
}

// The custom values the game writes: with pin User3 the soul glow (first value, 0 or less
// nothing) is added over the model, and with pin User2 as well over what the dissolve
// leaves of it (nothing dissolved at -0.1); the blend pattern tints it from the human look
// (third value -1, as the standard pattern draws it) to the mutant's (1), which keeps 0.4
// of blue.
TEST_F(RenderEntityGl, TheSoulGlowAndTheLooksBlendFollowTheCustomValues)
{
    models::SkeletonDesc skeleton;
    skeleton.bones.push_back(models::MakeBone("root", -1));
    const std::vector<std::pair<u32, std::vector<u8>>> chunks = {
        {MODEL_CHUNK_MESH, models::WriteMeshChunk(Square())},
        {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}};
    if (!StartWithModel("square", chunks))
        return;
    WriteFile(m_dir.File("data/models/blended.mdl"), Bytes(models::WriteModelFile(chunks)));
    WriteFile(m_dir.File("data/models/blended.mdf"),
              "materials {\n material models\\blend {\n"
              "  param DiffuseSampler { sampler { texture textures\\misc\\mips } }\n }\n}\n");
    ASSERT_TRUE(FileServer::Get()->RegisterDiskFile(m_dir.File("data/models/blended.mdl").c_str()));
    ASSERT_TRUE(FileServer::Get()->RegisterDiskFile(m_dir.File("data/models/blended.mdf").c_str()));
    LogCapture log(LOG_MASK_PROBLEMS);
    auto square = std::make_unique<RenderModel>();
    auto blended = std::make_unique<RenderModel>();
    ASSERT_TRUE(square->Load("models/square"));
    ASSERT_TRUE(blended->Load("models/blended"));
    square->AddRef();
    blended->AddRef();
    const auto centreOf = [this](RenderModel* model, u8 pin, int k, float value, u32 field = rend::PIN_USER3) {
        RenderEntity e;
        e.SetModel(model, 0);
        e.SetColors(0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, Vec3(0, 0, 1), false);
        e.SetPin(field, pin);
        if (k >= 0)
            e.SetUserFloat(u32(k), value);
        Matrix4 bone;
        DrawFrame(e, bone);
        return Pixel(64, 64);
    };
    const u32 plain = centreOf(square.get(), 0, -1, 0.0f);
    ASSERT_EQ(plain & 0xFFFF00u, 0u) << std::hex << plain << ": the blue level, lit";
    struct Case {
        const char* what;
        u8 pin;
        float glow;
        bool glows;
    };
    for (const Case& c : {Case{"full glow", 1, 1.0f, true}, Case{"glow off", 1, -0.1f, false},
                          Case{"no pin", 0, 1.0f, false}}) {
        const u32 centre = centreOf(square.get(), c.pin, 0, c.glow);
        EXPECT_EQ((centre >> 16 & 0xFF) > 30u && (centre >> 8 & 0xFF) > 60u, c.glows) << c.what << std::hex << " " << centre;
        if (!c.glows)
            EXPECT_EQ(centre, plain) << c.what;
    }
    EXPECT_EQ(centreOf(square.get(), 1, 0, -0.1f, rend::PIN_USER2), plain) << "harvest starting: whole, no glow";
    EXPECT_EQ(centreOf(blended.get(), 0, -1, 0.0f), plain) << "human by default";
    EXPECT_EQ(centreOf(blended.get(), 0, 2, -1.0f), plain) << "human";
    const u32 mutant = centreOf(blended.get(), 0, 2, 1.0f);
    EXPECT_NEAR(double(mutant & 0xFF), 0.4 * double(plain & 0xFF), 3.0) << std::hex << mutant;
    const u32 halfway = centreOf(blended.get(), 0, 2, 0.0f);
    EXPECT_NEAR(double(halfway & 0xFF), 0.7 * double(plain & 0xFF), 3.0) << std::hex << halfway;
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
    square->Release();
    blended->Release();
}

// A dissolving model (pin User2) loses the pixels whose noise lies below its dissolve
// value, in every pass that draws it here: whole at -0.1, fewer and fewer as the value
// grows, none at 1.
TEST_F(RenderEntityGl, ADissolvingModelClipsAwayOverItsNoise)
{
    models::SkeletonDesc skeleton;
    skeleton.bones.push_back(models::MakeBone("root", -1));
    if (!StartWithModel("square", {{MODEL_CHUNK_MESH, models::WriteMeshChunk(Square())},
                                   {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}}))
        return;
    LogCapture log(LOG_MASK_PROBLEMS);
    auto square = std::make_unique<RenderModel>();
    ASSERT_TRUE(square->Load("models/square"));
    square->AddRef();
    // The pixels of the square (32..96 of the 128 wide frame) that are not the background.
    const auto covered = [this, &square](u8 pin, float value) {
        RenderEntity e;
        e.SetModel(square.get(), 0);
        e.SetColors(0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, Vec3(0, 0, 1), false);
        e.SetPin(rend::PIN_USER2, pin);
        e.SetUserFloat(0, value);
        Matrix4 bone;
        DrawFrame(e, bone);
        const u32 background = Pixel(4, 4);
        int n = 0;
        for (int y = 34; y < 94; ++y)
            for (int x = 34; x < 94; ++x)
                n += Pixel(x, y) != background;
        return n;
    };
    const int whole = covered(0, 0.0f);
    ASSERT_EQ(whole, 60 * 60);
    EXPECT_EQ(covered(1, -0.1f), whole);
    const float values[] = {0.25f, 0.5f, 0.75f};
    int last = whole;
    for (float v : values) {
        const int n = covered(1, v);
        EXPECT_LT(n, last) << v;
        EXPECT_GT(n, 0) << v;
        last = n;
    }
    const int half = covered(1, 0.5f);
    EXPECT_GT(half, whole / 6) << "about half the noise lies above the middle";
    EXPECT_LT(half, whole * 5 / 6);
    EXPECT_LE(covered(1, 1.0f), whole / 50) << "gone at the end";
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
    square->Release();
}

// The square again, skinned (layout XNT1IW): every corner follows bone 1 alone, so that
// only the skinned techniques, which blend the palette's bones, draw it where that bone is.
models::MeshDesc SkinnedSquare()
{
    models::MeshDesc m;
    m.name = "skinned";
    m.format = rend::VertexFormat::FromName("XNT1IW");
    m.vertexSize = 40; // position, normal as four shorts, uv, four bone bytes, four weight shorts
    m.vertexCount = 4;
    m.min = Vec3(-0.5f, -0.5f, 0.5f);
    m.max = Vec3(0.5f, 0.5f, 0.5f);
    models::MeshStreamDesc s;
    s.stride = 40;
    const float corners[4][2] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}};
    for (const auto& c : corners) {
        const float position[3] = {c[0], c[1], 0.5f};
        const i16 normal[4] = {0, 0, -32767, 0};
        const float uv[2] = {c[0] + 0.5f, 0.5f - c[1]};
        const u8 bones[4] = {1, 0, 0, 0};
        const i16 weights[4] = {32767, 0, 0, 0};
        for (const auto& [p, n] : {std::pair<const void*, size_t>{position, sizeof(position)},
                                   {normal, sizeof(normal)}, {uv, sizeof(uv)}, {bones, sizeof(bones)},
                                   {weights, sizeof(weights)}}) {
            const u8* b = static_cast<const u8*>(p);
            s.bytes.insert(s.bytes.end(), b, b + n);
        }
    }
    m.streams.push_back(s);
    m.indices = {0, 1, 2, 2, 1, 3, 0, 2, 1, 1, 2, 3};
    return m;
}

// A corpse is a skinned model: its dissolve runs through the skinned techniques. The
// square hangs on bone 1, a quarter of the screen right of the root, and its skin names
// one bone influence: drawn whole at -0.1 where bone 1 holds it (not where the rigid
// techniques would, at the root), then losing more and more of its pixels as the value
// grows, none left at 1.
TEST_F(RenderEntityGl, ADissolvingSkinnedModelClipsAwayOverItsNoise)
{
    const models::SkeletonDesc skeleton = ChainSkeleton(2);
    WriteFile(m_dir.File("data/models/corpse.mdf"),
              "materials {\n material models\\standard {\n  pins { InfluenceBones 1 }\n"
              "  param DiffuseSampler { sampler { texture textures\\misc\\mips } }\n }\n}\n");
    if (!StartWithModel("square", {{MODEL_CHUNK_MESH, models::WriteMeshChunk(Square())},
                                   {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}}))
        return;
    WriteFile(m_dir.File("data/models/corpse.mdl"),
              Bytes(models::WriteModelFile({{MODEL_CHUNK_MESH, models::WriteMeshChunk(SkinnedSquare())},
                                            {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}})));
    ASSERT_TRUE(FileServer::Get()->RegisterDiskFile(m_dir.File("data/models/corpse.mdl").c_str()));
    ASSERT_TRUE(FileServer::Get()->RegisterDiskFile(m_dir.File("data/models/corpse.mdf").c_str()));
    LogCapture log(LOG_MASK_PROBLEMS);
    auto corpse = std::make_unique<RenderModel>();
    ASSERT_TRUE(corpse->Load("models/corpse"));
    corpse->AddRef();
    // Bone 1 a quarter of the screen (half a clip-space unit) to the right: the square
    // covers x 64..128.
    Matrix4 bones[2];
    bones[1].At(3, 0) = 0.5f;
    // The pixels of the drawn square (64..128 of the 128 wide frame, 32..96 high) that are
    // not the background, and those of where the root alone would put it (32..64).
    struct Coverage {
        int square = 0;
        int atRoot = 0;
    };
    const auto covered = [this, &corpse, &bones](u8 pin, float value) {
        RenderEntity e;
        e.SetModel(corpse.get(), 0);
        e.SetColors(0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, Vec3(0, 0, 1), false);
        e.SetPin(rend::PIN_USER2, pin);
        e.SetUserFloat(0, value);
        rend::ResetMatrixStacks();
        rend::MeshRenderer::SetupFrameConstants();
        e.Draw(bones, 2, 1.0f);
        rend::MeshRenderer::SwapCommandLists();
        std::thread job([] { rend::MeshRenderer::DrawAndPresent(); });
        job.join();
        const u32 background = Pixel(4, 4);
        Coverage n;
        for (int y = 34; y < 94; ++y) {
            for (int x = 66; x < 126; ++x)
                n.square += Pixel(x, y) != background;
            for (int x = 34; x < 62; ++x)
                n.atRoot += Pixel(x, y) != background;
        }
        return n;
    };
    const Coverage whole = covered(0, 0.0f);
    ASSERT_EQ(whole.square, 60 * 60) << "drawn where its bone stands";
    ASSERT_EQ(whole.atRoot, 0);
    EXPECT_EQ(covered(1, -0.1f).square, whole.square);
    int last = whole.square;
    for (float v : {0.25f, 0.5f, 0.75f}) {
        SCOPED_TRACE(v);
        const Coverage n = covered(1, v);
        EXPECT_LT(n.square, last);
        EXPECT_GT(n.square, 0);
        EXPECT_EQ(n.atRoot, 0) << "the dissolving corpse is still skinned";
        last = n.square;
    }
    const int half = covered(1, 0.5f).square;
    EXPECT_GT(half, whole.square / 6) << "about half the noise lies above the middle";
    EXPECT_LT(half, whole.square * 5 / 6);
    EXPECT_LE(covered(1, 1.0f).square, whole.square / 50) << "gone at the end";
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
    corpse->Release();
}

// The shipped sky box (2 km across, its origin at the test track's middle) seen from the
// track's pad towards its far corner, which lies 1.7 km off, beyond the level's far plane
// of 1500, under a low sun from one side and a dark ambient colour: every pixel is the
// one even colour of its texture (no face darker than the one the sun faces) and none is
// the black of the cleared frame (the far plane cuts no corner away).
TEST_F(RenderEntityGl, TheSkyBoxIsOneUnlitColourOutToItsFarCorner)
{
    WriteFile(m_dir.File("DataSources.txt"), ShippedDataSources());
    ASSERT_TRUE(FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()));
    StartGl(64, 64);
    if (IsSkipped())
        return;
    ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
    auto model = std::make_unique<RenderModel>();
    ASSERT_TRUE(model->Load("models/sky/dome"));
    model->AddRef();
    {
        RenderEntity e;
        e.SetModel(model.get(), 0);
        e.SetColors(0xFF101018u, 0xFFFFE0B0u, 0xFFFFFFFFu, Vec3(0.8f, -0.5f, 0.33f).GetNormalized(), false);
        rend::Camera camera(1.0f, 1.2f);
        camera.SetPosition({-108, 4, 12});
        camera.SetTarget({1000, 800, -1000});
        camera.SetNearFar(0.3f, 1500.0f);
        rend::ResetMatrixStacks();
        camera.Apply();
        rend::MeshRenderer::SetupFrameConstants();
        const Matrix4 bone;
        e.Draw(&bone, 1, 1.0f);
        rend::MeshRenderer::SwapCommandLists();
        std::thread job([] { rend::MeshRenderer::DrawAndPresent(); });
        job.join();

        const u32 first = Pixel(0, 0) & 0x00FFFFFFu;
        int uneven = 0, cleared = 0;
        for (int y = 0; y < 64; y += 3)
            for (int x = 0; x < 64; x += 3) {
                const u32 p = Pixel(x, y) & 0x00FFFFFFu;
                cleared += p == 0 ? 1 : 0;
                for (int shift : {0, 8, 16}) {
                    const int a = int((p >> shift) & 0xFF), b = int((first >> shift) & 0xFF);
                    if (std::abs(a - b) > 4) {
                        ++uneven;
                        break;
                    }
                }
            }
        EXPECT_EQ(cleared, 0) << "pixels where the far plane cut the box away";
        EXPECT_EQ(uneven, 0) << "pixels of another colour than " << std::hex << first;
        // The texture's own blues, not the sun's warm light nor the dark ambient colour.
        EXPECT_GT(first & 0xFF, (first >> 16) & 0xFF) << std::hex << first;
        EXPECT_GT(first & 0xFF, 0x80u) << std::hex << first;
    }
    model->Release();
}

} // namespace zel::test
