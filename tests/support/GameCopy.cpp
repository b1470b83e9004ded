/*
 * Runs the game as a child process in a temporary folder of its own, with separate home,
 * documents, runtime and data folders. The constructor lays out the folders, Start builds the
 * environment and spawns the process, and the log and error files are read back from the folder.
 * m_pid is positive only while there is a child still to be reaped; Running and End store the exit
 * status and reset it. Held copies are stopped by signal and run only while a Waiting scope lives.
 * A record of validated shaders is copied in before each start and may be kept for later copies on
 * destruction.
 */
#include "support/GameCopy.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/ShaderCache.h"

extern char** environ;

namespace zel::test {

namespace {

std::string AbsoluteFolder(const std::string& path)
{
    return std::filesystem::absolute(path).lexically_normal().string();
}

// The sanitizers' settings and the search path pass on to the copy; nothing else of the
// test's environment does, so a developer's own settings cannot change a run.
bool PassedOn(const std::string& entry)
{
    // Matches only at the start of the entry. The "=" in "PATH=" keeps out other variables whose
    // names merely begin with PATH.
    for (const char* prefix : {"ASAN_", "UBSAN_", "LSAN_", "PATH="})
        if (entry.rfind(prefix, 0) == 0)
            return true;
    return false;
}

} // namespace

GameCopy::GameCopy(std::string exe) : m_exe(std::move(exe))
{
    // mkdir makes one level at a time, so "data" has to come before "data/test".
    for (const char* dir : {"data", "data/test", "home", "docs", "run"})
        mkdir(m_root.File(dir).c_str(), 0700);
    // The copy runs with its own data folder as working directory, so paths relative to the test's
    // directory must be made absolute before they are written down.
    const std::string shipped = AbsoluteFolder(ShippedGameDataFolder());
    WriteFile(m_root.File("data/DataSources.txt"),
              shipped + "\n" + AbsoluteFolder(GeneratedDataFolder()) + "\n" + m_root.File("data/test") + "\n");
    WriteFile(m_root.File("data/config.cfg"), ReadFile(shipped + "/../config.cfg"));
}

namespace {

// The held copies, and how many Waiting scopes live (the test's one thread makes both).
std::vector<GameCopy*> g_held;
int g_waiting = 0;

} // namespace

// Only the outermost scope sends signals. With two nested scopes the count goes 0, 1, 2, 1, 0: the
// held copies wake at the first step and stop again at the last.
GameCopy::Waiting::Waiting()
{
    if (g_waiting++ == 0)
        for (GameCopy* copy : g_held)
            copy->Let(true);
}

GameCopy::Waiting::~Waiting()
{
    if (--g_waiting == 0)
        for (GameCopy* copy : g_held)
            copy->Let(false);
}

// Repeating the current state does nothing, so a copy is listed at most once. A copy that becomes
// held inside a Waiting scope keeps running, and the end of that scope stops it.
void GameCopy::Hold(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    if (held)
        g_held.push_back(this);
    else
        std::erase(g_held, this);
    Let(!held || g_waiting > 0);
}

void GameCopy::Let(bool run)
{
    // The negative id signals the whole process group, which works because SpawnGroup makes the
    // child the leader of a group with its own id.
    if (m_pid > 0)
        kill(-m_pid, run ? SIGCONT : SIGSTOP);
}

GameCopy::~GameCopy()
{
    // Takes this copy off the held list first, so that a later Waiting scope can't reach a
    // destroyed object.
    Hold(false);
    // The record lies in the copy's temporary folder, so it must be read out while m_root still
    // exists.
    KeepValidatedShaders(m_root.File("home"));
    if (m_pid > 0) {
        kill(-m_pid, SIGKILL);
        // SIGKILL ends even a stopped process, and the wait reaps it so that no zombie stays
        // behind.
        waitpid(m_pid, nullptr, 0);
    }
}

void GameCopy::AddDataFile(const std::string& name, const std::string& contents)
{
    WriteFile(m_root.File("data/test/" + name), contents);
}

bool GameCopy::Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> argv = {m_exe};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"HOME=" + m_root.File("home"), "XDG_DOCUMENTS_DIR=" + m_root.File("docs"),
                                    "XDG_RUNTIME_DIR=" + m_root.File("run"), "SDL_VIDEODRIVER=dummy",
                                    "SDL_AUDIODRIVER=dummy", "ALSOFT_DRIVERS=null", "USER=tester",
                                    "ZEL_QUIT_DEADLINE_MS=120000",
                                    // The copy's data folder is the game's installed one.
                                    "BRAKMOR_GAME_FOLDER=" + m_root.File("data")};
    for (char** e = environ; *e; ++e)
        if (PassedOn(*e))
            env.push_back(*e);
    // An extra entry takes the place of one of the same name (a process reads the first).
    for (const std::string& extra : extraEnv) {
        // The name is compared with its "=", so "USER=other" replaces "USER=tester" but would
        // leave "USERNAME=x" alone. Extra entries must have the form NAME=value.
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&name](const std::string& entry) { return entry.rfind(name, 0) == 0; });
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // The record has to be in the home folder before the process starts.
    ShareValidatedShaders(m_root.File("home"));

    m_pid = SpawnGroup(std::move(argv), std::move(env), m_root.File("data"), m_root.File("stderr.txt"));
    return m_pid > 0;
}

// Starts argv[0] as the leader of a new process group and returns its id, or -1 on failure. An
// empty dir keeps the current directory, and an empty errors path discards the error output.
pid_t SpawnGroup(std::vector<std::string> argv, std::vector<std::string> env, const std::string& dir,
                 const std::string& errors)
{
    // posix_spawnp takes null-terminated arrays of mutable pointers. They point into the by-value
    // parameters, so those strings must not change until the call is done.
    std::vector<char*> a;
    std::vector<char*> e;
    for (auto& s : argv)
        a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env)
        e.push_back(s.data());
    e.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid. Signals sent to that group also
    // reach processes the child starts in it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added, so a relative errors path is resolved inside
    // dir.
    if (!dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    if (errors.empty())
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp returns an error number and doesn't set errno, so anything but 0 counts as
    // failure. The attributes and actions are released either way.
    if (posix_spawnp(&pid, a[0], &actions, &attributes, a.data(), e.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

std::vector<std::string> OwnEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    return env;
}

// Checks without blocking, and reaps the copy when it has ended, so a later End returns the status
// stored here. A copy stopped by Hold still counts as running, because waitpid is not asked to
// report stops.
bool GameCopy::Running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == 0)
        return true;
    // A death by signal is stored the way shells show it: SIGKILL, number 9, becomes 137.
    if (r == m_pid)
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_pid = -1;
    return false;
}

// Adds user and system time of the copy. With 100 ticks per second, a utime of 250 and a stime of
// 50 give 3.0 seconds. Returns 0 when no copy runs or its stat file can't be read.
double GameCopy::ProcessorSeconds() const
{
    if (m_pid <= 0)
        return 0.0;
    const std::string stat = ReadFile("/proc/" + std::to_string(m_pid) + "/stat");
    // The fields after the command's name (which may hold spaces): state is the third,
    // utime the 14th and stime the 15th.
    const size_t name = stat.rfind(')');
    if (name == std::string::npos)
        return 0.0;
    std::istringstream in(stat.substr(name + 1));
    std::string field;
    unsigned long long ticks = 0;
    // Counting starts at 3 because the state is the first field after the name.
    for (int i = 3; i <= 15 && in >> field; ++i)
        if (i >= 14)
            ticks += std::strtoull(field.c_str(), nullptr, 10);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Polls until the text appears or the copy ends; there is no time limit. The Waiting scope lets
// held copies run meanwhile, since the text may depend on them.
bool GameCopy::WaitForLog(const std::string& text)
{
    const Waiting waiting;
    for (;;) {
        if (Log().find(text) != std::string::npos)
            return true;
        // The copy may have written the text and ended between the log read and this check, so the
        // log is read once more.
        if (!Running())
            return Log().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

int GameCopy::Terminate()
{
    return End(SIGTERM);
}

int GameCopy::Kill()
{
    return End(SIGKILL);
}

// Sends the signal to the copy itself, not its group, and blocks until it has ended. If it was
// already reaped, the stored status is returned and nothing is sent.
int GameCopy::End(int signal)
{
    if (m_pid <= 0)
        return m_status;
    kill(m_pid, signal);
    Let(true); // a stopped copy takes the signal once it runs
    int status = 0;
    // A signal arriving in the test process can interrupt the wait, which must then be repeated or
    // the status would be lost.
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_pid = -1;
    return m_status;
}

std::string GameCopy::Log() const
{
    return ReadFile(m_root.File("docs/My Games/Brakmor/game.log"));
}

std::string GameCopy::Errors() const
{
    return ReadFile(m_root.File("stderr.txt"));
}

// Collects the lines that carry the log's error or fatal mark, so an empty result means none were
// logged.
std::string GameCopy::ErrorLines() const
{
    std::istringstream in(Log());
    std::string line;
    std::string found;
    while (std::getline(in, line))
        if (line.find(":[ERROR] ") != std::string::npos || line.find(":[FATAL] ") != std::string::npos)
            found += line + "\n";
    return found;
}

std::string GameCopy::Report() const
{
    return "\n--- log ---\n" + Log() + "\n--- error output ---\n" + Errors();
}

// Binds a loopback socket with port 0, which makes the system pick a free port, and reads the
// number back. The socket is closed before returning, so another process could take the port
// before the caller uses it. A result equal to avoid is tried again, up to 16 times; 0 means that
// no port was found.
int FreeUdpPort(int avoid)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        if (s < 0)
            return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(a);
        int port = 0;
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port = ntohs(a.sin_port);
        close(s);
        if (port != avoid)
            return port;
    }
    return 0;
}

namespace {

// The record inside a copy's home folder, where the game keeps it (the local data folder
// below $HOME/.local/share, named after the game).
std::string HomeRecord(const std::string& home)
{
    return home + "/.local/share/Velnox/Brakmor/" + rend::SHADER_VALIDATED_NAME;
}

// The shared record: beside the test program, so each build keeps its own.
std::string SharedRecord()
{
    // If the link can't be read, the record goes to the system's temporary folder instead.
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::temp_directory_path() : exe.parent_path()).string() + "/game_" +
           rend::SHADER_VALIDATED_NAME;
}

} // namespace

// Gives a copy the results of earlier runs. Without a shared record nothing is written and the
// copy starts with none.
void ShareValidatedShaders(const std::string& home)
{
    const std::string shared = SharedRecord();
    struct stat st{};
    if (stat(shared.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const std::string record = HomeRecord(home);
    WriteFile(record, ReadFile(shared));
    chmod(record.c_str(), 0600);
}

void KeepValidatedShaders(const std::string& home)
{
    const std::string shared = SharedRecord();
    const std::string record = HomeRecord(home);
    struct stat st{};
    // An existing shared record is left as it is, so normally the first copy that has a record to
    // offer supplies it.
    if (stat(shared.c_str(), &st) == 0 || stat(record.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // Written aside and renamed, so a copy starting meanwhile reads a whole record or none.
    const std::string aside = shared + "." + std::to_string(getpid());
    WriteFile(aside, ReadFile(record));
    // The process id in the name keeps test programs running at the same time from writing the
    // same side file. If the rename fails, the side file is removed.
    if (rename(aside.c_str(), shared.c_str()) != 0)
        unlink(aside.c_str());
}

// Tries to bind the port on all local addresses, so a socket holding it on just one of them is
// noticed too. The probe is closed again, so the answer holds only for that moment. A failure to
// create the socket also counts as not free.
bool UdpPortFree(int port)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(s);
    return bound;
}

} // namespace zel::test
