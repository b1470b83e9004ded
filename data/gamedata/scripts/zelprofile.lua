-- The template of a new player profile. The game copies it (sys.new) into
-- current_profile when a profile is made; what the scripts store in current_profile is
-- saved with the profile (sys.tostring) and comes back when it is loaded.
--
--   current_profile.Levels.testtrack = { starts = 1 }
default_profile = {
	Name = "",
	Levels = {},
}
