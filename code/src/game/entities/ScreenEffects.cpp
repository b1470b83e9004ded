// Camera shakes, the screen fade and the camera-aligned effect slots.
#include "game/entities/ScreenEffects.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/SaveGame.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Random.h"
#include "kernel/Timer.h"
#include "rendersystem/HelperDraw.h"

namespace zel::ai {

namespace {

// The single instance. Create makes it on the first call and returns the same one after that; Get
// gives null before Create and after Destroy.
ScreenEffects* g_screenEffects = nullptr;

// A uniform number in -1..1 from the kernel's 0..32767 generator.
float ScreenFxRandom()
{
    return static_cast<float>(Rand()) * (2.0f / static_cast<float>(RAND_MAXIMUM)) - 1.0f;
}

u32 ScreenFxColorByte(float c)
{
    // The fraction is cut off and only the low byte is kept: 1.0 gives 255 and 0.5 gives 127, but
    // 1.01 gives 257, which wraps to 1. So c has to lie in 0..1.
    return static_cast<u32>(static_cast<int>(c * 255.0f)) & 0xFFu;
}

bool ScreenFxWriteFloats(FileHandle& out, const float* v, u32 n)
{
    for (u32 i = 0; i < n; ++i)
        if (!SaveGame::WriteFloat(v[i], out))
            return false;
    return true;
}

bool ScreenFxReadFloats(FileHandle& in, float* v, u32 n)
{
    // Values ahead of a bad one have already been stored in v, so a caller that must not keep half
    // a record reads into a local array.
    for (u32 i = 0; i < n; ++i) {
        if (!SaveGame::ReadFloat(in, v[i]))
            return false;
        if (!std::isfinite(v[i])) {
            ZEL_LOG_ERROR("ScreenEffects::LoadBinary: a value is not a finite number");
            return false;
        }
    }
    return true;
}

} // namespace

ScreenEffects* ScreenEffects::Create()
{
    if (g_screenEffects)
        return g_screenEffects;
    MemoryTagScope tag("AI");
    ScreenEffects* fx = new (std::nothrow) ScreenEffects();
    if (!fx) {
        ZEL_LOG_ERROR("ScreenEffects::Create: out of memory");
        return nullptr;
    }
    fx->Reset();
    g_screenEffects = fx;
    return fx;
}

void ScreenEffects::Destroy()
{
    delete g_screenEffects;
    g_screenEffects = nullptr;
}

ScreenEffects* ScreenEffects::Get()
{
    return g_screenEffects;
}

// -1 marks both the impact timer and the fade as idle. The entries of m_shakes need no clearing,
// since m_shakeCount decides which are in use.
void ScreenEffects::Reset()
{
    m_shakeCount = 0;
    m_shakeOffset = Vec3();
    m_shakeRoll = 0.0f;
    m_impactTimer = -1.0f;
    m_fadeEndTime = -1.0f;
    for (EntityId& slot : m_cameraEffects)
        slot = EntityId();
}

void ScreenEffects::AddShake(const Vec3& origin, float duration, float radius, float amplitude, float frequency)
{
    // With all places taken the new shake is dropped; running ones are not pushed out.
    if (m_shakeCount >= SCREEN_MAX_SHAKES)
        return;
    // The camera offset is a sum over the shakes, so one NaN would spoil it all. LoadBinary also
    // refuses such values, so a save that held one could not be loaded.
    if (!std::isfinite(duration) || !std::isfinite(radius) || !std::isfinite(amplitude) || !std::isfinite(frequency) ||
        !std::isfinite(origin.x) || !std::isfinite(origin.y) || !std::isfinite(origin.z))
        return;
    CameraShake& s = m_shakes[m_shakeCount++];
    s = CameraShake();
    s.startTime = EntityContainer::s_time;
    s.endTime = s.startTime + duration;
    s.duration = duration;
    // With the clock at or above 0 this time has already come, so the first ApplyShakes picks a
    // direction at once.
    s.nextChange = 0.0f;
    s.amplitude = amplitude;
    s.frequency = frequency;
    s.origin = origin;
    s.radius = radius;
}

void ScreenEffects::AddImpactShake(const Vec3& origin, float duration, float radius)
{
    // Further impacts are ignored until ApplyShakes has counted the timer down, so a burst of hits
    // does not fill the list with shakes.
    if (m_impactTimer > 0.0f)
        return;
    AddShake(origin, duration, radius, 2.0f, 5.0f);
    m_impactTimer = duration;
}

// Offset and roll are rebuilt from zero at each call as the sum of the live shakes. Amplitudes and
// the impact timer are carried forward by dt, so a second call for the same frame would count its
// time twice.
void ScreenEffects::ApplyShakes(const Vec3& cameraPos, float dt, const Matrix4& cameraMatrix)
{
    const float now = EntityContainer::s_time;
    m_shakeOffset = Vec3();
    m_shakeRoll = 0.0f;
    u32 i = 0;
    while (i < m_shakeCount) {
        CameraShake& s = m_shakes[i];
        if (now > s.endTime) {
            // Closing the gap keeps the others in order. i stays as it is, because the next shake
            // has moved into this place.
            for (u32 j = i + 1; j < m_shakeCount; ++j)
                m_shakes[j - 1] = m_shakes[j];
            --m_shakeCount;
            continue;
        }
        // A frequency at or below 0 picks no new direction and has no wave or decay:
        // the shake keeps the direction it has (none at the start).
        const bool oscillates = s.frequency > 0.0f;
        // A new direction is picked after each 1 / frequency seconds, so every 0.2 s at a
        // frequency of 5.
        if (oscillates && now >= s.nextChange) {
            s.nextChange = now + 1.0f / s.frequency;
            const float r1 = ScreenFxRandom();
            const float r2 = ScreenFxRandom();
            const float r3 = ScreenFxRandom();
            const float r4 = ScreenFxRandom();
            s.offset = Vec3(r1, r2, r3) * s.amplitude;
            s.roll = s.amplitude * r4 * 0.25f;
        }
        float t = 1.0f;
        float w = s.frequency;
        if (s.duration > 0.0f) {
            // t runs from 1 at the start to 0 at the end. Halfway through, t * t cuts the strength
            // to a quarter while the wave runs at twice the frequency. At t = 0 the division has
            // to be avoided.
            t = (s.endTime - now) / s.duration;
            w = t > 0.0f ? s.frequency / t : 0.0f;
        }
        const float k = oscillates ? t * t * std::sin(now * w) : 0.0f;
        const float d = cameraPos.Distance(s.origin);
        // The shake weakens evenly with distance: at radius 10 and distance 4 the factor is 0.6,
        // and from the radius outwards it is 0. A radius of 0 is never divided by, since d is not
        // negative.
        const float f = s.radius > d ? 1.0f - d / s.radius : 0.0f;
        m_shakeOffset += s.offset * (f * k);
        m_shakeRoll += s.roll * f * k;
        // The smaller amplitude shows only when the next direction is picked, as offset and roll
        // were already multiplied by the old one.
        if (oscillates && s.duration > 0.0f)
            s.amplitude -= s.amplitude * dt / (s.frequency * s.duration);
        ++i;
    }
    // A slot whose entity is gone is passed over and keeps its id.
    for (EntityId& slot : m_cameraEffects)
        if (BaseEntity* e = slot.GetEntity())
            e->SetWorldMatrix(cameraMatrix);
    if (m_impactTimer > 0.0f)
        m_impactTimer -= dt;
}

// Fades are timed by Timer::GetRealTime, not by EntityContainer::s_time as the shakes are.
void ScreenEffects::StartFade(const FadeColor& color, float duration)
{
    const float now = Timer::GetRealTime();
    // With no fade active the start is black with the opposite alpha: a fade to alpha 1 begins at
    // 0, and one to alpha 0 begins at 1. Otherwise the new fade takes over from the last computed
    // colour, so the screen does not jump.
    if (m_fadeEndTime < 0.0f)
        m_fadeStart = FadeColor{0.0f, 0.0f, 0.0f, 1.0f - color.a};
    else
        m_fadeStart = m_fadeColor;
    m_fadeTarget = color;
    if (duration > 0.0f) {
        m_fadeRate = 1.0f / duration;
    } else {
        // Without a duration the colour is in place at once, and the rate stays 0 instead of
        // dividing by zero.
        m_fadeColor = color;
        m_fadeRate = 0.0f;
        duration = 0.0f;
    }
    m_fadeEndTime = now + duration;
}

void ScreenEffects::FadeFrom(const FadeColor& color, float duration)
{
    StartFade(FadeColor{}, duration);
    // StartFade chooses a start colour of its own, so the wanted one can only be set after that
    // call.
    m_fadeStart = color;
    if (duration <= 0.0f)
        m_fadeColor = FadeColor{};
}

FadeColor ScreenEffects::UpdateFade()
{
    if (m_fadeEndTime < 0.0f)
        return m_fadeColor;
    const float left = m_fadeEndTime - Timer::GetRealTime();
    if (left <= 0.0f) {
        m_fadeColor = m_fadeTarget;
        // A fade that ends at alpha 0 goes idle. With another alpha it stays active, so DrawFade
        // keeps covering the screen until a new fade or Reset.
        if (m_fadeTarget.a == 0.0f)
            m_fadeEndTime = -1.0f;
    } else {
        // The end time and the clock are floats: late in a long run (t + d) - t rounds
        // above d, which would put the start colour past itself.
        const float g = std::min(m_fadeRate * left, 1.0f);
        // g is the share of the start colour: with 0.5 s left of 2 s it is 0.25, and the target
        // already counts for 0.75.
        m_fadeColor.r = m_fadeStart.r * g + m_fadeTarget.r * (1.0f - g);
        m_fadeColor.g = m_fadeStart.g * g + m_fadeTarget.g * (1.0f - g);
        m_fadeColor.b = m_fadeStart.b * g + m_fadeTarget.b * (1.0f - g);
        m_fadeColor.a = m_fadeStart.a * g + m_fadeTarget.a * (1.0f - g);
    }
    return m_fadeColor;
}

void ScreenEffects::DrawFade()
{
    if (m_fadeEndTime < 0.0f)
        return;
    const FadeColor c = UpdateFade();
    if (c.a == 0.0f)
        return;
    // The alpha byte is fixed at 255; the fade's own alpha goes to Rect2D as a separate argument.
    const u32 colour = 0xFF000000u | (ScreenFxColorByte(c.r) << 16) | (ScreenFxColorByte(c.g) << 8) |
                       ScreenFxColorByte(c.b);
    rend::HelperDraw::Rect2D(-1.0f, -1.0f, 1.0f, 1.0f, colour, false, c.a);
}

bool ScreenEffects::SetCameraEffect(int slot, EntityId effect)
{
    if (slot < 0 || slot >= static_cast<int>(SCREEN_CAMERA_EFFECT_SLOTS))
        return false;
    m_cameraEffects[slot] = effect;
    return true;
}

EntityId ScreenEffects::GetCameraEffect(int slot) const
{
    if (slot < 0 || slot >= static_cast<int>(SCREEN_CAMERA_EFFECT_SLOTS))
        return EntityId();
    return m_cameraEffects[slot];
}

// The camera effect slots and the impact timer are not part of the record, so LoadBinary leaves
// them as they are.
bool ScreenEffects::SaveBinary(FileHandle& out) const
{
    if (!SaveGame::WriteU32(m_shakeCount, out))
        return false;
    for (u32 i = 0; i < m_shakeCount; ++i) {
        const CameraShake& s = m_shakes[i];
        // The order of these values is the file format. LoadBinary takes them by index, here and
        // for the 18 values after the shakes, so both methods have to change together.
        const float v[14] = {s.startTime, s.endTime,  s.duration, s.nextChange, s.amplitude,
                             s.frequency, s.origin.x, s.origin.y, s.origin.z,   s.radius,
                             s.offset.x,  s.offset.y, s.offset.z, s.roll};
        if (!ScreenFxWriteFloats(out, v, 14))
            return false;
    }
    const float rest[18] = {m_shakeOffset.x, m_shakeOffset.y, m_shakeOffset.z, m_shakeRoll,
                            m_fadeColor.r,   m_fadeColor.g,   m_fadeColor.b,   m_fadeColor.a,
                            m_fadeTarget.r,  m_fadeTarget.g,  m_fadeTarget.b,  m_fadeTarget.a,
                            m_fadeStart.r,   m_fadeStart.g,   m_fadeStart.b,   m_fadeStart.a,
                            m_fadeEndTime,   m_fadeRate};
    return ScreenFxWriteFloats(out, rest, 18);
}

bool ScreenEffects::LoadBinary(FileHandle& in)
{
    u32 count = 0;
    if (!SaveGame::ReadU32(in, count)) {
        ZEL_LOG_ERROR("ScreenEffects::LoadBinary: the record is cut short");
        return false;
    }
    // The count comes from the file and bounds the writes to a fixed array, so it is tested before
    // the loop.
    if (count > SCREEN_MAX_SHAKES) {
        ZEL_LOG_ERROR("ScreenEffects::LoadBinary: %u shakes, at most %u are kept", count, SCREEN_MAX_SHAKES);
        return false;
    }
    // The record is read into locals, and the members are set only once all of it has proved good.
    // A failed load thus leaves the running effects untouched.
    CameraShake shakes[SCREEN_MAX_SHAKES];
    for (u32 i = 0; i < count; ++i) {
        float v[14];
        if (!ScreenFxReadFloats(in, v, 14)) {
            ZEL_LOG_ERROR("ScreenEffects::LoadBinary: shake %u does not read", i);
            return false;
        }
        CameraShake& s = shakes[i];
        s.startTime = v[0];
        s.endTime = v[1];
        s.duration = v[2];
        s.nextChange = v[3];
        s.amplitude = v[4];
        s.frequency = v[5];
        s.origin = Vec3(v[6], v[7], v[8]);
        s.radius = v[9];
        s.offset = Vec3(v[10], v[11], v[12]);
        s.roll = v[13];
    }
    float rest[18];
    if (!ScreenFxReadFloats(in, rest, 18)) {
        ZEL_LOG_ERROR("ScreenEffects::LoadBinary: the fade does not read");
        return false;
    }
    for (u32 i = 0; i < count; ++i)
        m_shakes[i] = shakes[i];
    m_shakeCount = count;
    m_shakeOffset = Vec3(rest[0], rest[1], rest[2]);
    m_shakeRoll = rest[3];
    m_fadeColor = FadeColor{rest[4], rest[5], rest[6], rest[7]};
    m_fadeTarget = FadeColor{rest[8], rest[9], rest[10], rest[11]};
    m_fadeStart = FadeColor{rest[12], rest[13], rest[14], rest[15]};
    m_fadeEndTime = rest[16];
    m_fadeRate = rest[17];
    return true;
}

} // namespace zel::ai
