// Scalar helpers and constants shared by the math types. Angles are in radians.
#pragma once

#include <cmath>

#include "kernel/Types.h"

namespace zel {

constexpr float PI = 3.14159265358979323846f;
constexpr float TWO_PI = 2.0f * PI;
constexpr float HALF_PI = 0.5f * PI;
// Added inside the square root by every vector normalisation, so a zero vector stays
// zero instead of dividing by zero.
constexpr float VEC3_NORMALIZE_EPSILON = 1.1920929e-7f;

inline float Sqrt(float x) { return std::sqrt(x); }
inline float Abs(float x) { return std::fabs(x); }
inline float Floor(float x) { return std::floor(x); }
// Truncates toward zero.
inline i64 FloatToInt64(float x) { return static_cast<i64>(x); }

inline float DegToRad(float degrees) { return degrees * (PI / 180.0f); }
inline float RadToDeg(float radians) { return radians * (180.0f / PI); }

template <typename T>
inline T Clamp(T v, T lo, T hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace zel
