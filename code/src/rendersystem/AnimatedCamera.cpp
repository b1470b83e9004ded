#include "rendersystem/AnimatedCamera.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "kernel/ChunkFile.h"
#include "kernel/Log.h"
#include "kernel/ReadBuffers.h"

namespace zel::rend {

namespace {

// Offsets inside a camera chunk.
constexpr u32 OFFSET_LENGTH = 0x20;
constexpr u32 OFFSET_START_POSITION = 0x24;
constexpr u32 OFFSET_START_TARGET = 0x30;
constexpr u32 OFFSET_START_UP = 0x3C;
constexpr u32 OFFSET_KEY_COUNTS = 0x50;
constexpr u32 TRACK_COUNT = 4;
constexpr u32 TRACK_SIZE_WORD = 4;
// Position, target, up, field of view.
constexpr u32 kKeySizes[TRACK_COUNT] = {CAMERA_VECTOR_KEY_SIZE, CAMERA_VECTOR_KEY_SIZE, CAMERA_VECTOR_KEY_SIZE,
                                        CAMERA_FOV_KEY_SIZE};

u32 ReadU32(const u8* p)
{
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

float ReadFloat(const u8* p)
{
    return std::bit_cast<float>(ReadU32(p));
}

Vec3 ReadVec3(const u8* p)
{
    return {ReadFloat(p), ReadFloat(p + 4), ReadFloat(p + 8)};
}

void ReadVectorKeys(const u8* p, u32 count, std::vector<CameraVectorKey>& keys)
{
    keys.resize(count);
    for (u32 i = 0; i < count; ++i, p += CAMERA_VECTOR_KEY_SIZE)
        keys[i] = {ReadFloat(p), ReadVec3(p + 4)};
}

void ReadFovKeys(const u8* p, u32 count, std::vector<CameraFovKey>& keys)
{
    keys.resize(count);
    for (u32 i = 0; i < count; ++i, p += CAMERA_FOV_KEY_SIZE)
        keys[i] = {ReadFloat(p), ReadFloat(p + 4)};
}

Vec3 Lerp(const Vec3& a, const Vec3& b, float w)
{
    return a + (b - a) * w;
}

float Lerp(float a, float b, float w)
{
    return a + (b - a) * w;
}

// The value of a track at normalised time u, or fallback when the track is not used
// (one key or none) or u lies beyond its last key. A flight of length zero has no
// meaningful u and shows the first key. Between keys of equal time the later key holds,
// so a step in the track never divides by zero.
// The key sampled is the first after the first whose time reaches u; reach holds the
// latest time up to each key (NaN times never reach), which never falls, so the first
// key whose reach is u or more is that key.
template <typename Key, typename Value>
Value SampleTrack(const std::vector<Key>& keys, const std::vector<float>& reach, float u, bool zeroLength,
                  const Value& fallback)
{
    const size_t n = keys.size();
    if (n <= 1)
        return fallback;
    if (zeroLength)
        return keys[0].value;
    const auto found = std::partition_point(reach.begin() + 1, reach.end(), [u](float r) { return !(r >= u); });
    if (found == reach.end())
        return fallback;
    const size_t i = static_cast<size_t>(found - reach.begin());
    const float span = keys[i].time - keys[i - 1].time;
    if (span == 0.0f)
        return keys[i].value;
    return Lerp(keys[i - 1].value, keys[i].value, (u - keys[i - 1].time) / span);
}

template <typename Key>
void BuildReach(const std::vector<Key>& keys, std::vector<float>& reach)
{
    reach.resize(keys.size());
    float latest = -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].time > latest)
            latest = keys[i].time;
        reach[i] = latest;
    }
}

bool HasExtension(const char* fileName)
{
    const char* slash = std::strrchr(fileName, '/');
    const char* backslash = std::strrchr(fileName, '\\');
    const char* base = slash > backslash ? slash : backslash;
    base = base ? base + 1 : fileName;
    return std::strchr(base, '.') != nullptr;
}

} // namespace

AnimatedCamera::AnimatedCamera()
    : Camera(CAMERA_ASPECT_4_3, CAMERA_FOV_QUARTER_PI)
{
}

bool AnimatedCamera::LoadFile(const char* fileName, FileAccess access)
{
    if (!fileName)
        return false;
    FixedPath path(fileName);
    if (!HasExtension(fileName))
        path.Append(".cam");
    if (path.Length() == FixedPath::Capacity) {
        // Cut short: reading it could open some other file.
        ZEL_LOG_ERROR("AnimatedCamera::LoadFile: file name '%s' too long", fileName);
        return false;
    }

    void* data = nullptr;
    u32 size = 0;
    if (!FileServer::Get()->ReadFile(path.CStr(), &data, &size, nullptr, access))
        return false;

    bool loaded = false;
    ChunkFileReader reader;
    if (reader.Open(fileName, data, size) != CHUNK_FILE_OK) {
        ZEL_LOG_ERROR("Input file '%s' not correct chunk file", fileName);
    } else if (std::strcmp(reader.GetHeader().containerName, CHUNK_CONTAINER_CAMERAS) != 0) {
        ZEL_LOG_ERROR("Input file '%s' not correct cameras file", fileName);
    } else {
        const i32 index = reader.FindChunk(CHUNK_TYPE_CAMERA_PATH);
        if (index >= 0)
            loaded = LoadAnimation(reader.GetChunkData(u32(index)), reader.GetEntry(u32(index)).size, fileName);
    }
    ReadBuffers::Release(data);
    return loaded;
}

bool AnimatedCamera::LoadAnimation(const void* chunk, u32 chunkSize, const char* messageName)
{
    const u8* bytes = static_cast<const u8*>(chunk);
    if (!messageName)
        messageName = "";
    // The header and the first size word must be there before any of it is read; then
    // each track's size word must match its count and the keys must end inside the
    // chunk. Sizes are 64-bit so that no count can wrap them.
    if (!bytes || chunkSize < CAMERA_CHUNK_HEADER_SIZE + TRACK_SIZE_WORD) {
        ZEL_LOG_ERROR("Camera '%s' animations chunk corrupted", messageName);
        return false;
    }
    u32 counts[TRACK_COUNT];
    u64 trackStart[TRACK_COUNT];
    u64 offset = CAMERA_CHUNK_HEADER_SIZE;
    for (u32 t = 0; t < TRACK_COUNT; ++t) {
        counts[t] = ReadU32(bytes + OFFSET_KEY_COUNTS + 4 * t);
        const u64 trackBytes = u64(counts[t]) * kKeySizes[t];
        if (offset + TRACK_SIZE_WORD > chunkSize || ReadU32(bytes + offset) != trackBytes ||
            offset + TRACK_SIZE_WORD + trackBytes > chunkSize) {
            ZEL_LOG_ERROR("Camera '%s' animations chunk corrupted", messageName);
            return false;
        }
        trackStart[t] = offset + TRACK_SIZE_WORD;
        offset = trackStart[t] + trackBytes;
    }

    u32 nameLength = 0;
    while (nameLength < CAMERA_CHUNK_NAME_SIZE - 1 && bytes[nameLength] != 0)
        ++nameLength;
    m_name.AssignN(reinterpret_cast<const char*>(bytes), nameLength);
    m_length = ReadFloat(bytes + OFFSET_LENGTH);
    m_startPosition = ReadVec3(bytes + OFFSET_START_POSITION);
    m_startTarget = ReadVec3(bytes + OFFSET_START_TARGET);
    m_startUp = ReadVec3(bytes + OFFSET_START_UP);
    ReadVectorKeys(bytes + trackStart[0], counts[0], m_positionKeys);
    ReadVectorKeys(bytes + trackStart[1], counts[1], m_targetKeys);
    ReadVectorKeys(bytes + trackStart[2], counts[2], m_upKeys);
    ReadFovKeys(bytes + trackStart[3], counts[3], m_fovKeys);
    BuildReach(m_positionKeys, m_positionReach);
    BuildReach(m_targetKeys, m_targetReach);
    BuildReach(m_upKeys, m_upReach);
    BuildReach(m_fovKeys, m_fovReach);

    m_position = m_startPosition;
    m_target = m_startTarget;
    SetUpVector(m_startUp);
    SetFovFrom4By3(m_fovField);
    UpdateFrustum();
    return true;
}

void AnimatedCamera::Advance(float dt)
{
    if (!m_playing)
        return;
    m_time += m_speed * dt;
    if (m_time >= m_length) {
        m_time -= m_length;
        if (!m_looping || m_length == 0.0f)
            m_playing = false;
    }
}

void AnimatedCamera::Update()
{
    if (m_playing) {
        const bool zeroLength = m_length == 0.0f;
        const float u = zeroLength ? 0.0f : m_time / m_length;
        m_position = SampleTrack(m_positionKeys, m_positionReach, u, zeroLength, m_startPosition);
        m_target = SampleTrack(m_targetKeys, m_targetReach, u, zeroLength, m_startTarget);
        SetUpVector(SampleTrack(m_upKeys, m_upReach, u, zeroLength, m_startUp));
        SetFovFrom4By3(SampleTrack(m_fovKeys, m_fovReach, u, zeroLength, m_fovField));
    } else {
        m_position = m_startPosition;
        m_target = m_startTarget;
        SetUpVector(m_startUp);
        SetFovFrom4By3(m_fovField);
    }
    UpdateFrustum();
}

void AnimatedCamera::SetFovFrom4By3(float f)
{
    SetHorizontalFov(2.0f * std::atan(std::tan(f * 0.5f) * CAMERA_ASPECT_4_3));
}

} // namespace zel::rend
