#include <filesystem>
#include <unistd.h>

#include "entities/EntitiesTestUtil.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/SystemPaths.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {

namespace {

zel::test::TempDir* g_root = nullptr;

// The repository's game data, beside the tests' data folder.
std::string ShippedGameData()
{
    if (const char* tests = std::getenv("ZEL_TEST_DATA"))
        return std::filesystem::absolute(std::string(tests) + "/../../data/gamedata").lexically_normal().string();
    // Run by hand: this source lies in tests/entities, named relative to the build folder.
    std::filesystem::path source(__FILE__);
    if (source.is_relative()) {
        std::error_code ec;
        source = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / source;
    }
    return (source.parent_path().parent_path().parent_path() / "data" / "gamedata").lexically_normal().string();
}

class EntitiesEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_root = new zel::test::TempDir();
        const std::string& root = g_root->Path();
        zel::test::WriteFile(root + "/data/readme.txt", "data folder of the entity tests\n");
        zel::test::WriteFile(root + "/DataSources.txt", "data\n" + ShippedGameData() + "\n");
        ASSERT_EQ(::chdir(root.c_str()), 0);
        ASSERT_TRUE(FileServer::Get()->Initialize("DataSources.txt"));
        ::setenv("XDG_DOCUMENTS_DIR", (root + "/documents").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/localdata").c_str(), 1);
        InitSystemPaths();
        ClassRegistry::Init();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
        ASSERT_TRUE(RegisterGameClasses());
    }

    void TearDown() override
    {
        EntityDefs::Destroy(EntityDefs::Get());
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        if (::chdir("/") != 0)
            ADD_FAILURE() << "cannot leave the test folder";
        delete g_root;
        g_root = nullptr;
    }
};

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
    FileServer::Get()->RegisterDiskFile(path.c_str());
}

void EntityTest::SetUp()
{
    SetGameHooks(&hooks);
    container = CreateEntityContainer();
    events = GameEventManager::Create();
    ASSERT_NE(container, nullptr);
    ASSERT_NE(events, nullptr);
}

void EntityTest::TearDown()
{
    DestroyEntityContainer();
    GameEventManager::Destroy();
    SetGameHooks(nullptr);
}

Probe* EntityTest::Add(const char* name, bool think, const char* tag)
{
    Probe* p = new Probe(&journal, tag);
    if (name)
        p->m_name.Assign(name);
    if (think)
        p->StartThinking();
    EXPECT_NE(container->AddEntity(p), ENTITY_ID_NONE);
    return p;
}

} // namespace zel::ai::test
