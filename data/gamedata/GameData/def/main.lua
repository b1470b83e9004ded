-- Entity definitions of the game: one table per definition, keyed by its name (at most
-- 50 characters). "class" names the entity class that is created; the other fields are
-- read by that class when the entity spawns.
Def = {
	-- The static collision of a level's scene; the level load spawns it.
	ScenePhysicsEntity = {
		class = "ScenePhysicsEntity",
	},
	-- The entity that shows one particle effect. Game code spawns it by this name and
	-- binds the effect it wants; level designers give theirs an "Effect" attribute.
	EffectEntity = {
		class = "EffectEntity",
	},
	-- The player's truck. The model's one body ("body") carries a chassis box and four
	-- wheel shapes named after the bones they turn.
	Truck = {
		class = "Vehicle",
		model = "models/vehicles/truck",
		mass = 1500,
		-- Splinters and dust when it is crushed; dust behind each wheel.
		crush_effect = "particles/fx/crush.fx",
		wheels_smoke = { effect = "particles/fx/wheel_dust.fx" },
		wheels = {
			wheel_fl = { joint_name = "wheel_fl" },
			wheel_fr = { joint_name = "wheel_fr" },
			wheel_rl = { joint_name = "wheel_rl" },
			wheel_rr = { joint_name = "wheel_rr" },
		},
	},
}
