// A monster's saved state read from arbitrary bytes: the animated entity's part, the AI
// flags, the state thread, the death damage and the enemy candidates (count bounded by
// 16). Checks that nothing crashes, that the candidates stay within their 16 records and
// that the monster can think after the load whatever it read. Input that begins with
// "HNTR" loads a hunter from the rest, whose record ends with its melee hit tracker (at most
// 32 hits).
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "SavedEntityFuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "engine/ModelManager.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/Hunter.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

bool LoadStart()
{
    return fuzz::StartSavedEntityDefsOnce(
        "Def = { M = { class = \"BaseMonster\" }, H = { class = \"Hunter\", model = \"models/characters/hunter\","
        " left_claw = \"claw_l\", right_claw = \"claw_r\" } }",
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
    AIManager::Create();
    AIVisibilityCache::Create();
    AISoundPool::Create();
    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    BaseEntity* e = container->SpawnEntity(hunter ? "H" : "M", "m");
    fuzz::Check(e && IsGameClass(e, hunter ? GameClass::Hunter : GameClass::BaseMonster));
    auto* m = static_cast<BaseMonster*>(e);
    {
        FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        zel::fuzz::Reached();
        m->LoadBinary(in);
    }
    fuzz::Check(m->m_candidates.GetCount() <= ENEMY_CANDIDATES_MAX);
    if (hunter) {
        const MeleeHitVolume& tracker = static_cast<Hunter*>(m)->m_hitTracker;
        fuzz::Check(tracker.hitCount <= MELEE_MAX_HITS && tracker.previousCount <= tracker.hitCount);
    }
    EntityContainer::s_frameTime = 1.0f / 60.0f;
    for (int i = 0; i < 5; ++i) {
        EntityContainer::s_time += 1.0f / 60.0f;
        if (!m->HasFlags(ENTITY_REMOVED))
            m->Update();
    }
    DestroyEntityContainer();
    AISoundPool::Destroy();
    AIVisibilityCache::Destroy();
    AIManager::Destroy();
    return 0;
}
