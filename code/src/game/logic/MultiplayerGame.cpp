/*
 * Keeps the rules of a multiplayer match: its state, the player records, the spawn spots and the
 * server details that scripts read. Init fills these from the mission's MP table, Update moves the
 * match to waiting, and ServerBeginGame sets it running. Spawn requests merely mark a player's
 * record as pending; SpawnPendingVehicles carries them out later. WriteRulesState and
 * ReadRulesState copy state and records between machines and must keep the same field order. Match
 * events go to mission script functions, and the GameLogicSeams functions forward to the
 * GameLogic's own instance if there is one.
 */
#include "game/logic/MultiplayerGame.h"

#include <cstring>

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/level/TagPoint.h"
#include "game/logic/GameLogic.h"
#include "game/logic/NetworkSystem.h"
#include "game/logic/Player.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Random.h"
#include "kernel/FixedString.h"
#include "kernel/Str.h"
#include "kernel/SystemPaths.h"
#include "kernel/CVar.h"
#include "kernel/Timer.h"
#include "net/BitStream.h"
#include "net/NetDeltaContext.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"

namespace zel {
extern CVar net_nickname;
}

namespace zel::ai {

const char* const MP_BOT_NAMES[MP_BOT_NAME_COUNT] = {"Rook",    "Ember",   "Flint", "Gravel", "Hatch",
                                                     "Ivy",     "Juniper", "Kestrel", "Lumen", "Marten",
                                                     "Nettle",  "Onyx",    "Piston", "Quill",  "Rivet"};

namespace {

// The name a server without a scripted one is listed under on the LAN: its own player's
// (the name a listen server's player joins with, the user's name when none was typed),
// "default" for a dedicated server or where no name can be had.
const char* HostPlayerName()
{
    const NetworkSystem* net = NetworkSystem::Get();
    if (net && net->IsDedicated())
        return "default";
    const char* nickname = net_nickname.GetText();
    if (nickname && nickname[0])
        return nickname;
    const char* user = GetSystemPaths().userName.CStr();
    return user && user[0] ? user : "default";
}

GameLogic* Logic()
{
    return GameLogic::Get();
}

Player* SlotPlayer(int slot)
{
    GameLogic* logic = Logic();
    return logic ? logic->GetPlayer(slot) : nullptr;
}

bool MpCall(const char* name, const MissionArg* args, int count)
{
    GameLogic* logic = Logic();
    return logic && logic->CallMission(name, args, count, nullptr);
}

void MpCallWithPlayer(const char* name, int slot)
{
    const MissionArg arg = MissionArg::Object(SlotPlayer(slot));
    MpCall(name, &arg, 1);
}

bool NetworkTable(ScriptDict& out)
{
    // The type is tested before the fetch, so a missing global or one of another type simply gives
    // false.
    ScriptServer* scripts = ScriptServer::Get();
    return scripts && scripts->Globals().IsValid() && scripts->Globals().GetType("network") == ScriptValueType::Table &&
           scripts->Globals().GetDict("network", out);
}

bool ServerInfoTable(ScriptDict& out)
{
    // The table is looked up afresh through 'network' on each call, so a serverInfo that a script
    // replaced or Reset removed is noticed.
    ScriptDict network;
    return NetworkTable(network) && network.GetType("serverInfo") == ScriptValueType::Table &&
           network.GetDict("serverInfo", out);
}

bool MissionMp(ScriptDict& out)
{
    GameLogic* logic = Logic();
    return logic && logic->GetMissionTable().IsValid() &&
           logic->GetMissionTable().GetType("MP") == ScriptValueType::Table &&
           logic->GetMissionTable().GetDict("MP", out);
}

} // namespace

void SendMpKernelMessage(i32 id, i32 param1, i32 param2, bool post)
{
    KernelMessage msg;
    msg.id = id;
    msg.param1 = param1;
    msg.param2 = param2;
    if (Kernel* kernel = Kernel::Get()) {
        if (post)
            kernel->PostMessage(msg);
        else
            kernel->SendMessage(msg);
    }
}

void MultiplayerGame::Reset()
{
    m_gameType = MP_GAME_NONE;
    m_state = MP_STATE_NONE;
    m_lapCount = 0;
    for (PlayerRecord& r : m_records)
        r.Clear();
    m_spotCount = 0;
    m_freeCount = 0;
    // Dropping serverInfo also drops a server name or player limit stored in it, so they do not
    // carry over into the next match.
    ScriptDict network;
    if (NetworkTable(network))
        network.SetNil("serverInfo");
}

bool MultiplayerGame::IsJoinable() const
{
    // An arena takes players before and during the match, a race only before its start.
    if (m_gameType == MP_GAME_ARENA)
        return m_state == MP_STATE_WAITING || m_state == MP_STATE_RUNNING;
    if (m_gameType == MP_GAME_RACE)
        return m_state == MP_STATE_WAITING;
    return false;
}

bool MultiplayerGame::MissionHasRules()
{
    // The presence of an MP table is the whole test; its contents are not looked at.
    ScriptDict mp;
    return MissionMp(mp);
}

bool MultiplayerGame::Init()
{
    ScriptDict mp;
    if (!MissionMp(mp))
        return false;
    mp.GetInt("gameType", m_gameType);
    m_spotCount = 0;
    m_freeCount = 0;
    if (EntityContainer* container = EntityContainer::Get()) {
        EntityInnerContainer& table = container->GetMainTable();
        // The entities form a list linked by index, and a negative index ends it.
        for (i32 n = table.GetHead(); n >= 0; n = table.GetNode(n).next) {
            BaseEntity* e = table.GetNode(n).object;
            if (!e || !e->IsA(&SpawnSpot::s_classDesc))
                continue;
            if (m_spotCount == MP_MAX_SPAWN_SPOTS) {
                ZEL_LOG_WARNING("There are too many spawn spots on the map (max %d allowed)!", MP_MAX_SPAWN_SPOTS);
                break;
            }
            // Ids are kept instead of pointers, so a spot that has since gone can be noticed when
            // the id is resolved again.
            m_spots[m_spotCount++] = e->GetId();
        }
    }
    ScriptDict network;
    if (!NetworkTable(network)) {
        ZEL_LOG_ERROR("CRITICAL ERROR!!! Table 'network' not found!!!");
        return false;
    }
    network.SetInt("MAX_PLAYERS", 8);
    if (m_gameType == MP_GAME_RACE)
        mp.GetInt("lapCount", m_lapCount);
    ScriptDict info;
    // An existing serverInfo is reused, which lets a script choose serverName and maxPlayers
    // beforehand. The other fields written below are overwritten.
    if (!ServerInfoTable(info)) {
        if (!info.NewTable(network.GetState()) || !network.SetDict("serverInfo", info))
            return false;
    }
    const char* serverName = nullptr;
    if (!info.GetString("serverName", serverName) || !serverName || !serverName[0])
        info.SetString("serverName", HostPlayerName());
    // The map's title: the last folder name of the level.
    char title[64] = {};
    if (GameLogic* logic = Logic()) {
        const char* folder = logic->GetLevelFolder();
        // Trailing separators are dropped first, then the start is searched backwards:
        // "Levels/Arena/" gives "Arena". Without a separator the whole folder is the title.
        size_t end = std::strlen(folder);
        while (end > 0 && (folder[end - 1] == '\\' || folder[end - 1] == '/'))
            --end;
        size_t begin = end;
        while (begin > 0 && folder[begin - 1] != '\\' && folder[begin - 1] != '/')
            --begin;
        // Longer names are cut to 63 characters, and the zeroed buffer supplies the terminator.
        const size_t length = end - begin < sizeof(title) - 1 ? end - begin : sizeof(title) - 1;
        std::memcpy(title, folder + begin, length);
    }
    info.SetString("mapName", title);
    info.SetInt("gameType", m_gameType);
    int maxPlayers = 0;
    // A missing or zero limit becomes 8 and is written back, so the scripts and the network system
    // see the same number.
    if (!info.GetInt("maxPlayers", maxPlayers) || maxPlayers == 0) {
        maxPlayers = 8;
        info.SetInt("maxPlayers", maxPlayers);
    }
    info.SetBool("bShopTimer", false);
    info.SetBool("bGameStarted", false);
    // OnPlayerJoined and OnPlayerLeft adjust this count through CountPlayers, so it has to start
    // from zero.
    info.SetInt("curPlayers", 0);
    if (NetworkSystem* net = NetworkSystem::Get())
        net->SetJoinLimit(maxPlayers);
    return true;
}

void MultiplayerGame::Update(float dt)
{
    if (m_state == MP_STATE_NONE)
        m_state = MP_STATE_WAITING;
    if (m_state == MP_STATE_RUNNING) {
        // A race takes the place of a respawn from the mission script, so it needs no spawn spots
        // here. Other games collect the free spots anew on each update because occupancy changes
        // as vehicles move.
        if (m_gameType == MP_GAME_RACE) {
            SpawnPendingVehicles(false, dt);
        } else {
            CollectFreeSpawnSpots();
            SpawnPendingVehicles(true, dt);
        }
    }
    if (m_state == MP_STATE_FINISHED && m_gameType == MP_GAME_RACE)
        MpCall("OnGameFinished", nullptr, 0);
}

void MultiplayerGame::ServerBeginGame()
{
    if (m_state != MP_STATE_WAITING)
        ZEL_LOG_ERROR("Called MultiplayerGame::ServerBeginGame, but game already running!");
    ScriptDict info;
    if (ServerInfoTable(info))
        info.SetBool("bGameStarted", true);
    // The first vehicles use spawn spots in a race as well. The zero dt leaves bot countdowns as
    // they are.
    CollectFreeSpawnSpots();
    SpawnPendingVehicles(true, 0.0f);
    MpCall("OnGameStarted", nullptr, 0);
    m_state = MP_STATE_RUNNING;
}

void MultiplayerGame::CollectFreeSpawnSpots()
{
    m_freeCount = 0;
    for (int i = 0; i < m_spotCount; ++i) {
        SpawnSpot* spot = DynamicCast<SpawnSpot>(EntityId(m_spots[i]).GetEntity());
        // The entity may have been removed since Init stored its id.
        if (!spot)
            continue;
        const char* name = spot->GetName();
        // Spots with this name are kept out of the choice for vehicles.
        if (name && std::strcmp(name, "SpawnGarage") == 0)
            continue;
        if (spot->IsOccupied(MP_SPAWN_SPOT_RADIUS))
            continue;
        // The list is rebuilt from zero and takes each stored spot at most once, so it cannot
        // outgrow m_spotCount.
        m_freeSpots[m_freeCount++] = m_spots[i];
    }
}

// Gives a vehicle to each pending slot in slot order. With withSpawnSpots set the place comes from
// m_freeSpots, so CollectFreeSpawnSpots must run first; otherwise the mission script is asked for
// it.
void MultiplayerGame::SpawnPendingVehicles(bool withSpawnSpots, float dt)
{
    GameLogic* logic = Logic();
    EntityContainer* container = EntityContainer::Get();
    if (!logic || !container)
        return;
    for (int slot = 0; slot < 8; ++slot) {
        PlayerRecord& record = m_records[slot];
        if (!record.vehiclePending)
            continue;
        // Bots wait out their delay here. The call that brings the countdown to zero or below
        // still skips the bot: 0.01 less a dt of 0.02 leaves -0.01, and the next call spawns it.
        if (record.bot && record.respawnCountdown > 0.0f) {
            record.respawnCountdown -= dt;
            continue;
        }
        Player* player = logic->GetPlayer(slot);
        Vec3 position(0.0f, 0.0f, 0.0f);
        Vec3 direction(0.0f, -1.0f, 0.0f);
        if (withSpawnSpots) {
            // Without a free spot the later slots cannot be served either. Their records stay
            // pending, so the next call tries again.
            if (m_freeCount == 0)
                return;
            // The chosen spot is taken out by shifting the rest down, so two vehicles of one call
            // do not share it. From {3, 7, 9}, pick 0 leaves {7, 9}.
            const int pick = Rand() % m_freeCount;
            SpawnSpot* spot = DynamicCast<SpawnSpot>(EntityId(m_freeSpots[pick]).GetEntity());
            for (int i = pick; i + 1 < m_freeCount; ++i)
                m_freeSpots[i] = m_freeSpots[i + 1];
            --m_freeCount;
            if (spot) {
                position = spot->GetPosition();
                direction = SpawnSpot::ComputeSpawnDir(spot);
            }
        } else {
            ScriptDict mission = logic->GetMissionTable();
            if (mission.IsValid() && mission.GetType("GetTransformForRespawn") == ScriptValueType::Function &&
                mission.BeginMethodCall("GetTransformForRespawn")) {
                mission.PushObject(player);
                ScriptDict result;
                // Index 0 of the result holds the position and index 1 the direction. If the call
                // fails, the defaults set above stay.
                if (mission.CallDict(result)) {
                    result.GetVec3ByIndex(0, position);
                    result.GetVec3ByIndex(1, direction);
                }
            }
        }
        // Cleared before the spawn is tried, so a definition that yields no vehicle is not tried
        // again on each update; it takes a new request.
        record.vehiclePending = false;
        const char* defName = "Vehicle_New";
        FixedString<64> chosen;
        ScriptDict mission = logic->GetMissionTable();
        if (mission.IsValid() && mission.GetType("GetVehDefForRespawn") == ScriptValueType::Function &&
            mission.BeginMethodCall("GetVehDefForRespawn")) {
            mission.PushObject(player);
            const char* text = nullptr;
            if (mission.CallString(text) && text && text[0]) {
                // The text is copied, so the name no longer depends on the script's string during
                // the spawn.
                chosen.Assign(text);
                defName = chosen.CStr();
            }
        }
        BaseEntity* spawned = container->SpawnEntity(defName, nullptr);
        Vehicle* vehicle = DynamicCast<Vehicle>(spawned);
        // A definition of some other class is removed again instead of being left in the world
        // without an owner.
        if (!vehicle) {
            if (spawned)
                spawned->Remove();
            continue;
        }
        Matrix4 world = Matrix4::FromDirection(direction);
        world.SetTranslation(position);
        // The vehicle is placed before it is added to the network and given physics, so both steps
        // find it at its final position.
        vehicle->SetWorldMatrix(world);
        vehicle->m_bot = record.bot;
        if (!vehicle->IsPlayerControlled() && !record.bot) {
            vehicle->SetFiring(false, 3);
            vehicle->m_steering = 0.0f;
            vehicle->m_steerAngle = 0.0f;
        }
        container->AddToNetwork(ENTITY_ID_NONE, vehicle);
        // Null stands for no chosen set, as after SpawnBotVehicle.
        vehicle->SetMpEquipment(record.equipmentSet.IsEmpty() ? nullptr : record.equipmentSet.CStr());
        vehicle->CreatePhysics();
        // The player receives the vehicle last, once its equipment and physics are set up. A bot's
        // vehicle is assigned in the same way but not marked as player controlled.
        if (player) {
            player->SetVehicle(vehicle);
            vehicle->SetPlayerControlled(!record.bot);
        }
    }
}

// Requests a vehicle instead of creating it. The record stays pending until SpawnPendingVehicles
// runs, which before the match starts means until ServerBeginGame.
void MultiplayerGame::SpawnVehicle(int slot, const char* setName)
{
    GameLogic* logic = Logic();
    Player* player = SlotPlayer(slot);
    // The player lookup doubles as the range check for slot, so it must come before m_records is
    // indexed.
    if (!player) {
        ZEL_LOG_ERROR("MultiplayerGame::SpawnVehicle: Invalid player index %d", slot);
        return;
    }
    if (player->GetVehicle()) {
        ZEL_LOG_ERROR("MultiplayerGame::SpawnVehicle: player %d already has got a vehicle!", slot);
        return;
    }
    // A client passes the request on and leaves its own record untouched.
    if (logic && logic->IsClient()) {
        logic->RequestSpawnVehicle(setName);
        return;
    }
    PlayerRecord& record = m_records[slot];
    // An empty name keeps the set from the earlier request, so a respawn can reuse it.
    if (setName && setName[0])
        record.equipmentSet.Assign(setName);
    record.vehiclePending = true;
}

void MultiplayerGame::SpawnBotVehicle(int slot)
{
    if (!SlotPlayer(slot)) {
        ZEL_LOG_ERROR("MultiplayerGame::SpawnVehicle: Invalid player index %d", slot);
        return;
    }
    PlayerRecord& record = m_records[slot];
    record.vehiclePending = true;
    record.equipmentSet.Clear();
    // SpawnPendingVehicles heeds this delay only for records whose bot flag is set, and this
    // method does not set it; ResetPlayerRecord does.
    record.respawnCountdown = MP_BOT_RESPAWN_DELAY;
}

void MultiplayerGame::SetPlayerReady(int slot, bool ready)
{
    Player* player = SlotPlayer(slot);
    if (!player) {
        ZEL_LOG_ERROR("MultiplayerGame::SetPlayerReady: Invalid player index %d", slot);
        return;
    }
    // Stored before the script is told, so IsPlayerReady already gives the new answer inside
    // OnPlayerReady.
    m_records[slot].ready = ready;
    const MissionArg args[2] = {MissionArg::Object(player), MissionArg::Bool(ready)};
    MpCall("OnPlayerReady", args, 2);
    SendMpKernelMessage(MP_MSG_PLAYER_READY, slot, ready ? 1 : 0, true);
}

bool MultiplayerGame::IsPlayerReady(int slot) const
{
    if (!SlotPlayer(slot)) {
        ZEL_LOG_ERROR("MultiplayerGame::IsPlayerReady: Invalid player index %d", slot);
        return false;
    }
    return m_records[slot].ready;
}

void MultiplayerGame::ResetPlayerRecord(int slot, bool isBot)
{
    if (slot < 0 || slot >= 8)
        return;
    PlayerRecord& record = m_records[slot];
    // The counted flag outlives the reset. Otherwise a slot already included in curPlayers would
    // be counted twice on a repeated join, or not taken off when the player leaves.
    const bool counted = record.counted;
    record.Clear();
    record.bot = isBot;
    record.counted = counted;
    // Using the slot as the group number puts each slot's player in a different group.
    if (Player* player = SlotPlayer(slot))
        player->SetRelationshipGroup(slot);
}

// Updates the score records, then decides who hears of the death: a bot is queued for respawn, the
// player in slot 0 is handled by the script here, and a player in another slot is told over the
// network.
void MultiplayerGame::OnVehicleKilled(BaseEntity* attacker, BaseEntity* vehicle)
{
    GameLogic* logic = Logic();
    if (!logic || !vehicle)
        return;
    // A vehicle's player is found as its parent, for victim and killer alike.
    Player* victim = Player::Cast(vehicle->GetParent());
    Player* killer = attacker ? Player::Cast(attacker->GetParent()) : nullptr;
    const int victimSlot = logic->GetPlayerSlot(victim);
    const int killerSlot = logic->GetPlayerSlot(killer);
    // A slot of 8 or more means the vehicle has no player in the match. Leaving here also means
    // that no kill is credited for it.
    if (victimSlot >= 8)
        return;
    ++m_records[victimSlot].deaths;
    if (killerSlot < 8)
        ++m_records[killerSlot].kills;
    if (logic->IsBotPlayer(victim)) {
        // The wreck is released first, so the bot no longer holds a vehicle when its new one is
        // assigned.
        victim->ReleaseVehicle();
        SpawnBotVehicle(victimSlot);
        return;
    }
    if (victimSlot == 0) {
        MpCall("OnLocalPlayerDeath", nullptr, 0);
        return;
    }
    NetworkSystem* net = NetworkSystem::Get();
    ScriptServer* scripts = ScriptServer::Get();
    if (!net || !scripts || !scripts->GetState())
        return;
    // The table carries the name of the mission function, so the victim's machine runs the same
    // handler that slot 0 gets by the direct call above.
    ScriptDict call;
    if (call.NewTable(scripts->GetState()) && call.AppendString("Mission:OnLocalPlayerDeath"))
        net->ServerLuaRpc(call, victimSlot);
}

void MultiplayerGame::ServerChat(const char* text, int recipient, int senderSlot)
{
    Player* sender = SlotPlayer(senderSlot);
    char name[48];
    // The name falls back in steps: the admin name without a sender, "Player 3" for a player in
    // slot 3 without a nickname, else the nickname.
    if (!sender)
        SPrintf(name, sizeof(name), "%s", MP_ADMIN_NAME);
    else if (!sender->GetNickname()[0])
        SPrintf(name, sizeof(name), "Player %d", senderSlot);
    else
        SPrintf(name, sizeof(name), "%s", sender->GetNickname());
    BitStream message;
    const u8 id = 3;
    message.WriteBits(&id, 8);
    message.WriteString(name, 128);
    message.WriteString(text ? text : "", 1024);
    GameLogic* logic = Logic();
    NetworkSystem* net = NetworkSystem::Get();
    // Only a recipient in range with a player gets a private message. With another value, such as
    // -1, the text goes to everyone.
    if (recipient >= 0 && recipient < 8 && SlotPlayer(recipient)) {
        // The local player needs no network message, so the text goes straight to the chat
        // display.
        if (logic && recipient == logic->GetLocalSlot())
            ShowChat(name, text);
        else if (net)
            net->SendToClient(message, recipient, 1);
        return;
    }
    if (net)
        net->SendToAllClients(message, senderSlot, 1);
    ShowChat(name, text);
}

void MultiplayerGame::ShowChat(const char* name, const char* text)
{
    // The line is dropped quietly when the scripts have no UI table or it has no OnChat function,
    // as may be the case without an interface.
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts || !scripts->Globals().IsValid() || scripts->Globals().GetType("UI") != ScriptValueType::Table)
        return;
    ScriptDict ui;
    if (!scripts->Globals().GetDict("UI", ui) || ui.GetType("OnChat") != ScriptValueType::Function ||
        !ui.BeginMethodCall("OnChat"))
        return;
    // The arguments must follow BeginMethodCall in the order OnChat takes them: name, then text.
    ui.PushString(name ? name : "");
    ui.PushString(text ? text : "");
    ui.CallVoid();
}

void MultiplayerGame::WriteRulesState(NetDeltaContext& ctx)
{
    ctx.WriteUInt8(static_cast<u8>(m_state));
    for (const PlayerRecord& r : m_records) {
        // Each number is cut to its field width. With n bits, values from 0 to 2^n - 1 arrive
        // unchanged.
        ctx.WriteBits(static_cast<u32>(r.score) & ((1u << MP_SCORE_BITS) - 1u), MP_SCORE_BITS);
        ctx.WriteBits(static_cast<u32>(r.deaths) & ((1u << MP_COUNT_BITS) - 1u), MP_COUNT_BITS);
        ctx.WriteBits(static_cast<u32>(r.kills) & ((1u << MP_COUNT_BITS) - 1u), MP_COUNT_BITS);
        ctx.WriteBool(r.bot);
        ctx.WriteBool(r.ready);
    }
}

void MultiplayerGame::ReadRulesState(NetDeltaContext& ctx)
{
    u8 state = 0;
    if (!ctx.ReadUInt8(state))
        return;
    for (PlayerRecord& r : m_records) {
        u32 score = 0, deaths = 0, kills = 0;
        bool bot = false, ready = false;
        // The fields are read into locals first, so a record that breaks off is not half stored.
        // Records read before it keep their new values, while m_state stays as it was.
        if (!(ctx.ReadBits(score, MP_SCORE_BITS) && ctx.ReadBits(deaths, MP_COUNT_BITS) &&
              ctx.ReadBits(kills, MP_COUNT_BITS) && ctx.ReadBool(bot) && ctx.ReadBool(ready)))
            return;
        r.score = static_cast<i32>(score);
        r.deaths = static_cast<i32>(deaths);
        r.kills = static_cast<i32>(kills);
        r.bot = bot;
        r.ready = ready;
    }
    // The comparison needs the old m_state, so it comes before the assignment below. Repeated
    // snapshots of the same state then trigger no further script calls.
    if (state != m_state && m_gameType == MP_GAME_RACE) {
        if (state == MP_STATE_RUNNING)
            MpCall("OnGameStarted", nullptr, 0);
        else if (state == MP_STATE_FINISHED)
            MpCall("OnGameFinished", nullptr, 0);
    }
    m_state = state;
}

void MultiplayerGame::ReadGameInfo(BitStream& in)
{
    u8 type = 0;
    i32 laps = 0;
    // Both values are read before either is stored, so a message that is too short changes
    // nothing.
    if (!in.ReadBits(&type, 8) || !in.ReadBits(&laps, 32))
        return;
    m_gameType = type;
    m_lapCount = laps;
    ScriptDict mp;
    // The values are copied into the mission's MP table, so local scripts see the same game type
    // and lap count as this object.
    if (MissionMp(mp)) {
        mp.SetInt("gameType", m_gameType);
        mp.SetInt("lapCount", m_lapCount);
    }
}

void MultiplayerGame::CountPlayers(int n)
{
    // Adds n, which is negative for a departure, to the published player count. Without serverInfo
    // there is nothing to update.
    ScriptDict info;
    if (!ServerInfoTable(info))
        return;
    int count = 0;
    info.GetInt("curPlayers", count);
    info.SetInt("curPlayers", count + n);
}

void MultiplayerGame::OnPlayerJoined(int slot)
{
    if (slot < 0 || slot >= 8)
        return;
    // The script hears of each call, repeated names included; just the count below is guarded.
    MpCallWithPlayer("OnPlayerJoined", slot);
    GameLogic* logic = Logic();
    // A repeated name renames the player: the slot counts once.
    if (logic && logic->IsServer() && !m_records[slot].counted) {
        m_records[slot].counted = true;
        CountPlayers(1);
    }
}

void MultiplayerGame::OnPlayerLeft(int slot, int reason)
{
    if (slot < 0 || slot >= 8)
        return;
    // Saved first because Clear wipes the record. In this way a player who was not counted does
    // not lower the number.
    const bool counted = m_records[slot].counted;
    m_records[slot].Clear();
    MpCallWithPlayer("OnPlayerLeft", slot);
    if (counted)
        CountPlayers(-1);
}

void GameLogicSeams::ResetMultiplayerGame()
{
    if (GameLogic* logic = GameLogic::Get())
        logic->GetMultiplayerGame().Reset();
}

bool GameLogicSeams::InitMultiplayerGame()
{
    GameLogic* logic = GameLogic::Get();
    // Having no GameLogic, or being a client, counts as success because there is nothing to set
    // up. False therefore means that a server's Init failed.
    return !logic || !logic->IsServer() || logic->GetMultiplayerGame().Init();
}

void GameLogicSeams::UpdateMultiplayerGame()
{
    if (GameLogic* logic = GameLogic::Get())
        logic->GetMultiplayerGame().Update(Timer::GetGameFrameTime());
}

void GameLogicSeams::SendControls()
{
    if (GameLogic* logic = GameLogic::Get())
        logic->SendControls();
}

} // namespace zel::ai
