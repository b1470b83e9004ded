// Player slots: the server's bookkeeping when a participant arrives (a client after the
// handshake, the listen server's own player, a bot) and leaves, what a newcomer is told,
// the client's clean-up when its connection ends, and the checks of the script natives
// that start and finish a match.
#include <cfloat>

#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/logic/GameLogic.h"
#include "game/logic/NetworkSystem.h"
#include "game/logic/Player.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/Wheeled.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "net/BitStream.h"
#include "script/ScriptServer.h"

namespace zel::ai {

namespace {

// The next built-in bot name (process-wide, wraps after the last).
int g_nextBotName = 0;


// Layout: a zero id byte, a slot byte, then the 32-bit network id, 48 bits in all. The join
// broadcast and the state sent to a newcomer share this writer, so both describe a player in the
// same form.
void WriteSpawnPlayer(BitStream& out, int slot, i32 networkId)
{
    const u8 id = 0;
    const u8 s = static_cast<u8>(slot);
    out.WriteBits(&id, 8);
    out.WriteBits(&s, 8);
    out.WriteInt32(networkId);
}

// "Mp game is not running!" / "Command is valid only at server-side!"
bool CheckRunningServer()
{
    NetworkSystem* net = NetworkSystem::Get();
    // The null test must come first, since the server test below uses the pointer. Callers rely on
    // this too: after a true result AddBot uses the instance without testing it again.
    if (!net || !net->IsHostOpen()) {
        ZEL_LOG_ERROR("Mp game is not running!");
        return false;
    }
    if (!net->IsServer()) {
        ZEL_LOG_ERROR("Command is valid only at server-side!");
        return false;
    }
    return true;
}

} // namespace

// Prepares a slot for a new occupant: an entity left from an earlier one is removed and the record
// cleared. ServerAddPlayer runs this before OnClientJoined, which creates the new player.
void GameLogic::OnServerConnect(int slot)
{
    if (slot < 0 || slot >= GAME_PLAYER_SLOTS)
        return;
    if (BaseEntity* old = GetPlayer(slot)) {
        ZEL_LOG_DEBUG("SV_OnConnect: removed old player entity.");
        old->Remove();
    }
    m_mpGame.GetRecord(slot).Clear();
}

void GameLogic::OnClientJoined(int slot)
{
    if (slot < 0 || slot >= GAME_PLAYER_SLOTS)
        return;
    Player* player = CreatePlayer(slot, nullptr);
    if (!player)
        return;
    // Has to precede the message below, which carries the player's network id.
    if (EntityContainer* container = EntityContainer::Get())
        container->AddToNetwork(ENTITY_ID_NONE, player);
    ZEL_LOG_INFO("server: client %d joined the game.", slot);
    BitStream message;
    WriteSpawnPlayer(message, slot, player->m_networkId);
    if (NetworkSystem* net = NetworkSystem::Get())
        net->SendToAllClients(message, m_localSlot, 0);
}

void GameLogic::SendGameStateToClient(int slot)
{
    BitStream message;
    WriteGameState(slot, message);
    if (NetworkSystem* net = NetworkSystem::Get())
        net->SendToClient(message, slot, 0);
}

// Appends a spawn and a name for each occupied slot except the recipient's, then the match
// settings. With players in slots 0 and 2 and slot 2 asking, the stream holds one spawn and name
// pair, for slot 0, followed by the settings.
void GameLogic::WriteGameState(int slot, BitStream& message)
{
    for (int other = 0; other < GAME_PLAYER_SLOTS; ++other) {
        if (other == slot)
            continue;
        Player* p = GetPlayer(other);
        if (!p)
            continue;
        WriteSpawnPlayer(message, other, p->m_networkId);
        WritePlayerName(other, message);
    }
    const u8 id = 12;
    const u8 type = static_cast<u8>(m_mpGame.GetGameType());
    const i32 laps = m_mpGame.GetLapCount();
    message.WriteBits(&id, 8);
    message.WriteBits(&type, 8);
    message.WriteInt32(laps);
}

// The order matters: the kernel message and the match rules are told while the player entity has
// not yet been removed by this method, and the entities go afterwards.
void GameLogic::OnClientLeft(int slot, int reason)
{
    if (slot < 0 || slot >= GAME_PLAYER_SLOTS)
        return;
    // A server's connections come and go as fast as a peer makes them: their lines are
    // counted once past a few a second (NetworkSystem::NoteConnectionLine).
    NetworkSystem* net = NetworkSystem::Get();
    // NoteConnectionLine is consulted only on a server; without a network system, or on a client,
    // the line is logged unconditionally.
    if (!net || !net->IsServer() || net->NoteConnectionLine())
        ZEL_LOG_INFO("server: client %d left the game.", slot);
    // FLT_MAX with the all flag empties the slot's list, including records still in use as
    // baselines. Prune also clears the matching entity baseline pointers, so they do not point at
    // freed records.
    m_snapshots.Drop(slot, FLT_MAX, true);
    m_snapshots.RulesBaseline(slot) = nullptr;
    SendMpKernelMessage(MP_MSG_PLAYER_LEFT, slot, reason, false);
    m_mpGame.OnPlayerLeft(slot, reason);
    if (Player* player = GetPlayer(slot)) {
        // The vehicle is reached through the player, so it is removed first.
        if (BaseEntity* vehicle = player->GetVehicle())
            vehicle->Remove();
        player->Remove();
    }
    m_players[slot] = EntityId();
}

void GameLogic::ServerAddPlayer(int slot, bool isBot, const char* name)
{
    // Only a bot keeps the slot passed in. A call with slot 5 and isBot false ends up in slot 0.
    if (!isBot)
        slot = 0;
    if (slot < 0 || slot >= GAME_PLAYER_SLOTS)
        return;
    OnServerConnect(slot);
    OnClientJoined(slot);
    Player* player = GetPlayer(slot);
    SetPlayerNickname(player, name);
    BitStream message;
    WritePlayerName(slot, message);
    // Writing is done; reading has to start at the first bit when the message is handed over as if
    // a client had sent it.
    message.SetReadOffset(0);
    m_localMessage = true;
    ServerProcessClientMessage(message, slot);
    m_mpGame.ResetPlayerRecord(slot, isBot);
    m_mpGame.SetPlayerReady(slot, true);
}

int GameLogic::AddBot(const char* name)
{
    if (!CheckRunningServer())
        return GAME_NO_LOCAL_SLOT;
    NetworkSystem* net = NetworkSystem::Get();
    const int slot = net->AllocateLocalSlot();
    // A full server shows as a slot number at or past the limit, not as a negative one.
    if (slot >= GAME_PLAYER_SLOTS) {
        ZEL_LOG_ERROR("Cannot add bot! No free server slots left...");
        return GAME_NO_LOCAL_SLOT;
    }
    // A built-in name is taken only once a slot is secured, so a refused bot does not use one up.
    // After index MP_BOT_NAME_COUNT - 1 the counter returns to 0.
    if (!name || !name[0]) {
        name = MP_BOT_NAMES[g_nextBotName];
        g_nextBotName = (g_nextBotName + 1) % MP_BOT_NAME_COUNT;
    }
    ServerAddPlayer(slot, true, name);
    m_mpGame.SpawnBotVehicle(slot);
    return slot;
}

bool GameLogic::IsBotPlayer(const Player* player) const
{
    const int slot = GetPlayerSlot(player);
    if (slot >= GAME_PLAYER_SLOTS)
        return false;
    // The server answers from the connection slot's state; elsewhere the flag in the match record
    // decides.
    if (m_server) {
        const NetworkSystem* net = NetworkSystem::Get();
        return net && net->GetSlot(slot).state == NET_SLOT_LOCAL;
    }
    return m_mpGame.GetRecord(slot).bot;
}

void GameLogic::OnDisconnectedFromServer(int reason)
{
    SendMpKernelMessage(MP_MSG_PLAYER_LEFT, m_localSlot, reason, false);
    if (m_localSlot < GAME_PLAYER_SLOTS)
        m_snapshots.Drop(m_localSlot, FLT_MAX, true);
    // The prediction history is a list of its own, filled by CheckPrediction, so dropping the
    // local slot's list leaves it untouched.
    m_snapshots.Drop(SNAPSHOT_PREDICTION_LIST, FLT_MAX, true);
    for (EntityId& p : m_players)
        p = EntityId();
    m_client = false;
    m_multiplayer = false;
}

bool GameLogic::ServerBeginGame()
{
    if (!CheckRunningServer())
        return false;
    m_mpGame.ServerBeginGame();
    return true;
}

bool GameLogic::ServerAllPlayersFinished()
{
    if (!CheckRunningServer())
        return false;
    // Whether everyone has finished is the caller's decision; only the running server is checked
    // here.
    m_mpGame.SetState(MP_STATE_FINISHED);
    return true;
}

void GameLogic::OnPlayerVehicleKilled(BaseEntity* vehicle, BaseEntity* attacker)
{
    if (!vehicle)
        return;
    Player* local = GetLocalPlayer();
    if (m_multiplayer && local && local->GetVehicle() == vehicle) {
        if (CVar* camMode = CVar::Find("ed_camMode")) {
            // Saved before the overwrite: with mode 3 active, 3 is stored and the variable becomes
            // 1.
            local->m_savedCamMode = camMode->GetInt();
            camMode->SetInt(1);
        }
    }
    m_mpGame.OnVehicleKilled(attacker, vehicle);
}

void GameLogic::PrecacheMultiplayerWares()
{
    PrecacheVehicleDef("Vehicle_New_MP");
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts || !scripts->Globals().IsValid())
        return;
    ScriptDict sets, wares;
    // Both globals must be tables before they are fetched as dictionaries; if either is not, only
    // the vehicle above is precached.
    if (scripts->Globals().GetType("MPSets") != ScriptValueType::Table ||
        scripts->Globals().GetType("Ware") != ScriptValueType::Table || !scripts->Globals().GetDict("MPSets", sets) ||
        !scripts->Globals().GetDict("Ware", wares))
        return;
    ScriptDictIter it(sets);
    if (!it.First())
        return;
    do {
        ScriptDict set, names;
        // In this do-while, continue jumps to it.Next(), so a set without wares is skipped and the
        // walk goes on.
        if (!it.GetValueDict(set) || !set.GetDict("Wares", names))
            continue;
        const int nameCount = names.GetLength();
        for (int n = 0; n < nameCount && n < 1024; ++n) {
            const char* wareName = nullptr;
            ScriptDict ware, defs;
            if (!names.GetStringByIndex(n, wareName) || !wareName || !wares.GetDict(wareName, ware))
                continue;
            int type = 0;
            // Wares of type 11 are left out. One with no readable type is still precached, because
            // a failed GetInt makes the test false.
            if (!ware.GetDict("Defs", defs) || (ware.GetInt("type", type) && type == 11))
                continue;
            const int defCount = defs.GetLength();
            for (int d = 0; d < defCount && d < 1024; ++d) {
                ScriptDict entry;
                const char* def = nullptr;
                if (defs.GetDictByIndex(d, entry) && entry.GetString("def", def) && def && def[0])
                    PrecacheGunDef(def);
            }
        }
    } while (it.Next());
    it.Finish();
}

} // namespace zel::ai
