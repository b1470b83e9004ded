// The melee monster kinds' descriptors into the game's class list.
#include "game/Ondrava/MeleeMonsterClasses.h"

#include "game/Ondrava/Explorer.h"
#include "game/Ondrava/Fighter02Character.h"
#include "game/Ondrava/Hunter.h"
#include "game/entities/GameClasses.h"

namespace zel::ai {

bool RegisterMeleeMonsterClasses()
{
    struct Entry {
        GameClass game;
        ClassDesc* desc;
    };
    const Entry entries[] = {
        {GameClass::Hunter, &Hunter::s_classDesc},
        {GameClass::Explorer, &Explorer::s_classDesc},
        {GameClass::Fighter02Character, &Fighter02Character::s_classDesc},
        {GameClass::Berserk, &Berserk::s_classDesc},
    };
    bool ok = true;
    for (const Entry& e : entries)
        if (&GetGameClassDesc(e.game) != e.desc)
            ok = SetGameClassDesc(e.game, e.desc) && ok;
    return ok;
}

} // namespace zel::ai
