Def = { mass = 0, joint0 = { break_force = 0, break_torque = 0 }, joint1 = 5 }
