# The level logic: a level's "triggers.lua" from the input with a small level of
# locations and logic entities, then 60 frames of events drawn from the input; and the
# animation list's save record over arbitrary bytes; the saved sound channels.
zel_fuzz_target(level_triggers zel_logic ${ZEL_ALL_LIBS})
zel_fuzz_target(level_anim_list_binary zel_level ${ZEL_ALL_LIBS})
# The saved sound channels of a save game over arbitrary bytes, into ambient sounds.
zel_fuzz_target(level_sound_channels zel_level ${ZEL_ALL_LIBS})
# The look of a level: point lights, projectors, light beams, tripwires, environment
# settings and fog zones placed by arbitrary XML and run 30 frames, and their save records
# from arbitrary bytes.
zel_fuzz_target(level_look zel_level ${ZEL_ALL_LIBS})
# The physical level entities: breakable, gibbed, multi-body, shield and field
# definitions and clip and anchor elements from the input, spawned and broken headless
# over 120 frames on the shipped data and the generated models.
zel_fuzz_target(level_physical zel_level zel_entities zel_engine zel_rendersystem zel_platform_gfx zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_settings(level_physical SOURCE_DIR DATA)
# The level's pick-ups and usable things: item and bonus definitions and elements from the
# input, used, touched and driven through over 120 frames on the generated models.
zel_fuzz_target(level_devices zel_logic zel_level zel_entities zel_engine zel_rendersystem zel_platform_gfx zel_physics zel_platform_physics zel_net zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_settings(level_devices SOURCE_DIR DATA)
