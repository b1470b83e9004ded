function inner(x)
  local y = x * 2
  return y
end
function outer()
  inner(1)
  inner(2)
  return 0
end
