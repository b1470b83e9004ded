// Throughput and CPU cost of the transport against ENet 1.3.17, the reference
// reliable-UDP library, on 127.0.0.1: client hosts send a stream of reliable 1,000-byte
// packets on channel 0 to one server host; one round queues BATCH_PACKETS packets,
// shared among the clients, and services every host until the server has received each
// packet, in order per client and whole. The same stream goes through NetHosts and
// through ENet hosts, all with unlimited bandwidth (0) so that none is held back by its
// bandwidth window, with 1, 2, 4 and 8 clients and two payloads: varied bytes, and
// mostly zeros with a few small values, as a game's state mostly is.
//
// Every round runs our stream and ENet's back to back (which goes first alternates), so
// that a change in the machine's load hits both alike; the ratio of the pair is taken
// per round and the program prints the median ratio of each case with its aim: at least
// 1.0 of ENet's packets per second at no more than 1.0 of its CPU time per packet. All
// hosts of a case run on this one thread and are serviced with timeout 0, so nothing
// sleeps: the CPU time is the work of every end (the system calls and the polling while
// a lost datagram waits for its retransmission included) and the real time is what the
// stream takes end to end. Our hosts keep the byte counts of net_gatherByteFreq at their
// default (1); one case more runs without them (0) to show what they cost.
//
// One case loses a fifth of the datagrams each way: every host of both libraries drops
// each datagram it receives with probability 0.2 (ours through a socket layer over the
// system's sockets, ENet's through its receive intercept), each host from its own seeded
// random sequence. What it measures is mostly how soon each library retransmits. ENet
// gives a peer up as this transport did before: once one command's retransmission
// timeout has doubled to its limit and it has waited 5 s, however recently the peer
// answered, which at this loss happens about once in a few thousand commands; its peers
// get 60 s before they are given up here, so that the row measures delivery.
//
// The server is serviced after each client, not once after all of them: every client
// flushes up to its whole reliable window when serviced, and the windows of four or more
// clients together overflow the server socket's receive buffer (256 KB asked by either
// library, about a hundred 1,000-byte datagrams as the system counts them) before one
// datagram is read. Both libraries then lose most of each burst and wait for their
// retransmission timeouts, which back off to seconds, so the rounds measured those
// timeouts and sometimes stalled past the limit. A server with its own thread or process
// reads its socket all the time; reading it between clients is the nearest a single
// thread comes to that.
//
//     bench_net [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Timer.h"
#include "net/NetHost.h"
#include "net/NetPacket.h"
#include "net/NetSocket.h"

namespace {

using namespace zel;

constexpr u32 PACKET_SIZE = 1000;   // bytes of each packet
constexpr u32 BATCH_PACKETS = 1000; // packets queued by one round, shared among the clients
constexpr u32 ROUNDS = 31;          // paired rounds of each case
constexpr u32 LOSSY_ROUNDS = 11;    // the same with loss, where rounds take seconds
constexpr u32 LOSSY_BATCH_PACKETS = 100;
// A round gives up when its stream or a connection makes no progress for this long, so
// that a stall ends the program instead of hanging it. Datagrams lost in a burst wait
// for their retransmission timeout, which may grow past a second.
constexpr std::chrono::milliseconds STALL_LIMIT{10000};
constexpr u8 STREAM_CHANNEL = 0;

using SteadyClock = std::chrono::steady_clock;

enum class Payload { Varied, MostlyZero };

// Packet n of the stream: its number in the first four bytes, then the payload, and in
// the last byte a check value.
void FillPacket(u8* bytes, u32 number, Payload payload)
{
    std::memcpy(bytes, &number, sizeof(number));
    for (u32 i = sizeof(number); i < PACKET_SIZE - 1; ++i) {
        if (payload == Payload::Varied)
            bytes[i] = static_cast<u8>(number + i);
        else
            bytes[i] = i % 24 == 0 ? static_cast<u8>(1 + (number + i) % 7) : 0;
    }
    bytes[PACKET_SIZE - 1] = static_cast<u8>(number * 13 + 5);
}

// True when a received packet is packet `expected` of the stream, whole.
bool IsPacket(const u8* bytes, size_t length, u32 expected)
{
    u32 number = 0;
    if (length != PACKET_SIZE)
        return false;
    std::memcpy(&number, bytes, sizeof(number));
    return number == expected && bytes[PACKET_SIZE - 1] == static_cast<u8>(expected * 13 + 5);
}

double ThreadCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What one side of one round took.
struct Measure {
    double real = 0.0; // seconds
    double cpu = 0.0;  // seconds
    bool ok = false;
};

template <typename F>
Measure Timed(F&& run)
{
    Measure m;
    const SteadyClock::time_point start = SteadyClock::now();
    const double cpuStart = ThreadCpuSeconds();
    m.ok = run();
    m.cpu = ThreadCpuSeconds() - cpuStart;
    m.real = std::chrono::duration<double>(SteadyClock::now() - start).count();
    return m;
}

// The stream's progress per client: the next number to send and to receive.
struct Stream {
    u32 nextSent = 0;
    u32 nextReceived = 0;
};

bool AllReceived(const std::vector<Stream>& streams)
{
    for (const Stream& s : streams) {
        if (s.nextReceived != s.nextSent)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Loss: each host drops what it receives with probability g_loss.

double g_loss = 0.0;
// Packets of one round, and how long a round may go without a packet arriving: with loss
// a command's retransmission timeout doubles with every loss of it or of its
// acknowledgement, and the unluckiest of a few thousand waits tens of seconds.
u32 g_batch = BATCH_PACKETS;
std::chrono::milliseconds g_stallLimit = STALL_LIMIT;
constexpr enet_uint32 ENET_LOSSY_GIVE_UP_MS = 60000;

bool Lost(std::mt19937& random)
{
    return g_loss > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(random) < g_loss;
}

// Our hosts' sockets, as the system's, except that a received datagram may be lost.
class LossySocketLayer : public INetSocketLayer {
public:
    LossySocketLayer() : m_system(zelNet::GetSystemSocketLayer()) { m_previous = zelNet::SetSocketLayer(this); }
    ~LossySocketLayer() override { zelNet::SetSocketLayer(m_previous == this ? nullptr : m_previous); }

    NetSocketHandle Open() override { return m_system->Open(); }
    void Close(NetSocketHandle socket) override { m_system->Close(socket); }
    bool Bind(NetSocketHandle socket, const NetAddress* address, i32 receiveBufferSize, i32 sendBufferSize) override
    {
        return m_system->Bind(socket, address, receiveBufferSize, sendBufferSize);
    }
    i32 Send(NetSocketHandle socket, const NetAddress& address, const NetBuffer* buffers, u32 bufferCount) override
    {
        return m_system->Send(socket, address, buffers, bufferCount);
    }
    void SendBatch(NetSocketHandle socket, const NetDatagram* datagrams, u32 count, i32* results) override
    {
        m_system->SendBatch(socket, datagrams, count, results);
    }
    i32 Receive(NetSocketHandle socket, NetAddress* address, NetBuffer* buffers, u32 bufferCount) override
    {
        // As ENet's intercept: consulted for each datagram received, and only when the
        // case loses some, so that the lossless rows time the transport alone.
        for (;;) {
            const i32 received = m_system->Receive(socket, address, buffers, bufferCount);
            if (received <= 0 || g_loss <= 0.0)
                return received;
            std::mt19937& random = m_random.try_emplace(socket, static_cast<u32>(socket) * 7919u + 1u).first->second;
            if (!Lost(random))
                return received;
        }
    }
    i32 ReceiveBatch(NetSocketHandle socket, NetReceivedDatagram* datagrams, u32 count) override
    {
        // The same loss, datagram by datagram, over the system's batch receive.
        for (;;) {
            const i32 received = m_system->ReceiveBatch(socket, datagrams, count);
            if (received <= 0 || g_loss <= 0.0)
                return received;
            std::mt19937& random = m_random.try_emplace(socket, static_cast<u32>(socket) * 7919u + 1u).first->second;
            i32 kept = 0;
            for (i32 i = 0; i < received; ++i) {
                if (Lost(random))
                    continue;
                if (kept != i) {
                    std::memcpy(datagrams[kept].data, datagrams[i].data, datagrams[i].length);
                    datagrams[kept].length = datagrams[i].length;
                    datagrams[kept].address = datagrams[i].address;
                }
                ++kept;
            }
            if (kept > 0)
                return kept;
        }
    }
    i32 Wait(NetSocketHandle socket, u32& condition, u32 timeoutMs) override
    {
        return m_system->Wait(socket, condition, timeoutMs);
    }
    bool GetLocalAddress(NetSocketHandle socket, NetAddress& address) override
    {
        return m_system->GetLocalAddress(socket, address);
    }

private:
    INetSocketLayer* m_system;
    INetSocketLayer* m_previous;
    std::map<NetSocketHandle, std::mt19937> m_random;
};

std::map<const ENetHost*, std::mt19937> g_enetRandom;

// ENet's hook on every received datagram: 1 ignores it.
int ENET_CALLBACK DropSome(ENetHost* host, ENetEvent*)
{
    if (g_loss <= 0.0)
        return 0;
    std::mt19937& random = g_enetRandom.try_emplace(host, static_cast<u32>(g_enetRandom.size()) * 7919u + 1u).first->second;
    return Lost(random) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// A NetHost server and `clients` NetHost clients on 127.0.0.1, connected.

class OurGroup {
public:
    explicit OurGroup(u32 clients) : m_streams(clients), m_streamOfSlot(clients, nullptr)
    {
        zelNet::Startup();
        NetAddress bind;
        bind.host = NET_HOST_LOOPBACK;
        if (!server.Create(&bind, clients))
            return;
        // Unlimited, as the ENet hosts: the reliable window is then its largest.
        server.incomingBandwidth = server.outgoingBandwidth = 0;
        NetAddress serverAddress;
        if (!zelNet::SocketGetAddress(server.socket, serverAddress))
            return;
        for (u32 i = 0; i < clients; ++i) {
            m_clients.push_back(std::make_unique<NetHost>());
            NetHost& client = *m_clients.back();
            if (!client.Create(&bind, 1))
                return;
            client.incomingBandwidth = client.outgoingBandwidth = 0;
            NetPeer* peer = client.Connect(serverAddress);
            if (peer == nullptr)
                return;
            m_senders.push_back(peer);
        }
        const SteadyClock::time_point start = SteadyClock::now();
        while (!Connected() && SteadyClock::now() - start < STALL_LIMIT) {
            for (auto& client : m_clients)
                Drain(*client, [](const NetEvent&) {});
            Drain(server, [](const NetEvent&) {});
        }
        if (!Connected())
            return;
        // Which client each server slot speaks with, by the client's port.
        for (u32 slot = 0; slot < clients; ++slot) {
            for (u32 i = 0; i < clients; ++i) {
                NetAddress a;
                if (zelNet::SocketGetAddress(m_clients[i]->socket, a) && a.port == server.peers[slot].address.port)
                    m_streamOfSlot[slot] = &m_streams[i];
            }
            if (m_streamOfSlot[slot] == nullptr)
                return;
        }
        connected = true;
    }

    ~OurGroup()
    {
        m_events.clear();
        for (auto& client : m_clients)
            client->Destroy();
        m_clients.clear();
        server.Destroy();
        zelNet::Cleanup();
    }

    // Services the host until it reports nothing more, handing each event to f.
    template <typename F>
    bool Drain(NetHost& host, F&& f)
    {
        bool any = false;
        for (;;) {
            const int result = host.Service(m_events, 0);
            for (const NetEvent& e : m_events)
                f(e);
            m_events.clear();
            if (result <= 0)
                return any;
            any = true;
        }
    }

    // Queues one batch, shared among the clients, and services every host until the
    // server received all of it.
    bool SendBatch(Payload payload)
    {
        const u32 clients = static_cast<u32>(m_clients.size());
        u8 bytes[PACKET_SIZE];
        for (u32 c = 0; c < clients; ++c) {
            for (u32 i = 0; i < g_batch / clients; ++i) {
                FillPacket(bytes, m_streams[c].nextSent, payload);
                NetPacket* packet = NetPacket::Create(bytes, PACKET_SIZE, NET_PACKET_FLAG_RELIABLE);
                if (packet == nullptr || !m_senders[c]->Send(STREAM_CHANNEL, packet)) {
                    if (packet != nullptr)
                        packet->Release();
                    return false;
                }
                ++m_streams[c].nextSent;
            }
        }
        bool intact = true;
        auto receive = [&](const NetEvent& e) {
            if (e.type != NET_EVENT_RECEIVE)
                return;
            const i32 slot = server.IndexOf(e.peer);
            if (slot < 0) {
                intact = false;
                return;
            }
            Stream& stream = *m_streamOfSlot[static_cast<u32>(slot)];
            intact &= e.channelID == STREAM_CHANNEL && e.packet != nullptr &&
                      IsPacket(e.packet->data, e.packet->length, stream.nextReceived);
            ++stream.nextReceived;
        };
        SteadyClock::time_point lastProgress = SteadyClock::now();
        while (intact && !(AllReceived(m_streams) && Settled())) {
            // The server reads after each client's flush (see the top of the file).
            bool received = false;
            for (auto& client : m_clients) {
                Drain(*client, [](const NetEvent&) {});
                received |= Drain(server, receive);
            }
            if (received)
                lastProgress = SteadyClock::now();
            else if (SteadyClock::now() - lastProgress > g_stallLimit)
                break;
        }
        return intact && AllReceived(m_streams);
    }

    NetHost server;
    bool connected = false;

private:
    // No packet of the stream waits for its acknowledgement. A round ends so: a client
    // left with data in flight while the other library's round runs would find it seconds
    // overdue and its peer silent, and give it up. Pings and other control commands are
    // not waited for (each library keeps its own).
    bool Settled()
    {
        for (NetPeer* p : m_senders) {
            for (NetList* list : {&p->sentReliableCommands, &p->outgoingReliableCommands}) {
                for (NetListNode* node = list->Begin(); node != list->End(); node = node->next) {
                    if (reinterpret_cast<const NetOutgoingCommand*>(node)->packet != nullptr)
                        return false;
                }
            }
        }
        return true;
    }

    bool Connected() const
    {
        u32 up = 0;
        for (u32 i = 0; i < server.peerCount; ++i)
            up += server.peers[i].state == NET_PEER_CONNECTED;
        for (const NetPeer* p : m_senders)
            up += p->state == NET_PEER_CONNECTED;
        return up == 2 * m_streams.size() && m_senders.size() == m_streams.size();
    }

    std::vector<std::unique_ptr<NetHost>> m_clients;
    std::vector<NetPeer*> m_senders;
    std::vector<Stream> m_streams;
    std::vector<Stream*> m_streamOfSlot;
    NetEventList m_events;
};

// ---------------------------------------------------------------------------------------
// The same with ENet hosts.

class EnetGroup {
public:
    explicit EnetGroup(u32 clients) : m_streams(clients)
    {
        ENetAddress bind;
        enet_address_set_host_ip(&bind, "127.0.0.1");
        bind.port = ENET_PORT_ANY;
        server = enet_host_create(&bind, clients, 1, 0, 0);
        if (server == nullptr)
            return;
        server->intercept = DropSome;
        ENetAddress serverAddress;
        if (enet_socket_get_address(server->socket, &serverAddress) != 0)
            return;
        for (u32 i = 0; i < clients; ++i) {
            ENetHost* client = enet_host_create(&bind, 1, 1, 0, 0);
            if (client == nullptr)
                return;
            client->intercept = DropSome;
            m_clients.push_back(client);
            ENetAddress a;
            if (enet_socket_get_address(client->socket, &a) != 0)
                return;
            m_ports.push_back(a.port);
            ENetPeer* peer = enet_host_connect(client, &serverAddress, 1, 0);
            if (peer == nullptr)
                return;
            if (g_loss > 0.0)
                enet_peer_timeout(peer, 0, ENET_LOSSY_GIVE_UP_MS, ENET_LOSSY_GIVE_UP_MS);
            m_senders.push_back(peer);
        }
        u32 serverUp = 0;
        const SteadyClock::time_point start = SteadyClock::now();
        while (SteadyClock::now() - start < STALL_LIMIT) {
            for (ENetHost* client : m_clients)
                Drain(client, [](const ENetEvent&) {});
            Drain(server, [&](const ENetEvent& e) {
                serverUp += e.type == ENET_EVENT_TYPE_CONNECT;
                if (e.type == ENET_EVENT_TYPE_CONNECT && g_loss > 0.0)
                    enet_peer_timeout(e.peer, 0, ENET_LOSSY_GIVE_UP_MS, ENET_LOSSY_GIVE_UP_MS);
            });
            bool all = serverUp == clients;
            for (ENetPeer* p : m_senders)
                all &= p->state == ENET_PEER_STATE_CONNECTED;
            if (all) {
                connected = true;
                break;
            }
        }
    }

    ~EnetGroup()
    {
        for (ENetHost* client : m_clients)
            enet_host_destroy(client);
        if (server != nullptr)
            enet_host_destroy(server);
    }

    // Services the host until it reports nothing more, handing each event to f and
    // destroying received packets.
    template <typename F>
    bool Drain(ENetHost* host, F&& f)
    {
        bool any = false;
        ENetEvent e;
        for (;;) {
            const int result = enet_host_service(host, &e, 0);
            if (result <= 0)
                return any;
            any = true;
            f(e);
            if (e.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(e.packet);
        }
    }

    bool SendBatch(Payload payload)
    {
        const u32 clients = static_cast<u32>(m_clients.size());
        u8 bytes[PACKET_SIZE];
        for (u32 c = 0; c < clients; ++c) {
            for (u32 i = 0; i < g_batch / clients; ++i) {
                FillPacket(bytes, m_streams[c].nextSent, payload);
                ENetPacket* packet = enet_packet_create(bytes, PACKET_SIZE, ENET_PACKET_FLAG_RELIABLE);
                if (packet == nullptr || enet_peer_send(m_senders[c], STREAM_CHANNEL, packet) != 0) {
                    if (packet != nullptr)
                        enet_packet_destroy(packet);
                    return false;
                }
                ++m_streams[c].nextSent;
            }
        }
        bool intact = true;
        auto receive = [&](const ENetEvent& e) {
            if (e.type != ENET_EVENT_TYPE_RECEIVE)
                return;
            Stream* stream = StreamOf(e.peer);
            intact &= stream != nullptr && e.channelID == STREAM_CHANNEL &&
                      IsPacket(e.packet->data, e.packet->dataLength, stream->nextReceived);
            if (stream != nullptr)
                ++stream->nextReceived;
        };
        SteadyClock::time_point lastProgress = SteadyClock::now();
        while (intact && !(AllReceived(m_streams) && Settled())) {
            bool received = false;
            for (ENetHost* client : m_clients) {
                Drain(client, [](const ENetEvent&) {});
                received |= Drain(server, receive);
            }
            if (received)
                lastProgress = SteadyClock::now();
            else if (SteadyClock::now() - lastProgress > g_stallLimit)
                break;
        }
        return intact && AllReceived(m_streams);
    }

    ENetHost* server = nullptr;
    bool connected = false;

private:
    // As OurGroup::Settled.
    bool Settled()
    {
        for (ENetPeer* p : m_senders) {
            for (ENetList* list : {&p->sentReliableCommands, &p->outgoingCommands}) {
                for (ENetListIterator i = enet_list_begin(list); i != enet_list_end(list); i = enet_list_next(i)) {
                    if (reinterpret_cast<const ENetOutgoingCommand*>(i)->packet != nullptr)
                        return false;
                }
            }
        }
        return true;
    }

    // The stream of the client whose port the server's peer has.
    Stream* StreamOf(const ENetPeer* serverPeer)
    {
        for (size_t i = 0; i < m_ports.size(); ++i) {
            if (m_ports[i] == serverPeer->address.port)
                return &m_streams[i];
        }
        return nullptr;
    }

    std::vector<ENetHost*> m_clients;
    std::vector<u16> m_ports;
    std::vector<ENetPeer*> m_senders;
    std::vector<Stream> m_streams;
};

// ---------------------------------------------------------------------------------------
// The paired cases.

struct Case {
    std::string name;
    Payload payload;
    u32 clients;
    int byteCounts; // net_gatherByteFreq during our runs (1 is its default)
    double loss = 0.0; // share of the datagrams each host loses
    u32 rounds = ROUNDS;
    u32 batch = BATCH_PACKETS;
    std::chrono::milliseconds stallLimit = STALL_LIMIT;
};

// Per case and round: ours against ENet's packets per second and CPU time per packet,
// and ENet's own figures.
struct Results {
    std::vector<double> time; // ours / ENet, real time of the stream
    std::vector<double> speed;
    std::vector<double> cpu;
    std::vector<double> enetRate;
    std::vector<double> enetCpuPerPacket;
};

std::vector<Case> g_cases;
std::map<std::string, Results> g_results;

using zel::bench::Median;

void PairedStream(benchmark::State& state, const Case& c)
{
    // The transport's resends and timeouts run on the clock: the snapshot rows of this
    // program step a counter of their own that only moves when they tick.
    Timer::SetCounter(nullptr, 0);
    const int savedByteCounts = net_gatherByteFreq.GetInt();
    net_gatherByteFreq.SetInt(c.byteCounts);
    g_loss = c.loss;
    g_batch = c.batch;
    g_stallLimit = c.stallLimit;
    g_enetRandom.clear();
    {
        LossySocketLayer lossy;
        OurGroup ours(c.clients);
        EnetGroup enet(c.clients);
        Results& results = g_results[c.name];
        if (!ours.connected || !enet.connected) {
            state.SkipWithError(!ours.connected ? "our hosts did not connect" : "ENet's hosts did not connect");
        } else {
            u32 round = 0;
            for (auto _ : state) {
                Measure a;
                Measure b;
                // A side the empty-loop mode leaves out sends nothing: its batch never arrives.
                const auto sendOurs = [&] {
                    return bench::Emptied(bench::Side::Ours) ? Measure{} : Timed([&] { return ours.SendBatch(c.payload); });
                };
                const auto sendEnet = [&] {
                    return bench::Emptied(bench::Side::Peer) ? Measure{} : Timed([&] { return enet.SendBatch(c.payload); });
                };
                if (round++ % 2 == 0) {
                    a = sendOurs();
                    b = sendEnet();
                } else {
                    b = sendEnet();
                    a = sendOurs();
                }
                if (!a.ok || !b.ok) {
                    state.SkipWithError(a.ok ? "ENet's stream stalled or arrived damaged"
                                             : "our stream stalled or arrived damaged");
                    break;
                }
                state.SetIterationTime(a.real);
                const double packets = c.batch / c.clients * c.clients;
                results.time.push_back(a.real / b.real);
                results.speed.push_back(b.real / a.real);
                results.cpu.push_back(a.cpu / b.cpu);
                results.enetRate.push_back(packets / b.real);
                results.enetCpuPerPacket.push_back(b.cpu * 1e6 / packets);
            }
        }
    }
    net_gatherByteFreq.SetInt(savedByteCounts);
    g_loss = 0.0;
    g_batch = BATCH_PACKETS;
    g_stallLimit = STALL_LIMIT;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * c.batch);
}

void RegisterCases()
{
    for (const Payload payload : {Payload::MostlyZero, Payload::Varied}) {
        for (const u32 clients : {1u, 2u, 4u, 8u}) {
            char name[96];
            std::snprintf(name, sizeof(name), "reliable 1000 B, %s, %u peer%s",
                          payload == Payload::MostlyZero ? "mostly zero" : "varied bytes", clients,
                          clients == 1 ? "" : "s");
            g_cases.push_back(Case{name, payload, clients, 1});
        }
    }
    g_cases.push_back(Case{"reliable 1000 B, mostly zero, 1 peer, net_gatherByteFreq 0", Payload::MostlyZero, 1, 0});
    g_cases.push_back(Case{"reliable 1000 B, mostly zero, 1 peer, 20% loss each way", Payload::MostlyZero, 1, 1, 0.2,
                           LOSSY_ROUNDS, LOSSY_BATCH_PACKETS, std::chrono::milliseconds{70000}});
    for (const Case& c : g_cases) {
        benchmark::RegisterBenchmark(c.name.c_str(), [&c](benchmark::State& state) { PairedStream(state, c); })
            ->Iterations(c.rounds)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

namespace zel::bench {
// The network system's rows (NetGameBench.cpp).
void RegisterNetGameBenchmarks();
void PrintNetGameRatios(const RatioReporter& reporter);
void PrintSnapshotRatios(RatioReporter& reporter);
} // namespace zel::bench

int main(int argc, char** argv)
{
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    if (enet_initialize() != 0) {
        std::fprintf(stderr, "bench_net: ENet did not initialise\n");
        return 1;
    }
    RegisterCases();
    bench::RegisterNetGameBenchmarks();
    // Real time: the transport rows and the server's frame time themselves (manual time).
    bench::RatioReporter reporter(bench::RatioReporter::Clock::Real);
    if (!bench::RunAll(argc, argv, reporter))
        return 1;

    // One verdict per case: the time of our stream over ENet's (at most 1.0: at least
    // ENet's speed), the median of the paired rounds; the check is that every round of
    // both delivered every packet whole and in order (a round that did not stops the row).
    for (const Case& c : g_cases) {
        const Results& r = g_results[c.name];
        char check[256];
        std::snprintf(check, sizeof(check),
                      "%zu paired rounds (%u a run) of %u packets arrived whole and in order on both; CPU per packet "
                      "ours/ENet %.2f, ENet %.0f packets/s",
                      r.time.size(), c.rounds, c.batch / c.clients * c.clients, Median(r.cpu), Median(r.enetRate));
        bench::Verdict v;
        v.row = c.name + ", time ours / ENet 1.3.17";
        v.figure = Median(r.time);
        v.aimAtMost = 1.0;
        v.check = check;
        v.checked = !r.time.empty() && r.time.size() % c.rounds == 0;
        v.ran = !r.time.empty();
        bench::PrintVerdict(v);
    }
    bench::PrintNetGameRatios(reporter);
    bench::PrintSnapshotRatios(reporter);
    enet_deinitialize();
    CVarRegistry::Shutdown();
    benchmark::Shutdown();
    return bench::ExitCode();
}
