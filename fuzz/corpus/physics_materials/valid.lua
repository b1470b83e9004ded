Physics = { Materials = {
    default = { dynamic = 0.5, static = 0.6, restitution = 0.1 },
    Default = { dynamic = 0.7, static = 0.8 },
    ice = { dynamic = 0.05, static = 0.1, friction_combine_mode = 1 },
    rubber = { dynamic = 1.2, static = 1.4, restitution = 0.8, restitution_combine_mode = 3 },
    grooved = { dynamic = 0.4, static = 0.5, anisotropic = true, dynamicV = 0.9, staticV = 1.0, anisotropy_dir = "1 0 0" },
} }
