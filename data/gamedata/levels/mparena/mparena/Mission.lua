-- The multiplayer arena's mission on the server: the game type the rules read, the start
-- of the match a second after the level began, the local player's truck, and the
-- greeting the copies call on each other.
Mission = {}
Mission.MP = { gameType = 100 }
Mission.time = 0
Mission.begun = false
-- Seconds until the next request for a truck while the local player has none.
Mission.askIn = 0

-- The match rules publish network.serverInfo when a server loads the level. Started as a
-- single-player level instead, the arena is hosted at once as a match of one (the level
-- loads again as the server's); others may still join it over the LAN. Where no server
-- can be opened the player is told and taken back to the menu.
function Mission:OnStart()
	self.hosted = network ~= nil and network.serverInfo ~= nil
	if not self.hosted and not MpServerStart("levels/mparena/mparena") then
		SystemLog("The arena is a multiplayer map and no server could be opened for it: back to the menu")
		RuleConsole("map mainmenu")
	end
end

-- Asks for a truck once the local player exists and again whenever it has none (a
-- request waits 3 s for its answer before the next one).
function Mission:KeepLocalTruck(dt)
	local player = GetPlayer()
	if not player or player:GetVehicle() then
		self.askIn = 0
		return
	end
	self.askIn = self.askIn - dt
	if self.askIn <= 0 then
		self.askIn = 3
		network.RequestVehicle()
	end
end

function Mission:OnUpdate(dt)
	if not self.hosted then
		return
	end
	dt = tonumber(dt) or 0
	self.time = self.time + dt
	if not self.begun and self.time >= 1 then
		self.begun = true
		MpServerBeginGame()
	end
	self:KeepLocalTruck(dt)
end

-- Called from the other copy: ServerLuaRpc({"Mission:OnHello", "hi", 3}, 8).
function Mission:OnHello(text, number)
	print("hello " .. tostring(text) .. " " .. tostring(number))
end

function Mission:OnLocalPlayerDeath()
end

-- The equipment a player may mount in the arena, by slot: the truck's own guns and the
-- roof guns of Mission:Arm. A client's change-weapon request for anything else is
-- refused.
Mission.Equipment = {
	roof = { MachineGun_Roof = true, Laser_Side = true, PlasmaGun_Side = true, RocketLauncher_Side = true },
	left = { RocketLauncher_Side = true },
	right = { Cannon_Side = true },
	back = { MinePlacer_Back = true },
	front = { Spikes_Front = true },
	booster = { JetBooster_Truck = true },
}

function Mission:CanChangeWeapon(vehicle, gunName, slotName)
	local slot = self.Equipment[tostring(slotName)]
	return slot ~= nil and slot[tostring(gunName)] == true
end

-- Puts the named gun on the roof of the host's truck in place of the machine gun; the
-- clients see the change with the next snapshot:
-- scriptRun "Mission:Arm('Laser_Side')" (or "PlasmaGun_Side", "RocketLauncher_Side").
function Mission:Arm(gunName)
	local player = GetPlayer()
	local truck = player and player:GetVehicle()
	if truck ~= nil and gunName ~= nil then
		truck:AddGunToSlot("roof", gunName)
	end
end
