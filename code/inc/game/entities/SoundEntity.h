// SoundEntity: a positional sound that scripts, actions and other entities drive. It
// plays one sound script at its place and follows the entity as it moves; it can loop,
// pause, change pitch, fade in when started and fade out when stopped, and remove itself
// when its sound ends. It applies no falloff of its own and never starts by itself:
//
//     SoundEntity* beep = SpawnSoundEntity("SoundEntity");   // the mine's child
//     beep->SetSoundScript("mine_beep");
//     beep->m_bIsLooped = true;
//     beep->StartPlaying(false, 0.5f);                        // fade in over 0.5 s
//     ...
//     beep->Stop(1.0f);                                       // fade out over 1 s
//
// In "Scene.xml": "soundshader" and "looped"; actions "Play" and "PlayLooped" (the
// parameter is the fade-in time) and "Stop" (the fade-out time). The script class
// "SoundEntity" has SetSound, SetLooped, SetPitch, Play, Stop, IsPlayed, Pause, IsPaused,
// GetCurrentPlayTime, IsFadingIn and IsFadingOut. It is on the update list only while it
// plays or fades out; its channel is not saved.
#pragma once

#include <string>

#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"
#include "sound/SoundScriptInstance.h"

namespace zel::ai {

constexpr u32 SOUND_ENTITY_NAME_SIZE = 51;
constexpr u32 SOUND_ENTITY_DEBUG_COLOUR = 0xFF009999u;
constexpr float SOUND_ENTITY_DEBUG_RADIUS = 0.3f;

// Sets the updating flag and joins the update list, or clears it and leaves.
void SetEntityUpdating(BaseEntity* entity, bool on);
// The seconds of an action's parameter: integers converted, text parsed, other kinds and
// numbers that are not finite 0.
float ActionSeconds(const ActionCall* call);

class SoundEntity : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    SoundEntity();
    ~SoundEntity() override;

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    void Remove() override;
    bool Load(const XmlFileNode& node) override;
    void DebugDraw() override;
    // "soundshader" set at run time binds that script at once (SetSoundScript).
    bool SetProperty(const char* name, const char* value) override;

    void ActionPlay(ActionCall* call);
    void ActionPlayLooped(ActionCall* call);
    void ActionStop(ActionCall* call);

    // Stops the sound at once and binds the script (not precached). False with a DEBUG
    // line when it has no loaded variant (the previous script stays), and with an ERROR
    // for a name over 51 characters.
    bool SetSoundScript(const char* name);
    void StartPlaying(bool removeWhenDone, float fadeInTime);
    void Stop(float fadeOutTime);
    void Pause(bool pause);
    // The previous looped flag.
    bool SetLooped(bool looped);
    void SetPitch(float pitch);
    bool IsPlayed() const { return m_played; }
    bool IsPaused();
    float GetCurrentPlayTime() const { return m_playTime; }
    bool IsFadingIn() const { return m_fadeInLeft > 0.0f; }
    bool IsFadingOut() const { return m_fadeOutLeft > 0.0f; }
    const SoundChannel& GetChannel() const { return m_channel; }
    int GetBaseFrequency() const { return m_baseFrequency; }

    // Reflected members.
    std::string m_soundName;
    bool m_bIsLooped = false;

private:
    void StopNow();
    bool Fading() const { return m_fadeInTime != 0.0f || m_fadeOutTime != 0.0f; }
    // The fresh start of StartPlaying: channel, base frequency, target volume.
    void PlayFresh(bool removeWhenDone);

    SoundScriptInstance m_instance;
    SoundChannel m_channel;
    float m_playTime = 0.0f;
    bool m_played = false;
    bool m_paused = false;
    bool m_removeWhenDone = false;
    int m_baseFrequency = 44100;
    float m_targetVolume = 0.5f;
    float m_fadeStartVolume = 0.5f;
    float m_fadeOutTime = 0.0f;
    float m_fadeOutLeft = 0.0f;
    float m_fadeInTime = 0.0f;
    float m_fadeInLeft = 0.0f;
};

// An entity of the definition when it is a SoundEntity; anything else the definition
// makes is removed again and null is returned.
SoundEntity* SpawnSoundEntity(const char* defName);

} // namespace zel::ai
