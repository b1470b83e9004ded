// The script methods of Player. Each reads its arguments first (a wrong argument leaves the
// native at once), then calls the player or its statistics.
#include <cmath>

#include "game/logic/Player.h"
#include "game/vehicles/Vehicle.h"
#include "script/ScriptObject.h"

namespace zel::ai {

namespace {

// Argument 0 is the object the method was called on, so the script's own arguments start at index
// 1 in the natives below. The descriptor handed to GetObject must name the same class as the cast,
// since static_cast checks nothing itself. Callers test the result for null before they use it.
Player* PlayerSelf(IScriptCall& call)
{
    return static_cast<Player*>(call.GetObject(0, &Player::s_classDesc));
}

// The returned number is the count of results pushed: natives that push a value return 1, the
// others 0. Without a player a getter still pushes something, here a null object, so the count
// stays true.
int PlayerGetVehicle(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    call.PushObject(p ? p->GetVehicle() : nullptr);
    return 1;
}

int PlayerSetVehicle(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    auto* v = static_cast<Vehicle*>(call.GetObject(1, &Vehicle::s_classDesc));
    // v is handed on untested, so SetVehicle receives exactly what GetObject returned, null
    // included.
    if (p)
        p->SetVehicle(v);
    return 0;
}

int PlayerGetTurret(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    call.PushObject(p ? p->GetTurret() : nullptr);
    return 1;
}

// GetObject is asked for a BaseEntity, a wider class than the turret itself. The cast must stay in
// step with that descriptor if either is changed.
int PlayerSetTurret(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    // Turrets are entities; the player keeps only one that is a turret.
    auto* t = static_cast<BaseEntity*>(call.GetObject(1, &BaseEntity::s_classDesc));
    if (p)
        p->SetTurret(t);
    return 0;
}

// The two deltas go on as they come, with no scaling or limit here; a range would have to be
// enforced in Player::TurretMoveForce.
int PlayerTurretMoveForce(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const float dx = call.GetFloat(1);
    const float dy = call.GetFloat(2);
    if (p)
        p->TurretMoveForce(dx, dy);
    return 0;
}

int PlayerGetHudPortrait(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    call.PushObject(p ? p->GetHudPortrait() : nullptr);
    return 1;
}

int PlayerGetMoney(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    // Without a player the result is 0, which a script cannot tell from a player who has no money.
    call.PushInt(p ? p->GetMoney() : 0);
    return 1;
}

int PlayerAddMoney(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    // The amount is forwarded with its sign and without a range check, so a floor for the balance
    // can only come from Player::AddMoney.
    const int amount = call.GetInt(1);
    if (p)
        p->AddMoney(amount);
    return 0;
}

// Ids are positions in PLAYER_STAT_NAME_TABLE, so 1 reads SECRETS_FOUND. The range check is in
// PlayerStats::GetStat, which logs a bad id and gives 0.
int PlayerGetStat(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const int id = call.GetInt(1);
    call.PushFloat(p ? p->GetStats().GetStat(id) : 0.0f);
    return 1;
}

// Changes the running value only; the stored bests follow later, in UpdateBestStats.
int PlayerIncStat(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const int id = call.GetInt(1);
    const float delta = call.GetFloat(2);
    if (p)
        p->GetStats().IncStat(id, delta);
    return 0;
}

// Suited to peaks such as MAX_SPEED: reporting 80, 120 and 95 in turn leaves 120. Repeating a
// report changes nothing, unlike IncStat.
int PlayerSetStatIfMax(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const int id = call.GetInt(1);
    const float value = call.GetFloat(2);
    if (p)
        p->GetStats().SetStatIfMax(id, value);
    return 0;
}

// Looks in the stored record of the named level, not in the running values. An unknown level gives
// 0; a difficulty or id out of range gives 0 and a log entry.
int PlayerGetBestStat(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const int id = call.GetInt(1);
    const char* level = call.GetString(2);
    const int difficulty = call.GetInt(3);
    call.PushFloat(p ? p->GetStats().GetBestStat(id, level, difficulty) : 0.0f);
    return 1;
}

// Adds up stored bests, so what was gained in the running level counts only after UpdateBestStats.
int PlayerGetSummaryBestStat(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const int id = call.GetInt(1);
    call.PushFloat(p ? p->GetStats().GetSummaryBestStat(id) : 0.0f);
    return 1;
}

// The type is matched by name against the definitions loaded by InitForLevel. The points are
// worked out afresh from the running statistics at each call, so they can fall again when a
// statistic is decremented.
int PlayerGetPoints(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const char* type = call.GetString(1);
    call.PushFloat(p ? p->GetStats().CalcPoints(type) : 0.0f);
    return 1;
}

int PlayerGetBestPoints(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const char* type = call.GetString(1);
    const char* level = call.GetString(2);
    const int difficulty = call.GetInt(3);
    // In spite of its name, CalcPointsInternal calculates nothing: it returns the best that
    // UpdateBestPoints stored for this type, or 0 if the level or the type is not found.
    call.PushFloat(p ? p->GetStats().CalcPointsInternal(type, level, difficulty) : 0.0f);
    return 1;
}

// Only levels with a record take part, and InitForLevel makes the records. A level that is in the
// script table but was not initialised adds nothing.
int PlayerGetSummaryBestPoints(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const char* type = call.GetString(1);
    call.PushFloat(p ? p->GetStats().GetSummaryBestPoints(type) : 0.0f);
    return 1;
}

// A loop over the sources runs from 0 to this count minus 1 and hands each index to
// GetSrcStatIdForPoint. An unknown type gives 0, so such a loop does not run at all.
int PlayerGetNumSrcStatsForPoint(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const char* type = call.GetString(1);
    call.PushInt(p ? p->GetStats().GetNumSrcStatsForPoint(type) : 0);
    return 1;
}

int PlayerGetSrcStatIdForPoint(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const char* type = call.GetString(1);
    const int index = call.GetInt(2);
    // -1 marks failure because 0 is a real id, that of OPTIONAL_QUESTS_COMPLETED. PlayerStats
    // gives the same -1 for an unknown type or an index out of range.
    call.PushInt(p ? p->GetStats().GetSrcStatIdForPoint(type, index) : -1);
    return 1;
}

// Shares its lookup with GetBestStat but takes the maximum of the pair instead of the value.
int PlayerGetSrcStatMaxVal(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const int id = call.GetInt(1);
    const char* level = call.GetString(2);
    const int difficulty = call.GetInt(3);
    call.PushFloat(p ? p->GetStats().GetSrcStatMaxVal(id, level, difficulty) : 0.0f);
    return 1;
}

// The count can grow while a script loops over it. A new bonus is appended at the end, so indexes
// already visited keep their names.
int PlayerGetNumBonuses(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    call.PushInt(p ? p->GetStats().GetNumBonuses() : 0);
    return 1;
}

int PlayerGetBonusName(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const int index = call.GetInt(1);
    // An index out of range gives the same empty string as a missing player, plus a log entry from
    // GetBonusName.
    call.PushString(p ? p->GetStats().GetBonusName(index) : "");
    return 1;
}

// Skips the bonus's Condition but still runs its Action. A name the player already holds is
// ignored, so a second call does not run the Action again.
int PlayerAddBonus(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const char* name = call.GetString(1);
    if (p)
        p->GetStats().AddBonuse(name);
    return 0;
}

int PlayerHasBonus(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const char* name = call.GetString(1);
    // p is tested first in the &&, so the statistics are not touched without a player and the
    // result is false.
    call.PushBool(p && p->GetStats().HasBonus(name));
    return 1;
}

int PlayerGetBasePointPrice(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    // 0 also comes back when the script table has no BasePointPrice, since LoadDefinitions resets
    // the price before reading it.
    call.PushInt(p ? p->GetStats().GetBasePointPrice() : 0);
    return 1;
}

int PlayerGetPointPriceCoeff(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const char* level = call.GetString(1);
    const int difficulty = call.GetInt(2);
    const int index = call.GetInt(3);
    // The fallback is 1, not 0: the coefficient is a factor on the base price, so 1 leaves that
    // price as it is. PlayerStats uses the same fallback for an unknown level or an index out of
    // range.
    call.PushFloat(p ? p->GetStats().GetPointPriceCoeff(level, difficulty, index) : 1.0f);
    return 1;
}

// Does nothing unless the current level has a record. Points are worked out from the running
// values, so it does not matter whether this runs before or after PayForPoints and
// UpdateBestPoints.
int PlayerUpdateBestStats(IScriptCall& call)
{
    if (Player* p = PlayerSelf(call))
        p->GetStats().UpdateBestStats();
    return 0;
}

// Call it after PayForPoints. It raises the stored bests to the running points, and PayForPoints
// pays for the gap between the two, which is gone once this has run.
int PlayerUpdateBestPoints(IScriptCall& call)
{
    if (Player* p = PlayerSelf(call))
        p->GetStats().UpdateBestPoints();
    return 0;
}

// Runs the Condition and Action functions of the bonuses, and these may call natives of this table
// while this one is still on the stack.
int PlayerUpdateBonuses(IScriptCall& call)
{
    if (Player* p = PlayerSelf(call))
        p->GetStats().CheckBonuses();
    return 0;
}

// Call it once per result. It stores nothing about what was paid, so two calls with no
// UpdateBestPoints between them pay for the same points twice.
int PlayerPayForPoints(IScriptCall& call)
{
    if (Player* p = PlayerSelf(call))
        p->GetStats().PayForPoints();
    return 0;
}

// Has to come before the other statistics calls of a level: it sets the level whose record the
// updates write to and the maxima that points are measured against.
int PlayerInitStatsForLevel(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const char* level = call.GetString(1);
    if (p)
        p->GetStats().InitForLevel(level);
    return 0;
}

// The name is also empty after InitStatsForLevel refused a level, so a script can check here
// whether its level was taken.
int PlayerGetStatsLevelName(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    call.PushString(p ? p->GetStats().GetCurrentLevelName() : "");
    return 1;
}

// There is no difficulty argument because every difficulty of a level is given the same list of
// types when the level is read.
int PlayerGetNumPointTypesForLevel(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const char* level = call.GetString(1);
    call.PushInt(p ? p->GetStats().GetNumPointTypesForLevel(level) : 0);
    return 1;
}

int PlayerGetPointTypeForLevelByIdx(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const char* level = call.GetString(1);
    const int index = call.GetInt(2);
    // The result is the type's name, ready to be passed to GetPoints or GetBestPoints. An unknown
    // level or a bad index gives an empty string.
    call.PushString(p ? p->GetStats().GetPointTypeForLevelByIdx(level, index) : "");
    return 1;
}

// Free points grow in UpdateBestPoints by the improvement over the old best and shrink in
// TakeFreePoints.
int PlayerGetFreePoints(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    call.PushFloat(p ? p->GetStats().GetFreePoints() : 0.0f);
    return 1;
}

// Taking more than there is leaves 0: with 10 free points, a value of 25 gives 0, not -15. The
// script is not told of the shortfall, so it has to compare with GetFreePoints first if that
// matters.
int PlayerTakeFreePoints(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const float value = call.GetFloat(1);
    if (p)
        p->GetStats().TakeFreePoints(value);
    return 0;
}

// param is not range-checked here, and value is passed on even when set is false;
// Player::SetControlParam decides what the three mean together.
int PlayerSetControlParam(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const int param = call.GetInt(1);
    const bool set = call.GetBool(2);
    const float value = call.GetFloat(3);
    if (p)
        p->SetControlParam(param, set, value);
    return 0;
}

int PlayerLaunchGuidedMissile(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const char* def = call.GetString(1);
    // False covers both a missing player and a launch for which the player returned false.
    call.PushBool(p && p->LaunchGuidedMissile(def));
    return 1;
}

int PlayerEnablePortraitAnim(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    const bool enable = call.GetBool(1);
    if (p)
        p->EnablePortraitAnim(enable);
    return 0;
}

int PlayerGetNickname(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    call.PushString(p ? p->GetNickname() : "");
    return 1;
}

int PlayerIsBot(IScriptCall& call)
{
    Player* p = PlayerSelf(call);
    call.PushBool(p && p->IsBot());
    return 1;
}

int PlayerAttachBossPanel(IScriptCall& call)
{
    if (Player* p = PlayerSelf(call))
        p->AttachBossPanel();
    return 0;
}

} // namespace

// Binds each script name to its native, with texts for the result type, the arguments and the
// help. A native does not go by these texts: its own Get calls fix the argument types and
// positions, so a changed native needs its row changed by hand. New rows go above the row of null
// pointers, which marks the end of the array.
const ScriptMethodRecord PLAYER_SCRIPT_METHODS[] = {
    {"GetVehicle", &PlayerGetVehicle, "Vehicle*", "void", "Returns the vehicle"},
    {"SetVehicle", &PlayerSetVehicle, "void", "Vehicle* vehicle", "Sets a new vehicle"},
    {"GetTurret", &PlayerGetTurret, "Turret*", "void", "Returns the turret"},
    {"SetTurret", &PlayerSetTurret, "void", "Turret* turret", "Sets a new turret"},
    {"TurretMoveForce", &PlayerTurretMoveForce, "void", "float deltaX, float deltaY",
     "Turret control (for gamepad support)"},
    {"GetHudPortrait", &PlayerGetHudPortrait, "AnimEntity*", "void", "Returns the hud portrait object"},
    {"GetMoney", &PlayerGetMoney, "int", "void", "Returns player money"},
    {"AddMoney", &PlayerAddMoney, "int", "zelInt32 money",
     "Adds some amount of money; negative values means subtracting"},
    {"GetStat", &PlayerGetStat, "float", "zelInt32 statId", "Returns a statistic value for currently playing level"},
    {"IncStat", &PlayerIncStat, "void", "zelInt32 statId, zelFloat32 deltaVal",
     "Increments a statistic value for currently playing level (a negative value means actually decrementing)"},
    {"SetStatIfMax", &PlayerSetStatIfMax, "void", "zelInt32 statId, zelFloat32 newVal",
     "Sets a new value for a statistic if it is greater than previous one for currently playing level"},
    {"GetBestStat", &PlayerGetBestStat, "float", "zelInt32 statId, const char* levelName, zelInt32 difficulty",
     "Returns the best previous statistic value for specified level and game difficulty"},
    {"GetSummaryBestStat", &PlayerGetSummaryBestStat, "float", "zelInt32 statId",
     "Returns the sum of best previous statistic values for all levels and game difficulties"},
    {"GetPoints", &PlayerGetPoints, "float", "zelInt32 pointType", "Returns points value for currently playing level"},
    {"GetBestPoints", &PlayerGetBestPoints, "float", "zelInt32 pointType, const char* levelName, zelInt32 difficulty",
     "Returns the best previous points value for specified level and game difficulty"},
    {"GetSummaryBestPoints", &PlayerGetSummaryBestPoints, "float", "zelInt32 pointType",
     "Returns the sum of best previous points values for all levels and game difficulties"},
    {"GetNumSrcStatsForPoint", &PlayerGetNumSrcStatsForPoint, "int", "zelInt32 pointType",
     "Returns number of statistics from which the points are derived (to be used in iteration through source "
     "statistics; see also GetSrcStatIdForPoint())"},
    {"GetSrcStatIdForPoint", &PlayerGetSrcStatIdForPoint, "int", "zelInt32 pointType, zelInt32 statIdx",
     "Returns a statistic identifier by position in the list (to be used in iteration through source statistics; see "
     "also GetNumSrcStatsForPoint())"},
    {"GetSrcStatMaxVal", &PlayerGetSrcStatMaxVal, "float", "zelInt32 statId, const char* levelName, zelInt32 difficulty",
     "Returns maximal statistic value that is considered during points calculating for specified level and game "
     "difficulty (0 if not exits)"},
    {"GetNumBonuses", &PlayerGetNumBonuses, "int", "void",
     "Returns number of bonuses (to be used in iteration through bonuses; see also GetBonusName())"},
    {"GetBonusName", &PlayerGetBonusName, "const char*", "zelInt32 bonusIdx",
     "Returns a bonuse name by position in the list (to be used in iteration through bonuses; see also "
     "GetNumBonuses())"},
    {"AddBonus", &PlayerAddBonus, "void", "const char* bonusName", "Adds a bonus without checking any condition"},
    {"HasBonus", &PlayerHasBonus, "bool", "const char* bonusName", "Determines if the player has the bonus"},
    {"GetBasePointPrice", &PlayerGetBasePointPrice, "int", "void", "Returns base price fore one point"},
    {"GetPointPriceCoeff", &PlayerGetPointPriceCoeff, "float", "const char* levelName, zelInt32 difficulty, int idx",
     "Returns point price coefficient for specified level and difficulty"},
    {"UpdateBestStats", &PlayerUpdateBestStats, "void", "void",
     "Recalculates best statistic values considering just played level"},
    {"UpdateBestPoints", &PlayerUpdateBestPoints, "void", "void",
     "Recalculates best points values considering just played level"},
    {"UpdateBonuses", &PlayerUpdateBonuses, "void", "void",
     "Recalculates bonuses: checks conditions for the bonuses that the player does not yet have and adds those which "
     "conditions satisfy"},
    {"PayForPoints", &PlayerPayForPoints, "void", "void",
     "Adds money to player for earned points (NOTE: only for considerable points for this level)"},
    {"InitStatsForLevel", &PlayerInitStatsForLevel, "void", "const char*",
     "Initialize satistics with specified level name (not necessary real separated level, just name for a script "
     "table)"},
    {"GetStatsLevelName", &PlayerGetStatsLevelName, "const char*", "const char*",
     "Returns level name that PlayerStats uses now as current"},
    {"GetNumPointTypesForLevel", &PlayerGetNumPointTypesForLevel, "int", "const char* levelName",
     "Returns number of considerable point types for the specified level (to use by iterating along with "
     "GetPointTypeForLevelByIdx())"},
    {"GetPointTypeForLevelByIdx", &PlayerGetPointTypeForLevelByIdx, "int", "const char* levelName, zelInt32 idx",
     "Returns a considerable point type for the specified level by the index (to use by iterating along with "
     "GetNumPointTypesForLevel())"},
    {"GetFreePoints", &PlayerGetFreePoints, "float", "void", "Returns total number of free points that are not yet spended"},
    {"TakeFreePoints", &PlayerTakeFreePoints, "void", "float value", "Takes away some value of free points"},
    {"SetControlParam", &PlayerSetControlParam, "void", "int param, bool set, float value",
     "control param to the given value"},
    {"LaunchGuidedMissile", &PlayerLaunchGuidedMissile, "bool", "const char*", "Launch Guided Missile of specified def"},
    {"EnablePortraitAnim", &PlayerEnablePortraitAnim, "void", "bool", "Enable/Disable hud portrait animation"},
    {"GetNickname", &PlayerGetNickname, "const char*", "void", "Return player nickname"},
    {"IsBot", &PlayerIsBot, "bool", "void", "Return whether player is bot"},
    {"AttachBossPanel", &PlayerAttachBossPanel, "void", "void",
     "Attach to player vehicle cabin addition panel with boss health"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace zel::ai
