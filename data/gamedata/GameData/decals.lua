-- Decal types: each names a rectangle (u0, v0)-(u1, v1) of a decal texture. Impact marks
-- and blood use the decal atlas "textures/decals/atlas" (the "Decals" and "DynDecals"
-- patterns' texture); skid marks use "textures/skidmarks", whose rectangles run along
-- the mark (v repeats with the distance driven). A name missing here maps the whole
-- texture. Names are compared case-sensitively and cut to 56 characters.
Decals = {
	-- add_decal's default: a round dark smudge.
	decal1 = { u0 = 0.0, v0 = 0.0, u1 = 0.5, v1 = 0.5 },
	scorch = { u0 = 0.5, v0 = 0.0, u1 = 1.0, v1 = 0.5 },
	bullet_hole = { u0 = 0.0, v0 = 0.5, u1 = 0.25, v1 = 0.75 },
	-- The blood splat entity's three looks.
	man_blood_01 = { u0 = 0.5, v0 = 0.5, u1 = 0.75, v1 = 0.75 },
	man_blood_02 = { u0 = 0.75, v0 = 0.5, u1 = 1.0, v1 = 0.75 },
	man_blood_03 = { u0 = 0.5, v0 = 0.75, u1 = 0.75, v1 = 1.0 },
	-- What a bouncing gib leaves.
	blood_splat = { u0 = 0.75, v0 = 0.75, u1 = 1.0, v1 = 1.0 },
	-- Tyre marks: dark rubber on hard ground, brown ruts on grass.
	skidMark1 = { u0 = 0.0, v0 = 0.0, u1 = 0.5, v1 = 1.0 },
	skidMarkGrass = { u0 = 0.5, v0 = 0.0, u1 = 1.0, v1 = 1.0 },
}
