// Screen effects that a level triggers by action:
//
//   EnvShake  "StartShake" shakes the camera around the entity (or around the player's
//             character with "player_oriented") within "radius".
//   EnvFade   "StartFade" fades the screen towards "fade_color" with "fade_alpha" over
//             "fade_time" seconds. "fade_color" and "SetFadeColor" take red, green and
//             blue 0..255 as text ("255 0 0") or as a vector; a fourth number in the text
//             is the alpha byte, which the fade does not use ("fade_alpha" gives it).
//
// Both go through ScreenEffects and keep no state beyond their members.
#pragma once

#include "game/entities/BaseEntity.h"

namespace zel::ai {

constexpr float ENV_SHAKE_MAX_AMPLITUDE = 20.0f;
constexpr float ENV_SHAKE_MAX_FREQUENCY = 200.0f;
constexpr float ENV_SHAKE_MAX_RADIUS = 1000.0f;
constexpr float ENV_SHAKE_MAX_DURATION = 360.0f;

class EnvShake : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    EnvShake();
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;

    void ActionStartShake(ActionCall* call);
    void ActionSetAmplitude(ActionCall* call);
    void ActionSetFrequency(ActionCall* call);
    void ActionSetRadius(ActionCall* call);
    void ActionSetDuration(ActionCall* call);

    float m_amplitude = 0.8f;
    float m_frequency = 80.0f;
    float m_radius = 30.0f;
    float m_duration = 5.0f;
    bool m_playerOriented = false;
};

class EnvFade : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    EnvFade();
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    bool SetProperty(const char* name, const char* value) override;

    void ActionSetColor(ActionCall* call);
    void ActionSetAlpha(ActionCall* call);
    void ActionSetTime(ActionCall* call);
    void ActionStart(ActionCall* call);

    u32 m_color = 0xFF000000u;
    float m_alpha = 1.0f;
    float m_fadeTime = 2.0f;
};

} // namespace zel::ai
