-- The game's menus: the push-button and message-box prototypes, the main menu (Start,
-- Load game while there is a save, Multiplayer, Options, Quit), the pause menu of a level
-- (Resume, Options, Main menu, Quit) and the options window. Rectangles are written for a 1280 x 960 screen.
-- The main menu shows when the main-menu level starts or a level fails to start (the
-- shipped game has no main-menu level yet, so its start fails and the menu shows), and
-- hides while a level loads or when any other level starts. The UI wants the input while
-- any menu is shown.

UI = UI or {}

local WS_NOT_MOUSE_REACT = 0x2
local WS_NOT_KB_REACT = 0x4
local WS_REDIRECT_ACTIVATION_TO_CHILDREN = 0x20
local WS_ACTIVATE_ON_LMOUSE_CLICK = 0x40
local WS_UPDATE_IF_ANIMATED = 0x200
local WS_CHANGE_ACTIVE_BY_LR = 0x400
local WS_CHANGE_ACTIVE_BY_UD = 0x800
local WS_CHANGE_ACTIVE_CYCLED = 0x1000
local WS_ENABLE_APPEARANCES = 0x2000
local WLS_RESIZABLE = 0x1
local TF_HCENTER, TF_VCENTER, TF_TOP = 0x2, 0x20, 0x10
local TF_SINGLELINE, TF_WORDBREAK = 0x80, 0x100

local KEY_ENTER, KEY_ESCAPE, KEY_SPACE = 13, 27, 32
local PAD_A, PAD_B, JOY1, JOY3, JOY4 = 237, 238, 241, 243, 244

local EV_MSGBOX_RET = 12
local MB_OK, MB_YES_NO, MB_DEFAULT_SECOND = 0x1, 0x2, 0x10
local MB_RET_YES = 1

-- The level "Start" runs, and the level the game shows behind the main menu.
UI.START_LEVEL = "levels/testtrack/testtrack"
UI.MAIN_MENU_LEVEL = "levels/mainmenu/mainmenu"

local SMALL_FONT = { patternName = "Small", height = 12 }
local TITLE_FONT = { patternName = "Title", height = 16 }
local BUTTON_RECT = Quat(0, 0, 320, 64)

-- A push button: an atlas plate per appearance (the focused ones fall back to the hovered
-- plate), a centred label, the "click" sound, and Enter, Space and the pad's OK as a click.
UI.MenuButton = {
    def = {
        className = "ButtonWnd",
        props = {
            name = "MenuButton",
            isPrototype = true,
            rect = BUTTON_RECT,
            style = WS_ENABLE_APPEARANCES + WS_ACTIVATE_ON_LMOUSE_CLICK,
            btnStyle = "BS_ENTER_AS_CLICK BS_SPACE_AS_CLICK BS_JOY_OK_AS_CLICK",
            clickSound = "click",
        },
        layers = {
            BA_NORMAL = {
                { layerType = 0, texture = "ButtonNormal", rect = BUTTON_RECT, layerStyle = WLS_RESIZABLE },
                { layerType = 2, rect = BUTTON_RECT, layerStyle = WLS_RESIZABLE, font = SMALL_FONT,
                  formatFlags = TF_HCENTER + TF_VCENTER + TF_SINGLELINE },
            },
            BA_OVERROLED = { { id = 0, layerType = 0, texture = "ButtonOver", rect = BUTTON_RECT, layerStyle = WLS_RESIZABLE } },
            BA_PRESSED = { { id = 0, layerType = 0, texture = "ButtonPressed", rect = BUTTON_RECT, layerStyle = WLS_RESIZABLE } },
            BA_GRAYED = { { id = 0, layerType = 0, texture = "ButtonGrayed", rect = BUTTON_RECT, layerStyle = WLS_RESIZABLE } },
        },
        sounds = { { name = "click" } },
    },
}

-- A labelled button made from MenuButton.
local function Button(name, text, x, y, order)
    return {
        def = {
            className = "ButtonWnd",
            prototype = "MenuButton",
            props = { name = name, rect = Quat(x, y, 320, 64), activationOrder = order },
            layers = { BA_NORMAL = { { id = 1, layerType = 2, text = text } } },
        },
    }
end

-- The buttons of message boxes.
UI.MsgBoxOkButton = Button("MsgBoxOkButton", "^MsgBoxOk", 0, 0, 0)
UI.MsgBoxYesButton = Button("MsgBoxYesButton", "^MsgBoxYes", 0, 0, 1)
UI.MsgBoxNoButton = Button("MsgBoxNoButton", "^MsgBoxNo", 0, 0, 2)
UI.MsgBoxCancelButton = Button("MsgBoxCancelButton", "^MsgBoxCancel", 0, 0, 3)
for _, t in ipairs({ UI.MsgBoxOkButton, UI.MsgBoxYesButton, UI.MsgBoxNoButton, UI.MsgBoxCancelButton }) do
    t.def.props.isPrototype = true
    t.def.props.rect = Quat(0, 0, 200, 56)
end

-- The message box: the menu frame behind a caption and a message, buttons in a row.
UI.MsgBox = {
    def = {
        className = "MsgBoxWnd",
        props = {
            name = "MsgBox",
            isPrototype = true,
            style = WS_REDIRECT_ACTIVATION_TO_CHILDREN + WS_CHANGE_ACTIVE_BY_LR + WS_CHANGE_ACTIVE_CYCLED,
            minRect = Quat(0, 0, 480, 0),
            maxRect = Quat(0, 0, 800, 600),
            bgLayerIdx = 0,
            captionLayerIdx = 1,
            msgLayerIdx = 2,
            edges = Quat(32, 24, 32, 24),
            spaceBwCaptionAndMsg = 16,
            spaceBwMsgAndBtns = 24,
            spaceBwBtns = 24,
            okBtnPrototype = "MsgBoxOkButton",
            yesBtnPrototype = "MsgBoxYesButton",
            noBtnPrototype = "MsgBoxNoButton",
            cancelBtnPrototype = "MsgBoxCancelButton",
        },
        layers = {
            { layerType = 1, frame = "MenuFrame" },
            { layerType = 2, font = TITLE_FONT, formatFlags = TF_HCENTER + TF_TOP + TF_WORDBREAK },
            { layerType = 2, font = SMALL_FONT, formatFlags = TF_HCENTER + TF_TOP + TF_WORDBREAK },
        },
    },
}

local function Manager()
    if not UI.manager then
        UI.manager = SystemGetGlobalObject("UiManager")
    end
    return UI.manager
end

local function Handle(t)
    return t and t.w and t.w:GetUiHandle() or -1
end

local function IsShown(t)
    local ui = Manager()
    local h = Handle(t)
    return ui ~= nil and h ~= -1 and ui:IsWindowOnScreen(h)
end

local function ShowFocused(t)
    local ui = Manager()
    local h = Handle(t)
    if ui and h ~= -1 then
        ui:ShowWindow(h)
        ui:SetKeyboardFocus(h)
    end
end

local function Hide(t)
    local ui = Manager()
    local h = Handle(t)
    if ui and h ~= -1 then
        ui:HideWindow(h)
    end
end

-- A menu window on the Panel prototype, its title in the Title font, its buttons moving
-- the focus with the arrows and the pad. Its table answers clicks, click keys and pad OK
-- on a child through Activate(childName).
local function Menu(name, title, rect, defaultChild, children)
    return {
        def = {
            className = "Wnd",
            prototype = "Panel",
            props = {
                name = name,
                rect = rect,
                style = WS_UPDATE_IF_ANIMATED + WS_REDIRECT_ACTIVATION_TO_CHILDREN + WS_CHANGE_ACTIVE_BY_UD +
                    WS_CHANGE_ACTIVE_CYCLED,
                defaultChild = defaultChild,
            },
            layers = { { id = 1, layerType = 2, text = title, font = TITLE_FONT } },
            children = children,
        },
    }
end

-- The child of the menu window the handle names, or nil.
local function ChildName(menu, handle)
    local child = menu.w:GetChildByUiHandle(handle)
    return child and child:GetName() or nil
end

-- Handlers shared by the menus: the left button, a click key or the pad's OK released on
-- the child that took it down activates the child (at once: a click waits out the double
-- click time).
local MenuInput = {}

function MenuInput:F_OnMouseLButtonDown(x, y, target)
    self.mouseTarget = target
    return self.w:OnMouseLButtonDown(x, y, target)
end

function MenuInput:F_OnMouseLButtonUp(x, y, target)
    local pressed = self.mouseTarget
    self.mouseTarget = nil
    local name = target == pressed and ChildName(self, target) or nil
    if name then
        self:Activate(name)
        return true
    end
    return self.w:OnMouseLButtonUp(x, y, target)
end

function MenuInput:F_OnKeyboardKeyDown(key, target)
    self.keyTarget = (key == KEY_ENTER or key == KEY_SPACE) and target or nil
    if key == KEY_ESCAPE and self.Back then
        self:Back()
        return true
    end
    return self.w:OnKeyboardKeyDown(key, target)
end

function MenuInput:F_OnKeyboardKeyUp(key, target)
    if (key == KEY_ENTER or key == KEY_SPACE) and target == self.keyTarget then
        self.keyTarget = nil
        local name = ChildName(self, target)
        if name then
            self:Activate(name)
            return true
        end
    end
    return false
end

function MenuInput:F_OnJoystickKeyDown(key, target, xinput)
    self.padTarget = (key == PAD_A or key == JOY1) and target or nil
    if (key == PAD_B or key == JOY3 or key == JOY4) and self.Back then
        self:Back()
        return true
    end
    return self.w:OnJoystickKeyDown(key, target, xinput)
end

function MenuInput:F_OnJoystickKeyUp(key, target, xinput)
    if (key == PAD_A or key == JOY1) and target == self.padTarget then
        self.padTarget = nil
        local name = ChildName(self, target)
        if name then
            self:Activate(name)
            return true
        end
    end
    return false
end

local function WithInput(t)
    for k, f in pairs(MenuInput) do
        t[k] = f
    end
    return t
end

-- Children are placed inside their parent: the buttons top-down in the order of their
-- use, with a margin under the last one. "Load game" shows only while the game has a
-- save (UI.saveGameExists, set by the game when a level starts) and loads it; without
-- one the buttons below move up into its place and the menu ends under Quit
-- (UI:ArrangeMainMenu).
local MAIN_MENU_RECT = Quat(400, 200, 480, 500)
local MAIN_MENU_HEIGHT, MAIN_MENU_ROW, MAIN_MENU_BUTTON_H = 500, 70, 64
UI.MainMenuStart = Button("Start", "Start", 80, 80, 0)
UI.MainMenuLoadGame = Button("LoadGame", "Load game", 80, 150, 1)
UI.MainMenuMultiplayer = Button("Multiplayer", "Multiplayer", 80, 220, 2)
UI.MainMenuOptions = Button("Options", "^MenuOptions", 80, 290, 3)
UI.MainMenuQuit = Button("Quit", "^MenuQuit", 80, 360, 4)
UI.MainMenu = WithInput(Menu("MainMenu", "Brakmor", MAIN_MENU_RECT, "Start",
    { "UI.MainMenuStart", "UI.MainMenuLoadGame", "UI.MainMenuMultiplayer", "UI.MainMenuOptions",
      "UI.MainMenuQuit" }))

-- The answers of its message box and the game's level events reach the main menu.
local function SubscribeMainMenu()
    local ui = Manager()
    local h = Handle(UI.MainMenu)
    if not ui or h == -1 then
        return
    end
    for _, id in ipairs({ EV_MSGBOX_RET, UI.EV_LEVEL_STARTED, UI.EV_LOADING_PROGRESS, UI.EV_GAME_START_FAILED,
                          UI.EV_PLAYER_LEFT }) do
        ui:SubscribeUiObjOnEvent(h, id)
    end
end

function UI.MainMenu:Activate(name)
    if name == "Start" then
        UI:StartGame()
    elseif name == "Multiplayer" then
        Hide(UI.MainMenu)
        UI.Multiplayer:Open()
    elseif name == "Options" then
        Hide(UI.MainMenu)
        UI.Options:Refresh()
        ShowFocused(UI.Options)
    elseif name == "Quit" then
        local ui = Manager()
        self.quitBox = ui:MessageBox("Quit", "Leave the game?", MB_YES_NO + MB_DEFAULT_SECOND)
        UI:NeedInputChanged()
    elseif name == "LoadGame" and UI.saveGameExists then
        RuleConsole("testLoad")
    end
end

function UI.MainMenu:F_OnEventMsgBoxRet(sender, code, box)
    if box == self.noticeBox then
        self.noticeBox = nil
        UI:NeedInputChanged()
        self.notice = nil
        if IsShown(self) then
            ShowFocused(self)
        end
        return
    end
    if box ~= self.quitBox then
        return
    end
    self.quitBox = nil
    UI:NeedInputChanged()
    if code == MB_RET_YES then
        RuleConsole("quit")
    elseif IsShown(self) then
        local quit = self.w:GetChildByName("Quit")
        Manager():SetKeyboardFocus(quit and quit:GetUiHandle() or self.w:GetUiHandle())
    end
end

function UI.MainMenu:F_OnEventLoadingProgress(sender, p0, p1)
    UI:ClosePauseMenu()
    Hide(UI.MainMenu)
    Hide(UI.Options)
    Hide(UI.Multiplayer)
end

local function IsMainMenuLevel()
    local ok, level = pcall(GetCvarValue, "ed_levelName")
    if not ok or type(level) ~= "string" then
        return false
    end
    return string.gsub(string.lower(level), "\\", "/") == string.lower(UI.MAIN_MENU_LEVEL)
end

-- A start or a load failed. p0 1: a save was refused and the running level plays on (the
-- main menu's own level keeps its menu): one line says why. Otherwise nothing runs and
-- the main menu is the way on.
function UI.MainMenu:F_OnEventGameStartFailed(sender, p0, p1)
    if tonumber(p0) == 1 then
        if IsMainMenuLevel() and not IsShown(UI.MainMenu) then
            UI:ShowMainMenu()
        end
        UI:ShowLoadRefused()
        return
    end
    UI:ShowMainMenu()
end

UI.LOAD_REFUSED_TEXT = "The save could not be loaded."

-- The line that tells the player why a save was not loaded, near the top of the screen for
-- a few seconds; the game goes on under it. Without an argument (the game's own call) the
-- text is the first of UI.loadRefusals, which the game fills with one reason for each
-- refusal it tells of (empty: the general words).
function UI:ShowLoadRefused(text)
    if text == nil and type(UI.loadRefusals) == "table" and #UI.loadRefusals > 0 then
        text = table.remove(UI.loadRefusals, 1)
    end
    if text == nil or text == "" then
        text = UI.LOAD_REFUSED_TEXT
    end
    text = tostring(text)
    SystemLog("MainMenu: " .. text)
    if UI.ShowInfoText then
        UI:ShowInfoText(text, 4)
    end
end

-- What a player is told when its own connection to a host ended, by the reason code.
UI.MP_LEFT_TEXTS = {
    [0] = "The host does not answer.",
    [1] = "The host has too many players.",
    [2] = "The host runs another version of the game.",
    [3] = "The host runs another version of the game.",
    [4] = "The host runs other game data.",
    [5] = "The host's level could not be loaded.",
    [6] = "The host kicked you out.",
    [7] = "The host closed the game.",
    [9] = "The race has already started.",
    [10] = "The arena is finished.",
}

-- A player left (slot, reason). When it is this copy's own player (its connection to the
-- host ended or a join failed), the player is told why and goes back to the main menu at
-- the next update: the connection is still closing while the event arrives.
function UI.MainMenu:F_OnEventPlayerLeft(sender, slot, reason)
    local ok, own = pcall(GetLocalPlayerId)
    if not ok or slot ~= own or (type(network) == "table" and network.isServer) then
        return
    end
    if UI.mpLeftReason == nil then
        UI.mpLeftReason = tonumber(reason) or 0
    end
end

UI.BaseMainMenuUpdate = UI.BaseMainMenuUpdate or UI.Update
function UI:Update(frameTime, gameFrameTime)
    if UI.BaseMainMenuUpdate then
        UI.BaseMainMenuUpdate(self, frameTime, gameFrameTime)
    end
    local reason = UI.mpLeftReason
    if reason == nil or (type(network) == "table" and (network.isClient or network.isServer)) then
        return
    end
    UI.mpLeftReason = nil
    local text = UI.MP_LEFT_TEXTS[reason]
    if IsMainMenuLevel() then
        -- The menu first: a window shown later goes over the box.
        UI:ShowMainMenu()
        if text then
            UI:ShowNotice("Multiplayer", text)
        end
    else
        -- Loading the menu's level takes the open boxes with it: the notice waits for the
        -- menu to show.
        UI.pendingNotice = text and { caption = "Multiplayer", text = text } or nil
        RuleConsole("map " .. UI.MAIN_MENU_LEVEL)
    end
end

function UI.MainMenu:F_OnEventLevelStarted(sender, p0, p1)
    local ok, level = pcall(GetCvarValue, "ed_levelName")
    -- "map" stores the name as the file server spells it (lower case, '\' between
    -- folders), the start-up as given: compare them the same way.
    local function Same(a, b)
        return string.gsub(string.lower(a), "\\", "/") == string.gsub(string.lower(b), "\\", "/")
    end
    UI:ClosePauseMenu()
    if ok and type(level) == "string" and Same(level, UI.MAIN_MENU_LEVEL) then
        UI:ShowMainMenu()
    else
        -- Another level or an asset preview: the view is the game's.
        Hide(UI.MainMenu)
        Hide(UI.Options)
        Hide(UI.Multiplayer)
    end
end

-- Runs the start level when its map file is there; otherwise says so and stays.
function UI:StartGame()
    local files = GetFileList(UI.START_LEVEL .. ".map")
    if type(files) == "table" and #files > 0 then
        RuleConsole("map " .. UI.START_LEVEL)
    else
        SystemLog("MainMenu: no level exists (" .. UI.START_LEVEL .. ".map)")
    end
end

-- "Load game" in the main menu while the game has a save, and the rows below it moved up
-- into its place without one. The button is kept by its handle while it is out of the
-- menu. Run whenever the menu shows or is made again (a resize, a full-screen switch).
function UI:ArrangeMainMenu()
    local ui = Manager()
    local menu = UI.MainMenu.w
    local start = menu and menu:GetChildByName("Start")
    if not ui or not start then
        return
    end
    local load = menu:GetChildByName("LoadGame")
    if load then
        UI.MainMenu.loadGameHandle = load:GetUiHandle()
    else
        load = UI.MainMenu.loadGameHandle and ui:GetUiObjByHandle(UI.MainMenu.loadGameHandle)
    end
    local withSave = UI.saveGameExists and load ~= nil
    if load then
        if withSave and not menu:IsDirectChild(load) then
            menu:AddChild(load, true, true)
        elseif not withSave and menu:IsDirectChild(load) then
            if ui:GetKeyboardFocus() == load:GetUiHandle() then
                ui:SetKeyboardFocus(start:GetUiHandle())
            end
            menu:RemoveChild(load, true)
        end
    end
    -- The menu's units as the screen scales them: a button is MAIN_MENU_BUTTON_H high.
    local scale = start:GetHeight() / MAIN_MENU_BUTTON_H
    local top = start:GetTop()
    local rows = 0
    for _, name in ipairs({ "LoadGame", "Multiplayer", "Options", "Quit" }) do
        local button = menu:GetChildByName(name)
        if button then
            rows = rows + 1
            button:SetTop(top + rows * MAIN_MENU_ROW * scale)
        end
    end
    menu:SetHeight((MAIN_MENU_HEIGHT - (4 - rows) * MAIN_MENU_ROW) * scale)
end

function UI:ShowMainMenu()
    SubscribeMainMenu()
    Hide(UI.Options)
    Hide(UI.Multiplayer)
    ShowFocused(UI.MainMenu)
    UI:ArrangeMainMenu()
    -- A notice kept over a level load shows now, over the menu.
    local pending = UI.pendingNotice
    UI.pendingNotice = nil
    if pending then
        UI:ShowNotice(pending.caption, pending.text)
    end
    -- A message box still open keeps the keyboard.
    if UI.MainMenu.noticeBox and Manager() then
        Manager():SetKeyboardFocus(UI.MainMenu.noticeBox)
    end
end

-- A message for the player in a box with OK; the menus shown later leave it the keyboard.
-- Without arguments (the game's own call) the text is UI.noticeText.
function UI:ShowNotice(caption, text)
    caption = caption or "Warning"
    text = text or UI.noticeText or ""
    local ui = Manager()
    if not ui then
        return
    end
    SubscribeMainMenu()
    SystemLog("MainMenu: " .. tostring(text))
    UI.MainMenu.noticeBox = ui:MessageBox(tostring(caption), tostring(text), MB_OK)
    UI:NeedInputChanged()
    UI.MainMenu.notice = { caption = tostring(caption), text = tostring(text) }
end

-- A level could not be started and the game went back to the main menu: the menu shows
-- with a box naming the level.
-- Without an argument (the game's own call) the level is UI.startFailedLevel, and
-- UI.startFailedWhy, when not empty, says why in place of the plain line.
function UI:ShowStartFailed(level)
    local why = (level == nil) and UI.startFailedWhy or nil
    level = level or UI.startFailedLevel
    UI:ClosePauseMenu()
    UI:ShowMainMenu()
    if type(why) == "string" and why ~= "" then
        UI:ShowNotice("Warning", "The level \"" .. tostring(level) .. "\" cannot be hosted. " .. why)
    else
        UI:ShowNotice("Error", "The level \"" .. tostring(level) .. "\" could not be started.")
    end
end

-- The pause menu of a level: Escape opens it and stops game time; Resume, Escape or the
-- pad's B close it.
UI.PauseResume = Button("Resume", "Resume", 80, 80, 0)
UI.PauseOptions = Button("Options", "^MenuOptions", 80, 160, 1)
UI.PauseMainMenu = Button("MainMenu", "Main menu", 80, 240, 2)
UI.PauseQuit = Button("Quit", "^MenuQuit", 80, 320, 3)
UI.PauseMenu = WithInput(Menu("PauseMenu", "Paused", Quat(400, 240, 480, 420), "Resume",
    { "UI.PauseResume", "UI.PauseOptions", "UI.PauseMainMenu", "UI.PauseQuit" }))

-- Escape pressed while the game has the input.
function UI:OnGameEscape()
    if IsMainMenuLevel() or IsShown(UI.MainMenu) or IsShown(UI.PauseMenu) then
        return
    end
    UI:OpenPauseMenu()
end

function UI:OpenPauseMenu()
    local ui = Manager()
    local h = Handle(UI.PauseMenu)
    if not ui or h == -1 then
        return
    end
    ui:SubscribeUiObjOnEvent(h, EV_MSGBOX_RET)
    if not UI.PauseMenu.savedTimeScale then
        local ok, scale = pcall(GetCvarValue, "timer_timeScale")
        UI.PauseMenu.savedTimeScale = ok and tonumber(scale) or 1
        RuleConsole("set timer_timeScale 0")
    end
    Hide(UI.Options)
    ShowFocused(UI.PauseMenu)
end

function UI:ClosePauseMenu()
    Hide(UI.PauseMenu)
    if UI.Options.fromPause then
        UI.Options.fromPause = nil
        Hide(UI.Options)
    end
    local scale = UI.PauseMenu.savedTimeScale
    if scale then
        UI.PauseMenu.savedTimeScale = nil
        RuleConsole("set timer_timeScale " .. scale)
    end
end

function UI.PauseMenu:Back()
    UI:ClosePauseMenu()
end

function UI.PauseMenu:Activate(name)
    if name == "Resume" then
        UI:ClosePauseMenu()
    elseif name == "Options" then
        Hide(UI.PauseMenu)
        UI.Options.fromPause = true
        UI.Options:Refresh()
        ShowFocused(UI.Options)
    elseif name == "MainMenu" then
        UI:ClosePauseMenu()
        RuleConsole("map " .. UI.MAIN_MENU_LEVEL)
    elseif name == "Quit" then
        self.quitBox = Manager():MessageBox("Quit", "Leave the game?", MB_YES_NO + MB_DEFAULT_SECOND)
        UI:NeedInputChanged()
    end
end

function UI.PauseMenu:F_OnEventMsgBoxRet(sender, code, box)
    if box ~= self.quitBox then
        return
    end
    self.quitBox = nil
    UI:NeedInputChanged()
    if code == MB_RET_YES then
        RuleConsole("quit")
    elseif IsShown(self) then
        local quit = self.w:GetChildByName("Quit")
        Manager():SetKeyboardFocus(quit and quit:GetUiHandle() or self.w:GetUiHandle())
    end
end

-- A check box: a highlight under the hovered or focused box, the box and its label.
local CHECK_RECT = Quat(0, 0, 400, 48)
-- Colours as hexadecimal texts: a script number loses the low bits of a large ARGB value.
local HIGHLIGHT = { id = 0, layerType = 0, texture = "White", rect = CHECK_RECT, color = "30FFFFFF" }
UI.MenuCheck = {
    def = {
        className = "CheckButtonWnd",
        props = {
            name = "MenuCheck",
            isPrototype = true,
            rect = CHECK_RECT,
            style = WS_ENABLE_APPEARANCES + WS_ACTIVATE_ON_LMOUSE_CLICK,
            btnStyle = "BS_ENTER_AS_CLICK BS_SPACE_AS_CLICK BS_JOY_OK_AS_CLICK",
            checkStyle = "CHS_CHECK_ON_MOUSE_UP CHS_CHECK_ON_SPACE_UP CHS_CHECK_ON_ENTER_UP CHS_CHECK_ON_JOY_OK_UP",
            clickSound = "click",
        },
        layers = {
            CBA_NORMAL_UNCHECKED = {
                { layerType = 0, texture = "White", rect = CHECK_RECT, color = "00FFFFFF" },
                { layerType = 0, texture = "CheckOff", rect = Quat(8, 8, 32, 32) },
                { layerType = 2, rect = Quat(56, 0, 344, 48), font = SMALL_FONT, formatFlags = 0x1 + TF_VCENTER + TF_SINGLELINE },
            },
            CBA_NORMAL_CHECKED = { { id = 1, layerType = 0, texture = "CheckOn", rect = Quat(8, 8, 32, 32) } },
            CBA_OVERROLED_UNCHECKED = { HIGHLIGHT },
            CBA_OVERROLED_CHECKED = { HIGHLIGHT, { id = 1, layerType = 0, texture = "CheckOn", rect = Quat(8, 8, 32, 32) } },
        },
        sounds = { { name = "click" } },
    },
}

-- The volume slider: a track, a thumb dragged along it, the arrows left and right.
UI.OptionsVolumeThumb = {
    def = {
        className = "Wnd",
        props = { name = "thumb", rect = Quat(0, 0, 20, 32) },
        layers = { { layerType = 0, texture = "SliderThumb", rect = Quat(0, 0, 20, 32), layerStyle = WLS_RESIZABLE } },
    },
}
UI.OptionsVolume = {
    def = {
        className = "SliderWnd",
        props = {
            name = "Volume",
            rect = Quat(80, 240, 320, 32),
            scrollStyle = "SWS_HORIZONTAL",
            activationOrder = 1,
            style = WS_ACTIVATE_ON_LMOUSE_CLICK + WS_ENABLE_APPEARANCES,
            rangeAbs = "0 255",
            stepAbs = 16,
            pageAbs = 64,
            fixedThumbSize = 20,
        },
        -- Focused, a highlight lies under the track as under a focused check box.
        layers = {
            WA_NORMAL = {
                { layerType = 0, texture = "White", rect = Quat(0, 0, 320, 32), color = "00FFFFFF" },
                { layerType = 0, texture = "SliderTrack", rect = Quat(0, 12, 320, 8) },
            },
            WA_FOCUSED = { { id = 0, layerType = 0, texture = "White", rect = Quat(0, 0, 320, 32), color = "30FFFFFF" } },
        },
        children = { "UI.OptionsVolumeThumb" },
    },
}
-- Up and down move the focus between the options; left and right move the slider.
function UI.OptionsVolume:F_OnKeyboardKeyDown(key, target)
    if key == 38 or key == 40 then
        return false
    end
    return self.w:OnKeyboardKeyDown(key, target)
end

UI.OptionsFps = {
    def = {
        className = "CheckButtonWnd",
        prototype = "MenuCheck",
        props = { name = "ShowFps", rect = Quat(40, 100, 400, 48), activationOrder = 0 },
        layers = { CBA_NORMAL_UNCHECKED = { { id = 2, layerType = 2, text = "Show frame rate" } } },
    },
}
UI.OptionsVolumeLabel = {
    def = {
        className = "Wnd",
        props = { name = "VolumeLabel", rect = Quat(80, 180, 320, 48), style = WS_NOT_MOUSE_REACT + WS_NOT_KB_REACT },
        layers = { { layerType = 2, rect = Quat(0, 0, 320, 48), text = "Volume", font = SMALL_FONT,
                     formatFlags = 0x1 + TF_VCENTER + TF_SINGLELINE } },
    },
}
-- A string list draws its lines in the fonts and colours of its item looks, which start
-- without a font (nothing shows): each list of one-line texts takes the font of its first
-- text layer, light lines, the selected and hovered ones blue on a lit band.
local LINE_FLAGS = 0x1 + TF_VCENTER + TF_SINGLELINE
local function StyleLines(list)
    local layer = list:GetLayer(2, -1, 0)
    if layer then
        list:SetItemsFont(layer:GetFont(), 4)
    end
    list:SetItemsTextFormatFlags(LINE_FLAGS, 4)
    list:SetItemsTextColor(0xFFE6E6E6, 0)
    for state = 1, 3 do
        list:SetItemsTextColor(0xFF9FC0FF, state)
    end
    -- Only the selected and hovered lines get a band; a band needs a texture to show.
    list:SetItemsBgTexture("White", 4)
    list:SetItemsBgColor(0x30FFFFFF, 4)
end

-- The resolution: a drop-down list of the display's modes (GetDisplayModes); choosing
-- one runs the console command "resolution".
UI.OptionsResolutionLabel = {
    def = {
        className = "Wnd",
        props = { name = "ResolutionLabel", rect = Quat(80, 300, 320, 48), style = WS_NOT_MOUSE_REACT + WS_NOT_KB_REACT },
        layers = { { layerType = 2, rect = Quat(0, 0, 320, 48), text = "Resolution", font = SMALL_FONT,
                     formatFlags = 0x1 + TF_VCENTER + TF_SINGLELINE } },
    },
}
local RESOLUTION_ROW = Quat(0, 0, 320, 48)
UI.OptionsResolutionDemo = {
    def = {
        className = "Wnd",
        props = { name = "demo", rect = Quat(0, 0, 272, 48), style = WS_NOT_KB_REACT },
        layers = {
            { layerType = 0, texture = "White", rect = Quat(0, 0, 272, 48), color = "60000000" },
            { layerType = 2, rect = Quat(12, 0, 260, 48), font = SMALL_FONT, formatFlags = 0x1 + TF_VCENTER + TF_SINGLELINE },
        },
    },
}
local function DropLook(texture, text)
    return {
        { layerType = 0, texture = texture, rect = Quat(0, 0, 48, 48), layerStyle = WLS_RESIZABLE },
        { layerType = 2, rect = Quat(0, 0, 48, 48), text = text, font = SMALL_FONT,
          formatFlags = TF_HCENTER + TF_VCENTER + TF_SINGLELINE },
    }
end
UI.OptionsResolutionDrop = {
    def = {
        className = "CheckButtonWnd",
        props = { name = "dropBtn", rect = Quat(272, 0, 48, 48), style = WS_NOT_KB_REACT + WS_ENABLE_APPEARANCES,
                  checkStyle = "CHS_CHECK_ON_MOUSE_DOWN" },
        layers = {
            CBA_NORMAL_UNCHECKED = DropLook("ButtonNormal", "v"),
            CBA_NORMAL_CHECKED = DropLook("ButtonPressed", "^"),
            CBA_OVERROLED_UNCHECKED = DropLook("ButtonOver", "v"),
            CBA_OVERROLED_CHECKED = DropLook("ButtonPressed", "^"),
        },
    },
}
-- The open list is a box of its own: an opaque background (the controls below it do not
-- show through), the hovered line lit, the text inset from its edges.
UI.OptionsResolutionList = {
    def = {
        className = "StringList",
        props = { name = "list", rect = Quat(0, 52, 320, 180), itemsLayer = 2, selectionLayer = 1, spaceBwItems = 4,
                  listStyle = "LS_VERTICAL LS_ACTIVATE_ITEM_BY_SINGLE_CLICK LS_SELECT_BY_MOUSE_MOVE",
                  clientLeft = 12, clientTop = 4, clientRight = 12, clientBottom = 4, scrollWheelStep = 24 },
        layers = {
            { layerType = 0, texture = "White", rect = Quat(0, 0, 320, 180), color = "FF1B1D24", layerStyle = WLS_RESIZABLE },
            { layerType = 2, rect = Quat(0, 0, 320, 180), font = SMALL_FONT },
            { layerType = 2, rect = Quat(0, 0, 320, 180), font = SMALL_FONT },
        },
    },
}
-- The open list ends above the bottom of the Options frame (the box is at 360, the list
-- 52 below it, the frame 620 high with a 16-pixel border): longer lists scroll.
UI.OptionsResolution = {
    def = {
        className = "ComboBoxWnd",
        props = { name = "Resolution", rect = Quat(80, 360, 320, 48), activationOrder = 2, maxListHeight = 180,
                  style = WS_ACTIVATE_ON_LMOUSE_CLICK },
        children = { "UI.OptionsResolutionDemo", "UI.OptionsResolutionDrop", "UI.OptionsResolutionList" },
    },
}
-- Up and down move the focus between the options while the list is closed.
function UI.OptionsResolution:F_OnKeyboardKeyDown(key, target)
    if (key == 38 or key == 40) and not self.w:IsOpen() then
        return false
    end
    return self.w:OnKeyboardKeyDown(key, target)
end

UI.OptionsProfile = Button("Profile", "Profile", 80, 440, 3)
UI.OptionsBack = Button("Back", "^MenuBack", 80, 520, 4)
-- The resolution box comes last among the children: drawn after the buttons below it and
-- found first under the mouse, its open list covers them and takes their clicks. The
-- focus follows the activation orders, not this order.
UI.Options = WithInput(Menu("Options", "^MenuOptions", Quat(400, 160, 480, 620), "ShowFps",
    { "UI.OptionsFps", "UI.OptionsVolumeLabel", "UI.OptionsVolume", "UI.OptionsResolutionLabel",
      "UI.OptionsProfile", "UI.OptionsBack", "UI.OptionsResolution" }))

local EV_BTN_CHECK, EV_SLIDER_CHANGE, EV_COMBO_ITEM_ACTIVATED = 15, 24, 23

function UI.Options:Activate(name)
    if name == "Back" then
        self:Back()
    elseif name == "Profile" then
        Hide(UI.Options)
        UI.ProfilePage:Open()
    end
end

function UI.Options:Back()
    Hide(UI.Options)
    if self.fromPause then
        self.fromPause = nil
        ShowFocused(UI.PauseMenu)
    else
        ShowFocused(UI.MainMenu)
    end
end

-- The options show the console variables as they are; each change is a console command.
function UI.Options:Refresh()
    local ui = Manager()
    local h = self.w:GetUiHandle()
    ui:SubscribeUiObjOnEvent(h, EV_BTN_CHECK)
    ui:SubscribeUiObjOnEvent(h, EV_SLIDER_CHANGE)
    local fps = self.w:GetChildByName("ShowFps")
    local ok, shown = pcall(GetCvarValue, "g_showFpsStats")
    if fps and ok and shown ~= nil then
        fps:Check(tonumber(shown) ~= nil and tonumber(shown) ~= 0, -1)
    end
    local volume = self.w:GetChildByName("Volume")
    local okV, level = pcall(GetCvarValue, "s_masterVolume")
    if volume and okV and tonumber(level) then
        volume:SetPos(tonumber(level), -1)
    end
    ui:SubscribeUiObjOnEvent(h, EV_COMBO_ITEM_ACTIVATED)
    self:RefreshResolutions()
end

-- The display's modes at least 640 pixels wide, the current one shown.
function UI.Options:RefreshResolutions()
    local combo = self.w:GetChildByName("Resolution")
    if not combo then
        return
    end
    -- The list is the box's child only while it is open.
    local ui = Manager()
    local list = ui and ui:GetUiObjByHandle(combo:GetListHandle())
    if list then
        StyleLines(list)
    end
    combo:RemoveAllItems()
    local okModes, modes = pcall(GetDisplayModes)
    self.modes = okModes and modes or {}
    local okW, width = pcall(GetCvarValue, "r_width")
    local okH, height = pcall(GetCvarValue, "r_height")
    local current = (okW and okH) and (tostring(width) .. " x " .. tostring(height)) or ""
    local chosen = -1
    for i, mode in ipairs(self.modes) do
        local text = mode.width .. " x " .. mode.height
        combo:AddItem(text)
        if text == current then
            chosen = i - 1
        end
    end
    if chosen >= 0 then
        combo:SelectItem(chosen, -1)
    end
    combo:SetDemoText(current)
end

function UI.Options:F_OnEventComboItemActivated(sender, source, index)
    local combo = self.w:GetChildByName("Resolution")
    local mode = self.modes and self.modes[index + 1]
    if combo and sender == combo:GetUiHandle() and source ~= -1 and mode then
        RuleConsole("resolution " .. mode.width .. " " .. mode.height)
    end
end

-- "seta": what the player chooses here is written to the user's configuration at exit and
-- comes back at the next start, whatever flags the variable was made with.
function UI.Options:F_OnEventBtnCheck(sender, source, checked)
    local fps = self.w:GetChildByName("ShowFps")
    if fps and sender == fps:GetUiHandle() and source ~= -1 then
        RuleConsole("seta g_showFpsStats " .. (checked and "1" or "0"))
    end
end

function UI.Options:F_OnEventSliderChange(sender, source, newPos, oldPos)
    local volume = self.w:GetChildByName("Volume")
    if volume and sender == volume:GetUiHandle() and source ~= -1 then
        RuleConsole("seta s_masterVolume " .. math.floor(newPos + 0.5))
    end
end

-- The multiplayer page: the player's name (the saved setting net_nickname), Host (runs
-- the arena as a server that copies on the network find), Find (asks the network for
-- servers; network.OnServerReply hands the answers to UI:OnLanGamesFound 2 s later),
-- the list of servers found, the equipment set the truck is asked for (a click steps
-- through the arena's sets), Join (connects to the chosen one) and Back.
UI.MULTIPLAYER_LEVEL = "mparena"
local NAME_LIMIT = 31

local function Label(name, text, x, y, w, h)
    return {
        def = {
            className = "Wnd",
            props = { name = name, rect = Quat(x, y, w, h), style = WS_NOT_MOUSE_REACT + WS_NOT_KB_REACT },
            layers = { { layerType = 2, rect = Quat(0, 0, w, h), text = text, font = SMALL_FONT,
                         formatFlags = 0x1 + TF_VCENTER + TF_SINGLELINE } },
        },
    }
end

local NAME_RECT = Quat(0, 0, 280, 48)
UI.MultiplayerNameLabel = Label("NameLabel", "Name", 40, 70, 120, 48)
-- A one-line name box at (160, y); forbidden: characters it refuses (or nil). Up and
-- down move the focus on; Enter and Space stay in the name.
local function NameBox(y, order, limit, forbidden)
    local box = {
        def = {
            className = "EditWnd",
            props = {
                name = "Name",
                rect = Quat(160, y, 280, 48),
                activationOrder = order,
                style = WS_ACTIVATE_ON_LMOUSE_CLICK,
                textLayer = 1,
                cursorLayer = 2,
                selectionLayer = 3,
                editStyle = "ES_AUTOSCROLL ES_SELECT_ON_FOCUS",
                textLimit = limit,
                forbiddenChars = forbidden,
                textLayerEdges = Quat(8, 0, 8, 0),
            },
            layers = {
                { layerType = 0, texture = "White", rect = NAME_RECT, color = "60000000", layerStyle = WLS_RESIZABLE },
                { layerType = 2, rect = NAME_RECT, font = SMALL_FONT, formatFlags = 0x1 + TF_VCENTER + TF_SINGLELINE },
                { layerType = 3, rect = Quat(0, 10, 2, 28) },
                { layerType = 3, rect = Quat(0, 10, 0, 28) },
            },
        },
    }
    function box:F_OnKeyboardKeyDown(key, target)
        if key == 38 or key == 40 then
            return false
        end
        return self.w:OnKeyboardKeyDown(key, target)
    end
    return box
end

-- Quotes and separators would split a console line that names the player.
UI.MultiplayerName = NameBox(70, 0, NAME_LIMIT, "\";\\")

UI.MultiplayerHost = Button("Host", "Host game", 80, 130, 1)
UI.MultiplayerFind = Button("Find", "Find games", 80, 210, 2)
-- The list of servers found: one line per server, a scroll bar along its right edge
-- once the lines fill it (the wheel scrolls it too). A click picks a server; a double
-- click, Enter or the pad's OK joins it.
local GAMES_RECT = Quat(40, 290, 400, 150)
local GAMES_BAR_W = 20
UI.GamesBarPrev = {
    def = {
        className = "Wnd",
        props = { name = "btnPrev", rect = Quat(0, 0, GAMES_BAR_W, GAMES_BAR_W) },
        layers = { { layerType = 0, texture = "White", rect = Quat(0, 0, GAMES_BAR_W, GAMES_BAR_W), color = "80FFFFFF",
                     layerStyle = WLS_RESIZABLE } },
    },
}
UI.GamesBarNext = {
    def = {
        className = "Wnd",
        props = { name = "btnNext", rect = Quat(0, 150 - GAMES_BAR_W, GAMES_BAR_W, GAMES_BAR_W) },
        layers = { { layerType = 0, texture = "White", rect = Quat(0, 0, GAMES_BAR_W, GAMES_BAR_W), color = "80FFFFFF",
                     layerStyle = WLS_RESIZABLE } },
    },
}
local function GamesBarPage(name)
    return {
        def = {
            className = "Wnd",
            props = { name = name, rect = Quat(0, GAMES_BAR_W, GAMES_BAR_W, 150 - 2 * GAMES_BAR_W) },
            layers = { { layerType = 0, texture = "White", rect = Quat(0, 0, GAMES_BAR_W, 150 - 2 * GAMES_BAR_W),
                         color = "20FFFFFF", layerStyle = WLS_RESIZABLE } },
        },
    }
end
UI.GamesBarPagePrev = GamesBarPage("pagePrev")
UI.GamesBarPageNext = GamesBarPage("pageNext")
UI.GamesBarThumb = {
    def = {
        className = "Wnd",
        props = { name = "thumb", rect = Quat(2, GAMES_BAR_W, GAMES_BAR_W - 4, 32) },
        layers = { { layerType = 0, texture = "White", rect = Quat(0, 0, GAMES_BAR_W - 4, 32), color = "C0FFFFFF",
                     layerStyle = WLS_RESIZABLE } },
    },
}
UI.GamesBar = {
    def = {
        className = "ScrollWnd",
        props = { name = "GamesBar", isPrototype = true, rect = Quat(0, 0, GAMES_BAR_W, 150),
                  scrollStyle = "SWS_VERTICAL SWS_THUMB_RESIZABLE", minThumbSize = 16,
                  scrollBarOrigin = GAMES_BAR_W },
        layers = { { layerType = 0, texture = "White", rect = Quat(0, 0, GAMES_BAR_W, 150), color = "40000000",
                     layerStyle = WLS_RESIZABLE } },
        children = { "UI.GamesBarPrev", "UI.GamesBarNext", "UI.GamesBarPagePrev", "UI.GamesBarPageNext",
                     "UI.GamesBarThumb" },
    },
}
UI.MultiplayerGames = {
    def = {
        className = "StringList",
        props = { name = "Games", rect = GAMES_RECT, activationOrder = 3, itemsLayer = 2,
                  selectionLayer = 1, spaceBwItems = 4, clientLeft = 8, clientTop = 4, clientRight = 8,
                  clientBottom = 4, scrollPrototype = "GamesBar", spaceBwClientAndScroll = 4,
                  style = WS_ACTIVATE_ON_LMOUSE_CLICK,
                  listStyle = "LS_VERTICAL LS_HIDE_SCROLLBARS_WHEN_NO_SCROLL" },
        layers = {
            { layerType = 0, texture = "White", rect = Quat(0, 0, 400, 150), color = "60000000" },
            { layerType = 2, rect = Quat(0, 0, 400, 150), font = SMALL_FONT },
            { layerType = 2, rect = Quat(8, 0, 392, 150), font = SMALL_FONT },
        },
    },
}
UI.MultiplayerStatus = Label("Status", "", 40, 444, 400, 40)
-- The equipment button and its preview share a row inside the frame's margins (40 to 440,
-- as the name box and the list), below the status line and above Join.
UI.MultiplayerEquipment = Button("Equipment", "Guns: Standard", 40, 510, 4)
UI.MultiplayerEquipment.def.props.rect = Quat(40, 510, 280, 64)
-- The picked set's roof gun, turning: the user interface's 3-D item 0, the first quarter
-- of its dynamic texture (set when the page opens).
UI.MultiplayerPreview = {
    def = {
        className = "Wnd",
        props = { name = "Preview", rect = Quat(328, 486, 112, 112), style = WS_NOT_MOUSE_REACT + WS_NOT_KB_REACT },
        layers = { { layerType = 0, texture = "White", rect = Quat(0, 0, 112, 112), color = "00FFFFFF",
                     layerStyle = WLS_RESIZABLE } },
    },
}
UI.MultiplayerJoin = Button("Join", "Join", 80, 604, 5)
UI.MultiplayerBack = Button("Back", "^MenuBack", 80, 680, 6)
UI.Multiplayer = WithInput(Menu("Multiplayer", "Multiplayer", Quat(400, 100, 480, 768), "Host",
    { "UI.MultiplayerNameLabel", "UI.MultiplayerName", "UI.MultiplayerHost", "UI.MultiplayerFind",
      "UI.MultiplayerGames", "UI.MultiplayerStatus", "UI.MultiplayerEquipment", "UI.MultiplayerPreview",
      "UI.MultiplayerJoin", "UI.MultiplayerBack" }))

local EV_LIST_ITEM_ACTIVATED, EV_EDIT_CHANGE = 21, 25

local function Child(menu, name)
    return menu.w and menu.w:GetChildByName(name) or nil
end

function UI.Multiplayer:SetStatus(text)
    local status = Child(self, "Status")
    local layer = status and status:GetLayer(2, -1, 0)
    if layer then
        layer:SetText(text)
    end
    self.status = text
end

-- Shows the page with the saved name and the last servers found, and opens the search's
-- socket.
function UI.Multiplayer:Open()
    self:Refresh()
    ShowFocused(self)
    pcall(MpStartNetLocator)
end

function UI.Multiplayer:Refresh()
    local ui = Manager()
    local h = Handle(self)
    if ui and h ~= -1 then
        ui:SubscribeUiObjOnEvent(h, EV_EDIT_CHANGE)
        ui:SubscribeUiObjOnEvent(h, EV_LIST_ITEM_ACTIVATED)
        ui:SubscribeUiObjOnEvent(h, UI.EV_PLAYER_LEFT)
    end
    -- A join whose connection is gone (its end came while the page was being rebuilt).
    if self.joined and not (type(network) == "table" and network.isClient) then
        self:JoinEnded(nil)
    end
    local name = Child(self, "Name")
    local ok, nick = pcall(GetCvarValue, "net_nickname")
    if name and ok and type(nick) == "string" then
        name:SetEditText(string.sub(nick, 1, NAME_LIMIT), -1)
    end
    self:FillGames(UI.lanGames or {})
    self:SetStatus(self.status or "")
    self:ShowEquipment()
end

-- The equipment sets a player may join with: the names of the arena's sets (MPSets, from
-- the network scripts) in alphabetical order, after the truck's own guns (nil).
function UI.Multiplayer:EquipmentChoices()
    local names = {}
    if type(MPSets) == "table" then
        for name, set in pairs(MPSets) do
            if type(name) == "string" and type(set) == "table" then
                names[#names + 1] = name
            end
        end
    end
    table.sort(names)
    return names
end

-- The picked set (the profile's, kept across starts), nil for the truck's own guns.
local function PickedSet()
    if type(network) ~= "table" then
        return nil
    end
    if type(network.PickedEquipmentSet) == "function" then
        return network.PickedEquipmentSet()
    end
    return network.equipmentSet
end

-- The 3-D item that shows the picked set, its entity's name (with the definition's and a
-- number of its own: a removed entity keeps its name until the frame ends) and the
-- truck's own roof gun.
local PREVIEW_ITEM, PREVIEW_NAME, PREVIEW_DEFAULT = 0, "ui_equipment_preview_", "UiPreview_MachineGun"

-- The preview shown: its definition, its entity's name, its angle and the names given so
-- far. Kept in UI, not in the page's table, which a reload of the layout (a window of
-- another shape) makes anew while the entity stays.
UI.equipmentPreview = UI.equipmentPreview or { spawned = 0 }

local function Entities()
    local ok, entities = pcall(SystemGetGlobalObject, "EntityContainer")
    return ok and entities or nil
end

-- The preview entity shown, when there is one.
local function ShownPreview()
    local preview = UI.equipmentPreview
    local entities = preview.name and Entities()
    return entities and entities:FindEntityByName(preview.name) or nil
end

-- Removes the page's preview entity, when there is one.
function UI.Multiplayer:RemovePreview()
    local shown = ShownPreview()
    if shown then
        shown:Remove()
    end
    local preview = UI.equipmentPreview
    preview.def, preview.name = nil, nil
end

-- Shows the picked set's preview definition (MPSets' "preview", or the truck's own gun;
-- each is drawn as item 0) in the preview window, 2 m in front of the item's camera.
function UI.Multiplayer:ShowPreview()
    local set = PickedSet() and type(MPSets) == "table" and MPSets[PickedSet()]
    local def = type(set) == "table" and type(set.preview) == "string" and set.preview or PREVIEW_DEFAULT
    -- Without the game's definitions (the game logic) there is nothing to show.
    local entities = type(Def) == "table" and type(Def[def]) == "table" and Entities()
    if not entities then
        return
    end
    local preview = UI.equipmentPreview
    if preview.def ~= def or not ShownPreview() then
        self:RemovePreview()
        preview.spawned = (preview.spawned or 0) + 1
        local name = PREVIEW_NAME .. def .. "_" .. preview.spawned
        local shown = entities:SpawnEntity(def, name)
        if shown then
            shown:SetPos(Vec3(0, 0, -8))
            preview.def, preview.name, preview.angle = def, name, 0
        end
    end
    local window = Child(self, "Preview")
    local ui = Manager()
    local ok, drawer = pcall(SystemGetGlobalObject, "UiDrawer")
    if window and ui and ok and drawer then
        window:SetTextureHandle(drawer:GetTextureHandleForUiRenderPass(), 0, 0)
        window:SetTextureU0(PREVIEW_ITEM * 0.25, 0, 0)
        window:SetTextureV0(0, 0, 0)
        window:SetTextureU1((PREVIEW_ITEM + 1) * 0.25, 0, 0)
        window:SetTextureV1(1, 0, 0)
        window:SetColor(0xFFFFFFFF, 0, 0)
    end
end

function UI.Multiplayer:ShowEquipment()
    local button = Child(self, "Equipment")
    if button then
        button:SetText("Guns: " .. tostring(PickedSet() or "Standard"), -1, 0)
    end
    self:ShowPreview()
end

-- The equipment button steps to the next set (after the last: the truck's own guns); the
-- truck asked for on joining carries it.
function UI.Multiplayer:NextEquipment()
    local names = self:EquipmentChoices()
    local current = PickedSet()
    local nextName = names[1]
    for i, name in ipairs(names) do
        if name == current then
            nextName = names[i + 1]
        end
    end
    if type(network) == "table" and type(network.ChooseEquipmentSet) == "function" then
        network.ChooseEquipmentSet(nextName)
    end
    self:ShowEquipment()
end

-- The name as typed becomes the saved setting (set directly: no console line is made
-- from it).
function UI.Multiplayer:SaveName()
    local name = Child(self, "Name")
    if name then
        pcall(SetCvarValue, "net_nickname", name:GetEditText())
    end
end

function UI.Multiplayer:F_OnEventEditChange(sender, source)
    local name = Child(self, "Name")
    if name and sender == name:GetUiHandle() then
        self:SaveName()
    end
end

-- A dotted IPv4 address and a port: only such a server is joined.
local function IsServerAddress(address, port)
    if type(address) ~= "string" or type(port) ~= "number" or port ~= math.floor(port) or port < 1 or
        port > 65535 then
        return false
    end
    local a, b, c, d = string.match(address, "^(%d+)%.(%d+)%.(%d+)%.(%d+)$")
    for _, part in ipairs({ a, b, c, d }) do
        if tonumber(part) > 255 then
            return false
        end
    end
    return a ~= nil
end

-- A string list draws its items in the fonts and colours of its item looks (all four
-- states: 4), not in its layers': they take the font of its text layer. Each server is one
-- line, cut to the list's width; a server's texts show their markup characters as they
-- came.
local TF_IGNORE_FORMAT_SYMBOLS = 0x400
local GAMES_TEXT_FLAGS = 0x1 + TF_VCENTER + TF_SINGLELINE + TF_IGNORE_FORMAT_SYMBOLS
local FONT_OWN_SPACING = -666
local function StyleGamesList(list)
    local layer = list:GetLayer(2, -1, 0)
    if layer then
        list:SetItemsFont(layer:GetFont(), 4)
    end
    list:SetItemsTextFormatFlags(GAMES_TEXT_FLAGS, 4)
    list:SetItemsTextColor(0xFFE6E6E6, 0)
    list:SetItemsTextColor(0xFF9FC0FF, 1)
    list:SetItemsTextColor(0xFF9FC0FF, 2)
    list:SetItemsTextColor(0xFF9FC0FF, 3)
    list:SetItemsBgColor(0x30FFFFFF, 4)
    -- A scroll button and a notch of the wheel move the list a line on: the line of the
    -- items' font, known only now.
    local ok, fonts = pcall(SystemGetGlobalObject, "FontManager")
    local font = list:GetItemsFont(0)
    if ok and fonts and font ~= -1 then
        local step = fonts:GetFontSymbolHeight(font) + list:GetSpaceBetweenItems()
        list:SetScrollStep(step)
        list:SetScrollWheelStep(step)
    end
end

-- A server's text as the list shows it: any byte of a reply may arrive, and a control
-- character (line breaks, escapes) shows as '?'.
local function Printable(text)
    return (string.gsub(tostring(text or ""), "%c", "?"))
end

-- The width of one line of text in the font, or nil when it cannot be measured.
local function LineWidth(fonts, font, text)
    local box = Quat(0, 0, 4096, 768)
    local ok, bounds = pcall(fonts.MeasureText, fonts, text, font, box, GAMES_TEXT_FLAGS, box, FONT_OWN_SPACING,
        FONT_OWN_SPACING, FONT_OWN_SPACING)
    return ok and bounds and bounds.z or nil
end

-- The first n bytes of a text, not ending inside a character of several bytes.
local function Head(text, n)
    while n > 0 and n < #text and string.byte(text, n + 1) >= 0x80 and string.byte(text, n + 1) < 0xC0 do
        n = n - 1
    end
    return string.sub(text, 1, n)
end

-- The line of a server: its name (its address when it has none), then its map, players
-- and ping. A name too long for the list's width is cut and ends in "..." so that the
-- rest shows.
local function GamesLine(list, server)
    local name = Printable(server.serverName)
    if name == "" then
        name = server.address .. ":" .. server.port
    end
    local rest = string.format("  %s  %d/%d  ping %d", Printable(server.mapName), tonumber(server.curPlayers) or 0,
        tonumber(server.maxPlayers) or 0, tonumber(server.ping) or 0)
    local line = name .. rest
    local font = list:GetItemsFont(0)
    local ok, fonts = pcall(SystemGetGlobalObject, "FontManager")
    local width = list:GetClientWidth()
    if not ok or not fonts or font == -1 or width <= 0 then
        return line
    end
    local full = LineWidth(fonts, font, line)
    if not full or full <= width then
        return line
    end
    -- The longest head of the name that fits, by halving.
    local low, high = 0, #name
    while low < high do
        local mid = math.floor((low + high + 1) / 2)
        local w = LineWidth(fonts, font, Head(name, mid) .. "..." .. rest)
        if w and w <= width then
            low = mid
        else
            high = mid - 1
        end
    end
    return Head(name, low) .. "..." .. rest
end

function UI.Multiplayer:FillGames(servers)
    local list = Child(self, "Games")
    if not list then
        return
    end
    StyleGamesList(list)
    list:RemoveAllItems()
    self.games = {}
    for _, server in ipairs(servers) do
        if type(server) == "table" and IsServerAddress(server.address, server.port) then
            self.games[#self.games + 1] = server
            list:AddItem("")
        end
    end
    -- Cut to the width the list has with all its lines (with its scroll bar once they
    -- overflow).
    for i, server in ipairs(self.games) do
        list:SetItem(i - 1, GamesLine(list, server))
    end
    if #self.games > 0 then
        list:SelectItem(0, -1)
    end
end

-- The answers of a search (from network.OnServerReply).
function UI:OnLanGamesFound(servers)
    UI.lanGames = servers
    local page = UI.Multiplayer
    if not page.w then
        return
    end
    page:FillGames(servers)
    page:SetStatus(#page.games == 0 and "No games found" or (#page.games .. " found"))
end

function UI.Multiplayer:Join()
    local list = Child(self, "Games")
    local server = list and self.games and self.games[list:GetSelectedItem() + 1]
    if not server then
        self:SetStatus("Find a game first")
        return
    end
    -- One join at a time: while the connection the last Join opened is still there, Join
    -- asks for nothing more (a second "cl_connect" would only be refused).
    if self.joining and type(network) == "table" and network.isClient then
        return
    end
    self:SaveName()
    self:SetStatus("Joining " .. server.address .. ":" .. server.port)
    RuleConsole("cl_connect " .. server.address .. " " .. server.port)
    self.joining = type(network) == "table" and network.isClient or false
    if not self.joining then
        self:SetStatus("Could not join " .. server.address .. ":" .. server.port)
    else
        self.joined = { address = server.address, port = server.port }
    end
end

-- Reasons that say the host itself is gone: it stopped answering or closed its game.
local HOST_GONE = { [0] = true, [7] = true }

-- The connection of the last join ended (reason: the code the game gave, nil when not
-- known): the page says why instead of "Joining", and a host that is gone leaves the
-- list until a search finds it again.
function UI.Multiplayer:JoinEnded(reason)
    local joined = self.joined
    self.joined = nil
    self.joining = false
    if not joined then
        return
    end
    if reason == nil or HOST_GONE[reason] then
        local kept = {}
        for _, server in ipairs(UI.lanGames or {}) do
            if type(server) ~= "table" or server.address ~= joined.address or server.port ~= joined.port then
                kept[#kept + 1] = server
            end
        end
        UI.lanGames = kept
        self:FillGames(kept)
    end
    local why = reason and UI.MP_LEFT_TEXTS and UI.MP_LEFT_TEXTS[reason] or "Disconnected."
    self:SetStatus(why .. " (" .. joined.address .. ":" .. joined.port .. ")")
end

-- This copy's own player left the host it joined (the game's event: slot, reason).
function UI.Multiplayer:F_OnEventPlayerLeft(sender, slot, reason)
    local ok, own = pcall(GetLocalPlayerId)
    if not ok or slot ~= own or (type(network) == "table" and network.isServer) then
        return
    end
    self:JoinEnded(tonumber(reason) or 0)
end

function UI.Multiplayer:Activate(name)
    if name == "Host" then
        self:SaveName()
        RuleConsole("sv_start " .. UI.MULTIPLAYER_LEVEL)
    elseif name == "Find" then
        pcall(MpStartNetLocator)
        self:SetStatus("Searching...")
        RuleConsole("cl_findLanGames")
    elseif name == "Equipment" then
        self:NextEquipment()
    elseif name == "Join" then
        self:Join()
    elseif name == "Back" then
        self:Back()
    end
end

-- The list picks a server at a click and activates it at a double click, Enter or Space
-- (it is the list's own activation that joins: a click that ends on the list only picks).
function UI.Multiplayer:F_OnEventListItemActivated(sender, source, index)
    local list = Child(self, "Games")
    if list and sender == list:GetUiHandle() then
        self:Join()
    end
end

-- The pad's OK released on the list joins the picked server, as Enter does.
function UI.Multiplayer:F_OnJoystickKeyUp(key, target, xinput)
    local list = Child(self, "Games")
    if list and target == list:GetUiHandle() and (key == PAD_A or key == JOY1) and target == self.padTarget then
        self.padTarget = nil
        self:Join()
        return true
    end
    return MenuInput.F_OnJoystickKeyUp(self, key, target, xinput)
end

-- The preview turns half a turn in 4 s while the page shows.
function UI.Multiplayer:TurnPreview(frameTime)
    local shown = ShownPreview()
    if not shown or not IsShown(self) then
        return
    end
    local preview = UI.equipmentPreview
    preview.angle = ((preview.angle or 0) + (tonumber(frameTime) or 0) * math.pi / 4) % (2 * math.pi)
    shown:SetRot(Quat(0, math.sin(preview.angle / 2), 0, math.cos(preview.angle / 2)))
end

UI.BaseMultiplayerUpdate = UI.BaseMultiplayerUpdate or UI.Update
function UI:Update(frameTime, gameFrameTime)
    if UI.BaseMultiplayerUpdate then
        UI.BaseMultiplayerUpdate(self, frameTime, gameFrameTime)
    end
    UI.Multiplayer:TurnPreview(frameTime)
end

function UI.Multiplayer:Back()
    self:RemovePreview()
    self:SaveName()
    pcall(MpStopNetLocator)
    Hide(UI.Multiplayer)
    ShowFocused(UI.MainMenu)
end

-- The player profiles (Options, Profile): the profiles in a list (GetProfiles), the
-- chosen one loaded at once; a name box with Create (a new profile, or the default
-- profile's name on a first start) and Delete (the profile of the name in the box).
UI.ProfileCurrent = Label("Current", "", 40, 70, 400, 48)
UI.ProfileList = {
    def = {
        className = "StringList",
        props = { name = "Profiles", rect = Quat(40, 130, 400, 180), activationOrder = 0, itemsLayer = 2,
                  selectionLayer = 1, spaceBwItems = 4, clientLeft = 8, clientTop = 4, clientRight = 8,
                  clientBottom = 4, scrollWheelStep = 24,
                  style = WS_ACTIVATE_ON_LMOUSE_CLICK,
                  listStyle = "LS_VERTICAL LS_ACTIVATE_ITEM_BY_SINGLE_CLICK LS_SELECT_BY_MOUSE_CLICK" },
        layers = {
            { layerType = 0, texture = "White", rect = Quat(0, 0, 400, 180), color = "60000000" },
            { layerType = 2, rect = Quat(0, 0, 400, 180), font = SMALL_FONT },
            { layerType = 2, rect = Quat(8, 0, 392, 180), font = SMALL_FONT },
        },
    },
}
UI.ProfileNameLabel = Label("NameLabel", "Name", 40, 330, 120, 48)
UI.ProfileName = NameBox(330, 1, 32, nil)
UI.ProfileCreate = Button("Create", "Create", 80, 400, 2)
UI.ProfileDelete = Button("Delete", "Delete", 80, 470, 3)
UI.ProfileBack = Button("Back", "^MenuBack", 80, 560, 4)
UI.ProfilePage = WithInput(Menu("ProfilePage", "Profile", Quat(400, 150, 480, 660), "Profiles",
    { "UI.ProfileCurrent", "UI.ProfileList", "UI.ProfileNameLabel", "UI.ProfileName", "UI.ProfileCreate",
      "UI.ProfileDelete", "UI.ProfileBack" }))

function UI.ProfilePage:Open()
    self:Refresh()
    ShowFocused(self)
end

-- The list and the current name as the game has them now.
function UI.ProfilePage:Refresh()
    local ui = Manager()
    local h = Handle(self)
    if ui and h ~= -1 then
        ui:SubscribeUiObjOnEvent(h, EV_LIST_ITEM_ACTIVATED)
    end
    local okName, current = pcall(GetCurProfileName)
    current = okName and tostring(current or "") or ""
    local label = Child(self, "Current")
    local layer = label and label:GetLayer(2, -1, 0)
    if layer then
        layer:SetText("Current: " .. current)
    end
    local list = Child(self, "Profiles")
    if not list then
        return
    end
    StyleLines(list)
    list:RemoveAllItems()
    local okList, names = pcall(GetProfiles)
    self.names = okList and type(names) == "table" and names or {}
    for i, name in ipairs(self.names) do
        list:AddItem(tostring(name))
        if name == current then
            list:SelectItem(i - 1, -1)
        end
    end
end

function UI.ProfilePage:TypedName()
    local box = Child(self, "Name")
    return box and tostring(box:GetEditText() or "") or ""
end

function UI.ProfilePage:Activate(name)
    if name == "Create" then
        local typed = self:TypedName()
        if typed ~= "" then
            pcall(CreateProfile, typed)
        end
        self:Refresh()
    elseif name == "Delete" then
        local typed = self:TypedName()
        if typed ~= "" then
            pcall(DeleteProfile, typed)
        end
        self:Refresh()
    elseif name == "Profiles" then
        local list = Child(self, "Profiles")
        self:Choose(list and list:GetSelectedItem() or -1)
    elseif name == "Back" then
        self:Back()
    end
end

function UI.ProfilePage:Choose(index)
    local chosen = self.names and self.names[index + 1]
    if chosen then
        pcall(ChooseProfileAsCurrent, chosen)
        local box = Child(self, "Name")
        if box then
            box:SetEditText(chosen, -1)
        end
    end
    self:Refresh()
end

function UI.ProfilePage:F_OnEventListItemActivated(sender, source, index)
    local list = Child(self, "Profiles")
    if list and sender == list:GetUiHandle() then
        self:Choose(index)
    end
end

function UI.ProfilePage:Back()
    Hide(UI.ProfilePage)
    UI.Options:Refresh()
    ShowFocused(UI.Options)
end

-- The game's events the menus follow.
UI.BaseRegisterUserScriptCallbackInfo = UI.BaseRegisterUserScriptCallbackInfo or UI.RegisterUserScriptCallbackInfo
function UI:RegisterUserScriptCallbackInfo()
    if UI.BaseRegisterUserScriptCallbackInfo then
        UI.BaseRegisterUserScriptCallbackInfo(self)
    end
    local ui = Manager()
    if ui then
        ui:RegisterCallbackInfoForEvent(UI.EV_LEVEL_STARTED, "F_OnEventLevelStarted")
        ui:RegisterCallbackInfoForEvent(UI.EV_LOADING_PROGRESS, "F_OnEventLoadingProgress")
        ui:RegisterCallbackInfoForEvent(UI.EV_GAME_START_FAILED, "F_OnEventGameStartFailed")
        ui:RegisterCallbackInfoForEvent(UI.EV_PLAYER_LEFT, "F_OnEventPlayerLeft")
    end
end

UI.BaseInit = UI.BaseInit or UI.Init
function UI:Init()
    if UI.BaseInit then
        UI.BaseInit(self)
    end
    -- Shown once the main-menu level starts or a start fails, so a level named on the
    -- command line, an asset preview or -noMenu opens on the game, not on the menu.
    SubscribeMainMenu()
end

UI.BaseNeedInput = UI.BaseNeedInput or UI.NeedInput
function UI:NeedInput()
    if IsShown(UI.MainMenu) or IsShown(UI.Options) or IsShown(UI.PauseMenu) or IsShown(UI.Multiplayer) or
        IsShown(UI.ProfilePage) or
        UI.MainMenu.quitBox or
        UI.MainMenu.noticeBox or UI.PauseMenu.quitBox then
        return true
    end
    return UI.BaseNeedInput ~= nil and UI.BaseNeedInput(self) or false
end
-- The answer follows the menus' windows and the boxes' fields, each set or cleared with
-- UI:NeedInputChanged(): the manager may keep it until a window comes or goes.
UI.needInputFollowsWindows = UI.NeedInput

-- A new screen shape reloads the windows and these scripts (the menus are made again,
-- hidden, and message boxes go): what was shown, where the focus was and the open
-- questions are kept here and brought back, so the menus follow every resize.
local MENUS = { "MainMenu", "Options", "PauseMenu", "Multiplayer", "ProfilePage" }

UI.BaseSaveUiStates = UI.BaseSaveUiStates or UI.SaveUiStates
function UI:SaveUiStates()
    local ui = Manager()
    local focus = ui and ui:GetKeyboardFocus() or -1
    local saved = { shown = {} }
    for _, name in ipairs(MENUS) do
        local t = UI[name]
        if IsShown(t) then
            saved.shown[#saved.shown + 1] = name
            local child = ChildName(t, focus)
            if child then
                saved.focus = { menu = name, child = child }
            end
        end
    end
    saved.optionsFromPause = UI.Options.fromPause
    saved.pauseTimeScale = UI.PauseMenu.savedTimeScale
    saved.quitFrom = (UI.MainMenu.quitBox and "MainMenu") or (UI.PauseMenu.quitBox and "PauseMenu") or nil
    saved.notice = UI.MainMenu.noticeBox and UI.MainMenu.notice or nil
    UI.savedMenus = saved
    if UI.BaseSaveUiStates then
        UI.BaseSaveUiStates(self)
    end
end

UI.BaseRestoreUiStates = UI.BaseRestoreUiStates or UI.RestoreUiStates
function UI:RestoreUiStates()
    if UI.BaseRestoreUiStates then
        UI.BaseRestoreUiStates(self)
    end
    local saved = UI.savedMenus
    UI.savedMenus = nil
    local ui = Manager()
    if not saved or not ui then
        return
    end
    UI.Options.fromPause = saved.optionsFromPause
    UI.PauseMenu.savedTimeScale = saved.pauseTimeScale
    SubscribeMainMenu()
    local pause = Handle(UI.PauseMenu)
    if pause ~= -1 then
        ui:SubscribeUiObjOnEvent(pause, EV_MSGBOX_RET)
    end
    UI:ArrangeMainMenu()
    for _, name in ipairs(saved.shown) do
        if name == "Options" then
            UI.Options:Refresh()
        elseif name == "Multiplayer" then
            UI.Multiplayer:Refresh()
        elseif name == "ProfilePage" then
            UI.ProfilePage:Refresh()
        end
        ShowFocused(UI[name])
    end
    if saved.focus and UI[saved.focus.menu] and UI[saved.focus.menu].w then
        local child = UI[saved.focus.menu].w:GetChildByName(saved.focus.child)
        if child then
            ui:SetKeyboardFocus(child:GetUiHandle())
        end
    end
    if saved.quitFrom then
        UI[saved.quitFrom].quitBox = ui:MessageBox("Quit", "Leave the game?", MB_YES_NO + MB_DEFAULT_SECOND)
        UI:NeedInputChanged()
    end
    if saved.notice then
        UI:ShowNotice(saved.notice.caption, saved.notice.text)
    end
end
