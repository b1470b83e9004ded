/*
 * Hands out the installed monster control, or a static neutral one while none is set, so callers
 * get a reference either way.
 */
#include "game/entities/MonsterControl.h"

namespace zel::ai {

namespace {

IMonsterControl g_neutralMonsterControl;
IMonsterControl* g_monsterControl = nullptr;

} // namespace

IMonsterControl& GetMonsterControl()
{
    return g_monsterControl ? *g_monsterControl : g_neutralMonsterControl;
}

void SetMonsterControl(IMonsterControl* control)
{
    g_monsterControl = control;
}

} // namespace zel::ai
