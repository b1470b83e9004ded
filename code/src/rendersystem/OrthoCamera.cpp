/*
 * A camera with a box-shaped view volume, sized by width and height instead of a field of view.
 */
#include "rendersystem/OrthoCamera.h"

namespace zel::rend {

OrthoCamera::OrthoCamera()
    : Camera(CAMERA_ASPECT_4_3, CAMERA_FOV_QUARTER_PI)
{
    m_orthographic = true;
}

Matrix4 OrthoCamera::GetProjectionMatrix() const
{
    Matrix4 p(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    p.At(0, 0) = 2.0f / m_width;
    p.At(1, 1) = 2.0f / m_height;
    // Near maps to 0, far to 1: for 1 and 101, z = 1 gives 0.01 - 0.01 = 0.
    p.At(2, 2) = 1.0f / (m_far - m_near);
    p.At(3, 2) = m_near / (m_near - m_far);
    p.At(3, 3) = 1.0f;
    return p;
}

void OrthoCamera::UpdateFrustum()
{
    const Matrix4 view = GetViewMatrix();
    m_frustum.SetOrthographic(m_position, view, m_width, m_height, m_near, m_far);
}

} // namespace zel::rend
