-- The table of the multiplayer game's scripts; the network system fills it.
network = network or {}
network.serverInfo = network.serverInfo or {}

-- The functions the other copy may call by name (ServerLuaRpc, ClientLuaRpc); a call of
-- any other name is refused.
network.RpcAllowed = {
	["Mission:OnLocalPlayerDeath"] = true,
	["Mission:OnHello"] = true,
}

-- The LAN search's answers: one table per server (address, port, ping, serverName,
-- mapName, gameType, curPlayers, maxPlayers, bShopTimer, bGameStarted).
function network.OnServerReply(servers)
	network.LANGames = servers
	for i, server in ipairs(servers) do
		print(string.format("%d: %s:%d ping %d %s", i, tostring(server.address), server.port or 0,
			server.ping or 0, tostring(server.mapName)))
	end
	if UI ~= nil and UI.OnLanGamesFound ~= nil then
		UI:OnLanGamesFound(servers)
	end
end

-- The multiplayer equipment: Ware names what a piece puts on a truck ("Defs": each
-- element a gun definition "def" for the slot "slot"); MPSets names the sets a player may
-- pick, each a list of wares ("Wares") and the definition the multiplayer page shows it
-- by ("preview"). The server mounts a set on the truck it spawns for
-- a player who asked with the set's name (Vehicle::SetMpEquipment reads Profile.MPSets,
-- the level's precache MPSets: one table); without a set the truck keeps its own guns.
Ware = {
	RoofLaser = { type = 1, Defs = { { def = "Laser_Side", slot = "roof" } } },
	RoofPlasma = { type = 1, Defs = { { def = "PlasmaGun_Side", slot = "roof" } } },
	RoofRockets = { type = 1, Defs = { { def = "RocketLauncher_Side", slot = "roof" } } },
}
MPSets = {
	Laser = { Wares = { "RoofLaser" }, preview = "UiPreview_Laser" },
	Plasma = { Wares = { "RoofPlasma" }, preview = "UiPreview_Plasma" },
	Rockets = { Wares = { "RoofRockets" }, preview = "UiPreview_Rockets" },
}
Profile = Profile or {}
Profile.MPSets = MPSets

-- Mounts each ware of the list on the vehicle, in the ware's slots.
function Profile:SetVehicleEquipment(vehicle, wares)
	if vehicle == nil or type(wares) ~= "table" then
		return
	end
	for _, name in ipairs(wares) do
		local ware = Ware[name]
		if type(ware) == "table" and type(ware.Defs) == "table" then
			for _, piece in ipairs(ware.Defs) do
				if type(piece) == "table" and type(piece.def) == "string" and type(piece.slot) == "string" then
					vehicle:AddGun(piece.slot, piece.def)
				end
			end
		end
	end
end

-- The set this player's truck is asked for when it joins a match (nil: the truck's own
-- guns). network.ChooseEquipmentSet("Laser") picks one; an unknown name is refused. The
-- pick is kept in the player's profile too (current_profile.MpEquipmentSet), which is
-- saved with the profile: it comes back at the next start and follows a change of profile.
network.equipmentSet = network.equipmentSet
function network.ChooseEquipmentSet(name)
	if name ~= nil and MPSets[name] == nil then
		print("No equipment set '" .. tostring(name) .. "'")
		return false
	end
	network.equipmentSet = name
	if type(current_profile) == "table" then
		current_profile.MpEquipmentSet = name
	end
	return true
end

-- The picked set: the profile's when there is a profile, else the session's; a name that
-- names no set (an old or edited profile) is the truck's own guns.
function network.PickedEquipmentSet()
	local name = network.equipmentSet
	if type(current_profile) == "table" then
		name = current_profile.MpEquipmentSet
	end
	if type(name) ~= "string" or type(MPSets) ~= "table" or MPSets[name] == nil then
		return nil
	end
	return name
end

-- Asks the server for this player's truck with the picked set.
function network.RequestVehicle()
	local set = network.PickedEquipmentSet()
	if set ~= nil then
		MpSpawnVehicle(set)
	else
		MpSpawnVehicle()
	end
end
