// A monster's saved state read from arbitrary bytes: the animated entity's part, the AI
// flags, the state thread, the death damage and the enemy candidates (count bounded by
// 16). Checks that nothing crashes, that the candidates stay within their 16 records and
// that the monster can think after the load whatever it read.
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "SavedEntityFuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "engine/ModelManager.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

bool LoadStart()
{
    return fuzz::StartSavedEntityDefsOnce(
        "Def = { M = { class = \"BaseMonster\" } }",
        "fuzz monster load");
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!LoadStart() || size > 65536)
        return 0;
    static char root[] = "/tmp/brakmor_fuzz_monster_load_XXXXXX";
    const std::string path = fuzz::WriteSavedInput(root, "monster.bin", data, size);
    if (path.empty())
        return 0;
    fuzz::SavedEntityWorld world;
    BaseEntity* e = world.container->SpawnEntity("M", "m");
    fuzz::Check(e && IsGameClass(e, GameClass::BaseMonster));
    auto* m = static_cast<BaseMonster*>(e);
    world.Load(m, path);
    fuzz::Check(m->m_candidates.GetCount() <= ENEMY_CANDIDATES_MAX);
    world.Run(m);
    return 0;
}
