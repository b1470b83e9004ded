# The entity framework: entity handles and the container, the base entity, definitions,
# the game's class registration, game events, save-file primitives and damage records.
zel_module(entities game/entities)
zel_link(entities PUBLIC zel_physics zel_net zel_script zel_kernel)
list(PREPEND ZEL_LATER_MODULES entities)
