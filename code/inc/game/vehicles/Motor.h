// Motor: the automatic gearbox and torque curve of a vehicle. Each frame the vehicle gives
// it the throttle (-1..1), the frame time and the mean axle speed of its driven wheels; it
// picks the gear (with a 0.7 s shift pause that ramps the drive back in), computes the rpm
// and answers the drive factor for the wheels.
//
//     Motor motor;                      // reset values
//     if (!motor.Init(def.motor)) ...   // a bad table logs, resets and fails
//     const float drive = motor.Update(throttle, dt, axleSpeed);
//
// Engine speed unit: 10 rpm. ModValue is the {type, value} modifier of gadgets.
#pragma once

#include "kernel/Types.h"

namespace zel {
class ScriptDict;
}

namespace zel::ai {

enum ModType : i32 {
    MOD_ADD = 0,
    MOD_MULTIPLY = 1,
    MOD_REPLACE = 2,
};

struct ModValue {
    i32 type = MOD_ADD;
    float value = 0.0f;

    // ADD: value + base, MULTIPLY: value x base, REPLACE: value; other types: base.
    float Apply(float base) const;
};

// "ADD", "MULTIPLY", "REPLACE" (exact case) to 0, 1, 2; false for any other name.
bool ParseModificatorType(const char* name, i32& out);

constexpr u32 MOTOR_MAX_RATIOS = 10;
constexpr u32 MOTOR_TORQUE_POINTS = 21;

class Motor {
public:
    enum State : i32 {
        STATE_RUNNING = 0,
        STATE_SHIFTING = 1,
    };

    Motor() { Reset(); }

    void Reset();
    // Reads "forward_ratios", "reverse_ratios", "gear_up", "gear_down"; a bad value logs
    // an ERROR, resets the motor and answers false. Missing keys keep their values.
    bool Init(const ScriptDict& table);
    // Returns the drive factor (shift ramp x |throttle| x torque).
    float Update(float throttle, float dt, float axleSpeed);
    // The current gear's ratio, 0 in neutral.
    float GetGearRatio() const;
    // The table's forward ratios (the five defaults when it has none that are good), then
    // the modifier applied to each.
    void ModifyForwardRatios(const ScriptDict& table, i32 type, float value);
    // The torque curve at engine speed x, times the effective power; 0 from 1000 up.
    float TorqueCurve(float x) const;

    // Fields in their order.
    i32 state;
    float shiftTimer;
    float shiftTime;
    float shiftRamp;
    float power;
    i32 gear; // n > 0 forward gear n, n < 0 reverse gear -n, 0 neutral
    float rpm;
    float gearUp;   // engine speed units
    float gearDown; // engine speed units
    u32 forwardCount;
    u32 reverseCount;
    float forwardRatios[MOTOR_MAX_RATIOS];
    float reverseRatios[MOTOR_MAX_RATIOS];
    ModValue powerMod;

private:
    // Reads a ratio array; false (logged, nothing written) for an empty, too long or bad
    // one. `missing` tells the caller the key was absent.
    static bool ReadRatios(const ScriptDict& table, const char* key, const char* kind, float* out, u32& count,
                           bool& missing);
    void StartShift(i32 newGear);
    void ForwardChoice(float v);
    void ReverseChoice(float v);
    float DriveForward(float v);
    float DriveReverse(float v);
    void Coast(float v);
    float GetTorque(float v) const;
    float GetGearTorque(float ratio, float w) const;
    float EffectivePower() const { return powerMod.Apply(power); }
};

} // namespace zel::ai
