// The sound library layer: the one place that knows OpenAL Soft (with its EFX extension)
// and libsndfile. The sound system calls it the way a channel-based mixer library is
// called: start and stop the device, load samples from memory, open streams through the
// engine's file callbacks, and play either on one of AUDIO_MAX_CHANNELS channels.
//
//     AudioDevice::SetFileCallbacks(&files);            // before Init
//     if (AudioDevice::Init(44100, 64, 0)) {
//         AudioSample* s = AudioDevice::SampleLoad(data, size, AUDIO_2D | AUDIO_16BITS);
//         int ch = AudioDevice::PlaySoundEx(AUDIO_FREE, s, true);
//         AudioDevice::SetVolume(ch, 255);
//         AudioDevice::SetPaused(ch, false);
//     }
//
// Channels are a pool of OpenAL sources. A channel handle keeps the channel index in its
// low 12 bits and a play serial above them, so a handle of a sound that has been replaced
// on its channel no longer acts on the new one; a bare index (no serial bits) always
// reaches the channel. Every call fails quietly (false, 0, -1 or null) before Init, and
// GetError tells the last failure with the codes of AudioError.
//
// Coordinates: the engine's space is left-handed (x right, y up, z forward); the layer
// mirrors z on the way to OpenAL and back. Volumes are 0..255, frequencies in Hz,
// positions in samples. Main thread only: streams are refilled by Update.
#pragma once

#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {

// The layer's own version; callers that need a minimum compare against it.
constexpr float AUDIO_LAYER_VERSION = 4.0f;
constexpr int AUDIO_MAX_CHANNELS = 64;
constexpr int AUDIO_CHANNEL_INDEX_MASK = 0xFFF;
constexpr int AUDIO_FREE = -1; // play on any free channel
constexpr int AUDIO_ALL = -3;  // every channel (StopSound)
constexpr u32 AUDIO_STREAM_BUFFER_COUNT = 4;
constexpr u32 AUDIO_MAX_DECODED_BYTES = 0x10000000; // PCM limit of one decoded sample

// Mode bits of samples and streams.
enum AudioMode : u32 {
    AUDIO_LOOP_OFF = 0x1,
    AUDIO_LOOP_NORMAL = 0x2,
    AUDIO_16BITS = 0x10,
    AUDIO_STEREO = 0x40,
    AUDIO_HW3D = 0x1000,
    AUDIO_2D = 0x2000,
    AUDIO_LOADMEMORY = 0x8000,
};

// The container of a sound file, from its content (not its name).
enum AudioFormat : int {
    AUDIO_FORMAT_OTHER = 0,
    AUDIO_FORMAT_WAV = 1, // RIFF WAVE, WAVE_FORMAT_EXTENSIBLE and RF64
    AUDIO_FORMAT_OGG = 2,
    AUDIO_FORMAT_FLAC = 3,
    AUDIO_FORMAT_MP3 = 4,
};

// What a file's header says, before anything is decoded.
struct AudioFileInfo {
    AudioFormat format = AUDIO_FORMAT_OTHER;
    int channels = 0;
    int rate = 0;
    u64 frames = 0; // 0 when the header does not tell
};

// A caller's own test of a sample's header before it is decoded (SampleLoad).
using AudioSampleCheck = bool (*)(const AudioFileInfo& info, void* user);

// Driver capability bits (GetDriverCaps): reverb environments are available.
enum AudioCaps : u32 {
    AUDIO_CAPS_EAX2 = 0x2,
    AUDIO_CAPS_EAX3 = 0x10,
};

// Failure codes of GetError; the sound system turns them into its log texts.
enum AudioError : int {
    AUDIO_ERR_NONE = 0,
    AUDIO_ERR_BUSY = 1,
    AUDIO_ERR_UNINITIALIZED = 2,
    AUDIO_ERR_INIT = 3,
    AUDIO_ERR_ALLOCATED = 4,
    AUDIO_ERR_PLAY = 5,
    AUDIO_ERR_OUTPUT_FORMAT = 6,
    AUDIO_ERR_COOPERATIVE_LEVEL = 7,
    AUDIO_ERR_CREATE_BUFFER = 8,
    AUDIO_ERR_FILE_NOTFOUND = 9,
    AUDIO_ERR_FILE_FORMAT = 10,
    AUDIO_ERR_FILE_BAD = 11,
    AUDIO_ERR_MEMORY = 12,
    AUDIO_ERR_VERSION = 13,
    AUDIO_ERR_INVALID_PARAM = 14,
    AUDIO_ERR_NO_EAX = 15,
    AUDIO_ERR_CHANNEL_ALLOC = 16,
    AUDIO_ERR_RECORD = 17,
    AUDIO_ERR_MEDIAPLAYER = 18,
};

// The file access the layer reads streams through. open gets the name and whether it is
// one of the program's own paths (trusted) rather than a name from data; it returns a
// handle, or null when the file does not open. seek modes: 0 begin, 1 current, 2 end;
// it returns 0 on success.
struct AudioFileCallbacks {
    void* (*open)(const char* name, bool trusted) = nullptr;
    void (*close)(void* handle) = nullptr;
    int (*read)(void* buffer, int size, void* handle) = nullptr;
    int (*seek)(void* handle, int position, signed char mode) = nullptr;
    int (*tell)(void* handle) = nullptr;
};

// Where the layer takes its own memory (records, decoded sound data) from.
struct AudioMemoryCallbacks {
    void* (*alloc)(u32 size) = nullptr;
    void* (*realloc)(void* block, u32 size) = nullptr;
    void (*free)(void* block) = nullptr;
};

// An environmental reverb. environment -1 is "off" (no effect on the reverb slot); the
// other fields are those of an EAX reverb effect.
struct AudioReverb {
    int environment = -1;
    float density = 1.0f, diffusion = 1.0f, gain = 0.32f, gainHF = 0.89f, gainLF = 1.0f;
    float decayTime = 1.49f, decayHFRatio = 0.83f, decayLFRatio = 1.0f;
    float reflectionsGain = 0.05f, reflectionsDelay = 0.007f, reflectionsPan[3] = {0, 0, 0};
    float lateReverbGain = 1.26f, lateReverbDelay = 0.011f, lateReverbPan[3] = {0, 0, 0};
    float echoTime = 0.25f, echoDepth = 0.0f, modulationTime = 0.25f, modulationDepth = 0.0f;
    float airAbsorptionGainHF = 0.994f, hfReference = 5000.0f, lfReference = 250.0f;
    float roomRolloffFactor = 0.0f;
    int decayHFLimit = 1;
};

constexpr int AUDIO_REVERB_ENVIRONMENTS = 23; // environments 0..22, "Generic" to "Underwater"

struct AudioSample;
struct AudioStream;

class AudioDevice {
public:
    static float GetVersion() { return AUDIO_LAYER_VERSION; }
    // Both must be set before Init and stay valid until Close; null restores the defaults
    // (no file access for streams; the C heap for memory).
    static void SetFileCallbacks(const AudioFileCallbacks* callbacks);
    static void SetMemorySystem(const AudioMemoryCallbacks* callbacks);

    // Opens the default output device (ALSOFT_DRIVERS and ALSOFT_CONF choose it) at the
    // mixing rate with up to maxChannels channels. False, with AUDIO_ERR_INIT, when no
    // device or context can be made.
    static bool Init(int mixRate, int maxChannels, u32 flags);
    // Stops everything, frees every sample and stream still loaded, closes the device.
    static void Close();
    static bool IsInitialized();
    static int GetError();
    // Capability bits of the open device: both reverb bits when it has EFX, else 0.
    static u32 GetDriverCaps();
    static int GetMaxChannels();
    static int GetChannelsPlaying();
    static float GetCpuUsage();
    // Bytes the layer holds through its memory callbacks, plus the copies of decoded data
    // the output keeps (sample buffers, stream queues), now and at most.
    static void GetMemoryStats(u32* current, u32* maximum);
    // The most those bytes may reach (0: no bound). A sample or stream that would pass it,
    // counting its decoding buffer and the output's copy, is refused with AUDIO_ERR_MEMORY
    // before anything is decoded.
    static void SetMemoryBudget(u32 bytes);
    // Refills the streams' queues and restarts a stream that ran dry.
    static void Update();
    // Stops and restarts the mixing of the whole device (application suspend).
    static void PauseDevice(bool pause);

    static void SetSFXMasterVolume(int volume);
    static int GetSFXMasterVolume();
    // Kept for the settings; the output layout is the device's own.
    static void SetSpeakerMode(int mode);
    static void SetDopplerFactor(float factor);
    static void SetListener(const Vec3& position, const Vec3& velocity, const Vec3& forward, const Vec3& up);
    // Applies the reverb to every channel; null or environment -1 switches it off.
    // False without EFX.
    static bool SetReverb(const AudioReverb* reverb);
    // The reverb applied last (environment -1 when off).
    static const AudioReverb& GetReverb();
    // The properties of a reverb environment 0..22; false for other numbers.
    static bool GetReverbEnvironment(int environment, AudioReverb& out);

    // Samples: decoded whole from memory (WAV, OGG, FLAC, MP3 as libsndfile reads them).
    // A positional sample (no AUDIO_2D) is mixed down to mono so that it can be placed.
    // Only as many frames as the header declares are decoded; a header that declares none
    // is refused.
    // check, when given, sees the header before anything is decoded; its false refuses the
    // file with AUDIO_ERR_FILE_FORMAT (the caller has said why).
    static AudioSample* SampleLoad(const void* data, u32 size, u32 mode, AudioSampleCheck check = nullptr,
                                   void* user = nullptr);
    // Reads the header of a file in memory; false (with the error set) when it cannot.
    static bool SampleGetInfo(const void* data, u32 size, AudioFileInfo& out);
    // Bytes the loaded sample of such a file keeps (16-bit frames; one channel unless mode
    // has AUDIO_2D).
    static u64 SampleDecodedBytes(const AudioFileInfo& info, u32 mode);
    static void SampleFree(AudioSample* sample);
    // Any argument of -1 leaves that default as it is.
    static bool SampleSetDefaults(AudioSample* sample, int frequency, int volume, int pan, int priority);
    static bool SampleGetDefaults(const AudioSample* sample, int* frequency, int* volume, int* pan,
                                  int* priority);
    static bool SampleSetMinMaxDistance(AudioSample* sample, float minDistance, float maxDistance);
    // How many channels may play the sample at once; a further play fails.
    static bool SampleSetMaxPlaybacks(AudioSample* sample, int maxPlaybacks);
    static u32 SampleGetMode(const AudioSample* sample);
    static bool SampleSetMode(AudioSample* sample, u32 mode);
    // Length in sample frames.
    static u32 SampleGetLength(const AudioSample* sample);
    // Starts the sample on channel (AUDIO_FREE for any); returns the channel handle or -1.
    static int PlaySoundEx(int channel, AudioSample* sample, bool paused);

    // Streams: decoded a buffer at a time while they play.
    static void StreamSetBufferSize(int milliseconds);
    // Opens the file through the file callbacks; null with the error set on failure.
    static AudioStream* StreamOpen(const char* name, u32 mode, bool trustedName);
    static AudioFormat StreamGetFormat(const AudioStream* stream);
    static void StreamClose(AudioStream* stream);
    static int StreamGetLengthMs(const AudioStream* stream);
    // The stream's defaults record, for the Sample* default operations.
    static AudioSample* StreamGetSample(AudioStream* stream);
    static u32 StreamGetMode(const AudioStream* stream);
    static bool StreamSetMode(AudioStream* stream, u32 mode);
    // The sample frame the next play starts from.
    static bool StreamSetPosition(AudioStream* stream, u32 position);
    static int StreamPlayEx(int channel, AudioStream* stream, bool paused);
    static bool StreamStop(AudioStream* stream);

    // Channels. A handle of a channel that has since played another sound is refused.
    // Whether a handle still names the sound its channel plays (a bare index always does).
    static bool IsCurrent(int channel);
    static bool StopSound(int channel);
    static bool IsPlaying(int channel);
    static bool SetPaused(int channel, bool paused);
    static bool GetPaused(int channel);
    static bool SetMute(int channel, bool mute);
    static bool GetMute(int channel);
    // Relative to the master volume.
    static bool SetVolume(int channel, int volume);
    // Regardless of the master volume.
    static bool SetVolumeAbsolute(int channel, int volume);
    static int GetVolume(int channel);
    static bool SetFrequency(int channel, int frequency);
    static int GetFrequency(int channel);
    static bool SetLoopMode(int channel, u32 loopMode);
    static u32 GetLoopMode(int channel);
    static u32 GetCurrentPosition(int channel);
    static bool SetCurrentPosition(int channel, u32 position);
    static bool Set3DAttributes(int channel, const Vec3* position, const Vec3* velocity);
    static bool Get3DAttributes(int channel, Vec3* position, Vec3* velocity);
};

} // namespace zel
