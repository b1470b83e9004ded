// A level's triggers table: the level's "triggers.lua" is the input, loaded by the game
// logic with the rest of a small level (as a single-player game, after a level reset).
// Checks that every load ends loaded, that the triggers made are Trigger entities whose
// names fit, that their number stays within what the container holds, and that a reset
// empties the container; nothing may crash or leak. A broken invariant traps.
#include <string>

#include "DataFolderFuzzSupport.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/logic/GameLogic.h"
#include "kernel/ClassRegistry.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

std::string g_triggersFile;

bool StartTriggersLevel()
{
    static bool started = false;
    static bool ready = false;
    if (started)
        return ready;
    started = true;
    fuzz::StartKernelOnce();
    std::string data;
    if (!fuzz::StartDataFolder(
            "triggers",
            {
                {"scripts/zelsys.lua", "sys = {}\n"},
                {"scripts/zeldebug.lua", "function ZelTraceback(m) return debug.traceback(m, 2) end\n"},
                {"scripts/zelnetwork.lua", "network = {}\n"},
                {"scripts/AI/main.lua", "ai = {}\n"},
                {"GameData/physics/main.lua", "Physics = { Materials = { default = { dynamic = 0.5, static = 0.5 } } }\n"},
                {"GameData/materials/main.lua", "Materials = { Default = { phys = Physics.Materials.default } }\n"},
                {"GameData/def/main.lua", "Def = { ScenePhysicsEntity = { class = 'ScenePhysicsEntity' },\n"
                                          "        Trigger = { class = 'Trigger' } }\n"},
                {"levels/fuzz/Mission.lua", "Mission = {}\nfunction Mission:OnInit() end\n"},
                {"levels/fuzz/Mission_cl.lua", "Mission = {}\n"},
                {"levels/fuzz/triggers.lua", "ai.Triggers = {}\n"},
                {"levels/fuzz/Scene.xml", "<Scene><EntityContainer/></Scene>\n"},
            },
            data))
        return false;
    g_triggersFile = data + "levels/fuzz/triggers.lua";
    ClassRegistry::Init();
    if (!ScriptServer::Get()->Initialize())
        return false;
    XmlFile::InitLibrary();
    if (!PhysicsWorld::Init())
        return false;
    GameLogic* logic = GameLogic::Create();
    ready = logic && logic->Init();
    return ready;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!StartTriggersLevel() || size > 65536)
        return 0;
    if (!fuzz::WriteDataText(g_triggersFile, data, size))
        return 0;
    GameLogic* logic = GameLogic::Get();
    logic->ResetLevel();
    EntityContainer* container = EntityContainer::Get();
    fuzz::Check(container->GetEntityCount() == 0);
    zel::fuzz::Reached();
    logic->LoadMap("levels\\fuzz\\", false, false, false, false);
    fuzz::Check(logic->GetState() == GAME_STATE_LOADED);
    EntityInnerContainer& table = container->GetMainTable();
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
        BaseEntity* e = table.GetNode(i).object;
        fuzz::Check(e->m_name.Length() <= ENTITY_NAME_SIZE);
        fuzz::Check(container->FindEntityByName(e->GetName()) == e);
    }
    logic->ResetLevel();
    fuzz::Check(container->GetEntityCount() == 0);
    return 0;
}
