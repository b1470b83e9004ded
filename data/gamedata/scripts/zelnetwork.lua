-- The table of the multiplayer game's scripts; the network system fills it.
network = network or {}
network.serverInfo = network.serverInfo or {}
