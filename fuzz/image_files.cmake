# The DDS reader and the image loader front end of the graphics layer.
zel_fuzz_target(dds_read zel_platform_gfx zel_kernel)
zel_fuzz_target(image_load zel_platform_gfx zel_kernel)
