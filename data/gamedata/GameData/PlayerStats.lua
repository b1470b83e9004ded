-- The players' statistics: the limits and money coefficients of each level (by the name
-- the mission gives to InitStatsForLevel), how points are made from statistics, the
-- money paid per point and the bonuses. Run once when the game boots.
--
-- Statistics: OPTIONAL_QUESTS_COMPLETED, SECRETS_FOUND, PATH_LENGTH (km), MAX_SPEED (km/h),
-- MAX_BONUS, ENEMIES_KILLED, PEOPLE_KILLED, PEACE_TRAFFIC_KILLED, BUILDINGS_DESTROYED,
-- CUSTOM_1, CUSTOM_2, POLICE_KILLED, LARGE_VEHICLES_KILLED, MEDIUM_VEHICLES_KILLED,
-- TOTAL_GAME_TIME (s). A point type gives 0 to 5 points: 5 x the sum of its statistics'
-- values / the sum of their maxima on the level.

local function TestTrackDifficulty()
	return {
		MaxVals = { PATH_LENGTH = 5, MAX_SPEED = 120 },
		priceCoeffs = { 1, 1.1, 1.2, 1.3, 1.4 },
	}
end

PlayerStats = {
	-- Money for one point, before the level's coefficient of that point.
	BasePointPrice = 100,

	-- Point type name -> the statistics it is made of.
	PointTypes = {
		driving = { "PATH_LENGTH", "MAX_SPEED" },
	},

	PerLevelInfo = {
		testtrack = {
			SIMPLE = TestTrackDifficulty(),
			NORMAL = TestTrackDifficulty(),
			HARD = TestTrackDifficulty(),
			pointTypes = { "driving" },
		},
	},

	-- Bonus name -> Condition (true grants it) and an optional Action run once when granted.
	Bonuses = {
		speedster = {
			Condition = function()
				local player = GetPlayer()
				return player ~= nil and player:GetStat(3) >= 100
			end,
			Action = function()
				ScriptPrint("Bonus: speedster")
			end,
		},
	},
}
