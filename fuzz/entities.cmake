# The save-file header, stream primitives and damage records over arbitrary bytes, the
# definitions loader over generated definition tables, a level's entity container over
# arbitrary XML, and the saved action lists and action-event queue over arbitrary bytes.
zel_fuzz_target(entity_save_records zel_entities zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(entity_defs zel_entities zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(entity_level_xml zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# Its ragdolls stand on the generated humanoid model.
zel_fuzz_settings(entity_level_xml SOURCE_DIR DATA)
zel_fuzz_target(action_events_binary zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# The game materials loader over generated tables, and spawning from generated
# definitions with children (self-listing included).
zel_fuzz_target(game_materials zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(entity_spawn zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# A level's relationship table over arbitrary XML.
zel_fuzz_target(relationship_table_xml zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# Saved state threads, screen effects and the fade-out list over arbitrary bytes.
zel_fuzz_target(state_thread_binary zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(screen_effects_binary zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(fade_list_binary zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# The entity property descriptions over generated "EntityProps" tables.
zel_fuzz_target(entity_props zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# Saved flare records over arbitrary bytes.
zel_fuzz_target(flare_records zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
