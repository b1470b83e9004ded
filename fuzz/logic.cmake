# A level folder whose "Scene.xml" is arbitrary bytes, loaded by the game logic as a
# single-player game and as a multiplayer client.
zel_fuzz_target(logic_loadmap zel_logic zel_level zel_entities zel_sound zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# A level whose "triggers.lua" is arbitrary text, loaded by the game logic.
zel_fuzz_target(logic_triggers zel_logic zel_level zel_entities zel_sound zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# Calls of every game native and Player method with argument counts and kinds from the
# input, on a booted game logic with a level and its local player.
zel_fuzz_target(game_natives zel_logic zel_level zel_entities zel_sound zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# A "PlayerStats" table written by the input, then a level's start and end on a player's
# statistics.
zel_fuzz_target(player_stats_tables zel_logic zel_level zel_entities zel_sound zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# Received script calls on a client and a server with only recording functions listed,
# and the input as a join reply's level name.
zel_fuzz_target(net_game_packets zel_logic zel_level zel_entities zel_sound zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# A save game of the test track that is the input, loaded as the game loads one (the
# level from the file, then every entity's record and the sections behind them), over
# the shipped data and the generated models, which the content generator makes first.
zel_fuzz_target(savegame_load zel_app ${ZEL_ALL_LIBS})
zel_fuzz_settings(savegame_load SOURCE_DIR DATA)
# Game messages from hostile peers: the server's handler with sender slots 0..7 and the
# client's, on a booted game logic with an arena level and players.
zel_fuzz_target(net_game_messages zel_logic zel_level zel_entities zel_sound zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
# A client's world (its truck, another player's, a smoke column) over the shipped arena
# reading a hostile snapshot, then interpolating and checking its prediction.
zel_fuzz_target(net_snapshot_read zel_app ${ZEL_ALL_LIBS})
zel_fuzz_settings(net_snapshot_read SOURCE_DIR DATA)
# Game messages 10 and 13 on both handlers over the same client world.
zel_fuzz_target(game_messages_10_13 zel_app ${ZEL_ALL_LIBS})
zel_fuzz_settings(game_messages_10_13 SOURCE_DIR DATA)
# Player profile files from someone else: a list and a profile file split from the input,
# read by Profile::Init and Load, then saved, created and deleted.
zel_fuzz_target(profile_files zel_logic ${ZEL_ALL_LIBS})
zel_fuzz_settings(profile_files SOURCE_DIR)
# Cinematics.lua text from the input through Cinematics::Init on a booted game logic;
# every sequence plays 300 frames with recording console commands and screen effects.
zel_fuzz_target(cinematics_desc zel_logic zel_level zel_entities zel_sound zel_engine zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
