/*
 * Turns the library's benchmark runs into verdict lines and an exit status. RunAll drives the
 * benchmarks through a RatioReporter, which keeps their times by run name; afterwards the program
 * asks for ratios or verdicts, and those look the times up again. Verdicts built from two times or
 * from one measured value end in the free PrintVerdict, which sets the flag that ExitCode reads,
 * so ExitCode belongs after the last verdict. The empty-loop mode comes from the environment and
 * also changes how a verdict's state is worded.
 */
#include "BenchSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <utility>

namespace zel::bench {

// Colour codes go out only to a terminal, so piped output stays plain text.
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
        // Repetitions share one run name, so their times gather under one key; the library's
        // median aggregate carries that name too and is kept apart. Times are in each benchmark's
        // own unit, so two rows compared must use the same one.
        if (run.run_type == Run::RT_Iteration)
            m_times[name].push_back(t);
        else if (run.aggregate_name == "median")
            m_medians[name] = t;
    }
    ConsoleReporter::ReportRuns(runs);
}

double RatioReporter::Time(const std::string& name) const
{
    // The library's median wins when there is one. Otherwise the middle of the sorted times is
    // taken, the upper of the two for an even count: of 1, 2, 3, 4 it gives 3.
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
        // This factor is the inverse of a verdict's: a baseline of 10 against a time of 4 prints
        // 2.50, so higher is faster here.
        const double t = Time(name);
        if (t > 0.0)
            std::printf("%s: %.2f%s\n", name.c_str(), base / t, suffix);
    }
    return true;
}

void RatioReporter::PrintVerdict(const std::string& row, const std::string& ours, const std::string& peer,
                                 double aimAtMost, std::string check, bool checked) const
{
    // The qualifier is needed because the member functions of the same name hide the free one.
    bench::PrintVerdict(RatioVerdict(row, Time(ours), Time(peer), aimAtMost, std::move(check), checked));
}

void RatioReporter::PrintVerdict(const std::string& row, const std::string& ours, const std::string& peer,
                                 double aimAtMost, const Check& check) const
{
    bench::PrintVerdict(RatioVerdict(row, Time(ours), Time(peer), aimAtMost, check.text, check.held));
}

namespace {
// Set by PrintVerdict and never cleared, so one bad row decides the exit status of the whole
// program.
bool g_failed = false;

std::string Figure(double value, const std::string& unit)
{
    char buf[64];
    if (unit.empty() && value >= 0.1)
        std::snprintf(buf, sizeof buf, "%.2fx", value);
    else if (unit.empty()) // a small ratio keeps its digits: 1/385 is "0.0026x", not "0.00x"
        std::snprintf(buf, sizeof buf, "%.2gx", value);
    else
        std::snprintf(buf, sizeof buf, "%.3g %s", value, unit.c_str());
    return buf;
}
} // namespace

void PrintVerdict(const Verdict& v)
{
    // A failed check says more than a side's missing time: an emptied loop may leave both.
    const char* state = !v.checked                            ? "work differs"
                        : !v.peer && Emptied(Side::Peer)       ? "ours alone"
                        : !v.ran                               ? "not run"
                        : v.figure <= v.aimAtMost              ? "met"
                                                               : "missed";
    if (!v.ran || !v.checked)
        g_failed = true;
    const std::string figure = v.ran ? Figure(v.figure, v.unit) : "-";
    const std::string aim = "<= " + Figure(v.aimAtMost, v.unit);
    std::printf("verdict | %s | %s | %s | %s | %s\n", v.row.c_str(), figure.c_str(), aim.c_str(), state,
                v.check.c_str());
    std::fflush(stdout);
}

Verdict RatioVerdict(const std::string& row, double oursTime, double peerTime, double aimAtMost, std::string check,
                     bool checked)
{
    Verdict v;
    v.row = row;
    v.aimAtMost = aimAtMost;
    v.check = std::move(check);
    v.checked = checked;
    // Time gives 0 for a benchmark without a result, so this test also keeps the division from a
    // zero peer.
    v.ran = oursTime > 0.0 && peerTime > 0.0;
    v.figure = v.ran ? oursTime / peerTime : 0.0;
    return v;
}

std::string Grouped(double value)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.0f", value < 0.0 ? -value : value);
    std::string out = value < 0.0 ? "-" : "";
    const size_t n = std::strlen(digits);
    for (size_t i = 0; i < n; ++i) {
        // A comma goes in wherever a multiple of three digits remains: for 12345, at i = 2 three
        // are left, giving 12,345.
        if (i > 0 && (n - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

Check SameCount(const std::string& what, double ours, double peer, double tolerance)
{
    Check c;
    // Two zero counts do not pass as equal, since emptied loops would produce just that. With a
    // tolerance of 0.05 and a peer count of 200, 195 holds and 180 does not.
    c.held = ours > 0.0 && peer > 0.0 && std::fabs(ours - peer) <= tolerance * peer;
    if (c.held)
        c.text = "same " + Grouped(ours) + " " + what;
    else
        c.text = what + " differ: ours " + Grouped(ours) + ", peer " + Grouped(peer);
    return c;
}

Check Both(const Check& a, const Check& b)
{
    return Check{a.text + ", " + b.text, a.held && b.held};
}

void PrintValueVerdict(const std::string& row, double value, double aimAtMost, const std::string& unit,
                       const Check& check, bool peer)
{
    Verdict v;
    v.row = row;
    v.figure = value;
    v.aimAtMost = aimAtMost;
    v.unit = unit;
    v.check = check.text;
    v.checked = check.held;
    // A negative value marks a figure that was never measured; 0 is a valid result, such as no
    // allocations.
    v.ran = value >= 0.0;
    v.peer = peer;
    PrintVerdict(v);
}

int ExitCode()
{
    return g_failed ? 1 : 0;
}

bool RunAll(int& argc, char** argv, RatioReporter& reporter)
{
    // Initialize takes the flags it knows out of argv, so whatever remains is reported as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.GetOutputStream().flush(); // the table first, then the ratios
    return true;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

const char* EmptiedSideName()
{
    // The variable is read once, on the first call, so later changes to it have no effect and the
    // warning appears at most once. The warning goes to stderr to keep stdout for the table and
    // verdicts.
    static const char* side = [] {
        const char* v = std::getenv("ZEL_BENCH_EMPTY");
        if (!v || !*v)
            return "";
        if (std::strcmp(v, "ours") == 0)
            return "ours";
        if (std::strcmp(v, "peer") == 0)
            return "peer";
        std::fprintf(stderr, "ZEL_BENCH_EMPTY=%s: not \"ours\" nor \"peer\"; both sides' work runs\n", v);
        return "";
    }();
    return side;
}

bool Emptied(Side side)
{
    return std::strcmp(EmptiedSideName(), side == Side::Ours ? "ours" : "peer") == 0;
}

double ThreadCpuSeconds()
{
    timespec t{};
    // This clock stands still while the thread sleeps or waits, so only differences between two
    // readings on the same thread mean anything.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace zel::bench
