local levels, types, bonuses = {}, {}, {}
for i = 1, 3000 do
	levels['l' .. i] = { SIMPLE = { MaxVals = { PATH_LENGTH = i } }, pointTypes = { 'driving', 't' .. i } }
end
for i = 1, 500 do types['t' .. i] = { 'PATH_LENGTH', 'MAX_SPEED', 'TOTAL_GAME_TIME' } end
for i = 1, 400 do bonuses['b' .. i] = { Condition = function() return true end } end
bonuses.loop = { Condition = function() while true do end end }
bonuses.again = { Condition = function() GetPlayer():UpdateBonuses() return true end }
levels.testtrack = { SIMPLE = { MaxVals = { PATH_LENGTH = 5 }, priceCoeffs = { 1, 2, 3, 4, 5, 6, 7 } },
	pointTypes = (function() local t = {} for i = 1, 200 do t[i] = 'driving' end return t end)() }
PlayerStats = { BasePointPrice = 2147483647, PointTypes = types, PerLevelInfo = levels, Bonuses = bonuses }
PlayerStats.PointTypes.driving = { 'PATH_LENGTH' }
