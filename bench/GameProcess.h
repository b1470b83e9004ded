// Runs the game binary as a player starts it, headless, in a scratch folder with its own
// home, runtime and documents folders over the source tree's data, and measures the run:
// processor time (user and system) and peak resident memory of the process, from wait4.
// Also runs any other program the same way, so a peer is measured as the game is.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace zel::bench {

struct ProcessRun {
    int exitCode = -1;       // 128 + signal when killed
    double cpuSeconds = 0.0; // user + system
    double wallSeconds = 0.0;
    double peakResidentMiB = 0.0;
};

// Runs argv (argv[0] a path) in cwd with env; stdout and stderr go to the files given
// (empty: /dev/null).
inline ProcessRun RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             const std::string& cwd, const std::string& out = {}, const std::string& err = {})
{
    ProcessRun run;
    std::vector<std::string> a = argv;
    std::vector<std::string> e = env;
    std::vector<char*> ap;
    std::vector<char*> ep;
    for (auto& s : a)
        ap.push_back(s.data());
    ap.push_back(nullptr);
    for (auto& s : e)
        ep.push_back(s.data());
    ep.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.empty() ? "/dev/null" : err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(cwd);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, ap[0], &actions, nullptr, ap.data(), ep.data()) != 0)
        pid = -1;
    std::filesystem::current_path(here);
    posix_spawn_file_actions_destroy(&actions);
    if (pid <= 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    run.peakResidentMiB = double(usage.ru_maxrss) / 1024.0; // kilobytes
    return run;
}

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch folder for the game: "data" (the working folder, with DataSources.txt over the
// source tree's data and the shipped config.cfg), "home" and "run".
class GameFolder {
public:
    explicit GameFolder(const char* name)
    {
        m_root = std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root / "data");
        std::filesystem::create_directories(m_root / "home");
        std::filesystem::create_directories(m_root / "run");
        const std::string source = BRAKMOR_SOURCE_DIR;
        m_sources = {source + "/data/gamedata", source + "/data_gen"};
        std::ofstream(m_root / "data" / "DataSources.txt") << m_sources[0] << "\n" << m_sources[1] << "\n";
        std::filesystem::copy_file(source + "/data/config.cfg", m_root / "data" / "config.cfg",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    ~GameFolder() { std::filesystem::remove_all(m_root); }
    std::string Data() const { return (m_root / "data").string(); }
    std::filesystem::path UserFile(const std::string& name) const
    {
        return m_root / "home" / "Documents" / "My Games" / "Brakmor" / name;
    }
    // The environment of a headless run; video "dummy" (the null device) or "offscreen".
    std::vector<std::string> Environment(const char* video) const
    {
        std::vector<std::string> env = {"HOME=" + (m_root / "home").string(),
                                        "XDG_RUNTIME_DIR=" + (m_root / "run").string(),
                                        "XDG_DOCUMENTS_DIR=" + (m_root / "home" / "Documents").string(),
                                        std::string("SDL_VIDEODRIVER=") + video,
                                        "SDL_AUDIODRIVER=dummy",
                                        "ALSOFT_DRIVERS=null",
                                        "USER=bench"};
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("PATH=", 0) == 0 || v.rfind("LD_LIBRARY_PATH=", 0) == 0)
                env.push_back(v);
        }
        return env;
    }
    // The disk path of a data file name as the file server finds it (the first source
    // that has it); empty when none has it.
    std::string Resolve(const std::string& name) const
    {
        std::string n = name;
        for (char& c : n)
            if (c == '\\')
                c = '/';
        if (!n.empty() && n[0] == '/')
            return std::filesystem::is_regular_file(n) ? n : std::string();
        for (const std::string& source : m_sources) {
            const std::filesystem::path p = std::filesystem::path(source) / n;
            if (std::filesystem::is_regular_file(p))
                return p.string();
        }
        const std::filesystem::path local = m_root / "data" / n;
        return std::filesystem::is_regular_file(local) ? local.string() : std::string();
    }

private:
    std::filesystem::path m_root;
    std::vector<std::string> m_sources;
};

} // namespace zel::bench
