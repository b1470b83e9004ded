# Characters and monsters: the base character and monster, their senses, navigation and
# the monster kinds. Links the weapons they carry, never the vehicles.
zel_module(Ondrava game/Ondrava)
zel_link(Ondrava PUBLIC zel_weapons zel_entities zel_engine zel_physics zel_sound zel_script zel_kernel)
list(PREPEND ZEL_LATER_MODULES Ondrava)
