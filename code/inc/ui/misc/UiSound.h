// UiSound: a named, playable reference to a SOUND resource. Windows keep them from their
// definitions and the UI manager keeps global ones; each plays at most one channel at a
// time. The channel is the sound system's handle, which carries the channel's serial: a
// sound that ended cannot stop or change a later sound that took its channel number.
#pragma once

#include <string>

#include "kernel/ClassRegistry.h"
#include "sound/SoundChannel.h"

namespace zel {

class ScriptDict;
class UiResources;

class UiSound final : public zelUnk {
public:
    static ClassDesc s_classDesc;
    explicit UiSound(UiResources* resources) : m_resources(resources) { SetClassDesc(&s_classDesc); }
    ~UiSound() override;
    UiSound(const UiSound&) = delete;
    UiSound& operator=(const UiSound&) = delete;

    // A definition table {name = "...", loop = bool, allowInterruptPrevious = bool}; false
    // without a name or when no SOUND resource has it (the flags are read all the same).
    bool LoadFromScript(const ScriptDict& table);
    // Releases the current resource and looks the SOUND resource of that name up; the
    // name is kept even when no resource has it.
    void SetSound(const char* name);
    i32 GetSound() const { return m_sound; }
    const char* GetSoundName() const { return m_name.c_str(); }

    // A running play is kept when interrupting is not allowed, else restarted.
    void Play();
    void Stop();
    bool IsPlaying() const;
    // Applies the loop mode to the running channel at once, without restarting it.
    void SetLooped(bool looped);
    bool IsLooped() const { return m_looped; }
    void Pause(bool pause);
    bool IsPaused() const;
    void AllowInterruptPrevious(bool allow) { m_allowInterrupt = allow; }
    bool IsPreviousInterruptingAllowed() const { return m_allowInterrupt; }
    const SoundChannel& GetChannel() const { return m_channel; }

private:
    UiResources* m_resources;
    std::string m_name;
    i32 m_sound = -1;
    SoundChannel m_channel;
    bool m_looped = false;
    bool m_allowInterrupt = true;
};

} // namespace zel
