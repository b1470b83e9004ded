-- The HUD's lines of text. UI:ShowInfoText(text, seconds) shows one line centred near the
-- top of the screen for that many seconds (2 when not given); a new line replaces the one
-- shown. Level logic calls it (LogicHudMessage, "triggers.lua"); the vehicle's HUD shares
-- this file. Rectangles are written for a 1280 x 960 screen.

UI = UI or {}

local WS_NOT_MOUSE_REACT = 0x2
local WS_NOT_KB_REACT = 0x4
local TF_HCENTER, TF_VCENTER, TF_SINGLELINE = 0x2, 0x20, 0x80
local TEXT_LAYER = 2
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

-- The multiplayer chat: the last lines under the info line, for 8 s after the newest.
local CHAT_LINES = 4
local CHAT_SECONDS = 8
UI.ChatText = {
    def = {
        className = "Wnd",
        props = {
            name = "ChatText",
            rect = Quat(40, 160, 900, 96),
            style = WS_NOT_MOUSE_REACT + WS_NOT_KB_REACT,
        },
        layers = {
            { layerType = TEXT_LAYER, rect = Quat(0, 0, 900, 96), font = { patternName = "Title", height = 14 },
              formatFlags = 0, text = "" },
        },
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
-- lines before it for 8 s.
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
    chat.w:SetText(table.concat(chat.lines, "\n"), -1, 0)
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
            { layerType = TEXT_LAYER, rect = Quat(0, 0, 600, 80), font = { patternName = "Title", height = 14 },
              formatFlags = 0, text = "" },
        },
    },
    shown = false,
    deadFor = nil,
}

local function HeroHudText(hero)
    local text = string.format("Health %d   Pills %d (%d/5)   Soul %d", math.floor(hero:GetHealth() + 0.5),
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
        hud.w:SetText(HeroHudText(hero), -1, 0)
        if not hud.shown then
            ui:ShowWindow(h)
            hud.shown = true
        end
    elseif hud.shown then
        HideHudWindow(hud)
        hud.shown = false
    end
end
