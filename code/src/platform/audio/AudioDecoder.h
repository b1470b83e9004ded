// AudioDecoder: libsndfile behind a virtual reader, either over a block of memory (samples
// loaded whole) or over a file handle of the layer's file callbacks (streams). It yields
// interleaved 16-bit frames of one or two channels; anything libsndfile cannot read, or a
// file with more than two channels or an implausible rate, is refused with an AudioError.
#pragma once

#include "platform/audio/AudioDevice.h"

namespace zel {

constexpr int AUDIO_MIN_RATE = 1000;
constexpr int AUDIO_MAX_RATE = 384000;

// Decoded sound data in the layer's memory; Free gives it back.
struct AudioPcm {
    i16* frames = nullptr; // interleaved
    u32 frameCount = 0;
    int channels = 0;
    int rate = 0;
    void Free();
};

class AudioDecoder {
public:
    AudioDecoder() = default;
    ~AudioDecoder() { Close(); }
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // The data must stay valid while the decoder is open.
    bool OpenMemory(const void* data, u32 size);
    // Takes over the handle; Close gives it back through callbacks.close.
    bool OpenFile(void* handle, const AudioFileCallbacks& callbacks);
    void Close();
    bool IsOpen() const { return m_file != nullptr; }

    int GetChannels() const { return m_channels; }
    int GetRate() const { return m_rate; }
    // Frames the file claims; 0 when it does not say.
    u64 GetFrameCount() const { return m_frames; }
    AudioFormat GetFormat() const { return m_format; }
    int GetError() const { return m_error; }

    // Reads up to frames frames of GetChannels() interleaved values; the count read.
    u32 Read(i16* out, u32 frames);
    bool Seek(u64 frame);

    // Decodes a whole file from memory, mixing two channels down to one when mono is set.
    // Decodes at most the frames the header declares (a header declaring none is refused)
    // and stops at AUDIO_MAX_DECODED_BYTES. False with *error set when it cannot decode.
    static bool DecodeMemory(const void* data, u32 size, bool mono, AudioPcm& out, int* error);
    // The same from an open decoder whose header the caller has already read: a file is
    // opened (and its codebooks set up) once per load.
    static bool DecodeOpened(AudioDecoder& decoder, bool mono, AudioPcm& out, int* error);

    // Virtual reader state; public for the libsndfile callbacks.
    struct Source {
        const u8* data = nullptr;
        u32 size = 0;
        u32 position = 0;
        void* handle = nullptr;
        AudioFileCallbacks callbacks;
        i64 length = -1;
    };

private:
    bool Start();

    Source m_source;
    void* m_file = nullptr; // SNDFILE*
    int m_channels = 0;
    int m_rate = 0;
    u64 m_frames = 0;
    AudioFormat m_format = AUDIO_FORMAT_OTHER;
    int m_error = AUDIO_ERR_NONE;
};

// The layer's memory: through the installed callbacks, else the C heap.
void* AudioAlloc(u32 size);
void* AudioRealloc(void* block, u32 size);
void AudioFree(void* block);
// Bytes of decoded data the output holds copies of (sample buffers, stream queues).
u64 AudioOutputBytes();

} // namespace zel
