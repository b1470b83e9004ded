-- The compound's mission script: the player gets the truck on the road; the monsters on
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
	PrecacheDef("Panel_Boss")
end

-- The boss fight begins (the hero through the boss yard's gate): the player's truck shows
-- the boss panel in its cabin, now or when the player gets back in.
function Mission:OnBossFight()
	self.bossFight = true
	local player = GetPlayer()
	if player ~= nil then
		player:AttachBossPanel()
	end
end

function Mission:OnPlayerVehicleChanged(player, oldVehicle, newVehicle)
	if self.bossFight and player ~= nil and newVehicle ~= nil then
		player:AttachBossPanel()
	end
end

-- The boss yard in the north-east corner: on foot, "scriptRun Mission:ToBossGate()" puts
-- the hero on the road before its gate, looking in, and the view behind him looking in
-- too (the over-the-shoulder camera starts anew behind him as it does when he steps out).
function Mission:ToBossGate()
	local hero = GetCharacter()
	if hero ~= nil then
		hero:SetPosDir(Vec3(55, 0.5, 42), Vec3(0, 0, 1))
		if not hero:IsHidden() then
			SetCvarValue("ed_camMode", 1)
			SetCvarValue("ed_camMode", 6)
		end
	end
end

-- ---- The player's death ----------------------------------------------------------------
-- The hero on foot died (the HUD reports it every frame, with the seconds since), or the
-- truck the player drives was destroyed: 2 s later a box says so and offers a restart of
-- the yard, the last save or the main menu (UI/Scripts/DeathNotice.lua).
function Mission:OnHeroDead(seconds)
	if UI ~= nil and UI.OnPlayerHeroDead ~= nil then
		UI:OnPlayerHeroDead(seconds)
	end
end

function Mission:OnKillVehicle(vehicle, attackerId)
	if UI ~= nil and UI.OnPlayerVehicleKilled ~= nil then
		UI:OnPlayerVehicleKilled(vehicle)
	end
end
