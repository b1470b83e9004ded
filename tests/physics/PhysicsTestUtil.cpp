#include "physics/PhysicsTestUtil.h"

namespace zel::test {

const std::vector<std::vector<int>> LEVEL_COLLISION_ROWS = {
    {0, 1, 4, 5, 6, 7, 9, 19, 20},
    {0, 1, 4, 5, 6, 7, 8, 9, 10, 12, 13, 15, 17, 19, 20, 21},
    {3},
    {2, 16},
    {0, 1, 4, 5, 7, 11, 20},
    {0, 1, 4, 5, 7, 10, 11, 20},
    {0, 1, 10, 11, 20},
    {0, 1, 4, 5, 20},
    {1},
    {0, 1, 9, 20},
    {1, 5, 6},
    {4, 5, 6},
    {1},
    {1},
    {},
    {1, 20},
    {3},
    {1},
    {19},
    {0, 1, 18, 20},
    {0, 1, 4, 5, 6, 7, 9, 15, 19, 20},
    {1, 21},
    {},
};

void SetLevelCollisionTable(sdk::Scene& scene)
{
    for (u16 a = 0; a < 23; ++a)
        for (u16 b = a; b < 23; ++b) {
            bool collide = false;
            for (int g : LEVEL_COLLISION_ROWS[a])
                collide = collide || g == b;
            scene.SetGroupCollisionFlag(a, b, collide);
        }
}

} // namespace zel::test
