/*
 * Pins down the camera's pose, its projection and frustum, the movement and rotation calls, and
 * the state it shares with the render system. Most tests set a pose on a local camera, move it,
 * and read position, target and up vector back. The view looks along view-space +z, so
 * camera-space offsets mean x to the side, y up and z forward. The last tests go through Apply,
 * which writes to matrix stacks and a current-camera pointer shared by the whole process. They
 * therefore reset the stacks around their checks.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "rendersystem/Camera.h"
#include "rendersystem/CameraTestUtil.h"
#include "rendersystem/OrthoCamera.h"
#include "rendersystem/RenderState.h"

namespace zel {
namespace {

using rend::Camera;
using rend::OrthoCamera;
using test::ExpectMatrixNear;
using test::ExpectVecNear;

constexpr float kEps = 1e-4f;



TEST(Camera, NewCameraLooksAlongXWithYUp)
{
    Camera camera(16.0f / 9.0f, 1.0f);
    EXPECT_EQ(camera.GetPosition(), Vec3(0, 0, 0));
    EXPECT_EQ(camera.GetTarget(), Vec3(1, 0, 0));
    EXPECT_EQ(camera.GetUpVector(), Vec3(0, 1, 0));
    EXPECT_EQ(camera.GetNear(), 1.0f);
    EXPECT_EQ(camera.GetFar(), 2000.0f);
    EXPECT_TRUE(camera.IsViewDirty());
    EXPECT_FALSE(camera.IsOrthographic());
    // The view matrix takes the viewing direction +x to view-space +z.
    ExpectVecNear(camera.GetViewMatrix().TransformVector({1, 0, 0}), {0, 0, 1});
    ExpectVecNear(camera.GetViewMatrix().TransformVector({0, 1, 0}), {0, 1, 0});
    // A point straight ahead is inside the frustum, one behind is not.
    EXPECT_TRUE(camera.GetFrustum().TestSphere({100, 0, 0}, 1.0f));
    EXPECT_FALSE(camera.GetFrustum().TestSphere({-100, 0, 0}, 1.0f));
}

TEST(Camera, PerspectiveProjectionEntries)
{
    // The x entry is c divided by the aspect ratio, 2 / 2 = 1, while the y entry is c itself.
    Camera camera(2.0f, 2.0f * std::atan(0.5f)); // c = 1 / tan(fov / 2) = 2
    camera.SetNearFar(2.0f, 10.0f);
    // The 1 in the third row copies view-space z into w for the perspective divide. Depth uses far
    // / (far - near) = 10 / 8 and -near * far / (far - near) = -20 / 8.
    const Matrix4 expected(1, 0, 0, 0, //
                           0, 2, 0, 0, //
                           0, 0, 10.0f / 8.0f, 1, //
                           0, 0, -20.0f / 8.0f, 0);
    ExpectMatrixNear(camera.GetProjectionMatrix(), expected);
    // Points on the near and far planes land on depth 0 and 1.
    const Matrix4 p = camera.GetProjectionMatrix();
    // With near 2 this is (2 * 1.25 - 2.5) / 2 = 0, and with far 10 it is (10 * 1.25 - 2.5) / 10 =
    // 1.
    EXPECT_NEAR((2.0f * p.At(2, 2) + p.At(3, 2)) / 2.0f, 0.0f, kEps);
    EXPECT_NEAR((10.0f * p.At(2, 2) + p.At(3, 2)) / 10.0f, 1.0f, kEps);
}

TEST(Camera, OrthographicProjectionEntriesAndFrustum)
{
    OrthoCamera camera;
    EXPECT_TRUE(camera.IsOrthographic());
    EXPECT_FLOAT_EQ(camera.GetAspect(), 1.3333334f);
    EXPECT_FLOAT_EQ(camera.GetFov(), 0.7853982f);
    camera.SetNearFar(1.0f, 11.0f);
    // The default view is 800 by 600 units. Depth is scaled by 1 / (11 - 1) and shifted by -near /
    // (far - near), and w stays 1, so nothing shrinks with distance.
    const Matrix4 expected(2.0f / 800, 0, 0, 0, //
                           0, 2.0f / 600, 0, 0, //
                           0, 0, 0.1f, 0, //
                           0, 0, -0.1f, 1);
    // The default tolerance of 1e-4 would be 4% of the 0.0025 entry, so this comparison uses a
    // tighter one.
    ExpectMatrixNear(camera.GetProjectionMatrix(), expected, 1e-6f);
    camera.UpdateFrustum();
    // Parallel sides: a point 300 units to the side is inside, 500 is not.
    EXPECT_TRUE(camera.GetFrustum().TestSphere({5, 0, 300}, 1.0f));
    EXPECT_FALSE(camera.GetFrustum().TestSphere({5, 0, 500}, 1.0f));
}

TEST(Camera, FieldOfViewAndUpVectorConversions)
{
    Camera camera(4.0f / 3.0f, 1.0f);
    // The camera stores the vertical angle: 2 * atan(tan(45 degrees) / (4 / 3)) = 2 * atan(0.75).
    camera.SetHorizontalFov(PI / 2.0f);
    EXPECT_NEAR(camera.GetFov(), 2.0f * std::atan(0.75f), 1e-6f);

    // Cleared first, so that the check below proves that SetUpVector marks the view dirty.
    camera.ClearViewDirty();
    camera.SetUpVector({0, 2, 0});
    // The small term under the root is part of the normalization. It is also why a zero vector can
    // be divided by its length.
    EXPECT_FLOAT_EQ(camera.GetUpVector().y, 2.0f / std::sqrt(4.0f + 1.1920929e-07f));
    EXPECT_TRUE(camera.IsViewDirty());
    // A zero up vector gives a zero vector, not a division by zero.
    camera.SetUpVector({0, 0, 0});
    EXPECT_EQ(camera.GetUpVector(), Vec3(0, 0, 0));
}

TEST(Camera, PanMovesBothAndDollyNeverPassesTheTarget)
{
    Camera camera(1.0f, 1.0f);
    camera.SetTarget({10, 0, 0});
    camera.Pan({0, 1, 0}); // up
    ExpectVecNear(camera.GetPosition(), {0, 1, 0});
    ExpectVecNear(camera.GetTarget(), {10, 1, 0});

    camera.Dolly({0, 0, 4}); // forward, 6 left to the target
    ExpectVecNear(camera.GetPosition(), {4, 1, 0});
    ExpectVecNear(camera.GetTarget(), {10, 1, 0});

    // With 6 units left, 7 and 20 would pass the target and 6 would land on it. A step of 5 is
    // refused too, although it would leave 1 unit. A refused step leaves the camera where it was
    // instead of shortening the move.
    for (float step : {7.0f, 20.0f, 6.0f, 5.0f}) {
        camera.Dolly({0, 0, step});
        ExpectVecNear(camera.GetPosition(), {4, 1, 0});
        EXPECT_LT(camera.GetPosition().x, camera.GetTarget().x) << "step " << step;
    }
    camera.Dolly({0, 0, -4}); // backwards is always allowed
    ExpectVecNear(camera.GetPosition(), {0, 1, 0});
}

TEST(Camera, TurnAndOrbitRotateInCameraSpaceAndKeepTheDistance)
{
    Camera camera(1.0f, 1.0f);
    camera.SetPosition({1, 2, 3});
    camera.SetTarget({1, 2, 13});
    camera.SetUpVector({0, 1, 0.3f}); // tilted: not at a right angle to the view

    // A zero angle changes nothing but the up vector, which becomes perpendicular.
    camera.Turn({0, 1, 0}, 0.0f);
    ExpectVecNear(camera.GetTarget(), {1, 2, 13});
    camera.Orbit({0, 1, 0}, 0.0f);
    ExpectVecNear(camera.GetPosition(), {1, 2, 3});
    ExpectVecNear(camera.GetUpVector(), {0, 1, 0});

    // Tilted again because the zero-angle calls straightened it. Turning about the tilted vector
    // would lift the target out of the level plane.
    camera.SetUpVector({0, 1, 0.3f});
    camera.Turn({0, 1, 0}, PI / 2.0f); // about the camera's up axis
    ExpectVecNear(camera.GetPosition(), {1, 2, 3});
    EXPECT_NEAR(camera.GetPosition().Distance(camera.GetTarget()), 10.0f, 1e-3f);
    EXPECT_NEAR(camera.GetTarget().y, 2.0f, 1e-3f); // stayed level
    // Only the size of the sideways move is checked, so the test does not fix the direction of a
    // positive turn.
    EXPECT_NEAR(std::fabs(camera.GetTarget().x - 1.0f), 10.0f, 1e-3f);

    camera.SetUpVector({0.2f, 1, 0.3f});
    const Vec3 target = camera.GetTarget();
    // Ten small rotations in a row show that rounding errors do not pile up in the distance.
    for (int i = 0; i < 5; ++i) {
        camera.Orbit({1, 0, 0}, 0.7f);
        camera.Orbit({0, 1, 0}, -0.3f);
    }
    EXPECT_NEAR(camera.GetPosition().Distance(camera.GetTarget()), 10.0f, 1e-3f);
    EXPECT_EQ(camera.GetTarget(), target);
}

TEST(Camera, RotationsAboutTheTargetKeepTheDistance)
{
    Camera camera(1.0f, 1.0f);
    camera.SetPosition({0, 0, -5});
    camera.SetTarget({1, 1, 1});
    // The offset between the two points is (1, 1, 6), about 6.16 long. Neither point is the
    // origin, so a rotation about the origin would be noticed.
    const float distance = camera.GetPosition().Distance(camera.GetTarget());

    camera.RotateAroundTargetAxis({0, 1, 0}, 1.1f);
    EXPECT_NEAR(camera.GetPosition().Distance(camera.GetTarget()), distance, 1e-3f);
    EXPECT_EQ(camera.GetTarget(), Vec3(1, 1, 1));

    camera.RotateAroundTargetQuat(Quaternion::FromAxisAngle(Vec3(1, 0, 0), PI));
    EXPECT_NEAR(camera.GetPosition().Distance(camera.GetTarget()), distance, 1e-3f);
    EXPECT_NEAR(camera.GetUpVector().y, -1.0f, 1e-3f); // half a turn about x flips up
}

// Has static storage because the hook is a lambda without captures and could not reach a local
// counter.
int g_hookCalls = 0;

TEST(Camera, ApplyReplacesTheStackTopsAndRecomputesFrameConstants)
{
    rend::ResetMatrixStacks();
    // The pushed identities give Apply something to overwrite. The stack tops recorded next must
    // not move, which shows that it replaces and does not push.
    rend::PushViewMatrix(Matrix4::Identity());
    rend::PushProjectionMatrix(Matrix4::Identity());
    const u32 viewTop = rend::GetViewStackTop();
    const u32 projectionTop = rend::GetProjectionStackTop();

    g_hookCalls = 0;
    rend::SetFrameConstantsHook([] { ++g_hookCalls; });
    Camera camera(4.0f / 3.0f, 0.8f);
    camera.SetPosition({0, 3, -10});
    camera.SetTarget({0, 0, 0});
    camera.Apply();
    rend::SetFrameConstantsHook(nullptr);

    EXPECT_EQ(rend::GetViewStackTop(), viewTop);
    EXPECT_EQ(rend::GetProjectionStackTop(), projectionTop);
    ExpectMatrixNear(rend::GetViewMatrix(), camera.GetViewMatrix());
    ExpectMatrixNear(rend::GetProjectionMatrix(), camera.GetProjectionMatrix());
    // The derived product follows the new tops.
    ExpectMatrixNear(rend::GetViewProjMatrix(), camera.GetViewMatrix() * camera.GetProjectionMatrix());
    // Both matrices change, yet the hook runs once per Apply.
    EXPECT_EQ(g_hookCalls, 1);
    // The frustum was rebuilt for the moved camera: the origin is ahead of it now.
    EXPECT_TRUE(camera.GetFrustum().TestSphere({0, 0, 0}, 0.5f));
    EXPECT_FALSE(camera.GetFrustum().TestSphere({0, 3, -20}, 0.5f));
    rend::ResetMatrixStacks();
}

TEST(Camera, TheCurrentCameraIsTheLastAppliedUntilItIsDestroyed)
{
    rend::ResetMatrixStacks();
    EXPECT_EQ(Camera::GetCurrent(), nullptr);
    Camera first(1.0f, 0.8f);
    EXPECT_EQ(Camera::GetCurrent(), nullptr) << "made, not applied";
    {
        // Declared in an inner scope so that it is destroyed while it is the current camera and
        // first is still alive.
        OrthoCamera second;
        first.Apply();
        EXPECT_EQ(Camera::GetCurrent(), &first);
        second.Apply();
        EXPECT_EQ(Camera::GetCurrent(), &second);
    }
    EXPECT_EQ(Camera::GetCurrent(), nullptr) << "the applied camera was destroyed";
    {
        Camera other(1.0f, 0.8f);
        first.Apply();
    }
    EXPECT_EQ(Camera::GetCurrent(), &first) << "destroying another camera keeps the current one";
    rend::ResetMatrixStacks();
}

TEST(Camera, CopyStateKeepsTheKindOfCamera)
{
    Camera source(2.0f, 0.5f);
    source.SetPosition({1, 2, 3});
    source.SetTarget({4, 5, 6});
    source.SetNearFar(0.5f, 100.0f);
    OrthoCamera destination;
    // The destination comes first. The orthographic flag is copied with the pose and lens values,
    // so IsOrthographic turns false although the object is still an OrthoCamera.
    Camera::CopyState(destination, source);
    EXPECT_EQ(destination.GetPosition(), Vec3(1, 2, 3));
    EXPECT_EQ(destination.GetTarget(), Vec3(4, 5, 6));
    EXPECT_EQ(destination.GetAspect(), 2.0f);
    EXPECT_EQ(destination.GetFar(), 100.0f);
    EXPECT_FALSE(destination.IsOrthographic());
    // Still an orthographic camera underneath: its own projection is used.
    EXPECT_FLOAT_EQ(destination.GetProjectionMatrix().At(3, 3), 1.0f);
    EXPECT_FLOAT_EQ(source.GetInverseViewMatrix().GetTranslation().x, 1.0f);
}

} // namespace
} // namespace zel
