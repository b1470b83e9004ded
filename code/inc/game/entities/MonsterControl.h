// What level logic asks of the monsters, without linking the characters' library: the
// monster class installs its implementation when it registers (SetMonsterControl), and
// until then every operation answers "no monster" and does nothing. A level entity that
// scripts a monster (the animation list) checks the class by registered name
// (GameClass::BaseMonster) and then drives it through these calls:
//
//     if (IsGameClass(e, GameClass::BaseMonster))
//         GetMonsterControl().PlayActivity(e, "WALK", false);
//
// Main thread only.
#pragma once

namespace zel::ai {

class BaseEntity;

class IMonsterControl {
public:
    virtual ~IMonsterControl() = default;
    // Plays the activity once or looped and puts the monster into its "PlayActivity"
    // state; false when the monster cannot (unknown activity, not a monster).
    virtual bool PlayActivity(BaseEntity* monster, const char* activity, bool looped) { return false; }
    // Whether the monster has noticed an enemy.
    virtual bool HasEnemy(BaseEntity* monster) { return false; }
    // Sets or clears the AI flag (bit 7) under which the monster ignores enemies.
    virtual void SetIgnoreEnemies(BaseEntity* monster, bool ignore) {}
    // Clears that flag and hands the monster back to its AI (state "Idle").
    virtual void ResetToIdle(BaseEntity* monster) {}
};

// The installed control, or the neutral one.
IMonsterControl& GetMonsterControl();
// Installs a control (null restores the neutral one); the caller keeps it alive.
void SetMonsterControl(IMonsterControl* control);

} // namespace zel::ai
