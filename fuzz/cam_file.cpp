// Fuzz target: arbitrary bytes read as a camera flight. An image that starts with the
// chunk-file magic goes the way of a ".cam" file (chunk file, container check, first
// camera chunk); anything else is read as one camera chunk. An accepted flight is then
// played through, so that sampling runs on whatever keys and length it holds.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "kernel/ChunkFile.h"
#include "kernel/Kernel.h"
#include "rendersystem/AnimatedCamera.h"

using namespace zel;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static bool ready = (Kernel::Get(), true);
    (void)ready;
    if (size > 0xFFFFFFFFu)
        return 0;
    zel::fuzz::Reached();
    rend::AnimatedCamera camera;
    bool loaded = false;
    if (size >= CHUNK_FILE_MAGIC_SIZE && std::memcmp(data, CHUNK_FILE_MAGIC, CHUNK_FILE_MAGIC_SIZE) == 0) {
        ChunkFileReader reader;
        if (reader.Open("fuzz", data, u32(size)) != CHUNK_FILE_OK ||
            std::strcmp(reader.GetHeader().containerName, CHUNK_CONTAINER_CAMERAS) != 0)
            return 0;
        const i32 index = reader.FindChunk(CHUNK_TYPE_CAMERA_PATH);
        if (index < 0)
            return 0;
        loaded = camera.LoadAnimation(reader.GetChunkData(u32(index)), reader.GetEntry(u32(index)).size, "fuzz");
    } else {
        loaded = camera.LoadAnimation(size ? data : nullptr, u32(size), "fuzz");
    }
    if (!loaded)
        return 0;
    camera.SetPlaying(true);
    camera.SetLooping(true);
    for (int step = 0; step < 8; ++step) {
        camera.Update();
        camera.Advance(camera.GetLength() * 0.2f + 0.01f);
    }
    return 0;
}
