// Blending a sequence's animations into a pose by the pose parameter values.
//
// Each bone's sample is combined where it is read: a bone that one of the blended
// animations lacks takes the rest transform there, which is what sampling into scratch
// poses reset to rest gives, without touching the bones no animation moves. The bones go
// four at a time through the same arithmetic as one bone's (PoseLanes.h), so
// SampleBoneTransform and a blended pose agree bit for bit.
#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/Models/PoseLanes.h"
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

// Calls fn(bones, count) for the mask's bones in rising order, four at a time: count is 4
// but for the last call, whose lanes past it repeat its last bone (read, never written).
template <typename Fn>
void ForEachBlock(const u32 mask[8], Fn&& fn)
{
    u32 bones[4];
    u32 count = 0;
    for (u32 w = 0; w < 8; ++w)
        for (u32 bits = mask[w]; bits; bits &= bits - 1) {
            bones[count++] = w * 32 + u32(std::countr_zero(bits));
            if (count == 4) {
                fn(bones, 4u);
                count = 0;
            }
        }
    if (count == 0)
        return;
    for (u32 i = count; i < 4; ++i)
        bones[i] = bones[count - 1];
    fn(bones, count);
}

// The pose's entries of four bones, and the first `lanes` of them written back.
pose_lanes::Entry4 LoadBones(const Pose& pose, const u32 bones[4])
{
    const PoseEntry* entries[4] = {&pose.bones[bones[0]], &pose.bones[bones[1]], &pose.bones[bones[2]],
                                   &pose.bones[bones[3]]};
    return pose_lanes::LoadEntries(entries);
}

void StoreBones(Pose& pose, const u32 bones[4], u32 lanes, const pose_lanes::Entry4& e)
{
    PoseEntry* entries[4] = {&pose.bones[bones[0]], &pose.bones[bones[1]], &pose.bones[bones[2]],
                             &pose.bones[bones[3]]};
    pose_lanes::StoreEntries(e, entries, lanes);
}

// True when the set holds all four bones.
bool HasAll(const BoneSet& set, const u32 bones[4])
{
    return set.Has(bones[0]) & set.Has(bones[1]) & set.Has(bones[2]) & set.Has(bones[3]);
}

// The chosen animations read in rising bone order, four bones at a time: each one's spot
// among its keys, found once when its tracks share their key times, and the rank of its
// next track (the bones it animates are met in order, so the rank is a count, not a search).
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
    // Animation k's samples of the first `lanes` bones (the rest at rest); called for every
    // bone any of them animates, rising. Out of line: one copy serves the four corners of a
    // blend, where four inlined copies made the blend slower.
    [[gnu::noinline]] pose_lanes::Entry4 Sample(u32 k, const u32 bones[4], u32 lanes)
    {
        const SourceAnimation& a = *anims[k];
        pose_lanes::KeyLanes keys;
        if (shared[k] && lanes == 4 && HasAll(a.GetBones(), bones)) {
            // The common block: four tracks in a row, one spot for all.
            const AnimationTrack* tracks = a.GetTracks().data() + ranks[k];
            ranks[k] += 4;
            for (u32 i = 0; i < 4; ++i)
                keys.Set(i, tracks[i], spots[k]);
            return keys.Sample();
        }
        for (u32 i = 0; i < lanes; ++i) {
            if (!a.GetBones().Has(bones[i]))
                continue;
            const AnimationTrack& track = a.GetTracks()[ranks[k]++];
            keys.Set(i, track, shared[k] ? spots[k] : SourceAnimation::FindKeys(a, track, time));
        }
        return keys.Sample();
    }
    // CombineBone over four bones.
    pose_lanes::Entry4 Combine(const AnimationChoice& c, const u32 bones[4], u32 lanes)
    {
        if (c.count == 1)
            return Sample(0, bones, lanes);
        const pose_lanes::Entry4 e0 = Sample(0, bones, lanes);
        const pose_lanes::Entry4 e1 = Sample(1, bones, lanes);
        if (c.count == 2)
            return pose_lanes::Mix(e0, e1, c.fx);
        const pose_lanes::Entry4 e2 = Sample(2, bones, lanes);
        const pose_lanes::Entry4 e3 = Sample(3, bones, lanes);
        return pose_lanes::Mix(pose_lanes::Mix(e0, e1, c.fx), pose_lanes::Mix(e2, e3, c.fx), c.fy);
    }
};

// The bones the chosen animations animate, and their second masks added to maskB.
void ChosenMasks(const Sequence& seq, const AnimationChoice& c, u32 used[8], u32 maskB[8])
{
    for (u32 k = 0; k < c.count; ++k) {
        const SourceAnimation& a = *seq.animations[c.index[k]];
        for (u32 w = 0; w < 8; ++w) {
            used[w] |= a.GetBones().mask[w];
            maskB[w] |= a.GetSecondMask()[w];
        }
    }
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
    ChosenMasks(seq, c, used, maskB);
    for (u32 w = 0; w < 8; ++w)
        maskA[w] |= used[w];
    ChosenAnimations chosen(seq, c, time);
    ForEachBlock(used, [&](const u32 bones[4], u32 lanes) {
        StoreBones(pose, bones, lanes, pose_lanes::Compose(LoadBones(pose, bones), chosen.Combine(c, bones, lanes)));
    });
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
    if (!seq.layers.empty()) {
        BlendIntoPose(seq, time, v, g_sequenceScratch, local);
        for (u32 w = 0; w < 8; ++w)
            mask[w] |= local[w];
        pose::BlendToward(pose, g_sequenceScratch, weight, local);
        return;
    }
    // Without layers the sequence's pose is blended in block by block, as it is made: what
    // BlendIntoPose would leave in the scratch pose (the samples composed onto the rest
    // entry, the rest entry for bones only a second mask names), without the scratch.
    const AnimationChoice c = SelectAnimations(seq, v);
    if (c.count == 0)
        return;
    u32 used[8] = {};
    ChosenMasks(seq, c, used, local);
    for (u32 w = 0; w < 8; ++w) {
        local[w] |= used[w];
        mask[w] |= local[w];
    }
    ChosenAnimations chosen(seq, c, time);
    const pose_lanes::Entry4 rest = pose_lanes::Rest();
    ForEachBlock(local, [&](const u32 bones[4], u32 lanes) {
        u32 animated = 0;
        for (u32 i = 0; i < 4; ++i)
            animated |= (used[bones[i] >> 5] >> (bones[i] & 31) & 1u) << i;
        pose_lanes::Entry4 target = rest;
        if (animated) {
            // Bones outside `used` are met by no animation, so the ranks stay in step.
            target = pose_lanes::Compose(rest, chosen.Combine(c, bones, lanes));
            target = pose_lanes::Select(pose_lanes::MaskOf(animated), target, rest);
        }
        StoreBones(pose, bones, lanes, pose_lanes::Mix(LoadBones(pose, bones), target, weight));
    });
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
    ForEachBlock(mask, [&](const u32 bones[4], u32 lanes) {
        StoreBones(a, bones, lanes, pose_lanes::Mix(LoadBones(a, bones), LoadBones(b, bones), t));
    });
}

void pose::AddBlended(Pose& p, const Pose& s1, const Pose& s2, float t, const u32 mask[8])
{
    ForEachBlock(mask, [&](const u32 bones[4], u32 lanes) {
        const pose_lanes::Entry4 s = pose_lanes::Mix(LoadBones(s1, bones), LoadBones(s2, bones), t);
        StoreBones(p, bones, lanes, pose_lanes::Compose(LoadBones(p, bones), s));
    });
}

} // namespace zel
