// Constants of the user interface toolkit shared by the UI manager, its windows and the
// scripts: handles, event ids and delivery types, script callback ids, resource types,
// interface ids and window styles.
//
// A UI handle is an int: slot in bits 0..9 (1024 slots), the slot's serial above it.
// -1 names no object; -2 the UI manager as sender or recipient of an event.
#pragma once

#include "kernel/Types.h"

namespace zel {

constexpr i32 UI_MAX_OBJECTS = 1024;
constexpr i32 UI_SLOT_BITS = 10;
constexpr i32 UI_SLOT_MASK = UI_MAX_OBJECTS - 1;
constexpr i32 UI_SERIAL_RETIRED = 2097151; // 2^21 - 1: a slot at this serial is never given out again
constexpr i32 UI_HANDLE_NONE = -1;
constexpr i32 UI_HANDLE_MANAGER = -2;
constexpr i32 UI_HANDLE_ROOT = 0;
constexpr i32 UI_HANDLE_TOOLTIP = 1;
constexpr i32 UI_HANDLE_HUD = 6;
constexpr i32 UI_MIN_RESERVED = 2;
constexpr u32 UI_NAME_LENGTH = 32;

constexpr float UI_SCREEN_WIDTH = 1024.0f;
constexpr float UI_SCREEN_HEIGHT = 768.0f;

inline i32 UiHandleSlot(i32 handle) { return handle & UI_SLOT_MASK; }
inline i32 UiHandleSerial(i32 handle) { return handle >> UI_SLOT_BITS; }
inline i32 MakeUiHandle(i32 serial, i32 slot) { return serial * UI_MAX_OBJECTS + slot; }

// Event ids fixed by the program; the scripts own the ids from 28 up to NUM_EVENTS - 1.
enum UiEventId : i32 {
    EV_DBL_CLICK = 0,
    EV_CLICK = 1,
    EV_NEW_FRAME = 5,
    EV_WND_SHOWN = 6,
    EV_WND_HIDED = 7,
    EV_SAVE_UI_STATE = 8,
    EV_RESTORE_UI_STATE = 9,
    EV_BEFORE_RELOAD_RESOURCE = 10,
    EV_AFTER_RELOAD_RESOURCE = 11,
    EV_MSGBOX_RET = 12,
    EV_ANIMATION_STOP = 13,
    EV_AFTER_ANIMATION_STOP = 14,
    EV_COMBO_OPEN = 22,
    UI_FIXED_EVENT_COUNT = 28,
};

enum UiDeliverType : i32 {
    DELIVER_THIS_FRAME = 0,
    DELIVER_NEXT_FRAME = 1,
    DELIVER_IMMEDIATE = 2,
};

constexpr i32 UI_EVENT_QUEUE_SIZE = 64;
// One delivery pass hands out at most this many events; the rest wait for the next frame.
constexpr i32 UI_EVENTS_PER_PASS = 4096;
// The script callback of event e has the id e + UI_EVENT_CALLBACK_BASE.
constexpr i32 UI_EVENT_CALLBACK_BASE = 60;

// Script callback ids.
enum UiCallbackId : i32 {
    F_Init = 0,
    F_Shutdown = 1,
    F_DrawLayer = 2,
    F_OnKeyboardKeyDown = 3,
    F_OnKeyboardKeyUp = 4,
    F_OnMouseLButtonDown = 5,
    F_OnMouseLButtonUp = 6,
    F_OnMouseMButtonDown = 7,
    F_OnMouseMButtonUp = 8,
    F_OnMouseRButtonDown = 9,
    F_OnMouseRButtonUp = 10,
    F_OnMouseLButtonClick = 11,
    F_OnMouseMButtonClick = 12,
    F_OnMouseRButtonClick = 13,
    F_OnMouseLButtonDblClick = 14,
    F_OnMouseMButtonDblClick = 15,
    F_OnMouseRButtonDblClick = 16,
    F_OnMouseMove = 17,
    F_OnMouseWheel = 18,
    F_OnJoystickKeyDown = 19,
    F_OnJoystickKeyUp = 20,
    F_OnJoystickMove = 21,
    F_OnObtainKeyboardFocus = 22,
    F_OnLostKeyboardFocus = 23,
    F_OnCaptureMouse = 24,
    F_OnReleaseMouseCapture = 25,
    F_OnMouseIn = 26,
    F_OnMouseOut = 27,
    F_OnBeforeAddChild = 28,
    F_OnAfterAddChild = 29,
    F_OnBeforeRemoveChild = 30,
    F_OnAfterRemoveChild = 31,
    F_OnBeforeShowOnScreen = 32,
    F_OnAfterShowOnScreen = 33,
    F_OnBeforeHideFromScreen = 34,
    F_OnAfterHideFromScreen = 35,
    F_SubscribeOnEvents = 36,
    F_UnsubscribeFromEvents = 37,
    F_PostLoad = 38,
    F_OnResetDevice = 40,
    F_OnBeforeAddToParent = 41,
    F_OnAfterAddToParent = 42,
    F_OnBeforeRemoveFromParent = 43,
    F_OnAfterRemoveFromParent = 44,
    F_UpdateAppearance = 50,
    F_CanUnlinkNow = 51,
    F_OnScreenPosChanged = 52,
    F_OnSizeChanged = 53,
    F_Draw = 54,
    F_OnNewFrame = 65,
    F_OnEventEditTextLimit = 87,
};

// Slots of a window's own input handlers (the class behaviour a script callback replaces).
enum UiInputSlot : i32 {
    SLOT_KEY_DOWN = 34,
    SLOT_KEY_UP = 35,
    SLOT_LBUTTON_DOWN = 36,
    SLOT_LBUTTON_UP = 37,
    SLOT_RBUTTON_DOWN = 38,
    SLOT_RBUTTON_UP = 39,
    SLOT_MBUTTON_DOWN = 40,
    SLOT_MBUTTON_UP = 41,
    SLOT_LCLICK = 42,
    SLOT_RCLICK = 43,
    SLOT_MCLICK = 44,
    SLOT_LDBLCLICK = 45,
    SLOT_RDBLCLICK = 46,
    SLOT_MDBLCLICK = 47,
    SLOT_MOUSE_MOVE = 48,
    SLOT_MOUSE_WHEEL = 49,
    SLOT_JOY_KEY_DOWN = 50,
    SLOT_JOY_KEY_UP = 51,
    SLOT_JOY_MOVE = 52,
    SLOT_OBTAIN_FOCUS = 53,
    SLOT_LOST_FOCUS = 54,
    SLOT_CAPTURE = 55,
    SLOT_RELEASE_CAPTURE = 56,
    SLOT_MOUSE_IN = 57,
    SLOT_MOUSE_OUT = 58,
};

// Interface ids answered through UiObj::GetInterface.
enum UiInterfaceId : i32 {
    UI_IFACE_SELF = -1,
    UI_IFACE_HIERARCHY = 0,
    UI_IFACE_SCREEN = 1,
    UI_IFACE_PROPERTIES = 3,
    UI_IFACE_EVENT_HANDLER = 4,
    UI_IFACE_SCRIPT_LOADABLE = 5,
    UI_IFACE_SCRIPT_OBJECT = 6,
};

// Resource types (bits; a handle carries the type's index in bits 24..31).
enum UiResourceType : u32 {
    UIRES_STRING = 0x1,
    UIRES_TEXTURE = 0x2,
    UIRES_FRAME = 0x4,
    UIRES_OBJ = 0x8,
    UIRES_CURSOR = 0x10,
    UIRES_SCRIPT = 0x20,
    UIRES_PROTOTYPE = 0x40,
    UIRES_COLOR = 0x80,
    UIRES_SOUND = 0x100,
    UIRES_DYN_TEXTURE = 0x200,
};

// Window style bits.
enum UiWindowStyle : u32 {
    WS_NOT_DRAW = 0x1,
    WS_NOT_MOUSE_REACT = 0x2,
    WS_NOT_KB_REACT = 0x4,
    WS_GRAYED = 0x8,
    WS_UPDATE_IF_VISIBLE = 0x10,
    WS_REDIRECT_ACTIVATION_TO_CHILDREN = 0x20,
    WS_ACTIVATE_ON_LMOUSE_CLICK = 0x40,
    WS_ACTIVATE_ON_RMOUSE_CLICK = 0x80,
    WS_ACTIVATE_ON_MMOUSE_CLICK = 0x100,
    WS_UPDATE_IF_ANIMATED = 0x200,
    WS_CHANGE_ACTIVE_BY_LR = 0x400,
    WS_CHANGE_ACTIVE_BY_UD = 0x800,
    WS_CHANGE_ACTIVE_CYCLED = 0x1000,
    WS_ENABLE_APPEARANCES = 0x2000,
};

// The appearances of a plain window (with WS_ENABLE_APPEARANCES).
enum UiWindowAppearance : i32 {
    WA_NORMAL = 0,
    WA_FOCUSED = 1,
    WA_GRAYED = 2,
};

// The mouse buttons as the kernel numbers them.
enum UiMouseButton : i32 {
    UI_BUTTON_LEFT = 0,
    UI_BUTTON_RIGHT = 1,
    UI_BUTTON_MIDDLE = 2,
};

// Keys 273..276 are the game controller's hat up, down, left and right.
constexpr i32 UI_KEY_HAT_UP = 273;

// A rectangle of the UI space: origin relative to the parent, then size.
struct UiRect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
};

// What a window's own input handler receives: positions relative to the window.
struct UiInputArgs {
    float x = 0.0f;
    float y = 0.0f;
    float dx = 0.0f;
    float dy = 0.0f;
    i32 key = 0;    // key code, wheel delta or hat value
    i32 target = UI_HANDLE_NONE; // the window that first received the input
    bool isXInput = false;
};

} // namespace zel
