Def = { material = "nothing", mass = -5, damping = 0/0, rot_damping = 1/0, rot_drag = -1/0,
        mass_center = "nan 0 0", mass_orient = "1e38 1e38 1e38", mass_inertia = "-1 -1 -1",
        joint0 = { break_force = 0/0, break_torque = -10 }, joint1 = { break_force = -1/0 },
        bone0 = { mass = 0 }, bone1 = "text", bone2 = { mass = 1e38, damping = -3 } }
