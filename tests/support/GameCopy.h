// A copy of the game binary run by a test as a player runs it: in a data folder of its
// own (the shipped and generated data plus a folder for the test's scripts), with its own
// user folders, headless (dummy video and audio drivers, no OpenAL device), in a process
// group of its own that the copy's destructor ends whatever happened.
//
// Nothing here waits on the wall clock for a result: WaitForLog returns when the copy
// has logged the text or has ended, so a slow machine only makes a test take longer, and
// CTest's timeout is the one bound.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include "support/TestUtil.h"

namespace zel::test {

class GameCopy {
public:
    // exe: the game binary; the scratch folder holds data/, data/test/ and the user folders.
    explicit GameCopy(std::string exe);
    ~GameCopy();
    GameCopy(const GameCopy&) = delete;
    GameCopy& operator=(const GameCopy&) = delete;

    // A script or other file the copy reads from its data folder by name.
    void AddDataFile(const std::string& name, const std::string& contents);
    // Starts the copy with these switches (after the binary's name) and extra environment
    // entries ("NAME=value", each in the place of a default of the same name). False when
    // it could not be started.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
    // Waits until the log holds text (true) or the copy ended without it (false).
    bool WaitForLog(const std::string& text);
    // Sends SIGTERM and waits for the end; the exit code, or 128 + the signal.
    int Terminate();
    // Ends the copy at once (SIGKILL), as a crash or a power cut would: nothing it would
    // do on its way out is done. 128 + 9 once it has ended.
    int Kill();
    // Whether the copy is still running (reaps it when it ended).
    bool Running();
    // The processor time the running copy has used so far, user and system, all its threads
    // (0 once it ended): a measure of work done that a loaded machine does not stretch.
    double ProcessorSeconds() const;
    // A held copy's processes run only while the test waits on a copy (a Waiting scope
    // lives): while the test looks at a picture, reads a log or sends input they are
    // stopped, so however long the test takes to look, the copy plays no frames meanwhile.
    // Input sent while it is stopped waits for it in the X server's queue.
    void Hold(bool held);
    // While one lives (they nest), every held copy runs.
    class Waiting {
    public:
        Waiting();
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;
    };

    std::string Log() const;
    std::string Errors() const;
    // The log's lines at ERROR or FATAL level, each with its source, one a line.
    std::string ErrorLines() const;
    // The log and the error output, for a failure's message.
    std::string Report() const;
    const std::string& Root() const { return m_root.Path(); }
    int ExitStatus() const { return m_status; }

private:
    int End(int signal);
    void Let(bool run);

    TempDir m_root;
    std::string m_exe;
    pid_t m_pid = -1;
    int m_status = -1;
    bool m_held = false;
};

// Copies of the game started by tests share one record of the shader modules validated at
// an earlier start (beside the test programs), as a player's later starts use the record
// their first start left: the first copy of a run validates the whole shipped shader
// cache, later copies only modules whose words differ. home: the copy's $HOME.
// Before a copy starts: puts the shared record into its local data folder.
void ShareValidatedShaders(const std::string& home);
// Once a copy has loaded its shaders (or ended): its record becomes the shared one when
// there is none yet.
void KeepValidatedShaders(const std::string& home);

// Starts argv (its program looked up on PATH unless a path is given) in a process group
// of its own with env, standard output to /dev/null and error output into the file
// `errors` (made anew; empty: /dev/null), in the folder `dir` (empty: this one); its pid,
// or -1. The group is the caller's to end (kill(-pid, ...)).
pid_t SpawnGroup(std::vector<std::string> argv, std::vector<std::string> env, const std::string& dir = "",
                 const std::string& errors = "");
// This process's environment, entry by entry.
std::vector<std::string> OwnEnvironment();

// A UDP port of 127.0.0.1 that was free a moment ago, other than avoid.
int FreeUdpPort(int avoid = 0);

// Whether a UDP socket can be bound to the port on every address, as the game binds it:
// false while a game still holds it.
bool UdpPortFree(int port);

} // namespace zel::test
