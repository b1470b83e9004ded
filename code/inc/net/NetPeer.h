// NetPeer: one slot of a NetHost and one end of one connection. It holds the connection
// state, up to three channels with their sequence numbers and incoming queues, the
// commands waiting to be sent, sent and waiting for acknowledgement, round-trip and
// packet-throttle measurements, the connection's packet key and the statistics the
// game's network overlay shows.
//
// The game sends with NetPeer::Send, ends a connection with NetPeer::Disconnect (a
// disconnect event follows when the remote end acknowledges or times out) or at once
// with NetPeer::DisconnectNow (no event), and reads the statistics fields directly.
// Packets received come out of NetHost::Service as receive events.
#pragma once

#include "kernel/Types.h"
#include "net/NetAddress.h"
#include "net/NetList.h"
#include "net/NetProtocol.h"

namespace zel {

class NetHost;
class NetPacket;

// An acknowledgement waiting to be sent.
struct NetAcknowledgement {
    NetListNode link;
    u32 sentTime;    // header time of the datagram that carried the command
    u32 receiveTime; // serviceTime on arrival
    u8 commandByte;  // the acknowledged command's byte 0
    u8 channelID;
    u16 reliableSequenceNumber;
};

// A command queued for sending, sent and waiting for acknowledgement, or (unreliable)
// riding in the datagram being sent.
struct NetOutgoingCommand {
    NetListNode link;
    u16 reliableSequenceNumber;
    u16 unreliableSequenceNumber;
    u32 sentTime;
    u32 roundTripTimeout;
    u32 roundTripTimeoutLimit;
    u32 fragmentOffset;
    u16 fragmentLength;
    u16 sendAttempts; // 0 until it first goes out
    u8 command[NET_MAX_COMMAND_SIZE]; // wire bytes; bytes 2-3 hold the reliable number
    NetPacket* packet;                // a counted reference, or null

    u8 GetType() const { return command[0] & NET_CMD_TYPE_MASK; }
    u32 GetSize() const { return NET_COMMAND_SIZES[GetType()]; }
};

// A received data command waiting for delivery.
struct NetIncomingCommand {
    NetListNode link;
    u16 reliableSequenceNumber;
    u16 unreliableSequenceNumber;
    u32 fragmentCount;
    u32 fragmentsRemaining;
    u32 fragments[3]; // bitmap: fragment n is bit n % 32 of word n / 32
    u32 commandType;
    u16 startSequenceNumber; // fragments only
    u32 receiveTime;
    NetPacket* packet; // a counted reference
};

// Bookkeeping of a channel's reliable window, beside its queues: which sequence numbers
// wait in its incoming reliable queue, and how many reliable commands sent on it in each
// block of NET_RELIABLE_BLOCK_SIZE numbers still wait for acknowledgement. Like the
// queues it follows, a copy starts empty.
struct NetReliableWindow {
    u64 queued[NET_RELIABLE_WINDOW_SPAN / 64];       // bit n % NET_RELIABLE_WINDOW_SPAN
    u16 unacknowledged[NET_RELIABLE_BLOCKS];         // per block of sequence numbers
    u64 usedBlocks;                                  // bit b: block b has unacknowledged ones

    NetReliableWindow() { Clear(); }
    NetReliableWindow(const NetReliableWindow&) { Clear(); }
    NetReliableWindow& operator=(const NetReliableWindow&)
    {
        Clear();
        return *this;
    }
    void Clear();

    bool IsQueued(u16 number) const { return (queued[Bit(number) / 64] >> (Bit(number) % 64)) & 1u; }
    void SetQueued(u16 number, bool on);
    // A command numbered so may go out for the first time: nothing older than the block
    // before its own is unacknowledged.
    bool MaySend(u16 number) const;
    void Sent(u16 number);
    void Acknowledged(u16 number);

private:
    static u32 Bit(u16 number) { return number % NET_RELIABLE_WINDOW_SPAN; }
};

struct NetChannel {
    u16 outgoingReliableSequenceNumber = 0;   // last used
    u16 outgoingUnreliableSequenceNumber = 0; // last used
    u16 incomingReliableSequenceNumber = 0;   // last delivered
    u16 incomingUnreliableSequenceNumber = 0; // last delivered
    NetList incomingReliableCommands;         // ordered by reliable sequence number
    NetList incomingUnreliableCommands;       // unreliable and unsequenced, in delivery order
    NetReliableWindow window;
};

// The parsed 4-byte header of a received command.
struct NetCommandHeader {
    u8 command = 0; // byte 0: type and flags
    u8 channelID = 0;
    u16 reliableSequenceNumber = 0;

    u8 GetType() const { return command & NET_CMD_TYPE_MASK; }
};

class NetPeer {
public:
    NetPeer() = default;
    // A copy has the fields and channel sequence numbers with fresh, empty lists.
    NetPeer(const NetPeer& other) = default;
    NetPeer& operator=(const NetPeer& other) = default;
    // A peer attached to a host is reset first.
    ~NetPeer();

    // Attaches the peer to its host slot; userData 0; then Reset.
    void Init(NetHost* owner, u32 index);
    // Ends the connection: state Disconnected, everything back to its initial values,
    // queues emptied. The channel count and userData stay.
    void Reset();
    // Frees the acknowledgements, the four outgoing lists and every channel's incoming
    // lists (releasing their packets) and zeroes the channels' sequence numbers.
    void ResetQueues();

    // Queues a packet on a channel, fragmenting it when it exceeds MTU - 60. False (and
    // nothing queued; the packet stays the caller's) unless the peer is Connected, the
    // channel exists and the packet needs at most 65 fragments.
    bool Send(u8 channelID, NetPacket* packet);
    // The next deliverable packet of a channel, carrying the reference of its record; null
    // when none is ready.
    NetPacket* Receive(u8 channelID);
    // Connected peers only: queues a Ping on the control channel.
    void Ping();
    // Starts a graceful disconnect (see the header comment).
    void Disconnect(u32 data);
    // Sends an unacknowledged Disconnect carrying data (1 unless given) at once and resets
    // the peer; no event.
    void DisconnectNow(u32 data = 1);

    // Numbers the command, copies it into a record with a reference to the packet and
    // appends it to the reliable or unreliable outgoing queue.
    NetOutgoingCommand* QueueOutgoingCommand(const u8* command, NetPacket* packet, u32 offset, u16 length);
    // Orders a received data command into its channel; null (the packet released when
    // nobody else holds it) when the command is old or a duplicate.
    NetIncomingCommand* QueueIncomingCommand(const NetCommandHeader& header, u16 unreliableSequenceNumber,
                                             u16 startSequenceNumber, NetPacket* packet, u32 fragmentCount);
    void QueueAcknowledgement(const NetCommandHeader& header, u32 sentTime);
    // The queued reliable record of a channel that has this number (a packet being rebuilt
    // has its start number), or null.
    NetIncomingCommand* FindIncomingReliable(u8 channelID, u16 number);
    // True when a reliable command numbered so lies further ahead of what the channel
    // delivered than the receive window: it is dropped unread and not acknowledged.
    bool IsBeyondReliableWindow(u8 channelID, u16 number) const;
    // Bytes a waiting command with that much data counts against net_maxWaitingData.
    static u32 WaitingCost(u32 dataLength) { return NET_INCOMING_RECORD_COST + dataLength; }
    // Removes the sent reliable command with that number on that channel; its type, or 0.
    u8 RemoveSentReliableCommand(u16 reliableSequenceNumber, u8 channelID);
    void RemoveSentUnreliableCommands();
    // Adjusts the packet throttle to a measured round trip: 1 up, -1 down, 0 unchanged.
    int Throttle(u32 roundTrip);
    // Passes an unsequenced group through the window; false when it must be dropped.
    bool AcceptUnsequencedGroup(u16 group);

    // Per-second byte counters, with the host's serviceTime.
    void CountReceived(u32 bytes, u32 now);
    void CountSent(u32 bytes, u32 now);
    // Packet-loss statistics, once per datagram sent to the peer.
    void UpdatePacketLoss(u32 now);

    // Fields, readable by the user.
    NetHost* host = nullptr;
    uintptr_t userData = 0;
    u8 incomingPeerID = 0;
    u32 channelCount = 0;
    NetChannel channels[NET_MAX_CHANNELS];
    u8 outgoingPeerID = NET_NO_PEER;
    u16 sessionID = 0;
    NetAddress address;
    u32 state = NET_PEER_DISCONNECTED;
    u32 incomingBandwidth = 0;
    u32 outgoingBandwidth = 0;
    u32 incomingBandwidthThrottleEpoch = 0;
    u32 outgoingBandwidthThrottleEpoch = 0;
    u32 bytesInThisSecond = 0;
    u32 bytesOutThisSecond = 0;
    u32 incomingDataTotal = 0;
    u32 outgoingDataTotal = 0;
    u32 connectTime = 0; // host time the peer's Connect was taken (incoming connections)
    u32 disconnectTime = 0; // host time a graceful Disconnect began (state Disconnecting)
    // Outgoing commands held (queued, or sent and unacknowledged) and their data bytes:
    // Send refuses past NET_MAX_QUEUED_COMMANDS or net_maxQueuedData.
    u32 outgoingCommandsQueued = 0;
    u32 outgoingDataQueued = 0;
    u32 bytesReceived = 0;
    u32 bytesSent = 0;
    u32 lastSendTime = 0;
    u32 lastReceiveTime = 0; // of the latest acknowledgement of a command this end sent
    // Of the latest datagram that carried the peer's own sequenced traffic (reliable,
    // unreliable or fragment commands) or acknowledged a command this end sent: what shows
    // the peer alive to the timeout rules, as a peer that keeps sending is not silent while
    // the acknowledgements of one command are lost. Stray datagrams that only pass the
    // address and session checks do not count.
    u32 lastHeardTime = 0;
    u32 lastPingTime = 0;    // when the latest ping was queued
    u32 nextTimeout = 0;
    u32 earliestTimeout = 0;
    u32 packetsSentCount = 0;
    u32 packetsLostCount = 0;
    u32 packetsReceivedCount = 0;
    // Bytes held by the commands waiting in the channels' incoming queues: each counts
    // its data (a packet being reassembled its whole length) and NET_INCOMING_RECORD_COST;
    // bounded by net_maxWaitingData, and over all peers by net_maxWaitingDataTotal.
    u32 incomingDataWaiting = 0;
    u32 packetsSent = 0;
    u32 packetsLost = 0;
    u32 packetLossEpoch = 0;
    u32 packetLoss = 0;
    u32 packetLossVariance = 0;
    u32 packetThrottle = NET_PACKET_THROTTLE_SCALE;
    u32 packetThrottleLimit = NET_PACKET_THROTTLE_SCALE;
    u32 packetThrottleCounter = 0;
    u32 packetThrottleEpoch = 0;
    u32 packetThrottleAcceleration = NET_DEFAULT_THROTTLE_ACCELERATION;
    u32 packetThrottleDeceleration = NET_DEFAULT_THROTTLE_DECELERATION;
    u32 packetThrottleInterval = NET_DEFAULT_THROTTLE_INTERVAL;
    u32 lastRoundTripTime = NET_DEFAULT_ROUND_TRIP_TIME;
    u32 lowestRoundTripTime = NET_DEFAULT_ROUND_TRIP_TIME;
    u32 lastRoundTripTimeVariance = 0;
    u32 highestRoundTripTimeVariance = 0;
    u32 roundTripTime = NET_DEFAULT_ROUND_TRIP_TIME;
    u32 roundTripTimeVariance = 0;
    u16 mtu = NET_DEFAULT_MTU;
    u16 windowSize = NET_MAX_WINDOW_SIZE;
    u32 reliableDataInTransit = 0;
    u16 outgoingReliableSequenceNumber = 0; // the control channel's
    NetList acknowledgements;
    NetList sentReliableCommands;
    NetList sentUnreliableCommands;
    NetList outgoingReliableCommands;
    // How many of the outgoing reliable commands carry no data (pings, disconnects and
    // the other control commands): while the byte window is full only they may go, and
    // the walk of a long queue ends once none is left ahead. Never fewer than there are.
    u32 outgoingReliableWithoutData = 0;
    NetList outgoingUnreliableCommands;
    u16 incomingUnsequencedGroup = 0;
    u16 outgoingUnsequencedGroup = 0;
    u32 unsequencedWindow[NET_UNSEQUENCED_WINDOW_SIZE / 32] = {};
    u32 eventData = 0;
    u32 bytesInLastSecond = 0;
    u32 bytesOutLastSecond = 0;
    u32 inSecondStart = 0;
    u32 outSecondStart = 0;
    u32 clockRoundTrip = 0xFFFFFFFFu;
    u32 clockOffset = 0;
    u8 challenge[NET_CHALLENGE_SIZE] = {};
    u32 packetKey[NET_PACKET_KEY_WORDS] = {};
    bool packetKeyOn = false;

    // Takes an outgoing command leaving the peer (acknowledged, dropped, sent without
    // acknowledgement) off the queued counts.
    void ForgetOutgoing(const NetOutgoingCommand* command);

private:
    void ClearChannel(NetChannel& channel);
    void ClearOutgoingList(NetList& list);
    void ClearIncomingList(NetList& list);
    void FreeIncoming(NetIncomingCommand* command);
    // Where a reliable number, widened against the channel's, belongs in its ordered
    // queue: the record it follows (End() for the front), walking from the nearer end.
    // Sets found when a record has that number.
    NetListNode* FindReliablePlace(NetChannel& channel, u32 searched, NetIncomingCommand*& found);
    // Takes a record leaving its queue off incomingDataWaiting.
    void ForgetWaiting(const NetIncomingCommand* command);
    // The front of the channel's reliable queue is the next to deliver and complete.
    bool IsReliableReady(const NetChannel& channel) const;
    // The fake-lag hold of a received record: true while it must wait.
    bool HeldByFakeLag(const NetIncomingCommand* command) const;
};

// Window size for a bandwidth: (bandwidth / 65536) * 4096 clamped to 4096..32768.
u32 NetWindowSizeForBandwidth(u32 bandwidth);

} // namespace zel
