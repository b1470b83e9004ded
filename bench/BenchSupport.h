// Shared by the benchmark programs: a reporter that prints Google Benchmark's usual table
// and keeps each benchmark's time per iteration, so the program can print speed ratios
// against a baseline after the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zel::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    enum class Clock { Cpu, Real };
    // CPU time is less disturbed by other processes; real time includes waiting for I/O.
    explicit RatioReporter(Clock clock = Clock::Cpu);

    void ReportRuns(const std::vector<Run>& runs) override;
    // Time per iteration of the named benchmark (the median of repetitions when there
    // are several), or 0 when it did not run.
    double Time(const std::string& name) const;
    // Prints "<name>: <factor><suffix>" with factor = baseline time / its time, for each
    // name that ran. Returns false when the baseline did not run.
    bool PrintRatios(const std::string& baseline, const std::vector<std::string>& names, const char* suffix);
    // Prints the verdict of benchmark `ours` against benchmark `peer` (see PrintVerdict).
    void PrintVerdict(const std::string& row, const std::string& ours, const std::string& peer, double aimAtMost,
                      std::string check, bool checked = true) const;
    // The same with a check made by SameCount or by hand.
    void PrintVerdict(const std::string& row, const std::string& ours, const std::string& peer, double aimAtMost,
                      const struct Check& check) const;

private:
    Clock m_clock;
    std::map<std::string, std::vector<double>> m_times;
    std::map<std::string, double> m_medians;
};

// Initialises the library, runs the benchmarks with the reporter and flushes its table.
// Returns false when the arguments were not understood.
bool RunAll(int& argc, char** argv, RatioReporter& reporter);

// Verdict lines: every compared row of every benchmark program prints exactly one, in one
// format that tools/run-benchmarks.sh gathers into the README's table:
//   "verdict | <row> | <figure> | <aim> | met|missed|work differs|not run | <check>"
// A time figure is always ours / peer, so lower is better everywhere. `check` says what the
// program verified to show both sides did the same work ("same 4,096 hits"); a row whose
// check failed passes checked = false. Nothing else a benchmark runs may print to stdout.
struct Verdict {
    std::string row;
    double figure = 0.0;    // ours / peer for a ratio, else the measured value in `unit`
    double aimAtMost = 0.0; // met when figure <= aimAtMost
    std::string unit;       // empty for a ratio ("x"), else e.g. "ns", "allocs/frame"
    std::string check;      // what shows the two sides did the same work
    bool checked = true;    // false: the check failed, the figure means nothing
    bool ran = true;        // false: a side did not run
    bool peer = true;       // false: a figure of our side alone, with no peer's work in it
};

// Prints the line and remembers a failed check or a row not run for ExitCode(). While the
// empty-loop mode leaves out the peer's work, a row of our side alone reads "ours alone":
// there is no work of a peer in it to leave out.
void PrintVerdict(const Verdict& v);
// ours / peer of two timed rows, or "not run" when either is missing.
Verdict RatioVerdict(const std::string& row, double oursTime, double peerTime, double aimAtMost,
                     std::string check, bool checked = true);
// 1 when any printed row was not run or its check failed, else 0: what main returns.
int ExitCode();

// The median of the values (the mean of the middle two for an even count), 0 for none.
double Median(std::vector<double> values);

// What a program verified to show both sides did the same work: the text of the verdict's
// check and whether it held.
struct Check {
    std::string text;
    bool held = true;
};
// "same <ours> <what>" when both counts are above zero and agree within `tolerance` (a
// fraction of the peer's count), else "<what> differ: ours <ours>, peer <peer>" and not held.
Check SameCount(const std::string& what, double ours, double peer, double tolerance = 0.0);
// Both checks together: their texts joined by ", ", held when both held.
Check Both(const Check& a, const Check& b);
// A whole number with thousands separators: 1000000 -> "1,000,000".
std::string Grouped(double value);
// The verdict of a measured value against its aim (heap allocations a frame, nanoseconds a
// call): `check` says what the program verified about the work measured.
// `peer` false: the value is our side's alone (see Verdict::peer).
void PrintValueVerdict(const std::string& row, double value, double aimAtMost, const std::string& unit,
                       const Check& check, bool peer = true);

// The empty-loop mode, which tests the checks: ZEL_BENCH_EMPTY=ours (or =peer) leaves
// that side's timed work out of every compared row, its iterations passing with nothing
// done. Each row's check must then read "work differs": a check that still holds compares
// something other than what the timed iterations produced. tools/run-benchmarks.sh runs
// every program so, both ways, before it takes any figure.
enum class Side { Ours, Peer };
// True when the mode empties this side's timed work.
bool Emptied(Side side);
// "ours", "peer" or "" (the mode off): for a side that runs in a process of its own.
const char* EmptiedSideName();

// A side's timed loop: for (auto _ : Timed(state, Side::Ours)) { ... }. The state's own
// loop, whose body runs no iteration while the mode empties that side.
class Timed {
public:
    Timed(benchmark::State& state, Side side) : m_state(state), m_empty(Emptied(side)) {}
    class Iterator {
    public:
        explicit Iterator(std::optional<benchmark::State::StateIterator> it) : m_it(it) {}
        auto operator*() const { return **m_it; }
        Iterator& operator++()
        {
            ++*m_it;
            return *this;
        }
        // An emptied loop's iterators (none) end it at once.
        bool operator!=(const Iterator& end) const { return m_it && end.m_it && *m_it != *end.m_it; }

    private:
        std::optional<benchmark::State::StateIterator> m_it;
    };
    // The state's begin and end as the library's loop takes them (its end starts the
    // timing); an emptied side's whole loop runs in begin, with an empty body.
    Iterator begin()
    {
        if (!m_empty)
            return Iterator(m_state.begin());
        for (auto _ : m_state)
            benchmark::ClobberMemory();
        return Iterator(std::nullopt);
    }
    Iterator end() { return m_empty ? Iterator(std::nullopt) : Iterator(m_state.end()); }

private:
    benchmark::State& m_state;
    bool m_empty;
};

// The calling thread's CPU time in seconds: what a manual-time row takes of one side's
// work while other sides run on the same thread.
double ThreadCpuSeconds();

} // namespace zel::bench
