// The game's own effects over its shipped and generated data on the null device: each
// loads without a warning or an error, plays and draws, and every register it binds is
// finite.
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine/ParticleEffectInstance.h"
#include "engine/ParticleTestUtil.h"
#include "engine/ParticleVisualizer.h"
#include "engine/RenderModel.h"
#include "rendersystem/Camera.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MeshRenderer.h"
#include "support/TestUtil.h"

namespace zel::test {

namespace {

namespace fs = std::filesystem;

// The effect names as the game asks for them ("particles/fx/sparks.fx").
std::vector<std::string> ShippedEffects()
{
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(ShippedGameDataFolder() + "/particles/fx"))
        if (e.path().extension() == ".fx")
            names.push_back("particles/fx/" + e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every row bound to the visualizer's (or trails') material instances is finite.
void ExpectFiniteRows(rend::MaterialInst* inst, const std::string& where)
{
    rend::MaterialParam* p = inst ? inst->GetCommonParam(rend::ShaderConstant::FindCommonName("InstanceData")) : nullptr;
    u32 rows = 0;
    const float* r = p ? p->GetRows(rows) : nullptr;
    for (u32 i = 0; r && i < rows * 4; ++i)
        ASSERT_TRUE(std::isfinite(r[i])) << where << " float " << i;
}

class ShippedEffectsTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        WriteFile(m_dir.File("DataSources.txt"), ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull());
        ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
        ASSERT_NE(ModelManager::Create(), nullptr);
        ASSERT_TRUE(ParticlesStorage::Create());
        // The chase camera's view of the effects at (0, 1, 0): 7.3 m behind and 3.2 m above
        // them, 85 degrees across, the near plane at 1 m.
        Look(Vec3(0, 4.2f, -7.3f), Vec3(0, 1, 0));
    }
    // The game's camera (85 degrees across, the near plane at 1 m) at eye, looking at target.
    static void Look(const Vec3& eye, const Vec3& target)
    {
        rend::Camera camera(4.0f / 3.0f, 1.0f);
        camera.SetNearFar(1.0f, 1000.0f);
        camera.SetHorizontalFov(85.0f * 3.14159265f / 180.0f);
        Matrix4 view;
        const Vec3 along = target - eye;
        const bool vertical = std::fabs(along.x) < 1e-4f && std::fabs(along.z) < 1e-4f;
        view.SetLookAt(eye, vertical ? Vec3(0, 0, 1) : Vec3(0, 1, 0), target);
        rend::SetTopViewMatrix(view);
        rend::SetTopProjectionMatrix(camera.GetProjectionMatrix());
        ParticlesStorage::Get()->SetViewerPosition(eye);
    }
    // Plays what is spawned for 6 s at 30 frames a second: the most of each figure.
    static ParticleFrameStats Play()
    {
        ParticlesStorage* storage = ParticlesStorage::Get();
        ParticleFrameStats most;
        for (int frame = 0; frame < 180; ++frame) {
            storage->UpdateEffects(1.0f / 30.0f);
            storage->DrawEffects();
            const ParticleFrameStats& f = storage->GetFrameStats();
            most.drawn = std::max(most.drawn, f.drawn);
            most.cover = std::max(most.cover, f.cover);
            most.heldBack += f.heldBack;
        }
        storage->ClearSpawnedEffects();
        return most;
    }
    void TearDown() override
    {
        rend::ResetMatrixStacks();
        ParticlesStorage::Destroy();
        ModelManager::Destroy();
        FileServer::Get()->Shutdown();
        NullDeviceTest::TearDown();
    }
};

} // namespace

TEST_F(ShippedEffectsTest, EveryEffectLoadsPlaysAndDrawsCleanly)
{
    const std::vector<std::string> names = ShippedEffects();
    ASSERT_GE(names.size(), 5u);
    ParticlesStorage* storage = ParticlesStorage::Get();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        LogCapture log(LOG_MASK_PROBLEMS);
        ASSERT_TRUE(storage->LoadEffect(name.c_str()));
        ParticleEffect* def = storage->FindEffect(name.c_str());
        ASSERT_NE(def, nullptr);
        ASSERT_NE(def, storage->GetDefaultEffect());
        for (u32 i = 0; i < def->systemCount; ++i) {
            ParticleVisualizer* v = def->systems[i]->visualizer;
            ASSERT_NE(v, nullptr);
            EXPECT_NE(v->GetMaterial(), nullptr);
            if (v->GetKind() == ParticleVisKind::Models)
                EXPECT_GT(static_cast<ParticleVisModels*>(v)->GetCopyCount(), 0u);
        }
        storage->SpawnEffect(name.c_str(), Matrix4::Translation({0, 1, 0}));
        ASSERT_EQ(storage->GetSpawnedCount(), 1u);
        u32 mostParticles = 0;
        for (int frame = 0; frame < 60; ++frame) {
            storage->UpdateEffects(1.0f / 30.0f);
            storage->DrawEffects();
            EXPECT_EQ(storage->GetFrameStats().heldBack, 0u) << frame;
            mostParticles = std::max(mostParticles, storage->CountParticles());
            for (u32 i = 0; i < def->systemCount; ++i) {
                ParticleSystem* sys = def->systems[i];
                for (u32 b = 0; b < sys->visualizer->batchesDrawn; ++b)
                    ExpectFiniteRows(sys->visualizer->GetMaterialInstance(b), "system " + std::to_string(i));
            }
        }
        EXPECT_GT(mostParticles, 0u);
        for (const LogCapture::Line& line : log.Lines())
            ADD_FAILURE() << line.text;
        storage->ClearSpawnedEffects();
    }
}

// The game's effects as the chase camera sees them, each played for 6 s, and then all of them at once: the most particles of
// one system, the particles drawn and the screens they cover in a frame stay far under the
// frame's draw bounds, which therefore never touch them.
TEST_F(ShippedEffectsTest, TheGamesEffectsStayFarUnderTheDrawBounds)
{
    const Vec3 at(0, 1, 0);
    ParticlesStorage* storage = ParticlesStorage::Get();
    const std::vector<std::string> names = ShippedEffects();
    // Plays the spawned effects for 6 s; the most of each figure over the frames.
    auto play = [&](const std::string& what) {
        ParticleFrameStats most;
        for (int frame = 0; frame < 180; ++frame) {
            storage->UpdateEffects(1.0f / 30.0f);
            storage->DrawEffects();
            const ParticleFrameStats& f = storage->GetFrameStats();
            most.mostInSystem = std::max(most.mostInSystem, f.mostInSystem);
            most.drawn = std::max(most.drawn, f.drawn);
            most.cover = std::max(most.cover, f.cover);
            most.heldBack += f.heldBack;
        }
        std::printf("%-36s most in a system %5u, drawn %5u, screens covered %6.2f\n", what.c_str(), most.mostInSystem,
                    most.drawn, double(most.cover));
        storage->ClearSpawnedEffects();
        return most;
    };
    ParticleFrameStats worst;
    for (const std::string& name : names) {
        ASSERT_TRUE(storage->LoadEffect(name.c_str()));
        storage->SpawnEffect(name.c_str(), Matrix4::Translation(at));
        const ParticleFrameStats most = play(name);
        EXPECT_EQ(most.heldBack, 0u) << name;
        worst.mostInSystem = std::max(worst.mostInSystem, most.mostInSystem);
        worst.drawn = std::max(worst.drawn, most.drawn);
        worst.cover = std::max(worst.cover, most.cover);
    }
    EXPECT_LT(worst.mostInSystem, PARTICLE_MAX_PER_SYSTEM / 8);
    EXPECT_LT(worst.drawn, PARTICLE_MAX_DRAWN_PER_FRAME / 8);
    EXPECT_LT(worst.cover, PARTICLE_MAX_FRAME_COVER / 4);
    for (const std::string& name : names)
        storage->SpawnEffect(name.c_str(), Matrix4::Translation(at));
    const ParticleFrameStats all = play("all of them at once");
    EXPECT_EQ(all.heldBack, 0u);
    EXPECT_LT(all.drawn, PARTICLE_MAX_DRAWN_PER_FRAME / 8);
    EXPECT_LT(all.cover, PARTICLE_MAX_FRAME_COVER / 2);
}

// The player's own boost seen up close and from the chase camera: the bound on the screens
// a frame's particles cover counts each quad's own area on the screen, so the flame 1-2 m
// from the camera (behind, beside, above its nozzle) and the boosting truck (two flames,
// the exhaust, four wheels' dust, beside the test track's smoke column) draw every
// particle, well under the bound.
TEST_F(ShippedEffectsTest, TheBoostFlameUpCloseAndTheBoostingTruckDrawEveryParticle)
{
    ParticlesStorage* storage = ParticlesStorage::Get();
    for (const char* name : {"particles/fx/booster_flame.fx", "particles/fx/exhaust_work.fx",
                             "particles/fx/wheel_dust.fx", "particles/fx/smoke_column.fx"})
        ASSERT_TRUE(storage->LoadEffect(name)) << name;
    // The flame leaves its nozzle at (0, 1, 0) along +z.
    const Vec3 nozzle(0, 1, 0);
    struct View {
        const char* where;
        Vec3 eye;
        Vec3 target;
    };
    const View views[] = {
        {"2 m behind, into the flame", Vec3(0, 1, 2), nozzle},
        {"2 m behind and above", Vec3(0, 2.4f, 1.4f), nozzle + Vec3(0, 0, 0.5f)},
        {"1.5 m beside", Vec3(1.5f, 1, 1), Vec3(0, 1, 1)},
        {"2 m above", Vec3(0, 3, 1), Vec3(0, 1, 1)},
        {"1 m behind the nozzle, looking along the flame", Vec3(0, 1.2f, -1), Vec3(0, 1, 3)},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.where);
        Look(v.eye, v.target);
        storage->SpawnEffect("particles/fx/booster_flame.fx", Matrix4::Translation(nozzle));
        const ParticleFrameStats most = Play();
        std::printf("booster flame %-48s drawn %5u, screens covered %6.2f\n", v.where, most.drawn, double(most.cover));
        EXPECT_GT(most.drawn, 0u);
        EXPECT_EQ(most.heldBack, 0u) << "screens covered " << most.cover;
        EXPECT_LT(most.cover, PARTICLE_MAX_FRAME_COVER / 2);
    }

    // The truck faces -z; the chase camera is 7.3 m behind it and 3.2 m above.
    const Vec3 truck(0, 0, 0);
    Look(truck + Vec3(0, 4.2f, 7.3f), truck + Vec3(0, 1, 0));
    for (float x : {-0.6f, 0.6f})
        storage->SpawnEffect("particles/fx/booster_flame.fx", Matrix4::Translation(truck + Vec3(x, 1.1f, 2.2f)));
    storage->SpawnEffect("particles/fx/exhaust_work.fx", Matrix4::Translation(truck + Vec3(0.8f, 1.6f, 1.9f)));
    for (float x : {-1.1f, 1.1f})
        for (float z : {-1.5f, 1.5f})
            storage->SpawnEffect("particles/fx/wheel_dust.fx", Matrix4::Translation(truck + Vec3(x, 0, z)));
    storage->SpawnEffect("particles/fx/smoke_column.fx", Matrix4::Translation(truck + Vec3(3, 0, -2)));
    const ParticleFrameStats most = Play();
    std::printf("the boosting truck from the chase camera %22s drawn %5u, screens covered %6.2f\n", "", most.drawn,
                double(most.cover));
    EXPECT_GT(most.drawn, 0u);
    EXPECT_EQ(most.heldBack, 0u) << "screens covered " << most.cover;
    EXPECT_LT(most.cover, PARTICLE_MAX_FRAME_COVER / 2);
}

TEST_F(ShippedEffectsTest, TheDebrisMeshReadsBackWithNormalsAndTextureCoordinates)
{
    ModelMeshVertices v;
    ASSERT_TRUE(RenderModel::ReadMeshVertices("models/fx/debris.mdl", 0, v));
    ASSERT_GT(v.indices.size(), 0u);
    ASSERT_EQ(v.normals.size(), v.positions.size());
    ASSERT_EQ(v.uvs.size(), 2 * v.positions.size());
    for (size_t i = 0; i < v.positions.size(); ++i) {
        EXPECT_LE(std::fabs(v.positions[i].x), 0.15f + 1e-5f);
        EXPECT_NEAR(v.normals[i].Length(), 1.0f, 1e-3f) << i;
        EXPECT_TRUE(std::isfinite(v.uvs[2 * i]) && std::isfinite(v.uvs[2 * i + 1]));
    }
    for (u16 index : v.indices)
        EXPECT_LT(index, v.positions.size());
    LogCapture log;
    EXPECT_FALSE(RenderModel::ReadMeshVertices("models/fx/debris.mdl", 1, v)) << "one mesh only";
    EXPECT_FALSE(RenderModel::ReadMeshVertices("models/fx/none.mdl", 0, v));
    EXPECT_TRUE(v.positions.empty());
}

TEST_F(ShippedEffectsTest, EveryEffectTheGameDataNamesLoads)
{
    // Game materials' effects (vehicle hits) and the entity definitions' (the truck's
    // crush and wheel dust).
    const std::regex named("(particle_effect|crush_effect|effect)\\s*=\\s*\"([^\"]+)\"");
    u32 found = 0;
    LogCapture log(LOG_MASK_PROBLEMS);
    for (const char* file : {"/GameData/materials/main.lua", "/GameData/def/main.lua"}) {
        const std::string text = ReadFile(ShippedGameDataFolder() + file);
        for (std::sregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it, ++found)
            EXPECT_TRUE(ParticlesStorage::Get()->LoadEffect((*it)[2].str().c_str())) << (*it)[2].str();
    }
    EXPECT_GE(found, 3u) << "vehicle hits, the truck's crush and its wheel dust";
    EXPECT_TRUE(log.Lines().empty());
}

} // namespace zel::test
