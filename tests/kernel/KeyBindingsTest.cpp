// Key bindings: key names, the bind commands, which binding wins when several are held,
// the '-' twins on release, mode switches and the action message.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>
#include <string>

#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/ConsoleAutoComplete.h"
#include "kernel/KeyBindings.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "kernel/InputTestUtil.h"
#include "kernel/UserFile.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

using test::Commands;
using test::InputFixture;
using test::KeyDown;
using test::KeyUp;
using test::LogCapture;
using test::MessageRecorder;
using test::RunBuffer;

constexpr i32 KEY_A = 'A';
constexpr i32 KEY_W = 'W';
constexpr i32 KEY_F5 = 116;

TEST(KeyNamesTest, EveryNamedCodeRoundTripsAndOthersHaveNone)
{
    std::set<std::string> names;
    for (u32 code = 0; code <= KEY_NONE; ++code) {
        const char* name = KeyBindings::GetKeyName(code);
        if (!name)
            continue;
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(KeyBindings::GetKeyCode(name), code) << name;
    }
    EXPECT_EQ(names.size(), KEY_NAME_COUNT);

    struct Case {
        const char* name;
        u32 code;
    };
    const Case cases[] = {
        {"CTRL", 17},       {"Backspace", 8},     {"0", 48},          {"z", 90},
        {"num9", 105},      {"plus", 107},        {"f12", 123},       {"?", 191},
        {"~", 192},         {"]", 221},           {"mouse3", 226},    {"xinput_dpad_up", 227},
        {"XINPUT_Y", 240},  {"joy1", 241},        {"joy32", 272},     {"nosuchkey", KEY_NONE},
        {"", KEY_NONE},     {"joy33", KEY_NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyBindings::GetKeyCode(c.name), c.code) << c.name;
    EXPECT_EQ(KeyBindings::GetKeyCode(nullptr), KEY_NONE);
    EXPECT_EQ(KeyBindings::GetKeyName(10), nullptr);
    EXPECT_EQ(KeyBindings::GetKeyName(KEY_NONE), nullptr);
}

class KeyBindingsTest : public InputFixture {
protected:
    void SetUp() override
    {
        InputFixture::SetUp();
        test::RegisterProbeCommands({"+x", "-x", "+y", "-y", "+veh_boost", "-veh_boost", "+turret_fire",
                                     "-turret_fire", "+fwd", "-fwd", "kbt_once"});
    }
    KeyBindings& Bindings() { return input->GetBindings(); }
    // The "bind" lines the settings file would get.
    std::string SavedBindings()
    {
        test::TempDir dir;
        const std::string path = dir.File("user_config.cfg");
        EXPECT_TRUE(userfile::WriteReplacing("test", path.c_str(), [&](FileHandle& out) {
            return Bindings().WriteBindings(out);
        }));
        return test::ReadFile(path);
    }
};

TEST_F(KeyBindingsTest, ComboFiresOnceWhenComplete)
{
    Console("bind ctrl+a +veh_boost");
    KeyDown(KEY_CTRL);
    EXPECT_EQ(RunBuffer(), Commands{});
    KeyDown(KEY_A);
    KeyDown(KEY_A); // auto-repeat
    EXPECT_EQ(RunBuffer(), Commands{"+veh_boost"});
    KeyUp(KEY_A);
    EXPECT_EQ(RunBuffer(), Commands{"-veh_boost"});
    KeyUp(KEY_CTRL);
    EXPECT_EQ(RunBuffer(), Commands{});
}

TEST_F(KeyBindingsTest, MoreSpecificComboTakesOverAndHandsBack)
{
    Console("bind a +x");
    Console("bind ctrl+a +y");
    KeyDown(KEY_A);
    EXPECT_EQ(RunBuffer(), Commands{"+x"});
    KeyDown(KEY_CTRL);
    EXPECT_EQ(RunBuffer(), (Commands{"-x", "+y"}));
    // Releasing ctrl lets the binding of a alone act again.
    KeyUp(KEY_CTRL);
    EXPECT_EQ(RunBuffer(), (Commands{"-y", "+x"}));
    KeyUp(KEY_A);
    EXPECT_EQ(RunBuffer(), Commands{"-x"});
}

TEST_F(KeyBindingsTest, TwoOrdersOfTheSameKeysBlockEachOther)
{
    Console("bind a+ctrl +x");
    Console("bind ctrl+a +y");
    KeyDown(KEY_CTRL);
    KeyDown(KEY_A);
    EXPECT_EQ(RunBuffer(), Commands{});
}

TEST_F(KeyBindingsTest, NonPlusCommandRunsOnPressOnly)
{
    Console("bind a kbt_once");
    KeyDown(KEY_A);
    KeyUp(KEY_A);
    EXPECT_EQ(RunBuffer(), Commands{"kbt_once"});
}

TEST_F(KeyBindingsTest, ModeSwitchReleasesAndRestartsHeldControl)
{
    Console("bind a +turret_fire");
    KeyDown(KEY_A);
    EXPECT_EQ(RunBuffer(), Commands{"+turret_fire"});
    EXPECT_EQ(input->SetControlMode(CONTROL_MODE_UI), static_cast<u32>(CONTROL_MODE_GAME));
    EXPECT_EQ(RunBuffer(), Commands{"-turret_fire"});
    // Keys pressed in a mode where nothing is bound do nothing.
    KeyUp(KEY_A);
    KeyDown(KEY_A);
    EXPECT_EQ(RunBuffer(), Commands{});
    input->SetControlMode(CONTROL_MODE_GAME);
    EXPECT_EQ(RunBuffer(), Commands{"+turret_fire"});
}

TEST_F(KeyBindingsTest, BindingInSeveralModesSurvivesTheSwitch)
{
    Console("bind a +x 3");
    KeyDown(KEY_A);
    input->SetControlMode(CONTROL_MODE_UI);
    EXPECT_EQ(RunBuffer(), Commands{"+x"});
    KeyUp(KEY_A);
    EXPECT_EQ(RunBuffer(), Commands{"-x"});
}

TEST_F(KeyBindingsTest, NothingFiresBeforeAModeIsSet)
{
    input->SetControlMode(0);
    Console("bind a +x");
    KeyDown(KEY_A);
    EXPECT_EQ(RunBuffer(), Commands{});
}

TEST_F(KeyBindingsTest, UnbindAllAndReplacingBindReleaseHeldBindings)
{
    Console("bind a +x");
    Console("bind w +fwd");
    KeyDown(KEY_A);
    KeyDown(KEY_W);
    EXPECT_EQ(RunBuffer(), (Commands{"+x", "+fwd"}));

    // Replacing the command of a held binding issues the old command's twin first; the
    // new command waits for the next press.
    Console("bind w +y");
    EXPECT_EQ(RunBuffer(), Commands{"-fwd"});
    KeyUp(KEY_W);
    EXPECT_EQ(RunBuffer(), Commands{});

    Console("unbindall");
    EXPECT_EQ(RunBuffer(), Commands{"-x"});
    EXPECT_EQ(Bindings().GetCount(), 0u);
    EXPECT_EQ(Bindings().GetActiveCount(BIND_USER_ACTION_ID), 0u);
    KeyUp(KEY_A);
    EXPECT_EQ(RunBuffer(), Commands{});
}

TEST_F(KeyBindingsTest, ActionBindingSendsMessage115)
{
    MessageRecorder recorder({MSG_ACTION_BINDING});
    Console("bind f5 \"\"");
    ASSERT_EQ(Bindings().GetCount(), 1u);
    KeyDown(KEY_F5);
    KeyUp(KEY_F5);
    ASSERT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(recorder.messages[0].param1, BIND_USER_ACTION_ID);
    EXPECT_EQ(recorder.messages[0].param2, 1);
    EXPECT_EQ(recorder.messages[1].param1, BIND_USER_ACTION_ID);
    EXPECT_EQ(recorder.messages[1].param2, 0);
    EXPECT_EQ(RunBuffer(), Commands{});

    // An action binding is not a command binding: unbindall leaves it, and it is released
    // with a message when the mode switches away while it is held.
    Console("unbindall");
    EXPECT_EQ(Bindings().GetCount(), 1u);
    KeyDown(KEY_F5);
    input->SetControlMode(CONTROL_MODE_UI);
    ASSERT_EQ(recorder.messages.size(), 4u);
    EXPECT_EQ(recorder.messages[3].param2, 0);
}

TEST_F(KeyBindingsTest, BindCommandErrors)
{
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"bind a", "usage: /bind <key> <command> [<mode>]"},
        {"bind a b c d", "usage: /bind <key> <command> [<mode>]"},
        {"bind a x 0", "^1failed to bind: bad control mode '0'"},
        {"bind a x abc", "^1failed to bind: bad control mode 'abc'"},
        {"bind + foo", "^1failed to bind '+' to command 'foo'"},
        {"bind nosuch x", "^1failed to bind 'nosuch' to command 'x'"},
        {"bind ctrl+nosuch x", "^1failed to bind 'ctrl+nosuch' to command 'x'"},
    };
    for (const Case& c : cases) {
        LogCapture log(LOG_CONSOLE);
        Console(c.line);
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, c.message)) << c.line;
        EXPECT_EQ(Bindings().GetCount(), 0u) << c.line;
    }
}

// The player's settings file is player text: a binding that data made is written with its
// trust and keeps it when the file binds it again, so its key never runs a command only
// the player may run; the player's own binding does.
TEST_F(KeyBindingsTest, ADataBindingKeepsItsTrustThroughTheSettingsFile)
{
    test::RegisterProbeCommands({"kbt_write"});
    ConCmdSystem::SetPlayerOnly("kbt_write");
    ConCmdSystem::AppendText("bind a kbt_write\nbind f5 kbt_write\n", CONCMD_SOURCE_DATA);
    ConCmdSystem::AppendText("bind w kbt_write\n", CONCMD_SOURCE_PLAYER);
    ConCmdSystem::AppendText("bind f5 kbt_write 1 script\n", CONCMD_SOURCE_PLAYER);
    RunBuffer();
    test::TempDir dir;
    const std::string path = dir.File("user_config.cfg");
    ASSERT_TRUE(userfile::WriteReplacing("test", path.c_str(), [&](FileHandle& out) {
        return Bindings().WriteBindings(out);
    }));
    const std::string text = test::ReadFile(path);
    EXPECT_NE(text.find("bind a \"kbt_write\" 1 data\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bind f5 \"kbt_write\" 1 script\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bind w \"kbt_write\"\r\n"), std::string::npos) << text;

    Bindings().UnbindAll();
    ConCmdSystem::AppendText(text.c_str(), CONCMD_SOURCE_PLAYER);
    RunBuffer();
    for (i32 key : {KEY_A, KEY_F5}) {
        LogCapture log(LOG_ERROR);
        KeyDown(key);
        KeyUp(key);
        EXPECT_EQ(RunBuffer(), Commands{}) << key;
        EXPECT_TRUE(log.ContainsAny("kbt_write: refused: it writes or deletes the player's own files")) << key;
    }
    KeyDown(KEY_W);
    KeyUp(KEY_W);
    EXPECT_EQ(RunBuffer(), Commands{"kbt_write"});
}

// A settings file written while the game's own configuration bound F5 at data trust says
// "bind f5 ... data". Where the player's text (the game's configuration, the player's
// lines) has bound that very key, command and modes in this run, the mark is stale and
// the key is the player's again; a mark on anything else holds, and data text never
// raises its own bindings however it spells them.
TEST_F(KeyBindingsTest, AStaleDataMarkOnThePlayersOwnBindingGivesTheKeyBack)
{
    test::RegisterProbeCommands({"kbt_write", "kbt_other"});
    ConCmdSystem::SetPlayerOnly("kbt_write");
    constexpr i32 KEY_Q = 'Q';
    constexpr i32 KEY_S = 'S';
    // The game's configuration, as the player's text.
    ConCmdSystem::AppendText("bind f5 kbt_write 81\nbind a kbt_other 81\nbind q kbt_write 1\n",
                             CONCMD_SOURCE_PLAYER);
    // A mod's configuration binds what the game bound, and more.
    ConCmdSystem::AppendText("bind s kbt_write\nbind q kbt_write 1\nbind a kbt_write 81 player\n",
                             CONCMD_SOURCE_DATA);
    RunBuffer();

    // The settings file as an earlier start wrote it.
    const char* settings = "unbindall\n"
                           "bind f5 \"kbt_write\" 81 data\n" // the game's own: stale
                           "bind a \"kbt_write\" 81 data\n"  // the game bound a to another command
                           "bind q \"kbt_write\" 16 data\n"  // in other modes than the game's
                           "bind s \"kbt_write\" 1 data\n";  // only the mod bound s
    ConCmdSystem::AppendText(settings, CONCMD_SOURCE_PLAYER);
    RunBuffer();
    KeyDown(KEY_F5);
    KeyUp(KEY_F5);
    EXPECT_EQ(RunBuffer(), Commands{"kbt_write"});
    for (i32 key : {KEY_A, KEY_Q, KEY_S}) {
        input->SetControlMode(key == KEY_Q ? CONTROL_MODE_CAMERA6 : CONTROL_MODE_GAME);
        LogCapture log(LOG_ERROR);
        KeyDown(key);
        KeyUp(key);
        EXPECT_EQ(RunBuffer(), Commands{}) << key;
        EXPECT_TRUE(log.ContainsAny("kbt_write: refused: it writes or deletes the player's own files")) << key;
    }

    // Data text that repeats the player's binding, tagged or not, stays data.
    for (const char* line : {"bind f5 kbt_write 81\n", "bind f5 kbt_write 81 data\n"}) {
        ConCmdSystem::AppendText(line, CONCMD_SOURCE_DATA);
        RunBuffer();
        input->SetControlMode(CONTROL_MODE_GAME);
        LogCapture log(LOG_ERROR);
        KeyDown(KEY_F5);
        KeyUp(KEY_F5);
        EXPECT_EQ(RunBuffer(), Commands{}) << line;
        EXPECT_TRUE(log.ContainsAny("kbt_write: refused")) << line;
    }

    // Data has bound F5 since the player's text did: read once more, the file's mark on it
    // holds, and the rest is as it was.
    Bindings().UnbindAll();
    ConCmdSystem::AppendText(settings, CONCMD_SOURCE_PLAYER);
    RunBuffer();
    EXPECT_EQ(SavedBindings(), "bind a \"kbt_write\" 81 data\r\n"
                               "bind f5 \"kbt_write\" 81 data\r\n"
                               "bind q \"kbt_write\" 16 data\r\n"
                               "bind s \"kbt_write\" 1 data\r\n");
}

// A binding data made is saved with its mark and read back with it however often the file
// is read, even where the player's text once bound the very same key, command and modes
// earlier in the run (two configurations read one after the other in one process).
TEST_F(KeyBindingsTest, ADataBindingKeepsItsMarkOverAnyReRead)
{
    ConCmdSystem::AppendText("bind \";\" \"echo marker\" 3\n", CONCMD_SOURCE_PLAYER);
    RunBuffer();
    Bindings().UnbindAll();
    ConCmdSystem::AppendText("bind \";\" \"echo marker\" 3\nbind ctrl+a +fwd\n", CONCMD_SOURCE_DATA);
    RunBuffer();
    const std::string saved = SavedBindings();
    EXPECT_NE(saved.find("\"echo marker\" 3 data\r\n"), std::string::npos) << saved;
    for (int read = 0; read < 3; ++read) {
        Bindings().UnbindAll();
        ConCmdSystem::AppendText(("unbindall\n" + saved).c_str(), CONCMD_SOURCE_PLAYER);
        RunBuffer();
        EXPECT_EQ(SavedBindings(), saved) << "read " << read;
    }
}

TEST_F(KeyBindingsTest, BindKeyTextAndReplacement)
{
    Console("bind ctrl+shift+alt+a x");
    ASSERT_EQ(Bindings().GetCount(), 1u);
    const KeyBinding& first = Bindings().GetAt(0);
    EXPECT_EQ(first.keys[0], static_cast<u32>(KEY_CTRL));
    EXPECT_EQ(first.keys[1], static_cast<u32>(KEY_SHIFT));
    EXPECT_EQ(first.keys[2], static_cast<u32>(KEY_ALT));
    EXPECT_EQ(KeyBindings::FormatKeys(first.keys).EqualsCStr("ctrl+shift+alt"), true);
    EXPECT_EQ(first.actionId, BIND_USER_ACTION_ID);
    EXPECT_TRUE(first.userBinding);

    // Same keys sharing a mode bit: only the command changes, the mode stays 1.
    Console("bind a y");
    Console("bind 'A' x 3");
    ASSERT_EQ(Bindings().GetCount(), 2u);
    EXPECT_STREQ(Bindings().GetAt(1).command.CStr(), "x");
    EXPECT_EQ(Bindings().GetAt(1).modeMask, 1u);
    // No shared mode bit: a binding of its own.
    Console("bind a z 4");
    EXPECT_EQ(Bindings().GetCount(), 3u);

    // Commands are cut at 128 characters.
    const std::string longCommand(200, 'c');
    ASSERT_TRUE(Bindings().Bind("b", longCommand.c_str(), 1));
    EXPECT_EQ(Bindings().GetAt(3).command.Length(), BIND_COMMAND_SIZE);
}

TEST_F(KeyBindingsTest, TableHoldsAtMost256Bindings)
{
    // Eight keys in 32 single-bit modes: 256 distinct bindings.
    const char* keys[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    for (const char* key : keys)
        for (u32 bit = 0; bit < 32; ++bit)
            ASSERT_TRUE(Bindings().Bind(key, "x", 1u << bit));
    ASSERT_EQ(Bindings().GetCount(), BIND_MAX_BINDINGS);

    LogCapture log;
    Console("bind i x");
    EXPECT_TRUE(log.Contains(LOG_WARNING, "KeyBindings::Bind: the table is full"));
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "^1failed to bind 'i' to command 'x'"));
    EXPECT_EQ(Bindings().GetCount(), BIND_MAX_BINDINGS);
    // Replacing the command of an existing binding still works when the table is full.
    Console("bind a y");
    EXPECT_STREQ(Bindings().GetAt(0).command.CStr(), "y");
}

TEST_F(KeyBindingsTest, BindListFilters)
{
    Console("bind a +x");
    Console("bind ctrl+a +y 6");
    Console("bind f5 \"\"");
    struct Case {
        const char* line;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"bindList", {"bind a ^5\"+x\" 1", "bind ctrl+a ^5\"+y\" 6"}},
        {"bindList +y", {"bind ctrl+a ^5\"+y\" 6"}},
        {"bindList key CTRL", {"bind ctrl+a ^5\"+y\" 6"}},
        {"bindList key a", {"bind a ^5\"+x\" 1", "bind ctrl+a ^5\"+y\" 6"}},
        {"bindList key nosuchkey", {}},
    };
    for (const Case& c : cases) {
        LogCapture log(LOG_CONSOLE);
        Console(c.line);
        std::vector<std::string> lines;
        for (const LogCapture::Line& l : log.Lines())
            lines.push_back(l.text);
        std::vector<std::string> expected = c.listed;
        expected.push_back("\n" + std::to_string(c.listed.size()) + " bindings\n");
        EXPECT_EQ(lines, expected) << c.line;
    }
}

TEST_F(KeyBindingsTest, GetKeysBoundTo)
{
    Console("bind a +fwd");
    Console("bind ctrl+uparrow +fwd");
    Console("bind w +fwd 2");
    Console("bind b +x");

    BoundKeys result;
    input->GetKeysBoundTo("+fwd", CONTROL_MODE_GAME, result);
    ASSERT_EQ(result.count, 2u);
    EXPECT_EQ(result.combinations[0].count, 1u);
    EXPECT_STREQ(result.combinations[0].names[0].CStr(), "a");
    ASSERT_EQ(result.combinations[1].count, 2u);
    EXPECT_STREQ(result.combinations[1].names[0].CStr(), "ctrl");
    EXPECT_STREQ(result.combinations[1].names[1].CStr(), "uparrow");

    input->GetKeysBoundTo("+FWD", CONTROL_MODE_GAME, result);
    EXPECT_EQ(result.count, 0u);
    // Null, empty command or zero mask: the result stays as it was.
    input->GetKeysBoundTo("+fwd", 3, result);
    ASSERT_EQ(result.count, 3u);
    input->GetKeysBoundTo("", 3, result);
    input->GetKeysBoundTo(nullptr, 3, result);
    input->GetKeysBoundTo("+fwd", 0, result);
    EXPECT_EQ(result.count, 3u);
}

// The completer reached the way the console window reaches it: through the "bind"
// command's record.
TEST_F(KeyBindingsTest, CompletionOffersKeysThenCommandsAliasesAndVariables)
{
    const ConCmd* bind = ConCmdSystem::FindCommand("bind");
    ASSERT_NE(bind, nullptr);
    ASSERT_NE(bind->completer, nullptr);
    auto complete = [&](const char* typed) {
        ConsoleAutoComplete list;
        list.Reset(typed);
        ConCmdArgs args;
        args.Tokenize(typed);
        bind->completer(args, list);
        std::vector<std::string> lines;
        for (u32 i = 0; i < list.GetCount(); ++i)
            lines.push_back(list.GetAt(i));
        return lines;
    };

    EXPECT_EQ(complete("bind CT"), (std::vector<std::string>{"bind ctrl"}));
    EXPECT_EQ(complete("bind xinput_d"), (std::vector<std::string>{"bind xinput_dpad_up", "bind xinput_dpad_down",
                                                                    "bind xinput_dpad_left", "bind xinput_dpad_right"}));

    ConCmdSystem::SetAlias("kbtcomplete_alias", "echo");
    const std::vector<std::string> third = complete("bind ctrl+a kbtcomplete");
    EXPECT_EQ(third, (std::vector<std::string>{"bind ctrl+a kbtcomplete_alias"}));
    ConCmdSystem::RemoveAlias("kbtcomplete_alias");
    const std::vector<std::string> any = complete("bind ctrl+a b");
    auto has = [&](const std::string& line) { return std::find(any.begin(), any.end(), line) != any.end(); };
    EXPECT_TRUE(has("bind ctrl+a bindList"));
    EXPECT_TRUE(has("bind ctrl+a bind"));
    EXPECT_EQ(complete("bind ctrl+a \"joy_dead"), (std::vector<std::string>{"bind ctrl+a \"joy_deadZone\""}));
}

// The list the completers fill: the typed text filters, lines are cut at 49 characters,
// and a full list warns once.
TEST(ConsoleAutoCompleteTest, FiltersCutsAndWarnsOnceWhenFull)
{
    ConsoleAutoComplete list;
    list.Reset("give A");
    list.Add("%s ammo", "give");
    list.Add("%s armor", "GIVE");
    list.Add("%s health", "give");
    list.Add("give a%s", std::string(80, 'x').c_str());
    ASSERT_EQ(list.GetCount(), 3u);
    EXPECT_STREQ(list.GetAt(0), "give ammo");
    EXPECT_STREQ(list.GetAt(1), "GIVE armor");
    EXPECT_EQ(std::string(list.GetAt(2)), "give a" + std::string(43, 'x'));

    LogCapture log(LOG_WARNING);
    list.Reset(nullptr);
    for (u32 i = 0; i < COMPLETE_MAX_CANDIDATES + 5; ++i)
        list.Add("line %u", i);
    EXPECT_EQ(list.GetCount(), COMPLETE_MAX_CANDIDATES);
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Too many possible command arguments when auto completing line ''"));
}

TEST(CanQuoteConsoleTextTest, RefusesQuotesAndLineBreaks)
{
    EXPECT_TRUE(CanQuoteConsoleText("say hi; // # $(x)"));
    EXPECT_TRUE(CanQuoteConsoleText(""));
    EXPECT_TRUE(CanQuoteConsoleText(nullptr));
    EXPECT_FALSE(CanQuoteConsoleText("say \"hi\""));
    EXPECT_FALSE(CanQuoteConsoleText("a\nquit"));
    EXPECT_FALSE(CanQuoteConsoleText("a\rquit"));
}

} // namespace
} // namespace zel
