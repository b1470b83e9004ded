// Sprite drawing on the null device: batches of the storage's quads with the particle
// records bound as each batch's InstanceData, the per-frame batch limit, the record
// packings of the kinds and the visualizer block's frame count.
#include <cmath>
#include <string>
#include <vector>

#include "engine/ParticleTestUtil.h"
#include "engine/ParticleTrails.h"
#include "engine/ParticleVisualizer.h"
#include "engine/RenderModel.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/Pins.h"
#include "kernel/CVar.h"
#include "kernel/MathMatrix.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderState.h"

namespace zel::test {

namespace {

// InstanceData holds 234 registers of four floats, and the batch sizes the tests expect follow
// from that: 234 / 2 = 117 sprites, 234 / 3 = 78 streaks, 234 / 9 = 26 trails. UserParam0_Float is
// where the animated kinds put their frame size. Changing either parameter changes the expected
// numbers throughout these tests.
const char kPattern[] = "params 3\n"
                        "param ViewMatrixInv\n"
                        "param InstanceData { float4x234 perInstance }\n"
                        "param UserParam0_Float { float perMaterial default 0 }\n"
                        "vertex XI2\n"
                        "technique sprites {\n"
                        "    pass transparency\n"
                        "    states { Blend Alpha ZbState NoWrite }\n"
                        "    vertex_states { shader 2.0 misc\\common3d }\n"
                        "    pixel_states { shader 2.0 misc\\common3d }\n"
                        "}\n";

// The tests parse a one-system effect, fill a ParticleList by hand, draw it through the system's
// visualizer and then read back the rows bound to the batches' material instances. Particles are
// recognised by their x position, which List sets to their order of birth.
class ParticleVisualizerTest : public ParticleTest {
protected:
    // The pattern files are added before Start, which starts the data, and LoadPatterns comes last
    // because the material manager is there only after that. Effects that name particles/test can
    // be parsed once this has run.
    void SetUp() override
    {
        ParticleTest::SetUp();
        AddFile("materials/particles/test.mmp", kPattern);
        // This pattern has no UserParam0_Float, so an animated visualizer has nowhere to put its
        // frame size. AnimatedKindsNeedFramesAndSetTheFrameSize uses it to get the incompatible
        // material error.
        AddFile("materials/particles/plain.mmp",
                "params 1\nparam InstanceData { float4x234 perInstance }\nvertex XI2\n"
                "technique sprites {\n pass transparency\n vertex_states { shader 2.0 misc\\common3d }\n"
                " pixel_states { shader 2.0 misc\\common3d }\n}\n");
        Start();
        ASSERT_GT(rend::MaterialManager::Get()->LoadPatterns(false), 0u);
    }
    void TearDown() override
    {
        // The lists are released while the storage still exists, since ParticleTest::TearDown
        // destroys it.
        for (ParticleList& l : m_lists)
            l.ReleaseAll();
        m_lists.clear();
        // LookAlongZ replaces the top view and projection matrices, which belong to the render
        // system and not to the fixture; without the reset they would carry over into the next
        // test.
        rend::ResetMatrixStacks();
        ParticleTest::TearDown();
    }

    // A camera at the origin looking along +z, 90 degrees across a square screen, the near
    // plane at 1 m: a quad of half size h at depth d covers (h / d)^2 of the screen. A new
    // frame of particle drawing begins.
    void LookAlongZ()
    {
        // With 90 degrees across, the half width seen at depth d is d itself, so a quad of half
        // size 5 at 10 m covers (5 / 10)^2 = 0.25 of the screen. The figures of the cover tests
        // rest on this.
        Matrix4 projection;
        projection.SetPerspective(3.14159265f / 2.0f, 1.0f, 1.0f, 1000.0f);
        rend::SetTopViewMatrix(Matrix4());
        rend::SetTopProjectionMatrix(projection);
        storage->SetViewerPosition(Vec3());
        // A step of zero seconds starts the frame's tallies again without ageing anything. It
        // doesn't touch a visualizer's batchesDrawn here, so tests that draw with the same
        // visualizer again set that to 0 themselves.
        storage->UpdateEffects(0.0f);
    }

    // n particles of a scale at a point.
    ParticleList& ListAt(u32 n, const Vec3& at, float scale)
    {
        // The scale goes in through the template, but the position has to be written afterwards
        // because List spreads its particles along x. The particles lie in chunks, hence the two
        // loops.
        Particle p = Plain();
        p.scaleX = p.scaleY = scale;
        ParticleList& l = List(n, p);
        for (u32 c = 0; c < l.chunkCount; ++c)
            for (u32 i = 0; i < l.chunks[c].count; ++i)
                l.chunks[c].particles[i].position = at;
        return l;
    }

    // The particles a visualizer has drawn in the frame: the rows of its batches.
    static u32 Drawn(ParticleVisualizer* v)
    {
        // This sums over the batches since batchesDrawn was last 0, so several Draw calls add up.
        // Dividing by the registers of a record makes it work for any kind: 234 rows are 117
        // sprites but 78 streaks. A batch without bound rows adds nothing.
        u32 n = 0;
        for (u32 b = 0; b < v->batchesDrawn; ++b) {
            u32 rows = 0;
            Rows(v, b, rows);
            n += rows / v->GetRegisters();
        }
        return n;
    }

    static Particle Plain()
    {
        // Unit lifetime and unit scale give records whose packed size is known. List's own default
        // template leaves these two at whatever Particle{} holds.
        Particle p{};
        p.lifetime = 1.0f;
        p.scaleX = p.scaleY = 1.0f;
        return p;
    }

    // The visualizer of a system drawn as `type`.
    ParticleVisualizer* Vis(const std::string& type, const char* material = "particles/test")
    {
        // Each call parses a definition of its own, so the visualizer returned is new and its
        // batchesDrawn starts at 0. The fixture's definitions own it; the caller must not delete
        // it.
        ParticleEffect* def = Def("effect { system s { type " + type + " { material " + material + " } } }");
        return def ? def->systems[0]->visualizer : nullptr;
    }

    // n particles at x = 0, 1, ... in order of birth.
    ParticleList& List(u32 n, const Particle& templ = Particle{})
    {
        // The reference returned points into m_lists and holds only until the vector grows past
        // its capacity. A test that keeps one list while making others has to reserve room first.
        m_lists.emplace_back();
        ParticleList& l = m_lists.back();
        EXPECT_TRUE(l.Init(templ));
        for (u32 i = 0; i < n; ++i) {
            Particle* p = l.Add();
            EXPECT_NE(p, nullptr);
            // EXPECT_NE records the failure and carries on, so a null from a full list needs its
            // own way out before the position is written.
            if (!p)
                break;
            // The birth index becomes x, the first float of a sprite's record, so a test can tell
            // from a bound row which particle was drawn there.
            p->position.x = static_cast<float>(i);
        }
        return l;
    }

    // The rows bound to a batch's material instance.
    static const float* Rows(ParticleVisualizer* v, u32 batch, u32& rows)
    {
        // Cleared first, so that a caller that ignores the returned pointer still reads 0 rows
        // when the batch has no instance or no InstanceData. One row is four floats.
        rows = 0;
        rend::MaterialInst* inst = v->GetMaterialInstance(batch);
        if (!inst)
            return nullptr;
        rend::MaterialParam* p = inst->GetCommonParam(rend::ShaderConstant::FindCommonName("InstanceData"));
        return p ? p->GetRows(rows) : nullptr;
    }

    // One record of the kind for a single particle.
    std::vector<float> Record(ParticleVisualizer* v, const Particle& p, u32 tint = 0,
                              const Matrix4& transform = Matrix4())
    {
        // The particle is copied over a freshly added one in an empty list, so the draw makes a
        // single record.
        ParticleList& l = List(0);
        *l.Add() = p;
        // Draw continues at the current batch number. Starting from 0 puts the record into batch
        // 0, the one read back below, even when the visualizer has drawn before.
        v->batchesDrawn = 0;
        v->Draw(l, transform, tint, 1.0f);
        u32 rows = 0;
        const float* r = Rows(v, 0, rows);
        EXPECT_EQ(rows, v->GetRegisters());
        // The floats are copied out, so the record can still be compared after later draws.
        return r ? std::vector<float>(r, r + rows * 4) : std::vector<float>();
    }

    // Lists made by List, kept alive until TearDown because the tests work with references to
    // them.
    std::vector<ParticleList> m_lists;
};

// Checks the moving end of a trail. The points form a ring in which head is the newest fixed point
// and the slot after it follows the particle; with head 7 of 8 slots the tip is in slot 0.
void ExpectTip(const ParticleTrailNode& n, const Vec3& at)
{
    const Vec3& tip = n.points[(n.head + 1) % PARTICLE_TRAIL_POINTS];
    EXPECT_EQ(tip.x, at.x);
    EXPECT_EQ(tip.y, at.y);
    EXPECT_EQ(tip.z, at.z);
}

} // namespace

// The cases sit on the edges of the batch size: 117 fills one batch, 118 spills a single sprite
// into a second, 351 = 3 * 117 fills three with no empty fourth. The visualizer is made anew per
// case so that its batch count starts at 0.
TEST_F(ParticleVisualizerTest, BatchesAreWholeAndQueuedOncePerBatch)
{
    m_lists.reserve(8);
    struct Case {
        u32 particles, batches, lastCount;
    } cases[] = {{117, 1, 117}, {118, 2, 1}, {351, 3, 117}};
    for (const Case& c : cases) {
        ParticleVisualizer* v = Vis("sprites");
        ASSERT_NE(v, nullptr);
        // The queue isn't emptied between cases, so only the growth since this point is compared.
        const u32 queuedBefore = rend::MeshRenderer::GetQueuedItemCount();
        v->Draw(List(c.particles), Matrix4(), 0, 4.0f);
        EXPECT_EQ(v->batchesDrawn, c.batches) << c.particles;
        EXPECT_EQ(rend::MeshRenderer::GetQueuedItemCount() - queuedBefore, c.batches) << c.particles;
        u32 rows = 0;
        Rows(v, 0, rows);
        EXPECT_EQ(rows, c.batches > 1 ? 234u : c.lastCount * 2) << "702 indices for 117 sprites";
        Rows(v, c.batches - 1, rows);
        EXPECT_EQ(rows, c.lastCount * 2) << c.particles;
        // Every particle in its slot, newest first, across the chunks of 128 and the
        // batches of 117.
        u32 next = c.particles;
        for (u32 b = 0; b < c.batches; ++b) {
            const float* r = Rows(v, b, rows);
            ASSERT_NE(r, nullptr);
            // A sprite record is two registers, eight floats, with x first. Counting down from the
            // number of particles, 118 gives 117 to 1 in batch 0 and 0 in batch 1.
            for (u32 k = 0; k < rows / 2; ++k)
                EXPECT_EQ(r[k * 8], static_cast<float>(--next)) << c.particles << " batch " << b << " slot " << k;
        }
        // Reaching exactly 0 shows that no particle was left out or drawn twice.
        EXPECT_EQ(next, 0u) << c.particles;
    }
    // Streaks: 78 of three registers per batch.
    ParticleVisualizer* streaks = Vis("streaks");
    // 78 streaks of three registers fill the 234 rows, and the 79th alone makes a second batch of
    // 3 rows.
    streaks->Draw(List(79), Matrix4(), 0, 1.0f);
    EXPECT_EQ(streaks->batchesDrawn, 2u);
    u32 rows = 0;
    Rows(streaks, 0, rows);
    EXPECT_EQ(rows, 234u);
    Rows(streaks, 1, rows);
    EXPECT_EQ(rows, 3u);
}

// batchesDrawn is left to grow over the draws, as it does for many instances of one system in a
// frame. A list of 1000 needs 9 batches, 8 full ones and one of 64, so 14 lists take 126 and leave
// two of the 128.
TEST_F(ParticleVisualizerTest, OneSystemDrawsAtMost128BatchesNewestFirst)
{
    ParticleVisualizer* v = Vis("sprites");
    ASSERT_NE(v, nullptr);
    m_lists.reserve(20);
    for (u32 i = 0; i < 14; ++i)
        v->Draw(List(1000), Matrix4(), 0, 1.0f);
    EXPECT_EQ(v->batchesDrawn, 126u);
    v->Draw(List(1000), Matrix4(), 0, 1.0f);
    EXPECT_EQ(v->batchesDrawn, 128u) << "the 15th instance gets two batches";
    u32 rows = 0;
    // Batches 126 and 127 are the two the 15th list got. Their 234 slots run from particle 999
    // down to 999 - 233 = 766, which is the last slot, 116, of the second batch.
    const float* first = Rows(v, 126, rows);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[0], 999.0f) << "newest first";
    const float* second = Rows(v, 127, rows);
    ASSERT_EQ(rows, 234u);
    EXPECT_EQ(second[(116) * 8], 766.0f) << "only the 234 newest are drawn";
    const u32 queued = rend::MeshRenderer::GetQueuedItemCount();
    v->Draw(List(10), Matrix4(), 0, 1.0f);
    EXPECT_EQ(v->batchesDrawn, 128u);
    EXPECT_EQ(rend::MeshRenderer::GetQueuedItemCount(), queued) << "the 16th draws nothing";
    EXPECT_EQ(v->GetMaterialInstanceCount(), 128u);

    // The next frame starts over.
    storage->UpdateEffects(0.0f);
    EXPECT_EQ(storage->GetFrameBlockCount(), 128u);
}

TEST_F(ParticleVisualizerTest, RecordsPackEachKind)
{
    // The colour is alpha 0x80 and red 0xFF. A channel is stored doubled, 255 as 510 and 128 as
    // 256, which leaves the part below 1 free for the tint: full green in the tint with no green
    // in the colour gives 0.9999.
    Particle red = Plain();
    red.color = 0x80FF0000u;
    std::vector<float> r = Record(Vis("sprites"), red);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[4], 510.0f);
    EXPECT_EQ(r[5], 0.0f);
    EXPECT_EQ(r[6], 0.0f);
    EXPECT_EQ(r[7], 256.0f);
    r = Record(Vis("sprites"), red, 0xFF00FF00u);
    EXPECT_NEAR(r[5], 0.9999f, 1e-6f) << "the tint adds below one step";

    Particle p = Plain();
    p.position = {1, 2, 3};
    p.scaleX = 1.5f;
    p.scaleY = 0.75f;
    p.twist = 0.25f;
    p.frameIdx = 0.6f;
    // One float carries two values: a coarse one in the whole part and one below 1 in the
    // fraction. Scale X 1.5 becomes trunc(1.5 * 128) * 128 = 24576, plus twist 0.25 or scale Y
    // 0.75. Position y = 2 becomes 2 * 16384 = 32768 beside a twist and 2 * 512 = 1024 beside a
    // frame; z = 3 becomes 49152. Frame index 0.6 of four frames is stored as 0.5, the start of
    // the third.
    struct Case {
        const char* type;
        float expected[4];
    } cases[] = {
        {"sprites", {1, 2, 3, 1.5f}},
        {"sprites_rotation", {1, 2, 3, 24576.25f}},
        {"sprites_sizable", {1, 2, 3, 24576.75f}},
        {"sprites_rotation_sizable", {1, 32768.25f, 3, 24576.75f}},
        {"anim_sprites { num_frames 4 }", {1, 2, 3, 24576.5f}},
        {"anim_sprites_rotation { num_frames 4 }", {1, 1024.5f, 3, 24576.25f}},
        {"anim_sprites_sizeble { num_frames 4 }", {1, 1024.5f, 3, 24576.75f}},
        {"anim_sprites_rotation_sizable { num_frames 4 }", {1, 1024.5f, 49152.75f, 24576.25f}},
    };
    for (const Case& c : cases) {
        std::string type = c.type;
        // "kind { num_frames 4 }" puts the key into the block with the material.
        std::string decl = type;
        // Skipping two characters drops the space and the brace, so "anim_sprites { num_frames 4
        // }" turns into "anim_sprites { material particles/test num_frames 4 }". Vis can't be used
        // here because it opens and closes the block itself.
        const size_t brace = type.find(" {");
        if (brace != std::string::npos)
            decl = type.substr(0, brace) + " { material particles/test" + type.substr(brace + 2);
        else
            decl = type + " { material particles/test }";
        ParticleEffect* def = Def("effect { system s { type " + decl + " } }");
        ASSERT_NE(def, nullptr) << c.type;
        r = Record(def->systems[0]->visualizer, p);
        ASSERT_EQ(r.size(), 8u) << c.type;
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(r[k], c.expected[k]) << c.type << " component " << k;
    }

    // A streak carries its direction and a tail that grows with speed.
    p.velocity = {0, 3, 4};
    // The velocity (0, 3, 4) has length 5, so the third register holds the direction (0, 0.6, 0.8)
    // and, in its last float, a tail of 5 * 0.0667 = 0.333.
    r = Record(Vis("streaks"), p);
    ASSERT_EQ(r.size(), 12u);
    EXPECT_NEAR(r[9], 0.6f, 1e-5f);
    EXPECT_NEAR(r[10], 0.8f, 1e-5f);
    EXPECT_NEAR(r[11], 5 * 0.06666667f, 1e-5f);
    p.velocity = {};
    // A zero velocity has no length to divide by; the record must hold zeros here and not NaN.
    r = Record(Vis("streaks"), p);
    EXPECT_EQ(r[8], 0.0f);
    EXPECT_EQ(r[9], 0.0f);
    EXPECT_EQ(r[11], 0.0f) << "at rest: no direction and no tail";

    // A sprite is at most its distance from the viewer in size (never bounded below 2 m):
    // a 50 m sprite 3.74 m away is drawn 3.74 m wide, 100 m away as it is; so a huge
    // scale packs to a finite value too.
    p.scaleX = 50.0f;
    r = Record(Vis("sprites"), p);
    // The particle is at (1, 2, 3), sqrt(1 + 4 + 9) = 3.74 m from the viewer at the origin.
    EXPECT_FLOAT_EQ(r[3], std::sqrt(14.0f));
    Particle far = p;
    far.position = {0, 0, 100};
    r = Record(Vis("sprites"), far);
    EXPECT_FLOAT_EQ(r[3], 50.0f);
    Particle near = p;
    near.position = {0, 0, 0.5f};
    r = Record(Vis("sprites"), near);
    EXPECT_FLOAT_EQ(r[3], PARTICLE_SPRITE_SIZE_FLOOR);
    p.scaleX = 3e38f;
    r = Record(Vis("sprites_rotation"), p);
    // The bounded size is packed, not the huge one: trunc(3.7417 * 128) = 478, times 128 is 61184,
    // plus the twist 0.25. Without the bound the multiplication would overflow to infinity.
    EXPECT_FLOAT_EQ(r[3], std::trunc(std::sqrt(14.0f) * 128.0f) * 128.0f + 0.25f);
}

TEST_F(ParticleVisualizerTest, AnimatedKindsNeedFramesAndSetTheFrameSize)
{
    ParticleEffect* def = Def("effect { system s { type anim_sprites { material particles/test num_frames 4 } } }");
    ASSERT_NE(def, nullptr);
    rend::Material* m = def->systems[0]->visualizer->GetMaterial();
    ASSERT_NE(m, nullptr);
    // The frame size is 1 / num_frames = 0.25 and is set on the material while the effect is
    // parsed, before any draw.
    rend::MaterialParam* frameSize = m->FindCommonParam(rend::COMMON_USER_PARAM0_FLOAT);
    ASSERT_NE(frameSize, nullptr);
    EXPECT_EQ(frameSize->GetFloat(), 0.25f);

    // The whole effect is refused when an animated kind has no frame count or one below 1, when a
    // kind is given a key that isn't its own, or when a number can't be read.
    for (const char* text : {"effect { system s { type anim_sprites { material particles/test } } }",
                             "effect { system s { type anim_sprites { num_frames 0 } } }",
                             "effect { system s { type anim_sprites { num_frames -2 } } }",
                             "effect { system s { type sprites { num_frames 2 } } }",
                             "effect { system s { type streaks { tail_size x } } }"}) {
        LogCapture log;
        EXPECT_EQ(ParseEffect(text), nullptr) << text;
    }
    {
        // An unsuitable material is milder than a bad key: the error is logged, but the effect
        // still parses.
        LogCapture log;
        EXPECT_NE(ParseEffect("effect { system s { type anim_sprites_rotation { material particles/plain "
                              "num_frames 2 } } }"),
                  nullptr);
        EXPECT_TRUE(log.Contains(LOG_ERROR,
                                 "Effect contain incompatible material for ParticleVisAnimTwisted visualizer"));
    }
    // tail_size and other kinds' own numbers share one field, kindValue, whose meaning depends on
    // the visualizer's type.
    ParticleEffect* streak = Def("effect { system s { type streaks { material particles/test tail_size 2 } } }");
    ASSERT_NE(streak, nullptr);
    EXPECT_EQ(streak->systems[0]->visualizer->kindValue, 2.0f);
}

// The part of the screen a quad may cover: its area over the screen's, only what its
// bounds overlap, nothing behind the near plane, a whole screen at most.
TEST_F(ParticleVisualizerTest, TheScreenAQuadCoversFollowsTheCamera)
{
    Matrix4 projection;
    projection.SetPerspective(3.14159265f / 2.0f, 1.0f, 1.0f, 1000.0f);
    ParticleScreen screen;
    screen.Set(projection, projection); // the view is the identity
    // half gives the quad's area, reach the bounds used for clipping, and depth how far it extends
    // along the view. Centred at x = 10 and 10 m away, half the quad lies past the edge at x = 10:
    // 0.25 / 2 = 0.125. The streak at 0.5 m with depth 1 is measured at the near plane, (0.5 /
    // 1)^2 = 0.25.
    struct Case {
        Vec3 centre;
        float half, reach, depth, cover;
        const char* what;
    } cases[] = {
        {{0, 0, 10}, 5, 5, 0, 0.25f, "a quarter of the screen"},
        {{0, 0, 20}, 5, 5, 0, 0.0625f, "twice as far, a quarter the size"},
        {{10, 0, 10}, 5, 5, 0, 0.125f, "half of it past the screen's edge"},
        {{100, 0, 10}, 5, 5, 0, 0.0f, "wholly beside the screen"},
        {{0, 0, 2}, 100, 100, 0, 1.0f, "larger than the screen"},
        {{0, 0, 0.5f}, 5, 5, 0, 0.0f, "before the near plane"},
        {{0, 0, -10}, 5, 5, 0, 0.0f, "behind the camera"},
        {{0, 0, 0.5f}, 0.5f, 1, 1, 0.25f, "a streak reaching past the near plane"},
        {{0, 0, 10}, 5, 7.1f, 0, 0.25f, "a turned quad's larger bounds change only the clipping"},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(screen.Cover(c.centre, c.half, c.half, c.reach, c.reach, c.depth), c.cover, 1e-5f) << c.what;
    // Squaring 3e38 overflows a float. The result must still be one whole screen, because an
    // infinity or NaN would spoil the frame's running sum.
    EXPECT_EQ(screen.Cover({0, 0, 10}, 3e38f, 3e38f, 3e38f, 3e38f, 0), 1.0f) << "overflowing sizes";

    // A streak's or a trail's quad, turned to face the viewer about its line: its own area
    // on the screen, cut by the screen's edges and the near plane.
    struct Ribbon {
        // At 10 m the screen is 20 by 20 m, so a ribbon 10 long and 10 wide covers 100 / 400 =
        // 0.25. The one through the near plane is cut at x = 0, z = 1 and ends at x = 1, z = 1.5,
        // which is 0.667 on a screen 2 wide: one third.
        Vec3 from, to;
        float half, cover;
        const char* what;
    } ribbons[] = {
        {{-5, 0, 10}, {5, 0, 10}, 5, 0.25f, "across the view, a quarter of the screen"},
        {{5, 0, 10}, {15, 0, 10}, 5, 0.125f, "half of it past the screen's edge"},
        {{-5, 0, 0.5f}, {5, 0, 0.5f}, 5, 0.0f, "before the near plane"},
        {{-1, 0, 0.5f}, {1, 0, 1.5f}, 10, 1.0f / 3.0f, "reaching through the near plane: only what lies past it"},
        {{0, 0, 2}, {0, 0, 1000}, 0.5f, 0.0f, "end on: its edge"},
        {{0, -100, 10}, {0, 100, 10}, 5, 0.5f, "taller than the screen: cut at its edges"},
    };
    const Vec3 viewer(0, 0, 0);
    for (const Ribbon& r : ribbons)
        EXPECT_NEAR(screen.CoverRibbon(r.from, r.to, r.half, viewer), r.cover, 1e-4f) << r.what;
    const Vec3 huge[4] = {{-3e38f, -3e38f, 10}, {3e38f, -3e38f, 10}, {3e38f, 3e38f, 10}, {-3e38f, 3e38f, 10}};
    EXPECT_EQ(screen.CoverPolygon(huge, 4), 1.0f) << "overflowing corners";
}

// A mod's storm of sprites once took 20 s to draw a frame on a software renderer: a frame
// draws particles only until they cover PARTICLE_MAX_FRAME_COVER screens or number
// PARTICLE_MAX_DRAWN_PER_FRAME, over all systems; the rest are held back with one WARNING,
// and the next frame draws again.
TEST_F(ParticleVisualizerTest, AFramesParticlesAreBoundedByNumberAndScreenCovered)
{
    m_lists.reserve(16);
    LookAlongZ();
    LogCapture log;
    // A quarter of the screen each: 512 of them fill the frame's cover.
    ParticleVisualizer* big = Vis("sprites");
    // A second system, to show that the bound is kept by the storage for the frame and not by each
    // visualizer.
    ParticleVisualizer* other = Vis("sprites_rotation");
    ASSERT_NE(big, nullptr);
    ASSERT_NE(other, nullptr);
    // A sprite of half size 5 at 10 m covers 0.25, so of the 1000 below, 512 are drawn and 488
    // held back.
    const u32 fit = static_cast<u32>(PARTICLE_MAX_FRAME_COVER / 0.25f);
    big->Draw(ListAt(1000, {0, 0, 10}, 5.0f), Matrix4(), 0, 100.0f);
    EXPECT_EQ(Drawn(big), fit);
    EXPECT_EQ(storage->GetFrameStats().heldBack, 1000u - fit);
    EXPECT_NEAR(storage->GetFrameStats().cover, PARTICLE_MAX_FRAME_COVER, 1e-3f);
    other->Draw(ListAt(10, {0, 0, 10}, 5.0f), Matrix4(), 0, 100.0f);
    EXPECT_EQ(Drawn(other), 0u) << "the frame is covered for every system";
    // A sprite beside the screen covers none of it, yet counts as drawn.
    other->Draw(ListAt(10, {1000, 0, 10}, 5.0f), Matrix4(), 0, 100.0f);
    EXPECT_EQ(Drawn(other), 10u);
    // (The test material's own lines aside.)
    auto warnings = [&log] {
        u32 n = 0;
        for (const LogCapture::Line& line : log.Lines())
            n += line.text.find("this frame's drawing reached its bound") != std::string::npos;
        return n;
    };
    // Two draws have been cut short by now, yet the warning was written a single time.
    EXPECT_EQ(warnings(), 1u);

    // A negative size draws as large, turned over: bounded all the same.
    LookAlongZ();
    big->batchesDrawn = 0;
    big->Draw(ListAt(1000, {0, 0, 10}, -5.0f), Matrix4(), 0, 100.0f);
    EXPECT_EQ(Drawn(big), fit);
    u32 rows = 0;
    // The fourth float of a sprite is its size. The sign survives the bound, while the cover is
    // computed from the magnitude.
    EXPECT_EQ(Rows(big, 0, rows)[3], -5.0f);
    big->batchesDrawn = 0;
    // The 512 sprites just drawn have spent this frame's cover, so even one more sprite in view is
    // held back.
    big->Draw(ListAt(1, {0, 0, 10}, -3e38f), Matrix4(), 0, 100.0f);
    EXPECT_EQ(Drawn(big), 0u);

    // Far, small sprites: the number binds, over every system's draws.
    LookAlongZ();
    big->batchesDrawn = 0;
    other->batchesDrawn = 0;
    // A sprite here covers (0.01 / 500)^2 of the screen, so the cover plays no part. Three lists
    // use 3 * 36 = 108 batches, and the fourth gets the remaining 20 full ones, 20 * 117 = 2340
    // particles.
    for (int i = 0; i < 4; ++i)
        big->Draw(ListAt(PARTICLE_LIST_MAX, {0, 0, 500}, 0.01f), Matrix4(), 0, 100.0f);
    const u32 first = Drawn(big);
    EXPECT_EQ(first, 3 * PARTICLE_LIST_MAX + (128 - 3 * 36) * 117) << "a system's 128 batches, 36 a list";
    other->Draw(ListAt(PARTICLE_LIST_MAX, {0, 0, 500}, 0.01f), Matrix4(), 0, 100.0f);
    // The second system has batches to spare but gets just what the first left of the frame's
    // number.
    EXPECT_EQ(Drawn(other), PARTICLE_MAX_DRAWN_PER_FRAME - first);
    EXPECT_EQ(storage->GetFrameStats().drawn, PARTICLE_MAX_DRAWN_PER_FRAME);
    EXPECT_EQ(warnings(), 1u) << "one WARNING for many frames";

    // The next frame draws again; the frame before keeps its figures.
    storage->UpdateEffects(0.0f);
    EXPECT_EQ(storage->GetLastFrameStats().drawn, PARTICLE_MAX_DRAWN_PER_FRAME);
    other->batchesDrawn = 0;
    other->Draw(ListAt(10, {0, 0, 10}, 5.0f), Matrix4(), 0, 100.0f);
    EXPECT_EQ(Drawn(other), 10u);
}

// An empty block still parses and gives the system a visualizer; its Draw then returns without
// counting or queueing a batch.
TEST_F(ParticleVisualizerTest, WithoutAMaterialNothingIsQueued)
{
    ParticleEffect* def = Def("effect { system s { type sprites { } } }");
    ASSERT_NE(def, nullptr);
    ParticleVisualizer* v = def->systems[0]->visualizer;
    const u32 queued = rend::MeshRenderer::GetQueuedItemCount();
    v->Draw(List(10), Matrix4(), 0, 1.0f);
    EXPECT_EQ(v->batchesDrawn, 0u);
    EXPECT_EQ(rend::MeshRenderer::GetQueuedItemCount(), queued);
}

// ---- Models ----

class ParticleVisModelsTest : public ParticleVisualizerTest {
protected:
    // The model files are added before the base SetUp because that starts the data. The model
    // manager is created after it and must exist before a test parses an effect with a model_name.
    void SetUp() override
    {
        // A cube of 8 corners and 36 indices, and a mesh too big for one copy a draw.
        AddModelFile("models/fx/cube.mdl",
                     {{MODEL_CHUNK_MESH, models::WriteMeshChunk(models::MakeBoxMesh("cube", {-1, -1, -1}, {1, 1, 1}, 0))}});
        models::MeshDesc big = models::MakeBoxMesh("big", {0, 0, 0}, {1, 1, 1}, 0);
        // The added indices are zeros, triangles without area. 30,000 indices let two copies into
        // a draw limited to 65,535, and 65,538 let in none; both are multiples of 3, so the
        // triangles stay whole.
        big.indices.resize(30000, 0);
        AddModelFile("models/fx/big.mdl", {{MODEL_CHUNK_MESH, models::WriteMeshChunk(big)}});
        big.indices.resize(65538, 0);
        AddModelFile("models/fx/huge.mdl", {{MODEL_CHUNK_MESH, models::WriteMeshChunk(big)}});
        ParticleVisualizerTest::SetUp();
        ASSERT_NE(ModelManager::Create(), nullptr);
    }
    ParticleVisModels* Models(const std::string& model)
    {
        ParticleEffect* def = Def("effect { system s { type models { material particles/test model_name " + model +
                                  " } } }");
        // The cast holds because the effect text fixes the type to models. Null means the effect
        // didn't parse; a model that couldn't be loaded still gives a visualizer.
        return def ? static_cast<ParticleVisModels*>(def->systems[0]->visualizer) : nullptr;
    }
};

// The mesh is repeated in one geometry so that a record feeds each copy. For the cube the
// registers set the limit, min(117, 8192, 1820), giving 117 * 36 = 4212 indices and 117 * 8 = 936
// vertices. A smaller batch uses fewer of the copies.
TEST_F(ParticleVisModelsTest, CopiesOfTheMeshDrawOneBatchOfParticles)
{
    ParticleVisModels* v = Models("models/fx/cube");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->GetCopies(), nullptr);
    EXPECT_EQ(v->GetCopyCount(), 117u) << "min(117, 65536 / 8, 65535 / 36)";
    EXPECT_EQ(v->GetCopies()->GetIndicesInUse(), 4212u);
    EXPECT_EQ(v->GetCopies()->GetVerticesInUse(), 936u);
    EXPECT_EQ(rend::Pins::Get(v->GetMaterial()->GetPins(), rend::PIN_TYPE), 5u);

    // 117 particles: one draw of 4,212 indices and 234 registers; 118: a second of one copy.
    m_lists.reserve(4);
    v->Draw(List(117), Matrix4(), 0, 1.0f);
    EXPECT_EQ(v->batchesDrawn, 1u);
    u32 rows = 0;
    Rows(v, 0, rows);
    EXPECT_EQ(rows, 234u);
    v->batchesDrawn = 0;
    v->Draw(List(118), Matrix4(), 0, 1.0f);
    EXPECT_EQ(v->batchesDrawn, 2u);
    Rows(v, 1, rows);
    EXPECT_EQ(rows, 2u);
}

// A model's copy reaches as far as the mesh's farthest corner times the particle's scale:
// copies scaled to fill the screen are drawn only until the frame's cover is spent.
TEST_F(ParticleVisModelsTest, CopiesCountTowardsTheFramesCover)
{
    ParticleVisModels* v = Models("models/fx/cube");
    ASSERT_NE(v, nullptr);
    m_lists.reserve(2);
    LookAlongZ();
    v->Draw(ListAt(10, {0, 0, 10}, 1.0f), Matrix4(), 0, 100.0f);
    // sqrt(3) at 10 m, within sqrt(3) m of depth: (1.732 / 8.268)^2 of the screen each.
    const float each = (std::sqrt(3.0f) / (10.0f - std::sqrt(3.0f))) * (std::sqrt(3.0f) / (10.0f - std::sqrt(3.0f)));
    // The cube's corner (1, 1, 1) is sqrt(3) from its centre. Each copy counts about 0.044 of a
    // screen, ten of them about 0.44, well inside the bound.
    EXPECT_NEAR(storage->GetFrameStats().cover, 10.0f * each, 1e-3f);
    LookAlongZ();
    v->batchesDrawn = 0;
    // At scale 100 a copy reaches 173 m from a centre 10 m away. Its cover is capped at 1, so the
    // number drawn equals the cover limit.
    v->Draw(ListAt(500, {0, 0, 10}, 100.0f), Matrix4(), 0, 100.0f);
    u32 drawn = 0;
    for (u32 b = 0; b < v->batchesDrawn; ++b) {
        u32 rows = 0;
        Rows(v, b, rows);
        drawn += rows / 2;
    }
    EXPECT_EQ(drawn, static_cast<u32>(PARTICLE_MAX_FRAME_COVER)) << "a whole screen each";
}

TEST_F(ParticleVisModelsTest, RecordsCarryTheTurnOfParticleAndEffect)
{
    ParticleVisModels* v = Models("models/fx/cube");
    ASSERT_NE(v, nullptr);
    Particle p = Plain();
    p.position = {1.5f, -2.25f, 0.0f};
    p.scaleX = 0.5f;
    p.scaleY = 0.0f; // scale Y, twist and frame index are the particle's Euler angles
    p.color = 0x80FF0000u;
    // Identity, a turn of the particle alone and a turn of the effect alone. The twist is the
    // second Euler angle, and q is the rotation expected in the record.
    struct Case {
        Matrix4 transform;
        float twist;
        Quaternion q;
    } cases[] = {
        {Matrix4(), 0.0f, Quaternion()},
        {Matrix4(), 0.5f, Quaternion::FromEuler(0.0f, 0.5f, 0.0f)},
        {Matrix4::RotationY(1.0f), 0.0f, Matrix4::RotationY(1.0f).ToQuaternion()},
    };
    for (const Case& c : cases) {
        p.twist = c.twist;
        std::vector<float> r = Record(v, p, 0, c.transform);
        ASSERT_EQ(r.size(), 8u);
        // Position and scale are stored times 512 * 4 and the quaternion's components plus 1,
        // which lie in 0 to 2 and so stay below the step of 4. Without a turn, x = 1.5 gives 3072
        // + 1 = 3073 and scale 0.5 gives 1024 + 2 = 1026.
        EXPECT_FLOAT_EQ(r[0], (c.q.x + 1) + 4 * 768.0f);
        // For a negative coordinate the component is subtracted, so it adds to the magnitude:
        // -2.25 gives -4608 - 1 = -4609.
        EXPECT_FLOAT_EQ(r[1], 4 * -1152.0f - (c.q.y + 1));
        EXPECT_FLOAT_EQ(r[2], (c.q.z + 1));
        EXPECT_FLOAT_EQ(r[3], 4 * 256.0f + c.q.w + 1);
        EXPECT_EQ(r[4], 510.0f) << "the sprites' colour register";
    }
}

TEST_F(ParticleVisModelsTest, AModelThatCannotBeDrawnLogsOnceAndDrawsNothing)
{
    ParticleVisModels* big = Models("models/fx/big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->GetCopyCount(), 2u) << "65,535 / 30,000 indices";
    // One model doesn't exist, the other has more indices than a single draw can take. Both end
    // the same way: an error while parsing, a visualizer with no copies and draws that queue
    // nothing.
    for (const char* model : {"models/fx/none", "models/fx/huge"}) {
        LogCapture log;
        ParticleVisModels* v = Models(model);
        ASSERT_NE(v, nullptr) << "the key is accepted: " << model;
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't initialize ParticleVisModels 'test.fx' with model")) << model;
        const u32 queued = rend::MeshRenderer::GetQueuedItemCount();
        m_lists.reserve(2);
        v->Draw(List(5), Matrix4(), 0, 1.0f);
        EXPECT_EQ(v->GetCopyCount(), 0u) << "not even one copy fits a draw";
        EXPECT_EQ(rend::MeshRenderer::GetQueuedItemCount(), queued);
    }
}

// ---- Trails ----

class ParticleTrailsTest : public ParticleVisualizerTest {
protected:
    void TearDown() override
    {
        // DrawingPacksNineRegistersPerTrail switches trails off. The variable outlives the
        // fixture, so it is put back here even when that test stops early.
        CVar::Find("g_drawTrails")->SetText("1");
        ParticleVisualizerTest::TearDown();
    }
    // Returns the trails of a new one-system effect, owned by the fixture's definitions, or null
    // when the text fails. A block of one's own replaces the default text whole, so it has to name
    // its material again.
    ParticleTrails* Trails(const std::string& block = "segment_length 1 material particles/test")
    {
        ParticleEffect* def = Def("effect { system s { trails { " + block + " } } }");
        return def ? def->systems[0]->trails : nullptr;
    }
};

TEST_F(ParticleTrailsTest, PointsAreFixedEverySegmentInARingOfEight)
{
    ParticleTrails* t = Trails();
    ASSERT_NE(t, nullptr);
    ParticleList& l = List(1);
    ASSERT_TRUE(t->RegisterNodes(l));
    t->AddNodes(l, 1);
    ParticleTrailBlock* b = t->FindBlock(l);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->nodeCount, 1u);
    ParticleTrailNode& n = b->nodes[0];
    // A new node starts with head in the last slot, so its tip is in slot 0 and the first point to
    // be fixed moves head there.
    EXPECT_EQ(n.head, 7u);
    EXPECT_EQ(n.pointCount, 1u);
    Particle& p = l.chunks[0].particles[0];
    // The fraction is the distance from the last fixed point over the segment length. The third
    // step reaches 1.2, so the point is fixed and the fraction starts again at 0; the extra 0.2
    // isn't carried over.
    const float fractions[] = {0.4f, 0.8f, 0.0f};
    for (int step = 0; step < 3; ++step) {
        p.position.x += 0.4f;
        t->UpdateNodes(l, 0xFF00FF00u);
        EXPECT_NEAR(n.fraction, fractions[step], 1e-4f) << "update " << step + 1;
        EXPECT_EQ(n.pointCount, step < 2 ? 1u : 2u) << "update " << step + 1;
    }
    EXPECT_EQ(n.head, 0u);
    EXPECT_EQ(n.tint, 0xFF00FF00u);
    ExpectTip(n, p.position);
    for (int step = 0; step < 10; ++step) {
        p.position.x += 2.0f;
        t->UpdateNodes(l, 0);
    }
    EXPECT_EQ(n.pointCount, 8u) << "the ring caps at eight";
    // A step of 2 m exceeds the segment of 1 m, so each update fixes a point. It lies where the
    // particle stood one update earlier, 2 m behind the tip.
    EXPECT_EQ(n.points[n.head].x, p.position.x - 2.0f) << "the newest fixed point replaced the oldest";
    ExpectTip(n, p.position);

    // Segment length 0: a point every update and no division by zero.
    ParticleTrails* every = Trails("material particles/test");
    ParticleList& m = List(1);
    every->RegisterNodes(m);
    every->AddNodes(m, 1);
    ParticleTrailNode& e = every->FindBlock(m)->nodes[0];
    m.chunks[0].particles[0].position.x = 0.1f;
    every->UpdateNodes(m, 0);
    EXPECT_EQ(e.pointCount, 2u);
    EXPECT_EQ(e.fraction, 0.0f);
    // The block's address is kept to compare with the one handed out after the release.
    const ParticleTrailBlock* used = every->FindBlock(m);
    every->ReleaseNodes(m);
    EXPECT_EQ(every->FindBlock(m), nullptr);
    ParticleList& again = List(0);
    ASSERT_TRUE(every->RegisterNodes(again));
    EXPECT_EQ(every->FindBlock(again), used) << "a released block is reused";
    EXPECT_EQ(used->nodeCount, 0u) << "and starts empty";
    every->ReleaseNodes(again);
    t->ReleaseNodes(l);
}

TEST_F(ParticleTrailsTest, AtMost300NodesAndRemovalsPastThemAreSkipped)
{
    ParticleTrails* t = Trails();
    ParticleList& l = List(310);
    t->RegisterNodes(l);
    t->AddNodes(l, 310);
    ParticleTrailBlock* b = t->FindBlock(l);
    ASSERT_EQ(b->nodeCount, 300u);
    // AddNodes(l, 310) can make only 300 nodes and takes the last 300 particles, so node 0 belongs
    // to the particle at x = 10. Slot 7 is the head of a new node.
    EXPECT_NEAR(b->nodes[0].points[7].x, 10.0f, 1e-4f) << "seeded from the last particles emitted";
    t->AddNodes(l, 1);
    EXPECT_EQ(b->nodeCount, 300u);
    // Particles past the nodes have none to remove, so an index beyond nodeCount changes nothing.
    t->RemoveNode(l, 305);
    EXPECT_EQ(b->nodeCount, 300u);
    t->RemoveNode(l, 0);
    EXPECT_EQ(b->nodeCount, 299u);
    EXPECT_NEAR(b->nodes[0].points[7].x, 11.0f, 1e-4f) << "later nodes move down";
    t->ReleaseNodes(l);
}

TEST_F(ParticleTrailsTest, DrawingPacksNineRegistersPerTrail)
{
    ParticleTrails* t = Trails();
    Particle templ = Plain();
    templ.color = 0x80FF0000u;
    ParticleList& l = List(27, templ);
    t->RegisterNodes(l);
    t->AddNodes(l, 27);
    t->UpdateNodes(l, 0);
    const u32 queued = rend::MeshRenderer::GetQueuedItemCount();
    t->Draw(Vec3());
    // 234 / 9 = 26, so the 27th trail goes alone into a second batch of 9 rows.
    EXPECT_EQ(t->batchesDrawn, 2u) << "26 trails per batch";
    EXPECT_EQ(rend::MeshRenderer::GetQueuedItemCount() - queued, 2u);
    rend::MaterialParam* data =
        t->GetMaterialInstance(1)->GetCommonParam(rend::ShaderConstant::FindCommonName("InstanceData"));
    u32 rows = 0;
    data->GetRows(rows);
    EXPECT_EQ(rows, 9u);
    const float* r = t->GetMaterialInstance(0)
                         ->GetCommonParam(rend::ShaderConstant::FindCommonName("InstanceData"))
                         ->GetRows(rows);
    ASSERT_EQ(rows, 234u);
    EXPECT_NEAR(r[0], 0.999f, 1e-6f) << "red: tint 0, colour 255";
    // Alpha 0x80 is in the fraction, 0.999 * 128 / 255 = 0.5015, beside a whole part of 2048.
    EXPECT_NEAR(r[3], 2048.0f + 0.999f * 128 / 255, 1e-3f);
    // Point count 1, fraction 0: L = 0.625, so 9.6 down in steps of 1.6, the tip 0.
    for (u32 k = 0; k < 7; ++k)
        EXPECT_NEAR(r[(1 + k) * 4 + 3], 9.6f - 1.6f * static_cast<float>(k), 1e-4f) << k;
    EXPECT_EQ(r[8 * 4 + 3], 0.0f);

    CVar::Find("g_drawTrails")->SetText("0");
    const u32 before = rend::MeshRenderer::GetQueuedItemCount();
    // Unlike the visualizers, the trails set batchesDrawn anew in each Draw: it falls from 2 to 0
    // here without the test clearing it.
    t->Draw(Vec3());
    EXPECT_EQ(t->batchesDrawn, 0u);
    EXPECT_EQ(rend::MeshRenderer::GetQueuedItemCount(), before);
    t->ReleaseNodes(l);
}

// Trails each covering the whole screen once are drawn only until the frame's cover is
// spent; a trail whose points all lie at one spot covers nothing, however wide.
TEST_F(ParticleTrailsTest, TrailsCountTowardsTheFramesCover)
{
    ParticleTrails* t = Trails();
    ASSERT_NE(t, nullptr);
    m_lists.reserve(2);
    ParticleList& l = ListAt(PARTICLE_TRAIL_MAX_NODES, {0, 0, 10}, 100.0f);
    t->RegisterNodes(l);
    t->AddNodes(l, PARTICLE_TRAIL_MAX_NODES);
    t->UpdateNodes(l, 0);
    LookAlongZ();
    // Counts the trails of the latest Draw from the bound rows, nine registers to a trail.
    auto drawnNow = [&] {
        u32 drawn = 0;
        for (u32 b = 0; b < t->batchesDrawn; ++b) {
            u32 rows = 0;
            t->GetMaterialInstance(b)->GetCommonParam(rend::ShaderConstant::FindCommonName("InstanceData"))->GetRows(rows);
            drawn += rows / PARTICLE_TRAIL_REGISTERS;
        }
        return drawn;
    };
    t->Draw(Vec3());
    // The particles haven't moved, so the trails have no length and cover nothing, though they are
    // 200 m wide. They are drawn in full and none is held back.
    EXPECT_EQ(drawnNow(), PARTICLE_TRAIL_MAX_NODES);
    EXPECT_EQ(storage->GetFrameStats().heldBack, 0u);

    // Across the screen 10 m ahead (it spans x from -10 to 10 there), 200 m high: a screen each.
    ParticleTrailBlock* block = t->FindBlock(l);
    ASSERT_NE(block, nullptr);
    for (u32 i = 0; i < block->nodeCount; ++i) {
        ParticleTrailNode& n = block->nodes[i];
        // Starting at head + 2, the oldest slot, and going round to head + 1, the tip, lays the
        // points out in drawing order from x = -20 to 20. That passes both edges of the screen, so
        // the clipped cover is one whole screen.
        for (u32 k = 0; k < PARTICLE_TRAIL_POINTS; ++k)
            n.points[(n.head + 2 + k) % PARTICLE_TRAIL_POINTS] = Vec3(-20.0f + 40.0f * float(k) / 7.0f, 0, 10);
    }
    LookAlongZ();
    t->Draw(Vec3());
    const u32 drawn = drawnNow();
    // The cover is a sum of floats that may end just above or below the limit, hence the tolerance
    // of one trail. The next check is exact: drawn and held back make up the 300.
    EXPECT_NEAR(double(drawn), double(PARTICLE_MAX_FRAME_COVER), 1.0);
    EXPECT_EQ(storage->GetFrameStats().heldBack, PARTICLE_TRAIL_MAX_NODES - drawn);
    t->ReleaseNodes(l);
}

TEST_F(ParticleTrailsTest, NodesFollowTheirParticlesThroughASystem)
{
    ParticleEffect* def = Def("effect { system s { lifetime 10\n"
                              " trails { segment_length 0.5 move_type inherit_position } "
                              "particles 2 { 0.985 (0 0 0) (0 0 0) 0 (5 0 0) (0 1 0) } } }");
    ASSERT_NE(def, nullptr);
    ParticleSystem* sys = def->systems[0];
    ASSERT_NE(sys->trails, nullptr);
    EXPECT_EQ(sys->trails->moveType, 1);
    ParticleSystemInstance si;
    ASSERT_TRUE(si.Create(sys));
    si.Update(0.1f, 0.5f, 3.0f, Matrix4(), 0, 1.0f);
    // The block is found through the address of the instance's particle list, so si must stay
    // where it is while its trails are registered.
    ParticleTrailBlock* b = sys->trails->FindBlock(si.particles);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->nodeCount, 2u);
    si.Update(0.1f, 0.5f, 3.0f, Matrix4(), 0, 1.0f);
    ASSERT_EQ(si.particles.total, 1u);
    ASSERT_EQ(b->nodeCount, 1u) << "the dead particle's node went with it";
    // Nodes match particles by index. After the removal, node 0 must belong to the particle that
    // is now first, or the trail would jump to another particle.
    ExpectTip(b->nodes[0], si.particles.chunks[0].particles[0].position);
    // With move_type inherit_position, moving the effect by 3 along z moves the trail's points
    // too, without waiting for an update.
    si.Move(Matrix4::Translation({0, 0, 3}), Matrix4());
    EXPECT_NEAR(b->nodes[0].points[(b->nodes[0].head + 1) % 8].z, 3.0f, 1e-5f) << "points follow the effect";
    si.Release();
    EXPECT_EQ(sys->trails->FindBlock(si.particles), nullptr);

    LogCapture log;
    auto bad = ParseEffect("effect { system s { trails { move_type sideways segment_length 2 } } }");
    ASSERT_NE(bad, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Unknown movement type 'sideways'"));
    EXPECT_EQ(bad->systems[0]->trails->segmentLength, 2.0f) << "reading goes on";
    auto noTrails = ParseEffect("effect { system s { trails { segment_length } } }");
    // Here segment_length has no value. The trails block is dropped but the effect is kept,
    // whereas an unknown move_type is merely logged and the keys after it are still read.
    ASSERT_NE(noTrails, nullptr);
    EXPECT_EQ(noTrails->systems[0]->trails, nullptr) << "a failed block leaves the system without trails";
}

} // namespace zel::test
