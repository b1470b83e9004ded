# Guns, blast waves, the booster and gadgets from generated definitions on a headless
# truck over the shipped data and the generated models, which the content generator
# makes first.
zel_fuzz_target(weapons_defs zel_vehicles zel_weapons zel_entities zel_engine zel_rendersystem zel_platform_gfx zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_settings(weapons_defs SOURCE_DIR DATA)
# Shells, mines, projectile and spike guns from generated definitions flown for 120
# frames on the same headless trucks.
zel_fuzz_target(weapons_projectiles zel_vehicles zel_weapons zel_entities zel_engine zel_rendersystem zel_platform_gfx zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_settings(weapons_projectiles SOURCE_DIR DATA)
# The equipment lists of a vehicle's network record, the gun's and the booster's records:
# hostile bits after a truck's own fields, and round trips of generated equipment.
zel_fuzz_target(vehicle_equipment_read zel_vehicles zel_weapons zel_entities zel_engine zel_rendersystem zel_platform_gfx zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_settings(vehicle_equipment_read SOURCE_DIR DATA)
# The enemies (the turret, the helicopter, the disrupter's projectile and the foot
# soldiers and walker as they come) from generated definitions and level XML, 300 frames
# headless with the player's truck driving at them.
zel_fuzz_target(weapons_enemies zel_vehicles zel_weapons zel_entities zel_engine zel_rendersystem zel_platform_gfx zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_settings(weapons_enemies SOURCE_DIR DATA)
