// Character controller holders and their creation.
#include "physics/PhysicsController.h"

#include <new>

#include "physics/PhysicsActor.h"
#include "physics/PhysicsInternal.h"
#include "physics/PhysicsPool.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkWorld.h"

namespace zel {

namespace {
// Creates, moves and releases character controllers through pooled holder records.
// CreateController makes the holder first, because the layer controller's userData has to point at
// it, then the controller, then the wrapper around the controller's actor. Shape hits travel back
// through that userData to the holder's contactReport. Release destroys a holder at once, or
// queues it while PhysicsWorld is delivering. The move count and the move observer are shared by
// the whole file.
constexpr float MIN_MOVE_DISTANCE = 0.001f;
constexpr float MOVE_SHARPNESS = 0.8f;

// Turns the layer's shape hits into engine-space contacts for the controller's report.
class ControllerContactAdapter : public sdk::IControllerHitReport {
public:
    u32 OnShapeHit(const sdk::ControllerShapeHit& hit) override
    {
        auto* holder = hit.controller ? static_cast<PhysicsController*>(hit.controller->userData) : nullptr;
        if (!holder || !holder->contactReport)
            return sdk::CONTROLLER_ACTION_NONE;
        ControllerShapeContact c;
        c.controller = holder;
        // Stays null when the hit names no shape, so a report has to test it.
        c.actor = hit.shape ? static_cast<PhysicsActor*>(hit.shape->GetActor().userData) : nullptr;
        c.point = PhysicsWorld::FromSdk(sdk::Vec3(float(hit.worldPos[0]), float(hit.worldPos[1]), float(hit.worldPos[2])));
        c.normal = PhysicsWorld::FromSdk(hit.worldNormal);
        c.direction = PhysicsWorld::FromSdk(hit.dir);
        c.length = hit.length;
        holder->contactReport->OnShapeHit(c);
        return sdk::CONTROLLER_ACTION_NONE;
    }
    u32 OnControllerHit(const sdk::ControllersHit&) override { return sdk::CONTROLLER_ACTION_NONE; }
};

ControllerContactAdapter g_controllerContactAdapter;
u32 g_moveCount = 0;
IControllerMoveObserver* g_moveObserver = nullptr;
} // namespace

PhysicsController::~PhysicsController()
{
    if (actorWrapper) {
        // The layer actor is the controller's: the wrapper lets go of it before it goes.
        actorWrapper->actor = nullptr;
        PhysicsActor::Release(actorWrapper);
        actorWrapper = nullptr;
    }
    if (controller) {
        // With userData cleared, OnShapeHit ignores a hit that arrives while the controller is
        // being released.
        controller->userData = nullptr;
        if (sdk::World* world = PhysicsWorld::GetSdk())
            world->GetControllerManager().ReleaseController(*controller);
        controller = nullptr;
    }
}

u32 PhysicsController::Move(const Vec3& displacement, u32 activeGroups)
{
    u32 flags = 0;
    // A holder without a controller returns 0 and neither counts the move nor tells the observer.
    if (!controller)
        return flags;
    controller->Move(PhysicsWorld::ToSdk(displacement), activeGroups, MIN_MOVE_DISTANCE, flags, MOVE_SHARPNESS);
    ++g_moveCount;
    if (g_moveObserver)
        g_moveObserver->OnMove(*this, displacement, activeGroups, flags);
    return flags;
}

u32& PhysicsController::MoveCount()
{
    // Returned by reference, so a caller can reset the count as well as read it.
    return g_moveCount;
}

void PhysicsController::SetMoveObserver(IControllerMoveObserver* observer)
{
    // The pointer is kept but not owned: set null before the observer is destroyed.
    g_moveObserver = observer;
}

Vec3 PhysicsController::GetPosition() const
{
    return controller ? PhysicsWorld::FromSdk(controller->GetPositionVec()) : Vec3();
}

void PhysicsController::Release(PhysicsController* c)
{
    if (!c)
        return;
    // During delivery the holder stays constructed and its record is not reused; the real release
    // comes later.
    if (PhysicsWorld::IsDelivering()) {
        PhysicsWorld::DeferControllerRelease(c);
        return;
    }
    // The record came from the pool through placement new, so the destructor is called by hand and
    // the memory goes back to the pool, not to delete.
    c->~PhysicsController();
    physics_internal::ControllerPool().Free(c);
}

PhysicsController* PhysicsShared::CreateController(const CharacterControllerParams& p)
{
    sdk::World* world = PhysicsWorld::GetSdk();
    sdk::Scene* scene = PhysicsWorld::GetScene();
    if (!world || !scene || (p.type != sdk::CONTROLLER_BOX && p.type != sdk::CONTROLLER_CAPSULE))
        return nullptr;
    sdk::ControllerDesc d;
    d.type = sdk::ControllerShapeType(p.type);
    const sdk::Vec3 at = PhysicsWorld::ToSdk(p.position);
    d.position[0] = double(at.x);
    d.position[1] = double(at.y);
    d.position[2] = double(at.z);
    d.upDirection = p.upDirection;
    d.slopeLimit = p.slopeLimit;
    d.skinWidth = p.skinWidth;
    d.stepOffset = p.stepOffset;
    // A raw hitCallback wins over contactReport; the adapter is used only when contactReport
    // stands alone.
    d.callback = p.hitCallback ? p.hitCallback : (p.contactReport ? &g_controllerContactAdapter : nullptr);
    d.interactionFlag = p.interactionFlag;
    if (d.type == sdk::CONTROLLER_BOX) {
        // Extents are sizes, so they are copied directly; ToSdk would mirror them.
        d.extents = sdk::Vec3(p.boxExtents.x, p.boxExtents.y, p.boxExtents.z);
    } else {
        d.radius = p.capsuleRadius;
        d.height = p.capsuleHeight;
        d.climbingMode = 1;
    }
    void* record = physics_internal::ControllerPool().Alloc();
    if (!record)
        return nullptr;
    auto* holder = new (record) PhysicsController;
    holder->contactReport = p.hitCallback ? nullptr : p.contactReport;
    d.userData = holder;
    holder->controller = world->GetControllerManager().CreateController(scene, d);
    // No wrapper is made without a controller, so the one null test below covers both failures.
    PhysicsActor* wrapper = holder->controller ? PhysicsActor::Create() : nullptr;
    if (!wrapper) {
        // Release copes with a half-built holder, since the destructor skips whichever of the two
        // pointers is null.
        PhysicsController::Release(holder);
        return nullptr;
    }
    sdk::Actor* actor = holder->controller->GetActor();
    actor->SetName(p.name);
    PhysicsActor::Bind(wrapper, actor);
    wrapper->flags |= PhysicsActor::STATE_CONTROLLER;
    holder->actorWrapper = wrapper;
    return holder;
}

} // namespace zel
