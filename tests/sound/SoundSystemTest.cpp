// The sound system over the wave output: group fades reaching the channel volumes,
// suspension, the occlusion budget, level sounds, big and broken files, the save record
// and what the output file holds after a 2-D tone and a 3-D sound to the right.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "engine/DebugOverlay.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/Message.h"
#include "platform/audio/AudioDevice.h"
#include "sound/SoundScript.h"
#include "sound/SoundScriptInstance.h"
#include "sound/SoundTestUtil.h"
#include "sound/Soundscape.h"

namespace zel {
namespace {

using test::CVarOverride;
using test::LogCapture;
using test::MakeToneWav;
using test::StartSound;
using test::WriteSoundData;

// Each test calls StartSound itself, since the scripts, console variables and extra files have to
// be in place before the system reads them. The fixture supplies only the shared tones and the
// stop at the end.
class SoundSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteSoundData("sounds/fx.wav", MakeToneWav(1.0f, 440.0f, 22050, 1, 0.5f));
        WriteSoundData("sounds/tone.wav", MakeToneWav(1.0f, 440.0f, 22050, 1, 0.5f));
        WriteSoundData("sounds/tone2.wav", MakeToneWav(1.0f, 660.0f, 22050, 1, 0.5f));
        WriteSoundData("sounds/tone3.wav", MakeToneWav(1.0f, 880.0f, 22050, 1, 0.5f));
    }
    // Also runs after tests that have already stopped the sound to read the output file, so
    // stopping twice has to be harmless.
    void TearDown() override { test::StopSound(); }

    // Asks for the instance at each use instead of keeping a pointer, because some tests destroy
    // the system and create it again.
    SoundSystem* Sound() { return SoundSystem::Get(); }
};

// The three positional scripts use different files, so each gets a sound of its own. The last test
// in this file expects exactly five scripts here.
const char* kScripts = R"(Snd = {
    fx = { file = "sounds/fx.wav", global = true },
    pos1 = { file = "sounds/tone.wav" },
    pos2 = { file = "sounds/tone2.wav" },
    pos3 = { file = "sounds/tone3.wav" },
    quiet = { file = "sounds/tone2.wav", global = true, group = 3 },
})";

TEST_F(SoundSystemTest, GroupFadeReachesChannelVolumesFrameByFrame)
{
    ASSERT_TRUE(StartSound(kScripts));
    SoundScriptInstance fx = SoundScriptInstance::Create("fx");
    SoundChannel ch = fx.Play(Vec3(), true, 1.0f, Vec3(), false, -1);
    ASSERT_TRUE(ch.IsValid());
    EXPECT_EQ(AudioDevice::GetVolume(ch.GetHandle()), 255);

    ASSERT_TRUE(Sound()->SetGroupVolume(SOUND_GROUP_EFFECTS, 0.0f, 2.0f));
    // A fade from 1 to 0 over 2 s moves 0.25 per 0.5 s frame. The first Update still shows the
    // starting value, so the third shows 0.5. The fourth completes the 2 s and goes straight to
    // the target, which is why 0.25 does not appear.
    const float expected[] = {1.0f, 0.75f, 0.5f, 0.0f};
    for (float v : expected) {
        ASSERT_TRUE(Sound()->Update(0.5f));
        EXPECT_FLOAT_EQ(Sound()->GetGroup(SOUND_GROUP_EFFECTS).current, v);
        // Device volumes run from 0 to 255 and are cut, not rounded: 0.75 * 255 = 191.25 gives
        // 191.
        EXPECT_EQ(AudioDevice::GetVolume(ch.GetHandle()), int(v * 255.0f));
    }

    // A fade time of 0 changes the playing channels at once.
    Sound()->SetGroupVolume(SOUND_GROUP_EFFECTS, 0.5f, 0.0f);
    EXPECT_EQ(AudioDevice::GetVolume(ch.GetHandle()), 127);
    // Frames longer than 0.5 s advance a fade by 0.5 s only.
    Sound()->SetGroupVolume(SOUND_GROUP_EFFECTS, 1.0f, 2.0f);
    Sound()->Update(5.0f);
    Sound()->Update(5.0f);
    // The fade runs from 0.5 to 1 over 2 s. The first Update shows the starting 0.5; the second
    // shows 0.5 s of progress, a quarter of the way: 0.5 + 0.25 * 0.5 = 0.625. Without the limit,
    // 5 s would have finished the fade.
    EXPECT_FLOAT_EQ(Sound()->GetGroup(SOUND_GROUP_EFFECTS).current, 0.625f);
    fx.Release();
}

// At namespace scope because the text sink below is a lambda without captures and can reach no
// local variable.
std::vector<std::string> g_soundOverlayLines;

TEST_F(SoundSystemTest, TheStatisticsOverlayPrintsThePlayingChannels)
{
    ASSERT_TRUE(StartSound(kScripts));
    SoundScriptInstance fx = SoundScriptInstance::Create("fx");
    SoundChannel ch = fx.Play(Vec3(), true, 1.0f, Vec3(), false, -1);
    ASSERT_TRUE(ch.IsValid());
    Sound()->Update(0.05f);
    DebugOverlay::SetTextSink([](float, float, u32, const char* text) {
        g_soundOverlayLines.push_back(text);
        return false;
    });
    g_soundOverlayLines.clear();
    DebugOverlay::DrawSoundStats();
    EXPECT_TRUE(g_soundOverlayLines.empty()) << "s_showInfo 0 draws nothing";
    {
        // The block limits the override to this one draw; the draw before it has shown that the
        // default prints nothing.
        CVarOverride show("s_showInfo", "1");
        DebugOverlay::DrawSoundStats();
    }
    // The sink outlives the test unless it is taken out here.
    DebugOverlay::SetTextSink(nullptr);
    bool channels = false, playing = false;
    for (const std::string& line : g_soundOverlayLines) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        channels = channels || line.rfind("Channels playing:", 0) == 0;
        playing = playing || line.find("fx (sounds/fx.wav)") != std::string::npos;
    }
    EXPECT_TRUE(channels);
    EXPECT_TRUE(playing) << "the playing sound's line";
    fx.Release();
}

// Suspending must remember which channels it paused itself. If resuming simply unpaused
// everything, a sound the game had paused would start to play.
TEST_F(SoundSystemTest, SuspendAndResumeKeepChannelsPausedOrMutedBefore)
{
    ASSERT_TRUE(StartSound(kScripts));
    SoundScriptInstance fx = SoundScriptInstance::Create("fx");
    SoundChannel playing = fx.Play(Vec3(), true, 1.0f, Vec3(), false, -1);
    SoundChannel paused = fx.Play(Vec3(), true, 1.0f, Vec3(), true, -1);
    SoundChannel muted = fx.Play(Vec3(), true, 1.0f, Vec3(), false, -1);
    ASSERT_TRUE(playing.IsValid() && paused.IsValid() && muted.IsValid());
    // Set on the device directly, so the sound system has to read the mute state from there when
    // it suspends.
    AudioDevice::SetMute(muted.GetHandle(), true);

    KernelMessage msg;
    msg.id = MSG_SUSPEND;
    Sound()->HandleMessage(msg);
    EXPECT_FALSE(Sound()->IsActive());
    // While suspended, Update does no work and says so by returning false.
    EXPECT_FALSE(Sound()->Update(0.1f));
    EXPECT_TRUE(playing.IsPaused());
    EXPECT_TRUE(paused.IsPaused());
    // A channel that was already muted is passed over by the suspension: it is not paused, and
    // after the resume it is still muted.
    EXPECT_FALSE(muted.IsPaused());

    msg.id = MSG_RESUME;
    Sound()->HandleMessage(msg);
    EXPECT_TRUE(Sound()->IsActive());
    EXPECT_FALSE(playing.IsPaused());
    EXPECT_TRUE(paused.IsPaused());
    EXPECT_TRUE(AudioDevice::GetMute(muted.GetHandle()));
    EXPECT_FALSE(muted.IsPaused());
    fx.Release();
}

// Counts the traces and says every channel is hidden.
class WallTrace final : public ISoundTrace {
public:
    // The end point of each trace is kept because it tells which channel was tested: the sounds
    // sit at x = 1, 2 and 3.
    bool IsVisible(const Vec3&, const Vec3& to) override
    {
        targets.push_back(to);
        return false;
    }
    std::vector<Vec3> targets;
};

TEST_F(SoundSystemTest, OcclusionTracesAtMostTwoChannelsPerFrameInTurn)
{
    // Switches occlusion on for this test, before the system starts.
    CVarOverride occlusion("s_disableOcclusion", "0");
    ASSERT_TRUE(StartSound(kScripts));
    WallTrace wall;
    Sound()->SetTrace(&wall);
    SoundScriptInstance a = SoundScriptInstance::Create("pos1");
    SoundScriptInstance b = SoundScriptInstance::Create("pos2");
    SoundScriptInstance c = SoundScriptInstance::Create("pos3");
    SoundScriptInstance g = SoundScriptInstance::Create("fx");
    SoundChannel chans[] = {a.Play(Vec3(1, 0, 0), true, 1, Vec3(), false, -1),
                            b.Play(Vec3(2, 0, 0), true, 1, Vec3(), false, -1),
                            c.Play(Vec3(3, 0, 0), true, 1, Vec3(), false, -1)};
    SoundChannel global = g.Play(Vec3(), true, 1, Vec3(), false, -1);

    Sound()->Update(0.01f);
    EXPECT_EQ(wall.targets.size(), 2u);
    Sound()->Update(0.01f);
    // Two traces per frame for three channels: the second frame takes the channel left over and
    // starts again with one already tested, which makes 4.
    EXPECT_EQ(wall.targets.size(), 4u);
    // Every positional channel has been tested within two frames, the global one never.
    for (const SoundChannel& ch : chans)
        EXPECT_TRUE(AudioDevice::GetMute(ch.GetHandle()));
    EXPECT_FALSE(AudioDevice::GetMute(global.GetHandle()));
    bool sawThird = false;
    // The third channel is the one a budget without turns would leave out, since two traces a
    // frame could go to the same first two channels each time.
    for (const Vec3& t : wall.targets)
        sawThird |= t.x == 3.0f;
    EXPECT_TRUE(sawThird);
    // The trace object lives on this stack frame, while the sound system runs on until TearDown.
    // It must let go of the pointer first.
    Sound()->SetTrace(nullptr);
}

TEST_F(SoundSystemTest, UnloadLevelSoundsFreesOnlyLevelSounds)
{
    ASSERT_TRUE(StartSound(kScripts));
    ASSERT_NE(Sound()->PrecacheScript("pos1"), nullptr);
    // What is loaded between these two calls counts as belonging to the level. 'pos1' was loaded
    // before them, so it has to survive the unloading.
    Sound()->SetLoadingLevel(true);
    SoundScript* level = Sound()->PrecacheScript("pos2");
    Sound()->SetLoadingLevel(false);
    ASSERT_NE(level, nullptr);
    const int keptId = Sound()->FindSoundIdByFile("sounds/tone.wav");
    const int levelId = Sound()->FindSoundIdByFile("sounds/tone2.wav");
    ASSERT_NE(keptId, -1);
    ASSERT_NE(levelId, -1);
    // Looped, so the channel is certain to be still playing its level sound when that sound is
    // unloaded. Unloading has to stop it first.
    const int channel = Sound()->PlaySound3D(levelId, Vec3(), Vec3(), true, false);
    ASSERT_NE(channel, -1);

    Sound()->UnloadLevelSounds();
    EXPECT_NE(Sound()->FindSound(keptId), nullptr);
    EXPECT_EQ(Sound()->FindSound(levelId), nullptr);
    EXPECT_FALSE(level->precached);
    // The channel's record stays but no longer refers to the freed sound, so later code does not
    // look up an id that is gone.
    EXPECT_EQ(Sound()->GetChannelInfo(channel)->soundId, -1);
    EXPECT_FALSE(AudioDevice::IsPlaying(channel));
}

TEST_F(SoundSystemTest, BigSampleWarnsAndStillLoads)
{
    // 25 s of 44.1 kHz mono is about 2.1 MB.
    WriteSoundData("sounds/big.wav", MakeToneWav(25.0f, 220.0f, 44100, 1, 0.3f));
    ASSERT_TRUE(StartSound(R"(Snd = { big = { file = "sounds/big.wav" } })"));
    // Created after the start, so the warning found below comes from loading the sample and not
    // from reading the script.
    LogCapture log;
    const SoundScript* script = Sound()->PrecacheScript("big");
    ASSERT_NE(script, nullptr);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Sound file 'sounds/big.wav' (script: 'big') is rather big. "
                                          "Shouldn't it be streamed?"));
    const int id = Sound()->FindSoundIdByFile("sounds/big.wav");
    ASSERT_NE(id, -1);
    EXPECT_NEAR(Sound()->FindSound(id)->length, 25.0f, 0.01f);
}

// One file that cannot be loaded. The name picks the script that loads it, 'bad' as a sample or
// 'badStream' as a stream, and error is a part of the line that must be logged.
struct BadFileCase {
    const char* name;
    const char* file;
    // A std::string, because the content may hold zero bytes. Empty means that the file is not
    // written at all.
    std::string bytes;
    const char* error;
};

void PrintTo(const BadFileCase& c, std::ostream* os)
{
    *os << c.file;
}

// Takes the tones and the stop from the fixture above and adds only the parameter, which is why it
// uses WithParamInterface and not TestWithParam: the latter would bring in a second
// ::testing::Test base.
class SoundBadFileTest : public SoundSystemTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(SoundBadFileTest, LogsTheErrorAndGivesMinusOne)
{
    const BadFileCase& c = GetParam();
    if (!c.bytes.empty())
        WriteSoundData(c.file, c.bytes);
    // Both scripts name the same file, so one table fits each case whichever way it loads.
    ASSERT_TRUE(StartSound(std::string("Snd = { bad = { file = \"") + c.file + "\" }, badStream = { file = \"" +
                           c.file + "\", stream = true, global = true } }"));
    SoundScript* script = Sound()->FindScript(c.name);
    ASSERT_NE(script, nullptr);
    LogCapture log;
    EXPECT_EQ(Sound()->LoadSound(script, c.file, 0), -1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, c.error)) << c.error;
    // A failed load must leave no half-made record behind.
    EXPECT_EQ(Sound()->GetSoundCount(), 0);
}

std::string Truncated()
{
    const std::string wav = MakeToneWav(0.5f, 440.0f, 22050, 1, 0.5f);
    // A plain WAV header takes 44 bytes, with the format chunk in bytes 12 to 35. Cutting at 30
    // ends the file inside that chunk, before any samples.
    return wav.substr(0, 30);
}

std::string BadHeader()
{
    std::string wav = MakeToneWav(0.5f, 440.0f, 22050, 1, 0.5f);
    // Byte 22 is the low byte of the channel count in a plain WAV header.
    wav[22] = 9; // nine channels
    return wav;
}

// The noise case passes its length, 13, because a string built from the literal alone would end at
// the first zero byte. The mp3 and the wav stream are refused for their type, whatever they
// contain. The paths that lead out of the data directory report the same failures as missing
// files. Cases are named by index because slashes and dots are not allowed in test names.
INSTANTIATE_TEST_SUITE_P(
    Files, SoundBadFileTest,
    ::testing::Values(
        BadFileCase{"bad", "sounds/cut.wav", Truncated(), "Failed load sound sample from file 'sounds/cut.wav'"},
        BadFileCase{"bad", "sounds/nine.wav", BadHeader(), "Failed load sound sample from file 'sounds/nine.wav'"},
        BadFileCase{"bad", "sounds/noise.ogg", std::string("OggS\0\0garbage", 13),
                    "Failed load sound sample from file 'sounds/noise.ogg'. Error: Unknown file format"},
        BadFileCase{"bad", "sounds/tone.mp3", "ID3", "only 'wav' and 'ogg' files are supported"},
        BadFileCase{"bad", "sounds/missing.wav", "", "Failed to read sound file 'sounds/missing.wav'"},
        BadFileCase{"bad", "../outside.wav", "", "Failed to read sound file '../outside.wav'"},
        BadFileCase{"badStream", "sounds/cutstream.ogg", std::string("OggS", 4),
                    "Failed to open sound stream from file 'sounds/cutstream.ogg'"},
        BadFileCase{"badStream", "sounds/stream.wav", "RIFF", "only 'ogg' files are supported for streams"},
        BadFileCase{"badStream", "sounds/gone.ogg", "", "Error: Can't Open SoundFile: sounds/gone.ogg"},
        BadFileCase{"badStream", "/etc/passwd.ogg", "", "Error: Can't Open SoundFile: /etc/passwd.ogg"}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(SoundSystemTest, OggLoadsAsSampleAndPlaysAsLoopedStream)
{
    const std::string ogg = test::SoundFixture("tone.ogg");
    // Stops here if the fixture is missing, since an empty file would only show up later as a
    // confusing load error.
    ASSERT_FALSE(ogg.empty());
    // The same bytes go under two names, so the sample and the stream are separate sounds with
    // records of their own.
    WriteSoundData("music/tone.ogg", ogg);
    WriteSoundData("music/sample.ogg", ogg);
    ASSERT_TRUE(StartSound(R"(Snd = { track = { file = "music/tone.ogg", stream = true, global = true, group = 1 },
                                       clip = { file = "music/sample.ogg" } })"));
    SoundScriptInstance clip = SoundScriptInstance::Create("clip");
    ASSERT_EQ(clip.GetCount(), 1u);
    const SoundRecord* sample = Sound()->FindSound(clip.GetSoundId(0));
    EXPECT_EQ(sample->kind, SOUND_KIND_SAMPLE);
    EXPECT_EQ(sample->defaultFrequency, 22050);
    EXPECT_NEAR(sample->length, 0.25f, 0.01f);

    SoundScriptInstance track = SoundScriptInstance::Create("track");
    ASSERT_EQ(track.GetCount(), 1u);
    const SoundRecord* stream = Sound()->FindSound(track.GetSoundId(0));
    EXPECT_EQ(stream->kind, SOUND_KIND_STREAM);
    EXPECT_NEAR(stream->length, 0.25f, 0.01f);
    SoundChannel ch = track.Play(Vec3(), true, 1.0f, Vec3(), false, -1);
    ASSERT_TRUE(ch.IsValid());
    // A looped stream keeps playing across several of its lengths while Update refills it.
    for (int i = 0; i < 40; ++i) {
        // 40 rounds of 20 ms make at least 0.8 s, more than three lengths of the 0.25 s track. The
        // sleep is real because the output plays by the wall clock, not by the time given to
        // Update.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Sound()->Update(0.02f);
    }
    EXPECT_TRUE(ch.IsPlaying());
    // 0.25 s at 22050 Hz is about 5512 frames. Staying within that shows that the position wraps
    // with the loop instead of counting on.
    EXPECT_LT(AudioDevice::GetCurrentPosition(ch.GetHandle()), 22050u / 4 + 1);
    // Reaches the track because its script has group = 1, the music group.
    Sound()->StopGroup(SOUND_GROUP_MUSIC);
    EXPECT_FALSE(ch.IsPlaying());
    track.Release();
    clip.Release();
    // The instances were the only users of both sounds, so releasing them frees the records too.
    EXPECT_EQ(Sound()->GetSoundCount(), 0);
}

TEST_F(SoundSystemTest, SaveRecordRoundTripsAndRefusesAShortRecord)
{
    ASSERT_TRUE(StartSound(kScripts));
    Sound()->SetListener(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(0, 0, 1), Vec3(0, 1, 0));
    Sound()->SetGroupVolume(5, 0.25f, 3.0f);
    {
        // The block ends the handle's life before the same file is opened for reading below.
        FileHandle out = FileServer::Get()->Open("sound.sav", FILE_OPEN_WRITE);
        ASSERT_TRUE(Sound()->Save(out));
        EXPECT_EQ(out.Tell(), SOUND_SAVE_BYTES);
    }
    // Overwrites what was saved, so that the checks after Load can pass only if the values come
    // from the file.
    Sound()->SetListener(Vec3(), Vec3(), Vec3(0, 0, 1), Vec3(0, 1, 0));
    Sound()->SetGroupVolume(5, 1.0f, 0.0f);
    {
        FileHandle in = FileServer::Get()->Open("sound.sav", FILE_OPEN_READ);
        ASSERT_TRUE(Sound()->Load(in));
    }
    EXPECT_EQ(Sound()->GetListenerPosition(), Vec3(1, 2, 3));
    EXPECT_FLOAT_EQ(Sound()->GetGroup(5).target, 0.25f);
    EXPECT_FLOAT_EQ(Sound()->GetGroup(5).fadeTime, 3.0f);

    const std::string shortPath = test::SoundTestRoot() + "/short.sav";
    // 100 bytes is less than a full record. The zeros would also move the listener to the origin
    // if the record were applied in part, which the last check would notice.
    test::WriteFile(shortPath, std::string(100, '\0'));
    FileHandle in = FileServer::Get()->Open(shortPath.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
    ASSERT_TRUE(in.IsOpen());
    LogCapture log;
    EXPECT_FALSE(Sound()->Load(in));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "SoundSystem::Load"));
    EXPECT_EQ(Sound()->GetListenerPosition(), Vec3(1, 2, 3));
}

TEST_F(SoundSystemTest, StatisticsAndPrecachedListShowWhatPlays)
{
    // Opened before the start and read after the stop, so the loop at the end covers the whole
    // life of the system.
    LogCapture log;
    ASSERT_TRUE(StartSound(kScripts));
    SoundScriptInstance fx = SoundScriptInstance::Create("fx");
    SoundScriptInstance pos = SoundScriptInstance::Create("pos1");
    fx.Play(Vec3(), true, 1.0f, Vec3(), false, -1);
    // Started paused, so it holds a channel and gets its own line but does not count as playing:
    // the total below is 1, not 2.
    ASSERT_TRUE(pos.Play(Vec3(), false, 1.0f, Vec3(), true, -1).IsValid());
    std::vector<std::pair<u32, std::string>> lines;
    Sound()->DrawStats(
        [](float, float, u32 color, const char* text, void* user) {
            // The lambda captures nothing, so the vector arrives through the user pointer.
            static_cast<std::vector<std::pair<u32, std::string>>*>(user)->emplace_back(color, text);
        },
        &lines);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1].second, "Channels playing:  1/64");
    EXPECT_EQ(lines[2].second, "Sounds loaded:     2 total, 1 3d, 1 2d, 0 streamed");
    EXPECT_EQ(lines[3].second, "Reverb preset:     Off");
    EXPECT_EQ(lines[4].second, "Soundscape:        <none> (0 total instances)");
    EXPECT_EQ(lines[6], std::make_pair(0xFF00FF00u, std::string(" @~ fx (sounds/fx.wav)")));
    EXPECT_EQ(lines[7], std::make_pair(0xFFFFFFFFu, std::string("    pos1 (sounds/tone.wav)")));

    Sound()->PrecacheScript("pos2");
    ConCmdSystem::ExecuteLine("cl_listSounds");
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "pos2"));
    // 'fx' and 'pos1' were loaded by their instances, which does not mark the scripts as
    // precached. Only 'pos2' counts.
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Total number of precached sound scripts: 1"));
    fx.Release();
    pos.Release();
    test::StopSound();
    // A normal start and stop logs no error (the heap leaves the kernel's list once).
    for (const auto& line : log.Lines())
        EXPECT_NE(line.level, u32(LOG_ERROR)) << line.text;
}

// Waits until the channel ends: the wave output mixes on its own thread at the pace of the
// wall clock, later on a busy machine. The bound only stops a sound that never ends.
void WaitUntilSilent(const SoundChannel& ch)
{
    // 6000 waits of 10 ms allow at least a minute.
    for (int i = 0; i < 6000 && ch.IsPlaying(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

struct Level {
    float peakLeft = 0, peakRight = 0, rmsLeft = 0, rmsRight = 0;
    u32 loudFrames = 0;
    u32 crossings = 0;
};

// Sums up a recording by its loud frames only, so silence before and after the sound changes
// neither the length nor the RMS. It reads two samples per frame, so the file needs at least two
// channels.
Level Measure(const test::WaveData& w)
{
    Level l;
    double sumL = 0, sumR = 0;
    float previous = 0;
    for (u32 f = 0; f < w.Frames(); ++f) {
        const float left = w.samples[f * w.channels];
        const float right = w.samples[f * w.channels + 1];
        l.peakLeft = std::max(l.peakLeft, std::fabs(left));
        l.peakRight = std::max(l.peakRight, std::fabs(right));
        const bool loud = std::fabs(left) > 0.001f || std::fabs(right) > 0.001f;
        if (loud) {
            ++l.loudFrames;
            sumL += double(left) * left;
            sumR += double(right) * right;
            // The last loud sample is the one compared, so near-silent samples around zero are
            // skipped and the sign change is still counted once.
            if ((previous < 0) != (left < 0))
                ++l.crossings;
            previous = left;
        }
    }
    // A silent file has no loud frames; the levels then stay 0 instead of dividing by zero.
    if (l.loudFrames) {
        l.rmsLeft = float(std::sqrt(sumL / l.loudFrames));
        l.rmsRight = float(std::sqrt(sumR / l.loudFrames));
    }
    return l;
}

TEST_F(SoundSystemTest, TonePlayedInTwoDimensionsReachesTheOutputAtItsLevelAndLength)
{
    WriteSoundData("sounds/a440.wav", MakeToneWav(0.5f, 440.0f, 44100, 1, 0.5f));
    ASSERT_TRUE(StartSound(R"(Snd = { a440 = { file = "sounds/a440.wav", global = true } })"));
    SoundScriptInstance tone = SoundScriptInstance::Create("a440");
    SoundChannel ch = tone.Play(Vec3(), false, 1.0f, Vec3(), false, -1);
    ASSERT_TRUE(ch.IsValid());
    WaitUntilSilent(ch);
    // Stops the sound before the file is read, so the recording is closed and complete.
    test::StopSound();

    test::WaveData out;
    ASSERT_TRUE(test::ReadWave(test::WaveOutputPath(), out));
    // Measure reads a second channel, so this has to hold before it is called.
    ASSERT_EQ(out.channels, 2);
    ASSERT_EQ(out.rate, 44100);
    const Level l = Measure(out);
    EXPECT_NEAR(double(l.loudFrames) / out.rate, 0.5, 0.03);
    // 440 Hz: two crossings per period.
    EXPECT_NEAR(double(l.crossings) / (double(l.loudFrames) / out.rate) / 2.0, 440.0, 10.0);
    // A centred mono tone of amplitude 0.5 lands equally in both channels, no louder than it was.
    EXPECT_NEAR(l.rmsLeft, l.rmsRight, 0.02f);
    EXPECT_GT(l.peakLeft, 0.25f);
    EXPECT_LT(l.peakLeft, 0.55f);
}

TEST_F(SoundSystemTest, PositionalSoundToTheRightIsLouderOnTheRight)
{
    WriteSoundData("sounds/a440.wav", MakeToneWav(0.4f, 440.0f, 44100, 1, 0.5f));
    ASSERT_TRUE(StartSound(R"(Snd = { a440 = { file = "sounds/a440.wav" } })"));
    // The listener stands at the origin facing +z with +y up, and the sound at x = 4 is to its
    // right.
    Sound()->SetListener(Vec3(), Vec3(), Vec3(0, 0, 1), Vec3(0, 1, 0));
    SoundScriptInstance tone = SoundScriptInstance::Create("a440");
    SoundChannel ch = tone.Play(Vec3(4, 0, 0), false, 1.0f, Vec3(), false, -1);
    ASSERT_TRUE(ch.IsValid());
    WaitUntilSilent(ch);
    test::StopSound();

    test::WaveData out;
    ASSERT_TRUE(test::ReadWave(test::WaveOutputPath(), out));
    const Level l = Measure(out);
    // Keeps a silent output apart from a wrong balance.
    ASSERT_GT(l.loudFrames, 0u);
    EXPECT_GT(l.rmsRight, 2.0f * l.rmsLeft);
}

TEST_F(SoundSystemTest, StaleHandleChangesNothingOnTheChannelsNextSound)
{
    WriteSoundData("sounds/short.wav", MakeToneWav(0.1f, 440.0f, 44100, 1, 0.5f));
    WriteSoundData("sounds/hum.wav", MakeToneWav(0.25f, 220.0f, 44100, 1, 0.5f));
    ASSERT_TRUE(StartSound(R"(Snd = { a = { file = "sounds/short.wav", global = true },
                                       b = { file = "sounds/hum.wav", global = true } })"));
    SoundScriptInstance a = SoundScriptInstance::Create("a");
    SoundScriptInstance b = SoundScriptInstance::Create("b");
    SoundChannel first = a.Play(Vec3(), false, 1.0f, Vec3(), false, -1);
    ASSERT_TRUE(first.IsValid());
    // The first sound has to end by itself, which frees its device channel for the second.
    WaitUntilSilent(first);
    SoundChannel second = b.Play(Vec3(), true, 1.0f, Vec3(), false, -1);
    ASSERT_TRUE(second.IsValid());
    // The test means something only if the second sound got the same channel. The index bits are
    // then equal, and the rest of the handle has to tell the two apart.
    ASSERT_EQ(second.GetHandle() & AUDIO_CHANNEL_INDEX_MASK, first.GetHandle() & AUDIO_CHANNEL_INDEX_MASK);

    // Every operation of the old handle is refused and leaves the new sound as it was.
    EXPECT_FALSE(first.SetVolume(0.0f, false));
    EXPECT_FALSE(first.SetVolume(0.0f, true));
    EXPECT_FALSE(first.SetPaused(true));
    EXPECT_FALSE(first.SetLooped(false));
    EXPECT_FALSE(first.SetFrequency(1000));
    EXPECT_FALSE(first.Set3DAttributes(Vec3(100, 0, 0), Vec3()));
    EXPECT_EQ(first.GetVolume(), 0.0f);
    EXPECT_FALSE(first.IsPlaying());
    EXPECT_EQ(Sound()->GetChannelInfo(first.GetHandle()), nullptr);
    EXPECT_FLOAT_EQ(second.GetVolume(), 1.0f);
    EXPECT_FALSE(second.IsPaused());
    EXPECT_EQ(second.GetFrequency(), 44100);
    EXPECT_EQ(AudioDevice::GetLoopMode(second.GetHandle()), u32(AUDIO_LOOP_NORMAL));

    // A change of the group volume reapplies the channel's stored volume: B stays audible.
    ASSERT_TRUE(Sound()->SetGroupVolume(SOUND_GROUP_EFFECTS, 1.0f, 0.0f));
    EXPECT_EQ(AudioDevice::GetVolume(second.GetHandle()), 255);
    // Stopping a sound that has already ended counts as done, so this returns true, unlike the
    // setters above. It still must not touch the new sound.
    EXPECT_TRUE(first.Stop());
    EXPECT_TRUE(second.IsPlaying());
    // A's 0.1 s, then B looping on after the group change: waits until the output holds
    // 0.45 s of sound (the mixer writes as it goes), bounded against a B gone silent.
    const auto loudSeconds = [] {
        test::WaveData out;
        return test::ReadWave(test::WaveOutputPath(), out) && out.rate > 0
                   ? double(Measure(out).loudFrames) / out.rate
                   : 0.0;
    };
    // One pass of each sound gives only 0.1 + 0.25 = 0.35 s, so 0.45 s is reached only if B has
    // looped past its end.
    for (int i = 0; i < 6000 && loudSeconds() < 0.45; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(second.IsPlaying());
    test::StopSound();

    test::WaveData out;
    ASSERT_TRUE(test::ReadWave(test::WaveOutputPath(), out));
    EXPECT_GT(double(Measure(out).loudFrames) / out.rate, 0.45);
}

// A quit during the start can end the sound system while its output is still opening
// on a worker: the output is waited for and closed, and the next start opens it again.
TEST_F(SoundSystemTest, DestroyedWhileItsOutputOpensTheNextStartStillHasSound)
{
    ASSERT_TRUE(StartSound(kScripts));
    SoundSystem::Destroy();
    // Several rounds, because how far the worker has got when Destroy runs differs from one to the
    // next. The trace names the round that failed.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        SoundSystem* sound = SoundSystem::Create();
        ASSERT_NE(sound, nullptr);
        // Does not wait for the output, so Destroy on the next line may meet an opening still
        // under way.
        sound->StartOutput();
        SoundSystem::Destroy();
        EXPECT_FALSE(SoundSystem::IsSoundOn());
    }
    ASSERT_TRUE(StartSound(kScripts)) << "the output was closed: a new one opens";
    EXPECT_TRUE(SoundSystem::IsSoundOn());
    EXPECT_GT(Sound()->GetChannelCount(), 0);
    EXPECT_NE(Sound()->FindScript("fx"), nullptr) << "the scripts loaded once the output was there";
}

TEST_F(SoundSystemTest, WithoutADeviceTheGameRunsSilently)
{
    // The output library reads its driver list once, when the process opens its first device.
    if (test::DeviceOpenedInProcess())
        GTEST_SKIP() << "a device was opened earlier in this process";
    ::setenv("ALSOFT_DRIVERS", "no-such-driver", 1);
    // Has to see the whole start, because the device error is logged during it.
    LogCapture log;
    EXPECT_FALSE(StartSound(kScripts));
    ::setenv("ALSOFT_DRIVERS", "wave", 1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to initialize OpenAL sound: Error initializing output device."));
    EXPECT_FALSE(SoundSystem::IsSoundOn());
    // The data files loaded; every call is a no-op.
    EXPECT_EQ(Sound()->GetScripts()->GetCount(), 5u);
    // The list holds the script, but the look-up through the system gives null while sound is off.
    // Instances therefore stay empty and callers need no check of their own.
    EXPECT_EQ(Sound()->FindScript("fx"), nullptr);
    EXPECT_EQ(SoundScriptInstance::Create("fx").GetCount(), 0u);
    EXPECT_EQ(Sound()->PlaySound2D(0, false, false), -1);
    EXPECT_FALSE(Sound()->Update(0.1f));
    // A default channel belongs to no sound, and its calls fail quietly.
    SoundChannel none;
    EXPECT_FALSE(none.Stop());
}

} // namespace
} // namespace zel
