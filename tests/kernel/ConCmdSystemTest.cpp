// The command buffer: line splitting, comments, quotes, "$(var)", wait, aliases and the
// limits that keep a runaway alias or an oversized text from hurting the console.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/SystemPaths.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

using test::LogCapture;

// Every call of the probe command: its arguments joined by '|'.
std::vector<std::string> g_calls;

void Cmd_Probe(const ConCmdArgs& args)
{
    std::string joined;
    for (u32 i = 1; i < args.Argc(); ++i) {
        if (i > 1)
            joined += '|';
        joined += args.Argv(i);
    }
    g_calls.push_back(joined);
}

using Calls = std::vector<std::string>;

class ConCmdSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ConCmdSystem::FindCommand("wait"))
            ConCmdSystem::RegisterBuiltins();
        if (!ConCmdSystem::FindCommand("cctest_probe"))
            ConCmdSystem::RegisterCommand("cctest_probe", Cmd_Probe);
        ConCmdSystem::ClearBuffer();
        g_calls.clear();
    }
    void TearDown() override
    {
        ConCmdSystem::ClearBuffer();
        // Aliases of these tests all begin with "cctest".
        for (u32 i = ConCmdSystem::GetAliasCount(); i > 0; --i) {
            const ConAlias* alias = ConCmdSystem::GetAliasAt(i - 1);
            if (std::string(alias->name).rfind("cctest", 0) == 0)
                ConCmdSystem::RemoveAlias(alias->name);
        }
    }
    static Calls Run(const std::string& text)
    {
        g_calls.clear();
        ConCmdSystem::AppendText(text.c_str());
        ConCmdSystem::Execute();
        return g_calls;
    }
    static std::vector<std::string> ConsoleLines(const LogCapture& log)
    {
        std::vector<std::string> lines;
        for (const auto& line : log.Lines())
            if (line.level == LOG_CONSOLE)
                lines.push_back(line.text);
        return lines;
    }
};

struct LineCase {
    const char* text;
    Calls expect;
};

TEST_F(ConCmdSystemTest, SeparatorsQuotesAndComments)
{
    const LineCase cases[] = {
        {"cctest_probe a 1; cctest_probe b 2\n", {"a|1", "b|2"}},
        {"cctest_probe \"a;b\"\n", {"a;b"}},
        {"cctest_probe x // y\n", {"x"}},
        {"cctest_probe x # y; cctest_probe z\n", {"x"}},
        {"cctest_probe \"x // y # z\"\n", {"x // y # z"}},
        {"cctest_probe 'a;b'\n", {"a"}}, // only double quotes protect a ';'
        {"cctest_probe a\rcctest_probe b", {"a", "b"}},
        {"CCTEST_PROBE case\n", {"case"}},
        {"cctest_probe  'ctrl+a'   +veh_boost\n", {"ctrl+a|+veh_boost"}},
        {"cctest_probe ab'cd'\n", {"ab|cd"}},
        {"; ;\n\n   \ncctest_probe after_blanks\n", {"after_blanks"}},
        {"nosuchcommand 1; cctest_probe still\n", {"still"}},
    };
    for (const LineCase& c : cases) {
        EXPECT_EQ(Run(c.text), c.expect) << c.text;
        EXPECT_EQ(ConCmdSystem::GetBufferLength(), 0u) << c.text;
    }
}

TEST_F(ConCmdSystemTest, EchoStopsAtAComment)
{
    LogCapture log(LOG_CONSOLE);
    Run("echo x // y\n");
    EXPECT_EQ(ConsoleLines(log), std::vector<std::string>{"x"});
}

// A first word that names no command or alias answers with one warning (with a hint when
// it names a variable); comments and empty lines say nothing.
TEST_F(ConCmdSystemTest, AnUnknownFirstWordAnswersWithOneLine)
{
    CVar var("cctest_known", CVAR_INT, "1");
    ASSERT_TRUE(CVarRegistry::Register(&var));
    LogCapture log(LOG_MASK_PROBLEMS);
    Run("cctest_nosuch 1 2\n# a comment\n\n   // another\ncctest_known 5\n");
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Unknown command 'cctest_nosuch'"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Unknown command 'cctest_known': it is a console variable, set it with "
                                          "\"set cctest_known <value>\""));
    EXPECT_EQ(var.GetInt(), 1) << "a bare name and value is no set";

    // A line run on its own (a level's console-command entity) answers the same way.
    LogCapture single(LOG_MASK_PROBLEMS);
    EXPECT_FALSE(ConCmdSystem::ExecuteLine("cctest_nosuch2 // a comment"));
    ASSERT_EQ(single.Lines().size(), 1u);
    EXPECT_TRUE(single.Contains(LOG_WARNING, "Unknown command 'cctest_nosuch2'"));
}

TEST_F(ConCmdSystemTest, WaitHoldsTheRestForTheNextExecute)
{
    LogCapture log(LOG_CONSOLE);
    ConCmdSystem::AppendText("echo 1; wait; echo 2\n");
    ConCmdSystem::Execute();
    EXPECT_EQ(ConsoleLines(log), std::vector<std::string>{"1"});
    ConCmdSystem::Execute();
    EXPECT_EQ(ConsoleLines(log), (std::vector<std::string>{"1", "2"}));
}

// The call of Execute, after the one that ran the wait, in which the rest runs.
TEST_F(ConCmdSystemTest, WaitCounts)
{
    struct Case {
        const char* wait;
        int runsIn;
    };
    const Case cases[] = {{"wait", 1}, {"wait 3", 3}, {"wait 0", 1}, {"wait 500", 100}, {"wait -5", 100},
                          {"wait 2 7", 1}};
    for (const Case& c : cases) {
        ConCmdSystem::ClearBuffer();
        EXPECT_TRUE(Run(std::string(c.wait) + "; cctest_probe done\n").empty()) << c.wait;
        int calls = 0;
        while (g_calls.empty() && calls < 200) {
            ConCmdSystem::Execute();
            ++calls;
        }
        EXPECT_EQ(calls, c.runsIn) << c.wait;
    }
}

TEST_F(ConCmdSystemTest, VariableReferences)
{
    CVar var("cctest_var", CVAR_INT, "250");
    CVar secret("cctest_secret", CVAR_STRING, "hunter2", CVAR_SECRET);
    ASSERT_TRUE(CVarRegistry::Register(&var));
    ASSERT_TRUE(CVarRegistry::Register(&secret));

    EXPECT_EQ(Run("cctest_probe $(cctest_var) x$(cctest_var)y \"$(cctest_var)\" $(nosuch) $(cctest_var\n"),
              Calls{"250|x250y|$(cctest_var)|$(nosuch)|$(cctest_var"});
    EXPECT_EQ(Run("cctest_probe $(CCTEST_VAR) # $(cctest_var)\n"), Calls{"250"});

    // A secret never reaches command text or the console in the clear.
    LogCapture log(LOG_CONSOLE);
    EXPECT_EQ(Run("cctest_probe $(cctest_secret)\n"), Calls{"****"});
    Run("echo $(cctest_secret)\n");
    EXPECT_EQ(ConsoleLines(log), std::vector<std::string>{"****"});
}

// Only 1023 characters make a line; the rest is scanned as the next line.
TEST_F(ConCmdSystemTest, LongLineIsCutAt1023Characters)
{
    const std::string first = "cctest_probe " + std::string(1010, 'a');  // 1023 characters
    const std::string second = "cctest_probe " + std::string(464, 'b'); // 477 characters
    ASSERT_EQ(first.size() + second.size(), 1500u);
    EXPECT_EQ(Run(first + second + "\n"), (Calls{std::string(1010, 'a'), std::string(464, 'b')}));

    // Exactly 1023 characters before the line end are not cut.
    const std::string exact = "cctest_probe " + std::string(1010, 'c');
    EXPECT_EQ(Run(exact + "\ncctest_probe next\n"), (Calls{std::string(1010, 'c'), "next"}));
}

TEST_F(ConCmdSystemTest, ExecuteLineResults)
{
    ASSERT_TRUE(ConCmdSystem::SetAlias("cctest_al", "cctest_probe from_alias"));
    EXPECT_TRUE(ConCmdSystem::ExecuteLine("cctest_probe now"));
    EXPECT_EQ(g_calls, Calls{"now"});
    EXPECT_FALSE(ConCmdSystem::ExecuteLine("   "));
    EXPECT_FALSE(ConCmdSystem::ExecuteLine("// only a comment"));
    EXPECT_FALSE(ConCmdSystem::ExecuteLine(nullptr));
    LogCapture log;
    EXPECT_FALSE(ConCmdSystem::ExecuteLine("nosuchcommand"));
    ASSERT_EQ(log.Lines().size(), 1u); // an unknown command answers with one line
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Unknown command 'nosuchcommand'"));
    // An alias inserts its value at the front of the buffer; its arguments are unused.
    EXPECT_TRUE(ConCmdSystem::ExecuteLine("CCTEST_AL ignored"));
    EXPECT_EQ(g_calls, Calls{"now"});
    ConCmdSystem::Execute();
    EXPECT_EQ(g_calls, (Calls{"now", "from_alias"}));
}

TEST_F(ConCmdSystemTest, AliasRunsBeforeTheRestOfTheBuffer)
{
    ASSERT_TRUE(ConCmdSystem::SetAlias("cctest_two", "cctest_probe x; cctest_probe y"));
    EXPECT_EQ(Run("cctest_two; cctest_probe z\n"), (Calls{"x", "y", "z"}));
}

TEST_F(ConCmdSystemTest, AliasWithWaitRepeatsOncePerExecute)
{
    ASSERT_TRUE(ConCmdSystem::SetAlias("cctest_loop", "cctest_probe tick; wait; cctest_loop"));
    EXPECT_EQ(Run("cctest_loop\n"), Calls{"tick"});
    for (int i = 0; i < 5; ++i)
        ConCmdSystem::Execute();
    EXPECT_EQ(g_calls.size(), 6u);
}

// An alias that runs itself without a wait stops at the line cap with a WARNING, and
// the console works again afterwards.
TEST_F(ConCmdSystemTest, SelfCallingAliasStopsAtTheCap)
{
    ASSERT_TRUE(ConCmdSystem::SetAlias("cctest_self", "cctest_probe s; cctest_other"));
    ASSERT_TRUE(ConCmdSystem::SetAlias("cctest_other", "cctest_self"));
    LogCapture log(LOG_WARNING);
    Run("cctest_self\ncctest_probe queued\n");
    EXPECT_TRUE(log.Contains(LOG_WARNING, "ConCmdSystem::Execute: stopped after 4096 lines"));
    EXPECT_EQ(ConCmdSystem::GetBufferLength(), 0u);
    // Each round runs three lines: the alias, the probe and the other alias.
    EXPECT_NEAR(static_cast<double>(g_calls.size()), CONCMD_MAX_LINES_PER_EXECUTE / 3.0, 2.0);
    EXPECT_EQ(Run("cctest_probe works\n"), Calls{"works"});
}

TEST_F(ConCmdSystemTest, AliasTable)
{
    LogCapture log(LOG_WARNING);
    EXPECT_FALSE(ConCmdSystem::SetAlias("", "x"));
    EXPECT_FALSE(ConCmdSystem::SetAlias(nullptr, "x"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Empty alias name"));

    const u32 before = ConCmdSystem::GetAliasCount();
    ASSERT_LT(before, CONCMD_MAX_ALIASES);
    for (u32 i = before; i < CONCMD_MAX_ALIASES; ++i)
        ASSERT_TRUE(ConCmdSystem::SetAlias(("cctest_n" + std::to_string(i)).c_str(), "v"));
    EXPECT_EQ(ConCmdSystem::GetAliasCount(), CONCMD_MAX_ALIASES);
    EXPECT_FALSE(ConCmdSystem::SetAlias("cctest_overflow", "v"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Max number of aliases is exceeded"));
    // Redefining replaces the value without counting, ignoring case.
    const std::string last = "cctest_n" + std::to_string(CONCMD_MAX_ALIASES - 1);
    EXPECT_TRUE(ConCmdSystem::SetAlias(("CCTEST_N" + last.substr(8)).c_str(), "new"));
    EXPECT_STREQ(ConCmdSystem::GetAlias(last.c_str()), "new");
    EXPECT_EQ(ConCmdSystem::GetAliasCount(), CONCMD_MAX_ALIASES);

    // A removal moves the last alias into the freed place.
    const std::string first = ConCmdSystem::GetAliasAt(before)->name;
    ConCmdSystem::RemoveAlias(first.c_str());
    EXPECT_EQ(ConCmdSystem::GetAlias(first.c_str()), nullptr);
    EXPECT_EQ(std::string(ConCmdSystem::GetAliasAt(before)->name), last);
    ConCmdSystem::RemoveAlias("cctest_no_such_alias");
    EXPECT_EQ(ConCmdSystem::GetAliasCount(), CONCMD_MAX_ALIASES - 1);
}

TEST_F(ConCmdSystemTest, OversizedTextIsDroppedWithAWarning)
{
    LogCapture log(LOG_WARNING);
    const std::string fits(CONCMD_BUFFER_SIZE - 1, ' ');
    ConCmdSystem::AppendText(fits.c_str());
    EXPECT_EQ(ConCmdSystem::GetBufferLength(), CONCMD_BUFFER_SIZE - 1);
    EXPECT_TRUE(log.Lines().empty());
    ConCmdSystem::AppendText("x");
    EXPECT_EQ(ConCmdSystem::GetBufferLength(), CONCMD_BUFFER_SIZE - 1);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "ConCmdSystem::AppendText: the command buffer is full, 1 characters dropped"));

    ConCmdSystem::ClearBuffer();
    log.Clear();
    ConCmdSystem::AppendText("cctest_probe tail\n");
    const std::string big(CONCMD_BUFFER_SIZE, 'x');
    ConCmdSystem::InsertText(big.c_str());
    EXPECT_TRUE(log.Contains(LOG_WARNING, "ConCmdSystem::InsertText: the command buffer is full"));
    ConCmdSystem::Execute();
    EXPECT_EQ(g_calls, Calls{"tail"});

    // Insert at the front adds one newline.
    ConCmdSystem::AppendText("cctest_probe b\n");
    ConCmdSystem::InsertText("cctest_probe a");
    EXPECT_EQ(ConCmdSystem::GetBufferLength(), 30u);
    ConCmdSystem::Execute();
    EXPECT_EQ(g_calls, (Calls{"tail", "a", "b"}));
}

TEST_F(ConCmdSystemTest, CommandRegistry)
{
    const u32 count = ConCmdSystem::GetCommandCount();
    const ConCmd* probe = ConCmdSystem::FindCommand("CcTest_Probe");
    ASSERT_NE(probe, nullptr);
    EXPECT_STREQ(probe->name, "cctest_probe");
    EXPECT_EQ(probe->completer, nullptr);
    EXPECT_EQ(ConCmdSystem::FindCommand("cctest_missing"), nullptr);
    EXPECT_EQ(ConCmdSystem::FindCommand(nullptr), nullptr);
    LogCapture log(LOG_ERROR);
    ConCmdSystem::RegisterCommand(nullptr, Cmd_Probe);
    ConCmdSystem::RegisterCommand("cctest_nohandler", nullptr);
    EXPECT_EQ(ConCmdSystem::GetCommandCount(), count);
    EXPECT_EQ(log.Lines().size(), 2u);
    // The built-ins come in their table order.
    const char* builtins[] = {"wait", "echo", "cvarList", "cmdList", "aliasList", "set",
                              "seta", "alias", "unalias", "toggle", "incVar", "exec"};
    u32 first = 0;
    while (first < count && std::string(ConCmdSystem::GetCommand(first)->name) != "wait")
        ++first;
    for (u32 i = 0; i < 12; ++i)
        EXPECT_STREQ(ConCmdSystem::GetCommand(first + i)->name, builtins[i]);
}

// Commands that write or delete the player's files run from the player's text (and the
// trusted command line) only; data, scripts and what they alias are refused with a reason.
TEST_F(ConCmdSystemTest, PlayerOnlyCommandsRunOnlyFromThePlayer)
{
    if (!ConCmdSystem::FindCommand("cctest_write")) {
        ConCmdSystem::RegisterCommand("cctest_write", Cmd_Probe);
        ASSERT_TRUE(ConCmdSystem::SetPlayerOnly("cctest_write"));
    }
    EXPECT_FALSE(ConCmdSystem::SetPlayerOnly("cctest_no_such_command"));
    const struct {
        ConCmdSource source;
        bool runs;
    } sources[] = {{CONCMD_SOURCE_SCRIPT, false},
                   {CONCMD_SOURCE_DATA, false},
                   {CONCMD_SOURCE_PLAYER, true},
                   {CONCMD_SOURCE_TRUSTED, true}};
    for (const auto& c : sources) {
        g_calls.clear();
        LogCapture log(LOG_ERROR);
        ConCmdSystem::ExecuteLine("cctest_write x", c.source);
        EXPECT_EQ(g_calls, c.runs ? Calls{"x"} : Calls{}) << ConCmdSourceName(c.source);
        EXPECT_EQ(log.Contains(LOG_ERROR, std::string("cctest_write: refused: it writes or deletes the player's own "
                                                      "files, and this line is ") +
                                              ConCmdSourceName(c.source) + " text, not the player's"),
                  !c.runs)
            << ConCmdSourceName(c.source);
    }
    // Level logic runs its text at once; an alias a mod defined runs at its definer's trust.
    g_calls.clear();
    ConCmdSystem::ExecuteTextNow("cctest_write a; cctest_probe b", CONCMD_SOURCE_DATA);
    ConCmdSystem::AppendText("alias cctest_mod \"cctest_write c\"\n", CONCMD_SOURCE_DATA);
    ConCmdSystem::AppendText("cctest_mod\n", CONCMD_SOURCE_PLAYER);
    ConCmdSystem::Execute();
    EXPECT_EQ(g_calls, Calls{"b"});
}

// From data, any command naming one of the player's own files is refused, whatever the
// command; the player may name them, and names that only look alike pass.
TEST_F(ConCmdSystemTest, DataNeverNamesThePlayersOwnFiles)
{
    // The user folder exists once the paths are set up: alone, this test sets them up in a
    // documents folder of its own (kept to the process's end, as the paths are).
    if (!*GetSystemPaths().userFolder.CStr()) {
        static test::TempDir documents;
        setenv("XDG_DOCUMENTS_DIR", documents.Path().c_str(), 1);
        InitSystemPaths();
    }
    const std::string user = GetSystemPaths().userFolder.CStr();
    ASSERT_FALSE(user.empty());
    const std::string players[] = {"user_config.cfg", "User_Config.cfg.tmp", "profiles/list.dat",
                                   "./PROFILES//00000001.prfl", "Saves\\keep.sav", "saves/test.sav.tmp",
                                   "console_history.txt", user + "/Saves/x.sav", user + "/sub/../user_config.cfg"};
    for (const std::string& name : players) {
        EXPECT_TRUE(NamesPlayerFile(name.c_str())) << name;
        g_calls.clear();
        LogCapture log(LOG_ERROR);
        ConCmdSystem::ExecuteLine(("cctest_probe \"" + name + "\"").c_str(), CONCMD_SOURCE_DATA);
        EXPECT_EQ(g_calls, Calls{}) << name;
        EXPECT_TRUE(log.Contains(LOG_ERROR, "cctest_probe: refused: '" + name +
                                                "' is one of the player's own files (settings, profiles, saves), "
                                                "which data text may not name"))
            << name;
        ConCmdSystem::ExecuteLine(("cctest_probe \"" + name + "\"").c_str(), CONCMD_SOURCE_PLAYER);
        EXPECT_EQ(g_calls, Calls{name}) << name;
    }
    for (const char* name : {"saves", "profiles", "levels/saves/x.sav", "mysaves/x", "user.cfg", "config.cfg", ""})
        EXPECT_FALSE(NamesPlayerFile(name)) << name;
}

} // namespace
} // namespace zel
