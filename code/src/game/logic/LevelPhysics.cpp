/*
 * Tells the physics world which groups of a level interact. ROWS holds the colliding pairs,
 * LevelGroupsCollide looks a pair up in either order, and ApplyLevelPhysicsTables passes on the
 * answers along with the actor pair flags and dominance.
 */
#include "game/logic/LevelPhysics.h"

#include <initializer_list>

#include "physics/PhysicsWorld.h"

namespace zel::ai {

namespace {

// Each group with the groups at or above it that it collides with.
struct Row {
    u32 group;
    u32 mask; // bit n: group n
};

constexpr u32 Bits(std::initializer_list<u32> groups)
{
    u32 m = 0;
    // Bits({9, 20}) gives 0x100200.
    for (u32 g : groups)
        m |= 1u << g;
    return m;
}

constexpr Row ROWS[] = {
    {0, Bits({0, 1, 4, 5, 6, 7, 9, 19, 20})},
    {1, Bits({1, 4, 5, 6, 7, 8, 9, 10, 12, 13, 15, 17, 19, 20, 21})},
    {2, Bits({3})},
    {3, Bits({16})},
    {4, Bits({4, 5, 7, 11, 20})},
    {5, Bits({5, 7, 10, 11, 20})},
    {6, Bits({10, 11, 20})},
    {7, Bits({20})},
    {9, Bits({9, 20})},
    {15, Bits({20})},
    {18, Bits({19})},
    {19, Bits({20})},
    {20, Bits({20})},
    {21, Bits({21})},
};

bool Listed(u32 a, u32 b)
{
    for (const Row& r : ROWS)
        if (r.group == a && (r.mask >> b) & 1u)
            return true;
    return false;
}

} // namespace

bool LevelGroupsCollide(u32 a, u32 b)
{
    // Out-of-range groups collide with nothing, and the check also bounds the shift in Listed.
    if (a >= LEVEL_SHAPE_GROUPS || b >= LEVEL_SHAPE_GROUPS)
        return false;
    // A pair may stand in one row only: (5, 4) is found through row 4.
    return Listed(a, b) || Listed(b, a);
}

void ApplyLevelPhysicsTables()
{
    PhysicsWorld::SetActorGroupPairFlags(0, 0, LEVEL_PAIR_FLAGS_00);
    PhysicsWorld::SetActorGroupPairFlags(0, 1, LEVEL_PAIR_FLAGS_01);
    PhysicsWorld::SetActorGroupPairFlags(1, 1, LEVEL_PAIR_FLAGS_01);
    // The inner loop starts at a, so each unordered pair is set once, a group with itself
    // included.
    for (u16 a = 0; a < LEVEL_SHAPE_GROUPS; ++a)
        for (u16 b = a; b < LEVEL_SHAPE_GROUPS; ++b)
            PhysicsWorld::SetGroupCollisionFlag(a, b, LevelGroupsCollide(a, b));
    PhysicsWorld::SetDominanceGroupPair(0, 1, 1.0f, 1.0f);
    PhysicsWorld::SetDominanceGroupPair(0, 2, 1.0f, 1.0f);
    PhysicsWorld::SetDominanceGroupPair(1, 2, 0.0f, 1.0f);
}

} // namespace zel::ai
