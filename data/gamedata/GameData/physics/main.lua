-- Physics materials of the game: the game materials name one of these tables in their
-- field "phys". Frictions are coefficients, restitution runs from 0 to 1; the combine
-- modes are 0 average, 1 minimum, 2 multiply, 3 maximum.
Physics = {
	Materials = {
		default = { dynamic = 0.5, static = 0.5, restitution = 0.1 },
		asphalt = { dynamic = 0.8, static = 0.9, restitution = 0.05 },
		dirt = { dynamic = 0.6, static = 0.7, restitution = 0.05 },
		metal = { dynamic = 0.35, static = 0.45, restitution = 0.2 },
		wood = { dynamic = 0.45, static = 0.55, restitution = 0.15 },
		rubber = { dynamic = 1.0, static = 1.1, restitution = 0.4, friction_combine_mode = 3 },
		ice = { dynamic = 0.05, static = 0.08, restitution = 0.05, friction_combine_mode = 1 },
		flesh = { dynamic = 0.7, static = 0.8, restitution = 0.05 },
	},
}
