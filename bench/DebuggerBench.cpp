// Costs of the debugger window's rules, in one run:
//   - the log pane's sink: 10^5 lines, formatted by the log before any sink sees them,
//     handed from the logging thread to the window's thread (DebuggerLogQueue, which the
//     window's AddLogLine pushes to, taken a batch of 1,000 at a time), against the same
//     hand-over written plainly: a mutex over a std::vector of (level, text) lines that
//     the taker swaps out (aim: at most 2x). Both sides copy each line in, keep its level
//     and give every line to the taker; the check compares what each taker received;
//   - the fold levels of a 20,000-line script, against a loop counting its lines (aim: at
//     most 5x).
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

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

// The lines as the sink receives them: already formatted.
const std::vector<std::string>& LogLines()
{
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        char buffer[256];
        for (int i = 0; i < LOG_LINES; ++i) {
            FormatLine(buffer, sizeof buffer, "Entity %d (%s) reached checkpoint %d at %.2f s", i, LOG_NAMES[i & 3],
                       i % 17, i * 0.25);
            out.emplace_back(buffer);
        }
        return out;
    }();
    return lines;
}

// The plain hand-over: the logging thread appends under the lock, the taker swaps the
// whole vector out.
class PlainLineQueue {
public:
    bool Push(u32 level, const char* text)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(DebuggerLogLine{level, text});
        return m_lines.size() == 1;
    }
    std::vector<DebuggerLogLine> Take()
    {
        std::vector<DebuggerLogLine> taken;
        std::lock_guard<std::mutex> guard(m_lock);
        taken.swap(m_lines);
        return taken;
    }

private:
    std::mutex m_lock;
    std::vector<DebuggerLogLine> m_lines;
};

// Every line pushed and, every 1,000 lines, the batch taken: the lines taken, and when
// `received` is given, their texts and levels.
template <typename Queue>
size_t HandOver(Queue& queue, std::vector<DebuggerLogLine>* received)
{
    const std::vector<std::string>& lines = LogLines();
    size_t taken = 0;
    for (int i = 0; i < LOG_LINES; ++i) {
        if (queue.Push(u32(i & 3), lines[size_t(i)].c_str()))
            benchmark::DoNotOptimize(i); // the first pending line: the window schedules a drain
        if ((i % 1000) == 999) {
            std::vector<DebuggerLogLine> batch = queue.Take();
            taken += batch.size();
            if (received)
                for (DebuggerLogLine& l : batch)
                    received->push_back(std::move(l));
            benchmark::DoNotOptimize(batch.data());
        }
    }
    return taken;
}

double g_plainLines = 0, g_sinkLines = 0, g_countedLines = 0, g_foldedLines = 0;

void BM_PlainLineQueue(benchmark::State& state)
{
    PlainLineQueue queue;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer))
        g_plainLines = double(HandOver(queue, nullptr));
}
BENCHMARK(BM_PlainLineQueue)->Unit(benchmark::kMillisecond);

void BM_LogSinkLines(benchmark::State& state)
{
    DebuggerLogQueue queue;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours))
        g_sinkLines = double(HandOver(queue, nullptr));
}
BENCHMARK(BM_LogSinkLines)->Unit(benchmark::kMillisecond);

// Both takers received every line, in order, with its text and level.
zel::bench::Check CheckHandOver()
{
    DebuggerLogQueue sink;
    PlainLineQueue plain;
    std::vector<DebuggerLogLine> ours, theirs;
    HandOver(sink, &ours);
    HandOver(plain, &theirs);
    bool same = ours.size() == theirs.size() && ours.size() == size_t(LOG_LINES);
    for (size_t i = 0; same && i < ours.size(); ++i)
        same = ours[i].level == theirs[i].level && ours[i].text == theirs[i].text;
    zel::bench::Check check = zel::bench::SameCount("lines", g_sinkLines, g_plainLines);
    check.text += same ? ", each taker received all 100,000 in order with their levels"
                       : ", the takers received other lines";
    check.held = check.held && same;
    return check;
}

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
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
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
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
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
    // What the timed hand-overs took on each side, and both sides' lines compared.
    reporter.PrintVerdict("log sink / a mutex and vector hand-over", "BM_LogSinkLines", "BM_PlainLineQueue", 2.0,
                          zel::bench::Both(zel::bench::SameCount("lines taken a timed hand-over", g_sinkLines,
                                                                 g_plainLines),
                                           CheckHandOver()));
    reporter.PrintVerdict("fold levels / counting lines", "BM_FoldLevels", "BM_CountLines", 5.0,
                          zel::bench::SameCount("script lines", g_foldedLines, g_countedLines));
    return zel::bench::ExitCode();
}
