// NetHost: one end of the system's UDP protocol: one socket, up to 16 peer slots, and
// the machinery that turns queued commands into datagrams and datagrams back into
// commands and events. A game server opens a host with 8 slots, a client one with 1.
// There is no thread: the user polls the host once per frame.
//
//     zelNet::Startup();
//     NetHost host;
//     host.Create(&address, 8);              // bind; null binds any address and port
//     NetPeer* peer = host.Connect(server);  // clients
//     NetEventList events;
//     host.Service(events, 0);               // deliver, throttle, send, receive, wait
//     for (NetEvent& e : events) { ... }     // connect, disconnect, receive
//     events.clear();                        // releases the received packets
//     ...
//     host.Destroy();
//     zelNet::Cleanup();
//
// The host's clock is the kernel timer's counter in milliseconds. Compression
// and encryption plug in through INetPayloadCompressor and INetPayloadCipher: each host
// starts with its own NetHuffmanCompressor and NetSecurity, which stay idle until
// SetHuffmanFrequencies and EnableEncryption; SetCompressor and SetCipher replace them
// (null = off). The transport logs nothing but a failed EnableEncryption: failures are
// results, and hostile or malformed datagrams are dropped whole.
#pragma once

#include <memory>
#include <vector>

#include "kernel/Types.h"
#include "net/BitStream.h"
#include "net/NetAddress.h"
#include "net/NetByteFrequency.h"
#include "net/NetHuffmanCompressor.h"
#include "net/NetPeer.h"
#include "net/NetProtocol.h"
#include "net/NetSecurity.h"
#include "net/NetSocket.h"

namespace zel {

class CVar;
class INetPayloadCipher;
class INetPayloadCompressor;
class NetPacket;

enum NetEventType : u32 {
    NET_EVENT_NONE = 0,
    NET_EVENT_CONNECT = 1,
    NET_EVENT_DISCONNECT = 2,
    NET_EVENT_RECEIVE = 3,
};

constexpr u8 NET_EVENT_CHANNEL_CONTROL = 4; // channel id of connect and disconnect events

// One event of NetHost::Service. It holds one counted reference to its packet: copies
// add one, destruction releases one, so a received packet lives until the event list is
// cleared.
struct NetEvent {
    u32 type = NET_EVENT_NONE;
    NetPeer* peer = nullptr;
    u8 channelID = 0;
    u32 data = 0;                // disconnect: the value the disconnect carried
    NetPacket* packet = nullptr; // receive: the payload

    NetEvent() = default;
    // Takes a new reference to packet.
    NetEvent(u32 type, NetPeer* peer, u8 channelID, u32 data, NetPacket* packet);
    NetEvent(const NetEvent& other);
    NetEvent(NetEvent&& other) noexcept;
    NetEvent& operator=(NetEvent other) noexcept;
    ~NetEvent();
};

using NetEventList = std::vector<NetEvent>;

// The parsed 8-byte header of a received datagram.
struct NetDatagramHeader {
    u8 peerID = NET_NO_PEER;
    u8 flags = 0;
    u32 sentTime = 0;
    u16 sessionID = 0;
};

class NetHost {
public:
    NetHost();
    // Destroys the peers; does not close the socket (call Destroy first).
    virtual ~NetHost();
    NetHost(const NetHost&) = delete;
    NetHost& operator=(const NetHost&) = delete;

    // Bandwidths 0, MTU 1500, flags, statistics, keys and frequency tables cleared.
    void Reset();
    // Opens and binds the socket (262144-byte buffers) and makes peerCount slots (at most
    // 16); bandwidths 7200. False, with no socket, when the socket cannot be opened or
    // bound or peerCount is out of range.
    bool Create(const NetAddress* bindAddress, u32 peerCount);
    // Closes the socket, resets and removes the peers, clears the compressor.
    void Destroy();

    // Starts a connection; null when no slot is free.
    NetPeer* Connect(const NetAddress& remote);
    // Delivers pending events, throttles, sends, receives and waits up to timeoutMs.
    // 1 when events were appended, 0 when the time ran out, -1 when receiving or waiting
    // failed, -2 when a send failed.
    int Service(NetEventList& events, u32 timeoutMs);
    // Sends everything queued now, without timeout checks or events; true when any
    // bytes were sent.
    bool Flush();

    // Builds the two Huffman codes through the compressor. False, doing nothing, while a
    // peer is Connected or when no compressor is plugged in.
    bool SetHuffmanFrequencies(const u32 receiveFrequencies[256], const u32 sendFrequencies[256]);
    // Generates the host key pair and offers it to connecting clients. A pair that fails
    // its self-test is generated again, NET_KEY_GENERATE_ATTEMPTS times at most. False,
    // with an ERROR line and the host's key fields untouched, when no cipher is plugged
    // in or no pair passes.
    bool EnableEncryption();
    // The two byte-frequency tables as text ("0x%8x" numbers joined by ", ", received
    // line, line feed, sent line); 6,142 bytes with the terminator. Cut to size.
    void FormatByteFrequencies(char* buffer, u32 size) const;

    // Replace the host's own compressor and cipher; the host does not own what is passed
    // in, which must outlive it. Null switches the hook off.
    void SetCompressor(INetPayloadCompressor* compressor) { m_compressor = compressor; }
    void SetCipher(INetPayloadCipher* cipher) { m_cipher = cipher; }
    INetPayloadCompressor* GetCompressor() const { return m_compressor; }
    INetPayloadCipher* GetCipher() const { return m_cipher; }

    // The host's clock: the kernel timer's counter in whole milliseconds, wrapping.
    static u32 GetTime();
    NetPeer* GetPeer(u32 index) { return index < peerCount ? &peers[index] : nullptr; }
    // The peer slot's index, or -1.
    i32 IndexOf(const NetPeer* peer) const;

    // Fields, readable by the user; refuseConnections is set and cleared by the user.
    NetSocketHandle socket = NET_INVALID_SOCKET;
    NetAddress address;
    u32 incomingBandwidth = 0;
    u32 outgoingBandwidth = 0;
    u32 bandwidthThrottleEpoch = 0;
    u16 mtu = NET_DEFAULT_MTU;
    bool recalculateBandwidthLimits = false;
    u32 peerCount = 0;
    NetPeer peers[NET_MAX_PEERS];
    u32 lastServicedPeer = 0;
    u32 packetSize = 0;
    u8 commands[NET_MAX_COMMANDS][NET_MAX_COMMAND_SIZE] = {};
    u32 commandCount = 0;
    NetBuffer buffers[NET_MAX_BUFFERS] = {};
    u32 bufferCount = 0;
    bool continueSending = false;
    BitStream codeStream;
    NetAddress receivedAddress;
    u8 packetData[NET_RECEIVE_BUFFER_SIZE] = {};
    u32 receivedDataLength = 0;

    u32 totalSentData = 0;
    u32 totalReceivedData = 0;
    float averageIncomingRatio = 1.0f;
    float lastIncomingRatio = 1.0f;
    float minIncomingRatio = 1.0f;
    float maxIncomingRatio = 0.0f;
    u32 incomingCompressedTotal = 0;
    u32 incomingCompressibleTotal = 0;
    float incomingCompressibleRatio = 0.0f;
    float averageOutgoingRatio = 1.0f;
    float lastOutgoingRatio = 1.0f;
    float maxOutgoingRatio = 0.0f;
    float minOutgoingRatio = 1.0f;
    u32 outgoingCompressedTotal = 0;
    u32 outgoingCompressibleTotal = 0;
    float outgoingCompressibleRatio = 0.0f;
    NetByteFrequency receivedByteFrequency; // payload bytes received (after decompression)
    NetByteFrequency sentByteFrequency;     // payload bytes sent (before compression)

    u32 publicKeyWord = 0;
    u8 publicKeyModulus[NET_KEY_MODULUS_SIZE] = {};
    u8 keyPrimes[2][NET_KEY_PRIME_SIZE] = {};
    bool encryptionEnabled = false;
    bool keyGenerated = false;
    bool refuseConnections = false;
    // Connects dropped (no slot, too many half-open from one address) and half-open
    // connections replaced, since the host was created; the user logs the growth.
    u32 refusedConnects = 0;
    u32 serviceTime = 0;

private:
    friend class NetPeer;

    // Handler of one command type: the result lets the command be acknowledged when it
    // asks for it. peer may be null (Connect) and is set by the Connect handler.
    // command points at the command's first byte; position is just after its fixed part.
    using Handler = int (NetHost::*)(NetEventList* events, NetPeer*& peer, const u8* command,
                                     const NetCommandHeader& header, u32& position,
                                     const NetDatagramHeader& datagram);

    // Receiving.
    int DispatchIncoming(NetEventList& events);
    int ReceiveIncoming(NetEventList& events);
    int HandleIncoming(NetEventList& events);
    // Decrypts and decompresses the payload in packetData; false drops the datagram.
    bool DecodePayload(NetPeer* peer, const NetDatagramHeader& datagram);
    int HandleAcknowledge(NetEventList* events, NetPeer*& peer, const u8* command, const NetCommandHeader& header,
            u32& position, const NetDatagramHeader& datagram);
    int HandleConnect(NetEventList* events, NetPeer*& peer, const u8* command, const NetCommandHeader& header,
            u32& position, const NetDatagramHeader& datagram);
    int HandleVerifyConnect(NetEventList* events, NetPeer*& peer, const u8* command, const NetCommandHeader& header,
            u32& position, const NetDatagramHeader& datagram);
    int HandleConfirmConnect(NetEventList* events, NetPeer*& peer, const u8* command, const NetCommandHeader& header,
            u32& position, const NetDatagramHeader& datagram);
    int HandleDisconnect(NetEventList* events, NetPeer*& peer, const u8* command, const NetCommandHeader& header,
            u32& position, const NetDatagramHeader& datagram);
    int HandlePing(NetEventList* events, NetPeer*& peer, const u8* command, const NetCommandHeader& header,
            u32& position, const NetDatagramHeader& datagram);
    int HandleSendReliable(NetEventList* events, NetPeer*& peer, const u8* command, const NetCommandHeader& header,
            u32& position, const NetDatagramHeader& datagram);
    int HandleSendUnreliable(NetEventList* events, NetPeer*& peer, const u8* command, const NetCommandHeader& header,
            u32& position, const NetDatagramHeader& datagram);
    int HandleSendUnsequenced(NetEventList* events, NetPeer*& peer, const u8* command, const NetCommandHeader& header,
            u32& position, const NetDatagramHeader& datagram);
    int HandleSendFragment(NetEventList* events, NetPeer*& peer, const u8* command, const NetCommandHeader& header,
            u32& position, const NetDatagramHeader& datagram);
    int HandleBandwidthLimit(NetEventList* events, NetPeer*& peer, const u8* command, const NetCommandHeader& header,
            u32& position, const NetDatagramHeader& datagram);
    int HandleThrottleConfigure(NetEventList* events, NetPeer*& peer, const u8* command, const NetCommandHeader& header,
            u32& position, const NetDatagramHeader& datagram);
    // The data command's payload: false when it runs past the datagram.
    bool TakeData(u32& position, u32 length, const u8*& data) const;
    // Takes a data command's payload; true when the peer is connected and the channel exists.
    bool TakeChannelData(const NetPeer* peer, const u8* command, const NetCommandHeader& header, u32& position,
                         const u8*& data, u16& length) const;
    int QueueReceivedPacket(NetPeer* peer, const NetCommandHeader& header, u16 unreliableSequence, const u8* data,
                            u16 length, u8 flags, NetEventList* events);
    // True when the peer may hold one more waiting command with length bytes of data.
    // Otherwise the datagram ends and one peer is dropped with one WARNING: this one when
    // it would pass net_maxWaitingData, the one holding the most when all together would
    // pass net_maxWaitingDataTotal.
    bool MayHold(NetPeer* peer, u32 length, NetEventList* events);
    // Disconnects a misbehaving peer now: queues freed, an unacknowledged Disconnect
    // sent, a disconnect event for the user; the rest of the datagram is not read.
    void DropPeer(NetPeer* peer, NetEventList* events);
    // A packet for received data; null, ending the datagram, when memory ran out.
    NetPacket* CreateReceivedPacket(const u8* data, u32 length, u8 flags);
    void NotifyConnect(NetPeer* peer, NetEventList* events);
    void NotifyDisconnect(NetPeer* peer, NetEventList* events);

    // Sending.
    int SendOutgoing(NetEventList* events, bool checkTimeouts);
    void PutAcknowledgements(NetPeer* peer);
    void PutReliableCommands(NetPeer* peer);
    void PutUnreliableCommands(NetPeer* peer);
    bool CheckTimeouts(NetPeer* peer, NetEventList* events);
    void ThrottleBandwidth();
    u32 GatherPayload(u8* out, u32 capacity) const;
    // Copies the datagram assembled in buffers into the batch of those one SendOutgoing
    // sends together, sending the batch first when it is full. The bytes the batch sent,
    // or -1 when a send failed.
    i32 QueueDatagram(NetPeer* peer);
    // Sends the batch and counts each datagram to its peer: the bytes sent, or -1 when a
    // send failed.
    i32 SendBatch();

    // Handshake digests.
    void ComputeChallengeDigest(const NetPeer* peer, u8 digest[NET_DIGEST_SIZE]) const;
    static void ComputePasswordDigest(const u8 challengeDigest[NET_DIGEST_SIZE], u8 digest[NET_DIGEST_SIZE]);

    Handler m_handlers[NET_CMD_COUNT] = {};
    NetHuffmanCompressor m_ownCompressor; // receiveCoder and sendCoder
    NetSecurity m_ownCipher;
    INetPayloadCompressor* m_compressor = &m_ownCompressor;
    INetPayloadCipher* m_cipher = &m_ownCipher;
    u8 m_header[NET_HEADER_SIZE] = {}; // header of the datagram being sent
    // The datagrams waiting to be sent together: NET_SEND_BATCH slots of
    // NET_BATCH_SLOT_SIZE bytes (made on the first send), and what each holds.
    static constexpr u32 NET_BATCH_SLOT_SIZE = NET_HEADER_SIZE + NET_RECEIVE_BUFFER_SIZE;
    std::unique_ptr<u8[]> m_batchBytes;
    NetDatagram m_batch[NET_SEND_BATCH];
    NetPeer* m_batchPeers[NET_SEND_BATCH] = {};
    u32 m_batchCount = 0;
    // Datagrams read from the socket together and not yet handled (NET_RECEIVE_BATCH
    // buffers of NET_RECEIVE_BUFFER_SIZE bytes, made on the first receive): the next to
    // handle and how many were read.
    std::unique_ptr<u8[]> m_receiveBytes;
    NetReceivedDatagram m_received[NET_RECEIVE_BATCH];
    u32 m_receivedNext = 0;
    u32 m_receivedCount = 0;
    bool m_dropDatagram = false;        // set by a handler: the rest of the datagram is not read
    bool m_heardFromPeer = false;       // set by a handler: the datagram showed its peer alive
};

// The transport's console variables (registered at program start).
extern CVar net_fakeLag;
extern CVar net_gatherByteFreq;
extern CVar net_password;
extern CVar net_maxWaitingData;
extern CVar net_maxWaitingDataTotal;
extern CVar net_maxQueuedData;

} // namespace zel
