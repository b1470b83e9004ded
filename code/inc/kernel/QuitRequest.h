// The request to quit that SIGINT and SIGTERM make. The signal handler only records it;
// the frame loop, the start-up and the loaders look at it between their steps and stop,
// so a game that is loading or playing ends soon after the signal with exit code 0.
#pragma once

namespace zel {

// How long a quit may take, judged by the main thread's progress rather than by the wall
// clock alone, so that a machine loaded many times over its cores, on which every step
// takes longer, does not cut a quit that is going on. After the first quit signal the
// game is taken for frozen when its main thread
//   - has used QUIT_DEADLINE_MS of its own processor time since the signal (it spins),
//   - or has used none for QUIT_DEADLINE_MS of wall clock (it waits for ever: a thread
//     that only lacks a processor still gets some time every few milliseconds),
//   - or has not ended within QUIT_DEADLINE_WALL_FACTOR times QUIT_DEADLINE_MS of wall clock.
// A frozen game is cut short: the process says so on standard error and in the log file,
// and ends at once with QUIT_DEADLINE_EXIT_CODE, so a game that froze is not taken for a
// clean exit.
constexpr int QUIT_DEADLINE_MS = 1500;
constexpr int QUIT_DEADLINE_WALL_FACTOR = 20;
constexpr int QUIT_DEADLINE_EXIT_CODE = 3;
// How often the watch looks at the main thread once a quit was asked for.
constexpr int QUIT_WATCH_PERIOD_MS = 20;
// The environment variable that lengthens the deadline (milliseconds, from QUIT_DEADLINE_MS
// up to QUIT_DEADLINE_MAX_MS): the game runs of the tests set it, since a sanitized build
// does much more work to shut down.
constexpr const char* QUIT_DEADLINE_ENV = "ZEL_QUIT_DEADLINE_MS";
constexpr int QUIT_DEADLINE_MAX_MS = 600000;

// What the watch reads each time it looks: the wall clock and the main thread's
// processor time, in milliseconds from any start.
struct QuitClocks {
    double wallMs = 0;
    double mainCpuMs = 0;
};

// The judgement above, on clocks given to it (the watch's own, or a test's).
class QuitDeadline {
public:
    explicit QuitDeadline(int deadlineMs = QUIT_DEADLINE_MS) : m_deadlineMs(deadlineMs) {}
    // The quit was asked for at now.
    void Start(const QuitClocks& now);
    // Zero while the quit goes on; once frozen, the reason's text.
    const char* Frozen(const QuitClocks& now);

private:
    int m_deadlineMs;
    QuitClocks m_start;
    QuitClocks m_lastProgress; // when the main thread's time last moved
};

// Installs the SIGINT and SIGTERM handlers and starts the deadline's watch thread. Call
// once from the process's main thread before any library starts threads of its own.
void InstallQuitSignals();

// The log file (a full path) that the deadline's line is appended to; null or "" for
// none. Call from the main thread before the game runs its frames.
void SetQuitLogFile(const char* path);

// The clocks the watch reads (null: the system's): a test drives a slow or frozen main
// thread with clocks of its own. Call before InstallQuitSignals.
void SetQuitClocks(QuitClocks (*read)());

// True once a quit signal arrived or RequestQuit ran.
bool IsQuitRequested();
// Asks for the same as a signal, without the deadline (tests and in-game code).
void RequestQuit();
void ClearQuitRequest();

// While one lives, a quit signal ends the process at once with the given exit code: for
// a wait that cannot look at the request, such as a blocking message box. A child
// process forked meanwhile (a message box shown by a helper process) ends with it.
class QuitEndsProcessScope {
public:
    explicit QuitEndsProcessScope(int exitCode);
    ~QuitEndsProcessScope();
    QuitEndsProcessScope(const QuitEndsProcessScope&) = delete;
    QuitEndsProcessScope& operator=(const QuitEndsProcessScope&) = delete;

private:
    int m_previous;
};

} // namespace zel
