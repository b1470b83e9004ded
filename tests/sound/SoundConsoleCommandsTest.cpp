// The "s_" console commands: clamped group volumes and fades, the group range check, the
// message without a sound system, music pause and the name completions.
#include <gtest/gtest.h>

#include <vector>

#include "app/SoundConsoleCommands.h"
#include "kernel/ConCmdSystem.h"
#include "platform/audio/AudioDevice.h"
#include "sound/MusicManager.h"
#include "sound/SoundScriptInstance.h"
#include "sound/SoundTestUtil.h"
#include "sound/Soundscape.h"

namespace zel {
namespace {

using test::LogCapture;
using test::StartSound;

// Commands are run as console lines and judged by the state of the sound system or by the captured
// log.
class SoundConsoleCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registration comes before any sound system exists, because the commands must be there to
        // report that it is missing.
        RegisterSoundConsoleCommands();
        test::WriteSoundData("c/a.wav", test::MakeToneWav(1.0f, 300.0f, 22050, 1, 0.3f));
    }
    void TearDown() override { test::StopSound(); }

    // Starting is left to each test, so that one of them can run the commands with no sound
    // system. The raw strings list zap before boom and wind before cave, which lets the completion
    // test tell sorted output from the order written.
    bool Start()
    {
        return StartSound(R"(Snd = { zap = { file = "c/a.wav", global = true, group = 4 },
                                   boom = { file = "c/a.wav" } })",
                          R"(Sndscape = { wind = {}, cave = {} })",
                          R"(Music = { MenuMusic = {}, Garage = {} })");
    }
};

TEST_F(SoundConsoleCommandsTest, SetGroupVolumeClampsVolumeAndFadeTime)
{
    ASSERT_TRUE(Start());
    // Both values lie above their range: volume 2 becomes 1 and a fade time of 20 becomes 10.
    ConCmdSystem::ExecuteLine("s_setGroupVolume 3 2 20");
    const SoundGroup& g = SoundSystem::Get()->GetGroup(3);
    EXPECT_FLOAT_EQ(g.target, 1.0f);
    EXPECT_FLOAT_EQ(g.fadeTime, 10.0f);
    // The fade time of -4 becomes 0, and without a fade the volume applies at once: current is
    // already 0.5 though no Update has run.
    ConCmdSystem::ExecuteLine("s_setGroupVolume 3 0.5 -4");
    EXPECT_FLOAT_EQ(g.current, 0.5f);
    EXPECT_FLOAT_EQ(g.fadeTime, 0.0f);
    LogCapture log;
    // The volume is required and the fade time optional, so a lone group id brings up the usage
    // line.
    ConCmdSystem::ExecuteLine("s_setGroupVolume 3");
    EXPECT_TRUE(log.Contains(LOG_CONSOLE,
                             "Usage: /s_setGroupVolume <sound group id> <volume scale> [<fade time>]"));
}

TEST_F(SoundConsoleCommandsTest, GroupOutOfRangeLogsAndStopsNothing)
{
    ASSERT_TRUE(Start());
    SoundScriptInstance zap = SoundScriptInstance::Create("zap");
    SoundChannel ch = zap.Play(Vec3(), true, 1.0f, Vec3(), false, -1);
    ASSERT_TRUE(ch.IsPlaying());
    LogCapture log;
    // Group ids run from 0 to 31, which makes 32 the first one refused. The sound in group 4 must
    // go on playing.
    ConCmdSystem::ExecuteLine("s_stopGroup 32");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Sound group id should be in range [0, 32)"));
    EXPECT_TRUE(ch.IsPlaying());
    // The script puts zap in group 4, so pausing and then stopping that group has to reach this
    // channel.
    ConCmdSystem::ExecuteLine("s_pauseGroup 4 1");
    EXPECT_TRUE(ch.IsPaused());
    ConCmdSystem::ExecuteLine("s_stopGroup 4");
    EXPECT_FALSE(ch.IsPlaying());
    zap.Release();
}

TEST_F(SoundConsoleCommandsTest, EveryCommandButTheReverbTestNeedsTheSoundSystem)
{
    // No test code has started the system here, but one left by an earlier test would hide the
    // messages.
    test::StopSound();
    const char* lines[] = {"s_play zap",       "s_stopGroup 1",      "s_setGroupVolume 1 1", "s_pauseGroup 1 1",
                           "s_playSoundscape wind", "s_musicPlay MenuMusic", "s_musicNext",  "s_musicStop",
                           "s_musicPause 1"};
    for (const char* line : lines) {
        // A fresh capture for every command keeps one command's message from passing for the next
        // one's.
        LogCapture log;
        EXPECT_TRUE(ConCmdSystem::ExecuteLine(line));
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Error: Sound system unavailable!")) << line;
    }
    // Stopping a soundscape with no system is silent, and the reverb test answers without one.
    // Preset 24 has no name to show, so it prints the bad-preset text.
    LogCapture log;
    ConCmdSystem::ExecuteLine("s_stopSoundscape");
    ConCmdSystem::ExecuteLine("s_testEaxPreset 24");
    EXPECT_FALSE(log.ContainsAny("unavailable"));
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Reverb preset: <bad preset>"));
}

TEST_F(SoundConsoleCommandsTest, MusicPauseAndNextWhilePaused)
{
    ASSERT_TRUE(Start());
    MusicManager* music = SoundSystem::Get()->GetMusic();
    LogCapture log;
    ConCmdSystem::ExecuteLine("s_musicPause");
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Usage: /s_musicPause <0|1>"));
    ConCmdSystem::ExecuteLine("s_musicPause 1");
    EXPECT_TRUE(music->IsPaused());
    // Skipping to the next track while paused must not begin a crossfade, so the fading slot stays
    // empty.
    ConCmdSystem::ExecuteLine("s_musicNext");
    EXPECT_FALSE(music->GetFadingChannel().IsValid());
    ConCmdSystem::ExecuteLine("s_testEaxPreset 9");
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Reverb preset: Cave"));
}

TEST_F(SoundConsoleCommandsTest, CompletionsListScriptSoundscapeAndPlaylistNames)
{
    ASSERT_TRUE(Start());
    std::vector<std::string> lines;
    // The completion functions hand over one line per call, and the user pointer carries the
    // vector that collects them.
    auto add = [](const char* line, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(line); };
    ConCmdArgs args;
    args.Tokenize("s_play");
    CompleteSoundScriptNames(args, add, &lines);
    // A completion is the whole console line, command included, and the names come out sorted.
    EXPECT_EQ(lines, (std::vector<std::string>{"s_play boom", "s_play zap"}));
    lines.clear();
    args.Tokenize("s_playSoundscape");
    CompleteSoundscapeNames(args, add, &lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"s_playSoundscape cave", "s_playSoundscape wind"}));
    lines.clear();
    args.Tokenize("s_musicPlay");
    CompletePlaylistNames(args, add, &lines);
    // The playlist names are sorted here first, so the test does not depend on the order in which
    // they are reported.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"s_musicPlay Garage", "s_musicPlay MenuMusic"}));
}

TEST_F(SoundConsoleCommandsTest, PlayAndSoundscapeCommandsStartSounds)
{
    ASSERT_TRUE(Start());
    // The script of boom is not global, so s_play needs a place for it; this source puts the
    // player at (10, 0, 0), standing still.
    SetSoundPlayerPositionSource([](Vec3& position, Vec3& velocity) {
        position = Vec3(10, 0, 0);
        velocity = Vec3();
        return true;
    });
    ConCmdSystem::ExecuteLine("s_play boom");
    // The source is global state and outlives the test, so it has to be taken out before another
    // test runs.
    SetSoundPlayerPositionSource(nullptr);
    int playing = 0;
    Vec3 where;
    // The command returns no handle, so the test walks the bare channel indices and expects one
    // that plays at the player's position.
    for (int i = 0; i < SoundSystem::Get()->GetChannelCount(); ++i)
        if (AudioDevice::IsPlaying(i)) {
            ++playing;
            AudioDevice::Get3DAttributes(i, &where, nullptr);
        }
    EXPECT_EQ(playing, 1);
    EXPECT_EQ(where, Vec3(10, 0, 0));
    ConCmdSystem::ExecuteLine("s_playSoundscape cave");
    EXPECT_STREQ(SoundSystem::Get()->GetSoundscapes()->GetCurrentName().CStr(), "cave");
    ConCmdSystem::ExecuteLine("s_stopSoundscape");
    EXPECT_TRUE(SoundSystem::Get()->GetSoundscapes()->GetCurrentName().IsEmpty());
}

} // namespace
} // namespace zel
