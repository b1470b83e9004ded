// The sending half of NetHost: datagram assembly from each peer's queues, compression
// and encryption of the payload, retransmission timeouts and the once-a-second
// bandwidth throttle.
#include <cstring>

#include "kernel/CVar.h"
#include "kernel/Memory.h"
#include "net/NetHost.h"
#include "net/NetPacket.h"
#include "net/NetPayloadCodec.h"
#include "net/NetPools.h"
#include "net/NetWire.h"

namespace zel {

namespace {

NetOutgoingCommand* OutgoingOf(NetListNode* node)
{
    return reinterpret_cast<NetOutgoingCommand*>(node);
}

// Room left in the datagram being assembled (signed: never wraps).
i32 RoomLeft(u16 mtu, u32 packetSize)
{
    return static_cast<i32>(mtu) - static_cast<i32>(packetSize);
}

} // namespace

void NetHost::PutAcknowledgements(NetPeer* peer)
{
    const int lag = net_fakeLag.GetInt();
    NetListNode* node = peer->acknowledgements.Begin();
    while (node != peer->acknowledgements.End()) {
        if (commandCount >= NET_MAX_COMMANDS || bufferCount >= NET_MAX_BUFFERS ||
            RoomLeft(peer->mtu, packetSize) < static_cast<i32>(NET_COMMAND_SIZES[NET_CMD_ACKNOWLEDGE])) {
            continueSending = true;
            break;
        }
        NetAcknowledgement* ack = reinterpret_cast<NetAcknowledgement*>(node);
        NetListNode* next = node->next;
        if (lag > 0 && 2u * static_cast<u32>(lag) > peer->roundTripTime &&
            NetTimeDistance(serviceTime, ack->receiveTime) < 2u * static_cast<u32>(lag) - peer->roundTripTime) {
            node = next; // held back for a later datagram
            continue;
        }
        u8* slot = commands[commandCount++];
        std::memset(slot, 0, NET_MAX_COMMAND_SIZE);
        slot[NetWire::CMD_COMMAND] = NET_CMD_BYTE_ACKNOWLEDGE;
        slot[NetWire::CMD_CHANNEL_ID] = ack->channelID;
        NetWriteU32BE(slot + NetWire::ACK_SENT_TIME, ack->sentTime);
        NetWriteU16BE(slot + NetWire::ACK_RELIABLE_SEQUENCE, ack->reliableSequenceNumber);
        buffers[bufferCount].data = slot;
        buffers[bufferCount].length = NET_COMMAND_SIZES[NET_CMD_ACKNOWLEDGE];
        ++bufferCount;
        packetSize += NET_COMMAND_SIZES[NET_CMD_ACKNOWLEDGE];
        if ((ack->commandByte & NET_CMD_TYPE_MASK) == NET_CMD_DISCONNECT)
            peer->state = NET_PEER_ZOMBIE;
        NetList::Remove(node);
        NetAcknowledgementPool().Free(ack);
        node = next;
    }
}

// A command that must wait holds back only what must stay behind it: the later commands
// of its channel (a reliable window that is full), or every later command with data (the
// bytes in transit reached the window). The control channel's commands (pings,
// disconnects) always get by, so a peer stays answered, and told, while a channel waits
// for one command lost many times.
void NetHost::PutReliableCommands(NetPeer* peer)
{
    u32 heldChannels = 0; // bit c: channel c waits
    bool dataHeld = false;
    u32 withoutDataAhead = peer->outgoingReliableWithoutData;
    NetListNode* node = peer->outgoingReliableCommands.Begin();
    while (node != peer->outgoingReliableCommands.End()) {
        // With the byte window full only commands without data may still go: when none
        // is left, the rest of a long queue is not walked.
        if (dataHeld && withoutDataAhead == 0)
            break;
        NetOutgoingCommand* command = OutgoingOf(node);
        if (command->packet == nullptr && withoutDataAhead > 0)
            --withoutDataAhead;
        const u32 size = command->GetSize();
        if (commandCount >= NET_MAX_COMMANDS || bufferCount + 1 >= NET_MAX_BUFFERS ||
            RoomLeft(peer->mtu, packetSize) < static_cast<i32>(size)) {
            continueSending = true;
            break;
        }
        const u8 channelID = command->command[NetWire::CMD_CHANNEL_ID];
        const u32 channelBit = channelID < 32 ? u32{1} << channelID : 0;
        if ((heldChannels & channelBit) != 0 || (dataHeld && command->packet != nullptr)) {
            node = node->next;
            continue;
        }
        if (command->packet != nullptr) {
            if (peer->reliableDataInTransit + command->fragmentLength > peer->windowSize) {
                dataHeld = true;
                node = node->next;
                continue;
            }
            if (static_cast<u16>(peer->mtu - packetSize) < size + command->fragmentLength) {
                continueSending = true;
                break;
            }
        }
        NetReliableWindow* window = channelID < NET_MAX_CHANNELS ? &peer->channels[channelID].window : nullptr;
        if (command->sendAttempts == 0) {
            // In order: what is queued after it on its channel waits with it.
            if (window != nullptr && !window->MaySend(command->reliableSequenceNumber)) {
                heldChannels |= channelBit;
                node = node->next;
                continue;
            }
            command->roundTripTimeout = peer->roundTripTime + 4 * peer->roundTripTimeVariance;
            command->roundTripTimeoutLimit = NET_TIMEOUT_LIMIT_FACTOR * command->roundTripTimeout;
            if (window != nullptr)
                window->Sent(command->reliableSequenceNumber);
        }
        if (command->sendAttempts < 0xFFFF)
            ++command->sendAttempts;
        // The earliest time any sent command is due.
        const u32 due = serviceTime + command->roundTripTimeout;
        if (peer->sentReliableCommands.IsEmpty() || NetTimeLess(due, peer->nextTimeout))
            peer->nextTimeout = due;
        NetListNode* next = node->next;
        NetList::Remove(node);
        peer->sentReliableCommands.PushBack(node);
        if (command->packet == nullptr && peer->outgoingReliableWithoutData > 0)
            --peer->outgoingReliableWithoutData;
        command->sentTime = serviceTime;

        u8* slot = commands[commandCount++];
        std::memcpy(slot, command->command, size);
        buffers[bufferCount].data = slot;
        buffers[bufferCount].length = size;
        ++bufferCount;
        packetSize += size;
        if (command->packet != nullptr) {
            buffers[bufferCount].data = command->packet->data + command->fragmentOffset;
            buffers[bufferCount].length = command->fragmentLength;
            ++bufferCount;
            packetSize += command->fragmentLength;
            peer->reliableDataInTransit += command->fragmentLength;
        }
        ++peer->packetsSent;
        ++peer->packetsSentCount;
        node = next;
    }
}

void NetHost::PutUnreliableCommands(NetPeer* peer)
{
    NetListNode* node = peer->outgoingUnreliableCommands.Begin();
    while (node != peer->outgoingUnreliableCommands.End()) {
        NetOutgoingCommand* command = OutgoingOf(node);
        const u32 size = command->GetSize();
        const u32 dataLength = command->packet != nullptr ? command->packet->length : 0;
        if (commandCount >= NET_MAX_COMMANDS || bufferCount + 1 >= NET_MAX_BUFFERS ||
            RoomLeft(peer->mtu, packetSize) < static_cast<i32>(size + dataLength)) {
            continueSending = true;
            break;
        }
        NetListNode* next = node->next;
        if (command->packet != nullptr) {
            peer->packetThrottleCounter =
                (peer->packetThrottleCounter + NET_PACKET_THROTTLE_COUNTER_STEP) % NET_PACKET_THROTTLE_SCALE;
            if (peer->packetThrottleCounter > peer->packetThrottle) {
                NetList::Remove(node);
                command->packet->Release();
                peer->ForgetOutgoing(command);
                NetOutgoingCommandPool().Free(command);
                node = next;
                continue;
            }
        }
        u8* slot = commands[commandCount++];
        std::memcpy(slot, command->command, size);
        buffers[bufferCount].data = slot;
        buffers[bufferCount].length = size;
        ++bufferCount;
        packetSize += size;
        NetList::Remove(node);
        if (command->packet != nullptr) {
            buffers[bufferCount].data = command->packet->data;
            buffers[bufferCount].length = command->packet->length;
            ++bufferCount;
            packetSize += command->packet->length;
            // Kept (with its packet) until the datagram has gone out.
            peer->sentUnreliableCommands.PushBack(node);
        } else {
            peer->ForgetOutgoing(command);
            NetOutgoingCommandPool().Free(command);
        }
        ++peer->packetsSentCount;
        node = next;
    }
}

// Every sent command is looked at, each against its own timeout: one that has backed off
// far must not hold back the retransmission of those due long before it.
bool NetHost::CheckTimeouts(NetPeer* peer, NetEventList* events)
{
    bool waiting = false;
    u32 nextDue = 0;
    NetListNode* node = peer->sentReliableCommands.Begin();
    while (node != peer->sentReliableCommands.End()) {
        NetOutgoingCommand* command = OutgoingOf(node);
        NetListNode* next = node->next;
        if (NetTimeDistance(serviceTime, command->sentTime) < command->roundTripTimeout) {
            const u32 due = command->sentTime + command->roundTripTimeout;
            if (!waiting || NetTimeLess(due, nextDue))
                nextDue = due;
            waiting = true;
            node = next;
            continue;
        }
        // Silence counts from the command's last send or from the last datagram heard from
        // the peer, whichever is later: a peer that keeps sending is alive, however often
        // one command of it or its acknowledgement was lost (with a fifth of the datagrams
        // lost each way, one in a few thousand commands is lost eight times running), and
        // however long its answers to this end's commands were held up.
        u32 since = command->sentTime;
        if (peer->lastHeardTime != 0 && NetTimeGreater(peer->lastHeardTime, since))
            since = peer->lastHeardTime;
        if (peer->earliestTimeout == 0 || NetTimeGreater(peer->earliestTimeout, since))
            peer->earliestTimeout = since;
        if (peer->earliestTimeout != 0) {
            const u32 silent = NetTimeDistance(serviceTime, peer->earliestTimeout);
            if (silent >= NET_TIMEOUT_MAXIMUM ||
                (command->roundTripTimeout >= command->roundTripTimeoutLimit && silent >= NET_TIMEOUT_MINIMUM)) {
                NotifyDisconnect(peer, events);
                return true;
            }
        }
        if (command->packet != nullptr) {
            peer->reliableDataInTransit = peer->reliableDataInTransit > command->fragmentLength
                                              ? peer->reliableDataInTransit - command->fragmentLength
                                              : 0;
        }
        ++peer->packetsLost;
        ++peer->packetsLostCount;
        // Doubled while the peer is silent, but never past the longest silence. A peer heard
        // from since this command last went lost the datagram, not the link: the
        // command is tried again within NET_ANSWERED_RETRY_MAXIMUM (or twice its first
        // timeout on a slower link), or one unlucky command would hold its channel, and
        // everything behind it, for many seconds.
        u32 retry =
            command->roundTripTimeout < NET_TIMEOUT_MAXIMUM / 2 ? command->roundTripTimeout * 2 : NET_TIMEOUT_MAXIMUM;
        if (peer->lastHeardTime != 0 && NetTimeGreater(peer->lastHeardTime, command->sentTime)) {
            const u32 firstTimeout = command->roundTripTimeoutLimit / NET_TIMEOUT_LIMIT_FACTOR;
            const u32 cap = 2 * firstTimeout > NET_ANSWERED_RETRY_MAXIMUM ? 2 * firstTimeout : NET_ANSWERED_RETRY_MAXIMUM;
            if (retry > cap)
                retry = cap;
        }
        command->roundTripTimeout = retry;
        NetList::Remove(node);
        peer->outgoingReliableCommands.PushFront(node);
        if (command->packet == nullptr)
            ++peer->outgoingReliableWithoutData;
        node = next;
    }
    if (waiting)
        peer->nextTimeout = nextDue;
    return false;
}

u32 NetHost::GatherPayload(u8* out, u32 capacity) const
{
    u32 used = 0;
    for (u32 i = 1; i < bufferCount; ++i) {
        const u32 length = buffers[i].length;
        if (length > capacity - used)
            return 0;
        std::memcpy(out + used, buffers[i].data, length);
        used += length;
    }
    return used;
}

i32 NetHost::SendBatch()
{
    if (m_batchCount == 0)
        return 0;
    i32 results[NET_SEND_BATCH];
    zelNet::SocketSendBatch(socket, m_batch, m_batchCount, results);
    i32 total = 0;
    bool failed = false;
    for (u32 i = 0; i < m_batchCount; ++i) {
        if (results[i] < 0) {
            failed = true;
            continue;
        }
        m_batchPeers[i]->CountSent(static_cast<u32>(results[i]), serviceTime);
        total += results[i];
    }
    m_batchCount = 0;
    return failed ? -1 : total;
}

i32 NetHost::QueueDatagram(NetPeer* peer)
{
    i32 sent = 0;
    if (m_batchCount == NET_SEND_BATCH)
        sent = SendBatch();
    if (sent < 0)
        return -1;
    u32 length = 0;
    for (u32 i = 0; i < bufferCount; ++i)
        length += buffers[i].length;
    if (length > NET_BATCH_SLOT_SIZE) {
        // Larger than any datagram this host assembles; sent alone as it is.
        const i32 alone = zelNet::SocketSend(socket, peer->address, buffers, bufferCount);
        if (alone < 0)
            return -1;
        peer->CountSent(static_cast<u32>(alone), serviceTime);
        return sent + alone;
    }
    if (!m_batchBytes) {
        MemoryTagScope scope("Net/Host");
        m_batchBytes.reset(new u8[NET_SEND_BATCH * NET_BATCH_SLOT_SIZE]);
    }
    u8* slot = m_batchBytes.get() + m_batchCount * NET_BATCH_SLOT_SIZE;
    u32 used = 0;
    for (u32 i = 0; i < bufferCount; ++i) {
        std::memcpy(slot + used, buffers[i].data, buffers[i].length);
        used += buffers[i].length;
    }
    NetDatagram& datagram = m_batch[m_batchCount];
    datagram.address = peer->address;
    datagram.data = slot;
    datagram.length = used;
    m_batchPeers[m_batchCount] = peer;
    ++m_batchCount;
    return sent;
}

// The datagrams go out in batches, in the order they were assembled, all before the call
// returns; what they carry is copied, so that the buffers and packets they came from are
// free at once.
int NetHost::SendOutgoing(NetEventList* events, bool checkTimeouts)
{
    int total = 0;
    continueSending = true;
    while (continueSending) {
        continueSending = false;
        for (u32 index = 0; index < peerCount; ++index) {
            NetPeer* peer = &peers[index];
            if (peer->state == NET_PEER_DISCONNECTED || peer->state == NET_PEER_ZOMBIE)
                continue;
            commandCount = 0;
            bufferCount = 1;
            packetSize = NET_PACKET_SIZE_START;

            PutAcknowledgements(peer);
            if (checkTimeouts && !peer->sentReliableCommands.IsEmpty() &&
                NetTimeGreaterEqual(serviceTime, peer->nextTimeout) && CheckTimeouts(peer, events))
                return SendBatch() < 0 ? -2 : -1;
            // A peer silent for a while is pinged, and again every while it stays silent even
            // with commands in flight: one of them may be backing off for seconds after
            // repeated losses, and the answers to the pings are what shows the peer alive.
            if (NetTimeDistance(serviceTime, peer->lastReceiveTime) >= NET_PING_INTERVAL &&
                (peer->sentReliableCommands.IsEmpty() ||
                 NetTimeDistance(serviceTime, peer->lastPingTime) >= NET_PING_INTERVAL) &&
                RoomLeft(peer->mtu, packetSize) >= static_cast<i32>(NET_COMMAND_SIZES[NET_CMD_PING])) {
                peer->Ping();
                peer->lastPingTime = serviceTime;
            }
            PutReliableCommands(peer);
            PutUnreliableCommands(peer);
            if (commandCount == 0)
                continue;

            peer->UpdatePacketLoss(serviceTime);

            u8 flags = static_cast<u8>(commandCount & NET_HEADER_COUNT_MASK);
            m_header[NetWire::HEADER_PEER_ID] = peer->outgoingPeerID;
            NetWriteU32BE(m_header + NetWire::HEADER_SENT_TIME, serviceTime);
            NetWriteU16LE(m_header + NetWire::HEADER_SESSION_ID, peer->sessionID);
            buffers[0].data = m_header;
            buffers[0].length = NET_HEADER_SIZE;
            peer->outgoingDataTotal += NET_HEADER_SIZE;
            peer->lastSendTime = serviceTime;

            if (net_gatherByteFreq.GetInt() != 0) {
                for (u32 i = 1; i < bufferCount; ++i)
                    sentByteFrequency.Count(static_cast<const u8*>(buffers[i].data), buffers[i].length);
            }
            u32 payloadLength = 0;
            for (u32 i = 1; i < bufferCount; ++i)
                payloadLength += buffers[i].length;
            totalSentData += payloadLength;

            if (m_compressor != nullptr && m_compressor->CanEncode()) {
                // The receive buffer is free while sending: the payload is gathered there
                // and coded into the code stream.
                const u32 plain = GatherPayload(packetData, NET_RECEIVE_BUFFER_SIZE);
                u32 bits = 0;
                if (plain == payloadLength &&
                    m_compressor->Encode(packetData, plain, codeStream.GetData(),
                                         static_cast<u32>(codeStream.GetBitsAllocated() / 8), bits)) {
                    const u32 coded = (bits + 7) / 8;
                    const float ratio =
                        payloadLength > 0 ? static_cast<float>(coded) / static_cast<float>(payloadLength) : 1.0f;
                    averageOutgoingRatio = (ratio + averageOutgoingRatio) * 0.5f;
                    lastOutgoingRatio = ratio;
                    if (ratio > maxOutgoingRatio)
                        maxOutgoingRatio = ratio;
                    if (payloadLength > coded) {
                        flags |= NET_HEADER_FLAG_COMPRESSED;
                        buffers[1].data = codeStream.GetData();
                        buffers[1].length = coded;
                        bufferCount = 2;
                        if (ratio < minOutgoingRatio)
                            minOutgoingRatio = ratio;
                        outgoingCompressedTotal += coded;
                        outgoingCompressibleTotal += payloadLength;
                    }
                }
            }

            bool sendable = true;
            if (peer->state == NET_PEER_CONNECTED && peer->packetKeyOn && m_cipher != nullptr) {
                const u32 plain = GatherPayload(packetData, NET_RECEIVE_BUFFER_SIZE);
                u32 encrypted = 0;
                if (plain > 0 && m_cipher->Encrypt(packetData, plain, packetData, NET_RECEIVE_BUFFER_SIZE, encrypted,
                                                   peer->packetKey)) {
                    flags |= NET_HEADER_FLAG_ENCRYPTED;
                    buffers[1].data = packetData;
                    buffers[1].length = encrypted;
                    bufferCount = 2;
                    totalSentData += encrypted - payloadLength;
                } else {
                    // Never in clear on a keyed connection: the datagram is lost instead
                    // (its reliable commands go again on their timeouts).
                    sendable = false;
                }
            }

            m_header[NetWire::HEADER_FLAGS] = flags;
            totalSentData += NET_HEADER_SIZE;
            if (outgoingCompressibleTotal > 0 && totalSentData > 0)
                outgoingCompressibleRatio =
                    static_cast<float>(outgoingCompressibleTotal) / static_cast<float>(totalSentData);

            const i32 sent = sendable ? QueueDatagram(peer) : 0;
            peer->RemoveSentUnreliableCommands();
            if (sent < 0) {
                m_batchCount = 0;
                return -2;
            }
            total += sent;
        }
    }
    const i32 sent = SendBatch();
    if (sent < 0)
        return -2;
    return total + sent;
}

void NetHost::ThrottleBandwidth()
{
    const u32 now = GetTime();
    const u32 elapsed = now - bandwidthThrottleEpoch;
    if (elapsed < NET_BANDWIDTH_THROTTLE_INTERVAL)
        return;

    u32 connected = 0;
    u32 dataTotal = 0;
    for (u32 i = 0; i < peerCount; ++i) {
        if (peers[i].state != NET_PEER_CONNECTED)
            continue;
        ++connected;
        dataTotal += peers[i].outgoingDataTotal;
    }
    if (connected == 0)
        return;

    u32 bandwidth = outgoingBandwidth == 0 ? 0xFFFFFFFFu : outgoingBandwidth * elapsed / 1000;
    u32 remaining = connected;
    bool adjust = true;
    u32 throttle = NET_PACKET_THROTTLE_SCALE;
    while (remaining > 0 && adjust) {
        adjust = false;
        if (dataTotal < bandwidth || dataTotal == 0)
            throttle = NET_PACKET_THROTTLE_SCALE;
        else
            throttle = bandwidth * NET_PACKET_THROTTLE_SCALE / dataTotal;
        for (u32 i = 0; i < peerCount; ++i) {
            NetPeer& peer = peers[i];
            if (peer.state != NET_PEER_CONNECTED || peer.incomingBandwidth == 0 ||
                peer.outgoingBandwidthThrottleEpoch == now)
                continue;
            const u32 peerBandwidth = peer.incomingBandwidth * elapsed / 1000;
            if (throttle * peer.outgoingDataTotal / NET_PACKET_THROTTLE_SCALE <= peerBandwidth)
                continue;
            u32 limit = peer.outgoingDataTotal > 0 ? peerBandwidth * NET_PACKET_THROTTLE_SCALE / peer.outgoingDataTotal
                                                   : NET_PACKET_THROTTLE_SCALE;
            if (limit == 0)
                limit = 1;
            peer.packetThrottleLimit = limit;
            if (peer.packetThrottle > limit)
                peer.packetThrottle = limit;
            peer.outgoingBandwidthThrottleEpoch = now;
            adjust = true;
            --remaining;
            bandwidth -= peerBandwidth;
            dataTotal -= peerBandwidth;
        }
    }
    if (remaining > 0) {
        for (u32 i = 0; i < peerCount; ++i) {
            NetPeer& peer = peers[i];
            if (peer.state != NET_PEER_CONNECTED || peer.outgoingBandwidthThrottleEpoch == now)
                continue;
            peer.packetThrottleLimit = throttle;
            if (peer.packetThrottle > throttle)
                peer.packetThrottle = throttle;
        }
    }

    if (recalculateBandwidthLimits) {
        recalculateBandwidthLimits = false;
        remaining = connected;
        bandwidth = incomingBandwidth;
        u32 limit = 0;
        adjust = true;
        if (bandwidth != 0) {
            while (remaining > 0 && adjust) {
                adjust = false;
                limit = bandwidth / remaining;
                for (u32 i = 0; i < peerCount; ++i) {
                    NetPeer& peer = peers[i];
                    if (peer.state != NET_PEER_CONNECTED || peer.incomingBandwidthThrottleEpoch == now)
                        continue;
                    if (peer.outgoingBandwidth > 0 && peer.outgoingBandwidth < limit)
                        continue;
                    peer.incomingBandwidthThrottleEpoch = now;
                    adjust = true;
                    --remaining;
                    bandwidth -= peer.outgoingBandwidth;
                    if (remaining == 0)
                        break;
                }
            }
        }
        for (u32 i = 0; i < peerCount; ++i) {
            NetPeer& peer = peers[i];
            if (peer.state != NET_PEER_CONNECTED)
                continue;
            u8 command[NET_MAX_COMMAND_SIZE] = {};
            command[NetWire::CMD_COMMAND] = NET_CMD_BYTE_BANDWIDTH_LIMIT;
            command[NetWire::CMD_CHANNEL_ID] = NET_CONTROL_CHANNEL;
            NetWriteU32BE(command + NetWire::BANDWIDTH_INCOMING,
                          peer.incomingBandwidthThrottleEpoch == now ? peer.outgoingBandwidth : limit);
            NetWriteU32BE(command + NetWire::BANDWIDTH_OUTGOING, outgoingBandwidth);
            peer.QueueOutgoingCommand(command, nullptr, 0, 0);
        }
    }

    bandwidthThrottleEpoch = now;
    for (u32 i = 0; i < peerCount; ++i) {
        peers[i].outgoingDataTotal = 0;
        peers[i].incomingDataTotal = 0;
    }
}

} // namespace zel
