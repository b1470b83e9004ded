-- The multiplayer arena's mission on a client.
Mission = {}
Mission.MP = { gameType = 100 }

function Mission:OnStart()
end

function Mission:OnHello(text, number)
	print("hello " .. tostring(text) .. " " .. tostring(number))
end

function Mission:OnLocalPlayerDeath()
end
