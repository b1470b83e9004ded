// Actors and their shapes in a physics layer scene (see SdkScene.h).
//
// An actor has its own frame (the global pose) and, when it has a body, a mass frame
// (centre of mass on the principal axes) placed in the actor frame by the mass local pose;
// the getters and setters always speak of the actor frame. Shapes belong to one actor and
// keep their creation order; a shape with trigger flags detects overlaps but never collides.
// Operations that do not apply (a force on a static actor) do nothing.
#pragma once

#include "platform/physics/SdkTypes.h"

namespace zel::sdk {

class Scene;
class Actor;
struct ActorNative;
struct ShapeNative;

struct RaycastHit {
    class Shape* shape = nullptr;
    Vec3 worldImpact;
    Vec3 worldNormal;
    float distance = 0.0f;
};

class Shape {
public:
    static void* operator new(size_t size);
    static void operator delete(void* p);

    ShapeType GetType() const { return m_type; }
    bool IsWheel() const { return m_type == SHAPE_WHEEL; }
    // The wheel of a SHAPE_WHEEL shape (SdkWheel.h), null for other shapes.
    class Wheel* GetWheel() const { return m_wheel; }
    bool IsTrigger() const { return (m_flags & SF_TRIGGER_ENABLE) != 0; }
    Actor& GetActor() const { return *m_actor; }
    u16 GetGroup() const { return m_group; }
    void SetGroup(u16 group);
    u32 GetFlags() const { return m_flags; }
    bool GetFlag(u32 flag) const { return (m_flags & flag) != 0; }
    // Raises or clears flags; trigger and collision flags take effect at once.
    void SetFlag(u32 flag, bool on);
    u16 GetMaterial() const { return m_material; }
    void SetMaterial(u16 index);
    const Mat34& GetLocalPose() const { return m_localPose; }
    void SetLocalPose(const Mat34& pose);
    Mat34 GetGlobalPose() const;
    const char* GetName() const { return m_name; }
    Vec3 GetDimensions() const { return m_dimensions; }
    float GetRadius() const { return m_radius; }
    float GetHeight() const { return m_height; }
    // Nearest hit of the ray on this shape alone within maxDist.
    bool Raycast(const Ray& ray, float maxDist, RaycastHit& hit) const;
    // World bounds of the shape.
    void GetWorldBounds(Vec3& min, Vec3& max) const;

    void* userData = nullptr;

private:
    friend class Actor;
    friend class Scene;
    friend struct SceneNative;
    Shape() = default;
    ~Shape();

    Actor* m_actor = nullptr;
    ShapeNative* m_native = nullptr;
    ShapeType m_type = SHAPE_BOX;
    u32 m_flags = 0;
    u16 m_group = 0;
    u16 m_material = 0;
    Mat34 m_localPose;
    const char* m_name = nullptr;
    Vec3 m_dimensions;
    float m_radius = 0.0f;
    float m_height = 0.0f;
    float m_mass = -1.0f;
    float m_density = 1.0f;
    class Wheel* m_wheel = nullptr;

public:
    // The cooked hull of a convex shape, or null.
    const class ConvexMesh* GetConvexMesh() const;
};

class Actor {
public:
    static void* operator new(size_t size);
    static void operator delete(void* p);

    Scene& GetScene() const { return *m_scene; }
    u32 GetId() const { return m_id; }
    const char* GetName() const { return m_name; }
    // Kept by pointer.
    void SetName(const char* name) { m_name = name; }
    bool IsDynamic() const { return m_dynamic; }
    bool IsKinematic() const { return (m_bodyFlags & BF_KINEMATIC) != 0; }

    Mat34 GetGlobalPose() const;
    // Teleports the actor (a static actor too).
    void SetGlobalPose(const Mat34& pose);
    // Kinematic bodies: reached at the end of the next Simulate, moving smoothly through it.
    void MoveGlobalPose(const Mat34& pose);

    u32 GetActorFlags() const { return m_actorFlags; }
    void RaiseActorFlag(u32 flag);
    void ClearActorFlag(u32 flag);
    u32 GetBodyFlags() const { return m_bodyFlags; }
    void RaiseBodyFlag(u32 flag);
    void ClearBodyFlag(u32 flag);
    u16 GetGroup() const { return m_group; }
    void SetGroup(u16 group);
    u16 GetDominanceGroup() const { return m_dominanceGroup; }
    void SetDominanceGroup(u16 group);
    u32 GetContactReportFlags() const { return m_contactReportFlags; }
    void SetContactReportFlags(u32 flags);

    Vec3 GetLinearVelocity() const;
    Vec3 GetAngularVelocity() const;
    void SetLinearVelocity(const Vec3& v);
    void SetAngularVelocity(const Vec3& w);
    // Kinematic bodies: the velocities reported until the next Simulate, which gives those
    // of the move it makes (none when there is no move).
    void SetKinematicVelocity(const Vec3& v, const Vec3& w);
    Vec3 GetPointVelocity(const Vec3& worldPoint) const;
    Vec3 GetLocalPointVelocity(const Vec3& localPoint) const;
    void SetMaxAngularVelocity(float w); // negative: no cap
    float GetMaxAngularVelocity() const { return m_maxAngularVelocity; }
    void SetDamping(float linear, float angular);

    void AddForce(const Vec3& force, ForceMode mode = FORCE, bool wakeUp = true);
    void AddTorque(const Vec3& torque, ForceMode mode = FORCE, bool wakeUp = true);
    void AddForceAtPos(const Vec3& force, const Vec3& worldPos, ForceMode mode = FORCE, bool wakeUp = true);
    void AddForceAtLocalPos(const Vec3& force, const Vec3& localPos, ForceMode mode = FORCE, bool wakeUp = true);
    void AddLocalForceAtLocalPos(const Vec3& localForce, const Vec3& localPos, ForceMode mode = FORCE,
                                 bool wakeUp = true);

    // The largest float for actors without a body.
    float GetMass() const;
    Vec3 GetMassSpaceInertia() const;
    Mat34 GetCMassLocalPose() const { return m_cmass; }
    Vec3 GetCMassLocalPosition() const { return m_cmass.t; }
    Vec3 GetCMassGlobalPosition() const;
    // Moves the mass frame inside the actor; the actor frame stays where it is.
    void SetCMassOffsetLocalPose(const Mat34& pose);
    // Mass and inertia from the shapes: density > 0 gives each shape that density,
    // totalMass > 0 scales the result to that mass.
    bool UpdateMassFromShapes(float density, float totalMass);

    void WakeUp(float wakeCounter = 0.4f);
    void PutToSleep();
    bool IsSleeping() const;

    u32 GetShapeCount() const { return m_shapeCount; }
    Shape* const* GetShapes() const { return m_shapes; }
    // Adds a shape; the mass stays until UpdateMassFromShapes. Null when refused.
    Shape* CreateShape(const ShapeDesc& desc);
    void ReleaseShape(Shape& shape);

    // The library side, for the layer's own files.
    ActorNative* GetNative() const { return m_native; }

    void* userData = nullptr;

private:
    friend class Scene;
    friend class Shape;
    friend struct SceneNative;
    Actor() = default;
    ~Actor();
    bool Build(Scene& scene, const ActorDesc& desc);
    // Recomputes the collision shape of the body after shape changes.
    void RebuildCollision();
    // Group bits and the bits they collide with, for the filters.
    void RefreshFilter();
    void ApplyBodyFlags();
    // Copies what the per-pair callbacks of a step need onto the body (see BodyBits).
    void UpdateBodyBits();
    void ApplyImpulse(const Vec3& linear, const Vec3& angular);
    // rel: the library's offset from the centre of mass, or null for the centre.
    void AddForceRel(const Vec3& force, const void* rel, ForceMode mode);
    // Places a kinematic body on its way to the target for sub-step subStep of count.
    void StepKinematic(u32 subStep, u32 count);
    void ComputeMass(float density, float totalMass, const BodyDesc* body);

    Scene* m_scene = nullptr;
    ActorNative* m_native = nullptr;
    Shape** m_shapes = nullptr;
    u32 m_shapeCount = 0;
    u32 m_shapeCapacity = 0;
    u32 m_id = 0;
    const char* m_name = nullptr;
    bool m_dynamic = false;
    bool m_released = false;
    bool m_hasTriggers = false; // a shape of it is a trigger with an object of its own
    u32 m_actorFlags = 0;
    u32 m_bodyFlags = 0;
    u16 m_group = 0;
    u16 m_dominanceGroup = 0;
    u32 m_contactReportFlags = 0;
    float m_maxAngularVelocity = -1.0f;
    float m_density = 0.0f;
    float m_massStore = 0.0f;
    Vec3 m_inertiaStore;
    Mat34 m_cmass;        // mass frame in the actor frame
    Vec3 m_smoothLinear;  // pending smooth impulse (velocity change per second of Simulate)
    Vec3 m_smoothAngular;
    bool m_hasKinematicTarget = false;
    Mat34 m_kinematicFrom, m_kinematicTarget;
    bool m_wasAwake = false;
};

} // namespace zel::sdk
