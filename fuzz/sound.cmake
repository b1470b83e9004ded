# The sound-file decoder over arbitrary bytes.
zel_fuzz_target(sound_decode zel_platform_audio zel_kernel)
# The three sound data files a mod may replace (sound scripts, soundscapes, playlists), as
# text through the real loaders over the null output.
zel_fuzz_target(sound_data zel_sound zel_platform_audio zel_script zel_kernel)
zel_fuzz_target(sound_save_records zel_sound zel_platform_audio zel_script zel_kernel)
