// The in-game console: printing into the scroll-back, keys, history, its commands, Tab
// completion and drawing through a recording sink.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/ConsoleAutoComplete.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/SystemPaths.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"
#include "support/TestUtil.h"
#include "tools/Console.h"
#include "tools/DebuggerTestSupport.h"

namespace zel {

// These declarations stand outside the unnamed namespace because inside it they would name
// separate variables with internal linkage, not the console's own.
extern CVar con_drawNotify;
extern CVar con_screenSize;

namespace {

// The range of 0 to 100 is what makes the console refuse 500 and keep the previous value.
CVar test_conSpeed("test_conSpeed", CVAR_FLOAT, "10", CVAR_NONE, 0.0f, 100.0f);
CVar test_conSecret("test_conSecret", CVAR_STRING, "", CVAR_SECRET);
// Shares its name with a command registered in SetUp, so that help has to print both kinds.
CVar test_conBoth("test_conBoth", CVAR_INT, "1", CVAR_NONE);
// No other test name begins with test_conZz, which makes that prefix complete to a single result.
CVar test_conScreenSizeTwin("test_conZzUnique", CVAR_INT, "5", CVAR_NONE);
// These three share the stem test_conCase and differ right after it, so Tab first completes the
// stem and then cycles through Alpha, Beta and Gamma.
CVar test_conCaseA("test_conCaseAlpha", CVAR_INT, "0", CVAR_NONE);
CVar test_conCaseB("test_conCaseBeta", CVAR_INT, "0", CVAR_NONE);
CVar test_conCaseC("test_conCaseGamma", CVAR_INT, "0", CVAR_NONE);

u32 StrLenOf(const char* s)
{
    return static_cast<u32>(std::strlen(s));
}

int g_bothRuns = 0;
void ConsoleTestCmd_Both(const ConCmdArgs&)
{
    ++g_bothRuns;
}

void ConsoleTestCmd_Many(const ConCmdArgs&) {}
// Offers 150 candidates where 100 are kept. The zero-padded numbers make byte order equal numeric
// order, so item099 is the last one kept.
void ConsoleTestComplete_Many(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    for (int i = 0; i < 150; ++i)
        complete.Add("%s item%03d", args.Argv(0), i);
}

void ConsoleTestCmd_Few(const ConCmdArgs&) {}
// Candidates repeat the command name because each is a whole line, not a bare argument. They are
// added out of order so that the sorted result must come from the console.
void ConsoleTestComplete_Few(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    complete.Add("%s beta", args.Argv(0));
    complete.Add("%s alpha", args.Argv(0));
    complete.Add("%s alpine", args.Argv(0));
}

// Counts WARNING lines that mention a text.
class WarningCounter final : public ILogSink {
public:
    void Write(u32 level, const char*, int, const char* text) override
    {
        // The text is matched as well as the level, so that unrelated warnings do not disturb the
        // count.
        if (level == LOG_WARNING && std::strstr(text, "Too many possible command arguments"))
            ++count;
    }
    std::atomic<int> count{0};
};

struct DrawnText {
    float x, y;
    int palette;
    u32 argb;
    std::string text;
};

// Stands in for the renderer and keeps what Draw passes to it, so tests can examine a frame as
// strings and numbers. The console holds only a pointer to it, so a test detaches the sink before
// it goes out of scope.
class RecordingDrawSink final : public IConsoleDrawSink {
public:
    void Cells(const u8* cells, float y, u32 count, u32 alpha) override
    {
        std::string row;
        // A cell is two bytes with the character first, so every second byte gives the text.
        for (u32 i = 0; i < count; ++i)
            row.push_back(static_cast<char>(cells[i * 2]));
        // Rows are padded with blanks to the line width. Dropping them lets a row be compared with
        // plain text.
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        rows.push_back(row);
        rowY.push_back(y);
        rowAlpha.push_back(alpha);
    }
    void Text(float x, float y, int palette, u32 argb, const char* text) override
    {
        texts.push_back({x, y, palette, argb, text});
    }
    void Rect(float, float, float, float, u32) override { ++rects; }
    void Background(float f) override { fraction = f; }
    void Reset()
    {
        rows.clear();
        rowY.clear();
        rowAlpha.clear();
        texts.clear();
        rects = 0;
        // -1 marks that Background has not been called since the reset, as no real fraction is
        // negative.
        fraction = -1.0f;
    }

    std::vector<std::string> rows;
    std::vector<float> rowY;
    std::vector<u32> rowAlpha;
    std::vector<DrawnText> texts;
    int rects = 0;
    float fraction = -1.0f;
};

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp runs before each test, but the commands stay registered for the whole process, so
        // they are added only once.
        static bool registered = false;
        if (!registered) {
            // The built-in commands may already be there from other tests in the same process, and
            // the presence of "set" stands for all of them.
            if (!ConCmdSystem::FindCommand("set"))
                ConCmdSystem::RegisterBuiltins();
            ConCmdSystem::RegisterCommand("test_conBoth", &ConsoleTestCmd_Both);
            ConCmdSystem::RegisterCommand("test_conMany", &ConsoleTestCmd_Many, &ConsoleTestComplete_Many);
            ConCmdSystem::RegisterCommand("test_conFew", &ConsoleTestCmd_Few, &ConsoleTestComplete_Few);
            registered = true;
        }
        // Drops commands that an earlier test left waiting, which would otherwise run in this one.
        ConCmdSystem::ClearBuffer();
        // The test's name is part of the file name, so tests do not read each other's history. The
        // file is removed before Make so that each test starts with none.
        m_history = test::DebuggerTestRoot() + "/console_history_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        std::remove(m_history.c_str());
        Make();
    }

    void TearDown() override { delete m_console; }

    // Also serves as a restart: the old console is deleted and the new one reads the same history
    // file, so a test can write that file or run lines and then call this to see what is loaded.
    void Make(int width = 1024, int height = 768)
    {
        delete m_console;
        m_console = Console::Create(m_history.c_str());
        ASSERT_NE(m_console, nullptr);
        m_console->SetClock(1.0f, 0.016f);
        m_console->Init(width, height);
    }

    // Turns text into key presses, so typing takes the same path through HandleKey as a real
    // keyboard. A letter uses its capital's code, with shift telling the cases apart, and '('
    // becomes '9' with shift. Characters without an entry, such as '=', fail the test, so lines
    // that contain them go through ExecuteText instead.
    void Type(const char* text)
    {
        for (const char* p = text; *p; ++p) {
            char c = *p;
            u32 key = 0;
            bool shift = false;
            if (c >= 'a' && c <= 'z')
                key = static_cast<u32>(c - 'a' + 'A');
            else if (c >= 'A' && c <= 'Z')
                key = static_cast<u32>(c), shift = true;
            else if (c >= '0' && c <= '9')
                key = static_cast<u32>(c);
            else if (c == ' ')
                key = 0x20;
            else if (c == '/')
                key = 0xBF;
            else if (c == '_')
                key = 0xBD, shift = true;
            else if (c == '.')
                key = 0xBE;
            else if (c == '(')
                key = '9', shift = true;
            else if (c == ')')
                key = '0', shift = true;
            else if (c == '"')
                key = 0xDE, shift = true;
            else if (c == ',')
                key = 0xBC;
            // Zero means that no branch matched. The assertion leaves only Type, so the calling
            // test goes on after the failure.
            ASSERT_NE(key, 0u) << "no key for " << c;
            m_console->HandleKey(key, false, shift);
        }
    }

    void Key(u32 key, bool ctrl = false, bool shift = false) { m_console->HandleKey(key, ctrl, shift); }

    // Counts back from the current line, with 0 the newest. A line feed at the end of a print
    // takes effect only when more text arrives, so Line(0) after printing "text\n" is that text
    // and not an empty line.
    std::string Line(int back) const
    {
        char text[1100];
        m_console->GetLineText(m_console->GetCurrentLine() - back, text, sizeof(text));
        return text;
    }

    // Whether one of the last n lines contains text.
    bool Printed(const std::string& text, int n = 40) const
    {
        // Each line is searched by itself, so a text broken by wrapping is not found.
        for (int i = 0; i < n; ++i)
            if (Line(i).find(text) != std::string::npos)
                return true;
        return false;
    }

    Console* m_console = nullptr;
    std::string m_history;
};

TEST_F(ConsoleTest, PrintWrapsTabsAndReplacesAfterCarriageReturn)
{
    // 1024 / 8 - 2 gives 126 columns, and 32768 cells then make 260 lines.
    const int width = m_console->GetLineWidth();
    ASSERT_EQ(width, 1024 / 8 - 2);
    ASSERT_EQ(m_console->GetLineCount(), 32768 / width);

    // A word wider than the line is split at the line width, not moved.
    std::string word(static_cast<size_t>(width) + 10, 'w');
    m_console->Print(("ab " + word + "\n").c_str());
    // "ab " takes 3 of the 126 columns, so 123 of the 136 letters fit and 13 go to the next line.
    EXPECT_EQ(Line(1), "ab " + std::string(static_cast<size_t>(width) - 3, 'w'));
    EXPECT_EQ(Line(0), std::string(13, 'w'));

    // A word that does not fit in the rest of the line moves to the next.
    m_console->Print((std::string(static_cast<size_t>(width) - 3, 'x') + " hello\n").c_str());
    EXPECT_EQ(Line(0), "hello");

    // A tab at the line end starts a new line before the next character.
    m_console->Print((std::string(static_cast<size_t>(width) - 2, 'y') + "\tz\n").c_str());
    EXPECT_EQ(Line(0), "z");
    EXPECT_EQ(Line(1), std::string(static_cast<size_t>(width) - 2, 'y'));

    // CR then text replaces the last line.
    const int before = m_console->GetCurrentLine();
    m_console->Print("progress 10%\r");
    m_console->Print("progress 20%\n");
    EXPECT_EQ(Line(0), "progress 20%");
    // The line feed of the earlier print was still pending, so the first progress text opens a new
    // line. The second overwrites it, and the position moves by one line, not two.
    EXPECT_EQ(m_console->GetCurrentLine(), before + 1);

    // Colour codes colour the cells; a caret before a caret prints as a character.
    m_console->Print("^1red^^2x\n");
    // A cell holds the colour in its high byte and the character in its low byte, so a red 'r' is
    // 256 + 114 = 370.
    EXPECT_EQ(m_console->GetCell(m_console->GetCurrentLine(), 0), (1 << 8) | 'r');
    EXPECT_EQ(Line(0), "red^x");
    EXPECT_EQ(m_console->GetCell(m_console->GetCurrentLine(), 4), (2 << 8) | 'x');
}

// The rest of a word is stored in one run: a colour code, a byte above 127 or the line's
// end inside a long word must stop that run exactly where the character-by-character
// rules would.
TEST_F(ConsoleTest, LongWordsKeepColoursWrapsAndOddBytesInPlace)
{
    const int width = m_console->GetLineWidth();

    // A colour code at every offset of a long word colours from exactly there on.
    for (int at = 1; at < 20; ++at) {
        std::string word = "!abcdefghijklmnopqrstuvwxyz0123456789~";
        word.insert(static_cast<size_t>(at), "^3");
        m_console->Print((word + "\n").c_str());
        const int row = m_console->GetCurrentLine();
        EXPECT_EQ(Line(0), "!abcdefghijklmnopqrstuvwxyz0123456789~") << at;
        // The cell before the code keeps the default colour 7, although the previous round ended
        // in colour 3, so a colour does not carry over to the next line.
        EXPECT_EQ(m_console->GetCell(row, at - 1), (7 << 8) | static_cast<u8>(word[static_cast<size_t>(at) - 1]))
            << at;
        // The two characters of the code take no cells, so screen cell `at` shows word[at + 2].
        // With at = 1 the word is "!^3abc...", and cell 1 holds the 'a' from index 3.
        EXPECT_EQ(m_console->GetCell(row, at), (3 << 8) | static_cast<u8>(word[static_cast<size_t>(at) + 2])) << at;
    }

    // A byte above 127 ends the word: what follows is a word of its own and wraps whole.
    const std::string fill(static_cast<size_t>(width) - 12, 'x');
    // The literal is split after \xE9 because a hex escape takes in every hex digit that follows,
    // and 'e' and 'f' are such digits. On screen 120 columns are used up to that byte, leaving 6
    // for a word of 12, which moves down whole.
    m_console->Print((fill + " abcd\xE9" + "efghijklmnop\n").c_str());
    EXPECT_EQ(Line(0), "efghijklmnop");
    EXPECT_EQ(Line(1), fill + " abcd\xE9");

    // A word as wide as the line fills it, and the next word starts the following line.
    m_console->Print((std::string(static_cast<size_t>(width), 'q') + "r\n").c_str());
    EXPECT_EQ(Line(1), std::string(static_cast<size_t>(width), 'q'));
    EXPECT_EQ(Line(0), "r");
}

TEST_F(ConsoleTest, ResizeKeepsNewestLinesAndNarrowScreens)
{
    // 400 lines are more than the 260 the scroll-back holds at this width, so the oldest are
    // already overwritten when the resize copies the rest.
    for (int i = 0; i < 400; ++i)
        m_console->Printf("line %d\n", i);
    m_console->Resize(640, 480);
    EXPECT_EQ(m_console->GetLineWidth(), 640 / 8 - 2);
    // After a resize the newest line sits in the last row, whatever its position was before.
    EXPECT_EQ(m_console->GetCurrentLine(), m_console->GetLineCount() - 1);
    EXPECT_EQ(m_console->GetDisplayLine(), m_console->GetCurrentLine());
    EXPECT_EQ(Line(0), "line 399");
    EXPECT_EQ(Line(5), "line 394");
    m_console->Print("after\n");
    EXPECT_EQ(Line(0), "after");

    // 20 / 8 - 2 leaves no columns at all, so the width falls back to 38, and 32768 / 38 gives 862
    // lines.
    m_console->Resize(20, 480); // under three character widths
    EXPECT_EQ(m_console->GetLineWidth(), 38);
    EXPECT_EQ(m_console->GetLineCount(), 862);
    m_console->Print("narrow\n");
    EXPECT_EQ(Line(0), "narrow");

    // A screen wider than the scroll-back could hold one line of keeps 32 lines, and the
    // view never passes the current line.
    m_console->Resize(65535 * 8, 480);
    EXPECT_EQ(m_console->GetLineWidth(), int(CONSOLE_MAX_COLUMNS));
    EXPECT_EQ(m_console->GetLineCount(), int(CONSOLE_CELLS / CONSOLE_MAX_COLUMNS));
    m_console->Print("wide\n");
    EXPECT_EQ(Line(0), "wide");
    m_console->ScrollUp(3);
    // Scrolling down much further than the view was scrolled up has to stop at the current line.
    m_console->ScrollDown(1000);
    EXPECT_EQ(m_console->GetDisplayLine(), m_console->GetCurrentLine());
}

TEST_F(ConsoleTest, LongPrintfIsCutWithALineFeed)
{
    // The text has no line feed of its own. Without the one added at the cut, "next" would
    // continue the row of q's.
    m_console->Printf("%s", std::string(600, 'q').c_str());
    m_console->Print("next\n");
    EXPECT_EQ(Line(0), "next");
}

TEST_F(ConsoleTest, KeysEditTheLine)
{
    // Ctrl+Left and Ctrl+Right stop just past delimiters.
    Type("/abc def.ghi");
    // The delimiters sit at 0, 4 and 8 in this line, so the word stops are 1, 5 and 9.
    EXPECT_EQ(m_console->GetCursor(), 12u);
    Key(CONSOLE_KEY_LEFT, true);
    EXPECT_EQ(m_console->GetCursor(), 9u);
    Key(CONSOLE_KEY_LEFT, true);
    EXPECT_EQ(m_console->GetCursor(), 5u);
    Key(CONSOLE_KEY_RIGHT, true);
    EXPECT_EQ(m_console->GetCursor(), 9u);
    Key(CONSOLE_KEY_HOME);
    Key(CONSOLE_KEY_RIGHT, true);
    EXPECT_EQ(m_console->GetCursor(), 1u);
    Key(CONSOLE_KEY_END);
    // Ctrl+Backspace deletes back to the same stop that Ctrl+Left would reach, here 9, which
    // removes "ghi".
    Key(CONSOLE_KEY_BACK, true);
    EXPECT_STREQ(m_console->GetInput(), "/abc def.");
    Key(CONSOLE_KEY_HOME);
    Key(CONSOLE_KEY_DELETE);
    EXPECT_STREQ(m_console->GetInput(), "abc def.");

    // The grave accent never reaches the line.
    Key(CONSOLE_KEY_END);
    Key(CONSOLE_KEY_TOGGLE);
    // With shift the same key types a tilde. Only the plain key is swallowed.
    Key(CONSOLE_KEY_TOGGLE, false, true);
    EXPECT_STREQ(m_console->GetInput(), "abc def.~");
    Key(CONSOLE_KEY_ESCAPE);
    EXPECT_STREQ(m_console->GetInput(), "");

    // Typing after a suggestion cuts the line after T + 1 characters.
    Type("/test_conCase");
    Key(CONSOLE_KEY_TAB);
    ASSERT_STREQ(m_console->GetInput(), "/test_conCaseAlpha");
    // The typed length leaves out the slash, so it is 12 here. The next letter keeps the slash and
    // those 12 characters, drops the suggested "Alpha" and ends the suggestion.
    EXPECT_EQ(m_console->GetCommandTyped(), StrLenOf("test_conCase"));
    Type("B");
    EXPECT_STREQ(m_console->GetInput(), "/test_conCaseB");
    EXPECT_EQ(m_console->GetCommandTyped(), 0u);
}

TEST_F(ConsoleTest, EnterRunsCommandsVariablesAndLua)
{
    struct Case {
        const char* line;
        const char* printed;
    };
    // The order matters: the first line sets 30, the second reads it back, and the third is out of
    // range and must leave it alone. Lines with a slash address commands and variables, and those
    // without one run as Lua.
    const Case cases[] = {
        {"/test_conSpeed 30", "test_conSpeed changed to \"30.000000\""},
        {"/test_conSpeed", "test_conSpeed = \"30.000000\", default: \"10\""},
        {"/test_conSpeed 500", "Cannot change 'test_conSpeed'. Return previous value \"30.000000\""},
        {"/no_such_thing_at_all", "Unknown command"},
        {"print_console_test_marker = 1", nullptr},
        {"nonsense(", "Script error:"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(m_console->ExecuteText(c.line)) << c.line;
        // Runs the commands that are still buffered, so that their output is there before the
        // checks below look for it.
        ConCmdSystem::Execute();
        EXPECT_TRUE(Printed(c.line)) << c.line;
        // The Lua assignment prints nothing beyond its echo. It is checked afterwards through the
        // script globals.
        if (c.printed) {
            EXPECT_TRUE(Printed(c.printed)) << c.line << " should print " << c.printed;
        }
    }
    EXPECT_FLOAT_EQ(test_conSpeed.GetFloat(), 30.0f);
    int marker = 0;
    ScriptDict globals;
    ScriptServer::Get()->GetGlobals(globals);
    EXPECT_TRUE(globals.GetInt("print_console_test_marker", marker));
    EXPECT_EQ(marker, 1);

    // A secret is echoed masked, its value never shown and the line never kept.
    const u32 slot = m_console->GetEditSlot();
    ASSERT_TRUE(m_console->ExecuteText("/set test_conSecret hunter2"));
    ConCmdSystem::Execute();
    ASSERT_TRUE(m_console->ExecuteText("/test_conSecret swordfish"));
    EXPECT_STREQ(test_conSecret.GetText(), "swordfish");
    EXPECT_TRUE(Printed("/set test_conSecret ****"));
    EXPECT_TRUE(Printed("test_conSecret changed to \"****\""));
    EXPECT_FALSE(Printed("hunter2", 200));
    EXPECT_FALSE(Printed("swordfish", 200));
    EXPECT_EQ(m_console->GetEditSlot(), slot);
    EXPECT_EQ(test::ReadFile(m_history).find("swordfish"), std::string::npos);
}

TEST_F(ConsoleTest, HistoryStoresRepeatsOnceAndSurvivesARestart)
{
    m_console->ExecuteText("x_hist = 1");
    m_console->ExecuteText("x_hist = 2");
    const u32 slot = m_console->GetEditSlot();
    m_console->ExecuteText("x_hist = 2");
    // Repeating the newest line takes no new slot, so Up reaches "x_hist = 1" on its second press.
    EXPECT_EQ(m_console->GetEditSlot(), slot);
    Key(CONSOLE_KEY_UP);
    EXPECT_STREQ(m_console->GetInput(), "x_hist = 2");
    Key(CONSOLE_KEY_UP);
    EXPECT_STREQ(m_console->GetInput(), "x_hist = 1");
    Key(CONSOLE_KEY_UP);
    EXPECT_STREQ(m_console->GetInput(), ""); // past the oldest
    Key(CONSOLE_KEY_DOWN);
    // One step past the oldest entry shows an empty line, and Down returns from there to the
    // oldest.
    EXPECT_STREQ(m_console->GetInput(), "x_hist = 1");

    struct stat info = {};
    ASSERT_EQ(::stat(m_history.c_str(), &info), 0);
    // Typed lines may be private, so only the owner may read or write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    Make();
    Key(CONSOLE_KEY_UP);
    EXPECT_STREQ(m_console->GetInput(), "x_hist = 2");
}

TEST_F(ConsoleTest, HistoryFileKeepsItsFirst31LinesAndIgnoresControls)
{
    std::string text;
    // Every second line ends in \r\n. That line30 lands in slot 30 shows that such an ending
    // closes one line and not two.
    for (int i = 0; i < 40; ++i)
        text += "line" + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    text += std::string(500, 'L') + "\x01tail\n";
    test::WriteFile(m_history, text);
    Make();
    // Slots 0 to 30 hold the 31 loaded lines, and slot 31 is the one being edited.
    EXPECT_EQ(m_console->GetEditSlot(), 31u);
    EXPECT_STREQ(m_console->GetHistorySlot(0), "line0");
    EXPECT_STREQ(m_console->GetHistorySlot(30), "line30");
    Key(CONSOLE_KEY_UP);
    EXPECT_STREQ(m_console->GetInput(), "line30");

    // This line has no line feed and is longer than a slot, so it has to be cut at 255 characters
    // and still end properly.
    std::string lone = std::string(300, 'a') + "\x01\x02";
    test::WriteFile(m_history, lone);
    Make();
    EXPECT_EQ(std::strlen(m_console->GetHistorySlot(0)), 255u);
}

// A named pipe or a link in place of the history file: the console starts at once with
// an empty history, the file a link points to keeps its bytes, and the typed line still
// runs and is kept in a file of the console's own.
TEST_F(ConsoleTest, APipeOrALinkAtTheHistoryNeitherStopsTheConsoleNorIsWrittenThrough)
{
    const std::string outside = m_history + ".outside";
    test::WriteFile(outside, "the player's other file");
    for (bool pipe : {true, false}) {
        std::remove(m_history.c_str());
        if (pipe)
            ASSERT_EQ(::mkfifo(m_history.c_str(), 0600), 0);
        else
            ASSERT_EQ(::symlink(outside.c_str(), m_history.c_str()), 0);
        // Opening a pipe for reading normally waits for a writer, and there is none here, so a
        // console that opened it that way would hang in this call.
        Make();
        EXPECT_STREQ(m_console->GetHistorySlot(0), "") << pipe;
        m_console->ExecuteText("x_hist = 3");
        EXPECT_EQ(test::ReadFile(outside), "the player's other file") << pipe;
        struct stat info = {};
        // lstat looks at the entry itself. stat would follow a link and report a regular file even
        // if the link were still in place.
        ASSERT_EQ(::lstat(m_history.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << pipe;
        EXPECT_NE(test::ReadFile(m_history).find("x_hist = 3"), std::string::npos) << pipe;
    }
    std::remove(outside.c_str());
}

TEST_F(ConsoleTest, PasteStopsAtBreaksAndStaysWithinTheLine)
{
    std::string clip;
    // Static, so that the two lambdas can reach it without capturing anything.
    static std::string s_clip;
    ClipboardBackend backend;
    backend.get = [](char* buffer, u32 capacity) {
        std::strncpy(buffer, s_clip.c_str(), capacity - 1);
        buffer[capacity - 1] = 0;
        return true;
    };
    backend.set = [](const char* text) { s_clip = text; };
    SetClipboardBackend(backend);
    // Every 50th character is a line feed, the first at index 49, so the paste brings 49
    // characters after the two typed ones.
    for (int i = 0; i < 2000; ++i)
        s_clip.push_back(i % 50 == 49 ? '\n' : static_cast<char>('a' + i % 26));
    Type("ab");
    Key(CONSOLE_KEY_V, true);
    EXPECT_EQ(m_console->GetInputLength(), 2u + 49u);
    EXPECT_EQ(std::strlen(m_console->GetInput()), m_console->GetInputLength());
    s_clip = std::string(2000, 'z');
    // The first paste already fills the line to 255 characters. The others must change neither its
    // length nor its terminator.
    for (int i = 0; i < 10; ++i)
        Key(CONSOLE_KEY_INSERT, false, true);
    EXPECT_EQ(m_console->GetInputLength(), 255u);
    EXPECT_EQ(std::strlen(m_console->GetInput()), 255u);
    EXPECT_LE(m_console->GetCursor(), 255u);
    Key(CONSOLE_KEY_C, true);
    EXPECT_EQ(s_clip.size(), 255u);
    // Puts the default backend back, so that later tests do not use this test's clipboard text.
    SetClipboardBackend(ClipboardBackend());
}

TEST_F(ConsoleTest, HelpPrintsEveryKindAndDumpStaysInTheUserFolder)
{
    // A name that is both a command and a variable prints both blocks.
    ConCmdSystem::ExecuteLine("help test_conBoth");
    EXPECT_TRUE(Printed("console command"));
    EXPECT_TRUE(Printed("type:        cvar"));
    EXPECT_FALSE(Printed("identifier not found"));
    ConCmdSystem::ExecuteLine("help nothing_by_this_name");
    EXPECT_TRUE(Printed("identifier not found"));

    // Empties the scroll-back so that the dump holds only what is printed next.
    m_console->Clear();
    m_console->Print("\n\n   \nfirst\n\nlast   \n");
    ConCmdSystem::ExecuteLine("con_dump console_dump_test.txt", CONCMD_SOURCE_PLAYER);
    FixedPath path;
    ASSERT_TRUE(GetUserFilePath("test", "console_dump_test.txt", path));
    const std::string dumped = test::ReadFile(path.CStr());
    EXPECT_EQ(dumped.rfind("first\r\n", 0), 0u) << dumped;
    // Blank lines before the first text are skipped and the one in the middle stays. Spaces at the
    // end of a line are dropped, and each line ends in \r\n.
    EXPECT_NE(dumped.find("first\r\n\r\nlast\r\n"), std::string::npos);

    ConCmdSystem::ExecuteLine("con_dump ../escape.txt", CONCMD_SOURCE_PLAYER);
    EXPECT_TRUE(Printed("failed write file ../escape.txt"));
    ConCmdSystem::ExecuteLine("con_dump", CONCMD_SOURCE_PLAYER);
    EXPECT_TRUE(Printed("usage: /conDump <file_name>"));
}

TEST_F(ConsoleTest, CompletionListsCyclesAndCompletesVariables)
{
    // An empty line lists every name and leaves a lone slash.
    const int before = m_console->GetCurrentLine();
    Key(CONSOLE_KEY_TAB);
    EXPECT_STREQ(m_console->GetInput(), "/");
    EXPECT_GT(m_console->GetCurrentLine() - before, 20);
    EXPECT_TRUE(Printed("  test_conSpeed^5", 2000) || Printed("  test_conSpeed = \"", 2000));
    Key(CONSOLE_KEY_ESCAPE);

    // A unique prefix completes with a space; the next Tab prints the variable's value.
    Type("/test_conZz");
    Key(CONSOLE_KEY_TAB);
    EXPECT_STREQ(m_console->GetInput(), "/test_conZzUnique ");
    // The completed line ends in a space, so this Tab has no name left to complete and shows the
    // value instead.
    Key(CONSOLE_KEY_TAB);
    EXPECT_TRUE(Printed("test_conZzUnique = \"5\", default: \"5\""));
    Key(CONSOLE_KEY_ESCAPE);

    // A shared prefix lists once, then cycles in byte order and wraps.
    Type("/test_concase");
    const int listed = m_console->GetCurrentLine();
    Key(CONSOLE_KEY_TAB);
    EXPECT_STREQ(m_console->GetInput(), "/test_conCaseAlpha");
    // The cursor stays behind the common stem, so the suggested rest can be typed over.
    EXPECT_EQ(m_console->GetCursor(), StrLenOf("/test_conCase"));
    const int afterList = m_console->GetCurrentLine();
    EXPECT_GE(afterList - listed, 4);
    Key(CONSOLE_KEY_TAB);
    EXPECT_STREQ(m_console->GetInput(), "/test_conCaseBeta");
    Key(CONSOLE_KEY_TAB);
    EXPECT_STREQ(m_console->GetInput(), "/test_conCaseGamma");
    Key(CONSOLE_KEY_TAB);
    EXPECT_STREQ(m_console->GetInput(), "/test_conCaseAlpha");
    // Each Tab after the first only exchanges the suggestion and prints nothing.
    EXPECT_EQ(m_console->GetCurrentLine(), afterList); // listed once
    Key(CONSOLE_KEY_ESCAPE);

    // Arguments: a command's completer, filtered, sorted and cycled.
    Type("/test_conFew al");
    // "al" leaves out beta, which the completer added first, and the other two come in byte order.
    Key(CONSOLE_KEY_TAB);
    EXPECT_STREQ(m_console->GetInput(), "/test_conFew alpha");
    Key(CONSOLE_KEY_TAB);
    EXPECT_STREQ(m_console->GetInput(), "/test_conFew alpine");
    Key(CONSOLE_KEY_ESCAPE);
    Type("/test_conFew b");
    Key(CONSOLE_KEY_TAB);
    EXPECT_STREQ(m_console->GetInput(), "/test_conFew beta");
    // With a single match there is nothing to cycle through, so no typed length is kept.
    EXPECT_EQ(m_console->GetArgTyped(), 0u);
}

TEST_F(ConsoleTest, CompletionKeepsAHundredArgumentsAndWarnsOnce)
{
    WarningCounter warnings;
    Kernel::Get()->GetLog()->AddSink(&warnings, LOG_MASK_ALL);
    Type("/test_conMany ");
    Key(CONSOLE_KEY_TAB);
    // The sink lives on this test's stack, so it has to be unregistered before the test returns.
    Kernel::Get()->GetLog()->RemoveSink(&warnings);
    // 50 candidates are turned away, but they cause only one warning.
    EXPECT_EQ(warnings.count.load(), 1);
    EXPECT_STREQ(m_console->GetInput(), "/test_conMany item000");
    EXPECT_TRUE(Printed("  test_conMany item099", 120));
    EXPECT_FALSE(Printed("item100", 120));
}

TEST_F(ConsoleTest, DrawSlidesAndShowsTheSuggestion)
{
    RecordingDrawSink sink;
    m_console->SetDrawSink(&sink);
    con_screenSize.SetFloat(0.4f);
    m_console->Printf("hello\n");
    m_console->Draw(); // closed: nothing
    // A closed console does not even report its background, so the sink's -1 remains.
    EXPECT_EQ(sink.fraction, -1.0f);
    EXPECT_TRUE(sink.rows.empty());

    ASSERT_TRUE(m_console->Toggle());
    m_console->Draw();
    // The console slides by 3 per second, so one frame of 0.016 seconds opens it by 0.048. Nine
    // frames reach 0.4, and the forty below are more than enough.
    EXPECT_NEAR(m_console->GetFraction(), 3.0f * 0.016f, 1e-5f);
    EXPECT_NEAR(sink.fraction, m_console->GetFraction(), 1e-6f);
    for (int i = 0; i < 40; ++i)
        m_console->Draw();
    EXPECT_FLOAT_EQ(m_console->GetFraction(), 0.4f);
    sink.Reset();
    Type("/test_concase");
    Key(CONSOLE_KEY_TAB);
    m_console->SetClock(1.0f + 0.256f, 0.016f); // the cursor's visible phase
    m_console->Draw();
    bool green = false;
    bool typed = false;
    const size_t m = StrLenOf("test_conCase");
    for (const DrawnText& t : sink.texts) {
        if (t.palette == 2) {
            green = true;
            EXPECT_EQ(t.text, "Alpha");
            // The slash and the 12 typed letters fill 13 cells, and the suggestion starts one cell
            // further on, at 14 * 8 = 112.
            EXPECT_FLOAT_EQ(t.x, static_cast<float>(m + 2) * 8.0f);
        }
        if (t.palette == 7 && t.text == "/test_conCase")
            typed = true;
    }
    EXPECT_TRUE(green);
    EXPECT_TRUE(typed);
    bool foundHello = false;
    for (const std::string& row : sink.rows)
        foundHello = foundHello || row == "hello";
    EXPECT_TRUE(foundHello);

    // Closed again, notify lines show only with con_drawNotify.
    ASSERT_TRUE(m_console->Toggle());
    // Lets the console slide shut completely, so that rows drawn after the reset can only be
    // notify lines.
    for (int i = 0; i < 40; ++i)
        m_console->Draw();
    sink.Reset();
    con_drawNotify.SetInt(0);
    m_console->Draw();
    EXPECT_TRUE(sink.rows.empty());
    con_drawNotify.SetInt(1);
    m_console->Draw();
    EXPECT_FALSE(sink.rows.empty());
    con_drawNotify.SetInt(0);
    // The console lives until TearDown, longer than the sink, so it must not keep the pointer.
    m_console->SetDrawSink(nullptr);
}

TEST_F(ConsoleTest, DisabledConsoleNeverOpens)
{
    m_console->SetEnabled(false);
    EXPECT_FALSE(m_console->Toggle());
    EXPECT_FALSE(m_console->SetOpen(true));
    EXPECT_FALSE(m_console->IsOpen());
    // Disabling blocks only the opening. Output is still collected.
    m_console->Printf("still collected\n");
    EXPECT_EQ(Line(0), "still collected");
}

TEST_F(ConsoleTest, ThreadsLoggingWhileDrawing)
{
    RecordingDrawSink sink;
    m_console->SetDrawSink(&sink);
    m_console->Toggle();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Four threads write 1200 lines into a scroll-back of 260, so rows are being reused while Draw
    // reads them.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &stop] {
            for (int i = 0; i < 300 && !stop; ++i)
                ZEL_LOG_INFO("thread %d line %d", t, i);
        });
    for (int i = 0; i < 50; ++i) {
        m_console->Draw();
        sink.Reset();
    }
    for (std::thread& t : threads)
        t.join();
    stop = true;
    m_console->SetDrawSink(nullptr);
    EXPECT_TRUE(Printed("line 299", 20));
}

} // namespace
} // namespace zel
