-- Music playlists of sound scripts; the player's own music in the user music folder
-- replaces "GameMusic", and its "Garage" and "Menu" folders the playlists of those names.
Music = {
	GameMusic = {},
	Garage = {},
	MenuMusic = {},
}
