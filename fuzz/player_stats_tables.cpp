// A "PlayerStats" table made by the input (run as a data file: the input is its Lua text),
// then the operations a level's start and end run on a player's statistics: InitForLevel
// of the names the table and the input give, the statistics, PayForPoints,
// UpdateBestPoints, UpdateBestStats, CheckBonuses, AddBonuse and the lookups. Checks that
// nothing crashes, that the kept levels and bonuses stay inside their limits, that money
// and free points stay at 0 or above and points between 0 and 5, and that the script
// stack comes back level; a broken invariant traps.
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
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

// Both are spawned once by Start and stay for the whole process, so what the player's statistics
// keep can carry over from one input to the next.
Player* g_player = nullptr;
BaseEntity* g_thing = nullptr;

// The length comes from strlen, so only text without zero bytes can be written whole. Missing
// parent folders are made first.
bool WriteFileText(const std::string& path, const char* text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const size_t size = std::strlen(text);
    const bool ok = std::fwrite(text, 1, size, out) == size;
    // Closing comes first in the test so that the file is closed even after a short write; its
    // result counts because buffered text may only fail to reach the disk then.
    return std::fclose(out) == 0 && ok;
}

// Builds a small game in a temporary folder and starts it. Any early return leaves ready false,
// and later calls give that same answer without trying again.
bool Start()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    // Static because the name is filled in place and the exit handler, which captures nothing,
    // reads it long after this function has returned.
    static char root[] = "/tmp/brakmor_fuzz_stats_XXXXXX";
    if (!zel::fuzz::MakeTempFolder(root))
        return false;
    std::atexit([] {
        // The error code form keeps a failed removal from throwing while the process exits.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    const std::string data = std::string(root) + "/data/";
    // Pairs of path and text. The materials script indexes Physics.Materials, so it can only run
    // after the physics script has set that table.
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
    // The files and the list must be on disk by now, as the systems started below read their data
    // through this server.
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
    // The spawned player must also be the one the logic reports as local; otherwise the target
    // refuses to run.
    ready = g_player && g_thing && logic->GetLocalPlayer() == g_player;
    if (!ready)
        std::fprintf(stderr, "the game logic, its level or its player did not start\n");
    return ready;
}

// Only "testtrack" here and "driving" below match names in the starting table; the others mostly
// try lookups that miss. The loop over the levels counts six entries by a literal, so a change of
// length must be made there too.
const char* const LEVEL_NAMES[] = {"testtrack", "track", "a", "", "level1", "x"};
const char* const POINT_NAMES[] = {"driving", "speed", "a", "", "b"};

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!Start() || size > 16384)
        return 0;
    zel::fuzz::Reached();
    ScriptServer* scripts = ScriptServer::Get();
    lua_State* L = scripts->GetState();
    // Taken before the input's script runs, so the comparison at the end covers the script, the
    // table walk and the statistics calls together.
    const int top = lua_gettop(L);
    {
        // The block ends the budget scope with the input's own script. The run's result is
        // ignored: a text that fails to parse or stops midway still goes on to the operations with
        // whatever table is there.
        ScriptBudgetScope budget(*scripts, "player_stats_tables");
        const std::string text(reinterpret_cast<const char*>(data), size);
        scripts->RunString(text.c_str(), "player_stats_tables");
    }
    PlayerStats& s = g_player->GetStats();
    // The table's own level names too (a few of them).
    ScriptDict table;
    ScriptDict perLevel;
    std::string named[4];
    int namedCount = 0;
    // The input may have set either name to anything, so the type is tested before each table is
    // opened.
    if (scripts->Globals().GetType("PlayerStats") == ScriptValueType::Table &&
        scripts->Globals().GetDict("PlayerStats", table) && table.GetType("PerLevelInfo") == ScriptValueType::Table &&
        table.GetDict("PerLevelInfo", perLevel)) {
        ScriptDictIter it(perLevel);
        if (it.First()) {
            do {
                const char* key = nullptr;
                // The name is copied, so it outlives the walk. The count is tested before the
                // iterator moves, which keeps a fifth name out of the array of four.
                if (it.GetKeyType() == ScriptValueType::String && it.GetKeyString(key) && key)
                    named[namedCount++] = key;
            } while (namedCount < 4 && it.Next());
            it.Finish();
        }
    }
    // The second round meets levels and bonuses the first has already offered, and adds 0.75 more
    // to each increment.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < namedCount + 6; ++i) {
            // The table's names come first, then the fixed ones: with two found, i = 2 picks
            // LEVEL_NAMES[0] and the loop makes eight passes.
            const char* level = i < namedCount ? named[i].c_str() : LEVEL_NAMES[i - namedCount];
            s.InitForLevel(level);
            // Ids run from one below the valid range to one past it. Id -1 in round 0 adds -0.75,
            // so negative amounts are tried as well; id 3 in round 1 adds 3.
            for (int id = -1; id <= PLAYER_STAT_COUNT; ++id) {
                s.IncStat(id, 0.75f * static_cast<float>(id + round));
                s.SetStatIfMax(id, 3.0f * static_cast<float>(id));
            }
            for (const char* type : POINT_NAMES) {
                const float points = s.CalcPoints(type);
                // A NaN fails both comparisons, so it traps here too.
                fuzz::Check(points >= 0.0f && points <= PLAYER_MAX_POINTS);
                for (int d = -1; d <= PLAYER_DIFFICULTY_COUNT; ++d) {
                    s.CalcPointsInternal(type, level, d);
                    s.GetBestStat(PLAYER_STAT_PATH_LENGTH, level, d);
                    s.GetSrcStatMaxVal(PLAYER_STAT_MAX_SPEED, level, d);
                    // The last argument runs one ahead of the difficulty, from 0 to
                    // PLAYER_DIFFICULTY_COUNT + 1.
                    s.GetPointPriceCoeff(level, d, d + 1);
                }
                s.GetSummaryBestPoints(type);
                // Indexes go from -1 up to the count itself, so even an empty list is asked for
                // two entries it does not have.
                for (int k = -1; k <= s.GetNumSrcStatsForPoint(type); ++k)
                    s.GetSrcStatIdForPoint(type, k);
            }
            for (int k = -1; k <= s.GetNumPointTypesForLevel(level); ++k)
                s.GetPointTypeForLevelByIdx(level, k);
            s.PayForPoints();
            s.UpdateBestPoints();
            s.UpdateBestStats();
            s.CheckBonuses();
            // The level's name doubles as a bonus name, so the second round offers each one again
            // as a duplicate.
            s.AddBonuse(level);
            s.GetSummaryBestStat(round);
            for (int k = -1; k <= s.GetNumBonuses(); ++k)
                s.GetBonusName(k);
        }
        // Taken whether or not that much is left, which is what the check for free points at 0 or
        // above is there to catch.
        s.TakeFreePoints(1.5f);
    }
    // One input offers at most ten level names, but the player is kept, so the limits can also be
    // reached over many inputs.
    fuzz::Check(s.GetLevelCount() <= PLAYER_STATS_MAX_LEVELS);
    fuzz::Check(s.GetNumBonuses() <= PLAYER_STATS_MAX_BONUSES);
    fuzz::Check(g_player->GetMoney() >= 0);
    fuzz::Check(s.GetFreePoints() >= 0.0f);
    fuzz::Check(lua_gettop(L) == top);
    // The next input starts from no table.
    scripts->RunString("PlayerStats = nil", "reset");
    return 0;
}
