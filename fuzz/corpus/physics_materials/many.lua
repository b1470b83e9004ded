Physics = { Materials = {} }
for i = 1, 5000 do Physics.Materials["m" .. i] = { dynamic = i / 5000 } end
