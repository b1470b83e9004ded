// A monster team's and a melee hit volume's saved forms read from arbitrary bytes. Checks
// that nothing crashes, that a team keeps at most eight entries and a volume at most 32
// hits, and that both still work after the load whatever they read.
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "PhysicsFuzzSupport.h"
#include "SavedEntityFuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/MeleeHitVolume.h"
#include "game/Ondrava/MonsterTeam.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

// Runs the whole start-up inside the initialiser of a function static, so it happens once per
// process. A failed start is remembered too: later inputs get the same false and are skipped
// rather than retried.
bool TeamStart()
{
    static bool ready = [] {
        if (!fuzz::StartKernelOnce() || !fuzz::StartPhysicsOnce())
            return false;
        ClassRegistry::Init();
        RegisterCharacterClasses();
        RegisterGameClasses();
        if (!fuzz::StartScriptDataFolder() || !ScriptServer::Get()->Initialize())
            return false;
        // The names M and T are what the spawns below ask for, so the script table has to be in
        // place before the definitions are loaded from it.
        if (!ScriptServer::Get()->RunString("Def = { M = { class = \"BaseMonster\" }, T = { class = \"MonsterTeam\" } }",
                                            "fuzz team load"))
            return false;
        EntityDefs* defs = EntityDefs::Create();
        if (defs)
            defs->LoadDefsTable();
        return defs != nullptr;
    }();
    return ready;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!TeamStart() || size > 65536)
        return 0;
    static char root[] = "/tmp/brakmor_fuzz_team_melee_XXXXXX";
    const std::string path = fuzz::WriteSavedInput(root, "save.bin", data, size);
    if (path.empty())
        return 0;
    AIManager::Create();
    AIVisibilityCache::Create();
    AISoundPool::Create();
    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    BaseEntity* m = container->SpawnEntity("M", "m");
    BaseEntity* t = container->SpawnEntity("T", "t");
    fuzz::Check(m && t && IsGameClass(t, GameClass::MonsterTeam));
    auto* team = static_cast<MonsterTeam*>(t);
    // Gives the team a member first, so the load runs over a team that is not empty.
    team->AddMonster(m);
    zel::fuzz::Reached();
    {
        // The inner scope ends this handle's life before the same file is opened again for the
        // volume.
        FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        team->LoadBinary(in);
    }
    fuzz::Check(team->GetCount() <= MONSTER_TEAM_MAX);
    team->ShareTarget(m);
    // Varies the clock with the input length: 0, 0.5 or 1.0, so a 5-byte input gives 5 % 3 = 2 and
    // a time of 1.0.
    EntityContainer::s_time = float(size % 3) * 0.5f;
    MeleeHitVolume volume;
    {
        FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        volume.LoadBinary(in);
    }
    fuzz::Check(volume.hitCount <= MELEE_MAX_HITS && volume.previousCount <= volume.hitCount);
    // Asks for indices -4 to 35, which runs past both ends of the 32 possible hits.
    for (i32 i = 0; i < 40; ++i)
        volume.GetHit(i - 4);
    volume.Update(Matrix4::Translation(Vec3(0.0f, 0.0f, 0.0f)), m);
    // Moves the volume one unit along z from the previous update.
    volume.Update(Matrix4::Translation(Vec3(0.0f, 0.0f, 1.0f)), m);
    // Tears down in reverse order of creation, so the entities go while the managers still exist,
    // and the next input builds its own set.
    DestroyEntityContainer();
    AISoundPool::Destroy();
    AIVisibilityCache::Destroy();
    AIManager::Destroy();
    return 0;
}
