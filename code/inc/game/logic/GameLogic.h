// GameLogic: the one object of the game layer. The application creates and boots it once
// (Create, Init), drives a level through it and destroys it at exit:
//
//     GameLogic::Create();
//     if (!GameLogic::Get()->Init()) ...                 // managers, system scripts, data
//     logic->ResetLevel();                               // before every level
//     scene->Load(level);                                // the application's part
//     logic->LoadMap(scene->GetLevelFolder(), server, client, restart, fromSave);
//     logic->InitPhysicsScene();                         // then the container's physics
//     logic->StartLevel();                               // when the loading screen ends
//     logic->Update(dt);                                 // every frame
//     logic->Shutdown(); logic->ReleaseScriptTables(); GameLogic::Destroy();
//
// It owns the script tables "ai" and "Mission", the game state (0 none, 1 idle, 2 loading,
// 3 loaded, 4 unloading), the `started` flag, the level folder, the eight player slots
// with the local slot, the multiplayer role flags and slow motion, and it creates, resets
// and destroys the game's managers in fixed orders. It reaches the parts of the game
// around it (cinematics, AI, hot start, rumble, multiplayer rules, ...) through the
// operations of GameLogicSeams, whose defaults call those parts.
// Main thread only.
#pragma once

#include <vector>

#include "game/entities/EntityId.h"
#include "game/entities/GameHooks.h"
#include "game/logic/GameSnapshots.h"
#include "game/logic/MultiplayerGame.h"
#include "kernel/FileServer.h"
#include "kernel/FixedString.h"
#include "script/ScriptTable.h"

namespace zel {
class BitStream;
class ConCmdArgs;
class NetHost;
class XmlFileNode;
} // namespace zel

namespace zel::ai {

class Player;

constexpr int GAME_STATE_NONE = 0;
constexpr int GAME_STATE_IDLE = 1;
constexpr int GAME_STATE_LOADING = 2;
constexpr int GAME_STATE_LOADED = 3;
constexpr int GAME_STATE_UNLOADING = 4;

constexpr int GAME_PLAYER_SLOTS = 8;
constexpr int GAME_NO_LOCAL_SLOT = 8;

// The smallest slow-motion factor; a smaller one (a user's variable) is raised to it.
constexpr float GAME_MIN_SLOW_MOTION = 0.01f;

// The game logic's places for the parts of the game around it: the relationship table,
// the debug tool textures, the collision sounds, screen effects, cinematics, AI, hot
// start, rumble, snapshots, multiplayer rules and the level entities' settings. Each
// default calls its part; tests install their own seams to see the places run in order.
class GameLogicSeams {
public:
    virtual ~GameLogicSeams() = default;

    // Boot and shutdown.
    // The relationship table, the screen effects, the rumble, the hot start and the AI's
    // manager, visibility cache and sound pool, and the cinematics.
    virtual void CreateManagers();
    virtual void DestroyManagers();
    // The game's console commands (RegisterGameCommands).
    virtual void RegisterCvarsAndCommands();
    // The game's script natives (RegisterGameNatives).
    virtual void RegisterNatives();
    // The snapshot record pools' first blocks; FreeSnapshotPools returns every block.
    virtual void InitSnapshotPools();
    virtual void FreeSnapshotPools();
    // Cinematics::Init.
    virtual void InitCinematics();
    virtual void LoadToolTextures();
    virtual void FreeToolTextures();
    // MultiplayerGame::Reset.
    virtual void ResetMultiplayerGame();
    // Empties the world graph (WorldGraph::Clear).
    virtual void ClearWorldGraph();

    // Level reset and load.
    // Stops the playing sequence and its sounds without callbacks.
    virtual void StopCinematic();
    virtual void ResetScreenEffects();
    // The collision sounds list (CollisionSoundsList): emptied, played.
    virtual void ClearCollisionSounds();
    virtual void ResetRelationshipTable();
    virtual void ResetHotStart();
    // The AI's schedule, sight cache and heard sounds: what the last level's monsters left
    // there names entities by handle and world time, both of which the next level (or a
    // loaded save) reuses.
    virtual void ResetAIManagers();
    virtual void ClearRumble();
    // FlareBasePool::ReleaseAll.
    virtual void ReleaseFlarePool();
    // A "RelationshipTable" element of "Scene.xml"; false when it does not read.
    virtual bool LoadRelationshipTable(const XmlFileNode& node);
    // One entry of "triggers.lua" (Trigger::LoadFromScript); false stops the triggers that
    // follow.
    virtual bool LoadTrigger(BaseEntity* trigger, const char* name, const ScriptDict& table);
    // MultiplayerGame::Init on a server (the rules, network.serverInfo, the join limit).
    virtual bool InitMultiplayerGame();
    // EnvironmentSettings::ApplySettings of the map's settings entity.
    virtual void ApplyEnvironmentSettings(BaseEntity* settings);
    // EntityContainer::UpdateAllRenderBounds.
    virtual void UpdateAllRenderBounds();

    // The frame.
    virtual void UpdateCinematics(float dt);
    virtual void UpdateHotStart(float dt);
    // The AI manager's schedule, when 3 s of world time have passed since its last run.
    virtual void UpdateAIManager(float worldTime);
    // Expires the AI sound pool's old sounds.
    virtual void UpdateAISoundPool(float worldTime);
    virtual void UpdateRumble(float realFrameTime);
    virtual void PlayCollisionSounds();
    virtual void PlayBreakSounds();
    // The server's MultiplayerGame::Update; a client's GameLogic::SendControls.
    virtual void UpdateMultiplayerGame();
    virtual void SendControls();

};

class GameLogic {
public:
    // Allocates the one object under the memory tag "AI"; Get is null when that failed.
    static GameLogic* Create();
    // Destroys and frees it (the caller ran Shutdown); Get is null after.
    static void Destroy();
    static GameLogic* Get() { return s_instance; }

    GameLogic();
    ~GameLogic();
    GameLogic(const GameLogic&) = delete;
    GameLogic& operator=(const GameLogic&) = delete;

    // Boot: managers, the game's classes, the system scripts, the "ai" table, materials
    // and definitions. A second call does nothing; a failure is logged, undone by
    // Shutdown and answered false.
    bool Init();
    // Destroys every manager and releases the tables; always true.
    bool Shutdown();
    // Lets go of the two script tables (before the script server closes).
    void ReleaseScriptTables();

    // Levels.
    bool LoadMap(const char* levelFolder, bool server, bool client, bool restart, bool fromSave);
    bool InitPhysicsScene();
    bool ResetPhysics();
    void StartLevel();
    bool ResetLevel();
    // The triggers of "triggers.lua" into the ai table's "Triggers".
    bool LoadTriggers(const char* path, const ScriptDict& ai);

    // Save games of a single-player level. SaveGame writes "test.sav" in the user folder's
    // "Saves" (SaveGameAs another name there) through a temporary file renamed over it;
    // false, with the old file kept, when anything could not be written, in a multiplayer
    // game, with no level of the game running, or when what was written would not read back
    // (a save that cannot be loaded never replaces one that can). Entities without a
    // definition are left out with a WARNING.
    bool SaveGame();
    bool SaveGameAs(const char* fileName);
    // The same to a path the program made (absolute, trusted).
    bool SaveGameTo(const char* path);
    // The body after the header (what SaveGame writes into its file).
    bool WriteSaveBody(FileHandle& out);
    // Whether a level path (as a save stores it) names a level among the game's data: what
    // a save must name to load.
    static bool IsSavedLevel(const char* level);
    // Whether a save now would load back: a single-player level of the game runs.
    bool HasLevelToSave() const;
    // The level path stored in a save (header checked); false with an ERROR otherwise.
    static bool ReadSaveLevelPath(const char* fileName, FixedString<260>& out, FileAccess access = FILE_ACCESS_DATA);
    // Whether a save's entity headers would load (definitions, classes, handles, counts),
    // read before the running level is given up; false with an ERROR otherwise.
    static bool CheckSaveHeaders(const char* fileName, FileAccess access = FILE_ACCESS_DATA);
    // Rebuilds the saved world into a level LoadMap prepared from the save, then starts it
    // (without the mission's OnStart). A bad file fails with one ERROR; the entities made
    // before the failure stay in the container.
    bool LoadGame(const char* fileName, FileAccess access = FILE_ACCESS_DATA);
    // The body after the header.
    bool ReadSaveBody(FileHandle& in);
    // The running single-player world as a save body in memory, and that body built
    // again into a level LoadMap prepared from it: what a refused save falls back to.
    bool KeepRunningWorld(std::vector<u8>& out);
    bool RestoreRunningWorld(const std::vector<u8>& body);

    // One frame of the game world (dt: the game frame time).
    void Update(float dt);

    // Slow motion: the physics rate and the game time scale change together. A factor
    // not above 0 is raised to GAME_MIN_SLOW_MOTION with a WARNING.
    void StartSlowMotion(float factor);
    void StopSlowMotion();
    void SetSlowMotionFactor(float factor);
    bool IsSlowMotionActive() const { return m_slowMotion; }
    float GetSlowMotionFactor() const { return m_slowMotionFactor; }

    // Calls Mission:name(args...) when the mission table has such a function; true when
    // it was called. *result receives a boolean result.
    bool CallMission(const char* name, const MissionArg* args, int count, bool* result);

    // State.
    bool IsInitialised() const { return m_initialised; }
    int GetState() const { return m_state; }
    bool IsStarted() const { return m_started; }
    bool IsServer() const { return m_server; }
    bool IsClient() const { return m_client; }
    bool IsMultiplayer() const { return m_multiplayer; }
    const char* GetLevelFolder() const { return m_levelFolder.CStr(); }
    const ScriptDict& GetAiTable() const { return m_ai; }
    const ScriptDict& GetMissionTable() const { return m_mission; }

    // The player slots: the entity id of each slot's player (-1 empty) and the local slot
    // (GAME_NO_LOCAL_SLOT for none).
    EntityId GetPlayerId(int slot) const;
    void SetPlayerId(int slot, EntityId id);
    int GetLocalSlot() const { return m_localSlot; }
    void SetLocalSlot(int slot) { m_localSlot = slot; }

    // The players. CreatePlayer makes the given player (null: a newly spawned "Player")
    // the slot's player named "Player<slot>", removing the one it had. The getters are
    // null for an empty slot, a slot outside 0..7 or a stale handle.
    Player* CreatePlayer(int slot, Player* player);
    Player* GetPlayer(int slot) const;
    Player* GetLocalPlayer() const;
    // The first slot's player whose nickname equals the text exactly.
    Player* FindPlayerByName(const char* name) const;
    // A console argument: a number is a slot, other text a nickname.
    Player* FindPlayerByArg(const ConCmdArgs& args) const;
    // The slot of the player, GAME_NO_LOCAL_SLOT (8) for none or null.
    int GetPlayerSlot(const Player* player) const;
    // Whether the player's slot belongs to a bot: on a server the network slot is a
    // local one, on a client the rules' bot flag says so. A player in no slot is none.
    bool IsBotPlayer(const Player* player) const;

    // Multiplayer roles (normally set by LoadMap; tests and the network system set them).
    void SetRoles(bool server, bool client, bool multiplayer)
    {
        m_server = server;
        m_client = client;
        m_multiplayer = multiplayer;
    }
    MultiplayerGame& GetMultiplayerGame() { return m_mpGame; }
    SnapshotStore& GetSnapshots() { return m_snapshots; }

    // Snapshots (GameSnapshots.cpp). The server writes one client's snapshot after the
    // kind byte (nothing for a slot without a player); the client reads one, interpolates
    // each frame and corrects its own vehicle when the server disagrees by over 5 units.
    void WriteSnapshot(int slot, BitStream& out);
    void ReadSnapshot(BitStream& in);
    void InterpolateSnapshots();
    void CheckPrediction();
    void DropSnapshots(int list, float olderThan, bool all) { m_snapshots.Drop(list, olderThan, all); }
    void DumpSnapshots();

    // Game messages (GameMessages.cpp). A client message holds one id; a server packet
    // may hold several. Every field is read with its limit; slots outside 0..8 drop the
    // message.
    void ServerProcessClientMessage(BitStream& message, int senderSlot);
    void ClientProcessServerMessage(BitStream& message);
    // Chat to everyone (MpChatMsg) and to one slot (8: everyone; "cl_say").
    void SendChat(const char* text) { SendChatTo(GAME_NO_LOCAL_SLOT, text); }
    void SendChatTo(int recipient, const char* text);
    void SendControls();
    void RequestSpawnVehicle(const char* setName);
    void SuicidePlayerVehicle(Player* player);
    void SetPlayerReady(Player* player, bool ready);
    bool IsPlayerReady(Player* player);
    void SpawnLocalVehicle(const char* setName);
    // Reads a name (limit 40) for the slot's player, tidied (TidyPlayerName: on a server
    // cut to 32, on a client kept as the server sent it), on a server made unique with "_"
    // (also a bare number beside other players). True when it changed or the slot is the
    // local one.
    bool MakeUniquePlayerName(BitStream& in, int slot);
    void WritePlayerName(int slot, BitStream& out);
    void SetPlayerNickname(Player* player, const char* name);
    // "cl_weapon": asks for a gun of the definition in the named slot of the local
    // player's vehicle.
    void RequestWeaponChange(int defIndex, const char* slotName);

    // Player slots (GameSlots.cpp).
    void OnServerConnect(int slot);
    void OnClientJoined(int slot);
    // Every other slot's player and name, then the game information, in one message.
    void SendGameStateToClient(int slot);
    void WriteGameState(int slot, BitStream& out);
    void OnClientLeft(int slot, int reason);
    void ServerAddPlayer(int slot, bool isBot, const char* name);
    // The bot's slot, or 8 (logged) without a running server or a free slot.
    int AddBot(const char* name);
    bool IsGameJoinable() const { return m_mpGame.IsJoinable(); }
    void OnDisconnectedFromServer(int reason);
    // The script natives' checks ("Mp game is not running!", "Command is valid only at
    // server-side!") before the rules act; false when refused.
    bool ServerBeginGame();
    bool ServerAllPlayersFinished();
    // A vehicle died on a server: the local camera mode, then the rules' counts.
    void OnPlayerVehicleKilled(BaseEntity* vehicle, BaseEntity* attacker);
    // The multiplayer truck and the guns of the MPSets' wares.
    void PrecacheMultiplayerWares();

    // What the network system tells the game: its host (held while a level loads on a
    // server) and whether this copy is a dedicated server.
    void SetNetHost(NetHost* host) { m_netHost = host; }
    void SetDedicated(bool dedicated) { m_dedicated = dedicated; }

    // The loading screen's refresh, called with 2 between long steps of a load; none by
    // default.
    using LoadingTickFn = void (*)(int stage);
    static void SetLoadingTick(LoadingTickFn tick);

    // Null restores the neutral seams; the caller keeps them alive.
    static void SetSeams(GameLogicSeams* seams);
    static GameLogicSeams& Seams();

private:
    class Hooks;
    void DestroyAll();
    bool LoadScene(const char* scenePath, bool clientOnly);
    void LoadingTick();
    void CallMissionFunction(const char* name, bool passRestart, bool restart);
    // Spawns the scene physics entity; null (logged) when it fails.
    BaseEntity* SpawnScenePhysicsEntity();
    void ClearHold();
    void RulesRecord(int slot, SnapshotHeader* header, BitStream* out, BitStream* in);
    // A loaded single-player Player takes the local slot and its vehicle, as Spawn would.
    void TakeLoadedPlayer();
    // The level's environment settings entity applied to the scene (start and load).
    void ApplyLevelEnvironment();

    static GameLogic* s_instance;

    ScriptDict m_ai;
    ScriptDict m_mission;
    bool m_initialised = false;
    int m_state = GAME_STATE_NONE;
    bool m_started = false;
    FixedString<260> m_levelFolder;
    bool m_slowMotion = false;
    float m_savedPhysicsRate = 60.0f;
    float m_slowMotionFactor = 1.0f;
    EntityId m_players[GAME_PLAYER_SLOTS];
    int m_localSlot = 0;
    bool m_server = false;
    bool m_client = false;
    bool m_multiplayer = false;
    bool m_dedicated = false;
    NetHost* m_netHost = nullptr;
    Hooks* m_hooks = nullptr;
    SnapshotStore m_snapshots;
    MultiplayerGame m_mpGame;
    // The next ServerProcessClientMessage runs a message of this copy's own participant.
    bool m_localMessage = false;
};

} // namespace zel::ai
