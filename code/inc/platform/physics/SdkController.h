// Character controllers of the physics layer: a box or capsule that walks through a scene
// by collide-and-slide moves, at once (not in the step). Each controller has a kinematic
// actor of its shape that follows its moves in the next Simulate, so bodies are pushed
// and queries see it.
//
// A Move runs three passes with the volume grown by the skin width: up (by the step
// offset when moving sideways, plus any upward motion), sideways (up to four slides along
// what it meets; surfaces steeper than the slope limit act as walls), and down (the step
// back plus any downward motion). A step-up that lands on a surface steeper than the slope
// limit is undone and the move runs again without it, so steep slopes are not climbed.
// Each shape touched during a Move is reported once to the hit report. A Move stopped by
// what it touches that ends within rounding of where it began (a hundredth of a millimetre)
// leaves the position as it was, bit for bit, so a controller that stays put never moves
// its bounds.
//
//     ControllerDesc d;  d.type = CONTROLLER_CAPSULE;  d.radius = 0.3f;  d.height = 1.0f;
//     Controller* c = world->GetControllerManager().CreateController(scene, d);
//     u32 flags;
//     c->Move(Vec3(0.1f, -0.2f, 0), 0xFFFFFFFF, 0.001f, flags, 0.8f);
#pragma once

#include "platform/physics/SdkActor.h"

namespace zel::sdk {

enum ControllerShapeType : u32 {
    CONTROLLER_BOX = 0,
    CONTROLLER_CAPSULE = 1,
};

enum ControllerFlag : u32 {
    CONTROLLER_COLLISION_SIDES = 0x1,
    CONTROLLER_COLLISION_UP = 0x2,
    CONTROLLER_COLLISION_DOWN = 0x4,
};

enum ControllerAction : u32 {
    CONTROLLER_ACTION_NONE = 0,
    CONTROLLER_ACTION_PUSH = 1, // accepted; bodies are pushed by the actor in the step
};

enum ControllerInteraction : u32 {
    INTERACTION_EXCLUDE = 0,
    INTERACTION_INCLUDE = 1,
    INTERACTION_USE_FILTER = 2,
};

class Controller;

struct ControllerShapeHit {
    Controller* controller = nullptr;
    Shape* shape = nullptr;
    double worldPos[3] = {0.0, 0.0, 0.0};
    Vec3 worldNormal;
    Vec3 dir;           // unit direction of the pass that touched the shape
    float length = 0.0f; // length of that pass
};

struct ControllersHit {
    Controller* controller = nullptr;
    Controller* other = nullptr;
};

class IControllerHitReport {
public:
    virtual ~IControllerHitReport() = default;
    virtual u32 OnShapeHit(const ControllerShapeHit& hit) = 0;
    virtual u32 OnControllerHit(const ControllersHit& hit) = 0;
};

struct ControllerDesc {
    ControllerShapeType type = CONTROLLER_BOX;
    double position[3] = {0.0, 0.0, 0.0}; // centre of the volume
    u32 upDirection = 1;                  // only the y axis (1) is supported
    float slopeLimit = 0.707f;            // cosine of the steepest walkable slope
    float skinWidth = 0.1f;
    float stepOffset = 0.5f;
    IControllerHitReport* callback = nullptr;
    u32 interactionFlag = INTERACTION_INCLUDE;
    void* userData = nullptr;
    Vec3 extents{0.5f, 1.0f, 0.5f}; // box: half extents
    float radius = 0.0f;            // capsule: radius and the height between its sphere centres
    float height = 0.0f;
    u32 climbingMode = 0;           // accepted

    bool IsValid() const;
};

class Controller {
public:
    static void* operator new(size_t size);
    static void operator delete(void* p);

    ControllerShapeType GetType() const { return m_desc.type; }
    // collisionFlags receives the ControllerFlag bits of this move (0 when nothing was met).
    // Only shapes whose group bit is in activeGroups stop the volume. sharpness is accepted:
    // the step-up is not smoothed.
    void Move(const Vec3& displacement, u32 activeGroups, float minDistance, u32& collisionFlags,
              float sharpness = 1.0f);
    void GetPosition(double out[3]) const;
    Vec3 GetPositionVec() const { return Vec3(float(m_position[0]), float(m_position[1]), float(m_position[2])); }
    // Teleports the controller and its actor.
    bool SetPosition(const double position[3]);
    Actor* GetActor() const { return m_actor; }
    void ReportSceneChanged() {}
    float GetRadius() const { return m_desc.radius; }
    float GetHeight() const { return m_desc.height; }
    Vec3 GetExtents() const { return m_desc.extents; }
    float GetStepOffset() const { return m_desc.stepOffset; }
    void SetStepOffset(float offset);
    float GetSlopeLimit() const { return m_desc.slopeLimit; }
    Scene& GetScene() const { return *m_scene; }

    void* userData = nullptr;

private:
    friend class ControllerManager;
    Controller() = default;
    ~Controller();
    bool Build(Scene& scene, const ControllerDesc& desc);
    // One move; stepping false skips the step-up.
    u32 MoveOnce(const Vec3& displacement, u32 activeGroups, float minDistance, bool stepping, bool& steepLanding);
    void Report(Shape* shape, const Vec3& point, const Vec3& normal, const Vec3& dir, float length);

    Scene* m_scene = nullptr;
    Actor* m_actor = nullptr;
    ControllerDesc m_desc;
    double m_position[3] = {0.0, 0.0, 0.0};
    void* m_sweepShape = nullptr; // the library's volume grown by the skin
    Shape* m_reported[32] = {};
    u32 m_reportedCount = 0;
};

// Creates and releases controllers; the world holds one.
class ControllerManager {
public:
    // Null for an invalid description or a refused actor.
    Controller* CreateController(Scene* scene, const ControllerDesc& desc);
    void ReleaseController(Controller& controller);
    u32 GetControllerCount(const Scene& scene) const;
    Controller* GetController(const Scene& scene, u32 index) const;
};

} // namespace zel::sdk
