#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kernel/FileLogSink.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/LogWindow.h"
#include "kernel/Timer.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

// Records what reaches it.
class RecordingSink : public ILogSink {
public:
    struct Entry {
        u32 level;
        std::string file;
        int line;
        std::string text;
    };
    void Write(u32 level, const char* sourceFile, int line, const char* text) override
    {
        entries.push_back({level, sourceFile ? sourceFile : "(null)", line, text ? text : "(null)"});
    }
    std::vector<Entry> entries;
};

// Writes through a log object of the test's own.
void WriteTo(Log& log, u32 level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void WriteTo(Log& log, u32 level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log.WriteV(level, "Test.cpp", 7, format, args);
    va_end(args);
}

Log& KernelLog()
{
    return *Kernel::Instance()->GetLog();
}

// The kernel's log, with its sinks moved aside so that a test sees only its own.
class LogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log& log = KernelLog();
        m_mask = log.GetMask();
        for (u32 i = 0; i < log.GetSinkCount(); ++i)
            m_saved.push_back(log.GetSink(i));
        for (const Log::SinkEntry& e : m_saved)
            log.RemoveSink(e.sink);
    }
    void TearDown() override
    {
        Log& log = KernelLog();
        while (log.GetSinkCount() > 0)
            log.RemoveSink(log.GetSink(0).sink);
        for (const Log::SinkEntry& e : m_saved)
            log.AddSink(e.sink, e.mask);
        log.SetMask(m_mask);
    }

private:
    std::vector<Log::SinkEntry> m_saved;
    u32 m_mask = LOG_MASK_ALL;
};

using LogTest = LogFixture;

TEST_F(LogTest, MasksSelectLevels)
{
    struct Case {
        u32 sinkMask;
        u32 logMask;
        std::vector<u32> delivered;
    };
    const u32 all[] = {LOG_DEBUG, LOG_INFO, LOG_WARNING, LOG_ERROR, LOG_FATAL, LOG_CONSOLE, 64};
    const Case cases[] = {
        {LOG_MASK_PROBLEMS, LOG_MASK_ALL, {LOG_WARNING, LOG_ERROR, LOG_FATAL}},
        {LOG_MASK_ALL, LOG_MASK_ALL, {LOG_DEBUG, LOG_INFO, LOG_WARNING, LOG_ERROR, LOG_FATAL, LOG_CONSOLE}},
        {LOG_CONSOLE, LOG_MASK_ALL, {LOG_CONSOLE}},
        {LOG_MASK_ALL, LOG_ERROR | LOG_INFO, {LOG_INFO, LOG_ERROR}}, // the log's own mask filters too
        {0, LOG_MASK_ALL, {}},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        KernelLog().SetMask(c.logMask);
        ASSERT_TRUE(KernelLog().AddSink(&sink, c.sinkMask));
        for (u32 level : all)
            Log::Write(level, "File.cpp", 12, "level %u", level);
        KernelLog().RemoveSink(&sink);

        std::vector<u32> got;
        for (const auto& e : sink.entries)
            got.push_back(e.level);
        EXPECT_EQ(got, c.delivered) << "sink mask " << c.sinkMask << " log mask " << c.logMask;
    }
}

TEST_F(LogTest, LevelNames)
{
    struct Case {
        u32 level;
        const char* name;
    };
    const Case cases[] = {{LOG_DEBUG, "DEBUG"},     {LOG_INFO, "INFO"},   {LOG_WARNING, "WARNING"},
                          {LOG_ERROR, "ERROR"},     {LOG_FATAL, "FATAL"}, {LOG_CONSOLE, "CONSOLE"},
                          {64, "!UNKNOWN!"},        {0, "!UNKNOWN!"},     {LOG_INFO | LOG_ERROR, "!UNKNOWN!"}};
    for (const Case& c : cases)
        EXPECT_STREQ(Log::GetLevelName(c.level), c.name) << c.level;
}

TEST(LogSinkListTest, AddTwiceKeepsOneEntryWithSecondMask)
{
    Log log;
    log.Init();
    const u32 base = log.GetSinkCount(); // the debugger sink when one is attached
    RecordingSink sink;
    ASSERT_TRUE(log.AddSink(&sink, LOG_MASK_ALL));
    ASSERT_TRUE(log.AddSink(&sink, LOG_ERROR));
    EXPECT_EQ(log.GetSinkCount(), base + 1);
    ASSERT_NE(log.FindSink(&sink), nullptr);
    EXPECT_EQ(log.FindSink(&sink)->mask, LOG_ERROR);

    WriteTo(log, LOG_INFO, "not this");
    WriteTo(log, LOG_ERROR, "but this");
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_EQ(sink.entries[0].text, "but this");
    log.Shutdown();
}

TEST(LogSinkListTest, RemovingTheFirstOfThreeSwapsInTheLast)
{
    Log log; // no Init: no debugger sink even under a debugger
    RecordingSink first, second, third;
    log.AddSink(&first, LOG_MASK_ALL);
    log.AddSink(&second, LOG_MASK_ALL);
    log.AddSink(&third, LOG_MASK_ALL);
    log.RemoveSink(&first);
    ASSERT_EQ(log.GetSinkCount(), 2u);
    EXPECT_EQ(log.GetSink(0).sink, &third);
    EXPECT_EQ(log.GetSink(1).sink, &second);
    EXPECT_EQ(log.FindSink(&first), nullptr);

    log.RemoveSink(&first); // not registered: nothing changes
    EXPECT_EQ(log.GetSinkCount(), 2u);
}

TEST(LogSinkListTest, TwentyFirstSinkIsRefused)
{
    Log log;
    RecordingSink sinks[LOG_MAX_SINKS + 1];
    for (u32 i = 0; i < LOG_MAX_SINKS; ++i)
        ASSERT_TRUE(log.AddSink(&sinks[i], LOG_MASK_ALL));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(log.AddSink(&sinks[LOG_MAX_SINKS], LOG_MASK_ALL));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.GetSinkCount(), LOG_MAX_SINKS);
    // A sink already in the full table still gets its new mask.
    EXPECT_TRUE(log.AddSink(&sinks[3], LOG_ERROR));
    EXPECT_EQ(log.FindSink(&sinks[3])->mask, LOG_ERROR);
    EXPECT_FALSE(log.AddSink(nullptr, LOG_MASK_ALL));

    WriteTo(log, LOG_INFO, "x");
    EXPECT_TRUE(sinks[3].entries.empty());
    EXPECT_EQ(sinks[19].entries.size(), 1u);
    EXPECT_TRUE(sinks[20].entries.empty());
}

TEST_F(LogTest, ConsolePrintfKeepsPercentSigns)
{
    RecordingSink sink;
    KernelLog().AddSink(&sink, LOG_MASK_ALL);
    Log::ConsolePrintf("%s", "100% %d %s %n done");
    Log::ConsolePrintf("load %d%%", 50);
    Log::WriteMsg(LOG_INFO, "msg %d", 3);
    KernelLog().RemoveSink(&sink);

    ASSERT_EQ(sink.entries.size(), 3u);
    EXPECT_EQ(sink.entries[0].level, LOG_CONSOLE);
    EXPECT_EQ(sink.entries[0].text, "100% %d %s %n done");
    EXPECT_EQ(sink.entries[1].text, "load 50%");
    EXPECT_EQ(sink.entries[0].file, "");
    EXPECT_EQ(sink.entries[0].line, 0);
    EXPECT_EQ(sink.entries[2].text, "msg 3");
    EXPECT_EQ(sink.entries[2].level, LOG_INFO);
}

TEST_F(LogTest, LongTextIsCut)
{
    RecordingSink sink;
    KernelLog().AddSink(&sink, LOG_MASK_ALL);
    const std::string longText(5000, 'q');
    ZEL_LOG_ERROR("%s", longText.c_str());
    Log::ConsolePrintf("%s", longText.c_str());
    KernelLog().RemoveSink(&sink);
    ASSERT_EQ(sink.entries.size(), 2u);
    EXPECT_EQ(sink.entries[0].text, std::string(LOG_TEXT_SIZE - 1, 'q'));
    EXPECT_EQ(sink.entries[0].file, __FILE__);
    EXPECT_EQ(sink.entries[1].text, std::string(LOG_TEXT_SIZE - 1, 'q'));
}

TEST_F(LogTest, GameLogLinesAreByteExact)
{
    test::TempDir dir;
    const std::string path = dir.File("game.log");
    FileLogSink file;
    ASSERT_TRUE(file.Open(path.c_str()));
    KernelLog().AddSink(&file, LOG_MASK_ALL);

    Log::Write(LOG_WARNING, "Game\\Vehicle.cpp", 321, "Vehicle::Load: no wheels in '%s'", "truck");
    Log::ConsolePrintf("^2bind^7 %s", "ctrl+a");
    Log::Write(LOG_INFO, "a.cpp", 1, "%s", "50% done");
    Log::Write(64, "a.cpp", 2, "unknown level, no sink has it");
    const std::string longText(3000, 'L');
    Log::Write(LOG_ERROR, "x.cpp", 9, "%s", longText.c_str());
    Log::ConsolePrintf("%s", longText.c_str());
    KernelLog().RemoveSink(&file);
    file.Close();

    // A cut line keeps 2046 bytes and ends with a line feed.
    const std::string cutError = ("x.cpp(9):[ERROR] " + longText).substr(0, LOG_TEXT_SIZE - 2) + "\n";
    const std::string cutConsole = ("[CONSOLE]: " + longText).substr(0, LOG_TEXT_SIZE - 2) + "\n";
    // Lines end with a line feed alone, as text files do here.
    const std::string expected = "Game\\Vehicle.cpp(321):[WARNING] Vehicle::Load: no wheels in 'truck'\n"
                                 "[CONSOLE]: ^2bind^7 ctrl+a\n"
                                 "a.cpp(1):[INFO] 50% done\n" +
                                 cutError + cutConsole;
    EXPECT_EQ(test::ReadFile(path), expected);
}

TEST_F(LogTest, GameLogMaskDecidesInfo)
{
    struct Case {
        u32 mask;
        bool infoWritten;
    };
    const Case cases[] = {{LOG_MASK_PROBLEMS, false}, {LOG_MASK_ALL, true}};
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string path = dir.File("game.log");
        {
            FileLogSink file;
            ASSERT_TRUE(file.Open(path.c_str()));
            KernelLog().AddSink(&file, c.mask);
            ZEL_LOG_INFO("Kernel::Init: info line");
            ZEL_LOG_ERROR("Kernel::Init: error line");
            KernelLog().RemoveSink(&file);
        }
        const std::string contents = test::ReadFile(path);
        EXPECT_EQ(contents.find("[INFO] Kernel::Init: info line\n") != std::string::npos, c.infoWritten)
            << "mask " << c.mask;
        EXPECT_NE(contents.find("[ERROR] Kernel::Init: error line\n"), std::string::npos) << "mask " << c.mask;
    }
}

// A start-up step on a job worker logs while the main thread does: each line reaches
// the sink whole and none is lost (the sink keeps no lock of its own).
TEST(LogThreadsTest, LinesFromTwoThreadsEachArriveWhole)
{
    Log log;
    log.Init();
    RecordingSink sink;
    ASSERT_TRUE(log.AddSink(&sink, LOG_MASK_ALL));
    constexpr int LINES = 300;
    const auto writer = [&log](int thread) {
        for (int i = 0; i < LINES; ++i)
            WriteTo(log, LOG_INFO, "thread %d line %d", thread, i);
    };
    std::thread worker(writer, 1);
    writer(0);
    worker.join();
    ASSERT_EQ(sink.entries.size(), size_t(2 * LINES));
    int next[2] = {0, 0};
    for (const RecordingSink::Entry& e : sink.entries) {
        int thread = -1, line = -1;
        ASSERT_EQ(std::sscanf(e.text.c_str(), "thread %d line %d", &thread, &line), 2) << e.text;
        ASSERT_TRUE(thread == 0 || thread == 1);
        EXPECT_EQ(line, next[thread]++) << "each thread's lines in its own order";
    }
    log.RemoveSink(&sink);
    log.Shutdown();
}

TEST(FileLogSinkTest, OpenFailuresAndClosedSink)
{
    test::TempDir dir;
    FileLogSink file;
    EXPECT_FALSE(file.Open(nullptr));
    EXPECT_FALSE(file.Open((dir.Path() + "/missing/folder/game.log").c_str()));
    EXPECT_FALSE(file.IsOpen());
    file.Write(LOG_ERROR, "a.cpp", 1, "ignored while closed");

    // Opening again creates the file anew.
    const std::string path = dir.File("game.log");
    test::WriteFile(path, "old contents of a previous run\r\n");
    ASSERT_TRUE(file.Open(path.c_str()));
    file.Write(LOG_CONSOLE, nullptr, 0, "new");
    file.Close();
    file.Write(LOG_CONSOLE, nullptr, 0, "after close");
    EXPECT_EQ(test::ReadFile(path), "[CONSOLE]: new\n");
}

// Writes from the second place a test uses.
void WriteElsewhere(Log& log, u32 level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void WriteElsewhere(Log& log, u32 level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log.WriteV(level, "Other.cpp", 9, format, args);
    va_end(args);
}

void WriteAt(Log& log, u32 level, const char* file, int line, const char* format, ...) __attribute__((format(printf, 5, 6)));
void WriteAt(Log& log, u32 level, const char* file, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log.WriteV(level, file, line, format, args);
    va_end(args);
}

// Runs kernel frames, as the kernel loop does, ending each with the log's EndFrame.
void Frames(Log& log, u32 frames)
{
    for (u32 i = 0; i < frames; ++i) {
        Timer::Tick();
        log.EndFrame(Timer::GetFrameCount());
    }
}

// The count a "Log: N more lines ..." line gives; 0 for any other line.
u64 CountIn(const std::string& text)
{
    unsigned long long n = 0;
    return std::sscanf(text.c_str(), "Log: %llu more lines from this place", &n) == 1 ? n : 0;
}

// A native a script calls 100,000 times a frame, each call logging its ERROR from one place:
// the place's window writes LOG_PLACE_LINES of them and one line saying the rest are
// counted; when the window ends, a line of the same place gives their count, and no line
// is lost from the count. Another place is not held back; INFO lines are bounded as well.
TEST(LogRepeatTest, LinesFromOnePlaceAreBoundedAndCounted)
{
    Log log;
    RecordingSink sink;
    ASSERT_TRUE(log.AddSink(&sink, LOG_MASK_ALL));
    constexpr u32 calls = 100000;
    for (u32 i = 0; i < calls; ++i)
        WriteTo(log, LOG_ERROR, "Mp game is not running! %s", "again");
    ASSERT_EQ(sink.entries.size(), LOG_PLACE_LINES + 1);
    for (u32 i = 0; i < LOG_PLACE_LINES; ++i)
        EXPECT_EQ(sink.entries[i].text, "Mp game is not running! again");
    const RecordingSink::Entry& held = sink.entries.back();
    EXPECT_EQ(held.text.rfind("Log: further lines from this place are counted, not written, for ", 0), 0u) << held.text;
    EXPECT_EQ(held.file, "Test.cpp");
    EXPECT_EQ(held.line, 7);
    EXPECT_EQ(held.level, u32(LOG_ERROR));

    WriteElsewhere(log, LOG_ERROR, "%s", "another place");
    EXPECT_EQ(sink.entries.back().text, "another place");
    for (int i = 0; i < 200; ++i)
        WriteElsewhere(log, LOG_INFO, "info %s", "again");
    EXPECT_EQ(sink.entries.size(), LOG_PLACE_LINES + 2 + LOG_PLACE_LINES) << "INFO lines are bounded";

    // The window ends: its count comes in a line of the place, without another line from it.
    sink.entries.clear();
    Frames(log, LOG_WINDOW_FIRST_FRAMES);
    // The other place's INFO lines are counted too, in a line of their own.
    ASSERT_EQ(sink.entries.size(), 2u);
    if (sink.entries[0].file != "Test.cpp")
        std::swap(sink.entries[0], sink.entries[1]);
    EXPECT_EQ(sink.entries[1].text, "Log: 169 more lines from this place were not written in " +
                                        std::to_string(LOG_WINDOW_FIRST_FRAMES) + " frames");
    EXPECT_EQ(sink.entries[1].level, u32(LOG_INFO));
    sink.entries.pop_back();
    EXPECT_EQ(sink.entries[0].text, "Log: " + std::to_string(calls - LOG_PLACE_LINES) +
                                        " more lines from this place were not written in " +
                                        std::to_string(LOG_WINDOW_FIRST_FRAMES) + " frames");
    EXPECT_EQ(sink.entries[0].file, "Test.cpp");
    EXPECT_EQ(sink.entries[0].level, u32(LOG_ERROR));
    Frames(log, 4 * LOG_WINDOW_FIRST_FRAMES);
    EXPECT_EQ(sink.entries.size(), 1u) << "a count is written once";

    // A fault every call of every frame: the lines grow with the logarithm of the frames,
    // and every call is written or counted.
    sink.entries.clear();
    u64 written = 0;
    for (u32 frame = 0; frame < 20000; ++frame) {
        for (int call = 0; call < 50; ++call)
            WriteTo(log, LOG_WARNING, "every call");
        Frames(log, 1);
    }
    log.FlushRepeats();
    u64 counted = 0;
    for (const RecordingSink::Entry& e : sink.entries) {
        written += e.text == "every call";
        counted += CountIn(e.text);
    }
    EXPECT_EQ(written + counted, 20000u * 50u);
    EXPECT_LT(sink.entries.size(), 8u * (LOG_PLACE_LINES + 2)) << "a few windows' lines";
}

// Every script error is logged from one place: one script's flood must not hide the first
// line of any other message from that place, at any level. Each distinct text is written
// once; its repeats are counted. Lines without a place (the console's replies) share one
// wider window. The memory of texts is bounded, and INFO texts never use up the room kept
// for errors.
TEST(LogRepeatTest, TheFirstLineOfEachDistinctTextIsWrittenAfterAFlood)
{
    struct Case {
        u32 level;
        const char* file;
        int line;
        u32 budget; // lines of a window
    };
    const Case cases[] = {
        {LOG_DEBUG, "Test.cpp", 7, LOG_PLACE_LINES},   {LOG_INFO, "Test.cpp", 7, LOG_PLACE_LINES},
        {LOG_WARNING, "Test.cpp", 7, LOG_PLACE_LINES}, {LOG_ERROR, "Test.cpp", 7, LOG_PLACE_LINES},
        {LOG_FATAL, "Test.cpp", 7, LOG_PLACE_LINES},   {LOG_CONSOLE, "Test.cpp", 7, LOG_PLACE_LINES},
        {LOG_CONSOLE, "", 0, LOG_PLAIN_LINES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Log::GetLevelName(c.level) + std::string(" at '") + c.file + "'");
        Log log;
        RecordingSink sink;
        ASSERT_TRUE(log.AddSink(&sink, LOG_MASK_ALL));
        auto write = [&](const char* text) { WriteAt(log, c.level, c.file, c.line, "%s", text); };
        for (u32 i = 0; i < 5 * c.budget + 100; ++i)
            write("[string \"autoexec\"]:1: SPAM");
        EXPECT_EQ(sink.entries.size(), c.budget + 1) << "a flood of one text is bounded";
        write("[string \"mission\"]:1: DISTINCT first error of another script");
        ASSERT_EQ(sink.entries.size(), c.budget + 2);
        EXPECT_EQ(sink.entries.back().text, "[string \"mission\"]:1: DISTINCT first error of another script");
        for (int i = 0; i < 100; ++i)
            write("[string \"mission\"]:1: DISTINCT first error of another script");
        EXPECT_EQ(sink.entries.size(), c.budget + 2) << "its repeats are counted";
        log.FlushRepeats();
        ASSERT_EQ(sink.entries.size(), c.budget + 3);
        EXPECT_EQ(CountIn(sink.entries.back().text), 5 * c.budget + 100 - c.budget + 100);
    }

    // Texts that differ every call (a counter in them) are written until the log's memory of
    // them is full, which one line says; after that they are counted as repeats.
    Log log;
    RecordingSink sink;
    ASSERT_TRUE(log.AddSink(&sink, LOG_MASK_ALL));
    for (u32 i = 0; i < LOG_DISTINCT_LINES + 1000; ++i)
        WriteTo(log, LOG_INFO, "info %u", i);
    const size_t infoLines = sink.entries.size();
    EXPECT_LE(infoLines, size_t(LOG_DISTINCT_LINES) + 2);
    EXPECT_GE(infoLines, size_t(LOG_DISTINCT_LINES));
    bool said = false;
    for (const RecordingSink::Entry& e : sink.entries)
        said = said || e.text.rfind("Log: the log remembers ", 0) == 0;
    EXPECT_TRUE(said);
    WriteTo(log, LOG_ERROR, "an error after the INFO texts filled their memory");
    EXPECT_EQ(sink.entries.back().text, "an error after the INFO texts filled their memory");
}

// The frame-time log writes a line every frame it is asked to (a play-through reads the
// frames from it): paced by its setting, it is written however long the run, and leaves
// the memory of distinct texts to the other places, whose first lines stay written.
void WritePacedTo(Log& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WritePacedTo(Log& log, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log.WritePacedV(LOG_INFO, "Application.cpp", 615, format, args);
    va_end(args);
}

TEST(LogRepeatTest, APacedLineAFrameIsWrittenEveryFrameOfALongRun)
{
    Log log;
    RecordingSink sink;
    ASSERT_TRUE(log.AddSink(&sink, LOG_MASK_ALL));
    const u32 frames = 3 * LOG_DISTINCT_LINES;
    for (u32 frame = 1; frame <= frames; ++frame)
        WritePacedTo(log, "Frame times: 1 frames up to frame %u", frame);
    ASSERT_EQ(sink.entries.size(), size_t(frames));
    EXPECT_EQ(sink.entries.back().text, "Frame times: 1 frames up to frame " + std::to_string(frames));
    // Every distinct INFO text of another place is still written once.
    for (u32 i = 0; i < LOG_DISTINCT_LINES / 2; ++i)
        WriteTo(log, LOG_INFO, "info %u", i);
    EXPECT_EQ(sink.entries.size(), size_t(frames) + LOG_DISTINCT_LINES / 2);
}

// A text that ends in a line feed is written without it: each sink ends the line once.
TEST(LogRepeatTest, ATrailingLineFeedMakesNoEmptyLine)
{
    test::TempDir dir;
    const std::string path = dir.File("game.log");
    Log log;
    FileLogSink file;
    ASSERT_TRUE(file.Open(path.c_str()));
    ASSERT_TRUE(log.AddSink(&file, LOG_MASK_ALL));
    WriteTo(log, LOG_ERROR, "Error: Cannot create object of class %s\n", "-5");
    WriteTo(log, LOG_INFO, "two\r\n\n");
    log.RemoveSink(&file);
    file.Close();
    EXPECT_EQ(test::ReadFile(path),
              "Test.cpp(7):[ERROR] Error: Cannot create object of class -5\nTest.cpp(7):[INFO] two\n");
}

// A line no sink takes is neither written nor counted: the place's window is whole when a
// sink that takes the level comes. FlushRepeats writes what is counted so far, and
// ResetRepeats forgets it.
TEST(LogRepeatTest, OnlyLinesASinkTakesAreCountedAndFlushingWritesTheCounts)
{
    Log log;
    RecordingSink sink;
    ASSERT_TRUE(log.AddSink(&sink, LOG_WARNING));
    for (int i = 0; i < 1000; ++i)
        WriteTo(log, LOG_ERROR, "not taken");
    EXPECT_TRUE(sink.entries.empty());
    ASSERT_TRUE(log.AddSink(&sink, LOG_MASK_PROBLEMS));
    WriteTo(log, LOG_ERROR, "taken");
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_EQ(sink.entries[0].text, "taken");

    for (u32 i = 0; i < LOG_PLACE_LINES + 10; ++i)
        WriteTo(log, LOG_ERROR, "again");
    sink.entries.clear();
    log.FlushRepeats();
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_EQ(CountIn(sink.entries[0].text), 11u) << sink.entries[0].text;
    log.FlushRepeats();
    EXPECT_EQ(sink.entries.size(), 1u) << "nothing more to count";

    for (u32 i = 0; i < 2 * LOG_PLACE_LINES; ++i)
        WriteTo(log, LOG_ERROR, "filled");
    log.ResetRepeats();
    sink.entries.clear();
    WriteTo(log, LOG_ERROR, "after a reset");
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_EQ(sink.entries[0].text, "after a reset");
}

// One run's log file stops at its cap with a closing line that says so; opening it anew
// starts again.
TEST(FileLogSinkTest, TheFileStopsAtItsCapWithAClosingLine)
{
    test::TempDir dir;
    const std::string path = dir.File("game.log");
    FileLogSink file;
    ASSERT_TRUE(file.Open(path.c_str()));
    file.SetMaxBytes(1000);
    const std::string text(40, 'e');
    for (int i = 0; i < 1000; ++i)
        file.Write(LOG_ERROR, "a.cpp", 1, text.c_str());
    EXPECT_TRUE(file.IsFull());
    const std::string line = "a.cpp(1):[ERROR] " + text + "\n";
    const std::string contents = test::ReadFile(path);
    const size_t whole = 1000 / line.size();
    ASSERT_GT(contents.size(), whole * line.size());
    EXPECT_EQ(contents.substr(0, whole * line.size()).find_first_not_of(line), std::string::npos);
    const std::string closing = contents.substr(whole * line.size());
    EXPECT_NE(closing.find("[WARNING] FileLogSink: the log file reached its cap of 1000 bytes; later lines are not "
                           "written\n"),
              std::string::npos)
        << closing;
    EXPECT_EQ(closing.back(), '\n');
    EXPECT_EQ(std::count(closing.begin(), closing.end(), '\n'), 1);

    ASSERT_TRUE(file.Open(path.c_str()));
    file.Write(LOG_CONSOLE, nullptr, 0, "new run");
    EXPECT_FALSE(file.IsFull());
    EXPECT_EQ(test::ReadFile(path), "[CONSOLE]: new run\n");
    EXPECT_EQ(LOG_FILE_MAX_BYTES, 64ull << 20);
}

// A log full of INFO lines still takes the errors that come later: the last eighth of the
// file is theirs, said once by a line; the cap itself still ends the file.
TEST(FileLogSinkTest, ErrorsAfterAFloodOfOtherLinesAreKept)
{
    test::TempDir dir;
    const std::string path = dir.File("game.log");
    FileLogSink file;
    ASSERT_TRUE(file.Open(path.c_str()));
    file.SetMaxBytes(8000);
    const std::string text(40, 'i');
    for (int i = 0; i < 1000; ++i)
        file.Write(LOG_INFO, "a.cpp", 1, text.c_str());
    EXPECT_TRUE(file.IsErrorsOnly());
    EXPECT_FALSE(file.IsFull());
    file.Write(LOG_ERROR, "b.cpp", 2, "the error after the flood");
    file.Write(LOG_WARNING, "b.cpp", 3, "a warning is dropped");
    file.Write(LOG_CONSOLE, "", 0, "console is dropped");
    const std::string contents = test::ReadFile(path);
    EXPECT_NE(contents.find("FileLogSink: the log file reached "), std::string::npos);
    EXPECT_NE(contents.find("only ERROR and FATAL lines are written from here\n"), std::string::npos);
    EXPECT_NE(contents.find("b.cpp(2):[ERROR] the error after the flood\n"), std::string::npos);
    EXPECT_EQ(contents.find("dropped"), std::string::npos);
    EXPECT_LE(contents.size(), 8000u - 8000u / 8u + 200u);
    for (int i = 0; i < 1000; ++i)
        file.Write(LOG_FATAL, "c.cpp", 4, text.c_str());
    EXPECT_TRUE(file.IsFull());
    EXPECT_LT(test::ReadFile(path).size(), 8000u + 200u);
}

TEST(DebuggerLogSinkTest, WritesLineToStandardError)
{
    DebuggerLogSink sink;
    testing::internal::CaptureStderr();
    sink.Write(LOG_ERROR, "Kernel.cpp", 42, "Kernel::Init: text");
    sink.Write(LOG_CONSOLE, "", 0, "plain");
    sink.Write(LOG_INFO, "a.cpp", 1, std::string(3000, 'd').c_str());
    const std::string out = testing::internal::GetCapturedStderr();
    const std::string cut = ("a.cpp(1):[INFO] " + std::string(3000, 'd')).substr(0, LOG_TEXT_SIZE - 2) + "\n";
    EXPECT_EQ(out, "Kernel.cpp(42):[ERROR] Kernel::Init: text\n(0):[CONSOLE] plain\n" + cut);
}

} // namespace
} // namespace zel
