# A level folder whose "Scene.xml" is arbitrary bytes, loaded by the game logic as a
# single-player game and as a multiplayer client.
zel_fuzz_target(logic_loadmap zel_logic zel_level zel_entities zel_sound zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# A level whose "triggers.lua" is arbitrary text, loaded by the game logic.
zel_fuzz_target(logic_triggers zel_logic zel_level zel_entities zel_sound zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
