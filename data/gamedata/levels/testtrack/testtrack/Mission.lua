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

-- The bonuses on the loop. A "repair" bonus mends the truck that drives through it and
-- says so; any other kind is left alone. Every bonus comes back when its time is up.
function Mission:OnTouchBonus(vehicle, bonus)
	if vehicle == nil or bonus == nil then
		return false
	end
	if bonus:GetBonusType() == "repair" then
		vehicle:SetHealth(vehicle:GetMaxHealth())
		if UI ~= nil and UI.ShowInfoText ~= nil then
			UI:ShowInfoText("Repaired", 2)
		end
		return true
	end
	return false
end

function Mission:OnRespawnBonus(vehicle, bonus)
	return true
end

function Mission:OnExpireBonus(vehicle, bonus)
	ScriptPrint(string.format("Bonus '%s' expired", bonus ~= nil and bonus:GetName() or "?"))
end

-- ---- The player's death ----------------------------------------------------------------
-- The player's truck is destroyed, or the hero on foot died (the HUD reports it every
-- frame, with the seconds since): 2 s later, once the player has seen it, a box says so and
-- offers a restart of the track, the last save or the main menu (UI/Scripts/DeathNotice.lua).
function Mission:OnKillVehicle(vehicle, attackerId)
	if UI ~= nil and UI.OnPlayerVehicleKilled ~= nil then
		UI:OnPlayerVehicleKilled(vehicle)
	end
end

function Mission:OnHeroDead(seconds)
	if UI ~= nil and UI.OnPlayerHeroDead ~= nil then
		UI:OnPlayerHeroDead(seconds)
	end
end
