// The game binary started headless (dummy video driver, null device) in a scratch data
// folder with its own home and runtime folders.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TestXServer.h"
#include "rendersystem/RenderTestUtil.h"
#include "support/GameCopy.h"
#include "support/TestUtil.h"

extern char** environ;

namespace {

using zel::test::ReadFile;
using zel::test::TempDir;
using zel::test::TestXServer;
using zel::test::TestXWindow;
using zel::test::WriteFile;

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class GameRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir(m_root.File("data").c_str(), 0700);
        mkdir(m_root.File("data/gamedata").c_str(), 0700);
        mkdir(m_root.File("home").c_str(), 0700);
        mkdir(m_root.File("run").c_str(), 0700);
        WriteFile(m_root.File("data/DataSources.txt"), "gamedata\n");
        WriteFile(m_root.File("data/config.cfg"), "set cl_skipStartupLogos 0\n");
    }

    std::string UserFile(const std::string& name) const
    {
        return m_root.File("home/Documents/My Games/Brakmor/" + name);
    }

    // overrides: "NAME=value" entries that replace the defaults and the inherited ones.
    pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& overrides = {})
    {
        std::vector<std::string> env = overrides;
        auto overridden = [&](const std::string& v) {
            for (const std::string& o : overrides)
                if (v.compare(0, v.find('=') + 1, o, 0, o.find('=') + 1) == 0)
                    return true;
            return false;
        };
        for (const std::string& v : {"HOME=" + m_root.File("home"), "XDG_RUNTIME_DIR=" + m_root.File("run"),
                                     std::string("SDL_VIDEODRIVER=dummy"), std::string("SDL_AUDIODRIVER=dummy"),
                                     std::string("ALSOFT_DRIVERS=null"), std::string("USER=tester"),
                                     std::string("ZEL_QUIT_DEADLINE_MS=120000"),
                                     // The scratch data folder is the game's installed one.
                                     "BRAKMOR_GAME_FOLDER=" + m_root.File("data")})
            if (!overridden(v))
                env.push_back(v);
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if ((v.rfind("ASAN_", 0) == 0 || v.rfind("UBSAN_", 0) == 0 || v.rfind("LSAN_", 0) == 0 ||
                 v.rfind("PATH=", 0) == 0) &&
                !overridden(v))
                env.push_back(v);
        }
        std::vector<std::string> argv = {BRAKMOR_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> a;
        std::vector<char*> e;
        for (auto& s : argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env)
            e.push_back(s.data());
        e.push_back(nullptr);
        // Each run writes its own file: a copy still running must not write over the
        // message of the one started after it.
        const std::string errPath = m_root.File("stderr" + std::to_string(++m_runs) + ".txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        zel::test::ShareValidatedShaders(m_root.File("home"));
        const std::string cwd = m_root.File("data");
        char here[4096];
        if (!getcwd(here, sizeof(here)))
            here[0] = 0;
        pid_t pid = -1;
        if (chdir(cwd.c_str()) == 0) {
            if (posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0)
                pid = -1;
            if (here[0] && chdir(here) != 0)
                ADD_FAILURE() << "cannot return to " << here;
        }
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Every wait polls in 10 ms steps up to this many. The bound only guards against a game
    // that never gets there: 4 minutes lie far beyond any start on a machine loaded four
    // times over and inside CTest's timeout.
    static constexpr int WAIT_STEPS = 24000;

    // Waits for the game to end; -1 when it did not end by itself.
    static int Wait(pid_t pid)
    {
        for (int i = 0; i < WAIT_STEPS; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }

    int Run(const std::vector<std::string>& args, const std::vector<std::string>& overrides = {})
    {
        const pid_t pid = Spawn(args, overrides);
        EXPECT_GT(pid, 0);
        const int status = pid > 0 ? Wait(pid) : -1;
        zel::test::KeepValidatedShaders(m_root.File("home"));
        return status;
    }

    // Waits until the user folder holds the file; false when the game ended first or
    // never wrote it.
    bool WaitForUserFile(pid_t pid, const std::string& name)
    {
        for (int i = 0; i < WAIT_STEPS; ++i) {
            if (Exists(UserFile(name)))
                return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                m_ended = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The shipped data and configuration in the scratch data folder.
    void UseShippedData()
    {
        const std::string shipped =
            std::filesystem::absolute(zel::test::ShippedGameDataFolder()).lexically_normal();
        const std::string generated =
            std::filesystem::absolute(zel::test::GeneratedDataFolder()).lexically_normal();
        WriteFile(m_root.File("data/DataSources.txt"), shipped + "\n" + generated + "\n");
        WriteFile(m_root.File("data/config.cfg"), ReadFile(shipped + "/../config.cfg"));
    }

    bool m_ended = false;

    // What the last run wrote to standard error.
    std::string Stderr() const { return ReadFile(m_root.File("stderr" + std::to_string(m_runs) + ".txt")); }

    TempDir m_root;
    int m_runs = 0;
};

TEST_F(GameRun, WithoutDataSourcesEndsWithOneAndLogsTheError)
{
    std::remove(m_root.File("data/DataSources.txt").c_str());
    EXPECT_EQ(Run({"-concmd", "quit"}), 1);
    EXPECT_NE(ReadFile(UserFile("game.log")).find("[ERROR] Can't initialize file server, check working dir location!"),
              std::string::npos);
    EXPECT_FALSE(Exists(UserFile("user_config.cfg")));
}

TEST_F(GameRun, ResetConfigDeletesTheUserFileAndStartsNothing)
{
    mkdir(m_root.File("home/Documents").c_str(), 0700);
    mkdir(m_root.File("home/Documents/My Games").c_str(), 0700);
    mkdir(m_root.File("home/Documents/My Games/Brakmor").c_str(), 0700);
    WriteFile(UserFile("user_config.cfg"), "seta cl_skipStartupLogos 1\n");
    EXPECT_EQ(Run({"-dev", "-resetcfg", "-concmd", "quit"}), 0);
    EXPECT_FALSE(Exists(UserFile("user_config.cfg")));
    EXPECT_FALSE(Exists(UserFile("game.log"))); // no services, no window
}

TEST_F(GameRun, UserConfigIsReadUnlessSafeAndWrittenEitherWay)
{
    ASSERT_EQ(Run({"-concmd", "seta cl_skipStartupLogos 1; quit"}), 0);
    ASSERT_NE(ReadFile(UserFile("user_config.cfg")).find("seta cl_skipStartupLogos \"1\""), std::string::npos)
        << ReadFile(UserFile("user_config.cfg"));

    // Read back on the next start: config.cfg set 0 before it.
    ASSERT_EQ(Run({"-concmd", "quit"}), 0);
    EXPECT_NE(ReadFile(UserFile("user_config.cfg")).find("seta cl_skipStartupLogos \"1\""), std::string::npos);

    // -safe skips it, yet the file is written at exit with what the session had.
    ASSERT_EQ(Run({"-safe", "-concmd", "quit"}), 0);
    EXPECT_NE(ReadFile(UserFile("user_config.cfg")).find("seta cl_skipStartupLogos \"0\""), std::string::npos)
        << ReadFile(UserFile("user_config.cfg"));
}

TEST_F(GameRun, ConcmdRunsAfterTheConfigurationFiles)
{
    WriteFile(m_root.File("data/autoexec.cfg"), "seta ed_drawProfilers 2\n");
    ASSERT_EQ(Run({"-concmd", "seta ed_drawProfilers 1; cfg_forceSave probe.cfg; quit"}), 0);
    EXPECT_NE(ReadFile(UserFile("probe.cfg")).find("seta ed_drawProfilers \"1\""), std::string::npos)
        << ReadFile(UserFile("probe.cfg"));
}

// The file-access log is in place before config.cfg is read, so a config.cfg that
// switches it on sees the files read after it.
TEST_F(GameRun, AConfigurationThatSwitchesTheFileLogOnLogsTheNextFiles)
{
    WriteFile(m_root.File("data/config.cfg"), "set file_logAccess 1\n");
    WriteFile(m_root.File("data/autoexec.cfg"), "\n");
    ASSERT_EQ(Run({"-logFull", "-concmd", "quit"}), 0); // console lines reach the log file
    const std::string log = ReadFile(UserFile("game.log"));
    EXPECT_NE(log.find("[r] autoexec.cfg"), std::string::npos) << log;
    // The game's own file is read by its full path.
    for (const std::string& read : {std::string("[r] config.cfg"), "[r] " + m_root.File("data/config.cfg")})
        EXPECT_EQ(log.find(read), std::string::npos) << "switched on while config.cfg was read";
}

TEST_F(GameRun, SecondCopyOfTheSameUserIsRefusedUnlessMultiCopies)
{
    const pid_t first = Spawn({});
    ASSERT_GT(first, 0);
    for (int i = 0; i < WAIT_STEPS && !Exists(UserFile("game.log")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Exists(UserFile("game.log")));

    EXPECT_EQ(Run({"-concmd", "quit"}), 1);
    EXPECT_NE(Stderr().find("Can not run another copy of Brakmor!"), std::string::npos) << Stderr();
    EXPECT_EQ(Run({"-multiCopies", "-concmd", "quit"}), 0);

    kill(first, SIGTERM); // the window layer turns it into the quit message
    EXPECT_EQ(Wait(first), 0);
}

// The game's own "config.cfg" in its folder binds F5 and F9 as the player's keys, and the
// settings file keeps them so; a settings file that an earlier start wrote with F5 marked
// as data gets the player's F5 back. The same file in a mod's listed folder is found first
// and binds them as data.
TEST_F(GameRun, TheGamesOwnConfigurationBindsTheSaveKeysAsThePlayers)
{
    UseShippedData();
    const std::string players = "bind f5 \"testSave\" 81\r\n";
    const std::string loadKey = "bind f9 \"testLoad\" 81\r\n";
    ASSERT_EQ(Run({"-concmd", "quit"}), 0);
    std::string settings = ReadFile(UserFile("user_config.cfg"));
    EXPECT_NE(settings.find(players), std::string::npos) << settings;
    EXPECT_NE(settings.find(loadKey), std::string::npos) << settings;

    const std::string stale = "unbindall\r\nbind f5 \"testSave\" 81 data\r\nbind f9 \"testLoad\" 81 data\r\n"
                              "bind k \"testSave\" 81 data\r\n";
    WriteFile(UserFile("user_config.cfg"), stale);
    ASSERT_EQ(Run({"-concmd", "quit"}), 0);
    settings = ReadFile(UserFile("user_config.cfg"));
    EXPECT_NE(settings.find(players), std::string::npos) << settings;
    EXPECT_NE(settings.find(loadKey), std::string::npos) << settings;
    EXPECT_NE(settings.find("bind k \"testSave\" 81 data\r\n"), std::string::npos) << "not the game's: " << settings;

    // A mod's folder listed first gives the same text as data.
    WriteFile(m_root.File("mod/config.cfg"), ReadFile(m_root.File("data/config.cfg")));
    WriteFile(m_root.File("data/DataSources.txt"),
              m_root.File("mod") + "\n" + ReadFile(m_root.File("data/DataSources.txt")));
    std::filesystem::remove(UserFile("user_config.cfg"));
    ASSERT_EQ(Run({"-concmd", "quit"}), 0);
    settings = ReadFile(UserFile("user_config.cfg"));
    EXPECT_NE(settings.find("bind f5 \"testSave\" 81 data\r\n"), std::string::npos) << settings;
}

// The shipped data, headless on the dummy driver: the null device is made at once with
// one WARNING (no window for OpenGL is tried), and nothing logs an ERROR.
TEST_F(GameRun, TheShippedDataStartsHeadlessWithoutAnError)
{
    const std::string shipped = std::filesystem::absolute(zel::test::ShippedGameDataFolder()).lexically_normal();
    const std::string generated =
        std::filesystem::absolute(zel::test::GeneratedDataFolder()).lexically_normal();
    WriteFile(m_root.File("data/DataSources.txt"), shipped + "\n" + generated + "\n");
    WriteFile(m_root.File("data/config.cfg"), ReadFile(shipped + "/../config.cfg"));
    ASSERT_EQ(Run({"-concmd", "quit"}), 0);
    const std::string log = ReadFile(UserFile("game.log"));
    EXPECT_NE(log.find("[WARNING] AppServices::Init: the dummy video driver has no display, using the null device"),
              std::string::npos)
        << log;
    // The generated data holds the shipped shader cache, so nothing is compiled or missing.
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_NE(ReadFile(UserFile("DeviceCaps.log")).find("Driver:      null"), std::string::npos);
    // Lines name their source relative to the project, wherever it was built.
    EXPECT_EQ(log.rfind("code/src/app/AppServices.cpp(", 0), 0u) << log;
    EXPECT_EQ(log.find("../"), std::string::npos) << log;
}

// The test track on a machine without an audio device: the truck and its engine sounds
// load without complaint; the only ERRORs are the missing device's and the portrait the
// player definition does not name yet.
TEST_F(GameRun, TheTestTrackLoadsWithoutAnAudioDevice)
{
    const std::string shipped = std::filesystem::absolute(zel::test::ShippedGameDataFolder()).lexically_normal();
    const std::string generated =
        std::filesystem::absolute(zel::test::GeneratedDataFolder()).lexically_normal();
    WriteFile(m_root.File("data/DataSources.txt"), shipped + "\n" + generated + "\n");
    WriteFile(m_root.File("data/config.cfg"), ReadFile(shipped + "/../config.cfg"));
    ASSERT_EQ(Run({"-skiplogos", "-s", "levels/testtrack/testtrack", "-concmd", "quit"},
                  {"ALSOFT_DRIVERS=no-such-driver"}),
              0);
    const std::string log = ReadFile(UserFile("game.log"));
    EXPECT_NE(log.find("Failed to initialize OpenAL sound"), std::string::npos) << log;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("[ERROR]") != std::string::npos)
            EXPECT_TRUE(line.find("Failed to initialize OpenAL sound") != std::string::npos ||
                        line.find("Can't create hud portrait") != std::string::npos)
                << line;
}

// r_device is read after the configuration files and -concmd, and saved: the device is
// made again on the backend they name. Runs on the offscreen driver, where OpenGL is the
// default when Mesa can give a 4.5 core context.
TEST_F(GameRun, RDeviceFromTheConfigurationOrTheCommandLinePicksTheDevice)
{
    // Mesa's compiler keeps allocations to the end of the process.
    const std::vector<std::string> offscreen = {"SDL_VIDEODRIVER=offscreen", "LSAN_OPTIONS=detect_leaks=0",
                                                "ASAN_OPTIONS=detect_leaks=0"};
    const std::string caps = UserFile("DeviceCaps.log");
    ASSERT_EQ(Run({"-concmd", "quit"}, offscreen), 0) << Stderr();
    if (ReadFile(caps).find("Driver:      null") != std::string::npos)
        ZEL_SKIP_UNAVAILABLE() << "no OpenGL 4.5 core context on the offscreen driver";
    EXPECT_NE(ReadFile(UserFile("user_config.cfg")).find("seta r_device \"gl\""), std::string::npos);

    // -logFull: the log keeps the INFO line of each device made.
    ASSERT_EQ(Run({"-logFull", "-concmd", "seta r_device null; quit"}, offscreen), 0) << Stderr();
    EXPECT_NE(ReadFile(caps).find("Driver:      null"), std::string::npos) << ReadFile(caps);
    // The setting is known before the first device is made: no OpenGL device is made to
    // be thrown away.
    const auto madeOnly = [&](const char* kind) {
        const std::string log = ReadFile(UserFile("game.log"));
        EXPECT_NE(log.find(std::string("making the ") + kind + " render device"), std::string::npos) << log;
        EXPECT_EQ(log.find("render device"), log.rfind("render device")) << log;
    };
    madeOnly("null");
    // A headless run from the command line leaves the next start on OpenGL.
    ASSERT_NE(ReadFile(UserFile("user_config.cfg")).find("seta r_device \"gl\""), std::string::npos)
        << ReadFile(UserFile("user_config.cfg"));
    // The user's own file chooses the null device for every start, and keeps it.
    WriteFile(UserFile("user_config.cfg"), "seta r_device \"null\"\n");
    std::remove(caps.c_str());
    ASSERT_EQ(Run({"-logFull", "-concmd", "quit"}, offscreen), 0) << Stderr();
    EXPECT_NE(ReadFile(caps).find("Driver:      null"), std::string::npos) << ReadFile(caps);
    madeOnly("null");
    EXPECT_NE(ReadFile(UserFile("user_config.cfg")).find("seta r_device \"null\""), std::string::npos);
}

// A run on the null device (headless) leaves the device and window settings as the
// user's file had them, whatever it or its command line set; other settings are saved.
TEST_F(GameRun, AHeadlessRunKeepsTheSavedDeviceAndWindowSize)
{
    mkdir(m_root.File("home/Documents").c_str(), 0700);
    mkdir(m_root.File("home/Documents/My Games").c_str(), 0700);
    mkdir(m_root.File("home/Documents/My Games/Brakmor").c_str(), 0700);
    WriteFile(UserFile("user_config.cfg"), "seta r_device \"gl\"\nseta r_width \"1280\"\nseta r_height \"960\"\n"
                                           "seta r_fullscreen \"1\"\n");
    ASSERT_EQ(Run({"-concmd", "set r_device null; set r_width 640; set r_fullscreen 0; seta cl_skipStartupLogos 1; "
                              "wait 5; quit"}),
              0)
        << Stderr();
    const std::string saved = ReadFile(UserFile("user_config.cfg"));
    for (const char* line : {"seta r_device \"gl\"", "seta r_width \"1280\"", "seta r_height \"960\"",
                             "seta r_fullscreen \"1\"", "seta cl_skipStartupLogos \"1\""})
        EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved;
    EXPECT_EQ(saved.find("\"128\""), std::string::npos) << saved;
}

// SIGTERM while a level plays: the settings changed in the run are saved first, and the
// game ends with 0, or with 3 and an ERROR line when the watch had to cut the exit.
TEST_F(GameRun, SigtermWhileALevelPlaysSavesTheSettingsAndEndsWithZero)
{
    UseShippedData();
    const pid_t pid = Spawn({"-skiplogos", "-logFull", "-s", "levels/testtrack/testtrack", "-concmd",
                             "seta cl_skipStartupLogos 1; bind f7 \"echo seven\"; wait 30; echo level-is-playing"});
    ASSERT_GT(pid, 0);
    bool playing = false;
    for (int i = 0; i < 24000 && !playing; ++i) {
        playing = ReadFile(UserFile("game.log")).find("level-is-playing") != std::string::npos;
        if (!playing)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(playing) << Stderr();
    kill(pid, SIGTERM);
    const int code = Wait(pid);
    const std::string saved = ReadFile(UserFile("user_config.cfg"));
    EXPECT_NE(saved.find("seta cl_skipStartupLogos \"1\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("bind f7 \"echo seven\""), std::string::npos) << saved;
    // A clean end: the copies of the tests have a deadline long enough for a loaded machine.
    EXPECT_EQ(code, 0) << Stderr();
}

// The console's first line says how a typed line runs.
TEST_F(GameRun, TheConsolesFirstLineSaysHowALineRuns)
{
    ASSERT_EQ(Run({"-concmd", "wait 2; con_dump console.txt; quit"}), 0) << Stderr(); // once the console exists
    const std::string text = ReadFile(UserFile("console.txt"));
    EXPECT_EQ(text.rfind("Lines beginning with / run console commands (/echo hello); other lines run as Lua.", 0), 0u)
        << text;
}

// The truck's HUD follows its guns: without the primary gun the shells bar goes, with it
// back the bar returns (health stays throughout).
TEST_F(GameRun, TheVehicleHudFollowsTheTrucksEquipment)
{
    UseShippedData();
    mkdir(m_root.File("data/probe").c_str(), 0700);
    WriteFile(m_root.File("data/DataSources.txt"), ReadFile(m_root.File("data/DataSources.txt")) + "probe\n");
    WriteFile(m_root.File("data/probe/hud_probe.lua"),
              "local real = UI.VehicleHud.w\n"
              "SHOWN = {}\n"
              "UI.VehicleHud.w = setmetatable({ SetLayerVisible = function(_, on, layer, i)\n"
              "    SHOWN[layer] = on; return real:SetLayerVisible(on, layer, i) end },\n"
              "  { __index = function(_, k) local f = real[k]\n"
              "      if type(f) == 'function' then return function(_, ...) return f(real, ...) end end\n"
              "      return f end })\n"
              "function HudReport(name)\n"
              "  SystemLog(string.format('HUD %s: health=%s shells=%s', name, tostring(SHOWN[1]), tostring(SHOWN[2])))\n"
              "end\n"
              "function Full() HudReport('full') end\n"
              "function Unarm() GetPlayer():GetVehicle():RemoveGun('roof') end\n"
              "function Unarmed() HudReport('unarmed') end\n"
              "function Rearm() GetPlayer():GetVehicle():AddGun('roof', 'MachineGun_Roof') end\n"
              "function Rearmed() HudReport('rearmed') end\n");
    ASSERT_EQ(Run({"-skiplogos", "-logFull", "-s", "levels/testtrack/testtrack", "-concmd",
                   "wait 60; scriptRunFile hud_probe.lua; wait 5; scriptRun Full(); scriptRun Unarm(); wait 5; "
                   "scriptRun Unarmed(); scriptRun Rearm(); wait 5; scriptRun Rearmed(); quit"}),
              0)
        << Stderr();
    const std::string log = ReadFile(UserFile("game.log"));
    EXPECT_NE(log.find("HUD full: health=true shells=true"), std::string::npos) << log;
    EXPECT_NE(log.find("HUD unarmed: health=true shells=false"), std::string::npos) << log;
    EXPECT_NE(log.find("HUD rearmed: health=true shells=true"), std::string::npos) << log;
}

// The processors a thread may run on, from its status file ("Cpus_allowed_list").
std::string AllowedCpus(const std::string& statusPath)
{
    std::istringstream lines(ReadFile(statusPath));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Cpus_allowed_list:", 0) == 0) {
            line.erase(0, line.find_first_not_of(" \t", 18));
            return line;
        }
    return "?";
}

// The processors of a list such as "0-3,6".
std::vector<int> CpuSet(const std::string& list)
{
    std::vector<int> out;
    std::istringstream parts(list);
    for (std::string part; std::getline(parts, part, ',');) {
        const size_t dash = part.find('-');
        const int first = std::atoi(part.c_str());
        const int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
        for (int cpu = first; cpu <= last && cpu < 4096; ++cpu)
            out.push_back(cpu);
    }
    return out;
}

bool Covers(const std::string& wider, const std::string& narrower)
{
    const std::vector<int> w = CpuSet(wider);
    for (int cpu : CpuSet(narrower))
        if (std::find(w.begin(), w.end(), cpu) == w.end())
            return false;
    return true;
}

// Every thread of the running game (the sound library's, the GL driver's, the fade
// cover's, the main thread) keeps the processors the game was started with; only the
// job workers are pinned, each to one of them. (A library may widen its own threads, as
// Mesa's disk-cache queue does; none may be narrower than the game's mask.)
TEST_F(GameRun, EveryThreadButTheJobWorkersKeepsTheProcessorsTheGameWasGiven)
{
    UseShippedData();
    const std::vector<std::string> offscreen = {"SDL_VIDEODRIVER=offscreen", "LSAN_OPTIONS=detect_leaks=0",
                                                "ASAN_OPTIONS=detect_leaks=0"};
    const pid_t pid = Spawn({"-skiplogos", "-concmd", "seta r_fullscreen 0; wait 10; cfg_forceSave ready.cfg"}, offscreen);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForUserFile(pid, "ready.cfg")) << Stderr();
    const std::string given = AllowedCpus("/proc/self/status"); // the game inherits this test's mask
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    int threads = 0;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string task = tasks + "/" + entry->d_name;
            std::string name = ReadFile(task + "/comm");
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
                name.pop_back();
            const std::string cpus = AllowedCpus(task + "/status");
            if (cpus == "?")
                continue; // the thread ended while the list was read
            ++threads;
            if (name == "worker")
                EXPECT_EQ(cpus.find_first_of(",-"), std::string::npos) << "a worker is pinned to one processor: " << cpus;
            else
                EXPECT_TRUE(Covers(cpus, given)) << "thread " << entry->d_name << " (" << name << ") may run on " << cpus
                                                 << ", the game was given " << given;
        }
        closedir(dir);
    }
    EXPECT_GT(threads, 1);
    kill(pid, SIGTERM);
    EXPECT_EQ(Wait(pid), 0);
}

// SIGTERM while the test track loads (or as soon as it is running) ends the game with 0.
TEST_F(GameRun, SigtermDuringALevelLoadEndsTheGameWithZero)
{
    UseShippedData();
    const pid_t pid = Spawn({"-skiplogos", "-s", "levels/testtrack/testtrack"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForUserFile(pid, "game.log"));
    kill(pid, SIGTERM);
    EXPECT_EQ(Wait(pid), 0) << Stderr();
}

// Without a display and without a video driver named, the game says so and ends with 1,
// unless the null device is asked for.
TEST_F(GameRun, WithoutADisplayTheGameSaysSoUnlessTheNullDeviceIsAsked)
{
    const std::vector<std::string> noDisplay = {"SDL_VIDEODRIVER=", "DISPLAY=", "WAYLAND_DISPLAY="};
    EXPECT_EQ(Run({"-skiplogos", "-concmd", "quit"}, noDisplay), 1);
    EXPECT_NE(Stderr().find("No display found"), std::string::npos) << Stderr();
    EXPECT_NE(ReadFile(UserFile("game.log")).find("[ERROR] No display found"), std::string::npos);
    // The X11 driver named without an X display is no display either.
    EXPECT_EQ(Run({"-skiplogos", "-concmd", "quit"}, {"SDL_VIDEODRIVER=x11", "DISPLAY=", "WAYLAND_DISPLAY="}), 1);
    EXPECT_NE(Stderr().find("No display found"), std::string::npos) << Stderr();
    EXPECT_EQ(Run({"-skiplogos", "-concmd", "set r_device null; quit"}, noDisplay), 0) << Stderr();
    EXPECT_EQ(Stderr().find("No display found"), std::string::npos) << Stderr();
    // The offscreen driver is a headless start the player asked for.
    EXPECT_EQ(Run({"-skiplogos", "-concmd", "set r_device null; quit"},
                  {"SDL_VIDEODRIVER=offscreen", "DISPLAY=", "WAYLAND_DISPLAY=", "LSAN_OPTIONS=detect_leaks=0",
                   "ASAN_OPTIONS=detect_leaks=0"}),
              0)
        << Stderr();
    EXPECT_EQ(Stderr().find("No display found"), std::string::npos) << Stderr();
}

// A level that does not exist: the game goes back to the main-menu level and the menu
// names the level in a message box.
TEST_F(GameRun, AMissingLevelReturnsToTheMainMenuWithAMessage)
{
    UseShippedData();
    ASSERT_EQ(Run({"-skiplogos", "-logFull", "-s", "levels/nonexistent", "-concmd",
                   "wait 60; echo level=$(ed_levelName); quit"}),
              0)
        << Stderr();
    const std::string log = ReadFile(UserFile("game.log"));
    EXPECT_NE(log.find("[ERROR] The level 'levels/nonexistent' could not be started: back to the main menu"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("MainMenu: The level \"levels/nonexistent\" could not be started."), std::string::npos) << log;
    EXPECT_NE(log.find("level=levels/mainmenu/mainmenu"), std::string::npos) << log;
}

// Settings outside their limits, or not numbers, are refused with a warning naming the
// variable and the value, and the saved file keeps the previous value.
TEST_F(GameRun, OutOfRangeSettingsAreRefusedAndNotSaved)
{
    // (The window's size from a headless run is not saved at all: the kept value is the
    // volume's.)
    ASSERT_EQ(Run({"-concmd", "seta r_height \"-5\"; seta r_width abc; seta s_masterVolume 200; quit"}), 0);
    const std::string log = ReadFile(UserFile("game.log"));
    EXPECT_NE(log.find("[WARNING] CVar 'r_height': -5 is outside 128 to 16384"), std::string::npos) << log;
    EXPECT_NE(log.find("[WARNING] CVar 'r_width': \"abc\" is not a number"), std::string::npos) << log;
    const std::string saved = ReadFile(UserFile("user_config.cfg"));
    EXPECT_EQ(saved.find("seta r_height \"128\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("-5"), std::string::npos) << saved;
    EXPECT_NE(saved.find("seta s_masterVolume \"200\""), std::string::npos) << "a value inside the limits is kept";
}

// A documents folder that cannot be written: the game says where it could not write and
// keeps its log and settings below the data home.
TEST_F(GameRun, AnUnwritableDocumentsFolderFallsBackBelowTheDataHome)
{
    WriteFile(m_root.File("home/Documents"), "a file where the folder should be\n");
    ASSERT_EQ(Run({"-concmd", "seta cl_skipStartupLogos 1; quit"}), 0);
    const std::string fallback = m_root.File("home/.local/share/Velnox/Brakmor/My Games/");
    EXPECT_NE(Stderr().find("Can not write to \"" + m_root.File("home/Documents/My Games/Brakmor") + "\""),
              std::string::npos)
        << Stderr();
    EXPECT_NE(Stderr().find(fallback.substr(0, fallback.size() - 1)), std::string::npos) << Stderr();
    EXPECT_NE(ReadFile(fallback + "game.log").find("[WARNING] Can not write to"), std::string::npos);
    EXPECT_NE(ReadFile(fallback + "user_config.cfg").find("seta cl_skipStartupLogos \"1\""), std::string::npos);
}

// A first word that names no command answers with one line, with a hint for a variable.
TEST_F(GameRun, AnUnknownCommandAnswersWithOneLine)
{
    ASSERT_EQ(Run({"-concmd", "r_device null; frobnicate 1; quit"}), 0);
    const std::string log = ReadFile(UserFile("game.log"));
    EXPECT_NE(log.find("[WARNING] Unknown command 'r_device': it is a console variable, set it with \"set r_device "
                       "<value>\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[WARNING] Unknown command 'frobnicate'"), std::string::npos) << log;
}

// ---------------------------------------------------------------------------------------
// On an X server of the test's own (Xvfb, 1280 x 1024, no window manager).

class GameOnX : public GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        std::string why;
        if (!m_x.Start(1280, 1024, why))
            ZEL_SKIP_UNAVAILABLE() << why;
        m_display = {"DISPLAY=" + m_x.DisplayName(), "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=",
                     // Mesa's compiler keeps allocations to the end of the process.
                     "LSAN_OPTIONS=detect_leaks=0", "ASAN_OPTIONS=detect_leaks=0"};
    }

    // Waits for the top-level window whose name begins with the text; id 0 when the game
    // ended first or none came.
    TestXWindow WaitForWindow(pid_t pid, const std::string& name)
    {
        for (int i = 0; i < WAIT_STEPS; ++i) {
            const TestXWindow w = m_x.FindWindow(name);
            if (w.id != 0)
                return w;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                m_ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return TestXWindow{};
    }

    static int StackIndex(const std::vector<TestXWindow>& windows, unsigned long id)
    {
        for (size_t i = 0; i < windows.size(); ++i)
            if (windows[i].id == id)
                return static_cast<int>(i);
        return -1;
    }

    TestXServer m_x;
    std::vector<std::string> m_display;
};

// A second copy shows "Can not run another copy" as a dialog of the running copy's
// full-screen window, above it; SIGTERM ends it with 1 while the box is up, and the
// running copy goes on until its own SIGTERM.
TEST_F(GameOnX, TheSecondCopysBoxShowsOverTheRunningCopyAndSigtermEndsIt)
{
    const pid_t first =
        Spawn({"-skiplogos", "-concmd", "set r_device null; set r_fullscreen 1; wait 5; cfg_forceSave ready.cfg"}, m_display);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitForUserFile(first, "ready.cfg")) << Stderr();
    const TestXWindow game = m_x.FindWindow("Brakmor");
    ASSERT_NE(game.id, 0u);

    const pid_t second = Spawn({"-skiplogos"}, m_display);
    ASSERT_GT(second, 0);
    const TestXWindow box = WaitForWindow(second, "Error");
    ASSERT_NE(box.id, 0u) << Stderr();
    EXPECT_EQ(box.transientFor, game.id) << "the box belongs to the running copy's window";
    const std::vector<TestXWindow> stack = m_x.TopLevelWindows();
    EXPECT_GT(StackIndex(stack, box.id), StackIndex(stack, game.id)) << "the box is above the full-screen window";

    kill(second, SIGTERM);
    EXPECT_EQ(Wait(second), 1);
    // The box's own process ends with the copy that showed it.
    bool boxGone = false;
    for (int i = 0; i < WAIT_STEPS && !boxGone; ++i) {
        boxGone = m_x.FindWindow("Error").id == 0;
        if (!boxGone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(boxGone);
    kill(first, SIGTERM);
    EXPECT_EQ(Wait(first), 0);
}

// Full screen at a saved 800 x 600 on the 1280 x 1024 screen covers the whole screen and
// draws the picture scaled to it (the clear colour reaches the far corner); F11 bound to
// "toggle r_fullscreen" switches to an 800 x 600 window while the game runs.
TEST_F(GameOnX, FullScreenAtASmallerSizeIsScaledAndABoundKeyLeavesIt)
{
    UseShippedData();
    const pid_t pid = Spawn({"-skiplogos", "-noMenu", "-concmd",
                             "set r_device gl; set r_width 800; set r_height 600; set r_fullscreen 1; "
                             "set g_backColor \"0 0 255 255\"; bind f11 \"toggle r_fullscreen\"; wait 10; "
                             "cfg_forceSave ready.cfg"},
                            m_display);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForUserFile(pid, "ready.cfg")) << Stderr();
    if (ReadFile(UserFile("DeviceCaps.log")).find("Driver:      null") != std::string::npos) {
        kill(pid, SIGTERM);
        Wait(pid);
        ZEL_SKIP_UNAVAILABLE() << "no OpenGL 4.5 core context on the X server";
    }
    const TestXWindow full = m_x.FindWindow("Brakmor");
    ASSERT_NE(full.id, 0u);
    EXPECT_EQ(full.x, 0);
    EXPECT_EQ(full.y, 0);
    EXPECT_EQ(full.width, 1280);
    EXPECT_EQ(full.height, 1024);
    const auto blue = [](unsigned rgb) { return (rgb & 0xFF) > 0xA0 && (rgb >> 16) < 0x60; };
    bool scaled = false; // the next frames paint it
    for (int i = 0; i < WAIT_STEPS && !scaled; ++i) {
        scaled = blue(m_x.ScreenPixel(1275, 1019)) && blue(m_x.ScreenPixel(1275, 4)) && blue(m_x.ScreenPixel(4, 1019));
        if (!scaled)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(scaled) << std::hex << m_x.ScreenPixel(1275, 1019) << " " << m_x.ScreenPixel(1275, 4);

    ASSERT_TRUE(m_x.PressKey(full.id, "F11"));
    TestXWindow windowed;
    for (int i = 0; i < WAIT_STEPS; ++i) {
        windowed = m_x.FindWindow("Brakmor");
        if (windowed.id != 0 && windowed.width == 800)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(windowed.width, 800);
    EXPECT_EQ(windowed.height, 600);
    kill(pid, SIGTERM);
    EXPECT_EQ(Wait(pid), 0);
    EXPECT_NE(ReadFile(UserFile("user_config.cfg")).find("seta r_fullscreen \"0\""), std::string::npos);
}

} // namespace
