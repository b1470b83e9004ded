// Camera set files for the application's tests: ".cam" chunk files of still cameras.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/ChunkFile.h"

namespace zel::test {

// A camera chunk without keys: the start pose only.
inline std::vector<u8> StillCameraChunk(const char* name)
{
    std::vector<u8> chunk(0x80, 0);
    std::memcpy(chunk.data(), name, std::strlen(name));
    const float length = 2.0f;
    std::memcpy(chunk.data() + 0x20, &length, 4);
    const float up[3] = {0.0f, 1.0f, 0.0f};
    std::memcpy(chunk.data() + 0x3C, up, 12);
    return chunk;
}

// A chunk file of the container type holding one still camera per name.
inline void WriteCameraFile(const std::string& path, const char* container, const std::vector<const char*>& names)
{
    ChunkFileWriter writer(container);
    for (const char* name : names) {
        const std::vector<u8> chunk = StillCameraChunk(name);
        const u32 index = writer.AddChunk(CHUNK_TYPE_CAMERA_PATH);
        ASSERT_EQ(writer.AddData(index, chunk.data(), u32(chunk.size())), CHUNK_FILE_OK);
    }
    ASSERT_EQ(writer.Save(path.c_str()), CHUNK_FILE_OK);
}

} // namespace zel::test
