// The player's character on foot as the armed level entities see it: the one current
// character registers itself here, and a turret it uses seats it.
//
//     IPlayerCharacter* pc = IPlayerCharacter::GetCurrent();
//     if (pc && pc->GetCharacterEntity() == activator && !pc->GetTurretEntity())
//         pc->EnterTurret(this);
#pragma once

namespace zel::ai {

class BaseEntity;

class IPlayerCharacter {
public:
    virtual ~IPlayerCharacter() = default;
    // The character's entity.
    virtual BaseEntity* GetCharacterEntity() = 0;
    // The turret the character operates, null for none.
    virtual BaseEntity* GetTurretEntity() = 0;
    // Seats the character in the turret.
    virtual void EnterTurret(BaseEntity* turret) = 0;

    // The current character (null for none); a character sets itself when made and
    // clears itself when gone.
    static IPlayerCharacter* GetCurrent();
    static void SetCurrent(IPlayerCharacter* character);
};

} // namespace zel::ai
