# The fonts layer: glyph rasterising with FreeType, faces found through fontconfig, and
# the code-page tables. Only this library sees FreeType and fontconfig.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
zel_module(platform_fonts platform/fonts)
zel_link(platform_fonts PUBLIC zel_kernel PRIVATE PkgConfig::FREETYPE PkgConfig::FONTCONFIG)
list(PREPEND ZEL_LATER_MODULES platform_fonts)
