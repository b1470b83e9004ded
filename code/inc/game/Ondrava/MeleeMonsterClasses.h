// The melee monster kinds (Hunter, Explorer, Fighter02Character, Berserk): their place in
// the game's class list, and the blow they share.
#pragma once

#include "kernel/MathMatrix.h"
#include "kernel/Types.h"

namespace zel::ai {

class BaseMonster;
struct MeleeHitVolume;

// Moves the hit tracker with the bone's world matrix and deals each entity it newly swept
// one blow {the attacker, the horizontal direction from it to the victim, the bone's
// position, damage, type}. Answers how many were struck.
i32 StrikeNewMeleeHits(MeleeHitVolume& tracker, BaseMonster* attacker, const Matrix4& bone, float damage, u32 type);

// Into the game's class list, before its registration; RegisterCharacterClasses calls it.
// False when the class list refused a descriptor (it was registered already).
bool RegisterMeleeMonsterClasses();

} // namespace zel::ai
