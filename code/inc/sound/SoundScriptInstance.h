// SoundScriptInstance: a sound script bound to the loaded sounds of its variants (up to
// 10), holding one reference on each. Play picks a variant, starts it in 2-D or 3-D and
// returns its SoundChannel:
//
//     SoundScriptInstance engine = SoundScriptInstance::Create("engine_idle");
//     SoundChannel ch = engine.Play(position, true, 1.0f, velocity, false, -1);
//     ...
//     engine.Release();   // when the owner goes away or changes sounds
//
// Copies share the references of the original without counting them: exactly one copy
// releases them.
#pragma once

#include "kernel/MathVec3.h"
#include "sound/SoundChannel.h"

namespace zel {

class SoundScript;

constexpr u32 SOUND_INSTANCE_MAX_SOUNDS = 10;

class SoundScriptInstance {
public:
    // Empty while sound is off, for a null name or an unknown script; otherwise filled
    // from the script, loading files that are not loaded yet.
    static SoundScriptInstance Create(const char* scriptName);

    // The channel of the started sound, or -1. variantHint -1 lets a variant repeat.
    SoundChannel Play(const Vec3& position, bool loop, float pitch, const Vec3& velocity, bool paused,
                      int variantHint);
    // Gives back the references; a sound whose count drops to 0 is freed.
    void Release();
    void Assign(const SoundScriptInstance& other) { *this = other; }

    // The record: a byte 1 and the script name and last index when it holds sounds,
    // else a byte 0.
    bool Save(FileHandle& file) const;
    bool Load(FileHandle& file);

    // Binds the instance to the script's sounds (the references are added).
    u32 Fill(SoundScript* script);

    SoundScript* GetScript() const { return m_script; }
    int GetLastIndex() const { return m_lastIndex; }
    u32 GetCount() const { return m_count; }
    int GetSoundId(u32 i) const { return m_ids[i]; }
    bool HasSounds() const { return m_script && m_count > 0; }

private:
    SoundScript* m_script = nullptr;
    int m_lastIndex = -1;
    u32 m_count = 0;
    int m_ids[SOUND_INSTANCE_MAX_SOUNDS] = {};
};

} // namespace zel
