// Every shipped level as a player first sees it: the game binary started on the level with
// OpenGL on Mesa's software driver (SDL's offscreen video driver, no X server), a small
// window without multisampling or sun shadows, the HUD and the frame-rate line switched off; after some frames the game's own
// "g_screenshot" captures one frame, and the picture is held against what the level's
// file promises:
//   sky    the top band of the picture shows the level's sky or haze colour;
//   ground the bottom band is lit ground, neither black nor the sky's colour;
//   truck  the player's truck stands where the chase camera puts it (the lower middle),
//          its pixels in the red of its paint;
//   glare  almost no pixel is white: no light of the levels reaches pure white, so a
//          halo or a blown-out light spread over the screen fails.
// A deliberately broken copy of the test track (its lights black and its fog deep blue)
// fails these checks. With BRAKMOR_LEVEL_PICTURES set to a folder, each level's picture
// is also written there as "<level>.png" (tools/level-pictures.sh fills docs/pictures/).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "kernel/Types.h"
#include "rendersystem/RenderTestUtil.h"
#include "support/GameCopy.h"
#include "support/Picture.h"
#include "support/TestUtil.h"

extern char** environ;

namespace zel::test {
namespace {

// The checks are shares of boxes and hold at any size. On Mesa's software driver a
// 256x192 frame of the test track costs about four times a 320x240 one.
constexpr int PICTURE_WIDTH = 320;
constexpr int PICTURE_HEIGHT = 240;
// Frames before the capture: the level's fade-in, the flares' and the camera's easing
// have settled by then.
constexpr int PICTURE_FRAMES = 60;

struct LevelLook {
    const char* level;
    std::vector<Share> shares;
};

// What each shipped level promises from its start.
const std::vector<LevelLook>& ShippedLooks()
{
    static const std::vector<LevelLook> looks = {
        // The parked truck left of the menu's panel, sky above the horizon.
        {"mainmenu", {Sky(0.8f), Ground(0.8f), Truck({0.05f, 0.55f, 0.5f, 0.9f}, 0.05f), NoGlare()}},
        // The blue-grey haze above, the asphalt below, the red truck from behind.
        {"testtrack", {Sky(0.8f), Ground(0.8f), Truck(CHASED_TRUCK, 0.05f), NoGlare()}},
        {"combat", {Sky(0.8f), Ground(0.8f), Truck(CHASED_TRUCK, 0.03f), NoGlare()}},
        {"compound", {Sky(0.8f), Ground(0.8f), Truck(CHASED_TRUCK, 0.03f), NoGlare()}},
        // Started alone the arena has no truck of the player's: its floor and sky.
        {"mparena", {Sky(0.5f), Ground(0.6f), NoGlare()}},
    };
    return looks;
}

const LevelLook* FindLook(const std::string& level)
{
    for (const LevelLook& look : ShippedLooks())
        if (level == look.level)
            return &look;
    return nullptr;
}

// ---- Running the game ----

class LevelPicture : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* dir : {"data", "overlay", "home", "docs", "docs/My Games", "docs/My Games/Brakmor", "run"})
            mkdir(m_root.File(dir).c_str(), 0700);
        const std::string shipped = std::filesystem::absolute(ShippedGameDataFolder()).lexically_normal();
        const std::string generated = std::filesystem::absolute(GeneratedDataFolder()).lexically_normal();
        // The overlay is listed first: a file there stands in for the shipped one.
        WriteFile(m_root.File("data/DataSources.txt"), m_root.File("overlay") + "\n" + shipped + "\n" + generated + "\n");
        WriteFile(m_root.File("data/config.cfg"), ReadFile(shipped + "/../config.cfg"));
        // The window's size; no multisampling and no sun shadows, which cost the software
        // driver many times the rest of the frame and change nothing checked here.
        WriteFile(m_root.File("docs/My Games/Brakmor/user_config.cfg"),
                  "set r_width \"" + std::to_string(PICTURE_WIDTH) + "\"\nset r_height \"" +
                      std::to_string(PICTURE_HEIGHT) + "\"\nset r_msaa \"0\"\nset g_drawShadows \"0\"\n");
    }

    void TearDown() override
    {
        if (m_pid > 0) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    std::string Log() const { return ReadFile(m_root.File("docs/My Games/Brakmor/game.log")); }

    // Runs the game on the level until it quits by itself after the capture; false (with
    // the game's log in why) when it did not end well or wrote no picture.
    bool Capture(const std::string& level, Picture& out, std::string& why)
    {
        const std::string shot = "picture_" + level;
        // The HUD goes last: a level's start may show it again.
        const std::string commands = "set g_showFpsStats 0; wait " + std::to_string(PICTURE_FRAMES) +
                                     "; toggleHud; wait 2; g_screenshot " + shot + "; wait 2; quit";
        const std::string script = "cd \"$ROOT/data\" && exec \"$EXE\" -skiplogos -logFull -s levels/" + level +
                                   "/" + level + " -concmd \"$CMDS\"";
        std::vector<std::string> env = {"ROOT=" + m_root.Path(),
                                        std::string("EXE=") + BRAKMOR_EXE,
                                        "CMDS=" + commands,
                                        "HOME=" + m_root.File("home"),
                                        "XDG_DOCUMENTS_DIR=" + m_root.File("docs"),
                                        "XDG_RUNTIME_DIR=" + m_root.File("run"),
                                        "SDL_VIDEODRIVER=offscreen",
                                        "SDL_AUDIODRIVER=dummy",
                                        "ALSOFT_DRIVERS=null",
                                        "USER=tester",
                                        "ZEL_QUIT_DEADLINE_MS=120000",
                                        // Mesa's compiler keeps allocations to the end of the process.
                                        "LSAN_OPTIONS=detect_leaks=0",
                                        "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1"};
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("UBSAN_", 0) == 0 || v.rfind("PATH=", 0) == 0 || v.rfind("LIBGL_", 0) == 0 ||
                v.rfind("LP_", 0) == 0)
                env.push_back(v);
        }
        std::vector<std::string> argv = {"/bin/sh", "-c", script};
        std::vector<char*> a, e;
        for (auto& s : argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env)
            e.push_back(s.data());
        e.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, m_root.File("game.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        ShareValidatedShaders(m_root.File("home"));
        const bool spawned = posix_spawn(&m_pid, a[0], &actions, &attributes, a.data(), e.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (!spawned) {
            m_pid = -1;
            why = "the game could not be started";
            return false;
        }
        // The game ends by itself after the capture; the bound only guards against a run
        // that never gets there and lies far beyond a start on a busy machine.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(600);
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                why = "the game did not quit\n" + Log();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_pid = -1;
        KeepValidatedShaders(m_root.File("home"));
        const std::string picture = m_root.File("docs/My Games/Brakmor/Screenshots/" + shot + ".tga");
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !ReadTga(picture, out)) {
            why = "exit status " + std::to_string(status) + ", picture " +
                  (std::filesystem::exists(picture) ? "unreadable" : "missing") + "\n" + Log() +
                  ReadFile(m_root.File("game.err"));
            return false;
        }
        return true;
    }

    // Captures the shipped level and holds its picture against what it promises; with
    // BRAKMOR_LEVEL_PICTURES set the picture is kept there as "<level>.png".
    void CheckShipped(const char* level)
    {
        const LevelLook* look = FindLook(level);
        ASSERT_NE(look, nullptr) << level;
        Picture picture;
        std::string why;
        ASSERT_TRUE(Capture(level, picture, why)) << why;
        EXPECT_EQ(picture.width, PICTURE_WIDTH);
        EXPECT_EQ(picture.height, PICTURE_HEIGHT);
        if (const char* keep = std::getenv("BRAKMOR_LEVEL_PICTURES"); keep && *keep)
            WriteFile(std::string(keep) + "/" + level + ".png", EncodePng(picture));
        EXPECT_EQ(FailedChecks(picture, look->shares), "") << "the picture of " << level << " fails";
    }

    TempDir m_root;
    pid_t m_pid = -1;
};

TEST_F(LevelPicture, MainMenu) { CheckShipped("mainmenu"); }
TEST_F(LevelPicture, TestTrack) { CheckShipped("testtrack"); }
TEST_F(LevelPicture, Combat) { CheckShipped("combat"); }
TEST_F(LevelPicture, Compound) { CheckShipped("compound"); }
TEST_F(LevelPicture, ArenaStartedAlone) { CheckShipped("mparena"); }

// The test track with its sun and ambient light black and its haze a deep blue, as a
// level whose colours were misread shows it: the same checks fail.
TEST_F(LevelPicture, ABrokenCopyOfTheTestTrackFails)
{
    const std::string shipped = ShippedGameDataFolder() + "/levels/testtrack/testtrack/";
    std::string scene = ReadFile(shipped + "Scene.xml");
    const auto replaceAll = [&scene](const std::string& from, const std::string& to) {
        int count = 0;
        for (size_t at = scene.find(from); at != std::string::npos; at = scene.find(from, at + to.size()), ++count)
            scene.replace(at, from.size(), to);
        return count;
    };
    ASSERT_GT(replaceAll("fog_color=\"140 154 170 255\"", "fog_color=\"1 1 148 255\""), 0);
    ASSERT_EQ(replaceAll("ambient_color=\"86 92 104 255\"", "ambient_color=\"0 0 0 255\""), 1);
    ASSERT_EQ(replaceAll("diffuse_color=\"255 226 180 255\"", "diffuse_color=\"0 0 0 255\""), 1);
    const std::string copy = m_root.File("overlay/levels/testtrack/testtrack");
    std::filesystem::create_directories(copy);
    WriteFile(copy + "/Scene.xml", scene);
    for (const char* file : {"Mission.lua", "triggers.lua"})
        WriteFile(copy + "/" + file, ReadFile(shipped + file));

    Picture picture;
    std::string why;
    ASSERT_TRUE(Capture("testtrack", picture, why)) << why;
    const std::string failed = FailedChecks(picture, FindLook("testtrack")->shares);
    // The deep-blue haze takes the sky's place; without the sun the truck's paint is no
    // longer red. (The fogged ground stays bright enough to count as ground.)
    EXPECT_NE(failed.find("sky:"), std::string::npos) << failed;
    EXPECT_NE(failed.find("truck:"), std::string::npos) << failed;
}

} // namespace
} // namespace zel::test
