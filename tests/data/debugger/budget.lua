function spin(n)
  local s = 0
  for i = 1, n do s = s + i end
  return s
end
