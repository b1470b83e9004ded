// Skeleton chunks, bone animation chunks and their sampling.
#include "engine/ModelSkeleton.h"

#include <bit>
#include <cstring>

#include "engine/Models/ByteCursor.h"
#include "engine/Models/PoseRotationBlend.h"
#include "engine/RenderModel.h"
#include "kernel/ChunkFile.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/ReadBuffers.h"

namespace zel {

using models::ByteCursor;

namespace {

// Eight words of 32 bits cover 256 bones. Bone b is bit b & 31 of word b >> 5, so bone 70 is bit 6
// of word 2.
void ReadMask(ByteCursor& c, u32 mask[8])
{
    for (int i = 0; i < 8; ++i)
        mask[i] = c.U32();
}

u32 CountBits(const u32 mask[8])
{
    u32 n = 0;
    for (int i = 0; i < 8; ++i)
        n += u32(std::popcount(mask[i]));
    return n;
}

} // namespace

// ---------------------------------------------------------------------------------------
// ModelSkeleton

void ModelSkeleton::Clear()
{
    *this = ModelSkeleton();
}

// The skeleton is built in a local value and moved to `out` at the very end. A failed load
// therefore leaves `out` cleared, never half filled.
bool ModelSkeleton::Load(const ChunkFileReader& file, u32 chunk, ModelSkeleton& out, const char* modelName)
{
    out.Clear();
    ByteCursor c(file.GetChunkData(chunk), file.GetEntry(chunk).size);
    // The stored header size identifies the layout. Any other size means that the fields below
    // would be read from the wrong offsets.
    if (c.U32() != SKELETON_HEADER_SIZE || !c.Ok()) {
        ZEL_LOG_ERROR("Skeleton chunk data '%s' header out of date", modelName);
        return false;
    }
    ModelSkeleton s;
    s.boneCount = c.U32();
    s.influences = c.U32();
    c.Skip(4);
    ReadMask(c, s.boxMask);
    s.boxCount = c.U32();
    c.Skip(28);
    const u32 bonesSize = c.U32();
    // Checked before the bone list is sized from this count.
    if (s.boneCount > MODEL_MAX_BONES) {
        ZEL_LOG_ERROR("Skeleton chunk data '%s' has %u bones, more than %u", modelName, s.boneCount, MODEL_MAX_BONES);
        return false;
    }
    // Computed in 64 bits, since the product of two 32-bit values from the file could wrap and
    // pass the size check.
    const u64 boxesSize = u64(s.boxCount) * SKELETON_BOX_SIZE;
    // One check covers the bone records and the boxes together, so the loops below can read them
    // without testing the cursor again.
    if (!c.Ok() || bonesSize != u64(s.boneCount) * SKELETON_BONE_SIZE || !c.Has(u64(bonesSize) + boxesSize)) {
        ZEL_LOG_ERROR("Skeleton chunk data '%s' corrupted", modelName);
        return false;
    }
    s.bones.resize(s.boneCount);
    for (u32 i = 0; i < s.boneCount; ++i) {
        ModelBone& b = s.bones[i];
        const u8* name = c.Take(BONE_NAME_SIZE);
        // The last byte is replaced by a terminator, so a name that fills the whole field is still
        // a valid string.
        std::memcpy(b.name, name, BONE_NAME_SIZE - 1);
        b.name[BONE_NAME_SIZE - 1] = 0;
        b.parent = c.I32();
        ReadMask(c, b.descendants);
        c.Skip(28);
        c.Floats(b.bind.m, 16);
        c.Floats(b.inverseBind.m, 16);
        c.Skip(16);
        // A parent of -1 marks a root. The negative case is tested before the cast, which would
        // turn it into a huge index.
        if (b.parent < -1 || (b.parent >= 0 && u32(b.parent) >= s.boneCount)) {
            ZEL_LOG_ERROR("Skeleton chunk data '%s': bone %u has parent %d outside the skeleton", modelName, i,
                          b.parent);
            return false;
        }
        // A parent comes before its children, so no chain of parents can loop (a bone
        // that is its own parent, or two bones each the other's parent).
        if (b.parent >= 0 && u32(b.parent) >= i) {
            ZEL_LOG_ERROR("Skeleton chunk data '%s': bone %u has parent %d, which does not come before it (a "
                          "cycle or a parent after its child)",
                          modelName, i, b.parent);
            return false;
        }
    }
    // A count of SKELETON_MAX_FILE_BOXES or more takes the other branch as well, leaving the
    // stored boxes unread.
    if (s.boxCount > 0 && s.boxCount < SKELETON_MAX_FILE_BOXES) {
        s.boxes.resize(s.boxCount);
        for (ModelBox& box : s.boxes) {
            c.Floats(&box.min.x, 3);
            c.Floats(&box.max.x, 3);
        }
    } else {
        // No boxes in the file: a unit box for each bone of the box mask, when more than
        // one bone is marked.
        const u32 bits = CountBits(s.boxMask);
        // Five marked bones give five unit boxes, while one marked bone or none gives no box at
        // all. The count is rewritten so that it matches the list.
        s.boxCount = bits > 1 ? bits : 0;
        s.boxes.assign(s.boxCount, ModelBox{Vec3(-1, -1, -1), Vec3(1, 1, 1)});
    }
    out = std::move(s);
    return true;
}

// ---------------------------------------------------------------------------------------
// BoneSet and Pose

void BoneSet::Assign(const u32 bits[8])
{
    // Each counts[i] holds the number of set bits in the words before word i. If word 0 has three
    // bits set and word 1 has one, the counts begin 0, 3, 4. Rank depends on these sums, so the
    // mask must not be changed without them.
    counts[0] = 0;
    for (int i = 0; i < 8; ++i) {
        mask[i] = bits[i];
        counts[i + 1] = u8(counts[i] + std::popcount(bits[i]));
    }
    // 256 bones overflow the 8-bit total; the rank of every bone still fits.
}

// Gives the number of set bones below this one, which is the index of its track. For bone 35 that
// is counts[1] plus the set bits among the lowest three of word 1. Membership is not tested: a
// bone outside the set still gets a number, so ask Has first.
u32 BoneSet::Rank(u32 bone) const
{
    const u32 word = bone >> 5;
    const u32 below = (bone & 31) ? mask[word] & ((1u << (bone & 31)) - 1u) : 0u;
    return u32(counts[word]) + u32(std::popcount(below));
}

// Restores the entries as well as the mask, so no value of an earlier pose remains.
void Pose::Reset()
{
    for (PoseEntry& e : bones)
        e = PoseEntry();
    std::memset(mask, 0, sizeof(mask));
}


// ---------------------------------------------------------------------------------------
// SourceAnimation

void SourceAnimation::Clear()
{
    m_length = 0.0f;
    m_singlePose = false;
    m_bones = BoneSet();
    std::memset(m_secondMask, 0, sizeof(m_secondMask));
    m_tracks.clear();
    m_keys.clear();
    m_sharedKeyTimes = false;
    m_keyTimes.clear();
}

// The flag stays false unless reading, opening, the container name, the chunk lookup and the load
// all succeed, so the single message at the end covers each failure.
bool SourceAnimation::Open(const char* fileName, SourceAnimation& out)
{
    out.Clear();
    void* data = nullptr;
    u32 size = 0;
    bool ok = false;
    if (fileName && FileServer::Get()->ReadFile(fileName, &data, &size)) {
        ChunkFileReader reader;
        if (reader.Open(fileName, data, size) == CHUNK_FILE_OK &&
            std::strcmp(reader.GetHeader().containerName, MODEL_CONTAINER) == 0) {
            const i32 chunk = reader.FindChunk(MODEL_CHUNK_ANIMATION);
            ok = chunk >= 0 && Load(reader, u32(chunk), out);
        }
        // The file buffer can be released here because Load copies the keys into the animation's
        // own storage.
        ReadBuffers::Release(data);
    }
    if (!ok)
        ZEL_LOG_ERROR("Failed to open '%s' animation file!", fileName ? fileName : "");
    return ok;
}

// All checks on the file come before the first write to `out`, so a failed load leaves it cleared.
// After the checks the keys are copied, the tracks are placed in order of bone number, and a
// common list of key times is built where possible.
bool SourceAnimation::Load(const ChunkFileReader& file, u32 chunk, SourceAnimation& out)
{
    out.Clear();
    const char* fileName = file.GetFileName();
    ByteCursor c(file.GetChunkData(chunk), file.GetEntry(chunk).size);
    if (c.U32() != ANIMATION_HEADER_SIZE || !c.Ok()) {
        ZEL_LOG_ERROR("Wrong animation header (may animation file %s out of date?). Animation can be corrupt",
                      fileName);
        return false;
    }
    const u32 trackCount = c.U32();
    u32 animated[8];
    ReadMask(c, animated);
    c.Skip(4);
    const float length = c.F32();
    c.Skip(4);
    u32 second[8];
    ReadMask(c, second);
    c.Skip(32);
    const u32 tracksSize = c.U32();
    BoneSet set;
    set.Assign(animated);
    const u32 animatedCount = CountBits(animated);
    if (!c.Ok() || u64(tracksSize) != u64(trackCount) * ANIMATION_TRACK_SIZE || !c.Has(tracksSize)) {
        ZEL_LOG_ERROR("Bones animation chunk data corrupted in file %s", fileName);
        return false;
    }
    // Together with the membership and duplicate tests below, equal counts mean that each animated
    // bone has exactly one track. That makes the rank of a bone a valid and unique index into
    // m_tracks.
    if (trackCount != animatedCount) {
        ZEL_LOG_ERROR("Bones animation chunk data corrupted in file %s: %u tracks for %u animated bones", fileName,
                      trackCount, animatedCount);
        return false;
    }
    // The track table, checked before any key is read.
    struct FileTrack {
        u32 bone, keys, kind;
    };
    std::vector<FileTrack> tracks(trackCount);
    // Key totals for each kind, kept in 64 bits so that summing many 32-bit counts cannot wrap
    // before the comparison with the block sizes.
    u64 kindKeys[ANIMATION_KEY_KINDS] = {};
    u32 seen[8] = {};
    for (FileTrack& t : tracks) {
        t.bone = c.U32();
        c.Skip(32);
        t.keys = c.U32();
        t.kind = c.U32();
        const char* problem = nullptr;
        // The order matters: the bone must be known to be in the set before it indexes `seen`,
        // which has just eight words, and the kind must be in range before it indexes kindKeys
        // below.
        if (!set.Has(t.bone))
            problem = "a track bone outside the animated set";
        else if (seen[t.bone >> 5] >> (t.bone & 31) & 1u)
            problem = "two tracks of one bone";
        else if (t.kind >= ANIMATION_KEY_KINDS)
            problem = "a key kind above 2";
        else if (t.keys == 0)
            problem = "a track without keys";
        if (problem) {
            ZEL_LOG_ERROR("Bones animation chunk data corrupted in file %s: %s (bone %u)", fileName, problem, t.bone);
            return false;
        }
        seen[t.bone >> 5] |= 1u << (t.bone & 31);
        kindKeys[t.kind] += t.keys;
    }
    // The three key blocks, each exactly its tracks' keys.
    const u8* blocks[ANIMATION_KEY_KINDS] = {};
    u64 totalFloats = 0;
    for (u32 kind = 0; kind < ANIMATION_KEY_KINDS; ++kind) {
        const u32 size = c.U32();
        const u64 expected = kindKeys[kind] * ANIMATION_KEY_SIZES[kind];
        // The block is taken only once its size equals the sum of its tracks' keys. Handing out
        // keys by count further down can therefore not run past the block.
        if (!c.Ok() || size != expected || !(blocks[kind] = c.Take(size))) {
            ZEL_LOG_ERROR("Bones animation chunk data corrupted in file %s", fileName);
            return false;
        }
        totalFloats += size / 4;
    }
    MemoryTagScope tag("RenderModel/Animation");
    // One float past the last key: the pose evaluation reads a position as four floats,
    // which for a position-only key at the end is one past it.
    out.m_keys.resize(size_t(totalFloats) + 1);
    size_t kindStart[ANIMATION_KEY_KINDS];
    size_t at = 0;
    for (u32 kind = 0; kind < ANIMATION_KEY_KINDS; ++kind) {
        // Remembers where the keys of each kind begin in the joint array. The loop over the tracks
        // then uses these values as running positions.
        kindStart[kind] = at;
        const size_t floats = size_t(kindKeys[kind] * ANIMATION_KEY_SIZES[kind] / 4);
        for (size_t i = 0; i < floats; ++i)
            out.m_keys[at + i] = models::ReadF32At(blocks[kind] + i * 4);
        at += floats;
    }
    out.m_tracks.resize(trackCount);
    for (const FileTrack& t : tracks) {
        // Keys are handed out in file order, but tracks are stored by rank. If the file lists bone
        // 7 and then bone 2, both of one kind, bone 7 gets the first keys of the block, while bone
        // 2 takes index 0 of m_tracks and bone 7 index 1.
        AnimationTrack& r = out.m_tracks[set.Rank(t.bone)];
        r.bone = t.bone;
        r.keyCount = t.keys;
        r.kind = t.kind;
        r.keys = out.m_keys.data() + kindStart[t.kind];
        kindStart[t.kind] += size_t(t.keys) * (ANIMATION_KEY_SIZES[t.kind] / 4);
    }
    // Shared key times: every track with the first one's key count and times, bit for bit.
    if (!out.m_tracks.empty()) {
        const AnimationTrack& first = out.m_tracks[0];
        // Strides are counted in floats and depend on the kind, so two tracks with the same key
        // times may still need different strides.
        const size_t firstStride = ANIMATION_KEY_SIZES[first.kind] / 4;
        bool shared = true;
        for (const AnimationTrack& t : out.m_tracks) {
            const size_t stride = ANIMATION_KEY_SIZES[t.kind] / 4;
            shared = shared && t.keyCount == first.keyCount;
            for (u32 k = 0; shared && k < t.keyCount; ++k)
                shared = std::memcmp(&t.keys[k * stride], &first.keys[k * firstStride], sizeof(float)) == 0;
            if (!shared)
                break;
        }
        if (shared) {
            out.m_sharedKeyTimes = true;
            // The times are packed without the rest of the keys, so that one search by
            // FindSharedKeys gives a spot valid for every track.
            out.m_keyTimes.resize(first.keyCount);
            for (u32 k = 0; k < first.keyCount; ++k)
                out.m_keyTimes[k] = first.keys[k * firstStride];
        }
    }
    out.m_bones = set;
    std::memcpy(out.m_secondMask, second, sizeof(second));
    out.m_length = length;
    // A length of zero marks a single pose. The length is replaced by a constant, and the flag
    // makes the key search return at once.
    if (length == 0.0f) {
        out.m_singlePose = true;
        out.m_length = ANIMATION_SINGLE_POSE_LENGTH;
    }
    return true;
}

namespace {

// Key i of a track: its time, position and rotation by kind.
struct Key {
    float time;
    Vec3 position;
    Quaternion rotation;
};

// Each key starts with its time. Kind 0 continues with position and rotation, kind 1 with the
// position alone, and kind 2 with the rotation alone, which then begins at float 1 instead of 4.
// The part a kind lacks keeps its default value.
Key KeyAt(const AnimationTrack& t, u32 i)
{
    const float* k = t.keys + size_t(i) * (ANIMATION_KEY_SIZES[t.kind] / 4);
    Key key{k[0], Vec3(), Quaternion()};
    if (t.kind != 2)
        key.position = Vec3(k[1], k[2], k[3]);
    if (t.kind == 0)
        key.rotation = Quaternion(k[4], k[5], k[6], k[7]);
    else if (t.kind == 2)
        key.rotation = Quaternion(k[1], k[2], k[3], k[4]);
    return key;
}

PoseEntry EntryOf(const Key& k)
{
    PoseEntry e;
    e.position = k.position;
    e.rotation = k.rotation;
    return e;
}

// The first key from the second on whose time is not below the time, and from it the
// spot. A key's time is its first float, every stride floats: the search reads nothing else.
AnimationKeySpot FindKeysIn(const float* times, size_t stride, u32 keyCount, bool singlePose, float time)
{
    AnimationKeySpot spot;
    if (keyCount <= 1 || singlePose)
        return spot;
    // The search starts at 1 so that key lo - 1 always exists. With times 0, 1, 2, 3 and time 1.5,
    // the range 1 to 4 narrows to lo = 2, which gives ta = 1, span = 1 and f = 0.5, hence a spot
    // between keys 1 and 2.
    u32 lo = 1, hi = keyCount;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        if (times[size_t(mid) * stride] < time)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo >= keyCount) {
        spot.a = keyCount - 1; // past the last key: the last
        return spot;
    }
    const float ta = times[size_t(lo - 1) * stride];
    const float span = times[size_t(lo) * stride] - ta;
    // Returning here also avoids a division by zero below.
    if (!(span != 0.0f)) {
        spot.a = lo; // equal times: the later key
        return spot;
    }
    const float f = (time - ta) / span;
    // A time that falls exactly on a key yields that key alone, so no interpolation is done and
    // its values come out unchanged.
    if (f == 0.0f || f == 1.0f) {
        spot.a = f == 0.0f ? lo - 1 : lo;
        return spot;
    }
    spot.a = lo - 1;
    spot.f = f;
    // A spot that is not exact promises that key a + 1 exists, which SampleTrackAt relies on.
    spot.exact = false;
    return spot;
}

} // namespace

AnimationKeySpot SourceAnimation::FindKeys(const SourceAnimation& anim, const AnimationTrack& track, float time)
{
    return FindKeysIn(track.keys, ANIMATION_KEY_SIZES[track.kind] / 4, track.keyCount, anim.m_singlePose, time);
}

// Meaningful only when m_sharedKeyTimes is set. Otherwise the list is empty, and the default spot
// comes back for any time.
AnimationKeySpot SourceAnimation::FindSharedKeys(float time) const
{
    return FindKeysIn(m_keyTimes.data(), 1, u32(m_keyTimes.size()), m_singlePose, time);
}

PoseEntry SourceAnimation::SampleTrackAt(const AnimationTrack& track, const AnimationKeySpot& spot)
{
    // The spot must come from this track or from the shared times, because its key number is used
    // without a range check.
    if (spot.exact)
        return EntryOf(KeyAt(track, spot.a));
    // The two keys read in place by kind: time, then position (kinds 0 and 1), then
    // rotation (kinds 0 and 2).
    const size_t stride = ANIMATION_KEY_SIZES[track.kind] / 4;
    const float* a = track.keys + size_t(spot.a) * stride;
    const float* b = a + stride;
    const float f = spot.f;
    PoseEntry e;
    if (track.kind != 2) {
        const Vec3 pa(a[1], a[2], a[3]);
        // Linear interpolation: with f = 0.25, a coordinate going from 2 to 6 gives 2 + 4 * 0.25 =
        // 3.
        e.position = pa + (Vec3(b[1], b[2], b[3]) - pa) * f;
    }
    if (track.kind != 1) {
        // The rotation starts at float 4 when a position lies before it, and at float 1 directly
        // after the time otherwise.
        const u32 r = track.kind == 0 ? 4 : 1;
        e.rotation = pose_blend::Slerp(Quaternion(a[r], a[r + 1], a[r + 2], a[r + 3]),
                                       Quaternion(b[r], b[r + 1], b[r + 2], b[r + 3]), f);
    }
    return e;
}

PoseEntry SourceAnimation::SampleTrack(const SourceAnimation& anim, const AnimationTrack& track, float time)
{
    return SampleTrackAt(track, FindKeys(anim, track, time));
}

// Overwrites the entries of the animated bones and leaves the others, as well as the pose's mask,
// as they were. Reset the pose first if old values must not remain.
void SourceAnimation::SamplePose(const SourceAnimation& anim, float time, Pose& pose)
{
    for (const AnimationTrack& t : anim.m_tracks)
        pose.bones[t.bone] = SampleTrack(anim, t, time);
}

void SourceAnimation::AddPose(const SourceAnimation& anim, float time, Pose& pose)
{
    for (const AnimationTrack& t : anim.m_tracks) {
        const PoseEntry s = SampleTrack(anim, t, time);
        PoseEntry& p = pose.bones[t.bone];
        // Adds the sample on top of the present entry instead of replacing it, so the pose must
        // already hold its base values. The existing rotation is the first argument, and since the
        // order of rotations matters, the two must not be swapped.
        p.rotation = ComposeRotation(p.rotation, s.rotation);
        p.position = p.position + s.position;
    }
}

PoseEntry SourceAnimation::SampleBone(const SourceAnimation& anim, u32 bone, float time)
{
    // A bone that is not animated yields a default entry. The test has to come before Rank, which
    // would return the index of some other bone's track.
    if (!anim.m_bones.Has(bone))
        return PoseEntry();
    const u32 rank = anim.m_bones.Rank(bone);
    if (rank >= anim.m_tracks.size())
        return PoseEntry();
    return SampleTrack(anim, anim.m_tracks[rank], time);
}

} // namespace zel
