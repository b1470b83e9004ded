function f() end
AI = {}
function AI.Think() end
t = { [1] = function() end, [2] = { g = function() end } }
loop = { h = function() end }
loop.self = loop
local function aouter()
  local function zinner() end
  return zinner
end
O = { aouter = aouter, zinner = aouter() }
debug.watches = { w = function() end }
debug.helper = function() end
