print(pcall(string.find, string.rep('a', 2e5), string.rep('a?', 2e5)))
print(pcall(unpack, {}, 0, 2^31 - 1))
print(debug.getinfo, debug.setlocal)
print(getmetatable(Vec3(1, 2, 3)))
local p = newproxy(true) getmetatable(p).__gc = function() error('gc') end p = nil
collectgarbage('stop') local t = {} pcall(function() while true do t = { t } end end)
