# Guns, blast waves, the booster and gadgets from generated definitions on a headless
# truck over the shipped data and the generated models, which the content generator
# makes first.
zel_fuzz_target(weapons_defs zel_vehicles zel_weapons zel_entities zel_engine zel_rendersystem zel_platform_gfx zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
if(TARGET fuzz_weapons_defs)
  target_compile_definitions(fuzz_weapons_defs PRIVATE ZEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(TARGET contentgen_data)
    add_dependencies(fuzz_weapons_defs contentgen_data)
  endif()
endif()
# Shells, mines, projectile and spike guns from generated definitions flown for 120
# frames on the same headless trucks.
zel_fuzz_target(weapons_projectiles zel_vehicles zel_weapons zel_entities zel_engine zel_rendersystem zel_platform_gfx zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
if(TARGET fuzz_weapons_projectiles)
  target_compile_definitions(fuzz_weapons_projectiles PRIVATE ZEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(TARGET contentgen_data)
    add_dependencies(fuzz_weapons_projectiles contentgen_data)
  endif()
endif()
# The equipment lists of a vehicle's network record, the gun's and the booster's records:
# hostile bits after a truck's own fields, and round trips of generated equipment.
zel_fuzz_target(vehicle_equipment_read zel_vehicles zel_weapons zel_entities zel_engine zel_rendersystem zel_platform_gfx zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
if(TARGET fuzz_vehicle_equipment_read)
  target_compile_definitions(fuzz_vehicle_equipment_read PRIVATE ZEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(TARGET contentgen_data)
    add_dependencies(fuzz_vehicle_equipment_read contentgen_data)
  endif()
endif()
# The enemies (the turret, the helicopter, the disrupter's projectile and the foot
# soldiers and walker as they come) from generated definitions and level XML, 300 frames
# headless with the player's truck driving at them.
zel_fuzz_target(weapons_enemies zel_vehicles zel_weapons zel_entities zel_engine zel_rendersystem zel_platform_gfx zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
if(TARGET fuzz_weapons_enemies)
  target_compile_definitions(fuzz_weapons_enemies PRIVATE ZEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(TARGET contentgen_data)
    add_dependencies(fuzz_weapons_enemies contentgen_data)
  endif()
endif()
