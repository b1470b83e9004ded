// Blending a sequence's animations into a pose by the pose parameter values.
//
// Each bone's sample is combined where it is read: a bone that one of the blended
// animations lacks takes the rest transform there, which is what sampling into scratch
// poses reset to rest gives, without touching the bones no animation moves.
#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/Models/PoseRotationBlend.h"
#include "engine/RenderModel.h"
#include "engine/Sequence.h"

namespace zel {

namespace {

// The whole-sequence scratch of AddToPose (main thread only).
Pose g_sequenceScratch;

float Fraction(float v, float lo, float hi)
{
    if (hi == lo)
        return 0.0f;
    const float u = (v - lo) / (hi - lo);
    if (!(u > 0.0f))
        return 0.0f;
    return u < 1.0f ? u : 1.0f;
}

PoseEntry Sample(const SourceAnimation& a, u32 bone, float time)
{
    const BoneSet& set = a.GetBones();
    if (!set.Has(bone))
        return PoseEntry();
    return SourceAnimation::SampleTrack(a, a.GetTracks()[set.Rank(bone)], time);
}

PoseEntry Mix(const PoseEntry& a, const PoseEntry& b, float t)
{
    PoseEntry r;
    r.rotation = pose_blend::SlerpClamped(a.rotation, b.rotation, t);
    r.position = a.position + (b.position - a.position) * t;
    return r;
}

// The combined sample of one bone from the chosen animations.
PoseEntry CombineBone(const Sequence& seq, const AnimationChoice& c, u32 bone, float time)
{
    const auto& anims = seq.animations;
    if (c.count == 1)
        return Sample(*anims[c.index[0]], bone, time);
    const PoseEntry e0 = Sample(*anims[c.index[0]], bone, time);
    const PoseEntry e1 = Sample(*anims[c.index[1]], bone, time);
    if (c.count == 2)
        return Mix(e0, e1, c.fx);
    const PoseEntry e2 = Sample(*anims[c.index[2]], bone, time);
    const PoseEntry e3 = Sample(*anims[c.index[3]], bone, time);
    return Mix(Mix(e0, e1, c.fx), Mix(e2, e3, c.fx), c.fy);
}

// The chosen animations read bone by bone in rising order: each one's spot among its keys,
// found once when its tracks share their key times, and the rank of its next track (the
// bones it animates are met in order, so the rank is a count, not a search).
struct ChosenAnimations {
    const SourceAnimation* anims[4] = {};
    AnimationKeySpot spots[4];
    bool shared[4] = {};
    u32 ranks[4] = {};
    u32 count = 0;
    float time = 0.0f;

    ChosenAnimations(const Sequence& seq, const AnimationChoice& c, float t) : count(c.count), time(t)
    {
        for (u32 k = 0; k < count; ++k) {
            anims[k] = seq.animations[c.index[k]].get();
            shared[k] = anims[k]->HasSharedKeyTimes();
            if (shared[k])
                spots[k] = anims[k]->FindSharedKeys(time);
        }
    }
    // Animation k's sample of the bone; called for every bone any of them animates, rising.
    PoseEntry Sample(u32 k, u32 bone)
    {
        const SourceAnimation& a = *anims[k];
        if (!a.GetBones().Has(bone))
            return PoseEntry();
        const AnimationTrack& track = a.GetTracks()[ranks[k]++];
        return shared[k] ? SourceAnimation::SampleTrackAt(track, spots[k]) : SourceAnimation::SampleTrack(a, track, time);
    }
};

// CombineBone over the chosen animations, bones in rising order.
PoseEntry CombineNextBone(ChosenAnimations& chosen, const AnimationChoice& c, u32 bone)
{
    if (c.count == 1)
        return chosen.Sample(0, bone);
    const PoseEntry e0 = chosen.Sample(0, bone);
    const PoseEntry e1 = chosen.Sample(1, bone);
    if (c.count == 2)
        return Mix(e0, e1, c.fx);
    const PoseEntry e2 = chosen.Sample(2, bone);
    const PoseEntry e3 = chosen.Sample(3, bone);
    return Mix(Mix(e0, e1, c.fx), Mix(e2, e3, c.fx), c.fy);
}

void Compose(PoseEntry& p, const PoseEntry& s)
{
    p.rotation = ComposeRotation(p.rotation, s.rotation);
    p.position = p.position + s.position;
}

} // namespace

AnimationChoice Sequence::SelectAnimations(const Sequence& seq, const PoseParameters v)
{
    AnimationChoice c;
    const u32 n = u32(seq.animations.size());
    if (n == 0)
        return c;
    if (seq.poseX >= pose_parameter::NONE || n < 2) {
        c.count = 1;
        return c;
    }
    const float u = Fraction(v[seq.poseX], seq.xMin, seq.xMax);
    if (seq.poseY >= pose_parameter::NONE) {
        const float p = u * (float(n - 1) - 1e-06f);
        const u32 i = std::min(u32(p), n - 2);
        c.count = 2;
        c.index[0] = i;
        c.index[1] = i + 1;
        c.fx = p - float(i);
        return c;
    }
    const float w = Fraction(v[seq.poseY], seq.yMin, seq.yMax);
    const u32 s = u32(std::sqrt(double(n)));
    const u32 r = n / s; // the grid was checked when parsed: s, r >= 2 and s * r == n
    const float px = u * (float(s - 1) - 1e-06f);
    const float py = w * (float(r - 1) - 1e-06f);
    const u32 ix = std::min(u32(px), s - 2);
    const u32 iy = std::min(u32(py), r - 2);
    c.count = 4;
    c.index[0] = iy * s + ix;
    c.index[1] = iy * s + ix + 1;
    c.index[2] = (iy + 1) * s + ix;
    c.index[3] = (iy + 1) * s + ix + 1;
    c.fx = px - float(ix);
    c.fy = py - float(iy);
    return c;
}

void Sequence::AddAnimationsToPose(const Sequence& seq, const PoseParameters v, float time, Pose& pose,
                                   u32 maskA[8], u32 maskB[8])
{
    const AnimationChoice c = SelectAnimations(seq, v);
    if (c.count == 0)
        return;
    u32 used[8] = {};
    for (u32 k = 0; k < c.count; ++k) {
        const SourceAnimation& a = *seq.animations[c.index[k]];
        for (u32 w = 0; w < 8; ++w) {
            used[w] |= a.GetBones().mask[w];
            maskB[w] |= a.GetSecondMask()[w];
        }
    }
    ChosenAnimations chosen(seq, c, time);
    for (u32 w = 0; w < 8; ++w) {
        maskA[w] |= used[w];
        for (u32 bits = used[w]; bits; bits &= bits - 1) {
            const u32 bone = w * 32 + u32(std::countr_zero(bits));
            Compose(pose.bones[bone], CombineNextBone(chosen, c, bone));
        }
    }
}

void Sequence::BlendIntoPose(const Sequence& seq, float time, const PoseParameters v, Pose& pose, u32 mask[8])
{
    pose.Reset();
    AddAnimationsToPose(seq, v, time, pose, mask, mask);
    for (const Sequence* layer : seq.layers)
        AddAnimationsToPose(*layer, v, time, pose, mask, mask);
}

void Sequence::AddToPose(const Sequence& seq, float time, float weight, const PoseParameters v, Pose& pose,
                         u32 mask[8])
{
    u32 local[8] = {};
    BlendIntoPose(seq, time, v, g_sequenceScratch, local);
    for (u32 w = 0; w < 8; ++w)
        mask[w] |= local[w];
    pose::BlendToward(pose, g_sequenceScratch, weight, local);
}

PoseEntry Sequence::SampleBoneTransform(const Sequence& seq, u32 bone, float time, const PoseParameters v)
{
    PoseEntry p;
    if (bone >= MODEL_MAX_BONES)
        return p;
    const AnimationChoice c = SelectAnimations(seq, v);
    if (c.count != 0)
        Compose(p, CombineBone(seq, c, bone, time));
    return p;
}

void pose::BlendToward(Pose& a, const Pose& b, float t, const u32 mask[8])
{
    for (u32 w = 0; w < 8; ++w)
        for (u32 bits = mask[w]; bits; bits &= bits - 1) {
            const u32 bone = w * 32 + u32(std::countr_zero(bits));
            a.bones[bone] = Mix(a.bones[bone], b.bones[bone], t);
        }
}

void pose::AddBlended(Pose& p, const Pose& s1, const Pose& s2, float t, const u32 mask[8])
{
    for (u32 w = 0; w < 8; ++w)
        for (u32 bits = mask[w]; bits; bits &= bits - 1) {
            const u32 bone = w * 32 + u32(std::countr_zero(bits));
            Compose(p.bones[bone], Mix(s1.bones[bone], s2.bones[bone], t));
        }
}

} // namespace zel
