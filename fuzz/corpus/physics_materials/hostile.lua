Physics = { Materials = {
    default = { dynamic = 0/0, static = -1, restitution = 1e30 },
    nan = { dynamic = 0/0, static = 0/0 },
    inf = { dynamic = 1/0, static = 1/0, restitution = 0.5 },
    bounce = { restitution = 7 },
    dir = { anisotropic = true, dynamicV = 0.5, staticV = 0.5, anisotropy_dir = "nan nan nan" },
    modes = { friction_combine_mode = 99, restitution_combine_mode = -5 },
    [5] = { dynamic = 1 }, str = "not a table",
} }
