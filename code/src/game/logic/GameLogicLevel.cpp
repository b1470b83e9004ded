// Level loading, the level's physics scene, the start of a level and its reset.
#include <algorithm>

#include "game/Ondrava/PlayerCharacter.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/RenderEntityPool.h"
#include "game/level/ScenePhysicsEntity.h"
#include "game/logic/GameLogic.h"
#include "game/logic/LevelPhysics.h"
#include "engine/ParticlesStorage.h"
#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Profiler.h"
#include "kernel/QuitRequest.h"
#include "kernel/Str.h"
#include "kernel/Timer.h"
#include "kernel/XmlFile.h"
#include "net/NetHost.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// While this is 0, ResetLevel keeps the entity definitions that Init has loaded. Any other value
// makes it clear them and read the file again.
CVar dbg_forceReloadDefs("dbg_forceReloadDefs", CVAR_INT, "0", CVAR_NONE);

// Null until SetLoadingTick is called, and progress reports then go nowhere.
GameLogic::LoadingTickFn g_loadingTick = nullptr;

// The level's environment settings are found by this entity name; see ApplyLevelEnvironment.
constexpr const char* GAME_ENV_SETTINGS_NAME = "map_env_settings";

// The level folder joined with a file name.
FixedString<260> LevelFile(const char* folder, const char* name)
{
    // A separator is added only where one is missing: "levels/a" gives "levels/a\Scene.xml", and
    // "levels/a/" gives "levels/a/Scene.xml". An empty folder leaves the bare file name, not a
    // path from the root.
    FixedString<260> path(folder);
    if (path.Length() > 0 && path.CStr()[path.Length() - 1] != '\\' && path.CStr()[path.Length() - 1] != '/')
        path.Append("\\");
    path.Append(name);
    return path;
}

// Stricter than a class test that accepts derived classes: the descriptor must be the very same
// one. Null gives false, so callers can pass a spawn result directly.
bool IsExactly(const BaseEntity* e, GameClass c)
{
    return e && e->GetClassDesc() == &GetGameClassDesc(c);
}

// Ends the profiler scope in the destructor, so the early returns of LoadMap cannot leave it open.
struct ProfileScope {
    explicit ProfileScope(const char* name) { Profiler::BeginScope(name); }
    ~ProfileScope() { Profiler::EndScope(); }
};

} // namespace

void GameLogic::SetLoadingTick(LoadingTickFn tick)
{
    g_loadingTick = tick;
}

void GameLogic::LoadingTick()
{
    if (g_loadingTick)
        g_loadingTick(2);
}

// Can be called more than once: LoadMap lifts the hold itself on a server, and its guard object
// does so again on the way out.
void GameLogic::ClearHold()
{
    if (m_netHost)
        m_netHost->refuseConnections = false;
}

// Calls an optional mission method without a result; a missing one is skipped silently. It uses
// the shared handle directly, so it must not run while another call on that handle is pending. A
// CallMission made from inside the method sees the pending call and takes a handle of its own.
void GameLogic::CallMissionFunction(const char* name, bool passRestart, bool restart)
{
    if (!m_mission.IsValid() || m_mission.GetType(name) != ScriptValueType::Function ||
        !m_mission.BeginMethodCall(name))
        return;
    if (passRestart)
        m_mission.PushBool(restart);
    ScriptBudgetScope budget(*ScriptServer::Get(), "Mission.lua");
    m_mission.CallVoid();
}

BaseEntity* GameLogic::SpawnScenePhysicsEntity()
{
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* e = container ? container->SpawnEntity(SCENE_PHYSICS_ENTITY_DEF, SCENE_PHYSICS_ENTITY_NAME) : nullptr;
    if (!e) {
        ZEL_LOG_ERROR("Failed to spawn entity 'ScenePhysicsEntity' for level!");
        return nullptr;
    }
    // The caller will cast this entity, so one of the wrong class is removed and reported as a
    // failure.
    if (!IsExactly(e, GameClass::ScenePhysicsEntity)) {
        ZEL_LOG_ERROR("Entity 'ScenePhysicsEntity' for level has invalid type!");
        e->Remove();
        return nullptr;
    }
    return e;
}

// Loads a level in a fixed order: the mission script, the scene physics entity, the scene with its
// triggers, then the multiplayer game. OnInit therefore runs before the level's entities exist,
// and OnPrecache after they are loaded. The level does not run yet when this returns; StartLevel
// sets it going. False means that something failed or that the user asked to quit.
bool GameLogic::LoadMap(const char* levelFolder, bool server, bool client, bool restart, bool fromSave)
{
    ProfileScope profile("LoadMap");
    MemoryTagScope tag("AI");
    m_started = false;
    m_state = GAME_STATE_LOADING;
    m_server = server;
    m_client = client;
    m_multiplayer = server || client;
    m_levelFolder.Assign(levelFolder ? levelFolder : "");
    // While a server loads, the host ignores connection requests; every way out of the
    // load lets them in again.
    if (m_server && m_netHost)
        m_netHost->refuseConnections = true;
    struct HoldEnd {
        GameLogic& logic;
        ~HoldEnd() { logic.ClearHold(); }
    } holdEnd{*this};

    // The old level's mission goes first, so if the new script cannot be loaded, no calls reach
    // the previous one.
    m_mission.Release();
    ScriptServer* scripts = ScriptServer::Get();
    if (m_client) {
        const FixedString<260> path = LevelFile(m_levelFolder.CStr(), "Mission_cl.lua");
        if (!scripts->RunDataFile(path.CStr()))
            ZEL_LOG_ERROR("Failed to load client mission script: %s", scripts->GetLastError());
        // An empty table is made first, so the handle is valid even if the script supplies no
        // "Mission". Mission calls then find no function and do nothing.
        m_mission.NewTable(scripts->Globals().GetState());
        if (scripts->Globals().GetType("Mission") == ScriptValueType::Table)
            scripts->Globals().GetDict("Mission", m_mission);
        else
            ZEL_LOG_ERROR("Failed to acquire global script table 'Mission'!");
    } else {
        // A dedicated server has nobody playing at it. Single player and a server with a local
        // player use slot 0, while the client branch leaves the slot as it is.
        m_localSlot = m_server && m_dedicated ? GAME_NO_LOCAL_SLOT : 0;
        const FixedString<260> path = LevelFile(m_levelFolder.CStr(), "Mission.lua");
        if (!scripts->RunDataFile(path.CStr())) {
            // Just a warning: a level without a mission script still loads, and its mission calls
            // do nothing.
            ZEL_LOG_WARNING("Failed to load mission script: %s", scripts->GetLastError());
        } else {
            if (scripts->Globals().GetType("Mission") == ScriptValueType::Table)
                scripts->Globals().GetDict("Mission", m_mission);
            else
                ZEL_LOG_ERROR("Failed to acquire global script table 'Mission'!");
            // A saved game skips OnInit, as it does not start the level afresh.
            if (!fromSave)
                CallMissionFunction("OnInit", true, restart);
        }
    }

    if (IsQuitRequested() || !SpawnScenePhysicsEntity())
        return false;

    bool ok = true;
    const FixedString<260> scenePath = LevelFile(m_levelFolder.CStr(), "Scene.xml");
    if (fromSave && m_multiplayer) {
        // Save games are not loaded in multiplayer.
        ZEL_LOG_ERROR("Failed to read '%s'", scenePath.CStr());
        LoadingTick();
        m_state = GAME_STATE_LOADED;
        return false;
    }
    // For a saved game the scene file is not read here, and the load counts as good so far.
    if (!fromSave) {
        if (m_client)
            ok = LoadScene(scenePath.CStr(), true);
        else
            ok = LoadScene(scenePath.CStr(), false);
    }
    if (IsQuitRequested()) {
        m_state = GAME_STATE_LOADED;
        return false;
    }
    if (m_server) {
        // The host must take connections again before the multiplayer game is set up, so the hold
        // ends here and not just at the return.
        ClearHold();
        if (!Seams().InitMultiplayerGame())
            ok = false;
    }
    LoadingTick();
    // Runs even if the scene had errors; the caller learns of those from the result.
    CallMissionFunction("OnPrecache", false, false);
    m_state = GAME_STATE_LOADED;
    return ok;
}

// A client reads just the local entities and returns early, without relationships, triggers or the
// PostSpawn pass. Otherwise an error is noted in ok and the loading goes on, so one run reports as
// many problems as it can.
bool GameLogic::LoadScene(const char* scenePath, bool clientOnly)
{
    EntityContainer* container = EntityContainer::Get();
    XmlFile doc;
    const bool read = doc.Load(scenePath);
    // The iterator may be used only when hasScene is true; after a failed read it is just the end
    // marker.
    XmlFileNode::ConstIterT scene = read ? doc.FindChild("Scene") : doc.ChildrenEnd();
    const bool hasScene = read && scene != doc.ChildrenEnd();
    if (clientOnly) {
        // A client gets what it lacks from the server: no file is no error.
        if (!hasScene)
            return true;
        XmlFileNode::ConstIterT entities = scene->FindChild("EntityContainer");
        if (entities == scene->ChildrenEnd()) {
            ZEL_LOG_ERROR("Could not find 'EntityContainer' node");
            return false;
        }
        const bool ok = container && container->LoadFromXmlNodeLocalOnly(*entities);
        LoadingTick();
        return ok;
    }

    bool ok = true;
    if (!read) {
        ZEL_LOG_ERROR("Failed to read '%s'", scenePath);
        ok = false;
    } else if (!hasScene) {
        ZEL_LOG_ERROR("Could not find 'Scene' node");
        ok = false;
    } else {
        XmlFileNode::ConstIterT entities = scene->FindChild("EntityContainer");
        if (entities != scene->ChildrenEnd()) {
            if (!container || !container->LoadFromXmlNode(*entities))
                ok = false;
            LoadingTick();
        } else {
            ZEL_LOG_ERROR("Could not find 'EntityContainer' node");
            ok = false;
        }
        XmlFileNode::ConstIterT relations = scene->FindChild("RelationshipTable");
        // The element is optional: a scene without it is fine, but one that is there and does not
        // load fails the level.
        if (relations != scene->ChildrenEnd() && !Seams().LoadRelationshipTable(*relations)) {
            ZEL_LOG_ERROR("Failed to load relationship table");
            ok = false;
        }
    }
    const FixedString<260> triggers = LevelFile(m_levelFolder.CStr(), "triggers.lua");
    // Triggers are made before the PostSpawn pass below, so they take part in it.
    if (!LoadTriggers(triggers.CStr(), m_ai))
        ok = false;
    // Every entity gets its PostSpawn, whatever an earlier one answered. An entity whose
    // element failed to load was removed and waits for its purge: it registers nowhere.
    if (container) {
        EntityInnerContainer& table = container->GetMainTable();
        // The next link is read after PostSpawn has returned, so an entity that PostSpawn links in
        // behind the current one is visited too.
        for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
            BaseEntity* e = table.GetNode(i).object;
            if (e && !e->HasFlags(ENTITY_REMOVED) && !e->PostSpawn())
                ok = false;
        }
    }
    return ok;
}

// Makes one trigger entity for each usable entry of the script table ai.Triggers. A level without
// the file is fine. Entries with an unusable key, a value that is not a table or a name already
// taken are skipped and do not fail the load.
bool GameLogic::LoadTriggers(const char* path, const ScriptDict& ai)
{
    if (!path || !*path) {
        ZEL_LOG_ERROR("Empty triggers file name");
        return false;
    }
    if (!FileServer::Get()->FileExists(path)) {
        ZEL_LOG_INFO("No triggers.lua for the map, skipping triggers loading");
        return true;
    }
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts->RunDataFile(path)) {
        ZEL_LOG_ERROR("Failed to load triggers '%s': %s", path, scripts->GetLastError());
        return false;
    }
    ScriptDict triggers;
    // The file just run is expected to fill "Triggers" in the ai table. That table belongs to the
    // caller, who passes the handle Init acquired.
    if (!ai.IsValid() || ai.GetType("Triggers") != ScriptValueType::Table || !ai.GetDict("Triggers", triggers)) {
        ZEL_LOG_ERROR("Failed to acquire script table 'ai.Triggers'");
        return false;
    }
    EntityContainer* container = EntityContainer::Get();
    if (!container)
        return false;
    ScriptDictIter it(triggers);
    for (bool more = it.First(); more; more = it.Next()) {
        // Keys are names: strings, or numbers read as text.
        FixedString<ENTITY_NAME_SIZE + 1> name;
        const char* key = nullptr;
        float number = 0.0f;
        // A number key becomes text through %g: 12 gives "12" and 1.5 gives "1.5". Only six
        // significant digits survive, so 1234567 becomes "1.23457e+06".
        const ScriptValueType keyType = it.GetKeyType();
        if (keyType == ScriptValueType::String && it.GetKeyString(key) && key)
            name.Assign(key);
        else if (keyType == ScriptValueType::Float && it.GetKeyFloat(number))
            name.Assign(Format("%g", static_cast<double>(number)));
        else
            continue;
        ScriptDict table;
        if (!it.GetValueDict(table))
            continue;
        // The search covers the whole container, so an entity of another kind with this name
        // blocks the trigger as well. The number key 5 and the string key "5" also collide, and
        // the later one is skipped.
        if (container->FindEntityByName(name.CStr())) {
            ZEL_LOG_ERROR("LoadTriggers: Attempting to load trigger '%s' but a trigger with this name already exists!",
                          name.CStr());
            continue;
        }
        // A full container refuses every further entity (each refusal dumps the whole
        // table): the triggers that would follow are not made.
        if (container->GetEntityCount() >= static_cast<i32>(ENTITY_MAX_OBJECTS)) {
            ZEL_LOG_ERROR("LoadTriggers: the entity container is full; trigger '%s' and those after it are not made",
                          name.CStr());
            break;
        }
        BaseEntity* trigger = container->SpawnEntity("Trigger", name.CStr());
        // The exact class is needed because LoadTrigger refuses anything else.
        if (!IsExactly(trigger, GameClass::Trigger)) {
            ZEL_LOG_ERROR("LoadTriggers: Failed to create trigger '%s'", name.CStr());
            if (trigger)
                trigger->Remove();
            continue;
        }
        // Unlike the skipped entries above, a trigger that cannot read its table ends the whole
        // load. Triggers made before it stay in the container.
        if (!Seams().LoadTrigger(trigger, name.CStr(), table))
            return false;
    }
    return true;
}

// Builds in order: the physics scene, the materials in it, the level's collision, then the level's
// physics tables. A failure on the way returns false and leaves the earlier steps in place.
bool GameLogic::InitPhysicsScene()
{
    Scene* scene = Scene::Get();
    // Without a loaded scene a cube of 2000 units a side around the origin serves as the bounds.
    const Aabb bounds = scene ? scene->GetBounds() : Aabb(Vec3(-1000.0f, -1000.0f, -1000.0f), Vec3(1000.0f, 1000.0f, 1000.0f));
    const EntityContainer* entities = EntityContainer::Get();
    // The count is kept at 0 or above before the conversion, since -1 as an unsigned value would
    // be 4294967295.
    const u32 entityCount = entities ? u32(std::max(entities->GetEntityCount(), 0)) : 0;
    if (!PhysicsWorld::CreateScene(bounds.min, bounds.max, entityCount)) {
        ZEL_LOG_ERROR("Failed to initialize physics scene!");
        return false;
    }
    if (GameMaterialManager* materials = GameMaterialManager::Get())
        materials->InitPhysMaterials();
    EntityContainer* container = EntityContainer::Get();
    // LoadMap has normally spawned this entity already. It is spawned here only if it cannot be
    // found by name.
    BaseEntity* e = container ? container->FindEntityByName(SCENE_PHYSICS_ENTITY_NAME) : nullptr;
    if (!e)
        e = SpawnScenePhysicsEntity();
    // The class test comes first because it guards the cast, and it also catches a null entity.
    if (!IsExactly(e, GameClass::ScenePhysicsEntity) ||
        !static_cast<ScenePhysicsEntity*>(e)->CreateCollision(bounds)) {
        ZEL_LOG_ERROR("Failed to initialize physics scene!");
        return false;
    }
    ApplyLevelPhysicsTables();
    return true;
}

bool GameLogic::ResetPhysics()
{
    const bool scene = InitPhysicsScene();
    EntityContainer* container = EntityContainer::Get();
    // The entities' physics is tried even when the scene failed, but settling and the new render
    // bounds wait until both have worked.
    const bool physics = container && container->CreateAllPhysics();
    if (scene && physics) {
        PhysicsWorld::SettleFrozen();
        Seams().UpdateAllRenderBounds();
    }
    return scene && physics;
}

// Starts a level that LoadMap has loaded. Update does nothing until m_started is set near the end,
// so OnStart runs before the first update of the level.
void GameLogic::StartLevel()
{
    // Multiplayer insists on camera mode 1. The variable is written only if it holds something
    // else.
    if (m_multiplayer) {
        CVar* camMode = CVar::Find("ed_camMode");
        if (camMode && camMode->GetInt() != 1)
            camMode->SetInt(1);
    }
    // Comes before OnStart, so the level's settings do not overwrite what the mission changes
    // there.
    ApplyLevelEnvironment();
    CallMissionFunction("OnStart", false, false);
    const char* eax = nullptr;
    if (m_mission.IsValid() && m_mission.GetType("DefaultEAX") == ScriptValueType::String &&
        m_mission.GetString("DefaultEAX", eax) && eax) {
        const int preset = SoundSystem::FindEaxPreset(eax);
        SoundSystem* sound = SoundSystem::Get();
        // A negative preset means the name is unknown. With no sound system a known name passes
        // without an error.
        if (preset < 0 || (sound && !sound->SetEaxPreset(preset)))
            ZEL_LOG_ERROR("Bad default EAX preset: '%s'", eax);
    }
    m_started = true;
    // The time spent loading ends the current timer frame.
    Timer::Tick();
}

void GameLogic::ApplyLevelEnvironment()
{
    if (EntityContainer* container = EntityContainer::Get()) {
        // The settings entity is optional, and one of another class under this name is ignored.
        BaseEntity* settings = container->FindEntityByName(GAME_ENV_SETTINGS_NAME);
        if (settings && IsGameClass(settings, GameClass::EnvironmentSettings))
            Seams().ApplyEnvironmentSettings(settings);
    }
}

// Empties the level but keeps the managers, the system scripts and normally the entity
// definitions, so another LoadMap can follow without a new Init. Entities go before the materials,
// the physics scene and the pools they draw on. False means that a data file could not be read
// again.
bool GameLogic::ResetLevel()
{
    GameLogicSeams& seams = Seams();
    m_state = GAME_STATE_UNLOADING;
    // Stops Update from working on a level that is being taken apart.
    m_started = false;
    for (EntityId& p : m_players)
        p = EntityId();
    // The snapshot history goes back to its pools; the entities' baselines with it.
    m_snapshots.DropAll();

    // Restores the physics rate and the time scale, so the next level does not start slowed.
    StopSlowMotion();
    seams.StopCinematic();
    seams.ResetScreenEffects();
    if (EntityContainer* container = EntityContainer::Get())
        container->Clear();
    // The ring, demon mode and harvesting may have left the world slowed and muffled.
    PlayerCharacter::RestoreEngineEffects();
    // Free-standing effects hold scene items: they go before the level's scene does.
    if (ParticlesStorage* particles = ParticlesStorage::Get())
        particles->ClearSpawnedEffects();
    seams.ClearCollisionSounds();
    if (ActionEventManager* actions = ActionEventManager::Get())
        actions->Clear();
    if (GameEventManager* events = GameEventManager::Get())
        events->Clear();
    if (GameMaterialManager* materials = GameMaterialManager::Get())
        materials->Clear();
    seams.ResetRelationshipTable();
    seams.ResetHotStart();
    seams.ResetAIManagers();
    // The scene is released after the entities are cleared, since their bodies live in it. The
    // physics materials are then loaded again for the next level.
    PhysicsWorld::ReleaseScene();
    PhysicsWorld::ApplyVisualizationCvars();
    PhysicsWorld::LoadMaterials();
    seams.ClearRumble();
    seams.ClearWorldGraph();
    if (CVar* volume = CVar::Find("s_fxGameVolume"))
        volume->SetInt(255);
    // The pools are emptied once the entities that used them are gone.
    RenderEntityPool::ReleaseAll();
    seams.ReleaseFlarePool();
    // Set before the files are read again, so the state is idle even when this returns false.
    m_state = GAME_STATE_IDLE;

    // The materials were cleared above, so they have to be loaded again here, whatever
    // dbg_forceReloadDefs says.
    if (!GameMaterialManager::Get() || !GameMaterialManager::Get()->Load()) {
        ZEL_LOG_ERROR("Failed to load game materials (%s)", GAME_MATERIALS_FILE);
        return false;
    }
    if (dbg_forceReloadDefs.GetInt() != 0 && EntityDefs::Get()) {
        EntityDefs::Get()->Clear();
        if (!EntityDefs::Get()->Load(ENTITY_DEFS_FILE)) {
            ZEL_LOG_ERROR("Failed to load EntityDefs (%s)", ENTITY_DEFS_FILE);
            return false;
        }
    }
    return true;
}

} // namespace zel::ai
