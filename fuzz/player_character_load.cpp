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
#include "game/Ondrava/PlayerCharacter.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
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
    {
        fuzz::SavedEntityWorld world;
        BaseEntity* e = world.container->SpawnEntity("P", "hero");
        fuzz::Check(e && e->IsA(&PlayerCharacter::s_classDesc));
        auto* pc = static_cast<PlayerCharacter*>(e);
        world.Load(pc, path);
        fuzz::Check(pc->m_healingEnergy.units <= 25);
        fuzz::Check(std::isfinite(pc->m_moveInput.moveYaw));
        world.Run(pc);
    }
    fuzz::Check(PlayerCharacter::GetCurrentCharacter() == nullptr);
    return 0;
}
