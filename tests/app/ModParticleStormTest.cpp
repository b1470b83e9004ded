// A mod's particle storm drawn by the game itself on OpenGL (Mesa's software driver, SDL
// offscreen, 1024 x 768): the main menu's smoke column replaced by twenty systems of 50 m
// sprites emitted at a billion a second, living a million seconds, moved by sixty
// attractors. Such a frame once drew for more than 20 s and the game could only be ended
// by its quit deadline. Now each frame draws within the frame's particle bounds, every
// frame finishes, and the game quits, or ends on SIGTERM, with 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/ParticleCommon.h"
#include "support/GameCopy.h"
#include "support/TestUtil.h"

namespace zel::test {

namespace {

// The storm, in the place of the shipped "particles/fx/smoke_column.fx".
std::string StormEffect()
{
    std::string text = "effect\n{\n    playback_mode looped\n    cycle_time 1\n";
    for (int i = 0; i < 20; ++i)
        text += "    system s" + std::to_string(i) +
                " { lifetime 1000000 move_type free scaleX 50 scaleY 50 type sprites { material particles/Default "
                "{ param DiffuseSampler { sampler { texture \"textures/particles/smoke\" } } } } }\n";
    for (int i = 0; i < 20; ++i)
        text += "    omni_emitter e" + std::to_string(i) +
                " { rate 1000000000 velocity 2 velocity_rrange 1 max_dist 3 }\n";
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        text += "    gravity g" + n + " { direction (0 1 0) force 0.2 }\n";
        text += "    velocity_value_mult d" + n + " { value 0.99 }\n";
        text += "    twist_value_add t" + n + " { value 0.01 }\n";
    }
    text += "    binders\n    {\n";
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        for (const char* item : {"e", "g", "d", "t"})
            text += "        " + std::string(item) + n + " s" + n + "\n";
    }
    return text + "    }\n}\n";
}

// One "Particle frames" line of a window of one frame.
struct ParticleFrame {
    unsigned mostInSystem = 0;
    unsigned drawn = 0;
    float cover = 0.0f;
    unsigned heldBack = 0;
    unsigned long long updates = 0;
};

std::vector<ParticleFrame> ParticleFrames(const std::string& log)
{
    std::vector<ParticleFrame> frames;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("Particle frames: 1 frames up to frame ");
        if (at == std::string::npos)
            continue;
        ParticleFrame f;
        unsigned frame = 0;
        if (std::sscanf(line.c_str() + at,
                        "Particle frames: 1 frames up to frame %u, the most alive in one system %u (bound %*u), the "
                        "most drawn %u (bound %*u), the most screens covered %f (bound %*f), %u held back, the most "
                        "updates %llu",
                        &frame, &f.mostInSystem, &f.drawn, &f.cover, &f.heldBack, &f.updates) == 6)
            frames.push_back(f);
    }
    return frames;
}

// The frames that finished: one frame-time line each.
unsigned FinishedFrames(const std::string& log)
{
    unsigned n = 0;
    for (size_t at = log.find("Frame times: 1 frames up to frame "); at != std::string::npos;
         at = log.find("Frame times: 1 frames up to frame ", at + 1))
        ++n;
    return n;
}

class ModParticleStorm : public ::testing::Test {
protected:
    // The storm in a mod folder listed before the game's own data; the window's size.
    void Install()
    {
        const std::string mod = game.Root() + "/mod";
        WriteFile(mod + "/particles/fx/smoke_column.fx", StormEffect());
        const std::string sources = game.Root() + "/data/DataSources.txt";
        WriteFile(sources, mod + "\n" + ReadFile(sources));
        WriteFile(game.Root() + "/docs/My Games/Brakmor/user_config.cfg",
                  "set r_width \"1024\"\nset r_height \"768\"\nset r_fullscreen \"0\"\n");
    }
    bool Start(const std::string& commands)
    {
        // Each frame a fixed step of game time; one log line a frame for the frame's time
        // and for its particles.
        return game.Start({"-skiplogos", "-logFull", "-concmd",
                           "set r_device gl; set timer_fixedstep 1; set timer_fixedvalue 0.0333; "
                           "set g_logFrameTimes 1; set g_logParticleFrames 1; " + commands},
                          {"SDL_VIDEODRIVER=offscreen", "DISPLAY=", "WAYLAND_DISPLAY=",
                           // Mesa's compiler keeps allocations to the end of the process.
                           "LSAN_OPTIONS=detect_leaks=0",
                           "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1"});
    }
    // The storm was drawn by OpenGL, not by the null device.
    void ExpectOpenGl()
    {
        const std::string caps = ReadFile(game.Root() + "/docs/My Games/Brakmor/DeviceCaps.log");
        EXPECT_EQ(caps.find("Driver:      null"), std::string::npos) << caps;
        EXPECT_NE(caps.find("Mesa"), std::string::npos) << caps;
    }
    // Every frame drew within the bounds, and the storm reached them.
    void ExpectBoundedFrames(unsigned atLeast)
    {
        const std::vector<ParticleFrame> frames = ParticleFrames(game.Log());
        ASSERT_GE(frames.size(), atLeast) << game.Report();
        unsigned held = 0;
        for (const ParticleFrame& f : frames) {
            EXPECT_LE(f.mostInSystem, PARTICLE_MAX_PER_SYSTEM);
            EXPECT_LE(f.drawn, PARTICLE_MAX_DRAWN_PER_FRAME);
            EXPECT_LE(f.cover, PARTICLE_MAX_FRAME_COVER);
            EXPECT_LE(f.updates, PARTICLE_MAX_FRAME_WORK);
            held += f.heldBack > 0 && f.cover > PARTICLE_MAX_FRAME_COVER * 0.9f ? 1 : 0;
        }
        std::printf("%zu frames logged, %u of them drawn up to the bound\n", frames.size(), held);
        EXPECT_GT(held, frames.size() / 2) << "the storm filled most frames to their bound";
        EXPECT_TRUE(game.Log().find("this frame's drawing reached its bound") != std::string::npos);
        EXPECT_EQ(game.ErrorLines(), "");
    }

    GameCopy game{BRAKMOR_EXE};
};

} // namespace

TEST_F(ModParticleStorm, EveryFrameDrawsWithinTheBoundsAndQuitEndsWithZero)
{
    Install();
    ASSERT_TRUE(Start("wait 30; echo storm-frames-done; quit"));
    ASSERT_TRUE(game.WaitForLog("storm-frames-done")) << game.Report();
    while (game.Running())
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(game.ExitStatus(), 0) << game.Report();
    ExpectOpenGl();
    EXPECT_GE(FinishedFrames(game.Log()), 25u) << "the frames of the wait, every one finished";
    ExpectBoundedFrames(25);
}

TEST_F(ModParticleStorm, SigtermEndsTheStormWithZero)
{
    Install();
    ASSERT_TRUE(Start("wait 10; echo storm-is-drawn"));
    ASSERT_TRUE(game.WaitForLog("storm-is-drawn")) << game.Report();
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    ExpectOpenGl();
    ExpectBoundedFrames(5);
}

} // namespace zel::test
