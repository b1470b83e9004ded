# The save-file header, stream primitives and damage records over arbitrary bytes, the
# definitions loader over generated definition tables, a level's entity container over
# arbitrary XML, and the saved action lists and action-event queue over arbitrary bytes.
zel_fuzz_target(entity_save_records zel_entities zel_physics zel_platform_physics zel_net zel_script zel_kernel)
zel_fuzz_target(entity_defs zel_entities zel_physics zel_platform_physics zel_net zel_script zel_kernel)
zel_fuzz_target(entity_level_xml zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel)
zel_fuzz_target(action_events_binary zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel)
# A level's relationship table over arbitrary XML.
zel_fuzz_target(relationship_table_xml zel_entities zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel)
