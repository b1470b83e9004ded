local counter = 5
function values(pos)
  local t = { a = 1, b = "two" }
  local f = function() return counter end
  local n = counter + 1
  return n + pos.y
end
