-- Getting out of the vehicle and back in (bound to g and the pad's left shoulder).
-- In a vehicle: the player lets it go, the hero ("MainHero", made from "FireMan" the
-- first time) stands 2.5 m left of the driver's door looking the vehicle's way, and the
-- character camera (mode 6) follows him. Where a wall or anything else leaves him no room
-- there, he steps out on the other side, else behind the vehicle, else before it; where
-- only the top of something beside the doors has room (a low wall), he stands on it; with
-- no room anywhere he stays in and the player is told so. On foot, alive and within 4 m
-- of that vehicle: the hero is put away and the player drives again (chase camera, mode
-- 2). The hero keeps his weapons between trips.
-- A loaded game makes every entity anew (with its saved id and name), so the vehicle is
-- remembered by id and name, never as an object, and found in the level when he gets in;
-- after a load in a new run, which remembers nothing, it is the level's player truck.

local GET_IN_DISTANCE = 4.0
local DOOR_SIDE = 2.5
-- From the vehicle's middle to a place behind or before it, in metres.
local END_GAP = 3.5
-- A place more than this above the lowest one found is on top of something.
local ON_TOP = 0.6

-- The vehicle the hero left, to get back into: its entity id and name.
local parkedId = nil
local parkedName = nil
-- The name the levels give the player's own vehicle.
local PLAYER_VEHICLE = "player_truck"

local function Entities()
	return SystemGetGlobalObject("EntityContainer")
end

local function Hero()
	local hero = GetCharacter()
	local entities = Entities()
	if hero == nil and entities ~= nil then
		hero = entities:SpawnEntity("FireMan", "MainHero")
	end
	return hero
end

-- Where the hero gets out: the first of the places beside the driver's door, beside the
-- other door, behind and before the vehicle whose ground (PlayerCharacter:FindStandPoint:
-- the ground under it where his body fits) lies within ON_TOP of the lowest ground found;
-- nil when none has room.
local function ExitPoint(hero, pos, flat, left)
	local offsets = {
		{ left.x * DOOR_SIDE, left.z * DOOR_SIDE },
		{ -left.x * DOOR_SIDE, -left.z * DOOR_SIDE },
		{ -flat.x * END_GAP, -flat.z * END_GAP },
		{ flat.x * END_GAP, flat.z * END_GAP },
	}
	local found = {}
	local lowest = nil
	for i, o in ipairs(offsets) do
		local at = hero:FindStandPoint(Vec3(pos.x + o[1], pos.y, pos.z + o[2]))
		found[i] = at
		if at ~= nil and (lowest == nil or at.y < lowest) then
			lowest = at.y
		end
	end
	for i = 1, #offsets do
		local at = found[i]
		if at ~= nil and at.y <= lowest + ON_TOP then
			return at
		end
	end
	return nil
end

local function GetOut(player, vehicle)
	local hero = Hero()
	if hero == nil then
		return
	end
	local pos = vehicle:GetPos()
	local dir = vehicle:GetDir()
	local flat = Vec3(dir.x, 0, dir.z)
	local len = math.sqrt(flat.x * flat.x + flat.z * flat.z)
	if len < 0.001 then
		flat = Vec3(0, 0, -1)
	else
		flat = Vec3(flat.x / len, 0, flat.z / len)
	end
	-- Left of a car looking along -z is -x.
	local left = Vec3(flat.z, 0, -flat.x)
	local at = ExitPoint(hero, pos, flat, left)
	if at == nil then
		-- Made just now for this trip, he is not to be seen.
		hero:SetHidden(true)
		if UI ~= nil and UI.ShowInfoText ~= nil then
			UI:ShowInfoText("No room to get out here", 2)
		end
		ScriptPrint("OnFoot: no room to get out")
		return
	end
	player:SetVehicle(nil)
	parkedId = vehicle:GetId()
	parkedName = vehicle:GetName()
	hero:SetHidden(false)
	hero:SetPosDir(at, flat)
	hero:CreatePhysics()
	SetCvarValue("ed_camMode", 6)
end

-- The vehicle he left, as the level has it now: by its id while that still names it,
-- else by its name; nil when it is gone or destroyed.
local function Parked()
	local entities = Entities()
	if entities == nil then
		return nil
	end
	local name = parkedName
	if parkedId == nil and name == nil then
		name = PLAYER_VEHICLE
	end
	local vehicle = nil
	if parkedId ~= nil then
		vehicle = entities:FindEntity(parkedId)
		if vehicle ~= nil and name ~= nil and name ~= "" and vehicle:GetName() ~= name then
			vehicle = nil
		end
	end
	if vehicle == nil and name ~= nil and name ~= "" then
		vehicle = entities:FindEntityByName(name)
	end
	if vehicle == nil or vehicle:GetDeadStatus() then
		return nil
	end
	return vehicle
end

local function GetIn(player, hero)
	if hero:GetDeadStatus() then
		return
	end
	local parked = Parked()
	if parked == nil then
		return
	end
	local a = hero:GetPos()
	local b = parked:GetPos()
	local dx, dy, dz = a.x - b.x, a.y - b.y, a.z - b.z
	if dx * dx + dy * dy + dz * dz > GET_IN_DISTANCE * GET_IN_DISTANCE then
		return
	end
	hero:SetHidden(true)
	hero:DestroyPhysics()
	player:SetVehicle(parked)
	parkedId = nil
	parkedName = nil
	SetCvarValue("ed_camMode", 2)
end

function ToggleOnFoot()
	local player = GetPlayer()
	if player == nil then
		return
	end
	local vehicle = player:GetVehicle()
	if vehicle ~= nil then
		GetOut(player, vehicle)
		return
	end
	local hero = GetCharacter()
	if hero ~= nil and not hero:IsHidden() then
		GetIn(player, hero)
	end
end

-- What the hero's powers show on the screen: pain flashes red by its strength (0.3 to 2),
-- demon mode tints the screen red while it lasts, harvesting tints it violet, a blinding
-- flash whitens it. The screen goes back over half a second.
local function Fade(r, g, b, a, seconds)
	RuleConsole(string.format("screenFade %.2f %.2f %.2f %.2f %.2f", r, g, b, a, seconds))
end

function StartPain(strength)
	local s = tonumber(strength) or 1
	Fade(0.7, 0, 0, math.min(0.2 * s, 0.45), 0)
	Fade(0.7, 0, 0, 0, 0.3 + 0.2 * s)
end

function StartDemon()
	Fade(0.5, 0, 0, 0.25, 0.5)
end

function StopDemon()
	Fade(0.5, 0, 0, 0, 0.5)
end

function StartHarvest()
	Fade(0.3, 0, 0.4, 0.2, 0.5)
end

function EndHarvest()
	Fade(0.3, 0, 0.4, 0, 0.5)
end

function StartBlind(seconds)
	RuleConsole(string.format("screenFlash %.2f", tonumber(seconds) or 2))
end
