// The device, its channels, samples and streams over OpenAL Soft.
#include "platform/audio/AudioDevice.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>
#include <AL/efx-presets.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "platform/audio/AudioDecoder.h"

namespace zel {

// Plays fully decoded samples and streamed files on a fixed set of OpenAL sources held in the
// global g. Init must come first: it opens the device, makes one source per channel and sets up
// reverb. A play call gets a channel from Allocate, attaches the sound, lets Prepare apply its
// defaults and returns a handle of serial and channel index, which later calls turn back into a
// channel through Resolve. A stream runs on a short queue of buffers that Update has to refill
// regularly; a sample needs no service once started. Failures are mostly recorded through Fail for
// GetError.
struct AudioSample {
    ALuint buffer = 0;
    int channels = 1;
    int frequency = 44100;
    int volume = 255;
    int pan = 128;
    int priority = 128;
    u32 mode = 0;
    float minDistance = 1.0f;
    float maxDistance = 1000000000.0f;
    int maxPlaybacks = 0; // 0: no limit
    u32 length = 0;       // frames
    u32 outputBytes = 0;  // the output's copy of the decoded data
    AudioStream* stream = nullptr;
};

// The embedded sample lets a stream use the same defaults, mode and distance functions as a loaded
// sample. Its stream pointer leads back here, by which SampleFree and PlaySoundEx recognise and
// refuse it. The file is closed by the decoder's destructor.
struct AudioStream {
    AudioSample sample;
    AudioDecoder decoder;
    ALuint buffers[AUDIO_STREAM_BUFFER_COUNT] = {};
    // One buffer's worth of decoded frames, allocated with AudioAlloc. The destructor does not
    // free it, so whoever destroys the stream must.
    i16* scratch = nullptr;
    u32 bufferFrames = 0;
    u32 startFrame = 0;
    u64 playedBase = 0; // frames of the buffers already played, since the play started
    int channel = -1;   // index of the channel it plays on
    bool ended = false; // the decoder has nothing more to give
};

namespace {

// One OpenAL source and what plays on it. At most one of sample and stream is set, since Allocate
// clears both before a play call links its own.
struct Channel {
    ALuint source = 0;
    // Raised by Prepare for each new sound, so that handles to the sound before it stop resolving.
    u32 serial = 0;
    AudioSample* sample = nullptr;
    AudioStream* stream = nullptr;
    // Can stay true after the sound has run out, until ChannelBusy next looks at the source.
    bool active = false;
    bool paused = false;
    bool muted = false;
    // The channel's volume is used without the master volume.
    bool absolute = false;
    int volume = 255;
    int frequency = 44100;
    int priority = 128;
    u32 startOffset = 0; // set before a paused start: OpenAL applies it when the source starts
    Vec3 position;
    Vec3 velocity;
};

// EFX is an OpenAL extension, so its functions are fetched at run time by LoadEfx. An effect or
// slot of 0 was not created, and Close skips it.
struct Efx {
    LPALGENEFFECTS genEffects = nullptr;
    LPALDELETEEFFECTS deleteEffects = nullptr;
    LPALEFFECTI effecti = nullptr;
    LPALEFFECTF effectf = nullptr;
    LPALEFFECTFV effectfv = nullptr;
    LPALGENAUXILIARYEFFECTSLOTS genSlots = nullptr;
    LPALDELETEAUXILIARYEFFECTSLOTS deleteSlots = nullptr;
    LPALAUXILIARYEFFECTSLOTI sloti = nullptr;
    ALuint effect = 0;
    ALuint slot = 0;
    bool eaxReverb = false;
};

struct DeviceState {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    Channel channels[AUDIO_MAX_CHANNELS];
    int channelCount = 0;
    u32 nextSerial = 1;
    int masterVolume = 255;
    int speakerMode = 1;
    int streamBufferMs = 2000;
    bool hasEfx = false;
    Efx efx;
    AudioReverb reverb;
    std::vector<AudioSample*> samples;
    std::vector<AudioStream*> streams;
    u64 outputBytes = 0; // decoded data the output holds copies of
};

DeviceState g;
int g_error = AUDIO_ERR_NONE;
// Kept as a pointer, so the struct must outlive its use by StreamOpen. An open stream works with
// its own copy inside the decoder.
const AudioFileCallbacks* g_files = nullptr;
u32 g_budget = 0;

// What the layer holds in all: its own blocks and the output's copies.
u64 HeldBytes()
{
    u32 own = 0;
    AudioDevice::GetMemoryStats(&own, nullptr);
    return u64(own);
}

// Whether adding this much (buffers being decoded plus what the output will keep) stays
// within the budget.
bool FitsBudget(u64 bytes)
{
    // A budget of 0 means no limit. With a budget of 1000 and 600 held, 400 more fits and 401 does
    // not.
    return g_budget == 0 || HeldBytes() + bytes <= g_budget;
}

void AddOutputBytes(i64 delta)
{
    g.outputBytes = u64(i64(g.outputBytes) + delta);
}

// The limit is 19 bits; shifted up by 12 it fills bits 12 to 30 and leaves the sign bit clear.
constexpr u32 SERIAL_LIMIT = 0x7FFFF; // keeps handles positive

// Returns false so that a bool function can record the error and leave in one statement. Later
// successes do not clear the error; only a successful Init does.
bool Fail(int error)
{
    g_error = error;
    return false;
}

// Turns a handle into its channel, or null when no context exists, the index is out of range or
// the serial is no longer the channel's. A serial of 0 marks a bare channel number, which matches
// whatever plays there now.
Channel* Resolve(int handle)
{
    if (!g.context || handle < 0)
        return nullptr;
    const int index = handle & AUDIO_CHANNEL_INDEX_MASK;
    if (index >= g.channelCount)
        return nullptr;
    Channel& ch = g.channels[index];
    const u32 serial = u32(handle) >> 12;
    if (serial != 0 && serial != ch.serial)
        return nullptr;
    return &ch;
}

// Serial 3 on channel 5 gives 3 * 4096 + 5 = 12293.
int HandleOf(const Channel& ch)
{
    return int((ch.serial << 12) | u32(&ch - g.channels));
}

ALint SourceState(const Channel& ch)
{
    // Stands as the answer if the query fails, so a broken source does not count as playing.
    ALint state = AL_STOPPED;
    alGetSourcei(ch.source, AL_SOURCE_STATE, &state);
    return state;
}

// Still holds its sound: playing, paused, started paused, or a stream between buffers.
bool ChannelBusy(Channel& ch)
{
    // This is a test with a side effect: a channel found to have run out is marked inactive here.
    // Nothing else notices a natural end, so callers that count or pick channels go through this
    // check.
    if (!ch.active)
        return false;
    if (ch.paused)
        return true;
    const ALint state = SourceState(ch);
    if (state == AL_PLAYING || state == AL_PAUSED || state == AL_INITIAL)
        return true;
    // A stream whose queue ran dry has a stopped source but is not over; Update will refill and
    // restart it.
    if (ch.stream && !ch.stream->ended)
        return true;
    ch.active = false;
    return false;
}

bool Is2D(const AudioSample* s)
{
    return (s->mode & AUDIO_2D) != 0;
}

// Volume 128 under a master volume of 128 gives about 0.502 * 0.502 = 0.252. Muting only changes
// the gain sent to OpenAL, so ch.volume survives it.
void ApplyGain(Channel& ch)
{
    float gain = ch.muted ? 0.0f : float(ch.volume) / 255.0f;
    if (!ch.absolute)
        gain *= float(g.masterVolume) / 255.0f;
    alSourcef(ch.source, AL_GAIN, gain);
}

// Pitch is the channel's frequency over the sound's: 22050 against 44100 gives 0.5, half speed and
// an octave lower. The lower clamp keeps it above zero, which OpenAL requires.
void ApplyPitch(Channel& ch)
{
    const AudioSample* s = ch.stream ? &ch.stream->sample : ch.sample;
    float pitch = s && s->frequency > 0 ? float(ch.frequency) / float(s->frequency) : 1.0f;
    pitch = std::clamp(pitch, 0.001f, 100.0f);
    alSourcef(ch.source, AL_PITCH, pitch);
}

// Needs sample or stream to be linked already. 2D sounds are left out, because their source
// position holds the pan set by Prepare.
void ApplyPosition(Channel& ch)
{
    const AudioSample* s = ch.stream ? &ch.stream->sample : ch.sample;
    if (!s || Is2D(s))
        return;
    // The z axis is negated for OpenAL's right-handed space. SetListener does the same, and both
    // must agree or front and back would swap.
    alSource3f(ch.source, AL_POSITION, ch.position.x, ch.position.y, -ch.position.z);
    alSource3f(ch.source, AL_VELOCITY, ch.velocity.x, ch.velocity.y, -ch.velocity.z);
}

// Clears the source and forgets the sound; a stream keeps its buffers.
void ResetChannel(Channel& ch)
{
    // Rewinding leaves the source in its initial state, which a paused start relies on.
    alSourceRewind(ch.source);
    // Detaching the buffer also empties a stream's queue, and frees a sample's buffer for
    // deletion.
    alSourcei(ch.source, AL_BUFFER, 0);
    // The stream's back link is cleared only if it names this channel, so a stream that plays
    // elsewhere is not cut loose.
    if (ch.stream && ch.stream->channel == int(&ch - g.channels))
        ch.stream->channel = -1;
    ch.stream = nullptr;
    ch.sample = nullptr;
    ch.active = false;
    ch.paused = false;
}

// Sets the source up for a new sound with the defaults of s.
void Prepare(Channel& ch, AudioSample* s)
{
    // Callers link sample or stream before this function, since ApplyPitch and ApplyPosition at
    // its end look the sound up through the channel. The serial goes from the limit back to 1 and
    // skips 0, which Resolve reads as a bare channel number.
    ch.serial = ch.serial >= SERIAL_LIMIT ? 1 : ch.serial + 1;
    ch.volume = s->volume;
    ch.frequency = s->frequency;
    ch.priority = s->priority;
    ch.muted = false;
    ch.absolute = false;
    ch.startOffset = 0;
    ch.position = Vec3();
    ch.velocity = Vec3();
    ch.active = true;
    // A 2D sound is placed relative to the listener and has no rolloff, so neither moving the
    // listener nor distance changes it.
    if (Is2D(s)) {
        alSourcei(ch.source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSourcef(ch.source, AL_ROLLOFF_FACTOR, 0.0f);
        // Pan 0..255 places a mono sound on a half circle in front of the listener.
        float x = 0.0f;
        if (s->pan >= 0 && s->channels == 1)
            x = std::clamp((float(s->pan) - 128.0f) / 127.0f, -1.0f, 1.0f);
        // The point lies on the unit circle: pan 128 gives x 0 and z -1, straight ahead; 255 gives
        // x 1 and z 0, fully right. Pan 0 would give -1.008, which the clamp above cuts to -1 so
        // that the root stays real. Stereo sounds keep x at 0.
        alSource3f(ch.source, AL_POSITION, x, 0.0f, -std::sqrt(1.0f - x * x));
        alSource3f(ch.source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    } else {
        alSourcei(ch.source, AL_SOURCE_RELATIVE, AL_FALSE);
        alSourcef(ch.source, AL_ROLLOFF_FACTOR, 1.0f);
        alSourcef(ch.source, AL_REFERENCE_DISTANCE, s->minDistance);
        alSourcef(ch.source, AL_MAX_DISTANCE, s->maxDistance);
    }
    ApplyGain(ch);
    ApplyPitch(ch);
    ApplyPosition(ch);
}

// Counts only channels still busy, so playbacks that have run out no longer weigh against
// maxPlaybacks.
int PlayingCount(const AudioSample* s)
{
    int n = 0;
    for (int i = 0; i < g.channelCount; ++i)
        if (g.channels[i].sample == s && ChannelBusy(g.channels[i]))
            ++n;
    return n;
}

// A free channel, else the one of lowest priority below the given one.
Channel* Allocate(int requested, int priority)
{
    // A requested channel is taken whatever it plays. The mask drops the serial, so an outdated
    // handle still names its channel.
    if (requested != AUDIO_FREE) {
        Channel* ch = Resolve(requested & AUDIO_CHANNEL_INDEX_MASK);
        if (ch)
            ResetChannel(*ch);
        return ch;
    }
    for (int i = 0; i < g.channelCount; ++i)
        if (!ChannelBusy(g.channels[i])) {
            ResetChannel(g.channels[i]);
            return &g.channels[i];
        }
    // Only a strictly lower priority gives way, and the first of equals is taken. With priorities
    // 100, 50 and 50, a sound of 128 takes the second channel, while a sound of 50 gets none.
    Channel* lowest = nullptr;
    for (int i = 0; i < g.channelCount; ++i)
        if (g.channels[i].priority < priority && (!lowest || g.channels[i].priority < lowest->priority))
            lowest = &g.channels[i];
    if (lowest)
        ResetChannel(*lowest);
    return lowest;
}

ALenum FormatOf(int channels)
{
    return channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
}

// Decodes the next buffer of a stream, wrapping to the start when it loops; 0 at its end.
u32 FillStreamBuffer(AudioStream* st, ALuint buffer)
{
    // Reads until the buffer is full, so a loop joins without a gap: with 1024 frames wanted and
    // 300 left, the other 724 come from the start. A looping file shorter than the space left
    // gives a shorter buffer, as only one wrap is made.
    const int channels = st->decoder.GetChannels();
    u32 got = 0;
    bool wrapped = false;
    while (got < st->bufferFrames) {
        const u32 n = st->decoder.Read(st->scratch + u64(got) * channels, st->bufferFrames - got);
        got += n;
        if (n == 0) {
            // A loop that yields nothing from its start would spin: one wrap per buffer.
            if (!(st->sample.mode & AUDIO_LOOP_NORMAL) || wrapped || !st->decoder.Seek(0))
                break;
            wrapped = true;
        }
    }
    // A partly filled last buffer is still returned and played. The stream counts as ended only
    // when the next call finds nothing at all.
    if (got == 0) {
        st->ended = true;
        return 0;
    }
    // OpenAL copies the data, so the scratch block can be reused for the next buffer at once.
    alBufferData(buffer, FormatOf(channels), st->scratch, ALsizei(got * channels * sizeof(i16)),
                 st->decoder.GetRate());
    return got;
}

// Derived from what OpenAL stores, since a buffer may hold fewer than bufferFrames: 8192 bytes of
// 16-bit stereo are 8192 / 4 = 2048 frames.
u32 BufferFrames(ALuint buffer)
{
    ALint size = 0, channels = 1, bits = 16;
    alGetBufferi(buffer, AL_SIZE, &size);
    alGetBufferi(buffer, AL_CHANNELS, &channels);
    alGetBufferi(buffer, AL_BITS, &bits);
    const int frameBytes = channels * bits / 8;
    return frameBytes > 0 ? u32(size / frameBytes) : 0;
}

// Stopping comes first because it marks every queued buffer as processed, and OpenAL lets only
// processed buffers be unqueued. Until they are off the source they can be neither refilled nor
// deleted.
void UnqueueAll(Channel& ch)
{
    alSourceStop(ch.source);
    ALint queued = 0;
    alGetSourcei(ch.source, AL_BUFFERS_QUEUED, &queued);
    while (queued-- > 0) {
        ALuint b = 0;
        alSourceUnqueueBuffers(ch.source, 1, &b);
    }
    alSourcei(ch.source, AL_BUFFER, 0);
}

// Needs a current context and the channels' sources, which it routes to the reverb slot. Every
// early return leaves hasEfx as Init set it, false, so the device works without reverb and
// SetReverb reports AUDIO_ERR_NO_EAX.
void LoadEfx()
{
    Efx& e = g.efx;
    e = Efx();
    if (!alcIsExtensionPresent(g.device, "ALC_EXT_EFX"))
        return;
    e.genEffects = reinterpret_cast<LPALGENEFFECTS>(alGetProcAddress("alGenEffects"));
    e.deleteEffects = reinterpret_cast<LPALDELETEEFFECTS>(alGetProcAddress("alDeleteEffects"));
    e.effecti = reinterpret_cast<LPALEFFECTI>(alGetProcAddress("alEffecti"));
    e.effectf = reinterpret_cast<LPALEFFECTF>(alGetProcAddress("alEffectf"));
    e.effectfv = reinterpret_cast<LPALEFFECTFV>(alGetProcAddress("alEffectfv"));
    e.genSlots = reinterpret_cast<LPALGENAUXILIARYEFFECTSLOTS>(alGetProcAddress("alGenAuxiliaryEffectSlots"));
    e.deleteSlots =
        reinterpret_cast<LPALDELETEAUXILIARYEFFECTSLOTS>(alGetProcAddress("alDeleteAuxiliaryEffectSlots"));
    e.sloti = reinterpret_cast<LPALAUXILIARYEFFECTSLOTI>(alGetProcAddress("alAuxiliaryEffectSloti"));
    if (!e.genEffects || !e.deleteEffects || !e.effecti || !e.effectf || !e.effectfv || !e.genSlots ||
        !e.deleteSlots || !e.sloti)
        return;
    // Clears an older error, so that the check below speaks for the two calls in between.
    alGetError();
    e.genSlots(1, &e.slot);
    e.genEffects(1, &e.effect);
    if (alGetError() != AL_NO_ERROR)
        return;
    // EAX reverb is tried first. If the driver refuses that type, the standard reverb takes its
    // place, and WriteReverb uses eaxReverb to choose the matching parameter set.
    e.effecti(e.effect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
    e.eaxReverb = alGetError() == AL_NO_ERROR;
    if (!e.eaxReverb) {
        e.effecti(e.effect, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
        if (alGetError() != AL_NO_ERROR)
            return;
    }
    // Connects send 0 of each source to the slot, unfiltered. This is done once; from then on
    // reverb is switched by what the slot holds.
    for (int i = 0; i < g.channelCount; ++i)
        alSource3i(g.channels[i].source, AL_AUXILIARY_SEND_FILTER, ALint(e.slot), 0, AL_FILTER_NULL);
    g.hasEfx = alGetError() == AL_NO_ERROR;
}

// The preset values are OpenAL Soft's published EAX environments.
const EFXEAXREVERBPROPERTIES kEnvironments[AUDIO_REVERB_ENVIRONMENTS] = {
    EFX_REVERB_PRESET_GENERIC,         EFX_REVERB_PRESET_PADDEDCELL,    EFX_REVERB_PRESET_ROOM,
    EFX_REVERB_PRESET_BATHROOM,        EFX_REVERB_PRESET_LIVINGROOM,    EFX_REVERB_PRESET_STONEROOM,
    EFX_REVERB_PRESET_AUDITORIUM,      EFX_REVERB_PRESET_CONCERTHALL,   EFX_REVERB_PRESET_CAVE,
    EFX_REVERB_PRESET_ARENA,           EFX_REVERB_PRESET_HANGAR,        EFX_REVERB_PRESET_CARPETEDHALLWAY,
    EFX_REVERB_PRESET_HALLWAY,         EFX_REVERB_PRESET_STONECORRIDOR, EFX_REVERB_PRESET_ALLEY,
    EFX_REVERB_PRESET_FOREST,          EFX_REVERB_PRESET_CITY,          EFX_REVERB_PRESET_MOUNTAINS,
    EFX_REVERB_PRESET_QUARRY,          EFX_REVERB_PRESET_PLAIN,         EFX_REVERB_PRESET_PARKINGLOT,
    EFX_REVERB_PRESET_SEWERPIPE,       EFX_REVERB_PRESET_UNDERWATER,
};

// Writes only to the effect object. A slot takes over an effect's values when the effect is
// attached, so SetReverb has to attach it again after each write.
void WriteReverb(const AudioReverb& r)
{
    Efx& e = g.efx;
    if (e.eaxReverb) {
        e.effectf(e.effect, AL_EAXREVERB_DENSITY, r.density);
        e.effectf(e.effect, AL_EAXREVERB_DIFFUSION, r.diffusion);
        e.effectf(e.effect, AL_EAXREVERB_GAIN, r.gain);
        e.effectf(e.effect, AL_EAXREVERB_GAINHF, r.gainHF);
        e.effectf(e.effect, AL_EAXREVERB_GAINLF, r.gainLF);
        e.effectf(e.effect, AL_EAXREVERB_DECAY_TIME, r.decayTime);
        e.effectf(e.effect, AL_EAXREVERB_DECAY_HFRATIO, r.decayHFRatio);
        e.effectf(e.effect, AL_EAXREVERB_DECAY_LFRATIO, r.decayLFRatio);
        e.effectf(e.effect, AL_EAXREVERB_REFLECTIONS_GAIN, r.reflectionsGain);
        e.effectf(e.effect, AL_EAXREVERB_REFLECTIONS_DELAY, r.reflectionsDelay);
        e.effectfv(e.effect, AL_EAXREVERB_REFLECTIONS_PAN, r.reflectionsPan);
        e.effectf(e.effect, AL_EAXREVERB_LATE_REVERB_GAIN, r.lateReverbGain);
        e.effectf(e.effect, AL_EAXREVERB_LATE_REVERB_DELAY, r.lateReverbDelay);
        e.effectfv(e.effect, AL_EAXREVERB_LATE_REVERB_PAN, r.lateReverbPan);
        e.effectf(e.effect, AL_EAXREVERB_ECHO_TIME, r.echoTime);
        e.effectf(e.effect, AL_EAXREVERB_ECHO_DEPTH, r.echoDepth);
        e.effectf(e.effect, AL_EAXREVERB_MODULATION_TIME, r.modulationTime);
        e.effectf(e.effect, AL_EAXREVERB_MODULATION_DEPTH, r.modulationDepth);
        e.effectf(e.effect, AL_EAXREVERB_AIR_ABSORPTION_GAINHF, r.airAbsorptionGainHF);
        e.effectf(e.effect, AL_EAXREVERB_HFREFERENCE, r.hfReference);
        e.effectf(e.effect, AL_EAXREVERB_LFREFERENCE, r.lfReference);
        e.effectf(e.effect, AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, r.roomRolloffFactor);
        e.effecti(e.effect, AL_EAXREVERB_DECAY_HFLIMIT, r.decayHFLimit);
    } else {
        // The standard reverb has no low-frequency gain, panning, echo, modulation or reference
        // frequencies, so those fields have no effect here.
        e.effectf(e.effect, AL_REVERB_DENSITY, r.density);
        e.effectf(e.effect, AL_REVERB_DIFFUSION, r.diffusion);
        e.effectf(e.effect, AL_REVERB_GAIN, r.gain);
        e.effectf(e.effect, AL_REVERB_GAINHF, r.gainHF);
        e.effectf(e.effect, AL_REVERB_DECAY_TIME, r.decayTime);
        e.effectf(e.effect, AL_REVERB_DECAY_HFRATIO, r.decayHFRatio);
        e.effectf(e.effect, AL_REVERB_REFLECTIONS_GAIN, r.reflectionsGain);
        e.effectf(e.effect, AL_REVERB_REFLECTIONS_DELAY, r.reflectionsDelay);
        e.effectf(e.effect, AL_REVERB_LATE_REVERB_GAIN, r.lateReverbGain);
        e.effectf(e.effect, AL_REVERB_LATE_REVERB_DELAY, r.lateReverbDelay);
        e.effectf(e.effect, AL_REVERB_AIR_ABSORPTION_GAINHF, r.airAbsorptionGainHF);
        e.effectf(e.effect, AL_REVERB_ROOM_ROLLOFF_FACTOR, r.roomRolloffFactor);
        e.effecti(e.effect, AL_REVERB_DECAY_HFLIMIT, r.decayHFLimit);
    }
}

} // namespace

void AudioDevice::SetFileCallbacks(const AudioFileCallbacks* callbacks)
{
    g_files = callbacks;
}

// A second call without Close fails with AUDIO_ERR_BUSY and leaves the running device as it is.
// Master volume and stream buffer size set beforehand are kept.
bool AudioDevice::Init(int mixRate, int maxChannels, u32 flags)
{
    if (g.context)
        return Fail(AUDIO_ERR_BUSY);
    g.device = alcOpenDevice(nullptr);
    if (!g.device)
        return Fail(AUDIO_ERR_INIT);
    const int wanted = std::clamp(maxChannels, 1, AUDIO_MAX_CHANNELS);
    // A list of key and value pairs closed by 0. The source counts are hints, so the sources
    // actually made are counted below.
    const ALCint attributes[] = {ALC_FREQUENCY, mixRate, ALC_MONO_SOURCES, wanted, ALC_STEREO_SOURCES, wanted, 0};
    g.context = alcCreateContext(g.device, attributes);
    if (!g.context || !alcMakeContextCurrent(g.context)) {
        if (g.context)
            alcDestroyContext(g.context);
        alcCloseDevice(g.device);
        g.context = nullptr;
        g.device = nullptr;
        return Fail(AUDIO_ERR_INIT);
    }
    alGetError();
    g.channelCount = 0;
    // Stops at the first source OpenAL refuses. channelCount then holds fewer than wanted and Init
    // goes on with those.
    for (int i = 0; i < wanted; ++i) {
        Channel& ch = g.channels[i];
        ch = Channel();
        alGenSources(1, &ch.source);
        if (alGetError() != AL_NO_ERROR)
            break;
        ++g.channelCount;
    }
    // A 3D sound is at full gain up to its minimum distance, then falls with min / distance: with
    // a minimum of 1, distance 4 gives 0.25. Beyond the maximum distance it falls no further.
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    alListenerf(AL_GAIN, 1.0f);
    g.hasEfx = false;
    g.reverb = AudioReverb();
    LoadEfx();
    g_error = AUDIO_ERR_NONE;
    return true;
}

// Tears down in order of use: sounds leave the sources, then streams and samples delete their
// buffers, then sources, effect and slot go, and the context last, since the AL calls before it
// need it. Pointers to samples and streams are invalid afterwards.
void AudioDevice::Close()
{
    if (!g.context)
        return;
    for (int i = 0; i < g.channelCount; ++i)
        ResetChannel(g.channels[i]);
    // StreamClose removes the entry it is given, which is what ends this loop; SampleFree does the
    // same for the next one.
    while (!g.streams.empty())
        StreamClose(g.streams.back());
    while (!g.samples.empty())
        SampleFree(g.samples.back());
    for (int i = 0; i < g.channelCount; ++i)
        alDeleteSources(1, &g.channels[i].source);
    if (g.efx.effect)
        g.efx.deleteEffects(1, &g.efx.effect);
    if (g.efx.slot)
        g.efx.deleteSlots(1, &g.efx.slot);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(g.context);
    alcCloseDevice(g.device);
    g.samples.shrink_to_fit();
    g.streams.shrink_to_fit();
    const int master = g.masterVolume;
    const int buffer = g.streamBufferMs;
    // Rebuilding the state in place resets every field, so handles no longer resolve. Only the two
    // settings saved above are carried over; error, file callbacks and budget live outside g and
    // stay.
    g.~DeviceState();
    new (&g) DeviceState();
    g.masterVolume = master;
    g.streamBufferMs = buffer;
}

bool AudioDevice::IsInitialized()
{
    return g.context != nullptr;
}

int AudioDevice::GetError()
{
    return g_error;
}

u32 AudioDevice::GetDriverCaps()
{
    return g.hasEfx ? (AUDIO_CAPS_EAX2 | AUDIO_CAPS_EAX3) : 0;
}

int AudioDevice::GetMaxChannels()
{
    return g.channelCount;
}

// Paused channels are left out, though ChannelBusy counts them as occupied.
int AudioDevice::GetChannelsPlaying()
{
    int n = 0;
    for (int i = 0; i < g.channelCount; ++i)
        if (ChannelBusy(g.channels[i]) && !g.channels[i].paused)
            ++n;
    return n;
}

float AudioDevice::GetCpuUsage()
{
    // OpenAL Soft mixes on its own thread and does not report its load.
    return 0.0f;
}

// Has to run more often than a stream's queue takes to play, or the stream falls silent until the
// next call. Played buffers are taken off, refilled and put back at the end of the queue.
void AudioDevice::Update()
{
    for (int i = 0; i < g.channelCount; ++i) {
        Channel& ch = g.channels[i];
        AudioStream* st = ch.stream;
        if (!ch.active || !st)
            continue;
        ALint processed = 0;
        alGetSourcei(ch.source, AL_BUFFERS_PROCESSED, &processed);
        while (processed-- > 0) {
            ALuint b = 0;
            alSourceUnqueueBuffers(ch.source, 1, &b);
            // OpenAL counts the sample offset from the head of the queue. Each removed buffer is
            // therefore added to playedBase, or the reported position would jump back.
            st->playedBase += BufferFrames(b);
            // Once the stream has ended the buffer stays off the queue. The queue then drains, and
            // ChannelBusy finds the source stopped.
            if (!st->ended && FillStreamBuffer(st, b) > 0)
                alSourceQueueBuffers(ch.source, 1, &b);
        }
        ALint queued = 0;
        alGetSourcei(ch.source, AL_BUFFERS_QUEUED, &queued);
        // A stream starved by a long frame starts again where its queue resumes.
        if (!ch.paused && queued > 0 && SourceState(ch) == AL_STOPPED)
            alSourcePlay(ch.source);
    }
}

// Suspends the mixing as a whole and leaves each channel's paused flag alone. Without the
// extension the call does nothing.
void AudioDevice::PauseDevice(bool pause)
{
    if (!g.device || !alcIsExtensionPresent(g.device, "ALC_SOFT_pause_device"))
        return;
    auto fn = reinterpret_cast<LPALCDEVICEPAUSESOFT>(
        alcGetProcAddress(g.device, pause ? "alcDevicePauseSOFT" : "alcDeviceResumeSOFT"));
    if (fn)
        fn(g.device);
}

// Sounding channels change at once, except those with an absolute volume. Before Init there are no
// channels and the value is only stored.
void AudioDevice::SetSFXMasterVolume(int volume)
{
    g.masterVolume = std::clamp(volume, 0, 255);
    for (int i = 0; i < g.channelCount; ++i)
        ApplyGain(g.channels[i]);
}

int AudioDevice::GetSFXMasterVolume()
{
    return g.masterVolume;
}

void AudioDevice::SetSpeakerMode(int mode)
{
    g.speakerMode = mode;
}

void AudioDevice::SetDopplerFactor(float factor)
{
    // NaN, infinite and negative factors are ignored without an error being recorded.
    if (g.context && std::isfinite(factor) && factor >= 0.0f)
        alDopplerFactor(factor);
}

void AudioDevice::SetListener(const Vec3& position, const Vec3& velocity, const Vec3& forward, const Vec3& up)
{
    if (!g.context)
        return;
    alListener3f(AL_POSITION, position.x, position.y, -position.z);
    alListener3f(AL_VELOCITY, velocity.x, velocity.y, -velocity.z);
    // OpenAL expects the forward vector and then the up vector in one array, both with z negated
    // like the positions.
    const ALfloat orientation[6] = {forward.x, forward.y, -forward.z, up.x, up.y, -up.z};
    alListenerfv(AL_ORIENTATION, orientation);
}

// Null or a negative environment turns reverb off by taking the effect out of the slot.
bool AudioDevice::SetReverb(const AudioReverb* reverb)
{
    if (!g.context)
        return Fail(AUDIO_ERR_UNINITIALIZED);
    if (!g.hasEfx)
        return Fail(AUDIO_ERR_NO_EAX);
    alGetError();
    if (!reverb || reverb->environment < 0) {
        g.efx.sloti(g.efx.slot, AL_EFFECTSLOT_EFFECT, AL_EFFECT_NULL);
        g.reverb = AudioReverb();
    } else {
        // The values must be written before the effect is attached, because the slot copies them
        // at that moment.
        WriteReverb(*reverb);
        g.efx.sloti(g.efx.slot, AL_EFFECTSLOT_EFFECT, ALint(g.efx.effect));
        g.reverb = *reverb;
    }
    return alGetError() == AL_NO_ERROR || Fail(AUDIO_ERR_INVALID_PARAM);
}

const AudioReverb& AudioDevice::GetReverb()
{
    return g.reverb;
}

// Only reads the table, so it works without a device. An environment out of range returns false,
// leaving out untouched and no error recorded.
bool AudioDevice::GetReverbEnvironment(int environment, AudioReverb& out)
{
    if (environment < 0 || environment >= AUDIO_REVERB_ENVIRONMENTS)
        return false;
    const EFXEAXREVERBPROPERTIES& p = kEnvironments[environment];
    out.environment = environment;
    out.density = p.flDensity;
    out.diffusion = p.flDiffusion;
    out.gain = p.flGain;
    out.gainHF = p.flGainHF;
    out.gainLF = p.flGainLF;
    out.decayTime = p.flDecayTime;
    out.decayHFRatio = p.flDecayHFRatio;
    out.decayLFRatio = p.flDecayLFRatio;
    out.reflectionsGain = p.flReflectionsGain;
    out.reflectionsDelay = p.flReflectionsDelay;
    out.lateReverbGain = p.flLateReverbGain;
    out.lateReverbDelay = p.flLateReverbDelay;
    for (int i = 0; i < 3; ++i) {
        out.reflectionsPan[i] = p.flReflectionsPan[i];
        out.lateReverbPan[i] = p.flLateReverbPan[i];
    }
    out.echoTime = p.flEchoTime;
    out.echoDepth = p.flEchoDepth;
    out.modulationTime = p.flModulationTime;
    out.modulationDepth = p.flModulationDepth;
    out.airAbsorptionGainHF = p.flAirAbsorptionGainHF;
    out.hfReference = p.flHFReference;
    out.lfReference = p.flLFReference;
    out.roomRolloffFactor = p.flRoomRolloffFactor;
    out.decayHFLimit = p.iDecayHFLimit;
    return true;
}

u64 AudioOutputBytes()
{
    return g.outputBytes;
}

// Checked only when something is loaded or opened; lowering it frees nothing. 0 lifts the limit.
void AudioDevice::SetMemoryBudget(u32 bytes)
{
    g_budget = bytes;
}

// Reads the header without decoding the sound and needs no device. The frame count is what the
// file claims, 0 when unknown.
bool AudioDevice::SampleGetInfo(const void* data, u32 size, AudioFileInfo& out)
{
    out = AudioFileInfo();
    AudioDecoder decoder;
    if (!decoder.OpenMemory(data, size))
        return Fail(decoder.GetError());
    out.format = decoder.GetFormat();
    out.channels = decoder.GetChannels();
    out.rate = decoder.GetRate();
    out.frames = decoder.GetFrameCount();
    return true;
}

// Sounds without AUDIO_2D are mixed down to mono, so they count one channel. For 44100 stereo
// frames that makes 176400 bytes in 2D and 88200 otherwise.
u64 AudioDevice::SampleDecodedBytes(const AudioFileInfo& info, u32 mode)
{
    const u64 channels = (mode & AUDIO_2D) ? u64(info.channels) : 1u;
    return info.frames * channels * sizeof(i16);
}

AudioSample* AudioDevice::SampleLoad(const void* data, u32 size, u32 mode, AudioSampleCheck check, void* user)
{
    if (!g.context) {
        Fail(AUDIO_ERR_UNINITIALIZED);
        return nullptr;
    }
    // One decoder reads the header and then the frames: opening an Ogg file sets up its
    // codebooks, which costs as much as decoding a second of it.
    AudioDecoder decoder;
    if (!decoder.OpenMemory(data, size)) {
        Fail(decoder.GetError());
        return nullptr;
    }
    AudioFileInfo info;
    info.format = decoder.GetFormat();
    info.channels = decoder.GetChannels();
    info.rate = decoder.GetRate();
    info.frames = decoder.GetFrameCount();
    // The caller can refuse the sound on its header alone, before any decoding memory is taken.
    if (check && !check(info, user)) {
        Fail(AUDIO_ERR_FILE_FORMAT);
        return nullptr;
    }
    if (info.frames == 0) {
        Fail(AUDIO_ERR_FILE_BAD);
        return nullptr;
    }
    // The decoding buffer and the output's copy live at once.
    const u64 decoding = info.frames * u64(info.channels) * sizeof(i16);
    const u64 kept = SampleDecodedBytes(info, mode);
    // A million stereo frames for 3D need 4000000 bytes to decode plus 2000000 kept, so 6000000
    // must fit although only the smaller part stays.
    if (decoding > AUDIO_MAX_DECODED_BYTES || !FitsBudget(decoding + kept)) {
        Fail(AUDIO_ERR_MEMORY);
        return nullptr;
    }
    AudioPcm pcm;
    int error = AUDIO_ERR_NONE;
    // 3D sounds are mixed to mono because OpenAL positions only mono buffers.
    if (!AudioDecoder::DecodeOpened(decoder, (mode & AUDIO_2D) == 0, pcm, &error)) {
        Fail(error);
        return nullptr;
    }
    void* memory = AudioAlloc(sizeof(AudioSample));
    if (!memory) {
        pcm.Free();
        Fail(AUDIO_ERR_MEMORY);
        return nullptr;
    }
    AudioSample* s = new (memory) AudioSample();
    alGetError();
    alGenBuffers(1, &s->buffer);
    if (alGetError() == AL_NO_ERROR)
        alBufferData(s->buffer, FormatOf(pcm.channels), pcm.frames,
                     ALsizei(u64(pcm.frameCount) * pcm.channels * sizeof(i16)), pcm.rate);
    const bool ok = alGetError() == AL_NO_ERROR;
    s->channels = pcm.channels;
    s->frequency = pcm.rate;
    s->length = pcm.frameCount;
    s->outputBytes = ok ? u32(u64(pcm.frameCount) * pcm.channels * sizeof(i16)) : 0;
    // The stereo bit follows the decoded data, not the request, so a stereo file mixed down for 3D
    // does not carry it.
    s->mode = (mode & ~AUDIO_LOADMEMORY) | AUDIO_16BITS | (pcm.channels == 2 ? u32(AUDIO_STEREO) : 0u);
    pcm.Free();
    if (!ok) {
        if (s->buffer)
            alDeleteBuffers(1, &s->buffer);
        s->~AudioSample();
        AudioFree(s);
        Fail(AUDIO_ERR_CREATE_BUFFER);
        return nullptr;
    }
    g.samples.push_back(s);
    AddOutputBytes(s->outputBytes);
    return s;
}

void AudioDevice::SampleFree(AudioSample* sample)
{
    if (!sample || sample->stream)
        return;
    auto it = std::find(g.samples.begin(), g.samples.end(), sample);
    if (it == g.samples.end())
        return;
    g.samples.erase(it);
    // OpenAL refuses to delete a buffer that is attached to a source, so every channel with this
    // sample is reset first.
    for (int i = 0; i < g.channelCount; ++i)
        if (g.channels[i].sample == sample)
            ResetChannel(g.channels[i]);
    if (sample->buffer)
        alDeleteBuffers(1, &sample->buffer);
    AddOutputBytes(-i64(sample->outputBytes));
    sample->~AudioSample();
    AudioFree(sample);
}

// A negative value, or a frequency of 0, leaves that default as it is; volume, pan and priority
// are capped at 255. Those three reach a channel in Prepare, so sounds already playing keep
// theirs.
bool AudioDevice::SampleSetDefaults(AudioSample* s, int frequency, int volume, int pan, int priority)
{
    if (!s)
        return Fail(AUDIO_ERR_INVALID_PARAM);
    if (frequency > 0)
        s->frequency = frequency;
    if (volume >= 0)
        s->volume = std::min(volume, 255);
    if (pan >= 0)
        s->pan = std::min(pan, 255);
    if (priority >= 0)
        s->priority = std::min(priority, 255);
    return true;
}

bool AudioDevice::SampleGetDefaults(const AudioSample* s, int* frequency, int* volume, int* pan, int* priority)
{
    if (!s)
        return Fail(AUDIO_ERR_INVALID_PARAM);
    if (frequency)
        *frequency = s->frequency;
    if (volume)
        *volume = s->volume;
    if (pan)
        *pan = s->pan;
    if (priority)
        *priority = s->priority;
    return true;
}

bool AudioDevice::SampleSetMinMaxDistance(AudioSample* s, float minDistance, float maxDistance)
{
    // The comparisons are written negated so that NaN fails them too. The distances reach a source
    // in Prepare, with the next play.
    if (!s || !(minDistance > 0.0f) || !(maxDistance >= minDistance))
        return Fail(AUDIO_ERR_INVALID_PARAM);
    s->minDistance = minDistance;
    s->maxDistance = maxDistance;
    return true;
}

bool AudioDevice::SampleSetMaxPlaybacks(AudioSample* s, int maxPlaybacks)
{
    if (!s || maxPlaybacks < 0)
        return Fail(AUDIO_ERR_INVALID_PARAM);
    s->maxPlaybacks = maxPlaybacks;
    return true;
}

u32 AudioDevice::SampleGetMode(const AudioSample* s)
{
    return s ? s->mode : 0;
}

// A playing sample keeps its looping, as the source's flag is set when it starts. A stream's mode
// is read at every refill, so there the change takes hold while it plays.
bool AudioDevice::SampleSetMode(AudioSample* s, u32 mode)
{
    if (!s)
        return Fail(AUDIO_ERR_INVALID_PARAM);
    // Only the loop bits change after loading; the layout of the data is fixed.
    s->mode = (s->mode & ~(AUDIO_LOOP_OFF | AUDIO_LOOP_NORMAL)) | (mode & (AUDIO_LOOP_OFF | AUDIO_LOOP_NORMAL));
    return true;
}

u32 AudioDevice::SampleGetLength(const AudioSample* s)
{
    return s ? s->length : 0;
}

// Returns a handle, or -1 with the error recorded; the comma expressions do both in one statement.
int AudioDevice::PlaySoundEx(int channel, AudioSample* sample, bool paused)
{
    if (!g.context)
        return Fail(AUDIO_ERR_UNINITIALIZED), -1;
    if (!sample || sample->stream || !sample->buffer)
        return Fail(AUDIO_ERR_INVALID_PARAM), -1;
    // Checked before Allocate, so a refused playback does not cost another sound its channel.
    if (sample->maxPlaybacks > 0 && PlayingCount(sample) >= sample->maxPlaybacks)
        return Fail(AUDIO_ERR_CHANNEL_ALLOC), -1;
    Channel* ch = Allocate(channel, sample->priority);
    if (!ch)
        return Fail(AUDIO_ERR_CHANNEL_ALLOC), -1;
    alSourcei(ch->source, AL_BUFFER, ALint(sample->buffer));
    alSourcei(ch->source, AL_LOOPING, (sample->mode & AUDIO_LOOP_NORMAL) ? AL_TRUE : AL_FALSE);
    // Must be set before Prepare, which finds the sound through it.
    ch->sample = sample;
    Prepare(*ch, sample);
    // A paused start leaves the source in its initial state; SetPaused(channel, false) then starts
    // it for the first time.
    ch->paused = paused;
    if (!paused)
        alSourcePlay(ch->source);
    return HandleOf(*ch);
}

// Applies to streams opened afterwards, since each one fixes its buffer size in StreamOpen.
void AudioDevice::StreamSetBufferSize(int milliseconds)
{
    g.streamBufferMs = std::clamp(milliseconds, 100, 10000);
}

// Opens the file and reserves its buffers, but decodes no sound; that begins in StreamPlayEx. The
// stream belongs to the caller until StreamClose or Close.
AudioStream* AudioDevice::StreamOpen(const char* name, u32 mode, bool trustedName)
{
    if (!g.context) {
        Fail(AUDIO_ERR_UNINITIALIZED);
        return nullptr;
    }
    if (!g_files || !g_files->open || !name) {
        Fail(AUDIO_ERR_FILE_NOTFOUND);
        return nullptr;
    }
    void* handle = g_files->open(name, trustedName);
    if (!handle) {
        Fail(AUDIO_ERR_FILE_NOTFOUND);
        return nullptr;
    }
    void* memory = AudioAlloc(sizeof(AudioStream));
    if (!memory) {
        g_files->close(handle);
        Fail(AUDIO_ERR_MEMORY);
        return nullptr;
    }
    AudioStream* st = new (memory) AudioStream();
    // From this call on the decoder owns the handle, so the failure paths below close the file by
    // destroying the stream. The error is read before that, while the decoder still exists.
    if (!st->decoder.OpenFile(handle, *g_files)) {
        Fail(st->decoder.GetError());
        st->~AudioStream();
        AudioFree(st);
        return nullptr;
    }
    const int channels = st->decoder.GetChannels();
    // The configured time is shared out over the buffers: 44100 Hz and 2000 ms make 88200 frames,
    // divided by the buffer count. The floor of 1024 frames keeps low rates and short times from
    // giving tiny buffers.
    st->bufferFrames = std::max<u32>(1024, u32(u64(st->decoder.GetRate()) * g.streamBufferMs / 1000 /
                                               AUDIO_STREAM_BUFFER_COUNT));
    // The scratch buffer and the output's queue of decoded buffers.
    const u32 bufferBytes = st->bufferFrames * u32(channels) * sizeof(i16);
    // The extra one is the scratch block, which lives as long as the stream does.
    if (!FitsBudget(u64(bufferBytes) * (AUDIO_STREAM_BUFFER_COUNT + 1))) {
        st->~AudioStream();
        AudioFree(st);
        Fail(AUDIO_ERR_MEMORY);
        return nullptr;
    }
    st->scratch = static_cast<i16*>(AudioAlloc(bufferBytes));
    alGetError();
    alGenBuffers(AUDIO_STREAM_BUFFER_COUNT, st->buffers);
    if (!st->scratch || alGetError() != AL_NO_ERROR) {
        AudioFree(st->scratch);
        st->~AudioStream();
        AudioFree(st);
        Fail(AUDIO_ERR_MEMORY);
        return nullptr;
    }
    // Marks the sample as part of a stream, so it cannot be freed or played as a sample of its
    // own.
    st->sample.stream = st;
    st->sample.channels = channels;
    st->sample.frequency = st->decoder.GetRate();
    st->sample.length = u32(std::min<u64>(st->decoder.GetFrameCount(), UINT32_MAX));
    st->sample.mode = (mode & ~AUDIO_LOADMEMORY) | AUDIO_16BITS | (channels == 2 ? u32(AUDIO_STEREO) : 0u);
    st->sample.outputBytes = bufferBytes * AUDIO_STREAM_BUFFER_COUNT;
    g.streams.push_back(st);
    AddOutputBytes(st->sample.outputBytes);
    return st;
}

AudioFormat AudioDevice::StreamGetFormat(const AudioStream* stream)
{
    return stream ? stream->decoder.GetFormat() : AUDIO_FORMAT_OTHER;
}

void AudioDevice::StreamClose(AudioStream* stream)
{
    // The pointer is only compared here, so null or a stream already closed is ignored without
    // being dereferenced.
    auto it = std::find(g.streams.begin(), g.streams.end(), stream);
    if (!stream || it == g.streams.end())
        return;
    g.streams.erase(it);
    // Has to come before the buffers are deleted, since OpenAL keeps queued buffers from deletion.
    StreamStop(stream);
    alDeleteBuffers(AUDIO_STREAM_BUFFER_COUNT, stream->buffers);
    AddOutputBytes(-i64(stream->sample.outputBytes));
    AudioFree(stream->scratch);
    stream->~AudioStream();
    AudioFree(stream);
}

int AudioDevice::StreamGetLengthMs(const AudioStream* stream)
{
    if (!stream || stream->sample.frequency <= 0)
        return 0;
    // Multiplied in 64 bits before dividing: 441000 frames at 44100 Hz give 10000 ms. An unknown
    // length gives 0.
    return int(std::min<u64>(u64(stream->sample.length) * 1000 / u64(stream->sample.frequency), INT32_MAX));
}

// The sample lives inside the stream and ends with it in StreamClose.
AudioSample* AudioDevice::StreamGetSample(AudioStream* stream)
{
    return stream ? &stream->sample : nullptr;
}

u32 AudioDevice::StreamGetMode(const AudioStream* stream)
{
    return stream ? stream->sample.mode : 0;
}

bool AudioDevice::StreamSetMode(AudioStream* stream, u32 mode)
{
    return stream && SampleSetMode(&stream->sample, mode);
}

// Counted in frames and used by the next StreamPlayEx. It does not move a stream that is playing;
// SetCurrentPosition does.
bool AudioDevice::StreamSetPosition(AudioStream* stream, u32 position)
{
    if (!stream)
        return Fail(AUDIO_ERR_INVALID_PARAM);
    stream->startFrame = position;
    return true;
}

int AudioDevice::StreamPlayEx(int channel, AudioStream* stream, bool paused)
{
    if (!g.context)
        return Fail(AUDIO_ERR_UNINITIALIZED), -1;
    if (!stream)
        return Fail(AUDIO_ERR_INVALID_PARAM), -1;
    // A stream plays on one channel at a time. Stopping it takes its buffers off the old source,
    // so that they can be refilled, and frees that channel for Allocate.
    StreamStop(stream);
    Channel* ch = Allocate(channel, stream->sample.priority);
    if (!ch)
        return Fail(AUDIO_ERR_CHANNEL_ALLOC), -1;
    if (!stream->decoder.Seek(stream->startFrame))
        stream->decoder.Seek(0);
    // Playing from frame 5000 starts the count at 5000, so positions are measured from the start
    // of the file.
    stream->playedBase = stream->startFrame;
    stream->ended = false;
    alSourcei(ch->source, AL_BUFFER, 0);
    // OpenAL's own looping would repeat the queue, not the file. Streams loop in FillStreamBuffer
    // instead.
    alSourcei(ch->source, AL_LOOPING, AL_FALSE);
    u32 queued = 0;
    for (ALuint b : stream->buffers) {
        // A short file may end before all buffers are filled; the rest stay unused for this play.
        if (FillStreamBuffer(stream, b) == 0)
            break;
        alSourceQueueBuffers(ch->source, 1, &b);
        ++queued;
    }
    // Happens for instance when the start lies at the end of a file that does not loop. The
    // channel has not been linked yet and stays free.
    if (queued == 0)
        return Fail(AUDIO_ERR_PLAY), -1;
    ch->stream = stream;
    stream->channel = int(ch - g.channels);
    Prepare(*ch, &stream->sample);
    ch->paused = paused;
    if (!paused)
        alSourcePlay(ch->source);
    return HandleOf(*ch);
}

// Succeeds for a stream that is not playing as well. startFrame is kept, so the next play starts
// there and not where this one stopped.
bool AudioDevice::StreamStop(AudioStream* stream)
{
    if (!stream)
        return Fail(AUDIO_ERR_INVALID_PARAM);
    if (stream->channel >= 0) {
        Channel& ch = g.channels[stream->channel];
        UnqueueAll(ch);
        ResetChannel(ch);
    }
    stream->channel = -1;
    return true;
}

bool AudioDevice::StopSound(int channel)
{
    if (channel == AUDIO_ALL) {
        for (int i = 0; i < g.channelCount; ++i) {
            // Stream buffers are taken off explicitly before the reset, so that the stream can be
            // played again.
            if (g.channels[i].stream)
                UnqueueAll(g.channels[i]);
            ResetChannel(g.channels[i]);
        }
        return g.context != nullptr;
    }
    Channel* ch = Resolve(channel);
    if (!ch)
        return Fail(AUDIO_ERR_INVALID_PARAM);
    if (ch->stream)
        UnqueueAll(*ch);
    ResetChannel(*ch);
    return true;
}

// True also for a sound that has finished or been stopped, until the channel is given to another
// one; IsPlaying tells whether it still sounds.
bool AudioDevice::IsCurrent(int channel)
{
    return Resolve(channel) != nullptr;
}

bool AudioDevice::IsPlaying(int channel)
{
    Channel* ch = Resolve(channel);
    return ch && ChannelBusy(*ch);
}

bool AudioDevice::SetPaused(int channel, bool paused)
{
    Channel* ch = Resolve(channel);
    if (!ch)
        return Fail(AUDIO_ERR_INVALID_PARAM);
    // A sound that has already finished gives false without an error being recorded.
    if (!ChannelBusy(*ch))
        return false;
    // Acts only on a real change, because alSourcePlay on a source already playing would restart
    // it from the beginning.
    if (paused && !ch->paused)
        alSourcePause(ch->source);
    else if (!paused && ch->paused)
        alSourcePlay(ch->source);
    ch->paused = paused;
    return true;
}

bool AudioDevice::GetPaused(int channel)
{
    Channel* ch = Resolve(channel);
    return ch && ch->active && ch->paused;
}

// The volume is kept, and can even be changed, while muted. The next sound on the channel starts
// unmuted.
bool AudioDevice::SetMute(int channel, bool mute)
{
    Channel* ch = Resolve(channel);
    if (!ch)
        return Fail(AUDIO_ERR_INVALID_PARAM);
    ch->muted = mute;
    ApplyGain(*ch);
    return true;
}

bool AudioDevice::GetMute(int channel)
{
    Channel* ch = Resolve(channel);
    return ch && ch->muted;
}

bool AudioDevice::SetVolume(int channel, int volume)
{
    Channel* ch = Resolve(channel);
    if (!ch)
        return Fail(AUDIO_ERR_INVALID_PARAM);
    ch->volume = std::clamp(volume, 0, 255);
    // Puts the channel back under the master volume after an earlier SetVolumeAbsolute.
    ch->absolute = false;
    ApplyGain(*ch);
    return true;
}

bool AudioDevice::SetVolumeAbsolute(int channel, int volume)
{
    if (!SetVolume(channel, volume))
        return false;
    // Cannot be null, since SetVolume has just resolved the same handle. The flag is set after
    // that call because SetVolume clears it.
    Channel* ch = Resolve(channel);
    ch->absolute = true;
    ApplyGain(*ch);
    return true;
}

int AudioDevice::GetVolume(int channel)
{
    Channel* ch = Resolve(channel);
    return ch ? ch->volume : 0;
}

// Changes this playback only; the next sound on the channel starts from its own default.
bool AudioDevice::SetFrequency(int channel, int frequency)
{
    Channel* ch = Resolve(channel);
    if (!ch || frequency <= 0)
        return Fail(AUDIO_ERR_INVALID_PARAM);
    ch->frequency = frequency;
    ApplyPitch(*ch);
    return true;
}

int AudioDevice::GetFrequency(int channel)
{
    Channel* ch = Resolve(channel);
    return ch && ch->active ? ch->frequency : 0;
}

bool AudioDevice::SetLoopMode(int channel, u32 loopMode)
{
    Channel* ch = Resolve(channel);
    if (!ch || !ch->active)
        return Fail(AUDIO_ERR_INVALID_PARAM);
    const bool loop = (loopMode & AUDIO_LOOP_NORMAL) != 0;
    // For a stream the change is stored in its mode and lasts into later plays. For a sample only
    // this source changes, and the sample keeps its mode.
    if (ch->stream)
        StreamSetMode(ch->stream, loop ? AUDIO_LOOP_NORMAL : AUDIO_LOOP_OFF);
    else
        alSourcei(ch->source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    return true;
}

u32 AudioDevice::GetLoopMode(int channel)
{
    Channel* ch = Resolve(channel);
    if (!ch || !ch->active)
        return 0;
    if (ch->stream)
        return (ch->stream->sample.mode & AUDIO_LOOP_NORMAL) ? AUDIO_LOOP_NORMAL : AUDIO_LOOP_OFF;
    ALint looping = AL_FALSE;
    alGetSourcei(ch->source, AL_LOOPING, &looping);
    return looping ? AUDIO_LOOP_NORMAL : AUDIO_LOOP_OFF;
}

// The result is in frames, and 0 for an inactive or unresolved channel.
u32 AudioDevice::GetCurrentPosition(int channel)
{
    Channel* ch = Resolve(channel);
    if (!ch || !ch->active)
        return 0;
    ALint offset = 0;
    // Before the first start OpenAL has not applied an offset yet, so the one remembered by
    // SetCurrentPosition is reported.
    if (SourceState(*ch) == AL_INITIAL)
        offset = ALint(ch->startOffset);
    else
        alGetSourcei(ch->source, AL_SAMPLE_OFFSET, &offset);
    if (!ch->stream)
        return u32(offset);
    u64 position = ch->stream->playedBase + u64(offset);
    // playedBase runs on through loops, so the position is folded back: with a length of 100000,
    // 95000 played plus an offset of 8000 give 3000. With an unknown length of 0 there is nothing
    // to fold by.
    if (ch->stream->sample.length > 0)
        position %= ch->stream->sample.length;
    return u32(position);
}

bool AudioDevice::SetCurrentPosition(int channel, u32 position)
{
    Channel* ch = Resolve(channel);
    if (!ch || !ch->active)
        return Fail(AUDIO_ERR_INVALID_PARAM);
    if (ch->stream) {
        // Restart the queue from the new frame on the same channel.
        AudioStream* st = ch->stream;
        // StreamPlayEx runs Prepare, which puts the stream's defaults back on the channel. These
        // values are saved here and restored after it.
        const bool paused = ch->paused;
        const int volume = ch->volume, frequency = ch->frequency;
        const bool muted = ch->muted;
        const Vec3 pos = ch->position, vel = ch->velocity;
        // The new start stays with the stream, so a later StreamPlayEx begins there too.
        st->startFrame = position;
        const int handle = StreamPlayEx(int(ch - g.channels), st, paused);
        if (handle < 0)
            return false;
        ch->volume = volume;
        ch->frequency = frequency;
        ch->muted = muted;
        ch->position = pos;
        ch->velocity = vel;
        // Prepare has raised the serial, which would make the caller's own handle stale. Its old
        // serial is put back: a handle with serial 3 still works though Prepare had made it 4. A
        // bare channel number has serial 0 and keeps the new one.
        ch->serial = (u32(channel) >> 12) ? (u32(channel) >> 12) : ch->serial;
        ApplyGain(*ch);
        ApplyPitch(*ch);
        ApplyPosition(*ch);
        return true;
    }
    if (ch->sample && position >= ch->sample->length)
        return Fail(AUDIO_ERR_INVALID_PARAM);
    alSourcei(ch->source, AL_SAMPLE_OFFSET, ALint(position));
    // Kept for GetCurrentPosition, which needs it as long as a paused start has not begun to play.
    ch->startOffset = position;
    return true;
}

// A null argument leaves that value as it is. For a 2D sound the values are stored and can be read
// back, but ApplyPosition does not send them.
bool AudioDevice::Set3DAttributes(int channel, const Vec3* position, const Vec3* velocity)
{
    Channel* ch = Resolve(channel);
    if (!ch)
        return Fail(AUDIO_ERR_INVALID_PARAM);
    if (position)
        ch->position = *position;
    if (velocity)
        ch->velocity = *velocity;
    ApplyPosition(*ch);
    return true;
}

// Returns what was last set, in the caller's axes, without asking OpenAL, so z comes back with the
// sign it was given.
bool AudioDevice::Get3DAttributes(int channel, Vec3* position, Vec3* velocity)
{
    Channel* ch = Resolve(channel);
    if (!ch)
        return Fail(AUDIO_ERR_INVALID_PARAM);
    if (position)
        *position = ch->position;
    if (velocity)
        *velocity = ch->velocity;
    return true;
}

} // namespace zel
