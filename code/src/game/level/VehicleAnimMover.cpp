// The vehicle animation mover: a carrier that holds a vehicle by a joint.
#include "game/level/VehicleAnimMover.h"

#include <new>

#include "engine/RenderModel.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/Log.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsJoint.h"
#include "physics/PhysicsShared.h"
#include "platform/physics/SdkActor.h"
#include "script/ScriptObject.h"

namespace zel::ai {

namespace {

// Carries a vehicle along an animation by tying it to this entity with a physics joint.
// AttachEntity() puts the mover at the start pose of an activity, brings the vehicle to the same
// pose and creates the joint; DetachEntity() puts the brakes back on and releases it. Both are
// offered to scripts through MOVER_METHODS. m_joint is the state the methods share: while it is
// set, another attach is refused, and it has to go before the mover's actor does.
constexpr u16 MOVER_GROUP_OFF = 14;
// Degrees to radians, so the joint's 45 degree limits come to about 0.785.
constexpr float MOVER_DEG = 0.0174533f;

zelUnk* CreateVehicleAnimMover()
{
    return new (std::nothrow) VehicleAnimMover();
}

const char* MoverDefName(const BaseEntity* e)
{
    const char* n = e ? e->GetDefName() : nullptr;
    return n ? n : "";
}

int Script_MoverAttachEntity(IScriptCall& call)
{
    // Argument 0 is the mover the script calls on; the arguments listed in the method record start
    // at 1.
    auto* mover = static_cast<VehicleAnimMover*>(call.GetObject(0, &VehicleAnimMover::s_classDesc));
    auto* vehicle = static_cast<Vehicle*>(call.GetObject(1, &Vehicle::s_classDesc));
    const char* activity = call.GetString(2);
    call.PushBool(mover && mover->AttachEntity(vehicle, activity));
    return 1;
}

int Script_MoverDetachEntity(IScriptCall& call)
{
    if (auto* mover = static_cast<VehicleAnimMover*>(call.GetObject(0, &VehicleAnimMover::s_classDesc)))
        mover->DetachEntity();
    return 0;
}

const ScriptMethodRecord MOVER_METHODS[] = {
    {"AttachEntity", &Script_MoverAttachEntity, "bool", "Vehicle vehicle, string activity_name",
     "set position to activity start pos, teleports vehicle to that pos and attach vehicle by joint"},
    {"DetachEntity", &Script_MoverDetachEntity, "void", "", "detach current vehicle"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

ClassDesc VehicleAnimMover::s_classDesc = {"VehicleAnimMover", sizeof(VehicleAnimMover), &CreateVehicleAnimMover,
                                           &zelUnk::Destroy, &AnimatedEntity::s_classDesc, -1, -1, 0xFFFFFFFFu,
                                           MOVER_METHODS};

VehicleAnimMover::VehicleAnimMover()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_NOT_RENDERABLE;
}

VehicleAnimMover::~VehicleAnimMover()
{
    ReleaseJoint();
}

void VehicleAnimMover::ReleaseJoint()
{
    // The pointer is cleared after the release, so the calls from DetachEntity(), DestroyPhysics()
    // and the destructor can follow one another without a second release.
    if (m_joint)
        PhysicsJoint::Release(m_joint);
    m_joint = nullptr;
}

bool VehicleAnimMover::CreatePhysics()
{
    // The physics flags are set before the base call, because that is where the actor gets made;
    // the shapes' group can be set only afterwards, on the finished actor.
    m_solidType = 2;
    m_physicsFlags = ENTITY_PHYS_STATIC | ENTITY_PHYS_COLLISION_OFF | ENTITY_PHYS_TRIGGER_SHAPES;
    if (!BaseEntity::CreatePhysics())
        return false;
    PhysicsActor::SetShapesGroup(m_actor, MOVER_GROUP_OFF);
    return true;
}

void VehicleAnimMover::DestroyPhysics()
{
    // The joint refers to the mover's actor, so it is released before the base class destroys that
    // actor.
    ReleaseJoint();
    BaseEntity::DestroyPhysics();
}

bool VehicleAnimMover::AttachEntity(Vehicle* vehicle, const char* activityName)
{
    // The checks come before the first change, so a refused attach leaves the mover and the
    // vehicle where they were.
    if (m_joint) {
        ZEL_LOG_ERROR("Failed to attach vehicle %s to VehicleAnimMover! Other entity already attached!",
                      MoverDefName(vehicle));
        return false;
    }
    if (!vehicle) {
        ZEL_LOG_ERROR("Attached entity is nil! Failed attach vehicle to VehicleAnimMover!");
        return false;
    }
    if (!m_actor || !vehicle->m_actor) {
        ZEL_LOG_ERROR("Wrong %s or %s physics objects! Failed attach vehicle to VehicleAnimMover!", MoverDefName(this),
                      MoverDefName(vehicle));
        return false;
    }
    // An unknown activity or a missing model is not an error: the mover then keeps the pose it has
    // and the vehicle is attached there.
    RenderModel* model = GetModelData();
    const u32 activity = activity::FromName(activityName ? activityName : "");
    const Sequence* sequence =
        model && activity != activity::NONE ? model->SelectWeightedSequence(static_cast<i32>(activity)) : nullptr;
    if (sequence) {
        // The activity's sequence, frozen at its start.
        SetActivity(static_cast<i32>(activity), false, true);
        // Time and previous time are both set to zero and the speed factor too, so the update
        // below evaluates the first frame without advancing.
        m_localTime = m_prevLocalTime = 0.0f;
        m_speedFactor = 0.0f;
        m_cycled = false;
        m_lastFrame = false;
        m_playOneFrame = true;
    }
    // This update has to run before the matrix is read, or the vehicle would be placed at the pose
    // from before the activity was set.
    AnimatedEntity::Update();
    const Matrix4 pose = GetWorldMatrix();
    // Both bodies get the same pose before the joint is made, so it starts with no offset to pull
    // in.
    m_actor->Teleport(pose);
    vehicle->SetWorldMatrix(pose);
    vehicle->EnableBrakes(false);
    m_vehicle = vehicle->GetId();
    // The vehicle's old motion is cancelled, and a trailer's with it, or it would tug at the fresh
    // joint.
    vehicle->m_actor->SetLinearVelocity(Vec3(0.0f, 0.0f, 0.0f));
    vehicle->m_actor->SetAngularVelocity(Vec3(0.0f, 0.0f, 0.0f));
    if (BaseEntity* trailer = vehicle->GetTrailer())
        if (trailer->m_actor) {
            trailer->m_actor->SetLinearVelocity(Vec3(0.0f, 0.0f, 0.0f));
            trailer->m_actor->SetAngularVelocity(Vec3(0.0f, 0.0f, 0.0f));
        }
    D6JointParams params;
    params.name = "D6_JOINT";
    for (int k = 0; k < 2; ++k) {
        params.localAxis[k] = Vec3(-1.0f, 0.0f, 0.0f);
        params.localNormal[k] = Vec3(0.0f, 1.0f, 0.0f);
    }
    constexpr u32 LIMITED = 1;
    params.motions[1] = LIMITED; // along y
    params.motions[3] = LIMITED; // twist
    params.motions[4] = 0;       // swing 1 locked
    params.motions[5] = LIMITED; // swing 2
    params.linearLimit.value = 9.0f;
    params.twistLimit.low.value = -45.0f * MOVER_DEG;
    params.twistLimit.high.value = 45.0f * MOVER_DEG;
    params.swing2Limit.value = 45.0f * MOVER_DEG;
    m_joint = PhysicsShared::CreateD6Joint(m_actor, vehicle->m_actor, params);
    if (!m_joint) {
        ZEL_LOG_ERROR("Failed to attach vehicle %s to VehicleAnimMover! Joint creation error!", MoverDefName(vehicle));
        return false;
    }
    return true;
}

void VehicleAnimMover::DetachEntity()
{
    if (!m_joint) {
        ZEL_LOG_ERROR("Failed to detach entity! No entity attached to VehicleAnimMover %s !", MoverDefName(this));
        return;
    }
    // The vehicle is held by id and may be gone by now, so it is looked up and its class checked;
    // the joint is released either way.
    BaseEntity* e = m_vehicle.GetEntity();
    if (e && e->IsA(&Vehicle::s_classDesc))
        static_cast<Vehicle*>(e)->EnableBrakes(true);
    ReleaseJoint();
}

} // namespace zel::ai
