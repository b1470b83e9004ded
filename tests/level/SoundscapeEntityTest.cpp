// Soundscape entities competing for the manager, with a line-of-sight test the test
// controls in place of the physics trace.
#include "game/level/EnvSoundscape.h"
#include "kernel/CVar.h"
#include "level/LevelSoundTestUtil.h"

namespace zel::ai::test {
namespace {

// The sight test is passed as a plain function pointer, which cannot carry state, so its answer is
// kept at file level.
bool g_soundscapeSightClear = true;

bool SoundscapeTestSight(const Vec3&, BaseEntity*)
{
    return g_soundscapeSightClear;
}

class SoundscapeEntityTest : public LevelSoundTest {
protected:
    void SetUp() override
    {
        LevelSoundTest::SetUp();
        // The flag outlives a test, so one that blocks the sight would otherwise pass that on to
        // the next.
        g_soundscapeSightClear = true;
        EnvSoundscape::SetVisibilityTest(&SoundscapeTestSight);
    }
    void TearDown() override
    {
        // The sight test is set on the class and not on an entity. It is taken off here so that it
        // does not stay behind for other tests.
        EnvSoundscape::SetVisibilityTest(nullptr);
        LevelSoundTest::TearDown();
    }
    EnvSoundscape* Scape(const char* name, const char* soundscape, const Vec3& at)
    {
        EnvSoundscape* e = Make<EnvSoundscape>("EnvSoundscape", name, at);
        if (e)
            e->m_soundscapeName = soundscape;
        return e;
    }
    SoundscapeManager* Manager() { return SoundSystem::Get()->GetSoundscapes(); }
    // Steps the manager directly, 0.05 s at a time, without running the entities' frames. Four
    // steps are 0.2 s.
    void Poll(int frames = 4)
    {
        for (int i = 0; i < frames; ++i)
            Manager()->Update(0.05f);
    }
    // The owner is held as an interface pointer, which can differ in address from the entity's
    // own. The cast makes both sides the same type before they are compared.
    bool IsCurrent(EnvSoundscape* e) { return Manager()->GetOwner() == static_cast<ISoundscapeSource*>(e); }
    std::string Playing() { return Manager()->GetCurrentName().CStr(); }
};

TEST_F(SoundscapeEntityTest, TheNearerWinsAndEqualDistancesKeepTheCurrent)
{
    EnvSoundscape* near = Scape("near", "open", Vec3(-5, 0, 0));
    EnvSoundscape* far = Scape("far", "works", Vec3(8, 0, 0));
    ASSERT_TRUE(near && far);
    Poll();
    EXPECT_TRUE(IsCurrent(near));
    EXPECT_EQ(Playing(), "open");
    // At equal distance the current one stays: another takes over only when it is strictly nearer,
    // which avoids switching back and forth on the line between two.
    Listen(Vec3(1.5f, 0, 0)); // both 6.5 m away
    Poll();
    EXPECT_TRUE(IsCurrent(near));
    EXPECT_EQ(Playing(), "open");
    // Now 9 m from the near one and 4 m from the far one.
    Listen(Vec3(4, 0, 0));
    Poll();
    EXPECT_TRUE(IsCurrent(far));
    EXPECT_EQ(Playing(), "works");
}

TEST_F(SoundscapeEntityTest, BehindAWallOnlyTheNearOneIsHeard)
{
    g_soundscapeSightClear = false;
    // Without a clear sight 2.5 m is too far to be heard, while the 1.5 m of the next one is near
    // enough. The limit lies between the two.
    EnvSoundscape* beyond = Scape("beyond", "works", Vec3(2.5f, 0, 0));
    ASSERT_NE(beyond, nullptr);
    EXPECT_FALSE(beyond->IsAudibleFrom(Vec3(0, 0, 0)));
    Poll();
    EXPECT_EQ(Manager()->GetOwner(), nullptr);
    EnvSoundscape* close = Scape("close", "open", Vec3(0, 0, 1.5f));
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->IsAudibleFrom(Vec3(0, 0, 0)));
    Poll();
    EXPECT_TRUE(IsCurrent(close));
    EXPECT_EQ(Playing(), "open");
}

TEST_F(SoundscapeEntityTest, ADisabledCurrentGivesWayOnlyToAnotherAudibleOne)
{
    EnvSoundscape* first = Scape("first", "open", Vec3(-3, 0, 0));
    ASSERT_NE(first, nullptr);
    Poll();
    ASSERT_TRUE(IsCurrent(first));
    ASSERT_TRUE(Act(first, "Disable"));
    Poll();
    EXPECT_TRUE(IsCurrent(first)) << "none to take over: it plays on";
    EXPECT_EQ(Playing(), "open");
    // Three times as far away as the first, but enabled, and that is enough to take over from a
    // disabled one.
    EnvSoundscape* second = Scape("second", "works", Vec3(9, 0, 0));
    ASSERT_NE(second, nullptr);
    Poll();
    EXPECT_TRUE(IsCurrent(second));
    EXPECT_EQ(Playing(), "works");
    // Both can be heard again, so distance decides: 3 m against 9 m.
    ASSERT_TRUE(Act(first, "Enable"));
    Poll();
    EXPECT_TRUE(IsCurrent(first)) << "enabled again and nearer";
}

TEST_F(SoundscapeEntityTest, TheVariableOffChangesNothing)
{
    CVar* var = CVar::Find("s_updateSoundscapes");
    ASSERT_NE(var, nullptr);
    // While this is 0 the manager's updates choose nothing, although the entity is only 1 m away
    // and can be heard.
    var->SetInt(0);
    EnvSoundscape* e = Scape("idle", "open", Vec3(1, 0, 0));
    ASSERT_NE(e, nullptr);
    Poll();
    EXPECT_EQ(Manager()->GetOwner(), nullptr);
    EXPECT_EQ(Playing(), "");
    // The same entity is picked up now, which shows it was registered all the time. It also leaves
    // the variable on for the tests after this one.
    var->SetInt(1);
    Poll();
    EXPECT_TRUE(IsCurrent(e));
}

TEST_F(SoundscapeEntityTest, TheHundredAndFirstNeverPlaysAndRemovingTheCurrentStopsIt)
{
    // These fill the hundred places, so the next entity gets none even though it is by far the
    // nearest to the listener.
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(Scape(nullptr, "", Vec3(float(i), 50, 0)), nullptr);
    EnvSoundscape* extra = Scape("extra", "open", Vec3(0, 0, 1));
    ASSERT_NE(extra, nullptr);
    // 120 steps are more than one for each entity, so the silence does not come from a turn that
    // had yet to come.
    Poll(120);
    EXPECT_EQ(Manager()->GetOwner(), nullptr);
    EXPECT_EQ(Playing(), "");

    // Clearing the level frees the places, and the next entity is heard as usual.
    container->Clear();
    EnvSoundscape* e = Scape("current", "open", Vec3(0, 0, 1));
    ASSERT_NE(e, nullptr);
    Poll();
    ASSERT_TRUE(IsCurrent(e));
    // The manager must let go of its owner when the entity is destroyed, or it would keep a
    // pointer to a deleted object.
    e->Remove();
    container->PurgeRemoved();
    EXPECT_EQ(Manager()->GetOwner(), nullptr);
    EXPECT_EQ(Playing(), "");
}

} // namespace
} // namespace zel::ai::test
