// The sound entity over the wave output: fades read back as the channel volumes it sets,
// restarts, loop and pitch, removal when done and the silent game.
#include "game/entities/SoundEntity.h"
#include "level/LevelSoundTestUtil.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

// Makes sound entities with their script already bound. A script that cannot be bound fails the
// test, but the entity is still returned.
class SoundEntityTest : public LevelSoundTest {
protected:
    SoundEntity* MakeSound(const char* script, const char* name = "beeper")
    {
        SoundEntity* s = Make<SoundEntity>("SoundEntity", name, Vec3(1, 0, 0));
        if (s) {
            EXPECT_TRUE(s->SetSoundScript(script));
        }
        return s;
    }
};

TEST_F(SoundEntityTest, FadeInRisesToTheStartVolumeAndAStopFallsFromWhereItGot)
{
    SoundEntity* s = MakeSound("hum");
    ASSERT_NE(s, nullptr);
    s->m_bIsLooped = true;
    // The first argument asks for the entity's removal at the end of the sound, the second is the
    // fade-in in seconds.
    s->StartPlaying(false, 2.0f);
    ASSERT_TRUE(s->GetChannel().IsPlaying());
    EXPECT_TRUE(s->IsFadingIn());
    EXPECT_TRUE(s->HasFlags(ENTITY_UPDATING));
    const float target = 1.0f; // the channel's volume as the sound started
    Tick();
    // One tick into a fade of 2 s, so the volume is LEVEL_DT / 2 of the target. A sound that began
    // at full volume would fail here.
    EXPECT_NEAR(s->GetChannel().GetVolume(), target * LEVEL_DT / 2.0f, 1e-3f) << "from 0";
    // Together with the tick above this makes one second, half of the fade.
    Seconds(1.0f - LEVEL_DT);
    EXPECT_NEAR(s->GetChannel().GetVolume(), 0.5f * target, 0.01f);
    EXPECT_TRUE(s->IsFadingIn());

    // Stop with 1 s during the fade-in: from the reached volume down to 0.
    const float reached = s->GetChannel().GetVolume();
    s->Stop(1.0f);
    EXPECT_FALSE(s->IsFadingIn());
    EXPECT_TRUE(s->IsFadingOut());
    Seconds(0.5f);
    EXPECT_NEAR(s->GetChannel().GetVolume(), reached * 0.5f, 0.01f);
    // Brings the total to 1.05 s, just past the end of the fade-out. The channel must then be
    // given back and the entity must leave the update list.
    Seconds(0.55f);
    EXPECT_FALSE(s->IsPlayed());
    EXPECT_FALSE(s->GetChannel().IsValid());
    EXPECT_FALSE(s->HasFlags(ENTITY_UPDATING)) << "off the update list";
    EXPECT_EQ(PlayingChannels(), 0);
}

TEST_F(SoundEntityTest, FadeInCompletesAtTheStartVolume)
{
    SoundEntity* s = MakeSound("hum");
    ASSERT_NE(s, nullptr);
    // The action's number is the fade-in time, and the action sets the loop flag by itself.
    ASSERT_TRUE(ActWith(s, "PlayLooped", 2.0f));
    EXPECT_TRUE(s->m_bIsLooped);
    Seconds(2.1f);
    EXPECT_FALSE(s->IsFadingIn());
    EXPECT_NEAR(s->GetChannel().GetVolume(), 1.0f, 1e-4f);
    EXPECT_TRUE(s->IsPlayed());
}

TEST_F(SoundEntityTest, PlayDuringAFadeOutRestartsOrContinues)
{
    SoundEntity* s = MakeSound("hum");
    ASSERT_NE(s, nullptr);
    s->m_bIsLooped = true;
    s->StartPlaying(false, 0.0f);
    Tick();
    // With fade-in 0: afresh, at full volume.
    s->Stop(1.0f);
    Seconds(0.5f);
    ASSERT_NEAR(s->GetChannel().GetVolume(), 0.5f, 0.02f);
    s->StartPlaying(false, 0.0f);
    EXPECT_FALSE(s->IsFadingOut());
    // Read before any tick, so it shows that the restart itself put the time back to 0.
    EXPECT_EQ(s->GetCurrentPlayTime(), 0.0f) << "from the beginning";
    Seconds(0.5f);
    EXPECT_NEAR(s->GetChannel().GetVolume(), 1.0f, 1e-4f);
    // With fade-in 1: the sound goes on and fades back in from where it was.
    s->Stop(1.0f);
    Seconds(0.5f);
    // A copy of the channel, so its handle can be compared after StartPlaying. The same handle
    // means the sound was not started again.
    const SoundChannel before = s->GetChannel();
    const float from = s->GetChannel().GetVolume();
    ASSERT_NEAR(from, 0.5f, 0.02f);
    const float played = s->GetCurrentPlayTime();
    s->StartPlaying(false, 1.0f);
    EXPECT_EQ(s->GetChannel().GetHandle(), before.GetHandle()) << "the same sound";
    Seconds(0.5f);
    // Half of the fade covers half of what was missing: from 0.5 the volume reaches 0.5 + 0.5 *
    // 0.5 = 0.75.
    EXPECT_NEAR(s->GetChannel().GetVolume(), from + (1.0f - from) * 0.5f, 0.02f);
    EXPECT_GT(s->GetCurrentPlayTime(), played);
}

TEST_F(SoundEntityTest, LoopPitchAndPause)
{
    SoundEntity* s = MakeSound("hum");
    ASSERT_NE(s, nullptr);
    s->SetPitch(2.0f);
    EXPECT_FALSE(s->GetChannel().IsValid()) << "nothing without a channel";
    // SetLooped returns the former setting, so the first call gives false and the second true.
    EXPECT_FALSE(s->SetLooped(true));
    EXPECT_TRUE(s->SetLooped(true));
    s->StartPlaying(false, 0.0f);
    EXPECT_EQ(s->GetBaseFrequency(), 22050);
    s->SetPitch(2.0f);
    // The pitch multiplies the base frequency, 22050 * 2 = 44100. The 2 set before there was a
    // channel had no effect.
    EXPECT_EQ(s->GetChannel().GetFrequency(), 44100);
    s->Pause(true);
    EXPECT_TRUE(s->IsPaused());
    // Time passes while paused, in which an entity whose sound had ended would be taken off the
    // list.
    Seconds(0.2f);
    EXPECT_TRUE(s->HasFlags(ENTITY_UPDATING)) << "a paused sound stays on the list";
    s->Pause(false);
    EXPECT_FALSE(s->IsPaused());
}

TEST_F(SoundEntityTest, AOneShotRemovesItsEntityAndALoopOutlivesItsChannel)
{
    SoundEntity* shot = MakeSound("ping", "shot");
    ASSERT_NE(shot, nullptr);
    // The entity is deleted at the end of its sound, so the test waits on the id and does not
    // touch the pointer again.
    const EntityId id = shot->GetId();
    shot->StartPlaying(true, 0.0f);
    EXPECT_TRUE(TickUntil([&] { return !id.GetEntity(); })) << "removed at its end";

    SoundEntity* loop = MakeSound("hum", "loop");
    ASSERT_NE(loop, nullptr);
    loop->m_bIsLooped = true;
    loop->StartPlaying(false, 0.0f);
    // The copy refers to the same sound. Stopping it takes the sound away without the entity's own
    // Stop, so the entity still means to play and must start the loop again.
    SoundChannel lost = loop->GetChannel();
    lost.Stop();
    Tick(2);
    EXPECT_TRUE(loop->GetChannel().IsPlaying()) << "played again";
    EXPECT_TRUE(loop->IsPlayed());
}

TEST_F(SoundEntityTest, TheScriptClassDrivesIt)
{
    SoundEntity* s = MakeSound("hum", "scripted");
    ASSERT_NE(s, nullptr);
    ScriptDict globals;
    ScriptServer::Get()->GetGlobals(globals);
    // Makes the entity available to Lua as S, so the calls below go through the script class.
    ASSERT_TRUE(globals.SetObject("S", s));
    // The results are joined into one string so that a single comparison covers them. The second
    // one is false because the loop was off before the call.
    ASSERT_TRUE(RunLua("local ok = S:SetSound('ping', 'ignored') "
                       "local was = S:SetLooped(true) "
                       "S:Play(false, 0.5) "
                       "__sound_result = tostring(ok) .. ',' .. tostring(was) .. ',' .. tostring(S:IsPlayed()) .. "
                       "  ',' .. tostring(S:IsFadingIn()) .. ',' .. tostring(S:IsFadingOut())"));
    EXPECT_EQ(LuaString("__sound_result"), "true,false,true,true,false");
    globals.Release();
    EXPECT_TRUE(s->IsPlayed());
    EXPECT_TRUE(s->IsFadingIn());
    EXPECT_TRUE(s->m_bIsLooped);
    // SetSound has replaced "hum", which MakeSound had bound.
    EXPECT_STREQ(s->GetChannel().IsValid() ? s->m_soundName.c_str() : "", "ping");
}

// How the proximity mine drives its child: the script and the loop set as properties,
// then "PlayLooped".
TEST_F(SoundEntityTest, PropertiesSetAtRunTimeBindTheScript)
{
    // Made without MakeSound, so no script is bound until the property sets one.
    SoundEntity* s = Make<SoundEntity>("SoundEntity", "child", Vec3(1, 0, 0));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->SetProperty("soundshader", "hum"));
    EXPECT_TRUE(s->SetProperty("looped", "true"));
    // The value is left empty, so no fade time is given, and the sound must be playing without a
    // tick.
    EXPECT_TRUE(s->AcceptEvent("PlayLooped", nullptr, nullptr, Variant()));
    EXPECT_TRUE(s->GetChannel().IsPlaying());
    EXPECT_TRUE(s->m_bIsLooped);
    EXPECT_FALSE(s->SetProperty("soundshader", "no_such_script")) << "no variants: refused";
}

class SilentSoundEntityTest : public SoundEntityTest {
protected:
    void SetUp() override
    {
        // Has to come before the base SetUp, which sets up the sound according to it.
        wantSound = false;
        SoundEntityTest::SetUp();
    }
};

TEST_F(SilentSoundEntityTest, WithSoundOffNothingPlaysAndTheEntityLeavesTheList)
{
    SoundEntity* s = Make<SoundEntity>("SoundEntity", "mute", Vec3(1, 0, 0));
    ASSERT_NE(s, nullptr);
    LogCapture log;
    EXPECT_FALSE(s->SetSoundScript("hum"));
    EXPECT_TRUE(log.Contains(LOG_DEBUG, "Failed to load sound 'hum'!"));
    s->StartPlaying(false, 1.0f);
    // StartPlaying puts the entity on the update list even though there is nothing to play. The
    // next tick finds no sound and takes it off.
    EXPECT_TRUE(s->HasFlags(ENTITY_UPDATING));
    Tick();
    EXPECT_FALSE(s->IsPlayed());
    EXPECT_FALSE(s->HasFlags(ENTITY_UPDATING));
    // With no channel these calls must do nothing that starts a sound. SetLooped still answers
    // with the former setting, false.
    s->Stop(1.0f);
    s->SetPitch(2.0f);
    EXPECT_FALSE(s->SetLooped(true));
    Tick(3);
    EXPECT_FALSE(s->IsPlayed());
}

} // namespace
} // namespace zel::ai::test
