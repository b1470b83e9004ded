# Vehicles: the wheeled body over the physics layer's wheels, the motor with its gearbox
# and the engine sound set.
zel_module(vehicles game/vehicles)
zel_link(vehicles PUBLIC zel_weapons zel_entities zel_physics zel_sound zel_script zel_kernel)
list(PREPEND ZEL_LATER_MODULES vehicles)
