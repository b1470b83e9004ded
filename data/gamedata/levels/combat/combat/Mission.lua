-- The combat level's mission script.
Mission = {}

-- The local player drives the truck on the pad, seen from behind: "f" brings its guns
-- out, mouse1 and mouse2 fire them, "e" boosts in peace mode.
function Mission:OnStart()
	local player = GetPlayer()
	local entities = SystemGetGlobalObject("EntityContainer")
	local truck = entities and entities:FindEntityByName("player_truck")
	if player ~= nil and truck ~= nil then
		player:SetVehicle(truck)
		-- The chase camera behind the truck.
		SetCvarValue("ed_camMode", 2)
	end
	self:StartAiTrucks()
	self:StartTowTruck()
	self:StartSquad()
	self:StartHelicopter()
end

-- The tow truck drags its cargo trailer round the loop at a steady 40 km/h. Destroying
-- the trailer destroys the truck too.
function Mission:StartTowTruck()
	local entities = SystemGetGlobalObject("EntityContainer")
	local tow = entities and entities:FindEntityByName("tow_truck")
	if tow ~= nil then
		tow:SetRole("race")
		tow:SetPathByName("loop_b")
		tow:SetMaxSpeed(40)
	end
end

function Mission:OnKillTrailer(trailer, attacker)
	UI:ShowInfoText("The trailer is down", 3)
end

-- The gunship over the loop drops its bombs on the road and fires at the player's truck.
function Mission:StartHelicopter()
	local entities = SystemGetGlobalObject("EntityContainer")
	local gunship = entities and entities:FindEntityByName("gunship")
	if gunship ~= nil then
		gunship:EnableBombing(true)
		gunship:EnableShooting(true)
	end
end

-- The gunship was shot down.
function Mission:OnKillHelicopter(helicopter)
	ScriptPrint("OnKillHelicopter")
end

-- The AI trucks: the racer laps the loop, the traffic truck drives its lane, the rammer
-- charges the player's truck and evades along the ram paths.
function Mission:StartAiTrucks()
	local entities = SystemGetGlobalObject("EntityContainer")
	if entities == nil then
		return
	end
	local racer = entities:FindEntityByName("ai_racer")
	if racer ~= nil then
		racer:SetRole("race")
		racer:SetPathByName("loop_a")
	end
	local traffic = entities:FindEntityByName("ai_traffic")
	if traffic ~= nil then
		traffic:SetRole("traffic")
		traffic:SetPathByName("traffic_lane")
	end
	local rammer = entities:FindEntityByName("ai_rammer")
	if rammer ~= nil then
		rammer:SetRole("ram")
		rammer:SetRamTarget("player_truck")
		-- Attacks below 20 km/h within 30 m are given up; a push of 15 km/h; evade
		-- within 6 m.
		rammer:SetRamParams(20, 15, 6)
		rammer:AddRamPath("ram_evade_w", 6)
		rammer:AddRamPath("ram_evade_e", 6)
		rammer:EnableAi(true)
	end
end

-- Puts the named gun on the truck's roof in place of the machine gun, for trying the
-- other guns: scriptRun "Mission:Arm('PlasmaGun_Side')" (or "GuidedMissileLauncher_Roof",
-- "Laser_Side", "RazorBlade_Side", "RocketLauncher_Side"); "q" fires its special.
function Mission:Arm(gunName)
	local entities = SystemGetGlobalObject("EntityContainer")
	local truck = entities and entities:FindEntityByName("player_truck")
	if truck ~= nil and gunName ~= nil then
		truck:AddGunToSlot("roof", gunName)
	end
end

-- Hands the tower turret to the player, who leaves the truck: scriptRun
-- "Mission:ManTurret()", then "ed_camMode 8" looks through it; the mouse aims, mouse1
-- fires its four barrels.
function Mission:ManTurret()
	local player = GetPlayer()
	local entities = SystemGetGlobalObject("EntityContainer")
	local turret = entities and entities:FindEntityByName("tower_turret")
	if player ~= nil and turret ~= nil then
		player:SetVehicle(nil)
		player:SetTurret(turret)
	end
end

-- The squad walks its path by the road and, at its end, looks out for the player's truck.
function Mission:StartSquad()
	local entities = SystemGetGlobalObject("EntityContainer")
	if entities == nil then
		return
	end
	for _, name in ipairs({ "squad_gunner1", "squad_gunner2", "squad_gunner3", "squad_rocket1" }) do
		local soldier = entities:FindEntityByName(name)
		if soldier ~= nil then
			soldier:SetPathByName("squad_path")
		end
	end
end

-- A soldier fell: the soldier and the id of whoever killed it (-1 for nobody).
function Mission:OnHumanKilled(soldier, attackerId)
	ScriptPrint("OnHumanKilled " .. tostring(soldier and soldier:GetName()) .. " by " .. tostring(attackerId))
end

-- ---- The player's death ----------------------------------------------------------------
-- The player's truck is destroyed, or the hero on foot died (the HUD reports it every
-- frame, with the seconds since): 2 s later, once the player has seen it, a box says so and
-- offers a restart of the level, the last save or the main menu (UI/Scripts/DeathNotice.lua).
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
