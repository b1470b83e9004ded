// The game logic loads a level whose "Scene.xml" is the input: once as a single-player
// game, once as a multiplayer client, each after a level reset. Checks that every load
// ends loaded with the scene physics entity made for it and that a reset empties the
// container, and that nothing crashes or leaks. A broken invariant traps.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "game/entities/EntityContainer.h"
#include "game/level/ScenePhysicsEntity.h"
#include "game/logic/GameLogic.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

std::string g_scene; // the level's "Scene.xml" on disk

bool WriteText(const std::string& path, const void* data, size_t size)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && ok;
}

bool WriteText(const std::string& path, const char* text)
{
    return WriteText(path, text, std::char_traits<char>::length(text));
}

// A data folder with the boot files and one level, the file server on it, the script
// server, physics and the booted game logic.
bool Start()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    static char root[] = "/tmp/brakmor_fuzz_logic_XXXXXX";
    if (!zel::fuzz::MakeTempFolder(root))
        return false;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    const std::string data = std::string(root) + "/data/";
    struct File {
        const char* name;
        const char* text;
    };
    const File files[] = {
        {"scripts/zelsys.lua", "sys = {}\n"},
        {"scripts/zeldebug.lua", "function ZelTraceback(m) return debug.traceback(m, 2) end\n"},
        {"scripts/zelnetwork.lua", "network = {}\n"},
        {"scripts/AI/main.lua", "ai = {}\n"},
        {"GameData/physics/main.lua", "Physics = { Materials = { default = { dynamic = 0.5, static = 0.5 } } }\n"},
        {"GameData/materials/main.lua",
         "local hit = { particle_effect = 'particles/vehicle_hit' }\n"
         "Materials = { Default = { phys = Physics.Materials.default, vehicle_hit = hit } }\n"},
        {"GameData/def/main.lua", "Def = { ScenePhysicsEntity = { class = 'ScenePhysicsEntity' },\n"
                                  "        Thing = { class = 'BaseEntity' }, Trigger = { class = 'Trigger' } }\n"},
        {"levels/fuzz/Mission.lua", "Mission = {}\nfunction Mission:OnInit() end\n"},
        {"levels/fuzz/Mission_cl.lua", "Mission = {}\n"},
        {"levels/fuzz/triggers.lua", "ai.Triggers = { Gate = {} }\n"},
        {"levels/fuzz/Scene.xml", "<Scene><EntityContainer/></Scene>\n"},
    };
    for (const File& f : files)
        if (!WriteText(data + f.name, f.text))
            return false;
    g_scene = data + "levels/fuzz/Scene.xml";
    const std::string list = std::string(root) + "/DataSources.txt";
    if (!WriteText(list, (data + "\n").c_str()))
        return false;
    char previous[4096];
    if (!::getcwd(previous, sizeof(previous)) || ::chdir(root) != 0)
        return false;
    const bool files_ok = FileServer::Get()->Initialize(list.c_str());
    if (::chdir(previous) != 0 || !files_ok)
        return false;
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

// One load: a reset, the level, the checks.
void Load(bool client)
{
    GameLogic* logic = GameLogic::Get();
    logic->ResetLevel();
    fuzz::Check(EntityContainer::Get()->GetEntityCount() == 0);
    logic->LoadMap("levels\\fuzz\\", false, client, false, false);
    fuzz::Check(logic->GetState() == GAME_STATE_LOADED);
    BaseEntity* scene = EntityContainer::Get()->FindEntityByName(SCENE_PHYSICS_ENTITY_NAME);
    fuzz::Check(scene && scene->GetClassDesc() == &ScenePhysicsEntity::s_classDesc);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!Start() || size > 65536)
        return 0;
    zel::fuzz::Reached();
    if (!WriteText(g_scene, data, size))
        return 0;
    Load(false);
    Load(true);
    GameLogic::Get()->ResetLevel();
    return 0;
}
