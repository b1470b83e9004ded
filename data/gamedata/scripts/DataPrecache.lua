-- What stays loaded from start-up to shutdown, so that a level's first use of it does
-- not stall: the truck, the test track's surfaces and its props. Sound scripts and
-- particle effects join as the game ships them:
--   Script_DataPrecache_Sound("truck_engine")
--   Script_DataPrecache_Particles("particles/vehicles/truck_exhaust")
-- A leading '!' loads a texture without mip maps.

Script_DataPrecache_Model("models/vehicles/truck")
Script_DataPrecache_Texture("textures/vehicles/truck")

Script_DataPrecache_Model("models/props/crate")
Script_DataPrecache_Texture("textures/props/crate")

Script_DataPrecache_Texture("textures/track/grass")
Script_DataPrecache_Texture("textures/track/asphalt")
Script_DataPrecache_Texture("textures/track/concrete")
Script_DataPrecache_Texture("textures/track/start_line")
