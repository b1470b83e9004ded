# The camera flight reader of the animated camera.
zel_fuzz_target(cam_file zel_rendersystem zel_platform_gfx zel_script zel_kernel)
