/*
 * Places the camera for its entity: eye and target are the entity's position minus stored offsets
 * turned by its rotation.
 */
#include "game/entities/EntityCamera.h"

#include "game/entities/BaseEntity.h"
#include "kernel/CVar.h"

namespace zel::ai {

namespace {
CVar cam_fixedUp("cam_fixedUp", CVAR_INT, "1", CVAR_ARCHIVE);
}

void EntityCamera::Update()
{
    BaseEntity* e = m_offsets ? m_entity.GetEntity() : nullptr;
    if (!e)
        return;
    const Vec3 p = e->GetPosition();
    const Quaternion q = e->GetRotation();
    SetPosition(p - q.RotateVector(m_offsets->eye));
    SetTarget(p - q.RotateVector(m_offsets->target));
    // With cam_fixedUp nonzero the entity's roll does not tilt the view.
    SetUpVector(cam_fixedUp.GetInt() != 0 ? Vec3(0.0f, 1.0f, 0.0f) : q.RotateVector(Vec3(0.0f, 1.0f, 0.0f)));
    m_viewDirty = 1;
}

} // namespace zel::ai
