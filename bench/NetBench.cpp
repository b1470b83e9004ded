// Throughput and CPU cost of the transport against ENet 1.3.17, the reference
// reliable-UDP library, on 127.0.0.1: a client host sends a stream of reliable
// 1,000-byte packets on channel 0 to a server host, in batches of BATCH_PACKETS; one
// iteration queues a batch and services both hosts until the server has received every
// packet of it, in order and whole. The same stream goes between two NetHosts and between
// two ENet hosts, both with unlimited bandwidth (0), so that neither is held back by its
// bandwidth window.
//
// Both hosts of a pair run on this one thread and are serviced with timeout 0, so nothing
// sleeps: the CPU time is the work of both ends (the system calls included), and the
// real time is what the stream takes end to end. Our hosts run once with the byte
// counts of net_gatherByteFreq at their default (1) and once without them (0), which
// shows what the counts cost. After the runs the program prints packets per second and
// CPU time per packet of ours against ENet's (aim: at least 1.0 of ENet's packets per
// second at no more than 1.0 of its CPU per packet), from the medians of 7 repetitions
// run in shuffled order.
//
//     bench_net [--benchmark_repetitions=N] [--benchmark_min_time=S]
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

#include "BenchSupport.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "net/NetHost.h"
#include "net/NetPacket.h"
#include "net/NetSocket.h"

namespace {

using namespace zel;

constexpr u32 PACKET_SIZE = 1000;  // bytes of each packet
constexpr u32 BATCH_PACKETS = 1000; // packets queued by one iteration
// A run gives up when its stream or its connection makes no progress for this long, so
// that a stall ends the program instead of hanging it (a retransmission on loopback
// comes within tens of milliseconds).
constexpr std::chrono::milliseconds STALL_LIMIT{1000};
constexpr u8 STREAM_CHANNEL = 0;

const char* const OURS = "NetHost reliable 1000 B";
const char* const OURS_UNCOUNTED = "NetHost reliable 1000 B, net_gatherByteFreq 0";
const char* const ENET = "ENet 1.3.17 reliable 1000 B";

using SteadyClock = std::chrono::steady_clock;

// Packet n of the stream: its number in the first four bytes, then a pattern.
void FillPacket(u8* bytes, u32 number)
{
    std::memcpy(bytes, &number, sizeof(number));
    for (u32 i = sizeof(number); i < PACKET_SIZE; ++i)
        bytes[i] = static_cast<u8>(number + i);
}

// True when a received packet is packet `expected` of the stream, whole.
bool IsPacket(const u8* bytes, size_t length, u32 expected)
{
    u32 number = 0;
    if (length != PACKET_SIZE)
        return false;
    std::memcpy(&number, bytes, sizeof(number));
    return number == expected && bytes[PACKET_SIZE - 1] == static_cast<u8>(expected + PACKET_SIZE - 1);
}

// ---------------------------------------------------------------------------------------
// Two NetHosts on 127.0.0.1, connected.

class OurPair {
public:
    OurPair()
    {
        zelNet::Startup();
        NetAddress bind;
        bind.host = NET_HOST_LOOPBACK;
        if (!server.Create(&bind, 1) || !client.Create(&bind, 1))
            return;
        // Unlimited, as the ENet hosts: the reliable window is then its largest.
        server.incomingBandwidth = server.outgoingBandwidth = 0;
        client.incomingBandwidth = client.outgoingBandwidth = 0;
        NetAddress serverAddress;
        if (!zelNet::SocketGetAddress(server.socket, serverAddress))
            return;
        NetPeer* peer = client.Connect(serverAddress);
        if (peer == nullptr)
            return;
        bool clientUp = false;
        bool serverUp = false;
        const SteadyClock::time_point start = SteadyClock::now();
        while (!(clientUp && serverUp) && SteadyClock::now() - start < STALL_LIMIT) {
            Drain(client, [&](const NetEvent& e) { clientUp |= e.type == NET_EVENT_CONNECT; });
            Drain(server, [&](const NetEvent& e) { serverUp |= e.type == NET_EVENT_CONNECT; });
        }
        if (clientUp && serverUp)
            sender = peer;
    }

    ~OurPair()
    {
        m_events.clear();
        client.Destroy();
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

    // Queues one batch and services both hosts until the server received all of it.
    bool SendBatch(u32& nextSent, u32& nextReceived)
    {
        u8 bytes[PACKET_SIZE];
        for (u32 i = 0; i < BATCH_PACKETS; ++i) {
            FillPacket(bytes, nextSent);
            NetPacket* packet = NetPacket::Create(bytes, PACKET_SIZE, NET_PACKET_FLAG_RELIABLE);
            if (packet == nullptr || !sender->Send(STREAM_CHANNEL, packet)) {
                if (packet != nullptr)
                    packet->Release();
                return false;
            }
            ++nextSent;
        }
        bool intact = true;
        SteadyClock::time_point lastProgress = SteadyClock::now();
        while (nextReceived != nextSent && intact) {
            Drain(client, [](const NetEvent&) {});
            const bool received = Drain(server, [&](const NetEvent& e) {
                if (e.type != NET_EVENT_RECEIVE)
                    return;
                intact &= e.channelID == STREAM_CHANNEL && e.packet != nullptr &&
                          IsPacket(e.packet->data, e.packet->length, nextReceived);
                ++nextReceived;
            });
            if (received)
                lastProgress = SteadyClock::now();
            else if (SteadyClock::now() - lastProgress > STALL_LIMIT)
                break;
        }
        return intact && nextReceived == nextSent;
    }

    NetHost server;
    NetHost client;
    NetPeer* sender = nullptr; // the client's peer of the server, once connected

private:
    NetEventList m_events;
};

// byteCounts: the value of net_gatherByteFreq during the run (1 is its default).
void NetHostStream(benchmark::State& state, int byteCounts)
{
    const int savedByteCounts = net_gatherByteFreq.GetInt();
    net_gatherByteFreq.SetInt(byteCounts);
    {
        OurPair pair;
        if (pair.sender == nullptr) {
            state.SkipWithError("the two NetHosts did not connect");
        } else {
            u32 nextSent = 0;
            u32 nextReceived = 0;
            for (auto _ : state) {
                if (!pair.SendBatch(nextSent, nextReceived)) {
                    state.SkipWithError("the stream stalled or arrived damaged");
                    break;
                }
            }
        }
    }
    net_gatherByteFreq.SetInt(savedByteCounts);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * BATCH_PACKETS);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BATCH_PACKETS * PACKET_SIZE);
}

// ---------------------------------------------------------------------------------------
// Two ENet hosts on 127.0.0.1, connected.

class EnetPair {
public:
    EnetPair()
    {
        ENetAddress bind;
        enet_address_set_host_ip(&bind, "127.0.0.1");
        bind.port = ENET_PORT_ANY;
        server = enet_host_create(&bind, 1, 1, 0, 0);
        client = enet_host_create(&bind, 1, 1, 0, 0);
        if (server == nullptr || client == nullptr)
            return;
        ENetAddress serverAddress;
        if (enet_socket_get_address(server->socket, &serverAddress) != 0)
            return;
        ENetPeer* peer = enet_host_connect(client, &serverAddress, 1, 0);
        if (peer == nullptr)
            return;
        bool clientUp = false;
        bool serverUp = false;
        const SteadyClock::time_point start = SteadyClock::now();
        while (!(clientUp && serverUp) && SteadyClock::now() - start < STALL_LIMIT) {
            Drain(client, [&](const ENetEvent& e) { clientUp |= e.type == ENET_EVENT_TYPE_CONNECT; });
            Drain(server, [&](const ENetEvent& e) { serverUp |= e.type == ENET_EVENT_TYPE_CONNECT; });
        }
        if (clientUp && serverUp)
            sender = peer;
    }

    ~EnetPair()
    {
        if (client != nullptr)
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

    bool SendBatch(u32& nextSent, u32& nextReceived)
    {
        u8 bytes[PACKET_SIZE];
        for (u32 i = 0; i < BATCH_PACKETS; ++i) {
            FillPacket(bytes, nextSent);
            ENetPacket* packet = enet_packet_create(bytes, PACKET_SIZE, ENET_PACKET_FLAG_RELIABLE);
            if (packet == nullptr || enet_peer_send(sender, STREAM_CHANNEL, packet) != 0) {
                if (packet != nullptr)
                    enet_packet_destroy(packet);
                return false;
            }
            ++nextSent;
        }
        bool intact = true;
        SteadyClock::time_point lastProgress = SteadyClock::now();
        while (nextReceived != nextSent && intact) {
            Drain(client, [](const ENetEvent&) {});
            const bool received = Drain(server, [&](const ENetEvent& e) {
                if (e.type != ENET_EVENT_TYPE_RECEIVE)
                    return;
                intact &= e.channelID == STREAM_CHANNEL &&
                          IsPacket(e.packet->data, e.packet->dataLength, nextReceived);
                ++nextReceived;
            });
            if (received)
                lastProgress = SteadyClock::now();
            else if (SteadyClock::now() - lastProgress > STALL_LIMIT)
                break;
        }
        return intact && nextReceived == nextSent;
    }

    ENetHost* server = nullptr;
    ENetHost* client = nullptr;
    ENetPeer* sender = nullptr;
};

void EnetStream(benchmark::State& state)
{
    EnetPair pair;
    if (pair.sender == nullptr) {
        state.SkipWithError("the two ENet hosts did not connect");
        return;
    }
    u32 nextSent = 0;
    u32 nextReceived = 0;
    for (auto _ : state) {
        if (!pair.SendBatch(nextSent, nextReceived)) {
            state.SkipWithError("the stream stalled or arrived damaged");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * BATCH_PACKETS);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BATCH_PACKETS * PACKET_SIZE);
}

BENCHMARK(EnetStream)->Name(ENET)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NetHostStream, counted, 1)->Name(OURS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NetHostStream, uncounted, 0)->Name(OURS_UNCOUNTED)->Unit(benchmark::kMillisecond);

// The table and the real times through the base reporter; the CPU times through a silent
// twin that sees the same runs.
class NetReporter : public bench::RatioReporter {
public:
    NetReporter() : RatioReporter(Clock::Real)
    {
        m_cpu.SetOutputStream(&m_silent);
        m_cpu.SetErrorStream(&m_silent);
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        m_cpu.ReportRuns(runs);
        RatioReporter::ReportRuns(runs);
    }
    const RatioReporter& Cpu() const { return m_cpu; }

private:
    std::ostream m_silent{nullptr}; // no buffer: every write is dropped
    RatioReporter m_cpu{Clock::Cpu};
};

} // namespace

int main(int argc, char** argv)
{
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    if (enet_initialize() != 0) {
        std::fprintf(stderr, "bench_net: ENet did not initialise\n");
        return 1;
    }
    // Loopback speed swings with the machine's other load: by default each benchmark runs
    // in several repetitions, shuffled among the others', and the medians are compared.
    // Arguments given on the command line come later and win.
    std::vector<char*> args;
    args.push_back(argv[0]);
    char repetitions[] = "--benchmark_repetitions=7";
    char minTime[] = "--benchmark_min_time=0.3";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_display_aggregates_only=true";
    args.push_back(repetitions);
    args.push_back(minTime);
    args.push_back(interleave);
    args.push_back(aggregates);
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    NetReporter reporter;
    if (!bench::RunAll(count, args.data(), reporter))
        return 1;

    const double enetReal = reporter.Time(ENET);
    const double enetCpu = reporter.Cpu().Time(ENET);
    if (enetReal > 0.0 && enetCpu > 0.0) {
        std::printf("\nAgainst ENet 1.3.17 (%.0f packets per second, %.2f us of CPU per packet), %u reliable "
                    "packets of %u bytes per batch:\n",
                    BATCH_PACKETS / (enetReal * 1e-3), enetCpu * 1e3 / BATCH_PACKETS, BATCH_PACKETS, PACKET_SIZE);
        for (const char* name : {OURS, OURS_UNCOUNTED}) {
            const double real = reporter.Time(name);
            const double cpu = reporter.Cpu().Time(name);
            if (real <= 0.0 || cpu <= 0.0)
                continue;
            std::printf("%s: packets per second %.2f x ENet (aim 1.0 or more), CPU time per packet %.2f x ENet "
                        "(aim 1.0 or less)\n",
                        name, enetReal / real, cpu / enetCpu);
        }
    }
    enet_deinitialize();
    CVarRegistry::Shutdown();
    benchmark::Shutdown();
    return 0;
}
