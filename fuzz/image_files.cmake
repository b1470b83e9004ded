# The DDS reader and the image loader front end of the graphics layer.
zel_fuzz_target(dds_read zel_platform_gfx zel_kernel)
zel_fuzz_target(image_load zel_platform_gfx zel_kernel)
# A data folder of texture files (and a sampler block naming them) through the texture
# manager and the file server on the null device.
zel_fuzz_target(texture_folder zel_rendersystem zel_platform_gfx zel_script zel_kernel)
