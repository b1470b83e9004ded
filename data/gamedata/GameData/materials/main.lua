-- Game materials: what a surface is made of beyond its physics. "phys" is a row of
-- Physics.Materials (GameData/physics/main.lua, run when physics starts), so friction
-- values live in that one file. Keys of an effect kind (a sub-table named after the kind
-- of impact): particle_effect, sound, decal (a name or a table of names), decal_size.
-- dmg_explosion, dmg_sword, dmg_club, dmg_bullet and dmg_heat scale damage done to
-- objects of the material (1.0 when absent).
local phys = (Physics and Physics.Materials) or {}
-- What a vehicle hitting the surface shows; every material names one.
local vehicle_hit = { particle_effect = "particles/fx/sparks.fx" }
-- What guns and explosions leave on every surface: sparks and a hole for a bullet, a
-- bigger hole for a cannon shell, fire and a scorch mark for an explosion.
local bullet = { particle_effect = "particles/fx/bullet_hit.fx", sound = "bullet_hit", decal = "bullet_hole", decal_size = 0.2 }
local shell = { particle_effect = "particles/fx/bullet_hit.fx", sound = "bullet_hit", decal = "bullet_hole", decal_size = 0.5 }
local explosion = { particle_effect = "particles/fx/explosion.fx", sound = "explosion", decal = "scorch", decal_size = 4 }

Materials = {
	Default = {
		phys = phys.default,
		vehicle_hit = vehicle_hit,
		bullet = bullet,
		shell = shell,
		explosion = explosion,
		tire_sound = "tire_roll",
	},
	tire = {
		phys = phys.rubber,
		vehicle_hit = vehicle_hit,
		bullet = bullet,
		shell = shell,
		explosion = explosion,
	},
	asphalt = {
		phys = phys.asphalt,
		vehicle_hit = vehicle_hit,
		bullet = bullet,
		shell = shell,
		explosion = explosion,
		tire_sound = "tire_roll",
		skidmark = "skidMark1",
	},
	dirt = {
		phys = phys.dirt,
		vehicle_hit = vehicle_hit,
		bullet = bullet,
		shell = shell,
		explosion = explosion,
		tire_sound = "tire_roll",
		skidmark = "skidMark1",
	},
	metal = {
		phys = phys.metal,
		vehicle_hit = vehicle_hit,
		bullet = bullet,
		shell = shell,
		explosion = explosion,
		dmg_bullet = 0.5,
	},
	wood = {
		phys = phys.wood,
		vehicle_hit = vehicle_hit,
		bullet = bullet,
		shell = shell,
		explosion = explosion,
		dmg_heat = 2.0,
	},
	ice = {
		phys = phys.ice,
		vehicle_hit = vehicle_hit,
		bullet = bullet,
		shell = shell,
		explosion = explosion,
	},
	-- Brown ruts where tyres slide over the turf.
	grass = {
		phys = phys.dirt,
		vehicle_hit = vehicle_hit,
		tire_sound = "tire_roll",
		skidmark = "skidMarkGrass",
	},
}
