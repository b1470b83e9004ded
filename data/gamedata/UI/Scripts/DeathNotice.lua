-- The end of the player's life in a single-player level: a level's mission calls
-- UI:ShowDeathNotice(caption, text, delay) when its player's truck is destroyed or its hero
-- dies; after the delay (seconds of game time, so the player sees the wreck) a message box
-- says so and offers "Restart level" (map_reload), "Load last save" (only while the game
-- has a save; testLoad) and "Main menu". The mouse, Enter or Space on a button, Left and
-- Right or Tab to move between them; Escape answers as the last button, "Main menu". The
-- box waits while a menu is open, and goes when the player lives again (a restart or a
-- load from elsewhere); a save that is refused brings it back. Rectangles are written for
-- a 1280 x 960 screen.

UI = UI or {}

local WS_NOT_MOUSE_REACT = 0x2
local WS_NOT_KB_REACT = 0x4
local WS_REDIRECT_ACTIVATION_TO_CHILDREN = 0x20
local WS_CHANGE_ACTIVE_BY_LR = 0x400
local WS_CHANGE_ACTIVE_CYCLED = 0x1000
local TF_HCENTER, TF_TOP, TF_WORDBREAK = 0x2, 0x10, 0x100

local EV_MSGBOX_RET = 12
-- Seconds of game time before a box that could not open is tried again.
UI.DEATH_NOTICE_RETRY = 1
-- The box's button sets and return codes (the message box's own): Yes, No, Cancel.
local MB_YES_NO, MB_YES_NO_CANCEL, MB_DEFAULT_FIRST = 0x2, 0x4, 0x8
local MB_RET_YES, MB_RET_NO, MB_RET_CANCEL = 1, 2, 3

-- A button of the box, made from the menus' MenuButton; the keys move between the
-- buttons in their activation order, left to right.
local function DeathButton(name, text, order)
    return {
        def = {
            className = "ButtonWnd",
            prototype = "MenuButton",
            props = { name = name, isPrototype = true, rect = Quat(0, 0, 240, 56), activationOrder = order },
            layers = { BA_NORMAL = { { id = 1, layerType = 2, text = text } } },
        },
    }
end

UI.DeathRestartButton = DeathButton("DeathRestartButton", "Restart level", 1)
UI.DeathLoadButton = DeathButton("DeathLoadButton", "Load last save", 2)
UI.DeathMenuButton = DeathButton("DeathMenuButton", "Main menu", 3)

-- The box: the menu frame, the caption, the text, the buttons in a row. With a save the
-- buttons are Yes, No and Cancel; without one "Main menu" takes the No place.
local function DeathBox(name, noButton, cancelButton)
    return {
        def = {
            className = "MsgBoxWnd",
            props = {
                name = name,
                isPrototype = true,
                style = WS_REDIRECT_ACTIVATION_TO_CHILDREN + WS_CHANGE_ACTIVE_BY_LR + WS_CHANGE_ACTIVE_CYCLED,
                minRect = Quat(0, 0, 560, 0),
                maxRect = Quat(0, 0, 900, 600),
                bgLayerIdx = 0,
                captionLayerIdx = 1,
                msgLayerIdx = 2,
                edges = Quat(32, 24, 32, 24),
                spaceBwCaptionAndMsg = 16,
                spaceBwMsgAndBtns = 24,
                spaceBwBtns = 24,
                yesBtnPrototype = "DeathRestartButton",
                noBtnPrototype = noButton,
                cancelBtnPrototype = cancelButton,
            },
            layers = {
                { layerType = 1, frame = "MenuFrame" },
                { layerType = 2, font = { patternName = "Title", height = 16 }, formatFlags = TF_HCENTER + TF_TOP + TF_WORDBREAK },
                { layerType = 2, font = { patternName = "Small", height = 12 }, formatFlags = TF_HCENTER + TF_TOP + TF_WORDBREAK },
            },
        },
    }
end

UI.DeathBox = DeathBox("DeathBox", "DeathLoadButton", "DeathMenuButton")
UI.DeathBoxNoSave = DeathBox("DeathBoxNoSave", "DeathMenuButton", "")

-- Never shown: the window the box's answer is delivered to.
UI.DeathNotice = {
    def = {
        className = "Wnd",
        props = {
            name = "DeathNotice",
            rect = Quat(0, 0, 1, 1),
            style = WS_NOT_MOUSE_REACT + WS_NOT_KB_REACT,
        },
    },
}

-- What the notice says and where it is; kept when a resize runs these scripts again.
UI.deathNotice = UI.deathNotice or {}

local function Manager()
    if not UI.manager then
        UI.manager = SystemGetGlobalObject("UiManager")
    end
    return UI.manager
end

-- The never-shown window hears the event.
local function Listen(event)
    local ui = Manager()
    local listener = UI.DeathNotice.w
    if ui and listener then
        ui:SubscribeUiObjOnEvent(listener:GetUiHandle(), event)
    end
end

-- The player is alive: the truck driven is whole, or the hero walks.
local function PlayerAlive()
    local player = GetPlayer and GetPlayer() or nil
    local vehicle = player and player:GetVehicle() or nil
    if vehicle ~= nil and not vehicle:GetDeadStatus() then
        return true
    end
    local hero = GetCharacter and GetCharacter() or nil
    return hero ~= nil and not hero:IsHidden() and not hero:GetDeadStatus()
end

local function CloseBox()
    local notice = UI.deathNotice
    local ui = Manager()
    if notice.box and ui and ui:GetUiObjByHandle(notice.box) then
        ui:RemoveUiObj(notice.box)
    end
    notice.box = nil
    UI:NeedInputChanged()
end

-- Ends the notice: the box, its wait and what it said.
function UI:HideDeathNotice()
    CloseBox()
    local notice = UI.deathNotice
    notice.waitLeft = nil
    notice.caption = nil
    notice.text = nil
end

-- The player died: the box with caption and text after delay seconds (none when not
-- given). A second call while one is waiting or shown changes nothing.
function UI:ShowDeathNotice(caption, text, delay)
    local notice = UI.deathNotice
    if notice.caption ~= nil then
        return
    end
    notice.caption = tostring(caption or "")
    notice.text = tostring(text or "")
    notice.waitLeft = math.max(0, tonumber(delay) or 0)
    -- A level that starts meanwhile (the main menu, a load) ends the notice.
    Listen(UI.EV_LEVEL_STARTED)
end

-- What every single-player mission's death events say. A destroyed truck that the player
-- drives: the box 2 s later. The hero on foot died (the HUD reports it every frame, with the
-- seconds since): the box 2 s after his death.
function UI:OnPlayerVehicleKilled(vehicle)
    local player = GetPlayer and GetPlayer() or nil
    local driven = player and player:GetVehicle()
    if vehicle ~= nil and driven ~= nil and driven:GetId() == vehicle:GetId() then
        UI:ShowDeathNotice("Destroyed", "Your truck was destroyed.", 2)
    end
end

-- Once the player has answered the box, the report does not bring it back: the answer (a
-- restart, a load, the menu) takes effect in a later frame, the hero still lying dead
-- until then.
function UI:OnPlayerHeroDead(seconds)
    if UI.deathNotice.answered then
        return
    end
    UI:ShowDeathNotice("You died", "The hero has fallen.", math.max(0, 2 - (tonumber(seconds) or 0)))
end

-- A level that starts ends the notice; a save loaded with the player's truck already
-- destroyed (saved in the seconds before the box) has the box come again.
function UI.DeathNotice:F_OnEventLevelStarted(sender, p0, p1)
    UI.deathNotice.loading = nil
    UI.deathNotice.answered = nil
    UI:HideDeathNotice()
    UI.deathNotice.lookForDeath = true
end

-- The player's truck is there and destroyed, and no hero walks.
local function PlayerDeadInTruck()
    local player = GetPlayer and GetPlayer() or nil
    local vehicle = player and player:GetVehicle() or nil
    return vehicle ~= nil and vehicle:GetDeadStatus() and not PlayerAlive()
end

-- The save the box asked for was refused and the level plays on (p0 1): while the player
-- is still dead, the box is there again at once.
function UI.DeathNotice:F_OnEventGameStartFailed(sender, p0, p1)
    local notice = UI.deathNotice
    local loading = notice.loading
    notice.loading = nil
    if loading and tonumber(p0) == 1 and not PlayerAlive() then
        notice.answered = nil
        UI:ShowDeathNotice(loading.caption, loading.text, 0)
    end
end

local function OpenBox()
    local notice = UI.deathNotice
    local ui = Manager()
    local listener = UI.DeathNotice.w
    local h = listener and listener:GetUiHandle() or -1
    if not ui or h == -1 then
        return
    end
    ui:SubscribeUiObjOnEvent(h, EV_MSGBOX_RET)
    notice.withSave = UI.saveGameExists and true or false
    local proto = UI.msgBoxProto
    UI.msgBoxProto = notice.withSave and "DeathBox" or "DeathBoxNoSave"
    local style = (notice.withSave and MB_YES_NO_CANCEL or MB_YES_NO) + MB_DEFAULT_FIRST
    notice.box = ui:MessageBox(notice.caption, notice.text, style)
    UI.msgBoxProto = proto
    UI:NeedInputChanged()
    if notice.box == -1 or notice.box == nil then
        -- No box could be made (the manager's windows are full, a mod broke the box): the
        -- notice stands and tries again a little later.
        notice.box = nil
        notice.waitLeft = UI.DEATH_NOTICE_RETRY
        ScriptPrint("DeathNotice: the box could not open")
        return
    end
    ScriptPrint("DeathNotice: " .. notice.text)
end

function UI.DeathNotice:F_OnEventMsgBoxRet(sender, code, box)
    local notice = UI.deathNotice
    if box ~= notice.box then
        return
    end
    local withSave = notice.withSave
    local caption, text = notice.caption, notice.text
    notice.box = nil
    UI:NeedInputChanged()
    UI:HideDeathNotice()
    notice.answered = true
    if code == MB_RET_YES then
        RuleConsole("map_reload")
    elseif code == MB_RET_NO and withSave then
        -- A save that is refused leaves the level as it was, the player dead in it: the
        -- box comes back (F_OnEventGameStartFailed).
        notice.loading = { caption = caption, text = text }
        Listen(UI.EV_GAME_START_FAILED)
        RuleConsole("testLoad")
    else
        RuleConsole("map " .. (UI.MAIN_MENU_LEVEL or "levels/mainmenu/mainmenu"))
    end
end

-- The wait runs while no menu wants the input; a player alive again ends the notice.
UI.DeathNoticeBaseUpdate = UI.DeathNoticeBaseUpdate or UI.Update
function UI:Update(frameTime, gameFrameTime)
    if UI.DeathNoticeBaseUpdate then
        UI.DeathNoticeBaseUpdate(self, frameTime, gameFrameTime)
    end
    local notice = UI.deathNotice
    if notice.answered and PlayerAlive() then
        notice.answered = nil
    end
    if notice.lookForDeath then
        notice.lookForDeath = nil
        if notice.caption == nil and PlayerDeadInTruck() then
            UI:ShowDeathNotice("Destroyed", "Your truck was destroyed.", 2)
        end
    end
    if notice.caption == nil then
        return
    end
    if PlayerAlive() then
        UI:HideDeathNotice()
        return
    end
    if notice.box == nil and notice.waitLeft ~= nil then
        notice.waitLeft = notice.waitLeft - (tonumber(gameFrameTime) or 0)
        if notice.waitLeft <= 0 and not UI:NeedInput() then
            notice.waitLeft = nil
            OpenBox()
        end
    end
end

-- The listener hears every level start from the beginning.
UI.DeathNoticeBaseInit = UI.DeathNoticeBaseInit or UI.Init
function UI:Init()
    if UI.DeathNoticeBaseInit then
        UI.DeathNoticeBaseInit(self)
    end
    Listen(UI.EV_LEVEL_STARTED)
end

-- The box takes the input while it is open.
UI.DeathNoticeBaseNeedInput = UI.DeathNoticeBaseNeedInput or UI.NeedInput
function UI:NeedInput()
    if UI.deathNotice.box ~= nil then
        return true
    end
    return UI.DeathNoticeBaseNeedInput ~= nil and UI.DeathNoticeBaseNeedInput(self) or false
end
-- The box's field changes with UI:NeedInputChanged() (CloseBox, the box's answer, its
-- opening): the manager may keep the answer until a window comes or goes.
UI.needInputFollowsWindows = UI.NeedInput

-- A resize remakes the windows and closes message boxes: this box is taken down before
-- the manager remembers the boxes (it would reopen it as a plain one) and opened again
-- after.
UI.DeathNoticeBaseSaveUiStates = UI.DeathNoticeBaseSaveUiStates or UI.SaveUiStates
function UI:SaveUiStates()
    local notice = UI.deathNotice
    if notice.box ~= nil then
        CloseBox()
        notice.waitLeft = 0
    end
    if UI.DeathNoticeBaseSaveUiStates then
        UI.DeathNoticeBaseSaveUiStates(self)
    end
end
