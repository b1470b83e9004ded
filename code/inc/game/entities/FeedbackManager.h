// FeedbackManager: the rumble of the first gamepad. Game code pushes short effects (two
// motor speeds and a duration) and may hold a constant level; once per frame Update sends
// the strongest of everything active to pad 0 through the input layer:
//
//     FeedbackManager::Create();
//     FeedbackManager::Get()->Push(0.5f, 20000, 0);   // 0.5 s on the left motor
//     FeedbackManager::Get()->Update(realFrameTime);   // the game logic, every frame
//
// `xinput_rumble` 0 keeps the motors still. Main thread only.
#pragma once

#include "kernel/Types.h"

namespace zel::ai {

constexpr u32 FEEDBACK_MAX_EFFECTS = 16;

struct RumbleEffect {
    float timeLeft = 0.0f;
    u16 left = 0;
    u16 right = 0;
};

class FeedbackManager {
public:
    // Where the motor speeds go (pad 0 through the input layer by default); tests give
    // their own.
    using SinkFn = void (*)(u16 left, u16 right, void* user);

    // Makes the one manager under the memory tag "Input" (a second call keeps the first).
    static FeedbackManager* Create();
    static void Destroy();
    static FeedbackManager* Get();

    // A 17th effect is dropped with a WARNING.
    void Push(float duration, u16 left, u16 right);
    // Combines the active effects and the constant level, ages the effects by dt and
    // sends the speeds (0, 0 when xinput_rumble is 0), every frame.
    void Update(float dt);
    // No effects, no constant level (a level unload).
    void Clear();

    u16 constantLeft = 0;
    u16 constantRight = 0;

    u32 GetEffectCount() const { return m_count; }
    void SetSink(SinkFn sink, void* user);

private:
    RumbleEffect m_effects[FEEDBACK_MAX_EFFECTS];
    u32 m_count = 0;
    SinkFn m_sink = nullptr;
    void* m_sinkUser = nullptr;
};

} // namespace zel::ai
