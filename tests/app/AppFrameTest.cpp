// One frame of the application's own render routine on the null device with the game's
// data: the statistics page prints the frame rate with the debug text, and the frame's
// quads reach the device as one indexed draw of two triangles per glyph before the
// present.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <string>
#include <thread>

#include "app/Application.h"
#include "engine/DebugOverlay.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Profiler.h"
#include "kernel/SystemPaths.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/TextStartup.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

class AppFrameTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        WriteFile(m_data.File("DataSources.txt"), ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull(640, 480));
        ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
        ASSERT_TRUE(rend::InitFontsAndText());
        m_fpsStats = CVar::Find("g_showFpsStats");
        ASSERT_NE(m_fpsStats, nullptr);
    }
    void TearDown() override
    {
        if (m_fpsStats)
            m_fpsStats->SetInt(0);
        rend::ShutdownFontsAndText();
        NullDeviceTest::TearDown();
        FileServer::Get()->Shutdown();
    }
    // The statistics page's lines go to rows (instead of the debug text) until the sink
    // is taken away.
    static void CollectPageRows(std::vector<std::string>& rows)
    {
        static std::vector<std::string>* s_rows = nullptr;
        s_rows = &rows;
        DebugOverlay::SetTextSink([](float, float, u32, const char* text) {
            s_rows->push_back(text);
            return true;
        });
    }
    static u32 Glyphs(const char* text)
    {
        u32 n = 0;
        for (const char* p = text; *p; ++p)
            n += *p != ' ';
        return n;
    }

    TempDir m_data;
    CVar* m_fpsStats = nullptr;
    AppSubsystems m_frame;
};

TEST_F(AppFrameTest, TheFrameRateLineIsDrawnThroughTheCommandList)
{
    m_fpsStats->SetInt(1);
    DebugOverlay::SetFrameRate(60.0f);
    m_frame.Render(0.016f);
    m_frame.WaitForDrawJob(); // the draw-and-present job may run on a worker
    char line[64];
    std::snprintf(line, sizeof line, "fps      : %4.1f ", static_cast<double>(DebugOverlay::GetFrameRate()));
    EXPECT_EQ(Device()->presentCount, 1u);
    EXPECT_EQ(Device()->drawCount, 1u) << "one draw for the page's glyphs";
    EXPECT_EQ(Device()->primitivesDrawn, 2 * Glyphs(line));
    EXPECT_EQ(rend::MeshRenderer::GetExecutingCommandCount(), 0u) << "the list ran";

    // Switched off, the next frame draws nothing but still presents.
    m_fpsStats->SetInt(0);
    m_frame.Render(0.016f);
    m_frame.WaitForDrawJob();
    EXPECT_EQ(Device()->presentCount, 2u);
    EXPECT_EQ(Device()->drawCount, 1u);
}

// With r_drawOnRequest the frame is recorded but neither drawn nor presented until a
// request file in the user folder asks for frames; the line after the asked frames names
// the request.
TEST_F(AppFrameTest, OnRequestOnlyTheAskedFramesAreDrawn)
{
    const CVarOverride onRequest("r_drawOnRequest", "2");
    m_fpsStats->SetInt(1); // the frame-rate line: one draw a drawn frame
    LogCapture log;
    struct Frame {
        bool asked;
        u32 presents;
        bool reported;
    };
    const Frame frames[] = {{false, 0, false}, {true, 1, false}, {false, 2, false}, {false, 2, true}};
    for (size_t i = 0; i < std::size(frames); ++i) {
        SCOPED_TRACE(i);
        if (frames[i].asked)
            WriteFile(std::string(GetSystemPaths().userFolder.CStr()) + "/draw_request.txt", "one\n");
        m_frame.Render(0.016f);
        m_frame.WaitForDrawJob();
        EXPECT_EQ(Device()->presentCount, frames[i].presents);
        EXPECT_EQ(Device()->drawCount, frames[i].presents);
        EXPECT_EQ(log.Contains(LOG_INFO, "Drawn on request: one"), frames[i].reported);
        EXPECT_EQ(rend::MeshRenderer::GetExecutingCommandCount(), 0u) << "the recorded list was let go";
    }
    m_fpsStats->SetInt(0);
}

// The draw job marks the thread that draws as the device's owner while it runs and puts
// the previous mark back; pass hooks run inside it.
std::thread::id g_hookThread;
std::thread::id g_drawThreadInHook;
bool RecordDrawThread(u32, u32, u32, u32, void*)
{
    g_hookThread = std::this_thread::get_id();
    g_drawThreadInHook = rend::MeshRenderer::GetDrawThreadId();
    return true;
}

TEST_F(AppFrameTest, TheDrawJobSetsAndRestoresTheDrawThread)
{
    g_hookThread = g_drawThreadInHook = std::thread::id();
    rend::MeshRenderer::SetPassHook(rend::PASS_HEATHAZE, RecordDrawThread, nullptr);
    m_frame.Render(0.016f);
    m_frame.WaitForDrawJob();
    rend::MeshRenderer::SetPassHook(rend::PASS_HEATHAZE, nullptr, nullptr);
    ASSERT_NE(g_hookThread, std::thread::id()) << "the pass ran";
    EXPECT_EQ(g_drawThreadInHook, g_hookThread);
    EXPECT_EQ(rend::MeshRenderer::GetDrawThreadId(), std::thread::id()) << "put back after the job";
}

// The debug passes record in their order and every event they open is closed.
TEST_F(AppFrameTest, DebugPassesRecordInOrderAndBalanced)
{
    CVar* axis = CVar::Find("ed_showSmallAxis");
    ASSERT_NE(axis, nullptr);
    for (int smallAxis : {0, 1}) {
        SCOPED_TRACE(smallAxis);
        axis->SetInt(smallAxis);
        rend::MeshRenderer::SwapCommandLists();
        m_frame.RecordFrame();
        std::string events;
        int depth = 0;
        const rend::RenderCommand* c = rend::MeshRenderer::GetCommands();
        for (u32 i = 0; i < rend::MeshRenderer::GetCommandCount(); ++i) {
            if (c[i].type == rend::CMD_BEGIN_EVENT) {
                events += std::string(depth, '>') + static_cast<const char*>(c[i].w[0].p) + ";";
                ++depth;
            } else if (c[i].type == rend::CMD_END_EVENT) {
                --depth;
                ASSERT_GE(depth, 0);
            }
        }
        EXPECT_EQ(depth, 0);
        EXPECT_EQ(events, std::string("Applying post effects;Debug 3d drawing;>Grid drawing;>Physics drawing;"
                                      ">Draw entities debug info;"
                                      "Draw user interface;Render targets preview;Statistic visualization;") +
                              (smallAxis ? "Small axis drawing;" : ""));
    }
    axis->SetInt(0);
}

TEST_F(AppFrameTest, TheRenderTargetPreviewsDrawTheTargetsThatAreOn)
{
    struct Case {
        const char* depth;
        const char* shadow;
        const char* haze; // no haze target is set here: nothing to draw
        u32 drawn;
    };
    const Case cases[] = {{"0", "0", "0", 0}, {"1", "0", "0", 1}, {"1", "1", "1", 2}};
    for (const Case& c : cases) {
        CVar::Find("g_previewDepthTex")->SetText(c.depth);
        CVar::Find("g_previewShadowTex")->SetText(c.shadow);
        CVar::Find("g_previewHeathazeTex")->SetText(c.haze);
        rend::MeshRenderer::SwapCommandLists();
        EXPECT_EQ(RecordRenderTargetPreviews(), c.drawn) << c.depth << c.shadow << c.haze;
    }
    for (const char* name : {"g_previewDepthTex", "g_previewShadowTex", "g_previewHeathazeTex"})
        CVar::Find(name)->SetText("0");
}

TEST_F(AppFrameTest, RestoringTheStateFirstDrawsThePendingDebugText)
{
    rend::DebugText& text = rend::DebugText::Get();
    const u32 before = rend::MeshRenderer::GetCommandCount();
    text.Printf(0, 0, "AB");
    rend::MeshRenderer::AddRestoreStateCmd();
    ASSERT_EQ(rend::MeshRenderer::GetCommandCount(), before + 2);
    const rend::RenderCommand* c = rend::MeshRenderer::GetCommands() + before;
    EXPECT_EQ(c[0].type, rend::CMD_DRAW);
    EXPECT_EQ(c[0].w[1].p, text.GetMaterial());
    EXPECT_EQ(c[0].w[3].u, 12u) << "two quads";
    EXPECT_EQ(c[1].type, rend::CMD_POP_STATE);
    EXPECT_EQ(c[1].w[0].u, rend::SK_BLEND);
}

TEST_F(AppFrameTest, RenderSwitchesCountWhatTheDrawnFrameChanged)
{
    // A frame that draws the frame-rate line binds a vertex declaration, buffers, shaders
    // and the glyph texture; the rows print the counts of the last drawn frame.
    m_fpsStats->SetInt(1);
    m_frame.Render(0.016f);
    m_frame.WaitForDrawJob();
    for (rend::RenderSwitch s : {rend::SWITCH_VERTEX_DECL, rend::SWITCH_INDEX_BUFFER, rend::SWITCH_VERTEX_BUFFER,
                                 rend::SWITCH_VERTEX_SHADER, rend::SWITCH_PIXEL_SHADER, rend::SWITCH_TEXTURE,
                                 rend::SWITCH_MATERIAL})
        EXPECT_GT(rend::GetLastFrameSwitches(s), 0u) << s;
    const u32 declarations = rend::GetLastFrameSwitches(rend::SWITCH_VERTEX_DECL);
    const u32 materials = rend::GetLastFrameSwitches(rend::SWITCH_MATERIAL);
    // The page reads the same counters.
    std::vector<std::string> rows;
    CollectPageRows(rows);
    CVar* stats = CVar::Find("r_showStats");
    stats->SetInt(1);
    DebugOverlay::DrawStats();
    stats->SetInt(0);
    DebugOverlay::SetTextSink(nullptr);
    char expected[32];
    std::snprintf(expected, sizeof expected, "vertDecl  %d", int(declarations));
    EXPECT_NE(std::find(rows.begin(), rows.end(), std::string(expected)), rows.end());
    // The counts are the last frame's, not a running total.
    m_fpsStats->SetInt(0);
    m_frame.Render(0.016f);
    m_frame.WaitForDrawJob();
    EXPECT_LE(rend::GetLastFrameSwitches(rend::SWITCH_MATERIAL), materials);
    EXPECT_LE(rend::GetLastFrameSwitches(rend::SWITCH_VERTEX_DECL), declarations);
}

// Where no frame is drawn (the game's null device) nobody reads the statistics page: it
// prints nothing and records no command, while a device that draws gets the frame rate.
TEST_F(AppFrameTest, TheStatisticsPageIsLeftOutWhereNoFrameIsDrawn)
{
    std::vector<std::string> rows;
    CollectPageRows(rows);
    m_fpsStats->SetInt(1);
    for (const bool draws : {true, false}) {
        SCOPED_TRACE(draws);
        null->drawFrames = draws;
        rows.clear();
        rend::MeshRenderer::SwapCommandLists();
        const u32 before = rend::MeshRenderer::GetCommandCount();
        DebugOverlay::DrawStats();
        EXPECT_EQ(!rows.empty(), draws);
        EXPECT_EQ(rend::MeshRenderer::GetCommandCount() > before, draws);
    }
    null->drawFrames = true;
    DebugOverlay::SetTextSink(nullptr);
}

TEST_F(AppFrameTest, ProfilerLinesFollowTheTreeAndPrintIndented)
{
    Profiler::Init();
    Profiler::BeginScope("load");
    Profiler::BeginScope("models");
    Profiler::EndScope();
    Profiler::BeginScope("sounds");
    Profiler::EndScope();
    Profiler::EndScope();
    Profiler::BeginScope("start");
    Profiler::EndScope();
    ClearProfilerLines();
    ASSERT_EQ(CollectProfilerLines(), 4u);
    const std::vector<ProfilerLine>& lines = GetProfilerLines();
    const std::pair<const char*, int> order[] = {{"load", 0}, {"models", 1}, {"sounds", 1}, {"start", 0}};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(std::string(lines[i].text).find(std::string("^2") + order[i].first + " "), 0u) << lines[i].text;
        EXPECT_EQ(lines[i].depth, order[i].second);
    }
    // Printed from (250, 80), a line each, indented two characters a level.
    struct Printed {
        float x, y;
    };
    static std::vector<Printed> s_printed;
    const auto record = [] {
        s_printed.clear();
        DebugOverlay::SetTextSink([](float x, float y, u32, const char*) {
            s_printed.push_back({x, y});
            return true;
        });
    };
    record();
    EXPECT_EQ(DrawProfilerLines(), 4u);
    DebugOverlay::SetTextSink(nullptr);
    ASSERT_EQ(s_printed.size(), 4u);
    const rend::DebugText& text = rend::DebugText::Get();
    EXPECT_FLOAT_EQ(s_printed[0].x, 250.0f + 2.0f * text.GetCharAdvance());
    EXPECT_FLOAT_EQ(s_printed[1].x, 250.0f + 4.0f * text.GetCharAdvance());
    EXPECT_FLOAT_EQ(s_printed[3].y, 80.0f + 3.0f * text.GetLineHeight());
    // The frame step's gathering (run at a frame's end while ed_drawProfilers is 3) starts
    // from no lines; without lines nothing of them is printed.
    ClearProfilerLines();
    m_frame.DrawProfilers();
    EXPECT_EQ(GetProfilerLines().size(), 4u);
    ClearProfilerLines();
    record();
    EXPECT_EQ(DrawProfilerLines(), 0u);
    DebugOverlay::SetTextSink(nullptr);
    EXPECT_TRUE(s_printed.empty());
}

} // namespace
} // namespace zel::test
