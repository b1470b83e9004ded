// A camera mounted on an entity: each update puts the eye at the entity's position minus
// its rotation applied to the eye offset, the target likewise with the target offset, and
// keeps the up vector fixed (cam_fixedUp, the default) or turns it with the entity.
//
//     EntityCamera::Offsets chase{Vec3(0, -3, -8), Vec3(0, -1, 0)};
//     camera.m_entity = truck->m_id;
//     camera.m_offsets = &chase;      // the owner keeps the offsets alive
#pragma once

#include "game/entities/EntityId.h"
#include "rendersystem/Camera.h"

namespace zel::ai {

class EntityCamera : public rend::Camera {
public:
    struct Offsets {
        Vec3 eye;
        Vec3 target;
    };

    EntityCamera(float aspect, float verticalFov) : rend::Camera(aspect, verticalFov) {}
    // Nothing while there are no offsets or the entity is gone.
    void Update() override;

    EntityId m_entity;
    const Offsets* m_offsets = nullptr;
};

} // namespace zel::ai
