// The monster's navigation goal. Route building over the world graph is the monster
// navigation's; until it is there no route can be built.
#include "game/Ondrava/MonsterNavigation.h"

#include "game/Ondrava/BaseMonster.h"

namespace zel::ai {

void MonsterNavigation::SetGoal(const NavGoal& goal, u32 flags)
{
    (void)flags;
    m_goal = goal;
    m_owner.ClearAIFlags(AIF_GOAL_REACHED | AIF_ROUTE_REBUILD);
    if (goal.kind == NAV_GOAL_STOP) {
        m_owner.ClearAIFlags(AIF_ROUTE_FAILED);
        return;
    }
    m_owner.SetAIFlags(AIF_ROUTE_FAILED);
}

bool MonsterNavigation::RouteAway(float, const Vec3&)
{
    return false;
}

void MonsterNavigation::AddFaceEntity(BaseEntity*, float, float) {}

void MonsterNavigation::Update() {}

} // namespace zel::ai
