// The motor as pure tables: reading the motor table, the automatic gearbox with its shift
// ramp, rpm, the torque curve and the modifiers.
#include <cmath>

#include "game/vehicles/Motor.h"
#include "kernel/Log.h"
#include "vehicles/VehiclesTestUtil.h"

namespace zel::ai::test {
namespace {

// Drives Motor with a throttle, a time step and a wheel speed, and reads its public fields back
// after each call. Inside the motor, engine speed is counted in units of ten rpm: wheel speed
// times gear ratio gives the units, which are compared with the shift thresholds and fed to the
// torque curve. Tests of shifting must first run past the shift time, because a new gear starts
// with no drive and ramps up. This step is one frame at 60 per second.
constexpr float DT = 1.0f / 60.0f;

// Shared by the fresh motor and the failed Init, which must end in the same state. A failed ASSERT
// leaves this helper but not the test that called it.
void ExpectReset(const Motor& m)
{
    // Checked before the loop, which relies on five ratios being set.
    ASSERT_EQ(m.forwardCount, 5u);
    const float fwd[] = {20, 15, 12, 10, 8};
    for (u32 i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(m.forwardRatios[i], fwd[i]);
    EXPECT_EQ(m.reverseCount, 1u);
    EXPECT_FLOAT_EQ(m.reverseRatios[0], 15.6f);
    EXPECT_FLOAT_EQ(m.gearUp, 700.0f);
    EXPECT_FLOAT_EQ(m.gearDown, 200.0f);
    EXPECT_EQ(m.gear, 0);
    EXPECT_FLOAT_EQ(m.shiftRamp, 1.0f);
}

TEST(Motor, ResetValues)
{
    Motor m;
    ExpectReset(m);
    EXPECT_FLOAT_EQ(m.power, 10000.0f);
    EXPECT_FLOAT_EQ(m.shiftTime, 0.7f);
    EXPECT_EQ(m.powerMod.type, MOD_ADD);
}

// The table gives thresholds in rpm and the motor keeps a tenth of them: 6000 becomes 600 and 1500
// becomes 150.
TEST(Motor, GoodTableReplacesRatiosAndThresholds)
{
    Motor m;
    ASSERT_TRUE(m.Init(Table("{ forward_ratios = {9, 7, 5}, reverse_ratios = {11, 6}, gear_up = 6000, gear_down = 1500 }")));
    EXPECT_EQ(m.forwardCount, 3u);
    EXPECT_FLOAT_EQ(m.forwardRatios[2], 5.0f);
    EXPECT_EQ(m.reverseCount, 2u);
    EXPECT_FLOAT_EQ(m.reverseRatios[1], 6.0f);
    EXPECT_FLOAT_EQ(m.gearUp, 600.0f);
    EXPECT_FLOAT_EQ(m.gearDown, 150.0f);
    // Missing keys keep what the motor had.
    ASSERT_TRUE(m.Init(Table("{}")));
    EXPECT_EQ(m.forwardCount, 3u);
}

// Pairs a table that Init must refuse with the text its error log must contain.
struct BadTable {
    const char* lua;
    const char* error;
};

class MotorBadTable : public ::testing::TestWithParam<BadTable> {};

TEST_P(MotorBadTable, LogsResetsAndFails)
{
    Motor m;
    // Puts the motor away from its defaults first, so that the check at the end proves a reset and
    // not merely an untouched motor.
    ASSERT_TRUE(m.Init(Table("{ forward_ratios = {9, 7}, gear_up = 5000 }")));
    LogCapture log;
    EXPECT_FALSE(m.Init(Table(GetParam().lua)));
    EXPECT_TRUE(log.Contains(LOG_ERROR, GetParam().error)) << GetParam().lua;
    ExpectReset(m);
}

// Covers empty and overlong lists (eleven against a limit of ten), zeros, strings, infinity (1/0),
// NaN (0/0) and thresholds outside the range. In the last case both thresholds are bad and the
// error names gear_up.
INSTANTIATE_TEST_SUITE_P(
    Cases, MotorBadTable,
    ::testing::Values(BadTable{"{ forward_ratios = {} }", "Empty table 'motor.forward_ratios'!"},
                      BadTable{"{ forward_ratios = {1,2,3,4,5,6,7,8,9,10,11} }", "Too many forward ratios. 10 is maximum!"},
                      BadTable{"{ forward_ratios = {20, 0} }", "'motor.forward_ratios' has invalid value! ( 0 or not a number )"},
                      BadTable{"{ forward_ratios = {20, 'x'} }", "'motor.forward_ratios' has invalid value!"},
                      BadTable{"{ forward_ratios = {20, 1/0} }", "'motor.forward_ratios' has invalid value!"},
                      BadTable{"{ reverse_ratios = {} }", "Empty table 'motor.reverse_ratios'!"},
                      BadTable{"{ reverse_ratios = {1,2,3,4,5,6,7,8,9,10,11} }", "Too many reverse ratios. 10 is maximum!"},
                      BadTable{"{ reverse_ratios = {0} }", "'motor.reverse_ratios' has invalid value!"},
                      BadTable{"{ gear_up = 10001 }", "'motor.gear_up' has invalid value!"},
                      BadTable{"{ gear_up = 0/0 }", "'motor.gear_up' has invalid value!"},
                      BadTable{"{ gear_down = -1 }", "'motor.gear_down' has invalid value!"},
                      BadTable{"{ gear_up = -5, gear_down = -5 }", "'motor.gear_up' has invalid value!"}));

TEST(Motor, ShiftsUpAtTheThresholdWithARampOverShiftTime)
{
    Motor m;
    // First frame: neutral to first gear, then wait out the shift.
    m.Update(1.0f, DT, 10.0f);
    EXPECT_EQ(m.gear, 1);
    // Sixty frames make one second, longer than the 0.7 s shift, so the motor is running again
    // before the threshold is tried.
    for (int i = 0; i < 60; ++i)
        m.Update(1.0f, DT, 10.0f);
    ASSERT_EQ(m.state, Motor::STATE_RUNNING);
    // 20 x 35 = 700: the gear-up threshold.
    const float first = m.Update(1.0f, DT, 35.0f);
    EXPECT_EQ(m.gear, 2);
    EXPECT_EQ(m.state, Motor::STATE_SHIFTING);
    EXPECT_FLOAT_EQ(first, 0.0f);
    float last = 0.0f;
    // 42 frames at 1/60 s are exactly the 0.7 s shift time, so the ramp is i/42. Second gear gives
    // 15 x 35 = 525 units, between the thresholds 200 and 700, so no further shift disturbs it.
    for (int i = 1; i <= 42; ++i) {
        const float drive = m.Update(1.0f, DT, 35.0f);
        EXPECT_NEAR(m.shiftRamp, std::min(1.0f, float(i) * DT / 0.7f), 1e-4f) << i;
        // Wheel speed and throttle are constant, so the drive can change only through the ramp;
        // the small margin allows for rounding.
        EXPECT_GE(drive, last - 1e-6f);
        last = drive;
    }
    EXPECT_FLOAT_EQ(m.shiftRamp, 1.0f);
    EXPECT_EQ(m.state, Motor::STATE_RUNNING);
    EXPECT_GT(last, 0.0f);
}

// Throttle and wheel speed of opposite sign give zero drive in forward and in reverse. The gear is
// set by hand to show that such a call does not change it.
TEST(Motor, ThrottleAgainstTheRollGivesNoDriveAndKeepsTheGear)
{
    Motor m;
    m.gear = 2;
    EXPECT_FLOAT_EQ(m.Update(1.0f, DT, -3.0f), 0.0f);
    EXPECT_EQ(m.gear, 2);
    m.gear = -1;
    EXPECT_FLOAT_EQ(m.Update(-1.0f, DT, 3.0f), 0.0f);
    EXPECT_EQ(m.gear, -1);
}

TEST(Motor, CoastingAtStandstillSelectsNeutralAndRpmStaysAt1000OrMore)
{
    Motor m;
    m.gear = 3;
    EXPECT_FLOAT_EQ(m.Update(0.0f, DT, 0.0f), 0.0f);
    EXPECT_EQ(m.gear, 0);
    // The wheels stand still, so this value is the lower limit and not a computed speed.
    EXPECT_FLOAT_EQ(m.rpm, 1000.0f);
    Motor slow;
    slow.gear = 1;
    // Ten units would be 100 rpm, which is raised to 1000. They are also below the gear-down
    // threshold, yet the motor stays in first, as the 4000 rpm from ratio 20 below shows.
    slow.Update(1.0f, DT, 0.5f); // 20 x 0.5 = 10 units
    EXPECT_FLOAT_EQ(slow.rpm, 1000.0f);
    slow.Update(1.0f, DT, 20.0f); // 400 units
    EXPECT_FLOAT_EQ(slow.rpm, 4000.0f);
}

TEST(Motor, TorqueCurveEndsAt1000AndPeaksAt850)
{
    Motor m;
    EXPECT_FLOAT_EQ(m.TorqueCurve(1000.0f), 0.0f);
    EXPECT_FLOAT_EQ(m.TorqueCurve(5000.0f), 0.0f);
    EXPECT_FLOAT_EQ(m.TorqueCurve(850.0f), m.power);
    // On the first stretch the curve rises by 0.00182 of the power per unit: 25 x 0.00182 =
    // 0.0455.
    EXPECT_NEAR(m.TorqueCurve(25.0f), 0.0455f * m.power, 1e-2f);
    EXPECT_FLOAT_EQ(m.TorqueCurve(0.0f), 0.0f);
    // In top gear: a wheel speed that puts the engine at 1000 units gives nothing.
    m.gear = 5;
    EXPECT_FLOAT_EQ(m.Update(1.0f, 0.0f, 1000.0f / 8.0f), 0.0f);
    // A standing start uses the curve's first slope.
    m.gear = 1;
    // The curve itself is zero at zero units, so a car at rest would not move off. The drive is
    // taken from the slope instead: 20 x 10000 x 0.00182 = 364.
    EXPECT_NEAR(m.Update(1.0f, 0.0f, 0.0f), 20.0f * m.power * 0.00182f, 1e-2f);
}

// Reverse gears count downwards from -1 and shift by the same threshold: wheel speed -700/15 with
// ratio 15 makes 700 units. A time step run of one second in between lets the first shift finish.
TEST(Motor, TwoReverseRatiosShiftFromFirstToSecondReverse)
{
    Motor m;
    ASSERT_TRUE(m.Init(Table("{ reverse_ratios = {15, 10} }")));
    m.Update(-1.0f, DT, -1.0f);
    EXPECT_EQ(m.gear, -1);
    for (int i = 0; i < 60; ++i)
        m.Update(-1.0f, DT, -1.0f);
    ASSERT_EQ(m.state, Motor::STATE_RUNNING);
    m.Update(-1.0f, DT, -700.0f / 15.0f);
    EXPECT_EQ(m.gear, -2);
    // The second entry, 10, is now in use and no longer 15.
    EXPECT_LT(m.GetGearRatio(), 10.01f);
}

TEST(Motor, ModifiersAndTheirNames)
{
    struct Case {
        i32 type;
        float expected;
    };
    // Applied to 5 with the value 2: 5 + 2, 5 x 2, and 2 itself. The unknown type 9 leaves 5
    // unchanged.
    for (const Case c : {Case{MOD_ADD, 7.0f}, Case{MOD_MULTIPLY, 10.0f}, Case{MOD_REPLACE, 2.0f}, Case{9, 5.0f}})
        EXPECT_FLOAT_EQ((ModValue{c.type, 2.0f}.Apply(5.0f)), c.expected) << c.type;
    i32 t = -1;
    EXPECT_TRUE(ParseModificatorType("MULTIPLY", t));
    EXPECT_EQ(t, MOD_MULTIPLY);
    EXPECT_TRUE(ParseModificatorType("REPLACE", t));
    EXPECT_EQ(t, MOD_REPLACE);
    // Names must match in full and in capitals; an empty or null name is refused as well.
    for (const char* bad : {"add", "Add", "", "ADDX"})
        EXPECT_FALSE(ParseModificatorType(bad, t)) << bad;
    EXPECT_FALSE(ParseModificatorType(nullptr, t));

    Motor m;
    // Halves the default power of 10000, seen at the curve's peak, where the torque equals the
    // power.
    m.powerMod = {MOD_MULTIPLY, 0.5f};
    EXPECT_FLOAT_EQ(m.TorqueCurve(850.0f), 5000.0f);
}

TEST(Motor, ModifyForwardRatios)
{
    Motor m;
    // The ratios come from the table and are changed before they are stored: 10 x 2 and 5 x 2. The
    // count follows the table.
    m.ModifyForwardRatios(Table("{ forward_ratios = {10, 5} }"), MOD_MULTIPLY, 2.0f);
    EXPECT_EQ(m.forwardCount, 2u);
    EXPECT_FLOAT_EQ(m.forwardRatios[0], 20.0f);
    EXPECT_FLOAT_EQ(m.forwardRatios[1], 10.0f);
    // No good ratios: the defaults, modified over the count the motor keeps.
    LogCapture log;
    m.ModifyForwardRatios(Table("{ forward_ratios = {} }"), MOD_ADD, 1.0f);
    EXPECT_EQ(m.forwardCount, 2u);
    // Defaults 20 and 15 plus 1. The count stays at two, so the third default of 12 is written
    // back without the modifier.
    EXPECT_FLOAT_EQ(m.forwardRatios[0], 21.0f);
    EXPECT_FLOAT_EQ(m.forwardRatios[1], 16.0f);
    EXPECT_FLOAT_EQ(m.forwardRatios[2], 12.0f);
}

TEST(Motor, NonFiniteInputsLeaveFiniteState)
{
    Motor m;
    // One motor takes the three values in turn, so a NaN or infinity kept in its state would show
    // up in the later calls too.
    for (float v : {NAN, INFINITY, -INFINITY}) {
        const float drive = m.Update(1.0f, DT, v);
        EXPECT_TRUE(std::isfinite(drive));
        EXPECT_TRUE(std::isfinite(m.rpm));
        EXPECT_TRUE(std::isfinite(m.Update(NAN, DT, 3.0f)));
    }
}

} // namespace
} // namespace zel::ai::test
