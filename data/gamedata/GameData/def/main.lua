-- Entity definitions of the game: one table per definition, keyed by its name (at most
-- 50 characters). "class" names the entity class that is created; the other fields are
-- read by that class when the entity spawns.
Def = {
	-- The static collision of a level's scene; the level load spawns it.
	ScenePhysicsEntity = {
		class = "ScenePhysicsEntity",
	},
	-- A participant of the game: holds the controls and hands them to its vehicle; the
	-- local one shows its driver's face on the HUD.
	Player = {
		class = "Player",
		hudPortrait = "HudPortrait_Player",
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
		-- Damage: hits on the nose count 80 %, on the sides in full, from behind 120 %.
		-- A collision's share of the impulse deals 5 at 200 kN and 300 at 3 MN (for the
		-- 1500 kg truck a stop from 60 km/h against a wall deals about 70); walls half.
		front_damage_coef = 0.8,
		side_damage_coef = 1.0,
		rear_damage_coef = 1.2,
		static_damage_coef = 0.5,
		damage_function = { min_force = 200000, min_damage = 5, max_force = 3000000, max_damage = 300 },
		-- A paralysed truck crackles blue and hums.
		paralyze_effect = "particles/fx/paralyze.fx",
		paralyze_sound = "paralyze",
		-- A dead truck burns 3 s, then blows up: a fireball, a blast that throws what
		-- stands near, the burnt frame and a wheel.
		time_to_blow = 3,
		blow_effect = "particles/fx/explosion.fx",
		explosion_blast_wave = { def = "BlastWave_Truck", pos = "0 1 0" },
		broken_defs = {
			{ def = "Truck_Wreck" },
			{ def = "Truck_Wheel", pos = Vec3(-1.2, 0.5, -1.35), force_debris = true },
		},
		-- Equipment on the model's slot bones: the machine gun on the roof, a rocket
		-- launcher on the left and a cannon on the right, the mine placer at the back,
		-- spikes on the nose and the jet booster under the tail.
		guns = {
			roof = { def_name = "MachineGun_Roof", joint_name = "slot_roof" },
			left = { def_name = "RocketLauncher_Side", joint_name = "slot_left" },
			right = { def_name = "Cannon_Side", joint_name = "slot_right" },
			back = { def_name = "MinePlacer_Back", joint_name = "slot_back" },
			front = { def_name = "Spikes_Front", joint_name = "slot_front" },
			booster = { def_name = "JetBooster_Truck", joint_name = "slot_booster" },
		},
		-- In fight mode mouse1 fires the primary and secondary groups and mouse2 (as q)
		-- the primary guns' special; the back gun fires with x in either mode.
		weapon_groups = {
			primary = { "roof" },
			secondary = { "left", "right" },
			back = { "back" },
		},
		-- Every gun on the truck takes its special fire from "q".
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
-- The tower turret: four barrels firing ten bullets a second in turn, 5 s of fire
-- overheat it and it cools for about 1.5 s; its operator takes a quarter of its hits.
Def.Turret_Tower = {
	class = "Turret", model = "models/enemies/turret",
	max_pitch = 30, min_pitch = -20, max_yaw = 60, firing_rate = 600, shot_dispersion = 1.5,
	firing_range = 300, shell_speed = 300, shell_mass = 0.5, shell_damage = 5,
	quadrant_change_speed = 5, heat_speed = 0.2, cool_speed = 0.33, cool_percent = 0.5,
	feedback_force = 0.5, impact_type = "bullet", tracer = "Tracer",
	shot_effect = "particles/fx/muzzle_flash.fx",
	loop_sound = "turret_loop", tail_sound = "turret_tail", overheat_sound = "turret_overheat",
	armour = 0.25, physics = { static = true },
}
-- The foot soldiers (the level puts them in group 2): they scan 40 m round them for
-- enemies (a truck on the combat level's pad is out of their reach until it drives at
-- them), turn to them and fire on the beats of their FIRE animation; any blow throws them
-- as an 80 kg ragdoll. The gunner fires bullets with tracers that cost 4 health each, the
-- rocketeer homing rockets that start at 40 m/s and cost 15 and their burst.
Def.Soldier_Gunner = {
	class = "MachineGunner", model = "models/enemies/soldier",
	damageable = true, damaging = true, health = 10, mass = 80,
	firing_range = 40, shot_dispersion = 2, shell_speed = 400, shell_mass = 0.05, shell_damage = 4,
	barrel_end_joint_name = "barrel_end", impact_type = "bullet",
}
Def.Soldier_Rocket = {
	class = "Rocketeer", model = "models/enemies/soldier",
	damageable = true, health = 10, mass = 80,
	firing_range = 40, shot_dispersion = 0, shell_speed = 40, shell_mass = 5, shell_damage = 15,
	barrel_end_joint_name = "barrel_end", ammo = "Rocket_Std",
}
-- The walker boss: it turns to the player's truck, walks at it and fires bursts of
-- plasma from its head, two shots a second, one more shot a burst below each of 800, 500
-- and 200 health; it grips a truck that gets close, crushes it for 1.5 s and throws it at
-- 60 km/h. Only a body over 5 tonnes shoved into it while it walks or turns knocks it
-- down, for 4 s, and only then do hits count.
Def.WalkerBoss = {
	class = "WalkerBoss", model = "models/enemies/walker",
	damageable = true, health = 1000,
	ammo = "Plasma_Std", health_to_shot = { 800, 500, 200 },
	firing_rate = 120, shell_damage = 40, shell_speed = 60, shell_mass = 2, time_between_shots = 4,
	turret_turn_velocity = 60, drop_velocity = 60, claw_damage = 60,
	knock_down_time = 4, barrier_mass = 5000,
}
-- A 7-tonne concrete block of the walker's yard.
Def.YardBlock = {
	class = "BaseEntity", model = "models/props/yard_block",
	physics = { solid_type = 1, mass = 7000 },
}
-- The gunship: it circles on its own animation; its bombs are mines that go off on
-- their own after 3 s; bursts of 200 rounds a minute (2 health each) from three barrels
-- in turn at the player's truck when it is ahead of it or within 25 m, so not at the
-- truck in the middle of its circle; shot down it bursts in a wide blast.
Def.Helicopter_Gunship = {
	class = "Helicopter", model = "models/enemies/helicopter",
	damageable = true, damaging = true, health = 400,
	bombing_period = 4, bomb_def = "Bomb_Helicopter",
	firing_rate = 200, shot_dispersion = 4, firing_range = 300,
	shell_speed = 300, shell_mass = 0.5, shell_damage = 2, attack_distance = 25,
	impact_type = "bullet", shot_effect = "particles/fx/muzzle_flash.fx",
	propeller_sound = "helicopter_rotor", shot_loop_sound = "helicopter_gun_loop",
	shot_end_sound = "helicopter_gun_end",
	explosion_blast_wave = "BlastWave_Helicopter",
	physics = { solid_type = 1, static = true },
}
Def.Bomb_Helicopter = {
	class = "ProximityMine", model = "models/weapons/mine", damageable = true, health = 5,
	trigger_size = 3, countdown = 3, activation_time = 0.3,
	blastwave = "BlastWave_Mine",
}
Def.BlastWave_Helicopter = {
	class = "BlastWave", damaging = true,
	intensity = 20000, damage_intensity = 100, blast_minDistance = 2, blast_radius = 12,
	up_term = 0.5, impact_type = "explosion",
	apply_shake = true, shake = { amplitude = 3, duration = 0.8 },
}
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
-- Guns whose shots are traces deal the damage themselves, so they are marked damaging
-- (damage from an inflictor that is not is ignored).
-- The roof machine gun: 10 shots a second from two barrels, 60 in a belt that takes 3 s
-- to reload; its special makes the next bullet pierce three targets at 5 times the damage.
Def.MachineGun_Roof = {
	class = "MachineGun", damaging = true, model = "models/weapons/machinegun",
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
	class = "Cannon", damaging = true, model = "models/weapons/cannon",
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
	class = "ShotGun", damaging = true, model = "models/weapons/shotgun",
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
-- Projectiles. A rocket speeds up from the launcher's shell speed to 200 km/h in the
-- metres per second of its keys, homes on its target along arcs of 8 m and holds 1.5 m
-- over the ground; it bursts in a small blast.
Def.BlastWave_Rocket = {
	class = "BlastWave", damaging = true,
	intensity = 2500, damage_intensity = 60, blast_minDistance = 0.5, blast_radius = 5,
	impact_type = "explosion",
	apply_shake = true, shake = { amplitude = 2, duration = 0.4 },
}
Def.Rocket_Std = {
	class = "Rocket", model = "models/weapons/rocket", damaging = true,
	fly_time = 6, max_speed = 60, acceleration = 30, min_turning_radius = 8,
	fly_over_ground = true, altitude_over_ground = 1.5,
	trace_effect = "particles/fx/rocket_trail.fx", sound = "rocket_loop",
	blastwave = "BlastWave_Rocket",
}
-- A plasma bunch flies straight and scorches what it hits.
Def.Plasma_Std = {
	class = "PlasmaBunch", model = "models/weapons/plasma", damaging = true,
	trace_effect = "particles/fx/plasma_glow.fx", impact_type = "explosion",
}
-- A razor disk sways 1.5 m to the side and bounces twice off what it meets.
Def.RazorDisk_Std = {
	class = "RazorBladeDisk", model = "models/weapons/razor_disk", damaging = true,
	fly_time = 4, velocity = 40, frequency = 6, amplitude = 1.5,
	bounce_count = 2, bounce_deviation = 10, velocity_after_bounce = 35,
	impact_type = "bullet",
}
-- The player's guided missile: 150 km/h, steered with a 15 m turning radius, 2 m over
-- the ground; it lingers 0.3 s after its burst.
Def.GuidedMissile_Std = {
	class = "GuidedMissile", model = "models/weapons/guided_missile", damaging = true,
	fly_time = 15, velocity = 150, turn_radius = 15, altitude = 2, mass = 20, remove_time_out = 0.3,
	trace_effect = "particles/fx/rocket_trail.fx", sound = "rocket_loop",
	blastwave = "BlastWave_Big",
}
-- A mine: armed 1 s after it is laid, it goes off under the first truck within 2.5 m and
-- by itself after 60 s; the blast throws the truck up.
Def.BlastWave_Mine = {
	class = "BlastWave", damaging = true,
	intensity = 12000, damage_intensity = 120, blast_minDistance = 1, blast_radius = 7,
	up_term = 0.6, impact_type = "explosion",
	apply_shake = true, shake = { amplitude = 3, duration = 0.6 },
}
Def.Mine_Std = {
	class = "ProximityMine", model = "models/weapons/mine", damageable = true, health = 20,
	trigger_size = 2.5, countdown = 60, activation_time = 1,
	blastwave = "BlastWave_Mine",
	attach_effects = {
		{ name = "particles/fx/mine_blink.fx", type = "psys", pos = Vec3(0, 0.15, 0) },
		{ name = "mine_beep", type = "snd" },
	},
}
-- The blow-up of a truck, and what is left of it.
Def.BlastWave_Truck = {
	class = "BlastWave", damaging = true,
	intensity = 20000, damage_intensity = 150, blast_minDistance = 1, blast_radius = 12,
	up_term = 0.4, impact_type = "explosion",
	apply_shake = true, shake = { amplitude = 4, duration = 0.8 },
}
Def.Truck_Wreck = { class = "BaseEntity", model = "models/vehicles/truck_wreck", physics = { solid_type = 1 } }
Def.Truck_Wheel = { class = "BaseEntity", model = "models/vehicles/truck_wheel", physics = { solid_type = 1 } }

-- Projectile guns. The rocket launcher fires its three tubes in turn at the nearest
-- hostile truck within 10 degrees; its special opens it and fires a salvo of four at up to
-- eight enemies 50 m ahead.
Def.RocketLauncher_Side = {
	class = "RocketLauncher", model = "models/weapons/rocket_launcher",
	max_rot = 10, turning_speed = 40,
	firing_rate = 90, shot_dispersion = 2, charge_size = 12, recharge_time = 4, firing_range = 150,
	shell_speed = 20, shell_mass = 5, shell_damage = 30,
	ammo = "Rocket_Std", firing_effect = "particles/fx/muzzle_flash.fx",
	shot_once_sound = "cannon_shot", shot_once_sound_stereo = "cannon_shot_stereo",
	have_special_fire = true, special_recharge_time = 12, special_rocket_count = 4, special_ammo = "Rocket_Std",
	special_lock_distance = 50, special_lock_radius = 50,
	special_mode_sound = "explosion", special_mode_sound_stereo = "explosion_stereo",
}
-- The plasma gun: bunches at 300 km/h; its special paralyses every truck within 30 m for
-- 5 s.
Def.PlasmaGun_Side = {
	class = "PlasmaGun", model = "models/weapons/plasma_gun",
	max_rot = 10, turning_speed = 40,
	firing_rate = 240, shot_dispersion = 1, charge_size = 40, recharge_time = 3, firing_range = 120,
	shell_speed = 83, shell_mass = 2, shell_damage = 6,
	ammo = "Plasma_Std", firing_effect = "particles/fx/muzzle_flash.fx",
	shot_once_sound = "plasma_shot", shot_once_sound_stereo = "plasma_shot_stereo",
	have_special_fire = true, special_recharge_time = 10, special_duration = 5, special_radius = 30,
	special_mode_effect = "particles/fx/paralyze.fx",
	special_mode_sound = "paralyze", special_mode_sound_stereo = "paralyze_stereo",
}
-- The laser: a red beam; its special fires a rocket at the enemy locked ahead.
Def.Laser_Side = {
	class = "Laser", model = "models/weapons/laser",
	max_rot = 10, turning_speed = 60,
	firing_rate = 300, shot_dispersion = 0.2, charge_size = 100, recharge_time = 4, firing_range = 200,
	shell_speed = 20, shell_mass = 0.2, shell_damage = 3, impact_type = "bullet",
	color = "255 40 20", beam_width = 0.08,
	have_special_fire = true, special_recharge_time = 8, special_duration = 2, special_ammo = "Rocket_Std",
}
-- The roof missile launcher: rockets at the nearest enemy ahead; its special hands the
-- player a guided missile, steered with the driving keys.
Def.GuidedMissileLauncher_Roof = {
	class = "GuidedMissileLauncher", model = "models/weapons/guided_missile_launcher",
	max_rot = 15, turning_speed = 40,
	firing_rate = 60, shot_dispersion = 5, charge_size = 6, recharge_time = 5, firing_range = 150,
	shell_speed = 20, shell_mass = 5, shell_damage = 30,
	ammo = "Rocket_Std", firing_effect = "particles/fx/muzzle_flash.fx",
	have_special_fire = true, special_recharge_time = 15, special_ammo = "GuidedMissile_Std",
}
-- The razor blade thrower: swaying disks that bounce.
Def.RazorBlade_Side = {
	class = "RazorBlade", model = "models/weapons/razor_blade",
	firing_rate = 120, charge_size = 10, recharge_time = 3, firing_range = 150,
	shell_mass = 3, shell_damage = 25, ammo = "RazorDisk_Std",
}
-- The mine placer behind the truck: a mine every 2 s, five in a load.
Def.MinePlacer_Back = {
	class = "MinePlacer", model = "models/weapons/mine_placer",
	firing_rate = 30, charge_size = 5, recharge_time = 10,
	mine_def = "Mine_Std",
}
-- Spikes on the nose: in fight mode a touch at 20 km/h or more deals 60 and hits on the
-- nose count only 30 %.
Def.Spikes_Front = {
	class = "SpikeGun", model = "models/weapons/spikes", damaging = true,
	damage = 60, damage_velocity = 20, armour_type = "front", armour_coef = 0.3,
	box_min = "-1.0 0.6 -2.7", box_max = "1.0 1.1 -2.2",
	work_effect = "particles/fx/spikes_work.fx",
	touch_effect = "particles/fx/sparks.fx",
	work_sound = "spikes_grind", work_sound_stereo = "spikes_grind_stereo",
	touch_sound = "spikes_hit", touch_sound_stereo = "spikes_hit_stereo",
}
-- A shocker for the nose: a touch paralyses the other truck for 3 s.
Def.Shocker_Front = {
	class = "Shocker", model = "models/weapons/shocker", damaging = true,
	damage = 10, damage_velocity = 10, armour_type = "front", armour_coef = 0.6, paralyze_duration = 3,
	box_min = "-0.9 0.6 -2.6", box_max = "0.9 1.1 -2.2",
	touch_effect = "particles/fx/sparks.fx", touch_effect_joint = "spark",
	touch_sound = "spikes_hit", touch_sound_stereo = "spikes_hit_stereo",
}
-- Burst armour for a side: a touch knocks the other truck away (and a little up).
Def.BurstArmour_Side = {
	class = "BurstArmour", model = "models/weapons/burst_armour", damaging = true,
	damage = 5, damage_velocity = 10, armour_type = "left", armour_coef = 0.5,
	impulse_value = 8, up_term = 0.3,
	touch_sound = "spikes_hit", touch_sound_stereo = "spikes_hit_stereo",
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
-- A loose wooden crate of 1.2 m that a truck knocks about; its wooden body knocks with
-- the wood material's "collision_sound".
Def.Crate_Loose = { class = "BaseEntity", model = "models/props/crate_loose", physics = { solid_type = 1 } }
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

-- The melee monsters of the compound's east half, all in relationship group 5. The
-- hunter claws (damage 8 a blow, a bite in front half the time), devours the corpses
-- within 20 m when no enemy is about and leaps on "JumpAndAttack"; its tongue bone keeps
-- its default name "tonque".
Def.Monster_Hunter = {
	class = "Hunter",
	model = "models/characters/hunter",
	relationship_group = 5,
	health = 60,
	eye_bone = "eyes",
	attack_dist = 1.6,
	flee_dist = 0.3,
	left_claw = "claw_l",
	right_claw = "claw_r",
	damage = 8,
	sense_dist = 20,
	bite_probability = 50,
	consume_dist = 1.5,
	time_between_attacks = 1,
	corpse_charge = 20,
	chest_bone = "chest",
	blood_splat = { { decal = "blood", size = 0.4 } },
	death_sound = "monster_death",
	corpse_mass = 36,
	corpse_physics = {},
	dissolve_time = 5,
	gibs = { { model = "models/fx/gib", joint = "chest", mass = 4 }, { model = "models/fx/gib", joint = "head", mass = 2 } },
}
-- The explorer strikes with its right hand for 15; hurt below half health it flees within
-- 6 m, calls its friends within 20 m and blinds the player close in front.
Def.Monster_Explorer = {
	class = "Explorer",
	model = "models/characters/explorer",
	relationship_group = 5,
	health = 100,
	eye_bone = "eyes",
	attack_dist = 1.8,
	flee_dist = 6,
	damage = 15,
	corpse_charge = 40,
	chest_bone = "chest",
	blood_splat = { { decal = "blood", size = 0.6 } },
	death_sound = "monster_death",
	corpse_mass = 70,
	corpse_physics = {},
	dissolve_time = 5,
}
-- The fighter claws left and right (10 a claw), smashes the crates it runs into and,
-- after chasing the player for 2 s, blinds him (then not again for 45 s).
Def.Monster_Fighter = {
	class = "Fighter02Character",
	model = "models/characters/fighter",
	relationship_group = 5,
	health = 120,
	eye_bone = "eyes",
	attack_dist = 1.8,
	flee_dist = 0.3,
	left_claw = "claw_l",
	right_claw = "claw_r",
	can_blind = true,
	dist_for_spec_attack = 8,
	time_between_blinds = 45,
	time_for_spec_attack = 2,
	time_between_attacks = 2,
	corpse_charge = 40,
	chest_bone = "chest",
	blood_splat = { { decal = "blood", size = 0.6 } },
	death_sound = "monster_death",
	corpse_mass = 75,
	corpse_physics = {},
	dissolve_time = 5,
	gibs = { { model = "models/fx/gib", joint = "chest", mass = 5 }, { model = "models/fx/gib", joint = "head", mass = 3 },
		{ model = "models/fx/gib", joint = "knee_l", mass = 3 } },
}
-- The berserk: blows of 15 (a power attack 30) chosen by chance, threats, and a daze of
-- 2 s after each bout.
Def.Monster_Berserk = {
	class = "Berserk",
	model = "models/characters/berserk",
	relationship_group = 5,
	health = 200,
	eye_bone = "eyes",
	attack_dist = 2,
	flee_dist = 0.3,
	left_claw = "claw_l",
	right_claw = "claw_r",
	time_between_attacks = 1,
	time_to_dumb = 2,
	probability_attack = 30,
	probability_double_attack = 10,
	probability_move_around = 20,
	probability_super_attack = 10,
	probability_threat = 30,
	attack_damage = 15,
	super_attack_damage = 30,
	corpse_charge = 60,
	chest_bone = "chest",
	blood_splat = { { decal = "blood", size = 0.8 } },
	death_sound = "monster_death",
	corpse_mass = 100,
	corpse_physics = {},
	dissolve_time = 5,
}

-- The foot soldier (group 5): a rifle in the left hand, a patrol of 5 m round where it
-- stands, bursts of 0.5 to 1.2 s with pauses of 0.8 to 1.6 s it sits out, fire within
-- 25 m. It bursts into gibs below -80 health; its rifle flies off when it falls.
Def.Monster_Soldier = {
	class = "Soldier",
	model = "models/characters/soldier",
	relationship_group = 5,
	health = 100,
	eye_bone = "eyes",
	chest_bone = "chest",
	attack_dist = 25,
	aware_dist = 35,
	flee_dist = 0,
	ranged_weapon = "Weapons_Rifle",
	do_patrol = true,
	sit_on_reload = true,
	time_to_fire_min = 0.5,
	time_to_fire_max = 1.2,
	time_to_pause_fire_min = 0.8,
	time_to_pause_fire_max = 1.6,
	sector_to_face = 45,
	sector_to_aim = 90,
	corpse_charge = 40,
	blood_splat = { { decal = "blood", size = 0.6 } },
	death_sound = "monster_death",
	corpse_mass = 70,
	corpse_physics = {},
	dissolve_time = 5,
	gibs = {
		{ model = "models/fx/gib", joint = "head", mass = 3 },
		{ model = "models/fx/gib", joint = "chest", mass = 6 },
		{ model = "models/fx/gib", joint = "pelvis", mass = 5 },
		{ model = "models/fx/gib", joint = "knee_l", mass = 3 },
		{ model = "models/fx/gib", joint = "knee_r", mass = 3 },
	},
}
-- The ironclad (group 5): 1.9 m of armour on the large hull with a chain gun, firing
-- within 15 m (three quarters of its attack distance) and clubbing within 1.4 m; a blade
-- on its left knee brings it down for two seconds.
Def.Monster_Ironclad = {
	class = "Ironclad",
	model = "models/characters/ironclad",
	relationship_group = 5,
	health = 800,
	eye_bone = "eyes",
	chest_bone = "chest",
	attack_dist = 20,
	aware_dist = 35,
	sector_to_face = 30,
	ranged_weapon = "Weapons_ChainGun",
	corpse_charge = 80,
	death_sound = "monster_death",
	corpse_mass = 250,
	corpse_physics = {},
	dissolve_time = 8,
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
-- The truck of multiplayer games (precached when a network game starts).
Def.Vehicle_New_MP = CopyTable(Def.Truck)
-- A column of smoke a multiplayer level places for the clients to see: a networked
-- effect entity whose effect comes with its definition.
Def.SmokeColumn = { class = "EffectEntity", effect = "particles/fx/smoke_column.fx" }
-- The truck's lamps: white headlights, red stop lamps, amber reversing lamps. The truck
-- switches them (braking, reversing, "l").
Def.Flare_Headlight = { class = "Flare", size = 0.9, occluder_size = 0.2, color = "255 245 215",
	vis_angle = 70, z_axis = true }
Def.Flare_Stop = { class = "Flare", size = 0.6, occluder_size = 0.15, color = "255 30 20" }
Def.Flare_Rear = { class = "Flare", size = 0.5, occluder_size = 0.15, color = "255 190 90" }
Def.Truck.light_signals = { light_l = "Flare_Headlight", light_r = "Flare_Headlight" }
Def.Truck.stop_signals = { stop_l = "Flare_Stop", stop_r = "Flare_Stop" }
Def.Truck.rear_signals = { rear_l = "Flare_Rear", rear_r = "Flare_Rear" }
-- The projected beam of the player's headlights: 1 to 45 m, 70 by 40 degrees.
Def.Truck.headlight = { min_dist = 1, max_dist = 45, fov_x = 70, fov_y = 40, side_shift = 0.7 }
-- Exhaust smoke by motor state: idle, accelerate, transition, work.
Def.Truck.exhaust_effects = {
	exhaust_l = { idle = "particles/fx/exhaust_idle.fx", accelerate = "particles/fx/exhaust_accelerate.fx",
		transition = "particles/fx/exhaust_transition.fx", work = "particles/fx/exhaust_work.fx" },
	exhaust_r = { idle = "particles/fx/exhaust_idle.fx", accelerate = "particles/fx/exhaust_accelerate.fx",
		transition = "particles/fx/exhaust_transition.fx", work = "particles/fx/exhaust_work.fx" },
}
Def.Truck.alarm = { jointName = "light_l", effect = "particles/fx/alarm_flash.fx", sound = "truck_alarm" }
-- The windows break at a crash impulse of 12000 N*s (about a 30 km/h stop against a wall).
Def.Truck.glass = { effect = "particles/fx/glass_shards.fx", impulse = 12000 }
-- The cabin the cabin view ("ed_camMode 7") shows; during a boss fight it carries the
-- boss's health panel on its dashboard.
Def.Cabin_Truck = { class = "Cabin", model = "models/vehicles/truck_cabin", boss_panel = "Panel_Boss" }
Def.Panel_Boss = { class = "BaseEntity", model = "models/vehicles/boss_panel" }
Def.Truck.cabin_def = "Cabin_Truck"

-- The driver in the cab: winces at hits, grins at the fight mode, is thrown out as a
-- ragdoll by a crash whose impulse along the truck passes 20000 N*s (about 50 km/h into
-- a wall), which destroys a truck that takes damage.
Def.Driver_Truck = { class = "VehicleDriver", model = "models/vehicles/driver", mass = 80,
	killed_sound = "driver_killed", ejected_sound = "driver_ejected", draw_from_back = false }
Def.Truck.driver = { def = "Driver_Truck", eject_impulse = 20000 }
-- The player driver's face on the HUD (the HUD's portrait object, UI object 1).
Def.HudPortrait_Player = { class = "HudPortrait", model = "models/vehicles/portrait_head", uiObjectIdx = 1,
	damage_taken_probability = 0.5 }
-- A cargo trailer; destroying it destroys the truck that tows it.
Def.Trailer_Cargo = { class = "Trailer", model = "models/vehicles/trailer", mass = 600, health = 150,
	damageable = true, kill_vehicle_on_blow = true, traffic = false,
	wheels = {
		wheel_l = { joint_name = "wheel_l",
			physics = { mass = 20, susp_travel = 0.3, susp_spring = 20000, susp_damper = 2500, susp_target_value = 0 } },
		wheel_r = { joint_name = "wheel_r",
			physics = { mass = 20, susp_travel = 0.3, susp_spring = 20000, susp_damper = 2500, susp_target_value = 0 } },
	},
	time_to_blow = 0, blow_effect = "particles/fx/explosion.fx" }

-- Body panels: the tailgate hangs on a hinge after hits of 80 and falls off after 80 more;
-- the roof plate swings on a ball joint. Fallen panels fade as debris.
Def.Panel_Door = { class = "Panel", model = "models/vehicles/panel_door",
	unlock = 80, release = 160, joint_type = 2, angle = 35 }
Def.Panel_Hood = { class = "Panel", model = "models/vehicles/panel_hood",
	unlock = 80, release = 160, joint_type = 1, angle = 35 }
Def.Truck.panel_defs = {
	{ bone = "panel_rear", def = "Panel_Door", material = "metal" },
	{ bone = "panel_hood", def = "Panel_Hood", material = "metal" },
}

-- The trucks of the combat level that stand and take the fire: unarmed, and damageable
-- (cl_debugDamage 1 shows their health falling).
Def.Truck_Enemy = CopyTable(Def.Truck)
Def.Truck_Enemy.guns = nil
Def.Truck_Enemy.weapon_groups = nil
Def.Truck_Enemy.damageable = true

-- The player's truck on the combat level, where the AI trucks shoot back: it takes
-- damage.
Def.Truck_Combat = CopyTable(Def.Truck)
Def.Truck_Combat.damageable = true

-- The AI trucks' roof gun: the player's machine gun with a short reach (enemies are
-- picked up within half of it) and lighter bullets that damage what they hit.
Def.MachineGun_AI = CopyTable(Def.MachineGun_Roof)
Def.MachineGun_AI.firing_range = 80
Def.MachineGun_AI.shell_damage = 2

-- The combat level's tow truck: an AI truck that drags a cargo trailer round the loop.
Def.Truck_Tow = CopyTable(Def.Truck_Enemy)
Def.Truck_Tow.trailer = { def = "Trailer_Cargo", bone = "hitch", twist = 25, swing = 45 }

-- The combat level's AI trucks: the roof machine gun and the mine placer, obstacles
-- scanned and avoided. The mission gives each its role ("race", "traffic", "ram") and
-- its path.
Def.Truck_AI = CopyTable(Def.Truck)
Def.Truck_AI.guns = {
	roof = { def_name = "MachineGun_AI", joint_name = "slot_roof" },
	back = { def_name = "MinePlacer_Back", joint_name = "slot_back" },
}
Def.Truck_AI.weapon_groups = { primary = { "roof" }, back = { "back" } }
Def.Truck_AI.damageable = true
Def.Truck_AI.obstacle_overriding = true

-- A driving line of a level: its points and following paths come with its element.
Def.PathObject = { class = "PathObject" }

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

-- The look of a level: fog, sun and colour remap ("map_env_settings"), fog zones, fog
-- blends, lights and projectors, relighting boxes, the sky, screen shakes and fades, beams
-- and blood. Values come from each level's element; these say what the classes are.
for _, class in ipairs({
	"EnvironmentSettings", "EnvFog", "EnvFogscape", "AmbientBox", "GrassFake",
	"EnvShake", "EnvFade", "EnvBeam", "BloodSplatDecal",
}) do
	Def[class] = Def[class] or { class = class }
end
-- A red light that flickers on and off at the edge of the test track's pad; it also
-- lights the ground around it.
Def.PointLight = { class = "PointLight", ext_rad = 8, int_rad = 2, diffuse_color = "255 255 255" }
Def.FlickerRed = {
	class = "PointLight",
	flicker = "azazazazzzzzaaazzazaaaaz",
	fps = 12,
	lit_static = true,
	ext_rad = 9,
	int_rad = 3,
	diffuse_color = "255 40 20",
	specular_color = "255 80 60",
}
-- A projector casting the grid texture in a cone of 50 degrees.
Def.Projector = { class = "Projector", fov = 50, near_dist = 0.5, far_dist = 20, width = 1, height = 1,
	texture = "textures/fx/projector_grid" }
-- The sky: a large box seen from inside, drawn whatever the camera's distance.
Def.SkyDome = { class = "SkyDome", model = "models/sky/dome" }
-- A street lamp and its light shaft: a faint warm beam down from the lamp (the level
-- makes it soft, fading towards the ground) with a halo that keeps its size on screen
-- between 8 and 90 m: 0.6 makes it about 14 degrees across, its bright core a few. The
-- beam's colour is light added to what lies behind it: dim, or the shaft burns out to a
-- white board.
Def.LampPost = { class = "BaseEntity", model = "models/props/lamp_post" }
Def.LampShaft = {
	class = "BeamEntity",
	size = 4.5,
	width = 1.6,
	color = "170 146 100",
	halo1 = true,
	halo1_size = 0.6,
	halo1_occluder_size = 0.3,
	halo1_min_distance = 8,
	halo1_max_distance = 90,
	halo1_vis_angle = 120,
	halo1_glow = true,
	halo1_texture = "textures/fx/halo.dds",
	halo1_color = "255 220 150",
}
Def.BeamEntity = { class = "BeamEntity" }

-- Engine samples of the truck: sound rpm over the motor's 0..10000, crossfaded where the
-- ranges overlap and pitched by rpm / natural.
EngineTruck = {
	min_rpm = 800,
	max_rpm = 6000,
	{ on_load = "engine_idle", start = 800, length = 2600, natural = 1200 },
	{ on_load = "engine_high", start = 2800, length = 3200, natural = 4000 },
}

-- The level logic: volumes, filters, event triggers, logic entities, points and sounds
-- (ambient sounds, sound group volumes, soundscapes, sound entities). Each is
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
	"AmbientSound", "EnvSoundGroupVolume", "EnvSoundscape", "SoundEntity",
}) do
	Def[class] = Def[class] or { class = class }
end
-- A camera a level places: "cam_set <name>" and camera mode 3 show its view, turned
-- towards its aimObj; fov in radians.
Def.CameraEntity = { class = "CameraEntity" }
-- The asset preview's static model ("-m"): a plain entity that shows the model it is
-- given.
Def.StaticEntity = { class = "BaseEntity" }
-- The animation and physics previews ("-a", "-ph"): the sequencer that plays the model's
-- activities in turn.
Def.AnimSequencer = { class = "AnimSequencer" }
-- The roof guns the multiplayer page shows as its 3-D item: the truck's own and those of
-- the arena's equipment sets (MPSets' "preview"). "ui_item" draws an entity's model as
-- that item of the user interface (0 to 14) instead of in the world.
Def.UiPreview_MachineGun = { class = "BaseEntity", model = "models/weapons/machinegun", ui_item = 0 }
Def.UiPreview_Laser = { class = "BaseEntity", model = "models/weapons/laser", ui_item = 0 }
Def.UiPreview_Plasma = { class = "BaseEntity", model = "models/weapons/plasma_gun", ui_item = 0 }
Def.UiPreview_Rockets = { class = "BaseEntity", model = "models/weapons/rocket_launcher", ui_item = 0 }

-- Hand weapons on foot. Rates in shots per minute, angles in degrees, ranges in metres
-- (at most 300). Each lies where a level puts it until the player character picks it up;
-- soldiers carry their own. Sounds ending in "_npc" are those of a weapon nobody but the
-- player holds.
Def.Weapons_Rifle = {
	class = "WeaponRifle", model = "models/weapons/rifle",
	fire_rate = 600, shot_dispersion = 2, reload_time = 2.5, fire_range = 300,
	clip_size = 30, max_ammo = 180, default_ammo = 90,
	bullet_speed = 400, bullet_mass = 0.03, bullet_damage = 12,
	barrel_joint = "Fire_01", shot_effect = "particles/fx/muzzle_flash.fx", impact_type = "common_bullet",
	apply_shake = true, shake = { radius = 2, amplitude = 0.05, frequency = 0.05, duration = 0.2, rate = 0.3 },
	shot_loop_sound = "hand_rifle_loop", shot_loop_sound_npc = "hand_rifle_loop_npc",
	shot_tail_sound = "hand_rifle_tail", shot_tail_sound_npc = "hand_rifle_tail_npc",
	dryfire_sound = "hand_dryfire", dryfire_sound_npc = "hand_dryfire_npc",
	reload_sound = "hand_reload", reload_sound_npc = "hand_reload_npc",
	touch_sound = "hand_touch",
	physics = { solid_type = 1 },
}
Def.Weapons_Pistol = {
	class = "WeaponPistol", model = "models/weapons/pistol",
	shot_dispersion = 1, reload_time = 1.5, fire_range = 150,
	clip_size = 12, max_ammo = 96, default_ammo = 48,
	bullet_speed = 350, bullet_mass = 0.02, bullet_damage = 20,
	shot_effect = "particles/fx/muzzle_flash.fx", impact_type = "common_bullet",
	shot_once_sound = "hand_pistol_shot", shot_once_sound_npc = "hand_pistol_shot_npc",
	dryfire_sound = "hand_dryfire", dryfire_sound_npc = "hand_dryfire_npc",
	reload_sound = "hand_reload", reload_sound_npc = "hand_reload_npc",
	touch_sound = "hand_touch",
	physics = { solid_type = 1 },
}
Def.Weapons_ChainGun = {
	class = "WeaponChainGun", model = "models/weapons/chaingun",
	fire_rate = 1200, shot_dispersion = 3, fire_range = 250,
	clip_size = 300, max_ammo = 300,
	bullet_speed = 400, bullet_mass = 0.05, bullet_damage = 8,
	shot_effect = "particles/fx/muzzle_flash.fx", impact_type = "common_bullet",
	shot_loop_sound = "hand_chaingun_loop", shot_loop_sound_npc = "hand_chaingun_loop_npc",
	shot_tail_sound = "hand_rifle_tail", shot_tail_sound_npc = "hand_rifle_tail_npc",
	touch_sound = "hand_touch",
	physics = { solid_type = 1 },
}
-- The blade: 40 for the first body a swing meets, half for each further one.
Def.Blade = {
	class = "MeleeWeaponBase", model = "models/weapons/blade",
	damage = 40, hit_bone = "blade", tail_bone = "tip", box_scale = { 1.5, 1, 3 },
	blood_drops = "particles/fx/blood_drops.fx",
	physics = { solid_type = 1 },
}
-- The ribbon a swing leaves behind.
Def.SlashTail = { class = "SlashTail" }
-- The player's shield: a tenth of a blow reaches the player, each 50 points absorbed cost
-- a healing pill, and caught bullets fly back at half their damage.
Def.PlayerShield = {
	class = "Shield", model = "models/weapons/shield",
	damage_scale = 0.1, damage_to_pills = 50, shot_dispertion = 2, return_damage_scale = 0.5,
}
-- The sentry gun: unfolds on "ActivateGun", turns its head within 45 degrees either
-- way, warns for a second after it first sees an enemy within 35 m, then fires 600
-- shells a minute.
Def.SentryGun = {
	class = "SentryGun", model = "models/weapons/sentrygun",
	relationship_group = 3, health = 400, damageable = true,
	attack_dist = 35, aware_dist = 40, eye_bone = "joint7",
	turning_speed = 90, fire_rate = 600, fire_range = 35,
	found_enemy_timeout = 1, lost_enemy_timeout = 1, shot_dispersion = 1,
	shell_speed = 400, shell_mass = 0.05, shell_damage = 25,
	impact_type = "common_bullet", shoot_effect = "particles/fx/muzzle_flash.fx",
	ping_effect = "particles/fx/sentry_ping.fx", shoot_alarm_effect = "particles/fx/sentry_alarm.fx",
	shoot_loop_sound = "sentry_loop", shoot_tail_sound = "sentry_tail", ping_sound = "sentry_ping",
	activate_sound = "sentry_activate", deactivate_sound = "sentry_deactivate",
	alarm_sound = "sentry_alarm", deploy_sound = "sentry_deploy",
	physics = { solid_type = 1, static = true },
}
-- The disrupter: a sentry that fires the enemies' plasma projectiles.
Def.Disrupter = {}
for k, v in pairs(Def.SentryGun) do
	Def.Disrupter[k] = v
end
Def.Disrupter.class = "Disrupter"
Def.Disrupter.model = "models/weapons/disrupter"
Def.Disrupter.fire_rate = 60
-- The disrupter's plasma ball: 40 m/s for 80 m, 15 damage and a push; a raised shield
-- sends it back.
Def.DisrupterProjectile = {
	class = "DisrupterProjectile", model = "models/enemies/disrupter_ball",
	speed = 40, range = 80, damage = 15, mass = 20,
	effect = "particles/fx/plasma_glow.fx", effect_joint = "glow", sound = "disrupter_ball",
}
-- A body placed in a prepared pose (its level element keeps the bones).
Def.RagdollProp = {
	class = "RagdollEntity", model = "models/characters/humanoid",
	mass = 70, become_debris = true,
}

-- The north yard's monsters. The kamikaze wakes for a second when it sees an enemy,
-- scuttles up to 6 m from it and leaps, bursting at the end of the leap or as soon as the
-- enemy is within 2 m; shot dead it bursts where it falls. Its blast throws what stands
-- within 6 m and costs up to 45 health.
Def.BlastWave_Kamikaze = {
	class = "BlastWave", damaging = true,
	intensity = 3000, damage_intensity = 45, blast_minDistance = 1, blast_radius = 6,
	up_term = 0.5, impact_type = "explosion",
	apply_shake = true, shake = { amplitude = 2, duration = 0.5 },
}
Def.Monster_Kamikaze = {
	class = "Kamikadze",
	model = "models/characters/kamikaze",
	relationship_group = 4,
	health = 20,
	eye_bone = "eyes",
	attack_dist = 6,
	flee_dist = 2,
	aware_dist = 30,
	death_effect = "particles/fx/kamikaze_burst.fx",
	death_effect_bone = "body",
	gibs_sound = "kamikaze_gibs",
	gibs_blastwave = "BlastWave_Kamikaze",
	blood_splat = { { decal = "blood", size = 1.0 } },
}
-- The marauder: the humanoid with a blade in its right hand, swinging it within 2.2 m of
-- its enemy at most every 1.5 s, and smashing the breakables it runs into; its corpse
-- drops the blade for the taking.
Def.Monster_Marauder = {
	class = "Marauder",
	model = "models/characters/marauder",
	relationship_group = 4,
	health = 120,
	eye_bone = "eyes",
	chest_bone = "chest",
	attack_dist = 2.2,
	flee_dist = 0.3,
	time_between_attacks = 1.5,
	melee_weapon = "Blade",
	melee_weapon_lp = "LP_right",
	blood_splat = { { decal = "blood", size = 0.6 } },
	death_sound = "monster_death",
	corpse_mass = 70,
	corpse_physics = {},
	dissolve_time = 5,
}
-- Brings the plain monsters that reach it back at its place while its "monsters" count
-- lasts (a level sets it; a negative one never runs out), then removes them.
Def.MonsterSpawner = { class = "MonsterSpawner" }

-- Physical level entities: breakables, gibs, constructions, shields and fields.
Def.simple_gib = { class = "SimpleGib", model = "models/fx/gib", physics = { solid_type = 2, mass = 4 } }
-- A wooden crate that bursts into splinters when rammed (14 x 10 kg of contact impulse) or
-- shot to pieces.
Def.Crate_Splinter = { class = "BaseEntity", model = "models/fx/debris", physics = { solid_type = 2, mass = 2 } }
Def.Crate_Breakable = {
	class = "BreakableEntity", model = "models/props/crate_breakable", material = "wood",
	damageable = true, health = 30, break_sound = "impact_wood",
	physics = { solid_type = 1, mass = 10 },
	become_debris = true,
	broken_defs = {
		{ def = "Crate_Splinter", pos = Vec3(-0.25, 0.3, 0) },
		{ def = "Crate_Splinter", pos = Vec3(0.25, 0.3, 0) },
		{ def = "Crate_Splinter", pos = Vec3(0, 0.7, -0.25) },
		{ def = "Crate_Splinter", pos = Vec3(0, 0.7, 0.25) },
	},
}
-- A fuel barrel: at half health it burns itself and what stands close, then blows up.
Def.PhysExplosion_Barrel = {
	class = "PhysExplosion", damaging = true,
	intensity = 3000, damage_intensity = 40, blast_minDistance = 1, blast_radius = 10,
	impact_type = "explosion", effect = "particles/fx/explosion.fx",
}
Def.Barrel_Fuel = {
	class = "BreakableEntity", model = "models/props/barrel", material = "metal",
	damageable = true, damaging = true, health = 60,
	burn_level = 0.5, burn_rate = 6, burn_rate_self = 8, burn_effect = "particles/fx/fire.fx",
	explosion = "PhysExplosion_Barrel", break_effect = "particles/fx/smoke_puff.fx",
	physics = { solid_type = 1, mass = 40 },
}
-- A corner sign whose lamp blinks while the truck is near; a hard knock puts it out.
Def.Sign_Trafficator = {
	class = "BreakableEntity", model = "models/props/sign_trafficator", material = "metal",
	damageable = true, health = 40, trafficator = true, break_sound = "impact_metal",
	physics = { solid_type = 1, mass = 15 },
}
-- A shield gate between two posts and a field that lifts what lies in it.
Def.StaticShield_Gate = { class = "StaticShield", model = "models/props/shield_posts" }
Def.ForceField_Lift = { class = "ForceField" }
Def.BaseClip = { class = "BaseClip" }
Def.PhysPusher = { class = "PhysPusher" }
Def.Anchor = { class = "Anchor" }
-- A tower of six wooden blocks held in place: a knock of 6000 N s (the truck at about
-- 15 km/h) on a block brings it down, and with it every block resting on it, in turn.
Def.Tower_Breakable = {
	class = "BreakableConstruction", model = "models/props/tower", break_impulse = 6000,
	breaking_links = {
		block2 = { "block1" },
		block3 = { "block2" },
		block4 = { { "block3", 2 }, counter = 1 },
		block5 = { "block4" },
		block6 = { "block5", "block4" },
	},
}
-- A barrier arm whose hinge snaps under a rammed load (the limits are the model's).
Def.Barrier_Arm = { class = "BreakableJoint", model = "models/props/barrier_arm" }
-- A fence of loose planks that scatters at the first touch with a crack.
Def.Fence_Simple = {
	class = "BreakableSimple", model = "models/props/fence",
	break_sound = "impact_wood", break_effect = "particles/fx/smoke_puff.fx",
}

-- The hero on foot ("MainHero"): the player's group 3, a blade in the right hand, his
-- camera rigs, how steady his aim is standing, walking and in pain, and his sounds. The
-- mutant look blends in over the transition model while no gun is out.
Def.FireMan = {
	class = "PlayerCharacter",
	model = "models/characters/hero",
	mutantModel = "models/characters/hero_mutant",
	transitionModel = "models/characters/hero_transition",
	relationship_group = 3,
	health = 100,
	eye_bone = "eyes",
	melee_weapon = "Blade",
	melee_weapon_lp = "LP_right",
	camera_idle = "cameras/hero_idle.cam",
	camera_run = "cameras/hero_run.cam",
	camera_jump = "cameras/hero_jump.cam",
	aircontrol_speed = 1.5,
	start_rotation_angle = 70,
	stop_rotation_angle = 5,
	pain_accuracy = 0.6, walk_accuracy = 0.6, walk_aim_accuracy = 0.9, aim_accuracy = 2.0,
	pain_sound = "player_pain", heal_sound = "player_heal", usedeny_sound = "player_usedeny",
	demon_start_sound = "player_demon_start", demon_loop_sound = "player_demon_loop",
	demon_stop_sound = "player_demon_stop", demon_could_not_activate = "player_demon_deny",
	harvest_start_sound = "player_harvest_start", harvest_loop_sound = "player_harvest_loop",
	harvest_stop_sound = "player_harvest_stop",
	harvest_effect = "particles/fx/harvest_effect.fx",
}

-- The brigadier fight. The brigadier (group 4, like the Grunts) strikes with its small
-- tentacles at an enemy within 20 m, sinks and rises at a tag point around an enemy that
-- comes within 5 m or after pain, and bursts 2 s after death seven times in ten.
Def.Monster_Brigadier = {
	class = "BrigadierCharacter",
	model = "models/enemies/brigadier",
	relationship_group = 4,
	health = 150,
	eye_bone = "eyes",
	attack_dist = 20,
	flee_dist = 5,
	aware_dist = 35,
	tentacles = "Tentacles_Small",
	can_teleport = true,
	can_explode = true,
	teleport_dist = 14,
	explode_timeout = 2,
	time_before_attack = 1,
	time_between_attacks = 2,
	death_effect = "particles/fx/brigadier_burst.fx",
	death_effect_bone = "main",
	gibs_sound = "brigadier_burst",
	gibs_blastwave = "BlastWave_Brigadier",
	death_sound = "monster_death",
	chest_bone = "chest",
	corpse_charge = 60,
	corpse_mass = 90,
	corpse_physics = {},
	blood_splat = { { decal = "blood", size = 0.8 } },
	dissolve_time = 5,
}
-- A brigadier's burst: a small blast that throws crates and hurts what stands close.
Def.BlastWave_Brigadier = {
	class = "BlastWave", damaging = true,
	intensity = 1200, damage_intensity = 25, blast_minDistance = 0.5, blast_radius = 5,
	apply_shake = true, shake = { amplitude = 1.5, duration = 0.4 },
}
-- The tentacles: 15 for whatever damage-receiving body they meet in one strike; the
-- boss's hit harder and throw loose bodies up.
Def.Tentacles_Small = {
	class = "Tentacles", model = "models/enemies/tentacles",
	damage_value = 15,
	physics = { solid_type = 1 },
}
Def.Tentacles_Boss = {
	class = "Tentacles", model = "models/enemies/tentacles",
	damage_value = 20,
	apply_impulse = true, impulse_value = 400,
	physics = { solid_type = 1 },
}
-- The boss: only its own strikes in a hostile location hurt it, 10 each: three end it.
-- Its tag points are named "boss_tp..."; every strike shakes the camera within 15 m.
Def.Boss_Brigadier = {
	class = "BossBrigadier",
	model = "models/enemies/boss",
	damageable = true,
	health = 30,
	eye_bone = "eyes",
	tentacles = "Tentacles_Boss",
	time_before_attack = 1.5,
	dist_to_teleport = 80,
	tag_prefix = "boss_tp",
	apply_shake = true,
	shake = { radius = 15, amplitude = 3, frequency = 40, duration = 0.8 },
}
-- The glowing pad over each hostile location of the boss yard.
Def.HostilePadGlow = { class = "EffectEntity", effect = "particles/fx/hostile_pad.fx" }

-- Devices the player works on foot and doors. The lever swings (and, usable many times,
-- swings back "reset_time" seconds later); the valve turns while the use key is held and
-- back when let go, finished at "max_value"; the button is pressed by a shot inside its
-- "trigger" box ("trigger_pos" offset); its class takes hits (it is damageable), so it
-- states a health, which hits never spend. The garage door's leaf rolls up and carries
-- what rests on it; the monster door wakes to the player in front of it within
-- "wakeup_radius", attacks within "aggressive_radius" and bites for "damage".
Def.Lever = { class = "SwitchLever", model = "models/props/lever" }
Def.Valve = {
	class = "Valve", model = "models/props/valve",
	increase_speed = 45, decrease_speed = 30, start_value = -180, max_value = 540,
	min_pose_value = -180, max_pose_value = 180,
	work_sound = "valve_work", finish_sound = "valve_finish",
}
Def.Button = {
	class = "MonsterButton", model = "models/props/button", health = 100,
	trigger = Vec3(0.5, 0.4, 0.5), trigger_pos = Vec3(0, 1.05, 0),
}
Def.Garage_Door = { class = "SimpleDoor", model = "models/props/garage_door" }
Def.Monster_Door = {
	class = "MonsterDoor", model = "models/props/monster_door",
	damage = 10, wakeup_radius = 6, aggressive_radius = 3,
}

-- Pick-ups. Items lie where a level puts them for the player character on foot and go
-- when taken (walked into or used): the health kit heals him by 25 (at full health it
-- stays), the ammunition box adds 60 rounds to his rifle (class "WeaponRifle"). A bonus
-- is a glowing crystal on the track that a truck drives through: the mission's
-- OnTouchBonus decides what its "bonus_type" gives, and it glows again 15 s later.
Def.Item_Medkit = {
	class = "ItemHealthkit", model = "models/items/medkit", amount = 25,
	touch_sound = "item_take", touch_effect = "particles/fx/bonus_take.fx",
	physics = { solid_type = 1 },
}
Def.Item_Ammo = {
	class = "ItemAmmoBox", model = "models/items/ammo_box", weapon = "WeaponRifle", amount = 60,
	touch_sound = "item_take", touch_effect = "particles/fx/sparks.fx",
	physics = { solid_type = 1 },
}
Def.Bonus_Repair = {
	class = "Bonus", respawn_rate = 15, trigger_size = 3, bonus_type = "repair",
	work_effect = "particles/fx/bonus_glow.fx", touch_effect = "particles/fx/bonus_take.fx",
	sound = "bonus_take",
}
