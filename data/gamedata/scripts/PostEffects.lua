-- The post effects of the frame, run by the engine's PostEffectsManager:
--   bloom: the bright parts of the frame (above bloomThreshold) blurred and added back,
--          bloomnessFactor strong;
--   colour grade: the frame's colours looked up in a remap volume (remapTexture, which
--          the level's environment settings set through SetRemapTexture); without one,
--          and while the engine bakes a remap (pe_colRemapMath 1), the frame multiplied
--          by gradeTint (1 keeps a channel);
--   alien view: StartAlienView / EndAlienView give the player character's view its
--          green tint;
--   heat haze: particles of the heat-haze pattern draw offsets into a haze target, which
--          bends the frame (pe_heatHaze, heatHazeStrength);
--   depth of field: with pe_dof and pe_dofEnabled the frame blurs away from
--          pe_dofFocusDist towards pe_dofNearDist and pe_dofFarDist, at most pe_dofMaxBlur,
--          by the distances of the depth texture (g_drawDepthTex).
-- The engine calls Initialize, Shutdown, Reset, AfterReset, Apply and ColorCorrection.

PostEffects = PostEffects or {}

PostEffects.bloomnessFactor = 0.6
PostEffects.bloomThreshold = 0.75
PostEffects.gradeTint = { 1.0, 0.98, 0.94 }
PostEffects.alienTint = { 0.55, 1.0, 0.6 }
PostEffects.remapTexture = "textures/ColorRemap_normal"
PostEffects.alienView = false
PostEffects.heatHazeStrength = 0.04

local fx = nil

local function Make(name, passType, texture)
	local m = CreateMaterial(name)
	SetPin(m, "Type", passType)
	if texture then
		SetTexParam(m, "DiffuseSampler", texture)
	end
	return m
end

local function FrameSize()
	local w = GetCvarValue("r_width") or 1024
	local h = GetCvarValue("r_height") or 768
	return math.max(w, 32), math.max(h, 32)
end

local function On(name)
	local v = GetCvarValue(name)
	return v ~= nil and v ~= 0
end

function PostEffects.Initialize()
	local size = 256
	fx = {}
	fx.full = CreateRtTexture(FrameSize())
	fx.haze = CreateRtTexture(FrameSize())
	SetHeatHazeRt(fx.haze)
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
	fx.hazeMat = Make("postfx/compose", 0, fx.full)
	SetTexParam(fx.hazeMat, "Diffuse2Sampler", fx.haze)
	fx.dofH = Make("postfx/bloom", 1, fx.scene)
	fx.dofV = Make("postfx/bloom", 1, fx.a)
	SetFloat4Param(fx.dofH, "UserParam0_Float4", 1.5 / size, 0, 0, 0)
	SetFloat4Param(fx.dofV, "UserParam0_Float4", 0, 1.5 / size, 0, 0)
	fx.dof = Make("postfx/compose", 1, fx.full)
	SetTexParam(fx.dof, "Diffuse2Sampler", fx.b)
	fx.remapMat = Make("postfx/compose", 3, fx.full)
	PostEffects.SetRemapTexture(PostEffects.remapTexture)
end

function PostEffects.Shutdown()
	if not fx then
		return
	end
	for _, m in ipairs({ fx.bright, fx.blurH, fx.blurV, fx.add, fx.grade, fx.hazeMat, fx.dofH, fx.dofV, fx.dof,
		fx.remapMat }) do
		DestroyMaterial(m)
	end
	for _, t in ipairs({ fx.full, fx.haze, fx.scene, fx.a, fx.b, fx.remap }) do
		DestroyTexture(t)
	end
	fx = nil
end

function PostEffects.Reset()
end

-- The targets lost their images with the device; each frame draws them anew. The
-- frame-sized ones follow the new size.
function PostEffects.AfterReset()
	if not fx then
		return
	end
	local w, h = FrameSize()
	RecreateRtTexture(fx.full, w, h)
	RecreateRtTexture(fx.haze, w, h)
end

function PostEffects.SetRemapTexture(name)
	PostEffects.remapTexture = name
	if not fx then
		return
	end
	if fx.remap then
		DestroyTexture(fx.remap)
		fx.remap = nil
	end
	if name and name ~= "" then
		fx.remap = CreateFileTexture(name)
	end
	if fx.remap then
		-- Clamped and filtered: between its 32 steps a colour takes the blend of its neighbours.
		SetTextureWrapping(fx.remap, 3)
		SetTexParam(fx.remapMat, "UserSampler1", fx.remap)
	end
end

function PostEffects.StartAlienView()
	PostEffects.alienView = true
end

function PostEffects.EndAlienView()
	PostEffects.alienView = false
PostEffects.heatHazeStrength = 0.04
end

-- The colour grade over what is in the frame now.
function PostEffects.ColorCorrection()
	if not fx then
		return
	end
	if fx.remap and not On("pe_colRemapMath") then
		CopyFromRt(fx.full)
		DrawFullscreen(fx.remapMat)
		if not PostEffects.alienView then
			return
		end
	end
	local t = PostEffects.alienView and PostEffects.alienTint or PostEffects.gradeTint
	SetFloat4Param(fx.grade, "UserParam0_Float4", t[1] * 0.5, t[2] * 0.5, t[3] * 0.5, 1)
	DrawFullscreen(fx.grade)
end

-- The air over hot things: the frame looked up through the offsets the heat-haze pass
-- drew this frame.
local function HeatHaze()
	if not On("pe_heatHaze") or not On("pe_heatHazeInt") then
		return
	end
	CopyFromRt(fx.full)
	SetFloat4Param(fx.hazeMat, "UserParam0_Float4", PostEffects.heatHazeStrength, 0, 0, 0)
	DrawFullscreen(fx.hazeMat)
end

local function DepthOfField()
	if not On("pe_dof") or not On("pe_dofEnabled") or not On("g_drawDepthTex") then
		return
	end
	CopyFromRt(fx.full)
	CopyFromRt(fx.scene)
	StartRenderToTexture(fx.a)
	DrawFullscreen(fx.dofH)
	FinishRenderToTexture()
	StartRenderToTexture(fx.b)
	DrawFullscreen(fx.dofV)
	FinishRenderToTexture()
	SetFloat4Param(fx.dof, "UserParam0_Float4", GetCvarValue("pe_dofFocusDist"), GetCvarValue("pe_dofNearDist"),
		GetCvarValue("pe_dofFarDist"), GetCvarValue("pe_dofMaxBlur"))
	DrawFullscreen(fx.dof)
end

function PostEffects.Apply()
	if not fx then
		return
	end
	HeatHaze()
	DepthOfField()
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
