/*
 * Plays a motor's sound from looped samples that each cover a stretch of engine speed and fade
 * into their neighbours. Load fills the set from a definition table, or leaves it empty when an
 * entry is bad. Update maps the motor's rpm onto the samples' scale, starts and stops them as the
 * value enters and leaves their ranges, and sets pitch and volume. Set3DAttributes moves the
 * playing ones, since Update passes a position only when it starts a sample.
 */
#include "game/vehicles/MotorSoundSet.h"

#include <algorithm>
#include <cmath>

#include "kernel/Log.h"
#include "script/ScriptTable.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

constexpr float HEARING_DISTANCE_SQ = 2500.0f; // 50 units

bool SoundOn()
{
    // The system may exist with no output (no audio device): then nothing can be held.
    const SoundSystem* s = SoundSystem::Get();
    return s && SoundSystem::IsSoundOn() && s->IsActive();
}

bool ReadNumber(const ScriptDict& t, const char* key, float& out)
{
    return t.GetType(key) == ScriptValueType::Float && t.GetFloat(key, out) && std::isfinite(out);
}

} // namespace

MotorSoundSet::~MotorSoundSet()
{
    Reset();
}

void MotorSoundSet::StopAll()
{
    for (MotorSample& s : m_samples)
        if (s.channel.IsValid())
            s.channel.Stop();
}

void MotorSoundSet::Reset()
{
    // Channels are stopped before the instances they were started from are released.
    StopAll();
    for (MotorSample& s : m_samples) {
        if (SoundOn())
            s.instance.Release();
        s = MotorSample();
    }
    m_count = 0;
    minRpm = 0.0f;
    maxRpm = 10000.0f;
}

bool MotorSoundSet::Load(const ScriptDict& table)
{
    Reset();
    const int n = table.GetLength();
    if (n > int(MOTOR_MAX_SAMPLES)) {
        ZEL_LOG_ERROR("MotorSoundSet::Load: Too many motor sound samples! 10 is maximum!");
        Reset();
        return false;
    }
    float v = 0.0f;
    if (ReadNumber(table, "min_rpm", v))
        minRpm = v;
    if (ReadNumber(table, "max_rpm", v))
        maxRpm = v;
    // An empty table loads as an empty set and still succeeds.
    m_count = u32(std::max(n, 0));
    for (u32 i = 0; i < m_count; ++i) {
        MotorSample& s = m_samples[i];
        ScriptDict e;
        const char* script = nullptr;
        // The natural speed must be above 0 because Update divides by it.
        bool ok = table.GetTypeByIndex(int(i)) == ScriptValueType::Table && table.GetDictByIndex(int(i), e) &&
                  e.GetType("on_load") == ScriptValueType::String && e.GetString("on_load", script) &&
                  ReadNumber(e, "start", s.start) && ReadNumber(e, "length", s.length) &&
                  ReadNumber(e, "natural", s.natural) && s.natural > 0.0f;
        // While sound is off the numbers are still checked; there is nothing to hold.
        if (ok && SoundOn()) {
            SoundSystem::Get()->PrecacheScript(script);
            s.instance = SoundScriptInstance::Create(script);
            ok = s.instance.HasSounds();
        }
        if (!ok) {
            ZEL_LOG_ERROR("MotorSoundSet::Load: Invalid motor sound sample definition!");
            Reset();
            return false;
        }
        if (i > 0) {
            const MotorSample& prev = m_samples[i - 1];
            // Entries must be listed by rising start, as only neighbours are compared. A sample
            // from 0 with length 3000 and the next from 2500 share 500, stored as fade-out of one
            // and fade-in of the other. A gap gives a negative overlap, and then neither fades.
            const float overlap = prev.start + prev.length - s.start;
            s.fadeIn = overlap;
            m_samples[i - 1].fadeOut = overlap;
        }
    }
    return true;
}

float MotorSoundSet::SoundRpm(float rpm) const
{
    // Maps 0..10000 onto the set's range: with limits 1000 and 5000, an rpm of 5000 gives 3000.
    // The limits may come in either order.
    const float r = minRpm + (maxRpm - minRpm) * rpm * 0.0001f;
    const float lo = std::min(minRpm, maxRpm);
    const float hi = std::max(minRpm, maxRpm);
    return std::isfinite(r) ? std::clamp(r, lo, hi) : lo;
}

void MotorSoundSet::Update(const Vec3& position, float rpm)
{
    if (!SoundOn())
        return;
    SoundSystem* sound = SoundSystem::Get();
    const Vec3 d = position - sound->GetListenerPosition();
    // The negated test also silences the motor when the distance is NaN.
    if (!(d.x * d.x + d.y * d.y + d.z * d.z <= HEARING_DISTANCE_SQ)) {
        StopAll();
        return;
    }
    const float r = SoundRpm(rpm);
    for (u32 i = 0; i < m_count; ++i) {
        MotorSample& s = m_samples[i];
        if (r < s.start || r > s.start + s.length) {
            if (s.channel.IsValid())
                s.channel.Stop();
            continue;
        }
        // A sample with natural speed 2000 plays at 1.5 times its frequency when r is 3000.
        const float pitch = r / s.natural;
        float volume = 1.0f;
        // The square roots keep the summed power level: halfway through an overlap both samples
        // are at 0.707, whose squares add up to 1. The branch is reached only with a positive
        // fade-in, so it does not divide by zero.
        if (r < s.start + s.fadeIn)
            volume = std::sqrt((r - s.start) / s.fadeIn);
        else if (r > s.start + s.length - s.fadeOut)
            volume = std::sqrt((s.start + s.length - r) / s.fadeOut);
        if (!s.channel.IsPlaying()) {
            s.channel = s.instance.Play(position, true, 1.0f, Vec3(0.0f, 0.0f, 0.0f), false, -1);
            // Read once, before pitch and fade are applied; later updates scale these base values,
            // so the changes do not build up from frame to frame.
            s.baseFrequency = s.channel.GetFrequency();
            s.baseVolume = u8(std::clamp(s.channel.GetVolume(), 0.0f, 1.0f) * 255.0f);
        }
        // If the sample could not be started it is skipped now and tried again in the next update.
        if (!s.channel.IsValid())
            continue;
        s.channel.SetFrequency(int(float(s.baseFrequency) * pitch));
        const float v = std::clamp(volume, 0.0f, 1.0f);
        s.channel.SetVolume(float(s.baseVolume) / 255.0f * v, false);
    }
}

void MotorSoundSet::Set3DAttributes(const Vec3& position, const Vec3& velocity)
{
    for (u32 i = 0; i < m_count; ++i)
        if (m_samples[i].channel.IsPlaying())
            m_samples[i].channel.Set3DAttributes(position, velocity);
}

} // namespace zel::ai
