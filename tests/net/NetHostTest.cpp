// Two hosts on 127.0.0.1 driven by the fake clock: delivery under loss, duplication and
// reordering, fragmentation, sequencing of unreliable data, timeouts, hostile datagrams,
// datagram assembly limits, the reliable window and the bandwidth throttle.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <memory>
#include <random>

#include "NetTestSupport.h"
#include "kernel/CVar.h"
#include "net/NetPacket.h"

namespace zel {
namespace {

using test::DatagramBuilder;
using test::HostPair;
using test::ParseDatagram;
using test::ShimSocketLayer;

std::vector<u8> Payload(u32 index, u32 length)
{
    std::vector<u8> bytes(length);
    for (u32 i = 0; i < length; ++i)
        bytes[i] = static_cast<u8>(index * 31 + i * 7);
    if (length >= 4)
        std::memcpy(bytes.data(), &index, 4);
    return bytes;
}

using test::SendBytes;

bool Contains(const std::vector<u8>& haystack, const std::vector<u8>& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Reliable data arrives once each and in order, and a large packet is rebuilt exactly,
// through every kind of damage the network does.
struct Damage {
    const char* name;
    u32 dropEvery;
    u32 delayMs;
    u32 reorderMs;
    bool duplicate;
};

// Test names and values in CTest's output read as text, not as raw bytes.
void PrintTo(const Damage& c, std::ostream* os)
{
    *os << c.name;
}

class NetHostDamageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(NetHostDamageTest, ReliableDataArrivesOnceInOrder)
{
    const Damage& d = GetParam();
    ShimSocketLayer shim;
    shim.dropEvery = d.dropEvery;
    shim.delayMs = d.delayMs;
    shim.reorderMs = d.reorderMs;
    shim.duplicate = d.duplicate;
    HostPair pair;
    ASSERT_TRUE(pair.Connect());

    for (u32 i = 0; i < 100; ++i)
        ASSERT_TRUE(SendBytes(pair.clientPeer, 0, Payload(i, 20 + i % 13), NET_PACKET_FLAG_RELIABLE));
    ASSERT_TRUE(pair.PumpUntil([&] { return pair.Received(pair.serverEvents, 0).size() >= 100; }, 12000));
    pair.Pump(100);
    const auto received = pair.Received(pair.serverEvents, 0);
    ASSERT_EQ(received.size(), 100u);
    for (u32 i = 0; i < 100; ++i)
        EXPECT_EQ(received[i], Payload(i, 20 + i % 13)) << "packet " << i;

    // 10 KB: eight fragments, rebuilt byte for byte.
    std::vector<u8> big(10 * 1024);
    std::mt19937 rng(99);
    for (u8& b : big)
        b = static_cast<u8>(rng());
    ASSERT_TRUE(SendBytes(pair.clientPeer, 1, big, NET_PACKET_FLAG_RELIABLE));
    ASSERT_TRUE(pair.PumpUntil([&] { return !pair.Received(pair.serverEvents, 1).empty(); }, 12000));
    pair.Pump(100);
    const auto bigReceived = pair.Received(pair.serverEvents, 1);
    ASSERT_EQ(bigReceived.size(), 1u);
    EXPECT_EQ(bigReceived[0], big);
    // The channel's number moved past all eight fragments.
    EXPECT_EQ(pair.serverPeer->channels[1].incomingReliableSequenceNumber, 8);

    // And the other way.
    ASSERT_TRUE(SendBytes(pair.serverPeer, 2, big, NET_PACKET_FLAG_RELIABLE));
    ASSERT_TRUE(pair.PumpUntil([&] { return !pair.Received(pair.clientEvents, 2).empty(); }, 12000));
    EXPECT_EQ(pair.Received(pair.clientEvents, 2), std::vector<std::vector<u8>>{big});

    EXPECT_EQ(pair.Count(pair.clientEvents, NET_EVENT_DISCONNECT), 0u);
    EXPECT_EQ(pair.Count(pair.serverEvents, NET_EVENT_DISCONNECT), 0u);
    EXPECT_EQ(pair.clientPeer->state, NET_PEER_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Network, NetHostDamageTest,
                         ::testing::Values(Damage{"clean", 0, 0, 0, false}, Damage{"dropEveryThird", 3, 0, 0, false},
                                           Damage{"duplicated", 0, 0, 0, true},
                                           Damage{"reordered", 0, 5, 25, false},
                                           Damage{"everything", 4, 5, 25, true}),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST(NetHost, FragmentCountFollowsTheMtu)
{
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    NetPeer* peer = pair.clientPeer;
    const u32 reliableBefore = peer->outgoingReliableCommands.Count();
    ASSERT_TRUE(SendBytes(peer, 0, std::vector<u8>(1440), NET_PACKET_FLAG_RELIABLE));
    EXPECT_EQ(peer->outgoingReliableCommands.Count(), reliableBefore + 1);
    ASSERT_TRUE(SendBytes(peer, 0, std::vector<u8>(1441), 0)); // unreliable, but fragments are reliable
    EXPECT_EQ(peer->outgoingReliableCommands.Count(), reliableBefore + 3);

    // With an MTU of 576 (fragments of 516 bytes) 65 fragments fit and 66 do not.
    peer->mtu = 576;
    EXPECT_TRUE(SendBytes(peer, 0, std::vector<u8>(516 * 65), NET_PACKET_FLAG_RELIABLE));
    NetPacket* tooBig = NetPacket::Create(nullptr, 516 * 65 + 1, NET_PACKET_FLAG_RELIABLE);
    EXPECT_FALSE(peer->Send(0, tooBig));
    EXPECT_EQ(tooBig->referenceCount, 0); // still the caller's
    tooBig->Release();
    // Nothing is sent on a channel that does not exist.
    NetPacket* stray = NetPacket::Create("x", 1, 0);
    EXPECT_FALSE(peer->Send(3, stray));
    stray->Release();
}

TEST(NetHost, UnreliableOlderThanDeliveredIsDiscarded)
{
    ShimSocketLayer shim;
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Pump(5);

    // Hold back the datagram that carries the first unreliable packet.
    const std::vector<u8> first = {'u', 'n', 'o', 1, 2, 3};
    const std::vector<u8> second = {'d', 'u', 'e', 4, 5, 6};
    std::vector<u8> held;
    shim.filter = [&](NetSocketHandle, const NetAddress&, const std::vector<u8>& bytes) {
        if (held.empty() && Contains(bytes, first)) {
            held = bytes;
            return false;
        }
        return true;
    };
    ASSERT_TRUE(SendBytes(pair.clientPeer, 0, first, 0));
    pair.Pump(1);
    ASSERT_FALSE(held.empty());
    ASSERT_TRUE(SendBytes(pair.clientPeer, 0, second, 0));
    pair.Pump(3);
    ASSERT_EQ(pair.Received(pair.serverEvents, 0), std::vector<std::vector<u8>>{second});

    // The late datagram arrives now, from the client's own address.
    ASSERT_TRUE(test::SendFromHost(pair.client, test::AddressOf(pair.server), held));
    pair.Pump(3);
    EXPECT_EQ(pair.Received(pair.serverEvents, 0), std::vector<std::vector<u8>>{second});
    EXPECT_EQ(pair.serverPeer->state, NET_PEER_CONNECTED);
}

// A peer that stops answering is given up by the 5,000 ms rule: once a command's
// retransmission timeout has doubled up to its limit (32 times the first) and 5,000 ms
// have passed since the earliest unanswered send. With a first timeout of 200 ms the
// first unanswered command is sent at 0 and again at about 200, 600, 1,400, 3,000 and
// 6,200 ms; at 6,200 ms more than 5,000 ms have passed but its timeout (3,200) is still
// below the limit (6,400), so it goes once more and the peer is dropped when that times
// out, at about 12,600 ms, long before the 30,000 ms rule.
TEST(NetHost, SilentPeerTimesOutByTheLimitRule)
{
    ShimSocketLayer shim;
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Pump(10);
    ASSERT_TRUE(pair.serverPeer->sentReliableCommands.IsEmpty());
    const NetSocketHandle clientSocket = pair.client.socket;
    const NetSocketHandle serverSocket = pair.server.socket;
    shim.filter = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>&) { return from != clientSocket; };
    u64 firstUnanswered = 0;
    shim.tap = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>& bytes) {
        if (from != serverSocket || firstUnanswered != 0)
            return;
        for (const test::ParsedCommand& c : ParseDatagram(bytes)) {
            if (c.byte0 & NET_CMD_FLAG_ACKNOWLEDGE)
                firstUnanswered = test::FakeClock::Counter();
        }
    };
    pair.serverPeer->roundTripTime = 200;
    pair.serverPeer->roundTripTimeVariance = 0;

    u64 disconnectedAt = 0;
    for (u32 silentMs = 0; silentMs < 40000 && disconnectedAt == 0; silentMs += 100) {
        pair.clock.Advance(100);
        test::ServiceAll(pair.server, pair.serverEvents);
        if (pair.Count(pair.serverEvents, NET_EVENT_DISCONNECT) > 0)
            disconnectedAt = test::FakeClock::Counter();
    }
    ASSERT_NE(firstUnanswered, 0u);
    ASSERT_NE(disconnectedAt, 0u);
    // Services every 100 ms round each send up a little; a rule that ignored the limit
    // would drop the peer near 6,200 ms, one without the 5,000 ms rule at 30,000 ms.
    EXPECT_GE(disconnectedAt - firstUnanswered, 12600u);
    EXPECT_LE(disconnectedAt - firstUnanswered, 13000u);
    // Nothing more comes of it.
    pair.clock.Advance(5000);
    test::ServiceAll(pair.server, pair.serverEvents);
    EXPECT_EQ(pair.Count(pair.serverEvents, NET_EVENT_DISCONNECT), 1u);
    EXPECT_EQ(pair.serverPeer->state, NET_PEER_DISCONNECTED);
}

// A peer that has gone silent stays given up however many stray datagrams reach the host
// from its address and port with its peer index and session word (guessed, or replayed):
// only its own sequenced traffic or an acknowledgement of a command the host sent shows it
// alive. Each kind of stray below arrives every 100 ms, and the peer is dropped when the
// silent one of the test above is.
struct Stray {
    const char* name;
    std::function<std::vector<u8>(u8 peerID, u16 session)> build;
};

// Test names and values in CTest's output read as text, not as raw bytes.
void PrintTo(const Stray& c, std::ostream* os)
{
    *os << c.name;
}

class NetHostStrayTest : public ::testing::TestWithParam<Stray> {};

TEST_P(NetHostStrayTest, DoesNotKeepASilentPeerAlive)
{
    ShimSocketLayer shim;
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    // Two reliable packets delivered before the peer goes silent: copies of them are
    // among the strays.
    ASSERT_TRUE(test::SendBytes(pair.clientPeer, 0, {'a'}));
    ASSERT_TRUE(test::SendBytes(pair.clientPeer, 0, {'b'}));
    pair.Pump(10);
    ASSERT_EQ(pair.Received(pair.serverEvents, 0).size(), 2u);
    ASSERT_TRUE(pair.serverPeer->sentReliableCommands.IsEmpty());
    const NetSocketHandle clientSocket = pair.client.socket;
    const NetSocketHandle serverSocket = pair.server.socket;
    bool stray = false;
    shim.filter = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>&) {
        return from != clientSocket || stray;
    };
    u64 firstUnanswered = 0;
    shim.tap = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>& bytes) {
        if (from != serverSocket || firstUnanswered != 0)
            return;
        for (const test::ParsedCommand& c : ParseDatagram(bytes)) {
            if (c.byte0 & NET_CMD_FLAG_ACKNOWLEDGE)
                firstUnanswered = test::FakeClock::Counter();
        }
    };
    pair.serverPeer->roundTripTime = 200;
    pair.serverPeer->roundTripTimeVariance = 0;
    const std::vector<u8> datagram = GetParam().build(pair.clientPeer->outgoingPeerID, pair.clientPeer->sessionID);

    u64 disconnectedAt = 0;
    u32 strays = 0;
    for (u32 silentMs = 0; silentMs < 40000 && disconnectedAt == 0; silentMs += 100) {
        stray = true;
        ASSERT_TRUE(test::SendFromHost(pair.client, test::AddressOf(pair.server), datagram));
        stray = false;
        ++strays;
        pair.clock.Advance(100);
        test::ServiceAll(pair.server, pair.serverEvents);
        if (pair.Count(pair.serverEvents, NET_EVENT_DISCONNECT) > 0)
            disconnectedAt = test::FakeClock::Counter();
    }
    ASSERT_NE(firstUnanswered, 0u);
    ASSERT_NE(disconnectedAt, 0u) << "still connected after " << strays << " strays";
    EXPECT_LE(disconnectedAt - firstUnanswered, 13000u);
    EXPECT_EQ(pair.serverPeer->state, NET_PEER_DISCONNECTED);
}

INSTANTIATE_TEST_SUITE_P(
    Strays, NetHostStrayTest,
    ::testing::Values(
        Stray{"HeaderOnly", [](u8 id, u16 session) { return DatagramBuilder(id, session).bytes; }},
        Stray{"Ping",
              [](u8 id, u16 session) { return DatagramBuilder(id, session).Header(0x46, 4, 7).bytes; }},
        Stray{"AcknowledgementOfNothingSent",
              [](u8 id, u16 session) {
                  return DatagramBuilder(id, session).Header(0x01, 0, 0).U32(0).U16(40000).bytes;
              }},
        Stray{"UnsequencedData",
              [](u8 id, u16 session) {
                  return DatagramBuilder(id, session).Header(0x89, 0, 0).U16(1).U16(5).U8('x').bytes;
              }},
        // Copies of delivered data: the last reliable packet, and a late fragment of the
        // first (anyone who saw them once can send them again).
        Stray{"CopyOfDeliveredReliable",
              [](u8 id, u16 session) { return DatagramBuilder(id, session).Reliable(0, 2, {'b'}).bytes; }},
        Stray{"LateFragmentOfDeliveredPacket",
              [](u8 id, u16 session) {
                  return DatagramBuilder(id, session).Fragment(0, 1, 1, 1, 0, 1, 0, {'a'}).bytes;
              }},
        Stray{"BandwidthLimit",
              [](u8 id, u16 session) { return DatagramBuilder(id, session).Header(0x4B, 4, 9).U32(0).U32(0).bytes; }}),
    [](const ::testing::TestParamInfo<Stray>& info) { return std::string(info.param.name); });

// ThrottleConfigure sets the peer's packet-throttle interval, acceleration and
// deceleration and is acknowledged; a cut-short one changes nothing.
struct ThrottleConfigureCase {
    const char* name;
    bool whole;
};

// Test names and values in CTest's output read as text, not as raw bytes.
void PrintTo(const ThrottleConfigureCase& c, std::ostream* os)
{
    *os << c.name;
}

class NetHostThrottleConfigureTest : public ::testing::TestWithParam<ThrottleConfigureCase> {};

TEST_P(NetHostThrottleConfigureTest, SetsThePeersThrottle)
{
    ShimSocketLayer shim;
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Pump(10);
    std::vector<std::vector<u8>> fromServer;
    const NetSocketHandle serverSocket = pair.server.socket;
    shim.tap = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>& bytes) {
        if (from == serverSocket)
            fromServer.push_back(bytes);
    };
    auto datagram = DatagramBuilder(pair.clientPeer->outgoingPeerID, pair.clientPeer->sessionID)
                        .Header(0x4C, NET_CONTROL_CHANNEL, 77)
                        .U32(2500)
                        .U32(7)
                        .U32(9)
                        .bytes;
    if (!GetParam().whole)
        datagram.pop_back();
    ASSERT_TRUE(test::SendFromHost(pair.client, test::AddressOf(pair.server), datagram));
    test::ServiceAll(pair.server, pair.serverEvents);

    const NetPeer& peer = *pair.serverPeer;
    const bool applied = GetParam().whole;
    EXPECT_EQ(peer.packetThrottleInterval, applied ? 2500u : NET_DEFAULT_THROTTLE_INTERVAL);
    EXPECT_EQ(peer.packetThrottleAcceleration, applied ? 7u : NET_DEFAULT_THROTTLE_ACCELERATION);
    EXPECT_EQ(peer.packetThrottleDeceleration, applied ? 9u : NET_DEFAULT_THROTTLE_DECELERATION);
    bool acknowledged = false;
    for (const auto& bytes : fromServer) {
        for (const test::ParsedCommand& c : ParseDatagram(bytes))
            acknowledged |= c.type == NET_CMD_ACKNOWLEDGE && test::ReadU16BE(bytes, c.offset + 8) == 77;
    }
    EXPECT_EQ(acknowledged, applied);
}

INSTANTIATE_TEST_SUITE_P(Commands, NetHostThrottleConfigureTest,
                         ::testing::Values(ThrottleConfigureCase{"whole", true},
                                           ThrottleConfigureCase{"cutShort", false}),
                         [](const ::testing::TestParamInfo<ThrottleConfigureCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(NetHost, GracefulDisconnectReportsBothEnds)
{
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.clientPeer->Disconnect(42);
    EXPECT_EQ(pair.clientPeer->state, NET_PEER_DISCONNECTING);
    ASSERT_TRUE(pair.PumpUntil([&] {
        return pair.Count(pair.clientEvents, NET_EVENT_DISCONNECT) == 1 &&
               pair.Count(pair.serverEvents, NET_EVENT_DISCONNECT) == 1;
    }));
    for (const NetEvent& e : pair.serverEvents) {
        if (e.type == NET_EVENT_DISCONNECT) {
            EXPECT_EQ(e.data, 42u);
            EXPECT_EQ(e.channelID, NET_EVENT_CHANNEL_CONTROL);
        }
    }
    // DisconnectNow never reports.
    pair.clientEvents.clear();
    pair.serverEvents.clear();
    ASSERT_TRUE(pair.Connect());
    pair.clientPeer->DisconnectNow();
    EXPECT_EQ(pair.clientPeer->state, NET_PEER_DISCONNECTED);
    pair.Pump(20);
    EXPECT_EQ(pair.Count(pair.clientEvents, NET_EVENT_DISCONNECT), 0u);
    EXPECT_EQ(pair.Count(pair.serverEvents, NET_EVENT_DISCONNECT), 1u); // the server learns of it
}

TEST(NetHost, BothEndsHangingUpAtOnceBothReport)
{
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.clientPeer->Disconnect(1);
    pair.serverPeer->Disconnect(2);
    ASSERT_TRUE(pair.PumpUntil([&] {
        return pair.Count(pair.clientEvents, NET_EVENT_DISCONNECT) == 1 &&
               pair.Count(pair.serverEvents, NET_EVENT_DISCONNECT) == 1;
    }, 5000));
}

// A Disconnect that arrives again before the first has been answered (its retransmission,
// a copy read in the same batch or in the same datagram, or one that asks for no
// acknowledgement) ends the server's side of the connection once, with one disconnect
// event carrying the data: without the event the server's user would hold the slot for
// good. The client learns its Disconnect arrived.
struct RepeatedDisconnect {
    const char* name;
    // Sends the client's Disconnect (data 42) and the copy; services the server no more
    // than the case needs.
    std::function<void(HostPair& pair, ShimSocketLayer& shim)> send;
};

void PrintTo(const RepeatedDisconnect& c, std::ostream* os)
{
    *os << c.name;
}

// The client's datagram that carries its Disconnect, taken as it goes (and lost on the way
// unless deliver is set).
std::vector<u8> SendDisconnectTapped(HostPair& pair, ShimSocketLayer& shim, bool deliver)
{
    std::vector<u8> sent;
    const NetSocketHandle clientSocket = pair.client.socket;
    shim.filter = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>& bytes) {
        for (const test::ParsedCommand& c : ParseDatagram(bytes)) {
            if (from == clientSocket && c.type == NET_CMD_DISCONNECT) {
                sent = bytes;
                return deliver;
            }
        }
        return true;
    };
    pair.clientPeer->Disconnect(42);
    pair.client.Flush();
    shim.filter = nullptr;
    return sent;
}

class NetHostRepeatedDisconnectTest : public ::testing::TestWithParam<RepeatedDisconnect> {};

TEST_P(NetHostRepeatedDisconnectTest, EndsTheConnectionOnceWithItsEvent)
{
    ShimSocketLayer shim;
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Pump(5);
    pair.serverEvents.clear();
    pair.clientEvents.clear();
    GetParam().send(pair, shim);
    net_fakeLag.SetInt(0);
    shim.duplicate = false;
    ASSERT_TRUE(pair.PumpUntil([&] { return pair.Count(pair.clientEvents, NET_EVENT_DISCONNECT) == 1; }, 500));
    pair.Pump(100);
    ASSERT_EQ(pair.Count(pair.serverEvents, NET_EVENT_DISCONNECT), 1u);
    for (const NetEvent& e : pair.serverEvents)
        if (e.type == NET_EVENT_DISCONNECT)
            EXPECT_EQ(e.data, 42u);
    EXPECT_EQ(pair.serverPeer->state, NET_PEER_DISCONNECTED);
    // The slot takes the next player.
    pair.serverEvents.clear();
    pair.clientEvents.clear();
    ASSERT_TRUE(pair.Connect());
}

INSTANTIATE_TEST_SUITE_P(
    Copies, NetHostRepeatedDisconnectTest,
    ::testing::Values(
        RepeatedDisconnect{"twoCopiesInOneReceiveBatch",
                           [](HostPair& pair, ShimSocketLayer& shim) {
                               shim.duplicate = true;
                               pair.clientPeer->Disconnect(42);
                               pair.client.Flush();
                               test::ServiceAll(pair.server, pair.serverEvents);
                           }},
        RepeatedDisconnect{"twoCopiesInOneDatagram",
                           [](HostPair& pair, ShimSocketLayer& shim) {
                               std::vector<u8> bytes = SendDisconnectTapped(pair, shim, false);
                               // What was lost goes again with the Disconnect twice.
                               std::vector<u8> twice;
                               for (const test::ParsedCommand& c : ParseDatagram(bytes)) {
                                   if (c.type != NET_CMD_DISCONNECT)
                                       continue;
                                   twice.assign(bytes.begin(), bytes.begin() + NET_HEADER_SIZE);
                                   const auto command = std::vector<u8>(
                                       bytes.begin() + c.offset, bytes.begin() + c.offset + NET_COMMAND_SIZES[c.type]);
                                   twice.insert(twice.end(), command.begin(), command.end());
                                   twice.insert(twice.end(), command.begin(), command.end());
                               }
                               ASSERT_FALSE(twice.empty());
                               ASSERT_TRUE(test::SendFromHost(pair.client, test::AddressOf(pair.server), twice));
                               test::ServiceAll(pair.server, pair.serverEvents);
                           }},
        RepeatedDisconnect{"unacknowledgedCopyAfterTheFirst",
                           [](HostPair& pair, ShimSocketLayer& shim) {
                               std::vector<u8> bytes = SendDisconnectTapped(pair, shim, true);
                               ASSERT_FALSE(bytes.empty());
                               std::vector<u8> copy = bytes;
                               for (const test::ParsedCommand& c : ParseDatagram(copy))
                                   if (c.type == NET_CMD_DISCONNECT)
                                       copy[c.offset] = NET_CMD_BYTE_DISCONNECT_UNSEQUENCED;
                               ASSERT_TRUE(test::SendFromHost(pair.client, test::AddressOf(pair.server), copy));
                               test::ServiceAll(pair.server, pair.serverEvents);
                           }},
        RepeatedDisconnect{"retransmittedWhileTheAcknowledgementIsHeld",
                           [](HostPair& pair, ShimSocketLayer& shim) {
                               // The server holds its acknowledgements back for ~950 ms:
                               // the client's Disconnect times out and goes again first.
                               net_fakeLag.SetInt(500);
                               pair.serverPeer->roundTripTime = 50;
                               pair.clientPeer->roundTripTime = 50;
                               pair.clientPeer->roundTripTimeVariance = 0;
                               u32 disconnects = 0;
                               const NetSocketHandle clientSocket = pair.client.socket;
                               shim.tap = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>& bytes) {
                                   for (const test::ParsedCommand& c : ParseDatagram(bytes))
                                       disconnects += from == clientSocket && c.type == NET_CMD_DISCONNECT;
                               };
                               pair.clientPeer->Disconnect(42);
                               pair.PumpUntil([&] { return disconnects >= 2; }, 300, 5);
                               shim.tap = nullptr;
                               ASSERT_GE(disconnects, 2u);
                           }}),
    [](const ::testing::TestParamInfo<RepeatedDisconnect>& info) { return std::string(info.param.name); });

// A peer that keeps sending is alive, however long the acknowledgements of this end's
// commands stay lost: here every datagram of the client that carries one is lost for
// forty seconds (past both the 5,000 ms rule after the limit and the 30,000 ms rule),
// while its data gets through. Nobody is disconnected, and once the acknowledgements
// pass again the server's command is answered.
TEST(NetHost, APeerStillSendingIsNotTimedOutWhileItsAcknowledgementsAreLost)
{
    ShimSocketLayer shim;
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Pump(10);
    const NetSocketHandle clientSocket = pair.client.socket;
    bool losingAcknowledgements = true;
    u32 acknowledgementsLost = 0;
    shim.filter = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>& bytes) {
        if (!losingAcknowledgements || from != clientSocket)
            return true;
        for (const test::ParsedCommand& c : ParseDatagram(bytes)) {
            if (c.type == NET_CMD_ACKNOWLEDGE) {
                ++acknowledgementsLost;
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(SendBytes(pair.serverPeer, 0, {'w', 'a', 'i', 't'}));
    for (u32 step = 0; step < 400; ++step) {
        ASSERT_TRUE(SendBytes(pair.clientPeer, 1, {static_cast<u8>(step)}, 0));
        pair.Pump(1, 100);
        ASSERT_EQ(pair.Count(pair.serverEvents, NET_EVENT_DISCONNECT), 0u) << "at " << step * 100 << " ms";
        ASSERT_EQ(pair.Count(pair.clientEvents, NET_EVENT_DISCONNECT), 0u) << "at " << step * 100 << " ms";
    }
    EXPECT_GT(acknowledgementsLost, 20u);
    EXPECT_EQ(pair.Received(pair.clientEvents, 0), (std::vector<std::vector<u8>>{{'w', 'a', 'i', 't'}}));
    EXPECT_GT(pair.Received(pair.serverEvents, 1).size(), 300u);
    losingAcknowledgements = false;
    EXPECT_TRUE(pair.PumpUntil([&] { return pair.serverPeer->sentReliableCommands.IsEmpty(); }, 300));
    EXPECT_EQ(pair.serverPeer->state, NET_PEER_CONNECTED);
}

// ---------------------------------------------------------------------------------------
// Hostile datagrams, sent from the connected client's own address and port.

struct Malformed {
    const char* name;
    // Builds the datagram from the connection's parameters.
    std::function<std::vector<u8>(u8 peerID, u16 session, u16 nextReliable)> build;
};

// Test names and values in CTest's output read as text, not as raw bytes.
void PrintTo(const Malformed& c, std::ostream* os)
{
    *os << c.name;
}

class NetHostMalformedTest : public ::testing::TestWithParam<Malformed> {};

TEST_P(NetHostMalformedTest, IsDroppedAndTrafficStillFlows)
{
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Pump(5);
    const u8 peerID = pair.clientPeer->outgoingPeerID;
    const u16 session = pair.clientPeer->sessionID;
    const u16 next = static_cast<u16>(pair.serverPeer->channels[0].incomingReliableSequenceNumber + 1);
    const size_t eventsBefore = pair.serverEvents.size();

    const std::vector<u8> datagram = GetParam().build(peerID, session, next);
    ASSERT_TRUE(test::SendFromHost(pair.client, test::AddressOf(pair.server), datagram));
    pair.clock.Advance(1);
    test::ServiceAll(pair.server, pair.serverEvents);
    EXPECT_EQ(pair.serverEvents.size(), eventsBefore);
    EXPECT_EQ(pair.serverPeer->state, NET_PEER_CONNECTED);

    const std::vector<u8> after = {'a', 'f', 't', 'e', 'r'};
    ASSERT_TRUE(SendBytes(pair.clientPeer, 0, after, NET_PACKET_FLAG_RELIABLE));
    ASSERT_TRUE(pair.PumpUntil([&] { return !pair.Received(pair.serverEvents, 0).empty(); }, 200));
    EXPECT_EQ(pair.Received(pair.serverEvents, 0), std::vector<std::vector<u8>>{after});
}

std::vector<u8> Bad(const std::vector<u8>& bytes)
{
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NetHostMalformedTest,
    ::testing::Values(
        Malformed{"sevenBytes", [](u8 p, u16 s, u16) { return Bad({p, 0, 0, 0, 0, 0, static_cast<u8>(s)}); }},
        Malformed{"unknownPeerIndex",
                  [](u8, u16 s, u16 n) { return DatagramBuilder(8, s).Reliable(0, n, {1, 2, 3}).bytes; }},
        Malformed{"peerIndex200",
                  [](u8, u16 s, u16 n) { return DatagramBuilder(200, s).Reliable(0, n, {1, 2, 3}).bytes; }},
        Malformed{"wrongSession",
                  [](u8 p, u16 s, u16 n) {
                      return DatagramBuilder(p, static_cast<u16>(s + 1)).Reliable(0, n, {1, 2, 3}).bytes;
                  }},
        Malformed{"noPeerNotConnect",
                  [](u8, u16 s, u16 n) { return DatagramBuilder(NET_NO_PEER, s).Reliable(0, n, {1, 2}).bytes; }},
        Malformed{"commandType0",
                  [](u8 p, u16 s, u16 n) {
                      return DatagramBuilder(p, s).Header(0x40, 0, n).Zeros(8).Reliable(0, n, {1}).bytes;
                  }},
        Malformed{"commandType13",
                  [](u8 p, u16 s, u16 n) {
                      return DatagramBuilder(p, s).Header(0x4D, 0, n).Zeros(8).Reliable(0, n, {1}).bytes;
                  }},
        Malformed{"truncatedCommand",
                  [](u8 p, u16 s, u16) { return DatagramBuilder(p, s).Header(NET_CMD_BYTE_BANDWIDTH_LIMIT, 4, 9).U32(1).bytes; }},
        Malformed{"sizePastTheEnd",
                  [](u8 p, u16 s, u16 n) {
                      return DatagramBuilder(p, s).Header(NET_CMD_BYTE_SEND_RELIABLE, 0, n).U16(1000).Zeros(10).bytes;
                  }},
        Malformed{"fragmentPastItsTotal",
                  [](u8 p, u16 s, u16 n) {
                      return DatagramBuilder(p, s).Fragment(0, n, n, 2, 1, 1000, 900, std::vector<u8>(200, 7)).bytes;
                  }},
        Malformed{"fragmentOffsetAtTotal",
                  [](u8 p, u16 s, u16 n) {
                      return DatagramBuilder(p, s).Fragment(0, n, n, 2, 1, 1000, 1000, std::vector<u8>(1, 7)).bytes;
                  }},
        Malformed{"fragmentNumberNotBelowCount",
                  [](u8 p, u16 s, u16 n) {
                      return DatagramBuilder(p, s).Fragment(0, n, n, 1, 1, 100, 0, std::vector<u8>(100, 7)).bytes;
                  }},
        Malformed{"sixtySixFragments",
                  [](u8 p, u16 s, u16 n) {
                      return DatagramBuilder(p, s).Fragment(0, n, n, 66, 0, 66, 0, std::vector<u8>(1, 7)).bytes;
                  }},
        Malformed{"totalAbove65535",
                  [](u8 p, u16 s, u16 n) {
                      return DatagramBuilder(p, s).Fragment(0, n, n, 2, 0, 70000, 0, std::vector<u8>(100, 7)).bytes;
                  }},
        Malformed{"fragmentLengthPastTheEnd",
                  [](u8 p, u16 s, u16 n) {
                      return DatagramBuilder(p, s).Fragment(0, n, n, 2, 0, 2000, 0, std::vector<u8>(10, 7), 1000).bytes;
                  }},
        Malformed{"channelOutOfRange",
                  [](u8 p, u16 s, u16 n) { return DatagramBuilder(p, s).Reliable(3, 1, {1, 2, 3}).bytes; }},
        Malformed{"refusedDataLooksLikeADisconnect",
                  [](u8 p, u16 s, u16 n) {
                      // The data of a refused command is skipped, never read as commands.
                      const auto inner = DatagramBuilder(0, 0).Header(NET_CMD_BYTE_DISCONNECT, 4, 50).U32(0).bytes;
                      return DatagramBuilder(p, s)
                          .Reliable(3, 1, std::vector<u8>(inner.begin() + NET_HEADER_SIZE, inner.end()))
                          .bytes;
                  }},
        Malformed{"encryptedWithoutKey",
                  [](u8 p, u16 s, u16 n) {
                      auto b = DatagramBuilder(p, s).Reliable(0, n, {1, 2, 3}).bytes;
                      b[1] |= NET_HEADER_FLAG_ENCRYPTED;
                      return b;
                  }},
        Malformed{"compressedWithoutCoder",
                  [](u8 p, u16 s, u16 n) {
                      auto b = DatagramBuilder(p, s).Reliable(0, n, {1, 2, 3}).bytes;
                      b[1] |= NET_HEADER_FLAG_COMPRESSED;
                      return b;
                  }},
        Malformed{"ackFromTheFuture",
                  [](u8 p, u16 s, u16) {
                      return DatagramBuilder(p, s).Header(NET_CMD_BYTE_ACKNOWLEDGE, 4, 0).U32(0xF0000000u).U16(1).bytes;
                  }}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST(NetHost, CommandsBeforeAMalformedOneTakeEffect)
{
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Pump(5);
    const u16 next = static_cast<u16>(pair.serverPeer->channels[0].incomingReliableSequenceNumber + 1);
    const auto datagram = DatagramBuilder(pair.clientPeer->outgoingPeerID, pair.clientPeer->sessionID)
                              .Reliable(0, next, {'o', 'k'})
                              .Header(0x4D, 0, 0)
                              .Zeros(4)
                              .bytes;
    ASSERT_TRUE(test::SendFromHost(pair.client, test::AddressOf(pair.server), datagram));
    pair.Pump(2);
    EXPECT_EQ(pair.Received(pair.serverEvents, 0), (std::vector<std::vector<u8>>{{'o', 'k'}}));
}

TEST(NetHost, DatagramFromAnotherPortIsNotThePeers)
{
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Pump(5);
    test::RawSocket other;
    const u16 next = static_cast<u16>(pair.serverPeer->channels[0].incomingReliableSequenceNumber + 1);
    const auto datagram = DatagramBuilder(pair.clientPeer->outgoingPeerID, pair.clientPeer->sessionID)
                              .Reliable(0, next, {'x'})
                              .bytes;
    ASSERT_TRUE(other.SendTo(test::AddressOf(pair.server), datagram));
    pair.Pump(2);
    EXPECT_TRUE(pair.Received(pair.serverEvents, 0).empty());
    EXPECT_EQ(pair.serverPeer->address, test::AddressOf(pair.client));
    EXPECT_TRUE(other.Receive().empty()); // not even an acknowledgement goes there
}

// ---------------------------------------------------------------------------------------
// Datagram assembly.

TEST(NetHost, ThirtyThreeReliableCommandsTakeTwoDatagrams)
{
    ShimSocketLayer shim;
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Pump(20, 5);
    std::vector<std::vector<u8>> sent;
    const NetSocketHandle clientSocket = pair.client.socket;
    shim.tap = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>& bytes) {
        if (from == clientSocket)
            sent.push_back(bytes);
    };
    for (u32 i = 0; i < 33; ++i)
        ASSERT_TRUE(SendBytes(pair.clientPeer, 0, Payload(i, 8), NET_PACKET_FLAG_RELIABLE));
    ASSERT_TRUE(pair.client.Flush());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][1] & NET_HEADER_COUNT_MASK, 32);
    EXPECT_EQ(ParseDatagram(sent[0]).size(), 32u);
    EXPECT_EQ(ParseDatagram(sent[1]).size(), 1u);
    pair.Pump(10);
    EXPECT_EQ(pair.Received(pair.serverEvents, 0).size(), 33u);
}

TEST(NetHost, ReliableDataStaysWithinTheWindow)
{
    ShimSocketLayer shim;
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Pump(20, 5);
    ASSERT_EQ(pair.clientPeer->windowSize, NET_MIN_WINDOW_SIZE); // both ends at 7200 bytes per second

    // Count the payload bytes in flight: every reliable data byte sent minus those acknowledged
    // is bounded by what the client may have unacknowledged.
    const NetSocketHandle clientSocket = pair.client.socket;
    u32 maxInTransit = 0;
    shim.tap = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>&) {
        if (from == clientSocket && pair.clientPeer->reliableDataInTransit > maxInTransit)
            maxInTransit = pair.clientPeer->reliableDataInTransit;
    };
    // No acknowledgement comes back at first: one Flush puts four packets of 1000 bytes.
    shim.filter = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>&) { return from == clientSocket; };
    for (u32 i = 0; i < 10; ++i)
        ASSERT_TRUE(SendBytes(pair.clientPeer, 0, Payload(i, 1000), NET_PACKET_FLAG_RELIABLE));
    pair.client.Flush();
    EXPECT_EQ(pair.clientPeer->reliableDataInTransit, 4000u);
    EXPECT_EQ(pair.clientPeer->outgoingReliableCommands.Count(), 6u);

    shim.filter = nullptr;
    ASSERT_TRUE(pair.PumpUntil([&] { return pair.Received(pair.serverEvents, 0).size() == 10; }));
    EXPECT_LE(maxInTransit, NET_MIN_WINDOW_SIZE);
}

// Over the system's sockets, one Flush of more unreliable packets than a batch takes:
// they go out in order and whole though each packet is released before its batch is sent.
TEST(NetHost, OneFlushSendsManyDatagramsInBatches)
{
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Pump(20, 5);
    constexpr u32 COUNT = 3 * NET_SEND_BATCH + 5;
    for (u32 i = 0; i < COUNT; ++i)
        ASSERT_TRUE(SendBytes(pair.clientPeer, 1, Payload(i, 1000), 0));
    const u32 sentBefore = pair.clientPeer->bytesSent;
    ASSERT_TRUE(pair.client.Flush());
    EXPECT_GE(pair.clientPeer->bytesSent - sentBefore, COUNT * 1000u) << "each datagram counted to its peer";
    ASSERT_TRUE(pair.PumpUntil([&] { return pair.Received(pair.serverEvents, 1).size() == COUNT; }));
    const std::vector<std::vector<u8>> got = pair.Received(pair.serverEvents, 1);
    for (u32 i = 0; i < COUNT; ++i)
        ASSERT_EQ(got[i], Payload(i, 1000)) << "packet " << i;
}

// The commands without data queued for sending, counted by walking the queue.
u32 CountWithoutData(NetPeer* peer)
{
    u32 n = 0;
    NetList& list = peer->outgoingReliableCommands;
    for (NetListNode* node = list.Begin(); node != list.End(); node = node->next)
        n += reinterpret_cast<NetOutgoingCommand*>(node)->packet == nullptr;
    return n;
}

// With the byte window full, a ping queued behind the held data still goes out at once,
// and goes again after its timeout puts it back: the count of commands without data that
// lets the sender stop walking the held queue stays exact through sends, timeouts and
// acknowledgements.
TEST(NetHost, ControlCommandsPassDataHeldByTheWindow)
{
    ShimSocketLayer shim;
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Pump(20, 5);
    const NetSocketHandle clientSocket = pair.client.socket;
    std::vector<std::vector<u8>> sent;
    shim.tap = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>& bytes) {
        if (from == clientSocket)
            sent.push_back(bytes);
    };
    auto count = [&](u8 type) {
        u32 n = 0;
        for (const std::vector<u8>& datagram : sent) {
            for (const test::ParsedCommand& c : ParseDatagram(datagram))
                n += c.type == type;
        }
        return n;
    };
    // No acknowledgement comes back: four packets fill the window, six wait behind it.
    shim.filter = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>&) { return from == clientSocket; };
    for (u32 i = 0; i < 10; ++i)
        ASSERT_TRUE(SendBytes(pair.clientPeer, 0, Payload(i, 1000), NET_PACKET_FLAG_RELIABLE));
    pair.client.Flush();
    ASSERT_EQ(pair.clientPeer->outgoingReliableCommands.Count(), 6u);

    sent.clear();
    pair.clientPeer->Ping();
    EXPECT_EQ(pair.clientPeer->outgoingReliableWithoutData, 1u);
    pair.client.Flush();
    EXPECT_EQ(count(NET_CMD_PING), 1u) << "the ping goes past the held data";
    EXPECT_EQ(count(NET_CMD_SEND_RELIABLE), 0u);
    EXPECT_EQ(pair.clientPeer->outgoingReliableCommands.Count(), 6u);
    EXPECT_EQ(pair.clientPeer->outgoingReliableWithoutData, 0u);

    // Everything sent times out and goes again, the ping among it; then the acknowledgements
    // come through and the rest is delivered.
    sent.clear();
    for (u32 step = 0; step < 40; ++step) {
        pair.Pump(1, 50);
        ASSERT_EQ(pair.clientPeer->outgoingReliableWithoutData, CountWithoutData(pair.clientPeer)) << "step " << step;
    }
    EXPECT_GE(count(NET_CMD_PING), 1u);
    shim.filter = nullptr;
    ASSERT_TRUE(pair.PumpUntil([&] {
        EXPECT_EQ(pair.clientPeer->outgoingReliableWithoutData, CountWithoutData(pair.clientPeer));
        return pair.Received(pair.serverEvents, 0).size() == 10;
    }));
    EXPECT_EQ(pair.clientPeer->outgoingReliableWithoutData, CountWithoutData(pair.clientPeer));
}

// Zero-length packets take no room in the byte window, so only the sequence window holds
// a sender back: it never sends a number 2,048 or more past the oldest it has
// unacknowledged on the channel (so at most 2,048 are in flight), and the
// receiver, which drops commands further ahead than 3,072 past what it delivered, never
// has to refuse one of them (nothing is sent twice on a clean network).
TEST(NetHost, ManyReliablePacketsStayWithinTheSequenceWindow)
{
    ShimSocketLayer shim;
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Pump(20);
    const NetSocketHandle clientSocket = pair.client.socket;
    u32 mostUnacknowledged = 0;
    shim.tap = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>&) {
        if (from != clientSocket)
            return;
        NetList& sent = pair.clientPeer->sentReliableCommands;
        u32 onChannel = 0;
        for (NetListNode* node = sent.Begin(); node != sent.End(); node = node->next)
            onChannel += reinterpret_cast<NetOutgoingCommand*>(node)->command[1] == 0;
        mostUnacknowledged = std::max(mostUnacknowledged, onChannel);
    };
    constexpr u32 COUNT = 5000;
    static const u8 nothing[1] = {};
    for (u32 i = 0; i < COUNT; ++i) {
        NetPacket* packet = NetPacket::Create(nothing, 0, NET_PACKET_FLAG_RELIABLE);
        ASSERT_TRUE(pair.clientPeer->Send(0, packet));
    }
    ASSERT_TRUE(pair.PumpUntil([&] { return pair.Count(pair.serverEvents, NET_EVENT_RECEIVE) == COUNT; }));
    EXPECT_EQ(pair.serverPeer->channels[0].incomingReliableSequenceNumber, COUNT);
    EXPECT_GT(mostUnacknowledged, 1000u);
    EXPECT_LE(mostUnacknowledged, 2048u);
    EXPECT_EQ(pair.clientPeer->packetsLostCount, 0u);
}

TEST(NetHost, ServiceWithNothingToDoReturnsAtOnce)
{
    test::FakeClock clock;
    zelNet::Startup();
    NetHost host;
    ASSERT_TRUE(test::CreateLoopbackHost(host, 2));
    NetEventList events;
    EXPECT_EQ(host.Service(events, 0), 0);
    EXPECT_TRUE(events.empty());
    host.Destroy();
    zelNet::Cleanup();
}

TEST(NetHost, CreateRefusesTooManySlotsAndABusyPort)
{
    test::FakeClock clock;
    zelNet::Startup();
    NetHost a;
    EXPECT_FALSE(test::CreateLoopbackHost(a, NET_MAX_PEERS + 1));
    EXPECT_EQ(a.socket, NET_INVALID_SOCKET);
    ASSERT_TRUE(test::CreateLoopbackHost(a, 1));
    NetHost b;
    const NetAddress taken = test::AddressOf(a);
    EXPECT_FALSE(b.Create(&taken, 1));
    EXPECT_EQ(b.socket, NET_INVALID_SOCKET);
    a.Destroy();
    zelNet::Cleanup();
}

// Eight clients on one server: once they are all connected, the first bandwidth throttle
// sends each a BandwidthLimit with incoming and outgoing 7200.
TEST(NetHost, ThrottleSendsBandwidthLimitsToEightPeers)
{
    ShimSocketLayer shim;
    test::FakeClock clock;
    zelNet::Startup();
    NetHost server;
    ASSERT_TRUE(test::CreateLoopbackHost(server, 8));
    std::vector<std::unique_ptr<NetHost>> clients;
    NetEventList serverEvents;
    NetEventList clientEvents;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<NetHost>());
        ASSERT_TRUE(test::CreateLoopbackHost(*clients.back(), 1));
        ASSERT_NE(clients.back()->Connect(test::AddressOf(server)), nullptr);
    }
    std::vector<std::vector<u8>> limits;
    std::vector<u16> limitedPorts;
    const NetSocketHandle serverSocket = server.socket;
    shim.tap = [&](NetSocketHandle from, const NetAddress& to, const std::vector<u8>& bytes) {
        if (from != serverSocket)
            return;
        for (const test::ParsedCommand& c : ParseDatagram(bytes)) {
            if (c.type == NET_CMD_BANDWIDTH_LIMIT) {
                limits.emplace_back(bytes.begin() + c.offset, bytes.begin() + c.offset + 12);
                if (std::find(limitedPorts.begin(), limitedPorts.end(), to.port) == limitedPorts.end())
                    limitedPorts.push_back(to.port);
            }
        }
    };
    // Connect within one throttle interval, then let the throttle run.
    for (int step = 0; step < 300; ++step) {
        clock.Advance(10);
        for (auto& c : clients)
            test::ServiceAll(*c, clientEvents);
        test::ServiceAll(server, serverEvents);
    }
    u32 connected = 0;
    for (u32 i = 0; i < server.peerCount; ++i)
        connected += server.peers[i].state == NET_PEER_CONNECTED ? 1 : 0;
    ASSERT_EQ(connected, 8u);
    EXPECT_EQ(limitedPorts.size(), 8u); // every client got its own
    for (const auto& command : limits) {
        EXPECT_EQ(test::ReadU32BE(command, 4), NET_DEFAULT_BANDWIDTH);
        EXPECT_EQ(test::ReadU32BE(command, 8), NET_DEFAULT_BANDWIDTH);
    }
    for (auto& c : clients)
        c->Destroy();
    clients.clear();
    serverEvents.clear();
    clientEvents.clear();
    server.Destroy();
    zelNet::Cleanup();
}

// One service hands over what every peer has waiting: a walk that skipped peers left
// their packets for later calls, and the host read its socket only once they were gone.
TEST(NetHost, OneServiceDeliversThePacketsOfEveryPeer)
{
    test::FakeClock clock;
    zelNet::Startup();
    NetHost server;
    ASSERT_TRUE(test::CreateLoopbackHost(server, 8));
    std::vector<std::unique_ptr<NetHost>> clients;
    std::vector<NetPeer*> peers;
    NetEventList serverEvents;
    NetEventList clientEvents;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<NetHost>());
        ASSERT_TRUE(test::CreateLoopbackHost(*clients.back(), 1));
        peers.push_back(clients.back()->Connect(test::AddressOf(server)));
        ASSERT_NE(peers.back(), nullptr);
    }
    auto allConnected = [&] {
        for (NetPeer* p : peers)
            if (p->state != NET_PEER_CONNECTED)
                return false;
        return true;
    };
    for (int step = 0; step < 300 && !allConnected(); ++step) {
        clock.Advance(10);
        for (auto& c : clients)
            test::ServiceAll(*c, clientEvents);
        test::ServiceAll(server, serverEvents);
    }
    ASSERT_TRUE(allConnected());
    test::ServiceAll(server, serverEvents);
    serverEvents.clear();
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < peers.size(); ++i) {
            for (int k = 0; k < 2; ++k) {
                const u8 bytes[2] = {static_cast<u8>(i), static_cast<u8>(k)};
                NetPacket* packet = NetPacket::Create(bytes, sizeof(bytes), NET_PACKET_FLAG_RELIABLE);
                ASSERT_TRUE(peers[i]->Send(0, packet));
            }
            clients[i]->Flush();
        }
        NetEventList events;
        ASSERT_EQ(server.Service(events, 0), 1);
        u32 received = 0;
        for (const NetEvent& e : events)
            received += e.type == NET_EVENT_RECEIVE ? 1 : 0;
        EXPECT_EQ(received, 16u) << "round " << round;
        events.clear();
        test::ServiceAll(server, serverEvents);
        serverEvents.clear();
    }
    for (auto& c : clients)
        c->Destroy();
    clients.clear();
    clientEvents.clear();
    server.Destroy();
    zelNet::Cleanup();
}

TEST(NetHost, ThrottleWaitsForAConnectedPeer)
{
    test::FakeClock clock;
    zelNet::Startup();
    NetHost host;
    ASSERT_TRUE(test::CreateLoopbackHost(host, 2));
    NetEventList events;
    clock.Advance(5000);
    host.Service(events, 0);
    EXPECT_EQ(host.bandwidthThrottleEpoch, 0u);
    host.Destroy();
    zelNet::Cleanup();
}

TEST(NetHost, HuffmanTablesAreRefusedWhileConnected)
{
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    u32 table[256];
    for (u32& t : table)
        t = 1;
    EXPECT_FALSE(pair.server.SetHuffmanFrequencies(table, table));
}

TEST(NetHost, ByteFrequencyText)
{
    test::FakeClock clock;
    NetHost host;
    host.receivedByteFrequency.Set(0, 5);
    host.sentByteFrequency.Set(255, 0xABCDEF);
    std::vector<char> text(6146, 'z');
    host.FormatByteFrequencies(text.data(), static_cast<u32>(text.size()));
    EXPECT_EQ(std::strlen(text.data()), 6141u);
    EXPECT_EQ(std::string(text.data(), 12), "0x       5, ");
    EXPECT_EQ(std::string(text.data() + 6131), "0x  abcdef");
    EXPECT_EQ(text[3070], '\n');
}

} // namespace
} // namespace zel

namespace zel {
namespace {

// net_fakeLag L holds acknowledgements and deliveries for 2L minus the mean round trip.
struct LagCase {
    u32 roundTrip;
    u32 expectedHoldMs;
};

// Test names and values in CTest's output read as text, not as raw bytes.
void PrintTo(const LagCase& c, std::ostream* os)
{
    *os << "roundTrip " << c.roundTrip << " ms";
}

class NetHostFakeLagTest : public ::testing::TestWithParam<LagCase> {};

TEST_P(NetHostFakeLagTest, HoldsAcknowledgementsAndDeliveries)
{
    ShimSocketLayer shim;
    HostPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Pump(10, 5);
    net_fakeLag.SetInt(100);

    const NetSocketHandle serverSocket = pair.server.socket;
    u64 ackAt = 0;
    shim.tap = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>& bytes) {
        if (from != serverSocket || ackAt != 0)
            return;
        for (const test::ParsedCommand& c : ParseDatagram(bytes)) {
            if (c.type == NET_CMD_ACKNOWLEDGE && c.channelID == 0)
                ackAt = test::FakeClock::Counter();
        }
    };
    ASSERT_TRUE(SendBytes(pair.clientPeer, 0, {'l', 'a', 'g'}, NET_PACKET_FLAG_RELIABLE));
    pair.client.Flush();
    const u64 sentAt = test::FakeClock::Counter();
    u64 deliveredAt = 0;
    for (int i = 0; i < 30 && (ackAt == 0 || deliveredAt == 0); ++i) {
        pair.serverPeer->roundTripTime = GetParam().roundTrip;
        test::ServiceAll(pair.server, pair.serverEvents);
        if (deliveredAt == 0 && !pair.Received(pair.serverEvents, 0).empty())
            deliveredAt = test::FakeClock::Counter();
        pair.clock.Advance(5);
    }
    net_fakeLag.SetInt(0);
    ASSERT_NE(ackAt, 0u);
    ASSERT_NE(deliveredAt, 0u);
    const u64 hold = GetParam().expectedHoldMs;
    EXPECT_GE(ackAt - sentAt, hold);
    EXPECT_LE(ackAt - sentAt, hold + 5);
    EXPECT_GE(deliveredAt - sentAt, hold);
    EXPECT_LE(deliveredAt - sentAt, hold + 5);
}

INSTANTIATE_TEST_SUITE_P(RoundTrips, NetHostFakeLagTest,
                         ::testing::Values(LagCase{150, 50}, LagCase{100, 100}, LagCase{200, 0}, LagCase{400, 0}),
                         [](const ::testing::TestParamInfo<LagCase>& info) {
                             return "roundTrip" + std::to_string(info.param.roundTrip) + "Holds" +
                                    std::to_string(info.param.expectedHoldMs) + "ms";
                         });

} // namespace
} // namespace zel
