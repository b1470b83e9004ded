/*
 * Holds one program-wide pointer to the current player character, null until SetCurrent is called,
 * without owning the object.
 */
#include "game/entities/PlayerCharacter.h"

namespace zel::ai {

namespace {
IPlayerCharacter* g_currentPlayerCharacter = nullptr;
}

IPlayerCharacter* IPlayerCharacter::GetCurrent()
{
    return g_currentPlayerCharacter;
}

void IPlayerCharacter::SetCurrent(IPlayerCharacter* character)
{
    g_currentPlayerCharacter = character;
}

} // namespace zel::ai
