for i = 1, 600 do _G["T" .. i] = { fn = function() end } end
