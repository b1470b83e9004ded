// Effect texts and parameter curves: what a text defines, which texts fail and with what
// message, and the curves' values, caps and continuity.
#include <cmath>
#include <string>

#include "engine/ParticleCurves.h"
#include "engine/ParticleTestUtil.h"
#include "engine/ParticleVisualizer.h"

namespace zel::test {

namespace {

// Each block gets its own name, s0 to s(n-1), so the caller tests the number of systems and not a
// clash of names.
std::string Systems(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "system s" + std::to_string(i) + " { lifetime 1 }\n";
    return s;
}

} // namespace

TEST(ParticleEffectText, BuiltInEffectIsOneLoopedSpriteSystemFedByItsEmitter)
{
    auto e = ParseEffect(PARTICLE_DEFAULT_EFFECT_TEXT, PARTICLE_DEFAULT_EFFECT_NAME);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->playbackMode, PARTICLE_PLAYBACK_LOOPED);
    EXPECT_EQ(e->cycleTime, 1.0f);
    // The counts are asserted, not just expected, because the lines below index systems[0] and
    // emitters[0] and must not run on empty arrays.
    ASSERT_EQ(e->systemCount, 1u);
    ASSERT_EQ(e->emitterCount, 1u);
    const ParticleSystem* s = e->systems[0];
    ASSERT_NE(s->visualizer, nullptr);
    EXPECT_EQ(s->visualizer->GetKind(), ParticleVisKind::Sprites);
    EXPECT_EQ(s->moveType, PARTICLE_MOVE_FREE);
    EXPECT_EQ(s->lifetime, 1.0f);
    // Compares pointers: the binder must link the system to the effect's own emitter object, not
    // to an equal one.
    EXPECT_EQ(s->emitter, e->emitters[0]);
    EXPECT_EQ(e->emitters[0]->rate, 20.0f);
    EXPECT_EQ(e->emitters[0]->velocity, 3.0f);
    EXPECT_STREQ(e->name.CStr(), "default_effect");
}

TEST(ParticleEffectText, DefaultsAndSkippedKeys)
{
    LogCapture log;
    // Mixes bad and good keys in one text. The 2 after Lifetime has to be skipped along with the
    // key, or scaleX would not be read as 3. The binders need real line breaks, since a binder
    // ends with its line, and the surplus word on the second one does no harm.
    auto e = ParseEffect("effect { system a { Lifetime 2 scaleX 3 } cycle_time 0 playback_mode once "
                         "omni_emitter e { rate 5 } omni_emitter f { rate 6 }\n"
                         "binders { e a\n f a extra\n } }");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Unknown token 'Lifetime' in particle system"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "cycle_time"));
    // The refused 0 leaves the default of 1 in place, and parsing goes on to playback_mode.
    EXPECT_EQ(e->cycleTime, 1.0f);
    EXPECT_EQ(e->playbackMode, PARTICLE_PLAYBACK_ONE_SHOT);
    EXPECT_EQ(e->systems[0]->lifetime, 0.0f) << "the misspelt key was skipped, not read";
    EXPECT_EQ(e->systems[0]->scaleX, 3.0f);
    EXPECT_EQ(e->systems[0]->moveType, PARTICLE_MOVE_INHERIT_POSITION);
    EXPECT_EQ(e->systems[0]->emitter, e->emitters[1]) << "the later binder wins";

    auto neg = ParseEffect("effect { cycle_time -2 }");
    ASSERT_NE(neg, nullptr);
    EXPECT_EQ(neg->cycleTime, 1.0f);
    // 1e39 is beyond the largest float, about 3.4e38. The conditional turns a null effect into 0,
    // so a failed parse shows up as a mismatch instead of a crash.
    auto big = ParseEffect("effect { cycle_time 1e39 }");
    EXPECT_EQ(big ? big->cycleTime : 0.0f, 1.0f) << "a cycle that overflows a float is refused";
}

TEST(ParticleEffectText, ExplicitListTakesAgesAsFractionsAndTheSystemLifetime)
{
    // Each particle is an age, a position and a velocity. The second age of 0.5 stays a fraction
    // of the lifetime; it is not turned into 1.5 seconds.
    auto e = ParseEffect("effect { system a { lifetime 3 lifetime_rrange 0 scaleY 2 "
                         "particles 2 { 0 (1 2 3) (0 1 0) 0.5 (4 5 6) (0 0 1) } } }");
    ASSERT_NE(e, nullptr);
    const ParticleSystem* s = e->systems[0];
    ASSERT_EQ(s->explicitCount, 2u);
    EXPECT_EQ(s->explicitParticles[0].age, 0.0f);
    EXPECT_EQ(s->explicitParticles[1].age, 0.5f);
    EXPECT_EQ(s->explicitParticles[0].lifetime, 3.0f);
    EXPECT_EQ(s->explicitParticles[1].lifetime, 3.0f);
    EXPECT_EQ(s->explicitParticles[1].position, Vec3(4, 5, 6));
    EXPECT_EQ(s->explicitParticles[1].scaleY, 2.0f);
    // The text names no colour, so this is the default, with all four bytes at 0xFF.
    EXPECT_EQ(s->explicitParticles[1].color, 0xFFFFFFFFu);
}

TEST(ParticleEffectText, BadTextsFailWithTheirMessage)
{
    // Builds 81 binder lines, one over the limit of 80. The system and emitter exist, so name
    // lookup cannot fail first, and the repeated pair shows that lines are counted, not distinct
    // bindings.
    std::string binders81 = "effect { system s { } omni_emitter e { }\n binders {\n";
    for (int i = 0; i < 81; ++i)
        binders81 += "e s\n";
    binders81 += "} }";
    const std::string longName(261, 'n');
    struct Case {
        std::string text;
        const char* message;
    };
    // Each text must make the parse return null; an empty message means only that result is
    // checked. Where a message states a limit, the count is usually one past it, as 4097 against
    // 4096 or 1025 against 1024. The oversized lists are empty, so the limit has to be reported
    // before any element is read.
    const Case cases[] = {
        {"effekt { }", "Expect 'effect'"},
        {"effect " + std::string("system"), "Expect '{'"},
        {"effect { " + Systems(21) + " }", "Too many systems in effect"},
        {"effect { system a { } omni_emitter e { } binders { e b } }", "Can't find particle system 'b' for binding"},
        {"effect { system a { } omni_emitter e { } binders { e } }", "Can't find particle system '' for binding"},
        {"effect { system a { } binders { ghost a } }", "Can't find emitter/attractor 'ghost' for binding"},
        {"effect { system a { particles { } } }", "Expected '{'"},
        {"effect { system a { particles 4097 { } } }", "over the limit of 4096"},
        {"effect { system a { particles 1e10 { } } }", "over the limit of 4096"},
        {"effect { system a { particles 2 { 0 (0 0 0) (0 0 0) } } }", "Cannot read lifetime property from particle 1"},
        {"effect { system a { particles 1 { 0 (0 0) (0 0 0) } } }", "Cannot read position property from particle 0"},
        {"effect { system a { particles 1 { 0 (0 0 0) (0 0 1e39) } } }", "Cannot read velocity property"},
        {"effect { system a { particles 1 { 0 (0 0 0) (0 0 0) 1 } } }", "Expected '}' - number or some properties"},
        {"effect { system a { type blobs { } } }", "Unsupported particle system visualizer 'blobs'"},
        {"effect { system a { lifetime x } }", ""},
        {binders81, "more than 80 binder lines"},
        {"effect { system a { } omni_emitter e { } binders { e " + longName + " } }", "over the limit of 260"},
        {"effect { omni_emitter e { rate_animation 1025 { } } }", "over the limit of 1024"},
        {"effect { direct_emitter e { trans_animation 1025 { } } }", "over the limit of 1024"},
        {"effect { omni_emitter e { rate 1e39 } }", ""},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, made before the parse, so that a message from an earlier
        // text cannot satisfy this one.
        LogCapture log;
        // The cut at 120 characters keeps failure output readable for the generated texts, such as
        // the 81 binder lines.
        EXPECT_EQ(ParseEffect(c.text), nullptr) << c.text.substr(0, 120);
        if (*c.message) {
            EXPECT_TRUE(log.ContainsAny(c.message)) << c.message;
        }
    }
}

TEST(ParticleEffectText, OnlyTheExplicitListsDeclaredSizeIsAllocated)
{
    // 4096 is exactly at the limit, so the count is accepted and the parse fails later, when the
    // first particle is not there.
    auto e = ParseEffect("effect { system a { particles 4096 { } } }");
    EXPECT_EQ(e, nullptr) << "a list shorter than its count fails";
    auto ok = ParseEffect("effect { system a { particles 0 { } } }");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->systems[0]->explicitCount, 0u);
}

TEST(ParticleEffectText, EmitterKeysAndKeyframes)
{
    LogCapture log;
    // The rate list declares 3 keys but supplies 2. Each transform key is a position followed by a
    // four-number rotation. The unknown word at the end is logged and does not fail the effect.
    auto e = ParseEffect("effect { direct_emitter d { position (1 2 3) velocity_rrange 2 min_dist 1 max_dist 4 "
                         "direction (1 0 0) spread 0.5 rate_animation 3 { 10 20 } "
                         "trans_animation 2 { (0 0 0) (0 0 0 0) (1 1 1) (0 0 0 2) } bogus } }");
    ASSERT_NE(e, nullptr);
    // The cast is unchecked; it holds because the only emitter in the text is a direct_emitter.
    const auto* d = static_cast<const DirectEmitter*>(e->emitters[0]);
    EXPECT_EQ(d->position, Vec3(1, 2, 3));
    EXPECT_EQ(d->direction, Vec3(1, 0, 0));
    EXPECT_EQ(d->spread, 0.5f);
    ASSERT_EQ(d->rateKeyCount, 3u);
    EXPECT_EQ(d->rateKeys[1], 20.0f);
    EXPECT_EQ(d->rateKeys[2], 0.0f) << "an unsupplied key is 0";
    ASSERT_EQ(d->keyframeCount, 2u);
    // Four zeros have no length to divide by, so they need their own rule. The next key has length
    // 2, and (0 0 0 2) becomes (0 0 0 1).
    EXPECT_EQ(d->keyframes[0].rotation, Quaternion::Identity()) << "a zero rotation is the identity";
    EXPECT_EQ(d->keyframes[1].rotation, Quaternion(0, 0, 0, 1)) << "keyframe rotations are normalised";
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Unknown token 'bogus'"));
}

// ---- Curves ----

namespace {

// Works for any curve type with a Read that takes the lexer. False means either that the buffer
// did not open or that the block was refused. The curve stays with the caller, who can inspect
// what a failed read left in it.
template <typename Curve>
bool ReadCurve(Curve& c, const std::string& text)
{
    Lexan lexer;
    if (!lexer.OpenBuffer(text.c_str(), static_cast<u32>(text.size()), "curve", 0))
        return false;
    return c.Read(lexer);
}

} // namespace

TEST(ParticleCurves, RampValues)
{
    // With no points, the result is min_value for every input, and max_value plays no part.
    ParamRamp plain;
    ASSERT_TRUE(ReadCurve(plain, "{ min_value 2 max_value 4 }"));
    for (float x : {0.0f, 0.5f, 1.0f})
        EXPECT_EQ(plain.Eval(x), 2.0f);

    // The numbers are x y pairs: (0, 0), (0.5, 1), (1, 0). An input of 0.25 lies halfway up the
    // first segment and gives 0.5. Inputs outside 0 to 1 take the nearest end's value, and NaN
    // must give 0 rather than spread.
    ParamRamp peak;
    ASSERT_TRUE(ReadCurve(peak, "{ num_points 3 { 0 0 0.5 1 1 0 } }"));
    const struct {
        float x, y;
    } table[] = {{0.25f, 0.5f}, {0.5f, 1.0f}, {1.5f, 0.0f}, {-1.0f, 0.0f}, {NAN, 0.0f}};
    for (const auto& c : table)
        EXPECT_FLOAT_EQ(peak.Eval(c.x), c.y) << c.x;

    // The points need not cover 0 to 1. Below x 0.2 the first y holds, above 0.8 the last one
    // does, with no extrapolation.
    ParamRamp late;
    ASSERT_TRUE(ReadCurve(late, "{ num_points 2 { 0.2 0.3 0.8 0.9 } }"));
    EXPECT_FLOAT_EQ(late.Eval(0.1f), 0.3f);
    EXPECT_FLOAT_EQ(late.Eval(0.95f), 0.9f);
}

TEST(ParticleCurves, TablesAndGrids)
{
    ParamTable1d one;
    ASSERT_TRUE(ReadCurve(one, "{ num_points 1 { 7 } }"));
    EXPECT_EQ(one.Eval(-3.0f), 7.0f);
    EXPECT_EQ(one.Eval(7.0f), 7.0f);
    // Three values sit at inputs 0, 0.5 and 1. An input of 0.25 is midway between 0 and 1, giving
    // 0.5, and an input of 1 gives the last value without wrapping to the first.
    ParamTable1d three;
    ASSERT_TRUE(ReadCurve(three, "{ num_points 3 { 0 1 0.25 } }"));
    EXPECT_NEAR(three.Eval(0.25f), 0.5f, 1e-5f);
    EXPECT_NEAR(three.Eval(1.0f), 0.25f, 1e-5f);
    ParamTable1d none;
    ASSERT_TRUE(ReadCurve(none, "{ }"));
    EXPECT_EQ(none.Eval(0.5f), 0.0f);

    // Values are listed row by row: 0 1, then 2 3. The centre is the mean of all four, 6 / 4 =
    // 1.5.
    ParamTable2d grid;
    ASSERT_TRUE(ReadCurve(grid, "{ num_rows 2 num_columns 2 { 0 1 2 3 } }"));
    EXPECT_NEAR(grid.Eval(1, 0), 1.0f, 1e-5f);
    EXPECT_NEAR(grid.Eval(0, 1), 2.0f, 1e-5f);
    EXPECT_NEAR(grid.Eval(0.5f, 0.5f), 1.5f, 1e-5f);

    // A 3 x 4 grid of distinct values is continuous across every cell edge in both inputs.
    ParamTable2d big;
    ASSERT_TRUE(ReadCurve(big, "{ num_rows 3 num_columns 4 { 0 5 1 7  2 9 3 4  8 6 10 11 } }"));
    // Four columns put inner cell edges at 1/3 and 2/3, three rows put one at 1/2. Crossing an
    // edge moves the input by 0.0002; with neighbours at most 7 apart and three segments, the
    // value changes by about 0.004, well under 0.02, while picking a wrong cell would give a jump.
    for (float edge : {1.0f / 3.0f, 2.0f / 3.0f, 0.5f})
        for (float other : {0.0f, 0.3f, 0.77f, 1.0f}) {
            EXPECT_NEAR(big.Eval(edge - 1e-4f, other), big.Eval(edge + 1e-4f, other), 0.02f) << edge << " " << other;
            EXPECT_NEAR(big.Eval(other, edge - 1e-4f), big.Eval(other, edge + 1e-4f), 0.02f) << other << " " << edge;
        }
    EXPECT_NEAR(big.Eval(1, 0), 7.0f, 1e-4f) << "the first input runs along the columns";
    EXPECT_NEAR(big.Eval(0, 1), 8.0f, 1e-4f) << "the second input runs along the rows";
    // The second input of 0.5 lands on the middle row, 2, and the 0.9 has no effect.
    ParamTable2d column;
    ASSERT_TRUE(ReadCurve(column, "{ num_rows 3 num_columns 1 { 1 2 3 } }"));
    EXPECT_NEAR(column.Eval(0.9f, 0.5f), 2.0f, 1e-4f) << "one column is constant along the first input";
}

TEST(ParticleCurves, BadBlocksFail)
{
    struct Case {
        const char* text;
        int kind; // 0 value, 1 ramp, 2 table1d, 3 table2d
        const char* message;
    };
    // The 100 by 100 grid is refused for its product, 10000 cells. With num_points x, the expected
    // message is the one for too many points, not one about a bad number.
    const Case cases[] = {
        {"value 1", 0, "Expected '{'"},
        {"{ Value 1 }", 0, "Unknown token 'Value'"},
        {"{ value 1e39 }", 0, ""},
        {"{ num_points 100000000 { 1 } }", 2, "over the limit"},
        {"{ num_points 2 { 0 0 1 1 2 2 } }", 1, "Too many points in Ramp"},
        {"{ num_points x { 1 } }", 2, "Too many points in Table"},
        {"{ num_rows 100 num_columns 100 { } }", 3, "over the limit"},
        {"{ num_rows 4096 num_columns 4096 { } }", 3, "over the limit"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // Starts true, so only a read that really fails can pass the check after the switch.
        bool ok = true;
        switch (c.kind) {
        case 0: {
            ParamValue v;
            ok = ReadCurve(v, c.text);
            break;
        }
        case 1: {
            ParamRamp r;
            ok = ReadCurve(r, c.text);
            break;
        }
        case 2: {
            ParamTable1d t;
            ok = ReadCurve(t, c.text);
            // Even after a refused read, the table must not keep a count above the cap.
            EXPECT_LE(t.numPoints, PARTICLE_MAX_CURVE_POINTS);
            break;
        }
        default: {
            ParamTable2d t;
            ok = ReadCurve(t, c.text);
            // The product is taken in 64 bits so that huge counts cannot wrap round to a small
            // number and pass.
            EXPECT_LE(u64(t.numRows) * t.numColumns, PARTICLE_MAX_GRID_CELLS);
            break;
        }
        }
        EXPECT_FALSE(ok) << c.text;
        if (*c.message) {
            EXPECT_TRUE(log.ContainsAny(c.message)) << c.text;
        }
    }
    // The tables in the switch are gone by now, so a new one is read to look at its pointer.
    ParamTable1d t;
    EXPECT_FALSE(ReadCurve(t, "{ num_points 100000000 { 1 } }"));
    EXPECT_EQ(t.values, nullptr) << "nothing was allocated for a refused count";
}

} // namespace zel::test
