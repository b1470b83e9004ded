// The model manager: one model per normalised name, holders and the pool, kept models,
// the default model and the manager's capacity.
#include <gtest/gtest.h>

#include "engine/ModelTestUtil.h"
#include "kernel/ConCmdArgs.h"
#include "kernel/ConCmdSystem.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialManager.h"
#include "support/TestUtil.h"

namespace zel::test {

namespace {

// Checks how the model manager shares, keeps and frees models, and what it hands out when a load
// fails. A test adds its model files first and then calls Start, which adds the default model's
// file, starts the data and creates the manager. LoadModel adds no reference, so tests call AddRef
// and Release themselves and watch FindModel, the model count and the live geometries to see when
// a model is really freed. The last part loads the default model from the shipped data on the null
// device instead.
class ModelManagerTest : public ModelDataTest {
protected:
    // "models/<name>.mdl": one box mesh; "models/misc/no_model.mdl" as the default.
    void AddBox(const std::string& name)
    {
        AddModelFile(name + ".mdl", {{MODEL_CHUNK_MESH, models::WriteMeshChunk(models::MakeBoxMesh(
                                                            "box", Vec3(0, 0, 0), Vec3(1, 1, 1), 0))}});
    }
    // Call after the test's own files are added. The manager is created last, when the data it
    // loads from is already up.
    void Start()
    {
        AddBox("models/misc/no_model");
        StartData();
        manager = ModelManager::Create();
    }
    // A plain pointer to the instance that Create and Destroy manage; a test that destroys the
    // manager must replace or clear it.
    ModelManager* manager = nullptr;
};

} // namespace

TEST_F(ModelManagerTest, NamesDifferingInCaseOrSlashesGiveOneModel)
{
    AddBox("models/cars/truck");
    Start();
    RenderModel* a = manager->LoadModel("models/cars/truck");
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(manager->IsUsingDefault());
    EXPECT_EQ(manager->LoadModel("MODELS\\Cars\\Truck"), a);
    EXPECT_EQ(manager->FindModel("models\\cars/TRUCK"), a);
    // Three spellings made one record. The default model isn't counted, because it is loaded only
    // once something asks for it.
    EXPECT_EQ(manager->GetModelCount(), 1u);
    EXPECT_EQ(manager->GetModel(0), a);
    EXPECT_EQ(a->GetRefCount(), 0) << "loading adds no reference";
    EXPECT_EQ(a->GetOwner(), manager);
    // Creating the manager is what registers this console command.
    EXPECT_NE(ConCmdSystem::FindCommand("cl_listModels"), nullptr);
}

TEST_F(ModelManagerTest, TheLastHolderFreesTheModelAndItsRecordIsReused)
{
    AddBox("models/a");
    AddBox("models/b");
    Start();
    RenderModel* a = manager->LoadModel("models/a");
    a->AddRef();
    a->AddRef();
    a->Release();
    EXPECT_EQ(manager->FindModel("models/a"), a) << "one holder is left";
    // The count goes from 1 to 0 here, and the model is freed at once with its geometry.
    a->Release();
    EXPECT_EQ(manager->FindModel("models/a"), nullptr);
    EXPECT_EQ(manager->GetModelCount(), 0u);
    EXPECT_EQ(LiveGeometries(), 0u);
    RenderModel* b = manager->LoadModel("models/b");
    // From here a and b are the same address, so a no longer stands for the first model.
    EXPECT_EQ(b, a) << "the freed record serves the next load";
    EXPECT_STREQ(b->GetName(), "models\\b");
    EXPECT_EQ(manager->GetPoolBlockCount(), 1u);
}

TEST_F(ModelManagerTest, KeptModelsStayUntilReleaseUnused)
{
    AddBox("models/held");
    AddBox("models/free");
    AddBox("models/plain");
    Start();
    // TryLoadModel marks the model as kept and reports a missing file with false; LoadModel sets
    // no such mark.
    ASSERT_TRUE(manager->TryLoadModel("models/held"));
    ASSERT_TRUE(manager->TryLoadModel("models/free"));
    EXPECT_FALSE(manager->TryLoadModel("models/missing"));
    RenderModel* held = manager->FindModel("models/held");
    RenderModel* free = manager->FindModel("models/free");
    RenderModel* plain = manager->LoadModel("models/plain");
    EXPECT_TRUE(held->GetKeep());
    EXPECT_FALSE(plain->GetKeep());
    EXPECT_EQ(manager->LoadModel("models/plain"), plain);
    // Three states are set up for ReleaseUnused: kept with a holder, kept without one, and held
    // but not kept.
    held->AddRef();
    free->AddRef();
    free->Release();
    EXPECT_EQ(manager->FindModel("models/free"), free) << "a kept model survives its last holder";
    plain->AddRef();
    // Frees kept models without holders and takes the mark off the others, so that from now on
    // their last Release frees them.
    manager->ReleaseUnused();
    EXPECT_EQ(manager->FindModel("models/free"), nullptr);
    EXPECT_EQ(manager->FindModel("models/held"), held) << "a held kept model stays";
    EXPECT_FALSE(held->GetKeep());
    EXPECT_EQ(manager->FindModel("models/plain"), plain);
    held->Release();
    EXPECT_EQ(manager->FindModel("models/held"), nullptr) << "its last release frees it";
    plain->Release();
    EXPECT_EQ(manager->GetModelCount(), 0u);
    EXPECT_EQ(LiveGeometries(), 0u);
}

TEST_F(ModelManagerTest, AMissingModelGivesTheDefaultUntilTheNextSuccess)
{
    AddBox("models/real");
    Start();
    LogCapture log(LOG_ERROR);
    RenderModel* fallback = manager->LoadModel("models/absent");
    ASSERT_NE(fallback, nullptr);
    EXPECT_STREQ(fallback->GetName(), "models\\misc\\no_model");
    EXPECT_TRUE(manager->IsUsingDefault());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Model 'models/absent' not found - using default model"));
    EXPECT_EQ(fallback->GetRefCount(), 1) << "the manager's own reference";
    // Asking for the default model directly leaves the flag as it was; a successful load is what
    // clears it.
    EXPECT_EQ(manager->GetDefaultModel(), fallback);
    EXPECT_TRUE(manager->IsUsingDefault());
    EXPECT_NE(manager->LoadModel("models/real"), fallback);
    EXPECT_FALSE(manager->IsUsingDefault());

    manager->SetDefaultModelName("models/also_absent");
    ModelManager::Destroy();
    manager = ModelManager::Create();
    // The new manager must get this name before its first failed load. No such file exists, so
    // both the request and the fallback fail.
    manager->SetDefaultModelName("models/also_absent");
    EXPECT_EQ(manager->LoadModel("models/absent"), nullptr) << "without a default there is nothing to give";
    EXPECT_TRUE(manager->IsUsingDefault());
}

TEST_F(ModelManagerTest, The513thModelIsRefusedAndGetsTheDefault)
{
    AddBox("models/box");
    // These text models all use the mesh of box.mdl, so 512 of them need just one mesh file.
    for (u32 i = 0; i < MODEL_MANAGER_CAPACITY; ++i)
        AddFile("models/m" + std::to_string(i) + ".model", "mesh box\nskin s box\n");
    Start();
    RenderModel* fallback = manager->GetDefaultModel();
    // The default model already takes one of the 512 places, so 511 models, m0 to m510, fill the
    // manager.
    for (u32 i = 0; i + 1 < MODEL_MANAGER_CAPACITY; ++i)
        ASSERT_NE(manager->LoadModel(("models/m" + std::to_string(i)).c_str()), fallback) << i;
    EXPECT_EQ(manager->GetModelCount(), MODEL_MANAGER_CAPACITY);
    LogCapture log(LOG_ERROR);
    // The file of m511 exists, so the refusal comes from the capacity and not from a missing file.
    EXPECT_EQ(manager->LoadModel("models/m511"), fallback);
    EXPECT_TRUE(manager->IsUsingDefault());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "all 512 models are in use"));
    EXPECT_GT(manager->GetPoolBlockCount(), 1u);
}

TEST_F(ModelManagerTest, ShutdownReportsAndFreesHeldModels)
{
    AddBox("models/kept");
    Start();
    RenderModel* m = manager->LoadModel("models/kept");
    m->AddRef();
    LogCapture log(LOG_ERROR | LOG_CONSOLE);
    ConCmdSystem::FindCommand("cl_listModels")->handler(ConCmdArgs());
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, " 1 models\\kept"));
    // The total is 1 because nothing has needed the default model yet.
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Total number of models:         1"));
    // Destroying the manager frees the model despite its holder, so m must not be used after this
    // line.
    ModelManager::Destroy();
    manager = nullptr;
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Model 'models\\kept' has references (1)"));
    EXPECT_EQ(LiveGeometries(), 0u);
}

} // namespace zel::test

namespace zel::test {

using GeneratedModels = NullDeviceTest;

TEST_F(GeneratedModels, TheDefaultModelLoadsFromTheGamesData)
{
    TempDir dir;
    WriteFile(dir.File("DataSources.txt"), ShippedDataSources());
    ASSERT_TRUE(FileServer::Get()->Initialize(dir.File("DataSources.txt").c_str()));
    ASSERT_TRUE(StartNull());
    // The patterns have to be loaded before the model, whose skin material is expected to use
    // "misc\\common3d" below.
    ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
    {
        LogCapture log(LOG_MASK_PROBLEMS);
        ModelManager* manager = ModelManager::Create();
        RenderModel* model = manager->GetDefaultModel();
        ASSERT_NE(model, nullptr);
        EXPECT_STREQ(model->GetName(), "models\\misc\\no_model");
        EXPECT_EQ(model->GetMeshCount(), 1u);
        EXPECT_EQ(model->GetSkeleton().boneCount, 1u);
        // A box: 6 faces of 2 triangles with 3 indices each.
        EXPECT_EQ(model->GetMesh(0).geometry->GetIndicesInUse(), 36u);
        ASSERT_NE(model->GetSkinMaterial(0, 0), nullptr);
        EXPECT_EQ(model->GetSkinMaterial(0, 0)->GetPattern(), rend::MaterialManager::Get()->FindPattern("misc\\common3d"));
        EXPECT_EQ(model->GetBoundsMax().y, 1.0f);
        for (const LogCapture::Line& line : log.Lines())
            ADD_FAILURE() << line.text;
        // The manager goes before the file server its models were loaded through.
        ModelManager::Destroy();
    }
    FileServer::Get()->Shutdown();
}

} // namespace zel::test
