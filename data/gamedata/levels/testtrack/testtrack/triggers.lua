-- The test track's event triggers: the start gate's entries count the laps. The first
-- three crossings show "Lap 1" to "Lap 3" (the gate's own counter shows the fourth) and
-- each goes to the console and the log as a line of the game's own, not a warning.
ai.Triggers = {
	lap = {
		bActive = true,
		events = { { id = "EVENT_ENTER_LOCATION", entity_name = "start_gate" } },
		action = "TestTrack_OnLap",
	},
}

TestTrack_Laps = 0

function TestTrack_OnLap(trigger)
	TestTrack_Laps = TestTrack_Laps + 1
	ScriptPrint("testtrack: lap " .. TestTrack_Laps .. " (" .. trigger:GetEntityName() .. ", entity "
		.. trigger:GetTriggeredId() .. ")")
	if TestTrack_Laps <= 3 and UI ~= nil and UI.ShowInfoText ~= nil then
		UI:ShowInfoText("Lap " .. TestTrack_Laps, 2)
	end
end
