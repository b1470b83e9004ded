// Soundscapes and reverb presets: switching keeps shared loops and fades the others,
// nesting stops at seven levels, a ninth command is ignored, a bad type fails the
// soundscape, and presets by name and index.
#include <gtest/gtest.h>

#include "platform/audio/AudioDevice.h"
#include "sound/SoundScript.h"
#include "sound/SoundTestUtil.h"
#include "sound/Soundscape.h"

namespace zel {
namespace {

using test::CVarOverride;
using test::LogCapture;
using test::StartSound;
using test::WriteSoundData;

// A, B and C serve the loop commands, drip the random ones.
const char* kScripts = R"(Snd = {
    A = { file = "s/a.wav", global = true },
    B = { file = "s/b.wav", global = true },
    C = { file = "s/c.wav", global = true },
    drip = { file = "s/d.wav" },
})";

// Seven soundscapes, of which "broken" and "untyped" are meant to fail. "first" and "second" share
// only loop B, at different volumes, so one switch shows a loop leaving, one staying and one
// arriving. The "LOOP" spelling checks that command types ignore case.
const char* kSoundscapes = R"(Sndscape = {
    first = { { type = "loop", name = "A", volume = 1 }, { type = "LOOP", name = "B", volume = 0.5 } },
    second = { eax = "Cave", { type = "loop", name = "B", volume = 0.8 }, { type = "loop", name = "C" } },
    self = { { type = "random", name = "drip" }, { type = "soundscape", name = "self" } },
    nine = {
        { type = "random", name = "drip" }, { type = "random", name = "drip" }, { type = "random", name = "drip" },
        { type = "random", name = "drip" }, { type = "random", name = "drip" }, { type = "random", name = "drip" },
        { type = "random", name = "drip" }, { type = "random", name = "drip" }, { type = "random", name = "drip" },
    },
    ranges = { { type = "random", name = "drip", time = "4, 8", pitch = "0.5,3", volume = "-1 2" },
               { type = "random", name = "drip", time = "4" },
               { type = "random", name = "drip", time = "1, 2, 3" },
               { type = "random", name = "drip", pitch = "x, 1" } },
    broken = { { type = "lop", name = "A" } },
    untyped = { { name = "A" } },
})";

// Every test gets a newly started sound system. The manager pointer belongs to that system, so a
// test that calls StartSound again must fetch it anew.
class SoundscapeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* f : {"s/a.wav", "s/b.wav", "s/c.wav", "s/d.wav"})
            WriteSoundData(f, test::MakeToneWav(0.5f, 300.0f, 22050, 1, 0.3f));
        ASSERT_TRUE(StartSound(kScripts, kSoundscapes));
        manager = SoundSystem::Get()->GetSoundscapes();
    }
    void TearDown() override { test::StopSound(); }

    // Finds the first loop entry whose script has this name, or returns null once the loop is
    // gone. Look the entry up again after each Update or Play instead of keeping the pointer,
    // because those calls add and remove entries.
    const SoundscapeManager::LoopEntry* Loop(const char* script)
    {
        for (u32 i = 0; i < manager->GetLoopCount(); ++i)
            if (manager->GetLoop(i).instance.GetScript()->name.EqualsCStr(script))
                return &manager->GetLoop(i);
        return nullptr;
    }

    SoundscapeManager* manager = nullptr;
};

// The expected numbers follow from a fade of 0.25 per second, or 0.125 for each 0.5 s update.
// Going from 0 to 1 therefore takes eight updates, which is why the first loop runs eight times
// and the later part uses one update plus seven.
TEST_F(SoundscapeTest, SwitchingKeepsSharedLoopsFadesOutTheOldAndInTheNew)
{
    manager->Play("first");
    for (int i = 0; i < 8; ++i)
        SoundSystem::Get()->Update(0.5f);
    ASSERT_NE(Loop("A"), nullptr);
    ASSERT_NE(Loop("B"), nullptr);
    EXPECT_FLOAT_EQ(Loop("A")->volume, 1.0f);
    EXPECT_FLOAT_EQ(Loop("B")->volume, 0.5f);
    // An equal handle after the switch proves that B kept playing on its channel and was not
    // restarted.
    const int channelB = Loop("B")->channel.GetHandle();

    manager->Play("second");
    EXPECT_STREQ(manager->GetCurrentName().CStr(), "second");
    ASSERT_NE(Loop("C"), nullptr);
    // Play only sets up the fade: C exists at once but is silent, and A stays in the list with a
    // target of 0 until updates bring it down.
    EXPECT_FLOAT_EQ(Loop("C")->volume, 0.0f);
    EXPECT_FLOAT_EQ(Loop("A")->targetVolume, 0.0f);
    EXPECT_FLOAT_EQ(Loop("B")->targetVolume, 0.8f);
    EXPECT_EQ(Loop("B")->channel.GetHandle(), channelB);

    SoundSystem::Get()->Update(0.5f);
    EXPECT_FLOAT_EQ(Loop("A")->volume, 0.875f);
    EXPECT_FLOAT_EQ(Loop("C")->volume, 0.125f);
    EXPECT_FLOAT_EQ(Loop("A")->channel.GetVolume(), 0.875f);
    // The handle is saved while A still has an entry. After the fade the entry is gone, and only
    // the handle can show that the channel stopped too.
    const int channelA = Loop("A")->channel.GetHandle();
    for (int i = 0; i < 7; ++i)
        SoundSystem::Get()->Update(0.5f);
    EXPECT_EQ(Loop("A"), nullptr);
    EXPECT_FALSE(AudioDevice::IsPlaying(channelA));
    EXPECT_FLOAT_EQ(Loop("B")->volume, 0.8f);
    EXPECT_FLOAT_EQ(Loop("C")->volume, 1.0f);
    EXPECT_EQ(Loop("B")->channel.GetHandle(), channelB);
    EXPECT_TRUE(Loop("B")->channel.IsPlaying());
}

// Each level adds one drip before it nests again, so the number of random entries equals the
// number of levels that ran.
TEST_F(SoundscapeTest, SelfNestingRunsSevenTimes)
{
    manager->Play("self");
    EXPECT_EQ(manager->GetRandomCount(), 7u);
}

// The soundscape lists nine identical random commands, and the first eight make entries.
TEST_F(SoundscapeTest, NinthCommandIsIgnored)
{
    manager->Play("nine");
    EXPECT_EQ(manager->GetRandomCount(), 8u);
}

// Only the first of the four commands survives. The others give one number, three numbers and a
// word in place of a number, and each of those drops its whole command. In the first, pitch 3 is
// cut to 2, and the volumes -1 and 2 become 0 and 1. Its volume has a space and no comma, so both
// separators are covered.
TEST_F(SoundscapeTest, RangesNeedExactlyTwoNumbersAndAreClamped)
{
    manager->Play("ranges");
    ASSERT_EQ(manager->GetRandomCount(), 1u);
    const SoundscapeManager::RandomEntry& r = manager->GetRandom(0);
    EXPECT_FLOAT_EQ(r.timeMin, 4.0f);
    EXPECT_FLOAT_EQ(r.timeMax, 8.0f);
    EXPECT_FLOAT_EQ(r.pitchMin, 0.5f);
    EXPECT_FLOAT_EQ(r.pitchMax, 2.0f);
    EXPECT_FLOAT_EQ(r.volumeMin, 0.0f);
    EXPECT_FLOAT_EQ(r.volumeMax, 1.0f);
    // The first play falls between half the minimum and half the maximum interval.
    EXPECT_GE(r.nextTime, 2.0f);
    // With a time of "4, 8" the bounds are 4 / 2 = 2 and 8 / 2 = 4.
    EXPECT_LE(r.nextTime, 4.0f);
}

// SetUp has already loaded these soundscapes before the log capture exists, so the test starts the
// sound system a second time to catch the messages.
TEST_F(SoundscapeTest, BadCommandTypeFailsTheWholeSoundscape)
{
    LogCapture log;
    ASSERT_TRUE(StartSound(kScripts, kSoundscapes));
    manager = SoundSystem::Get()->GetSoundscapes();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Bad or empty command type 'lop' for soundscape 'broken'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Bad or empty command type '<empty>' for soundscape 'untyped'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Soundscapes: failed to initialize soundscape 'broken', skipping it"));
    EXPECT_EQ(manager->FindSoundscape("broken"), nullptr);
    EXPECT_EQ(manager->FindSoundscape("untyped"), nullptr);
    EXPECT_NE(manager->FindSoundscape("first"), nullptr);
    // Seven soundscapes are defined and two fail, so five remain; a failure doesn't stop the
    // others from loading.
    EXPECT_EQ(manager->GetCount(), 5u);
}

// Stop(false) clears the current name at once but leaves the loops fading. No update runs before
// the second Play, so A is still there and gets its target back on the same channel.
// UnloadLevelSounds, in contrast, ends the loops without a fade.
TEST_F(SoundscapeTest, StopAtOnceEndsLoopsAndStopThenPlayBringsFadingLoopsBack)
{
    manager->Play("first");
    SoundSystem::Get()->Update(0.5f);
    const int channelA = Loop("A")->channel.GetHandle();
    manager->Stop(false);
    EXPECT_TRUE(manager->GetCurrentName().IsEmpty());
    manager->Play("first");
    EXPECT_EQ(Loop("A")->channel.GetHandle(), channelA);
    EXPECT_FLOAT_EQ(Loop("A")->targetVolume, 1.0f);

    SoundSystem::Get()->UnloadLevelSounds();
    EXPECT_EQ(manager->GetLoopCount(), 0u);
    EXPECT_FALSE(AudioDevice::IsPlaying(channelA));
}

// Counts how often the manager polls it. The other answers are constant, so position and
// audibility play no part in the test.
class CountingSource final : public ISoundscapeSource {
public:
    void CheckSoundscape() override { ++checks; }
    Vec3 GetPosition() override { return Vec3(0.0f, 0.0f, 0.0f); }
    bool IsAudibleFrom(const Vec3&) override { return true; }
    bool IsEnabled() const override { return true; }
    int checks = 0;
};

// Two sources are polled per update, and the next update goes on where the last one stopped. With
// three sources the first update reaches 0 and 1; the second reaches 2 and wraps to one of the
// others, for four checks in all.
TEST_F(SoundscapeTest, TwoSourcesArePolledPerFrameAndTheOwnerStopsItsSoundscapeOnRemoval)
{
    CountingSource sources[3];
    for (CountingSource& source : sources)
        manager->RegisterSource(&source);
    SoundSystem::Get()->Update(0.1f);
    EXPECT_EQ(sources[0].checks + sources[1].checks + sources[2].checks, 2);
    EXPECT_EQ(sources[2].checks, 0);
    SoundSystem::Get()->Update(0.1f);
    EXPECT_EQ(sources[2].checks, 1);
    EXPECT_EQ(sources[0].checks + sources[1].checks + sources[2].checks, 4);

    manager->Play("first");
    manager->SetOwner(&sources[1]);
    // Source 0 is not the owner, so its removal leaves both loops of "first" playing. Removing
    // source 1, the owner, ends them and clears the owner.
    manager->RemoveEnvSoundscape(&sources[0]);
    EXPECT_EQ(manager->GetLoopCount(), 2u);
    manager->RemoveEnvSoundscape(&sources[1]);
    EXPECT_EQ(manager->GetLoopCount(), 0u);
    EXPECT_EQ(manager->GetOwner(), nullptr);
    // The sources live on this test's stack and the manager outlives them, so the last one has to
    // be taken out as well.
    manager->RemoveEnvSoundscape(&sources[2]);
}

// Names match without regard to case, and an empty name finds nothing. Index -1 has a name of its
// own, while an index past the table gives a placeholder text.
TEST_F(SoundscapeTest, ReverbPresetsByNameAndIndex)
{
    EXPECT_EQ(SoundSystem::FindEaxPreset("cave"), 9);
    EXPECT_EQ(SoundSystem::FindEaxPreset("UNDERWATER"), 23);
    EXPECT_EQ(SoundSystem::FindEaxPreset(""), -1);
    EXPECT_STREQ(SoundSystem::GetEaxPresetName(-1), "Custom");
    EXPECT_STREQ(SoundSystem::GetEaxPresetName(30), "<bad preset>");

    // With reverb disabled (the default) every request is refused and nothing is stored.
    EXPECT_FALSE(SoundSystem::Get()->SetEaxPreset(9));
    EXPECT_EQ(SoundSystem::Get()->GetReverbPreset(), 0);
}

// A plain TEST, not the fixture, because both console variables must be set before the sound
// system starts. It therefore writes its own tone and stops the sound itself.
TEST(SoundReverbTest, OutOfRangeIndexAppliesOffAndIsStored)
{
    CVarOverride eax("s_disableEax", "0");
    CVarOverride caps("s_forceDSound", "1");
    WriteSoundData("s/a.wav", test::MakeToneWav(0.2f, 300.0f, 22050, 1, 0.3f));
    ASSERT_TRUE(StartSound(kScripts, kSoundscapes));
    SoundSystem* sound = SoundSystem::Get();
    ASSERT_NE(sound->GetDriverCaps(), 0u);

    EXPECT_TRUE(sound->SetEaxPreset(9));
    // The preset index and the device's environment number differ by one here: preset 9 sets
    // environment 8.
    EXPECT_EQ(AudioDevice::GetReverb().environment, 8);
    EXPECT_EQ(sound->GetReverbPreset(), 9);

    EXPECT_TRUE(sound->SetEaxPreset(30));
    EXPECT_EQ(AudioDevice::GetReverb().environment, -1);
    // The requested index is stored even though the device got "Off", so the stored preset doesn't
    // tell what is applied.
    EXPECT_EQ(sound->GetReverbPreset(), 30);

    // A soundscape's preset name applies on Play; an unknown name applies "Off" and stores -1.
    sound->GetSoundscapes()->Play("second");
    // "second" names the preset "Cave", which is index 9, so the stored 30 is replaced.
    EXPECT_EQ(sound->GetReverbPreset(), 9);
    test::StopSound();
}

} // namespace
} // namespace zel
