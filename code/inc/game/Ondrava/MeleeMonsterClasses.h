// The melee monster kinds (Hunter, Explorer, Fighter02Character, Berserk) into the game's
// class list, before its registration; RegisterCharacterClasses calls it.
#pragma once

namespace zel::ai {

// False when the class list refused a descriptor (it was registered already).
bool RegisterMeleeMonsterClasses();

} // namespace zel::ai
