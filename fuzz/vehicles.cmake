# The vehicle readers over generated tables (motor, engine samples, tire friction, wheels)
# and the wheel bones of a map element over generated XML.
zel_fuzz_target(vehicles_tables zel_vehicles zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(vehicles_wheelbone_load zel_vehicles zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
