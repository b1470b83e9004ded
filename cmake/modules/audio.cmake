# The sound library layer: OpenAL Soft (with EFX) for output, libsndfile for decoding.
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
zel_module(platform_audio platform/audio)
zel_link(platform_audio PUBLIC zel_kernel PRIVATE PkgConfig::OPENAL PkgConfig::SNDFILE)
list(PREPEND ZEL_LATER_MODULES platform_audio)
