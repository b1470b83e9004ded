-- The base of the user interface scripts: the UI table the UI manager reads at start-up.
-- It fixes how many events and reserved object handles the UI has, where the game's
-- events arrive, the declared UI states, and the functions the manager and the
-- application call. Menus and the HUD add their tables and functions to it.

UI = UI or {}

-- Event ids 0..27 belong to the program; the scripts own 28 up to NUM_EVENTS - 1.
UI.NUM_EVENTS = 48
-- Handles 0 (the root window), 1 (the tooltip) and 6 (the HUD) have fixed roles.
UI.NUM_OBJ_IDS = 7
UI.HANDLE_ROOT = 0
UI.HANDLE_TOOLTIP = 1
UI.HANDLE_HUD = 6
-- Game events 50000 + k arrive as UI event EV_GAME_ENGINE_EVENT_START + k: 50001 to
-- 50014 are events 33 to 46.
UI.EV_GAME_ENGINE_EVENT_START = 32
UI.EV_LEVEL_STARTED = UI.EV_GAME_ENGINE_EVENT_START + 2    -- 50002
UI.EV_LOADING_PROGRESS = UI.EV_GAME_ENGINE_EVENT_START + 3 -- 50003
UI.EV_PLAYER_LEFT = UI.EV_GAME_ENGINE_EVENT_START + 8       -- 50008 (slot, reason)
UI.EV_GAME_START_FAILED = UI.EV_GAME_ENGINE_EVENT_START + 10 -- 50010

-- Delivery types of SendUiEvent.
UI.DELIVER_THIS_FRAME = 0
UI.DELIVER_NEXT_FRAME = 1
UI.DELIVER_IMMEDIATE = 2

-- Named values kept by the UI manager: name = id.
UI.states = {
    menuSelection = 1,
    difficulty = 2,
    musicVolume = 3,
    effectsVolume = 4,
    showSubtitles = 5,
}

-- The prototype message boxes are made from.
UI.msgBoxProto = "MsgBox"

-- How many menus are open; the UI wants the input while any is.
UI.menuDepth = 0
UI.loadingScreen = false

local function Manager()
    if not UI.manager then
        UI.manager = SystemGetGlobalObject("UiManager")
    end
    return UI.manager
end

function UI:Init()
    Manager()
end

function UI:Shutdown()
    self.manager = nil
    self.menuDepth = 0
end

function UI:Update(frameTime, gameFrameTime)
end

function UI:NeedInput()
    return self.menuDepth > 0
end

-- This UI:NeedInput() answers otherwise only when a window comes onto or leaves the screen,
-- or after UI:NeedInputChanged(): the manager keeps its answer until then instead of asking
-- every frame. The promise names the function that keeps it, so a script that replaces
-- UI:NeedInput is asked every frame unless it promises the same for its own function
-- (UI.needInputFollowsWindows = UI.NeedInput after it, calling UI:NeedInputChanged()
-- whenever something else its answer reads changes).
UI.needInputFollowsWindows = UI.NeedInput

function UI:NeedInputChanged()
    local ui = Manager()
    if ui then
        ui:NeedInputChanged()
    end
end

function UI:RegisterUserScriptCallbackInfo()
end

function UI:SubscribeOnEngineEvents()
    local ui = Manager()
    if not ui then
        return
    end
    ui:SubscribeOnEngineEvent(50002)
    ui:SubscribeOnEngineEvent(50003)
    ui:SubscribeOnEngineEvent(50008)
    ui:SubscribeOnEngineEvent(50010)
end

function UI:OpenMenu()
    self.menuDepth = self.menuDepth + 1
    UI:NeedInputChanged()
end

function UI:CloseMenu()
    if self.menuDepth > 0 then
        self.menuDepth = self.menuDepth - 1
        UI:NeedInputChanged()
    end
end

function UI:ShowLoadingScreen()
    self.loadingScreen = true
end

function UI:HideLoadingScreen()
    self.loadingScreen = false
end

-- The level is reloaded in place: the HUD (window 6) goes with the old level's vehicle
-- and comes back when the player gets the new one (UI/Scripts/Hud.lua).
function UI:HideHud()
    local ui = Manager()
    if ui then
        ui:HideWindow(UI.HANDLE_HUD)
    end
    if UI.VehicleHud then
        UI.VehicleHud.shown = false
    end
end

function UI:SaveUiStates()
    local ui = Manager()
    if ui then
        ui:SaveUiStates()
    end
end

function UI:RestoreUiStates()
    local ui = Manager()
    if ui then
        ui:RestoreUiStates()
    end
end

function UI:OnBeforeReloadResources(typeMask)
end

function UI:OnAfterReloadResources(typeMask)
end
