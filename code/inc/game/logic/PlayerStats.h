// PlayerStats: a player's statistics, points, bonuses and free points. Every Player embeds
// one. During a level the player and the scripts count the 15 statistics of the level
// being played; at its end the scripts turn them into points (0 to 5 per point type),
// money, best values per level name and difficulty, and bonuses:
//
//     stats.InitForLevel("testtrack");          // values 0, maxima from the level's limits
//     stats.IncStat(PLAYER_STAT_PATH_LENGTH, 0.5f);
//     stats.PayForPoints();                     // before UpdateBestPoints
//     stats.UpdateBestPoints();
//     stats.UpdateBestStats();
//     stats.CheckBonuses();
//
// The limits, price coefficients, point types, base price and bonuses come from the
// global script table "PlayerStats" ("GameData/PlayerStats.lua"):
//
//     PlayerStats = {
//         BasePointPrice = 100,                               -- money per point
//         PointTypes = { driving = { "PATH_LENGTH", "MAX_SPEED" } },
//         PerLevelInfo = { testtrack = {
//             SIMPLE = { MaxVals = { PATH_LENGTH = 5 }, priceCoeffs = { 1, 1.1 } },
//             NORMAL = { ... }, HARD = { ... },
//             pointTypes = { "driving" } } },
//         Bonuses = { speedster = { Condition = function() ... end, Action = ... } },
//     }
//
// Scripts name levels, point types and bonuses: at most PLAYER_STATS_MAX_LEVELS level
// records, PLAYER_STATS_MAX_POINT_TYPES point types and PLAYER_STATS_MAX_BONUSES bonuses
// are kept, and names are at most PLAYER_STATS_MAX_NAME characters; each refusal is one
// ERROR. Identifiers and difficulties are checked as unsigned numbers, so negative ones
// are refused. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "kernel/Types.h"

namespace zel {
class ScriptDict;
}

namespace zel::ai {

// Statistic identifiers.
enum PlayerStat : int {
    PLAYER_STAT_OPTIONAL_QUESTS_COMPLETED = 0,
    PLAYER_STAT_SECRETS_FOUND = 1,
    PLAYER_STAT_PATH_LENGTH = 2,
    PLAYER_STAT_MAX_SPEED = 3,
    PLAYER_STAT_MAX_BONUS = 4,
    PLAYER_STAT_ENEMIES_KILLED = 5,
    PLAYER_STAT_PEOPLE_KILLED = 6,
    PLAYER_STAT_PEACE_TRAFFIC_KILLED = 7,
    PLAYER_STAT_BUILDINGS_DESTROYED = 8,
    PLAYER_STAT_CUSTOM_1 = 9,
    PLAYER_STAT_CUSTOM_2 = 10,
    PLAYER_STAT_POLICE_KILLED = 11,
    PLAYER_STAT_LARGE_VEHICLES_KILLED = 12,
    PLAYER_STAT_MEDIUM_VEHICLES_KILLED = 13,
    PLAYER_STAT_TOTAL_GAME_TIME = 14,
    PLAYER_STAT_COUNT = 15,
};

// Difficulties: SIMPLE, NORMAL, HARD.
constexpr int PLAYER_DIFFICULTY_COUNT = 3;
constexpr int PLAYER_PRICE_COEFF_COUNT = 5;
constexpr float PLAYER_MAX_POINTS = 5.0f;

constexpr int PLAYER_STATS_MAX_LEVELS = 1024;
constexpr int PLAYER_STATS_MAX_POINT_TYPES = 64;
constexpr int PLAYER_STATS_MAX_BONUSES = 256;
constexpr int PLAYER_STATS_MAX_NAME = 255;
constexpr int PLAYER_STATS_MAX_SOURCES = 64; // statistics named by one point type

constexpr const char* PLAYER_STATS_TABLE = "PlayerStats";
constexpr const char* PLAYER_STATS_SCRIPT = "GameData/PlayerStats.lua";

// The name of a statistic (its key in the script tables); null outside 0..14.
const char* PlayerStatName(int id);
// The id of a statistic name, -1 for none.
int PlayerStatId(const char* name);

struct StatPair {
    float value = 0.0f;   // during play; the best value in a difficulty record
    float maximum = 0.0f; // the level's limit
};

class PlayerStats {
public:
    PlayerStats();

    // Makes the level name current (see the file comment). The base price and the point
    // definitions are read again from the script table first.
    void InitForLevel(const char* name);
    const char* GetCurrentLevelName() const { return m_currentLevel.c_str(); }

    // The current level's statistics; a bad id logs an ERROR naming the operation.
    float GetStat(int id) const;
    void IncStat(int id, float delta);
    void SetStatIfMax(int id, float value);
    const StatPair& GetCurrent(int id) const { return m_current[static_cast<u32>(id) < PLAYER_STAT_COUNT ? id : 0]; }

    // Best values and limits by level name and difficulty; 0 when there is none.
    float GetBestStat(int id, const char* level, int difficulty) const;
    float GetSrcStatMaxVal(int id, const char* level, int difficulty) const;
    const StatPair* FindBestStatistic(int levelIndex, int difficulty, int id) const;
    float GetSummaryBestStat(int id) const;

    // Points: of the current statistics, stored bests, sums.
    float CalcPoints(const char* pointType) const;
    float CalcPointsInternal(const char* pointType, const char* level, int difficulty) const;
    float GetSummaryBestPoints(const char* pointType) const;
    int GetNumSrcStatsForPoint(const char* pointType) const;
    int GetSrcStatIdForPoint(const char* pointType, int index) const;
    int GetNumPointTypesForLevel(const char* level) const;
    const char* GetPointTypeForLevelByIdx(const char* level, int index) const;
    float GetPointPriceCoeff(const char* level, int difficulty, int index) const;
    int GetBasePointPrice() const { return m_basePointPrice; }

    // End of a level.
    void UpdateBestStats();
    void UpdateBestPoints();
    // Adds the price of the points earned beyond the best to the local player's money.
    void PayForPoints();

    float GetFreePoints() const { return m_freePoints; }
    void TakeFreePoints(float value);

    // Bonuses.
    int GetNumBonuses() const { return static_cast<int>(m_bonuses.size()); }
    const char* GetBonusName(int index) const;
    bool HasBonus(const char* name) const;
    void AddBonuse(const char* name);
    void CheckBonuses();

    // Reads "BasePointPrice" and "PointTypes" of the script table (0 and none when absent).
    void LoadDefinitions();
    int GetLevelCount() const { return static_cast<int>(m_levels.size()); }

private:
    struct PointEntry {
        std::string name;
        float best = 0.0f;
    };
    struct DifficultyRecord {
        StatPair stats[PLAYER_STAT_COUNT];
        std::vector<PointEntry> points;
        float priceCoeffs[PLAYER_PRICE_COEFF_COUNT] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    };
    struct LevelRecord {
        std::string name;
        DifficultyRecord difficulties[PLAYER_DIFFICULTY_COUNT];
    };
    struct PointDefinition {
        std::string name;
        std::vector<int> sources;
    };

    int FindLevel(const char* name) const;
    const PointDefinition* FindPointDefinition(const char* name) const;
    // Reads the script data of a new level record; false when there is none.
    bool ReadLevelData(LevelRecord& level);
    // Grants a bonus; with the condition checked when asked.
    void Grant(const char* name, const ScriptDict* bonus, bool withCondition);

    std::vector<LevelRecord> m_levels;
    StatPair m_current[PLAYER_STAT_COUNT];
    std::vector<PointDefinition> m_pointDefinitions;
    std::vector<std::string> m_bonuses;
    int m_basePointPrice = 0;
    std::string m_currentLevel;
    float m_freePoints = 0.0f;
};

} // namespace zel::ai
