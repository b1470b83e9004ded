// The multiplayer arena started as a single-player level ("-s"), as a player may: the
// game binary, headless, hosts it as a match of one. The player's truck stands on one of
// the arena's spawn spots with the chase camera behind it, the log holds no error, and
// the game ends with 0. Where the server's port is taken, the player is told and is back
// on the main menu.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "rendersystem/RenderTestUtil.h"
#include "support/GameCopy.h"
#include "support/TestUtil.h"

extern char** environ;

namespace {

using zel::test::ReadFile;
using zel::test::TempDir;
using zel::test::WriteFile;

// Logs, from the first frame on, each level started and, once, the local player's truck
// (its position) with the camera mode when the truck is first there; 30 frames later it
// ends the game, so a run waits on the truck rather than on a count of frames.
const char* const ARENA_WATCH_SCRIPT = R"(
local seen, level, after = false, nil, 0
local update = UI.Update
function UI:Update(frameTime, gameFrameTime)
    if update then update(self, frameTime, gameFrameTime) end
    if seen then
        after = after + 1
        if after == 30 then RuleConsole("quit") end
    end
    local named, name = pcall(GetCvarValue, "ed_levelName")
    if named and name ~= level then
        level = name
        SystemLog("arena: level " .. string.gsub(tostring(name), "\\", "/"))
    end
    local ok, player = pcall(GetPlayer)
    local truck = ok and player and player:GetVehicle()
    if truck and not seen then
        seen = true
        local p = truck:GetPos()
        SystemLog(string.format("arena: truck %.2f %.2f cam %s", p.x, p.z, tostring(GetCvarValue("ed_camMode"))))
    end
end
)";

// A UDP socket bound to a port of every address that was free; the port, or 0. The
// socket stays open while the caller holds it (a taken port), else it is closed.
int BindFreePort(int* keep = nullptr)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof(a);
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    if (keep && port > 0)
        *keep = s;
    else
        close(s);
    return port;
}

class ArenaAlone : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* dir : {"data", "data/watch", "home", "docs", "run"})
            mkdir(m_root.File(dir).c_str(), 0700);
        const std::string shipped =
            std::filesystem::absolute(zel::test::ShippedGameDataFolder()).lexically_normal();
        const std::string generated =
            std::filesystem::absolute(zel::test::GeneratedDataFolder()).lexically_normal();
        WriteFile(m_root.File("data/DataSources.txt"),
                  shipped + "\n" + generated + "\n" + m_root.File("data/watch") + "\n");
        WriteFile(m_root.File("data/config.cfg"), ReadFile(shipped + "/../config.cfg"));
        WriteFile(m_root.File("data/watch/arena_watch.lua"), ARENA_WATCH_SCRIPT);
    }
    void TearDown() override
    {
        if (m_taken >= 0)
            close(m_taken);
        zel::test::KeepValidatedShaders(m_root.File("home"));
    }

    // Runs the game on the arena with the ports and the frames' commands; its exit status.
    int Run(int gamePort, int locatorPort, int frames)
    {
        std::string commands = "set net_gamePort " + std::to_string(gamePort) + "; set net_locatorPort " +
                               std::to_string(locatorPort) + "; wait; scriptRunFile arena_watch.lua; ";
        for (; frames > 0; frames -= 100)
            commands += "wait " + std::to_string(frames < 100 ? frames : 100) + "; ";
        commands += "quit";
        std::vector<std::string> argv = {BRAKMOR_EXE, "-skiplogos", "-logFull", "-s", "levels/mparena/mparena",
                                         "-concmd", commands};
        std::vector<std::string> env = {"HOME=" + m_root.File("home"), "XDG_DOCUMENTS_DIR=" + m_root.File("docs"),
                                        "XDG_RUNTIME_DIR=" + m_root.File("run"), "SDL_VIDEODRIVER=dummy",
                                        "SDL_AUDIODRIVER=dummy", "ALSOFT_DRIVERS=null", "USER=tester",
                                        "ZEL_QUIT_DEADLINE_MS=120000"};
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("ASAN_", 0) == 0 || v.rfind("UBSAN_", 0) == 0 || v.rfind("LSAN_", 0) == 0 ||
                v.rfind("PATH=", 0) == 0)
                env.push_back(v);
        }
        std::vector<char*> a, e;
        for (auto& s : argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env)
            e.push_back(s.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, m_root.File("stderr.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, m_root.File("data").c_str());
        zel::test::ShareValidatedShaders(m_root.File("home"));
        pid_t pid = -1;
        if (posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid <= 0)
            return -1;
        // The bound only guards against a game that never ends: it lies far beyond any
        // run on a busy machine and inside CTest's timeout.
        for (int i = 0; i < 24000; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }

    std::string Log() const { return ReadFile(m_root.File("docs/My Games/Brakmor/game.log")); }
    std::string Report() const { return "\n--- log ---\n" + Log() + "\n--- stderr ---\n" + ReadFile(m_root.File("stderr.txt")); }

    static std::vector<std::string> Problems(const std::string& log)
    {
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < log.size()) {
            const size_t end = std::min(log.find('\n', at), log.size());
            const std::string line = log.substr(at, end - at);
            if (line.find("[ERROR]") != std::string::npos || line.find("[FATAL]") != std::string::npos)
                lines.push_back(line);
            at = end + 1;
        }
        return lines;
    }

    TempDir m_root;
    int m_taken = -1;
};

TEST_F(ArenaAlone, StartedAloneTheArenaIsAMatchOfOneWithTheTruckOnASpawnSpot)
{
    const int game = zel::test::FreeUdpPort();
    const int locator = zel::test::FreeUdpPort(game);
    ASSERT_GT(game, 0);
    ASSERT_GT(locator, 0);
    // The frames are a bound: the watch script ends the run once the truck is there.
    ASSERT_EQ(Run(game, locator, 3000), 0) << Report();
    const std::string log = Log();
    EXPECT_NE(log.find("server: started at port " + std::to_string(game)), std::string::npos) << Report();
    EXPECT_EQ(Problems(log), std::vector<std::string>{}) << Report();
    const size_t at = log.find("arena: truck ");
    ASSERT_NE(at, std::string::npos) << Report();
    float x = 0.0f, z = 0.0f;
    int camera = -1;
    ASSERT_EQ(std::sscanf(log.c_str() + at, "arena: truck %f %f cam %d", &x, &z, &camera), 3) << Report();
    // The eight spots lie on a circle of 20 m about the centre, every 45 degrees.
    bool onSpot = false;
    for (int k = 0; k < 8; ++k) {
        const float angle = float(k) * 0.785398f;
        onSpot = onSpot || std::hypot(x - 20.0f * std::cos(angle), z - 20.0f * std::sin(angle)) < 1.5f;
    }
    EXPECT_TRUE(onSpot) << "truck at " << x << " " << z;
    EXPECT_EQ(camera, 2) << "the chase camera behind the local player's truck";
}

TEST_F(ArenaAlone, WithItsPortTakenThePlayerIsToldAndBackOnTheMenu)
{
    const int game = BindFreePort(&m_taken);
    const int locator = BindFreePort();
    ASSERT_GT(game, 0);
    ASSERT_GT(locator, 0);
    ASSERT_EQ(Run(game, locator, 60), 0) << Report();
    const std::string log = Log();
    EXPECT_NE(log.find("The arena is a multiplayer map and no server could be opened for it: back to the menu"),
              std::string::npos)
        << Report();
    EXPECT_EQ(log.find("arena: truck "), std::string::npos) << Report();
    EXPECT_NE(log.find("arena: level levels/mainmenu/mainmenu"), std::string::npos) << Report();
    EXPECT_EQ(log.find("Mp game is not running!"), std::string::npos) << Report();
}

} // namespace
