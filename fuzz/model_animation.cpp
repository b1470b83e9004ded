// Fuzz target: arbitrary bytes as a bone animation chunk (or, when they start with the
// chunk-file magic, an animation file whose first type-2 chunk is read). An accepted
// animation is sampled at a few times; its tracks must sit at the ranks of their bones.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "engine/ModelFileWriter.h"
#include "engine/ModelSkeleton.h"
#include "engine/RenderModel.h"
#include "kernel/ChunkFile.h"

using namespace zel;
using fuzz::Check;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    if (size > 0x10000000u)
        return 0;
    zel::fuzz::Reached();
    std::vector<u8> image;
    if (size >= CHUNK_FILE_MAGIC_SIZE && std::memcmp(data, CHUNK_FILE_MAGIC, CHUNK_FILE_MAGIC_SIZE) == 0)
        image.assign(data, data + size);
    else
        image = models::WriteModelFile({{MODEL_CHUNK_ANIMATION, std::vector<u8>(data, data + size)}});
    ChunkFileReader reader;
    if (reader.Open("fuzz.anim", image.data(), u32(image.size())) != CHUNK_FILE_OK)
        return 0;
    const i32 chunk = reader.FindChunk(MODEL_CHUNK_ANIMATION);
    if (chunk < 0)
        return 0;
    SourceAnimation anim;
    if (!SourceAnimation::Load(reader, u32(chunk), anim)) {
        Check(anim.GetTracks().empty());
        return 0;
    }
    const BoneSet& set = anim.GetBones();
    Check(anim.GetTracks().size() == set.Count());
    for (const AnimationTrack& t : anim.GetTracks()) {
        Check(set.Has(t.bone) && &t == &anim.GetTracks()[set.Rank(t.bone)]);
        Check(t.keyCount > 0 && t.kind < ANIMATION_KEY_KINDS && t.keys);
    }
    Pose pose;
    pose.Reset();
    const float length = anim.GetLength();
    for (float t : {-1.0f, 0.0f, 0.37f, 1.0f, length, std::isfinite(length) ? length * 2.0f : 1e30f}) {
        SourceAnimation::SamplePose(anim, t, pose);
        SourceAnimation::AddPose(anim, t, pose);
        for (u32 bone = 0; bone < MODEL_MAX_BONES; bone += 37)
            SourceAnimation::SampleBone(anim, bone, t);
    }
    return 0;
}
