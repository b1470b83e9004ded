/*
 * Builds the shared ground for the entity tests: a temporary data folder, the engine's servers,
 * and a fresh entity container for each test. The environment starts the file, script and class
 * services once per program, and the fixture's SetUp and TearDown create and destroy the container
 * and event manager around each test. The data helpers write below the temporary root and keep the
 * file index in step, so they work only while the environment is up. The model helpers build small
 * skeletons as file images and load them through the real loader.
 */
#include <filesystem>
#include <unistd.h>

#include "engine/ModelFileWriter.h"
#include "engine/RenderModel.h"
#include "entities/EntitiesTestUtil.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/SystemPaths.h"
#include "kernel/XmlFile.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {

namespace {

zel::test::TempDir* g_root = nullptr;

// The repository's game data, beside the tests' data folder.
std::string ShippedGameData()
{
    // With the variable at /repo/tests/data this gives /repo/data/gamedata.
    if (const char* tests = std::getenv("ZEL_TEST_DATA"))
        return std::filesystem::absolute(std::string(tests) + "/../../data/gamedata").lexically_normal().string();
    // Run by hand: the first folder above the test program that holds the game data
    // (the source path in __FILE__ may be relative to another folder).
    std::error_code ec;
    // If the link cannot be read, the path is empty and the loop is skipped.
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
        if (std::filesystem::is_directory(dir / "data" / "gamedata", ec))
            return (dir / "data" / "gamedata").string();
    return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "gamedata").string();
}

class EntitiesEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_root = new zel::test::TempDir();
        const std::string& root = g_root->Path();
        zel::test::WriteFile(root + "/data/readme.txt", "data folder of the entity tests\n");
        // The shipped data is listed after the temporary folder; the path is made before the chdir
        // below, while a relative one still resolves.
        zel::test::WriteFile(root + "/DataSources.txt", "data\n" + ShippedGameData() + "\n");
        ASSERT_EQ(::chdir(root.c_str()), 0);
        ASSERT_TRUE(FileServer::Get()->Initialize("DataSources.txt"));
        ::setenv("XDG_DOCUMENTS_DIR", (root + "/documents").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/localdata").c_str(), 1);
        // Must follow the two variables above, which send the user folders into the temporary
        // root.
        InitSystemPaths();
        ClassRegistry::Init();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
        ASSERT_TRUE(RegisterGameClasses());
        if (!XmlFile::IsLibraryInitialized())
            XmlFile::InitLibrary();
    }

    void TearDown() override
    {
        EntityDefs::Destroy(EntityDefs::Get());
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        // Leaves the folder before it is deleted.
        if (::chdir("/") != 0)
            ADD_FAILURE() << "cannot leave the test folder";
        delete g_root;
        g_root = nullptr;
    }
};

// Registered during static initialisation, before the tests run; GoogleTest owns and deletes the
// object.
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new EntitiesEnvironment);

} // namespace

const std::string& TestRoot()
{
    return g_root->Path();
}

void WriteData(const std::string& name, const std::string& text)
{
    const std::string path = g_root->Path() + "/data/" + name;
    zel::test::WriteFile(path, text);
    // The index was built at start-up, so a file written later has to be added by hand.
    FileServer::Get()->RegisterDiskFile(path.c_str());
}

void OverrideShippedData(const std::string& name, const std::string& text)
{
    // The shipped entry goes first, so the name can then lead to the test's copy.
    FileServer::Get()->RemoveFromIndex(name.c_str());
    WriteData(name, text);
}

void RestoreShippedData(const std::string& name)
{
    FileServer::Get()->RemoveFromIndex(name.c_str());
    std::error_code ec;
    std::filesystem::remove(g_root->Path() + "/data/" + name, ec);
    const std::string shipped = ShippedGameData() + "/" + name;
    // A name with no shipped file simply stays out of the index.
    if (std::filesystem::exists(shipped, ec))
        FileServer::Get()->RegisterDiskFile(shipped.c_str());
}

bool RunScriptWith(const char* name, zelUnk* object, const char* lua, ScriptDict& globals)
{
    ScriptServer::Get()->GetGlobals(globals);
    // The object is set among the globals before the chunk runs, and the caller reads results from
    // the same dictionary.
    return globals.SetObject(name, object) && ScriptServer::Get()->RunString(lua, "test");
}

void EntityTest::SetUp()
{
    SetGameHooks(&hooks);
    container = CreateEntityContainer();
    events = GameEventManager::Create();
    ASSERT_NE(container, nullptr);
    ASSERT_NE(events, nullptr);
}

bool XmlDoc::Parse(const std::string& text)
{
    return file.LoadFromMemory(text.data(), u32(text.size()));
}

XmlFileNode XmlDoc::Root(const char* name)
{
    return XmlFileNode(*file.FindChild(name));
}

void EntityTest::TearDown()
{
    // Entities may still point at models, so the container goes before the models are freed.
    DestroyEntityContainer();
    GameEventManager::Destroy();
    SetGameHooks(nullptr);
    models.clear();
}

RenderModel* EntityTest::KeepModel(std::unique_ptr<RenderModel> model)
{
    models.emplace_back(std::move(model));
    // The vector owns the model through a pointer, so the returned address survives its growth.
    return models.back().get();
}

std::string BoneModelFile(const std::vector<int>& parents, const std::vector<Vec3>& binds, u32 pivotMask)
{
    models::SkeletonDesc skeleton;
    skeleton.boxMask[0] = pivotMask;
    for (size_t i = 0; i < parents.size(); ++i) {
        ModelBone b = models::MakeBone(("bone" + std::to_string(i)).c_str(), parents[i]);
        b.bind = Matrix4::Translation(binds[i]);
        // Binds are pure translations, so the inverse is just the negated offset.
        b.inverseBind = Matrix4::Translation(-binds[i]);
        skeleton.bones.push_back(b);
    }
    // Each bone sets its bit in all its ancestors. With parents {-1, 0, 1}, bone 2 marks bones 1
    // and 0, leaving bone 0 with mask 6.
    for (size_t i = 0; i < parents.size(); ++i)
        for (int p = parents[i]; p >= 0; p = parents[size_t(p)])
            skeleton.bones[size_t(p)].descendants[i >> 5] |= 1u << (i & 31);
    const std::vector<u8> file = models::WriteModelFile({{MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}});
    return std::string(file.begin(), file.end());
}

std::unique_ptr<RenderModel> MakeBoneModel(const std::vector<int>& parents, const std::vector<Vec3>& binds,
                                           u32 pivotMask)
{
    const std::string file = BoneModelFile(parents, binds, pivotMask);
    auto model = std::make_unique<RenderModel>();
    EXPECT_TRUE(RenderModel::LoadMeshImage(*model, "bones.mdl", file.data(), u32(file.size())));
    return model;
}

std::unique_ptr<RenderModel> MakeSixBoneModel()
{
    // Two chains, 0-1-2 and 3-4-5; mask 0x9 has bits 0 and 3, the two roots.
    return MakeBoneModel({-1, 0, 1, -1, 3, 4},
                         {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(0, 2, 0), Vec3(2, 0, 0), Vec3(2, 1, 0), Vec3(2, 2, 0)},
                         0x9u);
}

Probe* EntityTest::Add(const char* name, bool think, const char* tag)
{
    Probe* p = new Probe(&journal, tag);
    // A null name leaves the probe's own name untouched.
    if (name)
        p->m_name.Assign(name);
    if (think)
        p->StartThinking();
    EXPECT_NE(container->AddEntity(p), ENTITY_ID_NONE);
    return p;
}

} // namespace zel::ai::test
