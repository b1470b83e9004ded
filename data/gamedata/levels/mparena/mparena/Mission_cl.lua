-- The multiplayer arena's mission on a client: its player asks the server for a truck
-- once it exists and whenever its truck is gone.
Mission = {}
Mission.MP = { gameType = 100 }
Mission.askIn = 0

function Mission:OnStart()
end

function Mission:OnUpdate(dt)
	local player = GetPlayer()
	if not player or player:GetVehicle() then
		self.askIn = 0
		return
	end
	self.askIn = self.askIn - (tonumber(dt) or 0)
	if self.askIn <= 0 then
		self.askIn = 3
		network.RequestVehicle()
	end
end

function Mission:OnHello(text, number)
	print("hello " .. tostring(text) .. " " .. tostring(number))
end

function Mission:OnLocalPlayerDeath()
end
