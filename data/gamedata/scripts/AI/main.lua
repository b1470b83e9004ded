-- The game's AI table: level triggers ("triggers.lua" fills ai.Triggers) and what the
-- game's scripts keep between levels.
ai = ai or {}
-- Anchor types of the level's anchors ("anchorType"; "DEFAULT" when the element names none).
ai.Anchors = ai.Anchors or { DEFAULT = 0, COVER = 1, SNIPER = 2 }
