-- The post effects of the frame, run by the engine's PostEffectsManager:
--   bloom: the bright parts of the frame (above bloomThreshold) blurred and added back,
--          bloomnessFactor strong;
--   colour grade: the frame multiplied by a tint (1 keeps a channel); the level's
--          environment settings set remapTexture through SetRemapTexture;
--   alien view: StartAlienView / EndAlienView give the player character's view its
--          green tint.
-- The engine calls Initialize, Shutdown, Reset, AfterReset, Apply and ColorCorrection.

PostEffects = PostEffects or {}

PostEffects.bloomnessFactor = 0.6
PostEffects.bloomThreshold = 0.75
PostEffects.gradeTint = { 1.0, 0.98, 0.94 }
PostEffects.alienTint = { 0.55, 1.0, 0.6 }
PostEffects.remapTexture = "textures/ColorRemap_normal"
PostEffects.alienView = false

local fx = nil

local function Make(name, passType, texture)
	local m = CreateMaterial(name)
	SetPin(m, "Type", passType)
	if texture then
		SetTexParam(m, "DiffuseSampler", texture)
	end
	return m
end

function PostEffects.Initialize()
	local size = 256
	fx = {}
	fx.scene = CreateRtTexture(512, 512)
	fx.a = CreateRtTexture(size, size)
	fx.b = CreateRtTexture(size, size)
	fx.bright = Make("postfx/bloom", 0, fx.scene)
	fx.blurH = Make("postfx/bloom", 1, fx.a)
	fx.blurV = Make("postfx/bloom", 1, fx.b)
	fx.add = Make("postfx/bloom", 2, fx.a)
	fx.grade = Make("postfx/bloom", 3, nil)
	SetFloat4Param(fx.blurH, "UserParam0_Float4", 2.5 / size, 0, 0, 0)
	SetFloat4Param(fx.blurV, "UserParam0_Float4", 0, 2.5 / size, 0, 0)
end

function PostEffects.Shutdown()
	if not fx then
		return
	end
	for _, m in ipairs({ fx.bright, fx.blurH, fx.blurV, fx.add, fx.grade }) do
		DestroyMaterial(m)
	end
	for _, t in ipairs({ fx.scene, fx.a, fx.b }) do
		DestroyTexture(t)
	end
	fx = nil
end

function PostEffects.Reset()
end

-- The targets lost their images with the device; each frame draws them anew.
function PostEffects.AfterReset()
end

function PostEffects.SetRemapTexture(name)
	PostEffects.remapTexture = name
end

function PostEffects.StartAlienView()
	PostEffects.alienView = true
end

function PostEffects.EndAlienView()
	PostEffects.alienView = false
end

-- The colour grade over what is in the frame now.
function PostEffects.ColorCorrection()
	if not fx then
		return
	end
	local t = PostEffects.alienView and PostEffects.alienTint or PostEffects.gradeTint
	SetFloat4Param(fx.grade, "UserParam0_Float4", t[1] * 0.5, t[2] * 0.5, t[3] * 0.5, 1)
	DrawFullscreen(fx.grade)
end

function PostEffects.Apply()
	if not fx then
		return
	end
	local k = PostEffects.bloomnessFactor
	CopyFromRt(fx.scene)
	SetFloat4Param(fx.bright, "UserParam0_Float4", PostEffects.bloomThreshold, 4, 0, 0)
	StartRenderToTexture(fx.a)
	DrawFullscreen(fx.bright)
	FinishRenderToTexture()
	StartRenderToTexture(fx.b)
	DrawFullscreen(fx.blurH)
	FinishRenderToTexture()
	StartRenderToTexture(fx.a)
	DrawFullscreen(fx.blurV)
	FinishRenderToTexture()
	SetFloat4Param(fx.add, "UserParam0_Float4", k, k, k, 1)
	DrawFullscreen(fx.add)
	PostEffects.ColorCorrection()
end
