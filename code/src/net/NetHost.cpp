#include "net/NetHost.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Timer.h"
#include "net/NetKeyPair.h"
#include "net/NetPacket.h"
#include "net/NetPayloadCodec.h"
#include "net/NetWire.h"

namespace zel {

// ms; holds back acknowledgements and deliveries to imitate lag.
CVar net_fakeLag("net_fakeLag", CVAR_INT, "0", CVAR_ARCHIVE | CVAR_NOSAVE, 0, 500);
// Non-zero: count payload bytes into the frequency tables.
CVar net_gatherByteFreq("net_gatherByteFreq", CVAR_INT, "1", CVAR_ARCHIVE | CVAR_NOSAVE);
// The server password of the handshake; a secret, never shown or saved.
CVar net_password("net_password", CVAR_STRING, "", CVAR_SECRET);
// Bytes one peer may hold in received commands waiting for delivery (each its data, a
// reassembly buffer at its whole length, and NET_INCOMING_RECORD_COST of bookkeeping); a
// peer past it is disconnected. At least one whole packet.
CVar net_maxWaitingData("net_maxWaitingData", CVAR_INT, "33554432", CVAR_ARCHIVE | CVAR_NOSAVE | CVAR_GUARDED,
                        static_cast<int>(NET_MAX_PACKET_LENGTH + NET_INCOMING_RECORD_COST), 0x7FFFFFFF);
// Bytes of data one peer may hold queued for sending or sent and not yet acknowledged;
// a send past it is refused (the sender learns it from Send's result). At least one whole
// packet.
CVar net_maxQueuedData("net_maxQueuedData", CVAR_INT, "4194304", CVAR_ARCHIVE | CVAR_NOSAVE | CVAR_GUARDED,
                       static_cast<int>(NET_MAX_PACKET_LENGTH), 0x7FFFFFFF);
// The same over all peers of a host: past it the peer holding the most is disconnected.
CVar net_maxWaitingDataTotal("net_maxWaitingDataTotal", CVAR_INT, "134217728", CVAR_ARCHIVE | CVAR_NOSAVE | CVAR_GUARDED,
                             static_cast<int>(NET_MAX_PACKET_LENGTH + NET_INCOMING_RECORD_COST), 0x7FFFFFFF);

namespace {

constexpr const char* HOST_TAG = "Net/Host";

} // namespace

// ---------------------------------------------------------------------------------------
// NetEvent

NetEvent::NetEvent(u32 type_, NetPeer* peer_, u8 channelID_, u32 data_, NetPacket* packet_)
    : type(type_), peer(peer_), channelID(channelID_), data(data_), packet(packet_)
{
    if (packet != nullptr)
        packet->AddRef();
}

NetEvent::NetEvent(const NetEvent& other)
    : type(other.type), peer(other.peer), channelID(other.channelID), data(other.data), packet(other.packet)
{
    if (packet != nullptr)
        packet->AddRef();
}

NetEvent::NetEvent(NetEvent&& other) noexcept
    : type(other.type), peer(other.peer), channelID(other.channelID), data(other.data), packet(other.packet)
{
    other.packet = nullptr;
}

// One assignment for copies and moves: the argument is already a copy (or the moved
// value), so swapping with it hands the old packet reference to its destructor.
NetEvent& NetEvent::operator=(NetEvent other) noexcept
{
    std::swap(type, other.type);
    std::swap(peer, other.peer);
    std::swap(channelID, other.channelID);
    std::swap(data, other.data);
    std::swap(packet, other.packet);
    return *this;
}

NetEvent::~NetEvent()
{
    if (packet != nullptr)
        packet->Release();
}

// ---------------------------------------------------------------------------------------
// Life cycle

NetHost::NetHost()
{
    MemoryTagScope scope(HOST_TAG);
    codeStream.Reset(NET_RECEIVE_BUFFER_SIZE);
    Reset();
}

NetHost::~NetHost()
{
    // The peers' own destructors reset those still attached.
}

void NetHost::Reset()
{
    incomingBandwidth = 0;
    outgoingBandwidth = 0;
    bandwidthThrottleEpoch = 0;
    mtu = NET_DEFAULT_MTU;
    recalculateBandwidthLimits = false;
    encryptionEnabled = false;
    keyGenerated = false;
    refuseConnections = false;
    refusedConnects = 0;
    lastServicedPeer = 0;
    totalSentData = 0;
    totalReceivedData = 0;
    averageIncomingRatio = 1.0f;
    lastIncomingRatio = 1.0f;
    minIncomingRatio = 1.0f;
    maxIncomingRatio = 0.0f;
    incomingCompressedTotal = 0;
    incomingCompressibleTotal = 0;
    incomingCompressibleRatio = 0.0f;
    averageOutgoingRatio = 1.0f;
    lastOutgoingRatio = 1.0f;
    maxOutgoingRatio = 0.0f;
    minOutgoingRatio = 1.0f;
    outgoingCompressedTotal = 0;
    outgoingCompressibleTotal = 0;
    outgoingCompressibleRatio = 0.0f;
    publicKeyWord = 0;
    std::memset(publicKeyModulus, 0, sizeof(publicKeyModulus));
    std::memset(keyPrimes, 0, sizeof(keyPrimes));
    serviceTime = 0;
    receivedByteFrequency.Clear();
    sentByteFrequency.Clear();

    m_handlers[NET_CMD_NONE] = nullptr;
    m_handlers[NET_CMD_ACKNOWLEDGE] = &NetHost::HandleAcknowledge;
    m_handlers[NET_CMD_CONNECT] = &NetHost::HandleConnect;
    m_handlers[NET_CMD_VERIFY_CONNECT] = &NetHost::HandleVerifyConnect;
    m_handlers[NET_CMD_CONFIRM_CONNECT] = &NetHost::HandleConfirmConnect;
    m_handlers[NET_CMD_DISCONNECT] = &NetHost::HandleDisconnect;
    m_handlers[NET_CMD_PING] = &NetHost::HandlePing;
    m_handlers[NET_CMD_SEND_RELIABLE] = &NetHost::HandleSendReliable;
    m_handlers[NET_CMD_SEND_UNRELIABLE] = &NetHost::HandleSendUnreliable;
    m_handlers[NET_CMD_SEND_UNSEQUENCED] = &NetHost::HandleSendUnsequenced;
    m_handlers[NET_CMD_SEND_FRAGMENT] = &NetHost::HandleSendFragment;
    m_handlers[NET_CMD_BANDWIDTH_LIMIT] = &NetHost::HandleBandwidthLimit;
    m_handlers[NET_CMD_THROTTLE_CONFIGURE] = &NetHost::HandleThrottleConfigure;
}

bool NetHost::Create(const NetAddress* bindAddress, u32 count)
{
    if (socket != NET_INVALID_SOCKET || peerCount > 0)
        Destroy();
    Reset();
    if (count > NET_MAX_PEERS)
        return false;
    socket = zelNet::SocketCreate();
    if (socket == NET_INVALID_SOCKET)
        return false;
    if (!zelNet::SocketBind(socket, bindAddress, static_cast<i32>(NET_SOCKET_BUFFER_SIZE),
                            static_cast<i32>(NET_SOCKET_BUFFER_SIZE)))
        return false;
    if (bindAddress != nullptr)
        address = *bindAddress;
    peerCount = count;
    for (u32 i = 0; i < peerCount; ++i)
        peers[i].Init(this, i);
    incomingBandwidth = NET_DEFAULT_BANDWIDTH;
    outgoingBandwidth = NET_DEFAULT_BANDWIDTH;
    mtu = NET_DEFAULT_MTU;
    return true;
}

void NetHost::Destroy()
{
    zelNet::SocketClose(socket);
    m_receivedNext = m_receivedCount = 0;
    for (u32 i = 0; i < peerCount; ++i) {
        if (peers[i].host != nullptr)
            peers[i].Reset();
        peers[i].host = nullptr;
    }
    peerCount = 0;
    if (m_compressor != nullptr)
        m_compressor->Clear();
}

u32 NetHost::GetTime()
{
    // Read from the timer's counter, not from its running time in seconds: that is a
    // float summed over refreshes, and a host serviced in a tight loop refreshes it every
    // few microseconds, below its resolution, so that it stops (and timeouts never come).
    const u64 counter = Timer::ReadCounter();
    const u64 frequency = Timer::GetFrequency() > 0 ? Timer::GetFrequency() : 1;
    const u64 ms = counter / frequency * 1000u + counter % frequency * 1000u / frequency;
    return static_cast<u32>(ms);
}

i32 NetHost::IndexOf(const NetPeer* peer) const
{
    if (peer < peers || peer >= peers + peerCount)
        return -1;
    return static_cast<i32>(peer - peers);
}

bool NetHost::SetHuffmanFrequencies(const u32 receiveFrequencies[256], const u32 sendFrequencies[256])
{
    for (u32 i = 0; i < peerCount; ++i) {
        if (peers[i].state == NET_PEER_CONNECTED)
            return false;
    }
    if (m_compressor == nullptr || receiveFrequencies == nullptr || sendFrequencies == nullptr)
        return false;
    MemoryTagScope scope(HOST_TAG);
    return m_compressor->Build(receiveFrequencies, sendFrequencies);
}

bool NetHost::EnableEncryption()
{
    if (m_cipher == nullptr) {
        ZEL_LOG_ERROR("NetHost::EnableEncryption: no packet cipher is plugged in; connections stay unencrypted");
        return false;
    }
    u32 word = 0;
    u8 modulus[NET_KEY_MODULUS_SIZE] = {};
    u8 primeP[NET_KEY_PRIME_SIZE] = {};
    u8 primeQ[NET_KEY_PRIME_SIZE] = {};
    bool generated = false;
    for (u32 attempt = 0; attempt < NET_KEY_GENERATE_ATTEMPTS && !generated; ++attempt)
        generated = m_cipher->GenerateKeyPair(word, modulus, primeP, primeQ);
    if (!generated) {
        ZEL_LOG_ERROR("NetHost::EnableEncryption: no key pair passed its self-test in %u attempts; "
                      "connections stay unencrypted",
                      NET_KEY_GENERATE_ATTEMPTS);
        return false;
    }
    publicKeyWord = word;
    std::memcpy(publicKeyModulus, modulus, sizeof(publicKeyModulus));
    std::memcpy(keyPrimes[0], primeP, NET_KEY_PRIME_SIZE);
    std::memcpy(keyPrimes[1], primeQ, NET_KEY_PRIME_SIZE);
    keyGenerated = true;
    encryptionEnabled = true;
    return true;
}

void NetHost::FormatByteFrequencies(char* buffer, u32 size) const
{
    if (buffer == nullptr || size == 0)
        return;
    std::memset(buffer, 0, size);
    u32 used = 0;
    auto append = [&](const char* text) {
        while (*text != '\0' && used + 1 < size)
            buffer[used++] = *text++;
    };
    char number[16];
    for (u32 table = 0; table < 2; ++table) {
        const NetByteFrequency& counts = table == 0 ? receivedByteFrequency : sentByteFrequency;
        for (u32 i = 0; i < 256; ++i) {
            if (i > 0)
                append(", ");
            std::snprintf(number, sizeof(number), "0x%8x", counts.Get(i));
            append(number);
        }
        if (table == 0)
            append("\n");
    }
}

// ---------------------------------------------------------------------------------------
// Service

int NetHost::Service(NetEventList& events, u32 timeoutMs)
{
    if (DispatchIncoming(events))
        return 1;
    serviceTime = GetTime();
    const u32 deadline = serviceTime + timeoutMs;
    for (;;) {
        if (NetTimeDistance(serviceTime, bandwidthThrottleEpoch) >= NET_BANDWIDTH_THROTTLE_INTERVAL)
            ThrottleBandwidth();

        int result = SendOutgoing(&events, true);
        if (result == -1)
            return 1;
        if (result == -2)
            return -2;

        result = ReceiveIncoming(events);
        if (result == -1)
            return -1;
        if (result == 1)
            return 1;

        result = SendOutgoing(&events, true);
        if (result == -1)
            return 1;
        if (result == -2)
            return -2;

        if (DispatchIncoming(events))
            return 1;

        const u32 now = GetTime();
        if (NetTimeGreaterEqual(now, deadline))
            return 0;
        if (m_receivedNext < m_receivedCount) {
            // Datagrams already read wait for no socket.
            serviceTime = now;
            continue;
        }
        u32 condition = NET_SOCKET_WAIT_RECEIVE;
        if (zelNet::SocketWait(socket, condition, NetTimeDistance(deadline, now)) != 0)
            return -1;
        serviceTime = GetTime();
        if ((condition & NET_SOCKET_WAIT_RECEIVE) == 0)
            return 0;
    }
}

bool NetHost::Flush()
{
    serviceTime = GetTime();
    return SendOutgoing(nullptr, false) > 0;
}

int NetHost::DispatchIncoming(NetEventList& events)
{
    bool appended = false;
    // Every peer once per call, starting after the one served last time: the start is
    // fixed before the walk, or moving it on each delivery would skip peers.
    const u32 first = lastServicedPeer + 1;
    for (u32 k = 0; k < peerCount; ++k) {
        const u32 index = (first + k) % peerCount;
        NetPeer& peer = peers[index];
        if (peer.state == NET_PEER_ZOMBIE) {
            recalculateBandwidthLimits = true;
            events.emplace_back(NET_EVENT_DISCONNECT, &peer, NET_EVENT_CHANNEL_CONTROL, peer.eventData, nullptr);
            peer.Reset();
            lastServicedPeer = index;
            appended = true;
        } else if (peer.state == NET_PEER_CONNECTED) {
            for (u32 channelID = 0; channelID < peer.channelCount && channelID < NET_MAX_CHANNELS; ++channelID) {
                NetChannel& channel = peer.channels[channelID];
                if (channel.incomingReliableCommands.IsEmpty() && channel.incomingUnreliableCommands.IsEmpty())
                    continue;
                while (NetPacket* packet = peer.Receive(static_cast<u8>(channelID))) {
                    events.emplace_back(NET_EVENT_RECEIVE, &peer, static_cast<u8>(channelID), 0u, packet);
                    packet->Release(); // the event holds its own reference now
                    lastServicedPeer = index;
                    appended = true;
                }
            }
        }
    }
    return appended ? 1 : 0;
}

// Datagrams are read from the socket in batches; one handled into events ends the call,
// and the rest of its batch waits for the next.
int NetHost::ReceiveIncoming(NetEventList& events)
{
    for (;;) {
        if (m_receivedNext == m_receivedCount) {
            m_receivedNext = m_receivedCount = 0;
            if (!m_receiveBytes) {
                MemoryTagScope scope(HOST_TAG);
                m_receiveBytes.reset(new u8[NET_RECEIVE_BATCH * NET_RECEIVE_BUFFER_SIZE]);
                for (u32 i = 0; i < NET_RECEIVE_BATCH; ++i) {
                    m_received[i].data = m_receiveBytes.get() + i * NET_RECEIVE_BUFFER_SIZE;
                    m_received[i].capacity = NET_RECEIVE_BUFFER_SIZE;
                }
            }
            const i32 received = zelNet::SocketReceiveBatch(socket, m_received, NET_RECEIVE_BATCH);
            if (received < 0)
                return -1;
            if (received == 0)
                return 0;
            m_receivedCount = static_cast<u32>(received);
        }
        const NetReceivedDatagram& datagram = m_received[m_receivedNext++];
        receivedAddress = datagram.address;
        receivedDataLength = datagram.length < NET_RECEIVE_BUFFER_SIZE ? datagram.length : NET_RECEIVE_BUFFER_SIZE;
        std::memcpy(packetData, datagram.data, receivedDataLength);
        if (HandleIncoming(events) == 1)
            return 1;
    }
}

void NetHost::NotifyConnect(NetPeer* peer, NetEventList* events)
{
    recalculateBandwidthLimits = true;
    peer->state = NET_PEER_CONNECTED;
    if (events != nullptr)
        events->emplace_back(NET_EVENT_CONNECT, peer, NET_EVENT_CHANNEL_CONTROL, 0u, nullptr);
}

void NetHost::NotifyDisconnect(NetPeer* peer, NetEventList* events)
{
    if (peer->state >= NET_PEER_ACKNOWLEDGING_CONNECT)
        recalculateBandwidthLimits = true;
    if ((peer->state == NET_PEER_CONNECTING || peer->state >= NET_PEER_CONNECTED) && events != nullptr)
        events->emplace_back(NET_EVENT_DISCONNECT, peer, NET_EVENT_CHANNEL_CONTROL, peer->eventData, nullptr);
    peer->Reset();
}

// ---------------------------------------------------------------------------------------
// Receiving

bool NetHost::DecodePayload(NetPeer* peer, const NetDatagramHeader& datagram)
{
    if (datagram.flags & NET_HEADER_FLAG_ENCRYPTED) {
        // A payload marked encrypted can only be read with the connection's key.
        if (peer == nullptr || !peer->packetKeyOn || m_cipher == nullptr)
            return false;
        u32 payloadLength = 0;
        const u32 encryptedLength = receivedDataLength - NET_HEADER_SIZE;
        if (!m_cipher->Decrypt(packetData + NET_HEADER_SIZE, encryptedLength, packetData + NET_HEADER_SIZE,
                               NET_RECEIVE_BUFFER_SIZE - NET_HEADER_SIZE, payloadLength, peer->packetKey))
            return false;
        if (payloadLength > encryptedLength)
            return false;
        receivedDataLength = payloadLength + NET_HEADER_SIZE;
    }

    if (datagram.flags & NET_HEADER_FLAG_COMPRESSED) {
        if (m_compressor == nullptr || !m_compressor->CanDecode())
            return false;
        const u32 compressedLength = receivedDataLength - NET_HEADER_SIZE;
        u32 decodedLength = 0;
        const u32 capacity = static_cast<u32>(codeStream.GetBitsAllocated() / 8);
        const u32 room = NET_RECEIVE_BUFFER_SIZE - NET_HEADER_SIZE;
        if (!m_compressor->Decode(packetData + NET_HEADER_SIZE, compressedLength * 8, codeStream.GetData(),
                                  capacity < room ? capacity : room, decodedLength))
            return false;
        if (decodedLength > room)
            return false;
        std::memcpy(packetData + NET_HEADER_SIZE, codeStream.GetData(), decodedLength);
        receivedDataLength = decodedLength + NET_HEADER_SIZE;
        if (decodedLength > 0) {
            const float ratio = static_cast<float>(compressedLength) / static_cast<float>(decodedLength);
            averageIncomingRatio = (ratio + averageIncomingRatio) * 0.5f;
            lastIncomingRatio = ratio;
            if (ratio < minIncomingRatio)
                minIncomingRatio = ratio;
            else if (ratio > maxIncomingRatio)
                maxIncomingRatio = ratio;
        }
        incomingCompressedTotal += compressedLength + NET_HEADER_SIZE;
        incomingCompressibleTotal += decodedLength + NET_HEADER_SIZE;
        if (totalReceivedData > 0)
            incomingCompressibleRatio =
                static_cast<float>(incomingCompressibleTotal) / static_cast<float>(totalReceivedData);
    }
    return true;
}

int NetHost::HandleIncoming(NetEventList& events)
{
    const size_t eventsBefore = events.size();
    totalReceivedData += receivedDataLength;
    if (receivedDataLength < NET_HEADER_SIZE)
        return 0;

    NetDatagramHeader datagram;
    datagram.peerID = packetData[NetWire::HEADER_PEER_ID];
    datagram.flags = packetData[NetWire::HEADER_FLAGS];
    datagram.sentTime = NetReadU32BE(packetData + NetWire::HEADER_SENT_TIME);
    datagram.sessionID = NetReadU16LE(packetData + NetWire::HEADER_SESSION_ID);

    NetPeer* peer = nullptr;
    if (datagram.peerID != NET_NO_PEER) {
        if (datagram.peerID >= peerCount)
            return 0;
        peer = &peers[datagram.peerID];
        if (peer->state == NET_PEER_DISCONNECTED || peer->state == NET_PEER_ZOMBIE)
            return 0;
        // Both address and port must match: a datagram from another end point of the
        // same machine is not this connection's.
        if (receivedAddress.port != peer->address.port)
            return 0;
        if (receivedAddress.host != peer->address.host && peer->address.host != NET_HOST_BROADCAST)
            return 0;
        if (datagram.sessionID != peer->sessionID)
            return 0;
        peer->address = receivedAddress;
        peer->CountReceived(receivedDataLength, serviceTime);
    }

    if (!DecodePayload(peer, datagram))
        return 0;

    if (net_gatherByteFreq.GetInt() != 0)
        receivedByteFrequency.Count(packetData + NET_HEADER_SIZE, receivedDataLength - NET_HEADER_SIZE);
    if (peer != nullptr)
        peer->incomingDataTotal += receivedDataLength;

    const u32 end = receivedDataLength;
    u32 position = NET_HEADER_SIZE;
    m_dropDatagram = false;
    m_heardFromPeer = false;
    // No sender of this protocol puts more than 32 commands into a datagram; the rest of
    // a longer one is not read.
    for (u32 commandsRead = 0; position < end && commandsRead < NET_MAX_COMMANDS; ++commandsRead) {
        if (end - position < NET_COMMAND_HEADER_SIZE)
            break;
        const u8* command = packetData + position;
        const u8 type = command[NetWire::CMD_COMMAND] & NET_CMD_TYPE_MASK;
        if (type == NET_CMD_NONE || type >= NET_CMD_COUNT)
            break;
        const u32 size = NET_COMMAND_SIZES[type];
        if (end - position < size)
            break;
        if (peer == nullptr && type != NET_CMD_CONNECT)
            break;

        NetCommandHeader header;
        header.command = command[NetWire::CMD_COMMAND];
        header.channelID = command[NetWire::CMD_CHANNEL_ID];
        header.reliableSequenceNumber = NetReadU16BE(command + NetWire::CMD_RELIABLE_SEQUENCE);
        position += size;

        const int result = (this->*m_handlers[type])(&events, peer, command, header, position, datagram);

        if (m_dropDatagram)
            break;
        if (peer == nullptr)
            continue;
        if (result != 0 && (header.command & NET_CMD_FLAG_ACKNOWLEDGE) != 0) {
            switch (peer->state) {
            case NET_PEER_DISCONNECTED:
            case NET_PEER_DISCONNECTING:
                break;
            case NET_PEER_ACKNOWLEDGING_DISCONNECT:
                if (type == NET_CMD_DISCONNECT)
                    peer->QueueAcknowledgement(header, datagram.sentTime);
                break;
            default:
                peer->QueueAcknowledgement(header, datagram.sentTime);
                break;
            }
        }
        // A handler that ended the connection leaves the rest of the datagram to nobody.
        if (peer->state == NET_PEER_DISCONNECTED)
            break;
    }
    // Heard from: the silence the timeout rules count starts again. Only the peer's own
    // sequenced traffic or an acknowledgement of what this end sent counts; a datagram
    // that merely passes the address and session checks (a stray one, or a stream of them
    // with a guessed session word) does not keep a dead peer alive.
    if (peer != nullptr && m_heardFromPeer && peer->state != NET_PEER_DISCONNECTED) {
        peer->lastHeardTime = serviceTime;
        peer->earliestTimeout = 0;
    }
    return events.size() > eventsBefore ? 1 : 0;
}

bool NetHost::TakeData(u32& position, u32 length, const u8*& data) const
{
    if (position > receivedDataLength || length > receivedDataLength - position) {
        position = receivedDataLength;
        return false;
    }
    data = packetData + position;
    position += length;
    return true;
}

int NetHost::HandleAcknowledge(NetEventList* events, NetPeer*& peer, const u8* command, const NetCommandHeader& header,
                               u32& position, const NetDatagramHeader& datagram)
{
    const u32 receivedSentTime = NetReadU32BE(command + NetWire::ACK_SENT_TIME);
    const u16 receivedReliableSequenceNumber = NetReadU16BE(command + NetWire::ACK_RELIABLE_SEQUENCE);
    if (NetTimeGreater(receivedSentTime, serviceTime))
        return 0;
    // Only an acknowledgement of a command this end sent shows the peer answering, and
    // only its time is a round trip: a stray one would hold back the pings whose silence
    // gives up a dead peer, or stretch its timeouts with a made-up round trip.
    const u8 removed = peer->RemoveSentReliableCommand(receivedReliableSequenceNumber, header.channelID);
    if (removed == NET_CMD_NONE)
        return 0;
    peer->lastReceiveTime = serviceTime;
    m_heardFromPeer = true;

    const u32 roundTrip = NetTimeDistance(serviceTime, receivedSentTime);
    if (roundTrip < peer->clockRoundTrip) {
        peer->clockRoundTrip = roundTrip;
        peer->clockOffset = datagram.sentTime - (GetTime() + receivedSentTime) / 2;
    }

    peer->Throttle(roundTrip);

    peer->roundTripTimeVariance -= peer->roundTripTimeVariance / 4;
    if (roundTrip >= peer->roundTripTime) {
        peer->roundTripTime += (roundTrip - peer->roundTripTime) / 8;
        peer->roundTripTimeVariance += (roundTrip - peer->roundTripTime) / 4;
    } else {
        peer->roundTripTime -= (peer->roundTripTime - roundTrip) / 8;
        peer->roundTripTimeVariance += (peer->roundTripTime - roundTrip) / 4;
    }
    if (peer->roundTripTime < peer->lowestRoundTripTime)
        peer->lowestRoundTripTime = peer->roundTripTime;
    if (peer->roundTripTimeVariance > peer->highestRoundTripTimeVariance)
        peer->highestRoundTripTimeVariance = peer->roundTripTimeVariance;
    if (peer->packetThrottleEpoch == 0 ||
        NetTimeDistance(serviceTime, peer->packetThrottleEpoch) >= peer->packetThrottleInterval) {
        peer->lastRoundTripTime = peer->lowestRoundTripTime;
        peer->lastRoundTripTimeVariance = peer->highestRoundTripTimeVariance;
        peer->lowestRoundTripTime = peer->roundTripTime;
        peer->highestRoundTripTimeVariance = peer->roundTripTimeVariance;
        peer->packetThrottleEpoch = serviceTime;
    }

    switch (peer->state) {
    case NET_PEER_CONNECTION_PENDING:
        if (removed != NET_CMD_CONFIRM_CONNECT)
            return 0;
        NotifyConnect(peer, events);
        break;
    case NET_PEER_DISCONNECTING:
        if (removed != NET_CMD_DISCONNECT)
            return 0;
        NotifyDisconnect(peer, events);
        break;
    default:
        break;
    }
    return 1;
}

int NetHost::HandleDisconnect(NetEventList* events, NetPeer*& peer, const u8* command, const NetCommandHeader& header,
                              u32& position, const NetDatagramHeader& datagram)
{
    if (peer->state == NET_PEER_ACKNOWLEDGING_DISCONNECT || peer->state == NET_PEER_ZOMBIE) {
        // Again: a retransmission, or a copy read in the same batch or datagram. The
        // state stays: the acknowledgement owed for the first still goes and brings the
        // one disconnect event, or the event comes at the next dispatch. A reset here
        // would free the slot with no event, and its user would keep the player for good.
        peer->eventData = NetReadU32BE(command + NetWire::DISCONNECT_DATA);
        return 1;
    }
    peer->ResetQueues();
    if (peer->state == NET_PEER_CONNECTED) {
        peer->state = (header.command & NET_CMD_FLAG_ACKNOWLEDGE) ? NET_PEER_ACKNOWLEDGING_DISCONNECT : NET_PEER_ZOMBIE;
    } else if (peer->state == NET_PEER_DISCONNECTING) {
        // Both ends hung up at once: this end still owes its user the disconnect event.
        peer->state = NET_PEER_ZOMBIE;
    } else if (peer->state == NET_PEER_CONNECTION_PENDING && (header.command & NET_CMD_FLAG_ACKNOWLEDGE)) {
        // Only a connected end sends a Disconnect that asks for acknowledgement: the server
        // took this end's confirmation (its acknowledgement was lost on the way) and has
        // ended the connection since, as a full server does with its reason. The user
        // hears it, with the data, as for a connected peer, and the server is answered.
        recalculateBandwidthLimits = true;
        peer->state = NET_PEER_ACKNOWLEDGING_DISCONNECT;
    } else if (peer->state == NET_PEER_ACKNOWLEDGING_CONNECT || peer->state == NET_PEER_CONNECTION_PENDING) {
        recalculateBandwidthLimits = true;
        peer->Reset();
    } else {
        peer->Reset();
    }
    peer->eventData = NetReadU32BE(command + NetWire::DISCONNECT_DATA);
    return 1;
}

int NetHost::HandlePing(NetEventList* events, NetPeer*& peer, const u8* command, const NetCommandHeader& header,
                        u32& position, const NetDatagramHeader& datagram)
{
    return 1; // the acknowledgement is the answer
}

bool NetHost::TakeChannelData(const NetPeer* peer, const u8* command, const NetCommandHeader& header, u32& position,
                              const u8*& data, u16& length) const
{
    // The data is skipped even when the command is refused, so that it is never read as
    // commands.
    length = NetReadU16BE(command + NetWire::SEND_DATA_LENGTH);
    if (!TakeData(position, length, data))
        return false;
    return header.channelID < peer->channelCount && peer->state == NET_PEER_CONNECTED;
}

bool NetHost::MayHold(NetPeer* peer, u32 length, NetEventList* events)
{
    const u64 cost = NetPeer::WaitingCost(length);
    char text[64];
    const u32 limit = static_cast<u32>(net_maxWaitingData.GetInt());
    if (peer->incomingDataWaiting + cost > limit) {
        zelNet::AddressToDottedString(peer->address, text, sizeof(text));
        ZEL_LOG_WARNING("NetHost::HandleIncoming: peer %s:%u would hold %llu bytes of undelivered data, more than "
                        "net_maxWaitingData (%u); disconnected",
                        text, static_cast<unsigned>(peer->address.port),
                        static_cast<unsigned long long>(peer->incomingDataWaiting + cost), limit);
        DropPeer(peer, events);
        return false;
    }

    // Over all peers, counting this command with its peer.
    u64 total = cost;
    NetPeer* largest = peer;
    u64 largestHolds = peer->incomingDataWaiting + cost;
    for (u32 i = 0; i < peerCount; ++i) {
        total += peers[i].incomingDataWaiting;
        if (&peers[i] != peer && peers[i].incomingDataWaiting > largestHolds) {
            largest = &peers[i];
            largestHolds = peers[i].incomingDataWaiting;
        }
    }
    const u32 totalLimit = static_cast<u32>(net_maxWaitingDataTotal.GetInt());
    if (total <= totalLimit)
        return true;
    zelNet::AddressToDottedString(largest->address, text, sizeof(text));
    ZEL_LOG_WARNING("NetHost::HandleIncoming: the peers would hold %llu bytes of undelivered data, more than "
                    "net_maxWaitingDataTotal (%u); peer %s:%u, holding the most (%llu bytes), disconnected",
                    static_cast<unsigned long long>(total), totalLimit, text,
                    static_cast<unsigned>(largest->address.port), static_cast<unsigned long long>(largestHolds));
    // When another peer goes, this command is still refused (unacknowledged, so its
    // sender repeats it): the rest of this datagram is not read, as the disconnect is
    // sent through the receive buffer that holds it.
    DropPeer(largest, events);
    return false;
}

void NetHost::DropPeer(NetPeer* peer, NetEventList* events)
{
    // Its held data goes at once; the peer is told, and the user gets a disconnect
    // event as for a peer that timed out.
    peer->ResetQueues();
    u8 command[NET_MAX_COMMAND_SIZE] = {};
    command[NetWire::CMD_COMMAND] = NET_CMD_BYTE_DISCONNECT_UNSEQUENCED;
    command[NetWire::CMD_CHANNEL_ID] = NET_CONTROL_CHANNEL;
    peer->QueueOutgoingCommand(command, nullptr, 0, 0);
    Flush();
    NotifyDisconnect(peer, events);
    m_dropDatagram = true;
}

NetPacket* NetHost::CreateReceivedPacket(const u8* data, u32 length, u8 flags)
{
    NetPacket* packet = NetPacket::Create(data, static_cast<u16>(length), flags);
    if (packet == nullptr) {
        ZEL_LOG_WARNING("NetHost::HandleIncoming: no memory for a packet of %u bytes; datagram dropped", length);
        m_dropDatagram = true;
    }
    return packet;
}

int NetHost::QueueReceivedPacket(NetPeer* peer, const NetCommandHeader& header, u16 unreliableSequence,
                                 const u8* data, u16 length, u8 flags, NetEventList* events)
{
    if (!MayHold(peer, length, events))
        return 0;
    NetPacket* packet = CreateReceivedPacket(data, length, flags);
    if (packet == nullptr)
        return 0;
    // A copy of what was delivered or is already waiting is acknowledged again, so that
    // its sender stops repeating it, but shows nothing of the peer: anyone who saw the
    // datagram once can send it again.
    if (peer->QueueIncomingCommand(header, unreliableSequence, 0, packet, 0) == nullptr)
        return 1;
    ++peer->packetsReceivedCount;
    if ((flags & NET_PACKET_FLAG_UNSEQUENCED) == 0)
        m_heardFromPeer = true;
    return 1;
}

int NetHost::HandleSendReliable(NetEventList* events, NetPeer*& peer, const u8* command,
                                const NetCommandHeader& header, u32& position, const NetDatagramHeader& datagram)
{
    const u8* data = nullptr;
    u16 length = 0;
    if (!TakeChannelData(peer, command, header, position, data, length))
        return 0;
    if (peer->IsBeyondReliableWindow(header.channelID, header.reliableSequenceNumber))
        return 0;
    return QueueReceivedPacket(peer, header, 0, data, length, NET_PACKET_FLAG_RELIABLE, events);
}

int NetHost::HandleSendUnreliable(NetEventList* events, NetPeer*& peer, const u8* command,
                                  const NetCommandHeader& header, u32& position, const NetDatagramHeader& datagram)
{
    const u8* data = nullptr;
    u16 length = 0;
    if (!TakeChannelData(peer, command, header, position, data, length))
        return 0;
    return QueueReceivedPacket(peer, header, NetReadU16BE(command + NetWire::SEND_UNRELIABLE_SEQUENCE), data, length, 0,
                               events);
}

int NetHost::HandleSendUnsequenced(NetEventList* events, NetPeer*& peer, const u8* command,
                                   const NetCommandHeader& header, u32& position, const NetDatagramHeader& datagram)
{
    const u8* data = nullptr;
    u16 length = 0;
    if (!TakeChannelData(peer, command, header, position, data, length))
        return 0;
    if (!peer->AcceptUnsequencedGroup(NetReadU16BE(command + NetWire::SEND_UNSEQUENCED_GROUP)))
        return 0;
    return QueueReceivedPacket(peer, header, 0, data, length, NET_PACKET_FLAG_UNSEQUENCED, events);
}

int NetHost::HandleSendFragment(NetEventList* events, NetPeer*& peer, const u8* command,
                                const NetCommandHeader& header, u32& position, const NetDatagramHeader& datagram)
{
    const u8* data = nullptr;
    const u32 fragmentLength = NetReadU16BE(command + NetWire::FRAGMENT_LENGTH);
    if (!TakeData(position, fragmentLength, data))
        return 0;
    if (header.channelID >= peer->channelCount || peer->state != NET_PEER_CONNECTED)
        return 0;

    const u16 start = NetReadU16BE(command + NetWire::FRAGMENT_START_SEQUENCE);
    const u32 fragmentNumber = NetReadU32BE(command + NetWire::FRAGMENT_NUMBER);
    const u32 fragmentCount = NetReadU32BE(command + NetWire::FRAGMENT_COUNT);
    const u32 totalLength = NetReadU32BE(command + NetWire::FRAGMENT_TOTAL_LENGTH);
    const u32 fragmentOffset = NetReadU32BE(command + NetWire::FRAGMENT_OFFSET);
    if (totalLength > NET_MAX_PACKET_LENGTH || fragmentOffset >= totalLength ||
        static_cast<u64>(fragmentOffset) + fragmentLength > totalLength || fragmentNumber >= fragmentCount ||
        fragmentCount > NET_MAX_FRAGMENTS)
        return 0;

    NetChannel& channel = peer->channels[header.channelID];
    const u32 current = channel.incomingReliableSequenceNumber;
    const u32 widened =
        (current >= NET_SEQUENCE_WINDOW_HIGH && start < NET_SEQUENCE_WINDOW_LOW) ? start + 65536u : start;
    if (widened < current || (current < NET_SEQUENCE_WINDOW_LOW && start >= NET_SEQUENCE_WINDOW_HIGH)) {
        // A late copy of a packet already delivered: acknowledged again, so that the
        // sender stops repeating it, and dropped; it shows nothing of the peer.
        return 1;
    }

    if (peer->IsBeyondReliableWindow(header.channelID, header.reliableSequenceNumber) ||
        peer->IsBeyondReliableWindow(header.channelID, start))
        return 0;

    NetIncomingCommand* record = peer->FindIncomingReliable(header.channelID, start);
    if (record != nullptr && (record->commandType != NET_CMD_SEND_FRAGMENT || record->startSequenceNumber != start))
        return 0;
    if (record == nullptr) {
        if (!MayHold(peer, totalLength, events))
            return 0;
        NetPacket* packet = CreateReceivedPacket(nullptr, totalLength, NET_PACKET_FLAG_RELIABLE);
        if (packet == nullptr)
            return 0;
        ++peer->packetsReceivedCount;
        NetCommandHeader first = header;
        first.reliableSequenceNumber = start;
        record = peer->QueueIncomingCommand(first, 0, start, packet, fragmentCount);
        if (record == nullptr)
            return 0;
    } else if (record->packet == nullptr || record->packet->length != totalLength ||
               record->fragmentCount != fragmentCount) {
        return 0;
    }

    u32& word = record->fragments[fragmentNumber / 32];
    const u32 bit = 1u << (fragmentNumber % 32);
    if ((word & bit) == 0) {
        --record->fragmentsRemaining;
        word |= bit;
        u32 copy = fragmentLength;
        if (fragmentOffset + copy > record->packet->length)
            copy = record->packet->length - fragmentOffset;
        if (copy > 0)
            std::memcpy(record->packet->data + fragmentOffset, data, copy);
        m_heardFromPeer = true; // a new piece; a repeated one is only acknowledged again
    }
    return 1;
}

int NetHost::HandleBandwidthLimit(NetEventList* events, NetPeer*& peer, const u8* command,
                                  const NetCommandHeader& header, u32& position, const NetDatagramHeader& datagram)
{
    peer->incomingBandwidth = NetReadU32BE(command + NetWire::BANDWIDTH_INCOMING);
    peer->outgoingBandwidth = NetReadU32BE(command + NetWire::BANDWIDTH_OUTGOING);
    if (peer->incomingBandwidth == 0 && outgoingBandwidth == 0) {
        peer->windowSize = NET_MAX_WINDOW_SIZE;
    } else {
        const u32 lower = peer->incomingBandwidth < outgoingBandwidth ? peer->incomingBandwidth : outgoingBandwidth;
        peer->windowSize = static_cast<u16>(NetWindowSizeForBandwidth(lower));
    }
    return 1;
}

int NetHost::HandleThrottleConfigure(NetEventList* events, NetPeer*& peer, const u8* command,
                                     const NetCommandHeader& header, u32& position, const NetDatagramHeader& datagram)
{
    peer->packetThrottleInterval = NetReadU32BE(command + NetWire::THROTTLE_INTERVAL);
    peer->packetThrottleAcceleration = NetReadU32BE(command + NetWire::THROTTLE_ACCELERATION);
    peer->packetThrottleDeceleration = NetReadU32BE(command + NetWire::THROTTLE_DECELERATION);
    return 1;
}

} // namespace zel
