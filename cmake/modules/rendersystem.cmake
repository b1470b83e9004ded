# The renderer core (zel::rend) over the graphics layer; its fonts rasterise through the
# fonts layer.
zel_module(rendersystem rendersystem)
zel_link(rendersystem PUBLIC zel_platform_gfx zel_platform_fonts zel_script zel_kernel)
list(PREPEND ZEL_LATER_MODULES rendersystem)
