# The game logic: boot of the game's managers and system scripts, level loading, the
# level's physics scene and the per-frame update of the game world. Only the application
# links it.
zel_module(logic game/logic)
zel_link(logic PUBLIC zel_level zel_Ondrava zel_vehicles zel_weapons zel_entities zel_sound zel_engine zel_physics zel_net zel_script zel_kernel)
list(PREPEND ZEL_LATER_MODULES logic)
