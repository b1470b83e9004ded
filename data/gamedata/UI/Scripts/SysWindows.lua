-- The engine's own windows. UI.Tooltip is made at start (an OBJ item) as the tooltip
-- window, UI handle 1; UI.Panel is the prototype that menus build on: a frame, a title
-- text and a short fade-in when it comes on screen. Rectangles are written for a
-- 1280 x 960 screen. Texts use the shipped prebuilt font at its own size (the "Small"
-- pattern at 12 points), which every device can make.

UI = UI or {}

-- Window styles and text format flags used below.
local WS_NOT_MOUSE_REACT = 0x2
local WS_NOT_KB_REACT = 0x4
local WS_UPDATE_IF_ANIMATED = 0x200
local WLS_RESIZABLE = 0x1
local WLS_FIX_LEFT_TOP_RIGHT = 0x4 + 0x8 + 0x10
local TF_LEFT, TF_HCENTER, TF_TOP, TF_VCENTER = 0x1, 0x2, 0x10, 0x20
local TF_SINGLELINE, TF_WORDBREAK = 0x80, 0x100

UI.Tooltip = {
    def = {
        className = "TooltipWnd",
        uiHandle = 1,
        props = {
            name = "Tooltip",
            style = WS_NOT_MOUSE_REACT + WS_NOT_KB_REACT,
            textLayer = 1,
            textEdges = Quat(8, 6, 8, 6),
            minSize = Quat(48, 30, 0, 0),
            maxSize = Quat(480, 360, 0, 0),
        },
        layers = {
            { layerType = 1, frame = "MenuFrame", layerStyle = WLS_RESIZABLE },
            { layerType = 2, font = { patternName = "Small", height = 12 }, formatFlags = TF_LEFT + TF_TOP + TF_WORDBREAK },
        },
    },
}

UI.Panel = {
    def = {
        className = "Wnd",
        props = {
            name = "Panel",
            isPrototype = true,
            rect = Quat(0, 0, 640, 480),
            style = WS_UPDATE_IF_ANIMATED,
            onShowAnimation = "fadeIn",
        },
        layers = {
            { layerType = 1, frame = "MenuFrame", layerStyle = WLS_RESIZABLE },
            { layerType = 2, rect = Quat(20, 12, 600, 40), layerStyle = WLS_FIX_LEFT_TOP_RIGHT,
              font = { patternName = "Small", height = 12 }, formatFlags = TF_HCENTER + TF_VCENTER + TF_SINGLELINE },
        },
        animations = {
            fadeIn = {
                length = 0.2,
                keys = { { time = 0, frame = 0, title = 0 }, { time = 1, frame = 255, title = 255 } },
                paramInfo = { frame = { type = 8, layer = 0 }, title = { type = 8, layer = 1 } },
            },
        },
    },
}
