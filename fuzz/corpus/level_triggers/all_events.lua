ai.Triggers = {
	a = { bActive = true, events = { { id = "EVENT_ENTER_LOCATION", entity_name = "gate" },
		{ id = "EVENT_LEAVE_LOCATION", entity_name = "gate" }, { id = "EVENT_ENTITY_KILLED", entity_name = "victim" },
		{ id = "EVENT_TIME_PERIOD", timeout = 0.05 } }, action = "F" },
	b = { bActive = true, bTriggerOnce = true, events = { { id = "EVENT_GAME_START", entity_name = "relay" } }, action = "F" },
	c = { bActive = true, events = { { id = "EVENT_ENTITY_KILLED", entity_name = "ghost" } }, action = "Missing" },
	d = { bActive = true, events = { { id = "EVENT_BAD" } }, action = "F" },
	[5] = { bActive = true, events = { { id = "EVENT_VEHICLE_TARGET_REACHED", entity_name = "5" } }, action = "G" },
}
n = 0
function F(t) n = n + 1; t:Deactivate(); t:Activate(); local x = t:GetTriggeredId() .. t:GetEvent() .. t:GetEntityName() end
function G(t) while true do end end
