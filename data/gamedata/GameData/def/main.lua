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
		-- Equipment on the model's slot bones: the machine gun on the roof, cannons on
		-- both sides, a shotgun looking back and the jet booster under the tail.
		guns = {
			roof = { def_name = "MachineGun_Roof", joint_name = "slot_roof" },
			left = { def_name = "Cannon_Side", joint_name = "slot_left" },
			right = { def_name = "Cannon_Side", joint_name = "slot_right" },
			back = { def_name = "ShotGun_Side", joint_name = "slot_back" },
			booster = { def_name = "JetBooster_Truck", joint_name = "slot_booster" },
		},
		-- mouse1 fires the primary group, mouse2 the secondary, the back gun fires in
		-- either mode.
		weapon_groups = {
			primary = { "roof" },
			secondary = { "left", "right" },
			back = { "back" },
		},
		fight_mode_sound = "cannon_shot",
		fight_mode_sound_stereo = "cannon_shot_stereo",
		peace_mode_sound = "mg_end",
		peace_mode_sound_stereo = "mg_end_stereo",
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

-- Vehicle equipment and what it fires. Speeds in km/h, angles in degrees, firing rates
-- in shots per minute.
-- A bullet's streak, pooled and reused by every hitscan gun.
Def.Tracer = { class = "Tracer", model = "models/weapons/tracer" }
-- A cannon shell's burst where it lands.
Def.BlastWave_Shell = {
	class = "BlastWave", damaging = true,
	intensity = 1500, damage_intensity = 40, blast_minDistance = 0.5, blast_radius = 6,
	impact_type = "explosion",
	apply_shake = true, shake = { amplitude = 2, duration = 0.5 },
}
-- A big blast: the cannons' special fire and a physics_blast.
Def.BlastWave_Big = {
	class = "BlastWave", damaging = true,
	intensity = 6000, damage_intensity = 150, blast_minDistance = 1, blast_radius = 15,
	impact_type = "explosion",
	apply_shake = true,
}
-- The shotgun's special: a front that rolls 20 m ahead in half a second.
Def.DirectedBlastWave_Shot = {
	class = "DirectedBlastWave", damaging = true,
	intensity = 30000, damage_intensity = 60, dispertion = 15, distance = 20, velocity = 40,
	effect = "particles/fx/explosion.fx", sound = "explosion",
	apply_shake = true, shake = { amplitude = 3, duration = 0.5 },
}
-- The roof machine gun: 10 shots a second from two barrels, 60 in a belt that takes 3 s
-- to reload; its special makes the next bullet pierce three targets at 5 times the damage.
Def.MachineGun_Roof = {
	class = "MachineGun", model = "models/weapons/machinegun",
	max_rot = 15, turning_speed = 60,
	firing_rate = 600, shot_dispersion = 1.5, charge_size = 60, recharge_time = 3, firing_range = 300,
	shell_speed = 800, shell_mass = 1, shell_damage = 4,
	impact_type = "bullet", firing_effect = "particles/fx/muzzle_flash.fx",
	shot_once_sound = "gun_shot", shot_once_sound_stereo = "gun_shot_stereo",
	shot_loop_sound = "mg_loop", shot_loop_sound_stereo = "mg_loop_stereo",
	shot_end_sound = "mg_end", shot_end_sound_stereo = "mg_end_stereo",
	have_special_fire = true, special_recharge_time = 5,
	special_duration = 1, special_num_targets = 3, special_damage_scale = 5,
}
-- A side cannon: two shells a second that burst where they land; its special is a big
-- blast around the truck that spares the truck itself.
Def.Cannon_Side = {
	class = "Cannon", model = "models/weapons/cannon",
	max_rot = 10, turning_speed = 40,
	firing_rate = 120, shot_dispersion = 0.5, charge_size = 20, recharge_time = 4, firing_range = 300,
	shell_speed = 400, shell_mass = 10, shell_damage = 10,
	blastwave = "BlastWave_Shell", firing_effect = "particles/fx/muzzle_flash.fx",
	shot_once_sound = "cannon_shot", shot_once_sound_stereo = "cannon_shot_stereo",
	have_special_fire = true, special_recharge_time = 10, special_blastwave = "BlastWave_Big",
	special_mode_sound = "explosion", special_mode_sound_stereo = "explosion_stereo",
}
-- A shotgun: 25 pellets in three rays; its special is the rolling front.
Def.ShotGun_Side = {
	class = "ShotGun", model = "models/weapons/shotgun",
	firing_rate = 60, shot_dispersion = 6, charge_size = 8, recharge_time = 3, firing_range = 60,
	shell_speed = 400, shell_mass = 0.5, shell_damage = 2, pellet_count = 25,
	impact_type = "bullet", firing_effect = "particles/fx/muzzle_flash.fx",
	shot_once_sound = "cannon_shot", shot_once_sound_stereo = "cannon_shot_stereo",
	have_special_fire = true, special_recharge_time = 8, special_blastwave = "DirectedBlastWave_Shot",
	special_mode_sound = "explosion", special_mode_sound_stereo = "explosion_stereo",
}
-- The truck's jet booster: 12 kN at full heat after 1.5 s, up to 160 km/h.
Def.JetBooster_Truck = {
	class = "JetBooster", model = "models/weapons/jetbooster",
	boost_force = 12000, heat_time = 1.5, shake_force = 0.3, max_velocity = 160, sound_fade_time = 0.5,
	nozzles = { nozzle_l = "particles/fx/booster_flame.fx", nozzle_r = "particles/fx/booster_flame.fx" },
	start_sound = "booster_start", start_sound_stereo = "booster_start_stereo",
	work_sound = "booster_loop", work_sound_stereo = "booster_loop_stereo",
	end_sound = "booster_end", end_sound_stereo = "booster_end_stereo",
}
-- Armour plates for a side slot: 300 more health, 10 % less top speed.
Def.Gadget_Armour = {
	class = "Gadget", model = "models/weapons/armour_plate",
	modificators = {
		health = { value = 300, type = "ADD" },
		max_velocity = { value = 0.9, type = "MULTIPLY" },
	},
}
-- A wooden crate that guns and blasts push about.
Def.Crate = {
	class = "BaseEntity", model = "models/props/crate",
	damageable = true, health = 50,
	physics = { solid_type = 1 },
}
-- A light crate monsters push aside (20 kg) and a heavy one they walk round (300 kg).
Def.Crate_Light = { class = "BaseEntity", model = "models/props/crate", damageable = true, health = 50,
	physics = { solid_type = 1, mass = 20 } }
Def.Crate_Heavy = { class = "BaseEntity", model = "models/props/crate", damageable = true, health = 50,
	physics = { solid_type = 1, mass = 300 } }
-- Up to eight monsters that share what they see (filled by "AddMonster" actions).
Def.MonsterTeam = { class = "MonsterTeam" }

-- The monsters of the compound: a humanoid on foot in relationship group 4 (Grunts) or
-- 5 (Rivals); the scene's relationship table makes the groups hostile. They notice an
-- enemy within 30 m, attack within 15 m and flee within 3 m; a corpse keeps a soul charge
-- of 40 and dissolves 5 s after it left the screen.
Def.Monster_Grunt = {
	class = "BaseMonster",
	model = "models/characters/humanoid",
	relationship_group = 4,
	health = 100,
	eye_bone = "eyes",
	attack_dist = 15,
	flee_dist = 3,
	corpse_charge = 40,
	chest_bone = "chest",
	blood_splat = { { decal = "blood", size = 0.6 } },
	death_sound = "monster_death",
	corpse_mass = 70,
	corpse_physics = {},
	dissolve_time = 5,
}
Def.Monster_Rival = {}
for k, v in pairs(Def.Monster_Grunt) do
	Def.Monster_Rival[k] = v
end
Def.Monster_Rival.relationship_group = 5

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
-- The truck of multiplayer games (precached when a network game starts).
Def.Vehicle_New_MP = CopyTable(Def.Truck)
-- A column of smoke a multiplayer level places for the clients to see: a networked
-- effect entity whose effect comes with its definition.
Def.SmokeColumn = { class = "EffectEntity", effect = "particles/fx/smoke_column.fx" }
-- The trucks of the combat level that stand and take the fire: unarmed, and damageable
-- (cl_debugDamage 1 shows their health falling).
Def.Truck_Enemy = CopyTable(Def.Truck)
Def.Truck_Enemy.guns = nil
Def.Truck_Enemy.weapon_groups = nil
Def.Truck_Enemy.damageable = true

-- Flares: a glowing sprite at a light that fades behind whatever hides the light.
-- "Flare" is the plain one a level places and edits; colours are "r g b [a]".
Def.Flare = {
	class = "Flare",
	size = 1,
	occluder_size = 0.3,
	color = "255 240 200",
	texture = "textures/base_flare.dds",
}
-- The orange beacon by the test track's start pad: on for a third of a second, off for
-- as long, seen all round.
Def.StartBeacon = {
	class = "Flare",
	size = 1.5,
	occluder_size = 0.4,
	min_distance = 5,
	max_distance = 80,
	color = "255 140 20",
	flicker = "zzzzzzzzzzaaaaaaaaaa",
	glow = true,
}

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
-- The asset preview's static model ("-m"): a plain entity that shows the model it is
-- given.
Def.StaticEntity = { class = "BaseEntity" }
