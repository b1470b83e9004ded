# The sound subsystem: sound scripts, instances and channels, soundscapes, music and reverb
# over the audio layer.
zel_module(sound sound)
zel_link(sound PUBLIC zel_platform_audio zel_script zel_kernel)
list(PREPEND ZEL_LATER_MODULES sound)
