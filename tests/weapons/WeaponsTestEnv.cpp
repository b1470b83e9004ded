/*
 * Prepares the process once for all weapon tests and takes it down after the last. A static
 * registration hands the environment to the test framework, which runs its SetUp before any suite.
 * That builds a temporary folder, points the file server at it and at the shipped data, then
 * starts the scripts and registers the classes. The working directory and environment variables
 * are changed for the whole process, so they must be set before the systems that read them start.
 */
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/SystemPaths.h"
#include "kernel/XmlFile.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"
#include "weapons/WeaponsTestUtil.h"

namespace zel::ai::test {

namespace {

zel::test::TempDir* g_weaponsRoot = nullptr;

std::string WeaponsShippedData()
{
    // The variable wins; otherwise the search climbs from the executable's folder to the first
    // parent that holds data/gamedata.
    if (const char* tests = std::getenv("ZEL_TEST_DATA"))
        return std::filesystem::absolute(std::string(tests) + "/../../data/gamedata").lexically_normal().string();
    std::error_code ec;
    // Errors go into ec instead of being thrown; a failed read gives an empty path, which skips
    // the loop.
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
        if (std::filesystem::is_directory(dir / "data" / "gamedata", ec))
            return (dir / "data" / "gamedata").string();
    return "data/gamedata";
}

class WeaponsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_weaponsRoot = new zel::test::TempDir();
        const std::string& root = g_weaponsRoot->Path();
        zel::test::WriteFile(root + "/data/readme.txt", "data folder of the weapon tests\n");
        zel::test::WriteFile(root + "/DataSources.txt", "data\n" + WeaponsShippedData() + "\n" +
                                                            WeaponsShippedData() + "/../../data_gen\n");
        zel::test::WriteFile(root + "/alsoft.conf", "[general]\ndrivers = wave\nfrequency = 44100\nchannels = stereo\n"
                                                    "[wave]\nfile = " + root + "/output.wav\n");
        ::setenv("ALSOFT_CONF", (root + "/alsoft.conf").c_str(), 1);
        ::setenv("ALSOFT_DRIVERS", "wave", 1);
        // DataSources.txt is opened by its relative name, so the folder change must come first.
        ASSERT_EQ(::chdir(root.c_str()), 0);
        ASSERT_TRUE(FileServer::Get()->Initialize("DataSources.txt"));
        ::setenv("XDG_DOCUMENTS_DIR", (root + "/documents").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/localdata").c_str(), 1);
        InitSystemPaths();
        ClassRegistry::Init();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
        RegisterGlobalScriptNatives();
        ASSERT_TRUE(RegisterWeaponClasses());
        ASSERT_TRUE(RegisterGameClasses());
        if (!XmlFile::IsLibraryInitialized())
            XmlFile::InitLibrary();
    }

    void TearDown() override
    {
        SoundSystem::Destroy();
        EntityDefs::Destroy(EntityDefs::Get());
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        // Leaves the folder before deleting the object that stands for it.
        if (::chdir("/") != 0)
            ADD_FAILURE() << "cannot leave the test folder";
        delete g_weaponsRoot;
        g_weaponsRoot = nullptr;
    }
};

// The framework takes ownership of the environment, so nothing here deletes it.
const auto* g_weaponsEnvironment = ::testing::AddGlobalTestEnvironment(new WeaponsEnvironment);

} // namespace

} // namespace zel::ai::test
