// Shared by the benchmark programs: a reporter that prints Google Benchmark's usual table
// and keeps each benchmark's time per iteration, so the program can print speed ratios
// against a baseline after the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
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

private:
    Clock m_clock;
    std::map<std::string, std::vector<double>> m_times;
    std::map<std::string, double> m_medians;
};

// Initialises the library, runs the benchmarks with the reporter and flushes its table.
// Returns false when the arguments were not understood.
bool RunAll(int& argc, char** argv, RatioReporter& reporter);

// The calling thread's CPU time in seconds: what a manual-time row takes of one side's
// work while other sides run on the same thread.
double ThreadCpuSeconds();

} // namespace zel::bench
