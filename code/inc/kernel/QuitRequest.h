// The request to quit that SIGINT and SIGTERM make. The signal handler only records it;
// the frame loop, the start-up and the loaders look at it between their steps and stop,
// so a game that is loading or playing ends soon after the signal with exit code 0.
#pragma once

namespace zel {

// Longest time from the first quit signal to the end of the process. Whatever still
// runs then (a single long step that cannot look at the request, a frozen frame) is cut
// short: the process says so on standard error and in the log file, and ends at once
// with QUIT_DEADLINE_EXIT_CODE, so a game that froze is not taken for a clean exit.
constexpr int QUIT_DEADLINE_MS = 1500;
constexpr int QUIT_DEADLINE_EXIT_CODE = 3;
// The environment variable that lengthens the deadline (milliseconds, from QUIT_DEADLINE_MS
// up to QUIT_DEADLINE_MAX_MS): the game runs of the tests set it, since a sanitized build
// on a machine loaded several times over its cores may take longer to shut down cleanly.
constexpr const char* QUIT_DEADLINE_ENV = "ZEL_QUIT_DEADLINE_MS";
constexpr int QUIT_DEADLINE_MAX_MS = 600000;

// Installs the SIGINT and SIGTERM handlers and starts the deadline's watch thread. Call
// once from the process's main thread before any library starts threads of its own.
void InstallQuitSignals();

// The log file (a full path) that the deadline's line is appended to; null or "" for
// none. Call from the main thread before the game runs its frames.
void SetQuitLogFile(const char* path);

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
