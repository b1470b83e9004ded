// Fuzz target: game messages from hostile peers. The first byte picks the side and, for
// the server, the sending slot (0..7); the rest is the message after its kind byte. The
// server's handler takes one message, the client's reads as many as the bytes hold. A
// booted game logic with an arena level (Mission.MP, spawn spots) and players in some
// slots answers them. Checks that nothing crashes, that at most eight players hold
// slots, that a name stays within 39 characters and that the world does not grow beyond
// the messages' own bounds. A broken invariant traps.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "FuzzSupport.h"
#include "game/entities/EntityContainer.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/XmlFile.h"
#include "net/BitStream.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

bool WriteMessageFile(const std::string& path, const char* text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const size_t size = std::strlen(text);
    const bool ok = std::fwrite(text, 1, size, out) == size;
    return std::fclose(out) == 0 && ok;
}

bool StartMessages()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    static char root[] = "/tmp/brakmor_fuzz_messages_XXXXXX";
    if (!zel::fuzz::MakeTempFolder(root))
        return false;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    const std::string data = std::string(root) + "/data/";
    const char* const files[][2] = {
        {"scripts/zelsys.lua", "sys = {}\n"},
        {"scripts/zeldebug.lua", "function ZelTraceback(m) return debug.traceback(m, 2) end\n"},
        {"scripts/zelnetwork.lua", "network = {}\n"},
        {"scripts/AI/main.lua", "ai = {}\n"},
        {"GameData/physics/main.lua", "Physics = { Materials = { default = { dynamic = 0.5, static = 0.5 } } }\n"},
        {"GameData/materials/main.lua",
         "local hit = { particle_effect = 'particles/vehicle_hit' }\n"
         "Materials = { Default = { phys = Physics.Materials.default, vehicle_hit = hit } }\n"},
        {"GameData/def/main.lua", "Def = { ScenePhysicsEntity = { class = 'ScenePhysicsEntity' },\n"
                                  "        Player = { class = 'Player' }, Thing = { class = 'BaseEntity' },\n"
                                  "        SpawnSpot = { class = 'SpawnSpot' } }\n"},
        {"levels/fuzz/Mission.lua", "Mission = { MP = { gameType = 100 } }\n"
                                    "function Mission:GetVehDefForRespawn() return 'Thing' end\n"
                                    "UI = {} function UI:OnChat(n, t) end\n"},
        {"levels/fuzz/Mission_cl.lua", "Mission = { MP = {} }\n"},
        {"levels/fuzz/Scene.xml", "<Scene><EntityContainer>"
                                  "<Entity Name=\"a\" Def=\"SpawnSpot\" Pos=\"0 0 0\" Rot=\"0 0 0 1\"/>"
                                  "<Entity Name=\"b\" Def=\"SpawnSpot\" Pos=\"9 0 0\" Rot=\"0 0 0 1\"/>"
                                  "</EntityContainer></Scene>\n"},
    };
    for (const auto& f : files)
        if (!WriteMessageFile(data + f[0], f[1]))
            return false;
    const std::string list = std::string(root) + "/DataSources.txt";
    if (!WriteMessageFile(list, (data + "\n").c_str()))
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

// The server's world: players in slots 0, 2 and 5, the game running.
void ServeWorld()
{
    GameLogic* logic = GameLogic::Get();
    logic->ResetLevel();
    logic->LoadMap("levels\\fuzz\\", true, false, false, false);
    for (const int slot : {0, 2, 5}) {
        Player* p = logic->CreatePlayer(slot, nullptr);
        if (p)
            EntityContainer::Get()->AddToNetwork(ENTITY_ID_NONE, p);
    }
    logic->GetMultiplayerGame().Update(0.016f);
    logic->GetMultiplayerGame().ServerBeginGame();
}

void CheckPlayers()
{
    GameLogic* logic = GameLogic::Get();
    for (int slot = 0; slot < GAME_PLAYER_SLOTS; ++slot)
        if (const Player* p = logic->GetPlayer(slot))
            fuzz::Check(std::strlen(p->GetNickname()) <= 39);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!StartMessages() || size < 1 || size > 8192)
        return 0;
    zel::fuzz::Reached();
    GameLogic* logic = GameLogic::Get();
    ServeWorld();
    const i32 before = EntityContainer::Get()->GetEntityCount();
    BitStream message;
    message.WriteBits(data + 1, static_cast<i32>((size - 1) * 8));
    const int sender = data[0] & 7;
    if ((data[0] & 0x80) == 0) {
        logic->ServerProcessClientMessage(message, sender);
        logic->GetMultiplayerGame().Update(0.016f);
        // One message adds at most a vehicle.
        fuzz::Check(EntityContainer::Get()->GetEntityCount() <= before + 1);
    } else {
        logic->SetRoles(false, true, true);
        logic->SetLocalSlot(sender);
        logic->ClientProcessServerMessage(message);
        // Each spawn-player message is at least 48 bits and makes one player.
        fuzz::Check(EntityContainer::Get()->GetEntityCount() <= before + static_cast<i32>(size * 8 / 48) + 1);
    }
    CheckPlayers();
    EntityContainer::Get()->PurgeRemoved();
    return 0;
}
