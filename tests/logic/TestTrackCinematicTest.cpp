// The shipped test track's cinematic, camera entity and profile counter: the fly-by plays
// its camera, subtitle and sound, stops the smoke column and hands back to the chase
// camera; the camera entity aims at the truck; the mission counts its starts in the
// current profile.
#include <memory>
#include <string>
#include <vector>

#include "engine/ModelManager.h"
#include "engine/Scene.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/logic/CameraEntity.h"
#include "game/logic/Cinematics.h"
#include "kernel/ConCmdSystem.h"
#include "logic/LogicTestUtil.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "support/TestUtil.h"

namespace zel::ai::test {
namespace {

// Sound names in the order they were started. The list outlives a single test, so SetUp empties
// it.
std::vector<std::string> g_trackSounds;
// Accepts every sound and hands back a fixed channel, so a cue counts as started without any audio
// output.
bool TrackSoundStart(const char* name, SoundScriptInstance&, SoundChannel& channel)
{
    g_trackSounds.push_back(name);
    channel = SoundChannel(1);
    return true;
}
// A started sound never reports its own end, so nothing in these tests can hinge on a sound
// finishing.
bool TrackSoundPlaying(const SoundChannel&)
{
    return true;
}
void TrackSoundStop(SoundScriptInstance&, SoundChannel&) {}
void TrackSoundRelease(SoundScriptInstance&) {}
// The initialisers follow the member order of CineSoundHooks: start, playing, stop, release. The
// table has static lifetime because only its address is handed over.
const CineSoundHooks TRACK_SOUNDS = {&TrackSoundStart, &TrackSoundPlaying, &TrackSoundStop, &TrackSoundRelease};

class TestTrackCinematic : public ShippedLogicTest {
protected:
    void SetUp() override
    {
        ShippedLogicTest::SetUp();
        // The application's camera commands and settings stand in as recorders here.
        RecordConsoleCommands({"cam_set", "cam_animPlay", "ed_camMode"});
        g_trackSounds.clear();
        // Installed before the level is loaded and started, so a sound played that early is
        // recorded too.
        Cinematics::SetSoundHooks(&TRACK_SOUNDS);
        ASSERT_TRUE(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false));
        zel::test::LoadShippedPatterns();
        ModelManager::Create();
        ASSERT_NE(Boot(), nullptr);
        ASSERT_TRUE(logic->ResetLevel());
        Scene* scene = Scene::Create();
        ASSERT_TRUE(scene->Load("levels/testtrack/testtrack"));
        // What the profile scripts keep, before the mission starts.
        ASSERT_TRUE(RunScript("current_profile = sys.new(default_profile or { Levels = {} })"));
        // The folder comes from the scene, so the scene must have loaded its level first.
        logic->LoadMap(scene->GetLevelFolder(), false, false, false, false);
        ASSERT_EQ(logic->GetState(), GAME_STATE_LOADED);
        logic->StartLevel();
        // Replaces the subtitle display with a recorder that stores "text|time". It runs after
        // StartLevel, so a definition made during loading cannot overwrite it.
        ASSERT_TRUE(RunScript("UI = UI or {} subtitles = {}\n"
                              "function UI:ShowCinemaText(m, t) subtitles[#subtitles + 1] = m .. '|' .. tostring(t) end"));
    }
    // Undoes SetUp from the top down: game logic goes first, then the scene, the models and the
    // renderer. The logic pointer is tested because an ASSERT in SetUp may have ended it before
    // Boot.
    void TearDown() override
    {
        Cinematics::SetSoundHooks(nullptr);
        if (GameLogic* l = GameLogic::Get()) {
            l->ResetLevel();
            l->Shutdown();
        }
        Scene::Destroy();
        ModelManager::Destroy();
        rend::Shutdown();
        ShippedLogicTest::TearDown();
    }
};

TEST_F(TestTrackCinematic, TheFlybyPlaysItsCommandsAndHandsBackToTheChaseCamera)
{
    Cinematics* cine = Cinematics::Get();
    ASSERT_NE(cine, nullptr);
    const CineSequence* flyby = cine->FindSequence("testtrack_flyby");
    ASSERT_NE(flyby, nullptr);
    EXPECT_FLOAT_EQ(flyby->totalTime, 12.0f);
    EffectEntity* smoke = DynamicCast<EffectEntity>(EntityContainer::Get()->FindEntityByName("smoke_stack"));
    ASSERT_NE(smoke, nullptr);
    // The sequence toggles the effect, so the later check compares with this state and not with a
    // fixed on or off.
    const bool smoking = smoke->IsPlayed();

    ASSERT_TRUE(cine->PlaySequence("testtrack_flyby"));
    logic->Update(0.05f);
    EXPECT_EQ(RecordedConsoleLines(), (std::vector<std::string>{"cam_set flyby", "cam_animPlay flyby"}));
    // With the first step this makes 31 steps of 0.05, or 1.55 seconds into the 12.
    for (int i = 0; i < 30; ++i)
        logic->Update(0.05f);
    EXPECT_EQ(Eval("subtitles[1]"), "Welcome to the test track|4");
    EXPECT_EQ(g_trackSounds, (std::vector<std::string>{"cine_flyby_chime"}));
    // Now at 6.55 seconds: the smoke has been toggled, but the sequence must still be running.
    for (int i = 0; i < 100; ++i)
        logic->Update(0.05f);
    EXPECT_NE(smoke->IsPlayed(), smoking) << "the smoke column was toggled";
    EXPECT_TRUE(cine->IsPlaying());
    // Up to 6 more seconds, which passes the 12 second end. The step limit turns a sequence that
    // never stops into a failed check and not a hang.
    for (int i = 0; i < 120 && cine->IsPlaying(); ++i)
        logic->Update(0.05f);
    EXPECT_FALSE(cine->IsPlaying());
    EXPECT_EQ(RecordedConsoleLines().back(), "ed_camMode 2");
}

TEST_F(TestTrackCinematic, TheCameraEntityAimsAtTheTruckAndTheMissionCountsStarts)
{
    EntityContainer* c = EntityContainer::Get();
    CameraEntity* cam = DynamicCast<CameraEntity>(c->FindEntityByName("cine_cam"));
    ASSERT_NE(cam, nullptr);
    EXPECT_STREQ(cam->GetAimObjectName(), "player_truck");
    EXPECT_NEAR(cam->GetFov(), 1.047f, 1e-5f);
    // The aim target is held as a name, so a matching string alone would not show that such an
    // entity exists in the level.
    EXPECT_NE(c->FindEntityByName(cam->GetAimObjectName()), nullptr);
    // SetUp makes a fresh profile copy and starts the level once, hence exactly one start.
    EXPECT_EQ(Eval("current_profile.Levels.testtrack.starts"), "1");
}

} // namespace
} // namespace zel::ai::test
