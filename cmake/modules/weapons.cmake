# Weapons: the guns and their projectiles, blast waves, hand weapons and the other armed
# things that vehicles, characters and level entities carry. Reaches the vehicle and the
# characters only through the entity framework's hooks.
zel_module(weapons game/weapons)
zel_link(weapons PUBLIC zel_entities zel_engine zel_physics zel_sound zel_script zel_kernel)
list(PREPEND ZEL_LATER_MODULES weapons)
