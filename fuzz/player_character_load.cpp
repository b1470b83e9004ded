// The hero on foot's saved state read from arbitrary bytes: the animated entity's part,
// the state thread, then the two raw blocks of the movement keys and the healing energy.
// Checks that nothing crashes, that the energy stays within its 25 units and the keys'
// move yaw finite, and that the hero runs frames after the load whatever it read.
#include <cmath>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "SavedEntityFuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "engine/ModelManager.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

bool HeroLoadStart()
{
    return fuzz::StartSavedEntityDefsOnce(
        "Def = { P = { class = \"PlayerCharacter\" } }",
        "fuzz hero load");
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!HeroLoadStart() || size > 65536)
        return 0;
    static char root[] = "/tmp/brakmor_fuzz_hero_load_XXXXXX";
    const std::string path = fuzz::WriteSavedInput(root, "hero.bin", data, size);
    if (path.empty())
        return 0;
    AIManager::Create();
    AIVisibilityCache::Create();
    AISoundPool::Create();
    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    BaseEntity* e = container->SpawnEntity("P", "hero");
    fuzz::Check(e && e->IsA(&PlayerCharacter::s_classDesc));
    auto* pc = static_cast<PlayerCharacter*>(e);
    {
        FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        zel::fuzz::Reached();
        pc->LoadBinary(in);
    }
    fuzz::Check(pc->m_healingEnergy.units <= 25);
    fuzz::Check(std::isfinite(pc->m_moveInput.moveYaw));
    EntityContainer::s_frameTime = 1.0f / 60.0f;
    for (int i = 0; i < 5; ++i) {
        EntityContainer::s_time += 1.0f / 60.0f;
        if (!pc->HasFlags(ENTITY_REMOVED))
            pc->Update();
    }
    DestroyEntityContainer();
    fuzz::Check(PlayerCharacter::GetCurrentCharacter() == nullptr);
    AISoundPool::Destroy();
    AIVisibilityCache::Destroy();
    AIManager::Destroy();
    return 0;
}
