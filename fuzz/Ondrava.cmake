# Monsters spawned from generated definition tables and stepped on a floor, and a
# monster's saved binary state over arbitrary bytes.
zel_fuzz_target(monster_spawn zel_Ondrava zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(monster_binary_load zel_Ondrava zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# World-graph files loaded and searched on a small floor; monster teams' and melee hit
# volumes' saved forms.
zel_fuzz_target(world_graph_load zel_Ondrava zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(monster_team_melee_load zel_Ondrava zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# The blade's and the shield's saved state over arbitrary bytes.
zel_fuzz_target(hand_weapons_load zel_Ondrava zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
