// Window events to kernel messages: keys by virtual-key code, mouse buttons, motion on the
// virtual 1024 x 768 screen, the wheel, and typed characters from text input.
#include <algorithm>
#include <cmath>

#include <SDL.h>

#include "platform/input/PlatformInput.h"

namespace zel::input {

namespace {

// Virtual-key codes the engine's key names use.
enum : u32 {
    VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17, VK_MENU = 18,
    VK_PAUSE = 19, VK_CAPITAL = 20, VK_ESCAPE = 27, VK_SPACE = 32, VK_PRIOR = 33, VK_NEXT = 34,
    VK_END = 35, VK_HOME = 36, VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40,
    VK_SNAPSHOT = 44, VK_INSERT = 45, VK_DELETE = 46, VK_LWIN = 91, VK_RWIN = 92, VK_APPS = 93,
    VK_NUMPAD0 = 96, VK_MULTIPLY = 106, VK_ADD = 107, VK_SUBTRACT = 109, VK_DECIMAL = 110,
    VK_DIVIDE = 111, VK_F1 = 112, VK_F13 = 124, VK_NUMLOCK = 144, VK_SCROLL = 145,
    VK_OEM_1 = 186, VK_OEM_PLUS = 187, VK_OEM_COMMA = 188, VK_OEM_MINUS = 189, VK_OEM_PERIOD = 190,
    VK_OEM_2 = 191, VK_OEM_3 = 192, VK_OEM_4 = 219, VK_OEM_5 = 220, VK_OEM_6 = 221, VK_OEM_7 = 222,
};

// The key-downs the pump made, oldest first, each with the character text input gave for
// it (0: none yet). Several may wait in one frame, the same key more than once (a digit
// and then its shifted sign): each keeps its own character until the input system handles
// its message. A full ring forgets the oldest.
struct TypedKey {
    u32 vk;
    char c;
};
constexpr u32 TYPED_KEY_COUNT = 256;
TypedKey g_typedKeys[TYPED_KEY_COUNT] = {};
u32 g_typedFirst = 0; // the oldest key-down not yet handled
u32 g_typedCount = 0;
// The key-down being handled now (TakeKeyDown): its key and character.
TypedKey g_handled = {0, 0};

TypedKey& TypedAt(u32 i)
{
    return g_typedKeys[(g_typedFirst + i) % TYPED_KEY_COUNT];
}

void PushKeyDown(u32 vk)
{
    if (g_typedCount == TYPED_KEY_COUNT) {
        g_typedFirst = (g_typedFirst + 1) % TYPED_KEY_COUNT;
        --g_typedCount;
    }
    TypedAt(g_typedCount++) = {vk, 0};
}

// Pointer motion counted since the last TakeRelativeMotion, in virtual-screen units; the
// motion goes on past the window's edges, where the position stops.
float g_relativeX = 0.0f;
float g_relativeY = 0.0f;
bool g_relativeMode = false;
// More than this is no hand's motion between two frames: the count stops there.
constexpr float RELATIVE_LIMIT = 100000.0f;

void CountRelative(float& sum, float add)
{
    if (std::isfinite(add))
        sum = std::clamp(sum + add, -RELATIVE_LIMIT, RELATIVE_LIMIT);
}

// One code point of UTF-8 text as a character of the engine's 8-bit text (ASCII and the
// Cyrillic letters of windows-1251); false for anything else or more than one code point.
bool SingleCharFromUtf8(const char* text, char& out)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    u32 cp;
    u32 length;
    if (s[0] == 0)
        return false;
    if (s[0] < 0x80) {
        cp = s[0];
        length = 1;
    } else if ((s[0] & 0xE0) == 0xC0 && (s[1] & 0xC0) == 0x80) {
        cp = ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu);
        length = 2;
    } else {
        return false;
    }
    if (s[length] != 0)
        return false;
    return CodePointToChar(cp, out);
}

i32 PackPosition(i32 x, i32 y)
{
    return static_cast<i32>((static_cast<u32>(x) & 0xFFFFu) | ((static_cast<u32>(y) & 0xFFFFu) << 16));
}

// Mouse buttons 0 left, 1 right, 2 middle; -1 for the others.
i32 MouseButton(Uint8 button)
{
    switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
    }
}

void WindowSize(Uint32 windowId, int& width, int& height)
{
    width = static_cast<int>(VIRTUAL_SCREEN_WIDTH);
    height = static_cast<int>(VIRTUAL_SCREEN_HEIGHT);
    if (SDL_Window* window = SDL_GetWindowFromID(windowId)) {
        int w = 0;
        int h = 0;
        SDL_GetWindowSize(window, &w, &h);
        if (w > 0 && h > 0) {
            width = w;
            height = h;
        }
    }
}

KernelMessage Message(i32 id, i32 param1, i32 param2)
{
    KernelMessage msg;
    msg.id = id;
    msg.param1 = param1;
    msg.param2 = param2;
    return msg;
}

} // namespace

u32 ScancodeToVirtualKey(i32 scancode)
{
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
        return 'A' + static_cast<u32>(scancode - SDL_SCANCODE_A);
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
        return '1' + static_cast<u32>(scancode - SDL_SCANCODE_1);
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12)
        return VK_F1 + static_cast<u32>(scancode - SDL_SCANCODE_F1);
    if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24)
        return VK_F13 + static_cast<u32>(scancode - SDL_SCANCODE_F13);
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9)
        return VK_NUMPAD0 + 1 + static_cast<u32>(scancode - SDL_SCANCODE_KP_1);
    switch (scancode) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_RETURN: return VK_RETURN;
    case SDL_SCANCODE_ESCAPE: return VK_ESCAPE;
    case SDL_SCANCODE_BACKSPACE: return VK_BACK;
    case SDL_SCANCODE_TAB: return VK_TAB;
    case SDL_SCANCODE_SPACE: return VK_SPACE;
    case SDL_SCANCODE_MINUS: return VK_OEM_MINUS;
    case SDL_SCANCODE_EQUALS: return VK_OEM_PLUS;
    case SDL_SCANCODE_LEFTBRACKET: return VK_OEM_4;
    case SDL_SCANCODE_RIGHTBRACKET: return VK_OEM_6;
    case SDL_SCANCODE_BACKSLASH: return VK_OEM_5;
    case SDL_SCANCODE_NONUSHASH: return VK_OEM_5;
    case SDL_SCANCODE_SEMICOLON: return VK_OEM_1;
    case SDL_SCANCODE_APOSTROPHE: return VK_OEM_7;
    case SDL_SCANCODE_GRAVE: return VK_OEM_3;
    case SDL_SCANCODE_COMMA: return VK_OEM_COMMA;
    case SDL_SCANCODE_PERIOD: return VK_OEM_PERIOD;
    case SDL_SCANCODE_SLASH: return VK_OEM_2;
    case SDL_SCANCODE_CAPSLOCK: return VK_CAPITAL;
    case SDL_SCANCODE_PRINTSCREEN: return VK_SNAPSHOT;
    case SDL_SCANCODE_SCROLLLOCK: return VK_SCROLL;
    case SDL_SCANCODE_PAUSE: return VK_PAUSE;
    case SDL_SCANCODE_INSERT: return VK_INSERT;
    case SDL_SCANCODE_HOME: return VK_HOME;
    case SDL_SCANCODE_PAGEUP: return VK_PRIOR;
    case SDL_SCANCODE_DELETE: return VK_DELETE;
    case SDL_SCANCODE_END: return VK_END;
    case SDL_SCANCODE_PAGEDOWN: return VK_NEXT;
    case SDL_SCANCODE_RIGHT: return VK_RIGHT;
    case SDL_SCANCODE_LEFT: return VK_LEFT;
    case SDL_SCANCODE_DOWN: return VK_DOWN;
    case SDL_SCANCODE_UP: return VK_UP;
    case SDL_SCANCODE_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDL_SCANCODE_KP_DIVIDE: return VK_DIVIDE;
    case SDL_SCANCODE_KP_MULTIPLY: return VK_MULTIPLY;
    case SDL_SCANCODE_KP_MINUS: return VK_SUBTRACT;
    case SDL_SCANCODE_KP_PLUS: return VK_ADD;
    case SDL_SCANCODE_KP_ENTER: return VK_RETURN;
    case SDL_SCANCODE_KP_0: return VK_NUMPAD0;
    case SDL_SCANCODE_KP_PERIOD: return VK_DECIMAL;
    case SDL_SCANCODE_APPLICATION: return VK_APPS;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL: return VK_CONTROL;
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT: return VK_SHIFT;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT: return VK_MENU;
    case SDL_SCANCODE_LGUI: return VK_LWIN;
    case SDL_SCANCODE_RGUI: return VK_RWIN;
    // The key between left shift and Z has the code 226, the middle mouse button of the
    // key bindings; it is left unmapped so that it cannot act as a mouse button.
    default: return 0;
    }
}

u32 TranslateEvent(const SDL_Event& event, KernelMessage* out, u32 capacity)
{
    if (!out || capacity == 0)
        return 0;
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const u32 vk = ScancodeToVirtualKey(event.key.keysym.scancode);
        if (vk == 0)
            return 0;
        if (event.type == SDL_KEYDOWN)
            PushKeyDown(vk);
        out[0] = Message(event.type == SDL_KEYDOWN ? MSG_KEY_DOWN : MSG_KEY_UP, static_cast<i32>(vk), 0);
        return 1;
    }
    case SDL_TEXTINPUT: {
        // The character of the last key-down (a later text for the same key-down, as an
        // input method may give, replaces it: one key-down types one character).
        char c;
        if (g_typedCount > 0 && SingleCharFromUtf8(event.text.text, c))
            TypedAt(g_typedCount - 1).c = c;
        return 0;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const i32 button = MouseButton(event.button.button);
        if (button < 0)
            return 0;
        out[0] = Message(event.type == SDL_MOUSEBUTTONDOWN ? MSG_MOUSE_DOWN : MSG_MOUSE_UP, button,
                         PackPosition(event.button.x, event.button.y));
        return 1;
    }
    case SDL_MOUSEMOTION: {
        int width;
        int height;
        WindowSize(event.motion.windowID, width, height);
        const float x = static_cast<float>(event.motion.x) * VIRTUAL_SCREEN_WIDTH / static_cast<float>(width);
        const float y = static_cast<float>(event.motion.y) * VIRTUAL_SCREEN_HEIGHT / static_cast<float>(height);
        CountRelative(g_relativeX, static_cast<float>(event.motion.xrel) * VIRTUAL_SCREEN_WIDTH / static_cast<float>(width));
        CountRelative(g_relativeY,
                      static_cast<float>(event.motion.yrel) * VIRTUAL_SCREEN_HEIGHT / static_cast<float>(height));
        out[0] = Message(MSG_MOUSE_MOVE, FloatToParam(x), FloatToParam(y));
        return 1;
    }
    case SDL_MOUSEWHEEL: {
        i32 notches = event.wheel.y;
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
            notches = -notches;
        if (notches == 0)
            return 0;
        out[0] = Message(MSG_MOUSE_WHEEL, notches, PackPosition(event.wheel.mouseX, event.wheel.mouseY));
        return 1;
    }
    default:
        return 0;
    }
}

void TakeKeyDown(u32 virtualKey)
{
    g_handled = {virtualKey, 0};
    for (u32 i = 0; i < g_typedCount; ++i) {
        if (TypedAt(i).vk != virtualKey)
            continue;
        // Key-downs before it were never handled (their messages were lost): dropped.
        g_handled = TypedAt(i);
        g_typedFirst = (g_typedFirst + i + 1) % TYPED_KEY_COUNT;
        g_typedCount -= i + 1;
        return;
    }
    // A key-down the pump did not make (a message posted by other code): no typed character.
}

bool TypedChar(u32 virtualKey, bool shift, bool capsLock, char& out)
{
    if (virtualKey >= VIRTUAL_KEY_COUNT)
        return false;
    // The key-down being handled, else (asked outside its handling) the key's latest one
    // not yet handled.
    char typed = 0;
    if (g_handled.vk == virtualKey) {
        typed = g_handled.c;
    } else {
        for (u32 i = g_typedCount; i-- > 0;)
            if (TypedAt(i).vk == virtualKey) {
                typed = TypedAt(i).c;
                break;
            }
    }
    if (typed) {
        out = typed;
        return true;
    }
    // The US layout, for keys that text input has not (yet) told about.
    static const char DIGITS_SHIFTED[] = ")!@#$%^&*(";
    struct Oem {
        u32 vk;
        char plain;
        char shifted;
    };
    static const Oem OEM[] = {
        {VK_OEM_1, ';', ':'},     {VK_OEM_PLUS, '=', '+'},  {VK_OEM_COMMA, ',', '<'}, {VK_OEM_MINUS, '-', '_'},
        {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},     {VK_OEM_3, '`', '~'},     {VK_OEM_4, '[', '{'},
        {VK_OEM_5, '\\', '|'},    {VK_OEM_6, ']', '}'},     {VK_OEM_7, '\'', '"'},
    };
    const u32 vk = virtualKey;
    if (vk >= 'A' && vk <= 'Z') {
        out = static_cast<char>((shift != capsLock) ? vk : vk - 'A' + 'a');
        return true;
    }
    if (vk >= '0' && vk <= '9') {
        out = shift ? DIGITS_SHIFTED[vk - '0'] : static_cast<char>(vk);
        return true;
    }
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) {
        out = static_cast<char>('0' + (vk - VK_NUMPAD0));
        return true;
    }
    for (const Oem& o : OEM)
        if (o.vk == vk) {
            out = shift ? o.shifted : o.plain;
            return true;
        }
    switch (vk) {
    case VK_BACK: out = '\b'; return true;
    case VK_TAB: out = '\t'; return true;
    case VK_RETURN: out = '\r'; return true;
    case VK_ESCAPE: out = 0x1B; return true;
    case VK_SPACE: out = ' '; return true;
    case VK_MULTIPLY: out = '*'; return true;
    case VK_ADD: out = '+'; return true;
    case VK_SUBTRACT: out = '-'; return true;
    case VK_DECIMAL: out = '.'; return true;
    case VK_DIVIDE: out = '/'; return true;
    default: return false;
    }
}

void ClearTypedChars()
{
    g_typedFirst = 0;
    g_typedCount = 0;
    g_handled = {0, 0};
}

// The engine's 8-bit text holds ASCII and the Cyrillic letters of windows-1251 (А..я, Ё, ё).
bool CodePointToChar(u32 codePoint, char& out)
{
    if (codePoint < 0x80) {
        out = static_cast<char>(codePoint);
        return true;
    }
    if (codePoint >= 0x410 && codePoint <= 0x44F) { // А..я
        out = static_cast<char>(0xC0 + (codePoint - 0x410));
        return true;
    }
    if (codePoint == 0x401 || codePoint == 0x451) { // Ё, ё
        out = static_cast<char>(codePoint == 0x401 ? 0xA8 : 0xB8);
        return true;
    }
    return false;
}

u32 CharToCodePoint(char c)
{
    // The inverse of CodePointToChar: the one candidate code point of the byte, if it maps back.
    const u32 b = static_cast<unsigned char>(c);
    const u32 cp = b < 0x80 ? b : b >= 0xC0 ? 0x410 + (b - 0xC0) : b == 0xA8 ? 0x401 : b == 0xB8 ? 0x451 : 0;
    char back = 0;
    return cp != 0 && CodePointToChar(cp, back) && back == c ? cp : 0;
}

bool SetRelativeMouse(bool on)
{
    if (on == g_relativeMode)
        return g_relativeMode;
    // Without the video service there is no pointer to hold.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        g_relativeMode = false;
        return false;
    }
    if (SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) != 0) {
        g_relativeMode = false;
        if (on)
            SDL_SetRelativeMouseMode(SDL_FALSE);
        return false;
    }
    g_relativeMode = on;
    g_relativeX = 0.0f;
    g_relativeY = 0.0f;
    return on;
}

bool IsRelativeMouse()
{
    return g_relativeMode;
}

void TakeRelativeMotion(float& dx, float& dy)
{
    dx = g_relativeX;
    dy = g_relativeY;
    g_relativeX = 0.0f;
    g_relativeY = 0.0f;
}

} // namespace zel::input
