-- Entity definitions of the game: one table per definition, keyed by its name (at most
-- 50 characters). "class" names the entity class that is created; the other fields are
-- read by that class when the entity spawns.
Def = {
	-- The static collision of a level's scene; the level load spawns it.
	ScenePhysicsEntity = {
		class = "ScenePhysicsEntity",
	},
}
