// What the hand weapons, the shield and the sentry gun ask of the player character on
// foot: its accuracy, whether it may pick a weapon up and the offers it takes, its use
// target, demon mode and the shield's healing pills. The player character installs its
// implementation (SetHandWeaponPlayer); until then, and in tests that install nothing,
// the neutral one answers "no character" and does nothing.
//
//     IHandWeaponPlayer& player = GetHandWeaponPlayer();
//     if (player.GetCharacter() && player.CanPickUpWeapon(this)) player.OfferRangedWeapon(this);
#pragma once

#include "game/entities/EntityId.h"

namespace zel::ai {

class BaseEntity;
class WeaponBase;
class MeleeWeaponBase;

class IHandWeaponPlayer {
public:
    virtual ~IHandWeaponPlayer() = default;

    // The current player character on foot; null without one.
    virtual BaseEntity* GetCharacter() { return nullptr; }
    // Its steadiness (higher is steadier): divides the dispersion of its weapons.
    virtual float GetAccuracy() { return 1.0f; }
    // Whether it may pick the weapon up now (near, looking at it, hands free).
    virtual bool CanPickUpWeapon(BaseEntity* weapon) { return false; }
    // A lying firearm offered for picking up or replacing, or its ammunition taken.
    virtual void OfferRangedWeapon(WeaponBase* weapon) {}
    // The use key on a lying firearm or blade.
    virtual void PickUpRangedWeapon(WeaponBase* weapon) {}
    virtual void PickUpMeleeWeapon(MeleeWeaponBase* weapon) {}
    // The use target the character would use; SetUseTarget answers whether it took.
    virtual EntityId GetUseTarget() { return EntityId(); }
    virtual bool SetUseTarget(BaseEntity* entity) { return false; }
    virtual void ClearUseTarget() {}
    virtual void ShowMeleeWeaponPrompt() {}
    virtual bool IsDemonMode() { return false; }
    // The healing pills the shield charges for absorbed damage.
    virtual int GetPills() { return 0; }
    virtual void UsePill() {}
    // Lowers the shield (the character stops blocking).
    virtual void StopBlocking() {}
};

// The installed player, or the neutral one.
IHandWeaponPlayer& GetHandWeaponPlayer();
// Installs a player (null restores the neutral one); the caller keeps it alive.
void SetHandWeaponPlayer(IHandWeaponPlayer* player);

// The prompt of a usable device: UI:GetStringByName("player_activate") ("Hold <E> to
// activate" without one) shown for 0.1 s through UI:ShowInfoText.
void ShowActivateHint();

} // namespace zel::ai
