// A monster's navigation: the goal it walks to (an entity, its enemy or a point), the
// route the world graph plans to it, and the steering along that route. States set goals;
// BaseMonster::Think runs Update on full thinks (build, re-plan when the goal moved, probe
// the next metre, shortcut) and UpdateLocomotion on every think (turn and move activity):
//
//     NavGoal g;
//     g.kind = NAV_GOAL_ENEMY;
//     m_nav.SetGoal(g, 0);
//     ...
//     if (HasAIFlags(AIF_GOAL_REACHED | AIF_ROUTE_FAILED)) ...
//
// A failing build is retried every 0.4 s and abandoned after 2 s (AIF_ROUTE_FAILED).
#pragma once

#include "game/Ondrava/Mover.h"
#include "game/entities/EntityId.h"
#include "kernel/MathVec3.h"

namespace zel::ai {

class BaseEntity;
class BaseMonster;

enum NavGoalKind : i32 {
    NAV_GOAL_STOP = 0,
    NAV_GOAL_ENTITY = 1,
    NAV_GOAL_ENEMY = 2,
    NAV_GOAL_POSITION = 3,
};

// SetGoal flags.
constexpr u32 NAV_GOAL_BUILD_LATER = 1;
constexpr u32 NAV_GOAL_STOP_ON_FAIL = 2;
// The bit of the monster's m_memory word that marks a failed build being retried.
constexpr i32 NAV_MEMORY_BUILD_BACKOFF = 1 << 5;
constexpr u32 NAV_MAX_FACE_TARGETS = 4;

struct NavGoal {
    i32 kind = NAV_GOAL_STOP;
    Vec3 position;
    i32 spare = 0;
    i32 moveActivity = 0;       // 0: RUN
    float arriveDistance = 0.0f; // at most 0: 2 x hull radius
    float pointRadius = -1.0f;  // below 0: the hull radius
    EntityId entity;
};

struct FaceTarget {
    i32 kind = 0;
    Vec3 position;
    EntityId entity;
    float expireTime = 0.0f;
    float weight = 0.0f;
};

class MonsterNavigation {
public:
    explicit MonsterNavigation(BaseMonster& owner) : m_owner(owner) {}

    void SetGoal(const NavGoal& goal, u32 flags);
    // A route of the length away along the direction (zero: any); false when none.
    bool RouteAway(float length, const Vec3& direction);
    void AddFaceEntity(BaseEntity* entity, float weight, float duration);
    void AddFaceTarget(const FaceTarget& target, float duration);
    // The full think's update (route building and checks).
    void Update();
    // Turns towards the direction, blended with the face targets.
    void Steer(const Vec3& direction);
    void GetGoalPosition(Vec3& out);
    bool IsFacingNextPoint();
    void DebugDraw();

    // Steps of Update, public for the monster kinds and the tests.
    bool BuildPath();
    bool TryBuildPath();
    // A route was planned in this update pass: another plan waits for the next one.
    bool BuiltThisFrame() const;
    void CheckGoalMoved();
    void CheckRoute();
    void AdvanceRoute();
    void SimplifyPath(bool forced);
    bool TryShortcut(u32 i, const Vec3& p, float budget, bool skipTest, float step, float range, bool facingFree,
                     u32& tries);
    bool CutCorner();
    bool CanSeeAndReach(const Vec3& p, float radius, const BaseEntity* ignore);
    bool IsFacing(const Vec3& p);

    static const char* GetGoalKindName(i32 kind);

    bool HasGoal() const { return m_goal.kind != NAV_GOAL_STOP; }
    const NavGoal& GetGoal() const { return m_goal; }
    Route& GetRoute() { return m_route; }
    const Route& GetRoute() const { return m_route; }
    u32 GetFaceTargetCount() const { return m_faceCount; }
    const FaceTarget& GetFaceTarget(u32 i) const { return m_faces[i]; }
    float GetMoveAngle() const { return m_moveAngle; }
    // Path builds so far (the tests count them).
    u32 GetBuildCount() const { return m_buildCount; }

private:
    BaseEntity* GoalEntity() const;
    MoveRequest Request() const;
    void PruneFaceTargets();

    BaseMonster& m_owner;
    NavGoal m_goal;
    Route m_route;
    Vec3 m_routeTarget;
    FaceTarget m_faces[NAV_MAX_FACE_TARGETS];
    u32 m_faceCount = 0;
    i32 m_lastBuildFrame = -1;
    float m_moveAngle = 0.0f;
    u32 m_buildCount = 0;
};

} // namespace zel::ai
