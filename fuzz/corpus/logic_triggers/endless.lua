ai.Triggers = setmetatable({}, { __index = function() while true do end end })
while true do end
