/*
 * Turns throttle and speed into a signed drive factor through an automatic gearbox, and holds the
 * parameter modifiers that its ratios share with other vehicle values. Init takes ratios and shift
 * points from a definition table and falls back to Reset when one is bad. Update then advances a
 * running shift, lets the throttle's sign choose between driving forward, driving in reverse and
 * coasting, and scales the resulting torque by the shift ramp. Gear choice and torque both work on
 * ratio times speed, an engine speed from 0 to 1000.
 */
#include "game/vehicles/Motor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/Log.h"
#include "script/ScriptTable.h"

namespace zel::ai {

namespace {

constexpr float DEFAULT_FORWARD[] = {20.0f, 15.0f, 12.0f, 10.0f, 8.0f};
constexpr float DEFAULT_REVERSE = 15.6f;
// Factors of the power over engine speed 0, 50, ..., 1000.
constexpr float TORQUE[MOTOR_TORQUE_POINTS] = {0.0f,  0.091f, 0.16f, 0.22f, 0.27f, 0.33f, 0.37f,
                                               0.41f, 0.45f,  0.5f,  0.58f, 0.65f, 0.72f, 0.79f,
                                               0.86f, 0.93f,  0.98f, 1.0f,  0.94f, 0.57f, 0.0f};
// Twenty intervals of 50 span the 21 points, so the curve ends at 1000.
constexpr float TORQUE_STEP = 50.0f;
// The curve's first slope (0.091 / 50): the torque at a standing start.
constexpr float STANDING_SLOPE = 0.00182f;
// Brings definition values from 0..10000 onto the curve's 0..1000 axis: 7000 becomes 700. Update
// multiplies by 10 to go back.
constexpr float RPM_SCALE = 0.0001f * 1000.0f;

} // namespace

float ModValue::Apply(float base) const
{
    // With value 2 and base 10 the three types give 12, 20 and 2; an unknown type leaves the base
    // unchanged.
    switch (type) {
    case MOD_ADD:
        return value + base;
    case MOD_MULTIPLY:
        return value * base;
    case MOD_REPLACE:
        return value;
    default:
        return base;
    }
}

bool ParseModificatorType(const char* name, i32& out)
{
    // The index of the match becomes the type, so the order must follow MOD_ADD, MOD_MULTIPLY and
    // MOD_REPLACE. Case matters.
    static const char* const NAMES[] = {"ADD", "MULTIPLY", "REPLACE"};
    if (!name)
        return false;
    for (i32 i = 0; i < 3; ++i)
        if (std::strcmp(name, NAMES[i]) == 0) {
            out = i;
            return true;
        }
    return false;
}

void Motor::Reset()
{
    state = STATE_RUNNING;
    shiftTimer = 0.0f;
    shiftTime = 0.7f;
    shiftRamp = 1.0f;
    power = 10000.0f;
    gear = 0;
    rpm = 0.0f;
    gearUp = 7000.0f * RPM_SCALE;
    gearDown = 2000.0f * RPM_SCALE;
    forwardCount = 5;
    reverseCount = 1;
    for (u32 i = 0; i < MOTOR_MAX_RATIOS; ++i) {
        forwardRatios[i] = i < 5 ? DEFAULT_FORWARD[i] : 0.0f;
        reverseRatios[i] = i == 0 ? DEFAULT_REVERSE : 0.0f;
    }
    powerMod = ModValue();
}

bool Motor::ReadRatios(const ScriptDict& table, const char* key, const char* kind, float* out, u32& count,
                       bool& missing)
{
    ScriptDict list;
    // Tells an absent list from a bad one: Init keeps the present ratios for the first and resets
    // the motor for the second.
    missing = !table.GetDict(key, list);
    if (missing)
        return false;
    const int n = list.GetLength();
    if (n <= 0) {
        ZEL_LOG_ERROR("Motor::Init: Empty table 'motor.%s'!", key);
        return false;
    }
    if (n > int(MOTOR_MAX_RATIOS)) {
        ZEL_LOG_ERROR("Motor::Init: Too many %s ratios. 10 is maximum!", kind);
        return false;
    }
    float values[MOTOR_MAX_RATIOS];
    for (int i = 0; i < n; ++i) {
        float v = 0.0f;
        // A ratio that is not finite would carry NaN into the rpm and the drive.
        if (list.GetTypeByIndex(i) != ScriptValueType::Float || !list.GetFloatByIndex(i, v) || v == 0.0f ||
            !std::isfinite(v)) {
            ZEL_LOG_ERROR("Motor::Init: 'motor.%s' has invalid value! ( 0 or not a number )", key);
            return false;
        }
        values[i] = v;
    }
    // Copied only after the whole list has passed, so a bad entry leaves out and count unchanged.
    // Slots beyond count keep old values, and count keeps them from being used.
    std::copy(values, values + n, out);
    count = u32(n);
    return true;
}

bool Motor::Init(const ScriptDict& table)
{
    bool missing = false;
    if (!ReadRatios(table, "forward_ratios", "forward", forwardRatios, forwardCount, missing) && !missing) {
        // Resets the whole motor, not only the ratios, so no half-read definition stays in force.
        Reset();
        return false;
    }
    if (!ReadRatios(table, "reverse_ratios", "reverse", reverseRatios, reverseCount, missing) && !missing) {
        Reset();
        return false;
    }
    float up = 7000.0f;
    float down = 2000.0f;
    table.GetFloat("gear_up", up);
    table.GetFloat("gear_down", down);
    up *= RPM_SCALE;
    down *= RPM_SCALE;
    // The negated range test also refuses NaN. On this scale the definition may give 0 to 10000.
    if (!(up >= 0.0f && up <= 1000.0f)) {
        ZEL_LOG_ERROR("Motor::Init: 'motor.gear_up' has invalid value!");
        Reset();
        return false;
    }
    if (!(down >= 0.0f && down <= 1000.0f)) {
        ZEL_LOG_ERROR("Motor::Init: 'motor.gear_down' has invalid value!");
        Reset();
        return false;
    }
    gearUp = up;
    gearDown = down;
    return true;
}

void Motor::ModifyForwardRatios(const ScriptDict& table, i32 type, float value)
{
    bool missing = false;
    // Starts again from the table's ratios, so repeated calls do not pile up: a ratio of 20
    // multiplied by 1.5 is 30 after each call.
    if (!ReadRatios(table, "forward_ratios", "forward", forwardRatios, forwardCount, missing))
        for (u32 i = 0; i < 5; ++i)
            forwardRatios[i] = DEFAULT_FORWARD[i];
    const ModValue mod{type, value};
    for (u32 i = 0; i < forwardCount && i < MOTOR_MAX_RATIOS; ++i)
        forwardRatios[i] = mod.Apply(forwardRatios[i]);
}

float Motor::GetGearRatio() const
{
    // Gear 1 is the first forward ratio and gear -1 the first reverse one; neutral or a gear
    // beyond the list gives 0.
    if (gear > 0 && u32(gear) <= forwardCount)
        return forwardRatios[gear - 1];
    if (gear < 0 && u32(-gear) <= reverseCount)
        return reverseRatios[-gear - 1];
    return 0.0f;
}

void Motor::StartShift(i32 newGear)
{
    // The new gear counts at once, but the ramp of 0 removes the drive, and Update brings it back
    // over shiftTime. No other shift is chosen while the state is STATE_SHIFTING.
    gear = newGear;
    state = STATE_SHIFTING;
    shiftTimer = shiftTime;
    shiftRamp = 0.0f;
}

void Motor::ForwardChoice(float v)
{
    // Needs a gear above 0. With the default ratios a speed of 36 in gear 1 gives 720, past 700,
    // so gear 2 follows at 540, well above the down point of 200. That gap keeps the gears from
    // flipping back and forth.
    const i32 n = gear;
    const float s = forwardRatios[n - 1] * v;
    if (s >= gearUp && u32(n) < forwardCount)
        StartShift(n + 1);
    else if (s <= gearDown && n > 1)
        StartShift(n - 1);
}

void Motor::ReverseChoice(float v)
{
    const i32 n = -gear;
    // Speed is negative in reverse; the minus makes the product comparable with the same two shift
    // points.
    const float s = -(reverseRatios[n - 1] * v);
    if (s >= gearUp && u32(n) < reverseCount)
        StartShift(-(n + 1));
    else if (s <= gearDown && n > 1)
        StartShift(-(n - 1));
}

float Motor::DriveForward(float v)
{
    // While the vehicle still rolls backwards, forward throttle gives no drive and leaves the gear
    // alone.
    if (v < 0.0f)
        return 0.0f;
    if (state == STATE_RUNNING) {
        if (gear <= 0)
            StartShift(1);
        else
            ForwardChoice(v);
    }
    return GetTorque(v);
}

float Motor::DriveReverse(float v)
{
    if (v > 0.0f)
        return 0.0f;
    if (state == STATE_RUNNING) {
        if (gear >= 0)
            StartShift(-1);
        else
            ReverseChoice(v);
    }
    return GetTorque(v);
}

void Motor::Coast(float v)
{
    if (state != STATE_RUNNING)
        return;
    // Standing still drops to neutral. A vehicle rolling against its gear keeps that gear.
    if (v == 0.0f && gear != 0)
        StartShift(0);
    else if (v > 0.0f && gear > 0)
        ForwardChoice(v);
    else if (v < 0.0f && gear < 0)
        ReverseChoice(v);
}

float Motor::TorqueCurve(float x) const
{
    const float p = EffectivePower();
    // Also catches NaN, which would otherwise run through the search below.
    if (!(x < 1000.0f))
        return 0.0f;
    if (x <= 0.0f)
        return TORQUE[0] * p;
    // Bisection over the table's intervals.
    u32 lo = 0;
    u32 hi = MOTOR_TORQUE_POINTS - 1;
    // Keeps x at or above point lo and below point hi. For x = 70 it ends with points 1 and 2, t
    // is 0.4, and the factor is 0.091 + 0.069 * 0.4 = 0.1186.
    while (hi - lo > 1) {
        const u32 mid = (lo + hi) / 2;
        if (x < float(mid) * TORQUE_STEP)
            hi = mid;
        else
            lo = mid;
    }
    const float t = (x - float(lo) * TORQUE_STEP) / TORQUE_STEP;
    return (TORQUE[lo] + (TORQUE[hi] - TORQUE[lo]) * t) * p;
}

float Motor::GetGearTorque(float ratio, float w) const
{
    // The quotient below would be 0/0 at rest. Its limit is the curve's first slope times ratio
    // and power: ratio 20 and power 10000 give 364.
    if (w == 0.0f)
        return ratio * EffectivePower() * STANDING_SLOPE;
    return TorqueCurve(ratio * w) / w;
}

float Motor::GetTorque(float v) const
{
    if (gear == 0)
        return 0.0f;
    const float r = GetGearRatio();
    // The sign comes from the gear. Rolling against the gear uses the torque of a standing start.
    if (gear > 0)
        return v >= 0.0f ? GetGearTorque(r, v) : GetGearTorque(r, 0.0f);
    return v < 0.0f ? -GetGearTorque(r, -v) : -GetGearTorque(r, 0.0f);
}

float Motor::Update(float throttle, float dt, float v)
{
    // A speed or throttle that is not a number would stick in the rpm and the drive.
    if (!std::isfinite(v))
        v = 0.0f;
    if (!std::isfinite(throttle))
        throttle = 0.0f;
    throttle = std::clamp(throttle, -1.0f, 1.0f);
    if (state == STATE_SHIFTING) {
        shiftTimer -= dt;
        if (shiftTimer <= 0.0f) {
            state = STATE_RUNNING;
            shiftTimer = 0.0f;
        }
        // With a shift time of 0.7 the ramp is 0.5 after 0.35. Once the timer has run out, the
        // choice below may already start the next shift and set the ramp back to 0.
        shiftRamp = (shiftTime - shiftTimer) / shiftTime;
    }
    float factor = 0.0f;
    if (throttle > 0.0f)
        factor = DriveForward(v);
    else if (throttle < 0.0f)
        factor = DriveReverse(v);
    else
        Coast(v);
    // Never below 1000, the value for neutral: ratio 20 at speed 30 gives 6000, and at speed 2 it
    // gives 1000.
    rpm = gear == 0 ? 1000.0f : 10.0f * std::max(std::fabs(GetGearRatio() * v), 100.0f);
    // The throttle's size is enough, as the factor already carries the direction.
    return shiftRamp * std::fabs(throttle) * factor;
}

} // namespace zel::ai
