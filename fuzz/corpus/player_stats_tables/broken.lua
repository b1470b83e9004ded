PlayerStats = {
	BasePointPrice = 'lots',
	PointTypes = { a = { 'PATH_LENGTH', 'NOPE', 7, {} }, [3] = { 'MAX_SPEED' }, b = 'x', speed = {} },
	PerLevelInfo = {
		a = { SIMPLE = { MaxVals = { PATH_LENGTH = 0, MAX_SPEED = -5, [1] = 2, BAD = 3 }, priceCoeffs = { 0/0, 1e30, -2, 'x' } },
		      NORMAL = 5, HARD = { MaxVals = {} }, pointTypes = { 'a', 'speed', 12, 'a' } },
		track = { SIMPLE = { MaxVals = { PATH_LENGTH = 1e-30, MAX_SPEED = 1e38 } }, pointTypes = 'driving' },
		[""] = { SIMPLE = { MaxVals = { PATH_LENGTH = 1 } } },
	},
	Bonuses = {
		nilcond = { Condition = function() end },
		err = { Condition = function() error('boom') end, Action = function() error('bang') end },
		yes = { Condition = function() return true end, Action = function() GetPlayer():AddMoney(-1000000) end },
		[5] = { Condition = function() return true end },
		[true] = {},
		notatable = 7,
	},
}
