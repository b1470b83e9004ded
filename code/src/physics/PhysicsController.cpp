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
constexpr float MIN_MOVE_DISTANCE = 0.001f;
constexpr float MOVE_SHARPNESS = 0.8f;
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
        controller->userData = nullptr;
        if (sdk::World* world = PhysicsWorld::GetSdk())
            world->GetControllerManager().ReleaseController(*controller);
        controller = nullptr;
    }
}

u32 PhysicsController::Move(const Vec3& displacement, u32 activeGroups)
{
    u32 flags = 0;
    if (controller)
        controller->Move(PhysicsWorld::ToSdk(displacement), activeGroups, MIN_MOVE_DISTANCE, flags, MOVE_SHARPNESS);
    return flags;
}

Vec3 PhysicsController::GetPosition() const
{
    return controller ? PhysicsWorld::FromSdk(controller->GetPositionVec()) : Vec3();
}

void PhysicsController::Release(PhysicsController* c)
{
    if (!c)
        return;
    if (PhysicsWorld::IsDelivering()) {
        PhysicsWorld::DeferControllerRelease(c);
        return;
    }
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
    d.callback = p.hitCallback;
    d.interactionFlag = p.interactionFlag;
    if (d.type == sdk::CONTROLLER_BOX) {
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
    d.userData = holder;
    holder->controller = world->GetControllerManager().CreateController(scene, d);
    PhysicsActor* wrapper = holder->controller ? PhysicsActor::Create() : nullptr;
    if (!wrapper) {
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
