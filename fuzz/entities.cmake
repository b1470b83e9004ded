# The save-file header, stream primitives and damage records over arbitrary bytes, and the
# definitions loader over generated definition tables.
zel_fuzz_target(entity_save_records zel_entities zel_physics zel_platform_physics zel_net zel_script zel_kernel)
zel_fuzz_target(entity_defs zel_entities zel_physics zel_platform_physics zel_net zel_script zel_kernel)
