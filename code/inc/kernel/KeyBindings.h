// Key bindings turn presses of keys, mouse buttons and gamepad buttons into console
// command text. A binding ties a combination of up to three keys to a command and to a
// set of control modes; while all its keys are down in a mode where it works, its command
// goes to the command buffer, and a command that begins with '+' gets its '-' twin when
// the binding is released:
//
//     bind ctrl+a +veh_boost      // "+veh_boost" on press, "-veh_boost" on release
//     bind f5 ""                  // action binding: message 115 on press and release
//
// Of several bindings whose keys are all down, the most specific combination wins (with
// a and ctrl+a both down only ctrl+a is active). The input system owns the table and feeds
// it every key transition; the control mode (a 32-bit mask chosen by the application)
// decides which bindings work. Key codes are 0..295: keyboard keys by virtual-key code,
// 224..226 the mouse buttons, 227..240 the buttons of the first gamepad, 241..272 the
// joystick buttons; 296 is "no key". Main thread only.
#pragma once

#include "kernel/ConCmdArgs.h"
#include "kernel/FixedString.h"

namespace zel {

class FileHandle;

constexpr u32 KEY_COUNT = 296;
constexpr u32 KEY_NONE = 296;
constexpr u32 KEY_NAME_COUNT = 143;
constexpr u32 KEY_NAME_SIZE = 32;

// Key codes with a meaning of their own beyond the virtual-key codes.
enum KeyCode : u32 {
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_SHIFT = 16,
    KEY_CTRL = 17,
    KEY_ALT = 18,
    KEY_CAPSLOCK = 20,
    KEY_ESC = 27,
    KEY_SPACE = 32,
    KEY_MOUSE1 = 224, // left
    KEY_MOUSE2 = 225, // right
    KEY_MOUSE3 = 226, // middle
    KEY_XINPUT_FIRST = 227,
    KEY_XINPUT_DPAD_UP = 227,
    KEY_XINPUT_DPAD_DOWN = 228,
    KEY_XINPUT_DPAD_LEFT = 229,
    KEY_XINPUT_DPAD_RIGHT = 230,
    KEY_XINPUT_START = 231,
    KEY_XINPUT_BACK = 232,
    KEY_XINPUT_LEFT_THUMB = 233,
    KEY_XINPUT_RIGHT_THUMB = 234,
    KEY_XINPUT_LEFT_SHOULDER = 235,
    KEY_XINPUT_RIGHT_SHOULDER = 236,
    KEY_XINPUT_A = 237,
    KEY_XINPUT_B = 238,
    KEY_XINPUT_X = 239,
    KEY_XINPUT_Y = 240,
    KEY_XINPUT_LAST = 240,
    KEY_JOY_FIRST = 241, // "joy1"
    KEY_JOY_LAST = 272,  // "joy32"
};

constexpr u32 BIND_MAX_BINDINGS = 256;
constexpr u32 BIND_MAX_KEYS = 3;
constexpr u32 BIND_COMMAND_SIZE = 128;     // longer commands are cut
constexpr u32 BIND_KEY_TEXT_SIZE = 30;     // key text of "bind": at most 29 characters
constexpr i32 BIND_USER_ACTION_ID = 1000;  // the action id of every binding made by "bind"
constexpr u32 BIND_DEFAULT_MODE = 1;

// Control-mode bits the application uses, one at a time.
enum ControlMode : u32 {
    CONTROL_MODE_GAME = 1,
    CONTROL_MODE_UI = 2,
    CONTROL_MODE_CONSOLE = 4,
    CONTROL_MODE_CAMERA6 = 16,
    CONTROL_MODE_CINEMATIC = 32,
    CONTROL_MODE_CAMERA8 = 64,
};

enum BindingKind : i32 {
    BINDING_KEYS = 0, // a key combination, the only kind this system creates
};

// 296 bits, bit n set while key code n is down.
class KeyState {
public:
    bool IsDown(u32 key) const { return key < KEY_COUNT && (m_bits[key >> 5] >> (key & 31)) & 1u; }
    // True when the bit changed.
    bool Set(u32 key, bool down)
    {
        if (key >= KEY_COUNT || IsDown(key) == down)
            return false;
        m_bits[key >> 5] ^= 1u << (key & 31);
        return true;
    }
    void Clear()
    {
        for (u32& w : m_bits)
            w = 0;
    }

private:
    u32 m_bits[(KEY_COUNT + 31) / 32] = {};
};

struct KeyBinding {
    i32 actionId = BIND_USER_ACTION_ID;
    i32 kind = BINDING_KEYS;
    u32 keys[BIND_MAX_KEYS] = {KEY_NONE, KEY_NONE, KEY_NONE};
    u32 modeMask = BIND_DEFAULT_MODE;
    bool active = false;
    bool userBinding = false;
    ConCmdSource source = CONCMD_SOURCE_DATA; // of the line that bound it: its command runs with it
    FixedString<BIND_COMMAND_SIZE> command;
};

// The key combinations bound to one command: up to three, each up to three key names.
struct BoundKeys {
    struct Combination {
        u32 count = 0;
        FixedString<KEY_NAME_SIZE> names[BIND_MAX_KEYS];
    };
    u32 count = 0;
    Combination combinations[BIND_MAX_KEYS];
};

using KeyText = FixedString<KEY_NAME_SIZE * BIND_MAX_KEYS>;

class ConCmdArgs;
class ConsoleAutoComplete;

// True when the text can stand between double quotes on a console line and read back
// whole: it holds no double quote and no line break.
bool CanQuoteConsoleText(const char* text);
// True when the text reads back from a console line as one argument without quotes: it
// is not empty and holds no blank, line break, quote, ';', '#', "//" or "$(".
bool IsPlainConsoleWord(const char* text);

class KeyBindings {
public:
    // The bindings read the key state; it must outlive them.
    explicit KeyBindings(const KeyState& keyState);

    // The key's name, or null for a code without one.
    static const char* GetKeyName(u32 code);
    // The code of a name (ignoring case), or KEY_NONE.
    static u32 GetKeyCode(const char* name);
    // The key names joined by '+', skipping KEY_NONE: "ctrl+a".
    static KeyText FormatKeys(const u32 keys[BIND_MAX_KEYS]);

    // Binds the key text (names separated by blanks or '+', at most three) to the
    // command in the modes of modeMask. A binding with the same keys that shares a mode
    // bit only gets the new command (released first when it is held). False for an
    // unknown key name, no key, or a full table (logged as a WARNING).
    bool Bind(const char* keyText, const char* command, u32 modeMask, ConCmdSource source = CONCMD_SOURCE_DATA);
    // Removes every user binding that has a command, releasing the held ones first.
    void UnbindAll();

    // A key went down or up while the control mode is mode.
    void KeyTransition(u32 key, bool pressed, u32 mode);
    // Releases the bindings that stop working when the mode changes from oldMask to
    // newMask, and restarts held '+' bindings that work in the new mode.
    void SwitchBindings(u32 oldMask, u32 newMask);

    // The "bind" lines of a configuration file, sorted by key text, CR LF ends. A command
    // that cannot be quoted is left out with a WARNING. False when a write failed.
    bool WriteBindings(FileHandle& file) const;
    // Up to three combinations bound to exactly that command in modes sharing a bit with
    // modeMask. A null or empty command or a zero mask leaves result untouched.
    void GetKeysBoundTo(const char* command, u32 modeMask, BoundKeys& result) const;

    // Whether the player's own text (or the command line) has bound exactly this key text
    // to this command in exactly these modes since the bindings were made, whatever was
    // unbound since (the settings file's "unbindall" does not forget it), and data or a
    // script has not bound those keys in any of those modes after it.
    bool WasBoundByPlayer(const char* keyText, const char* command, u32 modeMask) const;

    u32 GetCount() const { return m_count; }
    const KeyBinding& GetAt(u32 index) const { return m_bindings[index]; }
    // Bindings of the action id that are active now.
    u32 GetActiveCount(i32 actionId) const;

    // The console commands "bindList", "unbindall" and "bind" (once per process).
    static void RegisterCommands();
    // The completion of a "bind" line being typed: while the third word is typed, every
    // command, alias and (quoted) variable name after the typed keys; before that, every
    // key name. The console window keeps the lines that begin with the typed text.
    static void CompleteBind(const ConCmdArgs& args, ConsoleAutoComplete& complete);

private:
    // The key codes of a key text (names separated by blanks or '+'); false for an
    // unknown name or no key.
    static bool ParseKeys(const char* keyText, u32 keys[BIND_MAX_KEYS]);
    bool AllKeysDown(const KeyBinding& b) const;
    // Decides which bindings of the list are active (the most specific combination
    // wins), then acts on every change in list order.
    void Evaluate(const u32* list, u32 count);
    // Sets the state and, when it changed, counts it and issues the command or message.
    void SetActive(u32 index, bool active);
    void Remove(u32 index);

    const KeyState& m_keyState;
    u32 m_count = 0;
    KeyBinding m_bindings[BIND_MAX_BINDINGS];
    // Active bindings per action id; grows to the largest id + 1.
    u16* m_activeCounts = nullptr;
    u32 m_activeCountSize = 0;
    // What the player's text bound, for WasBoundByPlayer: the game's shipped configuration
    // and the player's own lines, at most BIND_MAX_BINDINGS different ones (later ones are
    // not remembered); a binding by data or a script of the same keys and modes drops them.
    u32 m_playerBoundCount = 0;
    KeyBinding m_playerBound[BIND_MAX_BINDINGS];

public:
    ~KeyBindings();
    KeyBindings(const KeyBindings&) = delete;
    KeyBindings& operator=(const KeyBindings&) = delete;
};

} // namespace zel
