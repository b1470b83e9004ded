function f() end
AI = { Think = function() end }
t = { [1] = function() end, [2] = { g = function() end } }
t.self = t
