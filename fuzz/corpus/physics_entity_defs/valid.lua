Def = { material = "metal", mass = 20, damping = 0.2, rot_damping = 0.3, rot_drag = 5,
        mass_center = "0 0.1 0", mass_orient = "0 90 0", mass_inertia = "1 2 1",
        break_force = 100, break_torque = 50,
        bone0 = { mass = 5 }, shape1 = { mass = 3, material = "Default" },
        joint0 = { break_force = 50, break_torque = 20 }, joint1 = { break_force = 1e9 } }
