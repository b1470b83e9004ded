// The mover: a hull box walked over the physics scene in steps of one hull radius, and
// the route stack the searches fill and the monsters consume.
//
// The obstacle box rides 0.002 above the path, so a hull climbs exactly the steps up to
// its step height, and is as wide as the character controller: the hull widened by the
// controller's skin width on every side.
#include "game/Ondrava/Mover.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "game/Ondrava/BaseCharacter.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/DebugDraw.h"
#include "game/entities/DebugPrimitives.h"
#include "game/entities/GameClasses.h"
#include "kernel/CVar.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsController.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkScene.h"
#include "rendersystem/HelperDraw.h"

namespace zel::ai {

extern CVar char_skinWidth;

CVar mover_useOverlaps("mover_useOverlaps", CVAR_INT, "1", CVAR_NOSAVE);
CVar mover_useRaycasts("mover_useRaycasts", CVAR_INT, "1", CVAR_NOSAVE);
CVar ai_visualizeMoves("ai_visualizeMoves", CVAR_INT, "0", CVAR_NOSAVE);
CVar ai_visualizeOverlaps("ai_visualizeOverlaps", CVAR_INT, "0", CVAR_NOSAVE);
CVar ai_debugTriangulation("ai_debugTriangulation", CVAR_INT, "0", CVAR_NOSAVE);
// Walks whose answer nothing can have changed are answered from the last ones (see
// MoverReuse); 0 walks every time.
CVar mover_reuseMoves("mover_reuseMoves", CVAR_INT, "1", CVAR_NOSAVE);

namespace {

constexpr float MOVER_LIFT = 0.002f;
constexpr u32 MOVER_OVERLAP_SHAPES = 16;
constexpr u32 MOVER_ALL_SHAPES = 3;

Mover::Counters g_moverCounters;

BaseEntity* MoverOwnerEntity(const PhysicsActor* actor)
{
    return actor ? dynamic_cast<BaseEntity*>(actor->owner) : nullptr;
}

// A yaw that turns the box's local z onto forward (whichever way the quaternion's
// convention turns).
Quaternion MoverYaw(const Vec3& forward)
{
    const Vec3 up(0.0f, 1.0f, 0.0f);
    const float angle = std::atan2(forward.x, forward.z);
    const Quaternion q = Quaternion::FromAxisAngle(up, angle);
    if (q.RotateVector(Vec3(0.0f, 0.0f, 1.0f)).Dot(forward) > 0.0f)
        return q;
    return Quaternion::FromAxisAngle(up, -angle);
}

// The hull box with its bottom at feet.y + lift, stretched forward by extra on both sides
// of its centre.
OrientedBox MoverBox(const Hull& hull, const Vec3& feet, const Vec3& forward, float extra, float lift)
{
    OrientedBox box;
    const float halfHeight = 0.5f * (hull.boxMax.y - hull.boxMin.y);
    // The character controller keeps its skin round the hull: the walks allowed are
    // those the controller can make.
    const float skin = char_skinWidth.GetFloat();
    const float halfWidth = 0.5f * (hull.boxMax.x - hull.boxMin.x) + skin;
    const float halfDepth = 0.5f * (hull.boxMax.z - hull.boxMin.z) + skin;
    box.center = Vec3(feet.x, feet.y + lift + halfHeight, feet.z);
    box.halfExtents = Vec3(halfWidth, halfHeight, halfDepth + extra);
    box.orientation = MoverYaw(forward);
    return box;
}

u32 MoverColour(i32 code)
{
    return code == MOVE_OK ? 0xFF00FF00u : code == MOVE_NO_GROUND ? 0xFFAA0000u : 0xFFFF0000u;
}

// The highest ground under the box's four bottom corners, over length below start.y.
bool MoverProbeGround(const Hull& hull, const Vec3& start, const Vec3& forward, float length,
                      const MoveRequest& request, float& height)
{
    if (mover_useRaycasts.GetInt() != 0) {
        const Vec3 right(forward.z, 0.0f, -forward.x);
        const float hw = 0.5f * (hull.boxMax.x - hull.boxMin.x);
        const float hd = 0.5f * (hull.boxMax.z - hull.boxMin.z);
        int misses = 0;
        bool found = false;
        float best = 0.0f;
        for (int i = 0; i < 4; ++i) {
            const Vec3 corner = start + right * ((i & 1) ? hw : -hw) + forward * ((i & 2) ? hd : -hd);
            TraceResult r;
            ++g_moverCounters.rays;
            TraceHelpers::TraceLine(corner, corner - Vec3(0.0f, length, 0.0f), r, MOVER_ALL_SHAPES, request.groups,
                                    &request.passable);
            if (r.hitCount <= 0) {
                if (++misses >= 2)
                    return false;
                continue;
            }
            if (!found || r.point.y > best)
                best = r.point.y;
            found = true;
        }
        height = best;
        return found;
    }
    OrientedBox box = MoverBox(hull, start, forward, 0.0f, 0.0f);
    box.halfExtents.y = 0.01f;
    box.center.y = start.y;
    TraceResult r;
    ++g_moverCounters.sweeps;
    SweepBoxDebug(&request.passable, box, Vec3(0.0f, -length, 0.0f), r, request.groups);
    if (r.hitCount <= 0)
        return false;
    height = start.y - length * r.fraction;
    return true;
}

struct MoverSweepHit {
    bool hit = false;
    float distance = 0.0f;
    BaseEntity* entity = nullptr;
    PhysicsActor* actor = nullptr;
    void* shape = nullptr;
    Vec3 normal;
};

MoverSweepHit MoverSweep(const Hull& hull, const Vec3& feet, const Vec3& forward, float length, float lift,
                         const MoveRequest& request)
{
    MoverSweepHit out;
    const OrientedBox box = MoverBox(hull, feet, forward, 0.0f, lift);
    TraceResult r;
    ++g_moverCounters.sweeps;
    SweepBoxDebug(&request.passable, box, forward * length, r, request.groups);
    if (r.hitCount > 0 && r.fraction < 1.0f) {
        out.hit = true;
        out.distance = length * r.fraction;
        out.entity = dynamic_cast<BaseEntity*>(r.entity);
        out.actor = r.actor;
        out.shape = r.shape;
        out.normal = r.normal;
    }
    return out;
}

struct MoverStepOut {
    bool blocked = false; // the step stopped at an obstacle
    i32 code = MOVE_OK;
    float advanced = 0.0f;
    BaseEntity* entity = nullptr;
    void* shape = nullptr;
    Vec3 normal;
};

// One step of length s from feet along forward; feet moves on.
MoverStepOut MoverStep(const Hull& hull, Vec3& feet, const Vec3& forward, float s, const MoveRequest& request)
{
    MoverStepOut out;
    const bool overlaps = mover_useOverlaps.GetInt() != 0;
    const Vec3 start = feet;
    float raise = 0.0f;
    float advance = s;
    bool obstacle;
    if (overlaps)
        obstacle = Mover::OverlapBlocked(feet + forward * (0.5f * s), forward, 0.5f * s, request);
    else
        obstacle = MoverSweep(hull, feet, forward, s, MOVER_LIFT, request).hit;
    if (obstacle) {
        raise = hull.stepHeight;
        const Vec3 raised = feet + Vec3(0.0f, raise, 0.0f);
        bool free = false;
        if (overlaps)
            free = !Mover::OverlapBlocked(raised + forward * (0.5f * s), forward, 0.5f * s, request);
        if (!free) {
            const MoverSweepHit hit = MoverSweep(hull, raised, forward, s, MOVER_LIFT, request);
            if (hit.hit) {
                if (hit.distance < 0.001f) {
                    out.blocked = true;
                    out.entity = hit.entity;
                    out.shape = hit.shape;
                    out.normal = hit.normal;
                    out.code = Mover::ClassifyBlocker(hit.entity, hit.actor);
                    return out;
                }
                out.blocked = true;
                out.entity = hit.entity;
                out.shape = hit.shape;
                out.normal = hit.normal;
                out.code = Mover::ClassifyBlocker(hit.entity, hit.actor);
                advance = hit.distance;
            }
        }
    }
    Vec3 next = feet + forward * advance;
    next.y += raise;
    const float lift = char_skinWidth.GetFloat();
    const Vec3 probe = next + Vec3(0.0f, lift, 0.0f);
    float ground = 0.0f;
    if (!MoverProbeGround(hull, probe, forward, raise + 2.0f * hull.stepHeight + lift, request, ground)) {
        feet = start;
        out.blocked = false;
        out.code = MOVE_NO_GROUND;
        out.entity = nullptr;
        out.shape = nullptr;
        out.normal = Vec3();
        out.advanced = 0.0f;
        return out;
    }
    next.y = ground;
    feet = next;
    out.advanced = advance;
    return out;
}

// What stands round a walk: the shapes of the walk's groups whose bounds reach the
// footprint of its bounds (at any height), each with what a walk's queries and filters
// read of it. Two captures are equal when the same shapes stand there, in the same
// places, seen the same way. The walker's own body is left out: its walks pass through
// it, and the change stamps look past its moves too.
class MoverScene {
public:
    static constexpr u32 MAX_SHAPES = 12;

    // False when the scene is missing or more shapes stand there than are kept.
    bool Capture(const Vec3& min, const Vec3& max, u32 groups, const PhysicsActor* ownBody)
    {
        count = 0;
        sdk::Scene* scene = PhysicsWorld::GetScene();
        if (!scene)
            return false;
        sdk::Box box;
        const sdk::Vec3 lo = PhysicsWorld::ToSdk(Vec3(min.x, 0.0f, max.z));
        const sdk::Vec3 hi = PhysicsWorld::ToSdk(Vec3(max.x, 0.0f, min.z));
        box.center = sdk::Vec3(0.5f * (lo.x + hi.x), 0.0f, 0.5f * (lo.z + hi.z));
        box.extents = sdk::Vec3(0.5f * (hi.x - lo.x), HEIGHT, 0.5f * (hi.z - lo.z));
        sdk::Shape* shapes[MAX_SHAPES + 1];
        const u32 n = scene->OverlapOBBShapes(box, sdk::ALL_SHAPES, MAX_SHAPES + 1, shapes, groups, false);
        if (n > MAX_SHAPES)
            return false;
        for (u32 i = 0; i < n; ++i) {
            const sdk::Actor& actor = shapes[i]->GetActor();
            const auto* wrapper = static_cast<const PhysicsActor*>(actor.userData);
            if (ownBody && &actor == ownBody->actor)
                continue;
            Body& b = bodies[count++];
            b.shape = shapes[i];
            b.actor = &actor;
            b.pose = actor.GetGlobalPose();
            b.localPose = shapes[i]->GetLocalPose();
            b.group = shapes[i]->GetGroup();
            b.actorGroup = actor.GetGroup();
            b.shapeFlags = shapes[i]->GetFlags();
            b.dynamic = actor.IsDynamic();
            b.kinematic = actor.IsKinematic();
            b.mass = actor.IsDynamic() ? actor.GetMass() : 0.0f;
            b.wrapper = wrapper;
            b.wrapperFlags = wrapper ? wrapper->flags : 0u;
            b.userFlags = wrapper ? wrapper->userFlags : 0u;
            b.owner = wrapper ? wrapper->owner : nullptr;
        }
        // The broad phase's order follows its tree, which moves with bodies elsewhere.
        std::sort(bodies, bodies + count, [](const Body& a, const Body& b) { return a.shape < b.shape; });
        return true;
    }

    bool operator==(const MoverScene& o) const
    {
        if (count != o.count)
            return false;
        for (u32 i = 0; i < count; ++i)
            if (!bodies[i].Same(o.bodies[i]))
                return false;
        return true;
    }

private:
    // Half the height of the captured column: every height a walk can reach.
    static constexpr float HEIGHT = 10000.0f;

    struct Body {
        const sdk::Shape* shape = nullptr;
        const sdk::Actor* actor = nullptr;
        sdk::Mat34 pose;
        sdk::Mat34 localPose;
        u16 group = 0;
        u16 actorGroup = 0;
        u32 shapeFlags = 0;
        bool dynamic = false;
        bool kinematic = false;
        float mass = 0.0f;
        const PhysicsActor* wrapper = nullptr;
        u32 wrapperFlags = 0;
        u32 userFlags = 0;
        const IPhysicsOwner* owner = nullptr;

        bool Same(const Body& o) const
        {
            return shape == o.shape && actor == o.actor && std::memcmp(&pose, &o.pose, sizeof pose) == 0 &&
                   std::memcmp(&localPose, &o.localPose, sizeof localPose) == 0 && group == o.group &&
                   actorGroup == o.actorGroup && shapeFlags == o.shapeFlags && dynamic == o.dynamic &&
                   kinematic == o.kinematic && std::memcmp(&mass, &o.mass, sizeof mass) == 0 &&
                   wrapper == o.wrapper && wrapperFlags == o.wrapperFlags && userFlags == o.userFlags &&
                   owner == o.owner;
        }
    };

    Body bodies[MAX_SHAPES];
    u32 count = 0;
};

// The last walks and their results. Route planning asks the same walks again and again
// (a monster that cannot reach its enemy retries the same start, goal and detours every
// 0.4 s; the way onto the graph tries the same nodes): a walk's result depends only on
// its ends, the request and what stands in the columns round the walk, so while the
// physics scene has not changed there (see PhysicsWorld::ChangedSince) the result is the
// one the walk would give again.
//
// The columns are 4 m wide, and a character that stands in one re-notes its bounds when
// its controller settles it by a rounding step, so a column beside a crowd counts as
// changed every frame. A walk therefore also keeps the bodies round it (MoverScene): each
// shape whose bounds reach the walk's own bounds, with its actor's pose and what the walk's
// filters read of it. When the column says "changed" and those are all as they were, the
// scene round the walk is the same, and so is the walk's result.
class MoverReuse {
public:
    struct Key {
        Vec3 from, to;
        const BaseEntity* self = nullptr;
        float massLimit = 0.0f;
        i32 hull = 0;
        u32 groups = 0;
        i32 overlaps = 0;
        i32 raycasts = 0;
        float skin = 0.0f;

        bool operator==(const Key& o) const
        {
            return Same(from, o.from) && Same(to, o.to) && self == o.self && massLimit == o.massLimit &&
                   hull == o.hull && groups == o.groups && overlaps == o.overlaps && raycasts == o.raycasts &&
                   skin == o.skin;
        }
    };

    static Key MakeKey(const Vec3& from, const Vec3& to, const MoveRequest& request)
    {
        Key k;
        k.from = from;
        k.to = to;
        k.self = request.self;
        k.massLimit = request.massLimit;
        k.hull = request.hull;
        k.groups = request.groups;
        k.overlaps = mover_useOverlaps.GetInt();
        k.raycasts = mover_useRaycasts.GetInt();
        k.skin = char_skinWidth.GetFloat();
        return k;
    }

    // The columns a walk's queries reach: the segment widened by the hull box (skin and
    // the half step it is stretched by included) and a margin for the library's own.
    static void Bounds(const Key& k, Vec3& min, Vec3& max)
    {
        const Hull& hull = Hull::Get(k.hull);
        const float halfWidth = 0.5f * (hull.boxMax.x - hull.boxMin.x) + k.skin;
        const float halfDepth = 0.5f * (hull.boxMax.z - hull.boxMin.z) + k.skin + hull.radius;
        const float reach = std::sqrt(halfWidth * halfWidth + halfDepth * halfDepth) + hull.radius + 0.5f;
        min = Vec3(std::fmin(k.from.x, k.to.x) - reach, std::fmin(k.from.y, k.to.y),
                   std::fmin(k.from.z, k.to.z) - reach);
        max = Vec3(std::fmax(k.from.x, k.to.x) + reach, std::fmax(k.from.y, k.to.y),
                   std::fmax(k.from.z, k.to.z) + reach);
    }

    // The columns the queries of a walk that ended so reached: a walk stops at its first
    // blocked step, whose queries reach at most one step (a hull radius) past where it
    // ended, so a walk stopped early only read the first part of its segment.
    static void WalkedBounds(const Key& k, const MoveResult& result, Vec3& min, Vec3& max)
    {
        Key walked = k;
        const float dx = k.to.x - k.from.x, dz = k.to.z - k.from.z;
        const float horizontal = std::sqrt(dx * dx + dz * dz);
        const float reached = result.distance + Hull::Get(k.hull).radius + WALKED_SLACK;
        if (std::isfinite(horizontal) && horizontal > 0.0f && reached < horizontal) {
            const float t = reached / horizontal;
            walked.to = Vec3(k.from.x + dx * t, k.to.y, k.from.z + dz * t);
        }
        Bounds(walked, min, max);
    }

    // The walker's body: the walk's filters skip it, so its own moves change nothing.
    static const PhysicsActor* OwnBody(const BaseEntity* self)
    {
        if (!self)
            return nullptr;
        if (const auto* c = dynamic_cast<const BaseCharacter*>(self))
            if (PhysicsController* controller = c->GetController())
                return controller->GetActor();
        return self->m_actor;
    }

    bool Find(const Key& key, MoveResult& out)
    {
        Entry& e = m_entries[Slot(key)];
        if (!e.used || !(e.key == key))
            return false;
        const Vec3& min = e.min;
        const Vec3& max = e.max;
        // The blocker named must still be the entity it was (its body going would have
        // stamped the scene, but the entity may go first). Entities outside the container
        // (the tests' own) cannot be looked up and are taken as they are.
        if (e.blockerTracked && e.blocker.GetEntity() != e.result.entity) {
            e.used = false;
            return false;
        }
        if (PhysicsWorld::ChangedSince(e.stamp, min, max, key.groups, OwnBody(key.self))) {
            // Changed somewhere in the columns: the result holds when the bodies round the
            // walk are those it met, as they were; it then holds as of now.
            const u64 now = PhysicsWorld::GetChangeStamp();
            if (!e.sceneKept || !m_scratch.Capture(min, max, key.groups, OwnBody(key.self)) ||
                !(m_scratch == e.scene)) {
                e.used = false;
                return false;
            }
            e.stamp = now;
        }
        out = e.result;
        ++m_hits;
        return true;
    }

    void Store(const Key& key, u64 stamp, const MoveResult& result)
    {
        Entry& e = m_entries[Slot(key)];
        e.used = true;
        e.key = key;
        e.stamp = stamp;
        e.result = result;
        e.blocker = result.entity ? result.entity->GetId() : EntityId();
        e.blockerTracked = result.entity && e.blocker.GetEntity() == result.entity;
        WalkedBounds(key, result, e.min, e.max);
        e.sceneKept = e.scene.Capture(e.min, e.max, key.groups, OwnBody(key.self));
    }

    u32 Hits() const { return m_hits; }

private:
    static bool Same(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

    // Room for the walks of every monster's retries between two of them.
    static constexpr u32 SIZE = 1024;

    static u32 Slot(const Key& k)
    {
        u32 h = 2166136261u;
        const auto mix = [&h](float f) {
            u32 bits;
            std::memcpy(&bits, &f, sizeof bits);
            h = (h ^ bits) * 16777619u;
        };
        mix(k.from.x);
        mix(k.from.y);
        mix(k.from.z);
        mix(k.to.x);
        mix(k.to.y);
        mix(k.to.z);
        h ^= u32(reinterpret_cast<std::uintptr_t>(k.self) >> 4) + u32(k.hull) * 0x9E3779B1u;
        return (h ^ (h >> 15)) & (SIZE - 1);
    }

    struct Entry {
        bool used = false;
        Key key;
        u64 stamp = 0;
        MoveResult result;
        EntityId blocker;
        bool blockerTracked = false;
        Vec3 min, max; // what the walk's queries reached (WalkedBounds)
        MoverScene scene;
        bool sceneKept = false;
    };
    // Room for rounding in where a stopped walk's last step reached.
    static constexpr float WALKED_SLACK = 0.05f;
    Entry m_entries[SIZE];
    MoverScene m_scratch;
    u32 m_hits = 0;
};

MoverReuse g_moverReuse;

} // namespace

// ---- requests -------------------------------------------------------------------------

bool MovePassableFilter::Ignore(const IPhysicsOwner* entity) const
{
    const auto* e = dynamic_cast<const BaseEntity*>(entity);
    return request && e && request->IsPassable(e);
}

bool MoveOwnFilter::Ignore(const IPhysicsOwner* entity) const
{
    return self && entity == self;
}

MoveRequest::MoveRequest()
{
    passable.request = this;
}

MoveRequest::MoveRequest(BaseEntity* s, float mass, i32 h, u32 g) : self(s), massLimit(mass), hull(h), groups(g)
{
    passable.request = this;
    trace.self = s;
}

MoveRequest::MoveRequest(BaseCharacter* c)
{
    passable.request = this;
    if (!c)
        return;
    self = c;
    trace.self = c;
    massLimit = FLT_MAX;
    PhysicsActor* body = c->GetController() ? c->GetController()->GetActor() : c->m_actor;
    if (body && body->IsDynamic() && !body->IsKinematic())
        massLimit = body->GetMass();
    hull = c->GetHullIndex();
    groups = u32(c->m_clipMask);
}

MoveRequest::MoveRequest(const MoveRequest& o) : self(o.self), massLimit(o.massLimit), hull(o.hull), groups(o.groups)
{
    passable.request = this;
    trace.self = o.self;
}

MoveRequest& MoveRequest::operator=(const MoveRequest& o)
{
    self = o.self;
    massLimit = o.massLimit;
    hull = o.hull;
    groups = o.groups;
    passable.request = this;
    trace.self = o.self;
    return *this;
}

bool MoveRequest::IsPassable(const BaseEntity* entity, const PhysicsActor* actor) const
{
    if (entity && entity == self)
        return true;
    if (!entity)
        return false;
    const PhysicsActor* body = actor ? actor : entity->m_actor;
    if (!body || !body->IsDynamic() || body->IsKinematic() || (body->userFlags & MOVER_PICKUP_MARKER))
        return false;
    return body->GetMass() < massLimit;
}

// ---- the mover ------------------------------------------------------------------------

Mover::Counters& Mover::GetCounters()
{
    return g_moverCounters;
}

i32 Mover::ClassifyBlocker(const BaseEntity* entity, const PhysicsActor* actor)
{
    if (!entity) {
        // A shape without an entity is level geometry when it does not move.
        return (!actor || actor->IsStaticOrKinematic()) ? MOVE_BLOCKED_STATIC : MOVE_BLOCKED_ENTITY;
    }
    if (IsGameClass(entity, GameClass::ScenePhysicsEntity) || (actor && (actor->userFlags & PhysicsActor::USER_SCENE)))
        return MOVE_BLOCKED_STATIC;
    if (IsGameClass(entity, GameClass::BaseCharacter))
        return MOVE_BLOCKED_CHARACTER;
    return MOVE_BLOCKED_ENTITY;
}

bool Mover::OverlapBlocked(const Vec3& feet, const Vec3& forward, float extra, const MoveRequest& request,
                           BaseEntity** blocker, PhysicsActor** blockerActor)
{
    const Hull& hull = Hull::Get(request.hull);
    const OrientedBox box = MoverBox(hull, feet, forward, extra, MOVER_LIFT);
    OverlapResult found;
    ++g_moverCounters.overlaps;
    PhysicsShared::OverlapBox(box, MOVER_ALL_SHAPES, request.groups, true, found);
    bool blocked = false;
    const i32 n = found.count < i32(MOVER_OVERLAP_SHAPES) ? found.count : i32(MOVER_OVERLAP_SHAPES);
    for (i32 i = 0; i < n && !blocked; ++i) {
        auto* wrapper = found.actors[i] ? static_cast<PhysicsActor*>(found.actors[i]->userData) : nullptr;
        BaseEntity* e = MoverOwnerEntity(wrapper);
        if (!request.IsPassable(e, wrapper)) {
            blocked = true;
            if (blocker)
                *blocker = e;
            if (blockerActor)
                *blockerActor = wrapper;
        }
    }
    if (ai_visualizeOverlaps.GetInt() != 0)
        DebugPrimitives::AddBox(box, 0.0f, blocked ? 0xFFAAAA00u : 0xFF00AA00u);
    return blocked;
}

void Mover::Move(const Vec3& from, const Vec3& to, const MoveRequest& request, MoveResult& result)
{
    // Walks drawn for the developer are walked, so that they are drawn.
    const bool reuse = mover_reuseMoves.GetInt() != 0 && ai_visualizeMoves.GetInt() == 0 &&
                       ai_visualizeOverlaps.GetInt() == 0;
    if (!reuse) {
        Walk(from, to, request, result);
        return;
    }
    const MoverReuse::Key key = MoverReuse::MakeKey(from, to, request);
    if (g_moverReuse.Find(key, result))
        return;
    const u64 stamp = PhysicsWorld::GetChangeStamp();
    Walk(from, to, request, result);
    if (stamp != 0)
        g_moverReuse.Store(key, stamp, result);
}

u32 Mover::GetReusedMoves()
{
    return g_moverReuse.Hits();
}

void Mover::Walk(const Vec3& from, const Vec3& to, const MoveRequest& request, MoveResult& result)
{
    result = MoveResult();
    result.end = from;
    if ((to - from).LengthSquared() < 0.0001f)
        return;
    const Hull& hull = Hull::Get(request.hull);
    const float dx = to.x - from.x, dz = to.z - from.z;
    const float horizontal = std::sqrt(dx * dx + dz * dz);
    if (!(horizontal > 0.0f) || !std::isfinite(horizontal))
        return;
    const Vec3 forward(dx / horizontal, 0.0f, dz / horizontal);
    Vec3 feet = from;
    float travelled = 0.0f;
    i32 code = MOVE_OK;
    const bool visualize = ai_visualizeMoves.GetInt() != 0;
    while (travelled < horizontal) {
        const float step = hull.radius < horizontal - travelled ? hull.radius : horizontal - travelled;
        if (step < 0.001f)
            break;
        const MoverStepOut s = MoverStep(hull, feet, forward, step, request);
        if (visualize)
            DebugPrimitives::AddBox(MoverBox(hull, feet, forward, 0.0f, MOVER_LIFT), 0.0f, MoverColour(s.code));
        if (s.blocked || s.code != MOVE_OK) {
            travelled += s.advanced;
            code = s.code;
            result.entity = s.entity;
            result.shape = s.shape;
            result.normal = s.normal;
            break;
        }
        travelled += step;
    }
    result.code = code;
    result.distance = travelled;
    result.end = feet;
    if (visualize && (code == MOVE_BLOCKED_ENTITY || code == MOVE_BLOCKED_CHARACTER) && result.entity) {
        Vec3 mn, mx;
        result.entity->GetWorldBounds(mn, mx);
        DebugPrimitives::AddAabb(mn, mx, Matrix4(), 0xFFFF00FFu, 0.0f);
    }
}

void Mover::TestMove(const Vec3& from, const Vec3& to, const MoveRequest& request, MoveResult& result)
{
    Move(from, to, request, result);
    if (std::fabs(result.end.y - to.y) > Hull::Get(request.hull).GetHeight()) {
        result.code = MOVE_BLOCKED_STATIC;
        result.entity = nullptr;
        result.shape = nullptr;
        result.normal = Vec3();
    }
}

bool Mover::DropToGround(const Vec3& position, Vec3& ground)
{
    const Hull& hull = Hull::Get(HUMAN_HULL);
    const Vec3 top = position + Vec3(0.0f, hull.stepHeight, 0.0f);
    const float span = 6.0f * hull.stepHeight;
    if (mover_useRaycasts.GetInt() != 0) {
        TraceResult r;
        ++g_moverCounters.rays;
        TraceHelpers::TraceLine(top, top - Vec3(0.0f, span, 0.0f), r, MOVER_ALL_SHAPES, MOVER_STATIC_GROUPS);
        if (r.hitCount <= 0)
            return false;
        ground = r.point;
        return true;
    }
    OrientedBox box;
    box.center = top;
    box.halfExtents = Vec3(hull.radius * 0.7071068f, 0.01f, hull.radius * 0.7071068f);
    TraceResult r;
    ++g_moverCounters.sweeps;
    SweepBoxDebug(nullptr, box, Vec3(0.0f, -span, 0.0f), r, MOVER_STATIC_GROUPS);
    if (r.hitCount <= 0)
        return false;
    ground = top - Vec3(0.0f, span * r.fraction, 0.0f);
    return true;
}

bool Mover::HullFits(const Vec3& position, const MoveRequest& request)
{
    const Vec3 forward(0.0f, 0.0f, 1.0f);
    if (!OverlapBlocked(position, forward, 0.0f, request))
        return true;
    const Hull& hull = Hull::Get(request.hull);
    return !OverlapBlocked(position + Vec3(0.0f, hull.stepHeight, 0.0f), forward, 0.0f, request);
}

bool Mover::CanStand(const Vec3& position, const MoveRequest& request)
{
    const Hull& hull = Hull::Get(request.hull);
    float ground = 0.0f;
    if (!MoverProbeGround(hull, position + Vec3(0.0f, MOVER_LIFT, 0.0f), Vec3(0.0f, 0.0f, 1.0f),
                          2.0f * hull.stepHeight, request, ground))
        return false;
    return HullFits(position, request);
}

namespace {

// Blocked (codes 1 to 3) only by the entity to ignore counts as free.
bool MoverFreeOrIgnored(const MoveResult& r, const BaseEntity* ignore)
{
    if (r.code == MOVE_OK)
        return true;
    return ignore && r.code >= MOVE_BLOCKED_ENTITY && r.code <= MOVE_BLOCKED_CHARACTER && r.entity == ignore;
}

bool MoverTestDetourPoint(const Vec3& from, const Vec3& candidate, const Vec3& target, const MoveRequest& request,
                          const BaseEntity* ignore, MoveResult& first) // first: the blocked leg
{
    Mover::TestMove(from, candidate, request, first);
    if (ai_debugTriangulation.GetInt() != 0)
        DebugPrimitives::AddLine(from, first.end, 1.0f, MoverColour(first.code));
    if (first.code != MOVE_OK)
        return MoverFreeOrIgnored(first, ignore);
    MoveResult second;
    Mover::TestMove(first.end, target, request, second);
    if (ai_debugTriangulation.GetInt() != 0)
        DebugPrimitives::AddLine(first.end, second.end, 1.0f, MoverColour(second.code));
    // The caller widens from where the blocked leg ended.
    const bool ok = MoverFreeOrIgnored(second, ignore);
    first = second;
    return ok;
}

} // namespace

bool Mover::FindDetour(const Vec3& from, const Vec3& target, const MoveRequest& request, const BaseEntity* ignore,
                       float moved, Vec3& out)
{
    Vec3 t = target;
    Vec3 delta = t - from;
    float length = delta.Length();
    if (length > 15.0f) {
        t = from + delta * (15.0f / length);
        delta = t - from;
        length = 15.0f;
    }
    if (length < 0.001f) {
        out = t;
        return true;
    }
    const Vec3 d = delta * (1.0f / length);
    Vec3 side = Vec3(d.z, 0.0f, -d.x);
    if (side.LengthSquared() < 1e-6f)
        side = Vec3(1.0f, 0.0f, 0.0f);
    side = side.GetNormalized();
    const float r = Hull::Get(request.hull).radius;
    Vec3 right = from + d * (r + moved) + side * r;
    Vec3 left = from + d * (r + moved) - side * r;
    for (int i = 0; i < 3; ++i) {
        MoveResult res;
        if (MoverTestDetourPoint(from, right, t, request, ignore, res)) {
            out = right;
            return true;
        }
        if (res.code >= MOVE_BLOCKED_ENTITY && res.code <= MOVE_BLOCKED_CHARACTER)
            right = from + d * (res.end - from).Dot(d) + side * (r * float(i + 2));
        if (MoverTestDetourPoint(from, left, t, request, ignore, res)) {
            out = left;
            return true;
        }
        if (res.code >= MOVE_BLOCKED_ENTITY && res.code <= MOVE_BLOCKED_CHARACTER)
            left = from + d * ((res.end - from).Dot(d) + r) - side * (r * float(i + 2));
    }
    return false;
}

// ---- routes ---------------------------------------------------------------------------

void Route::Append(const Vec3& position, i32 node, float distance, u32 flags)
{
    if (count >= ROUTE_MAX_POINTS) {
        for (u32 i = 1; i < count; ++i)
            points[i - 1] = points[i];
        --count;
    }
    points[count++] = RoutePoint{position, node, distance, flags};
}

void Route::PopBack()
{
    if (count == 0)
        return;
    --count;
    if (points[count].node != -1)
        lastNode = points[count].node;
}

void Route::AppendRoute(const Route& other)
{
    if (count == 0) {
        *this = other;
        return;
    }
    if (other.count == 0)
        return;
    const RoutePoint last = Back();
    const RoutePoint& o = other.points[0];
    float base = last.distance;
    bool skip = false;
    if (last.node == o.node && o.node != -1)
        skip = true;
    else if (last.node == -1 || o.node == -1) {
        const float dx = last.position.x - o.position.x, dz = last.position.z - o.position.z;
        skip = dx * dx + dz * dz <= 0.01f;
    }
    if (!skip) {
        base = last.distance + (o.position - last.position).Length();
        Append(o.position, o.node, base, o.flags & ~ROUTE_GOAL);
    }
    for (u32 i = 1; i < other.count; ++i) {
        const RoutePoint& p = other.points[i];
        Append(p.position, p.node, base + p.distance, p.flags & ~ROUTE_GOAL);
    }
}

bool Route::GetLastNodes(i32& last, i32& next) const
{
    last = lastNode;
    next = -1;
    for (u32 i = count; i-- > 0;)
        if (points[i].node != -1) {
            next = points[i].node;
            break;
        }
    return last != -1 && next != -1;
}

Vec3 Route::GetPointAhead(const Vec3& position) const
{
    if (count == 0)
        return position;
    Vec3 at = position;
    float budget = 5.0f;
    for (u32 i = count; i-- > 0;) {
        const Vec3 p = points[i].position;
        const float seg = (p - at).Length();
        if (seg >= budget)
            return at + (p - at) * (budget / seg);
        budget -= seg;
        at = p;
    }
    return points[0].position;
}

void Route::DebugDraw() const
{
    for (u32 i = 0; i < count; ++i) {
        const RoutePoint& p = points[i];
        u32 colour = 0xFF0000FFu;
        if (p.flags & ROUTE_GOAL)
            colour = 0xFFFF0000u;
        else if (p.node != -1)
            colour = 0xFF00FF00u;
        else if (p.flags)
            colour = 0xFFFF00FFu;
        const Vec3 e(0.2f, 0.2f, 0.2f);
        rend::HelperDraw::Box(p.position - e, p.position + e, Matrix4(), colour);
        if (i > 0)
            rend::HelperDraw::Line(p.position, points[i - 1].position, 0xFF0000FFu);
    }
}

} // namespace zel::ai
