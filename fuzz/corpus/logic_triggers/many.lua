ai.Triggers = {}
for i = 1, 20000 do ai.Triggers["t" .. i] = {} end
