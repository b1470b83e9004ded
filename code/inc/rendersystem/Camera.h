// Camera: the viewer of a frame. Position, target and up vector with a perspective
// projection give the view matrix, the projection matrix and the view frustum. Applying
// a camera makes it the renderer's current view:
//
//     zel::rend::Camera camera(16.0f / 9.0f, 0.9f);
//     camera.SetPosition({0, 5, -20});
//     camera.SetTarget({0, 0, 0});
//     camera.Apply();          // tops of the view and projection stacks, frame constants
//
// The free camera of the application moves a camera with Pan, Dolly, Turn and Orbit.
// Matrices are row-major, row vectors, left-handed.
#pragma once

#include "kernel/Frustum.h"
#include "kernel/Math.h"

namespace zel::rend {

// The 4:3 picture and quarter-turn field of view of the scene's and the animated cameras.
constexpr float CAMERA_ASPECT_4_3 = 1.3333334f;
constexpr float CAMERA_FOV_QUARTER_PI = 0.7853982f;
constexpr float CAMERA_DEFAULT_NEAR = 1.0f;
constexpr float CAMERA_DEFAULT_FAR = 2000.0f;

// Called by Camera::Apply after the matrices are in place, so that the per-frame shader
// constants follow the new view. The mesh renderer installs its frame-constants setup
// here; until then nothing is called.
using FrameConstantsHook = void (*)();
void SetFrameConstantsHook(FrameConstantsHook hook);

class Camera {
public:
    Camera(float aspect, float verticalFov);
    virtual ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Projection and view matrix onto the tops of the device stacks (no push), rebuilds
    // the frustum, then recomputes the frame constants.
    virtual void Apply();
    // Advances the camera; nothing for a fixed camera.
    virtual void Update() {}
    // Recomputes the look-at matrix into the cache and returns it.
    virtual Matrix4 GetViewMatrix();
    // Camera to world.
    virtual Matrix4 GetInverseViewMatrix();
    virtual Matrix4 GetProjectionMatrix() const;
    virtual void UpdateFrustum();

    // The camera applied last; null before any Apply and after its destruction.
    static Camera* GetCurrent();

    // Every field but the kind of camera (aspect to orthographic flag).
    static void CopyState(Camera& destination, const Camera& source);

    // Stored as v / sqrt(|v|^2 + epsilon); marks the view stale.
    void SetUpVector(const Vec3& up);
    // Vertical field of view from a horizontal one at this camera's aspect.
    void SetHorizontalFov(float horizontal);
    // (target - position) normalised.
    Vec3 GetDirection() const;
    // Rows right, up, forward; no translation.
    Matrix4 GetBasis() const;
    // The axes as columns.
    Matrix4 GetBasisTransposed() const;

    // Free-camera motion. The offset is in camera axes (x right, y up, z forward).
    // Pan moves position and target; Dolly moves the position only and never past the
    // target; Turn rotates the view about a camera-space axis through the position; Orbit
    // rotates the position about a camera-space axis through the target.
    void Pan(const Vec3& offset);
    void Dolly(const Vec3& offset);
    void Turn(const Vec3& axis, float angle);
    void Orbit(const Vec3& axis, float angle);
    // World-space rotations of the position (and up vector) about the target.
    void RotateAroundTargetAxis(const Vec3& axis, float angle);
    void RotateAroundTargetQuat(const Quaternion& rotation);

    float GetAspect() const { return m_aspect; }
    void SetAspect(float aspect) { m_aspect = aspect; }
    float GetFov() const { return m_fov; }
    void SetFov(float verticalFov) { m_fov = verticalFov; }
    float GetNear() const { return m_near; }
    float GetFar() const { return m_far; }
    void SetNearFar(float zNear, float zFar)
    {
        m_near = zNear;
        m_far = zFar;
    }
    const Vec3& GetPosition() const { return m_position; }
    void SetPosition(const Vec3& position) { m_position = position; }
    const Vec3& GetTarget() const { return m_target; }
    void SetTarget(const Vec3& target) { m_target = target; }
    const Vec3& GetUpVector() const { return m_up; }
    // The view matrix as last computed.
    const Matrix4& GetCachedViewMatrix() const { return m_view; }
    const Frustum& GetFrustum() const { return m_frustum; }
    Frustum& GetFrustum() { return m_frustum; }
    bool IsViewDirty() const { return m_viewDirty != 0; }
    void ClearViewDirty() { m_viewDirty = 0; }
    bool IsOrthographic() const { return m_orthographic; }

protected:
    // Applies M = rotation(axis, angle) * basis: row 1 is the new up vector, row 2 the
    // new forward axis.
    Matrix4 RotatedBasis(const Vec3& axis, float angle) const;
    // up = up * rotation, position = target - (target - position) * rotation.
    void RotateAroundTarget(const Matrix4& rotation);

    float m_aspect;
    float m_fov;
    float m_near = CAMERA_DEFAULT_NEAR;
    float m_far = CAMERA_DEFAULT_FAR;
    Vec3 m_position{0.0f, 0.0f, 0.0f};
    Vec3 m_target{1.0f, 0.0f, 0.0f};
    Vec3 m_up{0.0f, 1.0f, 0.0f};
    Matrix4 m_view;
    Frustum m_frustum;
    u8 m_viewDirty = 1;
    bool m_orthographic = false;
};

} // namespace zel::rend
