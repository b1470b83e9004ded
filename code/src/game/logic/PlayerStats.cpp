/*
 * Keeps a player's running statistics, the best results per level and the bonuses, using limits,
 * prices and rules from a global script table. InitForLevel comes first: it reloads the point
 * definitions, finds or creates the level's record and takes its maxima. IncStat and SetStatIfMax
 * then change the running values, which CalcPoints turns into points. At the end PayForPoints must
 * precede UpdateBestPoints, since it pays for points above the stored best. The updates write to
 * difficulty slot 0. Bonuses do not depend on the level; CheckBonuses and AddBonuse both end in
 * Grant, which may run script functions.
 */
#include "game/logic/PlayerStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"

namespace zel::ai {

namespace {

// The position of a name is its statistic id, so SECRETS_FOUND is 1. Scripts pass these ids as
// numbers and use the names in their tables; moving an entry would change what the numbers refer
// to.
constexpr const char* PLAYER_STAT_NAME_TABLE[PLAYER_STAT_COUNT] = {
    "OPTIONAL_QUESTS_COMPLETED", "SECRETS_FOUND",          "PATH_LENGTH",          "MAX_SPEED",
    "MAX_BONUS",                 "ENEMIES_KILLED",         "PEOPLE_KILLED",        "PEACE_TRAFFIC_KILLED",
    "BUILDINGS_DESTROYED",       "CUSTOM_1",               "CUSTOM_2",             "POLICE_KILLED",
    "LARGE_VEHICLES_KILLED",     "MEDIUM_VEHICLES_KILLED", "TOTAL_GAME_TIME",
};
// The order matches the difficulties array of a level record, so SIMPLE fills slot 0, the slot
// that InitForLevel and the update methods work with.
constexpr const char* PLAYER_DIFFICULTY_KEYS[PLAYER_DIFFICULTY_COUNT] = {"SIMPLE", "NORMAL", "HARD"};

// Entries read from one limits table or bonus list before the rest is refused.
constexpr int STATS_MAX_TABLE_ENTRIES = 64;

// Lets a null name be compared, measured and logged like an empty one; strlen, a std::string
// comparison and %s all need a real pointer.
const char* StatsText(const char* s)
{
    return s ? s : "";
}

bool StatsNameTooLong(const char* name)
{
    // A name of exactly PLAYER_STATS_MAX_NAME bytes still passes, and so does null, which counts
    // as length 0.
    return std::strlen(StatsText(name)) > static_cast<size_t>(PLAYER_STATS_MAX_NAME);
}

// The integer part plus 1 when the fraction is 0.5 or more; NaN reads as 0 and the result
// stays inside the int range.
i64 RoundPoints(double x)
{
    // Only NaN differs from itself. It has to be caught before the clamp, which would let it
    // through, and converting NaN to an integer is undefined.
    if (!(x == x))
        return 0;
    // Also brings infinities into range, so the cast below is defined.
    x = std::clamp(x, -2147483647.0, 2147483647.0);
    const double whole = std::trunc(x);
    // 2.5 gives 3 and 2.49 gives 2. Negative values go towards zero: -2.7 has the whole part -2
    // and the fraction -0.7, so the result is -2.
    return static_cast<i64>(whole) + (x - whole >= 0.5 ? 1 : 0);
}

bool GetStatsTable(ScriptDict& out)
{
    ScriptServer* scripts = ScriptServer::Get();
    // The tests run from left to right and each protects the next. The type is checked first, so
    // out is filled only from a real table. Nothing is logged here; the callers decide whether a
    // missing table is worth a message.
    return scripts && scripts->GetState() && scripts->Globals().GetType(PLAYER_STATS_TABLE) == ScriptValueType::Table &&
           scripts->Globals().GetDict(PLAYER_STATS_TABLE, out);
}

} // namespace

const char* PlayerStatName(int id)
{
    // The cast turns a negative id into a very large number (-1 becomes 4294967295), so one
    // comparison rejects both ends of the range. The same test is used for ids and difficulties
    // further down.
    return static_cast<u32>(id) < PLAYER_STAT_COUNT ? PLAYER_STAT_NAME_TABLE[id] : nullptr;
}

// The match is exact, including case. Null and unknown names both give -1, and callers rely on
// valid ids being 0 or more.
int PlayerStatId(const char* name)
{
    if (!name)
        return -1;
    for (int id = 0; id < PLAYER_STAT_COUNT; ++id)
        if (std::strcmp(PLAYER_STAT_NAME_TABLE[id], name) == 0)
            return id;
    return -1;
}

PlayerStats::PlayerStats() = default;

void PlayerStats::LoadDefinitions()
{
    // Old definitions go first, so a missing table leaves price 0 and no point types rather than
    // those of an earlier load. Pointers from FindPointDefinition do not survive this.
    m_basePointPrice = 0;
    m_pointDefinitions.clear();
    ScriptDict table;
    if (!GetStatsTable(table))
        return;
    int price = 0;
    if (table.GetInt("BasePointPrice", price))
        m_basePointPrice = price;
    ScriptDict types;
    if (table.GetType("PointTypes") != ScriptValueType::Table || !table.GetDict("PointTypes", types))
        return;
    ScriptDictIter it(types);
    if (!it.First())
        return;
    // A continue in this loop jumps to it.Next(), so a bad entry is skipped and the walk still
    // moves on.
    do {
        const char* name = nullptr;
        ScriptDict sources;
        if (it.GetKeyType() != ScriptValueType::String || !it.GetKeyString(name) || !it.GetValueDict(sources)) {
            ZEL_LOG_ERROR("PlayerStats::LoadDefinitions - invalid key or value type in table \"PlayerStats.PointTypes\"");
            continue;
        }
        // Counts accepted definitions only; entries skipped as invalid or too long do not use up
        // the limit.
        if (m_pointDefinitions.size() >= static_cast<size_t>(PLAYER_STATS_MAX_POINT_TYPES)) {
            ZEL_LOG_ERROR("PlayerStats::LoadDefinitions - more than %d point types in \"PlayerStats.PointTypes\", the rest is ignored",
                          PLAYER_STATS_MAX_POINT_TYPES);
            break;
        }
        if (StatsNameTooLong(name)) {
            ZEL_LOG_ERROR("PlayerStats::LoadDefinitions - point type name longer than %d characters ignored",
                          PLAYER_STATS_MAX_NAME);
            continue;
        }
        PointDefinition def;
        def.name = name;
        const int count = sources.GetLength();
        if (count > PLAYER_STATS_MAX_SOURCES)
            ZEL_LOG_ERROR("PlayerStats::LoadDefinitions - point type '%s' names %d statistics, only the first %d are used",
                          name, count, PLAYER_STATS_MAX_SOURCES);
        for (int i = 0; i < std::min(count, PLAYER_STATS_MAX_SOURCES); ++i) {
            const char* stat = nullptr;
            // Unknown names are left out, so later sources move up. A list of three with a bad
            // second name keeps two, and index 1 is then the third name. A name listed twice is
            // kept twice and weighs double in CalcPoints.
            const int id = sources.GetStringByIndex(i, stat) ? PlayerStatId(stat) : -1;
            if (id < 0) {
                ZEL_LOG_ERROR("PlayerStats::LoadDefinitions - invalid stat identifier at index %d of point type '%s'", i,
                              name);
                continue;
            }
            def.sources.push_back(id);
        }
        // A type is kept even if none of its sources was valid; its maxima then add up to 0 and
        // CalcPoints gives 0.
        m_pointDefinitions.push_back(std::move(def));
    } while (it.Next());
}

// Gives an index rather than a pointer, because levels are appended and a growing list may move
// its records. InitForLevel stores no level with an empty name, so an empty current level finds
// nothing and the updates return early.
int PlayerStats::FindLevel(const char* name) const
{
    const char* n = StatsText(name);
    for (size_t i = 0; i < m_levels.size(); ++i)
        if (m_levels[i].name == n)
            return static_cast<int>(i);
    return -1;
}

// The pointer leads into m_pointDefinitions and holds only until LoadDefinitions runs again.
const PlayerStats::PointDefinition* PlayerStats::FindPointDefinition(const char* name) const
{
    const char* n = StatsText(name);
    for (const PointDefinition& def : m_pointDefinitions)
        if (def.name == n)
            return &def;
    return nullptr;
}

void PlayerStats::InitForLevel(const char* name)
{
    MemoryTagScope tag("AI");
    // The definitions are read again at each call, but a level's own limits are read only when its
    // record is created.
    LoadDefinitions();
    if (StatsNameTooLong(name)) {
        ZEL_LOG_ERROR("PlayerStats::InitForLevel - level name longer than %d characters refused", PLAYER_STATS_MAX_NAME);
        // An over-long name becomes empty and so takes the refusal path just below.
        name = "";
    }
    m_currentLevel = StatsText(name);
    if (m_currentLevel.empty()) {
        ZEL_LOG_ERROR("PlayerStats::InitForLevel - empty current level name");
        // Resets values and maxima together, so nothing of the previous level is left to earn
        // points.
        std::fill(std::begin(m_current), std::end(m_current), StatPair());
        return;
    }
    // For a known level only the running values restart at 0. The stored bests stay, and the
    // maxima come from slot 0 of the record.
    if (const int index = FindLevel(name); index >= 0) {
        for (int id = 0; id < PLAYER_STAT_COUNT; ++id)
            m_current[id] = {0.0f, m_levels[size_t(index)].difficulties[0].stats[id].maximum};
        return;
    }
    // Tested after the lookup, so levels that already have a record can still be started when the
    // list is full.
    if (m_levels.size() >= static_cast<size_t>(PLAYER_STATS_MAX_LEVELS)) {
        ZEL_LOG_ERROR("PlayerStats::InitForLevel - %d levels are kept already, level '%s' refused", PLAYER_STATS_MAX_LEVELS,
                      name);
        // With the name cleared the update and pay methods find no record, so play in a refused
        // level cannot change another level's bests.
        m_currentLevel.clear();
        std::fill(std::begin(m_current), std::end(m_current), StatPair());
        return;
    }
    // The record is appended before its data is read and stays even if reading fails; a later call
    // with the same name finds it and does not go back to the script table.
    m_levels.emplace_back();
    LevelRecord& level = m_levels.back();
    level.name = m_currentLevel;
    if (!ReadLevelData(level))
        return;
    for (int id = 0; id < PLAYER_STAT_COUNT; ++id)
        m_current[id] = {0.0f, level.difficulties[0].stats[id].maximum};
}

// Gives false only if the stats table, PerLevelInfo or the level's own table is missing. Faults
// further inside are logged or skipped, leave defaults in place and still give true.
bool PlayerStats::ReadLevelData(LevelRecord& level)
{
    const char* name = level.name.c_str();
    ScriptDict stats;
    if (!GetStatsTable(stats)) {
        ZEL_LOG_ERROR("PlayerStats::Init - global table \"PlayerStats\" is not found");
        return false;
    }
    ScriptDict perLevel;
    if (stats.GetType("PerLevelInfo") != ScriptValueType::Table || !stats.GetDict("PerLevelInfo", perLevel)) {
        ZEL_LOG_ERROR("PlayerStats::Init - table \"PlayerStats.PerLevelInfo\" is not found");
        return false;
    }
    ScriptDict info;
    if (perLevel.GetType(name) != ScriptValueType::Table || !perLevel.GetDict(name, info))
        return false;

    for (int d = 0; d < PLAYER_DIFFICULTY_COUNT; ++d) {
        const char* key = PLAYER_DIFFICULTY_KEYS[d];
        DifficultyRecord& record = level.difficulties[d];
        ScriptDict difficulty;
        if (info.GetType(key) != ScriptValueType::Table || !info.GetDict(key, difficulty)) {
            ZEL_LOG_ERROR("PlayerStats::InitForLevel - table \"PlayerStats.PerLevelInfo.%s.%s\" is not found", name, key);
            // This difficulty keeps its default record, and the others are still read.
            continue;
        }
        ScriptDict maxVals;
        const bool hasMaxVals =
            difficulty.GetType("MaxVals") == ScriptValueType::Table && difficulty.GetDict("MaxVals", maxVals);
        ScriptDictIter walk(maxVals);
        // hasMaxVals comes first so that First() is not called on a walk over a table that was not
        // obtained.
        if (!hasMaxVals || !walk.First()) {
            ZEL_LOG_ERROR("PlayerStats::InitForLevel - table \"PlayerStats.PerLevelInfo.%s.%s.MaxVals\" is not found", name,
                          key);
        } else {
            int entries = 0;
            do {
                // Counts bad entries as well as good ones: with a limit of 64, the 65th entry ends
                // the walk whatever it holds.
                if (++entries > STATS_MAX_TABLE_ENTRIES) {
                    ZEL_LOG_ERROR("PlayerStats::InitForLevel - more than %d entries in table "
                                  "\"PlayerStats.PerLevelInfo.%s.%s.MaxVals\", the rest is ignored",
                                  STATS_MAX_TABLE_ENTRIES, name, key);
                    break;
                }
                const char* statName = nullptr;
                float value = 0.0f;
                if (walk.GetKeyType() != ScriptValueType::String || !walk.GetKeyString(statName) ||
                    !walk.GetValueFloat(value)) {
                    ZEL_LOG_ERROR("PlayerStats::InitForLevel - invalid key or value type in table "
                                  "\"PlayerStats.PerLevelInfo.%s.%s.MaxVals\"",
                                  name, key);
                    continue;
                }
                const int id = PlayerStatId(statName);
                if (id < 0) {
                    ZEL_LOG_ERROR("PlayerStats::InitForLevel - invalid stat identifier \"%s\" in table "
                                  "\"PlayerStats.PerLevelInfo.%s.%s.MaxVals\"",
                                  statName, name, key);
                    continue;
                }
                // Statistics not named in MaxVals keep their default maximum.
                record.stats[id].maximum = value;
            } while (walk.Next());
            walk.Finish();
        }
        ScriptDict coeffs;
        if (difficulty.GetType("priceCoeffs") == ScriptValueType::Table && difficulty.GetDict("priceCoeffs", coeffs)) {
            // A short list leaves the remaining coefficients at their defaults; entries beyond
            // PLAYER_PRICE_COEFF_COUNT are not read.
            const int count = std::min(coeffs.GetLength(), PLAYER_PRICE_COEFF_COUNT);
            for (int i = 0; i < count; ++i) {
                float c = 1.0f;
                // Read through c, so an entry that is not a number leaves the stored coefficient
                // alone.
                if (coeffs.GetFloatByIndex(i, c))
                    record.priceCoeffs[i] = c;
            }
        }
    }

    // The types are listed once per level, outside the difficulties.
    ScriptDict types;
    if (info.GetType("pointTypes") == ScriptValueType::Table && info.GetDict("pointTypes", types)) {
        const int count = types.GetLength();
        if (count > PLAYER_STATS_MAX_POINT_TYPES)
            ZEL_LOG_ERROR("PlayerStats::InitForLevel - level '%s' lists %d point types, only the first %d are kept", name,
                          count, PLAYER_STATS_MAX_POINT_TYPES);
        for (int i = 0; i < std::min(count, PLAYER_STATS_MAX_POINT_TYPES); ++i) {
            const char* type = nullptr;
            if (types.GetTypeByIndex(i) != ScriptValueType::String || !types.GetStringByIndex(i, type) ||
                StatsNameTooLong(type)) {
                ZEL_LOG_ERROR("PlayerStats::InitForLevel - cannot get considerable point type value (level name: %s, "
                              "point type idx: %d)",
                              name, i);
                continue;
            }
            // Each difficulty gets the same names in the same order, each with a best of 0.
            // GetNumPointTypesForLevel and GetPointTypeForLevelByIdx depend on this when they look
            // at slot 0 only.
            for (DifficultyRecord& record : level.difficulties)
                record.points.push_back({type, 0.0f});
        }
    }
    return true;
}

float PlayerStats::GetStat(int id) const
{
    if (static_cast<u32>(id) >= PLAYER_STAT_COUNT) {
        ZEL_LOG_ERROR("PlayerStats::GetStat: invalid ststId: %d", id);
        return 0.0f;
    }
    return m_current[id].value;
}

void PlayerStats::IncStat(int id, float delta)
{
    if (static_cast<u32>(id) >= PLAYER_STAT_COUNT) {
        ZEL_LOG_ERROR("PlayerStats::IncStat: invalid ststId: %d", id);
        return;
    }
    // There is no limit at 0 or at the maximum; CalcPoints does the limiting when it turns values
    // into points.
    m_current[id].value += delta;
}

void PlayerStats::SetStatIfMax(int id, float value)
{
    if (static_cast<u32>(id) >= PLAYER_STAT_COUNT) {
        ZEL_LOG_ERROR("PlayerStats::SetStatIfMax: invalid ststId: %d", id);
        return;
    }
    // A NaN value compares false and so is not stored.
    if (value > m_current[id].value)
        m_current[id].value = value;
}

// Takes the result of FindLevel as it is: -1 gives null without a log entry, while a bad
// difficulty or id is logged. The pointer leads into m_levels, so it should be used at once and
// not kept.
const StatPair* PlayerStats::FindBestStatistic(int levelIndex, int difficulty, int id) const
{
    if (static_cast<u32>(difficulty) >= PLAYER_DIFFICULTY_COUNT) {
        ZEL_LOG_ERROR("PlayerStats::FindBestStatistic - invalid difficulty: %d (expected from 0 to %d)", difficulty,
                      PLAYER_DIFFICULTY_COUNT - 1);
        return nullptr;
    }
    if (static_cast<u32>(id) >= PLAYER_STAT_COUNT) {
        ZEL_LOG_ERROR("PlayerStats::FindBestStatistic - invalid statId: %d (expected from 0 to %d)", id,
                      PLAYER_STAT_COUNT - 1);
        return nullptr;
    }
    if (levelIndex < 0 || static_cast<size_t>(levelIndex) >= m_levels.size())
        return nullptr;
    return &m_levels[size_t(levelIndex)].difficulties[difficulty].stats[id];
}

float PlayerStats::GetBestStat(int id, const char* level, int difficulty) const
{
    const StatPair* pair = FindBestStatistic(FindLevel(level), difficulty, id);
    return pair ? pair->value : 0.0f;
}

float PlayerStats::GetSrcStatMaxVal(int id, const char* level, int difficulty) const
{
    const StatPair* pair = FindBestStatistic(FindLevel(level), difficulty, id);
    return pair ? pair->maximum : 0.0f;
}

// Covers each difficulty of each level that has a record. The id is checked once up front because
// the loops index with it directly.
float PlayerStats::GetSummaryBestStat(int id) const
{
    if (static_cast<u32>(id) >= PLAYER_STAT_COUNT) {
        ZEL_LOG_ERROR("PlayerStats::GetSummaryBestStat: invalid ststId: %d", id);
        return 0.0f;
    }
    float sum = 0.0f;
    for (const LevelRecord& level : m_levels)
        for (const DifficultyRecord& record : level.difficulties)
            sum += record.stats[id].value;
    return sum;
}

// Divides the sum of the values by the sum of the maxima, not each by its own. Values 3 and 10
// with maxima 10 and 40 give 13/50, or 26% of PLAYER_MAX_POINTS. A surplus in one source can make
// up for another: 20 of 10 and 0 of 10 still give full points.
float PlayerStats::CalcPoints(const char* pointType) const
{
    const PointDefinition* def = FindPointDefinition(pointType);
    if (!def)
        return 0.0f;
    float values = 0.0f;
    float maxima = 0.0f;
    for (int id : def->sources) {
        values += m_current[id].value;
        maxima += m_current[id].maximum;
    }
    // Avoids dividing by zero, and also covers a type that has no sources.
    if (maxima == 0.0f)
        return 0.0f;
    const float points = PLAYER_MAX_POINTS * values / maxima;
    // NaN (a script's 0/0 in a statistic) counts as no points.
    return points >= 0.0f ? std::min(points, PLAYER_MAX_POINTS) : 0.0f;
}

// Reads a stored best and, unlike CalcPoints, takes no account of the running values.
float PlayerStats::CalcPointsInternal(const char* pointType, const char* level, int difficulty) const
{
    if (static_cast<u32>(difficulty) >= PLAYER_DIFFICULTY_COUNT) {
        ZEL_LOG_ERROR("PlayerStats::CalcPointsInternal: invalid difficulty: %d", difficulty);
        return 0.0f;
    }
    const int index = FindLevel(level);
    if (index < 0)
        return 0.0f;
    for (const PointEntry& entry : m_levels[size_t(index)].difficulties[difficulty].points)
        if (entry.name == StatsText(pointType))
            return entry.best;
    return 0.0f;
}

float PlayerStats::GetSummaryBestPoints(const char* pointType) const
{
    float sum = 0.0f;
    for (const LevelRecord& level : m_levels)
        for (const DifficultyRecord& record : level.difficulties)
            for (const PointEntry& entry : record.points)
                if (entry.name == StatsText(pointType)) {
                    sum += entry.best;
                    // Counts at most one entry per difficulty, even if a level lists the type
                    // twice.
                    break;
                }
    return sum;
}

int PlayerStats::GetNumSrcStatsForPoint(const char* pointType) const
{
    const PointDefinition* def = FindPointDefinition(pointType);
    return def ? static_cast<int>(def->sources.size()) : 0;
}

int PlayerStats::GetSrcStatIdForPoint(const char* pointType, int index) const
{
    const PointDefinition* def = FindPointDefinition(pointType);
    if (!def)
        return -1;
    const int count = static_cast<int>(def->sources.size());
    // The index runs over the sources that were kept, not over the script's list. An unknown type
    // has already returned -1 without a log entry.
    if (index < 0 || index >= count) {
        ZEL_LOG_ERROR("PlayerStats::GetSrcStatIdForPoint - invalid source stat index: %d (point type: %s, expected from 0 "
                      "to %d)",
                      index, StatsText(pointType), count - 1);
        return -1;
    }
    return def->sources[size_t(index)];
}

int PlayerStats::GetNumPointTypesForLevel(const char* level) const
{
    const int index = FindLevel(level);
    // Slot 0 can stand for the whole level, as every difficulty holds the same types.
    return index < 0 ? 0 : static_cast<int>(m_levels[size_t(index)].difficulties[0].points.size());
}

const char* PlayerStats::GetPointTypeForLevelByIdx(const char* level, int index) const
{
    const int levelIndex = FindLevel(level);
    if (levelIndex < 0)
        return "";
    const std::vector<PointEntry>& points = m_levels[size_t(levelIndex)].difficulties[0].points;
    const int count = static_cast<int>(points.size());
    if (index < 0 || index >= count) {
        ZEL_LOG_ERROR("PlayerStats::GetPointTypeForLevelByIdx: - invalid point type index (level: %s, index: %d, num "
                      "point types: %d)",
                      StatsText(level), index, count);
        return "";
    }
    // The text belongs to the level record; the caller must not free it or keep it past a change
    // to the list of levels.
    return points[size_t(index)].name.c_str();
}

// The index is the number of a point, counted from 0 as in PayForPoints, so later points can have
// another price than earlier ones.
float PlayerStats::GetPointPriceCoeff(const char* level, int difficulty, int index) const
{
    if (static_cast<u32>(difficulty) >= PLAYER_DIFFICULTY_COUNT || static_cast<u32>(index) >= PLAYER_PRICE_COEFF_COUNT) {
        ZEL_LOG_ERROR("PlayerStats::GetPointPriceCoeff: invalid params difficulty: %d, idx: %d", difficulty, index);
        return 1.0f;
    }
    const int levelIndex = FindLevel(level);
    return levelIndex < 0 ? 1.0f : m_levels[size_t(levelIndex)].difficulties[difficulty].priceCoeffs[index];
}

void PlayerStats::UpdateBestStats()
{
    const int index = FindLevel(m_currentLevel.c_str());
    if (index < 0)
        return;
    StatPair* best = m_levels[size_t(index)].difficulties[0].stats;
    // The stored value is the first argument of std::max on purpose: if the running value is NaN
    // the comparison fails and the old best stays. The maximum is left as it was.
    for (int id = 0; id < PLAYER_STAT_COUNT; ++id)
        best[id].value = std::max(best[id].value, m_current[id].value);
}

void PlayerStats::UpdateBestPoints()
{
    const int index = FindLevel(m_currentLevel.c_str());
    if (index < 0)
        return;
    for (PointEntry& entry : m_levels[size_t(index)].difficulties[0].points) {
        const float p = CalcPoints(entry.name.c_str());
        if (p > entry.best) {
            // Only the improvement becomes free points: a best of 40 and a new result of 55 add
            // 15. A second call with the same statistics adds nothing, as the best is 55 by then.
            m_freePoints += p - entry.best;
            entry.best = p;
        }
    }
}

// Pays for each whole point between the stored best total and the running total. The bests are
// read but not raised here.
void PlayerStats::PayForPoints()
{
    const int index = FindLevel(m_currentLevel.c_str());
    if (index < 0)
        return;
    double best = 0.0;
    double now = 0.0;
    for (const PointEntry& entry : m_levels[size_t(index)].difficulties[0].points) {
        best += entry.best;
        now += CalcPoints(entry.name.c_str());
    }
    // The totals are rounded, not the single entries. A best of 3.4 and a result of 6.5 give 3 and
    // 7, so points 3, 4, 5 and 6 are paid.
    const i64 from = RoundPoints(best);
    const i64 to = RoundPoints(now);
    if (to - from <= 0)
        return;
    i64 money = 0;
    for (i64 p = from; p < to; ++p) {
        const double coeff = GetPointPriceCoeff(m_currentLevel.c_str(), 0, static_cast<int>(p));
        // Each point's price is rounded before it is added: a coefficient of 1.5 on a base price
        // of 25 gives 37.5, paid as 38. The sum is 64 bits wide so that it can pass the int range
        // before the clamp below.
        money += RoundPoints(coeff * m_basePointPrice);
    }
    GameLogic* logic = GameLogic::Get();
    if (Player* local = logic ? logic->GetLocalPlayer() : nullptr)
        local->AddMoney(static_cast<int>(std::clamp<i64>(money, -2147483647, 2147483647)));
}

void PlayerStats::TakeFreePoints(float value)
{
    m_freePoints -= value;
    // Written as a negated >= so that NaN is reset to 0 as well; a plain < 0 test would let it
    // stay.
    if (!(m_freePoints >= 0.0f))
        m_freePoints = 0.0f;
}

// The text belongs to m_bonuses and may become invalid when a bonus is added.
const char* PlayerStats::GetBonusName(int index) const
{
    const int count = GetNumBonuses();
    if (index < 0 || index >= count) {
        ZEL_LOG_ERROR("PlayerStats::GetBonusName - invalid bonus idx: %d (expected from 0 to %d)", index, count - 1);
        return "";
    }
    return m_bonuses[size_t(index)].c_str();
}

bool PlayerStats::HasBonus(const char* name) const
{
    // An empty name is never held, since AddBonuse and CheckBonuses both turn it away.
    if (!name || !*name)
        return false;
    return std::find(m_bonuses.begin(), m_bonuses.end(), name) != m_bonuses.end();
}

void PlayerStats::AddBonuse(const char* name)
{
    if (!name || !*name) {
        ZEL_LOG_ERROR("PlayerStats::AddBonuse - try to add bonus with empty name");
        return;
    }
    // Stops here for a bonus already held, so its Action does not run twice.
    if (HasBonus(name))
        return;
    ScriptDict stats;
    ScriptDict bonuses;
    ScriptDict bonus;
    // A missing table or entry does not stop the grant. bonus then stays invalid, Grant is passed
    // null, and the player gets the bonus without an Action.
    if (!GetStatsTable(stats))
        ZEL_LOG_ERROR("PlayerStats::Init - global table \"PlayerStats\" is not found");
    else if (stats.GetType("Bonuses") != ScriptValueType::Table || !stats.GetDict("Bonuses", bonuses))
        ZEL_LOG_ERROR("PlayerStats::CheckBonuses - global table \"PlayerStats.Bonuses\" is not found");
    else if (bonuses.GetType(name) == ScriptValueType::Table)
        bonuses.GetDict(name, bonus);
    ScriptServer* scripts = ScriptServer::Get();
    ScriptBudgetScope budget(*scripts, PLAYER_STATS_SCRIPT);
    Grant(name, bonus.IsValid() ? &bonus : nullptr, false);
}

// Works in two passes: the first collects the bonuses not yet held, the second runs their
// conditions. A missing table ends the call without a message.
void PlayerStats::CheckBonuses()
{
    ScriptDict stats;
    ScriptDict bonuses;
    if (!GetStatsTable(stats) || stats.GetType("Bonuses") != ScriptValueType::Table ||
        !stats.GetDict("Bonuses", bonuses))
        return;
    // The names first: the conditions may change the table.
    std::vector<std::pair<std::string, ScriptDict>> found;
    {
        ScriptDictIter it(bonuses);
        if (!it.First())
            return;
        do {
            std::string name;
            ScriptDict bonus;
            const ScriptValueType keyType = it.GetKeyType();
            const char* text = nullptr;
            float number = 0.0f;
            if (keyType == ScriptValueType::String && it.GetKeyString(text)) {
                name = text;
            } else if (keyType == ScriptValueType::Float && it.GetKeyFloat(number)) {
                char buffer[32];
                // Numbered entries get their number as the name: 3 becomes "3" and 0.5 stays
                // "0.5". With 14 digits at most the text fits the buffer.
                std::snprintf(buffer, sizeof(buffer), "%.14g", static_cast<double>(number));
                name = buffer;
            }
            // An empty name means either an empty string key or a key that is neither a string nor
            // a number.
            if (name.empty() || !it.GetValueDict(bonus)) {
                ZEL_LOG_ERROR("PlayerStats::CheckBonuses - invalid key or value type in table \"PlayerStats.Bonuses\"");
                continue;
            }
            if (!HasBonus(name.c_str()))
                found.emplace_back(std::move(name), std::move(bonus));
        } while (it.Next());
    }
    ScriptServer* scripts = ScriptServer::Get();
    ScriptBudgetScope budget(*scripts, PLAYER_STATS_SCRIPT);
    for (auto& [name, bonus] : found) {
        // One budget covers the whole pass. Once it has failed the remaining bonuses are not
        // tried; nothing is recorded about them, so a later call tries them again.
        if (budget.Failed())
            break;
        // Checked a second time because the Condition or Action of an earlier bonus may have
        // granted this one.
        if (!HasBonus(name.c_str()))
            Grant(name.c_str(), &bonus, true);
    }
}

// The one place in this code where a bonus is added, so the limits on name length and count are
// enforced here for both callers. bonus may be null when withCondition is false.
void PlayerStats::Grant(const char* name, const ScriptDict* bonus, bool withCondition)
{
    if (StatsNameTooLong(name)) {
        ZEL_LOG_ERROR("PlayerStats::CheckBonuses - bonus name longer than %d characters refused", PLAYER_STATS_MAX_NAME);
        return;
    }
    // Tested before the condition, so no script runs for a bonus that could not be stored.
    if (m_bonuses.size() >= static_cast<size_t>(PLAYER_STATS_MAX_BONUSES)) {
        ZEL_LOG_ERROR("PlayerStats::CheckBonuses - the player has %d bonuses already, bonus '%s' refused",
                      PLAYER_STATS_MAX_BONUSES, name);
        return;
    }
    if (withCondition) {
        ScriptDict condition;
        if (!bonus || bonus->GetType("Condition") != ScriptValueType::Function ||
            !bonus->GetFunction("Condition", condition)) {
            ZEL_LOG_ERROR("PlayerStats::CheckBonuses - function \"Condition\" is not specified in table "
                          "\"PlayerStats.Bonuses.%s\"",
                          name);
            return;
        }
        bool granted = false;
        // BeginCall has to succeed before CallBool. If either fails the bonus is not granted; it
        // stays open for the next CheckBonuses.
        if (!condition.BeginCall() || !condition.CallBool(granted)) {
            ZEL_LOG_ERROR("PlayerStats::CheckBonuses - function \"Condition\" from table \"PlayerStats.Bonuses.%s\" did "
                          "not return value (bool suspected)",
                          name);
            return;
        }
        // The condition may have granted it or filled the list itself.
        if (!granted || HasBonus(name) || m_bonuses.size() >= static_cast<size_t>(PLAYER_STATS_MAX_BONUSES))
            return;
    }
    // Added before the Action runs, so the Action already sees the bonus as held. If it adds the
    // same bonus again, AddBonuse returns at once instead of running the Action without end.
    m_bonuses.emplace_back(name);
    ScriptDict action;
    // The Action is optional. If it is missing or cannot be called nothing is logged, and the
    // bonus stays granted.
    if (bonus && bonus->GetType("Action") == ScriptValueType::Function && bonus->GetFunction("Action", action) &&
        action.BeginCall())
        action.CallVoid();
}

} // namespace zel::ai
