// The command line's asset preview in the application's own frame on the null device,
// with the shipped data and the game logic: "-p" plays the effect at the origin and the
// particle commands drive it; the frame tints it with g_ambientColor; the statistics
// count its particles with the free-standing ones. The previewed model takes the light,
// pose and moving lights of the preview variables. On the test level the commands leave
// the smoke stack alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/AppServices.h"
#include "app/Application.h"
#include "engine/DebugOverlay.h"
#include "engine/ParticleEffectInstance.h"
#include "engine/ParticlesStorage.h"
#include "engine/RenderModel.h"
#include "engine/RenderEntity.h"
#include "engine/Scene.h"
#include "game/entities/AnimSequencer.h"
#include "game/entities/AnimatedEntity.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/RenderEntityPool.h"
#include "game/logic/GameLogic.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "kernel/SystemPaths.h"
#include "kernel/XmlFile.h"
#include "rendersystem/Camera.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/RenderTestUtil.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

#include "PreviewGame.h"

namespace zel::test {
namespace {

constexpr float FRAME = 1.0f / 30.0f;
constexpr const char* SMOKE = "particles/fx/smoke_column.fx";

std::vector<std::string> g_printed;

bool Record(float, float, u32, const char* text)
{
    g_printed.push_back(text);
    return true;
}

// The value printed after the statistics page's "number" label; -1 when not printed.
int PrintedParticleNumber()
{
    g_printed.clear();
    DebugOverlay::SetTextSink(&Record);
    DebugOverlay::DrawStats();
    DebugOverlay::SetTextSink(nullptr);
    for (const std::string& line : g_printed)
        if (line.rfind("number", 0) == 0)
            return std::atoi(line.c_str() + 6);
    return -1;
}

class AppPreview : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        ::setenv("XDG_DATA_HOME", m_root.File("localdata").c_str(), 1);
        InitSystemPaths();
        WriteFile(m_root.File("DataSources.txt"), ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_root.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull(320, 240));
        ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
        ASSERT_NO_FATAL_FAILURE(StartPreviewGame(m_app, m_frame));
    }

    void TearDown() override
    {
        m_frame.WaitForDrawJob();
        StopPreviewGame(m_app);
        ShutdownPrecacherModelsParticlesBeams();
        StopPhysicsWithSoundTrace();
        ConCmdSystem::ClearBuffer();
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        for (const char* name :
             {"ed_camMode", "cam_nearPlane", "cam_farPlane", "ed_showGrid", "ed_levelName", "g_ambientColor",
              "g_lightFromCamera", "g_lightDir", "g_lightDirVert", "g_showParticlesStats", "mp_numDynamicLights",
              "mp_dynLightSize", "mp_poseMoveYaw", "mp_poseAimYaw", "mp_poseAimPitch", "mp_poseMoveRoll",
              "mp_poseLeftButton", "mp_poseRightButton"})
            CVar::Find(name)->SetText(CVar::Find(name)->GetDefaultText());
        zel::test::UseProcessUserFolders();
        NullDeviceTest::TearDown();
    }

    // The preview the command line asks for, as the end of the logo slides starts it.
    void StartPreview(const char* commandLine)
    {
        m_host.SetCommandLine(commandLine);
        m_app.StartFirstLevel();
    }

    // Application frames of 1/30 s for about that long.
    void Run(float seconds)
    {
        for (int i = 0; i < int(std::lround(seconds / FRAME)); ++i)
            m_app.Frame(FRAME, FRAME);
    }

    static void Command(const char* line) { ConCmdSystem::ExecuteLine(line, CONCMD_SOURCE_TRUSTED); }

    TempDir m_root;
    AppHost m_host;
    AppSubsystems m_frame;
    Application m_app{nullptr, &m_host};
};

TEST_F(AppPreview, TheParticlePreviewPlaysAtTheOriginAndAnswersTheParticleCommands)
{
    StartPreview("-p particles/fx/smoke_column.fx -skiplogos");
    EXPECT_TRUE(m_app.IsModelPreview());
    ai::EffectEntity* preview = ai::FindParticlePreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->m_effect.definition, ParticlesStorage::Get()->FindEffect(SMOKE));
    EXPECT_EQ(preview->GetPosition(), Vec3());
    Run(0.5f);
    EXPECT_GT(preview->GetParticleCount(), 0u);

    // Stop: no new puffs; the live ones rise for their lifetime (at most 5 s) and go.
    Command("particles_stop");
    Run(0.5f);
    EXPECT_GT(preview->GetParticleCount(), 0u) << "the live puffs are not dropped";
    Run(5.0f);
    EXPECT_EQ(preview->GetParticleCount(), 0u);
    EXPECT_EQ(ai::FindParticlePreview(), preview) << "the entity stays";
    EXPECT_FALSE(preview->HasFlags(ai::ENTITY_REMOVED));

    Command("particles_start");
    Run(0.5f);
    EXPECT_GT(preview->GetParticleCount(), 0u) << "emits again";

    Command("particles_restart");
    EXPECT_EQ(preview->GetParticleCount(), 0u) << "a restart drops the puffs";
    Run(0.5f);
    EXPECT_GT(preview->GetParticleCount(), 0u);
    EXPECT_TRUE(preview->IsPlayed());

    // A reload of the preview builds it again from the command line.
    {
        LogCapture log; // the reload hides a HUD there is none of
        m_app.ReloadLevel();
    }
    ai::EffectEntity* again = ai::FindParticlePreview();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(m_app.IsModelPreview());
    Run(0.5f);
    EXPECT_GT(again->GetParticleCount(), 0u);
}

TEST_F(AppPreview, ATreeBuildsNothingAndTheModelPreviewShowsTheModelAtTheOrigin)
{
    // "-t" starts the empty preview scene and nothing else.
    StartPreview("-t trees/oak.tree -skiplogos");
    EXPECT_TRUE(m_app.IsModelPreview());
    ai::EntityContainer* container = ai::EntityContainer::Get();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->FindEntityByName("modelPreview"), nullptr);
    EXPECT_FLOAT_EQ(CVar::Find("cam_nearPlane")->GetFloat(), 0.01f);
    EXPECT_FLOAT_EQ(CVar::Find("cam_farPlane")->GetFloat(), 100.0f);
    EXPECT_EQ(CVar::Find("ed_showGrid")->GetInt(), 1);
    Run(0.1f);
    m_frame.WaitForDrawJob();

    // "-m": the extension is dropped and the model manager finds the model by its name.
    StartPreview("-m models/props/crate.model -skiplogos");
    EXPECT_TRUE(m_app.IsModelPreview());
    container = ai::EntityContainer::Get();
    ai::BaseEntity* preview = container->FindEntityByName("modelPreview");
    ASSERT_NE(preview, nullptr);
    ASSERT_NE(preview->m_renderEntity, nullptr) << "the model is shown";
    ASSERT_NE(preview->GetModelData(), nullptr);
    EXPECT_STREQ(preview->GetModelData()->GetName(), "models\\props\\crate");
    EXPECT_EQ(preview->GetPosition(), Vec3());
    Run(0.1f);
}

TEST_F(AppPreview, TheAnimationPreviewPlaysTheModelOnASequencer)
{
    StartPreview("-a models/props/garage_door.model -skiplogos");
    EXPECT_TRUE(m_app.IsModelPreview());
    ai::BaseEntity* preview = ai::EntityContainer::Get()->FindEntityByName("modelPreview");
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(preview->IsA(&ai::AnimSequencer::s_classDesc));
    auto* sequencer = static_cast<ai::AnimSequencer*>(preview);
    ASSERT_NE(sequencer->GetModelData(), nullptr);
    EXPECT_STREQ(sequencer->GetModelData()->GetName(), "models\\props\\garage_door");
    EXPECT_EQ(sequencer->m_commandCount, 1);
    EXPECT_EQ(sequencer->m_commands[0], ai::ANIM_SEQUENCER_FAKE);
    EXPECT_FALSE(sequencer->HasBodies()) << "bodies only for the physics preview";
    // The developer picks OPEN from the list: the door rolls up.
    sequencer->OnMenuPick(3, "           OPEN");
    Run(0.5f);
    EXPECT_EQ(sequencer->m_currentActivity, 7);

    // "-ph" alone builds the model's bodies.
    StartPreview("-ph models/props/garage_door -skiplogos");
    preview = ai::EntityContainer::Get()->FindEntityByName("modelPreview");
    ASSERT_TRUE(preview && preview->IsA(&ai::AnimSequencer::s_classDesc));
    EXPECT_TRUE(static_cast<ai::AnimSequencer*>(preview)->HasBodies());
    Run(0.1f);
}

TEST_F(AppPreview, TheFrameTintsThePreviewWithTheAmbientColourAndTheStatisticsCountBothKinds)
{
    StartPreview("-p particles/fx/smoke_column.fx");
    ai::EffectEntity* preview = ai::FindParticlePreview();
    ASSERT_NE(preview, nullptr);
    ParticlesStorage* storage = ParticlesStorage::Get();
    storage->SpawnEffectAt(SMOKE, Vec3(4.0f, 0.0f, 0.0f));
    ASSERT_EQ(storage->GetSpawnedCount(), 1u);
    Run(FRAME);
    EXPECT_EQ(preview->m_effect.tint, 0x00404040u) << "64 64 64 with the alpha byte cleared";
    CVar::Find("g_ambientColor")->SetText("10 20 30 200");
    Run(FRAME);
    EXPECT_EQ(preview->m_effect.tint, 0x000A141Eu);
    EXPECT_EQ(storage->GetSpawned(0)->tint, 0u) << "a free-standing effect is not the preview";

    Run(1.0f);
    CVar::Find("g_showParticlesStats")->SetInt(1);
    const u32 entity = preview->GetParticleCount();
    const u32 free = storage->GetSpawned(0)->GetParticleCount();
    ASSERT_GT(entity, 0u);
    ASSERT_GT(free, 0u);
    EXPECT_EQ(PrintedParticleNumber(), int(entity + free));
}

// The model preview's step called as the frame calls it, after the camera moved.
TEST_F(AppPreview, TheLightFollowsTheCameraOnlyWhenAskedTo)
{
    StartPreview("-noMenu");
    ASSERT_TRUE(m_app.IsModelPreview());
    rend::Camera* camera = m_app.GetCurrentCamera();
    ASSERT_NE(camera, nullptr);
    struct Case {
        Vec3 target;      // from a camera at (0, 5, 0)
        float horizontal; // g_lightDir
        float vertical;   // g_lightDirVert
    };
    const Case cases[] = {
        {Vec3(10.0f, 5.0f, 0.0f), 90.0f, 90.0f},
        {Vec3(-10.0f, 5.0f, 0.0f), -90.0f, 90.0f},
        {Vec3(0.0f, 5.0f, -10.0f), 180.0f, 90.0f},
        {Vec3(0.0f, 0.0f, 5.0f), 0.0f, 135.0f},
        {Vec3(0.0f, 10.0f, 5.0f), 0.0f, 45.0f},
    };
    CVar* dir = CVar::Find("g_lightDir");
    CVar* vert = CVar::Find("g_lightDirVert");
    camera->SetPosition(Vec3(0.0f, 5.0f, 0.0f));
    camera->SetTarget(cases[0].target);
    m_app.UpdateModelPreview(FRAME);
    EXPECT_FLOAT_EQ(dir->GetFloat(), 40.0f) << "off by default";
    EXPECT_FLOAT_EQ(vert->GetFloat(), 130.0f);
    CVar::Find("g_lightFromCamera")->SetInt(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.ToString());
        camera->SetTarget(c.target);
        m_app.UpdateModelPreview(FRAME);
        EXPECT_NEAR(dir->GetFloat(), c.horizontal, 0.05f);
        EXPECT_NEAR(vert->GetFloat(), c.vertical, 0.05f);
    }
}

TEST_F(AppPreview, ThePreviewedModelTakesThePoseAndThreeMovingLights)
{
    StartPreview("-noMenu");
    ai::EntityContainer* container = ai::EntityContainer::Get();
    ASSERT_NE(container, nullptr);
    const auto spawnModel = [container] {
        LogCapture log; // the truck's tuning defaults
        ai::BaseEntity* model = container->SpawnEntity("Truck", "modelPreview");
        EXPECT_TRUE(model && model->IsA(&ai::AnimatedEntity::s_classDesc) && model->m_renderEntity);
        return model && model->m_renderEntity ? static_cast<ai::AnimatedEntity*>(model) : nullptr;
    };
    ai::AnimatedEntity* model = spawnModel();
    ASSERT_NE(model, nullptr);

    const char* pose[] = {"mp_poseMoveYaw",  "mp_poseAimYaw",     "mp_poseAimPitch",
                          "mp_poseMoveRoll", "mp_poseLeftButton", "mp_poseRightButton"};
    for (u32 i = 0; i < 6; ++i)
        CVar::Find(pose[i])->SetFloat(0.25f * float(i + 1));
    Scene* scene = Scene::Get();
    ASSERT_NE(scene, nullptr);
    const u32 lightsBefore = scene->GetLightsInUse();
    m_app.UpdateModelPreview(FRAME);
    for (u32 i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(model->m_poseParameters[i], 0.25f * float(i + 1)) << pose[i];
    EXPECT_EQ(scene->GetLightsInUse(), lightsBefore) << "no moving lights unless asked for";

    // Any number asks for the three lights, added once; they circle at the radius.
    CVar::Find("mp_numDynamicLights")->SetInt(5);
    CVar::Find("mp_dynLightSize")->SetFloat(2.0f);
    // Warnings and errors while the lights move (a light updated that is not in use).
    auto problems = std::make_unique<LogCapture>(LOG_MASK_PROBLEMS);
    const auto noProblems = [&problems](const char* when) {
        for (const LogCapture::Line& line : problems->Lines())
            ADD_FAILURE() << when << ": " << line.text;
        problems.reset();
    };
    for (int i = 0; i < 30; ++i)
        m_app.UpdateModelPreview(0.05f);
    EXPECT_EQ(scene->GetLightsInUse(), lightsBefore + 3);
    EXPECT_EQ(model->m_renderEntity->GetLightCount(), 3u);
    const float t = 1.5f;
    const Vec3 expected[3] = {
        Vec3(3.0f * std::sin(t), 1.3f, 3.0f * std::cos(t)),
        Vec3(1.5f * std::sin(t), 1.3f + std::cos(0.2f * t), 1.5f * std::cos(1.3f * t)),
        Vec3(1.5f * std::cos(t), 1.3f + std::sin(0.2f * t), 1.5f * std::sin(1.3f * t)),
    };
    std::vector<const SceneLight*> lights;
    for (u16 i = 0; i < SCENE_MAX_LIGHTS && lights.size() < 3; ++i)
        if (const SceneLight* l = scene->GetLight(i))
            lights.push_back(l);
    ASSERT_EQ(lights.size(), 3u);
    for (u32 i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(lights[i]->desc.position.x, expected[i].x, 1e-3f);
        EXPECT_NEAR(lights[i]->desc.position.y, expected[i].y, 1e-3f);
        EXPECT_NEAR(lights[i]->desc.position.z, expected[i].z, 1e-3f);
        EXPECT_FLOAT_EQ(lights[i]->desc.innerRadius, 2.0f);
        EXPECT_FLOAT_EQ(lights[i]->desc.outerRadius, 2.2f);
        EXPECT_EQ(lights[i]->desc.lightsStatic, 0);
    }
    EXPECT_EQ(lights[1]->desc.color, 0xffaaffffu);
    EXPECT_EQ(lights[2]->desc.color2, 0xff3000ffu);

    // Switched off they stop where they are and stay in the scene.
    CVar::Find("mp_numDynamicLights")->SetInt(0);
    m_app.UpdateModelPreview(0.5f);
    EXPECT_EQ(scene->GetLightsInUse(), lightsBefore + 3);
    EXPECT_NEAR(lights[0]->desc.position.x, expected[0].x, 1e-3f);

    // A model that replaces the lit one (its render record likely the same memory) is lit.
    model->Remove();
    container->PurgeRemoved();
    ai::RenderEntityPool::ReleaseAll();
    noProblems("the lights circling");
    model = spawnModel();
    ASSERT_NE(model, nullptr);
    problems = std::make_unique<LogCapture>(LOG_MASK_PROBLEMS);
    CVar::Find("mp_numDynamicLights")->SetInt(1);
    m_app.UpdateModelPreview(FRAME);
    EXPECT_EQ(model->m_renderEntity->GetLightCount(), 3u);
    EXPECT_EQ(scene->GetLightsInUse(), lightsBefore + 3);
    noProblems("a replaced model");

    // A rebuilt preview has a new scene: the lights are made again in it.
    {
        LogCapture log; // the reload hides a HUD there is none of
        m_app.ReloadLevel();
    }
    scene = Scene::Get();
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(container->FindEntityByName("modelPreview"), nullptr) << "the reload cleared the entities";
    model = spawnModel();
    ASSERT_NE(model, nullptr);
    problems = std::make_unique<LogCapture>(LOG_MASK_PROBLEMS);
    m_app.UpdateModelPreview(FRAME);
    EXPECT_EQ(scene->GetLightsInUse(), 3u);
    EXPECT_EQ(model->m_renderEntity->GetLightCount(), 3u);
    noProblems("a rebuilt scene");
}

TEST_F(AppPreview, OnTheTestLevelTheCommandsDoNothingAndTheSmokeStackRises)
{
    StartPreview("-p particles/fx/smoke_column.fx -ph crate_phys.mdl");
    ASSERT_NE(ai::FindParticlePreview(), nullptr);
    ASSERT_TRUE(m_app.IsPhysicsPreview());
    {
        LogCapture log; // the truck's tuning defaults, no triggers, no portrait definition
        ASSERT_TRUE(m_app.StartGame("levels/testtrack/testtrack", false, false));
        KernelMessage loaded;
        loaded.id = MSG_LEVEL_LOADED;
        m_app.HandleMessage(loaded);
    }
    EXPECT_FALSE(m_app.IsModelPreview()) << "a level ends the preview";
    EXPECT_STREQ(m_app.GetPreviewModel(), "");
    EXPECT_FALSE(m_app.IsPhysicsPreview());
    EXPECT_EQ(ai::FindParticlePreview(), nullptr);
    ai::BaseEntity* found = ai::EntityContainer::Get()->FindEntityByName("smoke_stack");
    ASSERT_NE(found, nullptr);
    ASSERT_TRUE(found->IsA(&ai::EffectEntity::s_classDesc));
    auto* stack = static_cast<ai::EffectEntity*>(found);
    Run(0.5f);
    EXPECT_GT(stack->GetParticleCount(), 0u);
    for (const char* command : {"particles_stop", "particles_restart", "particles_start"}) {
        SCOPED_TRACE(command);
        const u32 before = stack->GetParticleCount();
        Command(command);
        EXPECT_EQ(stack->GetParticleCount(), before);
        EXPECT_TRUE(stack->IsPlayed());
    }
    Run(1.0f);
    EXPECT_GT(stack->GetParticleCount(), 0u);
    EXPECT_EQ(stack->m_effect.tint, 0u) << "only the preview is tinted";
}

} // namespace
} // namespace zel::test
