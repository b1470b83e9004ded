/*
 * Runs the game logic tests in a scratch folder and gives each test fresh servers on its own data.
 * A global environment prepares what the whole process shares: the folder, system paths, class
 * registry, XML library and physics. For each test the fixture then makes a numbered data folder,
 * starts the file server on it and the script state after that. Tests write their files next and
 * boot the game logic last, because a file must be registered before it is read. TearDown undoes
 * this in reverse, and the script and console helpers work on the running servers.
 */
#include <filesystem>
#include <utility>
#include <unistd.h>

#include "game/entities/EntityContainer.h"
#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/PlayerInput.h"
#include "kernel/SystemPaths.h"
#include "kernel/XmlFile.h"
#include "logic/LogicTestUtil.h"
#include "net/NetSocket.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {

namespace {

// Exists from the environment's SetUp to its TearDown. LogicRoot reads through it unchecked, so it
// must not be called from static initialisers.
zel::test::TempDir* g_root = nullptr;

// Resolves ".." by text alone, so the path need not exist. A relative path is taken from the
// current working folder, which is the scratch root once the environment is up.
std::string Absolute(const std::string& path)
{
    return std::filesystem::absolute(path).lexically_normal().string();
}

// ZEL_TEST_DATA wins when set. Otherwise the folder follows from this source's own path: two steps
// up from "tests/logic/LogicTestEnv.cpp" is "tests", and "data" is added.
std::string TestsData()
{
    const char* tests = std::getenv("ZEL_TEST_DATA");
    return tests ? tests : (std::filesystem::path(__FILE__).parent_path().parent_path() / "data").string();
}

class LogicEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_root = new zel::test::TempDir();
        const std::string& root = g_root->Path();
        ASSERT_EQ(::chdir(root.c_str()), 0);
        ::setenv("XDG_DOCUMENTS_DIR", (root + "/documents").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/localdata").c_str(), 1);
        // Comes after the working folder and the XDG variables are set, so that the system paths
        // lead into the scratch root and not to the user's own folders.
        InitSystemPaths();
        ClassRegistry::Init();
        if (!XmlFile::IsLibraryInitialized())
            XmlFile::InitLibrary();
        ASSERT_TRUE(PhysicsWorld::Init());
    }

    void TearDown() override
    {
        PhysicsWorld::Shutdown();
        // Leaves the scratch root before the object that owns it is deleted, so the process does
        // not stand in a folder that is going away.
        if (::chdir("/") != 0)
            ADD_FAILURE() << "cannot leave the test folder";
        delete g_root;
        g_root = nullptr;
    }
};

// The variable exists for its initialiser, which registers the environment before main runs. gtest
// owns the object from then on and deletes it, so nothing here may.
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new LogicEnvironment);

// Counts up for the whole process and is never reset, so no two tests share a data folder or a
// source list.
int g_folders = 0;

} // namespace

const char* const MINIMAL_SYSTEM_SCRIPTS[][2] = {
    {"scripts/zelsys.lua", "sys = {}\n"},
    {"scripts/zeldebug.lua", "function ZelTraceback(m) return debug.traceback(m, 2) end\n"},
    {"scripts/zelnetwork.lua", "network = {}\n"},
    {"scripts/AI/main.lua", "ai = {}\n"},
};

// Reads Physics.Materials.default while it runs, so the script of MinimalPhysics must have run in
// the same script state before it. Both materials share the one "hit" table.
const char* MinimalMaterials()
{
    return "local hit = { particle_effect = 'particles/vehicle_hit' }\n"
           "Materials = { Default = { phys = Physics.Materials.default, vehicle_hit = hit },\n"
           "              tire = { phys = Physics.Materials.default, vehicle_hit = hit } }\n";
}

const char* MinimalPhysics()
{
    return "Physics = { Materials = { default = { dynamic = 0.5, static = 0.5, restitution = 0.1 } } }\n";
}

// Ends as a complete statement with a line break, because a test may append further "Def.Name =
// ..." lines to it.
const char* MinimalDefs()
{
    return "Def = { ScenePhysicsEntity = { class = \"ScenePhysicsEntity\" },\n"
           "        Trigger = { class = \"Trigger\" },\n"
           "        Thing = { class = \"BaseEntity\" } }\n";
}

const std::string& LogicRoot()
{
    return g_root->Path();
}

std::string ShippedGameData()
{
    return Absolute(TestsData() + "/../../data/gamedata");
}

std::string GeneratedData()
{
    return Absolute(TestsData() + "/../../data_gen");
}

void LogicTest::SetUp()
{
    // Each test reads its own folder through a fresh file server and script state.
    m_folder = LogicRoot() + "/data" + std::to_string(++g_folders);
    std::filesystem::create_directories(m_folder);
    // One root to a line, with the test's own folder first and the shipped data, when asked for,
    // behind it.
    std::string sources = m_folder + "\n";
    if (m_withShipped)
        sources += ShippedGameData() + "\n" + GeneratedData() + "\n";
    const std::string list = LogicRoot() + "/sources" + std::to_string(g_folders) + ".txt";
    zel::test::WriteFile(list, sources);
    ASSERT_TRUE(FileServer::Get()->Initialize(list.c_str()));
    ASSERT_TRUE(ScriptServer::Get()->Initialize());
}

// Takes things down against the order of their start. The logic gives back its script tables while
// the script state still exists, and the file server goes last. A test that never booted has no
// logic, hence the check.
void LogicTest::TearDown()
{
    RestoreConsoleCommands();
    if (GameLogic* l = GameLogic::Get()) {
        l->Shutdown();
        l->ReleaseScriptTables();
        GameLogic::Destroy();
    }
    GameLogic::SetSeams(nullptr);
    PhysicsWorld::ReleaseScene();
    ScriptServer::Get()->Shutdown();
    FileServer::Get()->Shutdown();
}

void LogicTest::Write(const std::string& name, const std::string& text)
{
    const std::string path = m_folder + "/" + name;
    zel::test::WriteFile(path, text);
    // The file server started before this file existed, so it has to be told of it.
    FileServer::Get()->RegisterDiskFile(path.c_str());
}

void LogicTest::Remove(const std::string& name)
{
    // Deletes the file on disk alone. The file server is not told, so its registration from Write
    // stays.
    std::filesystem::remove(m_folder + "/" + name);
}

void LogicTest::WriteBootFiles()
{
    for (const auto& s : MINIMAL_SYSTEM_SCRIPTS)
        Write(s[0], s[1]);
    Write("GameData/physics/main.lua", MinimalPhysics());
    Write("GameData/materials/main.lua", MinimalMaterials());
    Write("GameData/def/main.lua", MinimalDefs());
    Write("GameData/PlayerStats.lua", "PlayerStats = { PerLevelInfo = {}, Bonuses = {} }\n");
    // The physics materials run when physics starts; a fresh script state needs them again.
    EXPECT_TRUE(ScriptServer::Get()->RunString(MinimalPhysics(), "physics"));
}

std::string LogicTest::WriteLevel(const std::string& name, const std::string& mission, const std::string& scene,
                                  const std::string& triggers, const std::string& missionClient)
{
    const std::string folder = "levels/" + name + "/";
    if (!mission.empty())
        Write(folder + "Mission.lua", mission);
    if (!scene.empty())
        Write(folder + "Scene.xml", scene);
    if (!triggers.empty())
        Write(folder + "triggers.lua", triggers);
    if (!missionClient.empty())
        Write(folder + "Mission_cl.lua", missionClient);
    // The folder is relative to the data root and keeps its final slash, as in "levels/one/", so
    // callers can append a file name directly.
    return folder;
}

GameLogic* LogicTest::Boot()
{
    logic = GameLogic::Create();
    EXPECT_NE(logic, nullptr);
    if (logic) {
        // A failed Init marks the test as failed but still returns the object, so a caller's null
        // check does not stop the test in that case.
        EXPECT_TRUE(logic->Init());
    }
    return logic;
}

void LogicTest::WriteProfileMenu()
{
    Write("UI/Scripts/TestProfileMenu.lua", "function MenuCreateProfile(name) return tostring(CreateProfile(name)) end\n"
                                            "function MenuDeleteProfile(name) local r = DeleteProfile(name) return tostring(r) end\n");
    ASSERT_TRUE(ScriptServer::Get()->RunDataFile("UI/Scripts/TestProfileMenu.lua"));
}

// Both ways to fail, a missing function and a failed or empty call, come back as a text starting
// with "error:", which a comparison in the test then shows.
static std::string MenuCallOf(const char* function, const char* name)
{
    ScriptDict& globals = ScriptServer::Get()->Globals();
    const char* answer = nullptr;
    if (!globals.BeginFieldCall(function))
        return "error: no function";
    globals.PushString(name);
    return globals.CallString(answer) && answer ? answer : "error: the call failed";
}

std::string LogicTest::MenuCall(const char* function, const char* name, bool playerInput)
{
    if (!playerInput)
        return MenuCallOf(function, name);
    // Must be a named object: it lasts until the function returns and so covers the call, where an
    // unnamed temporary would end at once.
    PlayerInputScope player;
    return MenuCallOf(function, name);
}

std::string Eval(const std::string& expression)
{
    ScriptServer* scripts = ScriptServer::Get();
    // The expression "1 + 1" runs as "__eval = tostring(1 + 1)" and gives "2". Errors are returned
    // as text and do not fail the test by themselves.
    if (!scripts->RunString(("__eval = tostring(" + expression + ")").c_str(), "eval"))
        return std::string("error: ") + scripts->GetLastError();
    const char* text = nullptr;
    if (!scripts->Globals().GetString("__eval", text) || !text)
        return "";
    return text;
}

bool RunScript(const std::string& text)
{
    ScriptServer* scripts = ScriptServer::Get();
    const bool ok = scripts->RunString(text.c_str(), "test");
    if (!ok)
        ADD_FAILURE() << scripts->GetLastError();
    return ok;
}

std::vector<std::string>& RecordedConsoleLines()
{
    static std::vector<std::string> lines;
    return lines;
}

namespace {

void RecordConsoleLine(const ConCmdArgs& args)
{
    std::string line = args.Argv(0);
    // Starts at 1 because argument 0, the command's name, already opens the line. Arguments are
    // joined by single spaces.
    for (u32 i = 1; i < args.Argc(); ++i)
        line += std::string(" ") + args.Argv(i);
    RecordedConsoleLines().push_back(line);
}

// The handlers the recorder stands in for (the application's own, registered by an
// earlier test), given back when the test ends.
std::vector<std::pair<ConCmd*, ConCmdHandler>>& ReplacedConsoleHandlers()
{
    static std::vector<std::pair<ConCmd*, ConCmdHandler>> replaced;
    return replaced;
}

} // namespace

std::vector<std::string>& RecordConsoleCommands(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        // The registry keeps its entries for the process: an entry of the name is the
        // one every call finds, so the recorder takes its place for this test.
        if (ConCmd* existing = const_cast<ConCmd*>(ConCmdSystem::FindCommand(name))) {
            // A command that already has the recorder is left alone. Saving it again would store
            // the recorder as the handler to give back.
            if (existing->handler != &RecordConsoleLine) {
                ReplacedConsoleHandlers().emplace_back(existing, existing->handler);
                existing->handler = &RecordConsoleLine;
            }
        } else {
            // A name nobody has registered keeps the recorder for good, as there is no earlier
            // handler to restore.
            ConCmdSystem::RegisterCommand(name, &RecordConsoleLine);
        }
    }
    RecordedConsoleLines().clear();
    return RecordedConsoleLines();
}

void RestoreConsoleCommands()
{
    for (auto& [command, handler] : ReplacedConsoleHandlers())
        command->handler = handler;
    // Emptied so that a second call, or the next test's TearDown, does not put old handlers back.
    ReplacedConsoleHandlers().clear();
}

u16 FreeUdpPort()
{
    NetSocketHandle socket = zelNet::SocketCreate();
    NetAddress any;
    NetAddress bound;
    if (socket == NET_INVALID_SOCKET || !zelNet::SocketBind(socket, &any, 4096, 4096) ||
        !zelNet::SocketGetAddress(socket, bound))
        return 0;
    // The socket is closed before the port is handed out, so the test can bind it itself.
    zelNet::SocketClose(socket);
    return bound.port;
}

} // namespace zel::ai::test
