// Attractors read from effect texts and applied to particle chunks: the factory's names,
// the spatial pushes and bounces, the one-curve attribute kinds and the three-curve kinds,
// and how an effect binds them.
#include <cmath>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/ParticleAttractor.h"
#include "engine/ParticleCurves.h"
#include "engine/ParticleTestUtil.h"
#include "kernel/MathMatrix.h"

namespace zel::test {

namespace {

// Declares attractors in small effect texts, applies them to particles built by hand and compares
// the fields they change with values worked out beside the test. Text goes through the fixture's
// reader, which keeps the parsed effect alive, and the returned attractor then edits a particle
// array in place through a chunk that borrows it. Random draws come from a script shared by the
// whole process, so a test sets its draws before applying and the fixture removes the script
// afterwards. The later tests compare long runs of particles bit by bit with values worked out one
// particle at a time, and the last one drives attractors through a running system instance.
constexpr float kHalfPi = 1.5707964f;

// The attractor an effect text declares first; the effect lives as long as the fixture.
class AttractorText : public ::testing::Test {
protected:
    // Starts each test with a script that lists no draws. A test that depends on particular draws
    // calls Set again before it applies the attractor.
    void SetUp() override { ScriptedRandom::Set({}); }
    // The random source is global, so it is taken out here; otherwise the next test in the process
    // would inherit this script.
    void TearDown() override { SetParticleRandom(nullptr); }

    // Returns a pointer owned by the stored effect, so callers must not delete it. Null means
    // either that the text failed to parse or that it declared no attractor.
    ParticleAttractor* Read(const std::string& declaration)
    {
        auto e = ParseEffect("effect { " + declaration + " }");
        if (!e || e->attractorCount == 0)
            return nullptr;
        // The list holds owning pointers, so its growth moves the pointers but not the effects.
        // Attractors returned by earlier calls therefore stay valid while a test reads more of
        // them.
        m_effects.push_back(std::move(e));
        return m_effects.back()->attractors[0];
    }

    // Particles at rest at the given positions, living 10 s, colour 0x80402010.
    static std::vector<Particle> At(std::initializer_list<Vec3> positions)
    {
        std::vector<Particle> ps;
        for (const Vec3& p : positions) {
            // Value-initialised, so what is not set below starts at zero, age included. Age is a
            // fraction of the lifetime, not seconds: the tests set 0.5 for halfway although the
            // lifetime is 10.
            Particle q{};
            q.position = p;
            q.lifetime = 10.0f;
            q.color = 0x80402010u;
            q.scaleX = q.scaleY = 1.0f;
            ps.push_back(q);
        }
        return ps;
    }

    // Runs the attractor over the whole list as one chunk. The defaults stand for an untransformed
    // effect at time 0 and a step of one frame, so an adding form adds its value exactly once.
    static void Apply(ParticleAttractor* a, std::vector<Particle>& ps, const Matrix4& m = Matrix4(), float time = 0.0f,
                      float frames = 1.0f)
    {
        // The chunk points into the vector's own storage, so the changes land in ps itself. The
        // vector must not be resized while the chunk is in use.
        ParticleChunk chunk{static_cast<u32>(ps.size()), ps.data()};
        a->Apply(chunk, m, 0, chunk.count, time, frames);
    }

private:
    std::vector<std::unique_ptr<ParticleEffect>> m_effects;
};

// Compares within an absolute tolerance and goes on after a mismatch, so one failure reports each
// component that is off. A NaN fails too, since it is not near any number.
void ExpectVec(const Vec3& got, const Vec3& want, const char* what, float eps = 1e-5f)
{
    EXPECT_NEAR(got.x, want.x, eps) << what;
    EXPECT_NEAR(got.y, want.y, eps) << what;
    EXPECT_NEAR(got.z, want.z, eps) << what;
}

// The complete set of accepted one-curve names, which the factory test compares both ways. The
// grammar has gaps: opacity has no adding form, position, velocity and accel appear only as
// multipliers, propPP is not driven by itself, and two-input tables take time or lifetime first
// and rand or propPP second. A new name in the factory needs an entry here.
const char* const kOneCurveNames[] = {
    "opacity_ramp",
    "scale_ramp",
    "scaleX_ramp",
    "scaleY_ramp",
    "twist_ramp",
    "frameIdx_ramp",
    "scale_value",
    "scale_value_add",
    "scaleX_value",
    "scaleX_value_add",
    "scaleY_value",
    "scaleY_value_add",
    "twist_value",
    "twist_value_add",
    "frameIdx_value",
    "frameIdx_value_add",
    "velocity_value_mult",
    "opacity_table1d_rand",
    "scale_table1d_rand",
    "scale_table1d_rand_add",
    "scaleX_table1d_rand",
    "scaleX_table1d_rand_add",
    "scaleY_table1d_rand",
    "scaleY_table1d_rand_add",
    "twist_table1d_rand",
    "twist_table1d_rand_add",
    "propPP_table1d_rand",
    "position_table1d_rand_mult",
    "velocity_table1d_rand_mult",
    "accel_table1d_rand_mult",
    "frameIdx_table1d_rand",
    "frameIdx_table1d_rand_add",
    "opacity_table1d_lifetime",
    "scale_table1d_lifetime",
    "scale_table1d_lifetime_add",
    "scaleX_table1d_lifetime",
    "scaleX_table1d_lifetime_add",
    "scaleY_table1d_lifetime",
    "scaleY_table1d_lifetime_add",
    "twist_table1d_lifetime",
    "twist_table1d_lifetime_add",
    "propPP_table1d_lifetime",
    "position_table1d_lifetime_mult",
    "velocity_table1d_lifetime_mult",
    "accel_table1d_lifetime_mult",
    "frameIdx_table1d_lifetime",
    "opacity_table1d_propPP",
    "scale_table1d_propPP",
    "scale_table1d_propPP_add",
    "scaleX_table1d_propPP",
    "scaleX_table1d_propPP_add",
    "scaleY_table1d_propPP",
    "scaleY_table1d_propPP_add",
    "twist_table1d_propPP",
    "twist_table1d_propPP_add",
    "position_table1d_propPP_mult",
    "velocity_table1d_propPP_mult",
    "accel_table1d_propPP_mult",
    "frameIdx_table1d_propPP",
    "frameIdx_table1d_propPP_add",
    "opacity_table1d_time",
    "scale_table1d_time",
    "scale_table1d_time_add",
    "scaleX_table1d_time",
    "scaleX_table1d_time_add",
    "scaleY_table1d_time",
    "scaleY_table1d_time_add",
    "twist_table1d_time",
    "twist_table1d_time_add",
    "propPP_table1d_time",
    "position_table1d_time_mult",
    "velocity_table1d_time_mult",
    "accel_table1d_time_mult",
    "frameIdx_table1d_time",
    "frameIdx_table1d_time_add",
    "opacity_table2d_time_rand",
    "scale_table2d_time_rand",
    "scale_table2d_time_rand_add",
    "scaleX_table2d_time_rand",
    "scaleX_table2d_time_rand_add",
    "scaleY_table2d_time_rand",
    "scaleY_table2d_time_rand_add",
    "twist_table2d_time_rand",
    "twist_table2d_time_rand_add",
    "propPP_table2d_time_rand",
    "position_table2d_time_rand_mult",
    "velocity_table2d_time_rand_mult",
    "accel_table2d_time_rand_mult",
    "frameIdx_table2d_time_rand",
    "frameIdx_table2d_time_rand_add",
    "opacity_table2d_time_propPP",
    "scale_table2d_time_propPP",
    "scale_table2d_time_propPP_add",
    "scaleX_table2d_time_propPP",
    "scaleX_table2d_time_propPP_add",
    "scaleY_table2d_time_propPP",
    "scaleY_table2d_time_propPP_add",
    "twist_table2d_time_propPP",
    "twist_table2d_time_propPP_add",
    "position_table2d_time_propPP_mult",
    "velocity_table2d_time_propPP_mult",
    "accel_table2d_time_propPP_mult",
    "frameIdx_table2d_time_propPP",
    "frameIdx_table2d_time_propPP_add",
    "opacity_table2d_lifetime_rand",
    "scale_table2d_lifetime_rand",
    "scale_table2d_lifetime_rand_add",
    "scaleX_table2d_lifetime_rand",
    "scaleX_table2d_lifetime_rand_add",
    "scaleY_table2d_lifetime_rand",
    "scaleY_table2d_lifetime_rand_add",
    "twist_table2d_lifetime_rand",
    "twist_table2d_lifetime_rand_add",
    "propPP_table2d_lifetime_rand",
    "position_table2d_lifetime_rand_mult",
    "velocity_table2d_lifetime_rand_mult",
    "accel_table2d_lifetime_rand_mult",
    "frameIdx_table2d_lifetime_rand",
    "frameIdx_table2d_lifetime_rand_add",
    "opacity_table2d_lifetime_propPP",
    "scale_table2d_lifetime_propPP",
    "scale_table2d_lifetime_propPP_add",
    "scaleX_table2d_lifetime_propPP",
    "scaleX_table2d_lifetime_propPP_add",
    "scaleY_table2d_lifetime_propPP",
    "scaleY_table2d_lifetime_propPP_add",
    "twist_table2d_lifetime_propPP",
    "twist_table2d_lifetime_propPP_add",
    "position_table2d_lifetime_propPP_mult",
    "velocity_table2d_lifetime_propPP_mult",
    "accel_table2d_lifetime_propPP_mult",
    "frameIdx_table2d_lifetime_propPP",
    "frameIdx_table2d_lifetime_propPP_add"
};

} // namespace

// ---- Factory ----

TEST(ParticleAttractorFactory, AcceptsExactlyTheGrammarNamesThatExist)
{
    // Candidates are built from more attributes, inputs and suffixes than the factory accepts, so
    // the test also finds names that should be refused. With 22 parts and 3 suffixes, the 12
    // attributes give 792 one-curve candidates.
    const char* attrs[] = {"opacity", "scale", "scaleX", "scaleY", "twist", "frameIdx", "propPP",
                           "position", "velocity", "accel", "color", "rotation"};
    const char* inputs[] = {"rand", "lifetime", "propPP", "time"};
    std::vector<std::string> parts = {"ramp", "value"};
    for (const char* a : inputs)
        parts.push_back(std::string("table1d_") + a);
    // Both orders and repeated inputs are tried, such as propPP_time or rand_rand, although the
    // expected list has neither.
    for (const char* a : inputs)
        for (const char* b : inputs)
            parts.push_back(std::string("table2d_") + a + "_" + b);
    const char* forms[] = {"", "_add", "_mult"};

    std::set<std::string> oneCurve;
    for (const char* attr : attrs)
        for (const std::string& part : parts)
            for (const char* form : forms) {
                const std::string name = std::string(attr) + "_" + part + form;
                // The factory hands over ownership, so each attractor is held just long enough to
                // see whether the name was accepted.
                std::unique_ptr<ParticleAttractor> a(CreateParticleAttractor(name.c_str()));
                // A ramp of a vector attribute, such as color_ramp, is a single word in the name
                // but drives three curves. It is left out here and counted with the three-curve
                // names. The exclusion applies to each suffix, which is why color_ramp_add is
                // tried by name further down.
                if (a && !(part == "ramp" && (std::string(attr) == "position" || std::string(attr) == "velocity" ||
                                              std::string(attr) == "accel" || std::string(attr) == "color" ||
                                              std::string(attr) == "rotation")))
                    oneCurve.insert(name);
            }
    const std::set<std::string> expected(std::begin(kOneCurveNames), std::end(kOneCurveNames));
    // Set equality reports a missing name as well as an unexpected one, and the order of the list
    // above does not matter.
    EXPECT_EQ(oneCurve, expected);

    // Three curves: every combination of parts, all plain or all "_add".
    std::set<std::string> threeCurve;
    const char* vectorAttrs[] = {"color", "rotation", "position", "velocity", "accel"};
    for (const char* attr : vectorAttrs) {
        const std::string ramp = std::string(attr) + "_ramp";
        if (std::unique_ptr<ParticleAttractor>(CreateParticleAttractor(ramp.c_str())))
            threeCurve.insert(ramp);
        // Starts at 1 to skip "ramp", which stands once for all three components and was tried
        // just above. The other 21 parts give 9261 triples, doubled by the suffix, for each
        // attribute.
        for (size_t x = 1; x < parts.size(); ++x)
            for (size_t y = 1; y < parts.size(); ++y)
                for (size_t z = 1; z < parts.size(); ++z)
                    for (const char* form : {"", "_add"}) {
                        // The same suffix goes on all three parts. A mixture such as
                        // position_value_add_value_value_add is checked for refusal below.
                        const std::string name = std::string(attr) + "_" + parts[x] + form + "_" + parts[y] + form +
                                                 "_" + parts[z] + form;
                        if (std::unique_ptr<ParticleAttractor>(CreateParticleAttractor(name.c_str())))
                            threeCurve.insert(name);
                    }
    }
    // Only the number of accepted triples is pinned, and the names that follow sample it. A new
    // three-curve kind changes this count.
    EXPECT_EQ(threeCurve.size(), 169u);
    for (const char* name : {"color_ramp", "rotation_value_add_value_add_value_add",
                             "position_table1d_lifetime_table2d_lifetime_propPP_table1d_lifetime",
                             "velocity_table2d_time_propPP_add_table2d_time_propPP_add_table1d_propPP_add",
                             "accel_table1d_lifetime_add_table1d_lifetime_add_table1d_lifetime_add"})
        EXPECT_EQ(threeCurve.count(name), 1u) << name;

    for (const char* name : {"gravity", "radial", "reflect_plane", "vortex"})
        EXPECT_NE(std::unique_ptr<ParticleAttractor>(CreateParticleAttractor(name)), nullptr) << name;
    // Near misses: wrong case, an empty name, a bare attribute, a trailing underscore, two or four
    // parts where three are needed, and suffixes that the attribute does not have.
    for (const char* name : {"frameIdx_table1d_lifetime_add", "Gravity", "", "scale", "scale_value_",
                             "scale_value_mult",
                             "position_value_add_value_value_add", "color_value_value", "color_value_value_value_value",
                             "velocity_value_mult_value_mult_value_mult", "opacity_value", "color_ramp_add"})
        EXPECT_EQ(std::unique_ptr<ParticleAttractor>(CreateParticleAttractor(name)), nullptr) << name;
    EXPECT_EQ(CreateParticleAttractor(nullptr), nullptr);
}

// ---- Spatial attractors ----

TEST_F(AttractorText, GravityPullsOnlyTheRangeAndALocalOneTurnsWithTheEffect)
{
    ParticleAttractor* g = Read("gravity g { direction (0 -1 0) force 9.8 }");
    ASSERT_NE(g, nullptr);
    std::vector<Particle> ps = At({{}, {}, {}, {}, {}, {}, {}, {}});
    ParticleChunk chunk{8, ps.data()};
    // The two numbers are a first index and an end index, not a start and a count. Particles 2, 3
    // and 4 are pulled; a count of 5 would also have reached 5 and 6.
    g->Apply(chunk, Matrix4(), 2, 5, 0.0f, 1.0f);
    for (u32 i = 0; i < 8; ++i)
        ExpectVec(ps[i].acceleration, i >= 2 && i < 5 ? Vec3(0, -9.8f, 0) : Vec3(), "range 2..5");

    const Matrix4 turn = Matrix4::RotationZ(kHalfPi);
    ps = At({{}});
    // No spatial_type was given, and the direction stays in world space, so global is the default.
    Apply(g, ps, turn);
    ExpectVec(ps[0].acceleration, Vec3(0, -9.8f, 0), "a global gravity ignores the turn");

    ParticleAttractor* local = Read("gravity g { spatial_type local direction (0 -1 0) force 9.8 }");
    ParticleAttractor* misspelt = Read("gravity g { spatial_type globl direction (0 -1 0) force 9.8 }");
    ASSERT_NE(local, nullptr);
    ASSERT_NE(misspelt, nullptr);
    EXPECT_EQ(misspelt->global, 0) << "any word but global makes it local";
    ps = At({{}});
    Apply(local, ps, turn);
    ExpectVec(ps[0].acceleration, turn.TransformVector(Vec3(0, -9.8f, 0)), "turned");
    // A quarter turn about Z lays the downward pull along X. The absolute value keeps this check
    // independent of which way a positive angle turns.
    EXPECT_NEAR(std::fabs(ps[0].acceleration.x), 9.8f, 1e-5f);
}

TEST_F(AttractorText, RadialPushesWithinItsDistanceAndSkipsUnknownKeys)
{
    // The capture has to exist before the text is read, because unknown keys are reported during
    // parsing and not when the attractor is applied.
    LogCapture log;
    // An unknown key is logged and reading continues, so the stray number 4 is reported as a key
    // in its turn. The force and max_distance behind it still take effect, as the pushes below
    // show.
    ParticleAttractor* r = Read("radial r { position (1 0 0) bogus 3 4 force 2 max_distance 5 }");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Unknown token 'bogus' in particle system attractor 'test.fx'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Unknown token '4' in particle system attractor"));
    // Distances from the centre (1,0,0) are 1, 7 and 5. Against a max_distance of 5 just the first
    // is pushed, so the limit itself is already outside.
    std::vector<Particle> ps = At({{2, 0, 0}, {1, 0, 7}, {6, 0, 0}});
    Apply(r, ps);
    ExpectVec(ps[0].acceleration, {2, 0, 0}, "inside");
    ExpectVec(ps[1].acceleration, {}, "beyond");
    ExpectVec(ps[2].acceleration, {}, "exactly at the limit");
}

TEST_F(AttractorText, VortexPushesAcrossItsAxis)
{
    // Leaving force out is not the same as writing force 1. The default gives a push of 1 here,
    // while a force read from the block is scaled on the way in and 1 comes out as about 0.222.
    ParticleAttractor* plain = Read("vortex v { }");
    ParticleAttractor* forced = Read("vortex v { force 1 }");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(forced, nullptr);
    std::vector<Particle> a = At({{1, 0, 0}});
    std::vector<Particle> b = At({{1, 0, 0}});
    Apply(plain, a);
    Apply(forced, b);
    ExpectVec(a[0].acceleration, {0, 0, 1}, "no force key");
    ExpectVec(b[0].acceleration, {0, 0, 0.2222222f}, "force 1 read from the block");

    LogCapture log;
    // The axis is not normalised. For a particle at (1,0,0) the push is the cross product of
    // position and axis, so an axis of length 2 gives 2 along Z where the default gave 1.
    ParticleAttractor* odd = Read("vortex v { spin 3 axis (0 2 0) }");
    ASSERT_NE(odd, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Unknown token 'spin'"));
    a = At({{1, 0, 0}});
    Apply(odd, a);
    ExpectVec(a[0].acceleration, {0, 0, 2}, "the keys after an unknown one still count");
}

// A bounce needs two things at once: the particle is on or behind the plane, and its velocity
// points against the normal. Without the second condition a particle that has already bounced
// would be turned back into the plane on the next step.
TEST_F(AttractorText, ReflectPlaneBouncesWhatCrossesFromTheFront)
{
    ParticleAttractor* r = Read("reflect_plane r { point (0 0.5 0) normal (0 1 0) fade_factor 0.8 }");
    ASSERT_NE(r, nullptr);
    // In the first case (1,-2,0) is mirrored to (1,2,0) and then multiplied by the fade factor
    // 0.8, which gives (0.8,1.6,0). The fade slows the sideways part as well as the part along the
    // normal.
    struct Case {
        Vec3 position, velocity, expected;
        const char* what;
    } cases[] = {
        {{0, 0.2f, 0}, {1, -2, 0}, {0.8f, 1.6f, 0}, "behind, falling: bounced and slowed"},
        {{0, 0.7f, 0}, {1, -2, 0}, {1, -2, 0}, "in front: left alone"},
        {{0, 0.2f, 0}, {1, 2, 0}, {1, 2, 0}, "moving to the front: left alone"},
        {{0, 0.5f, 0}, {0, -1, 0}, {0, 0.8f, 0}, "on the plane"},
        {{0, 0.2f, 0}, {0, 0, 0}, {0, 0, 0}, "at rest stays at rest"},
    };
    for (const Case& c : cases) {
        std::vector<Particle> ps = At({c.position});
        ps[0].velocity = c.velocity;
        Apply(r, ps);
        ExpectVec(ps[0].velocity, c.expected, c.what);
        // The case at rest matters here: a velocity of length zero has no direction, so
        // normalising it without a check would yield NaN.
        EXPECT_TRUE(IsFinite(ps[0].velocity)) << c.what;
    }
    // A later block that names only a normal starts from the origin, not the first block's point.
    auto e = ParseEffect("effect { reflect_plane a { point (0 0.5 0) } reflect_plane b { normal (0 1 0) } }");
    ASSERT_NE(e, nullptr);
    // At y = 0.2 the particle is in front of a plane through the origin but behind one through y =
    // 0.5. A point carried over from the first block would turn the velocity round.
    std::vector<Particle> ps = At({{0, 0.2f, 0}});
    ps[0].velocity = {0, -1, 0};
    Apply(e->attractors[1], ps);
    ExpectVec(ps[0].velocity, {0, -1, 0}, "the plane of the second block is y = 0");

    // Spread disturbs z, y, x in that order.
    ScriptedRandom::Set({32767, 0, 16384});
    ParticleAttractor* spread = Read("reflect_plane r { fade_factor 1 spread 0.5 }");
    // The block names neither point nor normal, so the defaults apply: a plane through the origin
    // facing up, with this particle behind it.
    ps = At({{0, -1, 0}});
    ps[0].velocity = {0, -2, 0};
    Apply(spread, ps);
    ExpectVec(ps[0].velocity, {2 * (-0.5f + 16384 * PARTICLE_RAND_SCALE), 2 * (1 - 0.5f), 2 * 0.5f}, "spread");
}

TEST_F(AttractorText, LocalPlaneAndRadialCentreFollowTheEffect)
{
    // Moves the effect up by 10, which puts the local plane at y = 11 and the local radial centre
    // at (1,10,0).
    const Matrix4 at = Matrix4::Translation({0, 10, 0});
    ParticleAttractor* plane = Read("reflect_plane r { spatial_type local point (0 1 0) }");
    ParticleAttractor* radial = Read("radial r { spatial_type local position (1 0 0) }");
    std::vector<Particle> ps = At({{0, 11.5f, 0}});
    ps[0].velocity = {0, -1, 0};
    Apply(plane, ps, at);
    ExpectVec(ps[0].velocity, {0, -1, 0}, "in front of the moved plane");
    // At 10.9 the particle is below the moved plane but far above the unmoved one at y = 1. The
    // bounce therefore happens only if the plane's point was transformed.
    ps[0].position = {0, 10.9f, 0};
    Apply(plane, ps, at);
    ExpectVec(ps[0].velocity, {0, 1, 0}, "behind the moved plane");
    // The particle sits one unit along X from the moved centre. Measured from the unmoved centre,
    // the push would point mostly upwards.
    ps = At({{2, 10, 0}});
    Apply(radial, ps, at);
    ExpectVec(ps[0].acceleration, {1, 0, 0}, "from the moved centre");
}

// ---- One-curve attribute attractors ----

TEST_F(AttractorText, AddAndMultFormsDoNotDependOnTheFrameRate)
{
    // Frames per second as the attractors count them: a step's length in seconds times this number
    // is the frames argument.
    const float F = 29.999998f;
    for (const char* decl : {"scale_value_add s { value 0.1 }", "velocity_value_mult s { value 0.98 }",
                             "twist_table1d_time_add s { num_points 2 { 1 3 } }"}) {
        ParticleAttractor* a = Read(decl);
        ASSERT_NE(a, nullptr) << decl;
        std::vector<Particle> once = At({{}});
        std::vector<Particle> twice = At({{}});
        once[0].velocity = twice[0].velocity = {1, 2, 3};
        Apply(a, once, Matrix4(), 0.5f, F / 30.0f);
        // Two half steps must equal one whole step. An adding form scales its value by frames,
        // 0.05 + 0.05 for 0.1. A multiplier has to be raised to that power, since 0.98 applied in
        // full twice would give 0.9604 and not 0.98.
        Apply(a, twice, Matrix4(), 0.5f, F / 60.0f);
        Apply(a, twice, Matrix4(), 0.5f, F / 60.0f);
        EXPECT_NEAR(once[0].scaleX, twice[0].scaleX, 1e-5f) << decl;
        EXPECT_NEAR(once[0].twist, twice[0].twist, 1e-5f) << decl;
        ExpectVec(once[0].velocity, twice[0].velocity, decl);
    }
    ParticleAttractor* grow = Read("scale_value_add s { value 0.1 }");
    std::vector<Particle> ps = At({{}});
    // One full second in a single step, so the value 0.1 is added about 30 times over and the
    // scale goes from 1 to about 4.
    Apply(grow, ps, Matrix4(), 0, F);
    EXPECT_NEAR(ps[0].scaleX, 1 + 0.1f * F, 1e-4f) << "about 3 per second";
}

TEST_F(AttractorText, SetFormsWriteTheirOwnField)
{
    ParticleAttractor* scale = Read("scale_value s { value 2 }");
    ParticleAttractor* scaleX = Read("scaleX_value s { value 2 }");
    ParticleAttractor* scaleY = Read("scaleY_value s { value 3 }");
    ParticleAttractor* frame = Read("frameIdx_table1d_lifetime f { num_points 2 { 0 4 } }");
    ParticleAttractor* ramp = Read("twist_ramp t { }");
    ParticleAttractor* prop = Read("propPP_table1d_rand p { num_points 2 { 0 1 } }");
    ParticleAttractor* byProp = Read("scale_table1d_propPP s { num_points 2 { 1 3 } }");
    // Two separate lists, so that the scaleX written through the scale name and the one written
    // through the scaleX name are not mistaken for each other.
    std::vector<Particle> a = At({{}}), b = At({{}});
    Apply(scale, a);
    Apply(scaleX, b);
    EXPECT_EQ(a[0].scaleX, 2.0f);
    EXPECT_EQ(b[0].scaleX, 2.0f);
    Apply(scaleY, a);
    EXPECT_EQ(a[0].scaleX, 2.0f) << "scaleY leaves scaleX";
    EXPECT_EQ(a[0].scaleY, 3.0f);
    // Halfway through life a two-point table from 0 to 4 reads 2. Table points are spread evenly
    // over the input range.
    a[0].age = 0.5f;
    Apply(frame, a);
    EXPECT_NEAR(a[0].frameIdx, 2.0f, 1e-4f);
    // A value other than the expected 0, so the check shows that the empty ramp really wrote the
    // field.
    a[0].twist = 7;
    Apply(ramp, a);
    EXPECT_EQ(a[0].twist, 0.0f) << "a ramp without points yields its min_value";
    // 32767 is the top draw, so the random table yields its last point and propPP becomes 1. The
    // second attractor then reads that fresh propPP and picks 3 from its table, which is why the
    // order of the two calls matters.
    ScriptedRandom::Set({32767});
    Apply(prop, a);
    Apply(byProp, a);
    EXPECT_NEAR(a[0].propPP, 1.0f, 1e-5f);
    EXPECT_NEAR(a[0].scaleX, 3.0f, 1e-5f);
}

TEST_F(AttractorText, OpacityWritesOnlyTheAlphaByteClamped)
{
    ParticleAttractor* fade = Read("opacity_table1d_lifetime o { num_points 2 { 1 0 } }");
    ParticleAttractor* hot = Read("opacity_table1d_time o { num_points 2 { -3 7 } }");
    ASSERT_NE(fade, nullptr);
    ASSERT_NE(hot, nullptr);
    std::vector<Particle> ps = At({{}, {}, {}});
    ps[1].age = 0.5f;
    ps[2].age = 1.0f;
    // Opacity becomes the top byte of the colour, from 0 to 255: ages 0, 0.5 and 1 give 255, 127.5
    // and 0. The middle one rounds to 128, or 0x80, and the lower three bytes stay 0x402010.
    Apply(fade, ps);
    EXPECT_EQ(ps[0].color, 0xFF402010u);
    EXPECT_EQ(ps[1].color, 0x80402010u) << "127.5 rounds half to even";
    EXPECT_EQ(ps[2].color, 0x00402010u);
    Apply(hot, ps, Matrix4(), 0.0f);
    EXPECT_EQ(ps[0].color, 0x00402010u) << "below 0 clamps";
    // Just short of the end of the table the value is almost 7, which must be limited to 1 before
    // it is turned into a byte, or it would spill outside the alpha range.
    Apply(hot, ps, Matrix4(), 0.999999f);
    EXPECT_EQ(ps[0].color, 0xFF402010u) << "above 1 clamps";
}

TEST_F(AttractorText, MultFormsScaleVectorsAndPositionsTowardsTheOrigin)
{
    ParticleAttractor* half = Read("position_table1d_time_mult p { num_points 1 { 0.5 } }");
    ParticleAttractor* one = Read("position_table1d_time_mult p { num_points 1 { 1 } }");
    // Multipliers are raised to the power of the step's frames, and a negative base with a
    // fractional power is NaN. Values below zero are therefore treated as 0.
    ParticleAttractor* negative = Read("accel_table1d_rand_mult a { num_points 1 { -2 } }");
    ASSERT_NE(half, nullptr);
    // The left factor is applied first, so the effect is turned in place and then moved, and its
    // origin lies at (10,0,0).
    const Matrix4 at = Matrix4::RotationY(0.7f) * Matrix4::Translation({10, 0, 0});
    std::vector<Particle> ps = At({{14, 2, -6}});
    Apply(one, ps, at);
    ExpectVec(ps[0].position, {14, 2, -6}, "by 1: unchanged", 1e-4f);
    // Scaling is about the effect's origin: the offset (4,2,-6) is halved to (2,1,-3), giving
    // (12,1,-3). Scaling about the world origin would have given (7,1,-3).
    Apply(half, ps, at);
    ExpectVec(ps[0].position, {12, 1, -3}, "halfway to the effect's origin", 1e-4f);
    ps[0].acceleration = {1, 1, 1};
    Apply(negative, ps);
    ExpectVec(ps[0].acceleration, {}, "a multiplier below zero gives 0, not NaN");
}

// ---- Three-component attractors ----

TEST_F(AttractorText, ColourAndRotationTriples)
{
    ParticleAttractor* color = Read("color_value_value_value c { x { value 0.37 } y { value 0.61 } z { value 0.83 } }");
    ParticleAttractor* rot =
        Read("rotation_value_value_value r { x { value 0.37 } y { value 0.61 } z { value 0.83 } }");
    ASSERT_NE(color, nullptr);
    ASSERT_NE(rot, nullptr);
    std::vector<Particle> ps = At({{}});
    Apply(color, ps);
    // Components times 255 are 94.35, 155.55 and 211.65, rounded to 0x5E, 0x9C and 0xD4. They fill
    // the three lower bytes with x highest, and the alpha 0x80 is kept.
    EXPECT_EQ(ps[0].color, 0x805E9CD4u);
    // Rotation has no fields of its own: its x, y and z go to twist, scaleY and frameIdx. It
    // overwrites what a scaleY or frameIdx attractor wrote before it.
    Apply(rot, ps);
    EXPECT_NEAR(ps[0].twist, 0.37f, 1e-6f);
    EXPECT_NEAR(ps[0].scaleY, 0.61f, 1e-6f);
    EXPECT_NEAR(ps[0].frameIdx, 0.83f, 1e-6f);

    // An added rotation turns with the effect once a table drives it; from values alone it does not.
    const Matrix4 turn = Matrix4::RotationZ(kHalfPi);
    ParticleAttractor* byTable =
        Read("rotation_table1d_time_add_value_add_value_add r { x { num_points 1 { 1 } } }");
    ParticleAttractor* byValue = Read("rotation_value_add_value_add_value_add r { x { value 1 } }");
    std::vector<Particle> a = At({{}}), b = At({{}});
    // The adding form builds on what is there and new particles start with scaleY 1, so it is
    // cleared to leave just the added part.
    a[0].scaleY = b[0].scaleY = 0;
    // Two frames of 1 add (2,0,0) before any turn. The table-driven form turns this to lie along
    // Y, while the value-only form leaves 2 in twist.
    Apply(byTable, a, turn, 0, 2);
    Apply(byValue, b, turn, 0, 2);
    const Vec3 turned = turn.TransformVector({2, 0, 0});
    EXPECT_NEAR(a[0].twist, turned.x, 1e-5f);
    EXPECT_NEAR(a[0].scaleY, turned.y, 1e-5f);
    EXPECT_EQ(b[0].twist, 2.0f);
    EXPECT_EQ(b[0].scaleY, 0.0f);
}

TEST_F(AttractorText, PositionAndVelocityTriplesLiveInTheEffectsSpace)
{
    ParticleAttractor* pos = Read("position_value_value_value p { x { value 1 } y { value 2 } z { value 3 } }");
    ParticleAttractor* vel = Read("velocity_value_add_value_add_value_add v { y { value 5 } }");
    ParticleAttractor* onlyX = Read("position_table1d_rand_value_value p { x { num_points 1 { 4 } } }");
    ASSERT_NE(pos, nullptr);
    std::vector<Particle> ps = At({{}});
    Apply(pos, ps, Matrix4::Translation({10, 0, 0}));
    ExpectVec(ps[0].position, {11, 2, 3}, "placed");
    const Matrix4 turned = Matrix4::RotationY(kHalfPi) * Matrix4::Translation({10, 0, 0});
    // The setting form replaces the earlier position, so nothing is left of (11,2,3). The triple
    // is handled as a point, which means turned and then moved.
    Apply(pos, ps, turned);
    ExpectVec(ps[0].position, turned.TransformPoint({1, 2, 3}), "placed and turned");
    // Three frames of 5 add 15 along the effect's Y axis. A velocity takes the turn but not the
    // translation.
    Apply(vel, ps, Matrix4::RotationZ(kHalfPi), 0, 3);
    ExpectVec(ps[0].velocity, Matrix4::RotationZ(kHalfPi).TransformVector({0, 15, 0}), "added along the turned up");
    Apply(onlyX, ps, Matrix4::Translation({0, 1, 0}));
    ExpectVec(ps[0].position, {4, 1, 0}, "unnamed components count 0");
}

TEST_F(AttractorText, RandomComponentsDrawZThenYThenX)
{
    // Tables from 0 to 32767 hand each draw back as its own value, so the velocity shows directly
    // which component took which draw.
    ParticleAttractor* v = Read("velocity_table1d_rand_table1d_rand_table1d_rand v { x { num_points 2 { 0 32767 } } "
                                "y { num_points 2 { 0 32767 } } z { num_points 2 { 0 32767 } } }");
    ASSERT_NE(v, nullptr);
    ScriptedRandom::Set({100, 2000, 30000});
    std::vector<Particle> ps = At({{}});
    Apply(v, ps);
    ExpectVec(ps[0].velocity, {30000, 2000, 100}, "z, y, x get k1, k2, k3", 0.05f);

    // This name reads all three tables over the effect's time.
    ParticleAttractor* t = Read("position_table1d_time_table1d_lifetime_table1d_lifetime p {\n"
                                " x { num_points 2 { 0 1 } } "
                                "y { num_points 2 { 0 1 } } z { num_points 2 { 0 1 } } }");
    ASSERT_NE(t, nullptr);
    // With age 0 and time 0.5 the two inputs give different results: a component driven by
    // lifetime would be 0 instead of 0.5.
    ps[0].age = 0.0f;
    Apply(t, ps, Matrix4(), 0.5f);
    ExpectVec(ps[0].position, {0.5f, 0.5f, 0.5f}, "time drives every component", 1e-4f);
}

// Unknown keys inside a curve block fail the whole effect, unlike in the spatial attractors, where
// they are logged and passed over. A missing opening brace or too many table points fail it as
// well.
TEST_F(AttractorText, BadBlocksFailTheEffect)
{
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"color_value_value_value c { w { value 1 } }", "Unknown token 'w'"},
        {"color_value_value_value c x { value 1 }", "Expected '{'"},
        {"color_value_value_value c { x { vlaue 1 } }", "Unknown token 'vlaue'"},
        {"scale_value s { num_points 2 }", "Unknown token 'num_points'"},
        {"scale_table1d_rand s { num_points 5000 { } }", "over the limit of 4096"},
        {"gravity g force 3", "Expected '{'"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so a message logged by an earlier text cannot satisfy a
        // later check.
        LogCapture log;
        EXPECT_EQ(ParseEffect(std::string("effect { ") + c.text + " }"), nullptr) << c.text;
        EXPECT_TRUE(log.ContainsAny(c.message)) << c.text;
    }
    // A block cut off by the end of the text keeps what it read.
    EXPECT_NE(ParseEffect("effect { color_value_value_value c { x { value 1 } "), nullptr);
}

// ---- Binding ----

TEST_F(AttractorText, BindersPickEmitterFirstAndReadOnCreationOnTheSameLineOnly)
{
    // The last line binds the attractor that happens to be called on_creation.
    auto e = ParseEffect("effect { system s { } omni_emitter both { } gravity both { } scale_value g { value 2 }\n"
                         "scale_value on_creation { value 3 }\n"
                         "binders {\n both s\n g s on_creation\n g s\n on_creation s\n } }");
    ASSERT_NE(e, nullptr);
    ParticleSystem* s = e->systems[0];
    EXPECT_EQ(s->emitter, e->emitters[0]) << "a name both emitter and attractor binds the emitter";
    ASSERT_EQ(s->creationAttractorCount, 1u);
    EXPECT_EQ(s->creationAttractors[0], e->attractors[1]);
    ASSERT_EQ(s->updateAttractorCount, 2u) << "on_creation on the next line is not the binder's";
    EXPECT_EQ(s->updateAttractors[0], e->attractors[1]);
    EXPECT_EQ(s->updateAttractors[1], e->attractors[2]);

    std::string many = "effect { system s { } gravity g { }\n binders {\n";
    // Binding the same attractor again adds another entry, so 21 identical lines pass the limit of
    // 20 and the effect is refused.
    for (int i = 0; i < 21; ++i)
        many += "g s\n";
    LogCapture log;
    EXPECT_EQ(ParseEffect(many + "} }"), nullptr);
    EXPECT_TRUE(log.ContainsAny("more than 20 update attractors"));
}

// ---- Runs of particles ----

// All seventeen fields the same to the bit (NaN included).
bool SameBits(const Particle& a, const Particle& b)
{
    // A comparison with == would call two NaNs different and 0 equal to -0. Comparing the bytes
    // does the opposite in both cases, which is what a check for identical results needs.
    return std::memcmp(&a, &b, sizeof(Particle)) == 0;
}

// Ages across every case of a ramp's walk from particle `from` on: outside 0..1, NaN, on
// and around the keys; then a spread.
std::vector<Particle> Aged(u32 count, u32 from = 0)
{
    const float ages[] = {-0.5f, 0.0f, NAN, 1.0f, 1.5f, 0.2f, 0.25f, 0.3f, 0.5f, 0.75f, 0.8f, 0.999f, 1e-30f, 0.1f, 0.7f};
    std::vector<Particle> ps(count);
    for (u32 i = 0; i < count; ++i) {
        ps[i].lifetime = 1.0f;
        ps[i].color = 0x80402010u;
        ps[i].scaleX = ps[i].scaleY = 1.0f;
        // The test against `from` must come first: both numbers are unsigned, so subtracting for
        // an earlier particle would wrap round to a huge index.
        ps[i].age = i >= from && i - from < std::size(ages) ? ages[i - from] : static_cast<float>(i % 97) / 83.0f;
        ps[i].propPP = static_cast<float>(i % 13) / 11.0f;
    }
    return ps;
}

TEST_F(AttractorText, RampsOverARunGiveEachParticleTheRampsOwnValue)
{
    const char* const ramps[] = {
        "{ num_points 2 { 0 0 1 1 } }",
        "{ num_points 2 min_value 0.2 max_value 3 { 0.2 0.9 0.8 0.1 } }",
        "{ num_points 2 { 0.7 1 0.3 0 } }",  // keys falling
        "{ num_points 2 { 0.5 2 0.5 4 } }",  // a span of width 0
        "{ num_points 3 { 0 0 0.5 1 1 0 } }",
        "{ num_points 1 min_value -1 { 0.5 7 } }",
        "{ min_value 2 max_value 4 }",
    };
    for (const char* text : ramps) {
        // The same text is read a second time into a ramp of its own. Its Eval, called for one
        // particle at a time, is the reference for what the attractor writes over the run.
        ParamRamp ramp;
        Lexan lexer;
        ASSERT_TRUE(lexer.OpenBuffer(text, static_cast<u32>(std::strlen(text)), "ramp", 0));
        ASSERT_TRUE(ramp.Read(lexer)) << text;
        ParticleAttractor* a = Read(std::string("scale_ramp s ") + text);
        ASSERT_NE(a, nullptr) << text;
        // A range that starts and ends off the four-particle steps, inside a longer list,
        // and is longer than the 128 values filled at a time.
        std::vector<Particle> ps = Aged(140, 3);
        // Kept because Apply edits the particles in place, and the expected values need the old
        // ages and fields.
        const std::vector<Particle> before = ps;
        ParticleChunk chunk{static_cast<u32>(ps.size()), ps.data()};
        // Covers 135 particles, from 3 up to but not including 138. Particles 0 to 2 and 138 to
        // 139 must come back unchanged, which catches writes past either end of the range.
        a->Apply(chunk, Matrix4(), 3, 138, 0.0f, 1.0f);
        for (u32 i = 0; i < ps.size(); ++i) {
            Particle want = before[i];
            // Just scaleX is replaced in the expected particle, and the comparison covers the
            // whole structure. A write to scaleY or another field therefore fails too.
            if (i >= 3 && i < 138)
                want.scaleX = ramp.Eval(before[i].age);
            EXPECT_TRUE(SameBits(ps[i], want)) << text << " particle " << i << " age " << before[i].age << ": got "
                                               << ps[i].scaleX << ", want " << want.scaleX;
        }
    }
}

TEST_F(AttractorText, AttractorsInOrderOverARunGiveWhatEachParticleGetsAlone)
{
    // Each reads what the one before it wrote: propPP drives the scale, colour keeps the
    // alpha the opacity set, the rotation adds to the scale Y the ramp set.
    const char* const chain[] = {
        "propPP_table1d_lifetime p { num_points 3 { 0 1 0.25 } }",
        "scale_table1d_propPP s { num_points 2 { 1 3 } }",
        "scaleY_ramp y { num_points 2 min_value 0.5 max_value 2 { 0 1 1 0.3 } }",
        "opacity_table1d_lifetime o { num_points 3 { 1 0.8 0 } }",
        "color_ramp c { x { num_points 2 { 0 1 1 0.5 } } y { num_points 3 { 0 0 0.4 1 1 0.2 } } "
        "z { num_points 2 { 0.1 0.4 0.9 0 } } }",
        "rotation_table1d_propPP_add_table1d_propPP_add_table1d_propPP_add r { x { num_points 2 { 0 1 } } "
        "y { num_points 2 { 1 0 } } z { num_points 1 { 2 } } }",
        "twist_table1d_rand_add t { num_points 2 { 0 1 } }",
        "position_ramp q { x { num_points 2 { 0 1 1 2 } } y { } z { num_points 2 { 0 -1 1 1 } } }",
        "velocity_table1d_lifetime_mult v { num_points 2 { 1 0.5 } }",
        "vortex w { axis (0 1 0) force 2 }",
        "accel_table1d_lifetime_add_value_add_table1d_lifetime_add a { x { num_points 2 { 0 1 } } "
        "y { value -1 } z { num_points 3 { 3 0 1 } } }",
        "velocity_table1d_propPP_table1d_rand_table1d_propPP u { x { num_points 2 { 0 1 } } "
        "y { num_points 2 { -1 1 } } z { num_points 1 { 3 } } }",
    };
    std::vector<ParticleAttractor*> attractors;
    for (const char* text : chain) {
        attractors.push_back(Read(text));
        ASSERT_NE(attractors.back(), nullptr) << text;
    }
    // Every random draw gives the same number, so the order of the draws cannot matter here.
    ScriptedRandom::Set({}, 12345);
    const Matrix4 at = Matrix4::RotationY(0.4f) * Matrix4::Translation({3, -2, 5});
    std::vector<Particle> run = Aged(128);
    for (u32 i = 0; i < run.size(); ++i) {
        run[i].position = Vec3(float(i % 7) - 3.0f, float(i % 5), float(i % 3) * 0.5f);
        run[i].velocity = Vec3(1, float(i % 4), -2);
    }
    // Copied before anything is applied, so both lists start from identical particles.
    std::vector<Particle> alone = run;
    for (ParticleAttractor* a : attractors) {
        ParticleChunk chunk{static_cast<u32>(run.size()), run.data()};
        // Attractor by attractor over the whole run, at a half-frame step, so that multiplying
        // forms take a real power and adding forms add half.
        a->Apply(chunk, at, 0, chunk.count, 0.4f, 0.5f);
    }
    // The loops are swapped here: one particle goes through the whole chain before the next
    // begins. Equal results mean that no particle is influenced by its neighbours or by its place
    // in the run.
    for (Particle& p : alone)
        for (ParticleAttractor* a : attractors) {
            ParticleChunk one{1, &p};
            a->Apply(one, at, 0, 1, 0.4f, 0.5f);
        }
    for (u32 i = 0; i < run.size(); ++i)
        EXPECT_TRUE(SameBits(run[i], alone[i])) << "particle " << i << " age " << run[i].age;
}

// ---- Through a running system ----

class AttractorRun : public ParticleTest {};

TEST_F(AttractorRun, OverflowingAttractorsLeaveNoNonFiniteParticle)
{
    Start();
    // 3e38 is just under the largest float, about 3.4e38, so adding it to twist in two successive
    // frames already overflows. The binders carry no on_creation, so the attractors act on each
    // update.
    auto e = ParseEffect("effect { system s { particles 3 { 5 (0 0 0) (1 1 1) 5 (0 0 0) (0 0 0) 5 (1 0 0) (0 0 1) } }\n"
                         "twist_value_add t { value 3e38 } accel_value_add_value_add_value_add a { x { value 3e38 } }\n"
                         "velocity_value_mult m { value 3e38 } gravity g { direction (0 -1 0) force 9.8 }\n"
                         "binders { t s\n a s\n m s\n g s\n } }");
    ASSERT_NE(e, nullptr);
    ParticleSystemInstance si;
    ASSERT_TRUE(si.Create(e->systems[0]));
    // Several frames are needed, because the overflow builds up from one update to the next; each
    // frame is checked, not just the last.
    for (int frame = 0; frame < 5; ++frame) {
        // The step is given both in seconds and in frames, and the two must agree: 1/30 of a
        // second is 29.999998/30 frames.
        si.Update(1.0f / 30, 0.5f, 29.999998f / 30, Matrix4(), 0, 1.0f);
        for (u32 c = 0; c < si.particles.chunkCount; ++c)
            for (u32 i = 0; i < si.particles.chunks[c].count; ++i) {
                // Just the first count entries of each chunk are looked at, since those are the
                // particles it currently holds.
                const Particle& p = si.particles.chunks[c].particles[i];
                EXPECT_TRUE(IsFinite(p.position) && IsFinite(p.velocity) && std::isfinite(p.twist));
            }
    }
    // The instance was created from a system owned by the effect, so it is released while that
    // effect still exists.
    si.Release();
}

} // namespace zel::test
