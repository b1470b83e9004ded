// Fuzz target: arbitrary bytes decoded as a sound file, whole from memory (a sample) and
// buffer by buffer through the file callbacks with seeks (a stream). Whatever libsndfile
// makes of the bytes, the decoder must give back one or two channels at a sane rate, never
// more frames than it promised room for, and must not crash or run away with memory.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "platform/audio/AudioDecoder.h"

using namespace zel;

namespace {

struct MemoryFile {
    const uint8_t* data;
    int size;
    int position;
};

MemoryFile g_file;

void* Open(const char*, bool)
{
    g_file.position = 0;
    return &g_file;
}

void Close(void*) {}

int Read(void* buffer, int size, void* handle)
{
    MemoryFile* f = static_cast<MemoryFile*>(handle);
    const int n = size < f->size - f->position ? size : f->size - f->position;
    if (n <= 0)
        return 0;
    std::memcpy(buffer, f->data + f->position, size_t(n));
    f->position += n;
    return n;
}

int Seek(void* handle, int position, signed char mode)
{
    MemoryFile* f = static_cast<MemoryFile*>(handle);
    const long long base = mode == 1 ? f->position : mode == 2 ? f->size : 0;
    const long long target = base + position;
    if (target < 0 || target > f->size)
        return -1;
    f->position = int(target);
    return 0;
}

int Tell(void* handle)
{
    return static_cast<MemoryFile*>(handle)->position;
}

const AudioFileCallbacks kFiles = {Open, Close, Read, Seek, Tell};

} // namespace

// libsndfile 1.2.0 leaves the Vorbis header state of an Ogg file whose headers are cut
// short; that leak is the library's, and would otherwise hide ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:vorbis_info_init\n";
}

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    if (size > 1u << 24)
        return 0;
    zel::fuzz::Reached();

    AudioPcm pcm;
    int error = 0;
    if (AudioDecoder::DecodeMemory(data, u32(size), (size & 1) != 0, pcm, &error)) {
        fuzz::Check(pcm.frames && pcm.frameCount > 0);
        fuzz::Check(pcm.channels == 1 || pcm.channels == 2);
        fuzz::Check(pcm.rate >= AUDIO_MIN_RATE && pcm.rate <= AUDIO_MAX_RATE);
        fuzz::Check(u64(pcm.frameCount) * pcm.channels * 2 <= AUDIO_MAX_DECODED_BYTES);
        pcm.Free();
    } else {
        fuzz::Check(error != AUDIO_ERR_NONE);
    }

    g_file = {data, int(size), 0};
    AudioDecoder stream;
    if (stream.OpenFile(Open(nullptr, false), kFiles)) {
        fuzz::Check(stream.GetChannels() == 1 || stream.GetChannels() == 2);
        i16 buffer[2 * 512];
        u32 total = 0;
        for (int i = 0; i < 64; ++i) {
            const u32 n = stream.Read(buffer, 512);
            fuzz::Check(n <= 512);
            total += n;
            if (n == 0)
                break;
        }
        stream.Seek(0);
        stream.Read(buffer, 512);
        stream.Seek(u64(total) / 2);
        stream.Read(buffer, 512);
    }
    return 0;
}
