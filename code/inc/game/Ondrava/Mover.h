// The on-foot navigation's building blocks: the request every walk test carries, the
// mover, a kinematic test that walks a hull-sized box over the physics scene one hull
// radius at a time (climbing steps, following the ground, stopping at obstacles), and the
// route, a stack of at most 32 points whose last point is the next to reach:
//
//     MoveRequest request(monster);                  // its hull, mass and clip mask
//     MoveResult r;
//     Mover::TestMove(from, to, request, r);
//     if (r.code == MOVE_BLOCKED_CHARACTER) ...     // r.entity stands in the way
//
// Routes hold their points inside (no heap) and are copied by value. Main thread only.
#pragma once

#include <cfloat>

#include "game/Ondrava/Hull.h"
#include "game/entities/EntityId.h"
#include "kernel/MathVec3.h"
#include "physics/TraceHelpers.h"

namespace zel {
class PhysicsActor;
}

namespace zel::ai {

class BaseEntity;
class BaseCharacter;

enum MoveCode : i32 {
    MOVE_OK = 0,
    MOVE_BLOCKED_ENTITY = 1,
    MOVE_BLOCKED_STATIC = 2,
    MOVE_BLOCKED_CHARACTER = 3,
    MOVE_NO_GROUND = 4,
};

constexpr u32 MOVER_STATIC_GROUPS = 0x2002;
// The marker pickup items give their bodies: they always block.
constexpr u32 MOVER_PICKUP_MARKER = 0x40;

struct MoveRequest;

// Skips the own entity and every entity the request may push through.
class MovePassableFilter : public TraceFilter {
public:
    bool Ignore(const IPhysicsOwner* entity) const override;
    const MoveRequest* request = nullptr;
};

// Skips the own entity only.
class MoveOwnFilter : public TraceFilter {
public:
    bool Ignore(const IPhysicsOwner* entity) const override;
    const IPhysicsOwner* self = nullptr;
};

struct MoveRequest {
    BaseEntity* self = nullptr;
    float massLimit = FLT_MAX;
    i32 hull = HUMAN_HULL;
    u32 groups = MOVER_STATIC_GROUPS;
    MovePassableFilter passable;
    MoveOwnFilter trace;

    MoveRequest();
    MoveRequest(BaseEntity* self, float massLimit, i32 hull, u32 groups);
    // From a character: itself, its body's mass when dynamic (else no limit), its hull and
    // clip mask.
    explicit MoveRequest(BaseCharacter* character);
    MoveRequest(const MoveRequest& o);
    MoveRequest& operator=(const MoveRequest& o);

    // Whether a touched entity lets the walk through: the own entity always; an entity
    // without a body, a static, kinematic or pickup body never; another dynamic body when
    // it is lighter than the mass limit. actor: the touched body (null: the entity's own).
    bool IsPassable(const BaseEntity* entity, const PhysicsActor* actor = nullptr) const;
};

struct MoveResult {
    i32 code = MOVE_OK;
    BaseEntity* entity = nullptr;
    void* shape = nullptr;
    float distance = 0.0f; // horizontal
    Vec3 end;
    Vec3 normal;
};

class Mover {
public:
    // The walk from from to to. A walk asked before with the same ends and request gives
    // the result it gave then while the physics scene has not changed round it (cvar
    // mover_reuseMoves, on by default).
    static void Move(const Vec3& from, const Vec3& to, const MoveRequest& request, MoveResult& result);
    // The walk itself, every time.
    static void Walk(const Vec3& from, const Vec3& to, const MoveRequest& request, MoveResult& result);
    // Walks answered from an earlier one so far (tests).
    static u32 GetReusedMoves();
    // Move, then code 2 when the walk ended more than a hull height off the target's height.
    static void TestMove(const Vec3& from, const Vec3& to, const MoveRequest& request, MoveResult& result);
    // The ground under a point (the human hull's step span, static groups).
    static bool DropToGround(const Vec3& position, Vec3& ground);
    static bool CanStand(const Vec3& position, const MoveRequest& request);
    static bool HullFits(const Vec3& position, const MoveRequest& request);
    // A side point that leads around what stands between from and target; false after
    // three widening passes on both sides.
    static bool FindDetour(const Vec3& from, const Vec3& target, const MoveRequest& request,
                           const BaseEntity* ignore, float moved, Vec3& out);
    // Whether an oriented hull box at that place touches something that blocks.
    static bool OverlapBlocked(const Vec3& feet, const Vec3& forward, float halfDepthExtra, const MoveRequest& request,
                               BaseEntity** blocker = nullptr, PhysicsActor** blockerActor = nullptr);
    // The code a blocker gives: 2 the level's static scene, 3 a character, 1 another entity.
    static i32 ClassifyBlocker(const BaseEntity* entity, const PhysicsActor* actor);
    // Queries issued by the last Move (the benchmark's peer issues the same).
    struct Counters {
        u32 overlaps = 0;
        u32 sweeps = 0;
        u32 rays = 0;
    };
    static Counters& GetCounters();
};

constexpr u32 ROUTE_MAX_POINTS = 32;
constexpr u32 ROUTE_GOAL = 0x10;
constexpr u32 ROUTE_DETOUR = 0x2;

struct RoutePoint {
    Vec3 position;
    i32 node = -1;
    float distance = 0.0f; // remaining distance to the goal along the route
    u32 flags = 0;
};

struct Route {
    u32 count = 0;
    RoutePoint points[ROUTE_MAX_POINTS];
    i32 lastNode = -1;

    bool IsEmpty() const { return count == 0; }
    void Clear()
    {
        count = 0;
        lastNode = -1;
    }
    // When full the goal end (index 0) is dropped first.
    void Append(const Vec3& position, i32 node, float distance, u32 flags);
    void PopBack();
    RoutePoint& Back() { return points[count - 1]; }
    const RoutePoint& Back() const { return points[count - 1]; }
    const RoutePoint& GetFollowing() const { return count > 1 ? points[count - 2] : points[count - 1]; }
    void Assign(const Route& other) { *this = other; }
    void AppendRoute(const Route& other);
    bool GetLastNodes(i32& last, i32& next) const;
    // The point 5 further along the route from the position.
    Vec3 GetPointAhead(const Vec3& position) const;
    void DebugDraw() const;
};

} // namespace zel::ai
