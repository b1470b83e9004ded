// The AI driver of a vehicle no player controls: the neighbour scans, steering toward a
// point, the look-ahead on the path's trajectory with obstacle avoidance, braking, the
// plain, race, traffic and ram roles, the fire control, and the script operations that
// set roles and paths.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <strings.h>

#include "game/entities/DebugPrimitives.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameHooks.h"
#include "game/vehicles/PathObject.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleCrew.h"
#include "game/weapons/Gun.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Random.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkTypes.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/HelperDraw.h"

namespace zel::ai {

// A nonzero value makes GetObstacleDistance and IsBlockedAhead draw the boxes they test; the
// driving itself does not depend on it.
extern CVar veh_aiDebug;

namespace {

// Multiplying by this turns km/h into m/s. Script-facing speeds arrive in km/h, while the speeds
// stored and compared here are in m/s.
constexpr float AI_KMH = 0.2777778f;
constexpr float AI_PI = 3.14159265f;
constexpr float AI_WAKE = 0.4f;
constexpr float AI_MIN_TOLERANCE = 0.08726646f; // 5 degrees
constexpr float AI_MAX_TOLERANCE = 0.2617994f;  // 15 degrees
constexpr u32 AI_SCAN_GROUPS = 0x30;

// The remainder is at most 32767, so dividing by 32767 can give exactly 1.0; the upper end is
// included.
float AiRandom01()
{
    return float(Rand() % 32768) / 32767.0f;
}

// Zero answers 0, and so does NaN, because both comparisons fail for it.
float AiSign(float v)
{
    return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f);
}

// A clamp that tolerates swapped bounds and never answers a non-finite value.
float AiClamp(float v, float a, float b)
{
    const float lo = std::min(a, b), hi = std::max(a, b);
    // A NaN or infinite input becomes the middle of the range, so a bad steering value clamped to
    // -1 and 1 turns into a neutral 0.
    if (!std::isfinite(v))
        return std::isfinite(lo) && std::isfinite(hi) ? 0.5f * (lo + hi) : 0.0f;
    return std::clamp(v, lo, hi);
}

float AiFinite(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// Half the diagonal of the local bounding box, so it does not change as the entity turns. A box of
// 2 by 1 by 2 has a diagonal of 3 and a radius of 1.5.
float AiBoundingRadius(BaseEntity* e)
{
    const Vec3* box = e->GetBoundingBox();
    return (box[1] - box[0]).Length() * 0.5f;
}

// The descriptor must match exactly, so an entity of a class derived from PathObject also gives
// null. Callers hold paths as ids and resolve them here on each use, which lets a deleted path
// show up as null instead of a stale pointer.
PathObject* AiPathOf(BaseEntity* e)
{
    return e && e->GetClassDesc() == &PathObject::s_classDesc ? static_cast<PathObject*>(e) : nullptr;
}

PathObject* AiFindPath(const char* name)
{
    EntityContainer* c = EntityContainer::Get();
    return c && name && *name ? AiPathOf(c->FindEntityByName(name)) : nullptr;
}

Gun* AiGunOf(BaseEntity* e)
{
    return e && IsGameClass(e, GameClass::Gun) && !e->HasFlags(ENTITY_REMOVED) ? static_cast<Gun*>(e) : nullptr;
}

// Besides requiring the exact class, this drops entities already flagged as removed, so the fire
// control can skip a null result and needs no further checks.
Vehicle* AiExactVehicle(BaseEntity* e)
{
    return e && e->GetClassDesc() == &Vehicle::s_classDesc && !e->HasFlags(ENTITY_REMOVED) ? static_cast<Vehicle*>(e)
                                                                                             : nullptr;
}

// Rotates v about the unit axis k by angle (Rodrigues).
Vec3 AiRotate(const Vec3& v, const Vec3& k, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return v * c + k.Cross(v) * s + k * (k.Dot(v) * (1.0f - c));
}

bool AiIEquals(const char* a, const char* b)
{
    return ::strcasecmp(a, b) == 0;
}

// An unnamed vehicle's messages name it "<noname>".
const char* VehicleAiName(const BaseEntity* v)
{
    const char* n = v ? v->GetName() : nullptr;
    return n ? n : "<noname>";
}

} // namespace

// ---- Script operations ----------------------------------------------------------------

PathObject* Vehicle::GetFollowedPath() const
{
    return AiPathOf(m_path.GetEntity());
}

// Taking a path starts at segment 0, releases the brake and turns the AI on. Clearing it leaves
// the brake and m_aiEnabled as they were, so a brake applied by ReachPathEnd outlasts the
// SetPath(nullptr) that follows it.
void Vehicle::SetPath(PathObject* path)
{
    if (path) {
        m_onPath = true;
        m_curPoint = 0;
        SetBrake(false);
        m_path = path->GetId();
        m_aiEnabled = true;
    } else {
        m_curPoint = -1;
        m_onPath = false;
        m_path = EntityId();
    }
}

// m_role has to be written before SetRamPhase is called, because that method refuses to act unless
// the role is already ram. Setting ram again on a ramming vehicle keeps its path pool and restarts
// the attack.
void Vehicle::SetRole(i32 role)
{
    const i32 old = m_role;
    m_role = role;
    // Leaving the ram role empties the pool, so the evade paths must be added again before a later
    // ram role can use them.
    if (old == VEHICLE_ROLE_RAM && role != VEHICLE_ROLE_RAM)
        m_ramPathCount = 0;
    if (role == VEHICLE_ROLE_RAM)
        SetRamPhase(1);
    if (old != role)
        m_obstacleCount = 0;
}

// Names are compared without regard to case. An empty or null name clears the role, while an
// unknown one logs an error and leaves the current role in place. Choosing race also resets the
// race state to 1, the random choice of following path.
void Vehicle::SetRole(const char* name)
{
    i32 role = VEHICLE_ROLE_NONE;
    if (!name || !*name) {
        role = VEHICLE_ROLE_NONE;
    } else if (AiIEquals(name, "race")) {
        role = VEHICLE_ROLE_RACE;
        m_raceState = 1;
    } else if (AiIEquals(name, "ram")) {
        role = VEHICLE_ROLE_RAM;
    } else if (AiIEquals(name, "traffic")) {
        role = VEHICLE_ROLE_TRAFFIC;
    } else {
        ZEL_LOG_ERROR("Wrong Role name '%s' for vehicle '%s'", name, VehicleAiName(this));
        return;
    }
    if (role != VEHICLE_ROLE_NONE)
        SetBrake(false);
    SetRole(role);
}

// Phase 1 is the attack and phase 0 the retreat along a path from the pool. A request for phase 0
// falls through to phase 1 when no pool entry resolves to a path with points, so the caller cannot
// assume it got the phase it asked for.
void Vehicle::SetRamPhase(int phase)
{
    if (m_role != VEHICLE_ROLE_RAM) {
        ZEL_LOG_ERROR("Ram Role is turned off for vehicle '%s'", VehicleAiName(this));
        return;
    }
    if (phase != 0 && phase != 1) {
        ZEL_LOG_ERROR("Wrong Ram Role phase for vehicle '%s'", VehicleAiName(this));
        return;
    }
    if (phase == 0) {
        // The pool entry whose first point lies nearest to 45 degrees off the nose; paths
        // that no longer resolve are passed over.
        i32 chosen = -1;
        float best = FLT_MAX;
        for (u32 i = 0; i < m_ramPathCount; ++i) {
            PathObject* p = AiPathOf(m_ramPaths[i].path.GetEntity());
            if (!p || p->GetNumPoints() == 0)
                continue;
            // The inner absolute value makes left and right equal. A first point 50 degrees to the
            // left scores 5 degrees and one 10 degrees to the right scores 35, so the left one
            // wins. On a tie the earlier entry stays.
            const float score = std::fabs(std::fabs(GetAngleToPoint(p->GetPointPos(0))) - AI_PI * 0.25f);
            if (score < best) {
                best = score;
                chosen = i32(i);
            }
        }
        if (chosen >= 0) {
            m_ramPhase = 0;
            m_ramPathChosen = chosen;
            // During the retreat m_curPoint counts points of the chosen pool path, whereas in path
            // driving it counts trajectory segments of the followed path.
            m_curPoint = 0;
            m_evadeTime = m_ramPaths[chosen].value;
            return;
        }
    }
    m_ramPhase = 1;
    // Clearing this flag allows one new impulse in DriveRam for the attack that starts now.
    m_rammed = false;
}

// Each argument is judged alone: a bad one is logged and leaves its field unchanged while the
// others still take effect. The negated comparisons reject NaN as well as negative numbers, and
// the minimum with FLT_MAX keeps an infinite argument finite.
void Vehicle::SetRamParams(float attackSpeedKmh, float impulseKmh, float evadeDistance)
{
    if (!(attackSpeedKmh >= 0.0f))
        ZEL_LOG_ERROR("Minimal Attack speed must be positive (%s)", VehicleAiName(this));
    else
        m_minAttackSpeed = std::min(attackSpeedKmh * AI_KMH, FLT_MAX);
    if (!(impulseKmh >= 0.0f)) {
        ZEL_LOG_ERROR("Attack Impulse must be positive (%s)", VehicleAiName(this));
    } else {
        const bool dynamic = m_actor && m_actor->IsDynamic();
        // The argument is a change of speed, and mass times that speed gives the impulse: 1500 kg
        // at 36 km/h makes 1500 * 10 = 15000. The mass is read during this call, so a later change
        // of mass is not followed.
        m_ramAttackImpulse = dynamic ? std::min(m_actor->GetMass() * impulseKmh * AI_KMH, FLT_MAX) : FLT_MAX;
    }
    if (!(evadeDistance >= 0.0f))
        ZEL_LOG_ERROR("Ram Evade Distance must be positive (%s)", VehicleAiName(this));
    else
        m_ramEvadeDistance = std::min(evadeDistance, FLT_MAX);
}

void Vehicle::AddRamPath(const char* pathName, float timeBudget)
{
    if (!pathName || !*pathName)
        return;
    PathObject* p = AiFindPath(pathName);
    if (!p) {
        ZEL_LOG_ERROR("Cant Find Path Def: %s", pathName);
        return;
    }
    if (m_ramPathCount >= VEHICLE_MAX_RAM_PATHS) {
        ZEL_LOG_ERROR("RamPath pool overflow for: '%s'", VehicleAiName(this));
        return;
    }
    // The path is stored by id and resolved again when a retreat begins. A time budget that is not
    // finite becomes 0, so the countdown in DriveRam starts from a usable number.
    m_ramPaths[m_ramPathCount++] = RamPath{p->GetId(), AiFinite(timeBudget)};
}

void Vehicle::SetRaceState(int state)
{
    // The unsigned cast turns a negative state into a huge number, so one comparison rejects both
    // ends. State 0 takes the hardest following path, 1 a random one and 2 the easiest.
    if (u32(state) > 2u) {
        ZEL_LOG_ERROR("Wrong Race State #%d for '%s'", state, VehicleAiName(this));
        return;
    }
    m_raceState = state;
}

// An empty name counts as success and takes the vehicle off its path. An unknown name returns
// false and keeps the path it had.
bool Vehicle::SetPathByName(const char* pathName)
{
    if (!pathName || !*pathName) {
        SetPath(nullptr);
        return true;
    }
    PathObject* p = AiFindPath(pathName);
    if (!p)
        return false;
    SetPath(p);
    return true;
}

// This works just after SetPath, while m_curPoint is still 0; once the vehicle has moved on to a
// later segment the call is refused.
bool Vehicle::SetStartingPoint(int point)
{
    PathObject* p = GetFollowedPath();
    if (m_curPoint != 0 || !p) {
        ZEL_LOG_ERROR("Cannot set starting point %d for vehicle %s (current starting point: %d, path: %d)", point,
                      VehicleAiName(this), m_curPoint, i32(m_path));
        return false;
    }
    if (point < 0 || point >= p->GetNumPoints()) {
        m_curPoint = 0;
        ZEL_LOG_WARNING("Invalid starting point %d specified for vehicle %s", point, VehicleAiName(this));
        return false;
    }
    // Script code counts path points, but the driver follows trajectory segments, so the number is
    // converted before it is stored.
    m_curPoint = p->GetTrajectory().SegmentFromPoint(point);
    return true;
}

// The reverse conversion of SetStartingPoint, from the current segment back to a path point. It
// gives -1 when the vehicle follows no path.
int Vehicle::GetCurPoint()
{
    PathObject* p = GetFollowedPath();
    if (m_curPoint < 0 || !m_onPath || !p)
        return -1;
    const PathTrajectory& t = p->GetTrajectory();
    return m_curPoint < t.GetCount() ? t.PointFromSegment(m_curPoint) : m_curPoint;
}

// Adds the lengths of the finished segments to the progress along the current one. With finished
// segments of 10 and 20 m and 5 m of progress on the third, the result is 35. The progress is a
// projection, so a vehicle still short of the segment's start subtracts from the sum.
float Vehicle::GetDistFromPathBegin()
{
    PathObject* p = GetFollowedPath();
    if (m_curPoint < 0 || !p)
        return 0.0f;
    const PathTrajectory& t = p->GetTrajectory();
    if (t.IsEmpty())
        return 0.0f;
    const i32 cur = std::min(m_curPoint, t.GetCount() - 1);
    float sum = 0.0f;
    for (i32 i = 0; i < cur; ++i)
        sum += t.GetLength(i);
    return sum + (GetPosition() - t.GetSegment(cur).start).Dot(t.GetDirection(cur));
}

// The named path need not be the one the vehicle follows. An empty or unknown name answers 0,
// which a caller cannot tell apart from a position at the start.
float Vehicle::GetPosOnPath(const char* pathName)
{
    if (!pathName || !*pathName)
        return 0.0f;
    PathObject* p = AiFindPath(pathName);
    if (!p) {
        ZEL_LOG_ERROR("Wrong Path '%s'", pathName);
        return 0.0f;
    }
    return PolylineDistAlong(*p, GetPosition());
}

// Only the AI's own cap changes here. 90 km/h is stored as 25 m/s; a negative or NaN value is
// refused and the old cap stays.
void Vehicle::SetMaxSpeed(float kmh)
{
    if (!(kmh >= 0.0f)) {
        ZEL_LOG_WARNING("Trying to set negative max speed (%f) for vehicle %s", double(kmh), VehicleAiName(this));
        return;
    }
    m_aiSpeedCap = std::min(kmh * AI_KMH, FLT_MAX);
}

// Moves a racer forward along its path, and on into following paths, until it is close to the
// player's vehicle, then retreats to a free point and teleports there. The support path gives a
// common order for telling who is ahead. Each return of false happens before the vehicle's path or
// position is touched.
bool Vehicle::RespawnNearPlayer(float distance, const char* supportPath)
{
    if (m_role != VEHICLE_ROLE_RACE) {
        ZEL_LOG_ERROR("Vehicle '%s' not in race", VehicleAiName(this));
        return false;
    }
    PathObject* path = m_onPath ? GetFollowedPath() : nullptr;
    if (!path) {
        ZEL_LOG_ERROR("Vehicle '%s' not drive by path", VehicleAiName(this));
        return false;
    }
    BaseEntity* player = GetGameHooks().GetLocalPlayerVehicle();
    if (!player) {
        ZEL_LOG_ERROR("Vehicle '%s' cannt find player", VehicleAiName(this));
        return false;
    }
    PathObject* support = AiFindPath(supportPath);
    if (!support) {
        ZEL_LOG_ERROR("Vehicle '%s' wrong support Path", VehicleAiName(this));
        return false;
    }
    distance = AiClamp(distance, 5.0f, FLT_MAX);
    const Vec3 playerPos = player->GetPosition();
    const int playerIndex = support->FindNearestPoint(playerPos);
    // Being behind means having a lower nearest point index on the support path than the player.
    bool behind = support->FindNearestPoint(GetPosition()) < playerIndex;
    int k = std::max(GetCurPoint(), 0);
    int changes = 0;
    bool stepped = false;
    // The walk ends at the first point within the distance. It also ends on crossing the player:
    // once the racer or a walked point has been behind, the first point at or past the player's
    // index stops it, even if that point is farther away than asked.
    while (path->GetPointPos(k).Distance(playerPos) > distance) {
        if (++k >= path->GetNumPoints()) {
            PathObject* next = m_raceState == 0   ? path->PickFollowingHardest()
                               : m_raceState == 2 ? path->PickFollowingEasiest()
                                                  : path->PickFollowingRandom();
            // With no usable path to continue on, the last point of the current path has to do.
            if (!next || next->GetNumPoints() == 0) {
                k = path->GetNumPoints() - 1;
                break;
            }
            // Following paths may lead round in a circle that never comes near the player, so the
            // number of path changes is bounded.
            if (++changes > 100) {
                ZEL_LOG_ERROR("Vehicle '%s': respawn walk overflow (more than 100 path changes)", VehicleAiName(this));
                return false;
            }
            path = next;
            k = 0;
        }
        stepped = true;
        const int at = support->FindNearestPoint(path->GetPointPos(k));
        if (at < playerIndex)
            behind = true;
        else if (behind)
            break;
    }
    // No step was taken, for example because the current point already lies within the distance,
    // so there is nowhere to move the vehicle to.
    if (!stepped)
        return false;
    const float radius = BoundingRadius();
    // Tests a sphere of the vehicle's size at the chosen point and goes back a point at a time
    // while something dynamic is in the way. The search does not return to an earlier path, and it
    // gives up on stepping back to index 0.
    for (;;) {
        OverlapResult found;
        PhysicsShared::OverlapSphere(path->GetPointPos(k), radius, sdk::DYNAMIC_SHAPES, 0xFFFFFFFFu, true, found);
        bool blocked = false;
        for (i32 i = 0; i < found.count && !blocked; ++i) {
            const PhysicsActor* a = found.actors[i] ? static_cast<const PhysicsActor*>(found.actors[i]->userData) : nullptr;
            BaseEntity* e = a ? dynamic_cast<BaseEntity*>(a->owner) : nullptr;
            // Actors of the vehicle's own hierarchy do not count, or it could block itself. An
            // actor without an entity behind it does count.
            blocked = !e || !BaseEntity::IsInHierarchyOf(this, e);
        }
        if (!blocked)
            break;
        if (--k <= 0)
            return false;
    }
    // Taken before the move, so the velocity given back below rests on the speed the vehicle had
    // until now: 30 becomes 24.
    const float speed = m_speed;
    SetPath(path);
    const PathTrajectory& t = path->GetTrajectory();
    // This must come after SetPath, which resets the segment to 0.
    m_curPoint = t.SegmentFromPoint(k);
    const Vec3 at = path->GetPointPos(k);
    Vec3 dir = path->GetNextPointPos(k) - at;
    // If the next point coincides with this one there is no direction to normalise, so the vehicle
    // keeps its present heading.
    dir = dir.LengthSquared() > 0.0f ? dir.GetNormalized() : GetDirection();
    SetPositionDirection(at, dir);
    if (m_actor) {
        // The physics body gets the matrix just set on the entity. The spin is cleared and the
        // velocity turned along the path, so no motion from the old place carries on in the old
        // direction.
        m_actor->Teleport(GetWorldMatrix());
        m_actor->SetAngularVelocity(Vec3(0.0f, 0.0f, 0.0f));
        m_actor->SetLinearVelocity(dir * (speed * 0.8f));
    }
    // State 3 is plain steering toward the target; setting it ends a reversing turn begun at the
    // old place.
    m_driveState = 3;
    return true;
}

// ---- Geometry -------------------------------------------------------------------------

float Vehicle::BoundingRadius()
{
    return AiBoundingRadius(this);
}

// Answers the share of the largest steering angle needed to face the point, from -1 to 1. With a
// limit of 30 degrees, a point 15 degrees off gives half lock and one at 60 degrees gives full
// lock. A missing or unusable limit gives 0 and avoids a division by zero.
float Vehicle::GetSteerToPoint(const Vec3& point)
{
    const float limit = std::fabs(m_steer.maxAngle);
    if (!(limit > 0.0f) || !std::isfinite(limit))
        return 0.0f;
    // The point is moved to the vehicle's own height, so a slope does not add to the angle.
    const Vec3 flat(point.x, GetPosition().y, point.z);
    return AiClamp(GetAngleToPoint(flat), -limit, limit) / limit;
}

// Uses (v² - target²) / (2 * g * grip). Slowing from 20 to 10 m/s where the divisor is 20 takes
// (400 - 100) / 20 = 15 m. The result is negative when the target speed is the higher one, and the
// floor on the divisor covers a grip of zero.
float Vehicle::GetBrakingDistance(float targetSpeed, float grip) const
{
    const float g = PathTrajectory::Gravity();
    const float denom = std::max(2.0f * g * grip, 1e-6f);
    return AiFinite((m_forwardSpeed * m_forwardSpeed - targetSpeed * targetSpeed) / denom);
}

// The test uses the nose, half a box length ahead of the position, against the start of the next
// segment. On the last segment it uses that segment's own start, so the final entry acts as the
// end marker of the path and is left as soon as it is reached.
bool Vehicle::HasPassedSegment()
{
    PathObject* p = GetFollowedPath();
    if (!p)
        return false;
    const PathTrajectory& t = p->GetTrajectory();
    const i32 next = m_curPoint + 1 < t.GetCount() ? m_curPoint + 1 : m_curPoint;
    if (next < 0 || next >= t.GetCount())
        return false;
    const Vec3* box = GetBoundingBox();
    const Vec3 front = GetPosition() + GetDirection() * ((box[1].z - box[0].z) * 0.5f);
    return t.IsPastStart(next, front);
}

// Full throttle until the segment's speed limit is reached, then a throttle that follows from the
// wheel speed at that limit. With a gear ratio of 12, a radius of 0.3 and a limit of 20 m/s the
// result is 12 / 0.3 * 20 * 0.0001 = 0.08.
float Vehicle::GetCruiseThrottle()
{
    if (m_motor.gear <= 0)
        return 1.0f;
    PathObject* p = GetFollowedPath();
    if (!p || m_curPoint < 0 || m_curPoint >= p->GetTrajectory().GetCount())
        return 1.0f;
    const float m = p->GetTrajectory().GetMaxSpeed(m_curPoint);
    if (m > m_forwardSpeed)
        return 1.0f;
    // Without driving wheels there is no wheel radius to turn a speed into a throttle.
    if (m_drivingCount <= 0 || !(m_drivingRadius > 0.0f))
        return 1.0f;
    return AiClamp(m_motor.GetGearRatio() / m_drivingRadius * m * 0.0001f, -1.0f, 1.0f);
}

// Finds the point to steer at by going a distance L ahead along the trajectory from the vehicle's
// projection on it. With avoid set, the point is also moved sideways by GetAvoidanceOffset, and
// that call can change m_blocked, which the drive methods read afterwards.
Vec3 Vehicle::GetLookAheadTarget(bool avoid)
{
    PathObject* p = GetFollowedPath();
    if (!p)
        return GetPosition();
    const PathTrajectory& t = p->GetTrajectory();
    const i32 n = t.GetCount();
    if (n == 0)
        return GetPosition();
    const i32 cur = std::clamp(m_curPoint, 0, n - 1);
    if (cur >= n - 1)
        return t.GetSegment(n - 1).start;
    const Vec3* box = GetBoundingBox();
    const float h = (box[1].z - box[0].z) * 0.5f;
    const Vec3 pos = GetPosition();
    float acc = t.ProjectOnLine(cur, pos).Distance(t.GetSegment(cur + 1).start);
    // The distance grows with speed up to 8 m beyond the nose; that cap is reached at 5 / 1.2,
    // about 4.2 m/s.
    const float L = std::min(1.2f * std::max(m_forwardSpeed, 0.0f) + h + 3.0f, h + 8.0f);
    i32 i = cur;
    // acc is the distance from the vehicle to the end of segment i, and the loop goes on until L
    // falls inside it.
    while (L > acc && i + 1 < n) {
        ++i;
        acc += t.GetLength(i);
    }
    if (i >= n - 1)
        return t.GetSegment(n - 1).start;
    const TrajectorySegment& seg = t.GetSegment(i);
    // Converts L into a distance from the start of segment i. With 4 m left on the current
    // segment, a next segment of 10 m and L of 9, acc is 14 and s is 10 + 9 - 14 = 5.
    const float s = std::max(seg.start.Distance(t.GetSegment(i + 1).start) + L - acc, 0.0f);
    const float lateral = avoid ? GetAvoidanceOffset() : 0.0f;
    Vec3 point;
    if (seg.kind == TRAJECTORY_ARC && seg.radius > 0.0f) {
        const Vec3 v = seg.start - seg.centre;
        // Crossing the start radius with the direction to the corner gives an axis that turns the
        // start toward the corner, for left and right bends alike. Dividing the arc distance by
        // the radius gives the angle.
        const Vec3 axis = v.Cross(seg.corner - seg.centre).GetNormalized();
        point = seg.centre + AiRotate(v, axis, s / seg.radius);
    } else {
        point = seg.start + (t.GetSegment(i + 1).start - seg.start).GetNormalized() * s;
    }
    return point + t.GetSideNormal(i) * lateral;
}

// Picks how far to the side of the trajectory to aim. The corridor between the left and right
// bounds begins as one free interval, the nearest obstacles are cut out of it, and the gap closest
// to the vehicle's present offset is chosen. Offsets to the left are negative.
float Vehicle::GetAvoidanceOffset()
{
    PathObject* p = GetFollowedPath();
    if (!p || p->GetTrajectory().IsEmpty())
        return 0.0f;
    const PathTrajectory& t = p->GetTrajectory();
    const i32 cur = std::clamp(m_curPoint, 0, t.GetCount() - 1);
    const float lb = t.GetSegment(cur).leftBound, rb = t.GetSegment(cur).rightBound;
    const Vec3 pos = GetPosition();
    const TrackPosition T = t.GetTrackPosition(cur, pos);
    const float e = T.offset;
    // With nothing around, the vehicle drifts back to the line by halving its offset, so 2 m off
    // the line aims at 1 m.
    if (m_obstacleCount == 0)
        return AiClamp(0.5f * e, -lb, rb);
    float storage[INTERVAL_SET_MAX][2] = {{-lb, rb}};
    IntervalSet free{1, storage};
    const float rho = BoundingRadius();
    const Vec3* box = GetBoundingBox();
    // A little more than half the vehicle's width; a gap must be wider than twice this, 1.2
    // widths, to be used.
    const float D = 0.6f * (box[1].x - box[0].x);
    const Vec3 velocity = m_actor ? m_actor->GetLinearVelocity() : Vec3(0.0f, 0.0f, 0.0f);
    const float w = velocity.Dot(T.direction);
    // The range within which obstacles matter: at 20 m/s with a radius of 2.5 it is 10 + 2.5 + 24
    // = 36.5 m.
    const float L = AiClamp(0.5f * w, 0.0f, 15.0f) + rho + 24.0f;
    float nearest = FLT_MAX, closing = FLT_MAX;
    const Vec3 forward = GetDirection();
    for (u32 k = 0; k < m_obstacleCount; ++k) {
        BaseEntity* o = m_obstacles[k].GetEntity();
        if (!o || o->HasFlags(ENTITY_REMOVED))
            continue;
        const Vec3 c = o->GetBoundsCenter();
        const float r = AiBoundingRadius(o);
        const i32 n = t.FindNearestSegment(std::max(cur - 1, 0), c);
        const TrackPosition U = t.GetTrackPosition(n, c);
        const float u = o->GetLinearVelocity().Dot(U.direction);
        const float dist = c.Distance(pos) - r;
        const float gap = U.projection.Distance(T.projection);
        const float lbn = t.GetSegment(n).leftBound, rbn = t.GetSegment(n).rightBound;
        // True when the obstacle's extent across the track, its offset plus or minus its radius,
        // reaches into the corridor at its own segment.
        const bool overlaps = (U.offset - r > -lbn && U.offset - r < rbn) || (U.offset - r <= -lbn && U.offset + r > -lbn);
        // An obstacle counts as passed when the vehicle is further along the track and the gap
        // also clears both bodies; without the second part the vehicle could cut in while still
        // beside it.
        const bool passed = t.IsFurtherAlong(n, pos, c + forward * r) && gap > r + D;
        if (!overlaps || passed)
            continue;
        // The vehicle's speed shortens the gap, and the obstacle's speed along the track lengthens
        // it twice over. At 20 m/s with a gap of 30 m, a standing obstacle gives 10 and is
        // considered, while one moving ahead at 15 m/s gives 40 and is beyond a range of 36.5.
        const float V = gap - (w - 2.0f * u);
        if (!(V < L))
            continue;
        // Obstacles are handled as one group around the nearest. With the nearest at 20 m, one at
        // 12 m restarts the corridor for itself, one at 17 m is cut out as well, and one at 26 m
        // is left for later.
        if (nearest > dist + 5.0f) {
            free.count = 1;
            storage[0][0] = -lb;
            storage[0][1] = rb;
            nearest = dist;
            closing = V;
            IntervalSet::SubtractBox(free, U.direction, U.projection, o->GetBoundingBox(), o->GetWorldMatrix());
        } else if (!(dist - 5.0f > nearest)) {
            IntervalSet::SubtractBox(free, U.direction, U.projection, o->GetBoundingBox(), o->GetWorldMatrix());
        }
    }
    // Blocked holds until a wide enough gap turns up below.
    m_blocked = true;
    float best = FLT_MAX, choice = 0.0f;
    for (i32 i = free.count - 1; i >= 0; --i) {
        const float lo = storage[i][0], hi = storage[i][1];
        if (hi - lo > 2.0f * D) {
            m_blocked = false;
            const float m = std::fabs((lo + hi) * 0.5f - e);
            // A further gap replaces the chosen one only if its middle is closer by more than D,
            // which keeps near-equal gaps from swapping the choice.
            if (best - D > m) {
                best = m;
                // A gap that leaves room on both sides of the trajectory line lets the vehicle
                // stay on the line instead of going to the gap's middle.
                choice = lo < -D && hi > D ? 0.0f : (lo + hi) * 0.5f;
            }
        }
    }
    // The closer the obstacle, the larger the part of the sideways move asked for now. A closing
    // distance of 9 within a range of 36 gives 0.75, so a wanted move of 2 m becomes 1.5 m.
    const float H = AiClamp(1.0f - closing / L, 0.4f, 1.0f);
    return AiClamp(e + (choice - e) * H, -lb, rb);
}

namespace {

// Builds the space the vehicle would cover by moving straight for the given length, starting at
// the front or rear bumper, which it also hands back.
OrientedBox AiSweptBox(Vehicle& v, float length, bool forward, Vec3& bumper)
{
    const Vec3* box = v.GetBoundingBox();
    const Vec3 dir = v.GetDirection();
    // The nose points along local -z, so subtracting the box's minimum z moves forward. A box from
    // -2 to 2.5 puts the front bumper 2 m ahead of the position and the rear one 2.5 m behind.
    bumper = v.GetPosition() - dir * (forward ? box[0].z : box[1].z);
    const Vec3 along = forward ? dir : -dir;
    const Vec3 size(box[1].x - box[0].x, 1.2f * (box[1].y - box[0].y), 0.0f);
    return DebugPrimitives::BoxFromSegment(bumper, bumper + along * std::max(length, 0.0f), size,
                                           v.GetWorldMatrix().GetRow(1));
}

} // namespace

// Measures from the bumper to the surface of the sphere around the closest remembered obstacle
// that touches the swept box. FLT_MAX means nothing is in the way, and 0 means the bumper is
// already inside that sphere. The list comes from ScanNeighbours.
float Vehicle::GetObstacleDistance(float length, bool forward)
{
    if (m_obstacleCount == 0)
        return FLT_MAX;
    Vec3 bumper;
    const OrientedBox swept = AiSweptBox(*this, length, forward, bumper);
    float result = FLT_MAX;
    for (u32 k = 0; k < m_obstacleCount; ++k) {
        BaseEntity* o = m_obstacles[k].GetEntity();
        if (!o || o->HasFlags(ENTITY_REMOVED))
            continue;
        const Vec3* ob = o->GetBoundingBox();
        const OrientedBox other = DebugPrimitives::BoxFromAabb(ob[0], ob[1], o->GetWorldMatrix());
        if (!PhysicsWorld::BoxesIntersect(swept, other))
            continue;
        result = std::min(result, std::max(other.center.Distance(bumper) - AiBoundingRadius(o), 0.0f));
    }
    if (veh_aiDebug.GetInt() != 0)
        DebugPrimitives::AddBox(swept, 0.0f, length > result ? 0xFFAA0000u : 0xFFFF5555u);
    return result;
}

// Traffic uses this simple yes or no test in place of a search for gaps. The sweep covers the
// stopping distance plus 4 m, so even a standing vehicle looks 4 m ahead. Without a valid segment
// a grip of 2.5 is assumed.
bool Vehicle::IsBlockedAhead()
{
    if (m_obstacleCount == 0)
        return false;
    PathObject* p = GetFollowedPath();
    const float grip =
        p && m_curPoint >= 0 && m_curPoint < p->GetTrajectory().GetCount() ? p->GetTrajectory().GetSegment(m_curPoint).grip
                                                                           : 2.5f;
    Vec3 bumper;
    const OrientedBox swept = AiSweptBox(*this, GetBrakingDistance(0.0f, grip) + 4.0f, true, bumper);
    bool blocked = false;
    for (u32 k = 0; k < m_obstacleCount && !blocked; ++k) {
        BaseEntity* o = m_obstacles[k].GetEntity();
        if (!o || o->HasFlags(ENTITY_REMOVED))
            continue;
        const Vec3* ob = o->GetBoundingBox();
        const OrientedBox other = DebugPrimitives::BoxFromAabb(ob[0], ob[1], o->GetWorldMatrix());
        blocked = PhysicsWorld::BoxesIntersect(swept, other);
        if (blocked && veh_aiDebug.GetInt() != 0)
            DebugPrimitives::AddBox(other, 0.0f, 0xFF5555FFu);
    }
    if (veh_aiDebug.GetInt() != 0)
        DebugPrimitives::AddBox(swept, 0.0f, blocked ? 0xFFAA0000u : 0xFFFF5555u);
    return blocked;
}

// Answers how hard to brake, from 0 to 1, and callers apply it as negative drive. The checks run
// from the most urgent to the least: an obstacle within stopping distance, the current segment's
// limit, the end of the path, then slower segments ahead.
float Vehicle::GetBrakeDemand(bool obstacles, bool brakeAtTheEnd)
{
    const float v = m_forwardSpeed;
    PathObject* p = GetFollowedPath();
    if (!(v > 0.0f) || !p)
        return 0.0f;
    const PathTrajectory& t = p->GetTrajectory();
    const i32 n = t.GetCount();
    if (m_curPoint < 0 || m_curPoint >= n)
        return 0.0f;
    const float k = t.GetSegment(m_curPoint).grip;
    const float d0 = GetBrakingDistance(0.0f, k);
    // Below 1 m/s the demand shrinks with the speed, so the last of the motion is taken out
    // gently.
    if (obstacles && BoundingRadius() + d0 + 1.0f >= GetObstacleDistance(d0 + 3.0f, true))
        return std::min(v + 0.01f, 1.0f);
    const float m = t.GetMaxSpeed(m_curPoint);
    // Being 0.3 m/s over the limit asks for 0.3, and 1 m/s or more over asks for full braking.
    if (v > m)
        return std::min(v - m, 1.0f);
    const Vec3 pos = GetPosition();
    float dist = t.GetDistanceToEnd(m_curPoint, pos);
    // The last trajectory entry marks the end, so on the one before it the distance to the
    // segment's end is the distance to the end of the path.
    if (brakeAtTheEnd && m_curPoint == n - 2 && d0 > dist)
        return 1.0f;
    // Looks only as far as the full stopping distance. Where 2 * g * grip is 20, going from 20 to
    // 10 m/s takes 15 m: with 12 m left before the slower segment the vehicle brakes now, with 16
    // m it does not yet.
    for (i32 i = m_curPoint + 1; d0 > dist && i < n; ++i) {
        const float mi = t.GetMaxSpeed(i);
        if (v > mi && GetBrakingDistance(mi, k) > dist)
            return 1.0f;
        dist += t.GetLength(i);
    }
    return 0.0f;
}

// ---- Steering -------------------------------------------------------------------------

void Vehicle::CheckStuck()
{
    const Vec3 pos = GetPosition();
    if (m_stuck) {
        m_stuck = false;
        m_stuckTimer = 1.0f;
    } else if (!m_blocked && pos.DistanceSquared(m_stuckPosition) < 0.1f) {
        m_stuck = true;
        m_stuckTimer = 2.0f;
    } else {
        m_stuckTimer = 1.0f;
        m_stuckPosition = pos;
    }
}

// Sets m_steering and m_drive from a small state machine. State 0 is undecided, 1 reverses to
// swing the nose round, 2 drives forward with straight wheels and 3 steers at the target. The
// drive methods call this first and then adjust m_drive, so their changes have to come after it.
void Vehicle::SteerTowards(const Vec3& target, float dt)
{
    const Vec3 pos = GetPosition();
    if (pos.DistanceSquared(target) < 0.0001f) {
        m_steering = 0.0f;
        m_drive = 0.0f;
        return;
    }
    m_stuckTimer -= dt;
    if (m_stuckTimer < 0.0f)
        CheckStuck();
    const float a = GetAngleToPoint(target);
    const float aa = std::fabs(a);
    // Above 30 km/h with the driving wheels turning forward, a reversing turn is ruled out unless
    // the target lies more than 144 degrees off the nose.
    if (aa < 2.513274f && m_drivingAxleSpeed > 0.0f && m_forwardSpeed > 8.333334f) {
        m_driveState = 3;
    } else {
        switch (m_driveState) {
        case 0:
            m_driveState = aa < AI_PI * 0.5f ? 3 : 1;
            break;
        case 1:
            // Reversing starts beyond 108 degrees but goes on until the target is within 54, so
            // the vehicle does not flip between the two near one angle.
            if (aa < 0.9424779f)
                m_driveState = 2;
            break;
        case 2:
            if (m_forwardSpeed < 1.0f || std::fabs(m_steerAngle) < 0.1f)
                m_driveState = 3;
            break;
        default:
            if (aa > 1.884956f)
                m_driveState = 1;
            break;
        }
    }
    const float s = m_stuck ? -1.0f : 1.0f;
    if (m_driveState == 3) {
        m_steering = GetSteerToPoint(target) * s;
        float c = AiClamp((target - pos).GetNormalized().Dot(GetDirection()), -1.0f, 1.0f);
        // A target almost exactly to the side has a cosine near 0, which would leave the vehicle
        // without throttle, so it gets full drive. Otherwise 60 degrees off gives 0.5.
        if (std::fabs(c) < 0.01f)
            c = 1.0f;
        m_drive = c * s;
    } else if (m_driveState == 1) {
        // While backing up, steering away from the target brings the nose round toward it.
        m_steering = -AiSign(a) * s;
        m_drive = -s;
    } else {
        m_steering = 0.0f;
        m_drive = 1.0f;
    }
    m_steering = AiClamp(m_steering, -1.0f, 1.0f);
    m_drive = AiClamp(m_drive, -1.0f, 1.0f);
    // The body is woken only when there is a command to carry out, so an idle vehicle can stay at
    // rest.
    if ((m_steering != 0.0f || m_drive != 0.0f) && m_actor)
        m_actor->WakeUp(AI_WAKE);
}

// ---- Roles ----------------------------------------------------------------------------

bool Vehicle::BrakeAtTheEnd() const
{
    PathObject* p = GetFollowedPath();
    return p && p->m_brakeAtTheEnd && p->GetFollowingCount() == 0;
}

// Tells subscribers which path was finished and applies the brake if asked. It does not leave the
// path; the callers do that afterwards through SetPath.
void Vehicle::ReachPathEnd(PathObject* path, bool brakeAtTheEnd)
{
    GameEvent e;
    e.id = EVENT_VEHICLE_TARGET_REACHED;
    e.from = GetId();
    e.delay = 0.0f;
    e.arg1 = path ? i32(path->GetId()) : -1;
    e.arg2 = 0;
    PostEventToSubscribers(e);
    if (brakeAtTheEnd)
        SetBrake(true);
}

void Vehicle::DrivePath(float dt, bool avoid)
{
    PathObject* p = GetFollowedPath();
    if (!p) {
        SetPath(nullptr);
        return;
    }
    const PathTrajectory& t = p->GetTrajectory();
    if (t.IsEmpty()) {
        SetPath(nullptr);
        return;
    }
    const bool brakeEnd = BrakeAtTheEnd();
    // The segment index advances by at most one per step, and running past the last entry ends the
    // path.
    if (HasPassedSegment() && ++m_curPoint >= t.GetCount()) {
        ReachPathEnd(p, brakeEnd);
        m_steering = 0.0f;
        m_drive = 0.0f;
        SetPath(nullptr);
        return;
    }
    m_aiTarget = GetLookAheadTarget(avoid);
    SteerTowards(m_aiTarget, dt);
    const float v = m_forwardSpeed;
    const float d0 = GetBrakingDistance(0.0f, t.GetSegment(std::clamp(m_curPoint, 0, t.GetCount() - 1)).grip);
    if (m_blocked) {
        // Negative drive slows a moving vehicle. Once it has nearly stopped the drive goes to 0,
        // since keeping it negative would send the vehicle backwards.
        m_drive = v > 0.1f ? -1.0f : 0.0f;
    } else if (v < 0.0f) {
        // While rolling backwards the rear is checked, and an obstacle there is answered with
        // forward drive: at -0.5 m/s this gives 0.51.
        if (avoid && BoundingRadius() + d0 + 1.0f >= GetObstacleDistance(d0 + 3.0f, false))
            m_drive = std::min(0.01f - v, 1.0f);
    } else if (m_driveState == 3) {
        const float cruise = GetCruiseThrottle();
        const float b = GetBrakeDemand(avoid, brakeEnd);
        const float s = m_stuck ? -1.0f : 1.0f;
        if (b == 0.0f)
            m_drive = cruise * s;
        else if (m_stuck)
            m_drive = -cruise;
        else
            m_drive = v > 0.1f ? -b : 0.0f;
    }
}

// Follows the path like the plain role, but moves on to a following path at the end, and it aims
// for speed with a minimum throttle.
void Vehicle::DriveRace(float dt)
{
    PathObject* p = GetFollowedPath();
    if (!p) {
        SetPath(nullptr);
        return;
    }
    Vec3 target = GetLookAheadTarget(true);
    bool finished = false;
    if (HasPassedSegment())
        finished = ++m_curPoint >= p->GetTrajectory().GetCount();
    // The look-ahead reaching the last point ends the path only near its end: on a
    // closed loop the last point is also the first, which a racer behind it looks at.
    const PathTrajectory& ended = p->GetTrajectory();
    const i32 last = ended.GetCount() - 1;
    if (finished ||
        (m_curPoint >= last - 1 && target.DistanceSquared(ended.GetSegment(last).start) < 0.01f)) {
        ReachPathEnd(p, BrakeAtTheEnd());
        PathObject* next = m_raceState == 0   ? p->PickFollowingHardest()
                           : m_raceState == 1 ? p->PickFollowingRandom()
                                              : p->PickFollowingEasiest();
        // A null result takes the vehicle off the path, which the check on m_onPath below relies
        // on. A real path starts at segment 0, while this step still steers at the target found on
        // the old one.
        SetPath(next);
        if (!m_onPath) {
            m_steering = 0.0f;
            m_drive = 0.0f;
            return;
        }
        p = next;
    }
    m_aiTarget = target;
    SteerTowards(target, dt);
    if (m_driveState != 3)
        return;
    const PathTrajectory& t = p->GetTrajectory();
    const float v = m_forwardSpeed;
    // Below the path's minimum speed the vehicle accelerates fully and the braking checks are
    // skipped.
    if (t.GetMinSpeed() > v && !m_stuck) {
        m_drive = 1.0f;
        return;
    }
    // Obstacles lead to braking only when the search for a gap found none; otherwise the racer
    // steers round them.
    const float b = GetBrakeDemand(m_obstacleOverriding && m_blocked, BrakeAtTheEnd());
    const float M = t.GetMaxSpeedLimit();
    if (b != 0.0f) {
        m_drive = -b;
    } else if (v > M - 1.388889f && m_drive > 0.0f) {
        if (v > M) {
            m_drive = 0.0f;
        } else if (m_drivingCount > 0 && m_drivingRadius > 0.0f) {
            const float s = m_stuck ? -1.0f : 1.0f;
            m_drive = AiClamp(m_motor.GetGearRatio() / m_drivingRadius * M * s * 0.0001f, -1.0f, 1.0f);
        } else {
            m_drive = 1.0f;
        }
    } else {
        // Any drive that is not zero is raised to at least half while its sign is kept: 0.2
        // becomes 0.5 and -0.2 becomes -0.5.
        m_drive = AiSign(m_drive) * AiClamp(std::fabs(m_drive), 0.5f, 1.0f);
    }
}

// Traffic stops and waits behind an obstacle. After more than 10 s blocked it drives round for
// about 5 s using the avoidance offset. m_goAroundTimer serves both: it counts the waiting time up
// and then the time for going round down.
void Vehicle::DriveTraffic(float dt)
{
    PathObject* p = GetFollowedPath();
    if (!p) {
        SetPath(nullptr);
        return;
    }
    const bool brakeEnd = BrakeAtTheEnd();
    if (HasPassedSegment() && ++m_curPoint >= p->GetTrajectory().GetCount()) {
        ReachPathEnd(p, brakeEnd);
        m_steering = 0.0f;
        m_drive = 0.0f;
        SetPath(nullptr);
        return;
    }
    auto cruise = [&]() {
        if (m_driveState != 3)
            return;
        // Obstacles are left out here because this role deals with them before calling cruise.
        const float b = GetBrakeDemand(false, brakeEnd);
        m_drive = b != 0.0f ? -b : GetCruiseThrottle();
    };
    if (m_goAround) {
        m_aiTarget = GetLookAheadTarget(true);
        SteerTowards(m_aiTarget, dt);
        cruise();
        m_goAroundTimer -= dt;
        if (m_goAroundTimer < 0.0f)
            m_goAround = false;
        return;
    }
    const bool blocked = m_obstacleOverriding && IsBlockedAhead();
    m_blocked = blocked;
    if (blocked) {
        const float f = m_flashTimer;
        // The timer runs down, so it gives two flashes of 0.3 s with 0.4 s between them.
        // Restarting at 1.5 to 5 s leaves a dark pause of 0.5 to 4 s before the next pair.
        m_flash = (f >= 0.0f && f < 0.3f) || (f >= 0.7f && f < 1.0f);
        m_flashTimer -= dt;
        if (m_flashTimer < 0.0f)
            m_flashTimer = 1.5f + 3.5f * AiRandom01();
    } else {
        m_flash = false;
        m_flashTimer = 0.0f;
    }
    if (VehicleDriver* driver = GetDriverEntity())
        driver->m_blocked = blocked;
    const float v = m_forwardSpeed;
    if (blocked) {
        m_drive = v > 0.01f ? -1.0f : 0.0f;
        m_steering = 0.0f;
        // A vehicle waiting in a queue stands still on purpose, so the stuck state and its timer
        // are reset to keep it from reversing when the way clears.
        m_stuck = false;
        m_stuckTimer = 1.0f;
        m_goAroundTimer += dt;
        if (m_goAroundTimer > 10.0f) {
            m_flash = false;
            m_flashTimer = 0.0f;
            m_goAround = true;
            m_goAroundTimer = 5.0f;
        }
    } else {
        m_aiTarget = GetLookAheadTarget(false);
        SteerTowards(m_aiTarget, dt);
        cruise();
        m_goAroundTimer = 0.0f;
    }
}

// Alternates between charging the target and driving off along a pool path to gain distance.
// Without a usable target of its own it goes for the local player's vehicle, and it does nothing
// if that turns out to be itself.
void Vehicle::DriveRam(float dt)
{
    BaseEntity* target = m_ramTarget.GetEntity();
    if (!target || target->HasFlags(ENTITY_REMOVED))
        target = GetGameHooks().GetLocalPlayerVehicle();
    if (!target || target == this)
        return;
    const Vec3 pos = GetPosition();
    const Vec3 tpos = target->GetPosition();
    const float rho = BoundingRadius(), rhoT = AiBoundingRadius(target);
    const Vec3 tvel = target->GetLinearVelocity();
    if (m_ramPhase == 1) {
        const float d = tpos.Distance(pos);
        const Vec3 n = (tpos - pos).GetNormalized();
        const Vec3 own = m_actor ? m_actor->GetLinearVelocity() : Vec3(0.0f, 0.0f, 0.0f);
        // The speed at which the distance shrinks; it is positive when the two are approaching.
        const float closing = (own - tvel).Dot(n);
        // The attack ends when the target is very near, or when it is within 30 m and the approach
        // is too slow. With both radii at 2.5 and an evade distance of 3, the first limit is 5.5
        // m.
        if ((rhoT + rho) * 0.5f + m_ramEvadeDistance > d || (d < 30.0f && m_minAttackSpeed > closing)) {
            SetRamPhase(0);
            return;
        }
        bool armed = false;
        for (u32 i = 0; i < m_guns.size() && !armed; ++i)
            if (Gun* g = AiGunOf(m_guns[i].id.GetEntity()))
                armed = g->m_firingRange != 0.0f;
        const Vec3 aim = tpos + tvel * dt;
        m_aiTarget = aim;
        SteerTowards(aim, dt);
        const bool facing = std::fabs(GetAngleToPoint(aim)) < AI_MIN_TOLERANCE && m_driveState == 3;
        // A vehicle with a working gun drops to a fifth of its drive once it faces the target. An
        // unarmed one gets a single forward impulse instead, and m_rammed holds back another until
        // the attack phase starts again.
        if (armed) {
            if (facing)
                m_drive *= 0.2f;
        } else if (!m_rammed && facing) {
            m_rammed = true;
            if (m_actor && m_actor->IsDynamic() && std::isfinite(m_ramAttackImpulse))
                m_actor->AddForce(GetDirection() * m_ramAttackImpulse, sdk::IMPULSE);
        }
        return;
    }
    // The index is checked against the pool on each step, because the pool can be emptied and the
    // path can vanish during a retreat.
    PathObject* path = m_ramPathChosen >= 0 && u32(m_ramPathChosen) < m_ramPathCount
                           ? AiPathOf(m_ramPaths[m_ramPathChosen].path.GetEntity())
                           : nullptr;
    m_evadeTime -= dt;
    if (!path)
        return;
    // The next attack needs the time budget used up, at least 20 m of clear distance beyond both
    // radii, and a target that is not within 18 degrees of straight behind.
    if (m_evadeTime < 0.0f && pos.Distance(tpos) > rho + rhoT + 20.0f && std::fabs(GetAngleToPoint(tpos)) < 2.827433f) {
        SetRamPhase(1);
        return;
    }
    const int count = path->GetNumPoints();
    if (m_curPoint < 0)
        m_curPoint = 0;
    // A point counts as reached within 1.41 radii, about 3.5 m for a radius of 2.5. Passing the
    // last point starts the attack again whatever is left of the time budget.
    if (path->GetPointPos(m_curPoint).DistanceSquared(pos) < 2.0f * rho * rho && ++m_curPoint >= count) {
        SetRamPhase(1);
        return;
    }
    if (m_curPoint >= count) {
        SetRamPhase(1);
        return;
    }
    m_aiTarget = path->GetPointPos(m_curPoint);
    SteerTowards(m_aiTarget, dt);
}

// ---- The step -------------------------------------------------------------------------

void Vehicle::ScanNeighbours(float dt, bool enemies, bool obstacles)
{
    const Vec3 pos = GetPosition();
    bool enemyRescan = false, obstacleRescan = false;
    float enemyRadius = 0.0f, obstacleRadius = 0.0f;
    if (enemies) {
        float range = 0.0f;
        for (const VehicleGunRecord& r : m_guns)
            if (Gun* g = AiGunOf(r.id.GetEntity()))
                range = std::max(range, AiFinite(g->m_firingRange));
        m_enemyTimer += dt;
        u32 kept = 0;
        for (u32 i = 0; i < m_enemyCount; ++i) {
            BaseEntity* e = m_enemies[i].GetEntity();
            // Enemies are kept out to the longest gun range, but the radius asked for on their
            // behalf is half of it, so one near the edge does not keep dropping in and out.
            // Without a gun that has range the list empties and no enemy rescan starts.
            if (e && !e->HasFlags(ENTITY_REMOVED) && e->GetPosition().Distance(pos) < range)
                m_enemies[kept++] = m_enemies[i];
        }
        m_enemyCount = kept;
        if (range > 0.0f && m_enemyTimer >= (m_enemyCount == 0 ? 1.5f : 5.0f)) {
            enemyRescan = true;
            m_enemyCount = 0;
            m_enemyTimer = 0.0f;
            enemyRadius = 0.5f * range;
        }
    }
    if (obstacles) {
        m_obstacleTimer += dt;
        // An enemy rescan also triggers the obstacle rescan, since the same query can serve both.
        if (!enemyRescan && m_obstacleTimer < 0.5f) {
            u32 kept = 0;
            for (u32 i = 0; i < m_obstacleCount; ++i) {
                BaseEntity* e = m_obstacles[i].GetEntity();
                if (e && !e->HasFlags(ENTITY_REMOVED))
                    m_obstacles[kept++] = m_obstacles[i];
            }
            m_obstacleCount = kept;
        } else {
            obstacleRescan = true;
            m_obstacleCount = 0;
            m_obstacleTimer = 0.0f;
            // At least 30 m, and more when the stopping distance at a grip of 1 is longer, so that
            // an obstacle is known before braking for it would have to begin.
            obstacleRadius = std::max(GetBrakingDistance(0.0f, 1.0f), 30.0f) + BoundingRadius();
        }
    }
    if (!enemyRescan && !obstacleRescan)
        return;
    OverlapResult found;
    PhysicsShared::OverlapSphere(pos, std::max(enemyRadius, obstacleRadius), sdk::DYNAMIC_SHAPES, AI_SCAN_GROUPS, true,
                                 found);
    for (i32 i = 0; i < found.count; ++i) {
        const PhysicsActor* a = found.actors[i] ? static_cast<const PhysicsActor*>(found.actors[i]->userData) : nullptr;
        BaseEntity* e = a ? dynamic_cast<BaseEntity*>(a->owner) : nullptr;
        if (!e || e->HasFlags(ENTITY_REMOVED) || BaseEntity::IsInHierarchyOf(this, e))
            continue;
        const EntityId id = e->GetId();
        // One entity can own several actors, so the search through the list keeps it from being
        // entered twice.
        if (enemyRescan && m_enemyCount < VEHICLE_MAX_NEIGHBOURS && !e->HasFlags(ENTITY_DEAD) &&
            BaseEntity::IsEnemyOf(e, this) && IsGameClass(e, GameClass::Vehicle) &&
            std::find(m_enemies, m_enemies + m_enemyCount, id) == m_enemies + m_enemyCount)
            m_enemies[m_enemyCount++] = id;
        if (obstacleRescan && m_obstacleCount < VEHICLE_MAX_NEIGHBOURS &&
            e->GetPosition().Distance(pos) - AiBoundingRadius(e) < obstacleRadius &&
            std::find(m_obstacles, m_obstacles + m_obstacleCount, id) == m_obstacles + m_obstacleCount)
            m_obstacles[m_obstacleCount++] = id;
    }
}

// One AI step. The forward speed is computed first and the scan runs before the role, because the
// braking, steering and gun code read both. Ram drives without a followed path, the other roles
// need one, and traffic neither looks for enemies nor fires.
void Vehicle::UpdateAi(float dt)
{
    if (dt == 0.0f || m_paralyseTime > 0.0f)
        return;
    const Vec3 velocity = m_actor ? m_actor->GetLinearVelocity() : Vec3(0.0f, 0.0f, 0.0f);
    m_forwardSpeed = AiFinite(velocity.Dot(GetDirection()));
    const bool enemies = m_role != VEHICLE_ROLE_TRAFFIC;
    const bool obstacles = m_obstacleOverriding && m_onPath;
    if (enemies || obstacles)
        ScanNeighbours(dt, enemies, obstacles);
    switch (m_role) {
    case VEHICLE_ROLE_RAM:
        DriveRam(dt);
        UpdateAiGuns(dt);
        break;
    case VEHICLE_ROLE_RACE:
        if (m_onPath)
            DriveRace(dt);
        UpdateAiGuns(dt);
        break;
    case VEHICLE_ROLE_TRAFFIC:
        if (m_onPath)
            DriveTraffic(dt);
        break;
    default:
        if (m_onPath)
            DrivePath(dt, m_obstacleOverriding);
        UpdateAiGuns(dt);
        break;
    }
}

// ---- Fire control ---------------------------------------------------------------------

void Vehicle::UpdateAiGuns(float dt)
{
    // A player's guns answer to the player alone.
    if (m_playerControlled)
        return;
    if (m_aiMayTransform)
        ChangeFightMode(m_enemyCount > 0);
    if (!m_fightMode || m_enemyCount == 0)
        return;
    m_mineTimer -= dt;
    const Matrix4& world = GetWorldMatrix();
    const Matrix4 inverse = world.InverseAffine();
    for (VehicleGunRecord& r : m_guns) {
        Gun* g = AiGunOf(r.id.GetEntity());
        if (!g || IsGameClass(g, GameClass::SpikeGun))
            continue;
        if (IsGameClass(g, GameClass::MinePlacer)) {
            if (!g->CanFire())
                continue;
            bool drop = false;
            // Mines are dropped only above 50 km/h and after the random pause set by the last drop
            // has run out.
            if (m_mineTimer < 0.0f && m_forwardSpeed > 13.88889f) {
                for (u32 i = 0; i < m_enemyCount && !drop; ++i) {
                    Vehicle* t = AiExactVehicle(m_enemies[i].GetEntity());
                    if (!t || std::fabs(GetAngleToPoint(t->GetPosition())) < AI_PI * 0.5f)
                        continue;
                    const Vec3 vt = t->GetLinearVelocity();
                    const Vec3 d = GetPosition() - t->GetPosition();
                    const float k = vt.GetNormalized().Dot(d.GetNormalized());
                    const float closing = (vt * k).Length();
                    // The enemy must be behind, heading within about 37 degrees of this vehicle,
                    // and due to arrive in less than 2.5 s by its own speed. One 40 m back coming
                    // straight on at 20 m/s needs 2 s and causes a drop.
                    drop = k > 0.8f && closing > 0.0f && d.Length() / closing < 2.5f;
                }
            }
            g->SetTrigger(drop);
            if (drop)
                m_mineTimer = AiRandom01() * 10.0f;
            continue;
        }
        if (!m_fightMode || IsTransforming())
            continue;
        const Vec3 gunFwd = -g->GetWorldMatrix().GetRow(2);
        // A faster gun may fire at a wider angle: the tolerance runs from 5 degrees at rate 0 to
        // 15 at 300, so 150 gives 10. The gun's dispersion is added on top.
        const float tol = AI_MIN_TOLERANCE + std::clamp(AiFinite(g->m_firingRate), 0.0f, 300.0f) / 300.0f *
                                                 (AI_MAX_TOLERANCE - AI_MIN_TOLERANCE) +
                          AiFinite(g->m_shotDispersion);
        const float cosLimit = std::cos(tol);
        // A negative maximum rotation counts as its size.
        const float maxRot = std::fabs(AiFinite(g->m_maxRotation));
        float bestPitch = FLT_MAX, bestYaw = FLT_MAX;
        bool fire = false;
        const Vec3 gunPos = g->GetPosition();
        for (u32 i = 0; i < m_enemyCount; ++i) {
            Vehicle* t = AiExactVehicle(m_enemies[i].GetEntity());
            if (!t)
                continue;
            const Vec3 aim = t->GetBoundsCenter() - gunPos;
            // In the vehicle's own frame -z is forward, so a positive z means the enemy is behind.
            const Vec3 n = inverse.TransformVector(aim).GetNormalized();
            const bool behind = n.z > 0.0f;
            const float pitch = std::clamp(std::asin(std::clamp(n.y, -0.99999f, 0.99999f)), -maxRot, maxRot);
            if (!r.sideRotation) {
                // A gun without side rotation reaches a target behind it by pitching over the top,
                // so a pitch of 10 degrees becomes 170.
                const float candidate = behind ? AI_PI - pitch : pitch;
                if (std::fabs(bestPitch) > std::fabs(candidate))
                    bestPitch = candidate;
            } else {
                float yaw = std::acos(std::clamp(-n.z, -0.99999f, 0.99999f));
                // Targets on the +x side need the other direction of turn. One 30 degrees off gets
                // a yaw of -30, and one 120 degrees off gets 360 - 120 = 240, which is then capped
                // at 180 plus the maximum rotation.
                if (n.x > 0.0f)
                    yaw = yaw < AI_PI * 0.5f ? std::max(-yaw, -maxRot) : std::min(2.0f * AI_PI - yaw, maxRot + AI_PI);
                if (std::fabs(bestYaw) > std::fabs(yaw)) {
                    bestYaw = yaw;
                    bestPitch = pitch;
                }
            }
            if (!fire)
                fire = aim.GetNormalized().Dot(gunFwd) > cosLimit;
        }
        // No target left to aim at: the gun holds its pose.
        if (bestPitch == FLT_MAX) {
            g->SetTrigger(false);
            continue;
        }
        // With back rotation disabled, a pitch beyond the maximum, such as one over the top, sends
        // the gun back to level.
        if (m_disableGunBackRot && bestPitch > maxRot)
            bestPitch = 0.0f;
        const float step = std::max(AiFinite(g->m_turningSpeed) * dt, 0.0f);
        // The stored angle moves toward the wanted one by at most the turning speed times dt, so a
        // gun at 0 that wants 30 degrees and may turn 5 per step arrives after six steps.
        r.pitch += std::clamp(bestPitch - r.pitch, -step, step);
        Matrix4 pose = Matrix4::RotationX(r.pitch);
        if (r.sideRotation && bestYaw != FLT_MAX) {
            r.yaw += std::clamp(bestYaw - r.yaw, -step, step);
            pose = Matrix4::Multiply(Matrix4::RotationY(r.yaw), pose);
        }
        if (r.bone >= 0) {
            // The pose was built from rotations alone, so the bone's own offset is put back;
            // otherwise the gun would lose its mounting position.
            pose.SetTranslation(GetBoneLocalMatrix(r.bone).GetTranslation());
            SetBoneMatrixAndUpdate(r.bone, pose);
        }
        g->SetTrigger(fire);
    }
}

// ---- Debug display --------------------------------------------------------------------

void Vehicle::AiDebugDraw()
{
    rend::DebugText& text = rend::DebugText::Get();
    const Vec3 at = AiHelpers::ProjectToScreen(GetPosition() + Vec3(0.0f, 3.0f, 0.0f));
    float y = at.y;
    // Prints one line and moves y down by 10, so the lines stack in the order of the calls.
    auto line = [&](const char* format, auto... values) {
        text.Printf(at.x, y, format, values...);
        y += 10.0f;
    };
    // Indexed by m_role, so the order of the names must follow the role constants.
    static const char* const ROLES[] = {"", "Ram", "Race", "Traffic"};
    if (m_role > VEHICLE_ROLE_NONE && m_role <= VEHICLE_ROLE_TRAFFIC)
        line("^2Role: %s", m_role == VEHICLE_ROLE_TRAFFIC && m_goAround ? "Extend traffic" : ROLES[m_role]);
    line("^2RelationGroup: %d", m_relationshipGroup);
    if (m_role == VEHICLE_ROLE_RAM) {
        PathObject* path = m_ramPhase == 0 && m_ramPathChosen >= 0 && u32(m_ramPathChosen) < m_ramPathCount
                               ? AiPathOf(m_ramPaths[m_ramPathChosen].path.GetEntity())
                               : nullptr;
        if (path) {
            path->DrawPath(path->m_color);
        } else {
            // A speed limit can be as large as FLT_MAX, and multiplying that by 3.6 would overflow
            // to infinity, so it is capped before the conversion to km/h.
            line("^2vel:   %0.2f / %0.2f", double(std::min(m_aiSpeedCap, 1.0e6f) * 3.6f),
                 double(std::min(GetSpeedLimit(-1.0f), 1.0e6f) * 3.6f));
            line("^2throt: %0.2f", double(m_drive));
        }
    } else if (PathObject* path = m_onPath ? GetFollowedPath() : nullptr) {
        rend::HelperDraw::Sphere(m_aiTarget, 0.5f, m_blocked ? 0xFFFF8000u : 0xFFFFFF00u);
        line("^2vel:  %0.2f / %0.2f", double(m_forwardSpeed * 3.6f),
             double(std::min(GetSpeedLimit(-1.0f), 1.0e6f) * 3.6f));
        line("^2throt: %0.4f", double(m_drive));
        const PathTrajectory& t = path->GetTrajectory();
        // Draws the trajectory from the current segment up to 10 segments ahead, stopping at the
        // last entry.
        if (m_curPoint >= 0 && m_curPoint + 1 < t.GetCount())
            PathTrajectory::DebugDraw(t, m_curPoint, std::min(m_curPoint + 10, t.GetCount() - 1));
    }
}

} // namespace zel::ai
