// The kernel's built-in console commands, run through the command buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/FileTestUtil.h"
#include "kernel/FixedString.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

using test::LogCapture;
using Lines = std::vector<std::string>;

std::vector<std::string> g_probeCalls;

void Cmd_Probe(const ConCmdArgs& args)
{
    g_probeCalls.push_back(args.Argv(1));
}

class BuiltinCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registered commands outlast a test, so they are added only when a lookup misses. Finding
        // "wait" is taken to mean that the whole built-in set is there.
        if (!ConCmdSystem::FindCommand("wait"))
            ConCmdSystem::RegisterBuiltins();
        if (!ConCmdSystem::FindCommand("bitest_probe"))
            ConCmdSystem::RegisterCommand("bitest_probe", Cmd_Probe);
        ConCmdSystem::ClearBuffer();
        g_probeCalls.clear();
        // The variables are members, so each test starts with new ones. Registering applies the
        // default text, and their destructors take them out of the registry again, which is why
        // TearDown does not unregister them.
        ASSERT_TRUE(CVarRegistry::Register(&m_int));
        ASSERT_TRUE(CVarRegistry::Register(&m_float));
        ASSERT_TRUE(CVarRegistry::Register(&m_string));
        ASSERT_TRUE(CVarRegistry::Register(&m_color));
        ASSERT_TRUE(CVarRegistry::Register(&m_secret));
    }
    void TearDown() override
    {
        ConCmdSystem::ClearBuffer();
        // Counting down keeps the indexes still to visit valid while removals shorten the list,
        // and the unsigned counter stops at 0 without wrapping. Only names that begin with
        // "bitest" are removed.
        for (u32 i = ConCmdSystem::GetAliasCount(); i > 0; --i) {
            const ConAlias* alias = ConCmdSystem::GetAliasAt(i - 1);
            if (std::string(alias->name).rfind("bitest", 0) == 0)
                ConCmdSystem::RemoveAlias(alias->name);
        }
    }
    // Runs the text and gives the console lines it printed.
    static Lines Run(const std::string& text, ConCmdSource source = CONCMD_SOURCE_DATA)
    {
        LogCapture log(LOG_CONSOLE);
        // The added line feed ends the last line; without it, text appended later would join that
        // line. The default source is data, so a test that runs exec on an absolute path has to
        // pass CONCMD_SOURCE_TRUSTED.
        ConCmdSystem::AppendText((text + "\n").c_str(), source);
        // One Execute only: what follows a "wait" stays in the buffer for the next call.
        ConCmdSystem::Execute();
        Lines lines;
        for (const auto& line : log.Lines())
            lines.push_back(line.text);
        return lines;
    }

    // One row of a table: from the variable's start text, the command runs silently and
    // leaves the expected text.
    struct VarCase {
        CVar* var;
        const char* start;
        const char* command;
        const char* expect;
    };
    // An ASSERT here returns from this helper alone, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to end the test as well.
    static void RunVarCases(std::span<const VarCase> cases)
    {
        for (const VarCase& c : cases) {
            ASSERT_TRUE(c.var->SetText(c.start));
            EXPECT_TRUE(Run(c.command).empty()) << c.command;
            EXPECT_STREQ(c.var->GetText(), c.expect) << c.command << " from " << c.start;
        }
    }

    CVar m_int{"bitest_int", CVAR_INT, "2"};
    CVar m_float{"bitest_float", CVAR_FLOAT, "0"};
    CVar m_string{"bitest_string", CVAR_STRING, "text"};
    CVar m_color{"bitest_color", CVAR_COLOR, "1 2 3 4"};
    // The value contains "250" on purpose: the listing test filters by that text and would show
    // this variable if secret values were compared.
    CVar m_secret{"bitest_secret", CVAR_STRING, "250-secret", CVAR_SECRET};
};

TEST_F(BuiltinCommandsTest, Toggle)
{
    // With a list, the value moves to the entry after the one it equals and wraps at the end: 3 in
    // "1 2 3" gives 1. A value not in the list, such as 7, gives the first entry. Without a list,
    // anything but zero becomes 0 and zero becomes 1.
    const VarCase cases[] = {
        {&m_int, "2", "toggle bitest_int 1 2 3", "3"},
        {&m_int, "3", "toggle bitest_int 1 2 3", "1"},
        {&m_int, "7", "toggle bitest_int 1 2 3", "1"},
        {&m_int, "5", "toggle bitest_int", "0"},
        {&m_int, "0", "toggle bitest_int", "1"},
        {&m_float, "0", "toggle bitest_float", "1.000000"},
        {&m_float, "0.5", "toggle bitest_float", "0.000000"},
        {&m_float, "0.5", "toggle bitest_float 0.5 1.5", "1.500000"},
        {&m_float, "1.5", "toggle bitest_float 0.5 1.5", "0.500000"},
    };
    ASSERT_NO_FATAL_FAILURE(RunVarCases(cases));
    EXPECT_EQ(Run("toggle"), Lines{"usage: /toggle <cvar> <values...>"});
    EXPECT_EQ(Run("toggle bitest_nosuch 1"), Lines{"^1cound not find cvar 'bitest_nosuch'"});
    EXPECT_EQ(Run("toggle bitest_string"), Lines{"^1only int/float cvars are supported"});
    EXPECT_EQ(Run("toggle bitest_color 1"), Lines{"^1only int/float cvars are supported"});
}

TEST_F(BuiltinCommandsTest, IncVar)
{
    // The step is 1 when left out, and a result past one end continues at the other: 10 + 5 is
    // above 10 and gives 0, 0 - 5 is below 0 and gives 10. At 2147483647 the next step must wrap
    // to the start value too, not overflow the int.
    const VarCase cases[] = {
        {&m_int, "10", "incVar bitest_int 0 10 5", "0"},
        {&m_int, "0", "incVar bitest_int 0 10 -5", "10"},
        {&m_int, "3", "incVar bitest_int 0 10", "4"},
        {&m_int, "2147483647", "incVar bitest_int 0 2147483647", "0"},
        {&m_float, "0.5", "incVar bitest_float 0 1 0.25", "0.750000"},
        {&m_float, "1", "incVar bitest_float 0 1 0.25", "0.000000"},
    };
    ASSERT_NO_FATAL_FAILURE(RunVarCases(cases));
    const char* usage = "usage: incVar <cvar> <startValue> <endValue> [<step>]";
    EXPECT_EQ(Run("incVar bitest_int 0"), Lines{usage});
    EXPECT_EQ(Run("incVar bitest_int 0 1 2 3"), Lines{usage});
    EXPECT_EQ(Run("incVar bitest_nosuch 0 1"), Lines{"^1cound not find cvar 'bitest_nosuch'"});
    EXPECT_EQ(Run("incVar bitest_string 0 1"), Lines{"^1only int/float cvars are supported"});
}

TEST_F(BuiltinCommandsTest, SetAndSeta)
{
    EXPECT_TRUE(Run("set bitest_int 9").empty());
    EXPECT_EQ(m_int.GetInt(), 9);
    // Plain "set" leaves the archive flag alone; "seta" below is the form that adds it.
    EXPECT_FALSE(m_int.GetFlags() & CVAR_ARCHIVE);
    EXPECT_TRUE(Run("set bitest_int").empty()); // back to the default
    EXPECT_EQ(m_int.GetInt(), 2);
    EXPECT_EQ(Run("set"), Lines{"usage: /set <cvar> [value]\n"});
    EXPECT_EQ(Run("set a b c"), Lines{"usage: /set <cvar> [value]\n"});
    EXPECT_EQ(Run("set bitest_nosuch 1"), Lines{"^1cvar 'bitest_nosuch' not found"});

    EXPECT_TRUE(Run("seta bitest_string \"two words\"").empty());
    EXPECT_STREQ(m_string.GetText(), "two words");
    EXPECT_TRUE(m_string.GetFlags() & CVAR_ARCHIVE);
    // A rejected value still marks the variable.
    EXPECT_TRUE(Run("seta bitest_color not_a_colour").empty());
    EXPECT_TRUE(m_color.GetFlags() & CVAR_ARCHIVE);
    EXPECT_EQ(Run("seta bitest_nosuch 5"), Lines{"^1cvar 'bitest_nosuch' not found"});
    EXPECT_EQ(Run("seta"), Lines{"usage: /seta <cvar> [value]\n"});
}

TEST_F(BuiltinCommandsTest, AliasAndUnalias)
{
    EXPECT_EQ(Run("alias"), Lines{"usage: /alias <name> [<value>]"});
    EXPECT_EQ(Run("alias bitest_a"), Lines{"alias not found"});
    // The quotes keep the semicolon inside the value, so one alias holds two commands. Words after
    // the value are dropped.
    EXPECT_TRUE(Run("alias bitest_a \"bitest_probe one; bitest_probe two\" ignored").empty());
    EXPECT_STREQ(ConCmdSystem::GetAlias("bitest_a"), "bitest_probe one; bitest_probe two");
    EXPECT_EQ(Run("alias bitest_a"), Lines{"bitest_a ^5: bitest_probe one; bitest_probe two"});
    Run("bitest_a");
    EXPECT_EQ(g_probeCalls, (Lines{"one", "two"}));
    // An empty value leaves no alias behind, as the next line shows.
    EXPECT_TRUE(Run("alias bitest_empty \"\"").empty());
    EXPECT_EQ(Run("alias bitest_empty"), Lines{"alias not found"});

    EXPECT_EQ(Run("unalias"), Lines{"usage: /unalias <alias>\n"});
    EXPECT_EQ(Run("unalias a b"), Lines{"usage: /unalias <alias>\n"});
    EXPECT_TRUE(Run("unalias bitest_nosuch").empty());
    // Alias names are matched without regard to case, so this removes bitest_a.
    EXPECT_TRUE(Run("unalias BITEST_A").empty());
    EXPECT_EQ(ConCmdSystem::GetAlias("bitest_a"), nullptr);
}

TEST_F(BuiltinCommandsTest, Listings)
{
    ConCmdSystem::SetAlias("bitest_x", "echo 250");
    ConCmdSystem::SetAlias("bitest_y", "echo 1");
    EXPECT_EQ(Run("aliasList bitest_x"), (Lines{"bitest_x ^5: echo 250", "1 aliases"}));

    // The filter matches anywhere in the line, the value too; a secret's value is
    // never shown and never matched.
    ASSERT_TRUE(m_int.SetInt(250));
    const Lines cvars = Run("cvarList 250");
    ASSERT_GE(cvars.size(), 2u);
    EXPECT_NE(std::find(cvars.begin(), cvars.end(), "bitest_int ^5= \"250\""), cvars.end());
    // The last line counts the lines before it, hence size() - 1, and starts with a line feed of
    // its own.
    EXPECT_EQ(cvars.back(), "\n" + std::to_string(cvars.size() - 1) + " cvars");
    for (const std::string& line : cvars)
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    // Found by its name, a secret variable is still listed, with stars in place of the value.
    EXPECT_EQ(Run("cvarList bitest_secret"), (Lines{"bitest_secret ^5= \"****\"", "\n1 cvars"}));

    EXPECT_EQ(Run("cmdList bitest_pro"), (Lines{"bitest_probe", "\n1 commands"}));
    EXPECT_EQ(Run("cmdList alias"), (Lines{"aliasList", "alias", "unalias", "\n3 commands"}));
}

TEST_F(BuiltinCommandsTest, EchoPrintsItsArgumentsOnOneLine)
{
    // One line, the arguments separated by single blanks.
    EXPECT_EQ(Run("echo one \"two words\" three"), (Lines{"one two words three"}));
    // A $(name) reference to a secret variable expands to the stars, so echo cannot print the
    // value.
    EXPECT_EQ(Run("echo $(bitest_secret)"), Lines{"****"});
}

// Adds a temporary folder for the files that exec runs. Path gives absolute names there, which
// exec accepts from trusted text only.
class ExecTest : public BuiltinCommandsTest {
protected:
    std::string Path(const std::string& name) const { return m_dir.File(name); }
    test::TempDir m_dir;
};

// Each file's lines run when its exec line runs, before what followed the exec.
TEST_F(ExecTest, TwoFilesRunInOrder)
{
    // Mixes CR LF with a last line that has no line feed: a3 must still run as its own command and
    // not join the exec line that follows.
    test::WriteFile(Path("first.cfg"), "bitest_probe a1\r\nbitest_probe a2; bitest_probe a3");
    test::WriteFile(Path("second.cfg"), "bitest_probe b1\n");
    // "second.txt" names "second.cfg": the extension is replaced.
    const Lines printed =
        Run("exec " + Path("first") + "\nexec " + Path("second.txt") + "\nbitest_probe end", CONCMD_SOURCE_TRUSTED);
    EXPECT_EQ(g_probeCalls, (Lines{"a1", "a2", "a3", "b1", "end"}));
    EXPECT_EQ(printed,
              (Lines{"executing '" + Path("first.cfg") + "'", "executing '" + Path("second.cfg") + "'"}));
}

TEST_F(ExecTest, FileWithWaitContinuesNextExecute)
{
    test::WriteFile(Path("waits.cfg"), "bitest_probe before\nwait\nbitest_probe after\n");
    Run("exec " + Path("waits") + "; bitest_probe tail", CONCMD_SOURCE_TRUSTED);
    // The wait holds back the rest of the file and also the tail of the exec line, which must stay
    // behind it: the next Execute gives "after", then "tail".
    EXPECT_EQ(g_probeCalls, Lines{"before"});
    ConCmdSystem::Execute();
    EXPECT_EQ(g_probeCalls, (Lines{"before", "after", "tail"}));
}

TEST_F(ExecTest, Failures)
{
    EXPECT_EQ(Run("exec"), Lines{"usage: /exec <filename>"});
    EXPECT_EQ(Run("exec a b"), Lines{"usage: /exec <filename>"});
    EXPECT_EQ(Run("exec bitest_user"), Lines{"failed to read file 'bitest_user.cfg'"});

    // A file that cannot fit the command buffer is dropped with a WARNING.
    test::WriteFile(Path("huge.cfg"), std::string(CONCMD_BUFFER_SIZE, '\n') + "bitest_probe never\n");
    LogCapture log(LOG_WARNING);
    Run("exec " + Path("huge") + "\nbitest_probe next", CONCMD_SOURCE_TRUSTED);
    // Dropping the oversized file does not lose the lines that were already waiting behind the
    // exec.
    EXPECT_EQ(g_probeCalls, Lines{"next"});
    EXPECT_TRUE(log.Contains(LOG_WARNING, "characters of '" + Path("huge.cfg") + "' dropped"));
}

// Scripts, configuration files and peers run data files only; the command line and the
// engine's configuration loader may name any file. The trust of a line is the least of
// the texts it is made of, and no alias, variable or file can lend it more.
TEST_F(ExecTest, OnlyTrustedTextLeavesTheDataFolders)
{
    // The data folder "data" beside a file outside it.
    test::WorkingDir cwd(m_dir.Path());
    // From here on "data", "DataSources.txt" and the files beside them are found relative to the
    // temporary folder. "../outside" names the outside file as seen from the data folder.
    ASSERT_TRUE(cwd.Ok());
    const std::string outside = Path("outside");
    const std::string up = "../outside";
    test::WriteFile(outside + ".cfg", "bitest_probe outside\n");
    // The file tries to leave the data folder twice, by absolute path and by "..". So even a
    // permitted run of it logs a refusal after its probe has run.
    test::WriteFile(Path("data/data.cfg"), "bitest_probe data\nexec " + outside + "\nexec " + up + "\n");
    test::WriteFile(Path("data/aliases.cfg"), "alias bitest_fromfile \"exec " + outside + "\"\n");
    test::WriteFile(Path("DataSources.txt"), "data\n");
    ASSERT_TRUE(FileServer::Get()->Initialize("DataSources.txt"));
    // A destructor shuts the file server down even when an ASSERT leaves the test early. It is
    // declared after cwd, so it runs before the old working folder comes back.
    struct ServerScope {
        ~ServerScope() { FileServer::Get()->Shutdown(); }
    } serverScope;

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, ConCmdSource>> texts; // appended in order, then run
        Lines probes;
        // Whether a refusal was logged. It can be true together with probes, when a permitted file
        // holds exec lines that are refused.
        bool refused;
    };
    const ConCmdSource T = CONCMD_SOURCE_TRUSTED;
    const ConCmdSource D = CONCMD_SOURCE_DATA;
    const Case cases[] = {
        {"trusted absolute", {{"exec " + outside + "\n", T}}, {"outside"}, false},
        {"data absolute", {{"exec " + outside + "\n", D}}, {}, true},
        {"data ..", {{"exec " + up + "\n", D}}, {}, true},
        {"data relative", {{"exec data\n", D}}, {"data"}, true},
        // The file's own exec lines are data text, though a trusted line ran it.
        {"nested in a file", {{"exec " + Path("data/data") + "\n", T}}, {"data"}, true},
        {"joined line", {{"exec ", T}, {outside + "\n", D}}, {}, true},
        {"variable", {{"set bitest_string " + outside + "\n", D}, {"exec $(bitest_string)\n", T}}, {}, true},
        {"data alias, trusted call", {{"alias bitest_x \"exec " + outside + "\"\n", D}, {"bitest_x\n", T}}, {}, true},
        {"trusted alias, data call", {{"alias bitest_y \"exec " + outside + "\"\n", T}, {"bitest_y\n", D}}, {}, true},
        {"trusted alias and call", {{"alias bitest_z \"exec " + outside + "\"\n", T}, {"bitest_z\n", T}},
         {"outside"}, false},
        {"alias from a file", {{"exec " + Path("data/aliases") + "\n", T}, {"bitest_fromfile\n", T}}, {}, true},
    };
    // Aliases made by one row are still there for the next, so each row uses a name of its own;
    // TearDown removes them.
    for (const Case& c : cases) {
        g_probeCalls.clear();
        LogCapture log(LOG_ERROR);
        // Run is not used here because it takes one source and adds a line feed. The "joined line"
        // row needs "exec " and the file name from two sources to meet in a single line.
        for (const auto& [text, source] : c.texts)
            ConCmdSystem::AppendText(text.c_str(), source);
        ConCmdSystem::Execute();
        EXPECT_EQ(g_probeCalls, c.probes) << c.what;
        EXPECT_EQ(log.ContainsAny("exec: refused '"), c.refused) << c.what;
    }
}

// A name is refused whole when it and its extension do not fit a path; it used to be cut
// and so lose its ".cfg".
TEST_F(ExecTest, TooLongNameIsRefusedNotCut)
{
    // The 1 is the separator between folder and file name.
    const size_t room = MAX_PATH_LEN - m_dir.Path().size() - 1; // characters left for the file name
    // With ".cfg" added, this name has exactly MAX_PATH_LEN characters, the longest that is
    // accepted. The one below has two fewer without its extension and so ends two past the limit
    // with it.
    const std::string fits = Path(std::string(room - 4, 'f'));
    test::WriteFile(fits + ".cfg", "bitest_probe fits\n");
    const std::string tooLong = Path(std::string(room - 2, 'l'));
    // The two decoys are files a shortened name could reach: the bare name without its extension,
    // and the name cut by enough to fit ".cfg". Running either would add "cut" to the probe calls.
    test::WriteFile(tooLong, "bitest_probe cut\n");
    test::WriteFile(tooLong.substr(0, MAX_PATH_LEN - 4) + ".cfg", "bitest_probe cut\n");

    LogCapture log(LOG_ERROR);
    Run("exec " + fits + "\nexec " + tooLong, CONCMD_SOURCE_TRUSTED);
    EXPECT_EQ(g_probeCalls, Lines{"fits"});
    EXPECT_TRUE(log.Contains(LOG_ERROR, "exec: the file name '"));
}

} // namespace
} // namespace zel
