-- The compound's mission script: the player gets the truck at the gate; the monsters on
-- the yard look after themselves.
Mission = {}

-- The monsters find their way over the world graph the build made for the yard.
function Mission:OnInit()
	RuleConsole("wg_load levels/compound/worldgraph.wg")
end

function Mission:OnStart()
	local player = GetPlayer()
	local entities = SystemGetGlobalObject("EntityContainer")
	local truck = entities and entities:FindEntityByName("player_truck")
	if player ~= nil and truck ~= nil then
		player:SetVehicle(truck)
		SetCvarValue("ed_camMode", 2)
	end
end

-- The hero on foot died: the yard starts again 4 s later.
function Mission:OnHeroDead(seconds)
	if seconds >= 4 and not self.reloading then
		self.reloading = true
		RuleConsole("map_reload")
	end
end

-- The north yard: what its monsters make in play (the kamikazes' blast, the marauder's
-- blade and trail) is loaded with the level.
function Mission:PrecacheNorthYard()
	PrecacheDef("BlastWave_Kamikaze")
	PrecacheDef("Blade")
	PrecacheDef("SlashTail")
	PrecacheEffect("particles/fx/kamikaze_burst.fx")
	PrecacheSound("kamikaze_gibs")
end

function Mission:OnPrecache()
	self:PrecacheNorthYard()
end
