// Costs of the debugger window's rules, in one run:
//   - the log pane's sink on the logging thread: 10^5 lines handed over (the window's
//     AddLogLine queues them for its thread), against vsnprintf of the same lines into a
//     buffer (aim: at most 2x);
//   - the fold levels of a 20,000-line script, against a loop counting its lines (aim: at
//     most 5x).
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "BenchSupport.h"
#include "tools/DebuggerPanes.h"
#include "tools/DebuggerText.h"

namespace {

using namespace zel;

constexpr int LOG_LINES = 100000;
constexpr int SCRIPT_LINES = 20000;

const char* const LOG_NAMES[] = {"vehicle", "weapon", "trigger", "camera"};

// The text of log line i, as the log formats it before any sink sees it.
int FormatLine(char* out, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(out, size, format, args);
    va_end(args);
    return n;
}

// Lines each side handled and lines each side found in the last iteration: the checks
// that both did the same work.
double g_formattedLines = 0, g_sinkLines = 0, g_countedLines = 0, g_foldedLines = 0;

void BM_VsnprintfLines(benchmark::State& state)
{
    static char buffer[256];
    for (auto _ : state) {
        int lines = 0;
        for (int i = 0; i < LOG_LINES; ++i) {
            lines += FormatLine(buffer, sizeof buffer, "Entity %d (%s) reached checkpoint %d at %.2f s", i,
                                LOG_NAMES[i & 3], i % 17, i * 0.25) > 0;
            benchmark::DoNotOptimize(buffer);
        }
        g_formattedLines = lines;
    }
}
BENCHMARK(BM_VsnprintfLines)->Unit(benchmark::kMillisecond);

void BM_LogSinkLines(benchmark::State& state)
{
    // The lines as the sink receives them: already formatted.
    std::vector<std::string> lines;
    char buffer[256];
    for (int i = 0; i < LOG_LINES; ++i) {
        FormatLine(buffer, sizeof buffer, "Entity %d (%s) reached checkpoint %d at %.2f s", i, LOG_NAMES[i & 3],
                   i % 17, i * 0.25);
        lines.emplace_back(buffer);
    }
    DebuggerLogQueue queue;
    for (auto _ : state) {
        size_t taken = 0;
        for (int i = 0; i < LOG_LINES; ++i) {
            // The window drains a batch at a time; here every 1,000 lines.
            if (queue.Push(LOG_INFO, lines[size_t(i)].c_str()) && i > 0)
                benchmark::DoNotOptimize(i);
            if ((i % 1000) == 999) {
                state.PauseTiming();
                taken += queue.Take().size();
                state.ResumeTiming();
            }
        }
        g_sinkLines = double(taken);
    }
}
BENCHMARK(BM_LogSinkLines)->Unit(benchmark::kMillisecond);

std::string MakeScript()
{
    std::string text;
    for (int i = 0; text.size() < 1 || i < SCRIPT_LINES / 10; ++i) {
        text += "-- block " + std::to_string(i) + ": the ten lines of one function\n";
        text += "function Module.Update" + std::to_string(i) + "(self, dt)\n";
        text += "  local speed = self.speed * dt + 0.5\n";
        text += "  if speed > 10 then\n";
        text += "    self:Fire(\"rocket\", { target = self.target, power = 3 })\n";
        text += "  elseif speed < 1 then\n";
        text += "    for k, v in pairs(self.items) do v.count = v.count - 1 end\n";
        text += "  end\n";
        text += "  return speed -- [[ not a block ]]\n";
        text += "end\n";
    }
    return text;
}

void BM_CountLines(benchmark::State& state)
{
    const std::string text = MakeScript();
    for (auto _ : state) {
        size_t lines = 1;
        for (char c : text)
            lines += c == '\n';
        benchmark::DoNotOptimize(lines);
        g_countedLines = double(lines);
    }
}
BENCHMARK(BM_CountLines)->Unit(benchmark::kMicrosecond);

void BM_FoldLevels(benchmark::State& state)
{
    const std::string text = MakeScript();
    for (auto _ : state) {
        const auto levels = ComputeFoldLevels(text);
        benchmark::DoNotOptimize(levels.data());
        g_foldedLines = double(levels.size());
    }
}
BENCHMARK(BM_FoldLevels)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    zel::bench::RatioReporter reporter;
    if (!zel::bench::RunAll(argc, argv, reporter))
        return 1;
    reporter.PrintVerdict("log sink / vsnprintf", "BM_LogSinkLines", "BM_VsnprintfLines", 2.0,
                          zel::bench::SameCount("lines", g_sinkLines, g_formattedLines));
    reporter.PrintVerdict("fold levels / counting lines", "BM_FoldLevels", "BM_CountLines", 5.0,
                          zel::bench::SameCount("script lines", g_foldedLines, g_countedLines));
    return zel::bench::ExitCode();
}
