// Fuzz target: arbitrary bytes checked as a chunk-file image. When the reader accepts
// the image, every chunk's bytes are read in full, so a chunk that lies outside the
// image shows up under the address sanitizer.
#include <cstdint>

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
