/*
 * Maps key combinations to console commands or to numbered actions and turns key presses and
 * releases into command text or messages. KeyTransition and SwitchBindings collect candidate
 * bindings, Evaluate lets a larger combination win over one it contains, and SetActive carries out
 * the change. The bind commands edit the table through Bind and UnbindAll, and WriteBindings saves
 * it as bind lines that Cmd_Bind can read back. Each binding carries the source that made it, and
 * its command later runs at that source. A separate list remembers what the player's text has
 * bound in this run.
 */
#include "kernel/KeyBindings.h"

#include <algorithm>
#include <cstring>

#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/ConsoleAutoComplete.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/Tokenizer.h"

namespace zel {

namespace {

// Pairs a key code with its text for binding and saving. The table below must stay sorted by code,
// because GetKeyName stops at the first larger one, and KEY_NAME_COUNT must match its number of
// rows.
struct KeyName {
    u32 code;
    const char* name;
};

// The names in the order of their codes; a name look-up walks them in this order.
constexpr KeyName KEY_NAMES[KEY_NAME_COUNT] = {
    {8, "backspace"}, {9, "tab"}, {13, "enter"},
    {16, "shift"}, {17, "ctrl"}, {18, "alt"}, {19, "pause"}, {20, "capslock"},
    {27, "esc"}, {32, "space"},
    {33, "pgup"}, {34, "pgdn"}, {35, "end"}, {36, "home"},
    {37, "leftarrow"}, {38, "uparrow"}, {39, "rightarrow"}, {40, "downarrow"},
    {45, "ins"}, {46, "del"},
    {48, "0"}, {49, "1"}, {50, "2"}, {51, "3"}, {52, "4"}, {53, "5"}, {54, "6"}, {55, "7"}, {56, "8"}, {57, "9"},
    {65, "a"}, {66, "b"}, {67, "c"}, {68, "d"}, {69, "e"}, {70, "f"}, {71, "g"}, {72, "h"}, {73, "i"},
    {74, "j"}, {75, "k"}, {76, "l"}, {77, "m"}, {78, "n"}, {79, "o"}, {80, "p"}, {81, "q"}, {82, "r"},
    {83, "s"}, {84, "t"}, {85, "u"}, {86, "v"}, {87, "w"}, {88, "x"}, {89, "y"}, {90, "z"},
    {96, "num0"}, {97, "num1"}, {98, "num2"}, {99, "num3"}, {100, "num4"},
    {101, "num5"}, {102, "num6"}, {103, "num7"}, {104, "num8"}, {105, "num9"},
    {106, "mul"}, {107, "plus"}, {109, "minus"}, {110, "dot"}, {111, "div"},
    {112, "f1"}, {113, "f2"}, {114, "f3"}, {115, "f4"}, {116, "f5"}, {117, "f6"},
    {118, "f7"}, {119, "f8"}, {120, "f9"}, {121, "f10"}, {122, "f11"}, {123, "f12"},
    {144, "numlock"}, {145, "scroll"},
    {186, ";"}, {187, "+"}, {188, ","}, {189, "-"}, {190, "."}, {191, "?"}, {192, "~"},
    {219, "["}, {221, "]"},
    {224, "mouse1"}, {225, "mouse2"}, {226, "mouse3"},
    {227, "xinput_dpad_up"}, {228, "xinput_dpad_down"}, {229, "xinput_dpad_left"}, {230, "xinput_dpad_right"},
    {231, "xinput_start"}, {232, "xinput_back"}, {233, "xinput_left_thumb"}, {234, "xinput_right_thumb"},
    {235, "xinput_left_shoulder"}, {236, "xinput_right_shoulder"},
    {237, "xinput_a"}, {238, "xinput_b"}, {239, "xinput_x"}, {240, "xinput_y"},
    {241, "joy1"}, {242, "joy2"}, {243, "joy3"}, {244, "joy4"}, {245, "joy5"}, {246, "joy6"},
    {247, "joy7"}, {248, "joy8"}, {249, "joy9"}, {250, "joy10"}, {251, "joy11"}, {252, "joy12"},
    {253, "joy13"}, {254, "joy14"}, {255, "joy15"}, {256, "joy16"}, {257, "joy17"}, {258, "joy18"},
    {259, "joy19"}, {260, "joy20"}, {261, "joy21"}, {262, "joy22"}, {263, "joy23"}, {264, "joy24"},
    {265, "joy25"}, {266, "joy26"}, {267, "joy27"}, {268, "joy28"}, {269, "joy29"}, {270, "joy30"},
    {271, "joy31"}, {272, "joy32"},
};

// Compares slot by slot, so the order in which the keys were written counts.
bool SameKeys(const KeyBinding& a, const KeyBinding& b)
{
    return a.keys[0] == b.keys[0] && a.keys[1] == b.keys[1] && a.keys[2] == b.keys[2];
}

// Unused slots hold KEY_NONE and are skipped, so asking for KEY_NONE itself gives false.
bool UsesKey(const KeyBinding& b, u32 key)
{
    for (u32 k : b.keys)
        if (k != KEY_NONE && k == key)
            return true;
    return false;
}

// True when every key of inner is one of outer's keys.
bool ContainsAllKeys(const KeyBinding& outer, const KeyBinding& inner)
{
    for (u32 k : inner.keys)
        if (k != KEY_NONE && !UsesKey(outer, k))
            return false;
    return true;
}

// Tells the two sorts of binding apart: one with a command feeds the console, one without it
// reports its action id by message.
bool HasCommand(const KeyBinding& b)
{
    return !b.command.IsEmpty();
}

KeyBindings* Bindings()
{
    InputSystem* input = InputSystem::Get();
    return input ? &input->GetBindings() : nullptr;
}

// Prints the user bindings that have a command, then their number. "bindList key ctrl" keeps those
// using that key, while a single argument is searched for in the printed line, so it can match a
// key, a command or the mode.
void Cmd_BindList(const ConCmdArgs& args)
{
    KeyBindings* bindings = Bindings();
    if (!bindings)
        return;
    const char* filter = args.Argc() > 1 ? args.Argv(1) : nullptr;
    bool byKey = false;
    u32 key = KEY_NONE;
    // With "key" but no name after it, the word itself serves as the text filter.
    if (args.Argc() > 2 && (StrCmp(args.Argv(1), "key") == 0 || StrCmp(args.Argv(1), "Key") == 0)) {
        byKey = true;
        key = KeyBindings::GetKeyCode(args.Argv(2));
    }
    int listed = 0;
    for (u32 i = 0; i < bindings->GetCount(); ++i) {
        const KeyBinding& b = bindings->GetAt(i);
        if (!b.userBinding || !HasCommand(b))
            continue;
        // An unknown key name gives KEY_NONE, which lists nothing rather than everything.
        if (byKey && (key == KEY_NONE || !UsesKey(b, key)))
            continue;
        const KeyText keys = KeyBindings::FormatKeys(b.keys);
        const char* line = Format("bind %s ^5\"%s\" %d", keys.CStr(), b.command.CStr(), static_cast<int>(b.modeMask));
        if (!byKey && filter && !StrStr(line, filter))
            continue;
        Log::ConsolePrintf("%s", line);
        ++listed;
    }
    Log::ConsolePrintf("\n%d bindings\n", listed);
}

void Cmd_UnbindAll(const ConCmdArgs&)
{
    if (KeyBindings* bindings = Bindings())
        bindings->UnbindAll();
}

// Handles "bind keys command [mode [source]]". Argc counts the command word too, hence the range
// of 3 to 5. The source starts as the caller's, capped at the player's, and a fifth argument may
// change it.
void Cmd_Bind(const ConCmdArgs& args)
{
    if (args.Argc() < 3 || args.Argc() > 5) {
        Log::ConsolePrintf("usage: /bind <key> <command> [<mode>]");
        return;
    }
    // A fifth argument "data" or "script" keeps a binding that data or a script made at
    // that trust when the player's settings file, which is player text, binds it again.
    ConCmdSource source = LeastTrusted(args.GetSource(), CONCMD_SOURCE_PLAYER);
    // WriteBindings produces this argument. It is positional, so a line carrying it always has the
    // mode in front.
    if (args.Argc() == 5) {
        if (StrCmp(args.Argv(4), ConCmdSourceName(CONCMD_SOURCE_SCRIPT)) == 0)
            source = CONCMD_SOURCE_SCRIPT;
        else if (StrCmp(args.Argv(4), ConCmdSourceName(CONCMD_SOURCE_DATA)) == 0)
            source = LeastTrusted(source, CONCMD_SOURCE_DATA);
        else {
            Log::ConsolePrintf("usage: /bind <key> <command> [<mode>]");
            return;
        }
    }
    u32 mode = BIND_DEFAULT_MODE;
    if (args.Argc() >= 4) {
        mode = static_cast<u32>(StrToInt(args.Argv(3)));
        // A mask of 0 shares no bit with any mode, so such a binding could never act.
        if (mode == 0) {
            Log::ConsolePrintf("^1failed to bind: bad control mode '%s'", args.Argv(3));
            return;
        }
    }
    KeyBindings* bindings = Bindings();
    // The mark is only the player's file remembering who made a binding; when the player's
    // own text (the game's shipped configuration, the player's lines) has made this very
    // binding in this run, the binding is the player's whoever else made it too. Data and
    // script text never reach this: their lines bind at their own trust, tag or none.
    if (args.Argc() == 5 && args.GetSource() >= CONCMD_SOURCE_PLAYER && bindings &&
        bindings->WasBoundByPlayer(args.Argv(1), args.Argv(2), mode))
        source = CONCMD_SOURCE_PLAYER;
    if (!bindings || !bindings->Bind(args.Argv(1), args.Argv(2), mode, source))
        Log::ConsolePrintf("^1failed to bind '%s' to command '%s'", args.Argv(1), args.Argv(2));
}

} // namespace

// Tells whether text can stand between double quotes on one console line. Null and empty text
// pass, since nothing in them could end the quotes.
bool CanQuoteConsoleText(const char* text)
{
    for (const char* p = text; p && *p; ++p)
        if (*p == '"' || *p == '\r' || *p == '\n')
            return false;
    return true;
}

// Tells whether text can be written without quotes and still be read back as one word. Empty text
// cannot, as it would vanish from the line. Looking at p[1] stays within the string, because p[0]
// is not the terminator.
bool IsPlainConsoleWord(const char* text)
{
    if (StrIsEmpty(text))
        return false;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '"' || *p == '\'' || *p == ';' ||
            *p == '#' || (p[0] == '/' && p[1] == '/') || (p[0] == '$' && p[1] == '('))
            return false;
    }
    return true;
}

KeyBindings::KeyBindings(const KeyState& keyState) : m_keyState(keyState) {}

// Frees the counts under the tag they were allocated with in Bind.
KeyBindings::~KeyBindings()
{
    MemoryTagScope scope("Input");
    delete[] m_activeCounts;
}

const char* KeyBindings::GetKeyName(u32 code)
{
    // The sorted table allows an early stop: for code 10 the walk passes 8 and 9 and ends at 13.
    for (const KeyName& k : KEY_NAMES) {
        if (k.code == code)
            return k.name;
        if (k.code > code)
            break;
    }
    return nullptr;
}

u32 KeyBindings::GetKeyCode(const char* name)
{
    if (!name)
        return KEY_NONE;
    for (const KeyName& k : KEY_NAMES)
        if (StrIEqual(k.name, name))
            return k.code;
    return KEY_NONE;
}

// Joins the key names with '+', so codes 17 and 65 give "ctrl+a". Empty slots and codes without a
// name are left out, and the result may be empty.
KeyText KeyBindings::FormatKeys(const u32 keys[BIND_MAX_KEYS])
{
    KeyText text;
    for (u32 i = 0; i < BIND_MAX_KEYS; ++i) {
        const char* name = keys[i] == KEY_NONE ? nullptr : GetKeyName(keys[i]);
        if (!name)
            continue;
        if (!text.IsEmpty())
            text.AppendChar('+');
        text.Append(name);
    }
    return text;
}

// Turns "ctrl+a" or "ctrl a" into 17, 65 and KEY_NONE. One unknown name fails the whole text. The
// array may then be partly filled, so callers drop it on false.
bool KeyBindings::ParseKeys(const char* keyText, u32 keys[BIND_MAX_KEYS])
{
    Tokenizer<BIND_MAX_KEYS, BIND_KEY_TEXT_SIZE> names;
    names.SetDelimiters(" +");
    names.Split(keyText);
    if (names.GetCount() == 0)
        return false;
    // Slots without a name must read KEY_NONE, which the key tests skip.
    for (u32 i = 0; i < BIND_MAX_KEYS; ++i)
        keys[i] = KEY_NONE;
    for (u32 i = 0; i < names.GetCount(); ++i) {
        keys[i] = GetKeyCode(names[i]);
        if (keys[i] == KEY_NONE)
            return false;
    }
    return true;
}

// Looks for an exact match of keys, mode mask and command in the player's list, unlike Bind, where
// overlapping modes are enough to replace a binding.
bool KeyBindings::WasBoundByPlayer(const char* keyText, const char* command, u32 modeMask) const
{
    KeyBinding probe;
    if (!ParseKeys(keyText, probe.keys))
        return false;
    probe.command.Assign(command); // cut as a binding's command is
    for (u32 i = 0; i < m_playerBoundCount; ++i) {
        const KeyBinding& b = m_playerBound[i];
        if (SameKeys(b, probe) && b.modeMask == modeMask && b.command.EqualsCStr(probe.command.CStr()))
            return true;
    }
    return false;
}

// Adds a binding, or gives a new command and source to the one that already has these keys in an
// overlapping mode. The player's list is brought up to date first. Returns false for unreadable
// keys or a full table.
bool KeyBindings::Bind(const char* keyText, const char* command, u32 modeMask, ConCmdSource source)
{
    KeyBinding record;
    if (!ParseKeys(keyText, record.keys))
        return false;
    // All bindings made here carry this one id, so they share a single slot in m_activeCounts.
    record.actionId = BIND_USER_ACTION_ID;
    record.kind = BINDING_KEYS;
    record.modeMask = modeMask;
    record.active = false;
    record.userBinding = true;
    record.command.Assign(command);
    record.source = source;

    if (source >= CONCMD_SOURCE_PLAYER && m_playerBoundCount < BIND_MAX_BINDINGS) {
        bool known = false;
        // Binding the same thing again must not use up another place in the list.
        for (u32 i = 0; i < m_playerBoundCount && !known; ++i)
            known = SameKeys(m_playerBound[i], record) && m_playerBound[i].modeMask == modeMask &&
                    m_playerBound[i].command.EqualsCStr(record.command.CStr());
        if (!known)
            m_playerBound[m_playerBoundCount++] = record;
    } else if (source < CONCMD_SOURCE_PLAYER) {
        // Data or a script has bound these keys: the binding is theirs from now on, and a
        // mark saying so is no longer stale, whatever the player's text bound before.
        for (u32 i = 0; i < m_playerBoundCount;) {
            if (SameKeys(m_playerBound[i], record) && (m_playerBound[i].modeMask & modeMask))
                m_playerBound[i] = m_playerBound[--m_playerBoundCount];
            else
                ++i;
        }
    }

    for (u32 i = 0; i < m_count; ++i) {
        KeyBinding& existing = m_bindings[i];
        // The first entry with the same keys and a shared mode bit is replaced, and it keeps its
        // own mask. A new mask of 2 matches an old one of 3, which remains 3.
        if (!SameKeys(existing, record) || !(existing.modeMask & modeMask))
            continue;
        // A held binding is released before its command changes, so the old command's
        // '-' twin is not lost and no control stays stuck.
        SetActive(i, false);
        // SetActive calls out of this class, and the table may have become shorter by the time it
        // returns.
        if (i < m_count) {
            m_bindings[i].command = record.command;
            m_bindings[i].source = record.source;
        }
        return true;
    }

    if (m_count >= BIND_MAX_BINDINGS) {
        ZEL_LOG_WARNING("KeyBindings::Bind: the table is full (%u bindings), '%s' is not bound to '%s'",
                        BIND_MAX_BINDINGS, keyText ? keyText : "", command ? command : "");
        return false;
    }
    // The counts are indexed by action id, so the highest id needs id + 1 slots: id 5 needs 6. The
    // new array starts zeroed and takes over the old counts, so bindings held down now are still
    // released correctly.
    const u32 needed = static_cast<u32>(record.actionId) + 1;
    if (needed > m_activeCountSize) {
        MemoryTagScope scope("Input");
        u16* grown = new u16[needed]();
        if (m_activeCounts)
            std::memcpy(grown, m_activeCounts, m_activeCountSize * sizeof(u16));
        delete[] m_activeCounts;
        m_activeCounts = grown;
        m_activeCountSize = needed;
    }
    m_bindings[m_count++] = record;
    return true;
}

// Removes the user bindings that have a command and leaves action bindings alone. Each is released
// first, so a held "+" command still gets its "-" twin.
void KeyBindings::UnbindAll()
{
    u32 i = 0;
    while (i < m_count) {
        if (m_bindings[i].userBinding && HasCommand(m_bindings[i])) {
            SetActive(i, false);
            if (i < m_count)
                Remove(i);
            // Remove has moved the next binding into slot i, so the index must not advance.
            continue;
        }
        ++i;
    }
}

// Closes the gap by shifting, which keeps the order of the table. It releases nothing, so callers
// use SetActive first, and indices collected earlier no longer fit.
void KeyBindings::Remove(u32 index)
{
    for (u32 i = index + 1; i < m_count; ++i)
        m_bindings[i - 1] = m_bindings[i];
    --m_count;
}

// Unused slots do not count. A binding with no keys at all would pass, but ParseKeys never lets
// Bind store one.
bool KeyBindings::AllKeysDown(const KeyBinding& b) const
{
    for (u32 k : b.keys)
        if (k != KEY_NONE && !m_keyState.IsDown(k))
            return false;
    return true;
}

// Gives 0 for ids outside the array, so an action never counted reads as not held.
u32 KeyBindings::GetActiveCount(i32 actionId) const
{
    if (actionId < 0 || static_cast<u32>(actionId) >= m_activeCountSize)
        return 0;
    return m_activeCounts[actionId];
}

// Reacts to one key change in the current mode. The key state must already include the change: a
// press is looked up with AllKeysDown, and after a release the same test must see the key as up.
void KeyBindings::KeyTransition(u32 key, bool pressed, u32 mode)
{
    u32 list[BIND_MAX_BINDINGS];
    u32 n = 0;
    if (pressed) {
        // Takes every binding whose keys are down, not just those using the new key. Pressing ctrl
        // while a is held thus brings in both a and ctrl+a, and Evaluate switches a off.
        for (u32 i = 0; i < m_count; ++i)
            if ((m_bindings[i].modeMask & mode) && AllKeysDown(m_bindings[i]))
                list[n++] = i;
        Evaluate(list, n);
        return;
    }

    for (u32 i = 0; i < m_count; ++i) {
        const KeyBinding& b = m_bindings[i];
        if ((b.modeMask & mode) && b.kind == BINDING_KEYS && UsesKey(b, key))
            list[n++] = i;
    }
    // Collected first and released afterwards, because SetActive calls out and the table could
    // change during the walk.
    for (u32 i = 0; i < n; ++i)
        SetActive(list[i], false);

    // A binding whose action has nothing held any more may take over from the released
    // combination (releasing ctrl of ctrl+a lets a binding of a alone act again).
    n = 0;
    for (u32 i = 0; i < m_count; ++i) {
        const KeyBinding& b = m_bindings[i];
        if ((b.modeMask & mode) && GetActiveCount(b.actionId) == 0 && AllKeysDown(b))
            list[n++] = i;
    }
    Evaluate(list, n);
}

// Moves from one set of modes to another while keys may be held. Going from mask 1 to mask 2
// releases a binding of mask 1, while one of mask 3 belongs to both and stays as it is.
void KeyBindings::SwitchBindings(u32 oldMask, u32 newMask)
{
    u32 list[BIND_MAX_BINDINGS];
    u32 n = 0;
    for (u32 i = 0; i < m_count; ++i) {
        const KeyBinding& b = m_bindings[i];
        if ((b.modeMask & oldMask) && !(b.modeMask & newMask))
            list[n++] = i;
    }
    for (u32 i = 0; i < n; ++i)
        SetActive(list[i], false);

    // Only "+" commands start from keys already held, as they last as long as the keys. A one-shot
    // command waits for a real press, so a mode change does not fire it.
    n = 0;
    for (u32 i = 0; i < m_count; ++i) {
        const KeyBinding& b = m_bindings[i];
        if (b.userBinding && (b.modeMask & newMask) && b.command.Length() > 0 && b.command[0] == '+' &&
            AllKeysDown(b))
            list[n++] = i;
    }
    Evaluate(list, n);
}

// Decides among bindings whose keys are all down. One is switched off if another in the list
// contains all its keys and more: of a and ctrl+a, only ctrl+a stays active. Bindings with
// identical keys do not suppress each other.
void KeyBindings::Evaluate(const u32* list, u32 count)
{
    bool states[BIND_MAX_BINDINGS];
    for (u32 i = 0; i < count; ++i) {
        const KeyBinding& b = m_bindings[list[i]];
        bool active = true;
        for (u32 j = 0; j < count && active; ++j) {
            if (j == i)
                continue;
            const KeyBinding& other = m_bindings[list[j]];
            if (!SameKeys(other, b) && ContainsAllKeys(other, b))
                active = false;
        }
        states[i] = active;
    }
    // Applied only after all states are known, since SetActive may lead to changes in the table
    // that the comparisons read. The index test covers a table that has shrunk.
    for (u32 i = 0; i < count; ++i)
        if (list[i] < m_count)
            SetActive(list[i], states[i]);
}

// The single place where a binding changes state. A repeated call with the same state does
// nothing, so key repeats and overlapping lists neither run a command twice nor upset the count.
void KeyBindings::SetActive(u32 index, bool active)
{
    if (index >= m_count)
        return;
    KeyBinding& b = m_bindings[index];
    if (b.active == active)
        return;
    b.active = active;

    u32 count = 0;
    if (b.actionId >= 0 && static_cast<u32>(b.actionId) < m_activeCountSize) {
        u16& slot = m_activeCounts[b.actionId];
        if (active)
            ++slot;
        else if (slot > 0)
            --slot;
        count = slot;
    }

    if (HasCommand(b)) {
        // One character longer than a command, to leave room for the line break that ends it.
        FixedString<BIND_COMMAND_SIZE + 1> text;
        if (active) {
            text = b.command.CStr();
        } else if (b.command[0] == '+') {
            // Releasing "+forward" sends "-forward". Other commands act on the press alone and
            // return below.
            text = b.command.CStr();
            text[0] = '-';
        } else {
            return;
        }
        text.AppendChar('\n');
        ConCmdSystem::AppendText(text.CStr(), b.source);
        return;
    }

    // An action binding: its subscribers hear of the first press and the last release.
    if ((active && count == 1) || (!active && count == 0)) {
        KernelMessage msg;
        msg.id = MSG_ACTION_BINDING;
        msg.param1 = b.actionId;
        msg.param2 = active ? 1 : 0;
        Kernel::Get()->SendMessage(msg);
    }
}

// Saves the user bindings as bind lines sorted by key text. A failed write makes the result false
// but the remaining lines are still tried; a command that cannot be quoted is skipped with a
// warning and does not count as a failure.
bool KeyBindings::WriteBindings(FileHandle& file) const
{
    u32 order[BIND_MAX_BINDINGS];
    KeyText texts[BIND_MAX_BINDINGS];
    u32 n = 0;
    for (u32 i = 0; i < m_count; ++i) {
        const KeyBinding& b = m_bindings[i];
        if (!b.userBinding || !HasCommand(b))
            continue;
        // The texts are stored by table index, not by position in order, because the sort moves
        // only the indices and looks the texts up through them.
        texts[i] = FormatKeys(b.keys);
        order[n++] = i;
    }
    // Stable, so bindings with the same keys in different modes keep their table order.
    std::stable_sort(order, order + n, [&](u32 a, u32 b) { return StrCmp(texts[a].CStr(), texts[b].CStr()) < 0; });

    bool ok = true;
    for (u32 i = 0; i < n; ++i) {
        const KeyBinding& b = m_bindings[order[i]];
        if (!CanQuoteConsoleText(b.command.CStr())) {
            ZEL_LOG_WARNING("KeyBindings::WriteBindings: the command of '%s' holds a double quote or a line break "
                            "and is not saved",
                            texts[order[i]].CStr());
            continue;
        }
        // Key names such as ";" would end the line or start a comment when read back.
        const char* keys = texts[order[i]].CStr();
        const char* keyQuote = IsPlainConsoleWord(keys) ? "" : "\"";
        ok &= file.Printf("bind %s%s%s \"%s\"", keyQuote, keys, keyQuote, b.command.CStr());
        // The mode is also written when it is the default one if a source follows, since Cmd_Bind
        // expects the source after it. A script's binding of f1 ends in its mode and "script",
        // while a player's in the default mode ends after the command.
        if (b.modeMask != BIND_DEFAULT_MODE || b.source < CONCMD_SOURCE_PLAYER)
            ok &= file.Printf(" %d", static_cast<int>(b.modeMask));
        if (b.source < CONCMD_SOURCE_PLAYER)
            ok &= file.Printf(" %s", ConCmdSourceName(b.source));
        ok &= file.WriteText("\r\n");
    }
    return ok;
}

// Collects the key combinations whose command equals the given text in any of the given modes, at
// most BIND_MAX_KEYS of them in table order. With an empty command or a mask of 0, result is left
// untouched rather than cleared.
void KeyBindings::GetKeysBoundTo(const char* command, u32 modeMask, BoundKeys& result) const
{
    if (StrIsEmpty(command) || modeMask == 0)
        return;
    result = BoundKeys();
    for (u32 i = 0; i < m_count && result.count < BIND_MAX_KEYS; ++i) {
        const KeyBinding& b = m_bindings[i];
        if (!(b.modeMask & modeMask) || !b.command.EqualsCStr(command))
            continue;
        BoundKeys::Combination& combination = result.combinations[result.count++];
        for (u32 k : b.keys) {
            // Keys without a name are left out, so a combination can list fewer names than it has
            // keys.
            const char* name = k == KEY_NONE ? nullptr : GetKeyName(k);
            if (name)
                combination.names[combination.count++].Assign(name);
        }
    }
}

// Offers completions for the bind command. Up to the key argument it lists the key names; from the
// command argument on, it repeats the keys as typed and adds each command, alias and variable.
void KeyBindings::CompleteBind(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    if (args.Argc() >= 3) {
        const char* keys = args.Argv(1);
        for (u32 i = 0; i < ConCmdSystem::GetCommandCount(); ++i)
            complete.Add("%s %s %s", "bind", keys, ConCmdSystem::GetCommand(i)->name);
        for (u32 i = 0; i < ConCmdSystem::GetAliasCount(); ++i)
            complete.Add("%s %s %s", "bind", keys, ConCmdSystem::GetAliasAt(i)->name);
        for (u32 i = 0; i < CVarRegistry::GetCount(); ++i)
            complete.Add("%s %s \"%s\"", "bind", keys, CVarRegistry::GetAt(i)->GetName());
        return;
    }
    for (const KeyName& k : KEY_NAMES)
        complete.Add("%s %s", "bind", k.name);
}

void KeyBindings::RegisterCommands()
{
    // The registry keeps its commands until ConCmdSystem::Shutdown; a second input
    // system in the same process must not add them twice.
    if (!ConCmdSystem::FindCommand("bindList"))
        ConCmdSystem::RegisterCommand("bindList", Cmd_BindList);
    if (!ConCmdSystem::FindCommand("unbindall"))
        ConCmdSystem::RegisterCommand("unbindall", Cmd_UnbindAll);
    if (!ConCmdSystem::FindCommand("bind"))
        ConCmdSystem::RegisterCommand("bind", Cmd_Bind, &KeyBindings::CompleteBind);
}

} // namespace zel
