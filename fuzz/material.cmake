# The material system's readers: the shader cache file of the user folder.
zel_fuzz_target(shader_cache zel_rendersystem zel_platform_gfx zel_script zel_kernel)
# Material pattern files (".mmp") and value-table files (".mmt") through the lexer.
zel_fuzz_target(material_pattern zel_rendersystem zel_platform_gfx zel_script zel_kernel)
zel_fuzz_target(material_tables zel_rendersystem zel_platform_gfx zel_script zel_kernel)
# Shader text through the bounded compiler path, and cache files through the validator
# and the translator.
zel_fuzz_target(shader_compile zel_platform_gfx zel_kernel)
zel_fuzz_target(shader_cache_translate zel_rendersystem zel_platform_gfx zel_script zel_kernel)
# The shader cache map (the name of the cache file the manager loads) and shader
# includes through the game's include reader and the checking pass.
zel_fuzz_target(shader_cache_map zel_rendersystem zel_platform_gfx zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(shader_includes zel_rendersystem zel_platform_gfx zel_script zel_kernel ${ZEL_ALL_LIBS})
