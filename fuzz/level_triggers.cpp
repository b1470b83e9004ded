// A level's event triggers under fire: the input is the level's "triggers.lua", loaded by
// the game logic with a small level (a location, a counter, a relay, a timer), and its
// bytes then drive 60 frames of game events to the level's entities and triggers (enters
// and leaves with any entity, kills, game starts, timer events of any chain, activations,
// deactivations and removals). Checks that the load ends loaded, that no trigger holds
// more event records than allowed, that the event queue stays within its size, and that a
// reset empties the container; nothing may crash, hang or leak. A broken invariant traps.
#include <string>
#include <vector>

#include "DataFolderFuzzSupport.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameEvent.h"
#include "game/level/Trigger.h"
#include "game/logic/GameLogic.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

std::string g_levelTriggersFile;

bool StartLevelTriggers()
{
    static bool started = false;
    static bool ready = false;
    if (started)
        return ready;
    started = true;
    fuzz::StartKernelOnce();
    std::string data;
    if (!fuzz::StartDataFolder(
            "level_triggers",
            {
                {"scripts/zelsys.lua", "sys = {}\n"},
                {"scripts/zeldebug.lua", "function ZelTraceback(m) return debug.traceback(m, 2) end\n"},
                {"scripts/zelnetwork.lua", "network = {}\n"},
                {"scripts/AI/main.lua", "ai = {}\n"},
                {"GameData/physics/main.lua", "Physics = { Materials = { default = { dynamic = 0.5, static = 0.5 } } }\n"},
                {"GameData/materials/main.lua", "Materials = { Default = { phys = Physics.Materials.default } }\n"},
                {"GameData/def/main.lua", "Def = { ScenePhysicsEntity = { class = 'ScenePhysicsEntity' },\n"
                                          "  Trigger = { class = 'Trigger' }, Location = { class = 'Location' },\n"
                                          "  LogicCounter = { class = 'LogicCounter' }, LogicRelay = { class = 'LogicRelay' },\n"
                                          "  LogicTimer = { class = 'LogicTimer' } }\n"},
                {"levels/fuzz/Mission.lua", "Mission = {}\n"},
                {"levels/fuzz/triggers.lua", "ai.Triggers = {}\n"},
                {"levels/fuzz/Scene.xml",
                 "<Scene><EntityContainer>"
                 "<Entity Name='gate' Def='Location' Pos='0 0 0' Rot='0 0 0 1'/>"
                 "<Entity Name='victim' Def='LogicCounter' Pos='0 0 0' Rot='0 0 0 1'/>"
                 "<Entity Name='relay' Def='LogicRelay' Pos='0 0 0' Rot='0 0 0 1'/>"
                 "<Entity Name='clock' Def='LogicTimer' Pos='0 0 0' Rot='0 0 0 1' timeout='0.1'/>"
                 "</EntityContainer></Scene>\n"},
            },
            data))
        return false;
    g_levelTriggersFile = data + "levels/fuzz/triggers.lua";
    ClassRegistry::Init();
    if (!ScriptServer::Get()->Initialize())
        return false;
    XmlFile::InitLibrary();
    if (!PhysicsWorld::Init())
        return false;
    // Scripts that run long end soon: the fuzzer looks for faults, not for slow scripts.
    if (CVar* budget = CVar::Find("script_dataInstructions"))
        budget->SetInt(1000000);
    GameLogic* logic = GameLogic::Create();
    ready = logic && logic->Init();
    return ready;
}

// The input's bytes, round and round, as the events' dice.
struct Dice {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    u32 Next()
    {
        if (size == 0)
            return 0;
        const u32 v = data[at % size] | (u32(data[(at + 1) % size]) << 8);
        at += 2;
        return v;
    }
};

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!StartLevelTriggers() || size > 65536)
        return 0;
    if (!fuzz::WriteDataText(g_levelTriggersFile, data, size))
        return 0;
    GameLogic* logic = GameLogic::Get();
    logic->ResetLevel();
    EntityContainer* container = EntityContainer::Get();
    GameEventManager* events = GameEventManager::Get();
    fuzz::Check(container->GetEntityCount() == 0);
    zel::fuzz::Reached();
    logic->LoadMap("levels\\fuzz\\", false, false, false, false);
    fuzz::Check(logic->GetState() == GAME_STATE_LOADED);

    Dice dice{data, size};
    for (int frame = 0; frame < 60; ++frame) {
        // Who is there now: the level's entities and the triggers.
        std::vector<EntityId> ids;
        EntityInnerContainer& table = container->GetMainTable();
        for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
            ids.push_back(table.GetNode(i).object->GetId());
        const int count = 1 + int(dice.Next() % 4);
        for (int n = 0; n < count && !ids.empty(); ++n) {
            BaseEntity* target = ids[dice.Next() % ids.size()].GetEntity();
            if (!target || target->HasFlags(ENTITY_REMOVED))
                continue;
            GameEvent e;
            e.from = target->GetId();
            e.to = ENTITY_ID_NONE;
            e.arg1 = ids[dice.Next() % ids.size()].value;
            e.arg2 = i32(dice.Next() % 8) - 1;
            const u32 what = dice.Next() % 10;
            if (what < 6) {
                e.id = i32(1 + dice.Next() % 11);
                target->PostEventToSubscribers(e);
            } else if (what == 6) {
                e.id = EVENT_TIME_PERIOD;
                e.to = target->GetId();
                e.delay = float(dice.Next() % 10) * 0.05f;
                events->PostEvent(e);
            } else if (IsGameClass(target, GameClass::Trigger)) {
                Trigger* t = static_cast<Trigger*>(target);
                if (what == 7)
                    t->Activate();
                else if (what == 8)
                    t->Deactivate();
                else
                    t->Remove();
            }
        }
        events->Update(1.0f / 30.0f);
        container->UpdateEntities(1.0f / 30.0f);
        container->PurgeRemoved();
        fuzz::Check(events->GetPendingCount() <= GAME_EVENT_MAX_PENDING);
    }
    EntityInnerContainer& table = container->GetMainTable();
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
        BaseEntity* e = table.GetNode(i).object;
        fuzz::Check(e->m_name.Length() <= ENTITY_NAME_SIZE);
        if (IsGameClass(e, GameClass::Trigger))
            fuzz::Check(static_cast<Trigger*>(e)->GetEvents().size() <= TRIGGER_MAX_EVENTS);
    }
    logic->ResetLevel();
    fuzz::Check(container->GetEntityCount() == 0);
    return 0;
}
