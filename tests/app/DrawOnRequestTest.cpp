// Frames drawn on request (app/DrawOnRequest.h): which frames a game with r_drawOnRequest
// draws, when it says a request's frames are drawn, and what it keeps of the request file.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/DrawOnRequest.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

bool Exists(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// The "Drawn on request" lines logged since the capture began.
std::vector<std::string> Reports(const LogCapture& log)
{
    std::vector<std::string> out;
    for (const LogCapture::Line& line : log.Lines())
        if (line.text.rfind(DRAWN_ON_REQUEST_LINE, 0) == 0)
            out.push_back(line.text.substr(std::string(DRAWN_ON_REQUEST_LINE).size()));
    return out;
}

// A frame of the sequence: the request written before it (null: none), whether it is a
// screenshot's, whether it is drawn, and the request reported at its start ("-": none).
struct Step {
    const char* request;
    bool force;
    bool drawn;
    const char* reported;
};

TEST(DrawOnRequest, DrawsTheAskedFramesAndSaysSoOnceTheLastIsPresented)
{
    const Step steps[] = {
        {nullptr, false, false, "-"},
        {"7", false, true, "-"},    // the frame that finds the request is drawn
        {nullptr, false, true, "-"},
        {nullptr, false, true, "-"}, // the third and last
        {nullptr, false, false, "7"}, // its drawing ended before this frame: reported
        {nullptr, false, false, "-"},
        {nullptr, true, true, "-"},  // a screenshot's frame, asked for by nobody
        {"8", false, true, "-"},
        {"9", false, true, "-"},     // a request while one is being drawn draws its own three
        {nullptr, false, true, "-"},
        {nullptr, false, true, "-"},
        {nullptr, false, false, "9"},
        {"10\nnot read", false, true, "-"},
        {nullptr, false, true, "-"},
        {nullptr, false, true, "-"},
        {"\x01" "1\t1", false, true, "10"}, // reported before the next request is taken
        {nullptr, false, true, "-"},
        {nullptr, false, true, "-"},
        {nullptr, false, false, "11"},
    };
    TempDir dir;
    const std::string file = dir.File(DRAW_REQUEST_FILE);
    DrawOnRequest frames;
    LogCapture log;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        if (s.request)
            WriteFile(file, s.request);
        log.Clear();
        EXPECT_EQ(frames.DrawThisFrame(3, file, s.force), s.drawn);
        EXPECT_FALSE(Exists(file)) << "a request is taken once";
        const std::vector<std::string> reports = Reports(log);
        EXPECT_EQ(reports, std::string(s.reported) == "-" ? std::vector<std::string>{}
                                                          : std::vector<std::string>{s.reported});
    }
}

TEST(DrawOnRequest, OffEveryFrameIsDrawnAndTheFileIsLeftAlone)
{
    TempDir dir;
    const std::string file = dir.File(DRAW_REQUEST_FILE);
    DrawOnRequest frames;
    // Switched off in the middle of a request: its frames are forgotten, nothing reported.
    WriteFile(file, "1");
    ASSERT_TRUE(frames.DrawThisFrame(5, file));
    LogCapture log;
    WriteFile(file, "2");
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_TRUE(frames.DrawThisFrame(0, file));
    EXPECT_TRUE(Exists(file));
    EXPECT_TRUE(Reports(log).empty());
    EXPECT_EQ(frames.FramesLeft(), 0);
    // On again, the waiting file is a request.
    EXPECT_TRUE(frames.DrawThisFrame(1, file));
    EXPECT_FALSE(frames.DrawThisFrame(1, file));
    EXPECT_EQ(Reports(log), std::vector<std::string>{"2"});
}

TEST(DrawOnRequest, ALongRequestIsReportedCut)
{
    TempDir dir;
    const std::string file = dir.File(DRAW_REQUEST_FILE);
    WriteFile(file, std::string(200, 'x'));
    DrawOnRequest frames;
    LogCapture log;
    EXPECT_TRUE(frames.DrawThisFrame(1, file));
    EXPECT_FALSE(frames.DrawThisFrame(1, file));
    EXPECT_EQ(Reports(log), std::vector<std::string>{std::string(64, 'x')});
}

// What a player's folder may hold at the request's name instead of a file: a pipe is
// refused with a line and removed at once (an open would wait for a writer for good), a
// folder is refused and left; neither stops the frames.
TEST(DrawOnRequest, APipeOrAFolderAtTheNameNeverStopsTheFrames)
{
    TempDir dir;
    const std::string file = dir.File(DRAW_REQUEST_FILE);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    DrawOnRequest frames;
    LogCapture log;
    frames.DrawThisFrame(1, file);
    EXPECT_FALSE(Exists(file)) << "the pipe is removed";
    EXPECT_TRUE(log.Contains(LOG_ERROR, "is not a regular file"));
    ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
    for (int frame = 0; frame < 3; ++frame)
        frames.DrawThisFrame(1, file);
    EXPECT_TRUE(Exists(file)) << "a folder is never removed";
}

// The setting is the harness's and the player's own: a mod's text that set it would leave
// the player a picture that no longer changes.
TEST(DrawOnRequest, DataTextCannotTurnItOn)
{
    CVar* var = CVar::Find("r_drawOnRequest");
    ASSERT_NE(var, nullptr);
    if (!ConCmdSystem::FindCommand("set"))
        ConCmdSystem::RegisterBuiltins();
    LogCapture log;
    ConCmdSystem::ExecuteLine("set r_drawOnRequest 3", CONCMD_SOURCE_DATA);
    EXPECT_EQ(var->GetInt(), 0);
    ConCmdSystem::ExecuteLine("set r_drawOnRequest 3", CONCMD_SOURCE_TRUSTED);
    EXPECT_EQ(var->GetInt(), 3);
    var->SetText(var->GetDefaultText());
}

} // namespace
} // namespace zel::test
