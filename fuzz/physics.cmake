zel_fuzz_target(physics_mesh_read zel_platform_physics zel_kernel)
# The physics readers of data: the materials table, entity physics definitions (body and
# shape parameters, joint break limits) and a model's collision blob built as actors.
zel_fuzz_target(physics_materials zel_physics zel_platform_physics zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(physics_entity_defs zel_physics zel_platform_physics zel_script zel_kernel ${ZEL_ALL_LIBS})
zel_fuzz_target(physics_blob_actors zel_physics zel_platform_physics zel_script zel_kernel ${ZEL_ALL_LIBS})
