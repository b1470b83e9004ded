// A model's skeleton (the skeleton chunk, type 1, of its mesh file) and bone animations
// (animation files: a "MODEL" chunk file whose first chunk of type 2 holds per-bone key
// tracks), with the pose they are sampled into.
//
//     SourceAnimation walk;
//     if (SourceAnimation::Open("models/man/walk.anim", walk)) {
//         Pose pose;
//         SourceAnimation::SamplePose(walk, 0.5f, pose);
//     }
//
// Bone indices are below 256 everywhere; an animation's tracks are stored at the rank of
// their bone in its animated set, so bone order whatever the file's order.
#pragma once

#include <bit>
#include <vector>

#include "kernel/MathMatrix.h"
#include "kernel/MathQuaternion.h"
#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {

class ChunkFileReader;

constexpr u32 MODEL_MAX_BONES = 256;
constexpr u32 SKELETON_HEADER_SIZE = 76;
constexpr u32 SKELETON_BONE_SIZE = 240;
constexpr u32 SKELETON_BOX_SIZE = 24;
constexpr u32 SKELETON_MAX_FILE_BOXES = 128; // box counts from here on are not read
constexpr u32 BONE_NAME_SIZE = 32;
constexpr u32 ANIMATION_HEADER_SIZE = 112;
constexpr u32 ANIMATION_TRACK_SIZE = 44;
constexpr u32 ANIMATION_KEY_KINDS = 3;
// Bytes of a key of each kind: time, position, rotation / time, position / time, rotation.
constexpr u32 ANIMATION_KEY_SIZES[ANIMATION_KEY_KINDS] = {32, 16, 20};
constexpr float ANIMATION_SINGLE_POSE_LENGTH = 3.4028235e38f;

struct ModelBone {
    char name[BONE_NAME_SIZE] = {}; // always terminated
    i32 parent = -1;                // -1: a root
    u32 descendants[8] = {};        // every bone below this one
    Matrix4 bind;                   // model space
    Matrix4 inverseBind;
};

struct ModelBox {
    Vec3 min;
    Vec3 max;
};

struct ModelSkeleton {
    u32 boneCount = 0;
    u32 influences = 0; // bone influences per vertex of skinned meshes
    u32 boxMask[8] = {};
    u32 boxCount = 0;
    std::vector<ModelBone> bones;
    std::vector<ModelBox> boxes;

    // Reads chunk `chunk` of the file; false (skeleton cleared) with an ERROR naming the
    // model for a header out of date, a bone table of another size, more than 256 bones,
    // a parent that is neither -1 nor below the bone's own index (so parents come before
    // their children and no parent chain loops), or data past the chunk.
    static bool Load(const ChunkFileReader& file, u32 chunk, ModelSkeleton& out, const char* modelName);
    void Clear();
};

// Bones as a 256-bit mask with running counts, so the rank of a bone (its index among
// the set bones) costs one population count.
struct BoneSet {
    u8 counts[9] = {}; // counts[k] = set bits of words 0..k-1; counts[8] is the total
    u32 mask[8] = {};

    void Assign(const u32 bits[8]);
    bool Has(u32 bone) const { return bone < MODEL_MAX_BONES && (mask[bone >> 5] >> (bone & 31) & 1u) != 0; }
    // The 8-bit total wraps at 256 bones: the count is taken from the last word.
    u32 Count() const { return u32(counts[7]) + u32(std::popcount(mask[7])); }
    u32 Rank(u32 bone) const;
};

struct PoseEntry {
    Vec3 position;
    Quaternion rotation;
};

struct Pose {
    PoseEntry bones[MODEL_MAX_BONES];
    u32 mask[8] = {};
    // Every entry to position (0, 0, 0) and rotation (0, 0, 0, 1).
    void Reset();
};

struct AnimationTrack {
    u32 bone = 0;
    u32 keyCount = 0;
    u32 kind = 0;
    const float* keys = nullptr; // keyCount keys of the kind's size
};

// Where a time falls among a track's keys: exactly on key a (exact), or between keys a
// and a + 1 at the fraction f (below 0 before the second key: extrapolated).
struct AnimationKeySpot {
    u32 a = 0;
    float f = 0.0f;
    bool exact = true;
};

class SourceAnimation {
public:
    SourceAnimation() = default;
    SourceAnimation(const SourceAnimation&) = delete;
    SourceAnimation& operator=(const SourceAnimation&) = delete;

    // Reads the file, checks it and loads its first type-2 chunk; every failure is the
    // one ERROR "Failed to open '%s' animation file!" (after the reason, when the chunk
    // itself is refused).
    static bool Open(const char* fileName, SourceAnimation& out);
    // False with an ERROR for a header out of date, sizes that do not add up, data past
    // the chunk, a track count other than the animated set's, a track bone outside the
    // set or given twice, a key kind above 2 or a track without keys.
    static bool Load(const ChunkFileReader& file, u32 chunk, SourceAnimation& out);

    // Writes every animated bone's sample into the pose (others stay as they are).
    static void SamplePose(const SourceAnimation& anim, float time, Pose& pose);
    // Composes every animated bone's sample onto the pose: rotation p × r, position p + r.
    static void AddPose(const SourceAnimation& anim, float time, Pose& pose);
    // A bone without a track gives position (0, 0, 0) and rotation (0, 0, 0, 1).
    static PoseEntry SampleBone(const SourceAnimation& anim, u32 bone, float time);
    // Between keys interpolated; before the first key extrapolated from the first two;
    // past the last key the last key; of two keys with equal times the later one.
    static PoseEntry SampleTrack(const SourceAnimation& anim, const AnimationTrack& track, float time);
    // The sample of a track at a spot found among its keys' times (FindKeys or, for an
    // animation whose tracks share their key times, FindSharedKeys): SampleTrack's result.
    static PoseEntry SampleTrackAt(const AnimationTrack& track, const AnimationKeySpot& spot);
    // The spot of a time among a track's keys, SampleTrack's search.
    static AnimationKeySpot FindKeys(const SourceAnimation& anim, const AnimationTrack& track, float time);

    // True when every track has the same key times (exported animations mostly do): one
    // search then serves every track at a given time.
    bool HasSharedKeyTimes() const { return m_sharedKeyTimes; }
    // The spot of a time valid for every track; only when HasSharedKeyTimes.
    AnimationKeySpot FindSharedKeys(float time) const;

    float GetLength() const { return m_length; }
    bool IsSinglePose() const { return m_singlePose; }
    const BoneSet& GetBones() const { return m_bones; }
    const u32* GetSecondMask() const { return m_secondMask; }
    const std::vector<AnimationTrack>& GetTracks() const { return m_tracks; }
    // The memory its tracks and keys take.
    u64 GetByteSize() const { return u64(m_keys.size()) * sizeof(float) + u64(m_tracks.size()) * sizeof(AnimationTrack); }
    void Clear();

private:
    float m_length = 0.0f;
    bool m_singlePose = false;
    BoneSet m_bones;
    u32 m_secondMask[8] = {};
    std::vector<AnimationTrack> m_tracks; // at the rank of their bone
    std::vector<float> m_keys;            // kind 0, 1 and 2 keys in that order, then one spare float
    bool m_sharedKeyTimes = false;
    std::vector<float> m_keyTimes;        // the shared key times, when shared
};

// Hamilton product, p on the left. Inline: the pose evaluation composes every bone.
inline Quaternion ComposeRotation(const Quaternion& p, const Quaternion& r)
{
    return Quaternion(p.w * r.x + p.x * r.w + p.y * r.z - p.z * r.y, p.w * r.y - p.x * r.z + p.y * r.w + p.z * r.x,
                      p.w * r.z + p.x * r.y - p.y * r.x + p.z * r.w, p.w * r.w - p.x * r.x - p.y * r.y - p.z * r.z);
}

} // namespace zel
