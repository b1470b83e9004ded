Def = { mass = 1e30, bone0 = { mass = 1e37 }, bone1 = { mass = 1e-30 }, shape1 = { mass = 0, density = 1e30 } }
