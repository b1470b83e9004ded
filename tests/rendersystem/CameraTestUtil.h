// Comparisons shared by the camera tests.
#pragma once

#include <gtest/gtest.h>

#include "kernel/Math.h"

namespace zel::test {

// Compares each component separately, so a failure shows which one is off.
inline void ExpectVecNear(const Vec3& a, const Vec3& b, float eps = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// Walks the matrix as sixteen flat elements and reports the index of each mismatch.
inline void ExpectMatrixNear(const Matrix4& a, const Matrix4& b, float eps = 1e-4f)
{
    for (u32 i = 0; i < 16; ++i)
        EXPECT_NEAR(a[i], b[i], eps) << "element " << i;
}

} // namespace zel::test
