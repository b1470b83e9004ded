// A monster's navigation: goals, route building with back-off, re-planning, the probe of
// the next metre, shortcuts, and the steering of the locomotion step.
#include "game/Ondrava/MonsterNavigation.h"

#include <cmath>

#include "engine/RenderModel.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/WorldGraph.h"
#include "game/entities/EntityContainer.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"

namespace zel::ai {

// Plans a route to a goal and turns the monster along it. SetGoal fills in defaults and may plan
// at once; Update retries failed plans, re-plans when the goal moves and lets CheckRoute test the
// way ahead; UpdateLocomotion picks the activity and calls Steer. The route is a stack: index 0 is
// the goal end and Back() is the next point. The parts signal through the owner's flags:
// AIF_ROUTE_REBUILD asks for a plan, AIF_ROUTE_FAILED halts Update until SetGoal clears it, and
// AIF_GOAL_REACHED reports arrival.
CVar ai_debugNav("ai_debugNav", CVAR_INT, "0", CVAR_NOSAVE);
CVar ai_usePathSimplify("ai_usePathSimplify", CVAR_INT, "1", CVAR_NOSAVE);

namespace {

constexpr float NAV_DEG = 3.14159265f / 180.0f;
// Back-off of TryBuildPath: after a failure at 10.0 the next try comes at 10.4 or later, and once
// 12.0 has passed it gives up.
constexpr float NAV_RETRY = 0.4f;
constexpr float NAV_GIVE_UP = 2.0f;

// Height is ignored, so a point straight above or below counts as distance zero; callers that care
// compare y themselves.
float NavHorizontal(const Vec3& a, const Vec3& b)
{
    const float dx = a.x - b.x, dz = a.z - b.z;
    return std::sqrt(dx * dx + dz * dz);
}

// Degrees, 0 along -z and 90 along +x.
float NavYaw(const Vec3& d)
{
    return std::atan2(d.x, -d.z) / NAV_DEG;
}

float NavWrap180(float a)
{
    while (a > 180.0f)
        a -= 360.0f;
    while (a < -180.0f)
        a += 360.0f;
    return a;
}

bool NavIsZero(const Vec3& v)
{
    return std::fabs(v.x) <= 0.001f && std::fabs(v.y) <= 0.001f && std::fabs(v.z) <= 0.001f;
}

const char* NavName(const BaseMonster& m)
{
    return m.GetName() ? m.GetName() : "";
}

} // namespace

const char* MonsterNavigation::GetGoalKindName(i32 kind)
{
    switch (kind) {
    case NAV_GOAL_STOP:
        return "none";
    case NAV_GOAL_ENTITY:
        return "entity";
    case NAV_GOAL_ENEMY:
        return "enemy";
    case NAV_GOAL_POSITION:
        return "position";
    default:
        return "unknown";
    }
}

MoveRequest MonsterNavigation::Request() const
{
    return MoveRequest(&m_owner);
}

// For an enemy goal this is the owner's present enemy, not the one stored in the goal, so a change
// of enemy is followed. Can be null.
BaseEntity* MonsterNavigation::GoalEntity() const
{
    if (m_goal.kind == NAV_GOAL_ENEMY)
        return m_owner.GetEnemy();
    return m_goal.entity.GetEntity();
}

// Unset fields get defaults from the hull: a radius of 0.4 gives an arriveDistance of 0.8 and a
// pointRadius of 0.4. A pointRadius of 0 is kept, as just negative values mean unset. A stop goal
// returns early and leaves route and flags alone, which is enough because Update then does
// nothing.
void MonsterNavigation::SetGoal(const NavGoal& goal, u32 flags)
{
    m_goal = goal;
    if (goal.kind == NAV_GOAL_STOP)
        return;
    if (ai_debugNav.GetInt() != 0)
        ZEL_LOG_DEBUG("AI(#%d): '%s' new goal '%s'", int(EntityContainer::s_updateStamp), NavName(m_owner),
                      GetGoalKindName(goal.kind));
    const Hull& hull = Hull::Get(m_owner.GetHullIndex());
    if (m_goal.arriveDistance <= 0.0f)
        m_goal.arriveDistance = 2.0f * hull.radius;
    if (m_goal.pointRadius < 0.0f)
        m_goal.pointRadius = hull.radius;
    if (m_goal.moveActivity == 0)
        m_goal.moveActivity = i32(activity::FromName("RUN"));
    // The goal is where the enemy was last known to be, which may differ from where it is.
    if (m_goal.kind == NAV_GOAL_ENEMY) {
        m_goal.position = m_owner.m_enemyLastKnownPos;
        BaseEntity* enemy = m_owner.GetEnemy();
        m_goal.entity = enemy ? enemy->GetId() : EntityId();
    } else if (m_goal.kind == NAV_GOAL_ENTITY && NavIsZero(m_goal.position)) {
        if (BaseEntity* e = m_goal.entity.GetEntity())
            m_goal.position = e->GetBoundsCenter();
    }
    // Drops the back-off of the previous goal, otherwise the first plan for this one would have to
    // wait it out.
    m_owner.m_memory &= ~NAV_MEMORY_BUILD_BACKOFF;
    m_owner.ClearAIFlags(AIF_ROUTE_FAILED | AIF_GOAL_REACHED);
    m_owner.SetAIFlags(AIF_ROUTE_REBUILD);
    // NAV_GOAL_STOP_ON_FAIL overrides the delay, since the caller then needs the result now.
    if ((flags & NAV_GOAL_BUILD_LATER) && !(flags & NAV_GOAL_STOP_ON_FAIL))
        return;
    const bool ok = TryBuildPath();
    // TryBuildPath also returns true when a first plan fails and the back-off starts;
    // AIF_ROUTE_REBUILD still being set is what reveals that.
    if ((flags & NAV_GOAL_STOP_ON_FAIL) && (!ok || m_owner.HasAIFlags(AIF_ROUTE_REBUILD)))
        m_owner.SetAIFlags(AIF_ROUTE_FAILED);
}

void MonsterNavigation::Update()
{
    if (m_goal.kind == NAV_GOAL_STOP || m_owner.HasAIFlags(AIF_ROUTE_FAILED))
        return;
    if (m_owner.HasAIFlags(AIF_ROUTE_REBUILD)) {
        if (!TryBuildPath()) {
            m_owner.SetAIFlags(AIF_ROUTE_FAILED);
            return;
        }
    } else if (!BuiltThisFrame()) {
        // A route planned this frame (the state's new goal) is to where the goal is now.
        CheckGoalMoved();
    }
    // While a rebuild is pending there is no usable route to test.
    if (!m_owner.HasAIFlags(AIF_ROUTE_REBUILD))
        CheckRoute();
}

bool MonsterNavigation::BuiltThisFrame() const
{
    return m_lastBuildFrame == i32(EntityContainer::s_updateStamp);
}

// Plans from the owner's present position. The old route is cleared first, so after a failure it
// is empty, and a caller that wants to fall back on it must keep a copy. A second build in one
// frame is logged but still carried out.
bool MonsterNavigation::BuildPath()
{
    const i32 frame = i32(EntityContainer::s_updateStamp);
    if (m_lastBuildFrame == frame) {
        const char* state = "<no state>";
        const MemberInfo* member = nullptr;
        if (m_owner.m_thread.GetActive(0, &member) && member && member->scriptName)
            state = member->scriptName;
        ZEL_LOG_ERROR("AI(#%d): '%s' Second path build in frame (state '%s')", frame, NavName(m_owner), state);
    }
    m_lastBuildFrame = frame;
    ++m_buildCount;
    m_route.Clear();
    BaseEntity* entity = GoalEntity();
    const Vec3 start = m_owner.GetPosition();
    Vec3 target;
    switch (m_goal.kind) {
    case NAV_GOAL_ENTITY:
        if (!entity)
            return false;
        target = entity->GetPosition();
        break;
    case NAV_GOAL_ENEMY:
        target = m_owner.m_enemyLastKnownPos;
        break;
    case NAV_GOAL_POSITION:
        target = m_goal.position;
        break;
    default:
        return false;
    }
    // Kept so that CheckGoalMoved can tell how far the goal has moved since the plan.
    m_routeTarget = target;
    return WorldGraph::Get().FindPath(Request(), start, target, m_route, m_goal.arriveDistance, entity);
}

// Returns false just when it has given up. True can mean a new route, a failed try or a wait for
// the next one, so callers look at AIF_ROUTE_REBUILD to learn whether a route exists.
bool MonsterNavigation::TryBuildPath()
{
    const float now = EntityContainer::s_time;
    if (!(m_owner.m_memory & NAV_MEMORY_BUILD_BACKOFF)) {
        if (BuildPath()) {
            m_owner.ClearAIFlags(AIF_ROUTE_REBUILD);
            // Lets SimplifyPath work on the fresh route straight away.
            m_owner.m_nextSimplifyTime = now;
        } else {
            m_owner.m_memory |= NAV_MEMORY_BUILD_BACKOFF;
            m_owner.m_timePathRebuildNext = now + NAV_RETRY;
            m_owner.m_timePathRebuildFail = now + NAV_GIVE_UP;
        }
        return true;
    }
    if (now > m_owner.m_timePathRebuildFail)
        return false;
    if (now < m_owner.m_timePathRebuildNext)
        return true;
    if (BuildPath()) {
        m_owner.m_memory &= ~NAV_MEMORY_BUILD_BACKOFF;
        m_owner.ClearAIFlags(AIF_ROUTE_REBUILD);
        m_owner.m_nextSimplifyTime = now;
    } else {
        m_owner.m_timePathRebuildNext = now + NAV_RETRY;
    }
    return true;
}

// Keeps the route while the goal is within arriveDistance of the planned target and the monster is
// still farther than that from the goal; otherwise it plans anew. Fixed positions cannot move and
// are skipped.
void MonsterNavigation::CheckGoalMoved()
{
    if (m_goal.kind != NAV_GOAL_ENTITY && m_goal.kind != NAV_GOAL_ENEMY)
        return;
    BaseEntity* entity = GoalEntity();
    if (!entity)
        return;
    const Vec3 t = m_goal.kind == NAV_GOAL_ENEMY ? m_owner.m_enemyLastKnownPos : entity->GetPosition();
    if (m_route.count > 0) {
        // Measured from where the route was planned to, not from its last point: a route
        // stopped by the goal's own body ends at the contact, which lies farther than
        // arriveDistance from the origin of anything wider than the monster, and would
        // be planned again on every think.
        if (NavHorizontal(t, m_routeTarget) <= m_goal.arriveDistance &&
            NavHorizontal(m_owner.GetPosition(), t) > m_goal.arriveDistance)
            return;
    }
    // BuildPath clears both, and an outdated route is better than none if the new plan fails.
    const Route saved = m_route;
    const Vec3 savedTarget = m_routeTarget;
    if (!BuildPath()) {
        m_route = saved;
        m_routeTarget = savedTarget;
    }
}

// Drops the points the monster has come within pointRadius of. The goal point is not dropped: it
// sets AIF_GOAL_REACHED and stays. If the stack runs empty without one, the route ended short of
// the goal and a new plan is asked for.
void MonsterNavigation::AdvanceRoute()
{
    const Vec3 m = m_owner.GetPosition();
    while (m_route.count > 0 && NavHorizontal(m_route.Back().position, m) <= m_goal.pointRadius) {
        if (m_route.Back().flags & ROUTE_GOAL) {
            m_owner.SetAIFlags(AIF_GOAL_REACHED);
            return;
        }
        m_route.PopBack();
        if (m_route.count == 0) {
            m_owner.ClearAIFlags(AIF_GOAL_REACHED);
            m_owner.SetAIFlags(AIF_ROUTE_REBUILD);
            if (ai_debugNav.GetInt() != 0)
                ZEL_LOG_DEBUG("AI(#%d): '%s' complete route to goal", int(EntityContainer::s_updateStamp),
                              NavName(m_owner));
        }
    }
}

// Tests the next stretch of the way and reacts to an obstacle in a fixed order: arrival if it is
// the goal itself, a detour point, waiting if it stands close to the goal, and last a new plan
// around the blocked link.
void MonsterNavigation::CheckRoute()
{
    if (m_route.count == 0)
        return;
    SimplifyPath(false);
    AdvanceRoute();
    if (m_route.count == 0)
        return;
    const MoveRequest request = Request();
    const Vec3 m = m_owner.GetPosition();
    const Vec3 n = m_route.Back().position;
    const Vec3 v = m_owner.GetWorldMoverVelocity();
    // Looks half a second ahead at the present speed, at most 1 unit: a speed of 1.2 gives 0.6, a
    // speed of 3 gives 1.
    float l = 0.5f * std::sqrt(v.x * v.x + v.z * v.z);
    if (l > 1.0f)
        l = 1.0f;
    const float dn = NavHorizontal(n, m);
    // A next point nearer than the look-ahead is tested itself. This also covers dn being 0, which
    // would otherwise be divided by.
    const Vec3 t = dn <= l ? n : m + (n - m) * (l / dn);
    MoveResult r;
    Mover::TestMove(m, t, request, r);
    if (r.code == MOVE_OK)
        return;
    BaseEntity* e = GoalEntity();
    // Touching the goal's own body is arrival. The range test depends on the order of the
    // MOVE_BLOCKED values.
    if (e && r.code >= MOVE_BLOCKED_ENTITY && r.code <= MOVE_BLOCKED_CHARACTER && r.entity == e) {
        m_owner.SetAIFlags(AIF_GOAL_REACHED);
        return;
    }
    Vec3 detour;
    // The detour point has no graph node, hence -1, and its distance is the way to the next point
    // plus what remained from there.
    if (Mover::FindDetour(m, n, request, e, r.distance, detour)) {
        // Reached before the next point: it goes on top of the stack.
        m_route.Append(detour, -1, (detour - n).Length() + m_route.Back().distance, ROUTE_DETOUR);
        if (ai_debugNav.GetInt() != 0)
            ZEL_LOG_DEBUG("AI(#%d): '%s' correct route by triangulation", int(EntityContainer::s_updateStamp),
                          NavName(m_owner));
        return;
    }
    const Vec3 goal = m_route.points[0].position;
    const float height = Hull::Get(request.hull).GetHeight();
    // Something else blocks the way close to the goal, where a new plan would end at the same
    // obstacle. The route is kept, and the goal counts as reached if the monster itself is within
    // arriveDistance.
    if (r.code >= MOVE_BLOCKED_ENTITY && r.code <= MOVE_BLOCKED_CHARACTER &&
        NavHorizontal(r.end, goal) <= m_goal.arriveDistance && std::fabs(r.end.y - goal.y) <= height) {
        if (NavHorizontal(m, goal) <= m_goal.arriveDistance)
            m_owner.SetAIFlags(AIF_GOAL_REACHED);
        return;
    }
    if (ai_debugNav.GetInt() != 0)
        ZEL_LOG_DEBUG("AI(#%d): '%s' rebuild route", int(EntityContainer::s_updateStamp), NavName(m_owner));
    i32 last = -1, next = -1;
    // Without this block the planner could return the same way again.
    if (m_route.GetLastNodes(last, next))
        WorldGraph::Get().BlockLink(last, next);
    m_owner.SetAIFlags(AIF_ROUTE_REBUILD);
    // A route already planned this frame (its goal moved) is planned again on the next
    // think, around the link just blocked.
    if (BuiltThisFrame())
        return;
    if (TryBuildPath() && !m_owner.HasAIFlags(AIF_ROUTE_REBUILD))
        SimplifyPath(true);
}

// 0.766 is the cosine of 40 degrees, so the point may lie up to 40 degrees to either side, seen
// from above.
bool MonsterNavigation::IsFacing(const Vec3& p)
{
    const Vec3 m = m_owner.GetPosition();
    const Vec3 d = Vec3::NormalizedXZ(p.x - m.x, p.z - m.z);
    const Vec3 f = m_owner.GetDirection();
    const Vec3 fh = Vec3::NormalizedXZ(f.x, f.z);
    return fh.Dot(d) > 0.766f;
}

// An empty route gives true, so a caller waiting to face the next point is not held up.
bool MonsterNavigation::IsFacingNextPoint()
{
    if (m_route.count == 0)
        return true;
    const Vec3 m = m_owner.GetPosition();
    const Vec3 p = m_route.Back().position;
    const Vec3 d = Vec3::NormalizedXZ(p.x - m.x, p.z - m.z);
    const Vec3 f = m_owner.GetDirection();
    return Vec3::NormalizedXZ(f.x, f.z).Dot(d) > m_owner.m_minDotProductToFace;
}

// Needs a clear line from the eyes and a walkable way from the feet. A line stopped by the ignored
// entity still counts as clear.
bool MonsterNavigation::CanSeeAndReach(const Vec3& p, float radius, const BaseEntity* ignore)
{
    const MoveRequest request = Request();
    TraceResult r;
    TraceHelpers::TraceLine(m_owner.GetEyePos(), p, r, 3, 0x12003, &request.passable);
    if (r.hitCount > 0 && !(ignore && r.entity == static_cast<const IPhysicsOwner*>(ignore)))
        return false;
    return WorldGraph::Get().CanReach(request, m_owner.GetPosition(), p, ignore, radius);
}

// Walks along the route from p and recurses before testing, so the farthest candidate is tried
// first and the first success is the longest shortcut. budget is the route length left to look
// along; tries is shared by all levels and caps the costly tests. skipTest marks a candidate that
// is passed over but still leads on to farther ones.
bool MonsterNavigation::TryShortcut(u32 i, const Vec3& p, float budget, bool skipTest, float step, float range,
                                    bool facingFree, u32& tries)
{
    // N = the point of index count - i - 1, F = the one after it (towards the goal).
    if (i + 1 > m_route.count)
        return false;
    const u32 ni = m_route.count - i - 1;
    const RoutePoint& np = m_route.points[ni];
    if (ni > 0 && budget > 0.0f && !(np.flags & ROUTE_GOAL)) {
        const RoutePoint& fp = m_route.points[ni - 1];
        const float toF = (fp.position - p).Length();
        u32 deeperI;
        Vec3 deeperP;
        float deeperBudget;
        // The margin avoids a tiny leftover leg: with a step of 1.5, a point 1.6 away is taken
        // directly because the limit is 1.65.
        if (toF < 1.1f * step) {
            deeperI = i + 1;
            deeperP = fp.position;
            deeperBudget = budget - toF;
        } else {
            deeperI = i;
            deeperP = p + (fp.position - np.position).GetNormalized() * step;
            deeperBudget = budget - step;
        }
        // A point out of range is left untested, yet the walk goes on, since the route may bend
        // back towards the monster.
        const bool test = NavHorizontal(deeperP, m_owner.GetPosition()) <= range + 0.1f;
        if (TryShortcut(deeperI, deeperP, deeperBudget, !test, step, range, facingFree, tries))
            return true;
    }
    if (skipTest)
        return false;
    if (tries == 0)
        return false;
    if (!facingFree && !IsFacing(p))
        return false;
    --tries;
    if (!CanSeeAndReach(p, m_goal.pointRadius, GoalEntity()))
        return false;
    const u32 fIndex = m_route.count - i - 1; // N of this level; F follows it
    // F has to be read before the pops below change the stack.
    const float fDistance = fIndex > 0 ? m_route.points[fIndex - 1].distance : m_route.points[fIndex].distance;
    const Vec3 fPos = fIndex > 0 ? m_route.points[fIndex - 1].position : m_route.points[fIndex].position;
    for (u32 k = 0; k < i; ++k)
        m_route.PopBack();
    // N goes as well, because p already lies beyond it on the leg to F. It stays if it is the goal
    // or if p is within 0.01 of it horizontally.
    if (m_route.count > 0 && !(m_route.Back().flags & ROUTE_GOAL)) {
        const RoutePoint& next = m_route.Back();
        const float dx = next.position.x - p.x, dz = next.position.z - p.z;
        if (dx * dx + dz * dz > 0.0001f) {
            m_route.PopBack();
            m_route.Append(p, -1, fDistance + (p - fPos).Length(), 0);
        }
    }
    return true;
}

// Replaces the next point by the foot of the perpendicular from the monster to the line N to F.
// With N at (0,0,0), F at (10,0,0) and the monster at (4,0,3), s is 4 and the new point is
// (4,0,0). Detour and shortcut points have node -1 and are not cut.
bool MonsterNavigation::CutCorner()
{
    if (m_route.count < 2)
        return false;
    const RoutePoint n = m_route.Back();
    const RoutePoint f = m_route.points[m_route.count - 2];
    if (n.node < 0 || f.node < 0)
        return false;
    const Vec3 m = m_owner.GetPosition();
    const Vec3 d = (f.position - n.position).GetNormalized();
    const float s = d.Dot(m - n.position);
    // Requires the monster to lie within 60 degrees of the leg's direction as seen from N; here 4
    // > 2.5 passes. A monster exactly on N fails, as 0 is not greater than 0.
    if (!(s > 0.5f * (m - n.position).Length()))
        return false;
    const Vec3 c = n.position + d * s;
    if (!CanSeeAndReach(c, 0.0f, nullptr))
        return false;
    // CanSeeAndReach covered the way to c; the rest of the leg from c to F has to be free as well.
    MoveResult r;
    Mover::TestMove(c, f.position, Request(), r);
    if (r.code != MOVE_OK)
        return false;
    m_route.PopBack();
    m_route.Append(c, -1, f.distance + (f.position - c).Length(), 0);
    return true;
}

// Makes two attempts. A timed one takes longer steps with more tries and ignores facing; the other
// runs on each call with a single try, and just towards points the monster faces. Monsters near
// the camera look farther and more often.
void MonsterNavigation::SimplifyPath(bool forced)
{
    if (ai_usePathSimplify.GetInt() == 0 || m_route.count < 2 || (m_route.Back().flags & ROUTE_GOAL))
        return;
    const float now = EntityContainer::s_time;
    const bool near = m_owner.HasAIFlags(AIF_NEAR_CAMERA);
    const float lookahead = near ? 12.0f : 8.0f;
    const float distNext = (m_route.Back().position - m_owner.GetPosition()).Length();
    if (forced || now >= m_owner.m_nextSimplifyTime) {
        m_owner.m_nextSimplifyTime = now + (near ? 0.5f : 1.0f);
        u32 tries = near ? 4 : 2;
        // The distance to the next point uses up the look-ahead: far from the camera, a point 9
        // units off leaves 8 - 9 = -1 and nothing is tried.
        if (TryShortcut(0, m_route.Back().position, lookahead - distNext, true, near ? 1.5f : 2.0f,
                        near ? 6.0f : 5.0f, true, tries))
            return;
        if (CutCorner())
            return;
    }
    if (m_route.count < 2 || (m_route.Back().flags & ROUTE_GOAL))
        return;
    u32 tries = 1;
    TryShortcut(0, m_route.Back().position, lookahead - distNext, true, 1.0f, near ? 5.0f : 3.0f, false, tries);
}

// Closes the gaps in place and keeps the order, which matters because Steer blends the targets one
// after another.
void MonsterNavigation::PruneFaceTargets()
{
    const float now = EntityContainer::s_time;
    u32 out = 0;
    for (u32 i = 0; i < m_faceCount; ++i) {
        const FaceTarget& t = m_faces[i];
        if (now > t.expireTime)
            continue;
        if (t.kind == 0 && !t.entity.GetEntity())
            continue;
        m_faces[out++] = t;
    }
    m_faceCount = out;
}

void MonsterNavigation::AddFaceTarget(const FaceTarget& target, float duration)
{
    FaceTarget t = target;
    t.expireTime = EntityContainer::s_time + duration;
    // A full list gives up its last entry for the new one.
    if (m_faceCount >= NAV_MAX_FACE_TARGETS)
        m_faces[NAV_MAX_FACE_TARGETS - 1] = t;
    else
        m_faces[m_faceCount++] = t;
}

// Removes an older entry for the same entity first, so it is listed once with fresh weight and
// expiry. It also moves to the end, where Steer lets it pull hardest.
void MonsterNavigation::AddFaceEntity(BaseEntity* entity, float weight, float duration)
{
    if (!entity)
        return;
    const EntityId id = entity->GetId();
    u32 out = 0;
    for (u32 i = 0; i < m_faceCount; ++i)
        if (!(m_faces[i].kind == 0 && m_faces[i].entity == id))
            m_faces[out++] = m_faces[i];
    m_faceCount = out;
    FaceTarget t;
    t.kind = 0;
    t.entity = id;
    t.position = entity->GetBoundsCenter();
    t.weight = weight;
    AddFaceTarget(t, duration);
}

// Turns the body towards the route direction, bent by the face targets. m_moveAngle then holds how
// far the travel direction lies off the body's yaw.
void MonsterNavigation::Steer(const Vec3& direction)
{
    if (!m_owner.GetSequence()) {
        const Vec3 mv = m_owner.m_moverBoneVel;
        // Taking this angle off the wanted yaw makes the animation's motion, rather than the
        // body's front, follow the route.
        const float motionYaw = (mv.x != 0.0f && mv.y != 0.0f) ? std::atan2(mv.x, -mv.y) / NAV_DEG : 0.0f;
        m_owner.TurnTowards(NavYaw(direction) - motionYaw);
        return;
    }
    PruneFaceTargets();
    const Vec3 eyes = m_owner.GetEyePos();
    Vec3 b;
    float w = 0.0f;
    for (u32 i = 0; i < m_faceCount; ++i) {
        FaceTarget& t = m_faces[i];
        if (t.kind == 0)
            if (BaseEntity* e = t.entity.GetEntity())
                t.position = e->GetBoundsCenter();
        const Vec3 u = (t.position - eyes).GetNormalized();
        // Each target overrides part of those before it, while w gathers their total share. Two
        // targets of weight 0.5 bring w to 0.5 and then 0.75, which leaves 0.25 for the route
        // direction; with no targets w is 0 and the route alone decides.
        b = (u * t.weight + b * (1.0f - t.weight)).GetNormalized();
        w = 1.0f - (1.0f - w) * (1.0f - t.weight);
    }
    const Vec3 blend = (b * w + direction * (1.0f - w)).GetNormalized();
    m_owner.TurnTowards(NavYaw(blend));
    // Wrapped to take the short way round: a direction of 170 with a body yaw of -170 gives 340,
    // stored as -20.
    m_moveAngle = NavWrap180(NavYaw(direction) - m_owner.GetYaw());
}

// An entity that no longer exists falls through to the position stored in the goal.
void MonsterNavigation::GetGoalPosition(Vec3& out)
{
    if (m_goal.kind == NAV_GOAL_ENTITY)
        if (BaseEntity* e = m_goal.entity.GetEntity()) {
            out = e->GetBoundsCenter();
            return;
        }
    if (m_goal.kind == NAV_GOAL_ENEMY) {
        out = m_owner.m_enemyLastKnownPos;
        return;
    }
    out = m_goal.position;
}

// Installs a ready-made route. SetGoal has to come first with the late build flag: it raises
// AIF_ROUTE_REBUILD, which is cleared once the route is in place, or the next Update would plan
// over it. On failure the old goal and route remain.
bool MonsterNavigation::RouteAway(float length, const Vec3& direction)
{
    Route route;
    if (!WorldGraph::Get().BuildRouteAlongDirection(Request(), m_owner.GetPosition(), length, route, direction))
        return false;
    NavGoal g;
    g.kind = NAV_GOAL_POSITION;
    g.position = route.points[0].position;
    SetGoal(g, NAV_GOAL_BUILD_LATER);
    m_route = route;
    m_owner.ClearAIFlags(AIF_ROUTE_REBUILD);
    return true;
}

void MonsterNavigation::DebugDraw()
{
    m_route.DebugDraw();
}

// The locomotion step of every think while a goal exists and the route has not failed.
void BaseMonster::KeepLooping(i32 activity)
{
    // The activity is set just when it changes, so a running cycle is continued rather than
    // restarted on each think.
    if (m_currentActivity != activity)
        SetActivity(activity, true, true);
    else
        m_queuedCycleFlag = true;
}

void BaseMonster::UpdateLocomotion()
{
    // With no plan yet the monster idles in place instead of running on.
    if (HasAIFlags(AIF_ROUTE_REBUILD)) {
        KeepLooping(i32(activity::FromName("AGGRESSIVE_IDLE")));
        return;
    }
    const Route& route = m_nav.GetRoute();
    if (route.count == 0)
        return;
    KeepLooping(m_nav.GetGoal().moveActivity);
    const Vec3 m = GetPosition();
    const Vec3 p = route.Back().position;
    const float dx = p.x - m.x, dz = p.z - m.z;
    // Practically on top of the point there is no direction to steer in, so the heading is kept.
    if (dx * dx + dz * dz < 1e-8f)
        return;
    m_nav.Steer(Vec3::NormalizedXZ(dx, dz));
}

} // namespace zel::ai
