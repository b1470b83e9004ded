# The scene and model layer: models with their meshes, skeletons, animations and
# collision data, and the model manager, over the renderer and the physics subsystem.
zel_module(engine engine)
zel_link(engine PUBLIC zel_rendersystem zel_physics zel_script zel_kernel)
list(PREPEND ZEL_LATER_MODULES engine)
zel_link(engine PUBLIC zel_sound)
