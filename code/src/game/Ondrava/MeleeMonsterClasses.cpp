// The melee monster kinds' descriptors into the game's class list.
#include "game/Ondrava/MeleeMonsterClasses.h"

#include "game/Ondrava/Explorer.h"
#include "game/Ondrava/Fighter02Character.h"
#include "game/Ondrava/Hunter.h"
#include "game/Ondrava/MeleeHitVolume.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/GameClasses.h"

namespace zel::ai {

// Turns one update of a hit volume into damage, and hands the melee monsters' descriptors to the
// class list. The strike loop runs to the count that Update returns, since GetHit indexes just
// that batch; this is what limits an entity to one blow per swing.
i32 StrikeNewMeleeHits(MeleeHitVolume& tracker, BaseMonster* attacker, const Matrix4& bone, float damage, u32 type)
{
    const i32 n = tracker.Update(bone, attacker);
    const Vec3 from = attacker->GetPosition();
    i32 struck = 0;
    for (i32 i = 0; i < n; ++i) {
        BaseEntity* e = tracker.GetHit(i);
        // A skipped entity stays known to the volume, so it is not tried again in this swing.
        if (!e || e->HasFlags(ENTITY_REMOVED))
            continue;
        const Vec3 to = e->GetPosition() - from;
        DamageInfo info;
        // The blow lands at the bone but pushes level, away from the attacker's own position.
        info.InitWithDirection(attacker, attacker, bone.GetTranslation(), Vec3::NormalizedXZ(to.x, to.z), damage, type);
        e->TakeDamage(info);
        ++struck;
    }
    return struck;
}

bool RegisterMeleeMonsterClasses()
{
    return SetGameClassDescs({
        {GameClass::Hunter, &Hunter::s_classDesc},
        {GameClass::Explorer, &Explorer::s_classDesc},
        {GameClass::Fighter02Character, &Fighter02Character::s_classDesc},
        {GameClass::Berserk, &Berserk::s_classDesc},
    });
}

} // namespace zel::ai
