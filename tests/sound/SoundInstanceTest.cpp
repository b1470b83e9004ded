// Sound script instances and channels: the variant limit, shared references, pitch and
// the system's multiplier, the play distance, variant choice, and the channel record.
#include <gtest/gtest.h>

#include "kernel/FileServer.h"
#include "platform/audio/AudioDevice.h"
#include "sound/SoundScript.h"
#include "sound/SoundScriptInstance.h"
#include "sound/SoundTestUtil.h"

namespace zel {
namespace {

using test::LogCapture;
using test::StartSound;
using test::WriteSoundData;

// Every test starts from the same eight scripts, none of them precached, so sounds are loaded when
// an instance is created or a test precaches its script.
class SoundInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tones run from 220 Hz to 440 Hz in steps of 20. At 0.2 seconds and 22050 Hz each
        // file has 4410 frames.
        for (int i = 1; i <= 12; ++i)
            WriteSoundData("v/" + std::to_string(i) + ".wav",
                           test::MakeToneWav(0.2f, 200.0f + 20.0f * float(i), 22050, 1, 0.3f));
        ASSERT_TRUE(StartSound(R"(Snd = {
            many = { file = { "v/1.wav", "v/2.wav", "v/3.wav", "v/4.wav", "v/5.wav", "v/6.wav", "v/7.wav",
                              "v/8.wav", "v/9.wav", "v/10.wav", "v/11.wav", "v/12.wav" } },
            shared = { file = { "v/1.wav", "v/2.wav" } },
            pitched = { file = "v/3.wav" },
            fixedPitch = { file = "v/4.wav", ignorePitchMul = true },
            near = { file = "v/5.wav", maxPlayDistance = 50 },
            pair = { file = { "v/6.wav", "v/7.wav" }, noDups = true, global = true },
            looped = { file = "v/8.wav", global = true },
        })"));
    }
    void TearDown() override { test::StopSound(); }
    SoundSystem* Sound() { return SoundSystem::Get(); }
};

TEST_F(SoundInstanceTest, TwelveFilesGiveTenSoundsAndAnError)
{
    // The capture opens before Create, because the messages come from loading the sounds there.
    LogCapture log;
    SoundScriptInstance many = SoundScriptInstance::Create("many");
    EXPECT_EQ(many.GetCount(), 10u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Too many sounds per sound script 'many' (maximum 10 allowed)"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Sound file 'v/1.wav' for sound script 'many' was not precached"));
    // The surplus files are dropped before loading. Had v/11.wav been loaded, the warning about a
    // missing precache would name it too.
    EXPECT_FALSE(log.ContainsAny("v/11.wav"));
    many.Release();
}

TEST_F(SoundInstanceTest, InstancesShareSoundsUntilBothAreReleased)
{
    // Precaching first shows that it adds no lasting reference: after two instances the count
    // below is 2, not 3.
    ASSERT_NE(Sound()->PrecacheScript("shared"), nullptr);
    SoundScriptInstance a = SoundScriptInstance::Create("shared");
    SoundScriptInstance b = SoundScriptInstance::Create("shared");
    ASSERT_EQ(a.GetCount(), 2u);
    EXPECT_EQ(a.GetSoundId(0), b.GetSoundId(0));
    EXPECT_EQ(Sound()->GetSoundCount(), 2);
    SoundRecord* record = Sound()->FindSound(a.GetSoundId(0));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->refCount, 2);

    a.Release();
    EXPECT_FALSE(a.HasSounds());
    // The record may still be read here because b holds the remaining reference.
    EXPECT_EQ(record->refCount, 1);
    EXPECT_EQ(Sound()->GetSoundCount(), 2);
    EXPECT_TRUE(Sound()->FindScript("shared")->precached);

    // The id is taken before the release, since b gives up its sounds there. From then on the
    // record pointer must not be used; looking the id up has to find nothing.
    const int id = b.GetSoundId(0);
    b.Release();
    EXPECT_EQ(Sound()->FindSound(id), nullptr);
    EXPECT_EQ(Sound()->GetSoundCount(), 0);
    EXPECT_FALSE(Sound()->FindScript("shared")->precached);
}

TEST_F(SoundInstanceTest, PitchTimesTheSystemMultiplierSetsTheFrequency)
{
    // The multiplier is set before playing, so it takes part in the first frequency: 22050 * 2.0 *
    // 0.5 is 22050, while the script that ignores it gets 22050 * 2.0, or 44100.
    Sound()->SetPitchMultiplier(0.5f);
    SoundScriptInstance pitched = SoundScriptInstance::Create("pitched");
    SoundScriptInstance fixed = SoundScriptInstance::Create("fixedPitch");
    SoundChannel a = pitched.Play(Vec3(), true, 2.0f, Vec3(), false, -1);
    SoundChannel b = fixed.Play(Vec3(), true, 2.0f, Vec3(), false, -1);
    EXPECT_EQ(a.GetFrequency(), 22050);
    EXPECT_EQ(b.GetFrequency(), 44100);

    // A later change rescales playing channels, except those that ignore the multiplier.
    Sound()->SetPitchMultiplier(1.0f);
    // The playing channel is recomputed from its own pitch: 22050 * 2.0 * 1.0 is 44100.
    EXPECT_EQ(a.GetFrequency(), 44100);
    EXPECT_EQ(b.GetFrequency(), 44100);
    pitched.Release();
    fixed.Release();
}

TEST_F(SoundInstanceTest, PlayBeyondTheMaximumDistanceIsRefused)
{
    // The listener stands at the origin, so the x coordinate alone is the distance compared with
    // the script's maximum of 50.
    Sound()->SetListener(Vec3(), Vec3(), Vec3(0, 0, 1), Vec3(0, 1, 0));
    SoundScriptInstance near = SoundScriptInstance::Create("near");
    EXPECT_FALSE(near.Play(Vec3(60, 0, 0), false, 1.0f, Vec3(), false, -1).IsValid());
    // A refused play chooses no variant, so the last index keeps its starting value of -1.
    EXPECT_EQ(near.GetLastIndex(), -1);
    EXPECT_TRUE(near.Play(Vec3(40, 0, 0), false, 1.0f, Vec3(), false, -1).IsValid());
    EXPECT_EQ(near.GetLastIndex(), 0);
    near.Release();
}

TEST_F(SoundInstanceTest, NoDupsAlternatesWithAHint)
{
    SoundScriptInstance pair = SoundScriptInstance::Create("pair");
    ASSERT_EQ(pair.GetCount(), 2u);
    int last = -1;
    for (int i = 0; i < 8; ++i) {
        // The same hint of 0 is passed each time and would favour one variant. With noDups and two
        // variants, every play still has to switch to the other one.
        SoundChannel ch = pair.Play(Vec3(), false, 1.0f, Vec3(), false, 0);
        ASSERT_TRUE(ch.IsValid());
        EXPECT_NE(pair.GetLastIndex(), last);
        last = pair.GetLastIndex();
        ch.Stop();
    }
    pair.Release();
}

TEST_F(SoundInstanceTest, ChannelOperationsOnNoneDoNothing)
{
    SoundChannel none;
    // Stopping nothing counts as success, while the calls that would change or read a sound report
    // false or zero.
    EXPECT_TRUE(none.Stop());
    EXPECT_FALSE(none.IsPlaying());
    EXPECT_FALSE(none.SetPaused(true));
    EXPECT_EQ(none.GetFrequency(), 0);
    EXPECT_FLOAT_EQ(none.GetVolume(), 0.0f);
    // An unknown script gives an instance without sounds, and playing it yields an invalid
    // channel.
    SoundScriptInstance empty = SoundScriptInstance::Create("unknown");
    EXPECT_FALSE(empty.Play(Vec3(), false, 1.0f, Vec3(), false, -1).IsValid());
}

TEST_F(SoundInstanceTest, ChannelRecordRestoresThePlayingSound)
{
    SoundScriptInstance looped = SoundScriptInstance::Create("looped");
    SoundChannel ch = looped.Play(Vec3(), true, 1.0f, Vec3(), false, -1);
    ASSERT_TRUE(ch.IsValid());
    ch.SetVolume(0.5f, false);
    ch.SetPaused(true);
    // The channel is paused, so the position stays at 1000 of the 4410 frames and can be compared
    // exactly after the round trip.
    AudioDevice::SetCurrentPosition(ch.GetHandle(), 1000);
    EXPECT_EQ(AudioDevice::GetCurrentPosition(ch.GetHandle()), 1000u);
    SoundChannel silent;
    {
        FileHandle out = FileServer::Get()->Open("channel.sav", FILE_OPEN_WRITE);
        ASSERT_TRUE(ch.Save(out));
        ASSERT_TRUE(silent.Save(out));
        ASSERT_TRUE(looped.Save(out));
        // The three records together take 66 bytes, where each 6 is the length of the name
        // "looped". A change to the saved layout has to change this sum too.
        EXPECT_EQ(out.Tell(), 1u + 4 + 1 + 1 + 1 + 4 + 12 + 12 + 4 + 4 + 6 + 1 + 1 + 4 + 6 + 4);
    }
    // The original is stopped so that what plays after loading can come from the record alone.
    ch.Stop();

    FileHandle in = FileServer::Get()->Open("channel.sav", FILE_OPEN_READ);
    SoundChannel restored;
    SoundChannel restoredSilent;
    SoundScriptInstance instance;
    // The records are read back in the order they were written: playing channel, silent channel,
    // instance.
    ASSERT_TRUE(restored.Load(in));
    ASSERT_TRUE(restoredSilent.Load(in));
    ASSERT_TRUE(instance.Load(in));
    ASSERT_TRUE(restored.IsValid());
    // The restored channel is both playing and paused: a pause holds the channel without ending
    // the sound.
    EXPECT_TRUE(restored.IsPlaying());
    EXPECT_TRUE(restored.IsPaused());
    EXPECT_FLOAT_EQ(restored.GetVolume(), 0.5f);
    EXPECT_EQ(AudioDevice::GetLoopMode(restored.GetHandle()), u32(AUDIO_LOOP_NORMAL));
    EXPECT_EQ(AudioDevice::GetCurrentPosition(restored.GetHandle()), 1000u);
    // A silent channel loads successfully and stays invalid, so an empty record is not an error.
    EXPECT_FALSE(restoredSilent.IsValid());
    EXPECT_EQ(instance.GetScript(), Sound()->FindScript("looped"));
    EXPECT_EQ(instance.GetCount(), 1u);
    instance.Release();
    looped.Release();
}

TEST_F(SoundInstanceTest, ChannelRecordCutShortIsRefused)
{
    // The explicit length of 3 is needed because the zero bytes would otherwise end the literal
    // after its first byte.
    const std::string cases[] = {
        std::string("\x01\x00\x00", 3),                            // cut inside the volume
        std::string("\x01") + std::string(42, '\0') + "\xff\xff\xff\x7f", // a name length far too long
    };
    for (const std::string& bytes : cases) {
        const std::string path = test::SoundTestRoot() + "/bad.sav";
        test::WriteFile(path, bytes);
        FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(in.IsOpen());
        SoundChannel ch;
        LogCapture log;
        // A damaged record has to fail, log an error and leave the channel invalid, whether the
        // data ends early or a length asks for more than there is.
        EXPECT_FALSE(ch.Load(in));
        EXPECT_FALSE(ch.IsValid());
        EXPECT_TRUE(log.Contains(LOG_ERROR, "SoundChannel::Load"));
    }
}

} // namespace
} // namespace zel
