for i = 1, 3000 do _G["f" .. i] = function() end end
