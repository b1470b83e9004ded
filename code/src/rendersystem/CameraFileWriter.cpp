/*
 * Turns a camera flight into chunk bytes and saves them in a chunk file. SetCameraFileName fills
 * the name in the header, BuildCameraChunk writes header and tracks, and WriteCameraFile wraps the
 * result in a container. Values are little-endian, and the position, target, up and field of view
 * tracks each open with their size in bytes. AnimatedCamera::LoadAnimation checks these sizes
 * against the key counts, so both sides must change together.
 */
#include "rendersystem/CameraFileWriter.h"

#include <cstring>

#include "kernel/Log.h"

namespace zel::rend {

namespace {

void CameraPutU32(std::vector<u8>& out, u32 v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<u8>(v >> (8 * i)));
}

void CameraPutFloat(std::vector<u8>& out, float f)
{
    u32 v = 0;
    std::memcpy(&v, &f, sizeof(v));
    CameraPutU32(out, v);
}

void CameraPutVec3(std::vector<u8>& out, const Vec3& v)
{
    CameraPutFloat(out, v.x);
    CameraPutFloat(out, v.y);
    CameraPutFloat(out, v.z);
}

void CameraPutTrack(std::vector<u8>& out, const CameraVectorKey* keys, u32 count)
{
    CameraPutU32(out, keys ? count * CAMERA_VECTOR_KEY_SIZE : 0);
    for (u32 i = 0; keys && i < count; ++i) {
        CameraPutFloat(out, keys[i].time);
        CameraPutVec3(out, keys[i].value);
    }
}

} // namespace

void SetCameraFileName(CameraFileHeader& header, const char* path)
{
    std::memset(header.name, 0, sizeof(header.name));
    if (!path)
        return;
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    // Only the last extension goes: "cams/intro.v2.cam" gives "intro.v2". The length is capped one
    // below the field size, so the zero fill above leaves a terminator.
    const char* dot = std::strrchr(base, '.');
    size_t length = dot ? static_cast<size_t>(dot - base) : std::strlen(base);
    if (length > CAMERA_CHUNK_NAME_SIZE - 1)
        length = CAMERA_CHUNK_NAME_SIZE - 1;
    std::memcpy(header.name, base, length);
}

std::vector<u8> BuildCameraChunk(const CameraFileHeader& header, const CameraVectorKey* positions,
                                 const CameraVectorKey* targets, const CameraVectorKey* ups, u32 count,
                                 const CameraFovKey* fovKeys, u32 fovCount)
{
    std::vector<u8> out;
    // The 16 bytes are the four track size words.
    out.reserve(CAMERA_CHUNK_HEADER_SIZE + 16 + 3 * static_cast<size_t>(count) * CAMERA_VECTOR_KEY_SIZE +
                static_cast<size_t>(fovCount) * CAMERA_FOV_KEY_SIZE);
    out.insert(out.end(), header.name, header.name + CAMERA_CHUNK_NAME_SIZE);
    // Ends the name even when the caller filled the whole field.
    out.back() = 0;
    CameraPutFloat(out, header.duration);
    CameraPutVec3(out, header.position);
    CameraPutVec3(out, header.target);
    CameraPutVec3(out, header.up);
    CameraPutFloat(out, header.fov);
    CameraPutFloat(out, header.aspect);
    // The three vector tracks are written together or not at all: if one pointer is null, the
    // counts and track sizes are 0 for all three.
    const u32 vectorCount = positions && targets && ups ? count : 0;
    for (int t = 0; t < 3; ++t)
        CameraPutU32(out, vectorCount);
    CameraPutU32(out, fovKeys ? fovCount : 0);
    out.resize(CAMERA_CHUNK_HEADER_SIZE, 0); // 16 reserved bytes
    CameraPutTrack(out, positions, vectorCount);
    CameraPutTrack(out, targets, vectorCount);
    CameraPutTrack(out, ups, vectorCount);
    CameraPutU32(out, fovKeys ? fovCount * CAMERA_FOV_KEY_SIZE : 0);
    for (u32 i = 0; fovKeys && i < fovCount; ++i) {
        CameraPutFloat(out, fovKeys[i].time);
        CameraPutFloat(out, fovKeys[i].value);
    }
    return out;
}

bool WriteCameraFile(const char* path, const std::vector<u8>& chunk)
{
    // The size limit keeps the cast to u32 below from cutting the length.
    if (!path || !path[0] || chunk.size() > 0xFFFFFFFFull) {
        ZEL_LOG_ERROR("WriteCameraFile: no file name");
        return false;
    }
    ChunkFileWriter writer(CAMERA_CONTAINER_NAME);
    const u32 index = writer.AddChunk(CAMERA_CHUNK_TYPE);
    if (writer.AddData(index, chunk.data(), static_cast<u32>(chunk.size())) != CHUNK_FILE_OK ||
        writer.Save(path, FILE_ACCESS_TRUSTED) != CHUNK_FILE_OK) {
        ZEL_LOG_ERROR("WriteCameraFile: cannot write '%s'", path);
        return false;
    }
    return true;
}

} // namespace zel::rend
