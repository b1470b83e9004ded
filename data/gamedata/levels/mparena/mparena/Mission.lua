-- The multiplayer arena's mission on the server: the game type the rules read, and the
-- greeting the copies call on each other.
Mission = {}
Mission.MP = { gameType = 100 }

function Mission:OnStart()
end

-- Called from the other copy: ServerLuaRpc({"Mission:OnHello", "hi", 3}, 8).
function Mission:OnHello(text, number)
	print("hello " .. tostring(text) .. " " .. tostring(number))
end

function Mission:OnLocalPlayerDeath()
end
