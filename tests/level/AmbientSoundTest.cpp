// Ambient sounds and the sound group volume entity over the wave output: the falloff as
// the listener moves (read back as the channel volumes set), fades, one-shots, the
// map's overrides and refusals.
#include "game/level/AmbientSound.h"
#include "kernel/XmlFile.h"
#include "level/LevelSoundTestUtil.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

class AmbientSoundTest : public LevelSoundTest {
protected:
    // Spawns an ambient sound with its fields filled in before PostSpawn, as a map would have
    // done. The result of SetSoundScript is left unchecked so that a test can pass a name that
    // does not load. Returns null if the entity could not be made, which the callers assert on.
    AmbientSound* MakeAmbient(const char* script, float maxDistance, bool looped = true, bool silent = false)
    {
        AmbientSound* a = Make<AmbientSound>("AmbientSound", nullptr);
        if (!a)
            return nullptr;
        a->m_maxDistance = maxDistance;
        a->m_looped = looped;
        a->m_startSilent = silent;
        a->SetSoundScript(script);
        EXPECT_TRUE(a->PostSpawn());
        return a;
    }
};

// One listener distance and the volume factor expected there. The factor is not limited to 1.
struct FalloffCase {
    const char* script;
    float maxDistance;
    float distance;
    float factor;
};

// Min 2 (the script's), max 10 unless the case says otherwise.
TEST_F(AmbientSoundTest, FalloffFollowsTheListenerIntoTheChannelVolume)
{
    // The falloff written out for a minimum of 0.01, a maximum of 10 and a distance of 1: the
    // linear part is 1 - 0.99 / 9.99, about 0.901, and the distance over the minimum is 100,
    // giving about 90.1. By the same rule "hum" at 6 gives (1 - 4/8) * 6/2 = 1.5, while "wide"
    // shows the linear half alone.
    const float zeroMin = (1.0f - (1.0f - 0.01f) / (10.0f - 0.01f)) * 1.0f / 0.01f;
    const FalloffCase cases[] = {
        {"hum", 10, 1, 1},      {"hum", 10, 2, 1},   {"hum", 10, 6, 1.5f}, {"wide", 10, 6, 0.5f},
        {"zero", 10, 1, zeroMin}, {"hum", 2, 1.5f, 1}, {"hum", 2, 2, 1},
    };
    for (const FalloffCase& c : cases) {
        AmbientSound* a = MakeAmbient(c.script, c.maxDistance);
        ASSERT_NE(a, nullptr);
        Listen(Vec3(c.distance, 0, 0));
        Seconds(0.2f);
        EXPECT_TRUE(a->GetChannel().IsPlaying()) << c.script << " at " << c.distance;
        // The tolerance is a thousandth of the expected factor, since the factors range from 0.5
        // to about 90.
        EXPECT_NEAR(a->GetChannel().GetVolume(), c.factor, c.factor * 1e-3f) << c.script << " at " << c.distance;
        EXPECT_NEAR(a->m_lastAttenuation, c.factor, c.factor * 1e-3f);
        // Removed and ticked away so that the next case starts without this sound.
        a->Remove();
        Tick();
    }
}

TEST_F(AmbientSoundTest, ALoopStopsOutOfRangeAndStartsAgainWhenTheListenerComesBack)
{
    AmbientSound* a = MakeAmbient("hum", 10);
    ASSERT_NE(a, nullptr);
    Listen(Vec3(6, 0, 0));
    Seconds(0.2f);
    ASSERT_TRUE(a->GetChannel().IsPlaying());
    // The maximum itself already counts as out of range, so 10.0 must stop the loop just as 10.5
    // does. The listener changes axis here and again below, since only the distance matters.
    for (float far : {10.0f, 10.5f}) {
        Listen(Vec3(0, 0, far));
        Seconds(0.3f);
        EXPECT_FALSE(a->GetChannel().IsPlaying()) << far;
        EXPECT_EQ(a->m_lastAttenuation, 0.0f);
        EXPECT_TRUE(a->m_active) << "still wanting to play";
    }
    Listen(Vec3(0, 6, 0));
    Seconds(0.3f);
    EXPECT_TRUE(a->GetChannel().IsPlaying());
    EXPECT_NEAR(a->GetChannel().GetVolume(), 1.5f, 1e-3f);
    // The edge cases of the falloff itself: a maximum not above the minimum.
    a->m_maxDistance = 2.0f;
    EXPECT_EQ(a->GetFalloff(1.9f), 1.0f);
    EXPECT_EQ(a->GetFalloff(2.1f), 0.0f);
    // With the maximum below the minimum the step lies at the maximum. A distance of 1.5 is silent
    // although it is still nearer than the minimum of 2.
    a->m_maxDistance = 1.0f;
    EXPECT_EQ(a->GetFalloff(0.5f), 1.0f);
    EXPECT_EQ(a->GetFalloff(1.5f), 0.0f);
}

TEST_F(AmbientSoundTest, FadeOutWithoutTimeTakesHalfASecondAndDeactivates)
{
    AmbientSound* a = MakeAmbient("hum", 10);
    ASSERT_NE(a, nullptr);
    // Takes the distance out of the result, so the channel volume equals the fade value alone.
    a->m_noAttenuation = true;
    Seconds(0.2f);
    ASSERT_TRUE(a->GetChannel().IsPlaying());
    EXPECT_NEAR(a->GetChannel().GetVolume(), 1.0f, 1e-4f);
    ASSERT_TRUE(ActWith(a, "FadeOut", 0.0f));
    Seconds(0.25f);
    // Half of the half second has passed. The tolerance of 0.07 leaves room for the fade moving in
    // whole ticks.
    EXPECT_NEAR(a->m_curFade, 0.5f, 0.07f);
    EXPECT_NEAR(a->GetChannel().GetVolume(), a->m_curFade, 1e-4f);
    // Brings the total to 0.6 s, past the end of the fade, where the entity must deactivate
    // itself, stop its channel and leave the update list.
    Seconds(0.35f);
    EXPECT_FALSE(a->m_active);
    EXPECT_FALSE(a->GetChannel().IsPlaying());
    EXPECT_FALSE(a->HasFlags(ENTITY_UPDATING)) << "off the update list";
}

TEST_F(AmbientSoundTest, FadeInOfASilentEntityStartsFromZero)
{
    AmbientSound* a = MakeAmbient("hum", 10, true, true);
    ASSERT_NE(a, nullptr);
    a->m_noAttenuation = true;
    Seconds(0.3f);
    EXPECT_FALSE(a->GetChannel().IsPlaying()) << "start_silent";
    ASSERT_TRUE(ActWith(a, "FadeIn", 1.0f));
    // Longer than the one-second fade, so the value must rest at exactly 1 and not run beyond it.
    Seconds(1.2f);
    EXPECT_EQ(a->m_curFade, 1.0f);
    EXPECT_NEAR(a->GetChannel().GetVolume(), 1.0f, 1e-4f);
    ASSERT_TRUE(Act(a, "Stop"));
    EXPECT_FALSE(a->GetChannel().IsPlaying());
    // The second FadeIn follows a Stop with the fade still at 1 from the first. It is checked
    // before a tick passes, so the action itself must put the value back to 0.
    ASSERT_TRUE(ActWith(a, "FadeIn", 1.0f));
    EXPECT_EQ(a->m_curFade, 0.0f) << "the fade that had reached 1 does not carry over";
    Seconds(0.5f);
    EXPECT_NEAR(a->GetChannel().GetVolume(), 0.5f, 0.05f);
}

TEST_F(AmbientSoundTest, AOneShotDeactivatesWhenItEndsAndWaitsForPlay)
{
    AmbientSound* a = MakeAmbient("ping", 10, false);
    ASSERT_NE(a, nullptr);
    // The channel starts on some tick after the spawn, so the test waits for the start first.
    // Waiting only for the end could pass before a sound was heard.
    ASSERT_TRUE(TickUntil([&] { return a->GetChannel().IsPlaying(); }));
    ASSERT_TRUE(TickUntil([&] { return !a->m_active; })) << "0.2 s of sound";
    Seconds(0.5f);
    EXPECT_FALSE(a->GetChannel().IsPlaying()) << "no replay";
    EXPECT_FALSE(a->HasFlags(ENTITY_UPDATING));
    // The entity has left the update list by now, so Play must put it back for the sound to start
    // again.
    ASSERT_TRUE(Act(a, "Play"));
    EXPECT_TRUE(TickUntil([&] { return a->GetChannel().IsPlaying(); }));
}

TEST_F(AmbientSoundTest, BadMapValuesAreRefusedWithTheirLines)
{
    {
        LogCapture log;
        AmbientSound* a = Make<AmbientSound>("AmbientSound", "too_loud");
        ASSERT_NE(a, nullptr);
        // Written straight to the field, so it is PostSpawn that has to find the value, report it
        // and bring 1.5 down to 1. The spawn itself still succeeds.
        a->m_volume = 1.5f;
        EXPECT_TRUE(a->PostSpawn());
        EXPECT_EQ(a->m_volume, 1.0f);
        EXPECT_TRUE(log.Contains(LOG_ERROR,
                                 "Bad 'volume' field value (1.500) for AmbientSound 'too_loud' (allowed range is [0, 1])"));
    }
    {
        LogCapture log;
        AmbientSound* a = MakeAmbient("no_such_script", 10);
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(log.Contains(LOG_DEBUG, "AmbientSound: failed to load sound 'no_such_script'!"));
        Seconds(0.3f);
        EXPECT_FALSE(a->GetChannel().IsValid()) << "never plays";
        EXPECT_EQ(a->m_minDistance, 0.0f);
    }
    {
        AmbientSound* a = MakeAmbient("hum", 10);
        ASSERT_NE(a, nullptr);
        // Capturing begins after the good script is set, so the log holds only what the refused
        // call writes.
        LogCapture log;
        // 52 characters is the shortest name over the limit of 51. The refusal must leave both the
        // name and the sound instance of "hum" in place.
        EXPECT_FALSE(a->SetSoundScript(std::string(52, 'x').c_str()));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "longer than 51 characters"));
        EXPECT_STREQ(a->m_soundName.CStr(), "hum") << "the old script stays";
        EXPECT_TRUE(a->GetInstance().HasSounds());
    }
}

TEST_F(AmbientSoundTest, TheMapsSoundscriptOverridesTheDefinitionsSound)
{
    // The definition travels through a Lua global into a ScriptDict, which both rounds spawn from.
    // It is therefore released only after the loop.
    ASSERT_TRUE(RunLua("__ambient_def = { sound = 'ping', looped = false }"));
    ScriptDict def;
    ScriptServer::Get()->Globals().GetDict("__ambient_def", def);
    const std::string xml[] = {
        R"(<Entity Name="a" Pos="0 0 0" soundscript="hum" max_distance="12"/>)",
        R"(<Entity Name="b" Pos="0 0 0" soundscript=")" + std::string(60, 'y') + R"("/>)",
    };
    const char* expected[] = {"hum", "ping"};
    // Round 0 loads a usable script name and round 1 one of 60 characters. Both entities start
    // with "ping" from the definition; the map replaces it in round 0 and fails to in round 1.
    for (int i = 0; i < 2; ++i) {
        AmbientSound* a = Make<AmbientSound>("AmbientSound", nullptr);
        ASSERT_NE(a, nullptr);
        a->Spawn(def);
        EXPECT_STREQ(a->m_soundName.CStr(), "ping");
        EXPECT_FALSE(a->m_looped);
        XmlFile doc;
        ASSERT_TRUE(doc.LoadFromMemory(xml[i].data(), u32(xml[i].size())));
        XmlFileNode::ConstIterT node = doc.FindChild("Entity");
        ASSERT_NE(node, doc.ChildrenEnd());
        LogCapture log;
        // Load succeeds in both rounds: a refused script name is logged but does not make the
        // entity's load fail.
        EXPECT_TRUE(a->Load(*node));
        EXPECT_STREQ(a->m_soundName.CStr(), expected[i]);
        // The instance is asked too, because a changed name alone would not prove that the other
        // script was loaded.
        EXPECT_STREQ(a->GetInstance().GetScript()->name.CStr(), expected[i]);
        EXPECT_EQ(log.Contains(LOG_ERROR, "longer than 51 characters"), i == 1);
    }
    def.Release();
}

TEST_F(AmbientSoundTest, TheGroupVolumeEntityFadesAGroupAndRestoresIt)
{
    EnvSoundGroupVolume* g = Make<EnvSoundGroupVolume>("EnvSoundGroupVolume", "dim");
    ASSERT_NE(g, nullptr);
    g->m_soundGroups = 0;
    g->m_fadeOver = 1.0f;
    SoundSystem* sound = SoundSystem::Get();
    ASSERT_TRUE(Act(g, "FadeVolume", "0.3"));
    // The sound system is stepped directly. Five steps of 0.1 s are half of the one-second fade
    // from 1 to 0.3, so the value must lie strictly between the two.
    for (int i = 0; i < 5; ++i)
        sound->Update(0.1f);
    EXPECT_GT(sound->GetGroup(0).current, 0.3f) << "on the way";
    EXPECT_LT(sound->GetGroup(0).current, 1.0f) << "on the way";
    // Six more steps make 1.1 s. The extra one keeps the end of the fade clear of rounding in the
    // sum of the steps; the eleven steps after RestoreVolume do the same.
    for (int i = 0; i < 6; ++i)
        sound->Update(0.1f);
    EXPECT_NEAR(sound->GetGroup(0).current, 0.3f, 1e-4f);
    ASSERT_TRUE(Act(g, "RestoreVolume"));
    for (int i = 0; i < 11; ++i)
        sound->Update(0.1f);
    EXPECT_NEAR(sound->GetGroup(0).current, 1.0f, 1e-4f);
    // Group volumes stay within 0..1.
    g->m_fadeOver = 0.0f;
    ASSERT_TRUE(Act(g, "FadeVolume", "1.5"));
    EXPECT_EQ(sound->GetGroup(0).current, 1.0f);
    ASSERT_TRUE(Act(g, "FadeVolume", "nan"));
    EXPECT_EQ(sound->GetGroup(0).current, 0.0f);
}

} // namespace
} // namespace zel::ai::test
