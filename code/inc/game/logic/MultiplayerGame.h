// MultiplayerGame: the match rules of a multiplayer level. The server reads the mission's
// "Mission.MP" settings, publishes network.serverInfo for the LAN browser, keeps one
// record per participant slot (kills, deaths, ready and bot flags, a pending vehicle),
// moves the game through its states (0 none, 1 waiting, 2 running, 3 finished), spawns
// the participants' vehicles at the level's SpawnSpots, counts kills and relays chat.
// Clients mirror the state and the counts from the snapshots. The object lives inside
// GameLogic; the mission hears of every decision through its callbacks:
//
//     Mission.MP = { gameType = 100 }                 -- arena (101 race)
//     function Mission:OnPlayerJoined(player) ... end
//     MpServerBeginGame()                              -- waiting -> running
//
// Main thread only.
#pragma once

#include "kernel/FixedString.h"
#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {
class BitStream;
class NetDeltaContext;
} // namespace zel

namespace zel::ai {

class BaseEntity;
class Player;
class SpawnSpot;

constexpr int MP_GAME_ARENA = 100;
constexpr int MP_GAME_RACE = 101;
constexpr int MP_GAME_NONE = 150;

constexpr int MP_STATE_NONE = 0;
constexpr int MP_STATE_WAITING = 1;
constexpr int MP_STATE_RUNNING = 2;
constexpr int MP_STATE_FINISHED = 3;

constexpr int MP_MAX_SPAWN_SPOTS = 16;
constexpr int MP_SCORE_BITS = 10; // bits for 999
constexpr int MP_COUNT_BITS = 7;  // bits for 100
constexpr float MP_BOT_RESPAWN_DELAY = 3.0f;
constexpr float MP_SPAWN_SPOT_RADIUS = 1.0f;
constexpr u32 MP_EQUIPMENT_SET_SIZE = 128;

// Kernel messages for the interface scripts.
constexpr i32 MP_MSG_PLAYER_NAMED = 50007;
constexpr i32 MP_MSG_PLAYER_LEFT = 50008;
// The name the host's chat without a sender goes under; no player may take it.
constexpr const char* MP_ADMIN_NAME = "Admin";
constexpr i32 MP_MSG_PLAYER_READY = 50009;

struct PlayerRecord {
    i32 score = 0;
    i32 kills = 0;
    i32 deaths = 0;
    float respawnCountdown = 0.0f;
    bool bot = false;
    bool vehiclePending = false;
    bool ready = false;
    // The player's name was accepted and counted in "curPlayers".
    bool counted = false;
    FixedString<MP_EQUIPMENT_SET_SIZE> equipmentSet;

    void Clear() { *this = PlayerRecord(); }
};

class MultiplayerGame {
public:
    MultiplayerGame() { Reset(); }

    // Type 150, state 0, no laps, records and spawn spots cleared, network.serverInfo nil.
    void Reset();
    // The server's set-up after a level loaded; false without Mission.MP (not logged: the
    // level is no multiplayer level, which the one who asked for it is told, see
    // MissionHasRules) or without the global table "network" (logged).
    bool Init();
    // Whether the loaded mission holds the multiplayer rules (the table Mission.MP).
    static bool MissionHasRules();
    // The server's frame: 0 -> 1, the spawn pass while running, a finished race's
    // Mission:OnGameFinished.
    void Update(float dt);
    void ServerBeginGame();

    // A participant's vehicle: on a client the request goes to the server; on the server
    // the vehicle is spawned by the next spawn pass. The bot form waits 3 s.
    void SpawnVehicle(int slot, const char* setName);
    void SpawnBotVehicle(int slot);
    void SetPlayerReady(int slot, bool ready);
    bool IsPlayerReady(int slot) const;
    void ResetPlayerRecord(int slot, bool isBot);
    // A vehicle died on the server: the counts, then a bot's next vehicle or a human's
    // death notice.
    void OnVehicleKilled(BaseEntity* attacker, BaseEntity* vehicle);
    void ServerChat(const char* text, int recipient, int senderSlot);
    void ShowChat(const char* name, const char* text);
    void WriteRulesState(NetDeltaContext& ctx);
    void ReadRulesState(NetDeltaContext& ctx);
    void ReadGameInfo(BitStream& in);
    void OnPlayerJoined(int slot);
    void OnPlayerLeft(int slot, int reason);

    // The spots usable now: not named "SpawnGarage", no vehicle within 1 unit.
    void CollectFreeSpawnSpots();
    void SpawnPendingVehicles(bool withSpawnSpots, float dt);

    int GetGameType() const { return m_gameType; }
    void SetGameType(int type) { m_gameType = type; }
    int GetState() const { return m_state; }
    void SetState(int state) { m_state = state; }
    int GetLapCount() const { return m_lapCount; }
    PlayerRecord& GetRecord(int slot) { return m_records[slot & 7]; }
    const PlayerRecord& GetRecord(int slot) const { return m_records[slot & 7]; }
    int GetSpawnSpotCount() const { return m_spotCount; }
    int GetFreeSpawnSpotCount() const { return m_freeCount; }
    // Whether newcomers may join: an arena while waiting or running, a race while waiting.
    bool IsJoinable() const;

private:
    // Adds n to network.serverInfo.curPlayers.
    void CountPlayers(int n);

    int m_gameType = MP_GAME_NONE;
    int m_state = MP_STATE_NONE;
    int m_lapCount = 0;
    PlayerRecord m_records[8];
    // Entity ids of the spots (a removed spot reads as none).
    i32 m_spots[MP_MAX_SPAWN_SPOTS] = {};
    int m_spotCount = 0;
    i32 m_freeSpots[MP_MAX_SPAWN_SPOTS] = {};
    int m_freeCount = 0;
};

// A kernel message for the interface scripts: sent to the subscribers at once, or posted
// to the queue.
void SendMpKernelMessage(i32 id, i32 param1, i32 param2, bool post);

// The bot names, used in turn for bots added without a name.
constexpr int MP_BOT_NAME_COUNT = 15;
extern const char* const MP_BOT_NAMES[MP_BOT_NAME_COUNT];

} // namespace zel::ai
