-- Entity definitions of the game: one table per definition, keyed by its name (at most
-- 50 characters). "class" names the entity class that is created; the other fields are
-- read by that class when the entity spawns.
Def = {
	-- The static collision of a level's scene; the level load spawns it.
	ScenePhysicsEntity = {
		class = "ScenePhysicsEntity",
	},
	-- A participant of the game: holds the controls and hands them to its vehicle. No
	-- "hudPortrait" yet: binding a vehicle logs that the portrait cannot be made.
	Player = {
		class = "Player",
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
		-- The truck throws the sun's shadow.
		shadowCaster = true,
		mass = 1500,
		-- Splinters and dust when it is crushed; dust behind each wheel.
		crush_effect = "particles/fx/crush.fx",
		wheels_smoke = { effect = "particles/fx/wheel_dust.fx" },
		-- Four-wheel drive, the front pair steers. Each wheel carries about 375 kg: the
		-- spring settles it about 0.1 m into its 0.3 m travel, damped a little below
		-- critical.
		wheels = {
			wheel_fl = { joint_name = "wheel_fl", steerable = true, driving = true,
				physics = { mass = 25, susp_travel = 0.3, susp_spring = 35000, susp_damper = 4000, susp_target_value = 0 } },
			wheel_fr = { joint_name = "wheel_fr", steerable = true, driving = true,
				physics = { mass = 25, susp_travel = 0.3, susp_spring = 35000, susp_damper = 4000, susp_target_value = 0 } },
			wheel_rl = { joint_name = "wheel_rl", driving = true,
				physics = { mass = 25, susp_travel = 0.3, susp_spring = 35000, susp_damper = 4000, susp_target_value = 0 } },
			wheel_rr = { joint_name = "wheel_rr", driving = true,
				physics = { mass = 25, susp_travel = 0.3, susp_spring = 35000, susp_damper = 4000, susp_target_value = 0 } },
		},
		-- About a fifth of the weight pressed down at 100 km/h and above, below the
		-- centre of mass.
		down_force = 3000,
		down_force_velocity = 100,
		down_force_offset = 0.3,
		motor = {
			forward_ratios = { 20, 15, 12, 10, 8 },
			reverse_ratios = { 15.6 },
			-- A heavy truck shifts early: about 36 km/h in first gear.
			gear_up = 4500,
			gear_down = 2000,
			sounds = "EngineTruck",
		},
		-- Side grip of about 0.9 g: the truck slides before it can roll in a full-lock
		-- turn.
		tire_friction = {
			lateral_extremum_slip = 0.3, lateral_extremum_value = 0.9,
			lateral_asymptote_slip = 1.0, lateral_asymptote_value = 0.7,
		},
		health = 1000,
		-- A hit whose impulse passes 7500 N*s crushes: for the 1500 kg truck a stop from
		-- about 18 km/h. A 30 km/h wall hit crushes, a 10 km/h bump does not.
		warp_inpulse_threshold = 7.5,
		-- Driving sets; "Race" is loaded when the body is made. Speeds in km/h, angles
		-- in degrees: the wheels turn fast while slow (max_velocity up to max_linear) and
		-- slowly at speed (min_velocity from min_linear).
		VehicleParams = {
			Race = {
				steering = { max_angle = 30, min_velocity = 40, max_velocity = 120, min_linear = 100, max_linear = 20 },
				brake_coeff = 4000,
				motor_power = 30000,
				max_velocity = 110,
			},
		},
	},
}

-- The vehicle a bare "veh_drop" drops: a copy of the truck, which its own name lets a
-- modder tune apart.
local function CopyTable(t)
	local copy = {}
	for k, v in pairs(t) do
		copy[k] = type(v) == "table" and CopyTable(v) or v
	end
	return copy
end
Def.Vehicle_New = CopyTable(Def.Truck)

-- Engine samples of the truck: sound rpm over the motor's 0..10000, crossfaded where the
-- ranges overlap and pitched by rpm / natural.
EngineTruck = {
	min_rpm = 800,
	max_rpm = 6000,
	{ on_load = "engine_idle", start = 800, length = 2600, natural = 1200 },
	{ on_load = "engine_high", start = 2800, length = 3200, natural = 4000 },
}

-- The level logic: volumes, filters, event triggers, logic entities and points. Each is
-- made by its class alone; a level's element sets the rest. The game logic makes one
-- "Trigger" for every entry of a level's "triggers.lua".
for _, class in ipairs({
	"Touchable", "TriggerBase", "Location", "TriggerHurt",
	"BaseFilter", "FilterClass", "FilterName", "FilterPlayerVehicle", "FilterPlayer",
	"Trigger",
	"LogicBase", "LogicCounter", "LogicTimer", "LogicMapLoad", "LogicRelay", "LogicBranch",
	"LogicHudMessage", "LogicConsoleCommand", "LogicEvalScript", "LogicScriptRun",
	"LogicChangeRelationship", "LogicPlayAnimations",
	"TagPoint", "PointTeleport", "SpawnSpot",
}) do
	Def[class] = Def[class] or { class = class }
end
