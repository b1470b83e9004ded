// OrthoCamera: a camera with a parallel projection of a view rectangle (world units),
// used by the scene's shadow and overview views.
#pragma once

#include "rendersystem/Camera.h"

namespace zel::rend {

constexpr float ORTHO_CAMERA_DEFAULT_WIDTH = 800.0f;
constexpr float ORTHO_CAMERA_DEFAULT_HEIGHT = 600.0f;

class OrthoCamera : public Camera {
public:
    // An 800 by 600 view on a 4:3, quarter-turn base.
    OrthoCamera();

    Matrix4 GetProjectionMatrix() const override;
    void UpdateFrustum() override;

    float GetWidth() const { return m_width; }
    float GetHeight() const { return m_height; }
    void SetViewSize(float width, float height)
    {
        m_width = width;
        m_height = height;
    }

private:
    float m_width = ORTHO_CAMERA_DEFAULT_WIDTH;
    float m_height = ORTHO_CAMERA_DEFAULT_HEIGHT;
};

} // namespace zel::rend
