# The head-tracking layer: the outside driver library, loaded by name when installed.
zel_module(platform_headtrack platform/headtrack)
zel_link(platform_headtrack PUBLIC zel_kernel PRIVATE ${CMAKE_DL_LIBS})
list(PREPEND ZEL_LATER_MODULES platform_headtrack)
