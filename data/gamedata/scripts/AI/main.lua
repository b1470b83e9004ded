-- The game's AI table: level triggers ("triggers.lua" fills ai.Triggers) and what the
-- game's scripts keep between levels.
ai = ai or {}
