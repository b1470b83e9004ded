function fails()
  local v = 1
  error("boom")
end
