/*
 * Builds the world the character tests run in, at three levels. Once for the program, the
 * environment writes a temporary data folder, moves into it and starts files, scripts and classes.
 * Once for each suite, the shipped definitions are loaded and the test ones added on top. For each
 * test, the fixture creates the managers and then the entity container, and takes them down in the
 * opposite order. Its helpers spawn monsters and advance the shared clock, on which the entities'
 * timers depend.
 */
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "game/Ondrava/BaseCharacter.h"
#include "game/weapons/WeaponUtil.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameEvent.h"
#include "game/entities/RelationshipTable.h"
#include "game/entities/EntityView.h"
#include "game/logic/LevelPhysics.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/SystemPaths.h"
#include "kernel/XmlFile.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"
#include "Ondrava/OndravaTestUtil.h"

namespace zel::ai::test {

namespace {

zel::test::TempDir* g_ondRoot = nullptr;

std::string OndShippedGameData()
{
    // The path is made absolute because the environment changes the working folder right after
    // writing it down. For example, /src/tests/data gives /src/data/gamedata.
    if (const char* tests = std::getenv("ZEL_TEST_DATA"))
        return std::filesystem::absolute(std::string(tests) + "/../../data/gamedata").lexically_normal().string();
    return "data/gamedata";
}

zelUnk* CreateProbeMonster()
{
    return new ProbeMonster;
}

class OndravaEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_ondRoot = new zel::test::TempDir();
        const std::string& root = g_ondRoot->Path();
        zel::test::WriteFile(root + "/data/readme.txt", "data folder of the character tests\n");
        zel::test::WriteFile(root + "/DataSources.txt",
                             "data\n" + OndShippedGameData() + "\n" + OndShippedGameData() + "/../../data_gen\n");
        // Has to come before the file server starts, since DataSources.txt and its first entry,
        // data, are relative to the temporary folder.
        ASSERT_EQ(::chdir(root.c_str()), 0);
        ASSERT_TRUE(FileServer::Get()->Initialize("DataSources.txt"));
        ::setenv("XDG_DOCUMENTS_DIR", (root + "/documents").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/localdata").c_str(), 1);
        // The user folders were pointed into the temporary folder just above; they must be set
        // before the paths are worked out, or the tests could write to the user's real ones.
        InitSystemPaths();
        ClassRegistry::Init();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
        RegisterGlobalScriptNatives();
        ASSERT_TRUE(RegisterCharacterClasses());
        ASSERT_TRUE(RegisterWeaponClasses());
        ASSERT_TRUE(RegisterGameClasses());
        // Registered last, as its descriptor refers to that of BaseMonster.
        ASSERT_TRUE(ClassRegistry::Register(&ProbeMonster::s_probeDesc));
        if (!XmlFile::IsLibraryInitialized())
            XmlFile::InitLibrary();
    }

    void TearDown() override
    {
        // The definitions were loaded through Lua, so they go before the script server does.
        EntityDefs::Destroy(EntityDefs::Get());
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        // The process must not stay in a folder about to be deleted. A failure is only recorded,
        // so that the deletion below still happens.
        if (::chdir("/") != 0)
            ADD_FAILURE() << "cannot leave the test folder";
        delete g_ondRoot;
        g_ondRoot = nullptr;
    }
};

// The variable exists only to make the call before main runs. GoogleTest takes ownership of the
// environment and deletes it.
const auto* g_ondEnvironment = ::testing::AddGlobalTestEnvironment(new OndravaEnvironment);

// Groups 4 and 5 make the two sides that fight each other. TestKeys sets its keys to values other
// than the defaults, so that a key that is not read shows up.
const char* const OND_TEST_DEFS = R"(
Def.TestCharacter = { class = "BaseCharacter" }
Def.TestMonster = { class = "BaseMonster", relationship_group = 4, health = 100, attack_dist = 15, flee_dist = 3 }
Def.TestRival = { class = "BaseMonster", relationship_group = 5, health = 100, attack_dist = 15, flee_dist = 3 }
Def.TestProbe = { class = "ProbeMonster", relationship_group = 4, health = 100, attack_dist = 15, flee_dist = 3,
    blood_splat = { { decal = "blood", size = 1.0 } } }
Def.TestProbeRival = { class = "ProbeMonster", relationship_group = 5, health = 100, attack_dist = 15, flee_dist = 3 }
Def.TestEvader = { class = "ProbeMonster", relationship_group = 4, health = 100, melee_evade = 100 }
Def.TestKeys = { class = "BaseMonster", attack_dist = 12, flee_dist = 2, aware_dist = 40, ignore_height = 2.5,
    dist_to_feel = 6, damage_to_throw = 0.7, sector_to_face = 60, melee_evade = 25, range_evade = 75,
    range_evade_dist = 8, time_between_attacks = 5, dist_between_attacks = 2, time_between_pain = 4,
    time_to_notice_min = 0.2, time_to_notice_max = 0.3, time_to_lose_notice_min = 0.05,
    time_to_lose_notice_max = 0.15, hearing_sensitivity = 12, corpse_charge = 40 }
Def.TestInactive = { class = "BaseMonster", relationship_group = 4, health = 100 }
Def.TestDissolve = { class = "BaseMonster", relationship_group = 4, health = 100, dissolve_time = 2 }
)";

} // namespace

ClassDesc ProbeMonster::s_probeDesc = {"ProbeMonster", sizeof(ProbeMonster), &CreateProbeMonster, &zelUnk::Destroy,
                                       &BaseMonster::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

// Static, so that the render hook can read it without capturing the fixture.
bool OndravaTest::s_visible = false;

void OndravaTest::SetUpTestSuite()
{
    PhysicsModelTest::SetUpTestSuite();
    // The definitions are shared by all suites of the program; the environment destroys them at
    // the end.
    if (!EntityDefs::Get())
        EntityDefs::Create();
    ASSERT_TRUE(EntityDefs::Get()->Load("GameData/def/main.lua"));
    ASSERT_TRUE(ScriptServer::Get()->RunString(OND_TEST_DEFS, "defs"));
    // The script above only adds entries to the Def table that main.lua has filled, so the table
    // has to be read once more.
    EntityDefs::Get()->LoadDefsTable();
}

void OndravaTest::SetUp()
{
    PhysicsModelTest::SetUp();
    ApplyLevelPhysicsTables();
    EntityContainer::s_time = 0.0f;
    EntityContainer::s_frameTime = OND_DT;
    ASSERT_NE(AIManager::Create(), nullptr);
    ASSERT_NE(AIVisibilityCache::Create(), nullptr);
    ASSERT_NE(AISoundPool::Create(), nullptr);
    RelationshipTable* table = RelationshipTable::Create();
    ASSERT_NE(table, nullptr);
    table->Reset();
    // Sets both directions of each pair of different groups, six entries in all; members of one
    // group keep what Reset gives them.
    for (int a : {3, 4, 5})
        for (int b : {3, 4, 5})
            if (a != b)
                table->Set(a, b, 2);
    GameEventManager::Create();
    ActionEventManager::Create();
    // Comes after the managers, because monsters register with the AI manager when they spawn.
    container = CreateEntityContainer();
    ASSERT_NE(container, nullptr);
    // The container starts its clock at 0.
    EntityContainer::s_time = 0.0f;
    EntityContainer::s_frameTime = OND_DT;
    s_visible = false;
    GetMonsterWorldHooks().isRenderVisible = [](BaseEntity*) { return s_visible; };
    // The camera far away: monsters near each other stay awake by their distance only
    // when a test puts it close.
    SetEntityView(1, Vec3(0.0f, 0.0f, 0.0f));
    BaseCharacter::SetCurrentPlayer(nullptr);
}

void OndravaTest::TearDown()
{
    // The entities go first, while the managers they are registered with still exist.
    DestroyEntityContainer();
    ActionEventManager::Destroy();
    GameEventManager::Destroy();
    RelationshipTable::Destroy();
    AISoundPool::Destroy();
    AIVisibilityCache::Destroy();
    AIManager::Destroy();
    GetMonsterWorldHooks() = MonsterWorldHooks();
    PhysicsModelTest::TearDown();
}

BaseMonster* OndravaTest::SpawnMonster(const char* def, const Vec3& at, const char* name, const Vec3& facing)
{
    BaseEntity* e = container->SpawnEntity(def, name);
    // Null is returned for a definition that does not spawn and also for one of another class,
    // such as TestCharacter. The cast below relies on this check.
    if (!e || !IsGameClass(e, GameClass::BaseMonster))
        return nullptr;
    e->SetPositionDirection(at, facing);
    return static_cast<BaseMonster*>(e);
}

void OndravaTest::Floor()
{
    // The top of the floor is at y = 0, and it reaches 200 from the origin each way.
    Box(Vec3(0.0f, -0.5f, 0.0f), Vec3(200.0f, 0.5f, 200.0f), false, 1);
}

void OndravaTest::Frames(int n, const std::vector<BaseEntity*>& entities, bool physics, float dt)
{
    for (int i = 0; i < n; ++i) {
        EntityContainer::s_frameTime = dt;
        // The clock moves before the updates, so entities see the time of the new frame. Only the
        // listed ones are updated; actions follow, and physics comes last because controllers move
        // their bodies in that step.
        EntityContainer::s_time += dt;
        for (BaseEntity* e : entities)
            if (e && !e->HasFlags(ENTITY_REMOVED))
                e->Update();
        if (ActionEventManager* actions = ActionEventManager::Get())
            actions->Update(dt);
        if (physics)
            PhysicsWorld::Update(dt);
    }
}

const char* OndravaTest::StateOf(const BaseMonster* m)
{
    const MemberInfo* member = nullptr;
    // A thread without an active state gives an empty string and not null, so the result can
    // always be compared as text.
    if (!m->m_thread.GetActive(0, &member) || !member)
        return "";
    return member->scriptName;
}

} // namespace zel::ai::test
