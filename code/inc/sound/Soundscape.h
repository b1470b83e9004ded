// Soundscapes: named ambient settings read from the global table `Sndscape` of
// "sounds/soundscapes.sndscape". A soundscape holds up to 8 commands: "loop" (a looping
// sound that fades to its volume), "random" (a sound replayed at random times around the
// listener) and "soundscape" (another soundscape nested inside), and may name a reverb
// preset in `eax`:
//
//     Sndscape = { cave = { eax = "Cave",
//                           { type = "loop", name = "cave_wind", volume = 0.6 },
//                           { type = "random", name = "drip", time = "2, 6", pitch = "0.9, 1.1" } } }
//
// The SoundscapeManager plays one soundscape at a time; starting another fades the loops
// of the previous one out, keeping those the new one uses too. Level entities that mark
// soundscape areas register as sources and are polled, two per frame.
#pragma once

#include "kernel/FixedString.h"
#include "script/ScriptTable.h"
#include "sound/SoundRecordPool.h"
#include "sound/SoundScriptInstance.h"

namespace zel {

constexpr u32 SOUNDSCAPE_MAX_COMMANDS = 8;
constexpr u32 SOUNDSCAPE_NAME_SIZE = 32; // names up to 31 characters
constexpr int SOUNDSCAPE_MAX_DEPTH = 7;
// Commands one play (or precache) may run in all, nested soundscapes included: eight
// commands nested seven deep would otherwise be two million.
constexpr u32 SOUNDSCAPE_MAX_EXPANDED_COMMANDS = 1024;
constexpr u32 SOUNDSCAPE_MAX_SOURCES = 100;
constexpr u32 SOUNDSCAPE_MAX_LOOPS = 10;
constexpr u32 SOUNDSCAPE_MAX_RANDOMS = 20;
constexpr int SOUNDSCAPE_SOURCES_PER_FRAME = 2;
constexpr float SOUNDSCAPE_FADE_PER_SECOND = 0.25f;
constexpr float SOUNDSCAPE_RANDOM_DISTANCE = 3.0f;

class Soundscape {
public:
    ScriptDict table;
    ScriptDict commands[SOUNDSCAPE_MAX_COMMANDS];
    u32 commandCount = 0;
    FixedString<SOUNDSCAPE_NAME_SIZE - 1> name;
};

// A level entity that marks a soundscape area: its check runs when the manager polls it
// and may Play its soundscape and make itself the owner; the other operations let a
// source weigh the current owner against itself.
class ISoundscapeSource {
public:
    virtual void CheckSoundscape() = 0;
    virtual Vec3 GetPosition() = 0;
    virtual bool IsAudibleFrom(const Vec3& point) = 0;
    virtual bool IsEnabled() const = 0;
    virtual ~ISoundscapeSource() = default;
};

class SoundscapeManager {
public:
    struct LoopEntry {
        SoundScriptInstance instance;
        SoundChannel channel;
        float volume = 0.0f; // the current fade value
        float targetVolume = 0.0f;
    };
    struct RandomEntry {
        SoundScriptInstance instance;
        SoundChannel channel;
        float nextTime = 0.0f; // game time of the next play
        float timeMin = 1.0f, timeMax = 10.0f;
        float volumeMin = 1.0f, volumeMax = 1.0f;
        float pitchMin = 1.0f, pitchMax = 1.0f;
    };

    SoundscapeManager() = default;
    ~SoundscapeManager() { DestroySoundscapes(); }
    SoundscapeManager(const SoundscapeManager&) = delete;
    SoundscapeManager& operator=(const SoundscapeManager&) = delete;

    bool LoadSoundscapes();
    Soundscape* FindSoundscape(const char* name) const;
    void Play(const char* name);
    void Stop(bool immediately);
    void Pause(bool pause);
    // Runs or (precacheOnly) precaches the commands of a soundscape, nested ones up to
    // depth 7 and at most SOUNDSCAPE_MAX_EXPANDED_COMMANDS in all (one WARNING when the
    // rest is skipped); false only for an unknown soundscape.
    bool RunCommands(const char* name, int depth, bool precacheOnly);
    void Update(float frameTime);
    void RegisterSource(ISoundscapeSource* source);
    void RemoveEnvSoundscape(ISoundscapeSource* source);
    void DestroySoundscapes();

    void SetOwner(ISoundscapeSource* owner) { m_owner = owner; }
    ISoundscapeSource* GetOwner() const { return m_owner; }
    const FixedString<51>& GetCurrentName() const { return m_currentName; }
    u32 GetCount() const { return m_count; }
    const Soundscape* GetAt(u32 i) const { return m_soundscapes[i]; }
    u32 GetLoopCount() const { return m_loopCount; }
    const LoopEntry& GetLoop(u32 i) const { return m_loops[i]; }
    u32 GetRandomCount() const { return m_randomCount; }
    const RandomEntry& GetRandom(u32 i) const { return m_randoms[i]; }
    // Running loop and random entries, for the statistics overlay.
    int GetInstanceCount() const { return int(m_loopCount + m_randomCount); }

private:
    bool LoadCommands(Soundscape* soundscape);
    bool RunLoop(const ScriptDict& command, const char* scriptName, bool precacheOnly);
    bool RunRandom(const ScriptDict& command, const char* scriptName, bool precacheOnly);
    void ReleaseSoundscape(Soundscape* soundscape);
    void RemoveLoop(u32 i);

    ScriptDict m_sndscape;
    Soundscape** m_soundscapes = nullptr;
    u32 m_count = 0;
    ISoundscapeSource* m_sources[SOUNDSCAPE_MAX_SOURCES] = {};
    u32 m_sourceCount = 0;
    u32 m_sourceCursor = 0;
    ISoundscapeSource* m_owner = nullptr;
    FixedString<51> m_currentName;
    LoopEntry m_loops[SOUNDSCAPE_MAX_LOOPS];
    u32 m_loopCount = 0;
    RandomEntry m_randoms[SOUNDSCAPE_MAX_RANDOMS];
    u32 m_randomCount = 0;
    u32 m_expandedCommands = 0; // run so far by the current depth-0 RunCommands
    FixedString<63> m_expanding; // the soundscape of that run
    SoundRecordPool m_pool{sizeof(Soundscape)};
};

} // namespace zel
