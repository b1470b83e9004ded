# The device-feature rules file.
zel_fuzz_target(device_features zel_rendersystem zel_platform_gfx zel_script zel_kernel)
