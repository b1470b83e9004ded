// CameraEntity: a camera placed in a level. Its world matrix is the camera's position and
// orientation; it carries the field of view (radians), the depth-of-field settings and the
// name of the entity it looks at. The application's follow camera (mode 3) takes only a
// camera entity as its target:
//
//     cam_set cine_cam        -- follow the camera entity named "cine_cam"
//     ed_camMode 3            -- the view from it, turned towards its aim object
//
// Its members are map properties and saved state; the transform and the depth-of-field
// values travel in snapshots (the field of view and the aim object do not). The editor's
// text property "fov" is in degrees. Scripts: GetFov, SetFov, GetAimObjectName,
// SetAimObjectName.
#pragma once

#include "game/entities/BaseEntity.h"

namespace zel::ai {

constexpr float CAMERA_ENTITY_DEFAULT_FOV = 0.785398f;
constexpr float CAMERA_DEGREES_TO_RADIANS = 0.0174533f;
constexpr float CAMERA_RADIANS_TO_DEGREES = 57.2958f;

class CameraEntity : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    // Hands the class to the game's class list (before its registration).
    static bool RegisterClass();
    // The camera entity of that handle; null for none or another class.
    static CameraEntity* Find(EntityId id);

    CameraEntity();

    const MemberList* GetMembers() const override;
    bool SetProperty(const char* name, const char* value) override;
    bool GetProperty(const char* name, Variant& out) override;
    void WriteSnapshot(NetDeltaContext& ctx) override;
    void ReadSnapshot(NetDeltaContext& ctx, float t) override;

    float GetFov() const { return m_fov; }
    void SetFov(float fov) { m_fov = fov; }
    const char* GetAimObjectName() const { return m_aimObjName.CStr(); }
    // A null name stores the empty text.
    void SetAimObjectName(const char* name) { m_aimObjName.Assign(name ? name : ""); }

    bool m_dof = false;
    float m_dofFarPlane = 300.0f;
    float m_dofNearPlane = 80.0f;
    float m_dofFocusPlane = 120.0f;
    float m_dofMaxBlur = 1.0f;
    float m_fov = CAMERA_ENTITY_DEFAULT_FOV;
    FixedString<ENTITY_NAME_SIZE> m_aimObjName;
};

} // namespace zel::ai
