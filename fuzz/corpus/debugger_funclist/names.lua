debug.x = function() end
debug.watches = { w = function() end }
_G[string.rep("k", 300)] = { [string.rep("n", 300)] = function() end }
