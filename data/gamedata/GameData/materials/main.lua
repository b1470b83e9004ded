-- Game materials: what a surface is made of beyond its physics. "phys" is a row of
-- Physics.Materials (GameData/physics/main.lua, run when physics starts), so friction
-- values live in that one file. Keys of an effect kind (a sub-table named after the kind
-- of impact): particle_effect, sound, decal (a name or a table of names), decal_size.
-- dmg_explosion, dmg_sword, dmg_club, dmg_bullet and dmg_heat scale damage done to
-- objects of the material (1.0 when absent). collision_sound is what an object knocking
-- on the surface sounds like, collision_sound_veh the louder sound of a vehicle hitting it.
local phys = (Physics and Physics.Materials) or {}
-- What a vehicle hitting the surface shows; every material names one.
local vehicle_hit = { particle_effect = "particles/fx/sparks.fx" }
-- What guns and explosions leave on every surface: sparks and a hole for a bullet, a
-- bigger hole for a cannon shell, fire and a scorch mark for an explosion.
local bullet = { particle_effect = "particles/fx/bullet_hit.fx", sound = "bullet_hit", decal = "bullet_hole", decal_size = 0.2 }
local shell = { particle_effect = "particles/fx/bullet_hit.fx", sound = "bullet_hit", decal = "bullet_hole", decal_size = 0.5 }
local explosion = { particle_effect = "particles/fx/explosion.fx", sound = "explosion", decal = "scorch", decal_size = 4 }
-- The disrupter's plasma ball: a glow and a small scorch.
local plasma = { particle_effect = "particles/fx/plasma_glow.fx", sound = "bullet_hit", decal = "scorch", decal_size = 0.6 }
-- What hand weapons leave: a small hole for a bullet, sparks for a blade; on flesh only
-- the sound.
local common_bullet = { particle_effect = "particles/fx/bullet_hit.fx", sound = "bullet_hit", decal = "bullet_hole", decal_size = 0.1 }
local sword = { particle_effect = "particles/fx/sparks.fx", sound = "bullet_hit" }
local flesh_hit = { particle_effect = "particles/fx/blood_drops.fx", sound = "bullet_hit" }
-- An explosion on a body: its fire and sound, no scorch mark.
local flesh_blast = { particle_effect = "particles/fx/explosion.fx", sound = "explosion" }
-- Turf takes no sparks: a shot throws up clods and dust and leaves a hole.
local turf_bullet = { particle_effect = "particles/fx/turf_hit.fx", sound = "bullet_hit", decal = "bullet_hole", decal_size = 0.2 }
local turf_shell = { particle_effect = "particles/fx/turf_hit.fx", sound = "bullet_hit", decal = "bullet_hole", decal_size = 0.5 }
local turf_common_bullet = { particle_effect = "particles/fx/turf_hit.fx", sound = "bullet_hit", decal = "bullet_hole", decal_size = 0.1 }

Materials = {
	Default = {
		collision_sound = "impact_concrete", collision_sound_veh = "impact_concrete_veh",
		phys = phys.default,
		vehicle_hit = vehicle_hit,
		bullet = bullet,
		shell = shell,
		explosion = explosion,
		plasma = plasma,
		tire_sound = "tire_roll",
		common_bullet = common_bullet,
		sword = sword,
	},
	tire = {
		collision_sound = "impact_concrete", collision_sound_veh = "impact_concrete_veh",
		phys = phys.rubber,
		vehicle_hit = vehicle_hit,
		bullet = bullet,
		shell = shell,
		explosion = explosion,
		plasma = plasma,
		common_bullet = common_bullet,
		sword = sword,
	},
	asphalt = {
		collision_sound = "impact_concrete", collision_sound_veh = "impact_concrete_veh",
		phys = phys.asphalt,
		vehicle_hit = vehicle_hit,
		bullet = bullet,
		shell = shell,
		explosion = explosion,
		plasma = plasma,
		tire_sound = "tire_roll",
		skidding_sound = "tire_skid",
		skidmark = "skidMark1",
		common_bullet = common_bullet,
		sword = sword,
	},
	dirt = {
		collision_sound = "impact_concrete", collision_sound_veh = "impact_concrete_veh",
		phys = phys.dirt,
		vehicle_hit = vehicle_hit,
		bullet = bullet,
		shell = shell,
		explosion = explosion,
		plasma = plasma,
		tire_sound = "tire_roll",
		skidding_sound = "tire_skid",
		skidmark = "skidMark1",
		common_bullet = common_bullet,
		sword = sword,
	},
	metal = {
		collision_sound = "impact_metal", collision_sound_veh = "impact_metal_veh",
		phys = phys.metal,
		vehicle_hit = vehicle_hit,
		bullet = bullet,
		shell = shell,
		explosion = explosion,
		plasma = plasma,
		dmg_bullet = 0.5,
		common_bullet = common_bullet,
		sword = sword,
	},
	wood = {
		collision_sound = "impact_wood", collision_sound_veh = "impact_wood_veh",
		phys = phys.wood,
		vehicle_hit = vehicle_hit,
		bullet = bullet,
		shell = shell,
		explosion = explosion,
		plasma = plasma,
		dmg_heat = 2.0,
		common_bullet = common_bullet,
		sword = sword,
	},
	ice = {
		collision_sound = "impact_concrete", collision_sound_veh = "impact_concrete_veh",
		phys = phys.ice,
		vehicle_hit = vehicle_hit,
		bullet = bullet,
		shell = shell,
		explosion = explosion,
		plasma = plasma,
		common_bullet = common_bullet,
		sword = sword,
	},
	-- Brown ruts where tyres slide over the turf.
	grass = {
		collision_sound = "impact_concrete", collision_sound_veh = "impact_concrete_veh",
		phys = phys.dirt,
		vehicle_hit = vehicle_hit,
		bullet = turf_bullet,
		shell = turf_shell,
		explosion = explosion,
		plasma = plasma,
		tire_sound = "tire_roll",
		skidmark = "skidMarkGrass",
		common_bullet = turf_common_bullet,
		sword = sword,
	},
	-- Bodies of monsters (their controllers, hit boxes and corpses) and of the player on
	-- foot.
	Flesh = {
		collision_sound = "impact_wood", collision_sound_veh = "impact_wood_veh",
		phys = phys.flesh,
		vehicle_hit = vehicle_hit,
		bullet = flesh_hit,
		shell = flesh_hit,
		explosion = flesh_blast,
		plasma = flesh_hit,
		common_bullet = flesh_hit,
		sword = flesh_hit,
	},
	FleshPlayer = {
		collision_sound = "impact_wood", collision_sound_veh = "impact_wood_veh",
		phys = phys.flesh,
		vehicle_hit = vehicle_hit,
		bullet = flesh_hit,
		shell = flesh_hit,
		explosion = flesh_blast,
		plasma = flesh_hit,
		common_bullet = flesh_hit,
		sword = flesh_hit,
	},
	-- The wall of a shield gate: shots stop at it with the metal's sparks.
	Shield = {
		collision_sound = "impact_concrete", collision_sound_veh = "impact_concrete_veh",
		phys = phys.default,
		vehicle_hit = vehicle_hit,
		bullet = bullet,
		shell = shell,
		explosion = explosion,
		plasma = plasma,
		common_bullet = common_bullet,
		sword = sword,
	},
}
