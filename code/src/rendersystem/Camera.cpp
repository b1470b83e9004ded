/*
 * Holds a camera's position, target, up vector and lens values and derives the view matrix,
 * projection matrix and frustum from them. Apply makes a camera current and passes its matrices to
 * the render state. The movement methods change only position, target and up, so the frustum stays
 * as it was until UpdateFrustum or Apply runs. Basis rows 0, 1 and 2 are right, up and forward.
 */
#include "rendersystem/Camera.h"

#include <cmath>

#include "rendersystem/RenderState.h"

namespace zel::rend {

namespace {

FrameConstantsHook s_frameConstantsHook = nullptr;
Camera* s_currentCamera = nullptr;

Matrix4 AxisRotation(const Vec3& axis, float angle)
{
    Matrix4 rotation;
    rotation.SetAxisAngle(axis, angle);
    return rotation;
}

} // namespace

void SetFrameConstantsHook(FrameConstantsHook hook)
{
    s_frameConstantsHook = hook;
}

Camera::Camera(float aspect, float verticalFov)
    : m_aspect(aspect)
    , m_fov(verticalFov)
{
    m_view.SetLookAt(m_position, m_up, m_target);
    m_frustum.SetPerspective(m_position, m_view, m_fov, m_aspect, m_near, m_far);
}

Camera::~Camera()
{
    // Keeps GetCurrent from returning a destroyed camera.
    if (s_currentCamera == this)
        s_currentCamera = nullptr;
}

Camera* Camera::GetCurrent()
{
    return s_currentCamera;
}

void Camera::Apply()
{
    s_currentCamera = this;
    SetTopProjectionMatrix(GetProjectionMatrix());
    SetTopViewMatrix(GetViewMatrix());
    UpdateFrustum();
    // Called last, so the hook finds the new matrices and frustum in place.
    if (s_frameConstantsHook)
        s_frameConstantsHook();
}

Matrix4 Camera::GetViewMatrix()
{
    m_view.SetLookAt(m_position, m_up, m_target);
    return m_view;
}

Matrix4 Camera::GetInverseViewMatrix()
{
    return GetViewMatrix().GetInverse();
}

Matrix4 Camera::GetProjectionMatrix() const
{
    const float c = 1.0f / std::tan(m_fov * 0.5f);
    const float depth = m_far - m_near;
    Matrix4 p(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    p.At(0, 0) = c / m_aspect;
    p.At(1, 1) = c;
    // Maps near to depth 0 and far to 1 after the divide by w, which takes the view z through
    // At(2, 3). With near 1 and far 101, z = 101 gives (101 * 1.01 - 1.01) / 101 = 1.
    p.At(2, 2) = m_far / depth;
    p.At(2, 3) = 1.0f;
    p.At(3, 2) = -m_near * m_far / depth;
    return p;
}

void Camera::UpdateFrustum()
{
    const Matrix4 view = GetViewMatrix();
    m_frustum.SetPerspective(m_position, view, m_fov, m_aspect, m_near, m_far);
}

void Camera::CopyState(Camera& destination, const Camera& source)
{
    destination.m_aspect = source.m_aspect;
    destination.m_fov = source.m_fov;
    destination.m_near = source.m_near;
    destination.m_far = source.m_far;
    destination.m_position = source.m_position;
    destination.m_target = source.m_target;
    destination.m_up = source.m_up;
    destination.m_view = source.m_view;
    destination.m_frustum = source.m_frustum;
    destination.m_viewDirty = source.m_viewDirty;
    destination.m_orthographic = source.m_orthographic;
}

void Camera::SetUpVector(const Vec3& up)
{
    m_up = up.GetNormalized();
    m_viewDirty = 1;
}

void Camera::SetHorizontalFov(float horizontal)
{
    // Uses the aspect held at the time of the call: 90 degrees across at 4:3 gives 2 * atan(1 /
    // 1.333), about 73.7 degrees vertically.
    m_fov = 2.0f * std::atan(std::tan(horizontal * 0.5f) / m_aspect);
}

Vec3 Camera::GetDirection() const
{
    return (m_target - m_position).GetNormalized();
}

Matrix4 Camera::GetBasis() const
{
    const Vec3 forward = GetDirection();
    const Vec3 right = m_up.Cross(forward).GetNormalized();
    // Computed again because m_up need not be perpendicular to the view direction.
    const Vec3 up = forward.Cross(right);
    Matrix4 basis;
    basis.SetRow(0, right, 0.0f);
    basis.SetRow(1, up, 0.0f);
    basis.SetRow(2, forward, 0.0f);
    return basis;
}

Matrix4 Camera::GetBasisTransposed() const
{
    return GetBasis().GetTransposed();
}

void Camera::Pan(const Vec3& offset)
{
    const Vec3 d = GetBasis().TransformVector(offset);
    m_position += d;
    m_target += d;
}

void Camera::Dolly(const Vec3& offset)
{
    const Vec3 d = GetBasis().TransformVector(offset);
    const Vec3 previous = m_position;
    m_position += d;
    // A step is undone when it ends nearer to the target than its own length. From distance 5, a
    // step of 3 towards the target leaves 2 and is refused; a step of 2 leaves 3 and stands.
    if (m_position.DistanceSquared(m_target) < d.LengthSquared())
        m_position = previous;
}

Matrix4 Camera::RotatedBasis(const Vec3& axis, float angle) const
{
    // With the rotation on the left, axis is read in the camera's own right, up and forward axes.
    return AxisRotation(axis, angle) * GetBasis();
}

void Camera::Turn(const Vec3& axis, float angle)
{
    const float distance = m_position.Distance(m_target);
    const Matrix4 m = RotatedBasis(axis, angle);
    SetUpVector(m.GetRow(1));
    // The target swings round the fixed position at the old distance; Orbit does the reverse.
    m_target = m_position + m.GetRow(2) * distance;
}

void Camera::Orbit(const Vec3& axis, float angle)
{
    const float distance = m_position.Distance(m_target);
    const Matrix4 m = RotatedBasis(axis, angle);
    SetUpVector(m.GetRow(1));
    m_position = m_target - m.GetRow(2) * distance;
}

void Camera::RotateAroundTarget(const Matrix4& rotation)
{
    SetUpVector(rotation.TransformVector(m_up));
    m_position = m_target - rotation.TransformVector(m_target - m_position);
}

void Camera::RotateAroundTargetAxis(const Vec3& axis, float angle)
{
    RotateAroundTarget(AxisRotation(axis, angle));
}

void Camera::RotateAroundTargetQuat(const Quaternion& rotation)
{
    RotateAroundTarget(rotation.ToMatrix());
}

} // namespace zel::rend
