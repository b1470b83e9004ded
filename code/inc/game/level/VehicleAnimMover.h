// VehicleAnimMover: an animated carrier for a vehicle. A script attaches a vehicle at the
// start pose of a named activity: the mover takes that pose, the vehicle is placed on it,
// brakes off and still, and a D6 joint ties it to the mover until DetachEntity.
//
//     mover:AttachEntity(truck, "ACT_IDLE")
//     mover:DetachEntity()
#pragma once

#include "game/entities/AnimatedEntity.h"

namespace zel {
class PhysicsJoint;
}

namespace zel::ai {

class Vehicle;

class VehicleAnimMover : public AnimatedEntity {
public:
    static ClassDesc s_classDesc;
    VehicleAnimMover();
    ~VehicleAnimMover() override;
    bool CreatePhysics() override;
    void DestroyPhysics() override;

    bool AttachEntity(Vehicle* vehicle, const char* activityName);
    void DetachEntity();
    PhysicsJoint* GetJoint() const { return m_joint; }

    PhysicsJoint* m_joint = nullptr;
    EntityId m_vehicle;

private:
    void ReleaseJoint();
};

} // namespace zel::ai
