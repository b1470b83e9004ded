# The material system's readers: the shader cache file of the user folder.
zel_fuzz_target(shader_cache zel_rendersystem zel_platform_gfx zel_script zel_kernel)
