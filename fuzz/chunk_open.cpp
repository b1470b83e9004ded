// Fuzz target: arbitrary bytes checked as a chunk-file image. When the reader accepts
// the image, every chunk's bytes are read in full, so a chunk that lies outside the
// image shows up under the address sanitizer, and a table that lists one chunk twice or
// chunks that overlap must have been refused.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "kernel/ChunkFile.h"
#include "kernel/Kernel.h"

using namespace zel;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static bool ready = (Kernel::Get(), true);
    (void)ready;
    if (size > 0xFFFFFFFFu)
        return 0;
    zel::fuzz::Reached();
    ChunkFileReader reader;
    if (reader.Open("fuzz", data, u32(size)) != CHUNK_FILE_OK)
        return 0;
    // An accepted table lists every byte once at most: no chunk repeated or overlapping
    // another, so what a loader builds per chunk is bounded by the image's size.
    std::vector<std::pair<u64, u64>> spans;
    for (u32 i = 0; i < reader.GetChunkCount(); ++i) {
        const ChunkTableEntry e = reader.GetEntry(i);
        if (e.size != 0)
            spans.emplace_back(e.offset, u64(e.offset) + e.size);
    }
    std::sort(spans.begin(), spans.end());
    u64 total = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (i > 0 && spans[i - 1].second > spans[i].first)
            __builtin_trap();
        total += spans[i].second - spans[i].first;
    }
    if (total > size)
        __builtin_trap();
    volatile u32 sum = 0;
    for (u32 i = 0; i < reader.GetChunkCount(); ++i) {
        const ChunkTableEntry e = reader.GetEntry(i);
        const u8* bytes = reader.GetChunkData(i);
        if (!bytes || u64(e.offset) + e.size > size)
            __builtin_trap();
        for (u32 b = 0; b < e.size; ++b)
            sum = sum + bytes[b];
    }
    reader.FindChunk(CHUNK_TYPE_CAMERA_PATH);
    return 0;
}
