-- The debugger window's tests stop here.
function WindowProbe(n)
  local count = n + 1
  local label = "probe"
  count = count * 2
  return count
end
