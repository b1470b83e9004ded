// The on-screen developer tools: the pick list, the value adjuster, the frame graphs and
// the memory page, drawn into a recorder in place of the renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/SystemPaths.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"
#include "tools/DebuggerTestSupport.h"
#include "tools/Grapher.h"
#include "tools/MemoryStatsPage.h"
#include "tools/OnScreenDraw.h"
#include "tools/Selector.h"
#include "tools/VarAdjuster.h"

namespace zel {

// The tools read their switches and saved rows from these console variables. They belong to the
// whole process, so a test that sets one puts it back before it ends, or the next test starts with
// rows or pages it did not ask for.
extern CVar adjuster_enable;
extern CVar adjuster_settings;
extern CVar grapher_settings;
extern CVar mem_showStats;
extern CVar mem_showTags;
extern CVar mem_showTexMemTags;

namespace {

// Targets for the adjuster's rows, one for each kind of slider. Their names share the start
// "test_adj", which the removal test uses to check that a partial name matches no row.
CVar test_adjFloat("test_adjFloat", CVAR_FLOAT, "1", CVAR_NONE);
CVar test_adjInt("test_adjInt", CVAR_INT, "0", CVAR_NONE);
CVar test_adjColour("test_adjColour", CVAR_COLOR, "10 20 30 255", CVAR_NONE);
CVar test_adjFloatTwo("test_adjFloatTwo", CVAR_FLOAT, "1", CVAR_NONE);

// Puts x in the low 16 bits and y in the high 16, so Pack(404, 16) is 16 * 65536 + 404 = 1048980.
// The masks keep a negative x from spilling its sign bits into y.
i32 Pack(int x, int y)
{
    return static_cast<i32>((static_cast<u32>(x) & 0xFFFFu) | ((static_cast<u32>(y) & 0xFFFFu) << 16));
}

// Builds a button or wheel message. The tests pass 0 in param1 for a button and the signed number
// of notches for the wheel; the position is packed in client pixels.
KernelMessage Mouse(i32 id, i32 param1, int x, int y)
{
    KernelMessage m;
    m.id = id;
    m.param1 = param1;
    m.param2 = Pack(x, y);
    return m;
}

// Carries the position as two floats whose bits are copied unchanged into the integer parameters.
// A cast would turn 404.0f into the integer 404, which read back as float bits is a tiny number
// and not 404. A click packs its position in another way, so the two helpers can't stand in for
// each other.
KernelMessage MouseMove(float vx, float vy)
{
    KernelMessage m;
    m.id = MSG_MOUSE_MOVE;
    std::memcpy(&m.param1, &vx, sizeof(vx));
    std::memcpy(&m.param2, &vy, sizeof(vy));
    return m;
}

struct Drawn {
    float x, y;
    u32 colour;
    std::string text;
};

// Records what the tools print and draw.
struct DrawRecorder {
    std::vector<Drawn> texts;
    // Flat x, y pairs from the line calls, joined together. The callback's count is in points, so
    // it copies 2 * count floats.
    std::vector<float> linePoints;
    int rects = 0;
    OnScreenRecorder recorder;

    // Registers a recorder that points back to this object. The lambdas capture nothing and find
    // the object through their user argument, so a DrawRecorder must stay at one address, neither
    // copied nor moved, for as long as it is registered.
    DrawRecorder()
    {
        recorder.user = this;
        recorder.text = [](void* user, float x, float y, u32 colour, const char* text) {
            static_cast<DrawRecorder*>(user)->texts.push_back({x, y, colour, text});
        };
        recorder.rect = [](void* user, float, float, float, float, u32) { ++static_cast<DrawRecorder*>(user)->rects; };
        recorder.lines = [](void* user, const float* points, u32 count, u32) {
            auto* self = static_cast<DrawRecorder*>(user);
            self->linePoints.insert(self->linePoints.end(), points, points + 2 * count);
        };
        SetOnScreenRecorder(&recorder);
    }
    // Leaves no recorder registered, whatever was set before. Two recorders with nested lifetimes
    // don't work: the end of the inner one also cuts off the outer one.
    ~DrawRecorder() { SetOnScreenRecorder(nullptr); }

    // Compares the whole text, colour codes and padding included. The pointer leads into texts, so
    // a further draw or a clear makes it invalid.
    const Drawn* Find(const std::string& text) const
    {
        for (const Drawn& d : texts)
            if (d.text == text)
                return &d;
        return nullptr;
    }
    // Gives the place in drawing order of the first exact match, or -1. The tag tree test compares
    // these places to check which row comes above which.
    int IndexOf(const std::string& text) const
    {
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i].text == text)
                return static_cast<int>(i);
        return -1;
    }
};

// Collects the console lines the tools print.
class ConsoleLines final : public ILogSink {
public:
    // Listens from construction to destruction, so it must be made before the command whose output
    // is wanted. The kernel has to exist at both ends.
    ConsoleLines() { Kernel::Get()->GetLog()->AddSink(this, LOG_CONSOLE); }
    ~ConsoleLines() override { Kernel::Get()->GetLog()->RemoveSink(this); }
    void Write(u32, const char*, int, const char* text) override { lines.emplace_back(text); }
    // Looks for a part of a line, so a prefix or colour code around the message doesn't matter.
    // Lines add up over the object's life, and a match may come from an earlier command.
    bool Has(const std::string& part) const
    {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

// --- Pick list -----------------------------------------------------------------------

struct Picks {
    std::vector<std::pair<i32, std::string>> calls;
    // The list hands back the context pointer given to ShowList, which must be a Picks. The text
    // is copied into a string, so it can be checked after the list has changed.
    static void OnPick(void* context, i32 index, const char* text)
    {
        static_cast<Picks*>(context)->calls.emplace_back(index, text);
    }
};

// An empty piece makes no line: "a;;b;c" gives a, b and c, with b at index 1.
TEST(SelectorTest, SplitsLinesAndLimitsThem)
{
    Selector selector;
    Picks picks;
    selector.ShowList(&Picks::OnPick, &picks, "a;;b;c");
    ASSERT_EQ(selector.GetCount(), 3u);
    EXPECT_STREQ(selector.GetLine(1), "b");
    // A carriage return and a line feed end a line just as a semicolon does, and the pair adds no
    // empty line between them. The longest line is "longer line" with 11 characters.
    selector.ShowList(&Picks::OnPick, &picks, "^1red\r\nlonger line\n");
    EXPECT_EQ(selector.GetCount(), 2u);
    EXPECT_EQ(selector.GetLongest(), 11u);

    std::string many;
    // Makes x0 to x128, one more than the list holds. The first 128 stay, so the last index, 127,
    // holds "x127" and "x128" is dropped.
    for (int i = 0; i < 129; ++i)
        many += "x" + std::to_string(i) + ";";
    selector.ShowList(&Picks::OnPick, &picks, many.c_str());
    EXPECT_EQ(selector.GetCount(), 128u);
    EXPECT_STREQ(selector.GetLine(127), "x127");

    // A text longer than the buffer is cut, not refused. One line remains, one character shorter
    // than the buffer because the terminating zero needs a place.
    std::string huge(5000, 'y');
    selector.ShowList(&Picks::OnPick, &picks, huge.c_str());
    EXPECT_EQ(selector.GetCount(), 1u);
    EXPECT_EQ(selector.GetLongest(), SELECTOR_TEXT_SIZE - 1);

    // The command reaches the selector on the stack with no set-up here, and hiding empties the
    // list.
    ConCmdSystem::ExecuteLine("selector_hide");
    EXPECT_EQ(selector.GetCount(), 0u);
}

TEST(SelectorTest, ClickOnOneLineCallsBack)
{
    Selector selector;
    selector.SetMetrics(8.0f, 10.0f); // rows of 12 pixels from y = 10, x from 400
    Picks picks;
    selector.ShowList(&Picks::OnPick, &picks, "one;two;three");
    selector.SetMarked(1, true);
    // Press on one line and release on another: nothing.
    EXPECT_TRUE(selector.OnMessage(Mouse(MSG_MOUSE_DOWN, 0, 404, 16)));
    EXPECT_FALSE(selector.OnMessage(Mouse(MSG_MOUSE_UP, 0, 404, 28)));
    EXPECT_TRUE(picks.calls.empty());
    // Press and release on line 1.
    EXPECT_TRUE(selector.OnMessage(Mouse(MSG_MOUSE_DOWN, 0, 404, 28)));
    EXPECT_TRUE(selector.OnMessage(Mouse(MSG_MOUSE_UP, 0, 404, 28)));
    ASSERT_EQ(picks.calls.size(), 1u);
    EXPECT_EQ(picks.calls[0].first, 1);
    EXPECT_EQ(picks.calls[0].second, "two");
    // Outside the list.
    EXPECT_FALSE(selector.OnMessage(Mouse(MSG_MOUSE_DOWN, 0, 300, 28)));
    EXPECT_FALSE(selector.OnMessage(Mouse(MSG_MOUSE_DOWN, 0, 404, 10)));
    // Hover through the virtual screen position.
    EXPECT_TRUE(selector.OnMessage(MouseMove(404.0f, 40.0f)));
    EXPECT_EQ(selector.GetHovered(), 2);

    // Packed client positions scale from the window's client size to the screen's.
    float sw = 0.0f, sh = 0.0f;
    onscreen::ScreenSize(sw, sh);
    onscreen::SetClientSize(static_cast<int>(sw) / 2, static_cast<int>(sh) / 2);
    picks.calls.clear();
    EXPECT_TRUE(selector.OnMessage(Mouse(MSG_MOUSE_DOWN, 0, 202, 14)));
    EXPECT_TRUE(selector.OnMessage(Mouse(MSG_MOUSE_UP, 0, 202, 14)));
    // Comes before the ASSERT, which leaves the test when it fails. The halved client size would
    // otherwise stay and shift the packed positions of later tests.
    onscreen::SetClientSize(0, 0);
    ASSERT_EQ(picks.calls.size(), 1u);
    EXPECT_EQ(picks.calls[0].first, 1);
    EXPECT_TRUE(selector.OnMessage(MouseMove(404.0f, 40.0f)));

    DrawRecorder drawn;
    selector.Draw();
    EXPECT_EQ(drawn.rects, 3); // background, the marked line, the hovered line
    ASSERT_EQ(drawn.texts.size(), 3u);
    EXPECT_EQ(drawn.texts[2].text, "three");
    EXPECT_FLOAT_EQ(drawn.texts[2].y, 10.0f + 2 * 12.0f);
    EXPECT_TRUE(selector.IsMarked(1));
    selector.ShowList(&Picks::OnPick, &picks, "again");
    EXPECT_FALSE(selector.IsMarked(1));
}

// --- Value adjuster ----------------------------------------------------------------------

class AdjusterTest : public ::testing::Test {
protected:
    // The settings are emptied before the adjuster is made because its constructor loads its rows
    // from them. The enable switch must be on for the mouse tests, as OnMessage takes nothing
    // while it is 0.
    void SetUp() override
    {
        adjuster_settings.SetText("");
        adjuster_enable.SetInt(1);
        m_adjuster = new VarAdjuster();
        m_adjuster->SetScreenWidth(1024.0f); // slider from x = 874 to 974, rows of 10 from y = 10
    }
    // The adjuster goes first: while it lives it reloads its rows on a change of the settings
    // text, so clearing the text earlier would set off a needless reload.
    void TearDown() override
    {
        delete m_adjuster;
        adjuster_enable.SetInt(0);
        adjuster_settings.SetText("");
    }
    // A plain pointer, because one test deletes the adjuster and makes another halfway through.
    // TearDown deletes whichever one is there at the end.
    VarAdjuster* m_adjuster = nullptr;
};

// Adding a row also rewrites adjuster_settings, and the constructor reads it back. That text is
// what keeps the rows between runs, with the form "name min max ," for each row.
TEST_F(AdjusterTest, RowsOverwriteAndKeepTheirSettings)
{
    ConCmdSystem::ExecuteLine("adjuster_addCvar test_adjFloat");
    ASSERT_EQ(m_adjuster->GetCount(), 1u);
    EXPECT_EQ(m_adjuster->GetRow(0).kind, ADJUSTER_FLOAT);
    EXPECT_FLOAT_EQ(m_adjuster->GetRow(0).minimum, 0.0f);
    EXPECT_FLOAT_EQ(m_adjuster->GetRow(0).maximum, 100.0f);
    // The second add finds the row by its name and replaces its range, so the count stays at 1 and
    // the default range of 0 to 100 gives way to 0.5 to 2.
    ConCmdSystem::ExecuteLine("adjuster_addCvar test_adjFloat 0.5 2");
    ASSERT_EQ(m_adjuster->GetCount(), 1u);
    EXPECT_FLOAT_EQ(m_adjuster->GetRow(0).minimum, 0.5f);
    EXPECT_FLOAT_EQ(m_adjuster->GetRow(0).maximum, 2.0f);
    EXPECT_STREQ(adjuster_settings.GetText(), "test_adjFloat 0.5 2 ,");

    ConCmdSystem::ExecuteLine("adjuster_addCvar test_adjInt 0 10");
    ConCmdSystem::ExecuteLine("adjuster_addCvar test_adjColour");
    EXPECT_EQ(m_adjuster->GetRow(2).kind, ADJUSTER_COLOR);

    // A name that only prefixes a row's name removes nothing.
    ConCmdSystem::ExecuteLine("adjuster_removeCvar test_adj");
    EXPECT_EQ(m_adjuster->GetCount(), 3u);

    // The rows come back from the settings.
    const std::string settings = adjuster_settings.GetText();
    // The second adjuster gets nothing from the first except through the settings variable, which
    // stands for a restart. The rows return in the order they were added, with test_adjInt at
    // index 1.
    delete m_adjuster;
    m_adjuster = new VarAdjuster();
    ASSERT_EQ(m_adjuster->GetCount(), 3u);
    EXPECT_STREQ(m_adjuster->GetRow(1).name.CStr(), "test_adjInt");
    EXPECT_FLOAT_EQ(m_adjuster->GetRow(1).maximum, 10.0f);

    ConCmdSystem::ExecuteLine("adjuster_removeCvar test_adjInt");
    EXPECT_EQ(m_adjuster->GetCount(), 2u);
    EXPECT_EQ(std::string(adjuster_settings.GetText()).find("test_adjInt"), std::string::npos);

    // A settings change made elsewhere reloads the rows.
    adjuster_settings.SetText("test_adjFloatTwo 0 3 ,");
    ASSERT_EQ(m_adjuster->GetCount(), 1u);
    EXPECT_STREQ(m_adjuster->GetRow(0).name.CStr(), "test_adjFloatTwo");
}

// A dotted name leads through script tables to a number. Each bad path gets its own message,
// depending on where the search fails: the first name, a table in the middle, or the value at the
// end.
TEST_F(AdjusterTest, ScriptValuesAndBadPaths)
{
    ASSERT_TRUE(ScriptServer::Get()->RunString("AdjTest = { car = { grip = 1.5 } }", "test"));
    ConsoleLines lines;
    ConCmdSystem::ExecuteLine("adjuster_addCvar AdjTest.car.grip");
    ASSERT_EQ(m_adjuster->GetCount(), 1u);
    EXPECT_EQ(m_adjuster->GetRow(0).kind, ADJUSTER_FLOAT);
    EXPECT_FLOAT_EQ(m_adjuster->GetValue(0), 1.5f);

    ConCmdSystem::ExecuteLine("adjuster_addCvar NoSuchTable.x");
    EXPECT_TRUE(lines.Has("Can't find cVar or global script table 'NoSuchTable'"));
    ConCmdSystem::ExecuteLine("adjuster_addCvar AdjTest.nope.x");
    EXPECT_TRUE(lines.Has("Can't find script table 'AdjTest.nope.x'"));
    ConCmdSystem::ExecuteLine("adjuster_addCvar AdjTest.car.none");
    EXPECT_TRUE(lines.Has("Can't find script table value 'none'"));
    // The part after the colon names a type. It is refused here although the variable before it
    // exists.
    ConCmdSystem::ExecuteLine("adjuster_addCvar test_adjInt:weird");
    EXPECT_TRUE(lines.Has("Unsupported variable type 'weird'"));
    ConCmdSystem::ExecuteLine("adjuster_addCvar");
    EXPECT_TRUE(lines.Has("Usage: /adjuster_addCvar <cvar name> [<minvalue> <maxvalue>]"));
}

// Rows are 10 high from y = 10, so y = 15, 25 and 35 hit the colour, the integer and the float
// row, in the order they are added below.
TEST_F(AdjusterTest, MouseSetsValuesByKind)
{
    // Earlier tests may have moved these values, and the checks below depend on the red, the green
    // and the starting number.
    test_adjColour.SetText("10 20 30 255");
    test_adjInt.SetInt(0);
    m_adjuster->AddRow("test_adjColour ");
    m_adjuster->AddRow("test_adjInt 0 10 ");
    m_adjuster->AddRow("test_adjFloat 5 5 ");

    // The right third of a colour row sets blue.
    EXPECT_TRUE(m_adjuster->OnMessage(Mouse(MSG_MOUSE_DOWN, 0, 874 + 90, 15)));
    const u32 colour = test_adjColour.GetUInt();
    EXPECT_EQ((colour >> 16) & 0xFF, 10u);
    EXPECT_EQ((colour >> 8) & 0xFF, 20u);
    EXPECT_EQ(colour & 0xFF, static_cast<u32>((2.7f - 2.0f) * 255.0f));
    m_adjuster->OnMessage(Mouse(MSG_MOUSE_UP, 0, 874 + 90, 15));
    EXPECT_EQ(m_adjuster->GetSelected(), -1);

    // Wheel over an integer row at its maximum stays there.
    test_adjInt.SetInt(10);
    // The wheel message is taken although the value can't rise: 10 + 3 is held at the maximum of
    // 10. One notch down then gives 9, so a notch is one whole step for this range.
    EXPECT_TRUE(m_adjuster->OnMessage(Mouse(MSG_MOUSE_WHEEL, 3, 874 + 50, 25)));
    EXPECT_EQ(test_adjInt.GetInt(), 10);
    m_adjuster->OnMessage(Mouse(MSG_MOUSE_WHEEL, -1, 874 + 50, 25));
    EXPECT_EQ(test_adjInt.GetInt(), 9);

    // Min = max: the value is the minimum, never NaN, and the marker is finite.
    EXPECT_TRUE(m_adjuster->OnMessage(Mouse(MSG_MOUSE_DOWN, 0, 874 + 30, 35)));
    EXPECT_FLOAT_EQ(test_adjFloat.GetFloat(), 5.0f);
    m_adjuster->OnMessage(Mouse(MSG_MOUSE_UP, 0, 874 + 30, 35));
    DrawRecorder drawn;
    m_adjuster->Draw();
    ASSERT_FALSE(drawn.linePoints.empty());
    for (float v : drawn.linePoints)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_NE(drawn.Find("test_adjInt"), nullptr);
    EXPECT_NE(drawn.Find("9"), nullptr);
    // The colour's text shows red, green and blue with three digits each; 178 is the blue set by
    // the first click.
    EXPECT_NE(drawn.Find("010|020|178"), nullptr);

    // A row height of 0 takes no mouse input.
    CVar::Find("adjuster_height")->SetFloat(0.0f);
    EXPECT_FALSE(m_adjuster->OnMessage(Mouse(MSG_MOUSE_DOWN, 0, 874 + 30, 15)));
    CVar::Find("adjuster_height")->SetFloat(10.0f);
    adjuster_enable.SetInt(0);
    EXPECT_FALSE(m_adjuster->OnMessage(Mouse(MSG_MOUSE_DOWN, 0, 874 + 30, 15)));
}

// Ranges whose ends overflow to infinities (the value's place on the slider is then
// NaN) and a value that is not a number: every line drawn stays finite.
TEST_F(AdjusterTest, InfiniteRangesAndNaNValuesDrawFiniteLines)
{
    // 1e39 is larger than the largest float, about 3.4e38, so these ends become infinite. The
    // second text has its ends reversed, the third has one finite end, and the last is an ordinary
    // range that isolates the effect of a bad value.
    const char* const settings[] = {"test_adjFloat -1e39 1e39 ,", "test_adjFloat 1e39 -1e39 ,",
                                    "test_adjFloat 0 1e39 ,", "test_adjFloat 0 1 ,"};
    for (const char* text : settings) {
        SCOPED_TRACE(text);
        for (const char* value : {"1", "nan", "inf", "-inf"}) {
            SCOPED_TRACE(value);
            adjuster_settings.SetText(text);
            test_adjFloat.SetText(value);
            ASSERT_EQ(m_adjuster->GetCount(), 1u);
            // A fresh recorder for each pair of range and value. With a shared one, points from an
            // earlier round would hide a Draw that produced none.
            DrawRecorder drawn;
            m_adjuster->Draw();
            ASSERT_FALSE(drawn.linePoints.empty());
            for (float v : drawn.linePoints)
                EXPECT_TRUE(std::isfinite(v));
        }
    }
    test_adjFloat.SetText("1");
}

TEST_F(AdjusterTest, SixtyFifthRowIsRefused)
{
    // The variables are entered in a registry that outlives the test, so they and their names are
    // static. On a repeated run the vectors are already filled and nothing is registered twice.
    static std::vector<std::unique_ptr<CVar>> vars;
    static std::vector<std::string> names;
    if (vars.empty()) {
        // Reserving keeps the strings in place while the vector grows. Without it a later
        // push_back could move them and leave dangling the name pointers already handed to the
        // CVar constructor.
        names.reserve(65);
        for (int i = 0; i < 65; ++i) {
            names.push_back("test_adjMany" + std::to_string(i));
            vars.push_back(std::make_unique<CVar>(names.back().c_str(), CVAR_FLOAT, "0", CVAR_NONE));
            // Registers a variable by hand only where its constructor has not already made it
            // known by name.
            if (!CVar::Find(names.back().c_str()))
                CVarRegistry::Register(vars.back().get());
        }
    }
    ConsoleLines lines;
    // Rows 0 to 63 fill the table and the row with index 64 is turned down. The count stays at the
    // limit and the console tells the developer why.
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(m_adjuster->ParseRow(names[i].c_str()));
    EXPECT_FALSE(m_adjuster->ParseRow(names[64].c_str()));
    EXPECT_EQ(m_adjuster->GetCount(), ADJUSTER_MAX_ROWS);
    EXPECT_TRUE(lines.Has("The adjuster is full"));
}

// --- Frame graphs ------------------------------------------------------------------------

TEST(GrapherTest, SettingsCommandsAndDump)
{
    // The settings are pairs of a graph's number and its bar, so "0" alone means the first graph
    // with bar 0. They are set before the Grapher is made, so that what an earlier test left
    // doesn't count.
    grapher_settings.SetText("0");
    Grapher grapher;
    grapher.Init();
    grapher.RegisterCommands();
    EXPECT_TRUE(grapher.IsActive(GRAPH_FPS));
    ConsoleLines lines;
    ConCmdSystem::ExecuteLine("grapher_activateGraph FrameTime 2");
    // Two pairs: graph 0 with bar 0 and graph 1 with bar 2. The blank at the end is part of the
    // stored form.
    EXPECT_STREQ(grapher_settings.GetText(), "0 0 1 2 ");
    // Graph names tell letter case apart: "fps" finds nothing although "Fps" is on. The method
    // just returns false; the message to the console comes with the command.
    EXPECT_FALSE(grapher.Activate("fps", 1));
    ConCmdSystem::ExecuteLine("grapher_activateGraph fps 1");
    EXPECT_TRUE(lines.Has("Can't find graph 'fps'"));
    EXPECT_TRUE(grapher.Activate("prof01", 3));
    // Turning on a profiler slot works but leaves the saved text as it was, so that choice lasts
    // no longer than this Grapher.
    EXPECT_STREQ(grapher_settings.GetText(), "0 0 1 2 ");
    EXPECT_TRUE(grapher.Deactivate("User2")); // off already: found, nothing changes
    ConCmdSystem::ExecuteLine("grapher_deactivateGraph");
    EXPECT_TRUE(lines.Has("Usage: /grapher_deactivateGraph <graph name>"));

    // After a restart the profiler slot is off again.
    Grapher again;
    again.Init();
    again.LoadSettings();
    EXPECT_TRUE(again.IsActive(GRAPH_FRAME_TIME));
    EXPECT_EQ(again.GetBar(GRAPH_FRAME_TIME), 2);
    EXPECT_FALSE(again.IsActive(7));

    // A three-frame dump: the names, then a tab-separated line per frame.
    FixedPath path;
    ASSERT_TRUE(GetUserFilePath("test", "graph_dump_test.txt", path));
    ASSERT_TRUE(again.StartDump(path.CStr(), 3));
    // The user graph is off, so its value of 7 must not appear in the dump, which has columns for
    // the two active graphs alone.
    Grapher::SetUserValue(0, 7.0f);
    // A frame time in seconds gives both columns: 0.02 is 1 / 0.02 = 50 frames per second and 20
    // milliseconds. The third Record completes the dump, and the file can be read straight after
    // it.
    again.Record(0.02f, 10, 100);
    again.Record(0.04f, 11, 100);
    EXPECT_TRUE(again.IsDumping());
    again.Record(0.05f, 12, 100);
    EXPECT_FALSE(again.IsDumping());
    EXPECT_EQ(test::ReadFile(path.CStr()), "Fps\tFrameTime\n50\t20\n25\t40\n20\t50\n");
    // Index 0 is the newest sample, the 0.05 seconds recorded last, in milliseconds.
    EXPECT_FLOAT_EQ(again.GetValue(GRAPH_FRAME_TIME, 0), 50.0f);

    // A frame count above the command's limit gets the usage line instead of a dump.
    ConCmdSystem::ExecuteLine("grapher_dumpGraphs 100001", CONCMD_SOURCE_PLAYER);
    EXPECT_TRUE(lines.Has("Usage: /grapher_dumpGraphs"));
    grapher_settings.SetText("0");
}

TEST(GrapherTest, SettingsTextFromAFile)
{
    struct Case {
        const char* text;
        bool fps, frameTime;
        int frameTimeBar;
    };
    // A missing or unreadable number counts as 0, so "x 1" turns on graph 0 and "1" gives graph 1
    // bar 0. Graph numbers out of range, such as 99 and -3, are passed over without harm to the
    // pairs around them. An empty text leaves even the first graph off.
    const Case cases[] = {
        {"", false, false, 0},
        {"1 5", false, true, 5},
        {"x 1", true, false, 0},
        {"1 y 99 99 -3 0", false, true, 0},
        {"1", false, true, 0},
    };
    for (const Case& c : cases) {
        grapher_settings.SetText(c.text);
        Grapher g;
        g.Init();
        g.LoadSettings();
        EXPECT_EQ(g.IsActive(GRAPH_FPS), c.fps) << c.text;
        EXPECT_EQ(g.IsActive(GRAPH_FRAME_TIME), c.frameTime) << c.text;
        EXPECT_EQ(g.GetBar(GRAPH_FRAME_TIME), c.frameTimeBar) << c.text;
    }
    grapher_settings.SetText("0");
}

// --- Memory page -------------------------------------------------------------------------

TEST(MemoryStatsPageTest, OverallBlocksAndTagTree)
{
    // Sets the page's time by hand, so what it draws doesn't depend on how long the tests before
    // it took.
    MemoryStatsPage::SetClock(100.0f);
    {
        DrawRecorder drawn;
        mem_showStats.SetInt(1);
        MemoryStatsPage::Draw();
        int names = 0;
        // A block's heading starts with the colour code "^5"; rfind with position 0 tests just the
        // start of the text. Level 1 must draw two such blocks, and level 2 adds the custom one.
        for (const Drawn& d : drawn.texts)
            if (d.text.rfind("^5", 0) == 0)
                ++names;
        EXPECT_EQ(names, 2);
        EXPECT_NE(drawn.Find("^5Overall"), nullptr);
        EXPECT_NE(drawn.Find("^5Frame overall"), nullptr);
        EXPECT_NE(drawn.Find("^2Stats"), nullptr);
        mem_showStats.SetInt(2);
        drawn.texts.clear();
        MemoryStatsPage::Draw();
        EXPECT_NE(drawn.Find("^5Overall custom"), nullptr);
        mem_showStats.SetInt(0);
    }
    // The tags are registered in an awkward order, the child "Render/Textures" before its parent.
    // "Renderer" begins with "Render" but has no slash after it, so it must come out as a
    // neighbour and not as a child.
    MemoryTagRegistry& tags = Kernel::Get()->GetTagRegistry();
    tags.GetTag("Renderer");
    tags.GetTag("Render/Textures");
    tags.GetTag("Render");
    {
        DrawRecorder drawn;
        mem_showTags.SetInt(2);
        MemoryStatsPage::Draw();
        const int render = drawn.IndexOf("Render");
        const int textures = drawn.IndexOf("Textures");
        const int renderer = drawn.IndexOf("Renderer");
        // These stop the test on failure because the places are used as indexes below, where -1
        // would read outside the vector.
        ASSERT_GE(render, 0);
        ASSERT_GT(textures, render);
        ASSERT_GT(renderer, textures);
        EXPECT_FLOAT_EQ(drawn.texts[render].x, 520.0f);
        // One level down the tree moves the text 20 pixels to the right, and the row shows just
        // the last part of the tag's path.
        EXPECT_FLOAT_EQ(drawn.texts[textures].x, 540.0f);
        EXPECT_FLOAT_EQ(drawn.texts[renderer].x, 520.0f);
        drawn.texts.clear();
        // Level 1 keeps the top of the tree: "Textures" disappears while "Renderer" stays. The
        // texts were cleared first, or the row from level 2 would still be found.
        mem_showTags.SetInt(1);
        MemoryStatsPage::Draw();
        EXPECT_EQ(drawn.IndexOf("Textures"), -1);
        EXPECT_GE(drawn.IndexOf("Renderer"), 0);
        mem_showTags.SetInt(0);
    }
    MemoryStatsPage::SetClock(-1.0f);
}

TEST(MemoryStatsPageTest, ColoursNamesAndTextureTable)
{
    // The first argument is the time of the last change and the second the current time. A
    // difference of 0 or less is full red, 1 is halfway with green and blue at 0x7F, and 3 has
    // faded to white.
    EXPECT_EQ(MemoryStatsPage::ActivityColour(10.0f, 13.0f), 0xFFFFFFFFu);
    EXPECT_EQ(MemoryStatsPage::ActivityColour(10.0f, 9.0f), 0xFFFF0000u);
    EXPECT_EQ(MemoryStatsPage::ActivityColour(10.0f, 10.0f), 0xFFFF0000u);
    EXPECT_EQ(MemoryStatsPage::ActivityColour(10.0f, 11.0f), 0xFFFF7F7Fu);
    EXPECT_STREQ(MemoryStatsPage::GetPoolCategoryName(9), "Undefined");
    EXPECT_STREQ(MemoryStatsPage::GetPoolCategoryName(-1), "Undefined");
    EXPECT_STREQ(MemoryStatsPage::GetPoolCategoryName(6), "UI");

    // Gives category n a count of n and n kilobytes, so each row can be told by its numbers. The
    // total is 0 + 1 + 2 + 3 + 4 + 5 + 6 = 21 in both columns.
    MemoryStatsPage::SetTextureCounter([](u32 category, u32& count, u64& bytes) {
        count = category;
        bytes = 1024u * category;
        return true;
    });
    DrawRecorder drawn;
    mem_showTexMemTags.SetInt(1);
    MemoryStatsPage::DrawTextureTable();
    // The switch and the counter are put back before the checks, so a failed check leaves neither
    // behind for other tests.
    mem_showTexMemTags.SetInt(0);
    MemoryStatsPage::SetTextureCounter(nullptr);
    EXPECT_NE(drawn.Find("Particles"), nullptr);
    EXPECT_NE(drawn.Find("    5        5.00"), nullptr);
    EXPECT_NE(drawn.Find("   21       21.00"), nullptr); // the total
}

} // namespace
} // namespace zel
