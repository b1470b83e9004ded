// PhysicsWorld: stepping, event queues and dispatch, converters and actor creation.
#include "physics/PhysicsWorld.h"

#include <cfloat>
#include <chrono>
#include <cmath>

#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "physics/IPhysicsOwner.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsController.h"
#include "physics/PhysicsForceField.h"
#include "physics/PhysicsInternal.h"
#include "physics/PhysicsJoint.h"
#include "physics/PhysicsPool.h"
#include "physics/PhysicsQueue.h"

namespace zel {

namespace {

// Owns the one physics world and its scene, steps it, and carries the results back to the engine.
// While the layer simulates, the report classes only copy what happened into queues held in
// s_world. Update then fetches the results, lets the owners of moved actors sync, and has
// DeliverEvents call the listeners. Releases asked for during that phase are deferred and finished
// after the last listener has run. Init must come before CreateScene, and Shutdown releases the
// scene before the world and the memory under it. The converters mirror z between engine and layer
// space.
CVar ph_timingStep("ph_timingStep", CVAR_FLOAT, "60.0");
// 1: a pair where only one side may be pushed pushes neither; 2: only that side gives way.
CVar ph_dominanceMode("ph_dominanceMode", CVAR_INT, "1", 0, 1, 2);

MemoryManager s_heapMT("PhysicsMT", PHYSICS_MT_BUDGET);
// Defined before s_world because its pools and queues are built on this heap; statics in one file
// are destroyed in reverse order, so the heap also outlives them.
UnlockedMemoryManager s_heapST("PhysicsST", PHYSICS_ST_BUDGET);

// All mutable state of the world. A null sdk means Init has not succeeded or Shutdown has run, and
// a null scene makes the scene calls below return early.
struct WorldState {
    sdk::World* sdk = nullptr;
    sdk::Scene* scene = nullptr;
    PhysicsPool actorPool{s_heapST, sizeof(PhysicsActor)};
    PhysicsPool jointPool{s_heapST, sizeof(PhysicsJoint)};
    PhysicsPool controllerPool{s_heapST, sizeof(PhysicsController)};
    PhysicsPool forceFieldPool{s_heapST, sizeof(PhysicsForceField)};
    PhysicsQueue<JointBreakEvent> joints{s_heapST};
    PhysicsQueue<TriggerEvent> triggers{s_heapST};
    // Each contact record names a range in points by first index and count, so the two queues must
    // be cleared together.
    PhysicsQueue<ContactPairRecord> contacts{s_heapST};
    PhysicsQueue<ContactPointRecord> points{s_heapST};
    PhysicsQueue<PhysicsActor*> moved{s_heapST};
    // Wrappers waiting for destruction. They stay valid for the whole delivery because
    // FinishDeferredReleases empties this list only at its end.
    PhysicsQueue<PhysicsActor*> deferred{s_heapST};
    PhysicsQueue<PhysicsController*> deferredControllers{s_heapST};
    // Length of one substep in seconds while Update runs, and zero again afterwards.
    float stepTime = 0.0f;
    // A running total over the Update calls; nothing in this code resets it.
    u64 updateNanoseconds = 0;
    bool delivering = false;
    // Shared by the queues that go through Queue, so a logged drop in one also silences later
    // drops in the others.
    bool dropReported = false;
};

WorldState s_world;

// Null for a layer actor that has no engine wrapper, so callers have to check the result.
PhysicsActor* WrapperOf(const sdk::Actor& actor)
{
    return static_cast<PhysicsActor*>(actor.userData);
}

// A record that cannot be queued is dropped; the first drop of a run is logged.
template <class T>
void Queue(PhysicsQueue<T>& queue, const T& record)
{
    // Push stands first in the condition, so it is attempted even after a drop has been reported.
    if (!queue.Push(record) && !s_world.dropReported) {
        s_world.dropReported = true;
        ZEL_LOG_ERROR("PhysicsWorld::Queue: 'PhysicsST' is full, physics events are dropped");
    }
}

class UserNotify : public sdk::IUserNotify {
public:
    void OnWake(sdk::Actor** actors, u32 count) override { Change(actors, count, true); }
    void OnSleep(sdk::Actor** actors, u32 count) override { Change(actors, count, false); }

private:
    static void Change(sdk::Actor** actors, u32 count, bool wake)
    {
        for (u32 i = 0; i < count; ++i) {
            sdk::Actor& a = *actors[i];
            // Done before the wrapper check, so actors without user data switch their debug
            // drawing too.
            if (physics_internal::ShapeActiveAndDynamicSwitches())
                physics_internal::SetActorShapesVisualized(a, wake);
            PhysicsActor* pa = WrapperOf(a);
            if (!pa) {
                if (wake)
                    ZEL_LOG_WARNING("onWake: physics actor without user data! Event ignored!");
                else
                    ZEL_LOG_WARNING("onSleep: physics actor without user data! Event ignored!");
                continue;
            }
            if (wake)
                pa->flags &= ~PhysicsActor::STATE_SLEEPING;
            else
                pa->flags |= PhysicsActor::STATE_SLEEPING;
        }
    }
};

class ContactReport : public sdk::IContactReport {
public:
    // Runs in the middle of a simulation step, so it only copies the pair and its points;
    // listeners hear of it later in DeliverEvents. A pair in which either actor lacks a wrapper is
    // skipped without a log.
    void OnContactNotify(const sdk::ContactPair& pair, u32 events) override
    {
        PhysicsActor* a0 = WrapperOf(*pair.actors[0]);
        PhysicsActor* a1 = WrapperOf(*pair.actors[1]);
        if (!a0 || !a1)
            return;
        ContactPairRecord rec;
        rec.actor0 = a0;
        rec.actor1 = a1;
        rec.events = events;
        rec.sumNormalForce = PhysicsWorld::FromSdk(pair.sumNormalForce);
        rec.sumFrictionForce = PhysicsWorld::FromSdk(pair.sumFrictionForce);
        // Points are referred to by index until delivery: the point queue may move as it grows.
        rec.firstPoint = i32(s_world.points.Count());
        for (u32 i = 0; i < pair.pointCount; ++i) {
            const sdk::ContactPoint& p = pair.points[i];
            ContactPointRecord pr;
            pr.shape0 = p.shape0;
            pr.shape1 = p.shape1;
            pr.position = PhysicsWorld::FromSdk(p.position);
            pr.normal = PhysicsWorld::FromSdk(p.normal);
            pr.separation = p.separation;
            pr.normalForce = p.normalForce;
            pr.featureIndex0 = p.featureIndex0;
            pr.featureIndex1 = p.featureIndex1;
            Queue(s_world.points, pr);
        }
        // Measured from the queue rather than taken from pair.pointCount: if the heap fills and
        // only 2 of 4 points are stored, the record says 2 and its range stays within the queue.
        rec.pointCount = i32(s_world.points.Count()) - rec.firstPoint;
        Queue(s_world.contacts, rec);
    }
};

class TriggerReport : public sdk::ITriggerReport {
public:
    // Only the trigger's own actor needs a wrapper, and DeliverEvents relies on this check when it
    // reads the trigger listener. The other actor may lack one.
    void OnTrigger(sdk::Shape& trigger, sdk::Shape& other, u32 status) override
    {
        if (!WrapperOf(trigger.GetActor())) {
            ZEL_LOG_WARNING("OnTouch: physics actor without user data!");
            return;
        }
        Queue(s_world.triggers, TriggerEvent{&trigger, &other, status});
    }
};

// A break is queued for the owner, who releases the joint later; a joint nobody holds is
// released by the layer at once.
class JointNotify : public sdk::IJointNotify {
public:
    bool OnJointBreak(float breakingForce, sdk::Joint& joint) override
    {
        auto* holder = static_cast<PhysicsJoint*>(joint.userData);
        if (!holder) {
            ZEL_LOG_WARNING("onJointBreak: physics joint without user data! Event ignored!");
            return true;
        }
        // Set at once, so the holder already shows the break before its listener is called.
        holder->broken = true;
        PhysicsWorld::QueueJointBreak(holder, holder->listener, breakingForce);
        return false;
    }
};

// The scene is given the addresses of these four objects in CreateScene, so they have static
// lifetime and outlast it.
UserNotify s_userNotify;
JointNotify s_jointNotify;
ContactReport s_contactReport;
TriggerReport s_triggerReport;

// A null wrapper counts as not released, so a trigger event whose other actor has no wrapper still
// gets through.
bool Released(const PhysicsActor* a)
{
    return a && a->IsReleasing();
}

// The pools hand out raw slots, so each object is destroyed explicitly before its slot is freed.
// Both loops read Count again on each pass, so an entry that a destructor adds to the list being
// walked is handled in the same run.
void FinishDeferredReleases()
{
    // Controllers first: each gives its actor wrapper to the list below.
    for (u32 i = 0; i < s_world.deferredControllers.Count(); ++i) {
        PhysicsController* c = s_world.deferredControllers[i];
        c->~PhysicsController();
        s_world.controllerPool.Free(c);
    }
    s_world.deferredControllers.Clear();
    for (u32 i = 0; i < s_world.deferred.Count(); ++i) {
        PhysicsActor* a = s_world.deferred[i];
        a->~PhysicsActor();
        s_world.actorPool.Free(a);
    }
    s_world.deferred.Clear();
}

} // namespace

namespace physics_internal {
PhysicsPool& ActorPool()
{
    return s_world.actorPool;
}

PhysicsPool& JointPool()
{
    return s_world.jointPool;
}

PhysicsPool& ControllerPool()
{
    return s_world.controllerPool;
}

PhysicsPool& ForceFieldPool()
{
    return s_world.forceFieldPool;
}

// Clears the listener instead of removing the entry, which keeps the indices steady if this is
// called while DeliverEvents walks the queue. DeliverEvents skips entries without a listener and
// so never hands out the forgotten holder.
void ForgetJointBreaks(const PhysicsJoint* holder)
{
    for (u32 i = 0; i < s_world.joints.Count(); ++i)
        if (s_world.joints[i].joint == holder)
            s_world.joints[i].listener = nullptr;
}
} // namespace physics_internal

MemoryManager& PhysicsWorld::GetHeapMT()
{
    return s_heapMT;
}

UnlockedMemoryManager& PhysicsWorld::GetHeapST()
{
    return s_heapST;
}

bool PhysicsWorld::IsInitialized()
{
    return s_world.sdk != nullptr;
}

sdk::World* PhysicsWorld::GetSdk()
{
    return s_world.sdk;
}

sdk::Scene* PhysicsWorld::GetScene()
{
    return s_world.scene;
}

// A caller keeps this stamp and passes it to ChangedSince later to learn whether the box it cares
// about was touched.
u64 PhysicsWorld::GetChangeStamp()
{
    return s_world.scene ? s_world.scene->GetChangeStamp() : 0;
}

bool PhysicsWorld::ChangedSince(u64 stamp, const Vec3& boxMin, const Vec3& boxMax, u32 groups,
                                const PhysicsActor* ignored)
{
    // Without a scene the answer is "changed", so a caller does not go on trusting a result it had
    // stored.
    if (!s_world.scene)
        return true;
    // The layer's z runs the other way.
    return s_world.scene->ChangedSince(stamp, sdk::Vec3(boxMin.x, boxMin.y, -boxMax.z),
                                       sdk::Vec3(boxMax.x, boxMax.y, -boxMin.z), groups,
                                       ignored ? ignored->actor : nullptr);
}

// A second call returns true and changes nothing. The heaps are registered before the pools
// reserve from them, and the event queues are reserved only once the world exists, so the failure
// path has just the pools and the heaps to undo.
bool PhysicsWorld::Init()
{
    if (s_world.sdk)
        return true;
    Kernel* kernel = Kernel::Get();
    kernel->RegisterMemoryManager(&s_heapMT);
    kernel->RegisterUnlockedMemoryManager(&s_heapST);
    s_world.actorPool.Reserve();
    s_world.jointPool.Reserve();
    s_world.sdk = sdk::World::Create(sdk::SDK_VERSION, &physics_internal::Allocator(), &physics_internal::Output());
    if (!s_world.sdk) {
        s_world.actorPool.FreeAll();
        s_world.jointPool.FreeAll();
        kernel->UnregisterUnlockedMemoryManager(&s_heapST);
        kernel->UnregisterMemoryManager(&s_heapMT);
        return false;
    }
    s_world.sdk->SetParameter(sdk::PARAM_CONTINUOUS_CD, 0.0f);
    s_world.sdk->SetParameter(sdk::PARAM_ADAPTIVE_FORCE, physics_internal::AdaptiveForce());
    ApplyVisualizationCvars();
    s_world.joints.Reserve(64);
    s_world.triggers.Reserve(64);
    s_world.contacts.Reserve(64);
    s_world.points.Reserve(256);
    s_world.moved.Reserve(32);
    LoadMaterials();
    physics_internal::RegisterCommands();
    return true;
}

// Takes things down from the inside out: scene, world, queues and pools, then the heaps they were
// allocated from. Returns at once if Init never succeeded or Shutdown has already run.
void PhysicsWorld::Shutdown()
{
    if (!s_world.sdk)
        return;
    ReleaseScene();
    sdk::World::Release(s_world.sdk);
    s_world.sdk = nullptr;
    s_world.joints.Free();
    s_world.triggers.Free();
    s_world.contacts.Free();
    s_world.points.Free();
    s_world.moved.Free();
    s_world.deferred.Free();
    s_world.deferredControllers.Free();
    s_world.actorPool.FreeAll();
    s_world.jointPool.FreeAll();
    s_world.controllerPool.FreeAll();
    s_world.forceFieldPool.FreeAll();
    Kernel* kernel = Kernel::Get();
    kernel->UnregisterUnlockedMemoryManager(&s_heapST);
    kernel->UnregisterMemoryManager(&s_heapMT);
    physics_internal::ReleaseMaterialTables();
}

// Fails when a scene already exists; ReleaseScene has to be called first. Gravity, time step,
// substep limit and flags from the caller are overwritten, while other fields such as the pair
// pool and the bounds are kept.
bool PhysicsWorld::CreateScene(const sdk::SceneDesc& caller)
{
    if (!s_world.sdk || s_world.scene)
        return false;
    sdk::SceneDesc desc = caller;
    desc.gravity = sdk::Vec3(0.0f, -9.8f, 0.0f);
    desc.maxTimestep = 1.0f / 60.0f;
    // The same bound Update applies to its step count, so the scene is not asked for more steps
    // than it was set up for.
    desc.maxIter = PHYSICS_MAX_SUBSTEPS;
    desc.flags = 0x50; // active transforms, no scene mutex, no simulation thread
    sdk::Scene* scene = s_world.sdk->CreateScene(desc);
    if (!scene)
        return false;
    scene->SetUserNotify(&s_userNotify);
    scene->SetUserContactReport(&s_contactReport);
    scene->SetUserTriggerReport(&s_triggerReport);
    scene->SetJointNotify(&s_jointNotify);
    s_world.scene = scene;
    // Events left over from an earlier scene point at shapes that went with it, so they must not
    // be delivered in the new one.
    s_world.joints.Clear();
    s_world.triggers.Clear();
    s_world.contacts.Clear();
    s_world.points.Clear();
    return true;
}

// Sizes the pool as a power of two from 512 upwards that holds four pairs per entity plus 256, and
// stops doubling at the layer's limit. 300 entities need 1456, so the pool goes 512, 1024, 2048 if
// the limit allows. Zero entities gives 0 instead of the 512 minimum.
u32 PhysicsWorld::PairPoolFor(u32 entities)
{
    if (entities == 0)
        return 0;
    u32 pool = 512;
    while (pool < sdk::SCENE_MAX_PAIR_POOL && pool < entities * 4 + 256)
        pool *= 2;
    return pool;
}

bool PhysicsWorld::CreateScene(const Vec3& boundsMin, const Vec3& boundsMax, u32 entities)
{
    // z is mirrored, so the box's z range turns over.
    sdk::SceneDesc desc;
    desc.pairPool = PairPoolFor(entities);
    desc.hasBounds = true;
    desc.boundsMin = sdk::Vec3(boundsMin.x, boundsMin.y, -boundsMax.z);
    desc.boundsMax = sdk::Vec3(boundsMax.x, boundsMax.y, -boundsMin.z);
    return CreateScene(desc);
}

void PhysicsWorld::SetActorGroupPairFlags(u16 group0, u16 group1, u32 flags)
{
    if (s_world.scene)
        s_world.scene->SetActorGroupPairFlags(group0, group1, flags);
}

void PhysicsWorld::SetGroupCollisionFlag(u16 group0, u16 group1, bool collide)
{
    if (s_world.scene)
        s_world.scene->SetGroupCollisionFlag(group0, group1, collide);
}

void PhysicsWorld::SetDominanceGroupPair(u16 group0, u16 group1, float dominance0, float dominance1)
{
    if (s_world.scene)
        s_world.scene->SetDominanceGroupPair(group0, group1, dominance0, dominance1);
}

// Clears the layer pointer in each actor, joint, controller and force field wrapper while the
// scene can still list them; after the release below those pointers would dangle. The wrappers
// themselves are not freed here.
void PhysicsWorld::ReleaseScene()
{
    if (!s_world.scene)
        return;
    s_world.scene->FlushCaches();
    // Wrappers that outlive the scene let go of their actors instead of releasing them twice.
    const u32 n = s_world.scene->GetActorCount();
    for (u32 i = 0; i < n; ++i)
        if (PhysicsActor* pa = WrapperOf(*s_world.scene->GetActors()[i]))
            pa->actor = nullptr;
    for (u32 i = 0; i < s_world.scene->GetJointCount(); ++i)
        if (auto* holder = static_cast<PhysicsJoint*>(s_world.scene->GetJoint(i)->userData))
            holder->joint = nullptr;
    // Controllers are listed by the SDK's manager rather than by the scene, so they need a walk of
    // their own.
    sdk::ControllerManager& controllers = s_world.sdk->GetControllerManager();
    for (u32 i = 0; i < controllers.GetControllerCount(*s_world.scene); ++i)
        if (auto* holder = static_cast<PhysicsController*>(controllers.GetController(*s_world.scene, i)->userData))
            holder->controller = nullptr;
    for (u32 i = 0; i < s_world.scene->GetForceFieldCount(); ++i)
        if (auto* holder = static_cast<PhysicsForceField*>(s_world.scene->GetForceField(i)->userData))
            holder->forceField = nullptr;
    s_world.sdk->ReleaseScene(*s_world.scene);
    s_world.scene = nullptr;
    // The list refers to wrappers that moved in the scene just released.
    s_world.moved.Clear();
}

// Splits dt into the fewest equal steps no longer than 1 / rate. With dt 0.04 and rate 60 the
// product is 2.4, so there are 3 steps of about 0.0133 and elapsed is 0.04 again. A negative or
// NaN product gives no steps and zero times.
u32 PhysicsWorld::ComputeSubSteps(float dt, float rate, float& step, float& elapsed)
{
    const double n = std::ceil(double(dt) * double(rate));
    // The cap keeps the conversion to u32 defined when the product is huge or infinite.
    const u32 count = n > 0.0 ? u32(std::min(n, 1.0e6)) : 0u;
    step = count > 0 ? dt / float(count) : 0.0f;
    elapsed = float(double(count) * double(step));
    return count;
}

float PhysicsWorld::GetStepTime()
{
    return s_world.stepTime;
}

// Anything that is not a finite positive number, NaN included, is stored as 0.
void PhysicsWorld::SetStepTime(float step)
{
    s_world.stepTime = std::isfinite(step) && step > 0.0f ? step : 0.0f;
}

// Runs one frame: choose the substeps, simulate, fetch, sync the owners, deliver the events.
// Nothing happens for a dt of exactly zero or without a scene.
void PhysicsWorld::Update(float dt)
{
    if (dt == 0.0f || !s_world.scene)
        return;
    // Tests the magnitude, so a tiny negative dt also becomes the positive minimum.
    if (std::fabs(dt) <= PHYSICS_MIN_DT)
        dt = PHYSICS_MIN_DT;
    const float rate = ph_timingStep.GetFloat();
    float step = dt, elapsed = dt;
    u32 count = 1;
    // A frame that fits into one step of 1 / rate runs as a single step of its own length: at rate
    // 60, dt 0.01 stays one step of 0.01. Longer frames are split.
    if (!(dt > 0.0f && 1.0f / rate >= dt))
        count = ComputeSubSteps(dt, rate, step, elapsed);
    // A frame longer than the bound runs the scene's most steps and drops the rest of its
    // time, as the scene itself would, without reporting an error.
    if (count > PHYSICS_MAX_SUBSTEPS) {
        count = PHYSICS_MAX_SUBSTEPS;
        elapsed = float(count) * step;
    }
    // Published before Simulate so that code called during the step can read the substep length
    // through GetStepTime.
    s_world.stepTime = step;
    const auto started = std::chrono::steady_clock::now();
    // Passed on each frame, so a change to the variable takes effect at the next Update.
    s_world.scene->SetDominanceMode(u32(ph_dominanceMode.GetInt()));
    Simulate(elapsed, step, count);
    // If no results are ready, neither syncing nor delivery takes place, and queued events wait
    // for a later Update that succeeds.
    if (FetchResults()) {
        s_world.delivering = true; // owners may release actors while they sync
        for (u32 i = 0; i < s_world.moved.Count(); ++i) {
            PhysicsActor* a = s_world.moved[i];
            // An earlier owner in this loop may have released this actor, so the state is checked
            // right before the call.
            if (!Released(a) && !(a->userFlags & PhysicsActor::USER_NO_SYNC) && a->owner)
                a->owner->SyncFromActor(a);
        }
        // Comes after the sync loop, so listeners find the owners already moved to their new
        // poses.
        DeliverEvents();
    }
    s_world.stepTime = 0.0f;
    // The time covers syncing and listener calls as well as the simulation itself.
    s_world.updateNanoseconds += static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
}

u64 PhysicsWorld::GetUpdateNanoseconds()
{
    return s_world.updateNanoseconds;
}

void PhysicsWorld::Simulate(float elapsed, float step, u32 count)
{
    s_world.scene->Simulate(elapsed, step, count);
}

bool PhysicsWorld::FetchResults()
{
    if (!s_world.scene->FetchResults())
        return false;
    // The list describes one fetch only; without this, actors that have stopped moving would be
    // synced again.
    s_world.moved.Clear();
    u32 count = 0;
    const sdk::ActiveTransform* moved = s_world.scene->GetActiveTransforms(count);
    for (u32 i = 0; i < count; ++i) {
        auto* pa = static_cast<PhysicsActor*>(moved[i].userData);
        if (!pa)
            continue;
        // The wrapper's pose is updated even for actors that Update will not sync, such as those
        // with USER_NO_SYNC.
        MatrixFromNx(moved[i].actor2World, pa->pose);
        // Controller actors too: the character entity takes its position from the
        // controller in its SyncFromActor, or it would never follow its own moves.
        Queue(s_world.moved, pa);
    }
    return true;
}

// Hands out joint breaks, then triggers, then contacts. A listener may release actors here: the
// wrappers stay in memory until the end, and the Released checks keep later events away from them.
void PhysicsWorld::DeliverEvents()
{
    s_world.delivering = true;
    for (u32 i = 0; i < s_world.joints.Count(); ++i) {
        // Taken by value, because a listener that causes another break to be queued could make the
        // queue move its storage.
        const JointBreakEvent e = s_world.joints[i];
        if (e.listener)
            e.listener->OnJointBreak(e.joint, e.breakingForce);
    }
    for (u32 i = 0; i < s_world.triggers.Count(); ++i) {
        const TriggerEvent e = s_world.triggers[i];
        PhysicsActor* pa = WrapperOf(e.triggerShape->GetActor());
        if (Released(pa) || Released(WrapperOf(e.otherShape->GetActor())))
            continue;
        if (pa->triggerListener)
            pa->triggerListener->OnTrigger(*e.triggerShape, *e.otherShape, e.status);
    }
    for (u32 i = 0; i < s_world.contacts.Count(); ++i) {
        ContactPairRecord& pair = s_world.contacts[i];
        // The indices become a pointer only now, when the step's points are all stored and the
        // queue has stopped growing for this step.
        pair.points = pair.pointCount ? &s_world.points[u32(pair.firstPoint)] : nullptr;
        if (Released(pair.actor0) || Released(pair.actor1))
            continue;
        // The last argument tells the listener which side of the pair it is on: 0 for actor0, 1
        // for actor1.
        if (pair.actor0->contactListener)
            pair.actor0->contactListener->OnPhysicsContact(pair, 0);
        // Checked a second time because the first listener may just have released either actor.
        if (Released(pair.actor0) || Released(pair.actor1))
            continue;
        if (pair.actor1->contactListener)
            pair.actor1->contactListener->OnPhysicsContact(pair, 1);
    }
    s_world.joints.Clear();
    s_world.triggers.Clear();
    s_world.contacts.Clear();
    s_world.points.Clear();
    s_world.delivering = false;
    // Has to come last, since the records walked above point at the wrappers this destroys.
    FinishDeferredReleases();
}

bool PhysicsWorld::IsDelivering()
{
    return s_world.delivering;
}

// Marks the actor and queues it for destruction at the end of the next delivery. The m_releasing
// test makes repeated calls harmless; a second entry in the list would destroy and free the same
// slot twice.
void PhysicsWorld::DeferRelease(PhysicsActor* actor)
{
    if (!actor || actor->m_releasing)
        return;
    actor->m_releasing = true;
    // Out of every interaction at once; the record and the layer actor stay until the end.
    if (actor->actor)
        actor->actor->RaiseActorFlag(sdk::AF_DISABLE_COLLISION);
    // If the push fails, the actor is still marked as releasing, so it gets no more syncs or
    // events; only its destruction is missed.
    if (!s_world.deferred.Push(actor)) {
        ZEL_LOG_ERROR("PhysicsWorld::DeferRelease: 'PhysicsST' is full, the actor is kept until shutdown");
    }
}

// Searches the list for duplicates, since an entry queued twice would be destroyed twice.
void PhysicsWorld::DeferControllerRelease(PhysicsController* controller)
{
    for (u32 i = 0; i < s_world.deferredControllers.Count(); ++i)
        if (s_world.deferredControllers[i] == controller)
            return;
    if (!s_world.deferredControllers.Push(controller))
        ZEL_LOG_ERROR("PhysicsWorld::DeferControllerRelease: 'PhysicsST' is full, the controller is kept until shutdown");
}

void PhysicsWorld::QueueJointBreak(PhysicsJoint* joint, IJointBreakListener* listener, float breakingForce)
{
    Queue(s_world.joints, JointBreakEvent{joint, listener, breakingForce});
}

// Steps the scene with its dynamic bodies held in place, then puts them to sleep and steps once
// more. Both steps are full Update calls, so syncing and event delivery run as in a normal frame.
void PhysicsWorld::SettleFrozen()
{
    sdk::Scene* scene = s_world.scene;
    if (!scene)
        return;
    PhysicsQueue<sdk::Actor*> held(s_heapST);
    const u32 n = scene->GetActorCount();
    sdk::Actor* const* actors = scene->GetActors();
    for (u32 i = 0; i < n; ++i) {
        sdk::Actor* a = actors[i];
        if (!a->IsDynamic())
            continue;
        // Only bodies switched here are remembered, so those that were kinematic beforehand stay
        // kinematic when the flag is cleared again.
        if (!a->IsKinematic()) {
            a->RaiseBodyFlag(sdk::BF_KINEMATIC);
            held.Push(a);
        }
        // The target is the body's current pose, so the kinematic move holds it where it is.
        a->MoveGlobalPose(a->GetGlobalPose());
    }
    Update(1.0f / 15.0f);
    for (u32 i = 0; i < held.Count(); ++i)
        held[i]->ClearBodyFlag(sdk::BF_KINEMATIC);
    const u32 m = scene->GetActorCount();
    for (u32 i = 0; i < m; ++i)
        if (scene->GetActors()[i]->IsDynamic())
            scene->GetActors()[i]->PutToSleep();
    Update(1.0f / 15.0f);
}

void PhysicsWorld::IgnoreActorPair(PhysicsActor* a, PhysicsActor* b)
{
    if (!s_world.scene || !a || !b || !a->actor || !b->actor)
        return;
    // The existing flags are read first and extended, so other settings of the pair survive.
    // RestoreActorPair clears just this one bit.
    const u32 flags = s_world.scene->GetActorPairFlags(*a->actor, *b->actor);
    s_world.scene->SetActorPairFlags(*a->actor, *b->actor, flags | sdk::IGNORE_PAIR);
}

void PhysicsWorld::RestoreActorPair(PhysicsActor* a, PhysicsActor* b)
{
    if (!s_world.scene || !a || !b || !a->actor || !b->actor)
        return;
    const u32 flags = s_world.scene->GetActorPairFlags(*a->actor, *b->actor);
    s_world.scene->SetActorPairFlags(*a->actor, *b->actor, flags & ~u32(sdk::IGNORE_PAIR));
}

// Transposes the rotation and mirrors z. For example, At(2, 0) becomes -m[0][2] while At(2, 2)
// keeps the sign of m[2][2], and a translation of (1, 2, 3) becomes (1, 2, -3).
Matrix4& PhysicsWorld::MatrixFromNx(const sdk::Mat34& src, Matrix4& dst)
{
    // The engine's rows are the layer's columns; every element with z in its row or its
    // column (not both) changes sign, and so does the z of the translation.
    for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 3; ++c) {
            const float sign = ((r == 2) != (c == 2)) ? -1.0f : 1.0f;
            dst.At(r, c) = sign * src.M.m[c][r];
        }
    dst.At(0, 3) = dst.At(1, 3) = dst.At(2, 3) = 0.0f;
    dst.At(3, 0) = src.t.x;
    dst.At(3, 1) = src.t.y;
    dst.At(3, 2) = -src.t.z;
    dst.At(3, 3) = 1.0f;
    return dst;
}

// Uses the same sign rule and the same swapped indices as MatrixFromNx; applying a sign twice
// cancels it, so a rotation comes back unchanged from a round trip.
sdk::Mat33& PhysicsWorld::Matrix33ToNx(const Matrix4& src, sdk::Mat33& dst)
{
    for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 3; ++c) {
            const float sign = ((r == 2) != (c == 2)) ? -1.0f : 1.0f;
            dst.m[c][r] = sign * src.At(r, c);
        }
    return dst;
}

sdk::Mat34& PhysicsWorld::MatrixToNx(const Matrix4& src, sdk::Mat34& dst)
{
    Matrix33ToNx(src, dst.M);
    dst.t = ToSdk(src.GetTranslation());
    return dst;
}

sdk::Box& PhysicsWorld::ToNxBox(const OrientedBox& src, sdk::Box& dst)
{
    dst.center = ToSdk(src.center);
    // Half extents are lengths along the box's own axes, not positions, so z keeps its sign here.
    dst.extents = sdk::Vec3(src.halfExtents.x, src.halfExtents.y, src.halfExtents.z);
    Matrix33ToNx(src.orientation.ToMatrix(), dst.rot);
    return dst;
}

bool PhysicsWorld::BoxesIntersect(const OrientedBox& a, const OrientedBox& b)
{
    sdk::Box na, nb;
    return sdk::World::BoxesIntersect(ToNxBox(a, na), ToNxBox(b, nb), false);
}

sdk::Actor* PhysicsWorld::CreateActor(const sdk::ActorDesc& desc, const sdk::ShapeDesc& shape)
{
    const sdk::ShapeDesc* list[] = {&shape};
    return CreateActorWithShapes(desc, list, 1);
}

// Works on a copy of desc whose shape list is replaced by the one passed in. Too many shapes make
// the call fail with null rather than drop the surplus.
sdk::Actor* PhysicsWorld::CreateActorWithShapes(const sdk::ActorDesc& desc, const sdk::ShapeDesc* const* shapes,
                                                u32 count)
{
    if (count > PHYSICS_MAX_ACTOR_SHAPES || !s_world.scene)
        return nullptr;
    sdk::ActorDesc d = desc;
    d.shapes = shapes;
    d.shapeCount = count;
    sdk::Actor* actor = s_world.scene->CreateActor(d);
    if (!actor)
        return nullptr;
    if (actor->IsDynamic())
        actor->RaiseBodyFlag(sdk::BF_VISUALIZATION);
    for (u32 i = 0; i < actor->GetShapeCount(); ++i) {
        sdk::Shape* s = actor->GetShapes()[i];
        // Visibility is decided per shape from its group, so shapes of one actor can differ.
        s->SetFlag(sdk::SF_VISUALIZATION, ShapeVisualized(actor->IsDynamic(), s->GetGroup()));
    }
    return actor;
}

sdk::Shape* PhysicsWorld::RaycastClosestShape(const sdk::Ray& ray, u32 shapesType, sdk::RaycastHit& hit, u32 groups,
                                              float maxDist, u32 hints)
{
    (void)hints; // every hit carries shape, point, normal and distance
    // Null also means "nothing hit", so without a scene IsVisible finds every line clear.
    if (!s_world.scene)
        return nullptr;
    return s_world.scene->RaycastClosestShape(ray, sdk::ShapesType(shapesType), hit, groups, maxDist);
}

} // namespace zel
