# Monsters spawned from generated definition tables and stepped on a floor, and a
# monster's saved binary state over arbitrary bytes.
zel_fuzz_target(monster_spawn zel_Ondrava zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(monster_binary_load zel_Ondrava zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# World-graph files loaded and searched on a small floor; monster teams' and melee hit
# volumes' saved forms.
zel_fuzz_target(world_graph_load zel_Ondrava zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(monster_team_melee_load zel_Ondrava zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# The blade's, the shield's and the slash tail's saved state over arbitrary bytes; hand
# weapons, blades, shields and sentry guns from generated definitions, triggers held.
zel_fuzz_target(hand_weapons_load zel_Ondrava zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(hand_weapon_defs zel_Ondrava zel_vehicles zel_weapons zel_entities zel_rendersystem zel_platform_gfx zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_settings(hand_weapon_defs SOURCE_DIR DATA)
# The hero on foot's saved state over arbitrary bytes, and the hero from generated
# "FireMan" tables driven by 120 frames of character commands.
zel_fuzz_target(player_character_load zel_Ondrava zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(player_character_defs zel_Ondrava zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_settings(player_character_defs DATA)
