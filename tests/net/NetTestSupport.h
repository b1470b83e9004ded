// Helpers of the transport tests: a fake millisecond clock for the kernel timer, a socket
// layer over the real loopback sockets that drops, delays, duplicates and reorders
// datagrams, a pair of connected hosts, a raw UDP end point and a datagram builder.
#pragma once

#include <functional>
#include <vector>

#include "net/NetHost.h"
#include "net/NetPacket.h"
#include "net/NetSocket.h"

namespace zel::test {

// Drives Timer (and so every NetHost) by hand while it lives.
class FakeClock {
public:
    explicit FakeClock(u32 startMs = 1000);
    ~FakeClock();
    void Advance(u32 ms);
    static u64 Counter();

private:
    static u64 s_ms;
};

// Wraps the system sockets. Sends pass the policy: every dropEvery-th datagram of each
// sending socket is lost,
// a filter may drop any, each may be delayed (alternate datagrams by reorderMs more, so
// that they overtake each other) and duplicated. Held datagrams go out once the fake
// time reaches their release time, on the next socket call.
class ShimSocketLayer : public INetSocketLayer {
public:
    ShimSocketLayer();
    ~ShimSocketLayer() override;

    u32 dropEvery = 0;
    u32 delayMs = 0;
    u32 reorderMs = 0;
    bool duplicate = false;
    // False drops the datagram.
    std::function<bool(NetSocketHandle from, const NetAddress& to, const std::vector<u8>& bytes)> filter;
    // Sees every datagram offered for sending, dropped or not.
    std::function<void(NetSocketHandle from, const NetAddress& to, const std::vector<u8>& bytes)> tap;

    u32 sentCount = 0;
    u32 droppedCount = 0;

    NetSocketHandle Open() override;
    void Close(NetSocketHandle socket) override;
    bool Bind(NetSocketHandle socket, const NetAddress* address, i32 receiveBufferSize, i32 sendBufferSize) override;
    i32 Send(NetSocketHandle socket, const NetAddress& address, const NetBuffer* buffers, u32 bufferCount) override;
    i32 Receive(NetSocketHandle socket, NetAddress* address, NetBuffer* buffers, u32 bufferCount) override;
    i32 Wait(NetSocketHandle socket, u32& condition, u32 timeoutMs) override;
    bool GetLocalAddress(NetSocketHandle socket, NetAddress& address) override;

    void ReleaseDue();
    void ReleaseAll();

private:
    struct Held {
        NetSocketHandle socket;
        NetAddress to;
        std::vector<u8> bytes;
        u64 releaseAt;
    };
    std::vector<Held> m_held;
    std::vector<std::pair<NetSocketHandle, u32>> m_sentBySocket;
    INetSocketLayer* m_system;
    INetSocketLayer* m_previous;
};

// The loopback address with a port.
NetAddress Loopback(u16 port);

// Services each host until it reports nothing more, collecting the events.
void ServiceAll(NetHost& host, NetEventList& events);

// A host bound to 127.0.0.1 on a free port.
bool CreateLoopbackHost(NetHost& host, u32 peerCount);
NetAddress AddressOf(const NetHost& host);

// A server with eight slots and one client, both on 127.0.0.1.
class HostPair {
public:
    HostPair();
    ~HostPair();
    // Advances the clock by stepMs and services both hosts, steps times.
    void Pump(u32 steps = 1, u32 stepMs = 10);
    // Pumps until the client and the server both reported their connect event.
    bool Connect(u32 maxSteps = 3000);
    // Pumps until the predicate holds.
    bool PumpUntil(const std::function<bool()>& done, u32 maxSteps = 2000, u32 stepMs = 10);
    u32 Count(const NetEventList& events, u32 type) const;
    // Receive events of one channel in order, as byte vectors.
    std::vector<std::vector<u8>> Received(const NetEventList& events, u8 channelID) const;

    FakeClock clock;
    NetHost server;
    NetHost client;
    NetPeer* clientPeer = nullptr; // the client's slot towards the server
    NetPeer* serverPeer = nullptr; // the server's slot of the client
    NetEventList serverEvents;
    NetEventList clientEvents;
};

// A bare UDP socket on 127.0.0.1 for crafted datagrams.
class RawSocket {
public:
    RawSocket();
    ~RawSocket();
    bool SendTo(const NetAddress& to, const std::vector<u8>& bytes);
    // The next datagram waiting, or an empty vector.
    std::vector<u8> Receive();
    NetAddress Address() const;
    NetSocketHandle handle = NET_INVALID_SOCKET;
};

// Builds datagrams field by field.
class DatagramBuilder {
public:
    DatagramBuilder(u8 peerID, u16 session, u32 sentTime = 0);
    DatagramBuilder& Raw(const std::vector<u8>& bytes);
    DatagramBuilder& Header(u8 command, u8 channelID, u16 reliableSequenceNumber);
    DatagramBuilder& U8(u8 v);
    DatagramBuilder& U16(u16 v);
    DatagramBuilder& U32(u32 v);
    DatagramBuilder& Zeros(u32 count);
    DatagramBuilder& Reliable(u8 channelID, u16 sequence, const std::vector<u8>& data);
    DatagramBuilder& Fragment(u8 channelID, u16 sequence, u16 start, u32 count, u32 number, u32 total, u32 offset,
                              const std::vector<u8>& data, i32 declaredLength = -1);
    DatagramBuilder& Connect(u8 peerID, u16 session, u8 channels = 3);
    std::vector<u8> bytes;
};

// One command found in a plain datagram.
struct ParsedCommand {
    u8 type = 0;
    u8 byte0 = 0;
    u8 channelID = 0;
    u16 reliableSequenceNumber = 0;
    u32 offset = 0;     // of the command in the datagram
    u32 dataLength = 0; // bytes after the fixed part
};
// The commands of an unencrypted, uncompressed datagram, up to the first malformed one.
std::vector<ParsedCommand> ParseDatagram(const std::vector<u8>& bytes);
// The first command of the type, its fixed part only, in the datagrams that are neither
// compressed nor encrypted; empty when there is none.
std::vector<u8> FindCommand(const std::vector<std::vector<u8>>& datagrams, u8 type);
u32 ReadU32BE(const std::vector<u8>& bytes, u32 offset);
u16 ReadU16BE(const std::vector<u8>& bytes, u32 offset);

// Queues a packet of the bytes on a channel; false (the packet freed) when Send refuses.
bool SendBytes(NetPeer* peer, u8 channelID, const std::vector<u8>& bytes, u8 flags = NET_PACKET_FLAG_RELIABLE);

// Sends raw bytes from a host's own socket (so that they carry its address and port).
bool SendFromHost(NetHost& host, const NetAddress& to, const std::vector<u8>& bytes);

} // namespace zel::test
