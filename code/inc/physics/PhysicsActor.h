// PhysicsActor: the engine's handle on one physics layer actor, a small pooled record that
// the actor points back to through its user data. It caches the pose and state flags,
// holds the trigger and contact listeners and the owning entity. Operations that do not
// apply to the actor (a force on a static actor) do nothing; getters then give neutral
// values. Vectors and matrices are engine space.
#pragma once

#include "kernel/MathMatrix.h"
#include "physics/PhysicsEvents.h"
#include "platform/physics/SdkActor.h"

namespace zel {

class IPhysicsOwner;

class PhysicsActor {
public:
    enum StateFlags : u32 {
        STATE_SLEEPING = 0x1,
        STATE_DYNAMIC = 0x2,
        STATE_KINEMATIC = 0x4,
        STATE_CONTROLLER = 0x8,
    };
    enum UserFlags : u32 {
        USER_RAGDOLL = 0x1,
        USER_MULTIBODY = 0x2,
        USER_SCENE = 0x10,
        USER_NO_SYNC = 0x20,
    };

    virtual ~PhysicsActor();

    // From the actor pool; null when the pool cannot supply a record.
    static PhysicsActor* Create();
    static void Bind(PhysicsActor* wrapper, sdk::Actor* actor);
    // Destructor (which releases the layer actor) and back to the pool; while events are
    // delivered the release waits until the delivery has ended.
    static void Release(PhysicsActor* wrapper);

    bool IsStaticOrKinematic() const { return !(flags & STATE_DYNAMIC) || (flags & STATE_KINEMATIC); }
    bool IsDynamic() const { return (flags & STATE_DYNAMIC) != 0; }
    bool IsKinematic() const { return (flags & STATE_KINEMATIC) != 0; }
    bool IsReleasing() const { return m_releasing; }
    void SetKinematic(bool on);
    void MoveKinematic(const Matrix4& pose);
    void Teleport(const Matrix4& pose);
    static void SetGlobalPose(sdk::Actor* actor, const Matrix4& pose);
    void WakeUp(float wakeCounter = 0.4f);

    void SetLinearVelocity(const Vec3& v);
    void SetAngularVelocity(const Vec3& w);
    Vec3 GetLinearVelocity() const;
    Vec3 GetAngularVelocity() const;
    // A kinematic body's (a character controller's too) velocities until its next move;
    // nothing for another body.
    void SetKinematicVelocity(const Vec3& v, const Vec3& w);
    Vec3 GetPointVelocity(const Vec3& worldPoint) const;
    Vec3 GetLocalPointVelocity(const Vec3& localPoint) const;
    void AddForceAtPos(const Vec3& force, const Vec3& worldPoint, u32 mode = 0);
    void AddForceAtLocalPos(const Vec3& force, const Vec3& localPoint, u32 mode, bool wake);
    void AddForce(const Vec3& force, u32 mode = 0);
    void AddForceAtMassCenter(const Vec3& force, u32 mode = 0);
    void AddLocalForceAtMassCenter(const Vec3& localForce);
    float GetMass() const;
    Matrix4 GetMassLocalPose() const;
    Vec3 GetMassLocalPosition() const;
    Vec3 GetMassGlobalPosition() const;
    void SetMass(float mass);

    static void SetShapesGroup(PhysicsActor* wrapper, u16 group);
    static void SetShapesGroupKeepGroup2(PhysicsActor* wrapper, u16 group);
    static void ReplaceShapesGroup(PhysicsActor* wrapper, u16 from, u16 to);
    static void SetShapesMaterial(PhysicsActor* wrapper, u16 material);
    static void SetTriggerFlags(PhysicsActor* wrapper, u32 mask);
    static sdk::Shape* AddTriggerSphere(PhysicsActor* wrapper, float radius);
    static sdk::Shape* AddBoxShape(PhysicsActor* wrapper, const Vec3& halfExtents, const Matrix4& localPose,
                                   u32 shapeFlags, u16 group, u16 material);
    static sdk::Shape* AddSphereShape(PhysicsActor* wrapper, float radius, const Matrix4& localPose, u32 shapeFlags,
                                      u16 group, u16 material);
    // Nearest hit of the ray on this actor's shapes alone.
    static bool RaycastShapes(PhysicsActor* wrapper, const Vec3& origin, const Vec3& direction, float& distance);
    static sdk::Shape* AddShape(sdk::Actor* actor, const sdk::ShapeDesc& desc);

    sdk::Actor* actor = nullptr;
    ITriggerListener* triggerListener = nullptr;
    IContactListener* contactListener = nullptr;
    const char* name = nullptr;
    Matrix4 pose;
    u32 flags = 0;
    IPhysicsOwner* owner = nullptr;
    u32 userFlags = 0;

private:
    friend class PhysicsWorld;
    bool CanPush() const { return actor && IsDynamic() && !IsKinematic(); }
    bool m_releasing = false;
};

// The name some callers use for making a wrapper.
struct PhysicsUserData {
    static PhysicsActor* Create() { return PhysicsActor::Create(); }
};

// Walks the shape array of an actor.
struct ShapeIterator {
    sdk::Shape* const* shapes = nullptr;
    u32 count = 0;
    u32 index = 0;

    ShapeIterator() = default;
    explicit ShapeIterator(const sdk::Actor& actor) : shapes(actor.GetShapes()), count(actor.GetShapeCount()) {}
    sdk::Shape* FirstWheel() { return FirstOfType(sdk::SHAPE_WHEEL); }
    sdk::Shape* NextWheel() { return NextOfType(sdk::SHAPE_WHEEL); }
    sdk::Shape* FirstOfType(sdk::ShapeType type)
    {
        index = 0;
        return NextOfType(type);
    }
    sdk::Shape* NextOfType(sdk::ShapeType type)
    {
        while (index < count) {
            sdk::Shape* s = shapes[index++];
            if (s->GetType() == type)
                return s;
        }
        return nullptr;
    }
};

} // namespace zel
