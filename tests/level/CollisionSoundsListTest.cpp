// The collision sounds list: what one frame's requests turn into, counted on the
// library's playing channels, and the game material's requests reaching it.
#include "game/entities/GameMaterial.h"
#include "game/level/CollisionSoundsList.h"
#include "level/LevelSoundTestUtil.h"

namespace zel::ai::test {
namespace {

// Requests go into the static CollisionSoundsList, and the tests check both the entries held there
// and how many more channels play once the list is flushed. The list and its random source outlive
// a single test, so the fixture clears the list on both sides of each test and resets the source
// afterwards. Limits are tested with values just inside and just outside them. The last test
// enters through the game material's functions, whose route depends on whether a list is
// registered.
int g_collisionDraw = 0;

int CollisionTestRandom()
{
    return g_collisionDraw;
}

class CollisionSoundsTest : public LevelSoundTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, then the sound file is rewritten: the last character of the
        // shared table, its closing brace, is cut off so that one more entry and a new brace can
        // follow.
        LevelSoundTest::SetUp();
        // "far_knock" is heard up to 10 m only: played from further it stays silent.
        WriteLevelData("sounds/sounds.snd", std::string(LEVEL_TEST_SOUNDS).substr(0, std::string(LEVEL_TEST_SOUNDS).size() - 1) +
                                                "    far_knock = { file = \"sounds/test/knock.wav\", maxPlayDistance = 10 },\n}");
        // The sound system is rebuilt because the base set-up ran before the file held
        // "far_knock".
        SoundSystem::Destroy();
        ASSERT_TRUE(SoundSystem::Create()->Init());
        CollisionSoundsList::Clear();
    }
    void TearDown() override
    {
        CollisionSoundsList::Clear();
        // Without this the fixed number of the pitch test would go on feeding later tests.
        CollisionSoundsList::SetRandomSource(nullptr);
        LevelSoundTest::TearDown();
    }
    // Priority comes before volume here, the reverse of AddCollisionSound, so that most calls can
    // leave the volume out.
    void Add(const char* script, const Vec3& at, int priority = 0, float volume = 1.0f)
    {
        CollisionSoundsList::AddCollisionSound(at, script, volume, priority);
    }
    int PlayCollisions()
    {
        // Sounds started earlier in a test may still be playing, so only the increase counts.
        const int before = PlayingChannels();
        CollisionSoundsList::PlayCollisionSounds();
        return PlayingChannels() - before;
    }
    int PlayBreaks()
    {
        const int before = PlayingChannels();
        CollisionSoundsList::PlayBreakSounds();
        return PlayingChannels() - before;
    }
};

TEST_F(CollisionSoundsTest, RequestsOfAFrameAreMergedAndLimited)
{
    // The requests run from x = 5.0 to 5.171, so even the last is within 0.2 m of the first.
    for (int i = 0; i < 20; ++i)
        Add("knock", Vec3(5.0f + 0.009f * float(i), 0, 0));
    EXPECT_EQ(CollisionSoundsList::GetCollisionCount(), 1) << "20 within 0.2 m";
    EXPECT_EQ(PlayCollisions(), 1);
    EXPECT_EQ(CollisionSoundsList::GetCollisionCount(), 0) << "emptied";

    // At 25, 2 and 20 m all three are near enough to be listed and too far apart to merge.
    Add("far_knock", Vec3(25, 0, 0));
    Add("far_knock", Vec3(0, 0, 2));
    Add("far_knock", Vec3(0, 20, 0));
    EXPECT_EQ(CollisionSoundsList::GetCollisionCount(), 3);
    EXPECT_EQ(PlayCollisions(), 1) << "the nearest only: the others repeat its script (and are beyond its 10 m)";

    // Six different scripts at one point: nothing merges, so only the limit on a frame's sounds
    // holds the result at four.
    for (const char* script : {"hum", "ping", "wide", "knock", "chime", "zero"})
        Add(script, Vec3(3, 0, 0));
    EXPECT_EQ(PlayCollisions(), 4) << "four a frame";

    Add("knock", Vec3(30.1f, 0, 0));
    // At 1 m, distance cannot be the reason for refusing this one.
    Add("no_such_script", Vec3(1, 0, 0));
    EXPECT_EQ(CollisionSoundsList::GetCollisionCount(), 0) << "too far; unknown";
    Add("knock", Vec3(29.9f, 0, 0));
    EXPECT_EQ(CollisionSoundsList::GetCollisionCount(), 1);
}

TEST_F(CollisionSoundsTest, AFullListGivesWayOnlyToAHigherPriority)
{
    // Entries stand 1 m apart so that none merge, and all have z = 0, so a z of 3 marks the
    // newcomer.
    for (int i = 0; i < COLLISION_SOUNDS_MAX; ++i)
        Add("knock", Vec3(float(i), 1, 0), 1);
    ASSERT_EQ(CollisionSoundsList::GetCollisionCount(), 16);
    Add("ping", Vec3(0, 0, 3), 1);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(CollisionSoundsList::GetCollision(i).position.z, 0.0f) << "dropped";
    Add("ping", Vec3(0, 0, 3), 2);
    EXPECT_EQ(CollisionSoundsList::GetCollision(0).position.z, 3.0f) << "replaces the first";
    EXPECT_EQ(CollisionSoundsList::GetCollision(0).priority, 2);
    EXPECT_EQ(CollisionSoundsList::GetCollision(1).position.x, 1.0f);

    // A merged request takes a higher priority's place and volume, never a lower one's.
    CollisionSoundsList::Clear();
    // All three lie within 0.2 m. The second, with priority 1, brings in 2.1 and 0.9; the third,
    // back at priority 0, changes neither.
    Add("knock", Vec3(2, 0, 0), 0, 0.2f);
    Add("knock", Vec3(2.1f, 0, 0), 1, 0.9f);
    Add("knock", Vec3(2.05f, 0, 0), 0, 0.5f);
    ASSERT_EQ(CollisionSoundsList::GetCollisionCount(), 1);
    EXPECT_EQ(CollisionSoundsList::GetCollision(0).volume, 0.9f);
    EXPECT_EQ(CollisionSoundsList::GetCollision(0).position.x, 2.1f);
}

TEST_F(CollisionSoundsTest, BreakSoundsReachFurtherAndAreNeverMerged)
{
    // 49 m would be refused as a collision, which ends at about 30 m.
    CollisionSoundsList::AddBreakSound("knock", Vec3(49, 0, 0));
    CollisionSoundsList::AddBreakSound("knock", Vec3(50.1f, 0, 0));
    EXPECT_EQ(CollisionSoundsList::GetBreakCount(), 1);
    CollisionSoundsList::AddBreakSound("knock", Vec3(49, 0, 0));
    EXPECT_EQ(CollisionSoundsList::GetBreakCount(), 2) << "the same place twice: two requests";
    EXPECT_EQ(PlayBreaks(), 1) << "two breaks of one script play once";
    // Chime and ping alternate 1 m apart. Four sounds come from two scripts, so playing once per
    // script does not hold for every mix of requests.
    for (int i = 0; i < 17; ++i)
        CollisionSoundsList::AddBreakSound(i % 2 ? "ping" : "chime", Vec3(float(i), 0, 0));
    EXPECT_EQ(CollisionSoundsList::GetBreakCount(), 16) << "the 17th is dropped";
    EXPECT_EQ(CollisionSoundsList::GetBreak(0).volume, 1.0f);
    EXPECT_EQ(PlayBreaks(), 4);
}

TEST_F(CollisionSoundsTest, PitchesStayInTheirRangesAndLateRequestsWaitAFrame)
{
    CollisionSoundsList::SetRandomSource(&CollisionTestRandom);
    // Both ends of the 0 to 32767 draw, their neighbours and the middle: rounding must not push a
    // pitch past 1.0 either.
    for (int draw : {0, 1, 16384, 32766, 32767}) {
        g_collisionDraw = draw;
        const float collision = CollisionSoundsList::DrawPitch(false);
        const float breaking = CollisionSoundsList::DrawPitch(true);
        EXPECT_GE(collision, 0.97f);
        EXPECT_LE(collision, 1.0f);
        EXPECT_GE(breaking, 0.98f);
        EXPECT_LE(breaking, 1.0f);
    }
    g_collisionDraw = 0;
    EXPECT_FLOAT_EQ(CollisionSoundsList::DrawPitch(false), 0.97f);
    g_collisionDraw = 32767;
    EXPECT_FLOAT_EQ(CollisionSoundsList::DrawPitch(true), 1.0f);

    EXPECT_EQ(PlayCollisions(), 0) << "an empty list";
    Add("knock", Vec3(1, 0, 0));
    EXPECT_EQ(CollisionSoundsList::GetCollisionCount(), 1) << "waits for the next play";
    EXPECT_EQ(PlayCollisions(), 1);
}

TEST_F(CollisionSoundsTest, AGameMaterialsRequestGoesThroughTheRegisteredList)
{
    // The direct route is taken only while no list is registered, so this has to hold before the
    // first request.
    ASSERT_EQ(GetCollisionSoundList(), nullptr);
    RequestCollisionSound("knock", Vec3(1, 0, 0), 1.0f, 0);
    EXPECT_EQ(CollisionSoundsList::GetCollisionCount(), 0) << "without a list: played at once";
    EXPECT_EQ(PlayingChannels(), 1);
    CollisionSoundsList::Register();
    RequestCollisionSound("knock", Vec3(1, 0, 0), 0.5f, 1);
    RequestBreakSound("ping", Vec3(2, 0, 0));
    EXPECT_EQ(CollisionSoundsList::GetCollisionCount(), 1);
    EXPECT_EQ(CollisionSoundsList::GetCollision(0).priority, 1);
    EXPECT_EQ(CollisionSoundsList::GetBreakCount(), 1);
    // Unregistering also discards the requests still waiting, which were never played here.
    CollisionSoundsList::Unregister();
    EXPECT_EQ(GetCollisionSoundList(), nullptr);
    EXPECT_EQ(CollisionSoundsList::GetCollisionCount(), 0);
}

} // namespace
} // namespace zel::ai::test
