// Costs of the in-game console, in bench_tools' run:
//   - Console::Printf of 10^5 lines of 80 characters into the scroll-back, against
//     vsnprintf of the same lines into a 32,768-cell array (aim: at most 1.5x);
//   - drawing an open 1920 x 1080 console on the null device, against
//     DebugText::DrawCharCells of the same rows (aim: at most 1.2x).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "ShippedDataRun.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/SystemPaths.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/TextStartup.h"
#include "tools/Console.h"

namespace {

using namespace zel;

// CellPrintf adds a line end to the 80 characters, so one timed iteration of either print
// benchmark writes 100,000 x 81 = 8,100,000 characters.
constexpr int PRINT_LINES = 100000;
constexpr int WIDE = 1920;
constexpr int HIGH = 1080;

// Both sides share one console and one device. The device, patterns and fonts come up before the
// console, and the destructor deletes the console before the folder that its history path points
// into.
struct ToolsSetup {
    ToolsSetup()
    {
        root = bench::EnterShippedData("bench_tools");
        auto backend = std::make_unique<gfx::NullGfxSystem>();
        // Set here because the next line moves the pointer away, after which backend is null.
        backend->recordCalls = false;
        rend::InitWith(std::move(backend));
        rend::CreateDevice(gfx::WindowHandle{}, WIDE, HIGH, false);
        rend::MaterialManager::Get()->LoadPatterns();
        rend::InitFontsAndText();
        rend::InitDeviceDependents();
        console = Console::Create((root / "history.txt").c_str());
        console->Init(WIDE, HIGH);
        console->SetClock(1.0f, 1.0f); // the slide finishes in one frame
        // The peer works out its rows from the full HIGH, so the console has to cover the whole
        // screen for the two draws to be comparable.
        CVar::Find("con_screenSize")->SetFloat(1.0f);
        console->SetOpen(true);
        std::memset(line, 'x', 80);
        line[80] = 0;
        // Puts text in the scroll-back, so the draw benchmark has lines to show even when a filter
        // leaves out BM_ConsolePrintf.
        for (int i = 0; i < 200; ++i)
            console->Printf("%s\n", line);
    }
    ~ToolsSetup()
    {
        delete console;
        std::error_code ignored;
        // Step out of the folder before it is deleted, so the process is not left in a directory
        // that no longer exists. The error code overload below keeps a failed delete from throwing
        // out of a destructor.
        std::filesystem::current_path("/");
        std::filesystem::remove_all(root, ignored);
    }

    std::filesystem::path root;
    Console* console = nullptr;
    char line[81] = {};
};

// Built on the first call and kept until exit. The benchmarks call it ahead of their timed loops,
// so start-up is not measured, and the library's repeated calls of a benchmark reuse the same
// console.
ToolsSetup& Setup()
{
    static ToolsSetup setup;
    return setup;
}

u16 g_cells[CONSOLE_CELLS];

// The peer's print: format into a local buffer, then copy to the cells. The caller owns the
// position, which runs on from line to line and is wrapped only when used as an index.
void CellPrintf(u32& at, const char* format, ...)
{
    char text[CONSOLE_PRINTF_SIZE];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // A cell is 0x07 in the high byte and the character in the low one: 'x' (0x78) becomes 0x0778.
    // The cast to u8 stops a negative char from sign-extending over the high byte.
    for (int i = 0; i < n; ++i)
        g_cells[(at++) % CONSOLE_CELLS] = static_cast<u16>(0x0700 | static_cast<u8>(text[i]));
}

// What each side's timed iterations did (ours, the peer's): lines printed an iteration, the
// characters of the last line printed; the quad batch's vertices in the last frame drawn.
double g_linesPrinted[2] = {0, 0}, g_lastLine[2] = {0, 0}, g_drawnVertices[2] = {0, 0};

void BM_ConsolePrintf(benchmark::State& state)
{
    ToolsSetup& s = Setup();
    s.console->Clear();
    // Taken after Clear and before timing, so the difference below counts only this run's lines.
    const int first = s.console->GetCurrentLine();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours))
        for (int i = 0; i < PRINT_LINES; ++i)
            s.console->Printf("%s\n", s.line);
    g_linesPrinted[0] = double(s.console->GetCurrentLine() - first) / double(state.iterations());
    char last[CONSOLE_PRINTF_SIZE];
    // The last Printf ended with a line end, so the current line is the one after it and the text
    // to check is one line back.
    s.console->GetLineText(s.console->GetCurrentLine() - 1, last, sizeof last);
    g_lastLine[0] = double(std::strspn(last, "x"));
}
BENCHMARK(BM_ConsolePrintf)->Unit(benchmark::kMillisecond);

void BM_VsnprintfCells(benchmark::State& state)
{
    ToolsSetup& s = Setup();
    u32 at = 0;
    // Wipes what an earlier run left, so the check at the end sees only characters written by this
    // run.
    std::fill(std::begin(g_cells), std::end(g_cells), u16(0));
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        for (int i = 0; i < PRINT_LINES; ++i)
            CellPrintf(at, "%s\n", s.line);
        // Nothing reads most of the cells, so this keeps the compiler from dropping the stores.
        benchmark::DoNotOptimize(g_cells);
    }
    // 81 is 80 characters plus the line end: 8,100,000 cells an iteration give 100,000 lines, the
    // same figure the console side should reach.
    g_linesPrinted[1] = double(at) / 81.0 / double(state.iterations());
    // The last line's characters, before its line end.
    u32 x = 0;
    // Walks backwards from at - 2, since at - 1 holds the line end. The test at >= x + 2 comes
    // before the index so that the unsigned subtraction cannot wrap, and a full line stops the
    // count at 80.
    while (x < 80 && at >= x + 2 && g_cells[(at - 2 - x) % CONSOLE_CELLS] == u16(0x0700 | 'x'))
        ++x;
    g_lastLine[1] = double(x);
}
BENCHMARK(BM_VsnprintfCells)->Unit(benchmark::kMillisecond);

void BM_ConsoleDraw(benchmark::State& state)
{
    ToolsSetup& s = Setup();
    // Cleared so that main does not take a count from an earlier run for this one's.
    g_drawnVertices[0] = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        s.console->Draw();
        // Read before Upload, at the same point as on the peer's side. Both loops end a frame with
        // the same Upload and SwapCommandLists, so that cost is in both times.
        g_drawnVertices[0] = double(rend::QuadBatch::Get().GetVertexCount());
        rend::QuadBatch::Get().Upload();
        rend::MeshRenderer::SwapCommandLists();
    }
}
BENCHMARK(BM_ConsoleDraw)->Unit(benchmark::kMicrosecond);

void BM_DrawCharCellsRows(benchmark::State& state)
{
    ToolsSetup& s = Setup();
    rend::DebugText& text = rend::DebugText::Get();
    // The font is chosen before the line height is read for the row count and the row positions.
    text.SetFont(text.GetNormalFont());
    const int width = s.console->GetLineWidth();
    // The cast cuts the quotient to whole rows before two are taken off: a line height of 16 would
    // give 67.5, then 67, then 65.
    const int rows = static_cast<int>(HIGH / text.GetLineHeight()) - 2;
    static u8 cells[2 * CONSOLE_CELLS];
    // Two bytes a cell, character first and then 7, the same values CellPrintf packs into a u16.
    // One row is enough, as the loop below draws it again at each height.
    for (int c = 0; c < width; ++c) {
        cells[2 * c] = 'x';
        cells[2 * c + 1] = 7;
    }
    g_drawnVertices[1] = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        for (int r = 0; r < rows; ++r)
            text.DrawCharCells(cells, static_cast<float>(r) * text.GetLineHeight(), static_cast<u32>(width), 255);
        g_drawnVertices[1] = double(rend::QuadBatch::Get().GetVertexCount());
        rend::QuadBatch::Get().Upload();
        rend::MeshRenderer::SwapCommandLists();
    }
}
BENCHMARK(BM_DrawCharCellsRows)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    zel::bench::RatioReporter reporter;
    // The verdicts need the times and the counts that the benchmarks leave in the globals, so they
    // come after the run.
    if (!zel::bench::RunAll(argc, argv, reporter))
        return 1;
    // The names must match the registered functions. The counts should be 100,000 lines and 80
    // characters on both sides; otherwise the ratio would compare unequal work.
    reporter.PrintVerdict("console Printf / vsnprintf", "BM_ConsolePrintf", "BM_VsnprintfCells", 1.5,
                          zel::bench::Both(zel::bench::SameCount("lines printed a timed iteration", g_linesPrinted[0],
                                                                 g_linesPrinted[1]),
                                           zel::bench::SameCount("characters in the last line", g_lastLine[0],
                                                                 g_lastLine[1])));
    // The batch flushes whenever it fills, so what it holds at a frame's end is the rest of
    // the frame's quads: both sides' last timed frames left some.
    const bool drawn = g_drawnVertices[0] > 0.0 && g_drawnVertices[1] > 0.0;
    // The vertex counts are reported but not compared with each other; the check asks only that
    // both are above zero.
    reporter.PrintVerdict("console draw / DrawCharCells", "BM_ConsoleDraw", "BM_DrawCharCellsRows", 1.2,
                          zel::bench::Check{"rows of a 1920 x 1080 console; the quad batch held " +
                                                zel::bench::Grouped(g_drawnVertices[0]) + " and " +
                                                zel::bench::Grouped(g_drawnVertices[1]) +
                                                " vertices after each side's last timed frame",
                                            drawn});
    return zel::bench::ExitCode();
}
