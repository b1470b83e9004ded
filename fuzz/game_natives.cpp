// Calls of the game's script natives and of the Player methods with argument counts and
// kinds taken from the input, on a booted game logic with a level, its local player and a
// plain entity. Every call runs protected: it may succeed or raise a script error, nothing
// else. Checks that the script stack comes back level, that money and free points never
// go below 0 and that what scripts name stays inside the statistics' limits; a broken
// invariant traps.
//
// Input: a sequence of calls, each a byte choosing the function (natives first, then the
// methods), a byte whose low 3 bits give the argument count, then per argument a kind byte
// and its payload (numbers: 4 bytes; strings: a length byte and that many bytes).
#include <lua.hpp>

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
#include "game/logic/PlayerStats.h"
#include "game/logic/ScriptNatives.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptObject.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

constexpr int MAX_CALLS = 64;

Player* g_player = nullptr;
BaseEntity* g_thing = nullptr;
int g_methodCount = 0;

bool WriteFileText(const std::string& path, const char* text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const size_t size = std::strlen(text);
    const bool ok = std::fwrite(text, 1, size, out) == size;
    return std::fclose(out) == 0 && ok;
}

bool Start()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    static char root[] = "/tmp/brakmor_fuzz_natives_XXXXXX";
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
        {"GameData/materials/main.lua", "Materials = { Default = { phys = Physics.Materials.default } }\n"},
        {"GameData/def/main.lua", "Def = { ScenePhysicsEntity = { class = 'ScenePhysicsEntity' },\n"
                                  "        Player = { class = 'Player' }, Thing = { class = 'BaseEntity' } }\n"},
        {"GameData/PlayerStats.lua",
         "PlayerStats = { BasePointPrice = 100, PointTypes = { driving = { 'PATH_LENGTH', 'MAX_SPEED' } },\n"
         "  PerLevelInfo = { testtrack = { SIMPLE = { MaxVals = { PATH_LENGTH = 5, MAX_SPEED = 120 },\n"
         "    priceCoeffs = { 1, 1.1, 1.2, 1.3, 1.4 } }, pointTypes = { 'driving' } } },\n"
         "  Bonuses = { speedster = { Condition = function() return GetPlayer():GetStat(3) >= 100 end } } }\n"},
        {"levels/fuzz/Mission.lua", "Mission = {}\n"},
        {"levels/fuzz/Scene.xml", "<Scene><EntityContainer/></Scene>\n"},
    };
    for (const auto& f : files)
        if (!WriteFileText(data + f[0], f[1]))
            return false;
    const std::string list = std::string(root) + "/DataSources.txt";
    if (!WriteFileText(list, (data + "\n").c_str()))
        return false;
    if (!FileServer::Get()->Initialize(list.c_str()))
        return false;
    ClassRegistry::Init();
    if (!ScriptServer::Get()->Initialize())
        return false;
    XmlFile::InitLibrary();
    if (!PhysicsWorld::Init())
        return false;
    GameLogic* logic = GameLogic::Create();
    if (!logic || !logic->Init() || !logic->LoadMap("levels/fuzz/", false, false, false, false))
        return false;
    g_player = Player::Cast(EntityContainer::Get()->SpawnEntity("Player", nullptr));
    g_thing = EntityContainer::Get()->SpawnEntity("Thing", nullptr);
    while (PLAYER_SCRIPT_METHODS[g_methodCount].name)
        ++g_methodCount;
    ready = g_player && g_thing && logic->GetLocalPlayer() == g_player;
    if (!ready)
        std::fprintf(stderr, "the game logic, its level or its player did not start\n");
    return ready;
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_at >= m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    int32_t Int()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(Byte()) << (8 * i);
        return static_cast<int32_t>(v);
    }
    std::string Text()
    {
        const size_t n = Byte();
        std::string s;
        for (size_t i = 0; i < n && !Empty(); ++i)
            s.push_back(static_cast<char>(Byte()));
        return s;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Pushes one argument of the kind the input chose. [-0, +1]
void PushArgument(lua_State* L, Reader& in)
{
    switch (in.Byte() % 10) {
    case 0: lua_pushnil(L); break;
    case 1: lua_pushinteger(L, in.Int() % 20); break; // small: slots, ids, indices
    case 2: lua_pushnumber(L, static_cast<double>(in.Int()) / 16.0); break;
    case 3: {
        const std::string s = in.Text();
        lua_pushlstring(L, s.data(), s.size());
        break;
    }
    case 4: lua_pushboolean(L, in.Byte() & 1); break;
    case 5: lua_newtable(L); break;
    case 6:
        if (float* v = ScriptServer::PushNewVec3(L)) {
            v[0] = static_cast<float>(in.Int() % 1000);
            v[1] = static_cast<float>(in.Int() % 1000);
            v[2] = static_cast<float>(in.Int() % 1000);
        }
        break;
    case 7: ScriptServer::PushObject(L, g_player); break;
    case 8: ScriptServer::PushObject(L, g_thing); break;
    default: {
        static const char* const NAMES[] = {"testtrack", "driving", "speedster", "", "PATH_LENGTH", "Thing", "w"};
        lua_pushstring(L, NAMES[in.Byte() % (sizeof(NAMES) / sizeof(NAMES[0]))]);
        break;
    }
    }
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!Start() || size > 4096)
        return 0;
    zel::fuzz::Reached();
    lua_State* L = ScriptServer::Get()->GetState();
    const int top = lua_gettop(L);
    Reader in(data, size);
    for (int call = 0; call < MAX_CALLS && !in.Empty(); ++call) {
        const int choice = in.Byte() % (GAME_NATIVE_COUNT + g_methodCount);
        const int count = in.Byte() % 8;
        if (choice < GAME_NATIVE_COUNT) {
            lua_getglobal(L, GetGameNativeInfo(choice).name);
        } else {
            ScriptServer::PushObject(L, g_player);
            lua_getfield(L, -1, PLAYER_SCRIPT_METHODS[choice - GAME_NATIVE_COUNT].name);
            lua_remove(L, -2);
        }
        fuzz::Check(lua_isfunction(L, -1));
        for (int i = 0; i < count; ++i)
            PushArgument(L, in);
        ScriptBudgetScope budget(*ScriptServer::Get(), "game_natives");
        const int status = lua_pcall(L, count, 0, 0);
        // A failure is a script error with its text, never anything else.
        fuzz::Check(status == 0 || (status == LUA_ERRRUN && lua_isstring(L, -1)) || status == LUA_ERRMEM);
        lua_settop(L, top);
    }
    fuzz::Check(lua_gettop(L) == top);
    fuzz::Check(g_player->GetMoney() >= 0);
    fuzz::Check(g_player->GetStats().GetFreePoints() >= 0.0f);
    fuzz::Check(g_player->GetStats().GetLevelCount() <= PLAYER_STATS_MAX_LEVELS);
    fuzz::Check(g_player->GetStats().GetNumBonuses() <= PLAYER_STATS_MAX_BONUSES);
    // The start messages the calls posted go out before the next input.
    Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
    return 0;
}
