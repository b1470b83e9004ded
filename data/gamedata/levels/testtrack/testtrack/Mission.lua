-- The test track's mission script. The game adds its callbacks as the player and
-- the level logic come in.
Mission = {}
