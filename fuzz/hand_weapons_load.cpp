// The blade's, the shield's and the slash tail's saved state read from arbitrary bytes
// (the first byte picks which): nothing crashes, the shield keeps at most 8 return shots,
// the tail at most 16 marks and a strip within its 256 vertices, and each runs a few
// frames after the load whatever it read.
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "SavedEntityFuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "engine/ModelManager.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/Weapons/MeleeWeaponBase.h"
#include "game/Ondrava/Weapons/Shield.h"
#include "game/Ondrava/Weapons/SlashTail.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

bool HandWeaponsLoadStart()
{
    return fuzz::StartSavedEntityDefsOnce(
        "Def = { B = { class = \"MeleeWeaponBase\", damage = 40 }, S = { class = \"Shield\" }, T = { class = \"SlashTail\" } }",
        "fuzz hand weapons");
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!HandWeaponsLoadStart() || size < 1 || size > 65536)
        return 0;
    static char root[] = "/tmp/brakmor_fuzz_hand_weapons_XXXXXX";
    const std::string path = fuzz::WriteSavedInput(root, "weapon.bin", data + 1, size - 1);
    if (path.empty())
        return 0;
    AIManager::Create();
    AISoundPool::Create();
    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    const int kind = data[0] % 3;
    const bool shield = kind == 1;
    const bool tail = kind == 2;
    BaseEntity* e = container->SpawnEntity(shield ? "S" : tail ? "T" : "B", "w");
    fuzz::Check(e != nullptr);
    {
        FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        zel::fuzz::Reached();
        e->LoadBinary(in);
    }
    if (shield) {
        auto* s = static_cast<Shield*>(e);
        fuzz::Check(s->GetReturnShotCount() <= SHIELD_MAX_RETURN_SHOTS);
        s->Activate();
    } else if (tail) {
        auto* t = static_cast<SlashTail*>(e);
        fuzz::Check(t->GetMarkCount() <= SLASH_TAIL_MAX_MARKS);
        // It follows a blade of its own from here on.
        BaseEntity* blade = container->SpawnEntity("B", "blade");
        if (blade && (data[size - 1] & 1))
            t->AttachToWeapon(blade, 0);
        t->Start();
    } else {
        static_cast<MeleeWeaponBase*>(e)->StartAttack();
    }
    EntityContainer::s_frameTime = 1.0f / 60.0f;
    for (int i = 0; i < 5; ++i) {
        EntityContainer::s_time += 1.0f / 60.0f;
        ++EntityContainer::s_updateStamp;
        if (!e->HasFlags(ENTITY_REMOVED))
            e->Update();
        if (tail) {
            e->UpdateVisibility();
            fuzz::Check(static_cast<SlashTail*>(e)->GetDrawnVertexCount() <= SLASH_TAIL_VERTICES);
        }
    }
    DestroyEntityContainer();
    AISoundPool::Destroy();
    AIManager::Destroy();
    return 0;
}
