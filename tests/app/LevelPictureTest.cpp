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
// The test track is also seen from the free camera, put by the editor's camera slots
// where a player drives: a lamp close up shows its glow and no burnt-out board, the sky
// box from inside is one even colour with no dark wedges and no corner cut away, and the
// lamps from the start straight show no white strips round their poles.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
// Frames after a capture is asked for before the view may change: the capture reads a
// frame drawn a few frames later. After the last one the game quits sooner: the capture
// is written on the way out.
constexpr int CAPTURE_FRAMES = 10;
constexpr int QUIT_FRAMES = 2;

// Light burnt out to white or to a saturated warm yellow: a lamp's light added at full
// strength over the world.
bool IsBurnt(const Rgb& c)
{
    return c.r >= 240 && c.g >= 215;
}

// A dark navy blue: the sky box's faces turned from the sun when the sun lit them.
bool IsNavy(const Rgb& c)
{
    return c.b >= c.r + 20 && c.b >= c.g + 12 && c.r + c.g + c.b < 300;
}

struct LevelLook {
    const char* level;
    std::vector<Share> shares;
};

// The sky above the horizon holds no dark navy wedge.
Share NoNavySky() { return {"navy", &IsNavy, {0.0f, 0.0f, 1.0f, 0.3f}, 0.0f, 0.002f}; }

// What each shipped level promises from its start.
const std::vector<LevelLook>& ShippedLooks()
{
    static const std::vector<LevelLook> looks = {
        // The parked truck left of the menu's panel, sky above the horizon.
        {"mainmenu", {Sky(0.8f), Ground(0.8f), Truck({0.05f, 0.55f, 0.5f, 0.9f}, 0.05f), NoGlare()}},
        // The blue-grey haze above, the asphalt below, the red truck from behind.
        {"testtrack", {Sky(0.8f), Ground(0.8f), Truck(CHASED_TRUCK, 0.05f), NoGlare(), NoNavySky()}},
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

// The share of the box's pixels within the tolerance of the box's median colour in each
// channel: 1 for a box of one even colour.
float EvenShare(const Picture& p, const Box& box, int tolerance)
{
    const int x0 = static_cast<int>(box.left * p.width), x1 = static_cast<int>(box.right * p.width);
    const int y0 = static_cast<int>(box.top * p.height), y1 = static_cast<int>(box.bottom * p.height);
    std::vector<int> channel[3];
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const Rgb& c = p.At(x, y);
            channel[0].push_back(c.r);
            channel[1].push_back(c.g);
            channel[2].push_back(c.b);
        }
    if (channel[0].empty())
        return 0.0f;
    int median[3];
    for (int i = 0; i < 3; ++i) {
        std::vector<int> sorted = channel[i];
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
        median[i] = sorted[sorted.size() / 2];
    }
    size_t even = 0;
    for (size_t k = 0; k < channel[0].size(); ++k)
        even += std::abs(channel[0][k] - median[0]) <= tolerance && std::abs(channel[1][k] - median[1]) <= tolerance &&
                        std::abs(channel[2][k] - median[2]) <= tolerance
                    ? 1
                    : 0;
    return static_cast<float>(even) / static_cast<float>(channel[0].size());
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
        WriteUserConfig("");
    }

    // The window's size; no multisampling and no sun shadows, which cost the software
    // driver many times the rest of the frame and change nothing checked here; then the
    // test's own lines.
    void WriteUserConfig(const std::string& more)
    {
        WriteFile(m_root.File("docs/My Games/Brakmor/user_config.cfg"),
                  "set r_width \"" + std::to_string(PICTURE_WIDTH) + "\"\nset r_height \"" +
                      std::to_string(PICTURE_HEIGHT) + "\"\nset r_msaa \"0\"\nset g_drawShadows \"0\"\n" + more);
    }

    void TearDown() override
    {
        if (m_pid > 0) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    std::string Log() const { return ReadFile(m_root.File("docs/My Games/Brakmor/game.log")); }

    // One picture of a run: the console commands that set the view up, then the frames
    // it is given to settle before the capture.
    struct Shot {
        std::string name;
        std::string setup;
        int settle = 2;
    };

    bool Capture(const std::string& level, Picture& out, std::string& why)
    {
        std::vector<Picture> pictures;
        if (!Capture(level, {{"picture_" + level, "", 2}}, pictures, why))
            return false;
        out = pictures[0];
        return true;
    }

    // Runs the game on the level until it quits by itself after the captures, one picture
    // a shot in their order; false (with the game's log in why) when it did not end well
    // or wrote a picture short.
    bool Capture(const std::string& level, const std::vector<Shot>& shots, std::vector<Picture>& out,
                 std::string& why)
    {
        // The HUD goes first: a level's start may show it again. A capture reads the frame
        // a few frames after it is asked for; the next shot's view waits for it.
        std::string commands = "set g_showFpsStats 0; wait " + std::to_string(PICTURE_FRAMES) + "; toggleHud";
        for (size_t i = 0; i < shots.size(); ++i)
            commands += (shots[i].setup.empty() ? "" : "; " + shots[i].setup) + "; wait " +
                        std::to_string(shots[i].settle) + "; g_screenshot " + shots[i].name + "; wait " +
                        std::to_string(i + 1 < shots.size() ? CAPTURE_FRAMES : QUIT_FRAMES);
        commands += "; quit";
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
        out.clear();
        for (const Shot& shot : shots) {
            const std::string picture = m_root.File("docs/My Games/Brakmor/Screenshots/" + shot.name + ".tga");
            out.emplace_back();
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !ReadTga(picture, out.back())) {
                why = "exit status " + std::to_string(status) + ", picture " + shot.name + " " +
                      (std::filesystem::exists(picture) ? "unreadable" : "missing") + "\n" + Log() +
                      ReadFile(m_root.File("game.err"));
                return false;
            }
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

// The test track from the free camera at three places of the editor's camera slots, the
// game's clock at its fixed step of a tenth of a second a frame (the start's message has
// gone by the first capture; the lamps' glows follow their occlusion by frames):
//   lamp   2 m from the first lamp's head, looking up at it: its glow and its faint shaft,
//          no board of light burnt out to white or yellow over the view;
//   sky    from the pad up towards the sky box's far corner, which lies beyond the far
//          plane: one even sky colour, no face darker than another, no corner cut away;
//   lamps  the two lamps down the start straight, 17 and 36 m off: no white strips round
//          their poles.
TEST_F(LevelPicture, TheTestTrackLampsAndSkyFromTheFreeCamera)
{
    WriteUserConfig("set timer_fixedstep \"1\"\nset timer_fixedvalue \"0.1\"\n"
                    "set ed_cameraPresets \"(7.2 4.0 -13.5) (8.5 4.5 -15.25) (-12 4 12) (600 500 -600) "
                    "(4 2.5 4) (8.5 2.5 -20)\"\n");
    constexpr int SETTLE = 12; // the glows' queries are read three frames after they are drawn
    std::vector<Picture> pictures;
    std::string why;
    ASSERT_TRUE(Capture("testtrack",
                        {{"lamp", "set ed_camMode 1; wait 1; ed_camRestore 0", SETTLE},
                         {"sky", "ed_camRestore 1", SETTLE},
                         {"lamps", "ed_camRestore 2", SETTLE}},
                        pictures, why))
        << why;
    ASSERT_EQ(pictures.size(), 3u);

    EXPECT_EQ(FailedChecks(pictures[0], {{"burnt", &IsBurnt, WHOLE, 0.0f, 0.03f}}), "") << "the lamp close up";

    constexpr Box SKY_BOX{0.0f, 0.0f, 1.0f, 0.6f};
    EXPECT_EQ(FailedChecks(pictures[1], {{"navy", &IsNavy, SKY_BOX, 0.0f, 0.0f}, {"sky", &IsSky, SKY_BOX, 0.99f, 1.0f}}),
              "")
        << "the sky box";
    EXPECT_GE(EvenShare(pictures[1], SKY_BOX, 12), 0.98f) << "the sky box is one even colour";

    EXPECT_EQ(FailedChecks(pictures[2], {{"burnt", &IsBurnt, {0.35f, 0.3f, 0.65f, 0.65f}, 0.0f, 0.05f}}), "")
        << "the lamps down the straight";
}

// The player's guns cast their sun shadows from the level's start, whatever their
// definitions say: the player's own equipment is made a caster when the truck becomes
// the player's. Here the roof gun's definition says it casts none. With sun shadows on
// and the game's clock stopped, the test track is captured as it starts, and again after
// the gun's shadow is switched off: the gun's shadow, which the low sun lays over the
// truck's deck, leaves a patch of pixels darker in the first picture than in the second,
// and nothing else changes. Without the gun's shadow the two pictures are alike.
TEST_F(LevelPicture, ThePlayersGunCastsItsShadowFromTheStart)
{
    WriteUserConfig("set g_drawShadows \"2\"\n");
    const std::string defs = ReadFile(ShippedGameDataFolder() + "/GameData/def/main.lua");
    ASSERT_NE(defs.find("Def.MachineGun_Roof = {"), std::string::npos);
    std::filesystem::create_directories(m_root.File("overlay/GameData/def"));
    WriteFile(m_root.File("overlay/GameData/def/main.lua"), defs + "\nDef.MachineGun_Roof.shadowCaster = false\n");
    std::vector<Picture> pictures;
    std::string why;
    ASSERT_TRUE(Capture("testtrack",
                        {{"gun_casts", "set timer_timeScale 0", 5},
                         {"gun_hidden", "scriptRun 'GetPlayer():GetVehicle():GetPrimaryGun():SetShadowCaster(false)'",
                          3}},
                        pictures, why))
        << why;
    ASSERT_EQ(pictures.size(), 2u);
    ASSERT_EQ(pictures[0].width, pictures[1].width);
    ASSERT_EQ(pictures[0].height, pictures[1].height);
    // Pixels at least 15 steps darker (summed over the channels) with the gun's shadow,
    // and the other way round.
    int shaded = 0, lightened = 0;
    for (int y = 0; y < pictures[0].height; ++y)
        for (int x = 0; x < pictures[0].width; ++x) {
            const Rgb& a = pictures[0].At(x, y);
            const Rgb& b = pictures[1].At(x, y);
            const int d = (b.r + b.g + b.b) - (a.r + a.g + a.b);
            shaded += d >= 15;
            lightened += d <= -15;
        }
    // The patch is some 120 pixels of the 320x240 frame.
    EXPECT_GE(shaded, 40) << "the gun's shadow";
    EXPECT_LE(lightened, shaded / 10) << "the frozen view changed otherwise";
}

// The test track with its sun and ambient light black and its haze a deep blue, as a
// level whose colours were misread shows it: the truck's check fails.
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
    // Without the sun the truck's paint is no longer red. (The fogged ground stays bright
    // enough to count as ground, and the sky box shows its own texture whatever light the
    // level gives: no light reaches it.)
    EXPECT_NE(failed.find("truck:"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("sky:"), std::string::npos) << failed;
}

} // namespace
} // namespace zel::test
