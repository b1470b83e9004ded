-- The test track's mission script. The game adds its callbacks as the player and
-- the level logic come in.
Mission = {}

-- The local player drives the truck on the start pad, seen from behind.
function Mission:OnStart()
	local player = GetPlayer()
	local entities = SystemGetGlobalObject("EntityContainer")
	local truck = entities and entities:FindEntityByName("player_truck")
	if player ~= nil then
		-- The statistics count this drive against the test track's limits.
		player:InitStatsForLevel("testtrack")
	end
	if player ~= nil and truck ~= nil then
		player:SetVehicle(truck)
		-- The chase camera behind the truck.
		SetCvarValue("ed_camMode", 2)
	end
	-- The player's profile counts the starts of the track (saved with the profile).
	if current_profile ~= nil then
		current_profile.Levels = current_profile.Levels or {}
		local track = current_profile.Levels.testtrack or {}
		track.starts = (track.starts or 0) + 1
		current_profile.Levels.testtrack = track
	end
end

-- The race-start hot start on the bar: "scriptRun Mission:StartHotStart()" with
-- cl_visualizeHotStart 1 shows it; the fire button starts the dot, sends it back and stops it.
function Mission:StartHotStart()
	BeginHotStartLine(0.3, 0.5)
	HotStartSetMarks(0.8, 0.95)
end

function Mission:OnHotStartEnd(mark, pos)
	ScriptPrint(string.format("Hot start: %.2f", mark))
end
