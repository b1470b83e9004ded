# The font readers (fonts-file blocks, font patterns, font descriptions) and the text layout.
zel_fuzz_target(font_files zel_rendersystem zel_platform_fonts zel_platform_gfx zel_script zel_kernel)
zel_fuzz_target(text_layout zel_rendersystem zel_platform_fonts zel_platform_gfx zel_script zel_kernel)
