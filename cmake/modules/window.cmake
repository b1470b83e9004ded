# The window layer: the game's main window and its event pump over SDL2 video.
zel_module(platform_window platform/window)
zel_link(platform_window PUBLIC zel_platform_gfx zel_platform_input zel_kernel PRIVATE PkgConfig::SDL2)
list(PREPEND ZEL_LATER_MODULES platform_window)
