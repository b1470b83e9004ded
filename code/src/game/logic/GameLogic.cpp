/*
 * Boots, runs and tears down the game side of the program through a single GameLogic object. Init
 * registers the entity classes, builds the managers, runs the system scripts and loads the data
 * files; Shutdown undoes that through DestroyAll. GameLogicSeams forwards to the managers and can
 * be swapped by SetSeams, while the nested Hooks object carries the entity framework's questions
 * back to the logic. Update does its work while m_started is set, and runs events, entities, AI
 * and sounds in a fixed order. Mission calls, player slots and slow motion are state that the
 * level code shares.
 */
#include "game/logic/GameLogic.h"

#include <new>

#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/BaseCharacter.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/Ondrava/WorldGraph.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/DebugDraw.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/FeedbackManager.h"
#include "game/entities/Flare.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/RelationshipTable.h"
#include "game/entities/ScreenEffects.h"
#include "game/level/CollisionSoundsList.h"
#include "game/level/EnvironmentSettings.h"
#include "game/level/LevelClasses.h"
#include "game/level/ScenePhysicsEntity.h"
#include "game/level/Trigger.h"
#include "game/logic/GameCommands.h"
#include "game/logic/CameraEntity.h"
#include "game/logic/Cinematics.h"
#include "game/logic/HotStart.h"
#include "game/logic/NetworkSystem.h"
#include "game/logic/Player.h"
#include "game/weapons/Tracer.h"
#include "game/logic/PlayerStats.h"
#include "game/logic/ScriptNatives.h"
#include "kernel/FileServer.h"
#include "kernel/ConCmdArgs.h"
#include "kernel/Str.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/Wheeled.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Timer.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptServer.h"

namespace zel::ai {

namespace {

// Stands in while no other seams are set, so Seams() can return a reference and its callers need
// no null test.
GameLogicSeams g_neutralSeams;
// Not owned: SetSeams just stores the pointer, so the object must outlive its use here. Null
// selects g_neutralSeams again.
GameLogicSeams* g_seams = nullptr;

// The system scripts in boot order, with the name their failure line gives them.
struct SystemScript {
    const char* path;
    const char* name;
};
// Init runs these from top to bottom and gives up at the first failure, so a script may count on
// those above it having run.
constexpr SystemScript SYSTEM_SCRIPTS[] = {
    {"scripts/zelsys.lua", "zelsys.lua"},
    {"scripts/zeldebug.lua", "zeldebug.lua"},
    {"scripts/zelnetwork.lua", "zelnetwork.lua"},
    {"scripts/AI/main.lua", "ai/main.lua"},
};

// A variable that is not registered is passed over silently.
void SetVar(const char* name, float value)
{
    if (CVar* var = CVar::Find(name))
        var->SetFloat(value);
}

float GetVar(const char* name, float fallback)
{
    const CVar* var = CVar::Find(name);
    return var ? var->GetFloat() : fallback;
}

// The result is used as a divisor for the physics rate, so zero must not get through. 0.5 comes
// back unchanged, while 0 and -1 become GAME_MIN_SLOW_MOTION. There is no upper limit: 2 passes as
// well.
float ClampFactor(float factor)
{
    // Written as "greater than" so that a NaN, which fails the comparison, also ends up at the
    // minimum.
    if (factor > 0.0f)
        return factor;
    ZEL_LOG_WARNING("GameLogic: slow-motion factor %g is not above 0, using %g", static_cast<double>(factor),
                    static_cast<double>(GAME_MIN_SLOW_MOTION));
    return GAME_MIN_SLOW_MOTION;
}

} // namespace

// What the entity framework asks of the game logic.
class GameLogic::Hooks : public LevelHooks {
public:
    // Keeps a reference, so the hooks must not outlive the logic; DestroyAll deletes them.
    explicit Hooks(GameLogic& logic) : m_logic(logic) {}
    bool IsServer() const override { return m_logic.m_server; }
    bool IsClient() const override { return m_logic.m_client; }
    bool IsMultiplayer() const override { return m_logic.m_multiplayer; }
    int GetLevelState() const override { return m_logic.m_state; }
    bool CallMission(const char* name, const MissionArg* args, int count, bool* result) override
    {
        return m_logic.CallMission(name, args, count, result);
    }
    void AddToAutoFade(BaseEntity* entity, float delay, float fadeTime) override
    {
        AutoFadeRemoveList::Add(entity, delay, fadeTime);
    }
    void UpdateAutoFade(float frameTime) override { AutoFadeRemoveList::Update(frameTime); }
    // The loading screen moves on (stage 2) for each definition read.
    void ReportLoadingProgress(u32) override { m_logic.LoadingTick(); }
    void ClearAutoFade() override { AutoFadeRemoveList::Clear(); }
    // The tracers' block pool lives as long as the entity container; their model is
    // precached with each level.
    void CreateClassPools() override
    {
        LevelHooks::CreateClassPools();
        Tracer::CreatePool();
    }
    void FreeClassPools() override
    {
        LevelHooks::FreeClassPools();
        Tracer::FreePool();
    }
    void OnLevelLoaded() override
    {
        LevelHooks::OnLevelLoaded();
        Tracer::PrecacheModel();
    }
    int GetPlayerSlot(const BaseEntity* player) override
    {
        // The framework passes a plain entity, so its class is tested before the cast.
        const Player* p = player && player->IsA(&Player::s_classDesc) ? static_cast<const Player*>(player) : nullptr;
        return p ? m_logic.GetPlayerSlot(p) : GAME_NO_CLIENT_SLOT;
    }
    // The character on foot while it walks (a hidden hero waits for the player to get out).
    BaseEntity* GetPlayerCharacter() override
    {
        PlayerCharacter* pc = PlayerCharacter::GetCurrentCharacter();
        return pc && !pc->HasFlags(ENTITY_HIDDEN | ENTITY_REMOVED) ? pc : nullptr;
    }
    void StartSlowMotion(float factor) override { m_logic.StartSlowMotion(factor); }
    void StopSlowMotion() override { m_logic.StopSlowMotion(); }
    void SetSlowMotionFactor(float factor) override { m_logic.SetSlowMotionFactor(factor); }
    bool IsSlowMotionActive() override { return m_logic.IsSlowMotionActive(); }
    float GetSlowMotionFactor() override { return m_logic.GetSlowMotionFactor(); }
    BaseEntity* GetLocalPlayerVehicle() override
    {
        Player* p = m_logic.GetLocalPlayer();
        return p ? p->GetVehicle() : nullptr;
    }
    // The player arrives as a network id. An unknown id, an entity that is not a player or a null
    // vehicle changes nothing, so this call cannot take a player out of a vehicle. A vehicle the
    // player already has is not set a second time.
    void BindPlayerVehicle(i32 playerNetworkId, BaseEntity* vehicle) override
    {
        EntityContainer* container = EntityContainer::Get();
        Player* p = container ? Player::Cast(container->FindNetworkEntity(playerNetworkId)) : nullptr;
        if (p && vehicle && p->GetVehicle() != vehicle)
            p->SetVehicle(vehicle);
    }
    void OnPlayerVehicleKilled(BaseEntity* vehicle, BaseEntity* attacker) override
    {
        // On a client or in single player the kill is dropped here, since the server alone handles
        // it.
        if (m_logic.m_server)
            m_logic.OnPlayerVehicleKilled(vehicle, attacker);
    }
    void SendToAllClients(const BitStream& message, int excludeSlot, int channel) override
    {
        // Without a network system the message is dropped without an error.
        if (NetworkSystem* net = NetworkSystem::Get())
            net->SendToAllClients(message, excludeSlot, channel);
    }
    bool HasLocalPlayer() override { return m_logic.GetLocalPlayer() != nullptr; }
    bool IsLocalGodMode() override
    {
        Player* p = m_logic.GetLocalPlayer();
        return p && p->m_godMode;
    }
    bool LaunchGuidedMissile(const char* defName) override
    {
        Player* p = m_logic.GetLocalPlayer();
        return p && p->LaunchGuidedMissile(defName);
    }
    BaseEntity* GetLocalGuidedMissile() override
    {
        Player* p = m_logic.GetLocalPlayer();
        return p ? p->GetGuidedMissile() : nullptr;
    }
    // Items take themselves through LevelHooks::TouchItem.
    bool RaiseLocalPortraitBits(BaseEntity* player, u32 bits) override
    {
        Player* p = m_logic.GetLocalPlayer();
        BaseEntity* portrait = p && p == player ? p->GetHudPortrait() : nullptr;
        if (!portrait)
            return false;
        GetPlayerPeers().SetPortraitBits(portrait, bits, true);
        return true;
    }

private:
    GameLogic& m_logic;
};

GameLogic* GameLogic::s_instance = nullptr;

// Takes effect at the next Seams() call. Init, Update and the other methods that keep the
// reference finish with the seams they started with.
void GameLogic::SetSeams(GameLogicSeams* seams)
{
    g_seams = seams;
}

// A manager that cannot be made is logged and the boot goes on. That is why the methods below test
// Get() before they use a manager.
void GameLogicSeams::CreateManagers()
{
    if (!RelationshipTable::Create())
        ZEL_LOG_ERROR("GameLogicSeams::CreateManagers: the relationship table could not be made");
    ScreenEffects::Create();
    FeedbackManager::Create();
    if (!HotStart::Create())
        ZEL_LOG_ERROR("GameLogicSeams::CreateManagers: the hot start could not be made");
    // The chain stops at the first failure: without the AI manager, neither the visibility cache
    // nor the sound pool is tried, and one log line stands for the three.
    if (!AIManager::Create() || !AIVisibilityCache::Create() || !AISoundPool::Create())
        ZEL_LOG_ERROR("GameLogicSeams::CreateManagers: the AI managers could not be made");
    if (!Cinematics::Create())
        ZEL_LOG_ERROR("GameLogicSeams::CreateManagers: the cinematics could not be made");
    // The monsters hear nothing while a sequence plays.
    GetMonsterWorldHooks().isCinematicPlaying = &Cinematics::IsAnyPlaying;
}

void GameLogicSeams::DestroyManagers()
{
    // The hook is taken back before the cinematics go, so monsters do not ask a destroyed manager.
    // A function that someone else has put there since is left alone.
    if (GetMonsterWorldHooks().isCinematicPlaying == &Cinematics::IsAnyPlaying)
        GetMonsterWorldHooks().isCinematicPlaying = nullptr;
    // From here on the managers go in the reverse order of CreateManagers.
    Cinematics::Destroy();
    AISoundPool::Destroy();
    AIVisibilityCache::Destroy();
    AIManager::Destroy();
    HotStart::Destroy();
    FeedbackManager::Destroy();
    ScreenEffects::Destroy();
    RelationshipTable::Destroy();
}

void GameLogicSeams::ClearCollisionSounds()
{
    CollisionSoundsList::Clear();
}

void GameLogicSeams::PlayCollisionSounds()
{
    CollisionSoundsList::PlayCollisionSounds();
}

void GameLogicSeams::PlayBreakSounds()
{
    CollisionSoundsList::PlayBreakSounds();
}

void GameLogicSeams::ApplyEnvironmentSettings(BaseEntity* settings)
{
    // The class test guards the unchecked cast: null or an entity of another class is ignored.
    if (settings && IsGameClass(settings, GameClass::EnvironmentSettings))
        static_cast<EnvironmentSettings*>(settings)->ApplySettings();
}

void GameLogicSeams::ResetScreenEffects()
{
    if (ScreenEffects* fx = ScreenEffects::Get())
        fx->Reset();
}

void GameLogicSeams::ClearWorldGraph()
{
    WorldGraph::Get().Clear();
}

void GameLogicSeams::InitCinematics()
{
    if (Cinematics* cine = Cinematics::Get()) {
        cine->Clear();
        cine->Init();
    }
}

void GameLogicSeams::StopCinematic()
{
    if (Cinematics* cine = Cinematics::Get())
        cine->StopSequence(false, false);
}

void GameLogicSeams::UpdateCinematics(float dt)
{
    if (Cinematics* cine = Cinematics::Get())
        cine->Update(dt);
}

void GameLogicSeams::ResetHotStart()
{
    if (HotStart* hs = HotStart::Get())
        hs->Reset();
}

void GameLogicSeams::UpdateHotStart(float dt)
{
    if (HotStart* hs = HotStart::Get())
        hs->Update(dt);
}

// The three are tested one by one because CreateManagers may have made just some of them.
void GameLogicSeams::ResetAIManagers()
{
    if (AIManager* manager = AIManager::Get())
        manager->ResetSchedule();
    if (AIVisibilityCache* cache = AIVisibilityCache::Get())
        cache->Clear();
    if (AISoundPool* pool = AISoundPool::Get())
        pool->Reset();
}

void GameLogicSeams::ClearRumble()
{
    if (FeedbackManager* rumble = FeedbackManager::Get())
        rumble->Clear();
}

void GameLogicSeams::UpdateRumble(float realFrameTime)
{
    if (FeedbackManager* rumble = FeedbackManager::Get())
        rumble->Update(realFrameTime);
}

// Holds the manager to its period, measured in world time. After an update at time 10 nothing
// happens until the time is past 10 plus AI_MANAGER_PERIOD; reaching it exactly is not enough. A
// clock set back to 0 would keep the manager idle until it had caught up, unless its last update
// time is reset too.
void GameLogicSeams::UpdateAIManager(float worldTime)
{
    AIManager* manager = AIManager::Get();
    if (manager && worldTime > manager->GetLastUpdateTime() + AI_MANAGER_PERIOD)
        manager->Update();
}

void GameLogicSeams::UpdateAISoundPool(float worldTime)
{
    if (AISoundPool* pool = AISoundPool::Get())
        pool->Update(worldTime);
}

void GameLogicSeams::ReleaseFlarePool()
{
    FlareBasePool::ReleaseAll();
}

void GameLogicSeams::UpdateAllRenderBounds()
{
    if (EntityContainer* container = EntityContainer::Get())
        container->UpdateAllRenderBounds();
}

void GameLogicSeams::RegisterCvarsAndCommands()
{
    RegisterGameCommands();
}

void GameLogicSeams::RegisterNatives()
{
    RegisterGameNatives();
}

void GameLogicSeams::LoadToolTextures()
{
    DebugDraw::LoadToolTextures();
}

void GameLogicSeams::FreeToolTextures()
{
    DebugDraw::FreeToolTextures();
}

void GameLogicSeams::ResetRelationshipTable()
{
    if (RelationshipTable* table = RelationshipTable::Get())
        table->Reset();
}

bool GameLogicSeams::LoadRelationshipTable(const XmlFileNode& node)
{
    RelationshipTable* table = RelationshipTable::Get();
    // A missing table counts as a failure, which LoadScene turns into a failed level load.
    return table && table->LoadElement(node);
}

bool GameLogicSeams::LoadTrigger(BaseEntity* trigger, const char* name, const ScriptDict& table)
{
    // Compares the class descriptor itself, so a class derived from Trigger is refused too.
    if (!trigger || trigger->GetClassDesc() != &GetGameClassDesc(GameClass::Trigger))
        return false;
    return Trigger::LoadFromScript(static_cast<Trigger*>(trigger), name, table);
}

GameLogicSeams& GameLogic::Seams()
{
    return g_seams ? *g_seams : g_neutralSeams;
}

// A second call returns the object that exists already. The result can be null, because the
// allocation does not throw.
GameLogic* GameLogic::Create()
{
    if (s_instance)
        return s_instance;
    MemoryTagScope tag("AI");
    s_instance = new (std::nothrow) GameLogic();
    return s_instance;
}

// The destructor runs Shutdown if Init is still in force, so no separate Shutdown call is needed
// before this.
void GameLogic::Destroy()
{
    delete s_instance;
    s_instance = nullptr;
}

GameLogic::GameLogic()
{
    for (EntityId& p : m_players)
        p = EntityId();
    // Read here so that SetSlowMotionFactor has a rate to divide even if StartSlowMotion has not
    // run yet. 60 serves when the variable does not exist.
    m_savedPhysicsRate = GetVar("ph_timingStep", 60.0f);
}

GameLogic::~GameLogic()
{
    if (m_initialised)
        Shutdown();
    // Also covers an object whose Init was not called, since the script handles are members in
    // either case.
    ReleaseScriptTables();
    // Covers an object deleted directly instead of through Destroy.
    if (s_instance == this)
        s_instance = nullptr;
}

void GameLogic::ReleaseScriptTables()
{
    m_mission.Release();
    m_ai.Release();
}

// Returns true at once when already initialised. The script server and the file server must be up
// before the call. On failure it shuts down again and returns false, so the flag is clear and a
// later call starts from the beginning.
bool GameLogic::Init()
{
    MemoryTagScope tag("AI");
    if (m_initialised)
        return true;
    // Set before the work starts, because Shutdown does nothing while the flag is clear and the
    // failure paths below depend on it to clean up.
    m_initialised = true;
    m_state = GAME_STATE_IDLE;
    GameLogicSeams& seams = Seams();

    // The level entities' classes join the game's class list before anything registers
    // it (the entity container does).
    RegisterLevelClasses();
    RegisterVehicleClasses();
    RegisterCharacterClasses();
    Player::RegisterClass();
    CameraEntity::RegisterClass();
    // The hooks must be in place before CreateEntityContainer, since the tracer pool, which lives
    // as long as the container, is made through them.
    m_hooks = new (std::nothrow) Hooks(*this);
    if (m_hooks)
        SetGameHooks(m_hooks);
    GameEventManager::Create();
    EntityDefs::Create();
    GameMaterialManager::Create();
    ActionEventManager::Create();
    CreateEntityContainer();
    CollisionSoundsList::Register();
    seams.CreateManagers();

    // A refused class is reported but does not stop the boot, unlike the scripts and data files
    // below.
    if (!RegisterGameClasses())
        ZEL_LOG_ERROR("GameLogic::Init: the class registry refused a game class");
    seams.RegisterCvarsAndCommands();
    seams.RegisterNatives();
    seams.InitSnapshotPools();

    ScriptServer* scripts = ScriptServer::Get();
    for (const SystemScript& s : SYSTEM_SCRIPTS) {
        if (!scripts->RunDataFile(s.path)) {
            ZEL_LOG_ERROR("Failed to load %s: '%s'", s.name, scripts->GetLastError());
            Shutdown();
            return false;
        }
    }
    // The scripts above have just run, so the global "ai" table should exist now. The handle is
    // kept until Shutdown, and LoadTriggers later reads "Triggers" from it.
    m_ai.Release();
    if (scripts->Globals().GetType("ai") != ScriptValueType::Table || !scripts->Globals().GetDict("ai", m_ai)) {
        ZEL_LOG_ERROR("Failed to acquire global script table 'ai'");
        Shutdown();
        return false;
    }
    if (!GameMaterialManager::Get() || !GameMaterialManager::Get()->Load()) {
        ZEL_LOG_ERROR("Failed to load game materials (%s)", GAME_MATERIALS_FILE);
        Shutdown();
        return false;
    }
    if (!EntityDefs::Get() || !EntityDefs::Get()->Load(ENTITY_DEFS_FILE)) {
        ZEL_LOG_ERROR("Failed to load EntityDefs (%s)", ENTITY_DEFS_FILE);
        Shutdown();
        return false;
    }
    // The statistics' limits, prices and bonuses: data, optional.
    if (!FileServer::Get()->FileExists(PLAYER_STATS_SCRIPT))
        ZEL_LOG_WARNING("GameLogic::Init: '%s' not found, players get no statistics limits", PLAYER_STATS_SCRIPT);
    else if (!scripts->RunDataFile(PLAYER_STATS_SCRIPT))
        ZEL_LOG_ERROR("GameLogic::Init: failed to run '%s': '%s'", PLAYER_STATS_SCRIPT, scripts->GetLastError());
    seams.InitCinematics();
    seams.LoadToolTextures();
    return true;
}

// A second call finds the flag clear and returns true without doing anything.
bool GameLogic::Shutdown()
{
    if (!m_initialised)
        return true;
    GameLogicSeams& seams = Seams();
    seams.FreeToolTextures();
    m_state = GAME_STATE_UNLOADING;
    m_started = false;
    // Both script tables are let go before the entities are destroyed, so a mission call made
    // during the teardown finds no valid table and returns false.
    m_ai.Release();
    m_mission.Release();
    seams.ResetMultiplayerGame();
    seams.FreeSnapshotPools();
    DestroyAll();
    m_initialised = false;
    m_state = GAME_STATE_NONE;
    return true;
}

// The order matters: the entities go first, then the events and data they were using, then the
// managers and the physics scene. Shutdown is the normal way in, as it also releases the scripts
// and sets the state.
void GameLogic::DestroyAll()
{
    GameLogicSeams& seams = Seams();
    seams.ClearWorldGraph();
    // Puts the physics rate and the time scale back; the console variables outlive this object and
    // would otherwise stay slowed.
    StopSlowMotion();
    DestroyEntityContainer();
    // The manager gives its pending events back to the pool first: freeing the pool's
    // blocks under them would leave the queue pointing into freed memory.
    ActionEventManager::Destroy();
    ActionEventPool::FreeAll();
    ActionRecordPool::FreeAll();
    CollisionSoundsList::Unregister();
    GameMaterialManager::Destroy();
    EntityDefs::Destroy(EntityDefs::Get());
    GameEventManager::Destroy();
    seams.DestroyManagers();
    PhysicsWorld::ReleaseScene();
    SetVar("s_fxGameVolume", 255.0f);
    // The hooks go last because destroying the container still frees the class pools through them.
    // They are unregistered only if they are still the current ones.
    if (m_hooks) {
        if (&GetGameHooks() == m_hooks)
            SetGameHooks(nullptr);
        delete m_hooks;
        m_hooks = nullptr;
    }
}

// Returns false when there is no mission or no function of that name, and true once the method has
// been called, even if the script then failed. The result is written only when a boolean came
// back, so the caller should preset it: a preset of true stays true after a failed call.
bool GameLogic::CallMission(const char* name, const MissionArg* args, int count, bool* result)
{
    // A mission method may cause another (its OnStart gives the player a truck, which calls
    // OnPlayerVehicleChanged): the inner call goes through a handle of its own, since the
    // outer one's call is still pending on the shared handle.
    ScriptDict nested;
    const bool pending = m_mission.IsCallPending();
    if (pending)
        nested = m_mission;
    ScriptDict& mission = pending ? nested : m_mission;
    // BeginMethodCall comes last because it opens a call that CallBool or CallVoid must finish.
    // Nothing after this line returns before one of them has run.
    if (!mission.IsValid() || mission.GetType(name) != ScriptValueType::Function || !mission.BeginMethodCall(name))
        return false;
    for (int i = 0; i < count; ++i) {
        const MissionArg& a = args[i];
        switch (a.kind) {
        case MissionArg::BOOL: mission.PushBool(a.b); break;
        case MissionArg::INT: mission.PushInt(a.i); break;
        case MissionArg::FLOAT: mission.PushFloat(a.f); break;
        case MissionArg::OBJECT: mission.PushObject(a.object); break;
        // A null text reaches the script as an empty string, so the argument count stays right.
        case MissionArg::STRING: mission.PushString(a.text ? a.text : ""); break;
        case MissionArg::VECTOR: mission.PushVec3(a.v); break;
        }
    }
    ScriptBudgetScope budget(*ScriptServer::Get(), "Mission.lua");
    if (result) {
        bool value = false;
        if (mission.CallBool(value))
            *result = value;
    } else {
        mission.CallVoid();
    }
    return true;
}

// A slot outside the range yields an empty id instead of reading past the array.
EntityId GameLogic::GetPlayerId(int slot) const
{
    return slot >= 0 && slot < GAME_PLAYER_SLOTS ? m_players[slot] : EntityId();
}

void GameLogic::SetPlayerId(int slot, EntityId id)
{
    if (slot >= 0 && slot < GAME_PLAYER_SLOTS)
        m_players[slot] = id;
}

// Puts a player into a slot and names it after the slot: slot 2 gives "Player2". A null player
// means one is spawned here. Whoever held the slot is removed, so do not pass the entity that is
// already in it. Null comes back for a bad slot or a failed spawn, and in the second case the slot
// is left empty.
Player* GameLogic::CreatePlayer(int slot, Player* player)
{
    if (slot < 0 || slot >= GAME_PLAYER_SLOTS)
        return nullptr;
    EntityContainer* container = EntityContainer::Get();
    if (BaseEntity* old = m_players[slot].GetEntity()) {
        // Frees its "Player<slot>" name for the new one.
        if (container)
            container->SetEntityName(old->GetId(), "### mega cool enique name ###");
        old->Remove();
    }
    if (!player && container) {
        BaseEntity* spawned = container->SpawnEntity("Player", nullptr);
        // Should the definition yield an entity of another class, the cast gives null and the
        // stray entity is removed.
        player = Player::Cast(spawned);
        if (spawned && !player)
            spawned->Remove();
    }
    m_players[slot] = player ? player->GetId() : EntityId();
    if (player && container) {
        // "Player" takes 6 characters and the terminator 1, which leaves room for 9 digits.
        char name[16];
        SPrintf(name, sizeof(name), "Player%d", slot);
        container->SetEntityName(player->GetId(), name);
    }
    return player;
}

// The slots hold ids, not pointers, and the id is resolved on each call, so an entity that is gone
// gives null.
Player* GameLogic::GetPlayer(int slot) const
{
    return slot >= 0 && slot < GAME_PLAYER_SLOTS ? Player::Cast(m_players[slot].GetEntity()) : nullptr;
}

Player* GameLogic::GetLocalPlayer() const
{
    return GetPlayer(m_localSlot);
}

Player* GameLogic::FindPlayerByName(const char* name) const
{
    if (!name)
        return nullptr;
    // Goes up from slot 0, so the lowest slot wins when two players share a nickname.
    for (int slot = 0; slot < GAME_PLAYER_SLOTS; ++slot)
        if (Player* p = GetPlayer(slot); p && StrCmp(p->GetNickname(), name) == 0)
            return p;
    return nullptr;
}

Player* GameLogic::FindPlayerByArg(const ConCmdArgs& args) const
{
    const char* arg = args.Argv(1);
    // A number is taken as a slot before names are tried: "3" means slot 3, even if someone has
    // the nickname "3".
    if (StrIsNumber(arg))
        return GetPlayer(StrToInt(arg));
    return FindPlayerByName(arg);
}

int GameLogic::GetPlayerSlot(const Player* player) const
{
    if (!player)
        return GAME_NO_LOCAL_SLOT;
    for (int slot = 0; slot < GAME_PLAYER_SLOTS; ++slot)
        if (m_players[slot] == player->GetId())
            return slot;
    return GAME_NO_LOCAL_SLOT;
}

// Slows the clock and raises the physics rate by the same ratio. With a rate of 60 and a factor of
// 0.5 the rate becomes 60 / 0.5 = 120 and the time scale 0.5, so their product stays 60.
void GameLogic::StartSlowMotion(float factor)
{
    // A second start must not get further: it would save the raised rate, 120 in the example, as
    // the one to restore.
    if (m_slowMotion)
        return;
    factor = ClampFactor(factor);
    m_savedPhysicsRate = GetVar("ph_timingStep", 60.0f);
    SetVar("ph_timingStep", m_savedPhysicsRate / factor);
    SetVar("timer_timeScale", factor);
    m_slowMotionFactor = factor;
    m_slowMotion = true;
}

void GameLogic::StopSlowMotion()
{
    // Without a running slow motion the saved rate may be out of date, so it is not written back.
    if (!m_slowMotion)
        return;
    m_slowMotion = false;
    SetVar("ph_timingStep", m_savedPhysicsRate);
    SetVar("timer_timeScale", 1.0f);
    m_slowMotionFactor = 1.0f;
}

void GameLogic::SetSlowMotionFactor(float factor)
{
    factor = ClampFactor(factor);
    // Divides the saved rate, not the current one, so changes do not pile up: from 60, a factor of
    // 0.5 gives 120 and then 0.25 gives 240, not 480.
    SetVar("ph_timingStep", m_savedPhysicsRate / factor);
    SetVar("timer_timeScale", factor);
    m_slowMotionFactor = factor;
}

void GameLogic::Update(float dt)
{
    // StartLevel sets the flag as its last step but one; LoadMap, ResetLevel and Shutdown clear
    // it, so nothing moves during a load or a teardown.
    if (!m_started)
        return;
    GameLogicSeams& seams = Seams();
    if (GameEventManager* events = GameEventManager::Get())
        events->Update(dt);
    if (ActionEventManager* actions = ActionEventManager::Get())
        actions->Update(dt);
    // Removed entities are purged before the cinematics and the entity update, so neither works on
    // one that was removed earlier.
    EntityContainer* container = EntityContainer::Get();
    if (container)
        container->PurgeRemoved();
    seams.UpdateCinematics(dt);
    if (container)
        container->UpdateEntities(dt);
    seams.UpdateHotStart(dt);
    seams.UpdateAIManager(EntityContainer::s_time);
    seams.UpdateAISoundPool(EntityContainer::s_time);
    // Rumble gets the timer's real frame time, not the dt that drives the entities.
    seams.UpdateRumble(Timer::GetRealFrameTime());
    seams.PlayCollisionSounds();
    seams.PlayBreakSounds();
    // With both flags set the server branch wins and no controls are sent. Single player has
    // neither flag and skips both.
    if (m_server)
        seams.UpdateMultiplayerGame();
    else if (m_client)
        seams.SendControls();
}

} // namespace zel::ai
