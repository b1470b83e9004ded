// Level sound entities of a map's "Scene.xml":
//
//   AmbientSound         one sound script at its place (or everywhere for a global
//                        script), with its own falloff between the script's minDistance
//                        and "max_distance", a "volume", looped or one-shot, started at
//                        level start unless "start_silent"; actions Play, FadeIn,
//                        FadeOut and Stop (the fades take their seconds as parameter)
//   EnvSoundGroupVolume  "FadeVolume" fades sound group "sound_groups" to the parameter
//                        over "fade_over_time" seconds, "RestoreVolume" back to 1
//
//     <Entity Name="pit_hum" Def="AmbientSound" Pos="18 1 0" soundscript="generator_hum"
//             max_distance="30" looped="true"/>
//
// An ambient sound registers its channel with SavedSoundChannels under key 1, so that a
// loaded game hears it where it was.
#pragma once

#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"
#include "kernel/FixedString.h"
#include "sound/SoundScriptInstance.h"

namespace zel::ai {

constexpr u32 AMBIENT_SOUND_NAME_SIZE = 51;
constexpr u32 AMBIENT_SOUND_CHANNEL_KEY = 1;
constexpr float AMBIENT_SOUND_UPDATE_DELAY = 0.05f; // twenty times a second
constexpr float AMBIENT_SOUND_SILENT_DELAY = 0.2f;
constexpr float AMBIENT_SOUND_START_DELAY = 0.1f;
constexpr float AMBIENT_SOUND_DEFAULT_FADE = 0.5f;
constexpr float AMBIENT_SOUND_MIN_DISTANCE_FLOOR = 0.01f;

class AmbientSound : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    AmbientSound();
    ~AmbientSound() override;

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    void Remove() override;
    bool Load(const XmlFileNode& node) override;
    bool PostSpawn() override;
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    void DebugDraw() override;
    bool RestoreSoundChannel(u32 key, const SoundChannel& channel) override;

    void ActionFadeIn(ActionCall* call);
    void ActionPlay(ActionCall* call);
    void ActionFadeOut(ActionCall* call);
    void ActionStop(ActionCall* call);

    // Binds the script; false (DEBUG line) when it has no loadable variant, and false
    // with an ERROR, the old script kept, for a name over 51 characters.
    bool SetSoundScript(const char* name);
    // The falloff factor at a listener distance (0 beyond the maximum).
    float GetFalloff(float distance) const;
    void Deactivate();
    const SoundChannel& GetChannel() const { return m_channel; }
    const SoundScriptInstance& GetInstance() const { return m_instance; }

    // Reflected members, in order.
    FixedString<AMBIENT_SOUND_NAME_SIZE> m_soundName;
    float m_minDistance = 1.0f;
    float m_maxDistance = 3.0f;
    float m_volume = 1.0f;
    bool m_global = false;
    bool m_noAttenuation = false;
    bool m_startSilent = false;
    bool m_looped = true;
    bool m_started = false;
    bool m_active = false;
    float m_lastAttenuation = 0.0f;
    float m_fadeTo = 1.0f;
    float m_fadeFrom = 1.0f;
    float m_curFade = 1.0f;
    float m_fadeTime = -1.0f;
    float m_fadeRate = 0.0f;

private:
    void StopChannel();
    void StartFade(const ActionCall* call, float target);
    void Activate();

    SoundScriptInstance m_instance;
    SoundChannel m_channel;
};

class EnvSoundGroupVolume : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    EnvSoundGroupVolume();
    const MemberList* GetMembers() const override;

    void ActionFadeVolume(ActionCall* call);
    void ActionRestoreVolume(ActionCall* call);

    i32 m_soundGroups = 0;
    float m_fadeOver = 1.0f;
};

} // namespace zel::ai
