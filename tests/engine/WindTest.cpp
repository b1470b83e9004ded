// The wind: its defaults, the smoothed responses (limit, the 0.03 s step cap), the
// quantities, the bend axis, seeded gusts and the wind file.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/ModelTestUtil.h"
#include "engine/Wind.h"
#include "kernel/Log.h"
#include "kernel/Random.h"

namespace zel::test {

namespace {

// v (row vector) times the matrix k of the wind.
Vec3 WindApply(const Wind& w, u32 k, const Vec3& v)
{
    const float* m = w.GetMatrices() + k * 16;
    return Vec3(v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
                v.x * m[2] + v.y * m[6] + v.z * m[10]);
}

class WindFile : public ModelDataTest {};

} // namespace

TEST(WindTest, DefaultsBendNothingAndSwayWithTheLowAnglesAndSpeeds)
{
    Wind w;
    w.ResetInputs();
    EXPECT_EQ(w.GetMatrixCount(), 8u);
    EXPECT_EQ(w.GetLeafAngleCount(), 8u);
    for (int f = 1; f <= 10; ++f)
        w.Update(0.02f * float(f));
    EXPECT_EQ(w.GetStrength().current, 0.0f);
    EXPECT_EQ(w.GetBendAngle(), 0.0f);
    // Branch X after 0.2 s at the low speed 0.01: 10 x sin(0.002 + i).
    const WindOscillator& x = w.GetOscillator(0);
    for (u32 i = 0; i < 8; ++i)
        EXPECT_NEAR(x.values[i], 10.0f * std::sin(0.002f + float(i)), 1e-4f) << i;
    for (float v : {w.GetMatrices()[0], w.GetMatrices()[5], w.GetMatrices()[10]})
        EXPECT_TRUE(std::isfinite(v));
}

TEST(WindTest, ResponsesCapTheirStepAndALimitBoundsItsGrowth)
{
    // A frame of 0.1 s counts 0.03 s for the responses, all of it for the oscillators.
    Wind w;
    w.ResetInputs();
    w.SetBaseStrength(1.0f);
    w.Update(0.1f);
    EXPECT_NEAR(w.GetStrength().current, 0.03f, 1e-6f);
    EXPECT_NEAR(w.GetOscillator(0).phase, (0.01f + (0.3f - 0.01f) * 0.03f) * 0.1f, 1e-6f);

    // Without a limit: an exponential approach; with one the step grows by at most
    // limit x dt from frame to frame.
    WindResponse free, limited;
    limited.Step(0.02f, 5.0f, 2.0f); // at rest: a step of 0 recorded
    free.target = limited.target = 1.0f;
    float lastStep = 0.0f;
    for (int f = 0; f < 20; ++f) {
        const float before = limited.current;
        limited.Step(0.02f, 5.0f, 2.0f);
        const float step = limited.current - before;
        EXPECT_LE(step - lastStep, 2.0f * 0.02f + 1e-6f) << f;
        lastStep = step;
        const float freeBefore = free.current;
        free.Step(0.02f, 5.0f, 0.0f);
        EXPECT_NEAR(free.current - freeBefore, (1.0f - freeBefore) * 0.02f * 5.0f, 1e-6f);
    }
    EXPECT_LT(limited.current, free.current);
}

TEST(WindTest, QuantitiesStayBetweenOneAndTen)
{
    Wind w;
    struct Case {
        int matrices, leaves;
        u32 wantMatrices, wantLeaves;
        bool warns;
    };
    for (const Case& c : {Case{0, 0, 1, 1, false}, Case{-5, 3, 1, 3, false}, Case{11, 12, 10, 10, true},
                          Case{10, 10, 10, 10, false}}) {
        LogCapture log(LOG_MASK_PROBLEMS);
        w.SetQuantities(c.matrices, c.leaves);
        EXPECT_EQ(w.GetMatrixCount(), c.wantMatrices);
        EXPECT_EQ(w.GetLeafAngleCount(), c.wantLeaves);
        EXPECT_EQ(w.GetOscillator(0).values.size(), c.wantMatrices);
        EXPECT_EQ(w.GetOscillator(2).values.size(), c.wantLeaves);
        EXPECT_EQ(log.Lines().size(), c.warns ? 1u : 0u) << c.matrices;
        w.Update(0.1f);
    }
}

TEST(WindTest, SeededGustsRepeat)
{
    auto run = [](u32 seed, float& amount, float& end) {
        SeedRand(seed);
        Wind w;
        w.ResetInputs();
        w.SetGusts(0.8f, 1e6f, 4.0f);
        w.Update(1.0f);
        amount = w.GetGustAmount();
        end = w.GetGustEndTime();
        EXPECT_GE(amount, 0.25f * 0.8f);
        EXPECT_LE(amount, 1.25f * 0.8f);
        EXPECT_GE(end, 1.0f + 2.0f);
        EXPECT_LE(end, 1.0f + 4.0f);
        EXPECT_GT(w.GetStrength().target, 0.0f);
    };
    float a1 = 0, e1 = 0, a2 = 0, e2 = 0;
    run(59, a1, e1);
    run(59, a2, e2);
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(e1, e2);
    SeedRand(1);
}

TEST_F(WindFile, TheFileSetsItsKeysAndTheBendAxisLiesAcrossTheWind)
{
    AddFile("gamedata/wind.dat", "// wind\nNumWindMatricesAndLeafAngles 4 2\nWindResponseAndLimit 2 0.5\n"
                                 "MaxBendAngle 30\nBranchExponent 3\nSomethingElse 7\nGustStrengthFreqDuration 0 0 0\n"
                                 "BranchOscillationX_LaLsHaHs 0 0 0 0\nBranchOscillationY_LaLsHaHs 0 0 0 0\n");
    StartData();
    Wind w;
    ASSERT_TRUE(w.Load());
    EXPECT_FALSE(w.Load("gamedata/no_wind.dat"));
    EXPECT_EQ(w.GetMatrixCount(), 4u);
    EXPECT_EQ(w.GetLeafAngleCount(), 2u);
    EXPECT_FLOAT_EQ(w.GetResponse(), 2.0f);
    EXPECT_FLOAT_EQ(w.GetResponseLimit(), 0.5f);
    EXPECT_NEAR(w.GetMaxBendAngle(), 30.0f * 0.017453292f, 1e-6f);
    // Full strength along +y: the plants bend about (-1, 0, 0) by the bend angle.
    w.ResetInputs();
    w.SetBaseStrength(1.0f);
    float t = 0.0f;
    for (int f = 0; f < 2000; ++f)
        w.Update(t += 0.03f);
    EXPECT_NEAR(w.GetBendAngle(), 30.0f * 0.017453292f, 1e-3f);
    const Vec3 axis = WindApply(w, 0, Vec3(-1, 0, 0));
    EXPECT_NEAR(axis.x, -1.0f, 1e-5f);
    EXPECT_NEAR(axis.y, 0.0f, 1e-5f);
    const Vec3 up = WindApply(w, 0, Vec3(0, 1, 0));
    EXPECT_NEAR(std::acos(std::clamp(up.y, -1.0f, 1.0f)), w.GetBendAngle(), 1e-3f);
    EXPECT_NEAR(up.x, 0.0f, 1e-5f);
}

} // namespace zel::test
