// What the physics subsystem's own files share: the layer adapters, the visualisation
// switches and the actor pool.
#pragma once

#include "platform/physics/SdkWorld.h"

namespace zel {

class PhysicsPool;
class PhysicsJoint;

namespace physics_internal {

// The layer's allocator on "PhysicsMT" and its output stream into the kernel log.
sdk::IAllocator& Allocator();
sdk::IOutputStream& Output();

// The visualisation switches.
bool ShapeActiveAndDynamicSwitches();
// Sets the visualisation flag of every shape of an actor.
void SetActorShapesVisualized(sdk::Actor& actor, bool on);
// The adaptive force variable's value.
float AdaptiveForce();

PhysicsPool& ActorPool();
PhysicsPool& JointPool();
PhysicsPool& ControllerPool();
PhysicsPool& ForceFieldPool();
// Clears the queued breaks of a joint holder that is being released.
void ForgetJointBreaks(const PhysicsJoint* holder);

// "ph_visualizeReset", registered once.
void RegisterCommands();
// Drops the handles on the script tables of the materials.
void ReleaseMaterialTables();

} // namespace physics_internal
} // namespace zel
