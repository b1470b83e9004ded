// A monster's navigation: the goal it walks to and the calls the states make. Route
// building over the world graph comes with the monster navigation; until then every goal
// but "stop" fails at once (AIF_ROUTE_FAILED), RouteAway finds nothing and facing
// requests are dropped, so the states fall back to Combat as they do without a route.
#pragma once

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

struct NavGoal {
    i32 kind = NAV_GOAL_STOP;
    i32 mode = 0;
    Vec3 position;
    EntityId entity;
    i32 moveActivity = -1; // -1: the kind's default
    float arriveDistance = 1.0f;
    float pointRadius = 0.5f;
};

class MonsterNavigation {
public:
    explicit MonsterNavigation(BaseMonster& owner) : m_owner(owner) {}

    // Takes the goal; kind 0 stops. A goal of any other kind sets AIF_ROUTE_FAILED while
    // no route can be built.
    void SetGoal(const NavGoal& goal, u32 flags);
    // A route of the length away along the direction (zero: any); false when none.
    bool RouteAway(float length, const Vec3& direction);
    void AddFaceEntity(BaseEntity* entity, float weight, float duration);
    // The per-think update (route building and checks).
    void Update();
    void DebugDraw() {}

    bool HasGoal() const { return m_goal.kind != NAV_GOAL_STOP; }
    const NavGoal& GetGoal() const { return m_goal; }

private:
    BaseMonster& m_owner;
    NavGoal m_goal;
};

} // namespace zel::ai
