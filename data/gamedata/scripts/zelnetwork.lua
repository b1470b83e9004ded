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
