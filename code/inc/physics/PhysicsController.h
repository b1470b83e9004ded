// PhysicsController: the pooled holder of a character controller of the physics layer and
// of the PhysicsActor that wraps the controller's actor (marked controller-owned). Made by
// PhysicsShared::CreateController, given back with Release. Engine space.
//
//     CharacterControllerParams p;  p.type = 1;  p.capsuleRadius = 0.4f;  p.capsuleHeight = 1.0f;
//     PhysicsController* c = PhysicsShared::CreateController(p);
//     u32 flags = c->Move(Vec3(0, -0.1f, 0.2f), groups);   // 1 sides, 2 up, 4 down
//     PhysicsController::Release(c);
#pragma once

#include "kernel/MathVec3.h"
#include "platform/physics/SdkController.h"

namespace zel {

class PhysicsActor;
class PhysicsController;

// A shape the controller touched during a Move, in engine space: the touched actor's
// wrapper (null for a shape of no wrapped actor), the contact point and normal, and the
// unit direction and length of the pass that touched it.
struct ControllerShapeContact {
    PhysicsController* controller = nullptr;
    PhysicsActor* actor = nullptr;
    Vec3 point;
    Vec3 normal;
    Vec3 direction;
    float length = 0.0f;
};

// Receives the engine-space contacts of the controllers made with it (characters share
// one). Called during PhysicsController::Move.
class IControllerContactReport {
public:
    virtual ~IControllerContactReport() = default;
    virtual void OnShapeHit(const ControllerShapeContact& contact) = 0;
};

// Sees every controller move as it is made, after the move, with the flags it returned
// (the benchmarks record a run's moves to replay them). One observer at a time.
class IControllerMoveObserver {
public:
    virtual ~IControllerMoveObserver() = default;
    virtual void OnMove(PhysicsController& controller, const Vec3& displacement, u32 activeGroups, u32 flags) = 0;
};

struct CharacterControllerParams {
    const char* name = nullptr; // kept by pointer: it must outlive the controller
    Vec3 position;
    u32 upDirection = 1; // the layer's axis code: y
    float slopeLimit = 0.707f;
    float skinWidth = 0.1f;
    float stepOffset = 0.5f;
    sdk::IControllerHitReport* hitCallback = nullptr;
    // The engine-space report; used when hitCallback is null.
    IControllerContactReport* contactReport = nullptr;
    u32 interactionFlag = sdk::INTERACTION_INCLUDE;
    u32 type = 0; // 0 box, 1 capsule; anything else is refused
    Vec3 boxExtents{0.5f, 1.0f, 0.5f};
    float capsuleRadius = 0.0f;
    float capsuleHeight = 0.0f;
};

class PhysicsController {
public:
    virtual PhysicsActor* GetActor() { return actorWrapper; }
    // Gives the controller's actor wrapper back to the actor pool and the controller to the
    // manager (which releases its actor).
    virtual ~PhysicsController();

    // The layer's collision flags of this move, 0 when there is no controller.
    u32 Move(const Vec3& displacement, u32 activeGroups);
    // The controller's centre in engine space.
    Vec3 GetPosition() const;
    // Destructor and back to the pool; while events are delivered, at the end of the delivery.
    static void Release(PhysicsController* controller);
    // Moves made so far by every controller that has one, like PhysicsShared::OverlapCount;
    // the caller resets it.
    static u32& MoveCount();
    // The observer told of every move from now on; null for none.
    static void SetMoveObserver(IControllerMoveObserver* observer);

    sdk::Controller* controller = nullptr;
    PhysicsActor* actorWrapper = nullptr;
    IControllerContactReport* contactReport = nullptr;
};

} // namespace zel
