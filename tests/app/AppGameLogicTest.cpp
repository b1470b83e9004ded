// The application's own frame with the game logic booted on the shipped data: physics
// steps inside the frame unless switched off while the game clock runs, the query
// counters start each frame at zero, the loading-finished message starts a loaded level
// once, and the sound occlusion query installed beside physics mutes a sound behind a
// wall (OpenAL Soft's wave output, no sound card).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/AppServices.h"
#include "app/Application.h"
#include "game/entities/EntityContainer.h"
#include "game/logic/Cinematics.h"
#include "game/logic/GameLogic.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/KeyBindings.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/SystemPaths.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "physics/TraceHelpers.h"
#include "platform/audio/AudioDevice.h"
#include "platform/physics/SdkScene.h"
#include "rendersystem/RenderTestUtil.h"
#include "script/ScriptServer.h"
#include "sound/SoundScriptInstance.h"
#include "sound/SoundSystem.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

// OnStart is the only place that changes the counter, so reading the global back as "0" or "1"
// tells a level that is merely loaded from one that has been started exactly once.
constexpr const char* RECORDING_MISSION =
    "starts = 0\nMission = {}\nfunction Mission:OnStart() starts = starts + 1 end\n";

// Resolved against the working directory and cleared of dot parts, so the entry in the source list
// names the same folder whatever path it would be joined to.
std::string Absolute(const std::string& path)
{
    return std::filesystem::absolute(path).lexically_normal().string();
}

// SetUp prepares the folders, data and scripts but boots no physics or logic; a test does that
// through StartLevel once its own preparations are done. TearDown copes with either case.
class AppGameLogic : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string root = m_root.Path();
        ::setenv("XDG_DOCUMENTS_DIR", (root + "/documents").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/localdata").c_str(), 1);
        // Runs after the two variables are set, so that the user folders are worked out from the
        // temporary ones.
        InitSystemPaths();
        Data("levels/frame/frame/Mission.lua", RECORDING_MISSION);
        Data("levels/frame/frame/Scene.xml", "<Scene><EntityContainer/></Scene>");
        // In front of the shipped sound scripts: one looping engine sound.
        Data("sounds/sounds.snd", "Snd = { engine = { file = \"sounds/vehicles/engine_idle.wav\" } }\n");
        // One source per line, with the test's own folder first; that order lets the files written
        // above win over shipped ones of the same name.
        WriteFile(m_root.File("DataSources.txt"), m_root.File("data") + "\n" + Absolute(ShippedGameDataFolder()) +
                                                      "\n" + Absolute(GeneratedDataFolder()) + "\n");
        ASSERT_TRUE(FileServer::Get()->Initialize(m_root.File("DataSources.txt").c_str()));
        ClassRegistry::Init();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
        // TearDown does not shut this library down, so a second test in the same process finds it
        // initialized and must not do it again.
        if (!XmlFile::IsLibraryInitialized())
            XmlFile::InitLibrary();
    }

    void TearDown() override
    {
        // The actors go while the physics they live in still runs. Each entry is released here
        // once, so a test that releases an actor itself has to take it off the list first.
        for (PhysicsActor* a : m_actors)
            PhysicsActor::Release(a);
        // The logic is null when a test ended before StartLevel. Its script tables are given back
        // here, while the script server they belong to is still up.
        if (ai::GameLogic* logic = ai::GameLogic::Get()) {
            logic->Shutdown();
            logic->ReleaseScriptTables();
            ai::GameLogic::Destroy();
        }
        // Comes after the actors and the game logic, which both use the physics. It is also
        // reached when StartLevel never ran, as in a skipped sound test.
        StopPhysicsWithSoundTrace();
        SoundSystem::Destroy();
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        // Puts the process's own folders back and works the paths out again, so that later tests
        // do not write into this test's temporary folder.
        zel::test::UseProcessUserFolders();
        InitSystemPaths();
    }

    void Data(const std::string& name, const std::string& text) { WriteFile(m_root.File("data/" + name), text); }

    // Physics, the game logic booted and the test level loaded and started as the
    // application does it.
    ai::GameLogic* StartLevel()
    {
        // The checks here are EXPECT because the ASSERT macros return without a value and do not
        // compile in a function that returns one. A failed step is recorded and the boot goes on;
        // only a missing logic gives null, which the callers assert on.
        EXPECT_TRUE(StartPhysicsWithSoundTrace());
        ai::GameLogic* logic = ai::GameLogic::Create();
        EXPECT_TRUE(logic && logic->Init());
        if (!logic)
            return nullptr;
        EXPECT_TRUE(logic->ResetLevel());
        // The folder SetUp filled, written with backslashes. Loading does not start the mission:
        // IsStarted stays false until the loading-finished message or a direct
        // logic->StartLevel().
        EXPECT_TRUE(logic->LoadMap("levels\\frame\\frame\\", false, false, false, false));
        EXPECT_TRUE(logic->ResetPhysics());
        return logic;
    }

    // Passes its argument through, null included, so a creating call can be wrapped in it and the
    // result asserted afterwards; null never enters the list.
    PhysicsActor* Keep(PhysicsActor* a)
    {
        if (a)
            m_actors.push_back(a);
        return a;
    }

    // A wrapped static box in a shape group (engine space).
    PhysicsActor* StaticBox(const Vec3& centre, const Vec3& half, u16 group)
    {
        sdk::ShapeDesc shape;
        shape.type = sdk::SHAPE_BOX;
        // Half extents: the wall's (30, 30, 0.5) gives a box 60 wide, 60 high and 1 thick.
        shape.dimensions = sdk::Vec3(half.x, half.y, half.z);
        shape.group = group;
        sdk::ActorDesc desc;
        PhysicsWorld::MatrixToNx(Matrix4::Translation(centre), desc.globalPose);
        sdk::Actor* actor = PhysicsWorld::CreateActor(desc, shape);
        if (!actor)
            return nullptr;
        PhysicsActor* w = PhysicsActor::Create();
        PhysicsActor::Bind(w, actor);
        return Keep(w);
    }

    TempDir m_root;
    std::vector<PhysicsActor*> m_actors;
    AppSubsystems m_subsystems; // the application's own, as the game runs them
    Application m_app{nullptr, nullptr};
};

TEST_F(AppGameLogic, PhysicsStepsInTheFrameUnlessSwitchedOffWhileTheGameClockRuns)
{
    ai::GameLogic* logic = StartLevel();
    ASSERT_NE(logic, nullptr);
    // The state has to be set before the message arrives, because with 0 the message starts
    // nothing.
    m_app.SetLoadState(1);
    KernelMessage loaded;
    loaded.id = MSG_LEVEL_LOADED;
    m_app.HandleMessage(loaded);
    ASSERT_TRUE(logic->IsStarted());

    PhysicsActor* box = Keep(PhysicsShared::CreateBoxActor(nullptr, Vec3(0.5f, 0.5f, 0.5f),
                                                           Matrix4::Translation(Vec3(0, 10, 0)), nullptr, false));
    ASSERT_NE(box, nullptr);
    const float dt = 1.0f / 30.0f;
    // Fifteen steps of 1/30 s make 0.5 s. At 9.81 m/s² free fall covers about 1.2 m, from 10 to
    // roughly 8.8, which is clearly under the limit of 9.
    for (int i = 0; i < 15; ++i)
        m_app.Frame(dt, dt);
    // This is the height reached, not the distance fallen.
    const float fallen = box->pose.GetTranslation().y;
    EXPECT_LT(fallen, 9.0f) << "half a second of falling";

    CVar* physics = CVar::Find("ed_physicsUpdate");
    ASSERT_NE(physics, nullptr);
    physics->SetInt(0);
    const float clock = ai::EntityContainer::s_time;
    for (int i = 0; i < 15; ++i)
        m_app.Frame(dt, dt);
    // Switched on again before the checks, because the variable outlives the test.
    physics->SetInt(1);
    // Exact equality is intended: with no physics step nothing may touch the pose, not even by a
    // rounding error.
    EXPECT_EQ(box->pose.GetTranslation().y, fallen);
    // The clock must have gained 0.5 s; the tolerance covers the rounding of fifteen additions.
    EXPECT_NEAR(ai::EntityContainer::s_time, clock + 15 * dt, 1e-4f);
}

TEST_F(AppGameLogic, QueryCountersAreZeroWhenTheNextFrameBegins)
{
    ai::GameLogic* logic = StartLevel();
    ASSERT_NE(logic, nullptr);
    // Four different non-zero values adding up to 10, so a counter that the frame left alone would
    // show in the sum.
    TraceHelpers::Counters().lineTraces = 4;
    TraceHelpers::Counters().visibilityTests = 3;
    TraceHelpers::Counters().sortedTraces = 2;
    TraceHelpers::Counters().hullTraces = 1;
    m_app.Frame(0.02f, 0.02f);
    const TraceCounters& c = TraceHelpers::Counters();
    EXPECT_EQ(c.lineTraces + c.visibilityTests + c.sortedTraces + c.hullTraces, 0u);
}

TEST_F(AppGameLogic, LoadingFinishedStartsALoadedLevelOnce)
{
    ai::GameLogic* logic = StartLevel();
    ASSERT_NE(logic, nullptr);
    KernelMessage loaded;
    loaded.id = MSG_LEVEL_LOADED;
    // First the message with load state 0, which must leave the mission alone; below, the same
    // message with state 1 starts it.
    m_app.SetLoadState(0);
    m_app.HandleMessage(loaded);
    EXPECT_FALSE(logic->IsStarted());
    const char* starts = nullptr;
    ASSERT_TRUE(ScriptServer::Get()->Globals().GetString("starts", starts));
    EXPECT_STREQ(starts, "0");

    m_app.SetLoadState(1);
    m_app.HandleMessage(loaded);
    m_app.HandleMessage(loaded); // the load state went back to 0
    EXPECT_TRUE(logic->IsStarted());
    ASSERT_TRUE(ScriptServer::Get()->Globals().GetString("starts", starts));
    EXPECT_STREQ(starts, "1");
}

// A cinematic sequence (the shipped fly-by) holds the input in control mode 32, where Esc
// stops it; the application's commands play and stop it.
TEST_F(AppGameLogic, APlayingSequenceHoldsTheCinematicControlMode)
{
    // The commands have to be registered before ExecuteLine can find them.
    Application::RegisterConsoleCommands();
    ai::GameLogic* logic = StartLevel();
    ASSERT_NE(logic, nullptr);
    logic->StartLevel();
    ASSERT_NE(ai::Cinematics::Get(), nullptr);
    // Checked on its own so that missing shipped data fails here and not as a play command without
    // effect.
    ASSERT_NE(ai::Cinematics::Get()->FindSequence("testtrack_flyby"), nullptr);
    // The mode must differ beforehand, otherwise the checks below would pass without the sequence
    // having any influence.
    ASSERT_NE(m_app.ChooseInputMode(), u32(CONTROL_MODE_CINEMATIC));
    ASSERT_TRUE(ConCmdSystem::ExecuteLine("cinematics_play testtrack_flyby", CONCMD_SOURCE_TRUSTED));
    ASSERT_TRUE(ai::Cinematics::IsAnyPlaying());
    EXPECT_EQ(m_app.ChooseInputMode(), u32(CONTROL_MODE_CINEMATIC));
    // Covers the frame as well: 0.02 s of playing must neither end the sequence nor change the
    // mode.
    m_app.Frame(0.02f, 0.02f);
    EXPECT_EQ(m_app.ChooseInputMode(), u32(CONTROL_MODE_CINEMATIC));
    ConCmdSystem::ExecuteLine("cinematics_stop", CONCMD_SOURCE_TRUSTED);
    EXPECT_FALSE(ai::Cinematics::IsAnyPlaying());
    EXPECT_NE(m_app.ChooseInputMode(), u32(CONTROL_MODE_CINEMATIC));
}

TEST_F(AppGameLogic, TheInstalledTraceMutesASoundBehindAWall)
{
    // OpenAL Soft reads its configuration when the first device of the process opens.
    WriteFile(m_root.File("alsoft.conf"), "[general]\ndrivers = wave\nfrequency = 22050\nchannels = stereo\n"
                                          "[wave]\nfile = " + m_root.File("output.wav") + "\n");
    ::setenv("ALSOFT_CONF", m_root.File("alsoft.conf").c_str(), 1);
    ::setenv("ALSOFT_DRIVERS", "wave", 1);
    SoundSystem* sound = SoundSystem::Create();
    ASSERT_NE(sound, nullptr);
    if (!sound->Init())
        ZEL_SKIP_UNAVAILABLE() << "no OpenAL device on the wave driver";
    CVar* occlusion = CVar::Find("s_disableOcclusion");
    ASSERT_NE(occlusion, nullptr);
    // The variable disables occlusion, so 0 turns the query on.
    occlusion->SetInt(0);
    ai::GameLogic* logic = StartLevel();
    ASSERT_NE(logic, nullptr);

    // The listener at (0, 20, -20), where the camera step of an application without
    // cameras leaves it; a wall of the level stands at z = 0.
    sound->SetListener(Vec3(0, 20, -20), Vec3(), Vec3(0, -0.7071068f, 0.7071068f), Vec3(0, 0.7071068f, 0.7071068f));
    // The wall spans y -10 to 50 and z -0.5 to 0.5. The line from the listener at z -20 to the
    // sound at z 20 passes through its centre, while the sound at z -40 lies on the listener's own
    // side.
    PhysicsActor* wall = StaticBox(Vec3(0, 20, 0), Vec3(30, 30, 0.5f), 1);
    ASSERT_NE(wall, nullptr);
    // Captures problems from here on, so that a channel that fails to play can report the first
    // one in the assertion below.
    LogCapture log(LOG_MASK_PROBLEMS);
    SoundScriptInstance engine = SoundScriptInstance::Create("engine");
    SoundChannel behind = engine.Play(Vec3(0, 20, 20), true, 1.0f, Vec3(), false, -1);
    SoundChannel open = engine.Play(Vec3(0, 20, -40), true, 1.0f, Vec3(), false, -1);
    ASSERT_TRUE(behind.IsValid() && open.IsValid()) << (log.Lines().empty() ? "" : log.Lines()[0].text);
    for (int i = 0; i < 3; ++i)
        m_app.Frame(0.02f, 0.02f);
    EXPECT_TRUE(AudioDevice::GetMute(behind.GetHandle()));
    EXPECT_FALSE(AudioDevice::GetMute(open.GetHandle()));

    // Without the wall it plays.
    m_actors.erase(std::find(m_actors.begin(), m_actors.end(), wall));
    // Already off the list, so TearDown does not release it a second time. The same channel has to
    // become audible again in the frames below, which shows that muting is not decided once at
    // Play.
    PhysicsActor::Release(wall);
    for (int i = 0; i < 3; ++i)
        m_app.Frame(0.02f, 0.02f);
    EXPECT_FALSE(AudioDevice::GetMute(behind.GetHandle()));
    occlusion->SetInt(1);
    engine.Release();
}

} // namespace
} // namespace zel::test
