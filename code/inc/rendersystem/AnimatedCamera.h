// AnimatedCamera: a camera that replays a recorded flight. Position, target, up vector
// and field of view are key tracks over a normalised time (0 at the start, 1 at the end
// of the flight), read from a ".cam" chunk file (container "CAMERAS", chunk type 3) that
// the camera recorder writes:
//
//     zel::rend::AnimatedCamera intro;
//     if (intro.LoadFile("cameras/intro")) {      // ".cam" is added
//         intro.SetPlaying(true);
//         ...each frame: intro.Advance(dt); intro.Update(); intro.Apply();
//     }
//
// Camera chunk, little-endian, offsets from the chunk start:
//   0x00 32  name, zero-terminated      0x50 4  P position keys   0x60 16 reserved
//   0x20 4   length, seconds            0x54 4  T target keys
//   0x24 12  start position             0x58 4  U up keys
//   0x30 12  start target               0x5C 4  F field-of-view keys
//   0x3C 12  start up                   0x70    the four tracks, each a u32 byte size
//   0x48 8   recorder's fov and aspect (unused)  (P*16, T*16, U*16, F*8) then its keys
// A vector key is {time, x, y, z}, a field-of-view key {time, radians}.
#pragma once

#include <vector>

#include "kernel/FileServer.h"
#include "rendersystem/Camera.h"

namespace zel::rend {

constexpr u32 CAMERA_CHUNK_NAME_SIZE = 32;
constexpr u32 CAMERA_CHUNK_HEADER_SIZE = 0x70;
constexpr u32 CAMERA_VECTOR_KEY_SIZE = 16;
constexpr u32 CAMERA_FOV_KEY_SIZE = 8;

struct CameraVectorKey {
    float time = 0.0f;
    Vec3 value;
};

struct CameraFovKey {
    float time = 0.0f;
    float value = 0.0f;
};

class AnimatedCamera : public Camera {
public:
    AnimatedCamera();

    // Reads the first camera chunk of a camera file; a name without an extension gets
    // ".cam". False (the camera unchanged) when the file cannot be read or is no camera
    // file.
    bool LoadFile(const char* fileName, FileAccess access = FILE_ACCESS_DATA);
    // Reads one camera chunk; messageName names it in messages. Everything is checked
    // before anything is copied, so a refused chunk leaves the camera as it was.
    bool LoadAnimation(const void* chunk, u32 chunkSize, const char* messageName);
    // Moves the playback time while playing; a flight that reaches its length stops
    // unless it loops.
    void Advance(float dt);
    // Poses the camera for the current time (the start pose while stopped).
    void Update() override;

    bool IsPlaying() const { return m_playing; }
    void SetPlaying(bool playing) { m_playing = playing; }
    bool IsLooping() const { return m_looping; }
    void SetLooping(bool looping) { m_looping = looping; }
    float GetSpeed() const { return m_speed; }
    void SetSpeed(float speed) { m_speed = speed; }
    float GetTime() const { return m_time; }
    void SetTime(float time) { m_time = time; }
    float GetLength() const { return m_length; }
    const char* GetName() const { return m_name.CStr(); }
    const Vec3& GetStartPosition() const { return m_startPosition; }
    const Vec3& GetStartTarget() const { return m_startTarget; }
    const Vec3& GetStartUp() const { return m_startUp; }
    float GetFovField() const { return m_fovField; }
    u32 GetPositionKeyCount() const { return u32(m_positionKeys.size()); }
    u32 GetTargetKeyCount() const { return u32(m_targetKeys.size()); }
    u32 GetUpKeyCount() const { return u32(m_upKeys.size()); }
    u32 GetFovKeyCount() const { return u32(m_fovKeys.size()); }

private:
    // The field of view f is a vertical angle for a 4:3 picture: converted through its
    // horizontal angle to this camera's aspect.
    void SetFovFrom4By3(float f);

    bool m_playing = false;
    float m_time = 0.0f;
    float m_length = 0.0f;
    float m_speed = 1.0f;
    bool m_looping = false;
    FixedString<CAMERA_CHUNK_NAME_SIZE - 1> m_name;
    Vec3 m_startPosition{0.0f, 0.0f, 10.0f};
    Vec3 m_startTarget{0.0f, 0.0f, 0.0f};
    Vec3 m_startUp{0.0f, 1.0f, 0.0f};
    float m_fovField = CAMERA_FOV_QUARTER_PI;
    std::vector<CameraVectorKey> m_positionKeys;
    std::vector<CameraVectorKey> m_targetKeys;
    std::vector<CameraVectorKey> m_upKeys;
    std::vector<CameraFovKey> m_fovKeys;
    // Per track, the latest key time up to each key: sampling bisects these, so a track
    // of millions of keys costs a few steps a frame even when the file's times are not
    // in order.
    std::vector<float> m_positionReach;
    std::vector<float> m_targetReach;
    std::vector<float> m_upReach;
    std::vector<float> m_fovReach;
};

} // namespace zel::rend
