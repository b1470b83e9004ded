-- The gamepad's analogue controls, called every frame by the game with the pad's state.
-- While the game has the controls (control mode 1) the local player's vehicle is driven
-- through Player:SetControlParam: 0 steer left, 1 steer right, 2 throttle, 3 brake or
-- reverse. A value is sent only when it changes, so the keys keep working beside the pad.
-- The buttons are ordinary key bindings (xinput_a, ...) in config.cfg.

local CONTROL_MODE_GAME = 1
local PAD_DEAD_ZONE = 0.25     -- of the stick's half range
local TRIGGER_DEAD_ZONE = 0.12 -- of the trigger's range
local JOY_RANGE = 1000

-- What was last sent for each control (held, value), and to which player: a new player
-- (another level) starts from nothing held.
local sent = { {false, 0}, {false, 0}, {false, 0}, {false, 0} }
local sentTo = nil

local function Send(control, held, value)
	local player = GetPlayer()
	if player == nil then
		return
	end
	if player ~= sentTo then
		sent = { {false, 0}, {false, 0}, {false, 0}, {false, 0} }
		sentTo = player
	end
	local last = sent[control + 1]
	if last[1] == held and last[2] == value then
		return
	end
	last[1] = held
	last[2] = value
	player:SetControlParam(control, held, value)
end

local function Clamp(v)
	if v > 1 then return 1 end
	if v < -1 then return -1 end
	return v
end

-- steer in -1..1 (left negative); past the dead zone it holds one side.
local function Steer(steer)
	if steer < -PAD_DEAD_ZONE then
		Send(1, false, 0)
		Send(0, true, steer)
	elseif steer > PAD_DEAD_ZONE then
		Send(0, false, 0)
		Send(1, true, steer)
	else
		Send(0, false, 0)
		Send(1, false, 0)
	end
end

-- throttle and brake in 0..1.
local function Pedals(throttle, brake)
	if throttle > TRIGGER_DEAD_ZONE then
		Send(2, true, throttle)
	else
		Send(2, false, 0)
	end
	if brake > TRIGGER_DEAD_ZONE then
		Send(3, true, -brake)
	else
		Send(3, false, 0)
	end
end

function XInputCallback(pad)
	if pad.controlMode ~= CONTROL_MODE_GAME then
		return
	end
	local x = pad.thumbLX / 32767
	if math.abs(x) > PAD_DEAD_ZONE then
		x = Clamp(x * pad.sensitive)
	end
	Steer(x)
	Pedals(pad.rightTrigger / 255, pad.leftTrigger / 255)
end

-- The joystick: the fields joy_axisSteer and joy_axisThrottle name; the throttle axis
-- pushed forward (negative) throttles, pulled back brakes or reverses.
function GamepadCallback(joy)
	if joy.controlMode ~= CONTROL_MODE_GAME then
		return
	end
	local steer = tonumber(joy[GetCvarValue("joy_axisSteer")]) or 0
	local throttle = tonumber(joy[GetCvarValue("joy_axisThrottle")]) or 0
	local x = steer / JOY_RANGE
	if math.abs(x) > PAD_DEAD_ZONE then
		x = Clamp(x * joy.sensitive)
	end
	Steer(x)
	local t = throttle / JOY_RANGE
	Pedals(math.max(-t, 0), math.max(t, 0))
end
