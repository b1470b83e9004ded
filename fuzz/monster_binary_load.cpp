// A monster's saved state read from arbitrary bytes: the animated entity's part, the AI
// flags, the state thread, the death damage and the enemy candidates (count bounded by
// 16). Checks that nothing crashes, that the candidates stay within their 16 records and
// that the monster can think after the load whatever it read. The same bytes load into an
// ironclad too, whose record ends with its blow's hit tracker (at most 32 hits). Input that
// begins with "HNTR" loads a hunter from the rest in place of the plain monster, whose
// record ends with its melee hit tracker (at most 32 hits).
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "SavedEntityFuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "engine/ModelManager.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/Hunter.h"
#include "game/Ondrava/Ironclad.h"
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
        "Def = { M = { class = \"BaseMonster\" }, I = { class = \"Ironclad\" }, H = { class = \"Hunter\","
        " model = \"models/characters/hunter\", left_claw = \"claw_l\", right_claw = \"claw_r\" } }",
        "fuzz monster load");
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!LoadStart() || size > 65536)
        return 0;
    static char root[] = "/tmp/brakmor_fuzz_monster_load_XXXXXX";
    const bool hunter = size >= 4 && std::memcmp(data, "HNTR", 4) == 0;
    if (hunter) {
        data += 4;
        size -= 4;
    }
    const std::string path = fuzz::WriteSavedInput(root, "monster.bin", data, size);
    if (path.empty())
        return 0;
    fuzz::SavedEntityWorld world;
    BaseEntity* e = world.container->SpawnEntity(hunter ? "H" : "M", "m");
    fuzz::Check(e && IsGameClass(e, hunter ? GameClass::Hunter : GameClass::BaseMonster));
    auto* m = static_cast<BaseMonster*>(e);
    world.Load(m, path);
    fuzz::Check(m->m_candidates.GetCount() <= ENEMY_CANDIDATES_MAX);
    if (hunter) {
        const MeleeHitVolume& tracker = static_cast<Hunter*>(m)->m_hitTracker;
        fuzz::Check(tracker.hitCount <= MELEE_MAX_HITS && tracker.previousCount <= tracker.hitCount);
    }
    world.Run(m);
    BaseEntity* ie = world.container->SpawnEntity("I", "i");
    fuzz::Check(ie && ie->IsA(&Ironclad::s_classDesc));
    auto* ironclad = static_cast<Ironclad*>(ie);
    world.Load(ironclad, path);
    fuzz::Check(ironclad->m_hitTracker.hitCount <= MELEE_MAX_HITS);
    fuzz::Check(ironclad->m_hitTracker.previousCount <= ironclad->m_hitTracker.hitCount);
    for (int i = 0; i < 5 && !ironclad->HasFlags(ENTITY_REMOVED); ++i) {
        world.Run(ironclad, 1);
        if (!ironclad->HasFlags(ENTITY_REMOVED))
            ironclad->MeleeHits();
    }
    return 0;
}
