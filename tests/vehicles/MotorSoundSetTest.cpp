// The engine sample set on the wave output: refusing bad tables, the crossfade with its
// square-root curve, the pitch through the channel's frequency, and the hearing range.
#include <cmath>

#include "game/vehicles/MotorSoundSet.h"
#include "kernel/Log.h"
#include "sound/SoundSystem.h"
#include "vehicles/VehiclesTestUtil.h"

namespace zel::ai::test {
namespace {

// Loads engine samples from Lua tables into a set, feeds it positions and rpm, and reads back
// volume, frequency and playing state from the sample channels. The two waves are tones at this
// rate, which makes the expected base frequency known. Sound must be started and the scripts
// declared before a set is loaded, and the set is emptied before sound stops.
constexpr int RATE = 22050;

class MotorSoundSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteData("engine/low.wav", ToneWav(1.0f, RATE));
        WriteData("engine/high.wav", ToneWav(1.0f, RATE));
        ASSERT_TRUE(StartSound(R"(Snd = {
            engine_low = { file = "engine/low.wav" },
            engine_high = { file = "engine/high.wav" },
        })"));
        // With the listener at the origin, the distance to the engine is simply the length of the
        // position given to Update.
        SoundSystem::Get()->SetListener(Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 0, -1), Vec3(0, 1, 0));
    }
    void TearDown() override
    {
        // The set holds sound channels, so it lets go of them while the sound system is still
        // running.
        set.Reset();
        StopSound();
    }
    // Two samples [1000, 3000] and [2500, 5000] over the sound rpm 0..10000.
    bool LoadPair()
    {
        // A sample covers start to start + length, so the two share 2500 to 3000. The range 0 to
        // 10000 makes sound rpm equal to motor rpm, which lets the tests pass sound rpm directly.
        return set.Load(Table(R"({ min_rpm = 0, max_rpm = 10000,
            { on_load = "engine_low", start = 1000, length = 2000, natural = 2000 },
            { on_load = "engine_high", start = 2500, length = 2500, natural = 4000 } })"));
    }

    MotorSoundSet set;
};

TEST_F(MotorSoundSetTest, BadTablesAreRefusedWhole)
{
    // Besides too many samples, the entries have an unknown or absent script, no start, a natural
    // of zero or less, a start that is not a number (0/0), or a string in place of a table. The
    // pitch divides by natural, so zero cannot be allowed.
    const char* const bad[] = {
        // Eleven samples.
        "{ {on_load='engine_low',start=0,length=1,natural=1}, {on_load='engine_low',start=0,length=1,natural=1},"
        "  {on_load='engine_low',start=0,length=1,natural=1}, {on_load='engine_low',start=0,length=1,natural=1},"
        "  {on_load='engine_low',start=0,length=1,natural=1}, {on_load='engine_low',start=0,length=1,natural=1},"
        "  {on_load='engine_low',start=0,length=1,natural=1}, {on_load='engine_low',start=0,length=1,natural=1},"
        "  {on_load='engine_low',start=0,length=1,natural=1}, {on_load='engine_low',start=0,length=1,natural=1},"
        "  {on_load='engine_low',start=0,length=1,natural=1} }",
        "{ { on_load = 'no_such_script', start = 0, length = 100, natural = 50 } }",
        "{ { start = 0, length = 100, natural = 50 } }",
        "{ { on_load = 'engine_low', length = 100, natural = 50 } }",
        "{ { on_load = 'engine_low', start = 0, length = 100, natural = 0 } }",
        "{ { on_load = 'engine_low', start = 0, length = 100, natural = -3 } }",
        "{ { on_load = 'engine_low', start = 0/0, length = 100, natural = 50 } }",
        "{ 'engine_low' }",
    };
    for (const char* lua : bad) {
        SCOPED_TRACE(lua);
        // Fills the set first, so the count of zero below shows that a refused load also drops the
        // samples that were there.
        ASSERT_TRUE(LoadPair());
        // Created after the good load, so the error it finds belongs to the refused table.
        LogCapture log;
        EXPECT_FALSE(set.Load(Table(lua)));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "motor sound sample"));
        EXPECT_EQ(set.GetCount(), 0u);
        EXPECT_FLOAT_EQ(set.maxRpm, 10000.0f);
    }
}

TEST_F(MotorSoundSetTest, OverlapCrossfadesWithSquareRootAndPitchesByNatural)
{
    ASSERT_TRUE(LoadPair());
    // Both fades get the width of the overlap, 3000 - 2500 = 500.
    EXPECT_FLOAT_EQ(set.GetSample(1).fadeIn, 500.0f);
    EXPECT_FLOAT_EQ(set.GetSample(0).fadeOut, 500.0f);
    // Motor rpm 2750 is sound rpm 2750: in both samples, half way through the overlap.
    set.Update(Vec3(0, 0, -5), 2750.0f);
    for (u32 i = 0; i < 2; ++i) {
        const MotorSample& s = set.GetSample(i);
        ASSERT_TRUE(s.channel.IsPlaying()) << i;
        // At 2750 the fade is (2750 - 2500) / 500 = 0.5, and its square root is about 0.707 for
        // both samples, so the squares of the two gains add up to 1.
        EXPECT_NEAR(s.channel.GetVolume(), float(s.baseVolume) / 255.0f * std::sqrt(0.5f), 1e-3f) << i;
        // At 22050 Hz the low sample gives 22050 x 2750 / 2000 = 30318 and the high one 22050 x
        // 2750 / 4000 = 15159, both cut to whole numbers.
        EXPECT_EQ(s.channel.GetFrequency(), int(float(s.baseFrequency) * 2750.0f / s.natural)) << i;
        EXPECT_EQ(s.baseFrequency, RATE);
    }
    // Below the high sample's range it stops; the low one plays at full volume.
    set.Update(Vec3(0, 0, -5), 1500.0f);
    EXPECT_FALSE(set.GetSample(1).channel.IsPlaying());
    EXPECT_NEAR(set.GetSample(0).channel.GetVolume(), float(set.GetSample(0).baseVolume) / 255.0f, 1e-3f);
}

// Rpm 2000 lies in the low sample's range alone, so that sample shows the effect of distance:
// silent at 50.5 units, playing again at 49 without a new Load.
TEST_F(MotorSoundSetTest, StopsBeyondFiftyUnitsAndRestartsOnReturn)
{
    ASSERT_TRUE(LoadPair());
    set.Update(Vec3(0, 0, 0), 2000.0f);
    ASSERT_TRUE(set.GetSample(0).channel.IsPlaying());
    set.Update(Vec3(50.5f, 0, 0), 2000.0f);
    EXPECT_FALSE(set.GetSample(0).channel.IsPlaying());
    EXPECT_FALSE(set.GetSample(1).channel.IsPlaying());
    set.Update(Vec3(49.0f, 0, 0), 2000.0f);
    EXPECT_TRUE(set.GetSample(0).channel.IsPlaying());
    set.StopAll();
    EXPECT_FALSE(set.GetSample(0).channel.IsPlaying());
}

TEST_F(MotorSoundSetTest, SoundRpmMapsAndClampsTheMotorRpm)
{
    // A table with a range and no samples is a good table.
    ASSERT_TRUE(set.Load(Table("{ min_rpm = 800, max_rpm = 6000 }")));
    EXPECT_FLOAT_EQ(set.SoundRpm(0.0f), 800.0f);
    // Motor rpm 0 to 10000 maps in a straight line onto 800 to 6000: 800 + 0.5 x 5200 = 3400.
    // Values past the end are clamped, and NaN gives the minimum.
    EXPECT_FLOAT_EQ(set.SoundRpm(5000.0f), 3400.0f);
    EXPECT_FLOAT_EQ(set.SoundRpm(20000.0f), 6000.0f);
    EXPECT_FLOAT_EQ(set.SoundRpm(NAN), 800.0f);
}

} // namespace
} // namespace zel::ai::test
