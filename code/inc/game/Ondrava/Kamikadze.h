// Kamikadze: a small creature that stands up for a second when it enters combat, hunts
// its enemy through the monsters' states, leaps at it and bursts: a death effect at a
// bone, a gibs sound, gibs, removal, "OnDie" and a blast wave that does the damage. A
// kamikaze shot dead bursts the same way (and so fires "OnDie" twice: once as it is
// killed, once as it bursts).
//
//     Def.Monster_Kamikaze = { class = "Kamikadze", model = "models/characters/kamikaze",
//         death_effect = "particles/fx/kamikaze_burst.fx", death_effect_bone = "body",
//         gibs_sound = "kamikaze_gibs", gibs_blastwave = "BlastWave_Kamikaze", ... }
#pragma once

#include "game/Ondrava/BaseMonster.h"

namespace zel::ai {

class Kamikadze : public BaseMonster {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    Kamikadze();
    const MemberList* GetMembers() const override;
    void Precache() override;
    void OnDeath(const DamageInfo& damage) override;
    void EnterCombat() override;

    // The burst: effect, sound, gibs, removal, "OnDie", then the blast wave where the
    // kamikaze stood.
    void Explode();

    i32 StateWake(StateRecord* s);
    i32 StateAttack(StateRecord* s);
};

} // namespace zel::ai
