// What the physics world hands to the game after a step: contact pairs with their points,
// trigger changes and joint breaks, and the listener interfaces that receive them. Records
// are engine space; the shapes are the physics layer's. Listeners run on the main thread
// after the step, joint breaks first, then triggers, then contacts (actor 0's listener
// before actor 1's).
#pragma once

#include "kernel/MathQuaternion.h"
#include "kernel/Types.h"

namespace zel {

namespace sdk {
class Shape;
class Actor;
} // namespace sdk

class PhysicsActor;
class PhysicsJoint;

// Contact pair event bits (the level's actor group pair flags choose which are reported).
enum ContactPairEvent : u32 {
    CONTACT_START_TOUCH = 0x2,
    CONTACT_END_TOUCH = 0x4,
    CONTACT_TOUCH = 0x8,
    CONTACT_FORCES = 0x80,
};

// Trigger status bits.
enum TriggerStatus : u32 {
    TRIGGER_ENTER = 0x1,
    TRIGGER_LEAVE = 0x2,
    TRIGGER_STAY = 0x4,
};

struct ContactPointRecord {
    sdk::Shape* shape0 = nullptr; // on actor0
    sdk::Shape* shape1 = nullptr;
    Vec3 position;
    Vec3 normal;
    float separation = 0.0f;
    float normalForce = 0.0f; // only for shapes that ask for per-point forces
    i32 featureIndex0 = -1;
    i32 featureIndex1 = -1;
};

struct ContactPairRecord {
    PhysicsActor* actor0 = nullptr;
    PhysicsActor* actor1 = nullptr;
    u32 events = 0;
    Vec3 sumNormalForce;   // newtons, on actor0
    Vec3 sumFrictionForce; // newtons, on actor0
    const ContactPointRecord* points = nullptr; // set when the pair is delivered
    i32 pointCount = 0;
    i32 firstPoint = 0;
};

struct TriggerEvent {
    sdk::Shape* triggerShape = nullptr;
    sdk::Shape* otherShape = nullptr;
    u32 status = 0;
};

class IContactListener {
public:
    virtual ~IContactListener() = default;
    // side: 0 when the listener belongs to actor0, 1 when to actor1.
    virtual void OnPhysicsContact(const ContactPairRecord& pair, int side) = 0;
};

class ITriggerListener {
public:
    virtual ~ITriggerListener() = default;
    virtual void OnTrigger(sdk::Shape& triggerShape, sdk::Shape& otherShape, u32 status) = 0;
};

class IJointBreakListener {
public:
    virtual ~IJointBreakListener() = default;
    virtual void OnJointBreak(PhysicsJoint* joint, float breakingForce) = 0;
};

struct JointBreakEvent {
    PhysicsJoint* joint = nullptr;
    IJointBreakListener* listener = nullptr;
    float breakingForce = 0.0f;
};

// A box in engine space: centre, half extents and orientation.
struct OrientedBox {
    Vec3 center;
    Vec3 halfExtents;
    Quaternion orientation;
};

} // namespace zel
