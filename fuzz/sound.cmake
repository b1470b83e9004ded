# The sound-file decoder over arbitrary bytes.
zel_fuzz_target(sound_decode zel_platform_audio zel_kernel)
