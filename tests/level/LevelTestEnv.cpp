/*
 * Builds the world that the level tests run in, in three layers. A global googletest environment
 * enters a temporary folder, points the file server at it and at the shipped data, and starts
 * scripts, a null renderer and the model manager. Each suite then registers the game classes and
 * reloads the entity definitions, and each test gets its own container, event managers and clock.
 * The helpers below make entities, bodies and trucks in that container and step it frame by frame.
 * The temporary folder and the working directory are shared by the whole process, so the file
 * helpers work only between the environment's SetUp and TearDown.
 */
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "engine/ModelManager.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/RelationshipTable.h"
#include "game/Ondrava/BaseCharacter.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
#include "game/logic/CameraEntity.h"
#include "game/logic/LevelPhysics.h"
#include "game/logic/Player.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/Wheeled.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"
#include "kernel/SystemPaths.h"
#include "kernel/XmlFile.h"
#include "level/LevelTestUtil.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsWorld.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

namespace zel::ai::test {

namespace {

// Null outside the environment's SetUp and TearDown; the data helpers dereference it unchecked.
zel::test::TempDir* g_levelRoot = nullptr;

std::string LevelShippedData()
{
    // With the variable at /src/tests/data this gives /src/data/gamedata. The path is made
    // absolute because the working directory changes before the file server reads it.
    if (const char* tests = std::getenv("ZEL_TEST_DATA"))
        return std::filesystem::absolute(std::string(tests) + "/../../data/gamedata").lexically_normal().string();
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    // Climbs from the program's folder until a parent holds data/gamedata: /src/build/tests finds
    // /src/data/gamedata. If the link cannot be read, the path is empty and the loop is skipped.
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
        if (std::filesystem::is_directory(dir / "data" / "gamedata", ec))
            return (dir / "data" / "gamedata").string();
    return "data/gamedata";
}

class LevelEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_levelRoot = new zel::test::TempDir();
        const std::string& root = g_levelRoot->Path();
        zel::test::WriteFile(root + "/data/readme.txt", "data folder of the level tests\n");
        // Three sources, one per line: the temporary data folder, the shipped data, and data_gen
        // two levels above it, so /src/data/gamedata leads to /src/data_gen.
        zel::test::WriteFile(root + "/DataSources.txt",
                             "data\n" + LevelShippedData() + "\n" + LevelShippedData() + "/../../data_gen\n");
        // The list's name and its first entry are relative, so the folder must be entered before
        // the file server starts.
        ASSERT_EQ(::chdir(root.c_str()), 0);
        ASSERT_TRUE(FileServer::Get()->Initialize("DataSources.txt"));
        ::setenv("XDG_DOCUMENTS_DIR", (root + "/documents").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/localdata").c_str(), 1);
        // Both variables have to be set by now, so that the user's folders are placed in the
        // temporary folder and not in the real home.
        InitSystemPaths();
        if (!ScriptServer::Get()->GetState())
            ASSERT_TRUE(ScriptServer::Get()->Initialize());
        RegisterGlobalScriptNatives();
        if (!XmlFile::IsLibraryInitialized())
            XmlFile::InitLibrary();
        ASSERT_TRUE(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false));
        zel::test::LoadShippedPatterns();
        ModelManager::Create();
    }

    void TearDown() override
    {
        ModelManager::Destroy();
        rend::Shutdown();
        EntityDefs::Destroy(EntityDefs::Get());
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        // The process must leave the folder before it is deleted below.
        if (::chdir("/") != 0)
            ADD_FAILURE() << "cannot leave the test folder";
        delete g_levelRoot;
        g_levelRoot = nullptr;
    }
};

// Registered while the program's globals are initialised, before any test runs. Googletest takes
// ownership of the object, so it must not be deleted here.
const auto* g_levelEnvironment = ::testing::AddGlobalTestEnvironment(new LevelEnvironment);

} // namespace

void WriteLevelData(const std::string& name, const std::string& bytes)
{
    const std::string path = g_levelRoot->Path() + "/data/" + name;
    zel::test::WriteFile(path, bytes);
    // The name may already be indexed, for the shipped file or an earlier test's, so the old entry
    // goes before the new file is registered.
    FileServer::Get()->RemoveFromIndex(name.c_str());
    FileServer::Get()->RegisterDiskFile(path.c_str());
}

void RestoreShippedData(const std::string& name)
{
    std::error_code ec;
    // The error code keeps a file that no test has written from throwing. If nothing was shipped
    // under the name either, it simply stays out of the index.
    std::filesystem::remove(g_levelRoot->Path() + "/data/" + name, ec);
    FileServer::Get()->RemoveFromIndex(name.c_str());
    const std::string shipped = LevelShippedData() + "/" + name;
    if (std::filesystem::is_regular_file(shipped, ec))
        FileServer::Get()->RegisterDiskFile(shipped.c_str());
}

bool RunLua(const std::string& lua)
{
    return ScriptServer::Get()->RunString(lua.c_str(), "test");
}

float LuaNumber(const char* name)
{
    ScriptDict globals;
    ScriptServer::Get()->GetGlobals(globals);
    // Zero is returned for a missing global, so a test cannot tell that from a global that is 0.
    float v = 0.0f;
    globals.GetFloat(name, v);
    return v;
}

std::string LuaString(const char* name)
{
    ScriptDict globals;
    ScriptServer::Get()->GetGlobals(globals);
    const char* v = nullptr;
    return globals.GetString(name, v) && v ? std::string(v) : std::string();
}

void WireAction(ActionList& list, const char* target, const char* action, const char* params)
{
    ActionRecord* r = ActionList::NewRecord();
    ASSERT_NE(r, nullptr);
    r->target.Assign(target);
    r->action.Assign(action);
    r->params = params;
    r->timesToFire = -1;
    // Appended, so that the list fires in the order wired.
    ActionRecord** tail = &list.head;
    // Walks the links themselves, not the records, so an empty list needs no special case: tail
    // then still points at head.
    while (*tail)
        tail = &(*tail)->next;
    *tail = r;
    ++list.count;
}

std::string SavedRecord(BaseEntity* e)
{
    const std::string path = std::string(GetSystemPaths().userFolder.CStr()) + "/record.bin";
    {
        // The inner block closes the file before it is read back; each call writes over the same
        // record.bin.
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        EXPECT_TRUE(out.IsOpen());
        EXPECT_TRUE(e->SaveBinary(out));
    }
    return zel::test::ReadFile(path);
}

FileHandle RecordHandle(const std::string& bytes)
{
    // The handle reads from a copy, so the caller's string may go away. The extra byte keeps the
    // allocation from being empty and is not part of the size passed on.
    void* copy = ::operator new(bytes.size() + 1);
    std::memcpy(copy, bytes.data(), bytes.size());
    return FileHandle(MemoryFile::Create(copy, u32(bytes.size()), 0, true), "record");
}

void Dummy::TakeDamage(const DamageInfo& info)
{
    // Noted before the base class handles the damage, so the lists hold the values as they
    // arrived.
    damage.push_back(info.value);
    damageTypes.push_back(info.type);
    BaseEntity::TakeDamage(info);
}

void LevelTest::SetUpTestSuite()
{
    PhysicsModelTest::SetUpTestSuite();
    // Another suite of this program may have reset the class registry.
    if (ClassRegistry::GetCount() == 0)
        ClassRegistry::Init();
    ASSERT_TRUE(RegisterLevelClasses());
    ASSERT_TRUE(RegisterVehicleClasses());
    ASSERT_TRUE(Player::RegisterClass());
    ASSERT_TRUE(CameraEntity::RegisterClass()); // the test track's cinematic camera
    // The player character and the weapons he holds (not the monsters: a suite gives its
    // own).
    ASSERT_TRUE(SetGameClassDesc(GameClass::WeaponBase, &WeaponBase::s_classDesc));
    ASSERT_TRUE(SetGameClassDesc(GameClass::WeaponRifle, &WeaponRifle::s_classDesc));
    ASSERT_TRUE(RegisterPlayerCharacterClass());
    ASSERT_TRUE(SetGameClassDesc(GameClass::BaseCharacter, &BaseCharacter::s_classDesc));
    // The descriptors have to be set before this call, which registers the classes as a whole.
    ASSERT_TRUE(RegisterGameClasses());
    // Loaded afresh for every suite, emptied first as the game's reload does: loading over
    // the last suite's definitions would keep their script tables alive, and the script
    // heap of a whole run in one process would fill.
    if (!EntityDefs::Get())
        EntityDefs::Create();
    EntityDefs::Get()->Clear();
    ASSERT_TRUE(EntityDefs::Get()->Load("GameData/def/main.lua"));
}

void LevelTest::TearDownTestSuite() {}

void LevelTest::SetUp()
{
    PhysicsModelTest::SetUp();
    materials.indices["tire"] = materials.indices["metal"];
    ApplyLevelPhysicsTables();
    SetGameHooks(&hooks);
    container = CreateEntityContainer();
    events = GameEventManager::Create();
    ActionEventManager::Create();
    RelationshipTable::Create();
    // The clock is static, so without this a test would start at the time the last one reached.
    EntityContainer::s_time = 0.0f;
    EntityContainer::s_frameTime = LEVEL_DT;
    ASSERT_NE(container, nullptr);
}

void LevelTest::TearDown()
{
    // The container goes first, so that dying entities still find the event managers, the
    // relationships and the hooks. The physics of the base fixture goes last.
    DestroyEntityContainer();
    ActionEventManager::Destroy();
    GameEventManager::Destroy();
    RelationshipTable::Destroy();
    SetGameHooks(nullptr);
    PhysicsModelTest::TearDown();
}

BaseEntity* LevelTest::MakeEntity(const char* className, const char* name, const Vec3& at)
{
    const ClassDesc* desc = ClassRegistry::FindByName(className);
    zelUnk* object = desc && desc->create ? desc->create() : nullptr;
    // The cast of a null pointer gives null, so an unknown class, one without a factory and an
    // object that is no entity all end in the same failure.
    BaseEntity* e = dynamic_cast<BaseEntity*>(object);
    if (!e) {
        ADD_FAILURE() << "cannot make a " << className;
        return nullptr;
    }
    if (name)
        e->m_name.Assign(name);
    if (container->AddEntity(e) == ENTITY_ID_NONE) {
        ADD_FAILURE() << "the container refused " << className;
        return nullptr;
    }
    e->SetPosition(at);
    return e;
}

Dummy* LevelTest::MakeBody(const char* name, const Vec3& at, int boxes, bool damageable)
{
    Dummy* d = new Dummy();
    if (name)
        d->m_name.Assign(name);
    if (damageable)
        d->m_flags |= ENTITY_DAMAGEABLE;
    EXPECT_NE(container->AddEntity(d), ENTITY_ID_NONE);
    d->SetPosition(at);
    sdk::ShapeDesc s;
    s.type = sdk::SHAPE_BOX;
    s.dimensions = sdk::Vec3(0.4f, 0.4f, 0.4f);
    s.group = 2;
    PhysicsActor* w = Wrap(s, at, true, d);
    EXPECT_NE(w, nullptr);
    Forget(w);
    w->SetKinematic(true);
    // Further boxes stand one unit apart along x: with three, they sit at 0, 1 and 2. A count of
    // one or less leaves just the first.
    for (int i = 1; i < boxes; ++i)
        PhysicsActor::AddBoxShape(w, Vec3(0.4f, 0.4f, 0.4f), Matrix4::Translation(Vec3(float(i), 0.0f, 0.0f)), 0, 2, 0);
    // Both links are needed: the entity finds its actor through one, and the physics finds the
    // entity through the other.
    d->m_actor = w;
    w->owner = d;
    return d;
}

void LevelTest::MoveBody(Dummy* d, const Vec3& to)
{
    d->SetPosition(to);
    if (d->m_actor)
        d->m_actor->MoveKinematic(Matrix4::Translation(to));
}

Vehicle* LevelTest::MakeTruck(const char* name, const Vec3& at)
{
    // The floor is no entity and survives a cleared container, so the flag keeps a looping test
    // from stacking a second one.
    if (!floor) {
        Box(Vec3(0, -0.5f, 0), Vec3(300, 0.5f, 300), false, 1);
        floor = true;
    }
    BaseEntity* e = container->SpawnEntity("Truck", name);
    if (!e || !IsGameClass(e, GameClass::Vehicle)) {
        ADD_FAILURE() << "no truck";
        return nullptr;
    }
    // The position is set before the physics is created, so that the actor is built in the right
    // place.
    e->SetPosition(at);
    EXPECT_TRUE(e->CreatePhysics());
    return static_cast<Vehicle*>(e);
}

void LevelTest::Frame(int frames)
{
    for (int i = 0; i < frames; ++i) {
        EntityContainer::s_frameTime = LEVEL_DT;
        EntityContainer::s_time += LEVEL_DT;
        // Physics runs before the events, so what a step queues can be delivered in the same
        // frame. The purge comes last, so entities removed during the frame exist until its end.
        PhysicsWorld::Update(LEVEL_DT);
        events->Update(LEVEL_DT);
        if (ActionEventManager* actions = ActionEventManager::Get())
            actions->Update(LEVEL_DT);
        container->UpdateEntities(LEVEL_DT);
        container->PurgeRemoved();
    }
}

bool LevelTest::Act(BaseEntity* e, const char* action, const char* params, BaseEntity* activator)
{
    Variant v;
    // Without parameters the variant stays as constructed, which is not the same as passing an
    // empty string.
    if (params)
        v.SetString(params);
    return e && e->AcceptEvent(action, activator, nullptr, v);
}

} // namespace zel::ai::test
