// The connection handshake of both sides: the welcome, the hello with its consistency
// test, the join reply with the level to load and "entered", then the dispatch of the
// in-game kinds. Every packet comes from an unknown peer: a kind that does not fit the
// slot's state is dropped without a word.
#include <cstring>

#include "game/logic/GameLogic.h"
#include "game/logic/NetworkSystem.h"
#include "kernel/Log.h"
#include "net/NetPacket.h"

namespace zel::ai {

bool NetworkSystem::IsSafeLevelName(const char* level)
{
    if (!level || !level[0])
        return false;
    const size_t length = std::strlen(level);
    if (length > NET_LEVEL_PATH_MAX)
        return false;
    if (level[0] == '/' || level[0] == '\\')
        return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = level[i];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '-' || c == '/' || c == '\\';
        if (!allowed)
            return false;
    }
    // ".." cannot appear: '.' is not allowed at all, so no component can climb.
    return true;
}

void NetworkSystem::ClientHandshake(const NetEvent& event)
{
    if (!event.packet || event.packet->length == 0 || !IsClient())
        return;
    NetPacket* packet = event.packet;
    NetClientSlot& slot = m_slots[0];
    if (slot.peer != event.peer)
        return;
    // Every game packet travels reliable and in order; one that came otherwise is not
    // the server's.
    if (!(packet->flags & NET_PACKET_FLAG_RELIABLE)) {
        if (NoteRefused(-1))
            ZEL_LOG_WARNING("client: a packet that was not sent reliably was dropped");
        return;
    }
    BitStream stream;
    stream.WriteBits(packet->data, static_cast<i32>(packet->length) * 8);
    u8 kind = 0xFF;
    stream.ReadBits(&kind, 8);
    switch (slot.state) {
    case NET_SLOT_CONNECTED: {
        if (kind != NET_MSG_WELCOME)
            return;
        BitStream hello;
        const u8 helloKind = NET_MSG_HELLO;
        const u16 version = NET_PROTOCOL_VERSION;
        hello.WriteBits(&helloKind, 8);
        hello.WriteBits(&version, 16);
        WriteIdentity(hello);
        WriteVersion(hello);
        SendRaw(hello, 0, 0);
        slot.state = NET_SLOT_HELLO_SENT;
        return;
    }
    case NET_SLOT_HELLO_SENT: {
        if (kind != NET_MSG_JOIN_REPLY)
            return;
        u8 assigned = NET_NO_SLOT;
        if (!stream.ReadBits(&assigned, 8) || assigned >= NET_SLOTS)
            return; // a slot past 7 names no participant: the reply is ignored
        m_side->SetLocalSlot(assigned);
        ZEL_LOG_INFO("client: server assinged id %d", assigned);
        slot.state = NET_SLOT_LOADING;
        char level[NET_LEVEL_PATH_MAX + 1] = {};
        stream.ReadString(level, sizeof(level));
        if (!IsSafeLevelName(level) || !m_side->LevelExists(level)) {
            char shown[sizeof(level) * 4];
            NetLogText(level, shown, sizeof(shown));
            ZEL_LOG_ERROR("client: the server's level '%s' cannot be loaded here", shown);
            Close(NET_REASON_MAP);
            return;
        }
        m_serverMapLoad = true;
        m_side->OrderLevelLoad(level);
        m_serverMapLoad = false;
        if (!IsHostOpen())
            return;
        m_slots[0].state = NET_SLOT_PLAYING;
        SendKindOnly(NET_MSG_ENTERED, 0);
        return;
    }
    case NET_SLOT_PLAYING:
        if (kind == NET_MSG_SERVER_GAME)
            m_side->ClientProcessServerMessage(stream);
        else if (kind == NET_MSG_SNAPSHOT)
            m_side->ReadSnapshot(stream);
        else if (kind == NET_MSG_SERVER_RPC)
            ProcessRpc(stream);
        return;
    default:
        return;
    }
}

void NetworkSystem::ServerReceive(const NetEvent& event)
{
    if (!event.packet || event.packet->length == 0)
        return;
    const int index = SlotOfPeer(event.peer);
    if (index < 0)
        return;
    NetPacket* packet = event.packet;
    // Every game packet travels reliable and in order: one that came unsequenced or
    // unreliable is refused (a cheap flood otherwise).
    if (!(packet->flags & NET_PACKET_FLAG_RELIABLE)) {
        if (NoteRefused(index))
            ZEL_LOG_WARNING("server: a packet from client %d that was not sent reliably was dropped", index);
        return;
    }
    BitStream stream;
    stream.WriteBits(packet->data, static_cast<i32>(packet->length) * 8);
    u8 kind = 0xFF;
    stream.ReadBits(&kind, 8);
    NetClientSlot& slot = m_slots[index];
    switch (slot.state) {
    case NET_SLOT_WELCOMED: {
        if (kind != NET_MSG_HELLO)
            return;
        u16 version = 0;
        if (!stream.ReadBits(&version, 16) || version != NET_PROTOCOL_VERSION) {
            slot.peer->Disconnect(NET_REASON_PROTOCOL);
            return;
        }
        const bool identityOk = CheckIdentity(stream);
        if (m_peerCheck && !identityOk) {
            KickClient(index, NET_REASON_GAME_VERSION);
            return;
        }
        if (!CheckVersion(stream)) {
            KickClient(index, NET_REASON_GAMEDATA);
            return;
        }
        if (!m_side->IsGameJoinable()) {
            const int type = m_side->GetGameType();
            KickClient(index, type == 100 ? NET_REASON_ARENA_FINISHED
                                          : type == 101 ? NET_REASON_RACE_STARTED : NET_REASON_DIED);
        }
        slot.state = NET_SLOT_REPLIED;
        slot.waitSinceMs = m_frameClockMs;
        BitStream reply;
        const u8 replyKind = NET_MSG_JOIN_REPLY;
        const u8 assigned = static_cast<u8>(index);
        reply.WriteBits(&replyKind, 8);
        reply.WriteBits(&assigned, 8);
        // The folder without its trailing separator: the limit drops the last character.
        const char* folder = m_side->GetLevelFolder();
        const u32 length = folder ? static_cast<u32>(std::strlen(folder)) : 0;
        reply.WriteString(length ? folder : "", length ? length : 1);
        SendRaw(reply, index, 0);
        m_side->OnServerConnect(index);
        return;
    }
    case NET_SLOT_REPLIED:
        if (kind != NET_MSG_ENTERED)
            return;
        slot.state = NET_SLOT_IN_GAME;
        m_side->SendGameStateToClient(index);
        m_side->OnClientJoined(index);
        return;
    case NET_SLOT_IN_GAME:
        m_receivingSlot = index;
        if (kind == NET_MSG_CLIENT_GAME)
            m_side->ServerProcessClientMessage(stream, index);
        else if (kind == NET_MSG_CLIENT_RPC)
            ProcessRpc(stream);
        m_receivingSlot = -1;
        return;
    default:
        return;
    }
}

} // namespace zel::ai
