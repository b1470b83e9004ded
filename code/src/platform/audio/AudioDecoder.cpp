// libsndfile over the layer's virtual readers, and the layer's memory.
#include "platform/audio/AudioDecoder.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace zel {

namespace {

// Hands out counted memory blocks and turns encoded sound into 16-bit frames. Start gives
// libsndfile the Vio functions together with a pointer to the decoder's own Source, so the library
// reads memory and file handles through the same five calls. DecodeOpened pulls frames through
// Read into a block from AudioAlloc, grows it as needed and passes it on in an AudioPcm. The
// memory callbacks and the byte counters are shared by all decoders. A block must go back through
// AudioFree, because the pointer given out lies 16 bytes past the real start.
const AudioMemoryCallbacks* g_memory = nullptr;
// Every block carries its size in front, so that the layer can tell its memory use.
constexpr u32 BLOCK_HEADER = 16;
std::atomic<u32> g_bytesInUse{0};
std::atomic<u32> g_bytesPeak{0};

// A negative delta works through unsigned wraparound: with 1000 bytes in use, -100 becomes
// 4294967196 and the sum wraps to 900. fetch_add returns the old value, so the delta is added once
// more to get the new one.
void NoteBytes(i64 delta)
{
    const u32 now = g_bytesInUse.fetch_add(u32(delta)) + u32(delta);
    u32 peak = g_bytesPeak.load();
    // A failed exchange reloads peak, so the loop ends as soon as another thread has stored a
    // value at least as high.
    while (now > peak && !g_bytesPeak.compare_exchange_weak(peak, now)) {
    }
}

AudioDecoder::Source* SourceOf(void* user)
{
    return static_cast<AudioDecoder::Source*>(user);
}

// A file's length is measured once, by seeking to the end and back to where the reader stood, and
// then kept in length. There -1 means not measured yet, and a failed measurement is kept as 0.
sf_count_t VioLength(void* user)
{
    AudioDecoder::Source* s = SourceOf(user);
    if (s->data || !s->handle)
        return s->size;
    if (s->length < 0) {
        const int here = s->callbacks.tell(s->handle);
        if (s->callbacks.seek(s->handle, 0, 2) == 0)
            s->length = s->callbacks.tell(s->handle);
        s->callbacks.seek(s->handle, here, 0);
        if (s->length < 0)
            s->length = 0;
    }
    return s->length;
}

// Returns the new absolute position, or -1 with the memory position unchanged. With a size of 100,
// SEEK_END and an offset of -10 lead to 90; a target of 100 is allowed and means the end, 101 is
// not.
sf_count_t VioSeek(sf_count_t offset, int whence, void* user)
{
    AudioDecoder::Source* s = SourceOf(user);
    if (s->handle) {
        // The file callback takes an int, so a larger offset has to be refused here before the
        // cast would cut it.
        if (offset < INT32_MIN || offset > INT32_MAX)
            return -1;
        const signed char mode = whence == SEEK_CUR ? 1 : whence == SEEK_END ? 2 : 0;
        if (s->callbacks.seek(s->handle, int(offset), mode) != 0)
            return -1;
        return s->callbacks.tell(s->handle);
    }
    i64 base = whence == SEEK_CUR ? i64(s->position) : whence == SEEK_END ? i64(s->size) : 0;
    const i64 target = base + offset;
    if (target < 0 || target > i64(s->size))
        return -1;
    s->position = u32(target);
    return target;
}

sf_count_t VioRead(void* out, sf_count_t count, void* user)
{
    AudioDecoder::Source* s = SourceOf(user);
    if (count <= 0)
        return 0;
    if (s->handle) {
        if (count > INT32_MAX)
            count = INT32_MAX;
        const int n = s->callbacks.read(out, int(count), s->handle);
        return n > 0 ? n : 0;
    }
    const u32 left = s->size - s->position;
    // Near the end the read is shortened: size 100, position 90 and a count of 20 copy 10 bytes.
    // VioSeek keeps position at or below size, so left cannot wrap.
    const u32 n = count < sf_count_t(left) ? u32(count) : left;
    if (n == 0)
        return 0;
    std::memcpy(out, s->data + s->position, n);
    s->position += n;
    return n;
}

// Files are opened with SFM_READ, so this only fills the write entry of the table and reports
// nothing written.
sf_count_t VioWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t VioTell(void* user)
{
    AudioDecoder::Source* s = SourceOf(user);
    return s->handle ? sf_count_t(s->callbacks.tell(s->handle)) : sf_count_t(s->position);
}

// The order is fixed by SF_VIRTUAL_IO: length, seek, read, write, tell.
SF_VIRTUAL_IO g_vio = {VioLength, VioSeek, VioRead, VioWrite, VioTell};

} // namespace

// Asks for 16 bytes more than size, stores size in the first four and returns the address after
// the header. For 100 bytes, 116 are requested but 100 are counted. Null means that the size plus
// header would overflow or that the allocator failed.
void* AudioAlloc(u32 size)
{
    if (size > UINT32_MAX - BLOCK_HEADER)
        return nullptr;
    u8* p = static_cast<u8*>(g_memory && g_memory->alloc ? g_memory->alloc(size + BLOCK_HEADER)
                                                           : std::malloc(size + BLOCK_HEADER));
    if (!p)
        return nullptr;
    std::memcpy(p, &size, sizeof size);
    NoteBytes(size);
    return p + BLOCK_HEADER;
}

// Null acts as an allocation and size 0 as a free that returns null. On any other null result the
// old block is still valid, still counted and still the caller's to free.
void* AudioRealloc(void* block, u32 size)
{
    if (!block)
        return AudioAlloc(size);
    if (size == 0) {
        AudioFree(block);
        return nullptr;
    }
    if (size > UINT32_MAX - BLOCK_HEADER)
        return nullptr;
    u8* base = static_cast<u8*>(block) - BLOCK_HEADER;
    // The old size has to be read before the call, since the block may have moved and its old
    // address be gone afterwards.
    u32 old = 0;
    std::memcpy(&old, base, sizeof old);
    u8* p = static_cast<u8*>(g_memory && g_memory->realloc ? g_memory->realloc(base, size + BLOCK_HEADER)
                                                             : std::realloc(base, size + BLOCK_HEADER));
    if (!p)
        return nullptr;
    std::memcpy(p, &size, sizeof size);
    NoteBytes(i64(size) - i64(old));
    return p + BLOCK_HEADER;
}

void AudioFree(void* block)
{
    if (!block)
        return;
    u8* base = static_cast<u8*>(block) - BLOCK_HEADER;
    u32 size = 0;
    std::memcpy(&size, base, sizeof size);
    NoteBytes(-i64(size));
    if (g_memory && g_memory->free)
        g_memory->free(base);
    else
        std::free(base);
}

// Only the pointer is kept, so the struct must outlive its use. Blocks are freed through whatever
// is installed at that moment, so install the callbacks before the first allocation.
void AudioDevice::SetMemorySystem(const AudioMemoryCallbacks* callbacks)
{
    g_memory = callbacks;
}

void AudioDevice::GetMemoryStats(u32* current, u32* maximum)
{
    // The sum is made in 64 bits and then capped, so a total above 4 GB reads as UINT32_MAX
    // instead of wrapping to a small number.
    const u64 now = u64(g_bytesInUse.load()) + AudioOutputBytes();
    if (current)
        *current = u32(std::min<u64>(now, UINT32_MAX));
    if (maximum)
        *maximum = u32(std::min<u64>(std::max<u64>(now, u64(g_bytesPeak.load()) + AudioOutputBytes()), UINT32_MAX));
}

void AudioPcm::Free()
{
    AudioFree(frames);
    frames = nullptr;
    frameCount = 0;
}

// Null data is opened as an empty source of size 0, so VioRead returns before it would touch the
// pointer.
bool AudioDecoder::OpenMemory(const void* data, u32 size)
{
    Close();
    m_source = Source();
    m_source.data = static_cast<const u8*>(data);
    m_source.size = data ? size : 0;
    return Start();
}

// The handle belongs to the decoder from the call on, even on failure: it is closed here when a
// callback is lacking, or by Close when Start fails.
bool AudioDecoder::OpenFile(void* handle, const AudioFileCallbacks& callbacks)
{
    Close();
    m_source = Source();
    if (!handle || !callbacks.read || !callbacks.seek || !callbacks.tell) {
        if (handle && callbacks.close)
            callbacks.close(handle);
        m_error = AUDIO_ERR_FILE_NOTFOUND;
        return false;
    }
    m_source.handle = handle;
    m_source.callbacks = callbacks;
    return Start();
}

bool AudioDecoder::Start()
{
    // libsndfile wants a zeroed SF_INFO when opening for reading. It also keeps the address of
    // m_source, which therefore has to stay in place while the file is open.
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open_virtual(&g_vio, SFM_READ, &info, &m_source);
    if (!file) {
        m_error = AUDIO_ERR_FILE_FORMAT;
        Close();
        return false;
    }
    m_file = file;
    if (info.channels < 1 || info.channels > 2 || info.samplerate < AUDIO_MIN_RATE || info.samplerate > AUDIO_MAX_RATE) {
        m_error = AUDIO_ERR_FILE_FORMAT;
        Close();
        return false;
    }
    m_channels = info.channels;
    m_rate = info.samplerate;
    // Zero stands for an unknown length; libsndfile may report SF_COUNT_MAX when it cannot tell.
    m_frames = info.frames > 0 && info.frames < SF_COUNT_MAX ? u64(info.frames) : 0;
    switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
        m_format = AUDIO_FORMAT_WAV;
        break;
    case SF_FORMAT_OGG:
        m_format = AUDIO_FORMAT_OGG;
        break;
    case SF_FORMAT_FLAC:
        m_format = AUDIO_FORMAT_FLAC;
        break;
#ifdef SF_FORMAT_MPEG
    case SF_FORMAT_MPEG:
        m_format = AUDIO_FORMAT_MP3;
        break;
#endif
    default:
        m_format = AUDIO_FORMAT_OTHER;
        break;
    }
    m_error = AUDIO_ERR_NONE;
    return true;
}

// May be called repeatedly, as file and handle are cleared once released. The library's file goes
// first because it still refers to the handle. m_error is left alone, so GetError still explains a
// failed open.
void AudioDecoder::Close()
{
    if (m_file)
        sf_close(static_cast<SNDFILE*>(m_file));
    m_file = nullptr;
    if (m_source.handle && m_source.callbacks.close)
        m_source.callbacks.close(m_source.handle);
    m_source.handle = nullptr;
    m_channels = 0;
    m_rate = 0;
    m_frames = 0;
    m_format = AUDIO_FORMAT_OTHER;
}

// Counts in frames, not values: out needs room for frames times GetChannels() entries.
u32 AudioDecoder::Read(i16* out, u32 frames)
{
    if (!m_file || frames == 0)
        return 0;
    const sf_count_t n = sf_readf_short(static_cast<SNDFILE*>(m_file), out, frames);
    return n > 0 ? u32(n) : 0;
}

bool AudioDecoder::Seek(u64 frame)
{
    if (!m_file)
        return false;
    return sf_seek(static_cast<SNDFILE*>(m_file), sf_count_t(frame), SEEK_SET) >= 0;
}

bool AudioDecoder::DecodeMemory(const void* data, u32 size, bool mono, AudioPcm& out, int* error)
{
    out = AudioPcm();
    AudioDecoder decoder;
    if (!decoder.OpenMemory(data, size)) {
        if (error)
            *error = decoder.GetError();
        return false;
    }
    return DecodeOpened(decoder, mono, out, error);
}

// Decodes from the decoder's current position into a block that the caller then owns through out.
// On failure out is left empty.
bool AudioDecoder::DecodeOpened(AudioDecoder& decoder, bool mono, AudioPcm& out, int* error)
{
    out = AudioPcm();
    if (!decoder.IsOpen()) {
        if (error)
            *error = AUDIO_ERR_FILE_FORMAT;
        return false;
    }
    const int channels = decoder.GetChannels();
    const u32 frameBytes = u32(channels) * sizeof(i16);
    // The header's length bounds the work: a short file cannot make the decoder run on
    // for what it claims beyond the limit, and data past the claim is not decoded.
    if (decoder.GetFrameCount() == 0) {
        if (error)
            *error = AUDIO_ERR_FILE_BAD;
        return false;
    }
    const u64 maxFrames = std::min<u64>(AUDIO_MAX_DECODED_BYTES / frameBytes, decoder.GetFrameCount());
    // The claimed length sizes only the first block; the data decides how much there is.
    u64 capacity = std::min<u64>(maxFrames, 1u << 22);
    // The first block holds at most 4194304 frames, which is 16 MiB in stereo. With a limit of
    // 10000000 frames the capacity goes 4194304, 8388608, 10000000.
    i16* frames = static_cast<i16*>(AudioAlloc(u32(capacity) * frameBytes));
    u32 count = 0;
    while (frames) {
        if (count == capacity) {
            if (capacity >= maxFrames)
                break;
            u64 grown = capacity * 2 > maxFrames ? maxFrames : capacity * 2;
            i16* bigger = static_cast<i16*>(AudioRealloc(frames, u32(grown) * frameBytes));
            if (!bigger) {
                // A failed AudioRealloc leaves the old block alive, so it has to be freed before
                // the pointer is cleared.
                AudioFree(frames);
                frames = nullptr;
                break;
            }
            frames = bigger;
            capacity = grown;
        }
        const u32 n = decoder.Read(frames + u64(count) * channels, u32(capacity - count));
        if (n == 0)
            break;
        count += n;
    }
    if (!frames) {
        if (error)
            *error = AUDIO_ERR_MEMORY;
        return false;
    }
    if (count == 0) {
        AudioFree(frames);
        if (error)
            *error = AUDIO_ERR_FILE_BAD;
        return false;
    }
    out.channels = channels;
    // Mixes in place: entry i is written after entries 2i and 2i+1 are read, so no unread value is
    // overwritten. The sum is taken as int, so 30000 and 30000 give 30000 without overflow. The
    // block keeps its stereo size.
    if (mono && channels == 2) {
        for (u32 i = 0; i < count; ++i)
            frames[i] = i16((int(frames[2 * i]) + int(frames[2 * i + 1])) / 2);
        out.channels = 1;
    }
    out.frames = frames;
    out.frameCount = count;
    out.rate = decoder.GetRate();
    return true;
}

} // namespace zel
