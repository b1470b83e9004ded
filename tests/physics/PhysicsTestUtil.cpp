/*
 * Fills a scene's group collision flags from the game's own rule, visiting each unordered pair
 * once.
 */
#include "physics/PhysicsTestUtil.h"

#include "game/logic/LevelPhysics.h"

namespace zel::test {

void SetLevelCollisionTable(sdk::Scene& scene)
{
    for (u16 a = 0; a < ai::LEVEL_SHAPE_GROUPS; ++a)
        for (u16 b = a; b < ai::LEVEL_SHAPE_GROUPS; ++b)
            scene.SetGroupCollisionFlag(a, b, ai::LevelGroupsCollide(a, b));
}

} // namespace zel::test
