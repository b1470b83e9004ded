// What the fuzz targets that drive NetHost share: an in-memory network in place of the
// sockets, a fake clock, invariant checks, and the run of hostile datagrams (one, or a
// sequence) arriving at a connection at one of its stages:
//   stage 0: a server with no connection yet (the datagram may be a Connect),
//   stage 1: a server whose slot 0 answered a Connect (AcknowledgingConnect),
//   stage 2: a server with one Connected peer,
//   stage 3: a client that sent its Connect (a VerifyConnect is expected),
//   stage 4: a client with a Connected peer.
// Byte 0 of the input picks the stage (low 3 bits) and, with bit 3, stamps the right
// peer index and session number into the datagram's header so that it reaches the
// connection; bits 4 to 7 are the target's own. The rest is the datagram, delivered
// from the connection's own address. The run checks that
//   - every peer stays in one of the eight states and within its channel count and MTU,
//   - every receive event carries a packet on an existing channel,
//   - the hosts then still exchange a reliable packet unless the datagram ended the
//     connection or carried data of its own on the channel used,
//   - no peer holds more undelivered data than net_maxWaitingData.
// Every input starts from the same clock, ports and (in the fuzz build) random numbers.
// A broken invariant traps, which the replay driver and libFuzzer report as a crash.
#pragma once

#include "FuzzSupport.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Timer.h"
#include "net/NetHost.h"
#include "net/NetPacket.h"
#include "net/SecureRandom.h"

namespace zel::fuzz {

inline u64 g_fakeMs = 0;
inline u64 FakeCounter()
{
    return g_fakeMs;
}

// Sockets that exist only here: every bound socket has a port on 127.0.0.1 and a queue.
class MemoryNetwork final : public INetSocketLayer {
public:
    struct Datagram {
        NetAddress from;
        std::vector<u8> bytes;
    };
    struct Socket {
        NetSocketHandle handle;
        u16 port;
        std::deque<Datagram> queue;
    };

    NetSocketHandle Open() override
    {
        m_sockets.push_back(Socket{m_nextHandle, 0, {}});
        return m_nextHandle++;
    }
    void Close(NetSocketHandle socket) override
    {
        for (size_t i = 0; i < m_sockets.size(); ++i) {
            if (m_sockets[i].handle == socket) {
                m_sockets.erase(m_sockets.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
        }
    }
    bool Bind(NetSocketHandle socket, const NetAddress* address, i32, i32) override
    {
        Socket* s = Find(socket);
        if (s == nullptr)
            return false;
        s->port = (address && address->port) ? address->port : m_nextPort++;
        return true;
    }
    i32 Send(NetSocketHandle socket, const NetAddress& to, const NetBuffer* buffers, u32 bufferCount) override
    {
        Socket* from = Find(socket);
        Check(from != nullptr);
        Datagram d;
        d.from = NetAddress{NET_HOST_LOOPBACK, from->port};
        for (u32 i = 0; i < bufferCount; ++i)
            d.bytes.insert(d.bytes.end(), static_cast<const u8*>(buffers[i].data),
                           static_cast<const u8*>(buffers[i].data) + buffers[i].length);
        Check(d.bytes.size() <= NET_RECEIVE_BUFFER_SIZE);
        for (Socket& s : m_sockets) {
            if (s.port == to.port && to.host == NET_HOST_LOOPBACK)
                s.queue.push_back(d);
        }
        return static_cast<i32>(d.bytes.size());
    }
    i32 Receive(NetSocketHandle socket, NetAddress* address, NetBuffer* buffers, u32 bufferCount) override
    {
        Socket* s = Find(socket);
        if (s == nullptr || bufferCount != 1)
            return 0;
        // As the system's sockets do, a datagram larger than the buffer is dropped.
        while (!s->queue.empty() && s->queue.front().bytes.size() > buffers[0].length)
            s->queue.pop_front();
        if (s->queue.empty())
            return 0;
        Datagram d = std::move(s->queue.front());
        s->queue.pop_front();
        if (!d.bytes.empty())
            std::memcpy(buffers[0].data, d.bytes.data(), d.bytes.size());
        if (address)
            *address = d.from;
        return static_cast<i32>(d.bytes.size());
    }
    i32 Wait(NetSocketHandle socket, u32& condition, u32) override
    {
        Socket* s = Find(socket);
        condition = (s && !s->queue.empty()) ? (condition & NET_SOCKET_WAIT_RECEIVE) : 0;
        return 0;
    }
    bool GetLocalAddress(NetSocketHandle socket, NetAddress& address) override
    {
        Socket* s = Find(socket);
        if (s == nullptr)
            return false;
        address = NetAddress{NET_HOST_LOOPBACK, s->port};
        return true;
    }
    // Datagrams waiting at a socket.
    size_t Pending(NetSocketHandle socket)
    {
        Socket* s = Find(socket);
        return s != nullptr ? s->queue.size() : 0;
    }
    // Back to no sockets, with the first handle and port numbers again.
    void Reset()
    {
        m_sockets.clear();
        m_nextHandle = 100;
        m_nextPort = 20000;
    }
    // Puts a datagram into a socket's queue as if it came from an address.
    void Inject(NetSocketHandle socket, const NetAddress& from, const std::vector<u8>& bytes)
    {
        Socket* s = Find(socket);
        Check(s != nullptr);
        s->queue.push_back(Datagram{from, bytes});
    }

private:
    Socket* Find(NetSocketHandle socket)
    {
        for (Socket& s : m_sockets) {
            if (s.handle == socket)
                return &s;
        }
        return nullptr;
    }
    std::vector<Socket> m_sockets;
    NetSocketHandle m_nextHandle = 100;
    u16 m_nextPort = 20000;
};

inline MemoryNetwork* g_network = nullptr;

// The random numbers every input starts from (the fuzz build's seeded generator).
inline void RestartRandom()
{
#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
    SecureRandom::SeedForFuzzing(0x5EED);
#endif
}

// Kernel, console variables and the in-memory network once per process; then, for every
// input, the same clock, ports, socket handles and random numbers, so that an input
// found in the middle of a run does the same when it runs alone.
inline void Start()
{
    static bool started = false;
    if (!started) {
        started = true;
        Kernel::Get();
        CVarRegistry::RegisterStatic();
        g_network = new MemoryNetwork;
        zelNet::SetSocketLayer(g_network);
    }
    g_fakeMs = 1000;
    Timer::SetCounter(&FakeCounter, 1000);
    g_network->Reset();
    RestartRandom();
}

inline NetAddress AddressOf(const NetHost& host)
{
    NetAddress a;
    zelNet::SocketGetAddress(host.socket, a);
    return a;
}

inline void CheckEvents(const NetEventList& events)
{
    for (const NetEvent& e : events) {
        Check(e.type >= NET_EVENT_CONNECT && e.type <= NET_EVENT_RECEIVE);
        Check(e.peer != nullptr);
        if (e.type == NET_EVENT_RECEIVE) {
            Check(e.packet != nullptr);
            Check(e.channelID < e.peer->channelCount);
        } else {
            Check(e.packet == nullptr && e.channelID == NET_EVENT_CHANNEL_CONTROL);
        }
    }
}

inline void CheckHost(const NetHost& host)
{
    for (u32 i = 0; i < host.peerCount; ++i) {
        const NetPeer& p = host.peers[i];
        Check(p.state <= NET_PEER_ZOMBIE);
        Check(p.channelCount <= NET_MAX_CHANNELS);
        Check(p.mtu >= NET_MIN_MTU && p.mtu <= NET_MAX_MTU);
    }
}

inline void Step(NetHost& a, NetHost& b, NetEventList& ea, NetEventList& eb, u32 ms)
{
    g_fakeMs += ms;
    for (int i = 0; i < 8 && a.Service(ea, 0) > 0; ++i) {
    }
    for (int i = 0; i < 8 && b.Service(eb, 0) > 0; ++i) {
    }
    CheckEvents(ea);
    CheckEvents(eb);
    CheckHost(a);
    CheckHost(b);
}

inline bool HasConnect(const NetEventList& events)
{
    for (const NetEvent& e : events) {
        if (e.type == NET_EVENT_CONNECT)
            return true;
    }
    return false;
}

// What a target adds to the common run.
struct DatagramCase {
    // Called once both hosts are created, before the client connects.
    std::function<void(NetHost& server, NetHost& client)> setUp;
    // Called with the datagram (header stamped when asked) just before it is delivered
    // to target, whose slot of the connection is peer; flags is byte 0 of the input.
    std::function<void(const NetHost& target, const NetPeer& peer, bool targetIsServer, u8 flags,
                       std::vector<u8>& datagram)>
        prepare;
    // Called once the connection reached its stage, before the first datagram arrives.
    std::function<void(NetHost& target, NetPeer& peer)> atStage;
};

// One datagram of a run: delivered to the target from the connection's own address,
// with the target's slot index and session number stamped into its header when asked,
// then both hosts are serviced for a number of 10 ms steps.
struct FuzzDatagram {
    std::vector<u8> bytes;
    bool stamp = false;
    u32 steps = 4;
};

// Brings a connection to the stage (0-4, see above), delivers the datagrams one after
// the other to the stage's target and checks the invariants. flags is handed to the
// case's prepare hook with each datagram.
inline int RunDatagramSequence(u32 stage, u8 flags, std::vector<FuzzDatagram>& datagrams, const DatagramCase& c)
{
    zelNet::Startup();
    {
        NetHost server;
        NetHost client;
        const NetAddress any{NET_HOST_LOOPBACK, 0};
        Check(server.Create(&any, 2));
        Check(client.Create(&any, 1));
        if (c.setUp)
            c.setUp(server, client);
        NetEventList serverEvents;
        NetEventList clientEvents;
        NetPeer* clientPeer = client.Connect(AddressOf(server));
        Check(clientPeer != nullptr);

        // Bring the connection to the stage.
        const bool onServer = stage <= 2;
        if (stage >= 1 && stage != 3) {
            g_fakeMs += 10;
            client.Service(clientEvents, 0); // Connect out
            server.Service(serverEvents, 0); // VerifyConnect out
        }
        if (stage == 2 || stage == 4) {
            for (int i = 0; i < 20 && !(HasConnect(serverEvents) && HasConnect(clientEvents)); ++i)
                Step(client, server, clientEvents, serverEvents, 10);
            Check(HasConnect(serverEvents) && HasConnect(clientEvents));
        }
        if (stage == 3) {
            g_fakeMs += 10;
            client.Service(clientEvents, 0); // Connect out, not yet answered
        }

        NetHost& target = onServer ? server : client;
        NetPeer* targetPeer = onServer ? &server.peers[0] : clientPeer;
        const NetAddress from = onServer ? AddressOf(client) : AddressOf(server);
        if (c.atStage)
            c.atStage(target, *targetPeer);
        for (FuzzDatagram& d : datagrams) {
            std::vector<u8>& datagram = d.bytes;
            if (d.stamp && datagram.size() >= NET_HEADER_SIZE && targetPeer->state != NET_PEER_DISCONNECTED) {
                // The index the remote end writes is this end's slot of the connection.
                datagram[0] = targetPeer->incomingPeerID;
                datagram[6] = static_cast<u8>(targetPeer->sessionID);
                datagram[7] = static_cast<u8>(targetPeer->sessionID >> 8);
            }
            if (c.prepare)
                c.prepare(target, *targetPeer, onServer, flags, datagram);
            g_network->Inject(target.socket, from, datagram);
            for (u32 i = 0; i < d.steps; ++i)
                Step(client, server, clientEvents, serverEvents, 10);
        }
        // Every datagram still queued (a service call stops reading at the first one that
        // gives events) is handled before the checks below look at the channel.
        for (int i = 0; i < 200 && (g_network->Pending(server.socket) > 0 || g_network->Pending(client.socket) > 0);
             ++i)
            Step(client, server, clientEvents, serverEvents, 10);
        Step(client, server, clientEvents, serverEvents, 10);

        // Unless the datagrams ended the connection or put data of their own on channel 2
        // (they speak with the peer's own address and session, so they may), reliable
        // data still flows on that channel.
        const NetChannel& channel = server.peers[0].channels[2];
        const bool channelUntouched = channel.incomingReliableSequenceNumber == 0 &&
                                      channel.incomingReliableCommands.IsEmpty() &&
                                      channel.incomingUnreliableCommands.IsEmpty();
        if ((stage == 2 || stage == 4) && channelUntouched && server.peers[0].state == NET_PEER_CONNECTED &&
            clientPeer->state == NET_PEER_CONNECTED) {
            const u8 marker[6] = {'m', 'a', 'r', 'k', 'e', 'r'};
            NetPacket* packet = NetPacket::Create(marker, sizeof(marker), NET_PACKET_FLAG_RELIABLE);
            Check(clientPeer->Send(2, packet));
            bool arrived = false;
            for (int i = 0; i < 100 && !arrived; ++i) {
                Step(client, server, clientEvents, serverEvents, 50);
                for (const NetEvent& e : serverEvents) {
                    if (e.type == NET_EVENT_RECEIVE && e.channelID == 2 && e.packet->length == sizeof(marker) &&
                        std::memcmp(e.packet->data, marker, sizeof(marker)) == 0)
                        arrived = true;
                }
                if (server.peers[0].state != NET_PEER_CONNECTED || clientPeer->state != NET_PEER_CONNECTED)
                    break;
            }
            Check(arrived || server.peers[0].state != NET_PEER_CONNECTED || clientPeer->state != NET_PEER_CONNECTED);
        }
        // What a peer holds stays within the bound.
        for (u32 i = 0; i < server.peerCount; ++i)
            Check(server.peers[i].incomingDataWaiting <= static_cast<u32>(net_maxWaitingData.GetInt()));
        serverEvents.clear();
        clientEvents.clear();
        client.Destroy();
        server.Destroy();
    }
    zelNet::Cleanup();
    return 0;
}

// One datagram: byte 0 picks the stage (low 3 bits) and, with bit 3, stamps the header;
// the rest is the datagram.
inline int RunDatagramCase(const uint8_t* data, size_t size, const DatagramCase& c)
{
    Start();
    if (size < 1)
        return 0;
    std::vector<FuzzDatagram> datagrams(1);
    datagrams[0].bytes.assign(data + 1, data + size);
    if (datagrams[0].bytes.size() > NET_RECEIVE_BUFFER_SIZE)
        datagrams[0].bytes.resize(NET_RECEIVE_BUFFER_SIZE);
    datagrams[0].stamp = (data[0] & 8u) != 0;
    return RunDatagramSequence(data[0] & 7u, data[0], datagrams, c);
}

} // namespace zel::fuzz
