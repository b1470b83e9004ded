// Writes camera files (".cam"): a chunk file of the container "CAMERAS" holding one chunk
// of type 3, the camera animation that AnimatedCamera plays. The chunk is the 112-byte
// header (name, duration, start pose, field of view, aspect, four key counts), then per
// track its byte size and its keys: positions, targets and up vectors (16 bytes a key)
// and the field-of-view track (8 bytes a key), all little-endian.
#pragma once

#include <vector>

#include "kernel/ChunkFile.h"
#include "rendersystem/AnimatedCamera.h"

namespace zel::rend {

constexpr u32 CAMERA_CHUNK_TYPE = 3;
constexpr const char* CAMERA_CONTAINER_NAME = "CAMERAS";

struct CameraFileHeader {
    char name[CAMERA_CHUNK_NAME_SIZE] = {}; // zero-terminated, zero-padded
    float duration = 0.0f;
    Vec3 position;
    Vec3 target;
    Vec3 up;
    float fov = 0.0f;
    float aspect = 0.0f;
};

// The chunk's bytes; times of the keys as given (fractions of the duration, 0 to 1).
std::vector<u8> BuildCameraChunk(const CameraFileHeader& header, const CameraVectorKey* positions,
                                 const CameraVectorKey* targets, const CameraVectorKey* ups, u32 count,
                                 const CameraFovKey* fovKeys = nullptr, u32 fovCount = 0);
// Writes the file at a disk path; false (and an ERROR line) when it cannot be written.
bool WriteCameraFile(const char* path, const std::vector<u8>& chunk);
// The name field: the file title of a path (no folder, no extension), cut to 31 characters.
void SetCameraFileName(CameraFileHeader& header, const char* path);

} // namespace zel::rend
