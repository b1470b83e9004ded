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
