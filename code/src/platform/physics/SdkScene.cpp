// The physics layer's scene: library world, tables, materials, stepping and notifications.
#include <algorithm>
#include <cfloat>
#include <cstring>
#include <new>

#include "platform/physics/SdkNative.h"
#include "platform/physics/SdkDebugCollector.h"

namespace zel::sdk {

namespace {

// A pair touches while one of its points is closer than this (metres).
constexpr float TOUCH_DISTANCE = 0.01f;

// Builds one key for a pair whichever way round it is given, with the smaller id in the high half:
// (7, 3) and (3, 7) both give 3 << 32 | 7. Sorting by key therefore orders pairs by ids rather
// than by addresses.
u64 PairKey(u32 a, u32 b)
{
    return a < b ? (u64(a) << 32 | b) : (u64(b) << 32 | a);
}

// Drops the elements for which drop is true, keeping the order of the rest.
template <class T, class Drop>
void RemoveIf(btAlignedObjectArray<T>& a, Drop drop)
{
    // Compacts in place: w never passes r, so no element is overwritten before it has been read.
    // Dropping 5 from 5, 8, 5, 9 leaves w at 2 and the array as 8, 9. Sorted lists stay sorted,
    // which the merges below count on.
    int w = 0;
    for (int r = 0; r < a.size(); ++r)
        if (!drop(a[r]))
            a[w++] = a[r];
    a.resize(w);
}

// Copies from into to; to grows as from did (by doubling), so that steady steps allocate
// nothing.
template <class T>
void KeepAs(btAlignedObjectArray<T>& to, const btAlignedObjectArray<T>& from)
{
    // copyFromArray by itself grows the target to the exact count, so one more element next time
    // would allocate again. With 33 elements in a block of 64 this reserves 64, and later counts
    // up to 64 fit.
    if (to.capacity() < from.size())
        to.reserve(from.capacity());
    to.copyFromArray(from);
}

template <class T>
void SortRange(btAlignedObjectArray<T>& a)
{
    // The size test also keeps &a[0] from being formed on an empty array. Elements with equal keys
    // may end in any order.
    if (a.size() > 1)
        std::sort(&a[0], &a[0] + a.size(), [](const T& x, const T& y) { return x.key < y.key; });
}

} // namespace

// Each loop releases the last element and counts on that call to take it out of its list;
// otherwise the loop would not end. The actors go after the controllers, force fields and joints,
// and all of them go while the library world still exists.
Scene::~Scene()
{
    if (m_native) {
        while (m_native->controllers.size())
            m_world->GetControllerManager().ReleaseController(*m_native->controllers[m_native->controllers.size() - 1]);
        while (m_native->forceFields.size())
            ReleaseForceField(*m_native->forceFields[m_native->forceFields.size() - 1]);
        while (m_native->joints.size())
            ReleaseJoint(*m_native->joints[m_native->joints.size() - 1]);
        while (m_actorCount)
            ReleaseActor(*m_actors[m_actorCount - 1]);
        SceneNative* n = m_native;
        // The world goes first because its destructor still uses the broadphase and dispatcher to
        // drop what is left in it. The dispatcher in turn uses pools owned by the configuration,
        // so the configuration outlives it, and the filter outlives the pair cache that points to
        // it.
        delete n->world;
        delete n->solver;
        delete n->broadphase;
        delete n->dispatcher;
        delete n->config;
        delete n->filter;
        if (n->debug) {
            n->debug->~DebugCollector();
            btAlignedFree(n->debug);
        }
        // Made by placement new on an aligned block, so it needs an explicit destructor call and
        // the matching aligned free; a plain delete would hand the block to the wrong allocator.
        n->~SceneNative();
        btAlignedFree(n);
    }
    World::Free(m_actors);
    SetMaterialScene(nullptr);
}

// Creates the library objects in the order they need one another: the configuration feeds the
// dispatcher, and the world takes dispatcher, broadphase, solver and configuration as pointers
// without owning them. The destructor above takes them down again.
bool Scene::Build(World& world, const SceneDesc& desc)
{
    m_world = &world;
    m_desc = desc;
    m_native = new (btAlignedAlloc(sizeof(SceneNative), 16)) SceneNative;
    SceneNative* n = m_native;
    n->scene = this;
    // Pools sized to the level's pairs (the library writes every entry when it makes a
    // pool): a pool that runs dry falls back to the heap for each new pair.
    btDefaultCollisionConstructionInfo pools;
    // A request of 0 means the largest pool, and a request above the maximum is cut to it.
    const u32 pool = desc.pairPool == 0 ? SCENE_MAX_PAIR_POOL : std::min(desc.pairPool, SCENE_MAX_PAIR_POOL);
    pools.m_defaultMaxPersistentManifoldPoolSize = int(pool);
    pools.m_defaultMaxCollisionAlgorithmPoolSize = int(pool);
    n->config = new btDefaultCollisionConfiguration(pools);
    n->dispatcher = CreateDispatcher(n->config, n);
    n->broadphase = new StampingBroadphase(n->changes);
    n->solver = new btSequentialImpulseConstraintSolver;
    n->world = new btDiscreteDynamicsWorld(n->dispatcher, n->broadphase, n->solver, n->config);
    n->filter = CreateOverlapFilter(n);
    n->broadphase->getOverlappingPairCache()->setOverlapFilterCallback(n->filter);
    n->world->setGravity(ToBt(desc.gravity));
    SetMaterialScene(this);
    // Only active objects then get their bounding boxes refreshed in a step, which spares the
    // resting ones. Code that moves a static or sleeping object has to update its box itself.
    n->world->setForceUpdateAllAabbs(false);
    // The pairs are processed in the pair cache's own order, which depends only on the
    // history of the scene (proxy ids hash, no addresses): the same scene stepped the same
    // way gives the same result, without the library's sorted copy of every pair per step.
    n->world->getDispatchInfo().m_deterministicOverlappingPairs = false;
    // A body at rest falls asleep after 0.4 s.
    gDeactivationTime = 0.4f;
    // The default material until the game loads its own: some grip, no bounce.
    m_materials[0].m_desc.dynamicFriction = 0.5f;
    m_materials[0].m_desc.staticFriction = 0.5f;
    // Slot 0 stays taken for the life of the scene: CreateMaterial starts its search at 1 and
    // ReleaseMaterial ignores index 0.
    m_materials[0].m_used = true;
    m_materials[0].m_index = 0;
    // Each row is a bit mask of the groups that its group collides with. All bits set means that
    // everything collides until SetGroupCollisionFlag clears a pair.
    for (u16 i = 0; i < MAX_COLLISION_GROUPS; ++i)
        m_collideRows[i] = 0xFFFFFFFFu;
    for (u16 i = 0; i < MAX_ACTOR_GROUPS; ++i)
        for (u16 k = 0; k < MAX_ACTOR_GROUPS; ++k)
            m_dominance[i][k] = 3;
    return true;
}

u64 Scene::GetChangeStamp() const
{
    return m_native->changes.Now();
}

// Takes a stamp obtained earlier from GetChangeStamp and asks whether something changed in the box
// since then. Id 0 is passed when no actor is to be ignored; QueryGroups uses the same 0 for
// objects without an actor.
bool Scene::ChangedSince(u64 stamp, const Vec3& min, const Vec3& max, u32 groups, const Actor* ignored) const
{
    return m_native->changes.ChangedSince(stamp, min, max, groups, ignored ? ignored->GetId() : 0u);
}

// A scene without bounds answers with a fixed large length, so callers get a usable finite
// distance either way.
float Scene::GetBoundsDiagonal() const
{
    if (!m_desc.hasBounds)
        return 1.0e6f;
    return (m_desc.boundsMax - m_desc.boundsMin).Length();
}

// Returns null for a description without shapes or when the actor cannot be built. New actors go
// to the end of the list and ReleaseActor closes gaps without reordering, so Simulate visits
// actors in the order they were created.
Actor* Scene::CreateActor(const ActorDesc& desc)
{
    if (desc.shapeCount == 0 || !desc.shapes)
        return nullptr;
    if (m_actorCount == m_actorCapacity) {
        // Capacity runs 64, 128, 256 and so on. Only the pointers move; the actors stay where they
        // are, so references to them survive the growth.
        const u32 capacity = m_actorCapacity ? m_actorCapacity * 2 : 64;
        auto** grown = static_cast<Actor**>(World::Alloc(capacity * sizeof(Actor*)));
        if (m_actorCount)
            std::memcpy(grown, m_actors, m_actorCount * sizeof(Actor*));
        World::Free(m_actors);
        m_actors = grown;
        m_actorCapacity = capacity;
    }
    Actor* actor = new Actor;
    // The id is used up even if Build fails, so a later actor does not inherit pair keys made with
    // it.
    actor->m_id = m_nextActorId++;
    if (!actor->Build(*this, desc)) {
        // A build that failed part way may have left entries in the scene's lists; they have to go
        // before the actor's memory does.
        m_native->ForgetActor(*actor);
        delete actor;
        return nullptr;
    }
    m_actors[m_actorCount++] = actor;
    return actor;
}

// An actor that is not in this scene's list is ignored. The tail moves down by one to keep the
// order: releasing index 1 of 4 moves two pointers.
void Scene::ReleaseActor(Actor& actor)
{
    u32 i = 0;
    while (i < m_actorCount && m_actors[i] != &actor)
        ++i;
    if (i == m_actorCount)
        return;
    std::memmove(m_actors + i, m_actors + i + 1, (m_actorCount - i - 1) * sizeof(Actor*));
    --m_actorCount;
    // Both calls need the actor alive, since ForgetActor compares the owners of tracked shapes
    // with it. They must stay ahead of the delete.
    m_native->DetachJoints(actor);
    m_native->ForgetActor(actor);
    // Pair flags of the actor go with it.
    const u32 id = actor.m_id;
    // The id can be in either half of a key, depending on whether the partner's id is larger or
    // smaller, so both halves are compared.
    RemoveIf(m_native->ignoredPairs, [id](u64 key) { return u32(key >> 32) == id || u32(key) == id; });
    delete &actor;
}

void Scene::SetActorGroupPairFlags(u16 g0, u16 g1, u32 flags)
{
    if (g0 >= MAX_ACTOR_GROUPS || g1 >= MAX_ACTOR_GROUPS)
        return;
    // Both cells are written so that PairReportFlags can index the table with the two groups in
    // whichever order a manifold holds the bodies.
    m_groupPairFlags[g0][g1] = m_groupPairFlags[g1][g0] = flags;
}

u32 Scene::GetActorGroupPairFlags(u16 g0, u16 g1) const
{
    return g0 < MAX_ACTOR_GROUPS && g1 < MAX_ACTOR_GROUPS ? m_groupPairFlags[g0][g1] : 0;
}

// Keeps the two rows mirrored: switching off groups 2 and 5 clears bit 5 of row 2 and bit 2 of row
// 5. Every actor's filter is refreshed on each call, even when nothing changed, while wheel rays
// read the rows directly at their next sub-step.
void Scene::SetGroupCollisionFlag(u16 g0, u16 g1, bool collide)
{
    if (g0 >= MAX_COLLISION_GROUPS || g1 >= MAX_COLLISION_GROUPS)
        return;
    if (collide) {
        m_collideRows[g0] |= 1u << g1;
        m_collideRows[g1] |= 1u << g0;
    } else {
        m_collideRows[g0] &= ~(1u << g1);
        m_collideRows[g1] &= ~(1u << g0);
    }
    RefreshAllFilters();
}

bool Scene::GetGroupCollisionFlag(u16 g0, u16 g1) const
{
    return g0 < MAX_COLLISION_GROUPS && g1 < MAX_COLLISION_GROUPS && (m_collideRows[g0] & (1u << g1)) != 0;
}

void Scene::RefreshAllFilters()
{
    for (u32 i = 0; i < m_actorCount; ++i)
        m_actors[i]->RefreshFilter();
}

// Only the IGNORE_PAIR bit of flags has an effect; other bits are not stored, and
// GetActorPairFlags reports that bit or 0.
void Scene::SetActorPairFlags(Actor& a, Actor& b, u32 flags)
{
    btAlignedObjectArray<u64>& ignored = m_native->ignoredPairs;
    const u64 key = PairKey(a.m_id, b.m_id);
    const bool was = m_native->IsIgnored(a.m_id, b.m_id);
    const bool now = (flags & IGNORE_PAIR) != 0;
    // Leaving when nothing changes also keeps a key from being entered twice.
    if (was == now)
        return;
    if (now) {
        ignored.push_back(key);
        std::sort(&ignored[0], &ignored[0] + ignored.size());
        // The overlap filter is asked when a pair is first found, so a pair already in the cache
        // would go on colliding. It is taken out by hand here; a body without a proxy has no
        // cached pair to remove.
        btBroadphaseProxy* pa = a.m_native->body->getBroadphaseHandle();
        btBroadphaseProxy* pb = b.m_native->body->getBroadphaseHandle();
        if (pa && pb)
            m_native->broadphase->getOverlappingPairCache()->removeOverlappingPair(pa, pb, m_native->dispatcher);
    } else {
        RemoveIf(ignored, [key](u64 k) { return k == key; });
        // The pair is found again when the proxy is made anew.
        if (a.m_native->inWorld)
            m_native->world->refreshBroadphaseProxy(a.m_native->body);
    }
}

u32 Scene::GetActorPairFlags(Actor& a, Actor& b) const
{
    return m_native->IsIgnored(a.m_id, b.m_id) ? u32(IGNORE_PAIR) : 0u;
}


// Hands out the lowest free slot, so an index can come back with other contents after a release.
// Returns null once slots 1 to 1023 are all taken.
Material* Scene::CreateMaterial(const MaterialDesc& desc)
{
    for (u16 i = 1; i < 1024; ++i) {
        Material& m = m_materials[i];
        if (m.m_used)
            continue;
        // Wipes what the slot's last user left behind, before the new description goes in.
        m = Material();
        m.m_desc = desc;
        m.m_index = i;
        m.m_used = true;
        // The count is one past the highest slot ever used, not the number in use. With slots 1 to
        // 3 taken, releasing 2 and creating again reuses 2 and leaves the count at 4.
        if (i >= m_materialCount)
            m_materialCount = u16(i + 1);
        return &m;
    }
    return nullptr;
}

void Scene::ReleaseMaterial(Material& material)
{
    if (material.m_index == 0)
        return;
    material.m_used = false;
    material.userData = nullptr;
}

Material* Scene::GetMaterialFromIndex(u16 index)
{
    return index < 1024 && m_materials[index].m_used ? &m_materials[index] : nullptr;
}

// Runs count sub-steps of length step, each one placing kinematic actors, applying forces and
// wheels, stepping the library and scanning contacts and triggers. Events pile up over all
// sub-steps and no callback for them runs here; FetchResults hands them out afterwards.
void Scene::Simulate(float elapsed, float step, u32 count)
{
    (void)elapsed;
    SceneNative* n = m_native;
    // Emptied without giving back memory. Events of an earlier Simulate that were not fetched are
    // gone from here on, so FetchResults belongs between two calls.
    n->contacts.resize(0);
    n->points.resize(0);
    n->triggers.resize(0);
    n->woken.resize(0);
    n->slept.resize(0);
    n->breaks.resize(0);
    // The time beyond the cap is dropped, not caught up later: with a maximum of 8, a request for
    // 10 sub-steps advances the scene by 8 steps.
    if (count > m_desc.maxIter) {
        m_world->ReportError(3, "Scene::Simulate: sub-steps capped at the scene's maximum");
        count = m_desc.maxIter;
    }
    bool kinematicMoves = false;
    for (u32 s = 0; s < count && step > 0.0f; ++s) {
        for (u32 i = 0; i < m_actorCount; ++i) {
            Actor* a = m_actors[i];
            if (!a->m_dynamic)
                continue;
            if (a->m_hasKinematicTarget) {
                kinematicMoves = true;
                a->StepKinematic(s, count);
            }
            // The smoothed impulse is spread evenly over the sub-steps: 12 over 4 sub-steps gives
            // 3 in each. It is cleared once the loop is done, so it does not carry over into the
            // next Simulate.
            if (!a->IsKinematic() && (a->m_smoothLinear.Dot(a->m_smoothLinear) > 0.0f ||
                                      a->m_smoothAngular.Dot(a->m_smoothAngular) > 0.0f))
                a->ApplyImpulse(a->m_smoothLinear * (1.0f / float(count)), a->m_smoothAngular * (1.0f / float(count)));
            // Trigger shapes of bodies follow them.
            if (a->m_hasTriggers)
                for (u32 k = 0; k < a->m_shapeCount; ++k)
                    if (btCollisionObject* t = a->m_shapes[k]->m_native->trigger)
                        t->setWorldTransform(a->m_native->body->getWorldTransform() *
                                             ToBt(a->m_cmass.Inverse() * a->m_shapes[k]->m_localPose));
        }
        // Bodies resting on a kinematic body that moves this time ride along (the placing
        // of the mover above does not change which bodies touch it).
        if (s == 0 && kinematicMoves)
            n->WakeTouchingMovers();
        // Force fields and wheels come before the library step so that the velocities they change
        // are solved and integrated in this same sub-step.
        if (n->forceFields.size())
            n->ApplyForceFields();
        if (n->wheels.size())
            n->UpdateWheels(step);
        // With zero as the maximum of internal sub-steps, the library takes exactly one step of
        // the given length and keeps no leftover time, so its clock follows this loop.
        n->world->stepSimulation(step, 0, step);
        ++m_totalSubSteps;
        for (int i = 0; i < n->clamped.size(); ++i) {
            const Actor* a = n->clamped[i];
            btRigidBody* b = a->m_native->body;
            const float w = b->getAngularVelocity().length();
            // Scales the whole vector, so the axis of rotation is kept: a speed of 20 against a
            // limit of 5 is multiplied by 0.25. This comes after the step because the solver may
            // have spun the body up.
            if (w > a->m_maxAngularVelocity)
                b->setAngularVelocity(b->getAngularVelocity() * (a->m_maxAngularVelocity / w));
        }
        if (m_dominanceMode == 2)
            n->ResolveDominance();
        if (n->joints.size())
            n->CheckJoints();
        // Must run before ScanTriggers, which works on the inside list collected here. Scanning in
        // each sub-step also catches touches that begin and end within one Simulate.
        n->ScanContacts(step);
        if (n->triggerCount)
            n->ScanTriggers();
    }
    m_lastSubSteps = step > 0.0f ? count : 0;
    m_lastStep = step;
    n->active.resize(0);
    for (u32 i = 0; i < m_actorCount; ++i) {
        Actor* a = m_actors[i];
        a->m_smoothLinear = Vec3();
        a->m_smoothAngular = Vec3();
        if (!a->m_dynamic)
            continue;
        const bool moved = a->m_native->movedByTarget;
        a->m_native->movedByTarget = false; // for the next Simulate
        if (a->IsKinematic()) {
            // A kinematic actor is listed when its target moved it in this call, and the target is
            // then used up. A target not yet acted on, for example because no sub-step ran, stays
            // for the next call.
            if (moved) {
                a->m_hasKinematicTarget = false;
                n->active.push_back({a, a->userData, a->GetGlobalPose()});
            }
            continue;
        }
        const bool awake = a->m_native->body->isActive();
        if (awake)
            n->active.push_back({a, a->userData, a->GetGlobalPose()});
        // Compares with the state at the end of the last Simulate, so a body that wakes and falls
        // asleep again within one call appears in neither list.
        if (awake != a->m_wasAwake)
            (awake ? n->woken : n->slept).push_back(a);
        a->m_wasAwake = awake;
    }
    m_pendingResults = true;
}

// Hands out the results of the last Simulate once and returns false if there are none waiting. The
// pending mark is cleared before the callbacks, so a nested call from one of them returns at once.
bool Scene::FetchResults()
{
    if (!m_pendingResults)
        return false;
    m_pendingResults = false;
    SceneNative* n = m_native;
    // Breaks go first. Their callback may release actors, and ForgetActor then strips those from
    // the wake and sleep lists, which are read after this.
    n->DeliverBreaks(m_jointNotify);
    if (m_notify) {
        if (n->woken.size())
            m_notify->OnWake(&n->woken[0], u32(n->woken.size()));
        if (n->slept.size())
            m_notify->OnSleep(&n->slept[0], u32(n->slept.size()));
    }
    if (m_triggerReport)
        for (int i = 0; i < n->triggers.size(); ++i)
            m_triggerReport->OnTrigger(*n->triggers[i].trigger, *n->triggers[i].other, n->triggers[i].status);
    if (m_contactReport)
        for (int i = 0; i < n->contacts.size(); ++i) {
            PendingContact& c = n->contacts[i];
            // The address is taken only now: while ScanContacts was still adding points the array
            // could move, so each contact kept an index. The pointer holds until the next Simulate
            // refills the array.
            c.pair.points = c.pair.pointCount ? &n->points[int(c.firstPoint)] : nullptr;
            m_contactReport->OnContactNotify(c.pair, c.events);
        }
    return true;
}

// The pointer leads into a list that the next Simulate rebuilds, so it must not be kept beyond
// that. Null comes with a count of 0.
const ActiveTransform* Scene::GetActiveTransforms(u32& count) const
{
    count = u32(m_native->active.size());
    return count ? &m_native->active[0] : nullptr;
}

// ---------------------------------------------------------------- notifications

void SceneNative::EndTouch(const TrackedPair& gone)
{
    // The flags are those recorded when the pair last touched, since the pair may have no manifold
    // left to ask.
    if (!(gone.flags & NOTIFY_ON_END_TOUCH))
        return;
    PendingContact c;
    c.pair.actors[0] = gone.a0;
    c.pair.actors[1] = gone.a1;
    c.events = NOTIFY_ON_END_TOUCH | (gone.flags & NOTIFY_FORCES);
    c.firstPoint = u32(points.size());
    contacts.push_back(c);
}

// The group table and the two bodies' own report bits are joined, so a request from any one of the
// three is enough.
u32 SceneNative::PairReportFlags(u32 bits0, u32 bits1) const
{
    return scene->m_groupPairFlags[BodyGroup(bits0)][BodyGroup(bits1)] | BodyReports(bits0) | BodyReports(bits1);
}

// Works in three stages: collect the manifolds of reporting pairs that touch, sort them by pair
// key, then merge them with the sorted list of the last sub-step to find starts, continuing
// touches and ends.
void SceneNative::ScanContacts(float step)
{
    // Each manifold is judged on its bodies' bits and its points: the actors are visited only
    // for the pairs that report.
    // One walk over the manifolds serves the contacts and, when the scene has triggers,
    // the triggers (ScanTriggers then compares them with the last sub-step).
    entries.resize(0);
    inside.resize(0);
    const bool triggers = triggerCount != 0;
    const int manifolds = dispatcher->getNumManifolds();
    for (int m = 0; m < manifolds; ++m) {
        const btPersistentManifold* pm = dispatcher->getManifoldByIndexInternal(m);
        // Most manifolds of a step hold no point: they end before their bodies are read.
        if (pm->getNumContacts() == 0)
            continue;
        const btCollisionObject* o0 = pm->getBody0();
        const btCollisionObject* o1 = pm->getBody1();
        const int k0 = o0->getUserIndex(), k1 = o1->getUserIndex();
        // True when exactly one side is a trigger. Two triggers against each other fail this test
        // and are dropped by the next one.
        if (triggers && (k0 == OBJECT_TRIGGER) != (k1 == OBJECT_TRIGGER)) {
            TakeTriggerManifold(pm, k0 == OBJECT_TRIGGER);
            continue;
        }
        if (k0 != OBJECT_BODY || k1 != OBJECT_BODY)
            continue;
        const u32 flags = PairReportFlags(BodyBitsOf(o0), BodyBitsOf(o1));
        if (!(flags & (NOTIFY_ON_START_TOUCH | NOTIFY_ON_END_TOUCH | NOTIFY_ON_TOUCH)))
            continue;
        bool touching = false;
        // One close point is enough: points at 0.02 and 0.008 make the pair touch, while a
        // manifold with just the 0.02 point is skipped.
        for (int p = 0; p < pm->getNumContacts() && !touching; ++p)
            touching = pm->getContactPoint(p).getDistance() <= TOUCH_DISTANCE;
        if (touching)
            entries.push_back({PairKey(BodyId(o0), BodyId(o1)), m, flags});
    }
    if (entries.size() > 1)
        std::sort(&entries[0], &entries[0] + entries.size(), [](const ContactEntry& x, const ContactEntry& y) {
            // The manifold index breaks ties, so a pair with several manifolds reports its points
            // in the same order for the same scene.
            return x.key != y.key ? x.key < y.key : x.manifold < y.manifold;
        });

    // The touching pairs of this sub-step, against those of the last one.
    touching.resize(0);
    // Both lists are in key order, so one pass finds the differences. With keys 3, 5, 8 before and
    // 5, 9 now, 3 ends, 5 goes on, 8 ends and 9 starts.
    int prev = 0;
    for (int e = 0; e < entries.size();) {
        int end = e;
        while (end < entries.size() && entries[end].key == entries[e].key)
            ++end;
        const btPersistentManifold* first = dispatcher->getManifoldByIndexInternal(entries[e].manifold);
        Actor* a0 = static_cast<Actor*>(first->getBody0()->getUserPointer());
        Actor* a1 = static_cast<Actor*>(first->getBody1()->getUserPointer());
        const u64 key = entries[e].key;
        while (prev < previousTouching.size() && previousTouching[prev].key < key)
            EndTouch(previousTouching[prev++]);
        bool started = true;
        if (prev < previousTouching.size() && previousTouching[prev].key == key) {
            started = false;
            a0 = previousTouching[prev].a0; // a pair keeps its order while it touches
            a1 = previousTouching[prev].a1;
            ++prev;
        }
        const u32 flags = entries[e].flags;
        // Recorded even when no event is sent for it, or the next sub-step would take the pair for
        // a new touch.
        touching.push_back({key, a0, a1, flags});
        u32 events = 0;
        if (started && (flags & NOTIFY_ON_START_TOUCH))
            events |= NOTIFY_ON_START_TOUCH;
        // A pair at rest stops sending the repeated touch event, but it stays tracked, so its end
        // is still noticed.
        const bool asleep = !first->getBody0()->isActive() && !first->getBody1()->isActive();
        if (!asleep && (flags & NOTIFY_ON_TOUCH))
            events |= NOTIFY_ON_TOUCH;
        if (events) {
            PendingContact c;
            c.pair.actors[0] = a0;
            c.pair.actors[1] = a1;
            c.events = events | (flags & NOTIFY_FORCES);
            c.firstPoint = u32(points.size());
            const bool forces = (flags & NOTIFY_FORCES) != 0;
            btVector3 normalSum(0, 0, 0), frictionSum(0, 0, 0);
            for (int k = e; k < end; ++k) {
                const btPersistentManifold* pm = dispatcher->getManifoldByIndexInternal(entries[k].manifold);
                // Manifolds of one pair may hold the bodies in either order. The library's normal
                // points from its second body to its first; flipping it for swapped manifolds
                // makes all normals point towards actors[0], so the sums do not cancel by mistake.
                const bool swapped = pm->getBody0()->getUserPointer() != a0;
                const float sign = swapped ? -1.0f : 1.0f;
                for (int p = 0; p < pm->getNumContacts(); ++p) {
                    const btManifoldPoint& mp = pm->getContactPoint(p);
                    ContactPoint cp;
                    Shape* s0 = ShapeOf(pm->getBody0(), mp.m_index0);
                    Shape* s1 = ShapeOf(pm->getBody1(), mp.m_index1);
                    cp.shape0 = swapped ? s1 : s0;
                    cp.shape1 = swapped ? s0 : s1;
                    cp.position = FromBt(mp.getPositionWorldOnB());
                    cp.normal = FromBt(mp.m_normalWorldOnB * sign);
                    cp.separation = mp.getDistance();
                    // The solver gives an impulse, and dividing by the sub-step length turns it
                    // into a mean force: 0.5 over 0.01 s is 50. Simulate enters its loop only with
                    // a positive step, so the division holds.
                    const float force = mp.getAppliedImpulse() / step;
                    if ((cp.shape0 && cp.shape0->GetFlag(SF_POINT_CONTACT_FORCE)) ||
                        (cp.shape1 && cp.shape1->GetFlag(SF_POINT_CONTACT_FORCE)))
                        cp.normalForce = force;
                    if (forces) {
                        normalSum += mp.m_normalWorldOnB * (sign * force);
                        frictionSum += (mp.m_lateralFrictionDir1 * mp.m_appliedImpulseLateral1 +
                                        mp.m_lateralFrictionDir2 * mp.m_appliedImpulseLateral2) *
                                       (sign / step);
                    }
                    points.push_back(cp);
                }
            }
            c.pair.sumNormalForce = FromBt(normalSum);
            c.pair.sumFrictionForce = FromBt(frictionSum);
            c.pair.pointCount = u32(points.size()) - c.firstPoint;
            contacts.push_back(c);
        }
        e = end;
    }
    // What is left has keys above the last current one, so these pairs have ended too.
    while (prev < previousTouching.size())
        EndTouch(previousTouching[prev++]);
    KeepAs(previousTouching, touching);
}

void SceneNative::WakeTouchingMovers()
{
    // A body resting on a kinematic body that is about to move wakes up to ride along.
    const int manifolds = dispatcher->getNumManifolds();
    for (int m = 0; m < manifolds; ++m) {
        btPersistentManifold* pm = dispatcher->getManifoldByIndexInternal(m);
        const btCollisionObject* o[2] = {pm->getBody0(), pm->getBody1()};
        // The manifolds are those of the step before, as this runs ahead of the library step.
        // Nearness is not enough; at least one contact point is needed.
        if (o[0]->getUserIndex() != OBJECT_BODY || o[1]->getUserIndex() != OBJECT_BODY || pm->getNumContacts() == 0)
            continue;
        for (int k = 0; k < 2; ++k) {
            const Actor* mover = static_cast<const Actor*>(o[k]->getUserPointer());
            Actor* rider = static_cast<Actor*>(o[1 - k]->getUserPointer());
            // Both orders are tried because either body can be the mover. A kinematic rider is
            // left out, since contact does not carry it along.
            if (mover->m_hasKinematicTarget && rider->IsDynamic() && !rider->IsKinematic())
                rider->GetNative()->body->activate(true);
        }
    }
}

void SceneNative::TakeTriggerManifold(const btPersistentManifold* pm, bool t0)
{
    const btCollisionObject* to = t0 ? pm->getBody0() : pm->getBody1();
    const btCollisionObject* oo = t0 ? pm->getBody1() : pm->getBody0();
    if (oo->getUserIndex() != OBJECT_BODY)
        return;
    Shape* trigger = static_cast<Shape*>(to->getUserPointer());
    for (int p = 0; p < pm->getNumContacts(); ++p) {
        const btManifoldPoint& mp = pm->getContactPoint(p);
        // Only real overlap counts here, so a shape that just meets the trigger's surface is
        // outside, unlike the small gap allowed for contacts.
        if (mp.getDistance() >= 0.0f)
            continue;
        Shape* other = ShapeOf(oo, t0 ? mp.m_index1 : mp.m_index0);
        if (!other)
            continue;
        // The trigger's serial goes in the high half, so the key has a direction, unlike PairKey.
        // Each overlapping point adds an entry, and ScanTriggers removes the repeats.
        inside.push_back({u64(trigger->m_native->serial) << 32 | other->m_native->serial, trigger, other});
    }
}

void SceneNative::ScanTriggers()
{
    SortRange(inside);
    // Unique pairs, then the differences to the last sub-step in key order.
    int w = 0;
    // Sorting has put equal keys side by side, so comparing with the last one kept is enough: 2,
    // 2, 5 becomes 2, 5.
    for (int r = 0; r < inside.size(); ++r)
        if (w == 0 || inside[w - 1].key != inside[r].key)
            inside[w++] = inside[r];
    inside.resize(w);
    // Keys in one list only have entered or left; keys in both have stayed. With 2, 5 now and 2, 4
    // before, 2 stays, 4 leaves and 5 enters. Both indexes move on for a shared key.
    int a = 0, b = 0;
    while (a < inside.size() || b < previousInside.size()) {
        if (b == previousInside.size() || (a < inside.size() && inside[a].key < previousInside[b].key)) {
            const TriggerEntry& e = inside[a++];
            if (e.trigger->GetFlag(SF_TRIGGER_ON_ENTER))
                triggers.push_back({e.trigger, e.other, TRIGGER_ON_ENTER});
        } else if (a == inside.size() || previousInside[b].key < inside[a].key) {
            const TriggerEntry& e = previousInside[b++];
            if (e.trigger->GetFlag(SF_TRIGGER_ON_LEAVE))
                triggers.push_back({e.trigger, e.other, TRIGGER_ON_LEAVE});
        } else {
            const TriggerEntry& e = inside[a++];
            ++b;
            if (e.trigger->GetFlag(SF_TRIGGER_ON_STAY))
                triggers.push_back({e.trigger, e.other, TRIGGER_ON_STAY});
        }
    }
    KeepAs(previousInside, inside);
}

// Removes the scene's remembered pointers to an actor that is about to go. Its tracked touches and
// trigger overlaps vanish without an end or leave event, because such an event would carry a dead
// pointer.
void SceneNative::ForgetActor(Actor& actor)
{
    const Actor* a = &actor;
    // A break callback runs before the wake and sleep lists are handed out.
    RemoveIf(woken, [a](const Actor* w) { return w == a; });
    RemoveIf(slept, [a](const Actor* s) { return s == a; });
    RemoveIf(clamped, [a](const Actor* c) { return c == a; });
    RemoveIf(previousTouching, [a](const TrackedPair& p) { return p.a0 == a || p.a1 == a; });
    RemoveIf(previousInside,
             [a](const TriggerEntry& e) { return &e.trigger->GetActor() == a || &e.other->GetActor() == a; });
    ForgetWheelContacts(a, nullptr);
}

// Finds which query groups an object matters to and which actor it belongs to. When that cannot be
// told, the answer is all groups, so that a change is reported too often rather than missed.
u32 StampingBroadphase::QueryGroups(const btBroadphaseProxy* proxy, u32& body)
{
    body = 0;
    const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (!o)
        return ChangeGrid::ALL_GROUPS;
    if (o->getUserIndex() == OBJECT_BODY) {
        const auto* actor = static_cast<const Actor*>(o->getUserPointer());
        if (!actor || !actor->GetNative())
            return ChangeGrid::ALL_GROUPS;
        body = actor->GetId();
        return actor->GetNative()->queryBits;
    }
    if (o->getUserIndex() == OBJECT_TRIGGER) {
        const auto* shape = static_cast<const Shape*>(o->getUserPointer());
        if (!shape)
            return ChangeGrid::ALL_GROUPS;
        body = shape->GetActor().GetId();
        // A trigger counts for its own group alone: group 3 gives the mask 8.
        return 1u << shape->GetGroup();
    }
    return ChangeGrid::ALL_GROUPS;
}

// Stamps the boxes the body and its triggers hold at this moment, under all groups, so a query
// sees the change whichever groups it asks for. Objects without a proxy are not in the broadphase
// and are passed over.
void SceneNative::NoteActorChange(const Actor& actor)
{
    const auto note = [this](const btCollisionObject* o) {
        if (const btBroadphaseProxy* proxy = o ? o->getBroadphaseHandle() : nullptr)
            changes.Note(FromBt(proxy->m_aabbMin), FromBt(proxy->m_aabbMax), ChangeGrid::ALL_GROUPS);
    };
    if (actor.m_native)
        note(actor.m_native->body);
    for (u32 i = 0; i < actor.m_shapeCount; ++i)
        if (actor.m_shapes[i]->m_native)
            note(actor.m_shapes[i]->m_native->trigger);
}

void SceneNative::ForgetShape(Shape& shape)
{
    const Shape* s = &shape;
    // The shape may have been the trigger or the one inside it. No leave event follows for the
    // entries dropped here.
    RemoveIf(previousInside, [s](const TriggerEntry& e) { return e.trigger == s || e.other == s; });
    ForgetWheelContacts(nullptr, s);
}

// Recounts from zero on each call into a member, so the returned reference shows the newest
// figures. The material figure is the slot high-water mark, and the pair figure counts overlapping
// boxes, not touching bodies.
const SceneStats& Scene::GatherStats()
{
    m_stats = SceneStats();
    u32* c = m_stats.counters;
    c[STAT_MATERIALS] = m_materialCount;
    c[STAT_ACTORS] = m_actorCount;
    for (u32 i = 0; i < m_actorCount; ++i) {
        const Actor* a = m_actors[i];
        c[STAT_SHAPES] += a->GetShapeCount();
        if (a->IsDynamic()) {
            ++c[STAT_DYNAMIC_ACTORS];
            c[STAT_DYNAMIC_SHAPES] += a->GetShapeCount();
            c[STAT_AWAKE_DYNAMIC] += a->IsSleeping() ? 0u : 1u;
        } else {
            c[STAT_STATIC_SHAPES] += a->GetShapeCount();
        }
    }
    c[STAT_JOINTS] = GetJointCount();
    if (m_native && m_native->broadphase)
        c[STAT_PAIRS] = static_cast<u32>(m_native->broadphase->getOverlappingPairCache()->getNumOverlappingPairs());
    return m_stats;
}

} // namespace zel::sdk
