// Four pose entries at once, as structure of arrays: the pose evaluation samples, blends
// and composes the bones of a sequence four at a time, so one square root, one division
// and one set of products serve four bones.
//
// Every lane goes through the same IEEE operations in the same order as the one-bone code
// (SourceAnimation::SampleTrackAt, pose_blend::Slerp, ComposeRotation and the position
// lerps), so a lane's result is that code's, bit for bit. Rotations too far apart for the
// normalised linear blend go through Quaternion::Slerp one lane at a time, as they do there.
//
//     pose_lanes::KeyLanes keys;                 // lanes not set sample the rest entry
//     keys.Set(0, track, spot);
//     const pose_lanes::Entry4 s = keys.Sample();
#pragma once

#include <bit>
#include <cstddef>

#include "engine/ModelSkeleton.h"
#include "engine/Models/PoseRotationBlend.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZEL_POSE_LANES_SSE 1
#else
#include <cmath>
#endif

namespace zel::pose_lanes {

// ---------------------------------------------------------------------------------------
// Four floats. A mask is four floats whose bits are all set in the lanes where it holds.

#if ZEL_POSE_LANES_SSE

struct F4 {
    __m128 v;
};

inline F4 Splat(float x) { return {_mm_set1_ps(x)}; }
inline F4 Load(const float* p) { return {_mm_loadu_ps(p)}; }
inline void Store(float* p, F4 a) { _mm_storeu_ps(p, a.v); }
inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline F4 operator/(F4 a, F4 b) { return {_mm_div_ps(a.v, b.v)}; }
inline F4 Sqrt(F4 a) { return {_mm_sqrt_ps(a.v)}; }
inline F4 Abs(F4 a) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)}; }
inline F4 Greater(F4 a, F4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
inline F4 Equal(F4 a, F4 b) { return {_mm_cmpeq_ps(a.v, b.v)}; }
inline F4 And(F4 a, F4 b) { return {_mm_and_ps(a.v, b.v)}; }
// a in the lanes of the mask, b in the others.
inline F4 Select(F4 mask, F4 a, F4 b) { return {_mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v))}; }
// Bit i set for each lane i where the mask holds.
inline u32 Bits(F4 mask) { return u32(_mm_movemask_ps(mask.v)); }
// The mask of the lanes whose bit is set in bits (bit i for lane i).
inline F4 MaskOf(u32 bits)
{
    const __m128i lane = _mm_setr_epi32(1, 2, 4, 8);
    return {_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(bits)), lane), lane))};
}
// Rows to columns: lane j of row i becomes lane i of row j.
inline void Transpose(F4& a, F4& b, F4& c, F4& d) { _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v); }

#else

struct F4 {
    float v[4];
};

namespace detail {
template <typename Op>
inline F4 Each(F4 a, F4 b, Op op)
{
    return {{op(a.v[0], b.v[0]), op(a.v[1], b.v[1]), op(a.v[2], b.v[2]), op(a.v[3], b.v[3])}};
}
inline float MaskLane(bool holds) { return std::bit_cast<float>(holds ? 0xFFFFFFFFu : 0u); }
inline bool Holds(float lane) { return std::bit_cast<u32>(lane) != 0; }
} // namespace detail

inline F4 Splat(float x) { return {{x, x, x, x}}; }
inline F4 Load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void Store(float* p, F4 a)
{
    for (int i = 0; i < 4; ++i)
        p[i] = a.v[i];
}
inline F4 operator+(F4 a, F4 b) { return detail::Each(a, b, [](float x, float y) { return x + y; }); }
inline F4 operator-(F4 a, F4 b) { return detail::Each(a, b, [](float x, float y) { return x - y; }); }
inline F4 operator*(F4 a, F4 b) { return detail::Each(a, b, [](float x, float y) { return x * y; }); }
inline F4 operator/(F4 a, F4 b) { return detail::Each(a, b, [](float x, float y) { return x / y; }); }
inline F4 Sqrt(F4 a) { return {{std::sqrt(a.v[0]), std::sqrt(a.v[1]), std::sqrt(a.v[2]), std::sqrt(a.v[3])}}; }
inline F4 Abs(F4 a) { return {{std::fabs(a.v[0]), std::fabs(a.v[1]), std::fabs(a.v[2]), std::fabs(a.v[3])}}; }
inline F4 Greater(F4 a, F4 b) { return detail::Each(a, b, [](float x, float y) { return detail::MaskLane(x > y); }); }
inline F4 Equal(F4 a, F4 b) { return detail::Each(a, b, [](float x, float y) { return detail::MaskLane(x == y); }); }
inline F4 And(F4 a, F4 b)
{
    return detail::Each(a, b, [](float x, float y) { return detail::MaskLane(detail::Holds(x) && detail::Holds(y)); });
}
inline F4 Select(F4 mask, F4 a, F4 b)
{
    F4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = detail::Holds(mask.v[i]) ? a.v[i] : b.v[i];
    return r;
}
inline u32 Bits(F4 mask)
{
    u32 bits = 0;
    for (u32 i = 0; i < 4; ++i)
        bits |= detail::Holds(mask.v[i]) ? 1u << i : 0u;
    return bits;
}
inline F4 MaskOf(u32 bits)
{
    return {{detail::MaskLane(bits & 1u), detail::MaskLane(bits & 2u), detail::MaskLane(bits & 4u),
             detail::MaskLane(bits & 8u)}};
}
inline void Transpose(F4& a, F4& b, F4& c, F4& d)
{
    F4* rows[4] = {&a, &b, &c, &d};
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
            const float t = rows[i]->v[j];
            rows[i]->v[j] = rows[j]->v[i];
            rows[j]->v[i] = t;
        }
}

#endif

// ---------------------------------------------------------------------------------------
// Positions, rotations and pose entries of four bones.

struct Vec3x4 {
    F4 x, y, z;
};

struct Quat4 {
    F4 x, y, z, w;
};

struct Entry4 {
    Vec3x4 position;
    Quat4 rotation;
};

// Position (0, 0, 0) then rotation (0, 0, 0, 1): what a lane without a key reads.
alignas(16) inline constexpr float REST_KEY[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};

inline Entry4 Rest()
{
    const F4 zero = Splat(0.0f);
    return {{zero, zero, zero}, {zero, zero, zero, Splat(1.0f)}};
}

inline Vec3x4 Select(F4 mask, const Vec3x4& a, const Vec3x4& b)
{
    return {Select(mask, a.x, b.x), Select(mask, a.y, b.y), Select(mask, a.z, b.z)};
}

inline Quat4 Select(F4 mask, const Quat4& a, const Quat4& b)
{
    return {Select(mask, a.x, b.x), Select(mask, a.y, b.y), Select(mask, a.z, b.z), Select(mask, a.w, b.w)};
}

inline Entry4 Select(F4 mask, const Entry4& a, const Entry4& b)
{
    return {Select(mask, a.position, b.position), Select(mask, a.rotation, b.rotation)};
}

// a + (b - a) t, as Vec3's operators compute it.
inline Vec3x4 Lerp(const Vec3x4& a, const Vec3x4& b, F4 t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

inline Vec3x4 operator+(const Vec3x4& a, const Vec3x4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// Quaternion::Dot's sum, in its order.
inline F4 Dot(const Quat4& a, const Quat4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// ComposeRotation(p, r) in every lane.
inline Quat4 Compose(const Quat4& p, const Quat4& r)
{
    return {p.w * r.x + p.x * r.w + p.y * r.z - p.z * r.y, p.w * r.y - p.x * r.z + p.y * r.w + p.z * r.x,
            p.w * r.z + p.x * r.y - p.y * r.x + p.z * r.w, p.w * r.w - p.x * r.x - p.y * r.y - p.z * r.z};
}

// The lanes of `lanes` through Quaternion::Slerp, written into r.
[[gnu::noinline]] inline void SlerpWideLanes(const Quat4& a, const Quat4& b, F4 t, u32 lanes, Quat4& r)
{
    alignas(16) float qa[4][4], qb[4][4], qr[4][4], tt[4];
    const F4* ra[4] = {&a.x, &a.y, &a.z, &a.w};
    const F4* rb[4] = {&b.x, &b.y, &b.z, &b.w};
    F4* rr[4] = {&r.x, &r.y, &r.z, &r.w};
    for (int c = 0; c < 4; ++c) {
        Store(qa[c], *ra[c]);
        Store(qb[c], *rb[c]);
        Store(qr[c], *rr[c]);
    }
    Store(tt, t);
    for (; lanes; lanes &= lanes - 1) {
        const int i = std::countr_zero(lanes);
        const Quaternion q = Quaternion::Slerp(Quaternion(qa[0][i], qa[1][i], qa[2][i], qa[3][i]),
                                               Quaternion(qb[0][i], qb[1][i], qb[2][i], qb[3][i]), tt[i]);
        for (int c = 0; c < 4; ++c)
            qr[c][i] = q[u32(c)];
    }
    for (int c = 0; c < 4; ++c)
        *rr[c] = Load(qr[c]);
}

// pose_blend::Slerp in every lane; the lanes of `keep` take a as it is.
[[gnu::always_inline]] inline Quat4 Slerp(const Quat4& a, const Quat4& b, F4 t, u32 keep)
{
    const F4 one = Splat(1.0f);
    const F4 threshold = Splat(pose_blend::LINEAR_THRESHOLD);
    const F4 d = Dot(a, b);
    const F4 wide = And(Greater(Abs(d + one), threshold), Greater(Abs(d - one), threshold));
    const F4 wa = Select(Greater(d, Splat(0.0f)), one - t, t - one);
    const Quat4 r{a.x * wa + b.x * t, a.y * wa + b.y * t, a.z * wa + b.z * t, a.w * wa + b.w * t};
    const F4 length = Sqrt(Dot(r, r));
    const F4 inv = one / length;
    const Quat4 n{r.x * inv, r.y * inv, r.z * inv, r.w * inv};
    Quat4 out = Select(Equal(length, Splat(0.0f)), Rest().rotation, n);
    out = Select(MaskOf(keep), a, out);
    if (const u32 slow = Bits(wide) & ~keep & 15u)
        SlerpWideLanes(a, b, t, slow, out);
    return out;
}

// pose_blend::SlerpClamped with one t for every lane.
inline Quat4 SlerpClamped(const Quat4& a, const Quat4& b, float t)
{
    if (t == 0.0f)
        return a;
    if (t == 1.0f)
        return b;
    return Slerp(a, b, Splat(t), 0);
}

// The pose evaluation's mix of two entries: rotation SlerpClamped, position a + (b - a) t.
inline Entry4 Mix(const Entry4& a, const Entry4& b, float t)
{
    return {Lerp(a.position, b.position, Splat(t)), SlerpClamped(a.rotation, b.rotation, t)};
}

// p × s, position p + s, in every lane.
inline Entry4 Compose(const Entry4& p, const Entry4& s)
{
    return {p.position + s.position, Compose(p.rotation, s.rotation)};
}

// ---------------------------------------------------------------------------------------
// Pose entries in place: four of them read, the first few written back.

static_assert(sizeof(Vec3) == 12 && sizeof(PoseEntry) == 28 && offsetof(PoseEntry, rotation) == 12,
              "an entry is seven floats: position then rotation");

inline Entry4 LoadEntries(const PoseEntry* const e[4])
{
    // The position read as four floats takes the rotation's x along, dropped.
    F4 p0 = Load(&e[0]->position.x), p1 = Load(&e[1]->position.x), p2 = Load(&e[2]->position.x),
       p3 = Load(&e[3]->position.x);
    Transpose(p0, p1, p2, p3);
    F4 q0 = Load(&e[0]->rotation.x), q1 = Load(&e[1]->rotation.x), q2 = Load(&e[2]->rotation.x),
       q3 = Load(&e[3]->rotation.x);
    Transpose(q0, q1, q2, q3);
    return {{p0, p1, p2}, {q0, q1, q2, q3}};
}

// The first `lanes` lanes into their entries.
inline void StoreEntries(const Entry4& v, PoseEntry* const e[4], u32 lanes)
{
    // Each entry written as two overlapping runs of four floats, (position, rotation x) and
    // the rotation, both holding the entry's own values.
    F4 p0 = v.position.x, p1 = v.position.y, p2 = v.position.z, p3 = v.rotation.x;
    Transpose(p0, p1, p2, p3);
    F4 q0 = v.rotation.x, q1 = v.rotation.y, q2 = v.rotation.z, q3 = v.rotation.w;
    Transpose(q0, q1, q2, q3);
    const F4 positions[4] = {p0, p1, p2, p3};
    const F4 rotations[4] = {q0, q1, q2, q3};
    for (u32 i = 0; i < lanes; ++i) {
        Store(&e[i]->position.x, positions[i]);
        Store(&e[i]->rotation.x, rotations[i]);
    }
}

// ---------------------------------------------------------------------------------------
// Track samples of four bones.

// Where each lane reads its two keys, and the fraction between them: SampleTrackAt's
// choices, made per lane. Lanes not set read the rest entry.
struct KeyLanes {
    const float* positionA[4] = {REST_KEY, REST_KEY, REST_KEY, REST_KEY};
    const float* positionB[4] = {REST_KEY, REST_KEY, REST_KEY, REST_KEY};
    const float* rotationA[4] = {REST_KEY + 4, REST_KEY + 4, REST_KEY + 4, REST_KEY + 4};
    const float* rotationB[4] = {REST_KEY + 4, REST_KEY + 4, REST_KEY + 4, REST_KEY + 4};
    alignas(16) float f[4] = {};
    u32 keepPosition = 15; // lanes whose position is key a's as it is
    u32 keepRotation = 15;

    // Lane `lane` samples the track at the spot. A key's position is read as four floats:
    // SourceAnimation keeps a float after its last key for that.
    void Set(u32 lane, const AnimationTrack& track, const AnimationKeySpot& spot)
    {
        const size_t stride = ANIMATION_KEY_SIZES[track.kind] / 4;
        const float* a = track.keys + size_t(spot.a) * stride;
        const float* b = spot.exact ? a : a + stride;
        const u32 moving = spot.exact ? 0u : 1u << lane;
        f[lane] = spot.f;
        if (track.kind != 2) {
            positionA[lane] = a + 1;
            positionB[lane] = b + 1;
            keepPosition &= ~moving;
        }
        if (track.kind != 1) {
            const size_t r = track.kind == 0 ? 4 : 1;
            rotationA[lane] = a + r;
            rotationB[lane] = b + r;
            keepRotation &= ~moving;
        }
    }

    [[gnu::always_inline]] Entry4 Sample() const
    {
        F4 pa[4], pb[4], qa[4], qb[4];
        for (int i = 0; i < 4; ++i) {
            pa[i] = Load(positionA[i]);
            pb[i] = Load(positionB[i]);
            qa[i] = Load(rotationA[i]);
            qb[i] = Load(rotationB[i]);
        }
        Transpose(pa[0], pa[1], pa[2], pa[3]);
        Transpose(qa[0], qa[1], qa[2], qa[3]);
        const Vec3x4 positionKeyA{pa[0], pa[1], pa[2]};
        const Quat4 rotationKeyA{qa[0], qa[1], qa[2], qa[3]};
        if ((keepPosition & keepRotation) == 15u)
            return {positionKeyA, rotationKeyA};
        Transpose(pb[0], pb[1], pb[2], pb[3]);
        Transpose(qb[0], qb[1], qb[2], qb[3]);
        const F4 t = Load(f);
        const Vec3x4 position = Lerp(positionKeyA, {pb[0], pb[1], pb[2]}, t);
        return {Select(MaskOf(keepPosition), positionKeyA, position),
                Slerp(rotationKeyA, {qb[0], qb[1], qb[2], qb[3]}, t, keepRotation)};
    }
};

} // namespace zel::pose_lanes
