-- The HUD's lines of text. UI:ShowInfoText(text, seconds) shows one line centred near the
-- top of the screen for that many seconds (2 when not given); a new line replaces the one
-- shown. Level logic calls it (LogicHudMessage, "triggers.lua"); the vehicle's HUD shares
-- this file. Rectangles are written for a 1280 x 960 screen.

UI = UI or {}

local WS_NOT_MOUSE_REACT = 0x2
local WS_NOT_KB_REACT = 0x4
local TF_HCENTER, TF_VCENTER, TF_SINGLELINE = 0x2, 0x20, 0x80
local TEXT_LAYER = 2
-- The smaller lines (chat, the hero's and the vehicle's numbers). Text scales with the
-- screen as the rectangles do, so the HUD keeps its layout at every window size.
local HUD_FONT = { patternName = "HudText", height = 14 }
local INFO_RECT = Quat(240, 96, 800, 48)

UI.InfoText = {
    def = {
        className = "Wnd",
        props = {
            name = "InfoText",
            rect = INFO_RECT,
            style = WS_NOT_MOUSE_REACT + WS_NOT_KB_REACT,
        },
        layers = {
            { layerType = TEXT_LAYER, rect = Quat(0, 0, 800, 48), font = { patternName = "Title", height = 16 },
              formatFlags = TF_HCENTER + TF_VCENTER + TF_SINGLELINE, text = "" },
        },
    },
    timeLeft = 0,
}

-- The multiplayer chat: the last lines under the info line, for 8 s after the newest, each
-- on a row of its own (a text layer a row). A peer's name and text are drawn as typed:
-- the rows draw without the text layer's markup, so '@', '^', '|' and '#' show as
-- themselves.
local CHAT_LINES = 4
local CHAT_SECONDS = 8
local CHAT_ROW = 30 -- the HUD font's letters with their descenders (g, j, y, '_')
local TF_NO_MARKUP = 0x400
local chatRows = {}
for i = 1, CHAT_LINES do
    chatRows[i] = { layerType = TEXT_LAYER, rect = Quat(0, (i - 1) * CHAT_ROW, 900, CHAT_ROW),
                    font = HUD_FONT,
                    formatFlags = TF_SINGLELINE + TF_NO_MARKUP, text = "" }
end
UI.ChatText = {
    def = {
        className = "Wnd",
        props = {
            name = "ChatText",
            rect = Quat(40, 160, 900, CHAT_LINES * CHAT_ROW),
            style = WS_NOT_MOUSE_REACT + WS_NOT_KB_REACT,
        },
        layers = chatRows,
    },
    lines = {},
    timeLeft = 0,
}

-- The cinematics' subtitle: one line low on the screen, for its timeout or 4 s.
local CINEMA_SECONDS = 4
UI.CinemaText = {
    def = {
        className = "Wnd",
        props = {
            name = "CinemaText",
            rect = Quat(140, 820, 1000, 56),
            style = WS_NOT_MOUSE_REACT + WS_NOT_KB_REACT,
        },
        layers = {
            { layerType = TEXT_LAYER, rect = Quat(0, 0, 1000, 56), font = { patternName = "Title", height = 16 },
              formatFlags = TF_HCENTER + TF_VCENTER + TF_SINGLELINE, text = "" },
        },
    },
    timeLeft = 0,
}

local function HudManager()
    if not UI.manager then
        UI.manager = SystemGetGlobalObject("UiManager")
    end
    return UI.manager
end

-- The text of a STRING resource by name (UI/Resources/HudStrings.txt and the menus'); nil
-- when there is none, so that the caller shows its own text.
function UI:GetStringByName(name)
    local manager = HudManager()
    if not manager or type(name) ~= "string" or name == "" then
        return nil
    end
    local text = manager:GetStringByName(name)
    if type(text) ~= "string" or text == name .. "_MISSING" then
        return nil
    end
    return text
end

-- Hides one of the HUD's text windows when it is on the screen.
local function HideHudWindow(t)
    local ui = HudManager()
    local h = t.w and t.w:GetUiHandle() or -1
    if ui and h ~= -1 and ui:IsWindowOnScreen(h) then
        ui:HideWindow(h)
    end
end

local function InfoHandle()
    local w = UI.InfoText.w
    return w and w:GetUiHandle() or -1
end

function UI:ShowInfoText(text, seconds)
    local info = UI.InfoText
    local ui = HudManager()
    local h = InfoHandle()
    if not ui or h == -1 then
        return
    end
    -- Layer -1: the window's first text layer.
    info.w:SetText(tostring(text or ""), -1, 0)
    info.timeLeft = tonumber(seconds) or 2
    ui:ShowWindow(h)
end

-- A line named by its string id (the driver's and the portrait's animation events): the
-- localised text when there is one, else the id itself, shown like ShowInfoText.
function UI:ShowInfoTextById(id, seconds)
    if type(id) ~= "string" or id == "" then
        return
    end
    UI:ShowInfoText(UI:GetStringByName(id) or id, seconds)
end

function UI:HideInfoText()
    local info = UI.InfoText
    info.timeLeft = 0
    local ui = HudManager()
    local h = InfoHandle()
    if ui and h ~= -1 and ui:IsWindowOnScreen(h) then
        ui:HideWindow(h)
    end
end

-- A subtitle of a cinematic sequence (its "phrase" commands), for seconds or 4 s.
function UI:ShowCinemaText(text, seconds)
    local cinema = UI.CinemaText
    cinema.timeLeft = tonumber(seconds) or CINEMA_SECONDS
    local ui = HudManager()
    local h = cinema.w and cinema.w:GetUiHandle() or -1
    if not ui or h == -1 then
        return
    end
    cinema.w:SetText(tostring(text or ""), -1, 0)
    ui:ShowWindow(h)
end

-- A chat line from the multiplayer game ("sender: text"): printed, and shown with the
-- lines before it for 8 s, each on a row of its own. The game hands over the sender's
-- name and the text made safe to print; on the HUD both are drawn as typed.
function UI:OnChat(sender, text)
    local chat = UI.ChatText
    local line = tostring(sender or "") .. ": " .. tostring(text or "")
    print(line)
    table.insert(chat.lines, line)
    while #chat.lines > CHAT_LINES do
        table.remove(chat.lines, 1)
    end
    chat.timeLeft = CHAT_SECONDS
    local ui = HudManager()
    local h = chat.w and chat.w:GetUiHandle() or -1
    if not ui or h == -1 then
        return
    end
    for i = 1, CHAT_LINES do
        chat.w:SetText(chat.lines[i] or "", i - 1, 0)
    end
    ui:ShowWindow(h)
end

-- The line goes when its time is up.
UI.BaseHudUpdate = UI.BaseHudUpdate or UI.Update
function UI:Update(frameTime, gameFrameTime)
    if UI.BaseHudUpdate then
        UI.BaseHudUpdate(self, frameTime, gameFrameTime)
    end
    local info = UI.InfoText
    if info.timeLeft > 0 then
        info.timeLeft = info.timeLeft - (tonumber(frameTime) or 0)
        if info.timeLeft <= 0 then
            UI:HideInfoText()
        end
    end
    local cinema = UI.CinemaText
    if cinema.timeLeft > 0 then
        cinema.timeLeft = cinema.timeLeft - (tonumber(frameTime) or 0)
        if cinema.timeLeft <= 0 then
            HideHudWindow(cinema)
        end
    end
    local chat = UI.ChatText
    if chat.timeLeft > 0 then
        chat.timeLeft = chat.timeLeft - (tonumber(frameTime) or 0)
        if chat.timeLeft <= 0 then
            chat.lines = {}
            HideHudWindow(chat)
        end
    end
end

-- ---- On foot -----------------------------------------------------------------------------
-- While the hero walks: his health, healing pills and the charge of the next one, the
-- harvested soul energy, and his gun's clip and reserve. A dead hero is reported to the
-- level's mission (Mission:OnHeroDead(seconds dead)) every frame until it acts.
UI.HeroHud = {
    def = {
        className = "Wnd",
        props = {
            name = "HeroHud",
            rect = Quat(40, 840, 600, 80),
            style = WS_NOT_MOUSE_REACT + WS_NOT_KB_REACT,
        },
        layers = {
            { layerType = TEXT_LAYER, rect = Quat(0, 0, 600, 80), font = HUD_FONT,
              formatFlags = 0, text = "" },
        },
    },
    shown = false,
    deadFor = nil,
}

local function HeroHudText(hero)
    -- A blow past his last point leaves his health below zero: he shows none left.
    local text = string.format("Health %d   Pills %d (%d/5)   Soul %d", math.max(0, math.floor(hero:GetHealth() + 0.5)),
        hero:GetHEPillsCount() + 5 * hero:GetHELevel(), hero:GetHEPillCharge(), hero:GetSoulEnergy())
    local gun = hero:GetRangedWeapon()
    if gun ~= nil and gun.GetAmmoInClip ~= nil then
        text = text .. string.format("\nAmmo %d / %d", gun:GetAmmoInClip(), gun:GetAmmo())
    end
    return text
end

UI.HeroHudBaseUpdate = UI.HeroHudBaseUpdate or UI.Update
function UI:Update(frameTime, gameFrameTime)
    if UI.HeroHudBaseUpdate then
        UI.HeroHudBaseUpdate(self, frameTime, gameFrameTime)
    end
    local hud = UI.HeroHud
    local ui = HudManager()
    local h = hud.w and hud.w:GetUiHandle() or -1
    local hero = GetCharacter and GetCharacter() or nil
    local walking = hero ~= nil and not hero:IsHidden()
    if walking and hero:GetDeadStatus() then
        hud.deadFor = (hud.deadFor or 0) + (tonumber(frameTime) or 0)
        if Mission ~= nil and Mission.OnHeroDead ~= nil then
            Mission:OnHeroDead(hud.deadFor)
        end
    else
        hud.deadFor = nil
    end
    if not ui or h == -1 then
        return
    end
    if walking then
        -- The window is given a text only when it changes.
        local text = HeroHudText(hero)
        if text ~= hud.text or hud.textWindow ~= hud.w then
            hud.w:SetText(text, -1, 0)
            hud.text, hud.textWindow = text, hud.w
        end
        if not hud.shown then
            ui:ShowWindow(h)
            hud.shown = true
        end
    elseif hud.shown then
        HideHudWindow(hud)
        hud.shown = false
    end
end

-- ---- In the vehicle ----------------------------------------------------------------------
-- Window 6 (the one `toggleHud` shows and hides) while the player drives: the portrait's
-- box, the vehicle's health, the primary gun's shells and special recharge and the
-- booster's heat. A bar whose script methods the entity does not have stays hidden.
-- The portrait entity draws its head into UI object 1 (its definition's uiObjectIdx);
-- UI:GetUiObjectRect(1) is that box on the screen.
local FRAME_LAYER = 1
local function BarLayer(top)
    return { layerType = TEXT_LAYER, rect = Quat(136, top, 360, 24), font = HUD_FONT,
             formatFlags = TF_VCENTER + TF_SINGLELINE, text = "" }
end

UI.VehicleHud = {
    def = {
        className = "Wnd",
        uiHandle = 6,
        props = {
            name = "VehicleHud",
            rect = Quat(40, 800, 520, 128),
            style = WS_NOT_MOUSE_REACT + WS_NOT_KB_REACT,
        },
        layers = {
            { layerType = FRAME_LAYER, rect = Quat(0, 0, 128, 128), frame = "MenuFrame" },
            BarLayer(4), BarLayer(34), BarLayer(64), BarLayer(94),
        },
    },
    -- UI object index = the layer that holds it.
    uiObjects = { [1] = 0 },
    -- Bar name = its layer.
    bars = { health = 1, shells = 2, special = 3, heat = 4 },
    shown = false,
}

-- The screen rectangle UI object idx is drawn into; nil when no HUD window holds it or the
-- window is not on the screen.
function UI:GetUiObjectRect(idx)
    local hud = UI.VehicleHud
    local layer = hud.uiObjects[idx]
    local ui = HudManager()
    if layer == nil or not hud.w or not ui or not ui:IsWindowOnScreen(hud.w:GetUiHandle()) then
        return nil
    end
    return hud.w:ToScreen(hud.w:GetLayerRectQuat(layer, 0))
end

local BAR_CELLS = 20
-- A bar's text for each number of filled cells, made the first time it is shown: the
-- bars of a frame whose values fill the cells they filled before are the same strings.
local barTexts = {}
local function BarText(label, value, full)
    value, full = tonumber(value), tonumber(full)
    if value == nil or full == nil or full <= 0 or value ~= value then
        return nil
    end
    local share = math.max(0, math.min(1, value / full))
    local cells = math.floor(share * BAR_CELLS + 0.5)
    local texts = barTexts[label]
    if texts == nil then
        texts = {}
        barTexts[label] = texts
    end
    local text = texts[cells]
    if text == nil then
        text = string.format("%-8s [%s%s]", label, string.rep("|", cells), string.rep(".", BAR_CELLS - cells))
        texts[cells] = text
    end
    return text
end

local function Field(obj, name)
    return obj[name]
end

-- The methods Ask found on engine objects, by object and name (false: no such method). An
-- engine object's methods are its class's and never change, so each is looked up once;
-- a table's are looked up at every call.
local foundMethods = setmetatable({}, { __mode = "k" })

-- Calls obj:name() when obj has that method; nil otherwise.
local function Ask(obj, name)
    if obj == nil then
        return nil
    end
    local found = type(obj) == "userdata" and foundMethods[obj] or nil
    local method = found and found[name]
    if method == nil then
        local ok, field = pcall(Field, obj, name)
        method = ok and type(field) == "function" and field or false
        if type(obj) == "userdata" then
            if found == nil then
                found = {}
                foundMethods[obj] = found
            end
            found[name] = method
        end
    end
    if not method then
        return nil
    end
    return method(obj)
end

-- Each bar's text from the vehicle into texts (nil for a bar it cannot fill).
local function VehicleBars(vehicle, texts)
    local gun = Ask(vehicle, "GetPrimaryGun")
    local booster = Ask(vehicle, "GetBooster")
    local special
    local full = Ask(gun, "GetSpecialShotFullRechargeTime")
    local left = Ask(gun, "GetSpecialShotRechargeTime")
    if full ~= nil and left ~= nil then
        special = BarText("Special", full - left, full)
    end
    texts.health = BarText("Health", Ask(vehicle, "GetHealth"), Ask(vehicle, "GetMaxHealth"))
    texts.shells = BarText("Shells", Ask(gun, "GetShellsInCharge"), Ask(gun, "GetChargeSize"))
    texts.special = special
    texts.heat = BarText("Heat", Ask(booster, "GetHeatValue"), 1)
    return texts
end

local function FillBars(hud, texts)
    for name, layer in pairs(hud.bars) do
        local text = texts[name]
        hud.w:SetLayerVisible(text ~= nil, layer, 0)
        hud.w:SetText(text or "", layer, 0)
    end
end

-- What the frame's update last put in the bars, and in which window: a frame that would
-- put the same texts in the same window leaves it as it is.
local frameTexts = {}
local filled = { window = nil, health = nil, shells = nil, special = nil, heat = nil }

-- Fills the bars of the window from the vehicle (or hides them all without one).
function UI:FillVehicleHud(vehicle)
    local hud = UI.VehicleHud
    if not hud.w then
        return
    end
    filled.window = nil -- the next frame's update fills them again
    FillBars(hud, vehicle ~= nil and VehicleBars(vehicle, {}) or {})
end

local function PlayerVehicle()
    local player = GetPlayer and GetPlayer() or nil
    local vehicle = Ask(player, "GetVehicle")
    if vehicle == nil or Ask(vehicle, "IsHidden") then
        return nil
    end
    return vehicle
end

UI.VehicleHudBaseUpdate = UI.VehicleHudBaseUpdate or UI.Update
function UI:Update(frameTime, gameFrameTime)
    if UI.VehicleHudBaseUpdate then
        UI.VehicleHudBaseUpdate(self, frameTime, gameFrameTime)
    end
    local hud = UI.VehicleHud
    local ui = HudManager()
    if not ui or not hud.w then
        return
    end
    local vehicle = PlayerVehicle()
    local texts = frameTexts
    if vehicle ~= nil then
        VehicleBars(vehicle, texts)
    else
        texts.health, texts.shells, texts.special, texts.heat = nil, nil, nil, nil
    end
    if filled.window ~= hud.w or filled.health ~= texts.health or filled.shells ~= texts.shells
        or filled.special ~= texts.special or filled.heat ~= texts.heat then
        FillBars(hud, texts)
        filled.window = hud.w
        filled.health, filled.shells, filled.special, filled.heat = texts.health, texts.shells, texts.special,
            texts.heat
    end
    -- Shown once when the player gets a vehicle, unless `toggleHud` switched the HUD off
    -- (ed_showHud 0); `toggleHud` rules it after that.
    if vehicle ~= nil and not hud.shown then
        hud.shown = true
        if tonumber(GetCvarValue("ed_showHud")) ~= 0 then
            ui:ShowWindow(UI.HANDLE_HUD or 6)
        end
    elseif vehicle == nil and hud.shown then
        hud.shown = false
        HideHudWindow(hud)
    end
end
