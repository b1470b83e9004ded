# The level entities: the scene physics entity that carries a level's static collision
# (the bounding planes and the zone models' collision bodies).
zel_module(level game/level)
zel_link(level PUBLIC zel_weapons zel_vehicles zel_Ondrava zel_entities zel_engine zel_physics zel_script zel_kernel)
list(PREPEND ZEL_LATER_MODULES level)
