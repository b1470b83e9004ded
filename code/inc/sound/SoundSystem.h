// SoundSystem: the one front end of the sound library layer. It starts and stops the
// library, owns every loaded sound (sample or stream) and a table of what plays on each
// library channel, keeps the 3-D listener, applies 32 sound-group volumes with fades, a
// global pitch multiplier, a per-frame occlusion test and the reverb preset, pauses
// everything while the application is suspended, and drives the soundscape and music
// updates once per frame.
//
//     SoundSystem::Create()->StartOutput();  // start-up, once the configuration is read
//     ...                                    // (the output opens on a job worker)
//     SoundSystem::Get()->Init();            // false: the game runs silently
//     ... each frame, after render:
//     SoundSystem::Get()->SetListener(pos, vel, fwd, up);
//     SoundSystem::Get()->Update(frameTime);
//     ... at shutdown:
//     SoundSystem::Destroy();
//
// Game code does not use sound ids directly: it precaches a sound script (SoundScript.h)
// and plays it through a SoundScriptInstance, which hands out SoundChannel values.
// Every operation first tests the sound-on flag (IsSoundOn), true only after the library
// started, and does nothing (false, null, 0 or -1) without it. Main thread only.
#pragma once

#include "kernel/MathVec3.h"
#include "kernel/JobTicket.h"
#include "kernel/Message.h"
#include "kernel/Types.h"
#include "script/GlobalScriptNatives.h" // SOUND_GROUP_COUNT
#include "sound/SoundRecordPool.h"

namespace zel {

// The output's volume level, 0..255, of a volume factor (1 = full; a falloff may ask for
// more, which the output cannot give).
inline int SoundOutputLevel(float volume)
{
    const float scaled = volume * 255.0f;
    return scaled >= 255.0f ? 255 : (scaled > 0.0f ? int(scaled) : 0);
}

class FileHandle;
class SoundScript;
class SoundScriptList;
class SoundscapeManager;
class MusicManager;
struct AudioSample;
struct AudioStream;

constexpr int SOUND_GROUP_EFFECTS = 0;
constexpr int SOUND_GROUP_MUSIC = 1;
constexpr int SOUND_GROUP_VOICEOVER = 2;
constexpr float SOUND_MIN_LIBRARY_VERSION = 3.75f;
constexpr int SOUND_MIX_RATE = 44100;
constexpr int SOUND_SOFTWARE_CHANNELS = 64;
constexpr u32 SOUND_BIG_SAMPLE_BYTES = 1572864; // samples above this draw the "stream it" warning
constexpr int SOUND_MAX_OCCLUSION_TESTS = 2;    // traces per frame
constexpr float SOUND_MAX_FRAME_TIME = 0.5f;    // fades and soundscapes advance at most this far
constexpr u32 SOUND_RECORD_BLOCK_BYTES = 32768;
constexpr u32 SOUND_SAVE_BYTES = 4 * 12 + 4 + SOUND_GROUP_COUNT * 20;
constexpr int SOUND_REVERB_PRESET_COUNT = 24;
constexpr int SOUND_REVERB_CUSTOM = -1;

constexpr const char* SOUND_SCRIPTS_FILE = "sounds/sounds.snd";
constexpr const char* SOUNDSCAPES_FILE = "sounds/soundscapes.sndscape";
constexpr const char* SOUND_PLAYLIST_FILE = "sounds/playlist.lua";
constexpr const char* SOUND_MEMORY_TAG = "SoundSystem";

// Mode words given to the layer when a file loads.
constexpr u32 SOUND_MODE_GLOBAL = 0x2050;         // 2-D, stereo, 16 bits
constexpr u32 SOUND_MODE_POSITIONAL_HW = 0x1010;  // 3-D, 16 bits
constexpr u32 SOUND_MODE_POSITIONAL_SW = 0x10;    // 16 bits (software 3-D)

// What plays on one library channel.
struct ChannelInfo {
    int soundId = -1;    // -1: none of our sounds
    float volume = 1.0f; // the channel's own volume, before the group volume
    bool wasMuted = false;  // only used across a suspension
    bool wasPaused = false;
};

enum SoundKind : int {
    SOUND_KIND_SAMPLE = 0,
    SOUND_KIND_STREAM = 1,
};

// One loaded file (one variant of a script).
struct SoundRecord {
    int refCount = 0; // SoundScriptInstances holding the sound
    int kind = SOUND_KIND_SAMPLE;
    int defaultFrequency = 0; // Hz
    AudioSample* sample = nullptr;
    AudioStream* stream = nullptr;
    SoundScript* script = nullptr;
    int fileIndex = 0;
    int soundId = -1;
    float length = 0.0f; // seconds
    bool levelSound = false;
};

// A volume group and its fade.
struct SoundGroup {
    float current = 1.0f;
    float target = 1.0f;
    float start = 1.0f;
    float fadeTime = 0.0f;
    float remaining = 0.0f;
};

// The line-of-sight query of the occlusion test; the physics world provides it.
class ISoundTrace {
public:
    // True when nothing solid lies between the two points.
    virtual bool IsVisible(const Vec3& from, const Vec3& to) = 0;
    virtual ~ISoundTrace() = default;
};

// Receives the lines of the statistics overlay (screen position, 0xAARRGGBB colour).
using SoundTextFn = void (*)(float x, float y, u32 color, const char* text, void* user);

class SoundSystem final : public IMessageListener {
public:
    // Builds the one system under the memory tag "SoundSystem", registers it as a kernel
    // listener and registers "cl_listSounds". Returns the existing one when called again.
    static SoundSystem* Create();
    // Runs the destructor (which runs Shutdown) and clears the global pointer.
    static void Destroy();
    // Null until Create and after Destroy.
    static SoundSystem* Get() { return s_instance; }
    static bool IsSoundOn() { return s_soundOn; }

    ~SoundSystem() override;
    SoundSystem(const SoundSystem&) = delete;
    SoundSystem& operator=(const SoundSystem&) = delete;

    // Opens the library's output as a job of the kernel's job system, beside the start-up
    // steps that follow; Init waits for it. At once without workers. Optional: Init
    // opens the output itself when this was not called.
    void StartOutput();
    // Starts the library (waiting for the output StartOutput opens) and loads the sound
    // scripts, soundscapes and playlists; the sound-on flag. False also when the scripts
    // or soundscapes cannot be read.
    bool Init();
    void Shutdown();
    // What the application does right after Init: group 1 from s_musicVolume (0 with
    // s_musicEnable off), group 0 from s_fxVolume, the master volume 0 with s_soundEnable off.
    void ApplyVolumeSettings();
    // Per-frame work: occlusion, fades, soundscapes, streams, music. False when sound is
    // off or the application is suspended.
    bool Update(float frameTime);

    bool SetListener(const Vec3& position, const Vec3& velocity, const Vec3& forward, const Vec3& up);
    void SetPitchMultiplier(float multiplier);
    bool SetGroupVolume(int group, float volume, float fadeTime);
    bool PauseGroup(int group, bool pause);
    bool PauseAll(bool pause);
    bool StopGroup(int group);
    // Stops the soundscape at once and frees every level sound.
    void UnloadLevelSounds();
    SoundScript* GetChannelScript(int channel);

    int PlaySound2D(int soundId, bool loop, bool paused);
    int PlaySound3D(int soundId, const Vec3& position, const Vec3& velocity, bool loop, bool paused);
    // Loads one variant file of a script; its sound id or -1. A file whose content is not
    // the format its name says, or a sample that would decode to more than
    // s_maxSampleBytes, is refused from its header with an ERROR naming it; samples and
    // the output's copies count against the sound budget (SOUND_HEAP_BUDGET).
    int LoadSound(SoundScript* script, const char* fileName, int fileIndex);
    int FindSoundIdByFile(const char* fileName);
    bool DeleteSound(int soundId);
    bool FreeAllSounds();

    // The save record (SOUND_SAVE_BYTES, little-endian); Load only restores the fields.
    bool Save(FileHandle& file);
    bool Load(FileHandle& file);
    void DrawStats(SoundTextFn out, void* user);

    // Reverb presets by index 0..23 and by name ignoring case (-1 when none).
    bool SetEaxPreset(int index);
    static int FindEaxPreset(const char* name);
    // "Custom" for -1, "<bad preset>" for other numbers outside 0..23.
    static const char* GetEaxPresetName(int index);

    SoundScript* FindScript(const char* name);
    SoundScript* PrecacheScript(const char* name);

    void HandleMessage(const KernelMessage& msg) override;
    void SetActive(bool active);
    bool IsActive() const { return m_active; }

    // Sounds loaded while this is set are freed by UnloadLevelSounds.
    void SetLoadingLevel(bool loading) { m_loadingLevel = loading; }
    bool IsLoadingLevel() const { return m_loadingLevel; }
    // The occlusion query; without one every channel counts as visible.
    void SetTrace(ISoundTrace* trace) { m_trace = trace; }

    SoundRecord* FindSound(int soundId);
    // The table entry of a channel handle (its low 12 bits); null outside the table, and
    // for a stale handle (its channel has since started another sound, whose entry it is).
    ChannelInfo* GetChannelInfo(int channel);
    int GetChannelCount() const { return m_channelCount; }
    const SoundGroup& GetGroup(int group) const { return m_groups[group]; }
    // Sets the library volume of every channel of the group (entry volume x volume).
    void ApplyGroupVolume(int group, float volume);
    int GetReverbPreset() const { return m_reverbPreset; }
    u32 GetDriverCaps() const { return m_driverCaps; }
    float GetPitchMultiplier() const { return m_pitchMultiplier; }
    const Vec3& GetListenerPosition() const { return m_listenerPosition; }
    const Vec3& GetListenerForward() const { return m_listenerForward; }
    const Vec3& GetListenerUp() const { return m_listenerUp; }
    int GetSoundCount() const { return m_soundCount; }
    SoundScriptList* GetScripts() { return m_scripts; }
    SoundscapeManager* GetSoundscapes() { return m_soundscapes; }
    MusicManager* GetMusic() { return m_music; }

private:
    SoundSystem();
    // The job: the library's callbacks, its output and what the output can do. Touches
    // the library alone, never the script state or the rest of this object.
    static void OpenOutputJob(void* self, u32);
    void WaitForOutput();
    void UpdateOcclusion();
    void UpdateGroupFades(float dt);
    int Emit(int soundId, const Vec3* position, const Vec3* velocity, bool loop, bool paused);
    void FreeSound(SoundRecord* record);
    void ResetChannelTable();
    // Position of the pair of a sound id in m_sounds, or the count when absent.
    int IndexOfSound(int soundId) const;

    struct SoundPair {
        int id;
        SoundRecord* record;
    };

    i32 m_listenerId = -1;
    bool m_active = true;
    u32 m_driverCaps = 0;
    int m_nextSoundId = 0;
    Vec3 m_listenerPosition;
    Vec3 m_listenerVelocity;
    Vec3 m_listenerForward{0.0f, 0.0f, 1.0f};
    Vec3 m_listenerUp{0.0f, 1.0f, 0.0f};
    int m_reverbPreset = 0;
    u32 m_occlusionCursor = 0;
    ChannelInfo* m_channels = nullptr;
    int m_channelCount = 0;
    SoundPair* m_sounds = nullptr;
    int m_soundCount = 0;
    int m_soundCapacity = 0;
    SoundGroup m_groups[SOUND_GROUP_COUNT];
    int m_count2D = 0;
    int m_count3D = 0;
    int m_countStreamed = 0;
    bool m_loadingLevel = false;
    float m_pitchMultiplier = 1.0f;
    ISoundTrace* m_trace = nullptr;
    bool m_heapRegistered = false; // the "Fmod" heap is in the kernel's list
    JobTicket m_outputTicket;
    bool m_outputStarted = false; // StartOutput ran; Init waits for the ticket
    // Written by the job, read once it has been waited for.
    bool m_outputOpened = false;
    u32 m_outputCaps = 0;
    int m_outputChannels = 0;
    SoundRecordPool m_records{sizeof(SoundRecord)};
    SoundScriptList* m_scripts = nullptr;
    SoundscapeManager* m_soundscapes = nullptr;
    MusicManager* m_music = nullptr;

    static SoundSystem* s_instance;
    static bool s_soundOn;
};

} // namespace zel
