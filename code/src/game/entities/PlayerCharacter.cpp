#include "game/entities/PlayerCharacter.h"

namespace zel::ai {

namespace {
PlayerCharacter* g_currentPlayerCharacter = nullptr;
}

PlayerCharacter* PlayerCharacter::GetCurrent()
{
    return g_currentPlayerCharacter;
}

void PlayerCharacter::SetCurrent(PlayerCharacter* character)
{
    g_currentPlayerCharacter = character;
}

} // namespace zel::ai
