// MotorSoundSet: up to ten looping engine samples, each covering a range of sound rpm,
// crossfaded where the ranges overlap and pitched by rpm / natural. Loaded from the global
// script table that a vehicle's "motor.sounds" names:
//
//     EngineTruck = { min_rpm = 800, max_rpm = 6000,
//         { on_load = "engine_low", start = 800, length = 2200, natural = 1500 }, ... }
//
// Update starts, pitches and fades the samples for the motor's rpm; beyond 50 units from
// the listener every sample stops.
#pragma once

#include "kernel/MathVec3.h"
#include "sound/SoundChannel.h"
#include "sound/SoundScriptInstance.h"

namespace zel {
class ScriptDict;
}

namespace zel::ai {

constexpr u32 MOTOR_MAX_SAMPLES = 10;

struct MotorSample {
    float start = 0.0f;
    float length = 0.0f;
    float natural = 1.0f;
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    SoundScriptInstance instance;
    SoundChannel channel;
    int baseFrequency = 0;
    u8 baseVolume = 0;
};

class MotorSoundSet {
public:
    MotorSoundSet() = default;
    ~MotorSoundSet();
    MotorSoundSet(const MotorSoundSet&) = delete;
    MotorSoundSet& operator=(const MotorSoundSet&) = delete;

    // Stops the samples and gives back their sounds; the rpm range returns to 0..10000.
    void Reset();
    // A bad table logs an ERROR, resets the set and answers false.
    bool Load(const ScriptDict& table);
    void Update(const Vec3& position, float rpm);
    void Set3DAttributes(const Vec3& position, const Vec3& velocity);
    void StopAll();

    // The sound rpm of a motor rpm.
    float SoundRpm(float rpm) const;
    u32 GetCount() const { return m_count; }
    const MotorSample& GetSample(u32 i) const { return m_samples[i]; }

    float minRpm = 0.0f;
    float maxRpm = 10000.0f;

private:
    u32 m_count = 0;
    MotorSample m_samples[MOTOR_MAX_SAMPLES];
};

} // namespace zel::ai
