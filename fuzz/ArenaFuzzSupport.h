// The start the multiplayer client fuzz targets share: the kernel, a temporary data folder
// over the shipped data and the generated models (OpenShippedDataFolder), the script
// server, physics, the null render device, a booted game logic with the shipped arena loaded as a client in slot 1,
// players in slots 0 and 1 each driving a networked "Vehicle_New_MP", and a networked
// smoke column. The ids of that world are kept so a target can remove what an input made.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

#include "FuzzSupport.h"
#include "WeaponsFuzzSupport.h"
#include "engine/ModelManager.h"
#include "game/entities/EntityContainer.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/Timer.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsWorld.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"

namespace zel::fuzz {

struct ArenaClient {
    std::set<i32> world; // the entity ids of the client's own world
    u64 ticks = 1000;
};

inline ArenaClient& Arena()
{
    static ArenaClient arena;
    return arena;
}

inline u64 ArenaCounter()
{
    return Arena().ticks;
}

inline ai::BaseEntity* ArenaNetworked(const char* def)
{
    ai::EntityContainer* c = ai::EntityContainer::Get();
    ai::BaseEntity* e = c->SpawnEntity(def, nullptr);
    if (!e)
        return nullptr;
    e->CreatePhysics();
    c->AddToNetwork(ai::ENTITY_ID_NONE, e);
    return e;
}

// Gives the slot a player when it has none (a spawn-player message of an input replaced
// it, and the clean-up removed what the input made), and the player a fresh truck when it
// has none or the one it has is dead (an input blew it up): every input meets two players
// with whole trucks, whatever the one before did.
inline bool ArenaArmPlayer(int slot)
{
    ai::GameLogic* logic = ai::GameLogic::Get();
    ai::Player* p = logic->GetPlayer(slot);
    if (!p) {
        p = logic->CreatePlayer(slot, nullptr);
        if (!p)
            return false;
        ai::EntityContainer::Get()->AddToNetwork(ai::ENTITY_ID_NONE, p);
        Arena().world.insert(p->GetId());
    }
    if (ai::BaseEntity* old = p->GetVehicle()) {
        if (!old->HasFlags(ai::ENTITY_DEAD) && !old->HasFlags(ai::ENTITY_REMOVED))
            return true;
        p->SetVehicle(nullptr);
        for (ai::BaseEntity* child = old->GetFirstChild(); child; child = child->GetNextSibling())
            Arena().world.erase(child->GetId());
        Arena().world.erase(old->GetId());
        if (!old->HasFlags(ai::ENTITY_REMOVED))
            old->Remove();
    }
    ai::BaseEntity* truck = ArenaNetworked("Vehicle_New_MP");
    if (!truck)
        return false;
    truck->SetPosition(Vec3(static_cast<float>(slot) * 10.0f, 1.0f, 0.0f));
    p->SetVehicle(truck);
    Arena().world.insert(truck->GetId());
    for (ai::BaseEntity* child = truck->GetFirstChild(); child; child = child->GetNextSibling())
        Arena().world.insert(child->GetId());
    return true;
}

// Once a process; `target` names the fuzz target in its messages.
inline bool StartArenaClient(const char* target)
{
    static bool ready = false;
    if (!StartKernelOnce())
        return ready;
    static char root[] = "/tmp/brakmor_fuzz_arena_XXXXXX";
    if (!OpenShippedDataFolder(target, root, "models/vehicles/truck.mdl"))
        return false;
    ClassRegistry::Init();
    if (!ScriptServer::Get()->Initialize())
        return false;
    XmlFile::InitLibrary();
    if (!PhysicsWorld::Init())
        return false;
    if (!rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) ||
        !rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false))
        return false;
    rend::MaterialManager::Get()->LoadPatterns();
    ModelManager::Create();
    Timer::SetCounter(&ArenaCounter, 1000);
    ai::GameLogic* logic = ai::GameLogic::Create();
    if (!logic || !logic->Init())
        return false;
    logic->ResetLevel();
    if (!logic->LoadMap("levels\\mparena\\mparena\\", false, true, false, false) || !logic->InitPhysicsScene())
        return false;
    logic->SetLocalSlot(1);
    for (const int slot : {0, 1}) {
        ai::Player* p = logic->CreatePlayer(slot, nullptr);
        if (!p)
            return false;
        ai::EntityContainer::Get()->AddToNetwork(ai::ENTITY_ID_NONE, p);
        if (!ArenaArmPlayer(slot))
            return false;
    }
    if (!ArenaNetworked("SmokeColumn"))
        return false;
    ai::EntityInnerContainer& table = ai::EntityContainer::Get()->GetMainTable();
    for (i32 n = table.GetHead(); n >= 0; n = table.GetNode(n).next)
        if (ai::BaseEntity* e = table.GetNode(n).object)
            Arena().world.insert(e->GetId());
    ready = true;
    return ready;
}

// Removes what an input made (top-level entities outside the world) and purges.
inline void ArenaCleanUp()
{
    ai::EntityContainer* c = ai::EntityContainer::Get();
    ai::EntityInnerContainer& all = c->GetMainTable();
    for (i32 n = all.GetHead(); n >= 0; n = all.GetNode(n).next) {
        ai::BaseEntity* e = all.GetNode(n).object;
        if (e && !Arena().world.count(e->GetId()) && !e->HasFlags(ai::ENTITY_REMOVED) && !e->GetParent())
            e->Remove();
    }
    c->PurgeRemoved();
}

} // namespace zel::fuzz
