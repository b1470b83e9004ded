-- The cinematic sequences ("cinematics_play <name>"). Each entry is a sequence: its
-- totalTime in seconds and its commands in time order (time, or time_delta after the
-- command before). Types: fadeout, fadein, flash (time_to_fade), phrase (msg, snd,
-- timeout), sound (file), eval_script (cmd), mission_script (method), entity_event
-- (entity, action, param), console (cmd), camera_anim (file: a camera of the level's
-- "cameras" folder). OnStart, OnStop (Escape or "cinematics_stop") and OnFinish (the end
-- of the timeline) are called as methods of the sequence.

Cinematics = {
	-- The test track's fly-by: the view flies down the start straight to the truck, the
	-- smoke column stops, and the chase camera takes over at the end.
	testtrack_flyby = {
		totalTime = 12,
		{ type = "fadeout", time = 0, time_to_fade = 0 },
		{ type = "fadein", time = 0, time_to_fade = 1.5 },
		{ type = "camera_anim", time = 0, file = "flyby" },
		{ type = "phrase", time_delta = 1, msg = "Welcome to the test track", snd = "cine_flyby_chime", timeout = 4 },
		{ type = "entity_event", time = 6, entity = "smoke_stack", action = "Toggle" },
		{ type = "flash", time = 11.5, time_to_fade = 0.5 },
		{ type = "console", time = 12, cmd = "ed_camMode 2" },
		-- Stopped early: the chase camera at once.
		OnStop = function(self)
			RuleConsole("ed_camMode 2")
		end,
	},
}
