local t = _G for i = 1, 60 do t.n = { fn = function() end } t = t.n end
