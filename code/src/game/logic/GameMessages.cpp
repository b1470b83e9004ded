// Game messages: the events of a multiplayer game beside the snapshots. Each message
// starts with an 8-bit id; a client's packet holds one, a server's may hold several.
// Both sides read every field with its limit. A slot field is 0..7, or 8 for none or
// everyone; any other value drops the message. A client may act only for its own slot:
// suicide, ready and vehicle requests that name another slot are dropped, while the
// server's own participant and bots (handled on the server itself) keep the slot they name.
#include <cstring>

#include "game/entities/BaseEntity.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/logic/GameLogic.h"
#include "game/logic/NetworkSystem.h"
#include "game/logic/Player.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/Gun.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "net/BitStream.h"
#include "rendersystem/TextBatcher.h"
#include "game/logic/PlayerNames.h"

namespace zel {
extern CVar net_nickname;
} // namespace zel

namespace zel::ai {

namespace {

enum GameMessageId : u8 {
    GM_SPAWN_PLAYER = 0,
    GM_REMOVE_ENTITY = 1,
    GM_PLAYER_NAME = 2,
    GM_CHAT = 3,
    GM_CONTROLS = 4,
    GM_FIGHT_MODE = 5,
    GM_DAMAGE = 6,
    GM_SPAWN_VEHICLE = 7,
    GM_SUICIDE = 8,
    GM_READY = 9,
    GM_VEHICLE_BLOWN = 10,
    GM_CHANGE_WEAPON = 11,
    GM_GAME_INFO = 12,
    GM_SPECIAL_MODE = 13,
};

constexpr u32 NAME_READ_LIMIT = 40;
constexpr u32 NAME_KEPT = 32;
constexpr u32 NAME_WRITE_LIMIT = 40; // 39 characters and the terminator
constexpr u32 CHAT_NAME_LIMIT = 128;
constexpr u32 CHAT_TEXT_LIMIT = 1024;
constexpr u32 SET_NAME_LIMIT = 128;
constexpr u32 GUN_SLOT_LIMIT = 32;

void WriteId(BitStream& out, u8 id)
{
    out.WriteBits(&id, 8);
}

void WriteSlot(BitStream& out, int slot)
{
    const u8 value = static_cast<u8>(slot);
    out.WriteBits(&value, 8);
}

// A dropped message: the first of each second is logged, a flood counted into one line a
// second, and a peer that keeps sending them is disconnected (NetworkSystem::NoteRefused).
bool NoteDropped()
{
    NetworkSystem* net = NetworkSystem::Get();
    return !net || net->NoteRefused(net->GetReceivingSlot());
}

// A slot byte: 0..7, or 8 for none; false for anything else (the message is dropped).
bool ReadSlot(BitStream& in, int& slot)
{
    u8 value = 0xFF;
    if (!in.ReadBits(&value, 8) || value > 8) {
        if (NoteDropped())
            ZEL_LOG_WARNING("game message with slot %d dropped", static_cast<int>(value));
        return false;
    }
    slot = value;
    return true;
}


Vehicle* VehicleOf(Player* player)
{
    return player ? DynamicCast<Vehicle>(player->GetVehicle()) : nullptr;
}


// One letter of the game's text in lower case: ASCII and the Cyrillic of windows-1251
// (0xC0..0xDF are the capitals of 0xE0..0xFF, 0xA8 of 0xB8).
char FoldCase(char c)
{
    const unsigned char b = static_cast<unsigned char>(c);
    if (b >= 'A' && b <= 'Z')
        return static_cast<char>(b + 32);
    if (b >= 0xC0 && b <= 0xDF)
        return static_cast<char>(b + 32);
    if (b == 0xA8)
        return static_cast<char>(0xB8);
    return c;
}

// One character of a name read (lower case) as the letter it looks like: the Cyrillic
// letters of windows-1251 drawn like Latin ones (in either case: "\xC0" is 'A', "\xED"
// looks like the capital 'H'), and the strokes that pass for one another ('1', 'i', '|'
// and 'l'; '0' and 'o').
char LookAlike(char c)
{
    static const struct {
        unsigned char from;
        char to;
    } kLooks[] = {
        {0xE0, 'a'}, {0xE2, 'b'}, {0xFC, 'b'}, {0xE5, 'e'}, {0xB8, 'e'}, {0xE3, 'r'}, {0xEA, 'k'},
        {0xEC, 'm'}, {0xED, 'h'}, {0xEE, 'o'}, {0xEF, 'n'}, {0xF0, 'p'}, {0xF1, 'c'}, {0xF2, 't'},
        {0xF3, 'y'}, {0xF5, 'x'}, {0xE7, '3'}, {'0', 'o'}, {'1', 'l'}, {'i', 'l'}, {'|', 'l'},
    };
    for (const auto& look : kLooks)
        if (static_cast<unsigned char>(c) == look.from)
            return look.to;
    return c;
}

} // namespace

// A name without its markup, read as the text layer reads it (rend::TextMarkupLength:
// a colour of '@' and eight characters or '^' and 0-7, a line break '|', the escape '#'
// before a control character, which then shows as itself), in lower case. "^1Admin^7",
// "@FFFFFFFFAdmin" and "admin" all read "admin". Peers' names are drawn as typed; this
// keeps a name from passing for another wherever text is drawn with markup.
void ReadName(const char* name, char* out, size_t size)
{
    const u32 length = static_cast<u32>(std::strlen(name));
    size_t used = 0;
    for (u32 pos = 0; pos < length && used + 1 < size;) {
        const u32 markup = rend::TextMarkupLength(name, pos, length, false);
        if (markup > 0 && name[pos] != '#') {
            pos += markup;
            continue;
        }
        pos += markup; // an escaped control character is an ordinary one
        out[used++] = FoldCase(name[pos++]);
    }
    out[used] = '\0';
}

// A name as it looks on screen, for telling names apart: read without markup in lower
// case (ReadName), each letter as the one it looks like, without spaces (which only
// stretch a name). "\xC0dmin" (a Cyrillic A), " ad min" and "ADM1N" all look like
// "admln".
void NameLooks(const char* name, char* out, size_t size)
{
    ReadName(name, out, size);
    size_t used = 0;
    for (const char* c = out; *c; ++c)
        if (*c != ' ')
            out[used++] = LookAlike(*c);
    out[used] = '\0';
}

bool TidyPlayerName(char* name, bool server)
{
    if (!name[0])
        std::strcpy(name, "_");
    // One byte is one character of the game's text, so the cut splits none. A server's
    // own "_" may take a name past it: a client keeps what its server sends whole, or two
    // names the server told apart would show alike there.
    if (server && std::strlen(name) > NAME_KEPT)
        name[NAME_KEPT] = '\0';
    bool changed = false;
    // A name is shown, printed and logged: what is no character of the game's text
    // (control characters, terminal sequences, bytes of another encoding) becomes '_'.
    for (char* c = name; *c; ++c) {
        if (!NetIsTextChar(static_cast<unsigned char>(*c))) {
            *c = '_';
            changed = true;
        }
    }
    // A '^' at the end would make a colour code of a "_" appended to it.
    for (size_t length = std::strlen(name); length > 0 && name[length - 1] == '^'; --length) {
        name[length - 1] = '\0';
        changed = true;
    }
    // Nothing but markup or spaces reads as nobody.
    char visible[NAME_WRITE_LIMIT + 8];
    NameLooks(name, visible, sizeof(visible));
    if (!visible[0]) {
        std::strcpy(name, "_");
        changed = true;
    }
    return changed;
}

namespace {

// Text a peer sent, made safe where it is shown, printed or logged: the game's text
// characters stay (the player's letters show as letters), any other byte becomes "\xNN"
// (NetPeerText); cut to the buffer.
template <size_t N>
void ReadPeerText(BitStream& in, char (&out)[N], u32 readLimit)
{
    char raw[N];
    raw[0] = '\0';
    in.ReadString(raw, readLimit < N ? readLimit : static_cast<u32>(N));
    NetPeerText(raw, out, N);
}


// Adds a "_" that shows: where the name's end would take it into markup (an '@' with
// fewer than eight characters after it, a '^'), that markup is cut first, and a name with
// no room left is cut to make some.
void AppendShownSuffix(char* name)
{
    char before[NAME_WRITE_LIMIT + 8];
    char after[NAME_WRITE_LIMIT + 8];
    for (;;) {
        size_t length = std::strlen(name);
        if (length + 1 >= NAME_WRITE_LIMIT) {
            name[NAME_KEPT - GAME_PLAYER_SLOTS] = '\0';
            length = std::strlen(name);
        }
        ReadName(name, before, sizeof(before));
        name[length] = '_';
        name[length + 1] = '\0';
        ReadName(name, after, sizeof(after));
        if (std::strlen(after) == std::strlen(before) + 1)
            return;
        // The markup the end starts goes, all of it: cutting one character at a time
        // would give back a name tried before.
        name[length] = '\0';
        char* start = std::strrchr(name, '@');
        char* code = std::strrchr(name, '^');
        if (code && (!start || code > start))
            start = code;
        if (start)
            *start = '\0';
        else if (length > 0)
            name[length - 1] = '\0';
        if (!name[0]) {
            std::strcpy(name, "_");
            return;
        }
    }
}

} // namespace

// --- names ------------------------------------------------------------------------------

bool GameLogic::MakeUniquePlayerName(BitStream& in, int slot)
{
    char name[NAME_WRITE_LIMIT + 8] = {};
    in.ReadString(name, NAME_READ_LIMIT);
    bool changed = TidyPlayerName(name, m_server);
    char visible[NAME_WRITE_LIMIT + 8];
    // The host speaks as "Admin" (chat without a sender): no peer takes a name that looks
    // like it, in any colours, case, spacing or look-alike letters. On a server, names that
    // look the same are the same, whatever their markup, case, spacing or look-alike
    // letters, the host's own among them. Such a name gets "_" added until it looks like
    // nobody else's; the walk is bounded (every round changes the name).
    char looks[NAME_WRITE_LIMIT + 8];
    char adminLooks[NAME_WRITE_LIMIT + 8];
    char otherLooks[NAME_WRITE_LIMIT + 8];
    NameLooks(MP_ADMIN_NAME, adminLooks, sizeof(adminLooks));
    for (u32 round = 0; round < 4 * NAME_WRITE_LIMIT; ++round) {
        NameLooks(name, looks, sizeof(looks));
        ReadName(name, visible, sizeof(visible));
        bool alike = m_server && slot != m_localSlot && StrCmp(looks, adminLooks) == 0;
        for (int other = 0; m_server && !alike && other < GAME_PLAYER_SLOTS; ++other) {
            Player* p = other != slot ? GetPlayer(other) : nullptr;
            if (!p)
                continue;
            NameLooks(p->GetNickname(), otherLooks, sizeof(otherLooks));
            alike = StrCmp(otherLooks, looks) == 0 || StrIsNumber(visible);
        }
        if (!alike)
            break;
        AppendShownSuffix(name);
        changed = true;
    }
    SetPlayerNickname(GetPlayer(slot), name);
    return changed || slot == m_localSlot;
}

void GameLogic::WritePlayerName(int slot, BitStream& out)
{
    WriteId(out, GM_PLAYER_NAME);
    WriteSlot(out, slot);
    const Player* p = GetPlayer(slot);
    out.WriteString(p ? p->GetNickname() : "", NAME_WRITE_LIMIT);
}

void GameLogic::SetPlayerNickname(Player* player, const char* name)
{
    if (player)
        player->SetNickname(name);
}

// --- the server's side ------------------------------------------------------------------

void GameLogic::ServerProcessClientMessage(BitStream& message, int senderSlot)
{
    // The server's own participant's messages are built here and keep the slot they name;
    // a peer's name only its own slot.
    const bool local = m_localMessage;
    m_localMessage = false;
    if (senderSlot < 0 || senderSlot >= GAME_PLAYER_SLOTS)
        return;
    NetworkSystem* net = NetworkSystem::Get();
    u8 id = 0xFF;
    if (!message.ReadBits(&id, 8))
        return;
    switch (id) {
    case GM_PLAYER_NAME: {
        int ignored = 0;
        if (!ReadSlot(message, ignored))
            return;
        // A name change shows on every screen and in every log, like a chat line: it
        // takes from the same allowance, and one past it is dropped here.
        if (!local && net && !net->TakeChatToken(senderSlot)) {
            if (net->NoteRefused(senderSlot))
                ZEL_LOG_WARNING("server: name change from client %d over its rate dropped", senderSlot);
            return;
        }
        bool changed = false;
        if (m_multiplayer)
            changed = MakeUniquePlayerName(message, senderSlot);
        BitStream reply;
        WritePlayerName(senderSlot, reply);
        SendMpKernelMessage(MP_MSG_PLAYER_NAMED, senderSlot, 0, true);
        m_mpGame.OnPlayerJoined(senderSlot);
        m_mpGame.ResetPlayerRecord(senderSlot, false);
        if (net)
            net->SendToAllClients(reply, changed ? NET_NO_SLOT : senderSlot, 0);
        const Player* p = GetPlayer(senderSlot);
        char nick[NAME_WRITE_LIMIT * 4];
        NetLogText(p ? p->GetNickname() : "", nick, sizeof(nick));
        ZEL_LOG_INFO("server: set client %d nick to '%s'", senderSlot, nick);
        return;
    }
    case GM_CHAT: {
        int recipient = 8;
        char text[CHAT_TEXT_LIMIT] = {};
        if (!ReadSlot(message, recipient))
            return;
        ReadPeerText(message, text, CHAT_TEXT_LIMIT);
        // Chat is relayed to everyone: a sender past its allowance is dropped here, not
        // queued for the others.
        if (!local && net && !net->TakeChatToken(senderSlot)) {
            if (net->NoteRefused(senderSlot))
                ZEL_LOG_WARNING("server: chat from client %d over its rate dropped", senderSlot);
            return;
        }
        m_mpGame.ServerChat(text, recipient, senderSlot);
        return;
    }
    case GM_CONTROLS:
        if (Player* p = GetPlayer(senderSlot))
            p->ReadControls(message);
        return;
    case GM_FIGHT_MODE: {
        bool fight = false;
        if (!message.ReadBit(fight))
            return;
        if (Vehicle* v = VehicleOf(GetPlayer(senderSlot)))
            v->ChangeFightMode(fight);
        return;
    }
    case GM_SPAWN_VEHICLE: {
        int slot = 8;
        char setName[SET_NAME_LIMIT] = {};
        if (!ReadSlot(message, slot))
            return;
        ReadPeerText(message, setName, SET_NAME_LIMIT);
        if (!local && slot != senderSlot)
            return;
        m_mpGame.SpawnVehicle(slot, setName);
        return;
    }
    case GM_SUICIDE: {
        int slot = 8;
        if (!ReadSlot(message, slot))
            return;
        if (!local && slot != senderSlot)
            return;
        SuicidePlayerVehicle(GetPlayer(slot));
        return;
    }
    case GM_READY: {
        int slot = 8;
        bool ready = false;
        if (!ReadSlot(message, slot) || !message.ReadBit(ready))
            return;
        if (!local && slot != senderSlot)
            return;
        m_mpGame.SetPlayerReady(slot, ready);
        BitStream echo;
        WriteId(echo, GM_READY);
        WriteSlot(echo, slot);
        echo.WriteBit(ready);
        if (net)
            net->SendToAllClients(echo, NET_NO_SLOT, 0);
        return;
    }
    case GM_CHANGE_WEAPON: {
        u16 defIndex = 0xFFFF;
        char slotName[GUN_SLOT_LIMIT] = {};
        if (!message.ReadBits(&defIndex, 16))
            return;
        ReadPeerText(message, slotName, GUN_SLOT_LIMIT);
        const EntityDefs* defs = EntityDefs::Get();
        const EntityDef* def = defs ? defs->GetAt(defIndex) : nullptr;
        if (!DefMakes(def, &Gun::s_classDesc))
            return; // past the list, or a definition that is no gun
        Vehicle* v = VehicleOf(GetPlayer(senderSlot));
        if (!v || v->HasFlags(ENTITY_DEAD) || !v->IsInFightMode() || v->IsTransforming())
            return;
        if (v->GetSlotBone(slotName) < 0) {
            // A line a peer can ask for: once a second, the rest counted (and a flood of
            // them disconnects the peer).
            if (NoteDropped())
                Log::ConsolePrintf("^1Error: slot name '%s' in invalid on vehicle def '%s'!^7", slotName,
                                   v->GetDefName() ? v->GetDefName() : "");
            return;
        }
        bool allowed = true;
        if (m_mission.IsValid() && m_mission.GetType("CanChangeWeapon") == ScriptValueType::Function &&
            m_mission.BeginMethodCall("CanChangeWeapon")) {
            m_mission.PushObject(v);
            m_mission.PushString(def->name.CStr());
            m_mission.PushString(slotName);
            m_mission.CallBool(allowed);
        }
        if (allowed)
            v->AddGunToSlot(slotName, def->name.CStr());
        return;
    }
    default:
        return; // ids the server does not take: the rest of the packet goes
    }
}

// --- the client's side ------------------------------------------------------------------

void GameLogic::ClientProcessServerMessage(BitStream& message)
{
    EntityContainer* container = EntityContainer::Get();
    while (message.GetBitsLeft() >= 8) {
        u8 id = 0xFF;
        message.ReadBits(&id, 8);
        switch (id) {
        case GM_SPAWN_PLAYER: {
            int slot = 8;
            i32 networkId = -1;
            if (!ReadSlot(message, slot) || !message.ReadBits(&networkId, 32))
                return;
            if (slot >= GAME_PLAYER_SLOTS)
                break;
            if (BaseEntity* old = GetPlayer(slot)) {
                ZEL_LOG_DEBUG("MP_SPAWN_PLAYER: removed old player entity for player %d. Strange...", slot);
                old->Remove();
                m_players[slot] = EntityId();
            }
            if (container && networkId >= 0)
                container->ReleaseStaleNetworkSlot(networkId);
            if (container && (networkId < 0 || container->FindNetworkEntity(networkId) ||
                              container->GetNetworkTable().GetNode(networkId & ENTITY_SLOT_MASK).valid)) {
                ZEL_LOG_ERROR("client: player %d comes with a network id that is taken (%d)", slot, networkId);
                break;
            }
            Player* player = CreatePlayer(slot, nullptr);
            if (!player)
                break;
            if (container)
                container->AddToNetwork(networkId, player);
            if (slot == m_localSlot) {
                SetPlayerNickname(player, net_nickname.GetText());
                BitStream reply;
                WriteId(reply, GM_PLAYER_NAME);
                WriteSlot(reply, slot);
                reply.WriteString(player->GetNickname(), NAME_WRITE_LIMIT);
                if (NetworkSystem* net = NetworkSystem::Get())
                    net->SendToServer(reply, 0);
            }
            break;
        }
        case GM_REMOVE_ENTITY: {
            i32 networkId = -1;
            if (!message.ReadBits(&networkId, 32))
                return;
            BaseEntity* e = container ? container->FindNetworkEntity(networkId) : nullptr;
            if (!e) {
                ZEL_LOG_ERROR("client: removing entity %d but it doesn't exist", networkId);
                break;
            }
            if (Player* p = Player::Cast(e)) {
                const int slot = GetPlayerSlot(p);
                char nick[NAME_WRITE_LIMIT * 4];
                NetLogText(p->GetNickname(), nick, sizeof(nick));
                ZEL_LOG_INFO("client: client %s(%d) left the game", nick, slot);
                SendMpKernelMessage(MP_MSG_PLAYER_LEFT, slot, 8, false);
            }
            if (!e->HasFlags(ENTITY_REMOVED))
                e->Remove();
            break;
        }
        case GM_PLAYER_NAME: {
            int slot = 8;
            if (!ReadSlot(message, slot))
                return;
            if (slot >= GAME_PLAYER_SLOTS) {
                char skipped[NAME_READ_LIMIT];
                message.ReadString(skipped, NAME_READ_LIMIT);
                break;
            }
            if (m_multiplayer)
                MakeUniquePlayerName(message, slot);
            const Player* p = GetPlayer(slot);
            char nick[NAME_WRITE_LIMIT * 4];
            NetLogText(p ? p->GetNickname() : "", nick, sizeof(nick));
            if (slot == m_localSlot)
                ZEL_LOG_INFO("client: server modified own nick to '%s'", nick);
            else
                ZEL_LOG_INFO("client: client %d nick is '%s'", slot, nick);
            SendMpKernelMessage(MP_MSG_PLAYER_NAMED, slot, 0, false);
            m_mpGame.OnPlayerJoined(slot);
            break;
        }
        case GM_CHAT: {
            char name[CHAT_NAME_LIMIT] = {};
            char text[CHAT_TEXT_LIMIT] = {};
            ReadPeerText(message, name, CHAT_NAME_LIMIT);
            ReadPeerText(message, text, CHAT_TEXT_LIMIT);
            m_mpGame.ShowChat(name, text);
            break;
        }
        case GM_DAMAGE: {
            i32 targetId = -1, attackerId = -1;
            u16 defIndex = 0xFFFF;
            u8 bone = 0xFF;
            u32 type = 0;
            float amount = 0.0f;
            message.ReadBits(&targetId, 32);
            message.ReadBits(&defIndex, 16);
            message.ReadBits(&bone, 8);
            message.ReadBits(&attackerId, 32);
            message.ReadBits(&type, 32);
            message.ReadBits(&amount, 32);
            BaseEntity* target = container ? container->FindNetworkEntity(targetId) : nullptr;
            BaseEntity* attacker = container ? container->FindNetworkEntity(attackerId) : nullptr;
            if (!target || !attacker)
                break;
            BaseEntity* inflictor = nullptr;
            int steps = 0;
            for (BaseEntity* c = target->GetFirstChild(); c && steps < 4096; c = c->GetNextSibling(), ++steps) {
                const EntityDef* def = c->GetDef();
                const int index = def ? def->index : 0xFFFF;
                if ((c->m_parentBone & 0xFF) == bone && index == defIndex) {
                    inflictor = c;
                    break;
                }
            }
            DamageInfo info;
            info.Init(inflictor, attacker, amount, type);
            target->TakeDamage(info);
            break;
        }
        case GM_READY: {
            int slot = 8;
            bool ready = false;
            if (!ReadSlot(message, slot) || !message.ReadBit(ready))
                return;
            if (slot < GAME_PLAYER_SLOTS)
                m_mpGame.SetPlayerReady(slot, ready);
            break;
        }
        case GM_VEHICLE_BLOWN: {
            i32 networkId = -1;
            if (!message.ReadBits(&networkId, 32))
                return;
            Vehicle* v = container ? DynamicCast<Vehicle>(container->FindNetworkEntity(networkId)) : nullptr;
            if (v && !v->IsBlownUp() && !v->HasFlags(ENTITY_REMOVED))
                v->BlowUp();
            break;
        }
        case GM_GAME_INFO:
            m_mpGame.ReadGameInfo(message);
            break;
        case GM_SPECIAL_MODE: {
            int slot = 8;
            if (!ReadSlot(message, slot))
                return;
            Vehicle* v = slot < GAME_PLAYER_SLOTS ? VehicleOf(GetPlayer(slot)) : nullptr;
            if (Gun* gun = v ? v->GetFirstPrimaryGun() : nullptr)
                gun->StartSpecialFromServer();
            break;
        }
        default:
            break; // only the id byte is taken
        }
    }
}

// --- senders ----------------------------------------------------------------------------

void GameLogic::SendChatTo(int recipient, const char* text)
{
    BitStream message;
    WriteId(message, GM_CHAT);
    WriteSlot(message, recipient);
    message.WriteString(text ? text : "", CHAT_TEXT_LIMIT);
    if (m_server) {
        message.SetReadOffset(0);
        m_localMessage = true;
        ServerProcessClientMessage(message, m_localSlot < GAME_PLAYER_SLOTS ? m_localSlot : 0);
        return;
    }
    NetworkSystem* net = NetworkSystem::Get();
    if (!m_client || !net)
        return;
    net->SendToServer(message, 1);
    BitStream echo;
    WriteId(echo, GM_CHAT);
    const Player* self = GetLocalPlayer();
    echo.WriteString(self ? self->GetNickname() : "", CHAT_NAME_LIMIT);
    echo.WriteString(text ? text : "", CHAT_TEXT_LIMIT);
    ClientProcessServerMessage(echo);
}

void GameLogic::SendControls()
{
    Player* local = GetLocalPlayer();
    NetworkSystem* net = NetworkSystem::Get();
    if (!local || !net)
        return;
    BitStream message;
    WriteId(message, GM_CONTROLS);
    if (local->WriteControls(message))
        net->SendToServer(message, 0);
}

void GameLogic::RequestSpawnVehicle(const char* setName)
{
    BitStream message;
    WriteId(message, GM_SPAWN_VEHICLE);
    WriteSlot(message, GetLocalPlayer() ? m_localSlot : GAME_NO_LOCAL_SLOT);
    message.WriteString(setName ? setName : "", SET_NAME_LIMIT);
    if (NetworkSystem* net = NetworkSystem::Get())
        net->SendToServer(message, 0);
}

void GameLogic::SuicidePlayerVehicle(Player* player)
{
    if (!player) {
        ZEL_LOG_ERROR("GameLogic::SuicidePlayerVehicle: Invalid Player pointer!");
        return;
    }
    if (m_server) {
        BaseEntity* v = player->GetVehicle();
        if (!v) {
            ZEL_LOG_ERROR("GameLogic::SuicidePlayerVehicle: Client %d don't has vehicle!", GetPlayerSlot(player));
            return;
        }
        GetPlayerPeers().Suicide(v);
        return;
    }
    BitStream message;
    WriteId(message, GM_SUICIDE);
    WriteSlot(message, GetPlayerSlot(player));
    if (NetworkSystem* net = NetworkSystem::Get())
        net->SendToServer(message, 0);
}

void GameLogic::SetPlayerReady(Player* player, bool ready)
{
    BitStream message;
    WriteId(message, GM_READY);
    WriteSlot(message, GetPlayerSlot(player));
    message.WriteBit(ready);
    if (m_server) {
        message.SetReadOffset(0);
        m_localMessage = true;
        ServerProcessClientMessage(message, 0);
        return;
    }
    if (NetworkSystem* net = NetworkSystem::Get())
        net->SendToServer(message, 0);
}

bool GameLogic::IsPlayerReady(Player* player)
{
    return m_mpGame.IsPlayerReady(GetPlayerSlot(player));
}

void GameLogic::SpawnLocalVehicle(const char* setName)
{
    m_mpGame.SpawnVehicle(GetLocalPlayer() ? m_localSlot : GAME_NO_LOCAL_SLOT, setName);
}

void GameLogic::RequestWeaponChange(int defIndex, const char* slotName)
{
    BitStream message;
    WriteId(message, GM_CHANGE_WEAPON);
    const u16 index = static_cast<u16>(defIndex);
    message.WriteBits(&index, 16);
    message.WriteString(slotName ? slotName : "", GUN_SLOT_LIMIT);
    if (m_server) {
        message.SetReadOffset(0);
        m_localMessage = true;
        ServerProcessClientMessage(message, m_localSlot < GAME_PLAYER_SLOTS ? m_localSlot : 0);
        return;
    }
    if (NetworkSystem* net = NetworkSystem::Get())
        net->SendToServer(message, 0);
}

} // namespace zel::ai
