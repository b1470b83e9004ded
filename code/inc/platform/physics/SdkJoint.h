// Joints of a physics layer scene: one kind with six degrees of freedom (three linear
// axes, then twist about the joint's x axis and the two swings about its y and z axes),
// each locked, limited or free, with springs and motors per axis, breaking limits and
// projection.
//
//     JointDesc d;
//     d.actors[1] = door;                      // actors[0] null: joined to the world
//     d.SetGlobalFrame(hingePoint, Vec3(0, 1, 0));
//     d.axes[JOINT_TWIST].motion = JOINT_LIMITED;
//     Joint* j = scene->CreateJoint(d);
//
// A joint whose force or torque goes past its limits breaks: it stops acting at once and
// the scene's IJointNotify hears of it once, in FetchResults, before every other
// notification. Releasing an actor releases the library side of its joints; the Joint
// itself stays (broken, without actors) until ReleaseJoint.
#pragma once

#include "platform/physics/SdkActor.h"

namespace zel::sdk {

class Scene;
struct JointNative;

enum JointAxisIndex : u32 {
    JOINT_X = 0,
    JOINT_Y = 1,
    JOINT_Z = 2,
    JOINT_TWIST = 3,
    JOINT_SWING1 = 4,
    JOINT_SWING2 = 5,
    JOINT_AXES = 6,
};

enum JointMotion : u32 {
    JOINT_LOCKED = 0,
    JOINT_LIMITED = 1,
    JOINT_FREE = 2,
};

enum JointFlag : u32 {
    JF_COLLISION_ENABLED = 0x1, // the two actors still collide with each other
    JF_VISUALIZATION = 0x2,
};

enum JointProjection : u32 {
    JPM_NONE = 0,
    JPM_POINT_DISTANCE = 1, // after each sub-step an anchor gap above the distance is closed
};

enum JointState : u32 {
    JS_SIMULATING = 1,
    JS_BROKEN = 2,
};

struct JointAxis {
    JointMotion motion = JOINT_LOCKED;
    float low = 0.0f; // limited: the range, metres or radians
    float high = 0.0f;
    float restitution = 0.0f;
    float hardness = 1.0f; // kept; the solver has no soft limits
    // A spring pulls the axis toward target (force or torque = stiffness x error).
    bool spring = false;
    float stiffness = 0.0f;
    float damping = 0.0f;
    float target = 0.0f;
    // A motor drives the axis at targetVelocity with at most maxForce.
    bool motor = false;
    float targetVelocity = 0.0f;
    float maxForce = 3.4028235e38f;
};

struct JointDesc {
    // actors[i] null joins the other actor to the world.
    Actor* actors[2] = {nullptr, nullptr};
    // The joint frame in each actor's frame (in world space for a missing actor).
    Mat34 localFrames[2];
    JointAxis axes[JOINT_AXES];
    // Breaking limits: newtons and newton metres about the anchor.
    float maxForce = 3.4028235e38f;
    float maxTorque = 3.4028235e38f;
    JointProjection projectionMode = JPM_NONE;
    float projectionDistance = 0.1f;
    float projectionAngle = 0.0872f; // kept; only the distance is projected
    u32 flags = JF_VISUALIZATION;
    const char* name = nullptr;
    void* userData = nullptr;

    // Both local frames from a world anchor and a world joint axis (the frame's x axis)
    // with the actors' present poses.
    void SetGlobalFrame(const Vec3& anchor, const Vec3& axis);
    // Side i's frame from its anchor, joint axis (x) and normal (y) in that actor's frame
    // (world space for a missing actor); a normal along the axis takes any perpendicular.
    void SetLocalFrame(u32 side, const Vec3& anchor, const Vec3& axis, const Vec3& normal);
    // False when an actor is of another scene, both are missing or the same, or a
    // number is not finite.
    bool IsValid() const;
};

class IJointNotify {
public:
    virtual ~IJointNotify() = default;
    // True asks the scene to release the joint at once. The callback may itself release
    // this or any other joint (then it answers false).
    virtual bool OnJointBreak(float breakingForce, class Joint& joint) = 0;
};

class Joint {
public:
    static void* operator new(size_t size);
    static void operator delete(void* p);

    Scene& GetScene() const { return *m_scene; }
    Actor* GetActor(u32 i) const { return i < 2 ? m_actors[i] : nullptr; }
    const char* GetName() const { return m_name; }
    void SetName(const char* name) { m_name = name; }
    JointState GetState() const { return m_state; }
    u32 GetFlags() const { return m_flags; }
    void SetBreakable(float maxForce, float maxTorque);
    void GetBreakable(float& maxForce, float& maxTorque) const;
    // The anchor on actor 0's side (or the world's), in world space.
    Vec3 GetGlobalAnchor() const;
    // The angle of an angular axis, radians, or the offset along a linear one.
    float GetPosition(JointAxisIndex axis) const;

    void* userData = nullptr;

private:
    friend class Scene;
    friend struct SceneNative;
    Joint() = default;
    ~Joint();
    bool Build(Scene& scene, const JointDesc& desc);
    // Takes the library side out of the scene; the joint counts as broken.
    void Detach();

    Scene* m_scene = nullptr;
    JointNative* m_native = nullptr;
    Actor* m_actors[2] = {nullptr, nullptr};
    const char* m_name = nullptr;
    u32 m_flags = 0;
    JointState m_state = JS_SIMULATING;
    float m_maxForce = 3.4028235e38f;
    float m_maxTorque = 3.4028235e38f;
    JointProjection m_projection = JPM_NONE;
    float m_projectionDistance = 0.1f;
};

} // namespace zel::sdk
