// The audio layer's channel pool: handles of replaced sounds stop working, bare indices
// always reach their channel, a full pool gives way only to a higher priority, and a
// sample's playback limit holds; decoding mixes positional stereo down to mono.
#include <gtest/gtest.h>

#include "platform/audio/AudioDecoder.h"
#include "platform/audio/AudioDevice.h"
#include "sound/SoundTestUtil.h"

namespace zel {
namespace {

// These tests drive the device directly, without a sound system above it, and share one in-memory
// WAV that each of them loads in the mode it needs.
class AudioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The device is reached through static calls, so a sound system left running by an earlier
        // test has to go before Init opens the device again.
        test::StopSound();
        test::NoteDeviceOpened();
        ASSERT_TRUE(AudioDevice::Init(44100, AUDIO_MAX_CHANNELS, 0));
        // Half a second at 22050 Hz is 11025 frames, the count the length checks below expect. Two
        // channels are needed so that the mixdown has something to do.
        wav = test::MakeToneWav(0.5f, 440.0f, 22050, 2, 0.3f);
    }
    void TearDown() override { AudioDevice::Close(); }

    // The sample is decoded from the fixture's own buffer, so the mode given here needs no file on
    // disk; a null result has to be checked by the test.
    AudioSample* Load(u32 mode)
    {
        return AudioDevice::SampleLoad(wav.data(), u32(wav.size()), mode | AUDIO_LOADMEMORY);
    }

    std::string wav;
};

TEST_F(AudioDeviceTest, HandleOfAReplacedSoundNoLongerActs)
{
    // Looping keeps the half-second tone from ending by itself between the checks.
    AudioSample* s = Load(AUDIO_2D | AUDIO_LOOP_NORMAL);
    ASSERT_NE(s, nullptr);
    const int first = AudioDevice::PlaySoundEx(0, s, false);
    ASSERT_NE(first, -1);
    // The low bits of a handle hold the channel index and the rest tells one play from the next.
    // Both plays on channel 0 therefore mask to 0 while the handles themselves differ.
    EXPECT_EQ(first & AUDIO_CHANNEL_INDEX_MASK, 0);
    const int second = AudioDevice::PlaySoundEx(0, s, false);
    ASSERT_NE(second, -1);
    EXPECT_EQ(second & AUDIO_CHANNEL_INDEX_MASK, 0);
    EXPECT_NE(first, second);

    EXPECT_FALSE(AudioDevice::SetPaused(first, true));
    EXPECT_FALSE(AudioDevice::IsPlaying(first));
    EXPECT_TRUE(AudioDevice::IsPlaying(second));
    // A bare 0 names the channel, whatever plays there, so the pause has to show through the
    // second handle.
    EXPECT_TRUE(AudioDevice::SetPaused(0, true));
    EXPECT_TRUE(AudioDevice::GetPaused(second));
    EXPECT_TRUE(AudioDevice::StopSound(second));
    EXPECT_FALSE(AudioDevice::IsPlaying(0));
    AudioDevice::SampleFree(s);
}

TEST_F(AudioDeviceTest, FullPoolGivesWayOnlyToAHigherPriority)
{
    AudioSample* low = Load(AUDIO_2D | AUDIO_LOOP_NORMAL);
    AudioSample* high = Load(AUDIO_2D | AUDIO_LOOP_NORMAL);
    ASSERT_TRUE(low && high);
    // The last argument is the priority the pool compares, so at 10 against 200 the second sample
    // outranks the first.
    AudioDevice::SampleSetDefaults(low, -1, -1, -1, 10);
    AudioDevice::SampleSetDefaults(high, -1, -1, -1, 200);
    for (int i = 0; i < AudioDevice::GetMaxChannels(); ++i)
        ASSERT_NE(AudioDevice::PlaySoundEx(AUDIO_FREE, low, false), -1) << i;
    // With the pool full, an equal priority is not enough to take a channel over.
    EXPECT_EQ(AudioDevice::PlaySoundEx(AUDIO_FREE, low, false), -1);
    EXPECT_EQ(AudioDevice::GetError(), AUDIO_ERR_CHANNEL_ALLOC);
    EXPECT_NE(AudioDevice::PlaySoundEx(AUDIO_FREE, high, false), -1);
    // The count stays at the maximum after the high sample starts, which shows that it replaced a
    // low one instead of adding a channel.
    EXPECT_EQ(AudioDevice::GetChannelsPlaying(), AudioDevice::GetMaxChannels());
    AudioDevice::StopSound(AUDIO_ALL);
    EXPECT_EQ(AudioDevice::GetChannelsPlaying(), 0);
}

TEST_F(AudioDeviceTest, PlaybackLimitOfASample)
{
    AudioSample* s = Load(AUDIO_2D | AUDIO_LOOP_NORMAL);
    ASSERT_NE(s, nullptr);
    AudioDevice::SampleSetMaxPlaybacks(s, 2);
    EXPECT_NE(AudioDevice::PlaySoundEx(AUDIO_FREE, s, false), -1);
    // This one starts paused and still uses up a playback, so the third call fails at the limit of
    // 2 although the pool has free channels.
    EXPECT_NE(AudioDevice::PlaySoundEx(AUDIO_FREE, s, true), -1);
    EXPECT_EQ(AudioDevice::PlaySoundEx(AUDIO_FREE, s, false), -1);
}

TEST_F(AudioDeviceTest, PositionalStereoIsMixedDownToMono)
{
    AudioPcm pcm;
    int error = 0;
    // The true asks for the mono mixdown. Frames are counted per channel, so halving the channels
    // leaves 11025 of them.
    ASSERT_TRUE(AudioDecoder::DecodeMemory(wav.data(), u32(wav.size()), true, pcm, &error));
    EXPECT_EQ(pcm.channels, 1);
    EXPECT_EQ(pcm.rate, 22050);
    EXPECT_EQ(pcm.frameCount, 11025u);
    pcm.Free();
    // Without AUDIO_2D the sample is positional and loses its stereo bit; the AUDIO_2D sample
    // below keeps both channels.
    AudioSample* positional = Load(AUDIO_16BITS);
    AudioSample* global = Load(AUDIO_2D);
    EXPECT_EQ(AudioDevice::SampleGetMode(positional) & AUDIO_STEREO, 0u);
    EXPECT_EQ(AudioDevice::SampleGetMode(global) & AUDIO_STEREO, u32(AUDIO_STEREO));
    EXPECT_EQ(AudioDevice::SampleGetLength(global), 11025u);
}

// The caller's check sees the header before anything is decoded; refusing it leaves no
// sample and no decoded memory behind.
TEST_F(AudioDeviceTest, HeaderCheckSeesTheFileAndMayRefuseIt)
{
    struct Seen {
        AudioFileInfo info;
        int calls = 0;
        bool accept = false;
    } seen;
    // The lambda captures nothing, so it can be passed as a plain callback; its state travels
    // through the user pointer, and its return value decides whether the load goes on.
    auto check = [](const AudioFileInfo& info, void* user) {
        Seen& s = *static_cast<Seen*>(user);
        s.info = info;
        ++s.calls;
        return s.accept;
    };
    u32 before = 0;
    AudioDevice::GetMemoryStats(&before, nullptr);
    EXPECT_EQ(AudioDevice::SampleLoad(wav.data(), u32(wav.size()), AUDIO_2D | AUDIO_LOADMEMORY, check, &seen),
              nullptr);
    EXPECT_EQ(AudioDevice::GetError(), AUDIO_ERR_FILE_FORMAT);
    u32 after = 0;
    AudioDevice::GetMemoryStats(&after, nullptr);
    EXPECT_EQ(after, before);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.info.format, AUDIO_FORMAT_WAV);
    EXPECT_EQ(seen.info.channels, 2);
    EXPECT_EQ(seen.info.rate, 22050);
    EXPECT_EQ(seen.info.frames, 11025u);

    // The same record is used again with the answer turned round, so the count of 2 means one
    // check per load.
    seen.accept = true;
    AudioSample* s = AudioDevice::SampleLoad(wav.data(), u32(wav.size()), AUDIO_2D | AUDIO_LOADMEMORY, check, &seen);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(AudioDevice::SampleGetLength(s), 11025u);
    AudioDevice::SampleFree(s);
}

} // namespace
} // namespace zel
