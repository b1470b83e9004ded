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
