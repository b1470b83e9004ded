// A player's statistics against small "PlayerStats" tables: levels made current, limits
// and coefficients per difficulty, points and their price, best values, bonuses with
// their conditions and actions, the lookups' refusals and the limits on what scripts name.
#include <cmath>
#include <string>

#include "game/entities/EntityContainer.h"
#include "game/logic/Player.h"
#include "game/logic/PlayerStats.h"
#include "kernel/FileServer.h"
#include "logic/LogicTestUtil.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

// SetUp writes this as GameData/def/main.lua before Boot; spawning "Player" by name in SetUp rests
// on its entry here.
constexpr const char* STATS_DEFS = "Def = { ScenePhysicsEntity = { class = \"ScenePhysicsEntity\" },\n"
                                   "  Player = { class = \"Player\" } }\n";

// One point type "driving" of PATH_LENGTH (at most 5) and MAX_SPEED (not limited on
// SIMPLE), price 100, coefficients 1 to 1.4; a bonus whose condition and action count.
constexpr const char* STATS_TABLE = R"(
conditions, actions, grant = 0, 0, true
PlayerStats = {
    BasePointPrice = 100,
    PointTypes = { driving = { "PATH_LENGTH", "MAX_SPEED" }, unlimited = { "SECRETS_FOUND" } },
    PerLevelInfo = {
        track = {
            SIMPLE = { MaxVals = { PATH_LENGTH = 5 }, priceCoeffs = { 1, 1.1, 1.2, 1.3, 1.4 } },
            NORMAL = { MaxVals = { PATH_LENGTH = 7, MAX_SPEED = 100 }, priceCoeffs = { 2 } },
            HARD = { MaxVals = { PATH_LENGTH = 9 } },
            pointTypes = { "driving", "unlimited" },
        },
        other = {
            SIMPLE = { MaxVals = { PATH_LENGTH = 10 } },
            NORMAL = { MaxVals = { PATH_LENGTH = 10 } },
            HARD = { MaxVals = { PATH_LENGTH = 10 } },
            pointTypes = { "driving" },
        },
    },
    Bonuses = {
        counted = {
            Condition = function() conditions = conditions + 1 return grant end,
            Action = function() actions = actions + 1 end,
        },
    },
}
)";

// Boots the logic with the two tables above, loads an empty level and spawns one player into the
// local slot, so that tests work on the statistics of a live player and can change the Lua tables
// under it.
class PlayerStatsTest : public LogicTest {
protected:
    // The order matters: the files must exist before Boot reads them, and the player is spawned
    // into the container that the loaded level brings. A failed ASSERT here also keeps the test
    // body from running on a null player.
    void SetUp() override
    {
        LogicTest::SetUp();
        WriteBootFiles();
        Write("GameData/def/main.lua", STATS_DEFS);
        Write("GameData/PlayerStats.lua", STATS_TABLE);
        ASSERT_NE(Boot(), nullptr);
        const std::string level = WriteLevel("s", "Mission = {}\n", "<Scene><EntityContainer/></Scene>");
        ASSERT_TRUE(logic->LoadMap(level.c_str(), false, false, false, false));
        player = Player::Cast(EntityContainer::Get()->SpawnEntity("Player", nullptr));
        ASSERT_NE(player, nullptr);
        ASSERT_EQ(logic->GetLocalPlayer(), player);
    }
    // Returns the player's own object by reference, so a test may keep it across calls as long as
    // the player lives.
    PlayerStats& Stats() { return player->GetStats(); }

    // Not owned: the entity container spawned it, and the fixture never deletes it.
    Player* player = nullptr;
};

// The first InitForLevel for a name builds the level's record from Lua; a later one for the same
// name only zeroes the current values and takes the limits from that record.
TEST_F(PlayerStatsTest, LevelLimitsAreReadOnceAndValuesStartAtZero)
{
    PlayerStats& s = Stats();
    s.InitForLevel("track");
    EXPECT_STREQ(s.GetCurrentLevelName(), "track");
    EXPECT_EQ(s.GetCurrent(PLAYER_STAT_PATH_LENGTH).maximum, 5.0f);
    EXPECT_EQ(s.GetCurrent(PLAYER_STAT_MAX_SPEED).maximum, 0.0f) << "missing from SIMPLE's MaxVals";
    // Difficulties are indexed in the order SIMPLE 0, NORMAL 1, HARD 2, so 1 reads NORMAL's
    // MAX_SPEED of 100 although the current difficulty has no limit for it.
    EXPECT_EQ(s.GetSrcStatMaxVal(PLAYER_STAT_MAX_SPEED, "track", 1), 100.0f);
    EXPECT_EQ(s.GetSrcStatMaxVal(PLAYER_STAT_PATH_LENGTH, "track", 2), 9.0f);
    // The coefficient index counts from 0: index 4 is the fifth entry of SIMPLE's list, 1.4.
    EXPECT_EQ(s.GetPointPriceCoeff("track", 0, 4), 1.4f);
    EXPECT_EQ(s.GetPointPriceCoeff("track", 1, 0), 2.0f);
    EXPECT_EQ(s.GetPointPriceCoeff("track", 1, 1), 1.0f) << "a short list keeps the rest at 1";
    EXPECT_EQ(s.GetNumPointTypesForLevel("track"), 2);
    EXPECT_STREQ(s.GetPointTypeForLevelByIdx("track", 1), "unlimited");
    EXPECT_EQ(s.GetBasePointPrice(), 100);
    EXPECT_EQ(s.GetNumSrcStatsForPoint("driving"), 2);
    EXPECT_EQ(s.GetSrcStatIdForPoint("driving", 1), PLAYER_STAT_MAX_SPEED);
    // An unknown point type answers -1, since 0 is itself a valid statistic id.
    EXPECT_EQ(s.GetSrcStatIdForPoint("nothing", 0), -1);

    // Gives the statistic a value other than 0, so that the reset by the second InitForLevel can
    // be seen.
    s.IncStat(PLAYER_STAT_PATH_LENGTH, 2.0f);
    // The table changes; the level's record was made already and is not read again.
    ASSERT_TRUE(RunScript("PlayerStats.PerLevelInfo.track.SIMPLE.MaxVals.PATH_LENGTH = 50"));
    s.InitForLevel("track");
    EXPECT_EQ(s.GetStat(PLAYER_STAT_PATH_LENGTH), 0.0f);
    EXPECT_EQ(s.GetCurrent(PLAYER_STAT_PATH_LENGTH).maximum, 5.0f);
    // Entering "track" twice leaves one record, not two.
    EXPECT_EQ(s.GetLevelCount(), 1);
}

// Points are 5 * sum of values / sum of maxima over the statistics of the point type, held between
// 0 and 5.
TEST_F(PlayerStatsTest, PointsAreFiveTimesValuesOverMaximaCappedAndZeroWithoutMaxima)
{
    PlayerStats& s = Stats();
    s.InitForLevel("track");
    // Alone this would give 5 * 2 / 5 = 2 points; the speed set next lifts the sum to 302 and the
    // result into the cap.
    s.IncStat(PLAYER_STAT_PATH_LENGTH, 2.0f);
    s.SetStatIfMax(PLAYER_STAT_MAX_SPEED, 300.0f);
    // MAX_SPEED's value counts, its maximum of 0 adds nothing to the denominator.
    EXPECT_FLOAT_EQ(s.CalcPoints("driving"), 5.0f) << "(2 + 300) / 5 is capped";
    // Entering the level again clears both values, so the next sum is 1 and the points are 5 * 1 /
    // 5 = 1.
    s.InitForLevel("track");
    s.IncStat(PLAYER_STAT_PATH_LENGTH, 1.0f);
    EXPECT_FLOAT_EQ(s.CalcPoints("driving"), 1.0f);
    // SECRETS_FOUND has no maximum in SIMPLE, so the denominator is 0; the expected answer is 0
    // points, not a division by zero.
    s.IncStat(PLAYER_STAT_SECRETS_FOUND, 3.0f);
    EXPECT_EQ(s.CalcPoints("unlimited"), 0.0f) << "all maxima 0";
    EXPECT_EQ(s.CalcPoints("nothing"), 0.0f);
    // The path value becomes 1 - 10 = -9, which without the lower bound would give -9 points.
    s.IncStat(PLAYER_STAT_PATH_LENGTH, -10.0f);
    EXPECT_EQ(s.CalcPoints("driving"), 0.0f) << "never below 0";
    // Adding NaN makes the sum NaN, and a NaN result would fail this comparison, so the
    // calculation has to turn it into 0 itself.
    s.IncStat(PLAYER_STAT_PATH_LENGTH, std::nanf(""));
    EXPECT_EQ(s.CalcPoints("driving"), 0.0f) << "a NaN statistic gives no points";
}

// PayForPoints compares the current points with the best ones, both rounded to whole numbers, and
// adds base price * coefficient for each whole point in between. It must therefore run before
// UpdateBestPoints, which raises the best and ends the claim.
TEST_F(PlayerStatsTest, PayingForPointsBeyondTheBestAddsTheirPrice)
{
    PlayerStats& s = Stats();
    s.InitForLevel("track");
    s.IncStat(PLAYER_STAT_PATH_LENGTH, 1.4f); // 1.4 points
    s.UpdateBestPoints();
    // Free points grow by the improvement of the best: 1.4 here, and 2.2 more further down, which
    // makes 3.6.
    EXPECT_NEAR(s.GetFreePoints(), 1.4f, 1e-5f);
    EXPECT_NEAR(s.CalcPointsInternal("driving", "track", 0), 1.4f, 1e-5f);

    s.InitForLevel("track");
    s.IncStat(PLAYER_STAT_PATH_LENGTH, 3.6f); // 3.6 points: whole 1 and 4, points 1, 2, 3 paid
    // Money of his own shows that the pay is added to the purse and does not replace it.
    player->AddMoney(7);
    s.PayForPoints();
    // The step from 1 to 4 uses coefficient indexes 1, 2 and 3, that is 1.1, 1.2 and 1.3 times the
    // base price of 100.
    EXPECT_EQ(player->GetMoney(), 7 + 110 + 120 + 130);
    s.UpdateBestPoints();
    EXPECT_NEAR(s.GetFreePoints(), 3.6f, 1e-5f);
    s.PayForPoints();
    EXPECT_EQ(player->GetMoney(), 367) << "nothing more once the best is updated";
    // Taking more than there is leaves 0 and not a negative balance.
    s.TakeFreePoints(10.0f);
    EXPECT_EQ(s.GetFreePoints(), 0.0f);

    // Points past the fifth are paid at coefficient 1 after an ERROR.
    s.InitForLevel("track");
    s.IncStat(PLAYER_STAT_PATH_LENGTH, 5.0f);
    // The "unlimited" type yields 0 points for want of a maximum, so it must add nothing to the
    // 140 expected below.
    s.IncStat(PLAYER_STAT_SECRETS_FOUND, 1.0f);
    EXPECT_EQ(s.CalcPoints("driving"), 5.0f);
    s.PayForPoints();
    // The best of 3.6 counts as 4 whole points, so only the fifth point is paid, with the
    // coefficient at index 4: 100 * 1.4 = 140.
    EXPECT_EQ(player->GetMoney(), 367 + 140) << "from 4 (3.6) to 5";
}

// Best values are kept per level and only rise; the summaries add them up over the levels entered.
TEST_F(PlayerStatsTest, BestStatisticsAndSums)
{
    PlayerStats& s = Stats();
    s.InitForLevel("track");
    s.IncStat(PLAYER_STAT_TOTAL_GAME_TIME, 30.0f);
    s.UpdateBestStats();
    s.InitForLevel("other");
    s.IncStat(PLAYER_STAT_TOTAL_GAME_TIME, 12.0f);
    s.IncStat(PLAYER_STAT_PATH_LENGTH, 5.0f);
    s.UpdateBestStats();
    s.UpdateBestPoints();
    s.InitForLevel("track");
    // A worse run than the 30 stored for "track": UpdateBestStats must not lower the record.
    s.IncStat(PLAYER_STAT_TOTAL_GAME_TIME, 10.0f);
    s.UpdateBestStats();
    EXPECT_EQ(s.GetBestStat(PLAYER_STAT_TOTAL_GAME_TIME, "track", 0), 30.0f) << "the larger stays";
    // 30 from "track" plus 12 from "other".
    EXPECT_EQ(s.GetSummaryBestStat(PLAYER_STAT_TOTAL_GAME_TIME), 42.0f);
    // Only "other" had its best points updated: 5 * 5 / 10 = 2.5. "track" contributes nothing.
    EXPECT_FLOAT_EQ(s.GetSummaryBestPoints("driving"), 2.5f);
    EXPECT_EQ(s.GetBestStat(PLAYER_STAT_TOTAL_GAME_TIME, "nowhere", 0), 0.0f);

    // The capture has to exist before the array below, because the refused calls run while the
    // array is initialised.
    LogCapture log;
    // Pairs what a refused lookup returned with the error line it must have logged.
    struct Refusal {
        float result;
        const char* line;
    };
    // The indexes lie just outside the valid ranges: statistics run from 0 to 14, difficulties
    // from 0 to 2, coefficients from 0 to 4, and "driving" has sources 0 and 1. GetSrcStatMaxVal
    // reports under the name FindBestStatistic.
    const Refusal refusals[] = {
        {s.GetBestStat(-1, "track", 0), "PlayerStats::FindBestStatistic - invalid statId: -1 (expected from 0 to 14)"},
        {s.GetSrcStatMaxVal(0, "track", -1),
         "PlayerStats::FindBestStatistic - invalid difficulty: -1 (expected from 0 to 2)"},
        {s.GetSummaryBestStat(15), "PlayerStats::GetSummaryBestStat: invalid ststId: 15"},
        {s.CalcPointsInternal("driving", "track", 3), "PlayerStats::CalcPointsInternal: invalid difficulty: 3"},
        {s.GetPointPriceCoeff("track", 0, 5), "PlayerStats::GetPointPriceCoeff: invalid params difficulty: 0, idx: 5"},
        {static_cast<float>(s.GetSrcStatIdForPoint("driving", 2)),
         "PlayerStats::GetSrcStatIdForPoint - invalid source stat index: 2 (point type: driving, expected from 0 to 1)"},
    };
    for (const Refusal& r : refusals) {
        EXPECT_TRUE(log.Contains(LOG_ERROR, r.line)) << r.line;
        // A refused lookup still returns a plain value, one of 0, 1 or -1, so callers get a number
        // and not garbage.
        EXPECT_TRUE(r.result == 0.0f || r.result == 1.0f || r.result == -1.0f) << r.line;
    }
    // "track" lists two point types, so 2 is the first index past the end; the answer is an empty
    // string and not null.
    EXPECT_STREQ(s.GetPointTypeForLevelByIdx("track", 2), "");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "PlayerStats::GetPointTypeForLevelByIdx: - invalid point type index (level: "
                                        "track, index: 2, num point types: 2)"));
    EXPECT_STREQ(s.GetPointTypeForLevelByIdx("nowhere", 0), "");
}

// CheckBonuses runs the Condition of a bonus the player lacks and, once that returns true, records
// the name and runs its Action.
TEST_F(PlayerStatsTest, BonusesAreGrantedOnceWithTheirAction)
{
    PlayerStats& s = Stats();
    // The Condition reads this global at each call, so changing it from a script switches the
    // outcome without reloading the table.
    ASSERT_TRUE(RunScript("grant = false"));
    s.CheckBonuses();
    EXPECT_EQ(s.GetNumBonuses(), 0);
    ASSERT_TRUE(RunScript("grant = true"));
    s.CheckBonuses();
    s.CheckBonuses();
    EXPECT_EQ(s.GetNumBonuses(), 1);
    EXPECT_STREQ(s.GetBonusName(0), "counted");
    // Three checks ran the condition twice: once refused, once granted; the third skipped it
    // because the bonus was already held.
    EXPECT_EQ(Eval("conditions .. ' ' .. actions"), "2 1") << "no condition once granted";

    s.AddBonuse("unlisted");
    EXPECT_TRUE(s.HasBonus("unlisted"));
    // Adding a name already held changes nothing, so the count stays at "counted" plus "unlisted".
    s.AddBonuse("unlisted");
    EXPECT_EQ(s.GetNumBonuses(), 2);
    EXPECT_EQ(Eval("actions"), "1") << "no table, no action";
    EXPECT_FALSE(s.HasBonus(""));
    EXPECT_FALSE(s.HasBonus(nullptr));

    LogCapture log;
    s.AddBonuse("");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "PlayerStats::AddBonuse - try to add bonus with empty name"));
    // Indexes 0 and 1 are taken, so 2 is the first invalid one; the empty name refused above took
    // no place.
    EXPECT_STREQ(s.GetBonusName(2), "");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "PlayerStats::GetBonusName - invalid bonus idx: 2 (expected from 0 to 1)"));
}

// All the malformed entries share one table, and Lua does not define the order in which a table is
// walked. One bad entry must therefore not stop the others, and no check may depend on order.
TEST_F(PlayerStatsTest, BrokenBonusTablesGrantNothing)
{
    // The entries cover a condition without a return value, a missing condition, a numeric key
    // with a string value, a loop without end that the script side must break off, and a condition
    // that starts the bonus check again from inside itself.
    ASSERT_TRUE(RunScript(R"(
        PlayerStats.Bonuses = {
            silent = { Condition = function() end },
            noCondition = { Action = function() actions = actions + 1 end },
            [7] = 'not a table',
            endless = { Condition = function() while true do end end },
            selfish = { Condition = function() GetPlayer():UpdateBonuses() return true end },
        })"));
    LogCapture log;
    Stats().CheckBonuses();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "PlayerStats::CheckBonuses - function \"Condition\" from table "
                                        "\"PlayerStats.Bonuses.silent\" did not return value (bool suspected)"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "PlayerStats::CheckBonuses - function \"Condition\" is not specified in table "
                                        "\"PlayerStats.Bonuses.noCondition\""));
    EXPECT_TRUE(
        log.Contains(LOG_ERROR, "PlayerStats::CheckBonuses - invalid key or value type in table \"PlayerStats.Bonuses\""));
    EXPECT_FALSE(Stats().HasBonus("silent"));
    EXPECT_FALSE(Stats().HasBonus("noCondition"));
    EXPECT_FALSE(Stats().HasBonus("endless"));
    // Only "selfish" returns true, so more than one bonus would mean that the nested check and the
    // outer one both granted it.
    EXPECT_LE(Stats().GetNumBonuses(), 1) << "a condition that asks again is granted at most once";
    // The Action of "noCondition" is the only one here that counts, so 0 shows it was not run.
    EXPECT_EQ(Eval("actions"), "0");
}

TEST_F(PlayerStatsTest, BadLevelTablesAreLoggedAndMissingOnesLeaveNoLimits)
{
    // Good and bad entries are mixed on purpose: MAX_SPEED = 80 and "driving" are valid and must
    // survive their neighbours. An empty MaxVals, as in NORMAL, is reported as not found, just
    // like an absent table.
    ASSERT_TRUE(RunScript(R"(
        PlayerStats.PerLevelInfo.broken = {
            SIMPLE = { MaxVals = { PATH_LENGTH = 'far', NO_SUCH_STAT = 3, [1] = 2, MAX_SPEED = 80 } },
            NORMAL = { MaxVals = {} },
            pointTypes = { "driving", 42, {} },
        })"));
    // Opened before InitForLevel, which is when the table is read and the errors are logged.
    LogCapture log;
    PlayerStats& s = Stats();
    s.InitForLevel("broken");
    const char* lines[] = {
        "PlayerStats::InitForLevel - invalid key or value type in table \"PlayerStats.PerLevelInfo.broken.SIMPLE.MaxVals\"",
        "PlayerStats::InitForLevel - invalid stat identifier \"NO_SUCH_STAT\" in table "
        "\"PlayerStats.PerLevelInfo.broken.SIMPLE.MaxVals\"",
        "PlayerStats::InitForLevel - table \"PlayerStats.PerLevelInfo.broken.NORMAL.MaxVals\" is not found",
        "PlayerStats::InitForLevel - table \"PlayerStats.PerLevelInfo.broken.HARD\" is not found",
        "PlayerStats::InitForLevel - cannot get considerable point type value (level name: broken, point type idx: 1)",
        "PlayerStats::InitForLevel - cannot get considerable point type value (level name: broken, point type idx: 2)",
    };
    for (const char* line : lines)
        EXPECT_TRUE(log.Contains(LOG_ERROR, line)) << line;
    EXPECT_EQ(s.GetCurrent(PLAYER_STAT_MAX_SPEED).maximum, 80.0f);
    // Of the three entries only "driving" is a string; the number 42 is not converted to a name.
    EXPECT_EQ(s.GetNumPointTypesForLevel("broken"), 1);

    // A level the table does not know keeps the current statistics as they were.
    s.IncStat(PLAYER_STAT_MAX_SPEED, 4.0f);
    s.InitForLevel("unknown");
    EXPECT_EQ(s.GetCurrent(PLAYER_STAT_MAX_SPEED).maximum, 80.0f);
    EXPECT_EQ(s.GetStat(PLAYER_STAT_MAX_SPEED), 4.0f);
    // Unlike an unknown name, an empty one does drop the current limits, as the maximum of 0 below
    // shows.
    s.InitForLevel("");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "PlayerStats::InitForLevel - empty current level name"));
    EXPECT_EQ(s.GetCurrent(PLAYER_STAT_MAX_SPEED).maximum, 0.0f);

    ASSERT_TRUE(RunScript("PlayerStats.PerLevelInfo = nil"));
    // A name not used before is needed here, since a level with a record would not be looked up in
    // the table again.
    s.InitForLevel("fresh");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "PlayerStats::Init - table \"PlayerStats.PerLevelInfo\" is not found"));
    ASSERT_TRUE(RunScript("PlayerStats = nil"));
    s.InitForLevel("fresher");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "PlayerStats::Init - global table \"PlayerStats\" is not found"));
    // InitForLevel also refreshes the shared definitions, so the price of 100 read at the start is
    // gone with the table.
    EXPECT_EQ(s.GetBasePointPrice(), 0);
    EXPECT_EQ(s.CalcPoints("driving"), 0.0f) << "no point types without the table";
}

TEST_F(PlayerStatsTest, TheDataFileIsOptionalAndABrokenOneIsAnError)
{
    // The logic goes down first, then the file server, which comes back with a source list naming
    // the test's folder; only then can Init look for the file anew.
    logic->Shutdown();
    Remove("GameData/PlayerStats.lua");
    FileServer::Get()->Shutdown();
    const std::string list = LogicRoot() + "/sources_stats.txt";
    zel::test::WriteFile(list, m_folder + "\n");
    ASSERT_TRUE(FileServer::Get()->Initialize(list.c_str()));
    {
        // The mask leaves only problems, so a single line means the missing file gave one warning
        // and nothing else went wrong.
        LogCapture log(LOG_MASK_PROBLEMS);
        ASSERT_TRUE(logic->Init());
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].level, LOG_WARNING);
        EXPECT_EQ(log.Lines()[0].text, "GameLogic::Init: 'GameData/PlayerStats.lua' not found, players get no statistics limits");
    }
    logic->Shutdown();
    // The table is never closed, so the file exists but does not compile; this must end in a
    // logged failure, not in a failed Init.
    Write("GameData/PlayerStats.lua", "PlayerStats = {");
    LogCapture log(LOG_MASK_PROBLEMS);
    ASSERT_TRUE(logic->Init()) << "the game boots without its statistics";
    EXPECT_TRUE(log.ContainsAny("GameLogic::Init: failed to run 'GameData/PlayerStats.lua'"));
}

// Names come from scripts and could grow without end, so levels, bonuses and point types have
// fixed ceilings; past them new names are refused with the kept ones left intact.
TEST_F(PlayerStatsTest, WhatScriptsNameIsBounded)
{
    PlayerStats& s = Stats();
    // None of these names is in PerLevelInfo, yet each takes a record, which is why unknown names
    // count towards the limit.
    for (int i = 0; i < PLAYER_STATS_MAX_LEVELS; ++i)
        s.InitForLevel(("level" + std::to_string(i)).c_str());
    EXPECT_EQ(s.GetLevelCount(), PLAYER_STATS_MAX_LEVELS);
    LogCapture log;
    s.InitForLevel("one too many");
    EXPECT_EQ(s.GetLevelCount(), PLAYER_STATS_MAX_LEVELS);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "PlayerStats::InitForLevel - 1024 levels are kept already, level 'one too many' "
                                        "refused"));
    s.InitForLevel("level3");
    EXPECT_STREQ(s.GetCurrentLevelName(), "level3") << "known levels still work";
    // An overlong name adds no record either.
    s.InitForLevel(std::string(300, 'x').c_str());
    EXPECT_EQ(s.GetLevelCount(), PLAYER_STATS_MAX_LEVELS);

    // Tries 266 distinct names, b0 to b265. The first 256 fit, so b256 is the first one refused
    // and named in the log.
    for (int i = 0; i < PLAYER_STATS_MAX_BONUSES + 10; ++i)
        s.AddBonuse(("b" + std::to_string(i)).c_str());
    EXPECT_EQ(s.GetNumBonuses(), PLAYER_STATS_MAX_BONUSES);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "PlayerStats::CheckBonuses - the player has 256 bonuses already, bonus 'b256' "
                                        "refused"));

    ASSERT_TRUE(RunScript("PlayerStats.PointTypes = {} for i = 1, 100 do PlayerStats.PointTypes['t' .. i] = "
                          "{ 'PATH_LENGTH' } end"));
    // Reads the changed PointTypes directly, without entering a level.
    s.LoadDefinitions();
    int known = 0;
    for (int i = 1; i <= 100; ++i)
        known += s.GetNumSrcStatsForPoint(("t" + std::to_string(i)).c_str());
    EXPECT_EQ(known, PLAYER_STATS_MAX_POINT_TYPES);
}

} // namespace
} // namespace zel::ai::test
