// What one peer may cost a host: the commands read from one datagram, the undelivered
// data it may hold (net_maxWaitingData), and datagrams too large for the receive buffer,
// each tried the way an attacker would while a genuine client keeps talking.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>

#include "NetTestSupport.h"
#include "kernel/CVar.h"
#include "kernel/Memory.h"
#include "net/NetPacket.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

using test::DatagramBuilder;
using test::HostPair;

using test::SendBytes;

u32 PacketBytesInUse()
{
    MemoryTag* tag = MemoryTagRegistry::Get()->GetTag("Net/Packets");
    return tag->GetStats().bytesInUse;
}

// A server with a genuine client (the pair) and a second client that completed a normal
// handshake and then turns hostile, sending crafted datagrams from its own socket.
class HostileClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pair.Connect());
        ASSERT_TRUE(test::CreateLoopbackHost(attacker, 1));
        attackerPeer = attacker.Connect(test::AddressOf(pair.server));
        ASSERT_NE(attackerPeer, nullptr);
        for (int i = 0; i < 300 && attackerPeer->state != NET_PEER_CONNECTED; ++i)
            Step();
        ASSERT_EQ(attackerPeer->state, NET_PEER_CONNECTED);
        for (const NetEvent& e : pair.serverEvents) {
            if (e.type == NET_EVENT_CONNECT && e.peer != pair.serverPeer)
                victimSlot = e.peer;
        }
        ASSERT_NE(victimSlot, nullptr);
        pair.serverEvents.clear();
    }
    void TearDown() override
    {
        attackerEvents.clear();
        attacker.Destroy();
    }

    void Step(u32 ms = 10)
    {
        pair.Pump(1, ms);
        test::ServiceAll(attacker, attackerEvents);
    }
    // A datagram that reaches the attacker's slot on the server.
    DatagramBuilder Forged() const { return DatagramBuilder(attackerPeer->outgoingPeerID, attackerPeer->sessionID); }
    bool SendForged(const std::vector<u8>& bytes)
    {
        return test::SendFromHost(attacker, test::AddressOf(pair.server), bytes);
    }
    u32 DisconnectsOf(const NetPeer* peer) const
    {
        return static_cast<u32>(std::count_if(pair.serverEvents.begin(), pair.serverEvents.end(), [&](const NetEvent& e) {
            return e.type == NET_EVENT_DISCONNECT && e.peer == peer;
        }));
    }

    HostPair pair;
    NetHost attacker;
    NetEventList attackerEvents;
    NetPeer* attackerPeer = nullptr;
    NetPeer* victimSlot = nullptr; // the server's slot of the attacker
};

// The attack as it was found: datagrams of 333 fragment commands, each of length 0 and
// count 2 with a total of 65,535 bytes and a new start number, each opening a reassembly
// buffer that is never completed. Only the first 32 of a datagram are read; their start
// numbers follow on from the datagram before, so that they stay inside the receive
// window and every one opens a buffer.
TEST_F(HostileClient, FragmentFloodIsCutOffAndTheOtherPeerKeepsReceiving)
{
    ASSERT_EQ(net_maxWaitingData.GetInt(), 32 * 1024 * 1024); // the default under test
    const u32 limit = static_cast<u32>(net_maxWaitingData.GetInt());
    test::LogCapture log;
    const u32 before = PacketBytesInUse();
    u32 peak = 0;
    u32 delivered = 0;
    for (u32 datagram = 0; datagram < 60; ++datagram) {
        DatagramBuilder forged = Forged();
        for (u32 i = 0; i < 333; ++i) {
            const u16 start = static_cast<u16>(1 + datagram * NET_MAX_COMMANDS + i);
            forged.Fragment(1, start, start, 2, 0, 65535, 0, {});
        }
        ASSERT_LE(forged.bytes.size(), NET_RECEIVE_BUFFER_SIZE);
        ASSERT_TRUE(SendForged(forged.bytes));
        ASSERT_TRUE(SendBytes(pair.clientPeer, 0, {'g', static_cast<u8>(datagram)}));
        Step();
        peak = std::max(peak, PacketBytesInUse() - before);
        EXPECT_LE(victimSlot->incomingDataWaiting, limit);
    }
    pair.Pump(20);
    for (const auto& bytes : pair.Received(pair.serverEvents, 0)) {
        ASSERT_EQ(bytes.size(), 2u);
        EXPECT_EQ(bytes[1], static_cast<u8>(delivered++));
    }
    EXPECT_EQ(delivered, 60u);
    EXPECT_EQ(pair.serverPeer->state, NET_PEER_CONNECTED);

    // Bounded by the setting (and one packet more) while it lasted, and freed once the
    // attacker was dropped.
    EXPECT_LE(peak, limit + NET_MAX_PACKET_LENGTH + 4096);
    EXPECT_LE(PacketBytesInUse() - before, 4096u);
    EXPECT_EQ(victimSlot->state, NET_PEER_DISCONNECTED);
    EXPECT_EQ(DisconnectsOf(victimSlot), 1u);
    u32 warnings = 0;
    for (const auto& line : log.Lines())
        warnings += line.level == LOG_WARNING && line.text.find("net_maxWaitingData") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
    // The attacker was told.
    for (int i = 0; i < 10 && attackerPeer->state == NET_PEER_CONNECTED; ++i)
        Step();
    EXPECT_NE(attackerPeer->state, NET_PEER_CONNECTED);
}

TEST_F(HostileClient, SmallerSettingCutsOffAtItsOwnSize)
{
    const int saved = net_maxWaitingData.GetInt();
    net_maxWaitingData.SetInt(200000);
    // Three whole packets fit below the setting, the fourth does not.
    DatagramBuilder forged = Forged();
    for (u16 start = 1; start <= 4; ++start)
        forged.Fragment(0, start, start, 2, 0, 65535, 0, {});
    ASSERT_TRUE(SendForged(forged.bytes));
    test::ServiceAll(pair.server, pair.serverEvents);
    net_maxWaitingData.SetInt(saved);
    EXPECT_EQ(DisconnectsOf(victimSlot), 1u);
    EXPECT_EQ(victimSlot->incomingDataWaiting, 0u);
}

TEST_F(HostileClient, CommandsPastThirtyTwoInADatagramAreNotRead)
{
    DatagramBuilder forged = Forged();
    for (u16 n = 1; n <= 40; ++n)
        forged.Reliable(0, n, {static_cast<u8>(n)});
    ASSERT_TRUE(SendForged(forged.bytes));
    Step();
    Step();
    EXPECT_EQ(victimSlot->channels[0].incomingReliableSequenceNumber, 32u);
    u32 count = 0;
    for (const NetEvent& e : pair.serverEvents)
        count += e.type == NET_EVENT_RECEIVE && e.peer == victimSlot;
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(victimSlot->state, NET_PEER_CONNECTED);
}

// Attacks that try to make the server keep memory, each by peers that completed a normal
// handshake and then send crafted datagrams, while the genuine client of the pair keeps
// sending one reliable packet a step. Each ends with what the server holds under its
// bound and every packet of the genuine client delivered in order.
struct Attack {
    const char* name;
    u32 attackers;
    u32 datagrams; // per attacker
    // Datagram d of attacker a (its header already written).
    void (*fill)(DatagramBuilder& out, u32 a, u32 d);
    // What the server's peers may hold together at any time.
    u64 bound;
    bool attackersDropped;
};

void PrintTo(const Attack& c, std::ostream* os)
{
    *os << c.name;
}

// 32 commands a datagram, each opening a reassembly of a 65,535-byte packet that never
// completes: 480 a peer, 31.5 MB, under net_maxWaitingData, but seven peers together pass
// net_maxWaitingDataTotal.
void OpenReassemblies(DatagramBuilder& out, u32 a, u32 d)
{
    for (u32 i = 0; i < 32; ++i) {
        const u16 start = static_cast<u16>(2 + d * 32 + i);
        out.Fragment(static_cast<u8>(a % 3), start, start, 2, 0, 65535, 0, {});
    }
}

// Zero-length reliable commands, numbers 2 to 65,535 over and over: number 1 never
// comes, so nothing can be delivered.
void ZeroLengthAscending(DatagramBuilder& out, u32, u32 d)
{
    for (u32 i = 0; i < 32; ++i)
        out.Reliable(0, static_cast<u16>(2 + (d * 32 + i) % 65534), {});
}

// The same from 65,535 down to 2: each would go to the front of the queue.
void ZeroLengthDescending(DatagramBuilder& out, u32, u32 d)
{
    for (u32 i = 0; i < 32; ++i)
        out.Reliable(0, static_cast<u16>(65535 - (d * 32 + i) % 65534), {});
}

class NetHostAttackTest : public ::testing::TestWithParam<Attack> {};

TEST_P(NetHostAttackTest, ServerHoldsLittleAndServesTheGenuineClient)
{
    const Attack& attack = GetParam();
    ASSERT_EQ(net_maxWaitingData.GetInt(), 32 * 1024 * 1024);       // the defaults under test
    ASSERT_EQ(net_maxWaitingDataTotal.GetInt(), 128 * 1024 * 1024);
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    std::vector<std::unique_ptr<NetHost>> hosts;
    std::vector<NetPeer*> links; // each attacker's peer towards the server
    NetEventList attackerEvents;
    auto serviceAttackers = [&] {
        for (auto& host : hosts)
            test::ServiceAll(*host, attackerEvents);
        attackerEvents.clear();
    };
    for (u32 a = 0; a < attack.attackers; ++a) {
        hosts.push_back(std::make_unique<NetHost>());
        ASSERT_TRUE(test::CreateLoopbackHost(*hosts.back(), 1));
        links.push_back(hosts.back()->Connect(test::AddressOf(pair.server)));
        ASSERT_NE(links.back(), nullptr);
    }
    ASSERT_TRUE(pair.PumpUntil([&] {
        serviceAttackers();
        return std::all_of(links.begin(), links.end(), [](NetPeer* p) { return p->state == NET_PEER_CONNECTED; });
    }));
    pair.serverEvents.clear();

    test::LogCapture log;
    const u32 packetsBefore = PacketBytesInUse();
    u64 peakHeld = 0;
    u32 peakPackets = 0;
    u32 longestQueue = 0;
    u32 sent = 0;
    for (u32 d = 0; d < attack.datagrams; ++d) {
        for (u32 a = 0; a < attack.attackers; ++a) {
            DatagramBuilder forged(links[a]->outgoingPeerID, links[a]->sessionID);
            attack.fill(forged, a, d);
            ASSERT_LE(forged.bytes.size(), NET_RECEIVE_BUFFER_SIZE);
            ASSERT_TRUE(test::SendFromHost(*hosts[a], test::AddressOf(pair.server), forged.bytes));
        }
        // A step after every eight datagrams of each attacker keeps the server's socket
        // buffer from overflowing.
        if (d % 8 != 7 && d + 1 != attack.datagrams)
            continue;
        ASSERT_TRUE(SendBytes(pair.clientPeer, 0, {'g', static_cast<u8>(sent), static_cast<u8>(sent >> 8)}));
        ++sent;
        pair.Pump(1);
        serviceAttackers();
        u64 held = 0;
        for (u32 i = 0; i < pair.server.peerCount; ++i) {
            const NetPeer& peer = pair.server.peers[i];
            held += peer.incomingDataWaiting;
            EXPECT_LE(peer.incomingDataWaiting, static_cast<u32>(net_maxWaitingData.GetInt()));
            for (const NetChannel& channel : peer.channels)
                longestQueue = std::max(longestQueue, channel.incomingReliableCommands.Count());
        }
        peakHeld = std::max(peakHeld, held);
        peakPackets = std::max(peakPackets, PacketBytesInUse() - packetsBefore);
    }
    pair.Pump(20);
    serviceAttackers();

    EXPECT_LE(peakHeld, attack.bound);
    EXPECT_LE(peakPackets, attack.bound);
    // One insertion walks at most the receive window.
    EXPECT_LE(longestQueue, NET_RELIABLE_RECEIVE_WINDOW);

    u32 delivered = 0;
    for (const auto& bytes : pair.Received(pair.serverEvents, 0)) {
        ASSERT_EQ(bytes.size(), 3u);
        EXPECT_EQ(bytes[1] | bytes[2] << 8, static_cast<int>(delivered++ & 0xFFFF));
    }
    EXPECT_EQ(delivered, sent);
    EXPECT_EQ(pair.serverPeer->state, NET_PEER_CONNECTED);

    // Each attacker dropped had its one WARNING; none is left holding anything.
    u32 dropped = 0;
    for (const NetEvent& e : pair.serverEvents)
        dropped += e.type == NET_EVENT_DISCONNECT && e.peer != pair.serverPeer;
    u32 warnings = 0;
    for (const auto& line : log.Lines())
        warnings += line.level == LOG_WARNING && line.text.find("net_maxWaitingData") != std::string::npos;
    EXPECT_EQ(warnings, dropped);
    if (attack.attackersDropped) {
        EXPECT_GE(dropped, 1u);
        for (u32 i = 0; i < pair.server.peerCount; ++i) {
            if (pair.server.peers[i].state != NET_PEER_CONNECTED)
                EXPECT_EQ(pair.server.peers[i].incomingDataWaiting, 0u);
        }
    } else {
        EXPECT_EQ(dropped, 0u);
        // Zero-length commands held out of order count their bookkeeping.
        for (u32 i = 0; i < pair.server.peerCount; ++i) {
            const NetPeer& peer = pair.server.peers[i];
            if (&peer != pair.serverPeer && peer.state == NET_PEER_CONNECTED) {
                EXPECT_EQ(peer.incomingDataWaiting,
                          peer.channels[0].incomingReliableCommands.Count() * NET_INCOMING_RECORD_COST);
                EXPECT_GT(peer.incomingDataWaiting, 0u);
            }
        }
    }
    attackerEvents.clear();
    for (auto& host : hosts)
        host->Destroy();
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, NetHostAttackTest,
    ::testing::Values(
        Attack{"SevenPeersHoldingOpenReassemblies", 7, 15, OpenReassemblies,
               128ull * 1024 * 1024 + NET_MAX_PACKET_LENGTH + NET_INCOMING_RECORD_COST, true},
        Attack{"ZeroLengthReliableOutOfOrder", 1, 183000 / 32, ZeroLengthAscending,
               u64{NET_RELIABLE_RECEIVE_WINDOW} * NET_INCOMING_RECORD_COST, false},
        Attack{"ZeroLengthReliableDescending", 1, 183000 / 32, ZeroLengthDescending,
               u64{NET_RELIABLE_RECEIVE_WINDOW} * NET_INCOMING_RECORD_COST, false}),
    [](const ::testing::TestParamInfo<Attack>& info) { return std::string(info.param.name); });

// Unreliable commands arriving newest first, all read before any is delivered: each
// would be ordered in front of everything waiting. Only those within the reorder limit of
// the newest are kept; the walk that orders one stays that short.
TEST_F(HostileClient, UnreliableCommandsNewestFirstAreKeptWithinTheReorderLimit)
{
    u16 number = 1000;
    for (u32 datagram = 0; datagram < 12; ++datagram) {
        DatagramBuilder forged = Forged();
        for (u32 i = 0; i < NET_MAX_COMMANDS; ++i, --number)
            forged.Header(NET_CMD_BYTE_SEND_UNRELIABLE, 0, 0).U16(0).U16(number);
        ASSERT_TRUE(SendForged(forged.bytes));
    }
    ASSERT_TRUE(SendBytes(pair.clientPeer, 0, {'g'}, 0));
    pair.client.Flush();
    test::ServiceAll(pair.server, pair.serverEvents);
    u32 fromAttacker = 0;
    u32 fromClient = 0;
    for (const NetEvent& e : pair.serverEvents) {
        fromAttacker += e.type == NET_EVENT_RECEIVE && e.peer == victimSlot;
        fromClient += e.type == NET_EVENT_RECEIVE && e.peer == pair.serverPeer && e.packet->length == 1 &&
                      e.packet->data[0] == 'g';
    }
    EXPECT_GE(fromAttacker, 1u);
    EXPECT_LE(fromAttacker, NET_UNRELIABLE_REORDER_LIMIT + 1);
    EXPECT_EQ(fromClient, 1u);
    EXPECT_EQ(victimSlot->state, NET_PEER_CONNECTED);
}

// Datagrams larger than the 8,000-byte receive buffer, from anywhere, are dropped and the
// reading goes on: one service call a frame still delivers the genuine client's data.
TEST(NetHostLimits, OversizedDatagramsDoNotStarveAGenuineClient)
{
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Pump(5);
    test::RawSocket flooder;
    const std::vector<u8> oversized(9000, 0x42);
    for (u32 frame = 0; frame < 20; ++frame) {
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(flooder.SendTo(test::AddressOf(pair.server), oversized));
        ASSERT_TRUE(SendBytes(pair.clientPeer, 0, {'f', static_cast<u8>(frame)}));
        pair.client.Flush();
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(flooder.SendTo(test::AddressOf(pair.server), oversized));
        pair.clock.Advance(10);
        // As the game polls: one call per frame.
        const u32 before = static_cast<u32>(pair.Received(pair.serverEvents, 0).size());
        EXPECT_GE(pair.server.Service(pair.serverEvents, 0), 0);
        EXPECT_EQ(pair.Received(pair.serverEvents, 0).size(), before + 1);
        test::ServiceAll(pair.client, pair.clientEvents);
    }
    EXPECT_EQ(pair.serverPeer->state, NET_PEER_CONNECTED);
}

} // namespace
} // namespace zel
