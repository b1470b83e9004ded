#include "BenchSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <ostream>

namespace zel::bench {

RatioReporter::RatioReporter(Clock clock)
    : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular), m_clock(clock)
{
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    for (const Run& run : runs) {
        if (run.error_occurred)
            continue;
        const std::string name = run.run_name.str();
        const double t = m_clock == Clock::Cpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
        if (run.run_type == Run::RT_Iteration)
            m_times[name].push_back(t);
        else if (run.aggregate_name == "median")
            m_medians[name] = t;
    }
    ConsoleReporter::ReportRuns(runs);
}

double RatioReporter::Time(const std::string& name) const
{
    auto m = m_medians.find(name);
    if (m != m_medians.end())
        return m->second;
    auto t = m_times.find(name);
    if (t == m_times.end() || t->second.empty())
        return 0.0;
    std::vector<double> v = t->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool RatioReporter::PrintRatios(const std::string& baseline, const std::vector<std::string>& names, const char* suffix)
{
    const double base = Time(baseline);
    if (base <= 0.0)
        return false;
    for (const std::string& name : names) {
        const double t = Time(name);
        if (t > 0.0)
            std::printf("%s: %.2f%s\n", name.c_str(), base / t, suffix);
    }
    return true;
}

bool RunAll(int& argc, char** argv, RatioReporter& reporter)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.GetOutputStream().flush(); // the table first, then the ratios
    return true;
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace zel::bench
