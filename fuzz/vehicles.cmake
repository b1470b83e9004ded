# The vehicle readers over generated tables (motor, engine samples, tire friction, wheels)
# and the wheel bones of a map element over generated XML.
zel_fuzz_target(vehicles_tables zel_vehicles zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(vehicles_wheelbone_load zel_vehicles zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# Spawning the truck from generated definitions over the shipped data and the generated
# model, which the content generator makes first.
zel_fuzz_target(vehicles_spawn zel_vehicles zel_entities zel_engine zel_rendersystem zel_platform_gfx zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_settings(vehicles_spawn SOURCE_DIR DATA)
# Driving paths of level XML and the trajectories built from them.
zel_fuzz_target(vehicles_path_xml zel_vehicles zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# The truck's panels, cabin, driver, HUD portrait, trailer and lamps from generated
# definitions, run for 120 frames with hits and fight-mode changes.
zel_fuzz_target(vehicles_crew_defs zel_vehicles zel_weapons zel_entities zel_engine zel_rendersystem zel_platform_gfx zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_settings(vehicles_crew_defs SOURCE_DIR DATA)
