# The graphics layer: null and OpenGL 4.5 core backends over SDL2, with libepoxy
# loading the OpenGL entry points. Only this library sees SDL video and OpenGL.
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
zel_module(platform_gfx platform/gfx)
zel_link(platform_gfx PUBLIC zel_kernel PRIVATE PkgConfig::SDL2 PkgConfig::EPOXY)
list(PREPEND ZEL_LATER_MODULES platform_gfx)
