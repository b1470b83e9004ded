// ScreenEffects: the camera shakes and the full-screen colour fade of the player's view,
// and four camera-aligned effect slots. One object, made by the game logic at boot:
//
//     ScreenEffects::Create();
//     if (ScreenEffects* fx = ScreenEffects::Get())
//         fx->AddShake(blastPos, 2.0f, 200.0f, 5.0f, 50.0f);   // duration, radius, amplitude, frequency
//     fx->ApplyShakes(cameraPos, dt, cameraMatrix);            // the camera, every frame
//     camera += fx->GetShakeOffset();
//     fx->StartFade(Color4{0, 0, 0, 1}, 2.0f);                // to opaque black in 2 s
//     fx->DrawFade();                                          // the render step, every frame
//
// Shakes run on entity time (EntityContainer::s_time), the fade on the timer's real time.
// Main thread only.
#pragma once

#include "game/entities/EntityId.h"
#include "kernel/MathMatrix.h"
#include "kernel/MathVec3.h"

namespace zel {
class FileHandle;
}

namespace zel::ai {

constexpr u32 SCREEN_MAX_SHAKES = 32;
constexpr u32 SCREEN_CAMERA_EFFECT_SLOTS = 4;

struct CameraShake {
    float startTime = 0.0f;
    float endTime = 0.0f;
    float duration = 0.0f;
    float nextChange = 0.0f;
    float amplitude = 0.0f;
    float frequency = 0.0f;
    Vec3 origin;
    float radius = 0.0f;
    Vec3 offset;
    float roll = 0.0f;
};

struct FadeColor {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

class ScreenEffects {
public:
    // Makes the one object under the memory tag "AI" (a second call keeps the first).
    static ScreenEffects* Create();
    static void Destroy();
    static ScreenEffects* Get();

    // No shakes, no fade, empty camera-effect slots; the fade colours stay.
    void Reset();

    // Ignored while 32 shakes run.
    void AddShake(const Vec3& origin, float duration, float radius, float amplitude, float frequency);
    // One impact shake at a time (amplitude 2, frequency 5).
    void AddImpactShake(const Vec3& origin, float duration, float radius);
    // Sums the running shakes as seen from the camera and moves the camera-aligned
    // effects to the camera matrix.
    void ApplyShakes(const Vec3& cameraPos, float dt, const Matrix4& cameraMatrix);
    const Vec3& GetShakeOffset() const { return m_shakeOffset; }
    float GetShakeRoll() const { return m_shakeRoll; }
    u32 GetShakeCount() const { return m_shakeCount; }
    const CameraShake& GetShake(u32 i) const { return m_shakes[i]; }

    // Moves the fade colour to the colour over the duration (0: at once).
    void StartFade(const FadeColor& color, float duration);
    // Starts covered by the colour and clears to nothing over the duration.
    void FadeFrom(const FadeColor& color, float duration);
    // Advances the fade and returns the colour to draw (alpha 0: nothing).
    FadeColor UpdateFade();
    // UpdateFade, then the full-screen rectangle when the colour shows.
    void DrawFade();
    bool IsFading() const { return m_fadeEndTime >= 0.0f; }
    float GetFadeEndTime() const { return m_fadeEndTime; }
    const FadeColor& GetFadeColor() const { return m_fadeColor; }
    // The colour the running (or last) fade moves to.
    const FadeColor& GetFadeTarget() const { return m_fadeTarget; }

    // Camera-aligned effect entities; false for a slot outside 0..3.
    bool SetCameraEffect(int slot, EntityId effect);
    EntityId GetCameraEffect(int slot) const;

    // The save-game form. LoadBinary keeps at most 32 shakes and refuses non-finite
    // values (ERROR, false; the object is left as it was).
    bool SaveBinary(FileHandle& out) const;
    bool LoadBinary(FileHandle& in);

private:
    CameraShake m_shakes[SCREEN_MAX_SHAKES];
    u32 m_shakeCount = 0;
    Vec3 m_shakeOffset;
    float m_shakeRoll = 0.0f;
    float m_impactTimer = -1.0f;
    FadeColor m_fadeColor;
    FadeColor m_fadeTarget;
    FadeColor m_fadeStart;
    float m_fadeEndTime = -1.0f;
    float m_fadeRate = 0.0f;
    EntityId m_cameraEffects[SCREEN_CAMERA_EFFECT_SLOTS];
};

} // namespace zel::ai
