# The entity framework: entity handles and the container, the base entity with its
# hierarchy, bones, reflected members and level XML, definitions, the game's class
# registration, game and action events, save-file primitives and damage records. Entities
# carry the bones of engine models; the link to the developer tools (the animation
# sequencer's pick list) is made in tools.cmake, where that library exists.
zel_module(entities game/entities)
zel_link(entities PUBLIC zel_engine zel_physics zel_sound zel_net zel_script zel_kernel)
list(PREPEND ZEL_LATER_MODULES entities)
