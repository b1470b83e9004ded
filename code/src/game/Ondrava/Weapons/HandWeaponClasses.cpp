// The hand weapons', the emplacements' and the armed monsters' descriptors into the game's class list.
#include "game/Ondrava/BossBrigadier.h"
#include "game/Ondrava/BrigadierCharacter.h"
#include "game/Ondrava/Ironclad.h"
#include "game/Ondrava/SentryGun.h"
#include "game/Ondrava/Soldier.h"
#include "game/Ondrava/Tentacles.h"
#include "game/Ondrava/Weapons/MeleeWeaponBase.h"
#include "game/Ondrava/Weapons/Shield.h"
#include "game/Ondrava/Weapons/SlashTail.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
#include "game/entities/GameClasses.h"

namespace zel::ai {

// Pairs GameClass values with the static descriptors of the weapon, emplacement and monster
// classes and passes the table to SetGameClassDescs, whose result is returned unchanged.
bool RegisterHandWeaponClasses()
{
    // Both halves of a row must name the same class. The descriptors all have the type ClassDesc,
    // so the compiler accepts a mismatched pair without complaint. The rows carry only addresses;
    // the descriptors themselves stay in their classes' static storage. A class added to this
    // group needs its own row here.
    return SetGameClassDescs({
        {GameClass::WeaponBase, &WeaponBase::s_classDesc},
        {GameClass::WeaponRifle, &WeaponRifle::s_classDesc},
        {GameClass::WeaponPistol, &WeaponPistol::s_classDesc},
        {GameClass::WeaponChainGun, &WeaponChainGun::s_classDesc},
        {GameClass::MeleeWeaponBase, &MeleeWeaponBase::s_classDesc},
        {GameClass::SlashTail, &SlashTail::s_classDesc},
        {GameClass::Shield, &Shield::s_classDesc},
        {GameClass::SentryGun, &SentryGun::s_classDesc},
        {GameClass::Disrupter, &Disrupter::s_classDesc},
        {GameClass::Tentacles, &Tentacles::s_classDesc},
        {GameClass::BrigadierCharacter, &BrigadierCharacter::s_classDesc},
        {GameClass::BossBrigadier, &BossBrigadier::s_classDesc},
        {GameClass::Soldier, &Soldier::s_classDesc},
        {GameClass::Ironclad, &Ironclad::s_classDesc},
    });
}

} // namespace zel::ai
