// The level's physics tables: which shape groups collide, which actor group pairs report
// contacts, and which dominance groups give way. The game logic applies them to every
// level's scene; the physics tests use the same table.
//
//     for (u32 a = 0; a < LEVEL_SHAPE_GROUPS; ++a)
//         for (u32 b = a; b < LEVEL_SHAPE_GROUPS; ++b)
//             scene.SetGroupCollisionFlag(a, b, LevelGroupsCollide(a, b));
#pragma once

#include "kernel/Types.h"

namespace zel::ai {

// Shape groups 0..22 have a row; group 14 (detached bodies) and 22 collide with nothing.
constexpr u32 LEVEL_SHAPE_GROUPS = 23;
// Contact report flags of actor groups (0, 0) and of (0, 1) and (1, 1).
constexpr u32 LEVEL_PAIR_FLAGS_00 = 0x86;
constexpr u32 LEVEL_PAIR_FLAGS_01 = 0x8E;

// Symmetric; false for a group outside the table.
bool LevelGroupsCollide(u32 a, u32 b);
// Sets the pair flags, the 23 x 23 group table and the dominance pairs on the running scene.
void ApplyLevelPhysicsTables();

} // namespace zel::ai
