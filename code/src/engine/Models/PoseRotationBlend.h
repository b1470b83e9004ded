// Quaternion::Slerp and SlerpClamped as the pose evaluation calls them, inline: a pose
// makes several of these per bone, most between rotations a few degrees apart, where the
// blend is a normalised linear one and the out-of-line call costs as much as the blend.
// The arithmetic is Quaternion::Slerp's, step for step, so both give the same result.
#pragma once

#include <cmath>

#include "kernel/MathQuaternion.h"

namespace zel::pose_blend {

// Quaternion::Slerp's threshold: within it of 1 or -1 the blend is linear and normalised.
constexpr float LINEAR_THRESHOLD = 0.06f;

inline Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t)
{
    float d = a.Dot(b);
    if (std::fabs(d + 1.0f) > LINEAR_THRESHOLD && std::fabs(d - 1.0f) > LINEAR_THRESHOLD)
        return Quaternion::Slerp(a, b, t); // the angle is wide: sines, out of line
    const float wa = d > 0.0f ? 1.0f - t : t - 1.0f;
    Quaternion r{a.x * wa + b.x * t, a.y * wa + b.y * t, a.z * wa + b.z * t, a.w * wa + b.w * t};
    const float length = std::sqrt(r.Dot(r));
    if (length == 0.0f)
        return Quaternion::Identity();
    const float inv = 1.0f / length;
    return {r.x * inv, r.y * inv, r.z * inv, r.w * inv};
}

// a for t = 0 and b for t = 1 exactly, else Slerp.
inline Quaternion SlerpClamped(const Quaternion& a, const Quaternion& b, float t)
{
    if (t == 0.0f)
        return a;
    if (t == 1.0f)
        return b;
    return Slerp(a, b, t);
}

} // namespace zel::pose_blend
