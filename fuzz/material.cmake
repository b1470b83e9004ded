# The material system's readers: the shader cache file of the user folder.
zel_fuzz_target(shader_cache zel_rendersystem zel_platform_gfx zel_script zel_kernel)
# Material pattern files (".mmp") and value-table files (".mmt") through the lexer.
zel_fuzz_target(material_pattern zel_rendersystem zel_platform_gfx zel_script zel_kernel)
zel_fuzz_target(material_tables zel_rendersystem zel_platform_gfx zel_script zel_kernel)
# Shader text through the bounded compiler path, and cache files through the validator
# and the translator.
zel_fuzz_target(shader_compile zel_platform_gfx zel_kernel)
zel_fuzz_target(shader_cache_translate zel_rendersystem zel_platform_gfx zel_script zel_kernel)
